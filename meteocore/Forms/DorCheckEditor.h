// The check box editor of a Boolean option.
#pragma once

#include "meteocore/Forms/DorEditor.h"

class QCheckBox;

namespace qm {

class TDorCheckEditor : public TDorEditor {
    Q_OBJECT

  public:
    TDorCheckEditor(TOptions& opt, TDynOptionRecord& d, QWidget* parent);
    ~TDorCheckEditor() override;

    QCheckBox* CheckBox() const { return box_; }

  protected:
    void Load(TDynOptionRecord& d, bool overridden) override;
    QWidget* CaptionWidget() const override;

  private:
    void click(bool checked);

    QCheckBox* box_;
};

}  // namespace qm
