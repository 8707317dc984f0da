// The sound controller `TSoundController`: the operator's sound files for eight station and flight
// events, their options, and the thread that plays them.
#pragma once

#include <array>
#include <atomic>
#include <bitset>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "meteocore/config/DynOptionRecord.h"
#include "meteocore/config/Options.h"
#include "meteocore/config/SoundEvents.h"
#include "meteocore/services/AudioOutput.h"

namespace qm {

class TSimpleThread;

// The set of enabled events, bit i for event i.
using TSndPlaySet = std::bitset<kSndEventCount>;

// The event's caption ("Начало полета зонда"); "Uncknown ID: <id>" for any other id.
std::string SndEventCaption(int32_t id);
// The event's option suffix (".fst"); ".ord<id>" for any other id.
std::string SndEventOptionSuffix(int32_t id);

// Where the sound options live in the settings, and the keys they are stored under.
inline constexpr std::string_view kSndOptionsPage = "Система/Звук";
inline constexpr std::string_view kSndOptionsGroup = "1|Звуки событий";
inline constexpr std::string_view kSndOptionPrefix = "TSoundController";
// "TSoundController.globalEn"
std::string SndGlobalOptionKey();
// "TSoundController" + event suffix + ".EN"
std::string SndEnabledOptionKey(int32_t id);
// "TSoundController" + event suffix + ".FN"
std::string SndFileOptionKey(int32_t id);

// Plays the chosen sound of an event on its own thread ("TSoundController"), so a caller never waits
// for playback. The switches and file names are options declared by the controller and kept in sync
// with the store: an edit of an event's option reloads all of them.
class TSoundController {
  public:
    // Declares the options in `store` (none when null), loads them and starts the thread. Without an
    // output, ALSA is used when a playback device opens, otherwise a silent one.
    explicit TSoundController(TOptions* store, std::unique_ptr<IAudioOutput> output = nullptr);
    // Stops the thread (cutting a sound short) and withdraws the options' descriptors.
    ~TSoundController();
    TSoundController(const TSoundController&) = delete;
    TSoundController& operator=(const TSoundController&) = delete;

    // Queues the event's sound when sounds are on globally and for the event and its file exists; a
    // sound requested again while still pending plays once. Never waits; unknown ids are ignored.
    void SndEvent(int32_t EventID);
    void SndPlay_Inform() { SndEvent(seid_INFORM); }

    // The properties; each setter writes its option back to the store.
    bool isGlobalSndEnabled() const { return FisGlobalSndEnabled.load(); }
    void SetGlobalSndEnabled(bool value);
    TSndPlaySet PlaySet() const { return TSndPlaySet(FPlaySet.load()); }
    void SetPlaySet(TSndPlaySet value);
    // False and "" for ids outside the events; setting those is ignored.
    bool Enabled(int32_t id) const;
    void SetEnabled(int32_t id, bool value);
    std::string FileName(int32_t id) const;
    void SetFileName(int32_t id, std::string value);
    // The file the event plays: its name as stored, a relative one taken from the data root; empty for ids
    // outside the events or no name.
    std::filesystem::path SoundFile(int32_t id) const;

    // Reads the eight file names and switches from the store again (the change handler of the options).
    void ReloadFromOptions();

    IAudioOutput& Output() { return *output_; }

  private:
    uint32_t Worker(std::atomic<bool>& running);
    void UpdatePlaySet();
    void Wake();

    TOptions* store_;
    std::atomic<bool> FisGlobalSndEnabled{false};
    std::array<TBoundString, kSndEventCount> FileNames;
    std::array<std::atomic<bool>, kSndEventCount> NeedPlays{};
    std::array<std::atomic<bool>, kSndEventCount> FENS{};
    std::atomic<uint8_t> FPlaySet{0};

    // Declared after the variables they bind, so they go first.
    std::unique_ptr<TDynOptionRecord> globalDor_;
    std::array<std::unique_ptr<TDynOptionRecord>, kSndEventCount> enabledDors_;
    std::array<std::unique_ptr<TDynOptionRecord>, kSndEventCount> fileDors_;

    std::unique_ptr<IAudioOutput> output_;
    std::mutex wakeMutex_;
    std::condition_variable wakeCv_;
    bool wakeRequested_ = false;
    std::atomic<bool> stopping_{false};
    // Declared last: stopped and joined before anything it uses goes.
    std::unique_ptr<TSimpleThread> thread_;
};

}  // namespace qm
