// The reporter of a replayed demo sounding: launch permit through the workflow, progress lines, the end.
#include "app/ScriptedSounding.h"

#include <fmt/format.h>

#include <thread>

#include "meteocore/runtime/SimpleThread.h"
#include "meteocore/runtime/WorkLogger.h"
#include "meteocore/sounding/collector/MeteoDataCollector.h"

namespace qm {

namespace {

constexpr auto kLookEvery = std::chrono::milliseconds(100);

}  // namespace

// Any state outside these four gives "unknown".
std::string_view SoundingStateName(TDataCollectorState state) {
    switch (state) {
        case dcsPrepare:
            return "prepare";
        case dcsFly:
            return "flight";
        case dcsFalling:
            return "falling";
        case dcsCompleted:
            return "completed";
    }
    return "unknown";
}

std::string ProgressLine(const TSoundingProgress& p) {
    std::string line = fmt::format("qmeteo: {}", SoundingStateName(p.State));
    // Flight time, height and pressure appear only when known, so a line in prepare may read
    // "qmeteo: prepare, 0 samples, replay 0%".
    if (p.FlightSeconds) line += fmt::format(" {:.0f} s", *p.FlightSeconds);
    if (p.HeightM) line += fmt::format(", height {:.0f} m", *p.HeightM);
    if (p.PressureHpa) line += fmt::format(", pressure {:.1f} hPa", *p.PressureHpa);
    line += fmt::format(", {} samples, replay {:.0f}%", p.Samples, p.ReplayPercent);
    return line;
}

TScriptedSounding::TScriptedSounding(TScriptedSoundingEnv env) : env_(std::move(env)) {}

TScriptedSounding::~TScriptedSounding() {
    Stop();
}

void TScriptedSounding::Start() {
    // A second Start while the thread exists does nothing.
    if (thread_) return;
    thread_ = TSimpleThread::CreateWT(
        [this](std::atomic<bool>& running) {
            Loop(running);
            return 0u;
        },
        "TScriptedSounding");
}

void TScriptedSounding::ReplayStarted() {
    // The permit is asked for only in prepare; when PermitLaunch refuses, nothing is printed.
    if (env_.Collector->GetState() != dcsPrepare || !env_.PermitLaunch || !env_.PermitLaunch()) return;
    if (env_.Print) env_.Print("qmeteo: launch permitted; the launch is detected when the sonde climbs");
}

void TScriptedSounding::Stop() {
    if (!thread_) return;
    thread_->Terminate();
    thread_->WaitFinished();
    thread_.reset();
}

void TScriptedSounding::Completing() {
    // Look runs before filedMutex_ is taken, so the collector's lock and filedMutex_ are not held
    // together here.
    TSoundingProgress p = Look();
    std::lock_guard lk(filedMutex_);
    leaving_ = p;
}

void TScriptedSounding::FlightFiled(const std::vector<std::string>& files) {
    std::lock_guard lk(filedMutex_);
    filed_ = files;
}

void TScriptedSounding::Loop(std::atomic<bool>& running) {
    running = true;
    while (running) {
        try {
            // An exception in one step is reported and the loop goes on; only a false return from
            // Step ends it.
            if (!Step(std::chrono::steady_clock::now())) return;
        } catch (const std::exception& e) {
            if (env_.Print) env_.Print(std::string("qmeteo: scripted sounding error: ") + e.what());
        }
        std::this_thread::sleep_for(kLookEvery);
    }
}

TSoundingProgress TScriptedSounding::Look() {
    TMeteoDataCollector& c = *env_.Collector;
    TSoundingProgress p;
    p.State = c.GetState();
    zpUniPacket newest{};
    {
        // Only the count and a copy of the newest sample are taken under the collector's lock.
        c.Data.Lock();
        p.Samples = c.Data.Count();
        if (p.Samples > 0) newest = c.Data.Data.back();
        c.Data.Unlock();
    }
    if (p.Samples > 0) {
        // Packed fields are copied out by value before they meet a reference.
        const double flytime = newest.SRC.flytime;
        const double height = newest.HeightCorrected;
        const double pressure = newest.valPressure;
        // Flight time is shown only after prepare, height only when the position is not zero ECEF,
        // and pressure only when positive.
        if (p.State != dcsPrepare) p.FlightSeconds = flytime;
        if (!newest.SRC.isZeroECEF()) p.HeightM = height;
        if (pressure > 0) p.PressureHpa = pressure;
    }
    if (env_.Recorder != nullptr) {
        const TReplayPosition r = env_.Recorder->ReplayPosition();
        // The percent is of the last index: index 49 of 50 records gives 49/49*100 = 100; with one
        // record or none it stays 0.
        if (r.Count > 1)
            p.ReplayPercent = static_cast<double>(r.Index) / static_cast<double>(r.Count - 1) * 100.0;
    }
    return p;
}

bool TScriptedSounding::Step(std::chrono::steady_clock::time_point now) {
    std::optional<TSoundingProgress> leaving;
    {
        std::lock_guard lk(filedMutex_);
        leaving.swap(leaving_);
    }
    // The state saved by Completing is printed once, only if it differs from the one last shown,
    // so a brief state is not lost between looks.
    if (leaving && leaving->State != shownState_) {
        shownState_ = leaving->State;
        if (env_.Print) env_.Print(ProgressLine(*leaving));
    }
    const TSoundingProgress p = Look();
    const bool climbed = p.HeightM && *p.HeightM >= shownHeight_ + env_.ProgressEveryMetres;
    // A line is printed on the first look, on a change of state, after ProgressEvery, or on a
    // climb: with 2000 m steps and 2614 m last shown, the next climb line comes at 4614 m.
    if (!shownState_ || *shownState_ != p.State || now - lastLine_ >= env_.ProgressEvery || climbed) {
        shownState_ = p.State;
        lastLine_ = now;
        if (p.HeightM) shownHeight_ = *p.HeightM;
        if (env_.Print) env_.Print(ProgressLine(p));
    }

    std::optional<std::vector<std::string>> filed;
    {
        std::lock_guard lk(filedMutex_);
        filed.swap(filed_);
    }
    // A filed flight ends the run with result 0, even while the replay is still playing.
    if (filed) {
        if (env_.Print) {
            env_.Print(fmt::format("qmeteo: the flight is completed and filed, {} products:", filed->size()));
            for (const std::string& f : *filed) env_.Print("qmeteo: product " + f);
        }
        Finish(0);
        return false;
    }

    // The recording played out, the decoder has nothing left, and still no completed flight.
    bool replayOver = false;
    if (env_.Recorder != nullptr) {
        const TReplayPosition r = env_.Recorder->ReplayPosition();
        const bool drained = !env_.PendingTelemetry || env_.PendingTelemetry() == 0;
        // The replay counts as over only when it is loaded, finished or empty, and the decoder
        // queue is empty; a missing PendingTelemetry counts as empty.
        replayOver = r.Loaded && (r.Finished || r.Count == 0) && drained;
    }
    if (!replayOver) {
        // Any look at which the replay is not over restarts the give-up wait.
        replayEndedAt_.reset();
        return true;
    }
    if (!replayEndedAt_) replayEndedAt_ = now;
    // With the default 15000 ms, result 1 comes only after the replay has stayed over for 15 s
    // without a break.
    if (now - *replayEndedAt_ < env_.GiveUpAfterReplayEnd) return true;
    if (env_.Print)
        env_.Print(fmt::format("qmeteo: the recording ended before the flight was completed (state {})",
                               SoundingStateName(p.State)));
    Finish(1);
    return false;
}

void TScriptedSounding::Finish(int result) {
    // result_ is stored before Finished runs, so Result() already reports it inside the callback.
    result_ = result;
    if (env_.Finished) env_.Finished(result);
}

}  // namespace qm
