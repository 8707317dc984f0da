// Tests of the synthetic atmosphere: standard values, hydrostatics, tropopause, humidity and wind.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "meteocore/sounding/math/Mathematics.h"
#include "tools/flightgen/SyntheticAtmosphere.h"

namespace qm::test {
namespace {

constexpr double kDegToRad = std::numbers::pi / 180.0;

TEST(SyntheticAtmosphere, StandardAtmosphereMatchesTheIcaoTable) {
    const TSyntheticAtmosphere air(TAtmosphereParams::Standard(), 1, 0.0);
    // Geopotential height, temperature and pressure of the ICAO standard atmosphere.
    struct Case {
        double H, T, p;
    };
    for (const Case c : {Case{0, 15.0, 1013.25},
                         {1000, 8.5, 898.746},
                         {5000, -17.5, 540.199},
                         {11000, -56.5, 226.320},
                         {15000, -56.5, 120.446},
                         {20000, -56.5, 54.7488},
                         {25000, -51.5, 25.1102},
                         {32000, -44.5, 8.68017},
                         {40000, -22.1, 2.77520},
                         {-500, 18.25, 1074.78}}) {
        SCOPED_TRACE(c.H);
        EXPECT_NEAR(air.TemperatureAt(c.H), c.T, 1e-9);
        EXPECT_NEAR(air.PressureAt(c.H), c.p, c.p * 2e-5);
        EXPECT_EQ(air.HumidityAt(c.H), 0.0);
    }
    // The standard heights of the main pressure levels, gpm.
    struct Level {
        double p, H;
    };
    for (const Level l : {Level{850, 1457},
                          {700, 3012},
                          {500, 5574},
                          {300, 9164},
                          {200, 11784},
                          {100, 16180},
                          {50, 20576},
                          {10, 31055}}) {
        SCOPED_TRACE(l.p);
        EXPECT_NEAR(air.HeightOfPressure(l.p), l.H, 1.0);
    }
}

TEST(SyntheticAtmosphere, PressureAgreesWithTheWorkstationsHypsometricStep) {
    // Layer by layer the pressure must follow the workstation's own hypsometric equation from the mean
    // temperature and humidity of the layer, dry and moist, at two latitudes.
    for (const bool moist : {false, true}) {
        for (const double lat : {5.0, 62.0}) {
            SCOPED_TRACE(testing::Message() << "moist " << moist << " lat " << lat);
            const TAtmosphereParams params = moist ? TAtmosphereParams() : TAtmosphereParams::Standard();
            const TSyntheticAtmosphere air(params, 3, 100.0);
            for (double h0 = 0; h0 < 30000; h0 += 1500) {
                const double h1 = h0 + 100;
                const double H0 = GeopotentialHeight(lat * kDegToRad, h0);
                const double H1 = GeopotentialHeight(lat * kDegToRad, h1);
                const double tm = 0.5 * (air.TemperatureAt(H0) + air.TemperatureAt(H1));
                const double um = 0.5 * (air.HumidityAt(H0) + air.HumidityAt(H1)) / 100.0;
                const double expected = PressureAtHeight(lat * kDegToRad, tm, um, h0, h1, air.PressureAt(H0));
                EXPECT_NEAR(air.PressureAt(H1), expected, expected * 2e-5) << "h0 " << h0;
            }
        }
    }
}

TEST(SyntheticAtmosphere, MoistAirIsLighterButWeighsTheSame) {
    // Vapour lowers the density the parachute meets; the pressure follows the temperature alone.
    TAtmosphereParams moist;
    moist.temperatureVariation = 0;
    TAtmosphereParams dry = moist;
    dry.boundaryLayerHumidity = dry.cloudHumidity = dry.troposphereHumidity = 0;
    dry.upperTroposphereHumidity = dry.stratosphereHumidity = dry.humidityVariation = 0;
    const TSyntheticAtmosphere m(moist, 4, 0.0), d(dry, 4, 0.0);
    EXPECT_GT(m.HumidityAt(100), 70.0);
    EXPECT_LT(m.At(100).density, d.At(100).density * 0.998);
    EXPECT_GT(m.At(100).density, d.At(100).density * 0.98);
    EXPECT_EQ(m.PressureAt(5574), d.PressureAt(5574));
    // Dry, the density is the ideal gas's at the standard sea level: 1.2250 kg/m³.
    EXPECT_NEAR(TSyntheticAtmosphere(TAtmosphereParams::Standard(), 1, 0.0).At(0).density, 1.2250, 1e-4);
}

TEST(SyntheticAtmosphere, TropopauseSitsWhereItIsSet) {
    for (const double tropopause : {8000.0, 11000.0, 16500.0}) {
        SCOPED_TRACE(tropopause);
        TAtmosphereParams params;  // with its temperature wiggles
        params.tropopauseHeight = tropopause;
        const TSyntheticAtmosphere air(params, 11, 0.0);
        const double tTrop = 15.0 - 6.5 * tropopause / 1000.0;
        EXPECT_NEAR(air.TemperatureAt(tropopause), tTrop, 1e-9);
        // Cooling up to it, no cooling for at least 1 km above it.
        EXPECT_GT(air.TemperatureAt(tropopause - 500), tTrop + 2.5);
        EXPECT_NEAR(air.TemperatureAt(tropopause + 1000), tTrop, 1e-9);
        // Nowhere below it does the wiggle make the lapse rate superadiabatic (9.8 K/km).
        for (double H = 0; H < tropopause; H += 50) {
            EXPECT_LT((air.TemperatureAt(H) - air.TemperatureAt(H + 50)) / 0.05, 9.8) << H;
        }
    }
}

TEST(SyntheticAtmosphere, HumidityHasItsLayers) {
    const TAtmosphereParams params;  // ground 200 gpm: boundary layer to 1700, cloud 3200..4500
    for (const uint64_t seed : {1u, 2u, 3u, 4u, 5u}) {
        SCOPED_TRACE(seed);
        const TSyntheticAtmosphere air(params, seed, 200.0);
        EXPECT_GT(air.HumidityAt(400), 60.0);   // moist boundary layer
        EXPECT_LT(air.HumidityAt(2400), 65.0);  // drier above it
        EXPECT_GT(air.HumidityAt(3850), 90.0);  // the cloud layer, near saturation
        EXPECT_LT(air.HumidityAt(6500), 65.0);  // free troposphere
        EXPECT_GT(air.HumidityAt(6500), 25.0);
        EXPECT_LT(air.HumidityAt(14000), 6.0);  // dry stratosphere
        for (double H = 0; H < 40000; H += 100) {
            const double u = air.HumidityAt(H);
            ASSERT_TRUE(u >= 0.0 && u <= 100.0) << H << " " << u;
        }
    }
}

TEST(SyntheticAtmosphere, WindHasItsJetNearTheTropopause) {
    TAtmosphereParams params;
    params.jetSpeed = 55;
    params.surfaceWindSpeed = 4;
    params.surfaceWindDirection = 160;
    for (const uint64_t seed : {1u, 8u, 21u}) {
        SCOPED_TRACE(seed);
        const TSyntheticAtmosphere air(params, seed, 100.0);
        double best = 0, bestH = 0;
        for (double H = 100; H < 30000; H += 25) {
            const TAirState s = air.At(H);
            if (s.windSpeed > best) best = s.windSpeed, bestH = H;
            // Speed and direction describe the same vector as the components (direction: where from).
            EXPECT_NEAR(-s.windSpeed * std::cos(s.windDirection * kDegToRad), s.windNorth, 1e-9);
            EXPECT_NEAR(-s.windSpeed * std::sin(s.windDirection * kDegToRad), s.windEast, 1e-9);
        }
        EXPECT_NEAR(bestH, air.JetHeight(), 1500.0);
        EXPECT_NEAR(best, 55.0, 5.0);
        EXPECT_NEAR(air.At(air.JetHeight()).windDirection, 270.0, 15.0);
        // At the ground the wind is the surface wind as set (the wiggles grow in above it).
        const TAirState ground = air.At(100.0);
        EXPECT_NEAR(ground.windSpeed, 4.0, 1e-9);
        EXPECT_NEAR(ground.windDirection, 160.0, 1e-9);
        // Well above the jet the stratospheric easterly takes over.
        EXPECT_NEAR(air.At(27000).windDirection, 90.0, 30.0);
    }
}

TEST(SyntheticAtmosphere, TheSeedChoosesTheWigglesAndNothingElse) {
    const TAtmosphereParams params;
    const TSyntheticAtmosphere a(params, 5, 0.0), b(params, 5, 0.0), c(params, 6, 0.0);
    int differ = 0;
    for (double H = 0; H < 30000; H += 250) {
        EXPECT_EQ(a.HumidityAt(H), b.HumidityAt(H));
        EXPECT_EQ(a.PressureAt(H), b.PressureAt(H));
        EXPECT_EQ(a.At(H).windEast, b.At(H).windEast);
        if (a.HumidityAt(H) != c.HumidityAt(H) || a.At(H).windEast != c.At(H).windEast) ++differ;
    }
    EXPECT_GT(differ, 50);
    // Without wiggles the seed does not matter at all.
    const TAtmosphereParams standard = TAtmosphereParams::Standard();
    const TSyntheticAtmosphere s1(standard, 5, 0.0), s2(standard, 6, 0.0);
    for (double H = 0; H < 30000; H += 1000) EXPECT_EQ(s1.At(H).windNorth, s2.At(H).windNorth);
}

}  // namespace
}  // namespace qm::test
