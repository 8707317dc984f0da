// The button of an action option: clicking it calls the option's change handler.
#pragma once

#include "meteocore/Forms/DorEditor.h"

class QPushButton;

namespace qm {

class TDorButtonEditor : public TDorEditor {
    Q_OBJECT

  public:
    TDorButtonEditor(TOptions& opt, TDynOptionRecord& d, QWidget* parent);
    ~TDorButtonEditor() override;

    QPushButton* Button() const { return button_; }

  protected:
    void Load(TDynOptionRecord& d, bool overridden) override;

  private:
    QPushButton* button_;
};

}  // namespace qm
