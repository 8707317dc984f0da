// The drop-down list editor of an integer option with named values.
#pragma once

#include "meteocore/Forms/DorEditor.h"

class QComboBox;

namespace qm {

class TDorSelectorEditor : public TDorEditor {
    Q_OBJECT

  public:
    TDorSelectorEditor(TOptions& opt, TDynOptionRecord& d, QWidget* parent);
    ~TDorSelectorEditor() override;

    QComboBox* Combo() const { return combo_; }

  protected:
    void Load(TDynOptionRecord& d, bool overridden) override;

  private:
    void choose(int index);

    QComboBox* combo_;
};

}  // namespace qm
