// The selector list option editor: shows the selector of the current value, stores the chosen one.
#include "meteocore/Forms/DorSelectorEditor.h"

#include <QComboBox>
#include <QHBoxLayout>

namespace qm {

TDorSelectorEditor::TDorSelectorEditor(TOptions& opt, TDynOptionRecord& d, QWidget* parent)
    : TDorEditor(opt, d, true, parent), combo_(new QComboBox(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(combo_, 1);
    combo_->setObjectName("value");
    for (const TIntSelector& s : d.IntSelectors) combo_->addItem(QString::fromStdString(s.str));
    // Only the operator's choices store; re-positioning the list does not.
    connect(combo_, &QComboBox::activated, this, &TDorSelectorEditor::choose);
    Refresh();
}

TDorSelectorEditor::~TDorSelectorEditor() = default;

void TDorSelectorEditor::Load(TDynOptionRecord& d, bool overridden) {
    combo_->setEnabled(!overridden);
    combo_->setCurrentIndex(d.SelectorIndex());
}

void TDorSelectorEditor::choose(int index) {
    EditThenNotify([&](TDynOptionRecord& rec) {
        rec.ChooseSelector(index, false);
        combo_->setCurrentIndex(rec.SelectorIndex());
        return true;
    });
    Stored();
}

}  // namespace qm
