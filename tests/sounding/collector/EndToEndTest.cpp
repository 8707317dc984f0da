// Generated flights through the collector sample by sample: state changes at the true moments, and winds and
// pressures of the finished profile against the generator's true atmosphere.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "CollectorTestSupport.h"
#include "meteocore/sounding/collector/CollectorReplay.h"
#include "tools/flightgen/FlightGenerator.h"
#include "tools/flightgen/FlightStation.h"

namespace qm::test {
namespace {

// How late the detections may come (s). Launch: four samples over the ascent thresholds at the newest edge
// of the smoothing window. Fall: the rule asks for a descent faster than 25 m/s, which a sonde falling
// from rest reaches some seconds after the burst; counted from that moment.
constexpr double kLaunchTolerance = 10;
constexpr double kFallTolerance = 8;
constexpr double kEndTolerance = 3;
constexpr double kFallSpeedOfRule = -25;
// Seconds without packets after which a sample's velocity is not compared.
constexpr double kLongGap = 10;

struct FlightCase {
    uint64_t seed;
    double lat, lon;
    bool dropsonde;
};

void PrintTo(const FlightCase& c, std::ostream* os) {
    *os << "seed " << c.seed << " at " << c.lat << "," << c.lon << (c.dropsonde ? " dropsonde" : "");
}

class EndToEndTest : public CollectorFixture, public ::testing::WithParamInterface<FlightCase> {
  protected:
    // The station options of the flight's launch site (ECEF and heights on the navigation's ellipsoid) and
    // the ground observation the operator enters before the launch.
    void SetStation(const TSyntheticFlight& f) {
        ApplyFlightStationOptions(opts(), f);
        // The generated sensor reads the true air temperature: there is no sunshine error to correct.
        opts().setflo("rcorr.hs", 1e6);
        opts().setflo(kOptRcorrHc, 1e6);
    }
};

// The mean true wind over (t0, t1], the interval a sample's velocity is measured over.
void MeanTrueWind(const TSyntheticFlight& f, double t0, double t1, double& speed, double& directionDeg) {
    double north = 0, east = 0;
    int n = 0;
    for (double t = t0 + 0.5; t < t1; t += 1.0, ++n) {
        const TFlightTruthState s = f.TruthAt(t);
        north += s.windNorth;
        east += s.windEast;
    }
    north /= std::max(n, 1);
    east /= std::max(n, 1);
    speed = std::hypot(north, east);
    directionDeg = std::fmod(std::atan2(-east, -north) * 180.0 / std::numbers::pi + 360.0, 360.0);
}

TEST_P(EndToEndTest, StatesFollowTheFlightAndTheProfileMatchesTheTruth) {
    const FlightCase fc = GetParam();
    TFlightGenParams gp;
    gp.seed = fc.seed;
    gp.stationLatitude = fc.lat;
    gp.stationLongitude = fc.lon;
    gp.burstHeight = 25000;
    gp.maxDurationSeconds = 7200;
    gp.dropsonde = fc.dropsonde;
    const TSyntheticFlight flight(gp);
    const TFlightEvents truth = flight.TrueEvents();
    SetStation(flight);
    env_.GeoidCorrection = [&flight](double lon, double lat) { return -flight.GeoidUndulationAt(lat, lon); };
    TMeteoDataCollector& col = Make(false);
    col.Data.AttrSet_OngroundInfoHeight(gp.stationHeight);

    TCollectorReplayOptions ro;
    ro.permitLaunchAfter = fc.dropsonde ? 0 : 30;
    TCollectorReplay replay(col, ro);
    for (const zpUniPacket& p : flight.Packets()) replay.Feed(p);
    const TCollectorReplayResult& r = replay.Result();

    ASSERT_TRUE(r.launch.has_value());
    EXPECT_GE(*r.launch, truth.launch);
    EXPECT_LE(*r.launch, truth.launch + kLaunchTolerance);
    const double t0 = flight.Packets().front().SRC.SpecTime;
    if (fc.dropsonde) {
        // A dropsonde is never moved to falling: the operator completes it, and its profile turns ascending.
        EXPECT_FALSE(r.falling.has_value());
        EXPECT_EQ(col.GetState(), dcsFly);
        col.SetState(dcsCompleted);
        ASSERT_GT(col.dlen(), 100);
        const double bottom = col.dataget(0).HeightCorrected;
        const double top = col.dataget(col.dlen() - 1).HeightCorrected;
        EXPECT_LT(bottom, top);
    } else {
        double fast = truth.burst;
        while (fast < truth.landing && flight.TruthAt(fast).velocityUp >= kFallSpeedOfRule) fast += 1;
        ASSERT_TRUE(r.falling.has_value());
        EXPECT_GE(*r.falling, truth.burst);
        EXPECT_LE(*r.falling, fast + kFallTolerance);
        // Without a main window the flight completes on the way down below "flyend.height".
        double below = truth.burst;
        while (below < truth.landing && flight.TruthAt(below).heightAboveGeoid >= 10000) below += 1;
        ASSERT_TRUE(r.completed.has_value());
        EXPECT_GE(*r.completed, below);
        EXPECT_LE(*r.completed, below + kEndTolerance);
        EXPECT_EQ(col.GetState(), dcsCompleted);
        // The launch correction leaves the profile starting at the launch.
        const double first = col.dataget(0).SRC.SpecTime - t0;
        EXPECT_NEAR(first, truth.launch, kLaunchTolerance);
        // The point finder ran along: every list holds levels, the tropopause was found, and the first
        // part of the messages was complete once the ascent passed 100 hPa.
        EXPECT_TRUE(col.CompletedFirstHalfFlag.load());
        EXPECT_TRUE(col.Data.FirstHalfCompleted);
        EXPECT_GE(col.Data.TropopausesCount, 1);
        for (const TSpecPointsRecords& list : col.Data.SpecPoints) EXPECT_GE(list.Count(), 3);
    }

    // Above 1 km over the ground, against the mean true wind over each sample's velocity interval. A
    // single-sample position jump that passes the plausibility filter is not
    // repaired at one packet a second and disturbs the smoothed track for about a window either side.
    const double window = col.Processor().Params.ECEFSplineLength;
    auto nearPositionSpike = [&](double t) {
        for (const TFlightSpike& s : flight.Spikes())
            if (s.kind == TFlightSpike::Kind::Position && std::fabs(s.time - t) <= window) return true;
        return false;
    };
    int compared = 0;
    double worstSpeed = 0, worstDir = 0, worstPressure = 0;
    const int32_t n = col.dlen();
    zpUniPacket prev = col.dataget(0);
    for (int32_t i = 1; i < n; ++i) {
        const zpUniPacket p = col.dataget(i);
        const double tPrev = prev.SRC.SpecTime - t0;
        const double t = p.SRC.SpecTime - t0;
        prev = p;
        const TFlightTruthState s = flight.TruthAt(t);
        if (s.heightAboveGeoid < gp.stationHeight + 1000 || s.phase == TFlightPhase::Landed ||
            nearPositionSpike(t))
            continue;
        // Across a long telemetry gap the velocity joins the smoothed track's two loose ends.
        if (std::fabs(t - tPrev) > kLongGap) continue;
        ++compared;
        // The velocity of a sample is the mean motion since the previous one (seconds apart after a gap).
        double speed = 0, dir = 0;
        MeanTrueWind(flight, std::min(tPrev, t), std::max(tPrev, t), speed, dir);
        worstSpeed = std::max(worstSpeed, std::fabs(p.Vwind - speed));
        double dd = std::fabs(p.VaGrad - dir);
        dd = std::min(dd, 360 - dd);
        if (speed > 5) worstDir = std::max(worstDir, dd);
        // Pressure comes from the measured height: compare with the true pressure at that height, so the
        // GPS height error (metres) does not count against the integration.
        if (!fc.dropsonde) {
            const double h = GeopotentialHeight(p.Latitude * std::numbers::pi / 180.0, p.HeightCorrected);
            worstPressure =
                std::max(worstPressure, std::fabs(p.valPressure - flight.Atmosphere().PressureAt(h)));
        }
    }
    EXPECT_GT(compared, fc.dropsonde ? 300 : 3000);
    EXPECT_LE(worstSpeed, 1.0);
    EXPECT_LE(worstDir, 5.0);
    EXPECT_LE(worstPressure, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Flights, EndToEndTest,
                         ::testing::Values(FlightCase{7, 55.75, 37.62, false},
                                           FlightCase{11, 55.75, 37.62, false},
                                           FlightCase{23, 55.75, 37.62, false},
                                           FlightCase{5, -34.6, -58.4, false},  // southern and western
                                           FlightCase{3, 48.0, -120.0, true}));

}  // namespace
}  // namespace qm::test
