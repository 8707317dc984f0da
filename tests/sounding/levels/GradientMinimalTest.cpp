// The gradient-change method (0) and the minimal method (2): the minimal method against a plain
// maximum-deviation splitting written here, whole and sample by sample; the maximum-wind levels; the sweep's
// fixed temperature limits, the ground point and the pre-pass windows of method 0; and that what the finder
// keeps between runs never changes a result.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "meteocore/sounding/levels/DeviationIndex.h"
#include "meteocore/sounding/levels/FinderCommon.h"
#include "meteocore/sounding/levels/FinderMemo.h"
#include "meteocore/sounding/levels/PointFinder.h"
#include "tests/sounding/levels/LevelsTestSupport.h"

namespace qm {
namespace {

using test::LevelsRecord;
using test::TLevelRow;

// ---- the plain splitting the minimal method must agree with ----

// Rule B written out: a flat line is judged by the value alone; two ends at one height make a vertical
// segment, missed only by values outside it.
double PlainDeviation(double ya, double yb, double ha, double hb, double hi, double yi) {
    if (ya == yb) return std::abs(ya - yi);
    if (ha == hb) {
        const double lo = std::min(ya, yb), up = std::max(ya, yb);
        return yi < lo ? lo - yi : (yi > up ? yi - up : 0);
    }
    return std::abs(ya + (hi - ha) * (yb - ya) / (hb - ha) - yi);
}

double ValueOf(const TLevelRow& r, int kind) {
    return kind == kListTemperature ? r.t : r.u;
}

// Splits (0, end) at the first sample of largest deviation from the line through the segment's ends while
// it misses by more than the criterion of the segment's lower end (the above-tropopause one when that end
// is higher than `trop`), and goes on in both halves.
std::set<int32_t> PlainSplits(const std::vector<TLevelRow>& rows, int kind, int32_t end, double below,
                              double above, double trop) {
    std::set<int32_t> out;
    std::vector<std::pair<int32_t, int32_t>> todo{{0, end}};
    while (!todo.empty()) {
        const auto [a, b] = todo.back();
        todo.pop_back();
        const TLevelRow& ra = rows[static_cast<size_t>(a)];
        const TLevelRow& rb = rows[static_cast<size_t>(b)];
        int32_t best = -1;
        double bestDev = -1;
        for (int32_t i = a + 1; i < b; ++i) {
            const TLevelRow& ri = rows[static_cast<size_t>(i)];
            const double d =
                PlainDeviation(ValueOf(ra, kind), ValueOf(rb, kind), ra.h, rb.h, ri.h, ValueOf(ri, kind));
            if (d > bestDev) {
                bestDev = d;
                best = i;
            }
        }
        if (best < 0 || !(bestDev > (ra.h > trop ? above : below))) continue;
        out.insert(best);
        todo.emplace_back(a, best);
        todo.emplace_back(best, b);
    }
    return out;
}

// The automatic points the minimal method must leave: sample 0 and the splits, except where a point of
// another type already stands.
std::set<int32_t> ExpectedAutomatic(LevelsRecord& rec, const std::vector<TLevelRow>& rows, int kind,
                                    int32_t end) {
    TMeteoDataRecords& mdr = rec.mdr();
    const TFinderSettings s = TFinderSettings::Read(&rec.options());
    const double trop = mdr.TropopausesCount > 0 ? mdr.Tropopauses[0].Height : 99000;
    std::set<int32_t> want = PlainSplits(rows, kind, end, s.below[static_cast<size_t>(kind)],
                                         s.above[static_cast<size_t>(kind)], trop);
    want.insert(0);
    for (const TSpecPoint& p : rec.Points(kind))
        if (p.PointType != sptAutomatic) want.erase(p.DataIndex);
    return want;
}

std::set<int32_t> AutomaticOf(LevelsRecord& rec, int id) {
    std::set<int32_t> out;
    for (const TSpecPoint& p : rec.Points(id)) {
        if (p.PointType != sptAutomatic) continue;
        out.insert(p.DataIndex);
        EXPECT_EQ(p.Attribute, 0) << "automatic point at " << p.DataIndex;
    }
    return out;
}

// ---- generated profiles ----

// A climbing profile with the awkward parts of real ones: values quantised (so that deviations tie), layers
// of changing lapse rate and inversions, heights that stall for a sample or dip a little, humidity layers and
// a jet in the wind. Pressure follows the height (optionally squeezed so that a few hundred samples span
// tens of hPa windows).
std::vector<TLevelRow> GeneratedProfile(uint32_t seed, int n, double pressureScale = 1) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    std::normal_distribution<double> noise(0, 1);
    std::vector<TLevelRow> rows;
    rows.reserve(static_cast<size_t>(n));
    double h = 150, t = 15, u = 70, d = 200, lapse = -0.0065, humTrend = 0;
    for (int i = 0; i < n; ++i) {
        if (i > 0) {
            const double r = unit(rng);
            const double step = r < 0.04 ? 0 : (r < 0.05 && i > 20 ? -1.5 : 3 + 4 * unit(rng));
            h += step;
            if (unit(rng) < 0.02) lapse = (unit(rng) < 0.25 ? 0.012 : -0.009) * unit(rng);
            if (unit(rng) < 0.03) humTrend = (unit(rng) - 0.5) * 0.4;
            t += lapse * step + 0.03 * noise(rng);
            u = std::clamp(u + humTrend * step * 0.2 + 0.3 * noise(rng), 1.0, 100.0);
            d += 0.2 * noise(rng) + 0.05;
        }
        TLevelRow row;
        row.h = h;
        row.t = std::round(t * 20) / 20;
        row.u = std::round(u * 2) / 2;
        const double jet = 40 * std::exp(-std::pow((h - 2500) / 600, 2));
        row.v = std::max(0.0, std::round((5 + jet + 0.8 * noise(rng)) * 10) / 10);
        row.d = d;
        row.p = 1013.25 - (1013.25 - test::StandardPressureAt(h)) * pressureScale;
        rows.push_back(row);
    }
    return rows;
}

// A straight temperature line on exact binary values with two equal bumps: their deviations tie exactly.
std::vector<TLevelRow> TiedBumps(int n) {
    std::vector<TLevelRow> rows = test::ClimbingRows(n, 4, 100);
    for (int i = 0; i < n; ++i) {
        TLevelRow& r = rows[static_cast<size_t>(i)];
        r.t = 20 - i / 8.0 + (i == n * 3 / 10 || i == n * 7 / 10 ? 2 : 0);
        r.u = 60 + (i % 17 == 0 ? 20 : 0);
    }
    return rows;
}

void UseMethod(LevelsRecord& rec, int64_t method) {
    rec.options().setint(kOptSpecpointsMethod, method);
}

// ---- the farthest-sample search ----

bool SameDouble(double a, double b) {
    return std::isnan(a) ? std::isnan(b) : std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

TEST(FarthestSample, ProbeComputesTheFindersDeviationBitForBit) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> any(-1e4, 1e4);
    const double specials[] = {0.0,
                               -0.0,
                               1.0,
                               1e-300,
                               1e300,
                               std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN()};
    const auto pick = [&](int k) {
        const int r = static_cast<int>(rng() % 10);
        return r < 2 ? specials[static_cast<size_t>(k) % 7] : any(rng);
    };
    for (int n = 0; n < 20000; ++n) {
        double ha = pick(n), ya = pick(n + 1), hb = pick(n + 2), yb = pick(n + 3);
        const double h = pick(n + 4), y = pick(n + 5);
        if (n % 5 == 0) yb = ya;  // flat lines
        if (n % 7 == 0) hb = ha;  // both ends at one height
        SCOPED_TRACE(testing::Message() << ha << " " << ya << " " << hb << " " << yb << " " << h << " " << y);
        ASSERT_TRUE(SameDouble(TLineProbe::Restoration(ha, ya, hb, yb).Deviation(h, y),
                               LineDeviation(ya, yb, ha, hb, h, y)));
        const double sweep =
            ha == hb ? std::abs(ya + (h - ha) * 1000 - y) : LineDeviation(ya, yb, ha, hb, h, y);
        ASSERT_TRUE(SameDouble(TLineProbe::Sweep(ha, ya, hb, yb).Deviation(h, y), sweep));
    }
}

// The index over profiles that make a plain scan's answer hard to reproduce: ties of quantised values,
// heights that stall or dip, values that are not numbers or infinite, a constant stretch. Every search, plain
// or kept from call to call, must give the plain scan's first sample of largest deviation and the same
// deviation, and say whether any sample misses a line by more than a limit set right at that deviation.
TEST(FarthestSample, IndexAgreesWithAPlainScan) {
    struct Case {
        const char* name;
        std::vector<TLevelRow> rows;
    };
    std::vector<Case> cases;
    cases.push_back({"generated", GeneratedProfile(71, 1500)});
    std::vector<TLevelRow> odd = GeneratedProfile(72, 1500);
    odd[400].t = std::numeric_limits<double>::quiet_NaN();
    odd[900].t = std::numeric_limits<double>::infinity();
    for (size_t i = 1000; i < 1300; ++i) odd[i].t = 4;
    cases.push_back({"not a number, infinite, constant", odd});
    cases.push_back({"tied bumps", TiedBumps(1500)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LevelsRecord rec;
        rec.Append(c.rows);
        const TFinderSettings settings = TFinderSettings::Read(&rec.options());
        const TFinderView view(rec.mdr(), settings);
        const int32_t n = view.Count();
        const auto plain = [&](const TLineProbe& line, int32_t a, int32_t b) {
            TFarthestSample best;
            for (int32_t i = a + 1; i < b; ++i) {
                const double d = line.Deviation(view.H(i), view.Value(kListTemperature, i));
                if (d > best.deviation) best = {i, d};
            }
            return best;
        };
        const auto probe = [&](int32_t a, int32_t b, bool sweep) {
            const double ha = view.H(a), ya = view.Value(kListTemperature, a);
            const double hb = view.H(b), yb = view.Value(kListTemperature, b);
            return sweep ? TLineProbe::Sweep(ha, ya, hb, yb) : TLineProbe::Restoration(ha, ya, hb, yb);
        };
        const auto check = [&](const TFarthestSample& got, const TFarthestSample& want, int32_t a,
                               int32_t b) {
            ASSERT_EQ(got.index, want.index) << a << ".." << b;
            ASSERT_TRUE(SameDouble(got.deviation, want.deviation)) << a << ".." << b;
        };
        TDeviationIndex index;
        index.Reset(kListTemperature);
        std::mt19937 rng(5);
        // Growing the index in uneven steps; some searches reach past the samples held.
        for (int32_t held = 97; held < n + 97; held += 97) {
            index.Extend(view, std::min(held, n) - 1);
            for (int q = 0; q < 40; ++q) {
                const int32_t a = static_cast<int32_t>(rng() % static_cast<uint32_t>(n));
                const int32_t b = a + static_cast<int32_t>(rng() % static_cast<uint32_t>(n - a));
                const TLineProbe line = probe(a, b, q % 3 == 0);
                const TFarthestSample want = plain(line, a, b);
                check(index.Farthest(view, line, a, b), want, a, b);
                if (want.index < 0) continue;
                for (const double limit : {want.deviation, std::nextafter(want.deviation, 0.0), 0.0}) {
                    bool beyond = false;
                    for (int32_t i = a + 1; i < b && !beyond; ++i)
                        beyond = line.Deviation(view.H(i), view.Value(kListTemperature, i)) > limit;
                    ASSERT_EQ(index.AnyBeyond(view, line, a, b, limit), beyond)
                        << a << ".." << b << " " << limit;
                }
            }
        }
        // Segments from one lower end whose upper end rises a sample at a time, searched with kept spans.
        for (const int32_t a : {0, 37, 700}) {
            TDeviationIndex::TSpan far, sweep;
            for (int32_t b = a + 2; b < n; b += 1 + b % 3) {
                const TFarthestSample want = plain(probe(a, b, false), a, b);
                check(index.Farthest(view, probe(a, b, false), a, b, far), want, a, b);
                const TLineProbe line = probe(a, b, true);
                const TFarthestSample steep = plain(line, a, b);
                const double limit = steep.index >= 0 && b % 2 == 0 ? steep.deviation : 1.0;
                bool beyond = false;
                for (int32_t i = a + 1; i < b && !beyond; ++i)
                    beyond = line.Deviation(view.H(i), view.Value(kListTemperature, i)) > limit;
                ASSERT_EQ(index.AnyBeyond(view, line, a, b, limit, sweep), beyond) << a << ".." << b;
            }
        }
    }
}

// ---- method 2: temperature and humidity ----

TEST(MinimalMethod, AgreesWithPlainMaximumDeviationSplitting) {
    struct Case {
        const char* name;
        std::vector<TLevelRow> rows;
        double tempBelow, tempAbove, humiBelow;
        double tropHeight;  // 0: no tropopause
    };
    std::vector<Case> cases;
    cases.push_back({"tied bumps", TiedBumps(100), 0.9, 2, 15, 0});
    cases.push_back({"shorter than a block", GeneratedProfile(1, 20), 0.3, 2, 3, 0});
    for (uint32_t seed = 2; seed < 14; ++seed) {
        const int n = 40 + static_cast<int>(seed * 97 % 900);
        cases.push_back({"generated", GeneratedProfile(seed, n), 0.2 + 0.1 * (seed % 5), 0.5, 2.0 + seed % 4,
                         seed % 2 == 0 ? 150 + 2.5 * n : 0});
    }
    cases.push_back({"long", GeneratedProfile(99, 4000), 0.3, 1, 4, 9000});
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << ", " << c.rows.size() << " samples");
        LevelsRecord rec;
        UseMethod(rec, kFinderMethodMinimal);
        rec.options().setflo(kOptSpecTempErr, c.tempBelow);
        rec.options().setflo(kOptSpecTempErrAbove, c.tempAbove);
        rec.options().setflo(kOptSpecHumiErr, c.humiBelow);
        rec.Append(c.rows);
        TMeteoDataRecords& mdr = rec.mdr();
        if (c.tropHeight > 0) {
            mdr.Tropopauses[0].isSet = true;
            mdr.Tropopauses[0].Height = c.tropHeight;
            mdr.TropopausesCount = 1;
        }
        // Points of other types stay; automatic ones of an earlier method go.
        const int32_t n = mdr.Count();
        mdr.SpecPoints[0].AddSpecPointIndex(n / 3, sptManual, true);
        mdr.SpecPoints[0].AddSpecPointIndex(n / 2, sptTropopause, true);
        mdr.SpecPoints[1].AddSpecPointIndex(n / 4, sptGround, true);
        mdr.SpecPoints[1].AddSpecPointIndex(3, sptAutomatic, true);
        for (TSpecPoint& p : mdr.SpecPoints[1].Data)
            if (p.DataIndex == 3) p.Attribute = spec_tag::kLineMiss;
        SearchSpecPoints(mdr, kListTemperature, kSearchToEnd);
        SearchSpecPoints(mdr, kListHumidity, kSearchToEnd);
        const int32_t end = FinderSampleCount(mdr) - 1;
        for (const int id : {kListTemperature, kListHumidity}) {
            SCOPED_TRACE(id == 0 ? "temperature" : "humidity");
            EXPECT_EQ(AutomaticOf(rec, id), ExpectedAutomatic(rec, c.rows, id, end));
        }
        EXPECT_TRUE(mdr.SpecPoints[0].HavePoint(n / 3, true));
        EXPECT_TRUE(mdr.SpecPoints[0].HavePoint(n / 2, true));
        EXPECT_TRUE(mdr.SpecPoints[1].HavePoint(n / 4, true));
    }
}

TEST(MinimalMethod, TiesGoToTheFirstSample) {
    // Two peaks miss the line from the ground to the top by exactly 1 °C. Splitting at the first leaves the
    // second within the criterion, and splitting at the second would leave the first: only the first may
    // be taken. Flat and sloped lines take different paths to their deviations.
    struct Case {
        const char* name;
        double slope;  // °C per metre, exact in binary
    };
    for (const Case c : {Case{"flat line", 0}, Case{"sloped line", 0.125}}) {
        SCOPED_TRACE(c.name);
        std::vector<TLevelRow> rows = test::ClimbingRows(6, 8, 0);
        const double zigzag[] = {0, 1, 0, 1, 0, 0};
        for (size_t i = 0; i < rows.size(); ++i) rows[i].t = rows[i].h * c.slope + zigzag[i];
        LevelsRecord rec;
        UseMethod(rec, kFinderMethodMinimal);
        rec.Append(rows);
        SearchSpecPoints(rec.mdr(), kListTemperature, kSearchToEnd);
        EXPECT_EQ(AutomaticOf(rec, 0), (std::set<int32_t>{0, 1}));
    }
}

// A flight fed sample by sample: the collector's smoothing window keeps rewriting the newest samples, the
// operator adds and deletes points, a tropopause is found, the criteria change and the step-by-step window
// holds the search back. After every run the lists must be exactly what the plain splitting gives.
TEST(MinimalMethod, SampleBySampleAgreesWithTheSplittingAtEveryEnd) {
    for (const uint32_t seed : {21u, 22u, 23u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        const std::vector<TLevelRow> all = GeneratedProfile(seed, 900);
        LevelsRecord rec;
        UseMethod(rec, kFinderMethodMinimal);
        rec.options().setflo(kOptSpecTempErr, 0.25);
        rec.options().setflo(kOptSpecHumiErr, 3);
        test::LevelsOwner& owner = rec.OwnedBy(dcsFly);
        owner.lag = 6;
        TMeteoDataRecords& mdr = rec.mdr();
        std::vector<TLevelRow> rows;
        std::mt19937 rng(seed);
        std::normal_distribution<double> wobble(0, 0.05);
        for (size_t k = 0; k < all.size(); ++k) {
            rows.push_back(all[k]);
            rec.Append(all[k]);
            // The newest samples are still being smoothed: their values move until they leave the window.
            const int32_t usable = FinderSampleCount(mdr);
            for (int32_t i = std::max(usable, 0); i < mdr.Count(); ++i) {
                TLevelRow& r = rows[static_cast<size_t>(i)];
                r.t += wobble(rng);
                r.u += 10 * wobble(rng);
                mdr.Data[static_cast<size_t>(i)].filtTEMPgrad_radc = r.t;
                mdr.Data[static_cast<size_t>(i)].filtHUMpers = r.u;
            }
            if (k == 300) mdr.SpecPoints[0].AddSpecPointIndex(150, sptManual, true);
            if (k == 400 && mdr.SpecPoints[1].Count() > 2)
                mdr.SpecPoints[1].DeleteSpecPointByDataIndex(mdr.SpecPoints[1].Data[1].DataIndex, true);
            if (k == 500) {
                mdr.Tropopauses[0].isSet = true;
                mdr.Tropopauses[0].Height = rows[350].h;
                mdr.Tropopauses[0].DataIndex = 350;
                mdr.TropopausesCount = 1;
            }
            if (k == 600) rec.options().setflo(kOptSpecTempErrAbove, 0.4);
            const bool held = k >= 700 && k < 710;
            if (held) SetSpecPointSearchLimit(650 + static_cast<int32_t>(k % 3) * 20);
            SearchSpecPoints(mdr, kListTemperature, kSearchToEnd);
            SearchSpecPoints(mdr, kListHumidity, kSearchToEnd);
            SetSpecPointSearchLimit(-1);
            if (FinderSampleCount(mdr) - 1 < 2) continue;
            int32_t end = FinderSampleCount(mdr) - 1;
            if (held) end = std::min(end, 650 + static_cast<int32_t>(k % 3) * 20);
            for (const int id : {kListTemperature, kListHumidity}) {
                const std::set<int32_t> got = AutomaticOf(rec, id);
                const std::set<int32_t> want = ExpectedAutomatic(rec, rows, id, end);
                ASSERT_EQ(got, want) << "list " << id << " after sample " << k;
            }
        }
    }
}

TEST(MinimalMethod, RewrittenOrReplacedProfileIsSearchedAfresh) {
    const std::vector<TLevelRow> first = GeneratedProfile(31, 700);
    std::vector<TLevelRow> second = first;
    for (TLevelRow& r : second) r.t = -r.t + 3;
    struct Case {
        const char* name;
        void (*change)(LevelsRecord&, const std::vector<TLevelRow>&);
    };
    const Case cases[] = {
        {"values rewritten in place",
         [](LevelsRecord& rec, const std::vector<TLevelRow>& rows) {
             for (size_t i = 0; i < rows.size(); ++i) rec.mdr().Data[i].filtTEMPgrad_radc = rows[i].t;
         }},
        {"emptied and refilled",
         [](LevelsRecord& rec, const std::vector<TLevelRow>& rows) {
             rec.mdr().Zero();
             rec.Append(rows);
         }},
        {"copied over from another record",
         [](LevelsRecord& rec, const std::vector<TLevelRow>& rows) {
             LevelsRecord other;
             other.Append(rows);
             other.mdr().CopyTo(rec.mdr());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LevelsRecord rec;
        UseMethod(rec, kFinderMethodMinimal);
        rec.options().setflo(kOptSpecTempErr, 0.3);
        rec.Append(first);
        SearchSpecPoints(rec.mdr(), kListTemperature, kSearchToEnd);
        c.change(rec, second);
        SearchSpecPoints(rec.mdr(), kListTemperature, kSearchToEnd);
        EXPECT_EQ(AutomaticOf(rec, 0),
                  ExpectedAutomatic(rec, second, kListTemperature, FinderSampleCount(rec.mdr()) - 1));
    }
}

TEST(MinimalMethod, ListChangedBetweenRunsIsRebuilt) {
    // Between two runs over the same samples the operator deletes an automatic point and one is given a tag
    // by someone else's pass: the next run puts the list back as the splitting has it.
    const std::vector<TLevelRow> rows = GeneratedProfile(61, 600);
    LevelsRecord rec;
    UseMethod(rec, kFinderMethodMinimal);
    rec.options().setflo(kOptSpecTempErr, 0.3);
    rec.Append(rows);
    TMeteoDataRecords& mdr = rec.mdr();
    SearchSpecPoints(mdr, kListTemperature, kSearchToEnd);
    const std::set<int32_t> want = ExpectedAutomatic(rec, rows, kListTemperature, FinderSampleCount(mdr) - 1);
    ASSERT_EQ(AutomaticOf(rec, 0), want);
    ASSERT_GT(want.size(), 4u);
    const int32_t gone = *std::next(want.begin(), 2);
    mdr.SpecPoints[0].DeleteSpecPointByDataIndex(gone, true);
    mdr.SpecPoints[0].AddSpecPointIndex(gone + 1, sptAutomatic, true);
    SearchSpecPoints(mdr, kListTemperature, kSearchToEnd);
    EXPECT_EQ(AutomaticOf(rec, 0), want);
}

TEST(MinimalMethod, TooShortSearchLeavesTheListAlone) {
    LevelsRecord rec;
    UseMethod(rec, kFinderMethodMinimal);
    rec.Append(GeneratedProfile(5, 50));
    rec.mdr().SpecPoints[0].AddSpecPointIndex(7, sptAutomatic, true);
    SearchSpecPoints(rec.mdr(), kListTemperature, 1);
    EXPECT_EQ(rec.Indexes(0), (std::vector<int32_t>{7}));
}

// ---- method 2: the maximum-wind levels ----

// Wind speed through a standard atmosphere up to 25 km: a base of 10 m/s with a peak in 500–100 hPa and one
// above 100 hPa.
class MaximumWind : public testing::Test {
  protected:
    void Build(double layerPeak, double topPeak) {
        rows_ = test::ClimbingRows(500, 50, 100);
        for (TLevelRow& r : rows_) {
            r.t = 15 - 0.0065 * std::min(r.h, 11000.0);
            r.u = 50;
            r.v = 10 + (layerPeak - 10) * std::exp(-std::pow((r.h - 10000) / 700, 2)) +
                  (topPeak - 10) * std::exp(-std::pow((r.h - 20000) / 700, 2));
        }
        rec_.Append(rows_);
        UseMethod(rec_, kFinderMethodMinimal);
    }
    // The sample of a height of the profile.
    static int32_t At(double h) { return static_cast<int32_t>((h - 100) / 50); }
    std::vector<int32_t> Levels() {
        std::vector<int32_t> out;
        for (const TSpecPoint& p : rec_.Points(kListWindSpeed))
            if (p.PointType == sptWindMW) out.push_back(p.DataIndex);
        return out;
    }
    void Search() { SearchSpecPoints(rec_.mdr(), kListWindSpeed, kSearchToEnd); }

    LevelsRecord rec_;
    std::vector<TLevelRow> rows_;
};

TEST_F(MaximumWind, OneLevelPerLayerAtItsFastestSample) {
    Build(45, 35);
    Search();
    EXPECT_EQ(Levels(), (std::vector<int32_t>{At(10000), At(20000)}));
    EXPECT_TRUE(rec_.mdr().SpecPoints[2].Allow100hpComplete);
    // Sample 0 is the ground point of the gradient-change pass the wind-speed list runs first.
    EXPECT_EQ(rec_.Points(kListWindSpeed).front().PointType, sptGround);
}

TEST_F(MaximumWind, SlowLayerHasNoLevelAndLosesAStaleOne) {
    Build(28, 35);
    // An earlier run's level in 500–100 hPa, no longer (or never) the layer's fastest sample.
    rec_.mdr().SpecPoints[2].AddSpecPointIndex(At(9000), sptWindMW, true);
    Search();
    EXPECT_EQ(Levels(), (std::vector<int32_t>{At(20000)}));
}

TEST_F(MaximumWind, LevelAtTheFastestSampleStays) {
    Build(45, 20);
    rec_.mdr().SpecPoints[2].AddSpecPointIndex(At(10000), sptWindMW, true);
    Search();
    Search();
    // Above 100 hPa nothing reaches 30 m/s.
    EXPECT_EQ(Levels(), (std::vector<int32_t>{At(10000)}));
}

TEST_F(MaximumWind, OperatorPointAtTheFastestSampleKeepsItsType) {
    Build(45, 35);
    rec_.mdr().SpecPoints[2].AddSpecPointIndex(At(10000), sptManual, true);
    Search();
    Search();
    EXPECT_EQ(Levels(), (std::vector<int32_t>{At(20000)}));
    EXPECT_TRUE(rec_.mdr().SpecPoints[2].HavePoint(At(10000), true));
    for (const TSpecPoint& p : rec_.Points(kListWindSpeed))
        if (p.DataIndex == At(10000)) {
            EXPECT_EQ(p.PointType, sptManual);
        }
}

TEST_F(MaximumWind, LevelsFollowTheFastestSampleDuringTheFlight) {
    // Fed sample by sample the upper level moves up with the growing peak; the result equals one search of
    // the whole.
    Build(45, 35);
    LevelsRecord fed;
    UseMethod(fed, kFinderMethodMinimal);
    for (const TLevelRow& r : rows_) {
        fed.Append(r);
        SearchSpecPoints(fed.mdr(), kListWindSpeed, kSearchToEnd);
    }
    Search();
    std::vector<int32_t> fedLevels;
    for (const TSpecPoint& p : fed.Points(kListWindSpeed))
        if (p.PointType == sptWindMW) fedLevels.push_back(p.DataIndex);
    EXPECT_EQ(fedLevels, Levels());
    EXPECT_EQ(fedLevels, (std::vector<int32_t>{At(10000), At(20000)}));
}

// ---- method 0 ----

TEST(GradientChange, SampleZeroBecomesAGroundPoint) {
    LevelsRecord rec;
    UseMethod(rec, kFinderMethodGradientChange);
    rec.Append(GeneratedProfile(41, 60));
    TMeteoDataRecords& mdr = rec.mdr();
    mdr.SpecPoints[1].AddSpecPointIndex(5, sptManual, true);
    mdr.SpecPoints[2].AddSpecPointIndex(0, sptManual, true);
    SearchAllSpecPoints(mdr, kSearchToEnd);
    for (int id = 0; id < kSpecPointListCount; ++id) {
        SCOPED_TRACE(id);
        const std::vector<TSpecPoint> pts = rec.Points(id);
        ASSERT_FALSE(pts.empty());
        EXPECT_EQ(pts.front().DataIndex, 0);
        // A list that already starts at sample 0 keeps the point it has there.
        EXPECT_EQ(pts.front().PointType, id == 2 ? sptManual : sptGround);
    }
    EXPECT_TRUE(mdr.SpecPoints[1].HavePoint(5, true));
}

// A flat temperature with a 1.5 °C hump at 1000 m, too gentle for the pre-pass (its gradients change by at
// most 10 °C/km): the sweep judges temperature by 1 °C below the tropopause and 2 °C above it, whatever the
// options say.
TEST(GradientChange, TemperatureLimitsAreFixedAroundTheTropopause) {
    struct Case {
        const char* name;
        double tropopauseHeight;
        bool bogusListPoint;  // a tropopause point in list 0 at an index past the profile
        bool pointExpected;
    };
    for (const Case c : {Case{"spike below the tropopause", 1500, false, true},
                         Case{"spike above the tropopause", 500, false, false},
                         Case{"out-of-range list point ignored", 500, true, false}}) {
        SCOPED_TRACE(c.name);
        LevelsRecord rec;
        UseMethod(rec, kFinderMethodGradientChange);
        rec.options().setflo(kOptSpecTempErr, 5);
        rec.options().setflo(kOptSpecTempErrAbove, 0.1);
        std::vector<TLevelRow> rows = test::ClimbingRows(201, 10, 0);
        for (TLevelRow& r : rows) r.t = 10 + std::max(0.0, 1.5 - std::abs(r.h - 1000) / 200);
        rec.Append(rows);
        TMeteoDataRecords& mdr = rec.mdr();
        mdr.Tropopauses[0].isSet = true;
        mdr.Tropopauses[0].Height = c.tropopauseHeight;
        mdr.TropopausesCount = 1;
        if (c.bogusListPoint) mdr.SpecPoints[0].AddSpecPointIndex(mdr.Count(), sptTropopause, true);
        SearchSpecPoints(mdr, kListTemperature, kSearchToEnd);
        EXPECT_EQ(!AutomaticOf(rec, 0).empty(), c.pointExpected);
    }
}

TEST(GradientChange, OtherKindsUseTheirBelowTropopauseOption) {
    for (const double crit : {10.0, 5.0}) {
        SCOPED_TRACE(crit);
        LevelsRecord rec;
        UseMethod(rec, kFinderMethodGradientChange);
        rec.options().setflo(kOptSpecSpeedErr, crit);
        rec.options().setflo(kOptSpecSpeedErrAbove, 0.5);
        std::vector<TLevelRow> rows = test::ClimbingRows(201, 10, 0);
        for (TLevelRow& r : rows) r.v = 10 + std::max(0.0, 8 - std::abs(r.h - 1000) / 10);
        rec.Append(rows);
        rec.mdr().Tropopauses[0].isSet = true;
        rec.mdr().Tropopauses[0].Height = 300;
        rec.mdr().TropopausesCount = 1;
        SearchSpecPoints(rec.mdr(), kListWindSpeed, kSearchToEnd);
        EXPECT_EQ(!AutomaticOf(rec, kListWindSpeed).empty(), crit < 8);
    }
}

// A V-shaped temperature, +6 °C/km below 100 m and -6 °C/km above, that never misses a straight line by 1 °C:
// only the pre-pass can mark the kink, and only with 20 hPa of profile below and above it.
std::vector<TLevelRow> Kink(double hPaPerMetre) {
    std::vector<TLevelRow> rows = test::ClimbingRows(201, 1, 0);
    for (TLevelRow& r : rows) {
        r.t = 10 - 0.006 * std::abs(r.h - 100);
        r.p = 1000 - hPaPerMetre * r.h;
    }
    return rows;
}

TEST(GradientChange, PrepassNeedsTwentyHectopascalsEachSide) {
    struct Case {
        double hPaPerMetre;
        std::vector<int32_t> automatic;
    };
    // 200 m span 39 hPa (no sample 20 hPa below the kink's neighbourhood) or 41 hPa.
    for (const Case& c : {Case{0.195, {}}, Case{0.205, {100}}}) {
        SCOPED_TRACE(c.hPaPerMetre);
        LevelsRecord rec;
        UseMethod(rec, kFinderMethodGradientChange);
        rec.Append(Kink(c.hPaPerMetre));
        SearchSpecPoints(rec.mdr(), kListTemperature, kSearchToEnd);
        const std::set<int32_t> got = AutomaticOf(rec, 0);
        EXPECT_EQ(std::vector<int32_t>(got.begin(), got.end()), c.automatic);
    }
}

TEST(GradientChange, PrepassSkipsPairsAtOneHeight) {
    // The profile stalls for a sample where the window's lower samples meet its candidates; that pair has no
    // gradient, so the kink is still the candidate of largest change.
    std::vector<TLevelRow> rows = Kink(0.205);
    rows[49].h = rows[48].h;
    rows[49].p = rows[48].p;
    rows[49].t = rows[48].t + 0.001;
    LevelsRecord rec;
    UseMethod(rec, kFinderMethodGradientChange);
    rec.Append(rows);
    SearchSpecPoints(rec.mdr(), kListTemperature, kSearchToEnd);
    EXPECT_EQ(AutomaticOf(rec, 0), (std::set<int32_t>{100}));
}

TEST(GradientChange, SweepLineBetweenSamplesAtOneHeightRisesSteeply) {
    // The sonde waits on the ground for three samples while the wind turns: the line from sample 0 to sample
    // 2 rises 1000 degrees per metre, so sample 1 misses it by 15 degrees (a vertical segment would hold it).
    std::vector<TLevelRow> rows = test::ClimbingRows(40, 10, 0);
    rows[1].h = rows[2].h = rows[0].h;
    rows[1].p = rows[2].p = rows[0].p;
    rows[0].d = 200;
    rows[1].d = 215;
    for (size_t i = 2; i < rows.size(); ++i) rows[i].d = 230;
    LevelsRecord rec;
    UseMethod(rec, kFinderMethodGradientChange);
    rec.Append(rows);
    SearchSpecPoints(rec.mdr(), kListWindDirection, kSearchToEnd);
    EXPECT_EQ(AutomaticOf(rec, kListWindDirection), (std::set<int32_t>{1, 2}));
}

// The points as "index:type/tag" for failure messages.
std::string Described(const std::vector<TSpecPoint>& points) {
    std::string out;
    for (const TSpecPoint& p : points)
        out += std::to_string(p.DataIndex) + ":" + std::to_string(p.PointType) + "/" +
               std::to_string(p.Attribute) + " ";
    return out;
}

bool SamePoints(const std::vector<TSpecPoint>& a, const std::vector<TSpecPoint>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const TSpecPoint& p, const TSpecPoint& q) {
        return p.DataIndex == q.DataIndex && p.PointType == q.PointType && p.Attribute == q.Attribute;
    });
}

TEST(GradientChange, ResumesAfterItsLastAutomaticPoint) {
    // Points are never taken back: a second search with nothing new changes nothing, and a search over a
    // longer profile keeps every earlier point.
    LevelsRecord rec;
    UseMethod(rec, kFinderMethodGradientChange);
    const std::vector<TLevelRow> rows = GeneratedProfile(43, 800, 3);
    rec.Append(std::vector<TLevelRow>(rows.begin(), rows.begin() + 500));
    SearchAllSpecPoints(rec.mdr(), kSearchToEnd);
    std::vector<std::vector<TSpecPoint>> before;
    for (int id = 0; id < kSpecPointListCount; ++id) before.push_back(rec.Points(id));
    SearchAllSpecPoints(rec.mdr(), kSearchToEnd);
    for (int id = 0; id < kSpecPointListCount; ++id)
        EXPECT_TRUE(SamePoints(rec.Points(id), before[static_cast<size_t>(id)])) << "list " << id;
    rec.Append(std::vector<TLevelRow>(rows.begin() + 500, rows.end()));
    SearchAllSpecPoints(rec.mdr(), kSearchToEnd);
    EXPECT_GT(rec.Points(kListTemperature).size(), before[kListTemperature].size());
    for (int id = 0; id < kSpecPointListCount; ++id) {
        SCOPED_TRACE(id);
        const std::vector<int32_t> after = rec.Indexes(id);
        for (const TSpecPoint& p : before[static_cast<size_t>(id)])
            EXPECT_TRUE(std::binary_search(after.begin(), after.end(), p.DataIndex)) << p.DataIndex;
    }
}

// ---- what the finder keeps between runs ----

// The finder's kept state lives through the corrections the collector makes to the samples it is still
// smoothing, and starts afresh when a sample the finder has passed is corrected.
TEST(FinderMemo, StartsAfreshOnlyWhenPassedSamplesChange) {
    const std::vector<TLevelRow> rows = GeneratedProfile(81, 400);
    LevelsRecord rec;
    UseMethod(rec, kFinderMethodMinimal);
    rec.OwnedBy(dcsFly).lag = 6;
    TMeteoDataRecords& mdr = rec.mdr();
    for (const TLevelRow& r : rows) {
        rec.Append(r);
        // Heights of the newest samples are corrected, as the smoother does: GetUpCount notices them.
        for (int32_t i = std::max(FinderSampleCount(mdr), 0); i < mdr.Count(); ++i)
            mdr.Data[static_cast<size_t>(i)].HeightCorrected += 0.01;
        SearchAllSpecPoints(mdr, kSearchToEnd);
    }
    const auto* memo = dynamic_cast<const TFinderMemo*>(mdr.FinderWorkState.get());
    ASSERT_NE(memo, nullptr);
    EXPECT_EQ(memo->Restarts(), 0);
    // The operator corrects an old sample's height.
    mdr.Data[100].HeightCorrected += 5;
    mdr.HeightsChanged(100);
    EXPECT_EQ(memo->Restarts(), 1);
    SearchAllSpecPoints(mdr, kSearchToEnd);
    std::vector<TLevelRow> corrected = rows;
    for (size_t i = 0; i < corrected.size(); ++i) corrected[i].h = mdr.Data[i].HeightCorrected;
    EXPECT_EQ(AutomaticOf(rec, 0),
              ExpectedAutomatic(rec, corrected, kListTemperature, FinderSampleCount(mdr) - 1));
}

// Two records fed the same flight sample by sample; one keeps the finder's state between runs, the other
// loses it before every run. Every list must be the same after every run, for both methods.
TEST(FinderMemo, KeptStateNeverChangesAResult) {
    for (const int64_t method : {kFinderMethodGradientChange, kFinderMethodMinimal}) {
        for (const uint32_t seed : {51u, 52u}) {
            SCOPED_TRACE(testing::Message() << "method " << method << " seed " << seed);
            const std::vector<TLevelRow> all = GeneratedProfile(seed, 700, 4);
            LevelsRecord kept, fresh;
            for (LevelsRecord* rec : {&kept, &fresh}) {
                UseMethod(*rec, method);
                rec->options().setflo(kOptSpecTempErr, 0.3);
                rec->options().setflo(kOptSpecHumiErr, 4);
                rec->options().setflo(kOptSpecSpeedErr, 2);
                rec->options().setflo(kOptSpecDirErr, 3);
                rec->OwnedBy(dcsFly).lag = 4;
            }
            std::mt19937 rng(seed);
            std::normal_distribution<double> wobble(0, 0.05);
            for (size_t k = 0; k < all.size(); ++k) {
                for (LevelsRecord* rec : {&kept, &fresh}) rec->Append(all[k]);
                // The smoothing window rewrites its samples the same way in both records (both count their
                // ascending samples first, as that count is kept per sample count).
                const int32_t usable = FinderSampleCount(kept.mdr());
                ASSERT_EQ(FinderSampleCount(fresh.mdr()), usable);
                for (int32_t i = std::max(usable, 0); i < kept.mdr().Count(); ++i) {
                    const double dt = wobble(rng), dv = wobble(rng);
                    for (LevelsRecord* rec : {&kept, &fresh}) {
                        zpUniPacket& p = rec->mdr().Data[static_cast<size_t>(i)];
                        p.HeightCorrected += 10 * dv;
                        p.filtTEMPgrad_radc += dt;
                        p.filtHUMpers += 10 * dt;
                        p.Vwind += dv;
                        p.VaPlainGrad += 10 * dv;
                    }
                }
                if (k == 350) {
                    for (LevelsRecord* rec : {&kept, &fresh}) {
                        TMeteoDataRecords& mdr = rec->mdr();
                        mdr.Tropopauses[0].isSet = true;
                        mdr.Tropopauses[0].Height = all[200].h;
                        mdr.Tropopauses[0].DataIndex = 200;
                        mdr.TropopausesCount = 1;
                        mdr.SpecPoints[0].AddSpecPointIndex(200, sptTropopause, true);
                        mdr.SpecPoints[2].AddSpecPointIndex(300, sptManual, true);
                    }
                }
                if (k == 500)
                    for (LevelsRecord* rec : {&kept, &fresh}) rec->OwnedBy(dcsCompleted);
                fresh.mdr().FinderWorkState.reset();
                // For a few samples the step-by-step window holds the search below where it had got to.
                if (k >= 600 && k < 610) SetSpecPointSearchLimit(k < 605 ? 450 : 520);
                SearchAllSpecPoints(kept.mdr(), kSearchToEnd);
                SearchAllSpecPoints(fresh.mdr(), kSearchToEnd);
                SetSpecPointSearchLimit(-1);
                for (int id = 0; id < kSpecPointListCount; ++id)
                    ASSERT_TRUE(SamePoints(kept.Points(id), fresh.Points(id)))
                        << "list " << id << " sample " << k << "\nkept:  " << Described(kept.Points(id))
                        << "\nfresh: " << Described(fresh.Points(id));
            }
        }
    }
}

}  // namespace
}  // namespace qm
