// The level table: rows of every kind with their bits, labels and values, merging of coinciding levels,
// gradients, the coded-pressure merge and the maximum-wind selections.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ProductsTestSupport.h"
#include "meteocore/formats/LevelTable.h"
#include "meteocore/sounding/math/Mathematics.h"

namespace qm::test {
namespace {

std::vector<const TAE3EXPREcord*> RowsWith(const TAE3EXPREcords& t, uint32_t bit) {
    std::vector<const TAE3EXPREcord*> out;
    for (const TAE3EXPREcord& r : t.Data)
        if ((r.flg & bit) != 0) out.push_back(&r);
    return out;
}

const TAE3EXPREcord* RowAtPressure(const TAE3EXPREcords& t, double p) {
    for (const TAE3EXPREcord& r : t.Data)
        if (r.P == p) return &r;
    return nullptr;
}

class LevelTableTest : public ::testing::Test {
  protected:
    // Station 150 m at 995.5 hPa, a standard ascent every 25 m to 20 km (above 100 hPa).
    void MakeAscent(double top = 20000) {
        rec.Station(150, StdPressure(150) - 0.5, 14.5, 70, 2, 200);
        rec.Append(StandardAscent(150, top, 25));
    }
    bool Build(bool digits = true) {
        return BuildLevelTable(rec.mdr(), table, digits, TLevelTableSettings::Read(&rec.options()));
    }

    ProductRecord rec;
    TAE3EXPREcords table;
};

TEST_F(LevelTableTest, FourSamplesOrNoReachableLevelGiveNoTable) {
    rec.Station(150, 995, 14, 70);
    rec.Append(StandardAscent(150, 225, 25));  // 4 samples
    EXPECT_FALSE(Build());
    EXPECT_EQ(table.count(), 0);
    rec.Append({250, StdPressure(250), 13, 60});
    EXPECT_TRUE(Build());
    EXPECT_GT(table.count(), 0);
}

TEST_F(LevelTableTest, AscentHasSurfaceStandardFixedAndGroundLayerRowsInHeightOrder) {
    MakeAscent();
    ASSERT_TRUE(Build());
    const std::vector<TAE3EXPREcord>& d = table.Data;
    EXPECT_TRUE(std::is_sorted(d.begin(), d.end(), [](auto& a, auto& b) { return a.H < b.H; }));

    // A station between 900 and 1000 hPa has the 1000 hPa surface extrapolated below the ground first.
    EXPECT_EQ(d.front().flg, kLevelStandard | kLevelKeptBelowGround);
    // The surface: the station's values, the station height, its own source mark.
    const TAE3EXPREcord& s = d[1];
    EXPECT_EQ(s.flg, kLevelSurfaceKind);
    EXPECT_EQ(s.s, "0");
    EXPECT_EQ(s.srcindex, kLevelSurfaceSource);
    EXPECT_DOUBLE_EQ(s.H, 150);
    EXPECT_DOUBLE_EQ(s.P, StdPressure(150) - 0.5);
    EXPECT_DOUBLE_EQ(s.T, 14.5);
    EXPECT_DOUBLE_EQ(s.U, 70);
    EXPECT_DOUBLE_EQ(s.V, 2);
    EXPECT_NEAR(s.D, 200, 1e-9);
    EXPECT_NEAR(s.TD, 14.5 - DewPoint(14.5, 70, kDewPointTypeDefault), 1e-9);

    // Every standard surface the ascent crosses up to 70 hPa, each interpolated at its own pressure.
    std::vector<double> pressures;
    for (const TAE3EXPREcord* r : RowsWith(table, kLevelStandard)) pressures.push_back(r->P);
    EXPECT_EQ(pressures, (std::vector<double>{1000, 925, 850, 700, 500, 400, 300, 250, 200, 150, 100, 70}));
    const TAE3EXPREcord* p500 = RowAtPressure(table, 500);
    ASSERT_NE(p500, nullptr);
    EXPECT_EQ(p500->s, "1");
    // Between two samples 25 m apart the interpolated height lies within a metre of the true one.
    EXPECT_NEAR(p500->H, 5574, 3);
    EXPECT_NEAR(p500->T, StdTemperature(p500->H), 0.01);
    EXPECT_NEAR(p500->V, 3 + p500->H / 1000, 0.01);
    EXPECT_NEAR(p500->D, 270, 1e-4);

    // Fixed heights 200 m to 19 km at their exact height (the last sample, at 20 km, is not yet part of
    // the ascent: a sample counts as ascending once one above it follows).
    const int32_t N = rec.mdr().GetUpCount();
    ASSERT_EQ(N, rec.mdr().Count() - 1);
    const auto fixed = RowsWith(table, kLevelFixedHeight);
    ASSERT_EQ(fixed.size(), 23u);
    EXPECT_DOUBLE_EQ(fixed.front()->H, 200);
    EXPECT_DOUBLE_EQ(fixed.back()->H, 19000);
    EXPECT_EQ(fixed.front()->s, "2");
    EXPECT_NEAR(fixed.front()->P, StdPressure(200), 0.05);

    // The ground layer: twelve heights above the station, in their own list.
    ASSERT_EQ(table.GLaycount(), 12);
    EXPECT_DOUBLE_EQ(table.GlayData.front().H, 250);
    EXPECT_DOUBLE_EQ(table.GlayData.back().H, 4150);
    EXPECT_EQ(table.GlayData.front().flg, kLevelAboveStation);
    EXPECT_TRUE(RowsWith(table, kLevelAboveStation).empty());

    // The highest sample ends the lower part; so does the 100 hPa row, with the joint label.
    EXPECT_EQ(d.back().flg, kLevelLowerPartEndKind);
    EXPECT_EQ(d.back().s, "34");
    EXPECT_EQ(d.back().srcindex, N - 1);
    const TAE3EXPREcord* p100 = RowAtPressure(table, 100);
    ASSERT_NE(p100, nullptr);
    EXPECT_EQ(p100->flg, kLevelStandard | kLevelLowerPartEndKind);
    EXPECT_EQ(p100->s, "134");
}

TEST_F(LevelTableTest, SecondHundredHectopascalLineWhenAsked) {
    MakeAscent();
    rec.options().setBoolean(kOptAdditional100hpaLine, true);
    ASSERT_TRUE(Build());
    std::vector<const TAE3EXPREcord*> at100;
    for (const TAE3EXPREcord& r : table.Data)
        if (r.P == 100) at100.push_back(&r);
    ASSERT_EQ(at100.size(), 2u);
    EXPECT_EQ(at100[0]->flg, kLevelStandard);
    EXPECT_EQ(at100[1]->flg, kLevelLowerPartEndKind);
    EXPECT_EQ(at100[1]->s, "34");
    EXPECT_EQ(at100[1] - at100[0], 1);
}

TEST_F(LevelTableTest, StationAbove1000hpaExtrapolatesTheSurfaceBelowTheGround) {
    rec.Station(550, 950, 10, 80);
    rec.Append(StandardAscent(550, 3000, 25));
    ASSERT_TRUE(Build());
    const TAE3EXPREcord& below = table.Data.front();
    EXPECT_EQ(below.flg, kLevelStandard | kLevelKeptBelowGround);
    EXPECT_EQ(below.srcindex, kLevelExtrapolatedSource);
    EXPECT_DOUBLE_EQ(below.P, 1000);
    EXPECT_DOUBLE_EQ(below.T, kLevelNoTemperature);
    EXPECT_EQ(below.s, "1");
    // ln(950/1000) of a virtual-temperature column: a little over 400 m below the station.
    EXPECT_LT(below.H, 550 - 400);
    EXPECT_GT(below.H, 550 - 470);
    EXPECT_EQ(table.Data[1].flg, kLevelSurfaceKind);

    // The coded-pressure merge never folds it into another row.
    MergeByCodedPressure(table);
    EXPECT_EQ(table.Data.front().flg, kLevelStandard | kLevelKeptBelowGround);
    EXPECT_EQ(table.Data.front().P_KN, 1000);
}

TEST_F(LevelTableTest, StationBelow1000hpaGetsA1000hpaRowBetweenItAndTheFirstSample) {
    rec.Station(20, 1012, 16, 60, 4, 90);
    // The first sample is already above 1000 hPa's height (at 995 hPa).
    std::vector<TProductRow> rows = StandardAscent(160, 3000, 20);
    rec.Append(rows);
    ASSERT_TRUE(Build());
    const TAE3EXPREcord* p1000 = RowAtPressure(table, 1000);
    ASSERT_NE(p1000, nullptr);
    EXPECT_EQ(p1000->flg, kLevelStandard);
    EXPECT_EQ(p1000->srcindex, 0);
    // Linear in pressure from the station (20 m, 1012 hPa) to the first sample.
    const double f = (1000 - 1012) / (rows[0].p - 1012);
    EXPECT_NEAR(p1000->H, 20 + f * (160 - 20), 1e-9);
    EXPECT_NEAR(p1000->T, 16 + f * (rows[0].t - 16), 1e-9);
}

TEST_F(LevelTableTest, CoincidingLevelsBecomeOneRowCarryingEveryKind) {
    rec.Station(150, 995, 14, 70);
    std::vector<TProductRow> rows = StandardAscent(150, 8000, 25);
    // A sample exactly at 700 hPa, which is also a temperature and a humidity point.
    rows[100].p = 700;
    rec.Append(rows);
    rec.AddPoint(0, 100, sptAutomatic);
    rec.AddPoint(1, 100, sptAutomatic);
    ASSERT_TRUE(Build(true));
    const TAE3EXPREcord* r = RowAtPressure(table, 700);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->flg, kLevelStandard | kLevelTemperature | kLevelHumidity);
    EXPECT_EQ(r->s, "1");  // digit labels keep the first kind's

    ASSERT_TRUE(Build(false));
    r = RowAtPressure(table, 700);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->s, "TU");
    EXPECT_EQ(table.Data[1].s, "TUVD");
    EXPECT_EQ(table.Data.back().s, "TUDV");
}

TEST_F(LevelTableTest, PointListsGiveTheirKindsAndLabelsCalmWindPointsLeftOut) {
    rec.Station(150, 995, 14, 70);
    std::vector<TProductRow> rows = StandardAscent(150, 16000, 25);
    rows[50].v = 1.5;  // too calm for a wind point
    rec.Append(rows);
    rec.AddPoint(0, 30, sptAutomatic);
    rec.AddPoint(0, 400, sptTropopause);
    rec.AddPoint(1, 31, sptAutomatic);
    rec.AddPoint(2, 50, sptAutomatic);
    rec.AddPoint(2, 410, sptWindMW);
    rec.AddPoint(2, 420, sptWindNW);
    rec.AddPoint(2, 430, sptAutomatic);
    rec.AddPoint(3, 440, sptAutomatic);
    rec.AddPoint(0, 0, sptAutomatic);  // the first sample is never a table point
    struct Case {
        int32_t src;
        uint32_t flg;
        const char* digit;
        const char* letter;
    };
    for (const Case c : {Case{30, kLevelTemperature, "3", "T"},
                         {400, kLevelTemperature | kLevelTropopause, "53", "НГ"},
                         {31, kLevelHumidity, "3", " U"},
                         {410, kLevelWind | kLevelMaxWind, "6", "V"},
                         {420, kLevelWind | kLevelSecondaryWind, "6", "V"},
                         {430, kLevelWind, "4", "V"},
                         {440, kLevelWindDirection, "4", "D"}}) {
        SCOPED_TRACE(c.src);
        for (const bool digits : {true, false}) {
            ASSERT_TRUE(Build(digits));
            const auto it = std::find_if(table.Data.begin(), table.Data.end(),
                                         [&](const TAE3EXPREcord& r) { return r.srcindex == c.src; });
            ASSERT_NE(it, table.Data.end());
            EXPECT_EQ(it->flg, c.flg);
            EXPECT_EQ(it->s, digits ? c.digit : c.letter);
            EXPECT_DOUBLE_EQ(it->H, rows[static_cast<size_t>(c.src)].h);
        }
    }
    ASSERT_TRUE(Build());
    EXPECT_TRUE(std::none_of(table.Data.begin(), table.Data.end(), [](auto& r) { return r.srcindex == 50; }));
    EXPECT_TRUE(std::none_of(table.Data.begin(), table.Data.end(), [](auto& r) { return r.srcindex == 0; }));
}

TEST_F(LevelTableTest, SaturatedRowsHaveNoDepression) {
    rec.Station(150, 995, 14, 99.7);
    std::vector<TProductRow> rows = StandardAscent(150, 3000, 25);
    for (TProductRow& r : rows) r.u = 99.7;
    rec.Append(rows);
    ASSERT_TRUE(Build());
    for (const TAE3EXPREcord& r : table.Data) EXPECT_EQ(r.TD, 0) << r.H;
    for (const TAE3EXPREcord& r : table.GlayData) EXPECT_EQ(r.TD, 0) << r.H;
}

TEST_F(LevelTableTest, GradientsRunFromPointToPointAndThroughDistantFixedHeights) {
    rec.Station(150, 995, 15, 60);
    std::vector<TProductRow> rows;
    // 10 m a sample; temperature falls 1 °C per 100 m.
    for (int i = 0; i <= 330; ++i) {
        const double h = 150 + 10.0 * i;
        rows.push_back({h, StdPressure(h), 15 - (h - 150) / 100, 60, 5, 180});
    }
    rec.Append(rows);
    rec.AddPoint(0, 10, sptAutomatic);   // 250 m
    rec.AddPoint(0, 120, sptAutomatic);  // 1350 m: the 1500 m fixed height lies within 200 m above it
    ASSERT_TRUE(Build());
    auto at = [&](double h) -> const TAE3EXPREcord& {
        const auto it = std::find_if(table.Data.begin(), table.Data.end(), [&](auto& r) { return r.H == h; });
        EXPECT_NE(it, table.Data.end()) << h;
        return *it;
    };
    // From the surface to the first point: the falling temperature over rising height.
    EXPECT_NEAR(at(250).TG, (14 - 15) * 100.0 / (150 - 250), 1e-9);
    // 500 m (250 m above the point) takes a gradient; 1000 m too, and becomes the reference.
    EXPECT_NEAR(at(500).TG, 1.0, 1e-9);
    EXPECT_NEAR(at(1000).TG, 1.0, 1e-9);
    // The point at 1350 m is reached from 1000 m.
    EXPECT_NEAR(at(1350).TG, 1.0, 1e-9);
    // 1500 m lies within 200 m of the point at 1350 m: passed over.
    EXPECT_EQ(at(1500).TG, kLevelNoGradient);
    EXPECT_NEAR(at(2000).TG, 1.0, 1e-9);
    // The 200 m fixed height lies within 200 m of the surface: passed over.
    EXPECT_EQ(at(200).TG, kLevelNoGradient);
    EXPECT_EQ(table.Data.front().TG, kLevelNoGradient);
}

TEST_F(LevelTableTest, FixedHeightWithAPointJustAboveGivesThePointTheGradient) {
    rec.Station(150, 995, 15, 60);
    std::vector<TProductRow> rows;
    for (int i = 0; i <= 200; ++i) {
        const double h = 150 + 10.0 * i;
        rows.push_back({h, StdPressure(h), 15 - (h - 150) / 50, 60, 5, 180});
    }
    rec.Append(rows);
    rec.AddPoint(0, 95, sptAutomatic);  // 1100 m: within 200 m above the 1000 m fixed height
    ASSERT_TRUE(Build());
    auto at = [&](double h) {
        return std::find_if(table.Data.begin(), table.Data.end(), [&](auto& r) { return r.H == h; });
    };
    ASSERT_NE(at(1000), table.Data.end());
    ASSERT_NE(at(1100), table.Data.end());
    EXPECT_EQ(at(1000)->TG, kLevelNoGradient);
    // From the 500 m reference to the point: 2 °C per 100 m.
    EXPECT_NEAR(at(1100)->TG, 2.0, 1e-9);
}

TEST(LevelTableMerge, RowsOfOneCodedPressureMergeATropopauseTakingTheSurfaceValues) {
    TAE3EXPREcords t;
    auto row = [](double h, double p, uint32_t flg, double T) {
        TAE3EXPREcord r;
        r.H = h;
        r.P = p;
        r.flg = flg;
        r.T = T;
        return r;
    };
    t.Data = {row(100, 1000.3, kLevelSurfaceKind, 10),
              row(110, 999.96, kLevelTemperature, 9),  // codes 1000 too: merged into the surface
              row(5000, 500.04, kLevelTemperature | kLevelTropopause, -20),
              row(5001, 500.0, kLevelStandard, -21),  // merged: the tropopause takes 500.0 and −21
              row(5100, 498.0, kLevelWind, -22),
              row(16000, 99.96, kLevelStandard, -56),      // 999.6 tenths -> 1000
              row(16010, 99.94, kLevelTemperature, -57)};  // 999.4 -> 999: kept
    MergeByCodedPressure(t);
    ASSERT_EQ(t.count(), 5);
    EXPECT_EQ(t.Data[0].flg, kLevelSurfaceKind | kLevelTemperature);
    EXPECT_EQ(t.Data[0].P_KN, 1000);
    EXPECT_EQ(t.Data[1].flg, kLevelTemperature | kLevelTropopause | kLevelStandard);
    EXPECT_DOUBLE_EQ(t.Data[1].P, 500.0);
    EXPECT_DOUBLE_EQ(t.Data[1].T, -21);
    EXPECT_DOUBLE_EQ(t.Data[1].H, 5000);
    EXPECT_EQ(t.Data[2].P_KN, 498);
    EXPECT_EQ(t.Data[3].P_KN, 1000);
    EXPECT_EQ(t.Data[4].P_KN, 999);
}

TEST(LevelTableLookup, StandardAndTropopauseRowsFoundWithinRoundedTolerance) {
    TAE3EXPREcords t;
    TAE3EXPREcord a;
    a.P = 851.4;
    a.flg = kLevelStandard;
    TAE3EXPREcord b;
    b.P = 251.6;
    b.flg = kLevelTemperature | kLevelTropopause;
    t.Data = {a, b};
    TAE3EXPREcord out;
    EXPECT_TRUE(FindStandardLevel(t, out, 850));
    EXPECT_DOUBLE_EQ(out.P, 851.4);
    EXPECT_FALSE(FindStandardLevel(t, out, 853.6));  // 2.2 rounds to 2
    EXPECT_FALSE(FindTropopauseLevel(t, out, 250));  // 1.6 rounds to 2
    EXPECT_TRUE(FindTropopauseLevel(t, out, 251));
    EXPECT_TRUE(HasLevelAbove(t, kLevelTropopause, 300));
    EXPECT_FALSE(HasLevelAbove(t, kLevelTropopause, 251));
    EXPECT_FALSE(HasLevelAbove(t, kLevelHumidity, 1000));
}

TEST_F(LevelTableTest, MaximumWindListsSortCutAndMeasureShears) {
    rec.Station(150, 995, 14, 70);
    std::vector<TProductRow> rows = StandardAscent(150, 20000, 25);
    // A jet: westerly speed rising to 60 m/s at 10 km and falling off.
    for (TProductRow& r : rows) r.v = 5 + 55 * std::exp(-std::pow((r.h - 10000) / 2000, 2));
    rec.Append(rows);
    auto idx = [](double h) { return static_cast<int32_t>((h - 150) / 25); };
    rec.AddPoint(2, idx(10000), sptWindMW);
    rec.AddPoint(2, idx(7000), sptWindNW);   // 10.8 m/s
    rec.AddPoint(2, idx(12000), sptWindNW);  // 25.2 m/s
    rec.AddPoint(2, idx(13500), sptWindNW);  // 7.6 m/s
    rec.AddPoint(2, idx(18000), sptWindMW);  // above 100 hPa
    rec.options().setint(kOptMaxWindLevelCount, 3);
    ASSERT_TRUE(Build());
    const TLevelTableSettings s = TLevelTableSettings::Read(&rec.options());
    BuildMaxWindLists(table, rec.mdr(), false, s);
    const auto& nearList = table.MaxWindsSorted_near100hpa.elements;
    ASSERT_EQ(nearList.size(), 3u);
    auto h = [&](const MaxWindSortedindexesArrayRec& e) { return table.Data[e.T3ExpPointIndex].H; };
    // The maximum wind first, then the stronger secondary maxima; the weakest is cut.
    EXPECT_DOUBLE_EQ(h(nearList[0]), 10000);
    EXPECT_TRUE(nearList[0].isMaximalWind);
    EXPECT_TRUE(nearList[0].isMaximalMaxWind);
    EXPECT_DOUBLE_EQ(h(nearList[1]), 12000);
    EXPECT_DOUBLE_EQ(h(nearList[2]), 7000);
    EXPECT_FALSE(nearList[1].isMaximalMaxWind);
    // Shears over the kilometre below and above, against the sample nearest in pressure.
    const TProductRow& at = rows[static_cast<size_t>(idx(10000))];
    const TProductRow& below = rows[static_cast<size_t>(idx(9000))];
    const TProductRow& above = rows[static_cast<size_t>(idx(11000))];
    EXPECT_EQ(nearList[0].DataIndex, idx(10000));
    ASSERT_TRUE(nearList[0].HaveWindShift_down);
    ASSERT_TRUE(nearList[0].HaveWindShift_up);
    EXPECT_NEAR(nearList[0].WindShift_down, at.v - below.v, 1e-6);
    EXPECT_NEAR(nearList[0].WindShift_Up, at.v - above.v, 1e-6);

    const auto& aboveList = table.MaxWindsSorted_above100hpa.elements;
    ASSERT_EQ(aboveList.size(), 1u);
    EXPECT_DOUBLE_EQ(h(aboveList[0]), 18000);
    EXPECT_FALSE(table.MaxWindsSorted_above100hpa.FirstPoint_LastWindPoint);

    // Reordered by height for the products that list them bottom-up.
    BuildMaxWindLists(table, rec.mdr(), true, s);
    ASSERT_EQ(nearList.size(), 3u);
    EXPECT_DOUBLE_EQ(h(nearList[0]), 7000);
    EXPECT_DOUBLE_EQ(h(nearList[1]), 10000);
    EXPECT_DOUBLE_EQ(h(nearList[2]), 12000);
    EXPECT_TRUE(nearList[1].isMaximalMaxWind);
    EXPECT_FALSE(nearList[0].isMaximalMaxWind);
}

TEST_F(LevelTableTest, StrongWindAt100hpaCountsAsMaximumWhenNothingBelowIsStronger) {
    rec.Station(150, 995, 14, 70);
    std::vector<TProductRow> rows = StandardAscent(150, 17000, 25);
    // Rising to 35 m/s at 16 km, just below 100 hPa, and steady above.
    for (TProductRow& r : rows) r.v = 11 + std::min(r.h, 16000.0) / 1000 * 1.5;
    rec.Append(rows);
    ASSERT_TRUE(Build());
    BuildMaxWindLists(table, rec.mdr(), false, TLevelTableSettings::Read(&rec.options()));
    ASSERT_EQ(table.MaxWindsSorted_near100hpa.count(), 1);
    EXPECT_DOUBLE_EQ(table.Data[table.MaxWindsSorted_near100hpa.elements[0].T3ExpPointIndex].P, 100);
    EXPECT_FALSE(table.MaxWindsSorted_near100hpa.elements[0].isMaximalWind);
}

}  // namespace
}  // namespace qm::test
