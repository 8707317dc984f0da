// Temperature and humidity points by extremes: the first sample, gradient sign changes, isotherm candidates,
// the tropopause entry, saturation marks, reconstruction within the criteria and the live search resuming.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "meteocore/sounding/levels/FinderCommon.h"
#include "meteocore/sounding/levels/PointFinder.h"
#include "meteocore/sounding/levels/Tropopauses.h"
#include "tests/sounding/levels/LevelsTestSupport.h"

namespace qm {
namespace {

using test::LevelsRecord;
using test::TLevelRow;

int32_t TagAt(LevelsRecord& rec, int id, int32_t sample) {
    for (const TSpecPoint& p : rec.Points(id))
        if (p.DataIndex == sample) return p.Attribute;
    return -1;
}

// Temperature along straight pieces between (height, value) knots.
double Piecewise(const std::vector<std::pair<double, double>>& knots, double h) {
    if (h <= knots.front().first) return knots.front().second;
    for (size_t k = 1; k < knots.size(); ++k) {
        if (h <= knots[k].first) {
            const auto [h0, t0] = knots[k - 1];
            const auto [h1, t1] = knots[k];
            return t0 + (h - h0) * (t1 - t0) / (h1 - h0);
        }
    }
    return knots.back().second;
}

std::vector<TLevelRow> KnotRows(int n, double step, const std::vector<std::pair<double, double>>& knots) {
    std::vector<TLevelRow> rows = test::ClimbingRows(n, step, 0);
    for (TLevelRow& r : rows) r.t = Piecewise(knots, r.h);
    return rows;
}

TEST(TempHumiPoints, ShortProfilesGetNothingLongerOnesStartAtSampleZero) {
    LevelsRecord rec;
    rec.Append(test::ClimbingRows(2));
    SearchAllSpecPoints(rec.mdr(), kSearchToEnd);
    EXPECT_TRUE(rec.Points(0).empty());
    EXPECT_TRUE(rec.Points(1).empty());

    rec.Append(test::ClimbingRows(30, 5, 160));
    SearchSpecPoints(rec.mdr(), 0, kSearchToEnd);
    SearchSpecPoints(rec.mdr(), 1, kSearchToEnd);
    for (const int id : {0, 1}) {
        ASSERT_FALSE(rec.Points(id).empty());
        EXPECT_EQ(rec.Points(id)[0].DataIndex, 0);
        EXPECT_EQ(rec.Points(id)[0].Attribute, spec_tag::kFirstSample);
    }
}

TEST(TempHumiPoints, ExtremesNeedANonZeroPreviousGradient) {
    // A fall, a flat stretch, then a rise: the fall ending in the flat stretch is a sign change after a
    // non-zero gradient and places a point; the rise after it follows a zero gradient and places none.
    LevelsRecord flat;
    flat.Append(KnotRows(60, 10, {{0, 10}, {200, 8}, {300, 8}, {590, 11}}));
    SearchSpecPoints(flat.mdr(), 0, kSearchToEnd);
    EXPECT_EQ(TagAt(flat, 0, 20), spec_tag::kExtremum);
    EXPECT_NE(TagAt(flat, 0, 30), spec_tag::kExtremum);

    LevelsRecord turn;
    turn.Append(KnotRows(60, 10, {{0, 10}, {300, 7}, {590, 10}}));
    SearchSpecPoints(turn.mdr(), 0, kSearchToEnd);
    EXPECT_EQ(TagAt(turn, 0, 30), spec_tag::kExtremum);
}

TEST(TempHumiPoints, IsothermCandidatesCollapseOrAreKeptWithRestoration) {
    struct Case {
        const char* name;
        double layerTop;  // m, the candidate's last extreme inside the band
        bool kept;
    };
    for (const Case c :
         {Case{"thin layer collapses", 1120, false}, Case{"thick layer is kept", 1400, true}}) {
        SCOPED_TRACE(c.name);
        LevelsRecord rec;
        // A minimum at 1000 m, a maximum 0.95 °C warmer at 1100 m and a minimum back at 8 °C at the layer's
        // top: extremes within the 1 °C band. Then a rise of 2 °C leaves the band at the next extreme.
        const double top = c.layerTop;
        rec.Append(
            KnotRows(300, 10, {{0, 15}, {1000, 8}, {1100, 8.95}, {top, 8}, {top + 300, 10}, {2990, -5}}));
        SearchSpecPoints(rec.mdr(), 0, kSearchToEnd);
        const std::vector<TSpecPoint> pts = rec.Points(0);
        const auto has = [&](int32_t tag) {
            return std::any_of(pts.begin(), pts.end(),
                               [tag](const TSpecPoint& p) { return p.Attribute == tag; });
        };
        EXPECT_FALSE(has(spec_tag::kIsothermSecond)) << "no candidate is left open";
        const int32_t topSample = static_cast<int32_t>(top / 10);
        if (c.kept) {
            EXPECT_EQ(TagAt(rec, 0, 100), spec_tag::kIsothermFirst);
            EXPECT_EQ(TagAt(rec, 0, topSample), spec_tag::kIsothermLast);
            // The maximum inside misses the layer's line by 0.95 °C: restoration puts it back.
            EXPECT_EQ(TagAt(rec, 0, 110), spec_tag::kIsothermRestored);
        } else {
            EXPECT_EQ(TagAt(rec, 0, 100), spec_tag::kExtremum);
            EXPECT_FALSE(has(spec_tag::kIsothermLast));
            EXPECT_FALSE(has(spec_tag::kIsothermRestored));
            EXPECT_EQ(TagAt(rec, 0, topSample), -1) << "the candidate's points went with it";
        }
    }
}

TEST(TempHumiPoints, ANewTropopauseRemovesAutomaticPointsAboveButNotTheOperators) {
    LevelsRecord rec;
    std::vector<TLevelRow> rows = test::ClimbingRows(700, 25, 0);
    for (TLevelRow& r : rows) r.t = r.h < 11000 ? 15 - 6.5 * r.h / 1000 : -56.5;
    // Warm steps above the break give the pass points there before the tropopause is known.
    for (size_t i = 445; i < rows.size(); ++i) rows[i].t += (i / 15) % 2 == 0 ? 0.0 : 1.5;
    rec.Append(rows);
    TMeteoDataRecords& mdr = rec.mdr();
    mdr.SpecPoints[0].AddSpecPointIndex(500, sptManual, true);
    SearchSpecPoints(mdr, 0, kSearchToEnd);
    ASSERT_EQ(mdr.TropopausesCount, 0);
    const std::vector<TSpecPoint> before = rec.Points(0);
    RefindTropopausesOf(mdr, -1);
    ASSERT_EQ(mdr.TropopausesCount, 1);
    const int32_t e = mdr.Tropopauses[0].DataIndex;
    const auto above = [e](const std::vector<TSpecPoint>& pts) {
        return std::count_if(pts.begin(), pts.end(), [e](const TSpecPoint& p) {
            return p.DataIndex > e && p.PointType == sptAutomatic;
        });
    };
    ASSERT_GT(above(before), 5);
    // The next sample's run enters the tropopause.
    TLevelRow next = rows.back();
    next.h += 25;
    rec.Append(next);
    SearchSpecPoints(mdr, 0, kSearchToEnd);
    const std::vector<TSpecPoint> after = rec.Points(0);
    EXPECT_LE(above(after), 2) << "only what the rest of this run placed again";
    EXPECT_EQ(TagAt(rec, 0, e), spec_tag::kIsothermFirst);
    EXPECT_EQ(mdr.SpecPoints[0].LATpi, 0);
    bool manualKept = false;
    for (const TSpecPoint& p : after) manualKept |= p.DataIndex == 500 && p.PointType == sptManual;
    EXPECT_TRUE(manualKept);
}

TEST(TempHumiPoints, SaturationIsMarkedAndSurvivesThinning) {
    LevelsRecord rec;
    std::vector<TLevelRow> rows = test::ClimbingRows(400, 10, 0);
    for (TLevelRow& r : rows)
        r.u = Piecewise({{0, 60}, {1000, 99}, {1200, 100}, {1600, 100}, {1800, 97}, {3990, 40}}, r.h);
    rec.Append(rows);
    rec.OwnedBy(dcsCompleted);
    SearchSpecPoints(rec.mdr(), 1, kSearchToEnd);
    int32_t first = -1, last = -1;
    for (const TSpecPoint& p : rec.Points(1)) {
        if (p.Attribute == spec_tag::kSaturated && first < 0) first = p.DataIndex;
        if (p.Attribute == spec_tag::kSaturationEnd) last = p.DataIndex;
    }
    ASSERT_GE(first, 0);
    ASSERT_GE(last, 0);
    EXPECT_GE(rows[static_cast<size_t>(first)].u, 99.5);
    EXPECT_LT(rows[static_cast<size_t>(first) - 1].u, 99.5);
    EXPECT_GE(rows[static_cast<size_t>(last)].u, 99.5);
    EXPECT_LT(rows[static_cast<size_t>(last) + 1].u, 99.5);
    FinishSpecPointList(rec.mdr(), 1);
    EXPECT_EQ(TagAt(rec, 1, first), spec_tag::kSaturated);
    EXPECT_EQ(TagAt(rec, 1, last), spec_tag::kSaturationEnd);
}

// A random sounding: a troposphere with wiggles and inversions, a stratosphere, humidity that wanders and
// sometimes saturates.
std::vector<TLevelRow> RandomSounding(uint32_t seed, int n) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> step(0, 1);
    std::uniform_real_distribution<double> uni(0, 1);
    std::vector<TLevelRow> rows = test::ClimbingRows(n, 6, 150);
    double lapse = 6.5, t = 15, u = 70, du = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (uni(rng) < 0.01) lapse = 6.5 + 6 * step(rng);
        if (uni(rng) < 0.02) du = 0.6 * step(rng);
        if (i > 0) {
            t -= lapse * 6 / 1000;
            u = std::clamp(u + du + 0.3 * step(rng), 2.0, 100.0);
        }
        rows[i].t = t;
        rows[i].u = u;
    }
    return rows;
}

// Every sample lies within the criterion of the straight line between the points around it.
void ExpectReconstruction(LevelsRecord& rec, int id, double crit) {
    const std::vector<TSpecPoint> pts = rec.Points(id);
    ASSERT_GE(pts.size(), 2u);
    const TFinderSettings s = TFinderSettings::Read(&rec.options());
    const TFinderView view(rec.mdr(), s);
    for (size_t k = 0; k + 1 < pts.size(); ++k) {
        const int32_t a = pts[k].DataIndex, b = pts[k + 1].DataIndex;
        for (int32_t i = a + 1; i < b; ++i)
            ASSERT_LE(view.Deviation(id, a, b, i), crit + 1e-9)
                << "list " << id << " sample " << i << " between " << a << " and " << b;
    }
}

TEST(TempHumiPoints, PointsReproduceTheProfileWithinTheCriteria) {
    for (const uint32_t seed : {11u, 12u, 13u, 14u, 15u}) {
        SCOPED_TRACE(seed);
        LevelsRecord rec;
        // One criterion on both sides of the tropopause, so the property holds with a single value.
        rec.options().setflo(kOptSpecTempErrAbove, 0.9);
        rec.options().setflo(kOptSpecHumiErrAbove, 15);
        rec.Append(RandomSounding(seed, 3000));
        rec.OwnedBy(dcsCompleted);
        RefindTropopausesOf(rec.mdr(), -1);
        SearchSpecPoints(rec.mdr(), 0, kSearchToEnd);
        SearchSpecPoints(rec.mdr(), 1, kSearchToEnd);
        // The completed flight's last usable sample closes both lists.
        const int32_t lastUsable = FinderSampleCount(rec.mdr()) - 1;
        for (const int id : {0, 1}) {
            ASSERT_FALSE(rec.Points(id).empty());
            EXPECT_EQ(rec.Points(id).back().DataIndex, lastUsable);
        }
        ExpectReconstruction(rec, 0, 0.9);
        ExpectReconstruction(rec, 1, 15);
    }
}

// The live flight resumes each run where the previous stopped; the lists are those of runs that re-examine
// every sample since the last point.
TEST(TempHumiPoints, LiveSearchResumesToTheSameLists) {
    for (const uint32_t seed : {21u, 22u}) {
        SCOPED_TRACE(seed);
        const std::vector<TLevelRow> rows = RandomSounding(seed, 1500);
        LevelsRecord live, forgetful;
        live.OwnedBy(dcsFly).lag = 10;
        forgetful.OwnedBy(dcsFly).lag = 10;
        for (const TLevelRow& r : rows) {
            live.Append(r);
            forgetful.Append(r);
            for (const int id : {0, 1}) {
                SearchSpecPoints(live.mdr(), id, kSearchToEnd);
                forgetful.mdr().SpecPoints[static_cast<size_t>(id)].PassNote.reset();
                SearchSpecPoints(forgetful.mdr(), id, kSearchToEnd);
            }
        }
        for (const int id : {0, 1}) {
            const std::vector<TSpecPoint> a = live.Points(id), b = forgetful.Points(id);
            ASSERT_EQ(a.size(), b.size()) << id;
            for (size_t k = 0; k < a.size(); ++k) {
                EXPECT_EQ(a[k].DataIndex, b[k].DataIndex);
                EXPECT_EQ(a[k].Attribute, b[k].Attribute);
            }
            EXPECT_GT(a.size(), 10u);
        }
    }
}

}  // namespace
}  // namespace qm
