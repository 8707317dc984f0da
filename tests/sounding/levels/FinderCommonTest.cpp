// The finder's common rules: the line deviation, the criteria below and above the tropopause, the thinning
// pass and what it keeps.
#include <gtest/gtest.h>

#include "meteocore/sounding/levels/FinderCommon.h"
#include "meteocore/sounding/levels/PointFinder.h"
#include "tests/sounding/levels/LevelsTestSupport.h"

namespace qm {
namespace {

using test::LevelsRecord;
using test::TLevelRow;

TEST(LineDeviation, SlopedFlatAndVerticalLines) {
    struct Case {
        double ya, yb, ha, hb, hi, yi, expected;
    };
    // The deviation is the distance from the value to the line through both ends at height hi: at
    // 50 the line gives 5, so 8 is 3 off. At 25 the line gives 2.5, so 0 is 2.5 off.
    for (const Case c :
         {Case{0, 10, 0, 100, 50, 5, 0}, Case{0, 10, 0, 100, 50, 8, 3}, Case{0, 10, 0, 100, 25, 0, 2.5},
          // A flat line is judged by the value alone.
          Case{4, 4, 0, 0, 7, 1, 3}, Case{4, 4, 0, 100, 50, 4.5, 0.5},
          // Two ends at one height: a vertical segment, no division by zero.
          Case{0, 10, 50, 50, 50, 5, 0}, Case{0, 10, 50, 50, 50, 12, 2}, Case{0, 10, 50, 50, 50, -1, 1}}) {
        SCOPED_TRACE(testing::Message() << c.ya << ".." << c.yb << " at " << c.hi << " value " << c.yi);
        EXPECT_DOUBLE_EQ(LineDeviation(c.ya, c.yb, c.ha, c.hb, c.hi, c.yi), c.expected);
    }
}

TEST(FinderSettings, CriteriaFromOptionsAndDefaults) {
    // Read(nullptr) gives the defaults; the second argument of Criterion selects the
    // above-tropopause value.
    const TFinderSettings defaults = TFinderSettings::Read(nullptr);
    EXPECT_EQ(defaults.method, kFinderMethodExtremes);
    EXPECT_DOUBLE_EQ(defaults.Criterion(kListTemperature, false), 0.9);
    EXPECT_DOUBLE_EQ(defaults.Criterion(kListTemperature, true), 2);
    EXPECT_DOUBLE_EQ(defaults.Criterion(kListHumidity, false), 15);
    EXPECT_DOUBLE_EQ(defaults.Criterion(kListWindSpeed, true), 5);
    EXPECT_DOUBLE_EQ(defaults.Criterion(kListWindDirection, false), 10);
    // List 4 has no criterion, and 9999 is returned for it.
    EXPECT_DOUBLE_EQ(defaults.Criterion(4, false), 9999);

    LevelsRecord rec;
    rec.options().setflo(kOptSpecSpeedErr, 3.5);
    rec.options().setflo(kOptSpecDirErrAbove, 12);
    rec.options().setint(kOptSpecpointsMethod, 2);
    const TFinderSettings s = TFinderSettings::Read(&rec.options());
    EXPECT_EQ(s.method, 2);
    EXPECT_DOUBLE_EQ(s.Criterion(kListWindSpeed, false), 3.5);
    EXPECT_DOUBLE_EQ(s.Criterion(kListWindDirection, true), 12);
}

TEST(FinderView, CriterionSwitchesAboveTheFirstTropopause) {
    LevelsRecord rec;
    rec.Append(test::ClimbingRows(20, 100, 10000));
    TMeteoDataRecords& mdr = rec.mdr();
    const TFinderSettings s = TFinderSettings::Read(&rec.options());
    const TFinderView view(mdr, s);
    // Until a tropopause is recorded, no index counts as above it, not even the top row 19.
    EXPECT_FALSE(view.AboveFirstTropopause(19));
    mdr.Tropopauses[0].isSet = true;
    mdr.Tropopauses[0].Height = 10500;
    mdr.Tropopauses[0].DataIndex = 5;
    mdr.TropopausesCount = 1;
    // Above means strictly past the tropopause's data index, so index 5 is still below it.
    EXPECT_FALSE(view.AboveFirstTropopause(5));
    EXPECT_TRUE(view.AboveFirstTropopause(6));
    EXPECT_DOUBLE_EQ(view.CriterionAt(kListHumidity, 5), 15);
    rec.options().setflo(kOptSpecHumiErrAbove, 25);
    const TFinderSettings s2 = TFinderSettings::Read(&rec.options());
    // The changed option is seen through a fresh Read and a new view.
    EXPECT_DOUBLE_EQ(TFinderView(mdr, s2).CriterionAt(kListHumidity, 6), 25);

    // The temperature set above the tropopause needs the pass to have entered it and two points.
    double band = 0, thick = 0;
    // Pass index −1, before any point has been passed, gets the criterion for below the
    // tropopause.
    EXPECT_DOUBLE_EQ(GetCriteriaAsTemp(view, -1, 10, band, thick), 0.9);
    TSpecPointsRecords& l0 = mdr.SpecPoints[0];
    l0.AddSpecPointIndex(0, sptAutomatic, true);
    l0.AddSpecPointIndex(5, sptTropopause, true);
    l0.LATpi = 0;
    EXPECT_DOUBLE_EQ(GetCriteriaAsTemp(view, 1, 10, band, thick), 0.9) << "seen from the tropopause point";
    l0.AddSpecPointIndex(8, sptAutomatic, true);
    // Point 2 is the one at data index 8, past the tropopause point, so data index 10 gets the
    // above value of 2.
    EXPECT_DOUBLE_EQ(GetCriteriaAsTemp(view, 2, 10, band, thick), 2);
    EXPECT_DOUBLE_EQ(GetCriteriaAsTemp(view, 2, 4, band, thick), 0.9) << "below the tropopause";
}

TEST(ThinSpecPoints, DeletesOnlyRedundantAutomaticPoints) {
    LevelsRecord rec;
    std::vector<TLevelRow> rows = test::ClimbingRows(41, 10);
    // A straight temperature line with one bend at sample 20.
    for (size_t i = 0; i < rows.size(); ++i) {
        const double x = static_cast<double>(i);
        // Both pieces meet at 18 when x is 20, so the line bends there without a jump.
        rows[i].t = x <= 20 ? 20.0 - 0.1 * x : 18.0 + 0.2 * (x - 20.0);
    }
    rec.Append(rows);
    TSpecPointsRecords& l0 = rec.mdr().SpecPoints[0];
    // Automatic points on the straight parts are redundant; the bend, the manual and the tropopause stay.
    for (const int32_t i : {0, 5, 10, 20, 25, 30, 35, 39}) l0.AddSpecPointIndex(i, sptAutomatic, true);
    l0.AddSpecPointIndex(15, sptManual, true);
    l0.AddSpecPointIndex(33, sptTropopause, true);
    FinishSpecPointList(rec.mdr(), 0);
    EXPECT_EQ(rec.Indexes(0), (std::vector<int32_t>{0, 15, 20, 33, 39}));
}

TEST(ThinSpecPoints, KeepsSaturationMarks) {
    LevelsRecord rec;
    std::vector<TLevelRow> rows = test::ClimbingRows(30, 10);
    // A constant humidity of 80 makes every inner point redundant by value, so only the attributes
    // can keep points 10 and 20.
    for (TLevelRow& r : rows) r.u = 80;
    rec.Append(rows);
    TSpecPointsRecords& l1 = rec.mdr().SpecPoints[1];
    for (const int32_t i : {0, 10, 20, 28}) l1.AddSpecPointIndex(i, sptAutomatic, true);
    // Data[1] and Data[2] are the points at 10 and 20, in the order they were added.
    l1.Data[1].Attribute = spec_tag::kSaturated;
    l1.Data[2].Attribute = spec_tag::kSaturationEnd;
    FinishSpecPointList(rec.mdr(), 1);
    EXPECT_EQ(rec.Indexes(1), (std::vector<int32_t>{0, 10, 20, 28}));
    // With the saturation end mark replaced by kExtremum, point 20 becomes removable, and a second
    // pass over the same list drops it.
    l1.Data[2].Attribute = spec_tag::kExtremum;
    FinishSpecPointList(rec.mdr(), 1);
    EXPECT_EQ(rec.Indexes(1), (std::vector<int32_t>{0, 10, 28}));
}

}  // namespace
}  // namespace qm
