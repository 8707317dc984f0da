// TScriptedSounding: the reporter of a replayed demo sounding: has the workflow permit the launch when the
// recording is loaded, reports the progress and the filed products, and says when it is over. Completing
// the flight is the sounding workflow's (the window's falling message runs its flight-end rule).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meteocore/sounding/records/SoundingEnums.h"

namespace qm {

class TMeteoDataCollector;
class TSimpleThread;
class TWorkLogger;

// How the flight of the moment looks, as the progress lines show it.
struct TSoundingProgress {
    TDataCollectorState State = dcsPrepare;
    int32_t Samples = 0;
    std::optional<double> FlightSeconds;  // since the launch
    std::optional<double> HeightM;        // above the geoid
    std::optional<double> PressureHpa;
    double ReplayPercent = 0;
};

// "prepare", "flight", "falling", "completed".
std::string_view SoundingStateName(TDataCollectorState state);
// One progress line: "qmeteo: flight 523 s, height 2614 m, pressure 745.2 hPa, 530 samples, replay 23%".
std::string ProgressLine(const TSoundingProgress& p);

struct TScriptedSoundingEnv {
    TMeteoDataCollector* Collector = nullptr;  // required
    TWorkLogger* Recorder = nullptr;           // the replay's progress; none: not shown
    // The operator's start permit, given through the sounding workflow; returns what the collector holds.
    std::function<bool()> PermitLaunch;
    std::chrono::milliseconds ProgressEvery{2000};
    // A line also each time the sonde climbs this much higher than the last line showed.
    double ProgressEveryMetres = 2000;
    // Time the recording may have been played out without a completed flight before giving up.
    std::chrono::milliseconds GiveUpAfterReplayEnd{15000};
    // Telemetry still waiting for the decoder (the replay is not over while it waits).
    std::function<size_t()> PendingTelemetry;
    std::function<void(const std::string&)> Print;  // one line of the report
    // The sounding is over: the flight filed (0) or the recording ended without it (1).
    std::function<void(int result)> Finished;
};

class TScriptedSounding {
  public:
    explicit TScriptedSounding(TScriptedSoundingEnv env);
    ~TScriptedSounding();
    TScriptedSounding(const TScriptedSounding&) = delete;
    TScriptedSounding& operator=(const TScriptedSounding&) = delete;

    void Start();
    // The recording is loaded and nothing of it played yet: the launch is permitted while the sonde is
    // still on the ground, whatever the pace of the replay.
    void ReplayStarted();
    // Joins the thread; no call reaches the collector afterwards.
    void Stop();
    // The workflow is about to complete the flight (main thread): the state it leaves is reported, however
    // briefly it lasted.
    void Completing();
    // The archive filed the completed flight as these files (any thread).
    void FlightFiled(const std::vector<std::string>& files);
    // 0 filed, 1 not completed, -1 still going.
    int Result() const { return result_.load(); }

  private:
    void Loop(std::atomic<bool>& running);
    // One look at the flight; false once the sounding is over.
    bool Step(std::chrono::steady_clock::time_point now);
    TSoundingProgress Look();
    void Finish(int result);

    TScriptedSoundingEnv env_;
    std::unique_ptr<TSimpleThread> thread_;
    std::atomic<int> result_{-1};
    std::optional<TDataCollectorState> shownState_;
    double shownHeight_ = 0;
    std::chrono::steady_clock::time_point lastLine_{};
    std::optional<std::chrono::steady_clock::time_point> replayEndedAt_;
    std::optional<double> launchSpecTime_;
    std::mutex filedMutex_;
    std::optional<std::vector<std::string>> filed_;
    std::optional<TSoundingProgress> leaving_;  // under filedMutex_
};

}  // namespace qm
