// TNotifyStrip: the notification strip `NPB` of the main window, painting the notification manager's list
// with icons, action buttons, blinking and the close animation, and turning clicks into its actions.
#pragma once

#include <QWidget>
#include <cstdint>
#include <optional>

namespace qm {

class TQMETNotifyManager;

class TNotifyStrip final : public QWidget {
    Q_OBJECT

  public:
    explicit TNotifyStrip(TQMETNotifyManager* manager, QWidget* parent = nullptr);

    // The 20 ms step: animates and repaints when the manager reports a change. True when repainted.
    bool AnimationStep();
    // The settings' font option: caption size 2 × option + 7 pt, text 2 × option + 9 pt.
    void SetFontOption(int32_t option);
    // The notification under a strip point, as the painter last placed it; nullopt when none.
    std::optional<int32_t> NotifyAt(QPoint p) const;
    // Clicks at a point as the mouse would (close mark, action button); true when something was hit.
    bool ClickAt(QPoint p);
    // Points the painter placed, for tests and the screenshot tool: the centre of an action button.
    std::optional<QPoint> ActionButtonCentre(int32_t uid, size_t index) const;

  protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;

  private:
    void hoverAt(std::optional<QPoint> p);

    TQMETNotifyManager* manager_;
    int32_t fontOption_ = 1;
};

// The close mark's rectangle in a notification of that rectangle.
QRect NotifyCloseMarkRect(const QRect& notify);

}  // namespace qm
