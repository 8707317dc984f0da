// TCollectorReplay: feeds recorded or generated packets to a data collector as a decoder would.
#pragma once

#include <cstdint>
#include <optional>

#include "meteocore/sounding/collector/MeteoDataCollector.h"

namespace qm {

struct TCollectorReplayOptions {
    // Seconds after the first packet when the operator permits the launch; negative: never.
    double permitLaunchAfter = 30;
    // Run the plausibility filter first and drop what it refuses, as the decoders do.
    bool useFilter = true;
    // The sonde has satellite navigation.
    bool navigation = true;
};

// When the collector changed state, in seconds since the first packet, and what was taken.
struct TCollectorReplayResult {
    std::optional<double> launch;     // became dcsFly
    std::optional<double> falling;    // became dcsFalling
    std::optional<double> completed;  // became dcsCompleted
    int64_t accepted = 0;
    int64_t refused = 0;
};

// The sonde clock restarts at midnight; times here keep counting.
class TCollectorReplay {
  public:
    TCollectorReplay(TMeteoDataCollector& collector, TCollectorReplayOptions options = {});

    // Hands one packet over (a copy: the filter may shift its time).
    void Feed(const zpUniPacket& packet);
    const TCollectorReplayResult& Result() const { return result_; }
    // Seconds since the first packet of the last packet fed.
    double Elapsed() const { return elapsed_; }

  private:
    TMeteoDataCollector& c_;
    TCollectorReplayOptions o_;
    TCollectorReplayResult result_;
    bool first_ = true;
    bool permitted_ = false;
    double firstTime_ = 0;
    double lastTime_ = 0;
    double dayShift_ = 0;
    double elapsed_ = 0;
};

}  // namespace qm
