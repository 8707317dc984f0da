// Send queues: elements, their option keys, and the operations of the queue editor.
#include "meteocore/delivery/MailQueue.h"

#include <algorithm>
#include <utility>

#include "meteocore/config/Options.h"
#include "meteocore/formats/FormatController.h"

namespace qm {

// Every registry entry is scanned without stopping, so when identifiers repeat the highest index
// is kept. With no controller or no match the index stays -1, but the identifier is still kept, so
// SaveElements writes it back unchanged.
void TMailQueueElement::SetTelegrammFormatId(std::string id, TFormatController* formats) {
    formatId_ = std::move(id);
    formatIndex_ = -1;
    if (formats == nullptr) return;
    const int32_t n = formats->FormatsCount();
    for (int32_t i = 0; i < n; ++i) {
        const TFormatRegisterRecord* r = formats->FormatRegGet(i);
        if (r != nullptr && r->FormatID == formatId_) formatIndex_ = i;
    }
}

// The new-letter flag picks the first phrase and TextTlgAsAttachment picks the second. For
// example, both true give "Новое письмо, встроить в текст". The queue table's third column shows
// this text.
std::string FormatShortParamsList(const TMailQueueElement& e) {
    return std::string(e.isMakeNewEMail ? "Новое письмо" : "Дополнить письмо") +
           (e.TextTlgAsAttachment ? ", встроить в текст" : ", добавить во вложение");
}

// Queue 2 gets the prefix "smtp.queue2.". Elements are read here, so format indexes resolve only
// against what the format controller holds at construction.
TMailQueueList::TMailQueueList(int32_t ID, TOptions* store, TFormatController* formats)
    : FId(ID), FOptPrefix("smtp.queue" + std::to_string(ID) + "."), store_(store), formats_(formats) {
    LoadElements();
}

void TMailQueueList::LoadElements() {
    std::lock_guard lock(cs_);
    // The list is emptied before the store check, so a queue without a store loads as empty
    // instead of keeping old elements.
    items_.clear();
    if (store_ == nullptr) return;
    // A missing, zero or negative count gives no elements.
    const int64_t count = store_->Getinteger(FOptPrefix + "itemscount", 0);
    for (int64_t n = 0; n < count; ++n) {
        // Keys are the prefix, "item", the index and a field name, with no separator, e.g.
        // "smtp.queue0.item3sndOnlyIfCh". Every field name starts with a letter, so item 1 and
        // item 12 never share a key.
        const std::string k = FOptPrefix + "item" + std::to_string(n);
        auto e = std::make_shared<TMailQueueElement>();
        e->isMakeNewEMail = store_->getBooleanDef(k + "isNewEMail", false);
        e->IncludeGlobalTextOnNewEmail = store_->getBooleanDef(k + "IncGlobTxt", false);
        // Only the identifier is stored; the registry index is found again on each load.
        e->SetTelegrammFormatId(store_->GetString(k + "tlgFormatId", ""), formats_);
        e->TelegrammSubstreamId = store_->GetString(k + "tlgSubStream", "");
        e->TextTlgAsAttachment = store_->getBooleanDef(k + "txtTlgsAsAttch", false);
        e->SendOnlyIfChanged = store_->getBooleanDef(k + "sndOnlyIfCh", false);
        e->isSubjectFullReplace = store_->getBooleanDef(k + "subjFullRepl", false);
        e->InTextPrefix = store_->GetString(k + "InTextPEF", "");
        e->InTextPostfix = store_->GetString(k + "InTextPOF", "");
        e->SubjectText = store_->GetString(k + "subjText", "");
        e->isTemporaryDisabled = store_->getBooleanDef(k + "Disabled", false);
        e->Description = store_->GetString(k + "Descr", "");
        e->RecepientsReplace = store_->GetString(k + "Recpt", "");
        items_.push_back(std::move(e));
    }
}

// Elements are written at their current positions, so after a move or delete the keys follow the
// new order.
void TMailQueueList::SaveElements() {
    std::lock_guard lock(cs_);
    if (store_ == nullptr) return;
    // After a delete, LoadElements reads only up to this count, so the leftover higher item keys
    // are never loaded again.
    store_->setint(FOptPrefix + "itemscount", static_cast<int64_t>(items_.size()));
    for (size_t n = 0; n < items_.size(); ++n) {
        const TMailQueueElement& e = *items_[n];
        const std::string k = FOptPrefix + "item" + std::to_string(n);
        store_->setBoolean(k + "isNewEMail", e.isMakeNewEMail);
        store_->setBoolean(k + "IncGlobTxt", e.IncludeGlobalTextOnNewEmail);
        store_->setstr(k + "tlgFormatId", e.TelegrammFormatId());
        store_->setstr(k + "tlgSubStream", e.TelegrammSubstreamId);
        store_->setBoolean(k + "txtTlgsAsAttch", e.TextTlgAsAttachment);
        store_->setBoolean(k + "sndOnlyIfCh", e.SendOnlyIfChanged);
        store_->setBoolean(k + "subjFullRepl", e.isSubjectFullReplace);
        store_->setstr(k + "InTextPEF", e.InTextPrefix);
        store_->setstr(k + "InTextPOF", e.InTextPostfix);
        store_->setstr(k + "subjText", e.SubjectText);
        store_->setBoolean(k + "Disabled", e.isTemporaryDisabled);
        store_->setstr(k + "Descr", e.Description);
        store_->setstr(k + "Recpt", e.RecepientsReplace);
    }
}

bool TMailQueueList::HaveFormatIdInExports(const std::string& FormatId) {
    std::lock_guard lock(cs_);
    // Null entries are skipped.
    return std::any_of(items_.begin(), items_.end(),
                       [&](const auto& e) { return e && e->TelegrammFormatId() == FormatId; });
}

void TMailQueueList::AddItem(std::shared_ptr<TMailQueueElement> Item) {
    std::lock_guard lock(cs_);
    // Duplicates are found by pointer, not by content, so two separate elements with equal
    // settings can both be added.
    if (!Item || std::find(items_.begin(), items_.end(), Item) != items_.end()) return;
    items_.push_back(std::move(Item));
}

void TMailQueueList::DeleteItem(const TMailQueueElement* Item) {
    std::lock_guard lock(cs_);
    // Matching is by address. A holder of the shared pointer, such as a Snapshot or GetItem
    // result, keeps the element alive after it leaves the list.
    std::erase_if(items_, [&](const auto& e) { return e.get() == Item; });
}

void TMailQueueList::MoveItem(int32_t ItemIndex, int32_t Dir) {
    std::lock_guard lock(cs_);
    const auto n = static_cast<int32_t>(items_.size());
    if (ItemIndex < 0 || ItemIndex >= n) return;
    // A Dir of 0 counts as forward. Example: with 3 elements, MoveItem(2, 1) has no next element
    // and does nothing.
    const int32_t other = Dir < 0 ? ItemIndex - 1 : ItemIndex + 1;
    if (other < 0 || other >= n) return;
    std::swap(items_[static_cast<size_t>(ItemIndex)], items_[static_cast<size_t>(other)]);
}

std::shared_ptr<TMailQueueElement> TMailQueueList::GetItem(int32_t Index) {
    std::lock_guard lock(cs_);
    if (Index < 0 || Index >= static_cast<int32_t>(items_.size())) return nullptr;
    return items_[static_cast<size_t>(Index)];
}

int32_t TMailQueueList::Count() {
    std::lock_guard lock(cs_);
    return static_cast<int32_t>(items_.size());
}

// Callers walk the copy without the lock, so edits made during the walk do not show in it.
std::vector<std::shared_ptr<TMailQueueElement>> TMailQueueList::Snapshot() {
    std::lock_guard lock(cs_);
    return items_;
}

}  // namespace qm
