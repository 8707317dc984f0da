// The level table of generated soundings flown through the collector: what a whole flight puts in it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ProductFlights.h"
#include "meteocore/formats/LevelTable.h"

namespace qm::test {
namespace {

class LevelTableFlightTest : public ::testing::TestWithParam<TProductFlightCase> {};

TEST_P(LevelTableFlightTest, WholeFlightTableIsOrderedAndCarriesEveryLevelKind) {
    const TProductFlightCase& fc = GetParam();
    CollectedFlight f(fc);
    if (HasFatalFailure()) return;
    TMeteoDataRecords& mdr = f.mdr();
    TAE3EXPREcords t;
    const TLevelTableSettings s = TLevelTableSettings::Read(&f.options());
    ASSERT_TRUE(BuildLevelTable(mdr, t, true, s));

    EXPECT_TRUE(std::is_sorted(t.Data.begin(), t.Data.end(), [](auto& a, auto& b) { return a.H < b.H; }));
    const int32_t N = mdr.GetUpCount();
    const double top = mdr.Data[static_cast<size_t>(N - 1)].valPressure;
    // Every standard surface the ascent passed, once.
    int standards = 0;
    for (double p : kStandardSurfaces) {
        const bool reached = p >= top && p <= mdr.FStation.valPressure;
        const auto n = std::count_if(t.Data.begin(), t.Data.end(), [&](auto& r) {
            return (r.flg & kLevelStandard) != 0 && (r.flg & kLevelKeptBelowGround) == 0 && r.P == p;
        });
        EXPECT_EQ(n, reached ? 1 : 0) << p;
        standards += reached ? 1 : 0;
    }
    EXPECT_GE(standards, fc.name == "burst_150hpa" ? 8 : 11);
    // The tropopauses of the records, each a row of its own kind at the sample's height.
    int ascendingTropopauses = 0;
    for (int k = 0; k < mdr.TropopausesCount; ++k) {
        const TTropopauseRec tr = mdr.Tropopauses[static_cast<size_t>(k)];
        if (!tr.isSet || tr.DataIndex >= N) continue;
        ++ascendingTropopauses;
        const double h = mdr.Data[static_cast<size_t>(tr.DataIndex)].HeightTelegram();
        EXPECT_TRUE(
            std::any_of(t.Data.begin(), t.Data.end(),
                        [&](auto& r) { return (r.flg & kLevelTropopause) != 0 && r.H == h && r.s == "53"; }))
            << "tropopause at " << h;
    }
    EXPECT_GE(ascendingTropopauses, fc.name == "two_tropopauses_jet" ? 2 : 1);
    // Significant points of all four kinds and at least one maximum wind below 100 hPa.
    for (uint32_t bit : {kLevelTemperature, kLevelHumidity, kLevelWind, kLevelWindDirection})
        EXPECT_TRUE(std::any_of(t.Data.begin(), t.Data.end(),
                                [&](auto& r) {
                                    return (r.flg & bit) != 0 && (r.flg & kLevelSurface) == 0 &&
                                           (r.flg & kLevelLowerPartEnd) == 0;
                                }))
            << std::hex << bit;
    BuildMaxWindLists(t, mdr, false, s);
    EXPECT_GE(t.MaxWindsSorted_near100hpa.count(), 1);
    // Values stay physical: temperatures, humidities and depressions of every row with a temperature.
    for (const TAE3EXPREcord& r : t.Data) {
        if (r.T == kLevelNoTemperature) continue;
        EXPECT_GT(r.T, -95) << r.H;
        EXPECT_LT(r.T, 45) << r.H;
        EXPECT_GE(r.U, 0) << r.H;
        EXPECT_LE(r.U, 100.5) << r.H;
        EXPECT_GE(r.TD, -0.01) << r.H;
        EXPECT_GE(r.D, 0) << r.H;
        EXPECT_LE(r.D, 360) << r.H;
    }
    // The coded-pressure merge leaves one row per coded pressure.
    MergeByCodedPressure(t);
    for (size_t i = 1; i < t.Data.size(); ++i) {
        if ((t.Data[i].flg & kLevelKeptBelowGround) != 0 || (t.Data[i - 1].flg & kLevelKeptBelowGround) != 0)
            continue;
        EXPECT_NE(t.Data[i].P_KN, t.Data[i - 1].P_KN) << t.Data[i].H;
    }
}

INSTANTIATE_TEST_SUITE_P(Flights, LevelTableFlightTest, ::testing::ValuesIn(ProductFlightCases()),
                         [](const auto& flightCase) { return flightCase.param.name; });

}  // namespace
}  // namespace qm::test
