// The flight simulator's scheduler and the packets it hands to the data collector.
#include "meteocore/operatorlogic/FlySimulator.h"

#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "meteocore/sounding/collector/MeteoDataCollector.h"
#include "meteocore/sounding/math/Mathematics.h"

namespace qm {

int64_t SteadyTickMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

TSondeFlySimulator::TSondeFlySimulator(TMeteoDataCollector& collector, TTickSource ticks, uint32_t seed)
    : c_(collector), ticks_(std::move(ticks)), random_(seed) {}

bool TSondeFlySimulator::Start(double stepSeconds, double dataMultiplier, std::string* why) {
    if (ActiveState_ == ssSimulating) return true;
    const int64_t now = ticks_();
    if (ActiveState_ == ssPaused) {
        // Moving the offset back by the real milliseconds flown before the pause makes now -
        // tickOffset_ equal them again, so simulation time continues exactly where it froze.
        tickOffset_ = now - PauseOffset_;
        ActiveState_ = ssSimulating;
        return true;
    }
    const TDataCollectorState s = c_.GetState();
    if (s == dcsFly || s == dcsFalling) {
        if (why) *why = std::string(kSimMsgRealFlight);
        return false;
    }
    // Rounded to whole milliseconds: 2.5 s gives 2500, while 0.0004 s gives 0 and is refused like
    // a zero or negative step.
    const int64_t step = std::llround(stepSeconds * 1000);
    if (!(step > 0)) {
        if (why) *why = "ШАГ";
        return false;
    }
    secStep_ms_ = step;
    DatMult_ = dataMultiplier;
    tickOffset_ = now;
    PauseOffset_ = 0;
    // Speed and the packet count are not reset, so a restart runs at the last speed and
    // PacketsMade keeps counting across runs.
    simBase_ = 0;
    NextSimulTime_ = 0;
    ActiveState_ = ssSimulating;
    return true;
}

void TSondeFlySimulator::Pause() {
    if (ActiveState_ != ssSimulating) return;
    PauseOffset_ = ticks_() - tickOffset_;
    ActiveState_ = ssPaused;
}

void TSondeFlySimulator::Stop() {
    ActiveState_ = ssStopped;
    tickOffset_ = 0;
    PauseOffset_ = 0;
    simBase_ = 0;
    NextSimulTime_ = 0;
}

void TSondeFlySimulator::SetSpeed(double speed) {
    // A NaN or non-positive speed fails the test and is ignored.
    if (!(speed > 0) || speed == SimSpeed_) return;
    // Fold the time flown at the old speed into the base, so a faster speed brings no burst of packets.
    if (ActiveState_ != ssStopped) {
        // Paused, the tick used is tickOffset_ + PauseOffset_, the tick of the Pause call, so
        // paused time is not folded in. Example: 10 s real at speed 1 gives simBase_ 10; switched
        // to speed 4, one second later the time is 14, not 44.
        const int64_t now = ActiveState_ == ssSimulating ? ticks_() : tickOffset_ + PauseOffset_;
        simBase_ = simElapsedSeconds(now);
        tickOffset_ = now;
        PauseOffset_ = 0;
    }
    SimSpeed_ = speed;
}

double TSondeFlySimulator::simElapsedSeconds(int64_t now) const {
    // Example: simBase_ 0 and 3000 ms since tickOffset_ at speed 2 give 6 s.
    return simBase_ + static_cast<double>(now - tickOffset_) * SimSpeed_ / 1000.0;
}

int TSondeFlySimulator::Tick() {
    if (ActiveState_ != ssSimulating) return 0;
    const int64_t now = ticks_();
    PauseOffset_ = now - tickOffset_;
    const double reached = simElapsedSeconds(now);
    const double step = static_cast<double>(secStep_ms_) / 1000.0;
    int made = 0;
    // Catches up on every due point: with a 2 s step and 6.5 s reached from NextSimulTime_ 0,
    // packets at 0, 2, 4 and 6 s are made and 8 s is next. The first packet of a run is made on
    // its first tick.
    while (reached >= NextSimulTime_) {
        // The packet's data time is the simulation time times the multiplier; the schedule itself
        // stays in simulation time.
        zpUniPacket p = MakePacket(NextSimulTime_ * DatMult_);
        c_.RecalcNaviInfoSingle(p);
        c_.CollectDataPuni(p, true);
        ++packets_;
        ++made;
        NextSimulTime_ += step;
    }
    return made;
}

std::string TSondeFlySimulator::StatusText() const {
    return fmt::format("Next point: {:.1f} sec, data time: {:.1f} sec", NextSimulTime_,
                       NextSimulTime_ * DatMult_);
}

zpUniPacket TSondeFlySimulator::MakePacket(double x) {
    zpUniPacket p = ZeroRecord<zpUniPacket>();
    // The clock fields come from the rounded seconds with hours wrapped at 24: 3725.4 s gives
    // 1:02:05.
    const int64_t secs = std::llround(x);
    p.SRC.Time[0] = static_cast<uint16_t>((secs / 3600) % 24);
    p.SRC.Time[1] = static_cast<uint16_t>((secs / 60) % 60);
    p.SRC.Time[2] = static_cast<uint16_t>(secs % 60);
    // The collector orders and times samples by SpecTime: a zero there would stack every packet at 0 s.
    p.SRC.SpecTime = x;
    p.isTimeValid = true;
    p.gpsFix = 0;
    p.PrecisionXZ = 1;
    p.PrecisionY = 1;
    p.SatCount = static_cast<uint8_t>(std::uniform_int_distribution<int>(5, 6)(random_));
    const double t = profiles_.TemperatureProfile.ValueAt(x);
    p.SRC.valTEMPgrad_src = t;
    p.SRC.valTEMPgrad_radc = t;
    p.SRC.valHUMpers_src = profiles_.HumidityProfile.ValueAt(x);
    p.HeightWgs84 = profiles_.HeightProfile.ValueAt(x);
    p.Latitude = profiles_.HorCoordsLatProfile.ValueAt(x);
    p.Longitude = profiles_.HorCoordsLonProfile.ValueAt(x);
    const TEcefPoint e = latlontoXYZ(p.HeightWgs84, p.Longitude, p.Latitude);
    p.SRC.srcECEF_X_m = p.filtECEF_X_m = e.X;
    p.SRC.srcECEF_Y_m = p.filtECEF_Y_m = e.Y;
    p.SRC.srcECEF_Z_m = p.filtECEF_Z_m = e.Z;
    return p;
}

}  // namespace qm
