// The one-line option editor: value text in and out of a plain, masked or password edit box.
#include "meteocore/Forms/DorEditEditor.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

#include "meteocore/runtime/Log.h"

namespace qm {

TDorEditEditor::TDorEditEditor(TOptions& opt, TDynOptionRecord& d, QWidget* parent)
    : TDorEditor(opt, d, true, parent), edit_(new QLineEdit(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(edit_, 1);
    edit_->setObjectName("value");
    if (!d.EditMask.empty()) {
        mask_ = VclEditMaskToQt(d.EditMask);
        for (const std::string& part : mask_->Unsupported)
            QM_REPORT("Work::Edit mask of [" + d.OptionName + "]: " + part);
        if (mask_->InputMask.empty()) {
            mask_.reset();
        } else {
            edit_->setInputMask(QString::fromStdString(mask_->InputMask));
        }
    }
    if (d.PWDChar != 0) {
        edit_->setEchoMode(QLineEdit::Password);
        edit_->setStyleSheet(
            QStringLiteral("lineedit-password-character: %1").arg(static_cast<int>(d.PWDChar)));
    }
    // The first extra button sits at the right end, the next one to its left.
    buttons_.resize(d.AdditionalButtons.size());
    for (size_t i = d.AdditionalButtons.size(); i-- > 0;) {
        auto* b = new QPushButton(QString::fromStdString(d.AdditionalButtons[i].Captions), this);
        b->setObjectName(QStringLiteral("button%1").arg(i));
        row->addWidget(b);
        buttons_[i] = b;
        connect(b, &QPushButton::clicked, this, [this, i] {
            PressButton(i);
            Stored();
        });
    }
    edit_->installEventFilter(this);
    connect(edit_, &QLineEdit::returnPressed, this, &TDorEditEditor::Commit);
    Refresh();
}

TDorEditEditor::~TDorEditEditor() = default;

QString TDorEditEditor::textOfValue(const std::string& value) const {
    return QString::fromStdString(mask_ ? MaskedDisplayText(*mask_, value) : value);
}

std::string TDorEditEditor::valueOfText() const {
    if (!mask_) return edit_->text().toStdString();
    return MaskedValueText(*mask_, edit_->displayText().toStdString());
}

void TDorEditEditor::Load(TDynOptionRecord& d, bool overridden) {
    edit_->setReadOnly(overridden);
    for (QPushButton* b : buttons_) b->setEnabled(!overridden);
    if (edit_->isModified() && !overridden) return;
    const QString text = textOfValue(d.ValueAsString(edit_, true));
    // Re-setting the same text would move the cursor of an edit the operator is in.
    if ((mask_ ? edit_->displayText() : edit_->text()) != text) edit_->setText(text);
    edit_->setModified(false);
}

void TDorEditEditor::Commit() {
    if (!edit_->isModified() || edit_->isReadOnly()) return;
    const std::string value = valueOfText();
    // A half-filled mask is not a value: the box goes back to the stored one.
    const bool storable = !mask_ || edit_->hasAcceptableInput() || value.empty();
    edit_->setModified(false);
    if (storable)
        EditThenNotify(
            [&](TDynOptionRecord& rec) { return rec.SetValueAsString(value, false, true, edit_); });
    Refresh();
    if (storable) Stored();
}

bool TDorEditEditor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edit_ && event->type() == QEvent::FocusOut) Commit();
    return TDorEditor::eventFilter(watched, event);
}

}  // namespace qm
