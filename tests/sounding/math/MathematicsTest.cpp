// Humidity, heights, the sun, rounding, scales, sectors and ISO 8601 text against outside references.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <string>

#include "meteocore/base/DateTime.h"
#include "meteocore/config/Options.h"
#include "meteocore/runtime/Log.h"
#include "meteocore/sounding/math/Mathematics.h"
#include "tests/support/ProcessScopes.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestLogs.h"

namespace qm {
namespace {

constexpr double kDeg = std::numbers::pi / 180.0;

// Solves f(t) = target for an increasing f by bisection.
double Invert(const std::function<double(double)>& f, double target, double lo = -120, double hi = 60) {
    for (int i = 0; i < 200; ++i) {
        const double mid = (lo + hi) / 2;
        (f(mid) < target ? lo : hi) = mid;
    }
    return (lo + hi) / 2;
}

TEST(RoundHalfEvenTenths, RoundsTenthsThenHalvesToEvenAndNegativesBySymmetry) {
    struct Case {
        double in;
        int out;
    };
    for (const Case c : {Case{12.5, 12},
                         {13.5, 14},
                         {12.6, 13},
                         {12.45, 12},
                         {-12.7, -13},
                         {12.46, 12},
                         {12.56, 13},
                         {12.4, 12},
                         {0.05, 0},
                         {1.5, 2},
                         {2.5, 2},
                         {1.45, 1},
                         {-2.5, -2},
                         {-13.5, -14},
                         {-12.46, -12},
                         {1013.25, 1013},
                         {0.0, 0},
                         {9.96, 10}}) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(RoundHalfEvenTenths(c.in), c.out);
    }
    EXPECT_EQ(RoundHalfEvenTenths(1e12), std::numeric_limits<int>::max());
    EXPECT_EQ(RoundHalfEvenTenths(std::nan("")), 0);
}

TEST(RoundWind, BringsDirectionIntoATurnAndMarksCalmAndNorth) {
    struct Case {
        double speed, direction;
        int speedDecimals, directionDecimals;
        double outSpeed, outDirection;
    };
    for (const Case c : {
             Case{0, 270, 0, 0, 0, 0},              // calm: direction 0
             {5, 0, 0, 0, 5, 360},                  // from the north: 360
             {5, -10, 0, 0, 5, 350},                // negative direction turned once
             {3, 370, 0, 0, 3, 10},                 // above a turn
             {3, 0.4, 0, 0, 3, 360},                // rounds to 0, then is north
             {0.04, 123, 1, 0, 0, 0},               // rounds to calm
             {7.26, 359.96, 1, 0, 7.3, 360},        // rounds up to a full turn and stays there
             {12.346, 123.44, 2, 1, 12.35, 123.4},  // decimals per value
             {2.5, 45.5, 0, 0, 3, 46},              // halves away from zero
         }) {
        SCOPED_TRACE(std::to_string(c.speed) + " " + std::to_string(c.direction));
        const TWind w = RoundWind(c.speed, c.direction, c.speedDecimals, c.directionDecimals);
        EXPECT_DOUBLE_EQ(w.speed, c.outSpeed);
        EXPECT_DOUBLE_EQ(w.direction, c.outDirection);
    }
}

TEST(Humidity, GoffGratchMeetsTheSteamPointAndMagnusNearTheSurface) {
    // At the steam point (373.16 K) every term vanishes but the reference pressure.
    EXPECT_NEAR(SaturationVaporPressure(373.16 - 273.15), 1013.246, 1e-9);
    // The Magnus form with U = 1 follows Goff–Gratch within 0.2 % from 0 to 40 °C.
    for (double t = 0; t <= 40; t += 5) {
        SCOPED_TRACE(t);
        EXPECT_NEAR(VaporPressure(t, 1.0) / SaturationVaporPressure(t), 1.0, 0.002);
        EXPECT_NEAR(VaporPressure(t, 0.5), VaporPressure(t, 1.0) / 2, 1e-12);
    }
}

TEST(Humidity, DewPointsInvertTheirSaturationCurves) {
    // DewPointManual is the water Magnus curve inverted, so Goff–Gratch over water is its reference
    // (within 0.35 °C down to −40 °C); the UrFU formula switches to a fit over ice below −4 °C, so its
    // cold branch is a frost point: Alduchov & Eskridge's ice curve 6.1121·exp(22.587T/(273.86+T)).
    const auto iceCurve = [](double t) { return 6.1121 * std::exp(22.587 * t / (273.86 + t)); };
    for (const double t : {-40.0, -30.0, -20.0, -10.0, -5.0, 5.0, 10.0, 20.0, 30.0, 40.0}) {
        for (const double u : {10.0, 30.0, 60.0, 90.0}) {
            SCOPED_TRACE(std::to_string(t) + " °C " + std::to_string(u) + " %");
            const double waterDewPoint =
                Invert(SaturationVaporPressure, u / 100 * SaturationVaporPressure(t));
            EXPECT_NEAR(DewPointManual(u, t), waterDewPoint, 0.35);
            if (t > 4) {
                EXPECT_NEAR(DewPointUrfu(t, u), waterDewPoint, 0.3);
            } else {
                EXPECT_NEAR(DewPointUrfu(t, u), Invert(iceCurve, u / 100 * iceCurve(t)), 0.2);
            }
        }
    }
}

TEST(Humidity, DewPointEdges) {
    EXPECT_DOUBLE_EQ(DewPointManual(100, 12.3), 12.3);
    EXPECT_DOUBLE_EQ(DewPointManual(130, 12.3), 12.3);
    EXPECT_DOUBLE_EQ(DewPointManual(0, 12.3), -99.9);
    EXPECT_DOUBLE_EQ(DewPointManual(-5, 12.3), -99.9);
    // UrFU limits the humidity to 1 .. 100 %: saturation gives the temperature, dry air stays finite.
    for (const double t : {-30.0, 0.0, 25.0}) {
        SCOPED_TRACE(t);
        EXPECT_NEAR(DewPointUrfu(t, 100), t, 1e-9);
        EXPECT_NEAR(DewPointUrfu(t, 150), t, 1e-9);
        EXPECT_DOUBLE_EQ(DewPointUrfu(t, 0), DewPointUrfu(t, 1));
        EXPECT_LT(DewPointUrfu(t, 1), t - 20);
    }
    // Between −4 and 4 °C the coefficients blend, so the dew point has no step at the switch points.
    for (const double edge : {-4.0, 4.0}) {
        SCOPED_TRACE(edge);
        EXPECT_NEAR(DewPointUrfu(edge - 1e-9, 50), DewPointUrfu(edge + 1e-9, 50), 1e-6);
    }
}

// A temporary folder with the logs pointed into it; the logs are let go before the folder goes.
class TempFolder {
  public:
    TempFolder() { test::PointLogsInto(dir_.path(), "test_math"); }
    ~TempFolder() { ResetLogsForTest(); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return dir_.path(); }

  private:
    test::TempDir dir_{"qm_math"};
};

TEST(Humidity, DewPointFollowsTheFormulaOption) {
    const double t = -12.0, u = 40.0;
    EXPECT_DOUBLE_EQ(DewPoint(t, u, kDewPointUrfu), DewPointUrfu(t, u));
    EXPECT_DOUBLE_EQ(DewPoint(t, u, kDewPointManual), DewPointManual(u, t));
    EXPECT_DOUBLE_EQ(DewPoint(t, u, 7), t);
    ASSERT_NE(DewPointUrfu(t, u), DewPointManual(u, t));

    TempFolder folder;
    TOptions options("meteo", folder.path() / "station", nullptr);
    EXPECT_EQ(DewPointType(options), 1);  // absent: the manual's formula
    EXPECT_DOUBLE_EQ(DewPoint(t, u, options), DewPointManual(u, t));
    options.setint(kDewPointTypeKey, 0);
    EXPECT_DOUBLE_EQ(DewPoint(t, u, options), DewPointUrfu(t, u));
    options.setint(kDewPointTypeKey, 5);
    EXPECT_DOUBLE_EQ(DewPoint(t, u, options), t);
}

TEST(Heights, GeopotentialMatchesTheStandardAtmosphereAndNormalGravity) {
    // US Standard Atmosphere 1976: geometric and geopotential heights of its layer bases, at the latitude
    // where normal gravity is 9.80665 m/s².
    struct Case {
        double geometric, geopotential;
    };
    const double lat = 45.5425 * kDeg;
    for (const Case c : {Case{11019.1, 11000}, {20063.1, 20000}, {32161.9, 32000}, {47350.1, 47000}}) {
        SCOPED_TRACE(c.geometric);
        EXPECT_NEAR(GeopotentialHeight(lat, c.geometric), c.geopotential, 0.1);
    }
    // Near the ground the ratio is the normal gravity (Somigliana, WGS-84) over 9.80665.
    const double shrink = 6356767.0 / (6356767.0 + 1000.0);
    EXPECT_NEAR(GeopotentialHeight(0, 1000) / 1000, 9.7803253359 / 9.80665 * shrink, 3e-5);
    EXPECT_NEAR(GeopotentialHeight(std::numbers::pi / 2, 1000) / 1000, 9.8321849378 / 9.80665 * shrink, 3e-5);
    EXPECT_EQ(GeopotentialHeight(0.7, 0), 0.0);
}

TEST(Heights, PressureStepFollowsTheStandardAtmosphere) {
    // 1013.25 hPa at sea level, 898.76 hPa at 1000 gpm, the layer's mean temperature 11.75 °C, dry air.
    const double lat = 45.5425 * kDeg;
    const double z1000 = 1000.0 * 6356766.0 / (6356766.0 - 1000.0);
    EXPECT_NEAR(PressureAtHeight(lat, 11.75, 0, 0, z1000, 1013.25), 898.76, 0.1);
    // Dry air decays as exp(−g0·ΔH/(Rd·T)) with g0/Rd = 9.80665/287.05.
    const double dz = GeopotentialHeight(lat, 5000) - GeopotentialHeight(lat, 2000);
    EXPECT_NEAR(PressureAtHeight(lat, -10, 0, 2000, 5000, 790),
                790 * std::exp(-9.80665 / 287.05 * dz / 263.15), 0.01);
    // No step, no change; a step down raises the pressure.
    EXPECT_DOUBLE_EQ(PressureAtHeight(lat, 20, 0.8, 1500, 1500, 850), 850);
    EXPECT_GT(PressureAtHeight(lat, 20, 0.8, 1500, 1000, 850), 850);
}

TEST(Sun, DaysSinceJ2000CountsCalendarDays) {
    EXPECT_DOUBLE_EQ(DaysSinceJ2000(12, 1, 1, 2000), 0.0);
    EXPECT_DOUBLE_EQ(DaysSinceJ2000(0, 21, 6, 2024), 2460482.5 - 2451545.0);  // from the Julian dates
    // The same as the difference of day counts over the formula's range (March 1900 .. February 2100).
    const double j2000 = EncodeDate(2000, 1, 1) + 0.5;
    for (int year = 1901; year <= 2099; year += 7) {
        for (int month = 1; month <= 12; ++month) {
            SCOPED_TRACE(std::to_string(year) + "-" + std::to_string(month));
            EXPECT_DOUBLE_EQ(DaysSinceJ2000(18, 28, month, year), EncodeDate(year, month, 28) + 0.75 - j2000);
        }
    }
}

TEST(Sun, NormalizeAngleKeepsTheSign) {
    struct Case {
        double in, out;
    };
    for (const Case c :
         {Case{370, 10}, {-370, -10}, {725.5, 5.5}, {-30, -30}, {360, 0}, {0, 0}, {359.25, 359.25}}) {
        SCOPED_TRACE(c.in);
        EXPECT_NEAR(NormalizeAngle360(c.in), c.out, 1e-12);
    }
}

TEST(Sun, ElevationAtNoonAndMidnightFollowsTheDeclination) {
    // The extreme elevation of a day is 90 − |φ − δ| at noon, φ + δ − 90 at midnight (no refraction).
    // Declinations: +23.44° at the June solstice, −23.44° at the December one, +0.16° on 2024-03-20 at
    // noon at 10° W (the equinox was at 03:06 UT and the declination then grows by 0.395° a day).
    struct Case {
        const char* where;
        int year, month, day;
        double lon, lat, expected;
        bool highest;
    };
    for (const Case c : {
             Case{"Greenwich, June solstice noon", 2024, 6, 21, 0.0, 51.48, 90 - (51.48 - 23.44), true},
             {"Sydney, December solstice noon", 2023, 12, 22, 151.21, -33.87, 90 - (-23.44 + 33.87), true},
             {"10° N, March equinox noon", 2024, 3, 20, -10.0, 10.0, 90 - (10 - 0.16), true},
             {"Tromsø, midnight sun", 2024, 6, 21, 18.96, 69.65, 69.65 + 23.44 - 90, false},
             {"McMurdo, polar night noon", 2024, 6, 21, 166.67, -77.85, 90 - (77.85 + 23.44), true},
         }) {
        SCOPED_TRACE(c.where);
        // Scan a day minute by minute around local noon or midnight, in the zone the longitude suggests.
        const double offset = std::round(c.lon / 15.0);
        const double first = EncodeDate(c.year, c.month, c.day) - (c.highest ? 0.0 : 0.5);
        double extreme = c.highest ? -90 : 90;
        for (int minute = 0; minute < 24 * 60; ++minute) {
            const double e = SunElevation(offset, first + minute / 1440.0, c.lon, c.lat);
            extreme = c.highest ? std::max(extreme, e) : std::min(extreme, e);
        }
        EXPECT_NEAR(extreme, c.expected, 0.05);
    }
    // The same instant given in two zones has the same elevation.
    const double utc = EncodeDate(2024, 8, 1) + 9.5 / 24;
    EXPECT_NEAR(SunElevation(0, utc, 30.3, 59.9), SunElevation(3, utc + 3.0 / 24, 30.3, 59.9), 1e-9);
}

TEST(Interpolation, LinesAndMultiples) {
    EXPECT_DOUBLE_EQ(LinearInterpolation(2, 10, 0, 4, 0), 5);
    EXPECT_DOUBLE_EQ(LinearInterpolation(6, 10, 0, 4, 0), 15);  // extrapolates
    EXPECT_DOUBLE_EQ(LinearInterpolation(2, 1, 3, 4, 4), 2);    // a vertical segment gives the mean
    EXPECT_DOUBLE_EQ(LinearInterpolation(850, 1500, 1400, 800, 900), 1450);
    EXPECT_DOUBLE_EQ(RoundToMultiple(5, 12), 10);
    EXPECT_DOUBLE_EQ(RoundToMultiple(5, 13), 15);
    EXPECT_DOUBLE_EQ(RoundToMultiple(0.5, 1.3), 1.5);
    EXPECT_DOUBLE_EQ(RoundUpToMultiple(5, 12), 15);
    EXPECT_DOUBLE_EQ(RoundUpToMultiple(5, 13), 20);
    EXPECT_DOUBLE_EQ(RoundUpToMultiple(10, -12), 0);
}

TEST(Scale, NiceStepIsTheClosestOfOneTwoTwoAndAHalfFiveOrTen) {
    struct Case {
        double divisions, range, step;
    };
    for (const Case c : {
             Case{10, 100, 10},  // exactly 10
             {10, 37, 2.5},      // 3.7: 2.5 is closer than 5
             {3, 26, 10},        // 8.67: the next power of ten
             {5, -1, 0.2},       // the sign of the range does not matter
             {4, 3, 0.5},        // 0.75: ties keep the smaller step
             {2, 3, 1},          // 1.5: ties between candidates keep the first
             {7, 1e-3, 1e-4},    // 1.43e-4
             {6, 4.2e5, 5e4},    // 7e4
             {10, 0, 1},         // nothing to divide
             {0, 10, 1},         // no divisions
         }) {
        SCOPED_TRACE(std::to_string(c.divisions) + " " + std::to_string(c.range));
        EXPECT_NEAR(NiceScaleStep(c.divisions, c.range), c.step, c.step * 1e-12);
    }
}

TEST(Angles, SectorFromLowerToUpper) {
    struct Case {
        double a, upper, lower;
        bool inside;
    };
    for (const Case c : {
             Case{45, 90, 0, true},
             {0, 90, 0, true},
             {90, 90, 0, true},
             {180, 90, 0, false},
             {405, 90, 0, true},
             {-315, 90, 0, true},
             {10, 370, 350, true},
             {359, 370, 350, true},
             {340, 370, 350, false},
             {-5, 10, -10, true},
             {20, 10, -10, false},
             {45, 3690, 3600, true},
             {100, 3690, 3600, false},
             {355, 10, 350, false},  // upper below lower: an empty sector
         }) {
        SCOPED_TRACE(std::to_string(c.a) + " in " + std::to_string(c.lower) + ".." + std::to_string(c.upper));
        EXPECT_EQ(AngleInSector(c.a, c.upper, c.lower), c.inside);
    }
    EXPECT_FALSE(AngleInSector(std::nan(""), 90, 0));
    EXPECT_FALSE(AngleInSector(10, std::numeric_limits<double>::infinity(), 0));
}

TEST(Text, Iso8601WithGivenAndLocalOffsets) {
    const double t = EncodeDateTime({2024, 3, 5, 7, 8, 9, 600, 0});
    EXPECT_EQ(FormatIso8601(180, t), "2024-03-05T07:08:09+03:00");
    EXPECT_EQ(FormatIso8601(-330, t), "2024-03-05T07:08:09-05:30");
    EXPECT_EQ(FormatIso8601(0, t), "2024-03-05T07:08:09+00:00");
    EXPECT_EQ(FormatIso8601(-600, t), "2024-03-05T07:08:09-10:00");

    // −1: the zone's offset at that date-time, summer time included (POSIX zone texts need no tz data).
    {
        const test::ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
        EXPECT_EQ(FormatIso8601(-1, t), "2024-03-05T07:08:09+01:00");
        EXPECT_EQ(FormatIso8601(-1, EncodeDateTime({2024, 7, 14, 23, 59, 59, 0, 0})),
                  "2024-07-14T23:59:59+02:00");
    }
    {
        const test::ScopedTimeZone zone("<-0330>3:30");
        EXPECT_EQ(FormatIso8601(-1, t), "2024-03-05T07:08:09-03:30");
    }
}

}  // namespace
}  // namespace qm
