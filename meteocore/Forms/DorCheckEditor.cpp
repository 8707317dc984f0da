// The Boolean option editor: a check box captioned with the option's caption.
#include "meteocore/Forms/DorCheckEditor.h"

#include <QCheckBox>
#include <QHBoxLayout>

namespace qm {

// There is no separate label: the check box's own text is the caption, and CaptionWidget returns
// the box so that the override colouring reaches it.
TDorCheckEditor::TDorCheckEditor(TOptions& opt, TDynOptionRecord& d, QWidget* parent)
    : TDorEditor(opt, d, false, parent),
      box_(new QCheckBox(QString::fromStdString(std::string(d.captionWOL())), this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(box_, 1);
    box_->setObjectName("value");
    // In Qt, clicked comes from the operator, not from setChecked, so Load's setChecked does not
    // loop back into click.
    connect(box_, &QCheckBox::clicked, this, &TDorCheckEditor::click);
    Refresh();
}

TDorCheckEditor::~TDorCheckEditor() = default;

QWidget* TDorCheckEditor::CaptionWidget() const {
    return box_;
}

void TDorCheckEditor::Load(TDynOptionRecord& d, bool overridden) {
    // The box is disabled while overridden, which is why paintCaption also colours the Disabled
    // group.
    box_->setEnabled(!overridden);
    box_->setChecked(d.ValueAsBool());
}

void TDorCheckEditor::click(bool checked) {
    EditThenNotify([&](TDynOptionRecord& rec) {
        rec.SetValueAsBool(checked, false);
        // The box is re-read from the record, so it shows the value the setter actually kept.
        box_->setChecked(rec.ValueAsBool());
        return true;
    });
    Stored();
}

}  // namespace qm
