// TMainPage: one page of the main window's page stack: a title row (with room for the page's own buttons)
// above a body that other code replaces with its widget.
#pragma once

#include <QWidget>
#include <functional>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace qm {

class TMainPage final : public QWidget {
    Q_OBJECT

  public:
    // `key` is the page's name for SwitchToPanel; the body says what the page will hold until a widget
    // is put in.
    TMainPage(const QString& key, const QString& title, const QString& placeholder,
              QWidget* parent = nullptr);

    const QString& Key() const { return key_; }
    // Replaces the body (the page takes ownership; the previous body is deleted). Null restores the
    // placeholder text.
    void SetBody(QWidget* body);
    QWidget* Body() const { return body_; }
    bool HasOwnBody() const { return ownBody_; }
    // Adds a widget to the right end of the title row (owned by the page).
    void AddTitleWidget(QWidget* w);
    // Called every 100 ms while the page is shown.
    void SetRefresh(std::function<void()> refresh) { refresh_ = std::move(refresh); }
    void Refresh() {
        if (refresh_) refresh_();
    }

  private:
    QString key_;
    QString placeholder_;
    QVBoxLayout* layout_ = nullptr;
    QHBoxLayout* titleRow_ = nullptr;
    QWidget* body_ = nullptr;
    bool ownBody_ = false;
    std::function<void()> refresh_;
};

}  // namespace qm
