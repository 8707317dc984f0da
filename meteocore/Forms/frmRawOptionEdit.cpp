// The "Set options value" dialog: key, value type and new value text of one store record.
#include "meteocore/Forms/frmRawOptionEdit.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <iterator>

#include "meteocore/Forms/RawOptionsTable.h"
#include "meteocore/runtime/Prompt.h"

namespace qm {

// The key is fixed for the dialog's life. Only the type and value text can be edited, and the
// store is written only when Set succeeds.
TfrmRawOptionEdit::TfrmRawOptionEdit(TOptions& opt, std::string key, uint8_t type,
                                     const std::string& valueText, QWidget* parent)
    : QDialog(parent),
      opt_(opt),
      key_(std::move(key)),
      id_(new QLabel(this)),
      types_(new QComboBox(this)),
      value_(new QLineEdit(this)),
      set_(new QPushButton("Set", this)),
      cancel_(new QPushButton("Cancel", this)) {
    setObjectName("frmRawOptionEdit");
    setWindowTitle("Set options value");
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel("ID:", this), 0, 0);
    id_->setObjectName("id");
    id_->setText(QString::fromStdString(key_));
    QFont bold = id_->font();
    bold.setBold(true);
    id_->setFont(bold);
    id_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(id_, 0, 1);
    grid->addWidget(new QLabel("Value type:", this), 1, 0);
    types_->setObjectName("type");
    for (const char* name : kTypeNames) types_->addItem(QString::fromLatin1(name));
    // A type code past the end of kTypeNames, for example 200, shows as ortNone rather than an
    // empty selection.
    types_->setCurrentIndex(type < std::size(kTypeNames) ? type : ortNone);
    grid->addWidget(types_, 1, 1);
    grid->addWidget(new QLabel("New value:", this), 2, 0);
    value_->setObjectName("value");
    value_->setMinimumWidth(360);
    value_->setText(QString::fromStdString(valueText));
    // The old text is preselected and focused, so typing replaces it.
    value_->selectAll();
    grid->addWidget(value_, 2, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    // As the default button, Set is triggered by Enter, which runs store.
    set_->setDefault(true);
    buttons->addWidget(set_);
    buttons->addWidget(cancel_);
    grid->addLayout(buttons, 3, 0, 1, 2);
    value_->setFocus();
    connect(set_, &QPushButton::clicked, this, &TfrmRawOptionEdit::store);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

TfrmRawOptionEdit::~TfrmRawOptionEdit() = default;

void TfrmRawOptionEdit::store() {
    try {
        // currentIndex is -1 for an empty combo and is clamped to type 0.
        SetRawOptionValue(opt_, key_, static_cast<uint8_t>(std::max(types_->currentIndex(), 0)),
                          value_->text().toStdString());
    } catch (const TRawOptionValueError& e) {
        // On a value error, the message is shown and the dialog stays open for correction. Only
        // TRawOptionValueError is caught here.
        Prompt().ShowMessage(std::string("OOOoops!!!\n") + e.what(), "Set options value", PromptIcon::Error);
        return;
    }
    // The dialog is accepted only after the store succeeds.
    accept();
}

}  // namespace qm
