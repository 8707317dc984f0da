// The sound controller `TSoundController`: the operator's sound files for eight station and flight
// events, their options, and the thread that plays them.
#include "meteocore/services/SoundController.h"

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include "meteocore/base/Paths.h"
#include "meteocore/runtime/Log.h"
#include "meteocore/runtime/ProcessFlags.h"
#include "meteocore/runtime/SimpleThread.h"

namespace qm {
namespace {

// Maps each event id to an option suffix and a caption, builds the option keys from them, and runs
// a `TSoundController` that keeps one global switch plus, per event, an enabled flag and a sound
// file name bound to options in a store. Any edit of an event's option reloads every bound value
// and recomputes the cached `FPlaySet` bitmask. `SndEvent` can be called from any thread: it
// checks the global switch and the mask, raises the event's `NeedPlays` flag when its file exists,
// and wakes the worker. The worker plays the raised flags in id order through the `IAudioOutput`,
// then sleeps until woken or for at most 200 ms.
struct SndEventInfo {
    TSNDEventID id;
    std::string_view suffix;
    std::string_view caption;
};
// Entries are found by position (`kSndEvents[Index(id)]`) and never by their `id` field, so entry
// i must describe event i.
constexpr SndEventInfo kSndEvents[kSndEventCount] = {
    {seid_PSU_ON_BACKUP, ".obs", "Переход на резервный источник"},
    {seid_PSU_ON_AC, ".oac", "Переход на основной источник"},
    {seid_PSU_BATTERYLOW, ".pbl", "Низкий уровень резервного источника"},
    {seid_PSU_LINEALERT, ".lat", "Выход из нормы питающих напряжений"},
    {seid_FLY_START, ".fst", "Начало полета зонда"},
    {seid_FLY_FALLING, ".ffg", "Начало падения зонда"},
    {seid_FLY_COMPLETE, ".fce", "Завершение полета"},
    {seid_INFORM, ".ifm", "Информационные сообщения"},
};

// Ids are also bit positions in the `uint8_t` `FPlaySet`, so any id that passes this check has to
// fit in eight bits.
bool KnownEvent(int32_t id) {
    return id >= 0 && id < kSndEventCount;
}

size_t Index(int32_t id) {
    return static_cast<size_t>(id);
}

// The wake-up wait is bounded: the end of the application is announced to TSimpleThread waits only.
constexpr auto kIdlePoll = std::chrono::milliseconds(200);

}  // namespace

std::string SndEventCaption(int32_t id) {
    if (KnownEvent(id)) return std::string(kSndEvents[Index(id)].caption);
    // Negative ids land here too; for example, id 9 gives "Uncknown ID: 9".
    return "Uncknown ID: " + std::to_string(id);
}

std::string SndEventOptionSuffix(int32_t id) {
    if (KnownEvent(id)) return std::string(kSndEvents[Index(id)].suffix);
    // An unknown id still gets its own suffix, for example ".ord12" for id 12, so its keys never
    // match a known event's keys.
    return ".ord" + std::to_string(id);
}

std::string SndGlobalOptionKey() {
    return std::string(kSndOptionPrefix) + ".globalEn";
}

std::string SndEnabledOptionKey(int32_t id) {
    // For the entry with suffix ".fst" this gives "TSoundController.fst.EN".
    return std::string(kSndOptionPrefix) + SndEventOptionSuffix(id) + ".EN";
}

std::string SndFileOptionKey(int32_t id) {
    return std::string(kSndOptionPrefix) + SndEventOptionSuffix(id) + ".FN";
}

// Builds one boolean record for the global switch, then one boolean record and one string record
// per event. Only the per-event records get the reload handler, but that handler re-reads the
// global switch as well.
TSoundController::TSoundController(TOptions* store, std::unique_ptr<IAudioOutput> output)
    : store_(store), output_(std::move(output)) {
    const std::string page(kSndOptionsPage);
    const std::string group(kSndOptionsGroup);
    const auto reload = [this](TDynOptionRecord&) { ReloadFromOptions(); };
    globalDor_ = TDynOptionRecord::Create(page, dotBoolean, FisGlobalSndEnabled, this, SndGlobalOptionKey(),
                                          "00|Использовать звуковое оповещение событий", group, store_);
    for (int32_t id = 0; id < kSndEventCount; ++id) {
        const std::string caption = SndEventCaption(id);
        // The labels take the prefix id+5 followed by 1 for the switch and 2 for the file: id 0
        // gives "51|…" and "52|…", and id 7 gives "121|…" and "122|…".
        enabledDors_[Index(id)] =
            TDynOptionRecord::Create(page, dotBoolean, FENS[Index(id)], this, SndEnabledOptionKey(id),
                                     fmt::format("{}1|{}", id + 5, caption), group, store_);
        enabledDors_[Index(id)]->SetOnChange(reload);
        fileDors_[Index(id)] =
            TDynOptionRecord::Create(page, dotStr, FileNames[Index(id)], this, SndFileOptionKey(id),
                                     fmt::format("{}2|{}", id + 5, caption), group, store_);
        fileDors_[Index(id)]->SetOnChange(reload);
    }
    // Must run after the loop, because `ReloadFromOptions` dereferences every record.
    ReloadFromOptions();
    if (!output_) output_ = CreateAudioOutput();
    // The thread starts last, so `Worker` never sees an unset `output_` or unloaded flags.
    thread_ = TSimpleThread::CreateWT([this](std::atomic<bool>& running) { return Worker(running); },
                                      "TSoundController");
}

TSoundController::~TSoundController() {
    // `stopping_` is set before the wake, so the worker's wait predicate ends at once instead of
    // after the 200 ms poll.
    stopping_.store(true);
    Wake();
    // Freeing the thread clears the worker's running flag, which also cuts a playing sound short.
    thread_.reset();
}

void TSoundController::ReloadFromOptions() {
    globalDor_->UpdatePtrValue();
    for (size_t i = 0; i < Index(kSndEventCount); ++i) {
        enabledDors_[i]->UpdatePtrValue();
        fileDors_[i]->UpdatePtrValue();
    }
    // The per-event flags may have changed, so the cached mask that `SndEvent` reads has to be
    // rebuilt.
    UpdatePlaySet();
}

void TSoundController::UpdatePlaySet() {
    uint8_t set = 0;
    for (size_t i = 0; i < Index(kSndEventCount); ++i)
        if (FENS[i].load()) set = static_cast<uint8_t>(set | (1u << i));
    FPlaySet.store(set);
}

void TSoundController::SetGlobalSndEnabled(bool value) {
    // The global switch stays separate from `FPlaySet`; `SndEvent` checks the two independently.
    FisGlobalSndEnabled.store(value);
    if (store_ != nullptr) store_->setBoolean(SndGlobalOptionKey(), value);
}

void TSoundController::SetPlaySet(TSndPlaySet value) {
    for (int32_t id = 0; id < kSndEventCount; ++id) {
        FENS[Index(id)].store(value.test(Index(id)));
        if (store_ != nullptr) store_->setBoolean(SndEnabledOptionKey(id), value.test(Index(id)));
    }
    // The mask is rebuilt once, after all flags are written.
    UpdatePlaySet();
}

bool TSoundController::Enabled(int32_t id) const {
    return KnownEvent(id) && FENS[Index(id)].load();
}

void TSoundController::SetEnabled(int32_t id, bool value) {
    if (!KnownEvent(id)) return;
    FENS[Index(id)].store(value);
    if (store_ != nullptr) store_->setBoolean(SndEnabledOptionKey(id), value);
    UpdatePlaySet();
}

std::string TSoundController::FileName(int32_t id) const {
    return KnownEvent(id) ? FileNames[Index(id)].get() : std::string();
}

void TSoundController::SetFileName(int32_t id, std::string value) {
    if (!KnownEvent(id)) return;
    if (store_ != nullptr) store_->setstr(SndFileOptionKey(id), value);
    FileNames[Index(id)].set(std::move(value));
}

std::filesystem::path TSoundController::SoundFile(int32_t id) const {
    // A relative name lives in the data root, wherever the process runs.
    return KnownEvent(id) ? ResolveStoredPath(FileNames[Index(id)].get()) : std::filesystem::path();
}

void TSoundController::SndEvent(int32_t EventID) {
    if (!KnownEvent(EventID) || !FisGlobalSndEnabled.load()) return;
    // Reads the cached mask rather than `FENS`, so it costs one atomic load per call.
    if ((FPlaySet.load() & (1u << EventID)) == 0) return;
    WorkLog("Sound play enqueue: " + std::to_string(EventID));
    const std::filesystem::path file = SoundFile(EventID);
    std::error_code ec;
    const bool exists = !file.empty() && std::filesystem::is_regular_file(file, ec);
    // A pending entry is a flag, not a count: asking again before it plays still plays it once.
    NeedPlays[Index(EventID)].store(exists);
    if (exists) Wake();
}

void TSoundController::Wake() {
    {
        // The flag is set under the mutex, so a wake that comes between the worker's predicate
        // check and its sleep is not lost.
        std::lock_guard lock(wakeMutex_);
        wakeRequested_ = true;
    }
    wakeCv_.notify_one();
}

uint32_t TSoundController::Worker(std::atomic<bool>& running) {
    running.store(true);
    const auto goOn = [&] { return running.load() && !stopping_.load() && !AppTerminating.load(); };
    while (goOn()) {
        // `goOn` is re-checked before each event, so a stop skips the events still pending in this
        // pass.
        for (int32_t id = 0; id < kSndEventCount && goOn(); ++id) {
            // The flag is cleared before playing, so a request that arrives during playback raises
            // it again and plays on the next pass.
            if (!NeedPlays[Index(id)].exchange(false)) continue;
            const std::filesystem::path file = SoundFile(id);
            try {
                // `PlayFile` gets `running` so it can end a sound early once the thread is being
                // freed.
                output_->PlayFile(file, running);
            } catch (const std::exception& e) {
                // A file the operator chose may be damaged or of a kind we cannot decode: not a fault here.
                WorkLog(fmt::format("Sound play error, event {}: {}", id, e.what()));
            }
        }
        std::unique_lock lock(wakeMutex_);
        wakeCv_.wait_for(lock, kIdlePoll, [this] { return wakeRequested_ || stopping_.load(); });
        // Requests made while the pass ran are kept in `NeedPlays`, so resetting the wake flag
        // here loses none of them.
        wakeRequested_ = false;
    }
    return 0;
}

}  // namespace qm
