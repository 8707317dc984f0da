// Feeding packets to the data collector and noting when its state changes.
#include "meteocore/sounding/collector/CollectorReplay.h"

namespace qm {

TCollectorReplay::TCollectorReplay(TMeteoDataCollector& collector, TCollectorReplayOptions options)
    : c_(collector), o_(options) {}

void TCollectorReplay::Feed(const zpUniPacket& packet) {
    const double t = packet.SRC.SpecTime;
    if (first_) {
        firstTime_ = lastTime_ = t;
        first_ = false;
    }
    // A time far below the last one is the clock starting the next day.
    if (t + dayShift_ < lastTime_ - 43200) dayShift_ += 86400;
    lastTime_ = t + dayShift_;
    elapsed_ = lastTime_ - firstTime_;

    if (!permitted_ && o_.permitLaunchAfter >= 0 && elapsed_ >= o_.permitLaunchAfter) {
        c_.SetStartRequired(true);
        permitted_ = true;
    }
    zpUniPacket p = packet;
    if (o_.useFilter && !c_.LogicFilterForNewIsOk(p)) {
        ++result_.refused;
        return;
    }
    const TDataCollectorState before = c_.GetState();
    c_.CollectDataPuni(p, o_.navigation);
    ++result_.accepted;
    const TDataCollectorState after = c_.GetState();
    if (after == before) return;
    if (after == dcsFly && !result_.launch) result_.launch = elapsed_;
    if (after == dcsFalling && !result_.falling) result_.falling = elapsed_;
    if (after == dcsCompleted && !result_.completed) result_.completed = elapsed_;
}

}  // namespace qm
