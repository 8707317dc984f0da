// The action option editor: a button captioned with the option's caption.
#include "meteocore/Forms/DorButtonEditor.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace qm {

// The base gets no caption label because the button's own text shows the caption. CaptionWidget is
// not overridden, so it returns the null label and paintCaption leaves the button uncoloured.
TDorButtonEditor::TDorButtonEditor(TOptions& opt, TDynOptionRecord& d, QWidget* parent)
    : TDorEditor(opt, d, false, parent),
      button_(new QPushButton(QString::fromStdString(std::string(d.captionWOL())), this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(button_);
    row->addStretch(1);
    button_->setObjectName("value");
    // The edit changes nothing and returns true, so the click only runs the option's change
    // handler and then tells the page to re-read.
    connect(button_, &QPushButton::clicked, this, [this] {
        EditThenNotify([](TDynOptionRecord&) { return true; });
        Stored();
    });
    Refresh();
}

TDorButtonEditor::~TDorButtonEditor() = default;

// The button shows no value, so there is nothing to load.
void TDorButtonEditor::Load(TDynOptionRecord&, bool) {}

}  // namespace qm
