// TSondeFlySimulator: the engineering flight simulator's scheduler and packet maker, flying the loaded
// profiles into the data collector as a navigating sonde at a chosen step and speed.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <string_view>

#include "meteocore/operatorlogic/SimProfiles.h"
#include "meteocore/sounding/records/UniPacket.h"

namespace qm {

class TMeteoDataCollector;

inline constexpr std::string_view kSimMsgRealFlight =
    "Моделирование недоступно: идет сбор данных реального полета";

enum TSimState : int { ssStopped = 0, ssPaused = 1, ssSimulating = 2 };

// Millisecond ticks; the window passes the steady clock, tests a clock of their own.
using TTickSource = std::function<int64_t()>;
int64_t SteadyTickMs();

class TSondeFlySimulator {
  public:
    // Packets go to the collector; the random satellite count is drawn from a generator of that seed.
    TSondeFlySimulator(TMeteoDataCollector& collector, TTickSource ticks = SteadyTickMs, uint32_t seed = 1);

    TSimProfiles& Profiles() { return profiles_; }

    // Stopped: starts at simulation time 0 with the step (s) and data time multiplier given. Paused:
    // resumes where it stopped and ignores the arguments. Refused (false, why) while the collector holds
    // a flight the simulator did not start.
    bool Start(double stepSeconds, double dataMultiplier, std::string* why = nullptr);
    void Pause();
    void Stop();
    // Speed factor (1 = real time). A change while simulating keeps the simulation time reached.
    void SetSpeed(double speed);
    double Speed() const { return SimSpeed_; }

    // The 1 ms timer: makes every packet whose simulation time has come; returns how many.
    int Tick();

    TSimState State() const { return ActiveState_; }
    double NextSimulTime() const { return NextSimulTime_; }
    double DataMultiplier() const { return DatMult_; }
    int64_t StepMs() const { return secStep_ms_; }
    int64_t PacketsMade() const { return packets_; }
    // "Next point: %.1f sec, data time: %.1f sec".
    std::string StatusText() const;

    // The packet of data time x (s) before the collector's navigation; all other fields zero.
    zpUniPacket MakePacket(double x);

  private:
    double simElapsedSeconds(int64_t now) const;

    TMeteoDataCollector& c_;
    TTickSource ticks_;
    std::mt19937 random_;
    TSimProfiles profiles_;
    TSimState ActiveState_ = ssStopped;
    int64_t tickOffset_ = 0;
    int64_t PauseOffset_ = 0;  // real milliseconds flown since tickOffset_
    double simBase_ = 0;       // simulation seconds reached before tickOffset_ (speed changes)
    int64_t secStep_ms_ = 2000;
    double DatMult_ = 1;
    double SimSpeed_ = 1;
    double NextSimulTime_ = 0;
    int64_t packets_ = 0;
};

}  // namespace qm
