// The multi-line memo editor of an option whose descriptor asks for one (EFlags bit 0).
#pragma once

#include "meteocore/Forms/DorEditor.h"

class QPlainTextEdit;

namespace qm {

class TDorMemoEditor : public TDorEditor {
    Q_OBJECT

  public:
    // Height of a memo whose descriptor gives none.
    static constexpr int kDefaultHeightPx = 80;

    TDorMemoEditor(TOptions& opt, TDynOptionRecord& d, QWidget* parent);
    ~TDorMemoEditor() override;

    bool Wide() const override { return true; }
    QPlainTextEdit* Memo() const { return memo_; }
    // Stores the text when the operator changed it (what leaving the memo does).
    void Commit();

  protected:
    void Load(TDynOptionRecord& d, bool overridden) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QPlainTextEdit* memo_;
};

}  // namespace qm
