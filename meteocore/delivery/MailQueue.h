// The send queues of the mail sender (`TMailQueueList`) and their elements, kept in the options store.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qm {

class TOptions;
class TFormatController;

class TMailQueueElement {
  public:
    bool isMakeNewEMail = false;
    bool IncludeGlobalTextOnNewEmail = false;
    std::string TelegrammSubstreamId;  // empty: the whole product
    bool TextTlgAsAttachment = false;  // despite its name: a text product goes into the body
    bool SendOnlyIfChanged = false;
    std::string InTextPrefix;
    std::string InTextPostfix;
    std::string Description;
    std::string SubjectText;
    std::string RecepientsReplace;
    bool isSubjectFullReplace = false;
    bool isTemporaryDisabled = false;

    const std::string& TelegrammFormatId() const { return formatId_; }
    // Sets the identifier and looks up its registry index (the last entry with it wins; -1 when none).
    void SetTelegrammFormatId(std::string id, TFormatController* formats);
    int32_t TelegrammFormatIndex() const { return formatIndex_; }

  private:
    std::string formatId_;
    int32_t formatIndex_ = -1;
};

// "Новое письмо"/"Дополнить письмо" + ", встроить в текст"/", добавить во вложение".
std::string FormatShortParamsList(const TMailQueueElement& e);

// One queue: its elements in order, stored under "smtp.queue" + id + ".".
class TMailQueueList {
  public:
    // Loads the elements at once.
    TMailQueueList(int32_t ID, TOptions* store, TFormatController* formats);
    TMailQueueList(const TMailQueueList&) = delete;
    TMailQueueList& operator=(const TMailQueueList&) = delete;

    int32_t Id() const { return FId; }
    const std::string& OptPrefix() const { return FOptPrefix; }

    // Clears, then reads "itemscount" elements.
    void LoadElements();
    // Writes the count and every element; entries past the count stay as they are.
    void SaveElements();
    // True when any element, disabled or not, names the format.
    bool HaveFormatIdInExports(const std::string& FormatId);
    // Ignored when the element is already in the queue.
    void AddItem(std::shared_ptr<TMailQueueElement> Item);
    void DeleteItem(const TMailQueueElement* Item);
    // Dir < 0 swaps with the previous element, otherwise with the next; nothing at the ends.
    void MoveItem(int32_t ItemIndex, int32_t Dir);
    // Null out of range. Elements are shared so a copy taken for a walk stays valid after a delete.
    std::shared_ptr<TMailQueueElement> GetItem(int32_t Index);
    int32_t Count();
    // A copy of the element list, taken under the queue's lock.
    std::vector<std::shared_ptr<TMailQueueElement>> Snapshot();
    TFormatController* Formats() const { return formats_; }

  private:
    int32_t FId;
    std::string FOptPrefix;
    TOptions* store_;
    TFormatController* formats_;
    std::recursive_mutex cs_;
    std::vector<std::shared_ptr<TMailQueueElement>> items_;
};

}  // namespace qm
