// The METEO-11 layer values: a constant atmosphere against the closed form worked out here, wind directions,
// empty layers, the top of the sounding, the tables' keys and the missing ground pressure.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "meteocore/runtime/DetailLog.h"
#include "meteocore/runtime/ProcessFlags.h"
#include "meteocore/sounding/levels/MeteoLayers.h"
#include "tests/sounding/levels/LevelsTestSupport.h"
#include "tests/support/ScopedGlobal.h"

namespace qm {
namespace {

using test::LevelsRecord;

constexpr double kStation = 150;  // m above sea level

struct TAir {
    double t = -5;    // °C
    double east = 3;  // m/s
    double north = -4;
};

struct TGround {
    double t = 12, u = 80, p = 1005;
};

// A record of a sounding from the station up: samples every `step` metres to `topAboveStation`, each with
// the same temperature and wind, and the ground values in the station record.
class MeteoLayersTest : public testing::Test {
  protected:
    void Sound(double topAboveStation, const TAir& air, double step = 1, const TGround& g = {}) {
        TMeteoDataRecords& mdr = rec_.mdr();
        rec_.options().setflo(kOptStationHeightAboveSea, kStation);
        mdr.AttrSet_OngroundInfoHeight(kStation);
        mdr.FStation.valTEMPgrad_radc = g.t;
        mdr.FStation.filtHUMpers = g.u;
        mdr.FStation.valPressure = g.p;
        for (double h = 0; h <= topAboveStation + 1e-9; h += step) {
            test::TLevelRow r;
            r.h = kStation + h;
            r.t = air.t;
            r.p = test::StandardPressureAt(r.h);
            rec_.Append(r);
            zpUniPacket& p = mdr.Data.back();
            p.Veast = air.east;
            p.Vnorth = air.north;
        }
    }
    TMeteoDeystCalcArray Calculate(std::span<const double> heights, std::string_view variant) {
        TMeteoDeystCalcArray out(3);  // whatever the caller had is replaced
        CalculateMeteoLayers(heights, rec_.mdr(), variant, out);
        return out;
    }

    LevelsRecord rec_;
};

// The closed form of a constant atmosphere over layers 0 … H_n above the station, with x in km, ΔH the layer
// thickness and Tv the layer's virtual temperature in kelvin: the mean deviations are the thickness-weighted
// means of the layers' deviations, and ln(P_n / P0) = -(2·Σ ΔH_m / Tv_m - ΔH_n / Tv_n) / 58.54.
TEST_F(MeteoLayersTest, ConstantAtmosphereGivesTheClosedForm) {
    struct Case {
        const char* variant;
        std::vector<double> heights;
        bool tables;
        size_t reached;  // heights within the 3010 m sounded
    };
    const std::vector<double> s(kMeteo11sLayerHeights.begin(), kMeteo11sLayerHeights.end());
    const std::vector<double> d(kMeteo11dLayerHeights.begin(), kMeteo11dLayerHeights.end());
    for (const Case& c : {Case{"meteo11s", s, false, 8}, Case{"meteo11d", d, true, 13}}) {
        SCOPED_TRACE(c.variant);
        const TAir air;
        const TGround g;
        Sound(3010, air);
        // Tables that differ from the values, so the deviations are not zero.
        const auto tableT = [](double h) { return 10 - 0.005 * h; };
        const auto tableP = [](double h) { return 1.25 - 0.0001 * h; };
        if (c.tables) {
            for (const double h : c.heights) {
                rec_.options().setflo(Meteo11TableKey(c.variant, true, h), tableT(h));
                rec_.options().setflo(Meteo11TableKey(c.variant, false, h), tableP(h));
            }
        }
        const TMeteoDeystCalcArray out = Calculate(c.heights, c.variant);
        ASSERT_EQ(out.size(), c.reached);

        double prevH = 0, sumT = 0, sumP = 0, sumThickOverTv = 0;
        for (size_t n = 0; n < out.size(); ++n) {
            SCOPED_TRACE(c.heights[n]);
            const TMeteoDeystCalcRec& r = out[n];
            const double H = c.heights[n], x = H / 1000, dH = H - prevH;
            const double humidityFactor = g.u * std::exp((310 * g.t - g.t * g.t) / 4300) / (100 * g.p);
            const double tbp =
                2.3 * (air.t + 273.15) * humidityFactor * std::exp(-2.3 * x * (0.0947 + 0.0138 * x));
            const double tv = air.t + tbp;
            const double tDev = tv - (c.tables ? tableT(H) : 0);
            sumThickOverTv += dH / (tv + 273.15);
            const double pressure = g.p * std::exp(-(2 * sumThickOverTv - dH / (tv + 273.15)) / 58.54);
            const double density = pressure * 100 / ((tv + 273.15) * 287.05287);
            const double dDev = c.tables ? (density - tableP(H)) / tableP(H) * 100 : 0;
            sumT += dH / 1000 * tDev;
            sumP += dH / 1000 * dDev;
            const double eps = 1e-9;
            EXPECT_EQ(r.TableHeight, H);
            EXPECT_EQ(r.STDHeight, H);
            EXPECT_NEAR(r.Tni, air.t, eps);
            EXPECT_NEAR(r.Tbp, tbp, eps);
            EXPECT_NEAR(r.Tbpni, tv, eps);
            EXPECT_NEAR(r.TTi, tDev, eps);
            EXPECT_NEAR(r.TTSi, sumT / x, eps);
            EXPECT_NEAR(r.Pri, pressure, pressure * eps);
            EXPECT_EQ(r.Priv2, r.Pri);
            EXPECT_NEAR(r.PLi, density, eps);
            EXPECT_NEAR(r.PiTable, c.tables ? tableP(H) : density, eps);
            EXPECT_NEAR(r.PPi, dDev, 1e-7);
            EXPECT_NEAR(r.PPcp, sumP / x, 1e-7);
            EXPECT_NEAR(r.WXi, air.east, eps);
            EXPECT_NEAR(r.WYi, air.north, eps);
            EXPECT_NEAR(r.Vi, 5, eps);
            prevH = H;
        }
        rec_.mdr().Zero();
    }
}

TEST_F(MeteoLayersTest, WindDirectionIsWhereTheWindComesFrom) {
    struct Case {
        double east, north, degrees;
    };
    const double heights[] = {200};
    // West, east, south and north winds; the divisions are a sixth of the degrees.
    for (const Case c : {Case{10, 0, 270}, Case{-10, 0, 90}, Case{0, 10, 180}, Case{0, -10, 360}}) {
        SCOPED_TRACE(testing::Message() << c.east << "," << c.north);
        Sound(300, TAir{0, c.east, c.north}, 5);
        const TMeteoDeystCalcArray out = Calculate(heights, kMeteo11sVariant);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_NEAR(out[0].AVi, c.degrees, 1e-5);
        EXPECT_NEAR(out[0].AVidb, c.degrees / 6, 1e-5);
        EXPECT_NEAR(out[0].Vi, 10, 1e-12);
        rec_.mdr().Zero();
    }
}

TEST_F(MeteoLayersTest, LayerWithoutSamplesTakesTheSampleNearestItsTop) {
    // Samples at 0, 100, 350 and 1000 m above the station: the layer 400–800 m holds none, and 1000 m is
    // nearer its top than 350 m.
    TMeteoDataRecords& mdr = rec_.mdr();
    Sound(0, TAir{});
    const double heights[] = {200, 400, 800};
    struct Sample {
        double h, t, east;
    };
    for (const Sample smp :
         {Sample{100, 4, 1}, Sample{350, 2, 3}, Sample{1000, -3, 7}, Sample{1500, -5, 9}}) {
        test::TLevelRow r;
        r.h = kStation + smp.h;
        r.t = smp.t;
        r.p = test::StandardPressureAt(r.h);
        rec_.Append(r);
        mdr.Data.back().Veast = smp.east;
    }
    mdr.Data[0].filtTEMPgrad_radc = 6;
    const TMeteoDeystCalcArray out = Calculate(heights, kMeteo11sVariant);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_DOUBLE_EQ(out[0].Tni, 5);  // the samples at 0 and 100 m
    EXPECT_DOUBLE_EQ(out[1].Tni, 2);
    EXPECT_DOUBLE_EQ(out[2].Tni, -3);
    EXPECT_DOUBLE_EQ(out[2].WXi, 7);
    // The first height's mean deviations are its own.
    EXPECT_EQ(out[0].TTSi, out[0].TTi);
    EXPECT_EQ(out[0].PPcp, out[0].PPi);
    EXPECT_NE(out[1].TTSi, out[1].TTi);
}

TEST_F(MeteoLayersTest, SoundingEndsTheList) {
    struct Case {
        const char* name;
        double top;
        TDataCollectorState state;
        int32_t ncw;
        size_t expected;
    };
    const std::vector<double> s(kMeteo11sLayerHeights.begin(), kMeteo11sLayerHeights.end());
    for (const Case& c : {Case{"top below the first height", 150, dcsCompleted, 0, 0},
                          Case{"completed flight to 3010 m", 3010, dcsCompleted, 0, 8},
                          // In flight the newest samples are still being smoothed: the top is below them.
                          Case{"flying with 20 samples unsmoothed", 3010, dcsFly, 20, 7},
                          Case{"flying without unsmoothed samples", 3010, dcsFly, 0, 8}}) {
        SCOPED_TRACE(c.name);
        Sound(c.top, TAir{});
        rec_.OwnedBy(c.state).ncw = c.ncw;
        EXPECT_EQ(Calculate(s, kMeteo11sVariant).size(), c.expected);
        rec_.mdr().Zero();
    }
}

TEST_F(MeteoLayersTest, NoAscentGivesZeroedEntries) {
    Sound(0, TAir{});
    const std::vector<double> s(kMeteo11sLayerHeights.begin(), kMeteo11sLayerHeights.end());
    const TMeteoDeystCalcArray out = Calculate(s, kMeteo11sVariant);
    ASSERT_EQ(out.size(), s.size());
    for (const TMeteoDeystCalcRec& r : out) {
        EXPECT_EQ(r.TableHeight, 0);
        EXPECT_EQ(r.Pri, 0);
        EXPECT_EQ(r.AVi, 0);
    }
}

TEST_F(MeteoLayersTest, MissingGroundPressureGivesNothing) {
    TGround g;
    g.p = 0;
    Sound(3010, TAir{}, 10, g);
    const std::vector<double> s(kMeteo11sLayerHeights.begin(), kMeteo11sLayerHeights.end());
    const TMeteoDeystCalcArray out = Calculate(s, kMeteo11sVariant);
    EXPECT_TRUE(out.empty());
}

TEST_F(MeteoLayersTest, DetailLogFollowsTheCalculation) {
    TDetailLog log;
    const test::ScopedGlobal<TDetailLog*> installed(SetDetailLogObject, &log);
    EngineerMode = true;
    Sound(500, TAir{}, 5);
    const double heights[] = {200, 400, 800};
    Calculate(heights, kMeteo11sVariant);
    EngineerMode = false;
    std::vector<std::string> lines;
    log.UpdateString(lines);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "   +++++ Вычисление МЕТЕО +++++ ");
    EXPECT_EQ(lines[1], "=== Вычисление параметров для стандартной высоты над станцией 200.00");
    EXPECT_EQ(lines[2], "=== Высота поиска данных 350.00");
    // The third height is past the top: its search height is the last line.
    EXPECT_EQ(lines.back(), "=== Высота поиска данных 950.00");
}

TEST(MeteoLayerKeys, HeightIsWrittenAsItsShortestDecimalText) {
    struct Case {
        const char* variant;
        bool temperature;
        double height;
        const char* key;
    };
    for (const Case c :
         {Case{"meteo11s", true, 200, "meteo11s.t.200"}, Case{"meteo11d", false, 4, "meteo11d.p.4"},
          Case{"meteo11s", false, 30000, "meteo11s.p.30000"},
          Case{"meteo11d", true, 2.5, "meteo11d.t.2.5"}}) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(Meteo11TableKey(c.variant, c.temperature, c.height), c.key);
    }
}

}  // namespace
}  // namespace qm
