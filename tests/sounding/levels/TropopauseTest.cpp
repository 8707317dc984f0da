// Tropopauses: the lapse-rate rules, the 500 hPa floor, higher tropopauses, dips, equal heights, a profile
// without pressure, the top of the ascent, and the live search resuming sample by sample.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "meteocore/sounding/levels/Tropopauses.h"
#include "tests/sounding/levels/LevelsTestSupport.h"

namespace qm {
namespace {

using test::LevelsRecord;
using test::TLevelRow;

// Temperature of a profile made of layers: from each break height upwards the given lapse (°C/km, a fall
// positive), starting at 15 °C at the ground.
struct TLayer {
    double base;   // m
    double lapse;  // °C/km
};

double LayeredTemperature(const std::vector<TLayer>& layers, double h) {
    double t = 15;
    for (size_t k = 0; k < layers.size(); ++k) {
        const double top = k + 1 < layers.size() ? layers[k + 1].base : 1e9;
        if (h <= layers[k].base) break;
        t -= layers[k].lapse * (std::min(h, top) - layers[k].base) / 1000;
    }
    return t;
}

// The default step keeps every height and temperature exact in binary, so a lapse of exactly 2 °C/km is
// exactly that.
std::vector<TLevelRow> LayeredRows(const std::vector<TLayer>& layers, double top, double step = 125) {
    std::vector<TLevelRow> rows = test::ClimbingRows(static_cast<int>(top / step) + 1, step, 0);
    for (TLevelRow& r : rows) r.t = LayeredTemperature(layers, r.h);
    return rows;
}

std::vector<int32_t> TropopauseIndexes(TMeteoDataRecords& mdr) {
    std::vector<int32_t> out;
    for (int32_t n = 0; n < mdr.TropopausesCount; ++n) {
        const int32_t i = mdr.Tropopauses[static_cast<size_t>(n)].DataIndex;
        out.push_back(i);
    }
    return out;
}

std::vector<double> TropopauseHeights(TMeteoDataRecords& mdr) {
    std::vector<double> out;
    for (int32_t n = 0; n < mdr.TropopausesCount; ++n) {
        const double h = mdr.Tropopauses[static_cast<size_t>(n)].Height;  // a packed field, read by value
        out.push_back(h);
    }
    return out;
}

const std::vector<TLayer> kStandard = {{0, 6.5}, {11000, 0}};

TEST(Tropopause, LapseRateRulesAndThe500hPaFloor) {
    struct Case {
        const char* name;
        std::vector<TLayer> layers;
        double top;
        std::vector<double> expected;  // tropopause heights
    };
    const std::vector<Case> cases = {
        {"standard atmosphere topped by an isothermal layer", kStandard, 16000, {11000}},
        {"exactly 2 °C/km over 2 km is not one", {{0, 6.5}, {11000, 2}}, 13500, {}},
        {"just under 2 °C/km is one", {{0, 6.5}, {11000, 1.99}}, 13500, {11000}},
        {"an inversion below 500 hPa is not one",
         {{0, -3}, {1000, 0}, {4000, 6.5}, {11000, 0}},
         16000,
         {11000}},
        {"the layer above must reach 2 km", kStandard, 12900, {}},
        {"a second above a layer of more than 3 °C/km",
         {{0, 6.5}, {11000, 0}, {13000, 5}, {15000, 0}},
         18000,
         {11000, 15000}},
        {"a lapse of exactly 3 °C/km does not start a second one",
         {{0, 6.5}, {11000, 0}, {13000, 3}, {15000, 0}},
         18000,
         {11000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LevelsRecord rec;
        rec.Append(LayeredRows(c.layers, c.top));
        RefindTropopausesOf(rec.mdr(), -1);
        EXPECT_EQ(TropopauseHeights(rec.mdr()), c.expected);
        // Each tropopause is a point of the temperature list too.
        for (const int32_t i : TropopauseIndexes(rec.mdr())) {
            bool found = false;
            for (const TSpecPoint& p : rec.Points(0))
                found |= p.DataIndex == i && p.PointType == sptTropopause;
            EXPECT_TRUE(found) << i;
        }
    }
}

// A coarse profile whose break falls between two levels: both neighbours keep the tropopause rule within
// their own layers, and the tropopause is still found at the level next to the break.
TEST(Tropopause, ABreakBetweenTwoLevelsIsNotHidden) {
    LevelsRecord rec;
    std::vector<TLevelRow> rows = test::ClimbingRows(61, 300, 50);
    for (TLevelRow& r : rows) r.t = LayeredTemperature(kStandard, r.h);
    rec.Append(rows);
    RefindTropopausesOf(rec.mdr(), -1);
    ASSERT_EQ(rec.mdr().TropopausesCount, 1);
    EXPECT_NEAR(rec.mdr().Tropopauses[0].Height, 11000, 300);
}

TEST(Tropopause, DipsEqualHeightsAndMissingPressureDoNotDefeatTheSearch) {
    struct Case {
        const char* name;
        std::function<void(std::vector<TLevelRow>&)> spoil;
    };
    const std::vector<Case> cases = {
        {"a noisy dip low in the ascent", [](std::vector<TLevelRow>& rows) { rows[100].h = rows[99].h - 5; }},
        {"a noisy dip just above the break",
         [](std::vector<TLevelRow>& rows) { rows[560].h = rows[559].h - 3; }},
        {"samples at one height",
         [](std::vector<TLevelRow>& rows) {
             for (size_t i = 30; i < rows.size(); i += 7) rows[i].h = rows[i - 1].h;
         }},
        {"no pressure at all, an inversion low down",
         [](std::vector<TLevelRow>& rows) {
             for (TLevelRow& r : rows) {
                 r.p = 0;
                 if (r.h > 1000 && r.h < 3000) r.t = LayeredTemperature(kStandard, 1000);
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LevelsRecord rec;
        std::vector<TLevelRow> rows = LayeredRows(kStandard, 16000, 20);
        c.spoil(rows);
        rec.Append(rows);
        RefindTropopausesOf(rec.mdr(), -1);
        ASSERT_EQ(rec.mdr().TropopausesCount, 1);
        EXPECT_NEAR(rec.mdr().Tropopauses[0].Height, 11000, 20);
    }
}

TEST(Tropopause, TheDescentDoesNotCompleteALayer) {
    LevelsRecord rec;
    // Up to 12 km, 1 km of isothermal layer above the break, then down again through warmer air.
    std::vector<TLevelRow> rows = LayeredRows(kStandard, 12000, 20);
    for (int k = 1; k <= 300; ++k) {
        TLevelRow r;
        r.h = 12000 - 20.0 * k;
        r.p = test::StandardPressureAt(r.h);
        r.t = -56.5 + 0.1 * k;
        rows.push_back(r);
    }
    rec.Append(rows);
    RefindTropopausesOf(rec.mdr(), static_cast<int32_t>(rows.size()) - 1);
    EXPECT_EQ(rec.mdr().TropopausesCount, 0);
}

TEST(Tropopause, EntriesOnceSetAreKeptUntilCleared) {
    LevelsRecord rec;
    rec.Append(LayeredRows({{0, 6.5}, {11000, 0}, {13000, 5}, {15000, 0}}, 18000));
    TMeteoDataRecords& mdr = rec.mdr();
    RefindTropopausesOf(mdr, -1);
    ASSERT_EQ(mdr.TropopausesCount, 2);
    // A later search over a shorter part keeps both.
    RefindTropopausesOf(mdr, 100);
    EXPECT_EQ(mdr.TropopausesCount, 2);
    mdr.ClearTropopauses();
    EXPECT_EQ(mdr.TropopausesCount, 0);
    RefindTropopausesOf(mdr, -1);
    EXPECT_EQ(TropopauseHeights(mdr), (std::vector<double>{11000, 15000}));
}

// A live flight searches after every sample and resumes where it stopped; the result is the one a search
// that forgets everything between samples finds.
TEST(Tropopause, LiveSearchResumesToTheSameResult) {
    for (const uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        std::normal_distribution<double> noise(0, 0.02);
        std::vector<TLevelRow> rows = LayeredRows(
            {{0, 6.5}, {9000 + 500.0 * seed, 0.5}, {12000 + 500.0 * seed, 6}, {14000 + 500.0 * seed, 0}},
            20000, 25);
        for (TLevelRow& r : rows) r.t += noise(rng);
        // Samples inside the collector's smoothing window are not final yet.
        constexpr int32_t kLag = 20;
        LevelsRecord live, forgetful;
        live.OwnedBy(dcsFly).lag = kLag;
        forgetful.OwnedBy(dcsFly).lag = kLag;
        for (const TLevelRow& r : rows) {
            live.Append(r);
            forgetful.Append(r);
            const int32_t maxi = live.mdr().Count() - 5;
            RefindTropopausesOf(live.mdr(), maxi);
            forgetful.mdr().TropopauseMemo = TTropopauseSearchMemo{};
            RefindTropopausesOf(forgetful.mdr(), maxi);
            ASSERT_EQ(TropopauseIndexes(live.mdr()), TropopauseIndexes(forgetful.mdr()))
                << live.mdr().Count();
        }
        EXPECT_GE(live.mdr().TropopausesCount, 2);
    }
}

}  // namespace
}  // namespace qm
