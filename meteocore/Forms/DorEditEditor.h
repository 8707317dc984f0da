// The one-line editor of an integer, text or float option: plain, masked or password edit box, with
// the descriptor's extra buttons at its right end.
#pragma once

#include <optional>
#include <vector>

#include "meteocore/Forms/DorEditor.h"
#include "meteocore/Forms/VclEditMask.h"

class QLineEdit;
class QPushButton;

namespace qm {

class TDorEditEditor : public TDorEditor {
    Q_OBJECT

  public:
    TDorEditEditor(TOptions& opt, TDynOptionRecord& d, QWidget* parent);
    ~TDorEditEditor() override;

    QLineEdit* LineEdit() const { return edit_; }
    // The extra buttons in the order the descriptor lists them (the first one is the rightmost).
    const std::vector<QPushButton*>& Buttons() const { return buttons_; }
    // Stores the edited text when the operator changed it (what leaving the box or Enter does).
    void Commit();

  protected:
    void Load(TDynOptionRecord& d, bool overridden) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QString textOfValue(const std::string& value) const;
    std::string valueOfText() const;

    QLineEdit* edit_;
    std::optional<TQtEditMask> mask_;
    std::vector<QPushButton*> buttons_;
};

}  // namespace qm
