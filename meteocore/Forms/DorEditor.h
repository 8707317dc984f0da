// The base of the editors a settings page shows for option descriptors, and the factory that picks
// the editor a descriptor's kind asks for.
#pragma once

#include <QPalette>
#include <QWidget>
#include <functional>

#include "meteocore/config/DynOptionRecord.h"
#include "meteocore/config/Options.h"

class QLabel;

namespace qm {

// One descriptor's editor. It shows the descriptor's value and forwards the operator's edits to the
// descriptor; every access first checks, under the descriptor list lock, that the descriptor is still
// registered, so an editor outliving its descriptor does nothing.
class TDorEditor : public QWidget {
    Q_OBJECT

  public:
    ~TDorEditor() override;

    // The caption label the page places beside (or above, for a wide editor) this editor; null when
    // the editor carries its own caption (check box, button).
    QLabel* CaptionLabel() const { return caption_; }
    // A wide editor (memo, grid) takes the page's whole width below its caption.
    virtual bool Wide() const { return false; }
    // Re-reads the value and the override state. Text the operator is still editing is left alone.
    void Refresh();
    // True while a flight snapshot overrides the descriptor (the editor is then read-only).
    bool Overridden() const { return overridden_; }
    const TDynOptionRecord* Descriptor() const { return d_; }
    // Called after the editor stored a value or ran a handler, so the page can re-read everything.
    void SetOnStored(std::function<void()> onStored) { onStored_ = std::move(onStored); }

  protected:
    // withCaption: the editor gets a caption label showing captionWOL.
    TDorEditor(TOptions& opt, TDynOptionRecord& d, bool withCaption, QWidget* parent);

    // Runs f under the descriptor list lock when the descriptor is still registered; false otherwise.
    // Exceptions of f are reported and swallowed: they must not cross the event loop. f must not call
    // the descriptor's handlers: they run outside the list lock (EditThenNotify, PressButton).
    bool WithDescriptor(const std::function<void(TDynOptionRecord&)>& f);
    // As WithDescriptor, then, when `edit` returns true, the change handler with the list lock released.
    bool EditThenNotify(const std::function<bool(TDynOptionRecord&)>& edit);
    // The handler of extra button `index`, run with the list lock released.
    bool PressButton(size_t index);
    // Shows the value; called under the list lock.
    virtual void Load(TDynOptionRecord& d, bool overridden) = 0;
    // The widget whose text is the caption (the label, or the check box itself).
    virtual QWidget* CaptionWidget() const;
    // Tells the page a value was stored.
    void Stored();

    TOptions& opt_;

  private:
    void paintCaption();

    TDynOptionRecord* d_;
    QLabel* caption_ = nullptr;
    bool overridden_ = false;
    bool captionPainted_ = false;
    QPalette normalCaption_;
    std::function<void()> onStored_;
};

// The editor of a descriptor, or null for a kind shown on no page (dotBin).
TDorEditor* CreateDorEditor(TOptions& opt, TDynOptionRecord& d, QWidget* parent);

}  // namespace qm
