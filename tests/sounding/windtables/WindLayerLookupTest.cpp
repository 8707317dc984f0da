// Tests of the wind limit and forecast lookups: sectors, rows, the table edges and the stored defaults.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "WindLayersTestSupport.h"
#include "meteocore/sounding/windtables/WindLayerPerformer.h"

namespace qm {
namespace {

using test::Rad;

// Prefix of every option key of the performer's tables.
const std::string P = "TWindLayerPerformer";

// The cases fit sector k of n running from k·360/n − 180/n to k·360/n + 180/n: for n = 8, k = 7
// that is 315 − 22.5 = 292.5 to 337.5.
TEST(WindLimitSectors, SectorZeroIsCentredOnNorth) {
    struct Case {
        int32_t n;
        size_t k;
        double from, to;
    };
    for (const Case c : {Case{8, 0, -22.5, 22.5},
                         {8, 1, 22.5, 67.5},
                         {8, 7, 292.5, 337.5},
                         {4, 0, -45, 45},
                         {4, 3, 225, 315},
                         {1, 0, -180, 180}}) {
        SCOPED_TRACE(std::to_string(c.n) + " sectors, sector " + std::to_string(c.k));
        const std::vector<TLimitAngles> s = WindLimitSectors(c.n);
        ASSERT_EQ(s.size(), static_cast<size_t>(c.n));
        EXPECT_DOUBLE_EQ(s[c.k].angFrom, c.from);
        EXPECT_DOUBLE_EQ(s[c.k].angTo, c.to);
    }
    // Zero sectors give no sectors at all.
    EXPECT_TRUE(WindLimitSectors(0).empty());
}

// Speed table of 3 rows (0, 1000, 3000 m) and 4 sectors (N, E, S, W):
//   N 10 20 40   E 30 20 10   S 0 0 0 (no limit)   W 5 15 25
class WindSpeedLimits : public test::WindLayersTest {
  protected:
    // The store is filled in the constructor, before any test calls make(), so the performer reads
    // this table.
    WindSpeedLimits() {
        // 3 rows and 4 sectors; the row heights and limits follow.
        opt().setint(P + ".WindLimitHC", 3);
        opt().setint(P + ".WindLimitWC", 4);
        opt().setflo(P + ".WindLimitH.index0.h", 0);
        opt().setflo(P + ".WindLimitH.index1.h", 1000);
        opt().setflo(P + ".WindLimitH.index2.h", 3000);
        const double limits[3][4] = {{10, 30, 0, 5}, {20, 20, 0, 15}, {40, 10, 0, 25}};
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 4; ++k)
                opt().setflo(P + ".WindLimitH.index" + std::to_string(j) + ".lim" + std::to_string(k),
                             limits[j][k]);
    }
};

// Between rows the limit is linear: east at 2500 m lies 1500/2000 of the way from 20 at 1000 m to
// 10 at 3000 m, giving 12.5. Above the top the line through the last two rows goes on (east at
// 7000 m: 10 − 4000·0.005 = −10), while below the first row the first row's value holds.
TEST_F(WindSpeedLimits, InterpolatesBetweenRowsAndClampsBelowTheFirst) {
    TWindLayerPerformer& w = make();
    struct Case {
        double h, deg, limit;
        const char* what;
    };
    for (const Case c : {
             Case{0, 0, 10, "at the first row"},
             {1000, 0, 20, "at a middle row"},
             {3000, 0, 40, "at the top row"},
             {500, 0, 15, "between rows 0 and 1"},
             {2000, 0, 30, "between rows 1 and 2"},
             {2500, 90, 12.5, "east, between rows 1 and 2"},
             {-500, 0, 10, "below the first row: the first row's limit"},
             {-3000, 270, 5, "below the first row where the line through the top rows gives -5"},
             {-500, 90, 30, "below the first row where the line through the top rows gives 27.5"},
             {4000, 0, 50, "above the top: the line through the two top rows"},
             {5000, 90, 0, "above the top, falling line"},
             {7000, 90, -10, "above the top, the line runs negative"},
             {1500, 180, 0, "a sector without limits"},
         }) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(w.GetWindLimitByAngle(c.h, Rad(c.deg)), c.limit, 1e-9);
    }
}

// A direction on a boundary belongs to the first sector that holds it: 315 ends W and starts N
// (−45 to 45), and N, column 0, wins; 225 ends S and starts W, and S wins.
TEST_F(WindSpeedLimits, PicksTheFirstSectorHoldingTheDirection) {
    TWindLayerPerformer& w = make();
    // The boundaries below survive the degrees → radians → degrees round trip exactly.
    for (const double deg : {45.0, 315.0, 225.0, 0.0}) ASSERT_EQ(Rad(deg) * 180.0 / 3.1415926, deg);
    // At 1000 m the sectors N, E, S, W have limits 20, 20, 0, 15; at 3000 m 40, 10, 0, 25.
    struct Case {
        double deg, limitAt3000;
        const char* what;
    };
    // Directions are brought into one turn first: −10 and 370 both read as north, and −45.1 as
    // 314.9, inside W.
    for (const Case c : {
             Case{0, 40, "north"},
             {350, 40, "west of north, inside sector 0"},
             {-10, 40, "a negative direction"},
             {370, 40, "more than a full turn"},
             {44.9, 40, "just inside sector 0"},
             {45, 40, "the boundary N/E belongs to the first column, N"},
             {45.1, 10, "just inside sector 1"},
             {225, 0, "the boundary S/W belongs to S"},
             {315, 40, "the boundary W/N through north belongs to N, the first column"},
             {314.9, 25, "just inside W"},
             {-45.1, 25, "west of the boundary given negative"},
         }) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(w.GetWindLimitByAngle(3000, Rad(c.deg)), c.limitAt3000, 1e-9);
    }
    // NaN falls in no sector, so the lookup gives the no-limit value 0.
    EXPECT_EQ(w.GetWindLimitByAngle(3000, std::numeric_limits<double>::quiet_NaN()), 0.0)
        << "a direction in no sector has no limit";
}

// A sample is out of limit only when the limit is above 0 and the speed exceeds it: at 7000 m east
// the limit is −10, and speed 1 is not marked.
TEST_F(WindSpeedLimits, OutOfLimitOnlyAboveAPositiveLimit) {
    TWindLayerPerformer& w = make();
    struct Case {
        double h, v, deg;
        bool out;
        const char* what;
    };
    for (const Case c : {
             Case{1000, 20.1, 0, true, "faster than the limit"},
             {1000, 20, 0, false, "exactly the limit"},
             {1000, 19, 0, false, "slower than the limit"},
             {1000, 500, 180, false, "a limit of 0 never marks a sample"},
             {7000, 1, 90, false, "a negative extrapolated limit never marks a sample"},
             {-3000, 6, 270, true, "below the first row the first row's limit 5 applies"},
             {4000, 50.5, 0, true, "above the top the extended line 50 applies"},
         }) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(w.WindIsOutlimit_radian(c.h, c.v, Rad(c.deg)), c.out);
    }
}

// A stored height of 0 in row j reads as j·1000 m, so rows 1 and 2 lie at 1000 and 2000 m.
TEST_F(WindSpeedLimits, StoredZeroHeightsReadAsTheirRowSteps) {
    opt().setflo(P + ".WindLimitH.index1.h", 0);  // row 1 then lies at 1000 m anyway
    opt().setflo(P + ".WindLimitH.index2.h", 0);  // and row 2 at 2000 m
    TWindLayerPerformer& w = make();
    TrackedLock lock(w.Limits.cs, kLockWindLimits);
    ASSERT_EQ(w.Limits.Count(), 3);
    EXPECT_EQ(w.Limits.Records[0].Height, 0);
    EXPECT_EQ(w.Limits.Records[1].Height, 1000);
    EXPECT_EQ(w.Limits.Records[2].Height, 2000);
}

// Shear table of 3 rows and steps of 250 and 1000 m: step 0 limits 2, 4, 8; step 1 limits 1, 1, 3.
// The stored row heights are nonsense on purpose: rows lie every 500 m whatever is stored.
class WindShearLimits : public test::WindLayersTest {
  protected:
    // 3 rows, 2 height steps (250 and 1000 m) from the keys hdeight0 and hdeight1; every row
    // height is stored as 7777, which the performer ignores.
    WindShearLimits() {
        opt().setint(P + ".GradHeightCountv2", 3);
        opt().setint(P + ".GradDeltaHeight", 2);
        opt().setflo(P + ".hdeight0", 250);
        opt().setflo(P + ".hdeight1", 1000);
        const double limits[3][2] = {{2, 1}, {4, 1}, {8, 3}};
        for (int j = 0; j < 3; ++j) {
            opt().setflo(P + ".GradLimitH.index" + std::to_string(j) + ".h", 7777);
            for (int k = 0; k < 2; ++k)
                opt().setflo(P + ".GradLimitH.index" + std::to_string(j) + ".lim" + std::to_string(k),
                             limits[j][k]);
        }
    }
};

// Rows lie at 0, 500 and 1000 m; step 0 at 250 m gives (2 + 4)/2 = 3, and step 1 at 750 m gives (1
// + 3)/2 = 2. Outside the rows the end row's value holds, unlike the speed table's extended line,
// and a step index outside 0..1 gives 0.
TEST_F(WindShearLimits, InterpolatesInTheStepsColumn) {
    TWindLayerPerformer& w = make();
    EXPECT_EQ(w.GradHeightSteps(), (std::vector<double>{250, 1000}));
    struct Case {
        int32_t index;
        double h, limit;
        const char* what;
    };
    for (const Case c : {
             Case{0, 0, 2, "at the first row"},
             {0, 250, 3, "between rows 0 and 1 (row heights 0, 500)"},
             {0, 500, 4, "at row 1"},
             {0, 750, 6, "between rows 1 and 2"},
             {0, 1000, 8, "at the top row (1000 m, not the stored 7777)"},
             {0, 5000, 8, "above the table: the top row's value"},
             {0, -100, 2, "below the first row: the first row's value"},
             {1, 750, 2, "second step"},
             {2, 750, 0, "a step past the last"},
             {-1, 750, 0, "a negative step index"},
         }) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(w.GetWindLimitByHeight(c.index, c.h), c.limit, 1e-9);
    }
}

// Forecast of 3 points at 0, 1000 and 2000 m (point 2's height stored as 0 reads as 2000):
//   T 15 5 -5   U 80 60 40   wind 2 6 10 m/s from 90 180 270
class ForecastLine : public test::WindLayersTest {
  protected:
    // Point 0's height is not stored and reads as 0; point 2's stored 0 reads as 2000, one 1000 m
    // step per point.
    ForecastLine() {
        opt().setint("prognoz.count", 3);
        opt().setflo("prognoz.height1", 1000);
        opt().setflo("prognoz.height2", 0);
        const double t[] = {15, 5, -5}, u[] = {80, 60, 40}, ws[] = {2, 6, 10}, wd[] = {90, 180, 270};
        for (int i = 0; i < 3; ++i) {
            const std::string n = std::to_string(i);
            opt().setflo("prognozT.value" + n, t[i]);
            opt().setflo("prognozH.value" + n, u[i]);
            opt().setflo("prognozWS.value" + n, ws[i]);
            opt().setflo("prognozWD.value" + n, wd[i]);
        }
    }
};

// Every quantity, the direction included, is interpolated as a plain number: at 500 m the
// direction is halfway between 90 and 180, 135. Above the last point and below the first, the
// whole last point is returned with its own height, 2000.
TEST_F(ForecastLine, InterpolatesEveryQuantityBetweenPoints) {
    TWindLayerPerformer& w = make();
    struct Case {
        double h;
        TPrognozPoint p;
        const char* what;
    };
    for (const Case c : {
             Case{500, {500, 10, 70, 4, 135}, "between points 0 and 1"},
             {1500, {1500, 0, 50, 8, 225}, "between points 1 and 2"},
             {0, {0, 15, 80, 2, 90}, "at the first point"},
             {1000, {1000, 5, 60, 6, 180}, "at a middle point"},
             {2000, {2000, -5, 40, 10, 270}, "at the last point"},
             {2500, {2000, -5, 40, 10, 270}, "above: the last point with its own height"},
             {-100, {2000, -5, 40, 10, 270}, "below the first point: also the last point"},
         }) {
        SCOPED_TRACE(c.what);
        const TPrognozPoint p = w.GetPrognozValue(c.h);
        EXPECT_NEAR(p.Height, c.p.Height, 1e-9);
        EXPECT_NEAR(p.Temp, c.p.Temp, 1e-9);
        EXPECT_NEAR(p.Hum, c.p.Hum, 1e-9);
        EXPECT_NEAR(p.Wind, c.p.Wind, 1e-9);
        EXPECT_NEAR(p.WindDir, c.p.WindDir, 1e-9);
    }
}

TEST_F(ForecastLine, AnEmptyLineGivesAZeroPoint) {
    TWindLayerPerformer& w = make();
    // With no points, any height gives a point whose fields are all 0.
    w.SetPrognozPoints({});
    const TPrognozPoint p = w.GetPrognozValue(1234);
    EXPECT_EQ(p.Height, 0);
    EXPECT_EQ(p.Temp, 0);
    EXPECT_EQ(p.WindDir, 0);
}

using WindLayerDefaults = test::WindLayersTest;

// The defaults: 21 speed rows every 1000 m with 8 sectors of 0, 51 gradient rows ending at 25000 m
// (every 500 m), steps of 500, 1000, 2000 and 3000 m, and 21 forecast points ending at 20000 m.
TEST_F(WindLayerDefaults, AnEmptyStoreGivesTheDefaultTables) {
    TWindLayerPerformer& w = make();
    {
        TrackedLock lock(w.Limits.cs, kLockWindLimits);
        ASSERT_EQ(w.Limits.Count(), 21);
        ASSERT_EQ(w.Limits.ACount(), 8);
        for (int32_t j = 0; j < 21; ++j) {
            EXPECT_EQ(w.Limits.Records[static_cast<size_t>(j)].Height, 1000.0 * j);
            EXPECT_EQ(w.Limits.Records[static_cast<size_t>(j)].Limits, std::vector<double>(8, 0.0));
        }
    }
    {
        TrackedLock lock(w.MaxGrad.cs, kLockWindGradLimits);
        ASSERT_EQ(w.MaxGrad.Count(), 51);
        EXPECT_EQ(w.MaxGrad.dHeights, (std::vector<double>{500, 1000, 2000, 3000}));
        EXPECT_EQ(w.MaxGrad.Records[50].Height, 25000);
        EXPECT_EQ(w.MaxGrad.Records[50].LimitsCount(), 4);
    }
    const std::vector<TPrognozPoint> points = w.PrognozPoints();
    ASSERT_EQ(points.size(), 21u);
    EXPECT_EQ(points[20].Height, 20000);
    EXPECT_EQ(points[20].Temp, 0);
    // Nothing is marked out of limit while every limit is 0.
    EXPECT_FALSE(w.WindIsOutlimit_radian(5000, 1000, Rad(90)));
}

// Counts of 0 or less take the defaults (21, 8, 51, 4, 21); counts over the maximum are cut to it,
// the step count to 10; counts in range are taken as stored.
TEST_F(WindLayerDefaults, BadStoredCountsTakeDefaultsOrCaps) {
    struct Case {
        int64_t rows, sectors, gradRows, steps, points;
        int32_t wantRows, wantSectors, wantGradRows, wantSteps, wantPoints;
    };
    for (const Case c : {Case{0, -3, -1, 0, -7, 21, 8, 51, 4, 21},
                         Case{100000, 5000, 1LL << 40, 12, 99999, kMaxWindLimitRows, kMaxWindLimitSectors,
                              kMaxGradLimitRows, 10, kMaxPrognozPoints},
                         Case{2, 3, 4, 5, 6, 2, 3, 4, 5, 6}}) {
        SCOPED_TRACE(std::to_string(c.rows) + " rows stored");
        opt().setint(P + ".WindLimitHC", c.rows);
        opt().setint(P + ".WindLimitWC", c.sectors);
        opt().setint(P + ".GradHeightCountv2", c.gradRows);
        opt().setint(P + ".GradDeltaHeight", c.steps);
        opt().setint("prognoz.count", c.points);
        TWindLayerPerformer& w = make();
        EXPECT_EQ(w.Limits.Count(), c.wantRows);
        EXPECT_EQ(w.Limits.ACount(), c.wantSectors);
        EXPECT_EQ(w.MaxGrad.Count(), c.wantGradRows);
        EXPECT_EQ(w.MaxGrad.dhCount(), c.wantSteps);
        EXPECT_EQ(w.Prognoz.count(), c.wantPoints);
    }
}

// The step count says how many hdeightN keys are read; hdeight1 is absent here and reads as 0.
TEST_F(WindLayerDefaults, StoredStepCountReadsTheStepKeysAbsentOnesAsZero) {
    opt().setint(P + ".GradDeltaHeight", 3);
    opt().setflo(P + ".hdeight0", 100);
    opt().setflo(P + ".hdeight2", 700);
    TWindLayerPerformer& w = make();
    EXPECT_EQ(w.GradHeightSteps(), (std::vector<double>{100, 0, 700}));
}

}  // namespace
}  // namespace qm
