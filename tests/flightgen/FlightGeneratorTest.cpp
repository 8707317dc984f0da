// Tests of the synthetic flight generator against its own true profile and the workstation's navigation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "meteocore/sounding/math/Mathematics.h"
#include "tools/flightgen/FlightGenTool.h"
#include "tools/flightgen/FlightGenerator.h"

namespace qm::test {
namespace {

constexpr double kDegToRad = std::numbers::pi / 180.0;

// Default parameters with every kind of noise off.
TFlightGenParams CleanParams() {
    TFlightGenParams p;
    p.noise = TFlightNoise::None();
    return p;
}

struct TPacketPosition {
    double lat, lon, h;  // h above the ellipsoid of the workstation's navigation
};

// The packet's position as the workstation's navigation reads it back.
TPacketPosition PositionOf(const zpUniPacket& pk) {
    // Reads the ECEF position back with the same conversions the workstation uses, so tests see
    // what navigation would see.
    const TSrcUniData& s = pk.SRC;
    const TGeodeticPoint g = EcefToGeodetic(s.srcECEF_X_m, s.srcECEF_Y_m, s.srcECEF_Z_m);
    return {g.lat, g.lon, EcefToGeodeticHeight(s.srcECEF_X_m, s.srcECEF_Y_m, s.srcECEF_Z_m)};
}

double HorizontalMetres(double lat1, double lon1, double lat2, double lon2) {
    // Ground distance between two points given in degrees, both taken at height 0.
    return DistanceAzimuth({lat1, lon1, 0}, {lat2, lon2, 0}).distance;
}

// A packet whose three ECEF coordinates are all zero carries no position, as during a fix loss.
bool HasNoPosition(const zpUniPacket& pk) {
    return pk.SRC.srcECEF_X_m == 0 && pk.SRC.srcECEF_Y_m == 0 && pk.SRC.srcECEF_Z_m == 0;
}

TEST(FlightGenerator, SameSeedGivesByteIdenticalPacketsAndTruth) {
    TFlightGenParams p;
    p.seed = 42;
    p.maxDurationSeconds = 2400;
    const TSyntheticFlight a(p), b(p);
    const std::vector<uint8_t> bytes = PacketDump(a);
    // The dump is the packets' raw bytes laid end to end.
    ASSERT_EQ(bytes.size(), a.Packets().size() * sizeof(zpUniPacket));
    // 2400 s of recording must give more than 2000 packets.
    ASSERT_GT(a.Packets().size(), 2000u);
    EXPECT_EQ(bytes, PacketDump(b));
    EXPECT_EQ(TruthCsv(a), TruthCsv(b));

    p.seed = 43;
    const TSyntheticFlight c(p);
    // Changing only the seed must change both outputs.
    EXPECT_NE(PacketDump(c), bytes);
    EXPECT_NE(TruthCsv(c), TruthCsv(a));
}

TEST(FlightGenerator, EachKindOfNoiseHasItsOwnRandomStream) {
    // Quieting the temperature sensor leaves every position, humidity and gap exactly as it was.
    TFlightGenParams p;
    p.seed = 9;
    p.maxDurationSeconds = 1800;
    TFlightGenParams quiet = p;
    quiet.noise.temperatureNoise = 0;
    const TSyntheticFlight a(p), b(quiet);
    ASSERT_EQ(a.Packets().size(), b.Packets().size());
    int temperaturesDiffer = 0;
    for (size_t i = 0; i < a.Packets().size(); ++i) {
        const zpUniPacket& x = a.Packets()[i];
        const zpUniPacket& y = b.Packets()[i];
        // Every SRC field laid out before Time must match byte for byte.
        ASSERT_EQ(std::memcmp(&x.SRC, &y.SRC, offsetof(TSrcUniData, Time)), 0) << "positions at " << i;
        // The unary plus reads a packed field by value.
        ASSERT_EQ(+x.SRC.valHUMpers_src, +y.SRC.valHUMpers_src);
        ASSERT_EQ(+x.SRC.flytime, +y.SRC.flytime);
        if (x.SRC.valTEMPgrad_src != y.SRC.valTEMPgrad_src) ++temperaturesDiffer;
    }
    // With temperature noise off, more than nine in ten temperatures change.
    EXPECT_GT(temperaturesDiffer, static_cast<int>(a.Packets().size()) * 9 / 10);
}

TEST(FlightGenerator, RejectsParametersThatMakeNoFlight) {
    struct Case {
        const char* what;
        void (*change)(TFlightGenParams&);
    };
    // Each case breaks one parameter, and the error message must name it; a NaN latitude fails
    // like 91.
    const Case cases[] = {
        {"latitude", [](TFlightGenParams& p) { p.stationLatitude = 91; }},
        {"latitude", [](TFlightGenParams& p) { p.stationLatitude = NAN; }},
        {"ascent rate", [](TFlightGenParams& p) { p.ascentRate = 0; }},
        {"burst height", [](TFlightGenParams& p) { p.burstHeight = 400; }},
        {"burst height", [](TFlightGenParams& p) { p.burstHeight = 46000; }},
        {"drop height", [](TFlightGenParams& p) { p.dropHeight = p.stationHeight; }},
        {"descent rate", [](TFlightGenParams& p) { p.parachuteDescentRate = -5; }},
        {"tropopause", [](TFlightGenParams& p) { p.atmosphere.tropopauseHeight = 30000; }},
        {"noise", [](TFlightGenParams& p) { p.noise.gpsHorizontal = -1; }},
        {"spike", [](TFlightGenParams& p) { p.noise.positionSpikes = -1; }},
        {"launch", [](TFlightGenParams& p) { p.launchTimeUtc = -3; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TFlightGenParams p;
        c.change(p);
        try {
            TSyntheticFlight f(p);
            // Reached only if construction did not throw.
            ADD_FAILURE() << "accepted";
        } catch (const FlightParamsError& e) {
            EXPECT_NE(std::string(e.what()).find(c.what), std::string::npos) << e.what();
        }
    }
}

TEST(FlightGenerator, AscendsAtAboutFiveMetresASecond) {
    for (const bool noisy : {false, true}) {
        SCOPED_TRACE(noisy ? "with turbulence" : "clean");
        TFlightGenParams p = noisy ? TFlightGenParams() : CleanParams();
        p.seed = 5;
        const TSyntheticFlight f(p);
        const TFlightEvents ev = f.TrueEvents();
        // Release comes after groundSeconds on the ground.
        EXPECT_EQ(ev.launch, p.groundSeconds);
        // Mean rate over the ascent, (burst height − station height) / ascent seconds, must lie
        // between 5 and 5.6 m/s.
        const double mean = (f.TrueBurstHeight() - p.stationHeight) / (ev.burst - ev.launch);
        EXPECT_GT(mean, 5.0);
        EXPECT_LT(mean, 5.6);
        // Still on the ground before the release, and every second of the ascent goes up.
        EXPECT_EQ(f.TruthAt(ev.launch - 1).heightAboveGeoid, p.stationHeight);
        EXPECT_EQ(f.TruthAt(ev.launch - 1).phase, TFlightPhase::Ground);
        double sum = 0, sum2 = 0;
        int n = 0;
        // From ten seconds after release to the second before the burst, each one-second climb
        // must exceed 0.5 m.
        for (double t = ev.launch + 10; t < ev.burst - 1; t += 1) {
            const TFlightTruthState s = f.TruthAt(t);
            ASSERT_EQ(s.phase, TFlightPhase::Ascent);
            const double v = f.TruthAt(t + 1).heightAboveGeoid - s.heightAboveGeoid;
            ASSERT_GT(v, 0.5) << t;
            sum += v;
            sum2 += v * v;
            ++n;
        }
        // Standard deviation of the one-second climbs from their sum and sum of squares: sqrt(mean
        // of v² − mean²).
        const double sd = std::sqrt(sum2 / n - (sum / n) * (sum / n));
        if (noisy) {
            // Turbulence spreads the climbs to between 0.3 and 2 m/s.
            EXPECT_GT(sd, 0.3);
            EXPECT_LT(sd, 2.0);
        } else {
            EXPECT_LT(sd, 0.22);  // only the slow growth with height
        }
    }
}

TEST(FlightGenerator, BurstsNearTheRequestedHeight) {
    for (const uint64_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        SCOPED_TRACE(seed);
        TFlightGenParams p = CleanParams();
        p.seed = seed;
        p.burstHeight = 24000;
        const TSyntheticFlight f(p);
        // The burst height varies with the seed; each draw stays within 2.5 spreads of 24000.
        EXPECT_NEAR(f.TrueBurstHeight(), 24000, 2.5 * p.burstHeightSpread);
        const double burst = f.TrueEvents().burst;
        EXPECT_NEAR(f.TruthAt(burst).heightAboveGeoid, f.TrueBurstHeight(), 1e-6);
        EXPECT_EQ(f.TruthAt(burst - 0.5).phase, TFlightPhase::Ascent);
        EXPECT_EQ(f.TruthAt(burst + 0.5).phase, TFlightPhase::Descent);
        // The highest packet is within one second's climb of the top.
        double top = 0;
        // HeightWgs84 less the constant undulation gives the height above the geoid.
        for (const zpUniPacket& pk : f.Packets()) top = std::max(top, pk.HeightWgs84 - p.geoidUndulation);
        // 7 m covers one second's climb at just over 5 m/s.
        EXPECT_NEAR(top, f.TrueBurstHeight(), 7.0);
    }
    TFlightGenParams exact = CleanParams();
    exact.burstHeightSpread = 0;
    exact.burstHeight = 18000;
    // With zero spread the burst is exactly where asked.
    EXPECT_EQ(TSyntheticFlight(exact).TrueBurstHeight(), 18000);
}

TEST(FlightGenerator, ParachuteFallsFasterWhereTheAirIsThin) {
    TFlightGenParams p = CleanParams();
    const TSyntheticFlight f(p);
    const TFlightEvents ev = f.TrueEvents();
    // The first whole second at or below the given height, searched from a minute after the burst,
    // gives the fall speed as −velocityUp; 0 if none is found.
    auto fallSpeedAt = [&](double height) {
        for (double t = ev.burst + 60; t < ev.landing - 1; t += 1) {
            if (f.TruthAt(t).heightAboveGeoid <= height) return -f.TruthAt(t).velocityUp;
        }
        return 0.0;
    };
    auto densityAt = [&](double height) {
        // Density from the model atmosphere at the geopotential height for the station's latitude.
        return f.Atmosphere().At(GeopotentialHeight(p.stationLatitude * kDegToRad, height)).density;
    };
    // Terminal speed ∝ 1/sqrt(density), 5.5 m/s at sea-level density.
    const double ratio = std::sqrt(densityAt(1000) / densityAt(25000));
    // The speed ratio must be within 3% of the square root of the density ratio.
    EXPECT_NEAR(fallSpeedAt(25000) / fallSpeedAt(1000), ratio, 0.03 * ratio);
    // At 500 m: 5.5 m/s scaled by sqrt(1.225 / density).
    EXPECT_NEAR(fallSpeedAt(500), 5.5 * std::sqrt(1.225 / densityAt(500)), 0.1);
    EXPECT_EQ(f.TruthAt(ev.landing).heightAboveGeoid, p.stationHeight);
    EXPECT_EQ(f.TruthAt(ev.landing + 0.5).phase, TFlightPhase::Landed);
    EXPECT_EQ(f.TruthAt(ev.landing - 0.5).phase, TFlightPhase::Descent);
    // The recording ends on the last whole second before landing.
    EXPECT_EQ(ev.end, std::floor(ev.landing));
}

TEST(FlightGenerator, DriftIsTheIntegralOfTheWind) {
    // Second by second, the horizontal move (the ECEF difference in the local frame) equals the mean wind
    // of the second; summed over the flight it must also agree.
    TFlightGenParams p = CleanParams();
    p.seed = 3;
    const TSyntheticFlight f(p);
    const std::vector<TFlightTruthState> truth = f.TruthPerSecond();
    double windNorth = 0, windEast = 0, moveNorth = 0, moveEast = 0, worst = 0;
    // Starts at the whole second of release and stops before the step into Landed.
    for (size_t k = static_cast<size_t>(f.TrueEvents().launch); k + 1 < truth.size(); ++k) {
        const TFlightTruthState& a = truth[k];
        const TFlightTruthState& b = truth[k + 1];
        if (b.phase == TFlightPhase::Landed) break;
        // Both points take a's height, so only horizontal motion enters the difference; note the
        // argument order height, longitude, latitude.
        const TEcefPoint pa = GeodeticToEcef(a.heightAboveGeoid, a.longitude, a.latitude);
        const TEcefPoint pb = GeodeticToEcef(a.heightAboveGeoid, b.longitude, b.latitude);
        const TNorthEast move =
            LocalNorthEast(pb.X - pa.X, pb.Y - pa.Y, pb.Z - pa.Z, a.longitude, a.latitude);
        // The step's expected move is the mean of the wind at its two ends.
        const double wn = 0.5 * (a.windNorth + b.windNorth);
        const double we = 0.5 * (a.windEast + b.windEast);
        worst = std::max(worst, std::hypot(move.north - wn, move.east - we));
        windNorth += wn;
        windEast += we;
        moveNorth += move.north;
        moveEast += move.east;
    }
    // No second strays more than 5 cm from its mean wind.
    EXPECT_LT(worst, 0.05);
    const double drift = std::hypot(windNorth, windEast);
    EXPECT_GT(drift, 50000.0);  // a westerly jet carries it far
    // The tolerance is 1e-4 of the drift plus a metre.
    EXPECT_NEAR(moveNorth, windNorth, 1e-4 * drift + 1.0);
    EXPECT_NEAR(moveEast, windEast, 1e-4 * drift + 1.0);
    // The landing point lies in that direction from the station.
    const TDistanceAzimuth da = DistanceAzimuth({p.stationLatitude, p.stationLongitude, 0},
                                                {truth.back().latitude, truth.back().longitude, 0});
    EXPECT_NEAR(da.distance, drift, 0.01 * drift);
    // Both angles are in radians from north; remainder folds their difference into ±π so a
    // wrap-around cannot fail the check.
    EXPECT_NEAR(std::remainder(da.azimuth - std::atan2(windEast, windNorth), 2 * std::numbers::pi), 0.0,
                0.01);
}

// Packed fields are read by value (+x) inside the checks: the macros would bind references to them.

// Every packet of a clean flight is the truth as the workstation's navigation will read it.
void ExpectPacketsMatchTruth(const TSyntheticFlight& f) {
    const TFlightGenParams& p = f.Params();
    ASSERT_FALSE(f.Packets().empty());
    for (const zpUniPacket& pk : f.Packets()) {
        // flytime is the second of the recording, used to look up the truth.
        const double t = pk.SRC.flytime;
        const TFlightTruthState s = f.TruthAt(t);
        SCOPED_TRACE(testing::Message() << "t " << t);
        const TPacketPosition pos = PositionOf(pk);
        // Within the half metre by which latlontoXYZ's short pi shifts positions.
        ASSERT_LT(HorizontalMetres(pos.lat, pos.lon, s.latitude, s.longitude), 0.5);
        ASSERT_NEAR(pos.h, s.heightAboveEllipsoid, 0.05);
        // The undulation is taken at the packet's own position, so a varying geoid is checked too.
        ASSERT_NEAR(pk.HeightWgs84 - f.GeoidUndulationAt(s.latitude, s.longitude), s.heightAboveGeoid, 0.05);
        // Longitude stays within −180 to 180.
        ASSERT_TRUE(pk.Longitude >= -180.0 && pk.Longitude <= 180.0);
        // Clean packets carry sensor values exactly equal to the truth.
        ASSERT_EQ(+pk.SRC.valTEMPgrad_src, s.temperature);
        ASSERT_EQ(+pk.SRC.valHUMpers_src, s.humidity);
        ASSERT_EQ(+pk.valPressureMeasured, s.pressure);
        // The Doppler velocity is the sonde's own motion: the wind, and the climb or fall.
        const TNorthEast v = LocalNorthEast(pk.SRC.srcspdECEF_X_m, pk.SRC.srcspdECEF_Y_m,
                                            pk.SRC.srcspdECEF_Z_m, s.longitude, s.latitude);
        // The vertical velocity is the ECEF velocity projected on the local up vector (cos φ cos
        // λ, cos φ sin λ, sin φ).
        const double up =
            std::cos(s.latitude * kDegToRad) * (std::cos(s.longitude * kDegToRad) * pk.SRC.srcspdECEF_X_m +
                                                std::sin(s.longitude * kDegToRad) * pk.SRC.srcspdECEF_Y_m) +
            std::sin(s.latitude * kDegToRad) * pk.SRC.srcspdECEF_Z_m;
        // On the ground or landed the sonde does not drift with the wind.
        const bool moving = s.phase == TFlightPhase::Ascent || s.phase == TFlightPhase::Descent;
        ASSERT_NEAR(v.north, moving ? s.windNorth : 0.0, 1e-6);
        ASSERT_NEAR(v.east, moving ? s.windEast : 0.0, 1e-6);
        // The vertical velocity is capped at ±90 m/s.
        ASSERT_NEAR(up, std::clamp(s.velocityUp, -90.0, 90.0), 1e-6);
        // Clean packets report 10 satellites, a 3-D fix, a valid CRC and valid time.
        ASSERT_EQ(+pk.SatCount, 10);
        ASSERT_EQ(+pk.gpsFix, 3);
        ASSERT_TRUE(+pk.SRC.ValidCRC);
        ASSERT_TRUE(+pk.isTimeValid);
        ASSERT_EQ(+pk.tunerFreq, p.frequencyHz);
    }
}

TEST(FlightGenerator, CleanPacketsAreTheTruthAsNavigationReadsIt) {
    TFlightGenParams p = CleanParams();
    // An undulation that varies with position, so each packet must use its own point's value: at
    // 50°, 10° it is −20 + 5 + 0.1 = −14.9 m.
    p.geoidUndulationAt = [](double lat, double lon) { return -20.0 + lat / 10.0 + lon / 100.0; };
    const TSyntheticFlight f(p);
    ExpectPacketsMatchTruth(f);
    // A clean recording has every second from the first sample to the landing.
    EXPECT_EQ(f.Packets().size(), static_cast<size_t>(f.TrueEvents().end) + 1);
    EXPECT_TRUE(f.Dropouts().empty());
    EXPECT_TRUE(f.Spikes().empty());
}

TEST(FlightGenerator, StationsAnywhereOnEarth) {
    struct Station {
        const char* name;
        double lat, lon, height;
        double windFrom;  // the direction of every wind, degrees; negative: the default westerly jet
    };
    for (const Station st : {Station{"Punta Arenas", -53.0, -70.85, 37, -1},
                             {"Fairbanks", 64.82, -147.88, 135, -1},
                             {"Tahiti", -17.55, -149.6, 2, -1},
                             {"Wellington", -41.3, 174.8, 40, -1},
                             {"date line, westerly wind", -16.5, 179.8, 10, -1},
                             {"date line, easterly wind", 52.7, -179.9, 20, 90},
                             {"Amundsen-Scott", -90.0, 0.0, 2835, -1}}) {
        SCOPED_TRACE(st.name);
        TFlightGenParams p = CleanParams();
        p.stationLatitude = st.lat;
        p.stationLongitude = st.lon;
        p.stationHeight = st.height;
        p.burstHeight = 20000;
        // A non-negative windFrom turns the surface, jet and stratosphere winds to that single
        // direction.
        if (st.windFrom >= 0) {
            p.atmosphere.surfaceWindDirection = p.atmosphere.jetDirection = st.windFrom;
            p.atmosphere.stratosphereWindDirection = st.windFrom;
        }
        const TSyntheticFlight f(p);
        ExpectPacketsMatchTruth(f);
        const std::vector<TFlightTruthState> truth = f.TruthPerSecond();
        bool crossedDateLine = false;
        for (size_t k = 1; k < truth.size(); ++k) {
            const TFlightTruthState& a = truth[k - 1];
            const TFlightTruthState& b = truth[k];
            ASSERT_TRUE(std::fabs(b.latitude) <= 90.0 && b.longitude >= -180.0 && b.longitude <= 180.0);
            // The flight never crosses the equator.
            ASSERT_EQ(std::signbit(b.latitude), std::signbit(st.lat));
            // No jump anywhere: a second's move stays within the fastest wind.
            ASSERT_LT(HorizontalMetres(a.latitude, a.longitude, b.latitude, b.longitude), 80.0) << k;
            // A longitude step of more than 180° can only be a crossing of ±180.
            if (std::fabs(b.longitude - a.longitude) > 180.0) crossedDateLine = true;
        }
        // Only the date-line stations must cross it.
        if (std::string(st.name).find("date line") != std::string::npos) {
            EXPECT_TRUE(crossedDateLine);
        }
    }
}

TEST(FlightGenerator, NoisyPacketsStrayFromTheTruthAsPromised) {
    TFlightGenParams p;
    p.seed = 17;
    // Rates and spike counts are raised so that each kind of disturbance occurs in one flight.
    p.noise.dropoutsPerHour = 10;
    p.noise.fixLossesPerHour = 4;
    p.noise.temperatureSpikes = 3;
    p.noise.humiditySpikes = 3;
    p.noise.positionSpikes = 3;
    const TSyntheticFlight f(p);
    const TFlightEvents ev = f.TrueEvents();

    // Gaps: exactly the dropout seconds are missing.
    std::set<double> expected;
    // Every whole second from 0 to end, less each dropout's [start, start + length), is the set of
    // seconds that must have a packet.
    for (double k = 0; k <= ev.end; k += 1) expected.insert(k);
    for (const TFlightGap& g : f.Dropouts()) {
        for (double k = g.start; k < g.start + g.length; k += 1) expected.erase(k);
    }
    std::set<double> present;
    for (const zpUniPacket& pk : f.Packets()) present.insert(+pk.SRC.flytime);
    EXPECT_FALSE(f.Dropouts().empty());
    EXPECT_EQ(present, expected);

    auto inGap = [](const std::vector<TFlightGap>& gaps, double t) {
        return std::any_of(gaps.begin(), gaps.end(),
                           [t](const TFlightGap& g) { return t >= g.start && t < g.start + g.length; });
    };
    auto spikeAt = [&](double t, TFlightSpike::Kind kind) {
        return std::any_of(f.Spikes().begin(), f.Spikes().end(),
                           [&](const TFlightSpike& s) { return s.time == t && s.kind == kind; });
    };
    // Three spikes each of temperature, humidity and position.
    EXPECT_EQ(f.Spikes().size(), 9u);
    EXPECT_FALSE(f.FixLosses().empty());
    double sumH = 0, sumV = 0;
    int n = 0, fewSatellites = 0;
    std::set<int> satelliteCounts;
    for (const zpUniPacket& pk : f.Packets()) {
        const double t = pk.SRC.flytime;
        const TFlightTruthState s = f.TruthAt(t);
        SCOPED_TRACE(testing::Message() << "t " << t);
        const double dT = std::fabs(pk.SRC.valTEMPgrad_src - s.temperature);
        const double dU = std::fabs(pk.SRC.valHUMpers_src - s.humidity);
        // Spikes stand well clear of ordinary noise: temperature more than 3.5 off against under
        // 1.0, humidity more than 14 against under 8.
        if (spikeAt(t, TFlightSpike::Kind::Temperature)) {
            EXPECT_GT(dT, 3.5);
        } else {
            EXPECT_LT(dT, 1.0);
        }
        if (spikeAt(t, TFlightSpike::Kind::Humidity)) {
            EXPECT_GT(dU, 14.0);
        } else {
            EXPECT_LT(dU, 8.0);
        }
        // During a fix loss the packet has no position, no fix and at most 3 satellites; the
        // position checks are skipped.
        if (inGap(f.FixLosses(), t)) {
            EXPECT_TRUE(HasNoPosition(pk));
            EXPECT_EQ(+pk.gpsFix, 0);
            EXPECT_LE(+pk.SatCount, 3);
            continue;
        }
        ASSERT_FALSE(HasNoPosition(pk));
        EXPECT_GE(+pk.SatCount, 4);
        EXPECT_LE(+pk.SatCount, 12);
        satelliteCounts.insert(pk.SatCount);
        if (pk.SatCount < 6) ++fewSatellites;
        const TPacketPosition pos = PositionOf(pk);
        const double errH = HorizontalMetres(pos.lat, pos.lon, s.latitude, s.longitude);
        const double errV = pos.h - s.heightAboveEllipsoid;
        // A position spike moves the point more than 250 m in combined horizontal and vertical
        // error and is left out of the RMS.
        if (spikeAt(t, TFlightSpike::Kind::Position)) {
            EXPECT_GT(std::hypot(errH, errV), 250.0);
            continue;
        }
        EXPECT_LT(errH, 60.0);
        EXPECT_LT(std::fabs(errV), 80.0);
        sumH += errH * errH;
        sumV += errV * errV;
        ++n;
    }
    // Errors of a few metres: the position is neither exact nor useless.
    const double rmsH = std::sqrt(sumH / n), rmsV = std::sqrt(sumV / n);
    EXPECT_GT(rmsH, 1.0);
    EXPECT_LT(rmsH, 8.0);
    EXPECT_GT(rmsV, 1.5);
    EXPECT_LT(rmsV, 14.0);
    // At least four different satellite counts, and fewer than one packet in ten under six.
    EXPECT_GE(satelliteCounts.size(), 4u);
    EXPECT_GT(fewSatellites, 0);
    EXPECT_LT(fewSatellites, n / 10);
}

TEST(FlightGenerator, FlightAcrossMidnightKeepsItsClockInOrder) {
    // Noise and 12 dropouts per hour stay on, so the clock must stay ordered across gaps as well.
    TFlightGenParams p;  // with noise and gaps
    p.seed = 23;
    p.noise.dropoutsPerHour = 12;
    // Released five minutes before midnight UTC on the last day of a year.
    p.launchTimeUtc = EncodeDate(2023, 12, 31) + EncodeTime(23, 55, 0, 0);
    // The workstation clock runs 5 hours ahead of UTC.
    p.workstationUtcOffsetHours = 5;
    p.maxDurationSeconds = 1800;
    const TSyntheticFlight f(p);
    // The first sample's second of the day: the release second less the ground time.
    const double firstSecond = 23 * 3600 + 55 * 60 - p.groundSeconds;
    int wraps = 0;
    double last = -1, lastUnwrapped = -1, lastReceived = 0;
    for (const zpUniPacket& pk : f.Packets()) {
        const TSrcUniData& s = pk.SRC;
        SCOPED_TRACE(testing::Message() << "flytime " << +s.flytime);
        // The sonde clock: seconds of the UTC day, its h:m:s in the time words.
        ASSERT_GE(+s.SpecTime, 0.0);
        ASSERT_LT(+s.SpecTime, 86400.0);
        // Time holds the hours, minutes and whole seconds of SpecTime: 86100 s gives 23, 55, 0.
        const int whole = static_cast<int>(s.SpecTime);
        ASSERT_EQ(+s.Time[0], whole / 3600);
        ASSERT_EQ(+s.Time[1], whole / 60 % 60);
        ASSERT_EQ(+s.Time[2], whole % 60);
        // The collector's midnight rule (a step back of less than an hour across 86400 means a new day)
        // gives a strictly increasing clock that is the first sample's second plus the flight time.
        double unwrapped = s.SpecTime;
        // A drop in SpecTime is the midnight wrap; the step across it, SpecTime + 86400 − last,
        // must be under an hour.
        if (last >= 0 && s.SpecTime < last) {
            ++wraps;
            const double step = s.SpecTime + 86400 - last;
            ASSERT_TRUE(step > 0 && step < 3600);
        }
        // Every packet after the wrap is lifted by a day.
        if (wraps > 0) unwrapped += 86400;
        ASSERT_GT(unwrapped, lastUnwrapped);
        ASSERT_DOUBLE_EQ(unwrapped, firstSecond + s.flytime);
        // The workstation's reception time runs on through the new year, a fraction of a second behind.
        const double expectedReceived = EncodeDate(2023, 12, 31) + (unwrapped + 5 * 3600.0) / 86400.0;
        ASSERT_GT(+pk.time2_RcvdDTime, lastReceived);
        // Received between 0.1 and 0.5 s after the expected time.
        ASSERT_GT((pk.time2_RcvdDTime - expectedReceived) * 86400.0, 0.1);
        ASSERT_LT((pk.time2_RcvdDTime - expectedReceived) * 86400.0, 0.5);
        ASSERT_NE(+pk.time2_SysTick, 0u);
        last = s.SpecTime;
        lastUnwrapped = unwrapped;
        lastReceived = pk.time2_RcvdDTime;
    }
    // A 30-minute recording crosses midnight exactly once.
    EXPECT_EQ(wraps, 1);
    EXPECT_EQ(DecodeDateTime(f.DateTimeAt(0)).year, 2023);
    // The calendar year changes between the first sample and the end.
    EXPECT_EQ(DecodeDateTime(f.DateTimeAt(f.TrueEvents().end)).year, 2024);
}

TEST(FlightGenerator, DropsondeFallsFromTheStart) {
    TFlightGenParams p = CleanParams();
    p.dropsonde = true;
    p.dropHeight = 9000;
    p.stationLatitude = -33.4;
    p.stationLongitude = -70.6;
    p.stationHeight = 500;
    const TSyntheticFlight f(p);
    const TFlightEvents ev = f.TrueEvents();
    // A dropsonde has no ground time: launch and burst are both at 0 and the burst height is the
    // drop height.
    EXPECT_EQ(ev.launch, 0.0);
    EXPECT_EQ(ev.burst, 0.0);
    EXPECT_EQ(f.TrueBurstHeight(), 9000.0);
    ExpectPacketsMatchTruth(f);
    const std::vector<zpUniPacket>& pk = f.Packets();
    // The first packet is at the drop height above the geoid.
    EXPECT_NEAR(pk.front().HeightWgs84 - p.geoidUndulation, 9000.0, 0.05);
    EXPECT_EQ(f.TruthAt(1).phase, TFlightPhase::Descent);
    // Falling faster than 3.3 m/s within a few seconds, and lower every second until it lands.
    EXPECT_LT(f.TruthAt(5).velocityUp, -3.3);
    // Each packet is strictly lower than the one before.
    for (size_t i = 1; i < pk.size(); ++i) ASSERT_LT(+pk[i].HeightWgs84, +pk[i - 1].HeightWgs84) << i;
    // The last packet is within 20 m of the station height.
    EXPECT_NEAR(pk.back().HeightWgs84 - p.geoidUndulation, 500.0, 20.0);
    EXPECT_EQ(f.TruthAt(ev.landing).heightAboveGeoid, 500.0);
}

TEST(FlightGenerator, RecordingStopsAfterTheChosenTime) {
    TFlightGenParams p;
    // Half a second past a whole second: the end must be the last whole second at or before the
    // limit.
    p.maxDurationSeconds = 3000.5;
    const TSyntheticFlight f(p);
    EXPECT_LE(f.TrueEvents().end, 3000.0);
    EXPECT_GT(f.TrueEvents().end, 2990.0);
    // The last packet is at the end second.
    EXPECT_EQ(+f.Packets().back().SRC.flytime, f.TrueEvents().end);
    // The truth still runs to the landing.
    EXPECT_GT(f.TrueEvents().landing, 7000.0);
    // TruthPerSecond has one entry per whole second up to the landing.
    EXPECT_EQ(f.TruthPerSecond().size(), static_cast<size_t>(f.TrueEvents().landing) + 1);
}

}  // namespace
}  // namespace qm::test
