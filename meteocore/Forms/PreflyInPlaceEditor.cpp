// The in-place editing of single preflight values on the preparation page.
#include "meteocore/Forms/PreflyInPlaceEditor.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

#include "meteocore/Forms/TouchControls.h"
#include "meteocore/config/Options.h"
#include "meteocore/operatorlogic/PreflyEntry.h"
#include "meteocore/runtime/Prompt.h"
#include "meteocore/sounding/collector/MeteoDataCollector.h"

namespace qm {

TPreflyInPlaceEditor::TPreflyInPlaceEditor(TMeteoDataCollector& collector, TOptions& options, IPrompt& prompt,
                                           QObject* parent)
    : QObject(parent), c_(collector), o_(options), prompt_(prompt) {}

bool TPreflyInPlaceEditor::Begin(QLabel* label, int field) {
    // -1 is used when no sonde type callback is set.
    const int type = SondeType ? SondeType() : -1;
    // An empty string allows the edit; any other string is the refusal, and "-" refuses silently.
    const std::string refusal = InPlaceEditAllowed(c_, o_, field, type);
    if (!refusal.empty()) {
        // A coefficient of a type without coefficients is simply not editable: no message.
        if (refusal != "-") prompt_.ShowMessage(refusal, "", PromptIcon::Information);
        return false;
    }
    // Cloud cover is edited through EditCloudCode, with ',' between parts, not inline. The
    // preflight info is resaved and Applied called even when the dialog declines.
    if (field == pfOvercast) {
        std::string code = InPlaceFieldText(c_, field, ',');
        if (EditCloudCode && EditCloudCode(code)) ApplyInPlaceField(c_, field, code);
        c_.OptionsResavePreFlyInfo();
        if (Applied) Applied();
        return true;
    }
    // Any earlier editor is closed before a new one opens.
    finish();
    field_ = field;
    edit_ = new QLineEdit(label->parentWidget());
    edit_->setText(label->text());
    // The editor overlays the label: 3 px to its left, 8 px wider, centred on its middle.
    edit_->setGeometry(label->x() - 3, label->y() + label->height() / 2 - edit_->sizeHint().height() / 2,
                       label->width() + 8, edit_->sizeHint().height());
    edit_->installEventFilter(this);
    edit_->show();
    edit_->setFocus();
    edit_->selectAll();
    // The keypad appears only when pad_ is set and the option is on.
    if (pad_ && o_.getBoolean(kOptShowOnscreenKeypad))
        pad_->ShowVirtualNumpad(false, 0, label->text(), edit_);
    return true;
}

void TPreflyInPlaceEditor::finish() {
    if (edit_) edit_->deleteLater();
    edit_ = nullptr;
}

bool TPreflyInPlaceEditor::eventFilter(QObject* o, QEvent* e) {
    if (o != edit_) return QObject::eventFilter(o, e);
    if (e->type() == QEvent::FocusOut) {
        // While a message is shown, its focus loss must not destroy the editor, which stays for
        // correction.
        if (!telling_) finish();
        // Returning false lets the line edit handle its own focus-out.
        return false;
    }
    if (e->type() != QEvent::KeyPress) return false;
    auto* k = static_cast<QKeyEvent*>(e);
    if (k->key() == Qt::Key_Escape) {
        finish();
        return true;
    }
    if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
        // An unapplied result with no message leaves the editor open silently.
        const TInPlaceResult r = ApplyInPlaceField(c_, field_, edit_->text().toStdString());
        if (!r.applied) {
            // Beyond the limits the editor stays open for a correction.
            if (!r.message.empty()) {
                telling_ = true;
                prompt_.ShowMessage(r.message, "", PromptIcon::Warning);
                telling_ = false;
                // edit_ is checked again after the message before focus is restored.
                if (edit_) edit_->setFocus();
            }
            return true;
        }
        finish();
        if (Applied) Applied();
        return true;
    }
    // For numeric fields, a typed '.' becomes ','.
    if (k->text() == QStringLiteral(".") && InPlaceFieldIsNumeric(field_)) {
        edit_->insert(QStringLiteral(","));
        return true;
    }
    return false;
}

}  // namespace qm
