// The base of the descriptor editors: lookup under the list lock, caption colour, refresh; and the
// factory by editor kind.
#include "meteocore/Forms/DorEditor.h"

#include <QColor>
#include <QLabel>
#include <exception>

#include "meteocore/Forms/DorButtonEditor.h"
#include "meteocore/Forms/DorCheckEditor.h"
#include "meteocore/Forms/DorEditEditor.h"
#include "meteocore/Forms/DorGridEditor.h"
#include "meteocore/Forms/DorMemoEditor.h"
#include "meteocore/Forms/DorSelectorEditor.h"
#include "meteocore/config/OptionDescriptorList.h"
#include "meteocore/runtime/Log.h"

namespace qm {

// The descriptor is held by pointer so each access can first confirm, through DorContains, that it
// is still registered.
TDorEditor::TDorEditor(TOptions& opt, TDynOptionRecord& d, bool withCaption, QWidget* parent)
    : QWidget(parent), opt_(opt), d_(&d) {
    setObjectName(QString::fromStdString(d.OptionName));
    if (withCaption) {
        // The page lays the caption out beside the editor; it belongs to the page's container.
        caption_ = new QLabel(QString::fromStdString(std::string(d.captionWOL())),
                              parent != nullptr ? parent : this);
        caption_->setWordWrap(true);
        caption_->setObjectName(QString::fromStdString(d.OptionName + "#caption"));
    }
}

TDorEditor::~TDorEditor() = default;

QWidget* TDorEditor::CaptionWidget() const {
    return caption_;
}

bool TDorEditor::WithDescriptor(const std::function<void(TDynOptionRecord&)>& f) {
    // The lock covers both the membership check and the call, so the descriptor cannot be
    // unregistered between them.
    TDorListLock lock(opt_, kLockDorList);
    if (!opt_.DorContains(d_)) return false;
    try {
        f(*d_);
    } catch (const std::exception& e) {
        QM_REPORT("Settings editor of [" + d_->OptionName + "]: " + e.what());
    } catch (...) {
        QM_REPORT("Settings editor of [" + d_->OptionName + "]: unknown exception");
    }
    // True means the descriptor was found, even when f threw.
    return true;
}

bool TDorEditor::EditThenNotify(const std::function<bool(TDynOptionRecord&)>& edit) {
    try {
        // The lock handling and the handler call happen in DorEditThenNotify. Here its exceptions
        // are only reported, and the call then returns true, as WithDescriptor does.
        return DorEditThenNotify(opt_, d_, edit);
    } catch (const std::exception& e) {
        QM_REPORT("Settings editor of [" + d_->OptionName + "]: " + e.what());
    } catch (...) {
        QM_REPORT("Settings editor of [" + d_->OptionName + "]: unknown exception");
    }
    return true;
}

bool TDorEditor::PressButton(size_t index) {
    return DorPressButton(opt_, d_, index);
}

// When the descriptor is gone, Load does not run and overridden_ keeps its last value, so the
// caption keeps its last colour.
void TDorEditor::Refresh() {
    WithDescriptor([this](TDynOptionRecord& d) {
        overridden_ = d.isOverriden();
        Load(d, overridden_);
    });
    // The caption is painted after the list lock is released, because the lock's scope ends inside
    // WithDescriptor.
    paintCaption();
}

void TDorEditor::Stored() {
    if (onStored_) onStored_();
}

void TDorEditor::paintCaption() {
    QWidget* w = CaptionWidget();
    if (w == nullptr) return;
    // The widget's own palette is captured once as the normal one. Every paint then starts from
    // it, so clearing the override brings back the original colours instead of staying teal.
    if (!captionPainted_) {
        normalCaption_ = w->palette();
        captionPainted_ = true;
    }
    QPalette p = normalCaption_;
    if (overridden_) {
        // Teal in every colour group: a read-only check box is disabled, and its caption stays teal.
        const QColor teal = QColor::fromRgb(static_cast<QRgb>(kOverriddenCaptionRgb));
        for (const QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            p.setColor(g, QPalette::WindowText, teal);
            p.setColor(g, QPalette::ButtonText, teal);
        }
    }
    // The palette is set on every refresh, with or without an override, so a cleared override
    // takes effect.
    w->setPalette(p);
}

// Edit and MaskedEdit share one editor, which reads the mask from the descriptor itself. None
// falls out of the switch and gives null. Editors are parented to parent, so Qt deletes them with
// it.
TDorEditor* CreateDorEditor(TOptions& opt, TDynOptionRecord& d, QWidget* parent) {
    switch (EditorKindOf(d)) {
        case TDorEditorKind::SelectorList:
            return new TDorSelectorEditor(opt, d, parent);
        case TDorEditorKind::Memo:
            return new TDorMemoEditor(opt, d, parent);
        case TDorEditorKind::Edit:
        case TDorEditorKind::MaskedEdit:
            return new TDorEditEditor(opt, d, parent);
        case TDorEditorKind::CheckBox:
            return new TDorCheckEditor(opt, d, parent);
        case TDorEditorKind::Button:
            return new TDorButtonEditor(opt, d, parent);
        case TDorEditorKind::Grid:
            return new TDorGridEditor(opt, d, parent);
        case TDorEditorKind::None:
            break;
    }
    return nullptr;
}

}  // namespace qm
