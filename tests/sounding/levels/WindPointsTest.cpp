// The wind passes of the finder: wind-speed points with the maximum-wind levels and the first-part flag,
// wind-direction points, the operator's points, and runs taken up where the last one stopped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "meteocore/base/Numbers.h"
#include "meteocore/runtime/DetailLog.h"
#include "meteocore/runtime/MainThread.h"
#include "meteocore/runtime/ProcessFlags.h"
#include "meteocore/runtime/Prompt.h"
#include "meteocore/sounding/levels/FinderCommon.h"
#include "meteocore/sounding/levels/PointFinder.h"
#include "tests/sounding/levels/LevelsTestSupport.h"
#include "tests/support/ScopedGlobal.h"

namespace qm {
namespace {

using test::LevelsRecord;
using test::TLevelRow;

constexpr int32_t kNoEnd = std::numeric_limits<int32_t>::max();
constexpr const char* kGuardText =
    "Не удается корректно заврешить поиск особых точек по ветру. Пожалуйста удалите ручные точки и "
    "повторите поиск еще раз";

// A profile climbing `step` m a sample from h0 with speed and direction given as functions of height.
std::vector<TLevelRow> WindRows(
    int n, double step, double h0, const std::function<double(double)>& speed,
    const std::function<double(double)>& direction = [](double) { return 90.0; }) {
    std::vector<TLevelRow> rows = test::ClimbingRows(n, step, h0);
    for (TLevelRow& r : rows) {
        r.v = speed(r.h);
        r.d = direction(r.h);
    }
    return rows;
}

// A jet: `base` m/s with a triangle rising to `peak` at height `at`, `halfWidth` m to either side.
std::function<double(double)> Jet(double base, double peak, double at, double halfWidth) {
    return [=](double h) { return base + (peak - base) * std::max(0.0, 1 - std::abs(h - at) / halfWidth); };
}

// The first sample with the highest speed.
int32_t FastestRow(const std::vector<TLevelRow>& rows) {
    int32_t best = 0;
    for (size_t i = 1; i < rows.size(); ++i)
        if (rows[i].v > rows[static_cast<size_t>(best)].v) best = static_cast<int32_t>(i);
    return best;
}

std::vector<TSpecPoint> MaximumWinds(LevelsRecord& rec) {
    std::vector<TSpecPoint> out;
    for (const TSpecPoint& p : rec.Points(kListWindSpeed))
        if (p.PointType == sptWindMW || p.PointType == sptWindNW) out.push_back(p);
    return out;
}

// What the lists are compared by: sample, type and tag of every point.
std::vector<std::tuple<int32_t, int, int32_t>> Shape(const std::vector<TSpecPoint>& points) {
    std::vector<std::tuple<int32_t, int, int32_t>> out;
    for (const TSpecPoint& p : points)
        out.emplace_back(p.DataIndex, static_cast<int>(p.PointType), p.Attribute);
    return out;
}

// A seeded wind profile: speed that grows slowly with height with swings, one or two jets and noise;
// direction veering with swings and noise. Rounding makes plateaus; hovering repeats heights.
struct GeneratedWind {
    uint32_t seed;
    bool rounded;
    bool hovering;
};

std::vector<TLevelRow> GeneratedProfile(const GeneratedWind& g, int n = 1400, double step = 15) {
    std::mt19937 rng(g.seed);
    auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
    std::vector<TLevelRow> rows = test::ClimbingRows(n, step, 200);
    if (g.hovering) {
        for (int i = 1; i < n; ++i)
            if (i % 37 == 0 || i % 37 == 1)
                rows[static_cast<size_t>(i)].h = rows[static_cast<size_t>(i) - 1].h;
    }
    const double a1 = uni(1, 6), w1 = uni(800, 3000), p1 = uni(0, 6);
    const double a2 = uni(0.5, 3), w2 = uni(150, 600), p2 = uni(0, 6);
    const double jet1H = uni(8000, 12000), jet1V = uni(18, 40), jet1W = uni(600, 2500);
    const double jet2H = uni(13000, 19000), jet2V = uni(0, 35), jet2W = uni(400, 1500);
    const double speedNoise = uni(0, 0.8);
    const double b1 = uni(10, 60), u1 = uni(1000, 4000), q1 = uni(0, 6);
    const double b2 = uni(2, 15), u2 = uni(100, 500), q2 = uni(0, 6);
    const double veer = uni(-0.01, 0.02);
    const double dirNoise = uni(0, 2);
    for (TLevelRow& r : rows) {
        const double h = r.h;
        double v = 5 + 0.0005 * h + a1 * std::sin(h / w1 + p1) + a2 * std::sin(h / w2 + p2) +
                   jet1V * std::exp(-std::pow((h - jet1H) / jet1W, 2)) +
                   jet2V * std::exp(-std::pow((h - jet2H) / jet2W, 2)) + uni(-speedNoise, speedNoise);
        v = std::max(v, 0.0);
        double d = 200 + veer * h + b1 * std::sin(h / u1 + q1) + b2 * std::sin(h / u2 + q2) +
                   uni(-dirNoise, dirNoise);
        if (g.rounded) {
            v = std::round(v * 2) / 2;
            d = std::round(d);
        }
        r.v = v;
        r.d = d;
        r.p = test::StandardPressureAt(h);
    }
    return rows;
}

const GeneratedWind kGenerated[] = {{11, false, false}, {12, true, false},  {13, false, true},
                                    {14, true, true},   {15, false, false}, {16, true, false}};

class RecordingPrompt final : public IPrompt {
  public:
    void ShowMessage(const std::string& text, const std::string&, PromptIcon) override {
        messages.push_back(text);
    }
    bool Confirm(const std::string&, const std::string&) override { return false; }
    std::vector<std::string> messages;
};

// ---- both passes ----

TEST(WindPasses, SampleZeroIsAlwaysAPoint) {
    struct Case {
        const char* what;
        std::function<double(double)> speed;
        std::function<double(double)> direction;
        int32_t maxi;
    };
    for (const Case& c : {
             Case{"calm", [](double) { return 0.0; }, [](double) { return 0.0; }, kNoEnd},
             Case{"straight lines", [](double h) { return h / 100; }, [](double h) { return h / 10; },
                  kNoEnd},
             Case{"a jet and a turn", Jet(10, 45, 9000, 1000),
                  [](double h) { return std::abs(h - 8000) / 20; }, kNoEnd},
             Case{"one sample examined", Jet(10, 45, 9000, 1000), [](double h) { return h / 10; }, 1},
         }) {
        SCOPED_TRACE(c.what);
        LevelsRecord rec;
        rec.Append(WindRows(200, 20, 6000, c.speed, c.direction));
        SearchAllSpecPoints(rec.mdr(), c.maxi);
        for (const int id : {kListWindSpeed, kListWindDirection}) {
            SCOPED_TRACE(id);
            const std::vector<TSpecPoint> points = rec.Points(id);
            ASSERT_FALSE(points.empty());
            EXPECT_EQ(points[0].DataIndex, 0);
            EXPECT_EQ(points[0].PointType, sptAutomatic);
        }
    }
}

TEST(WindPasses, AnUnknownMethodSearchesNothing) {
    for (const int64_t method : {int64_t{7}, int64_t{-1}}) {
        SCOPED_TRACE(method);
        LevelsRecord rec;
        rec.options().setint(kOptSpecpointsMethod, method);
        rec.Append(WindRows(200, 20, 6000, Jet(10, 45, 9000, 1000)));
        SearchSpecPoints(rec.mdr(), kListWindSpeed, kNoEnd);
        SearchSpecPoints(rec.mdr(), kListWindDirection, kNoEnd);
        EXPECT_TRUE(rec.Points(kListWindSpeed).empty());
        EXPECT_TRUE(rec.Points(kListWindDirection).empty());
    }
}

TEST(WindPasses, PlateauIsOneExtremeAtItsFirstSample) {
    // Rising, twelve equal samples, falling: one maximum; the mirror image: one minimum.
    auto tent = [](double sign) {
        return [sign](double h) {
            const double i = (h - 6000) / 20;
            const double v = i <= 40 ? i : (i <= 51 ? 40 : 40 - (i - 51));
            return sign > 0 ? v : 80 - v;
        };
    };
    struct Case {
        int id;
        double sign;
        int32_t tag;
    };
    for (const Case c :
         {Case{kListWindSpeed, 1, spec_tag::kLocalMaximum}, Case{kListWindSpeed, -1, spec_tag::kLocalMinimum},
          Case{kListWindDirection, 1, spec_tag::kLocalMaximum},
          Case{kListWindDirection, -1, spec_tag::kLocalMinimum}}) {
        SCOPED_TRACE(testing::Message() << "list " << c.id << " sign " << c.sign);
        LevelsRecord rec;
        rec.Append(WindRows(120, 20, 6000, tent(c.sign), tent(c.sign)));
        SearchSpecPoints(rec.mdr(), c.id, kNoEnd);
        std::vector<TSpecPoint> extremes;
        for (const TSpecPoint& p : rec.Points(c.id)) {
            const bool extreme =
                p.Attribute == spec_tag::kLocalMaximum || p.Attribute == spec_tag::kLocalMinimum;
            if (extreme && p.DataIndex >= 39 && p.DataIndex <= 52) extremes.push_back(p);
        }
        ASSERT_EQ(extremes.size(), 1u);
        EXPECT_EQ(extremes[0].DataIndex, 40);
        EXPECT_EQ(extremes[0].Attribute, c.tag);
    }
}

TEST(WindPasses, OperatorAndGroundPointsSurvive) {
    // Straight lines through the operator's points make them redundant to the redundant-point checks; a
    // crest at sample 60 makes both passes run those checks with a manual point in the middle.
    const auto crest = [](double top) {
        return [top](double h) {
            const double i = (h - 6000) / 20;
            return i <= 60 ? top * i / 60 : top * (1 - (i - 60) / 60);
        };
    };
    LevelsRecord rec;
    rec.Append(WindRows(121, 20, 6000, crest(24), crest(200)));
    for (const int id : {kListWindSpeed, kListWindDirection}) {
        TSpecPointsRecords& list = rec.mdr().SpecPoints[static_cast<size_t>(id)];
        list.AddSpecPointIndex(0, sptGround, true);
        list.AddSpecPointIndex(30, sptManual, true);
        list.AddSpecPointIndex(90, sptManual, true);
    }
    rec.OwnedBy(dcsCompleted);
    SearchAllSpecPoints(rec.mdr(), kNoEnd);
    for (const int id : {kListWindSpeed, kListWindDirection}) {
        SCOPED_TRACE(id);
        const std::vector<TSpecPoint> points = rec.Points(id);
        auto typeAt = [&](int32_t i) {
            for (const TSpecPoint& p : points)
                if (p.DataIndex == i) return static_cast<int>(p.PointType);
            return -1;
        };
        EXPECT_EQ(typeAt(0), sptGround);
        EXPECT_EQ(typeAt(30), sptManual);
        EXPECT_EQ(typeAt(90), sptManual);
        EXPECT_EQ(typeAt(60), sptAutomatic) << "the crest";
    }
}

TEST(WindPasses, PointsOutsideTheProfileAreNeverRead) {
    // Points that a damaged file or a longer profile left behind: before the first sample, and at the
    // sample count or past it, where the end of the ascent puts it next to an automatic point. The record
    // keeps no spare room, so reading any of those samples would be caught.
    for (const int32_t beyond : {0, 5}) {
        SCOPED_TRACE(beyond);
        LevelsRecord rec;
        rec.Append(
            WindRows(200, 20, 6000, Jet(10, 45, 9000, 1000), [](double h) { return (h - 6000) / 15; }));
        TMeteoDataRecords& mdr = rec.mdr();
        mdr.Data.shrink_to_fit();
        const int32_t stray = mdr.Count() + beyond;
        for (const int id : {kListWindSpeed, kListWindDirection}) {
            TSpecPointsRecords& list = mdr.SpecPoints[static_cast<size_t>(id)];
            list.AddSpecPointIndex(-3, sptAutomatic, true);
            list.AddSpecPointIndex(0, sptGround, true);
            list.AddSpecPointIndex(stray, sptManual, true);
        }
        rec.OwnedBy(dcsCompleted);
        SearchAllSpecPoints(mdr, kNoEnd);
        const int32_t last = mdr.GetUpCount() - 1;
        for (const int id : {kListWindSpeed, kListWindDirection}) {
            SCOPED_TRACE(id);
            const std::vector<int32_t> at = rec.Indexes(id);
            ASSERT_GE(at.size(), 4u);
            EXPECT_EQ(at[0], -3);
            EXPECT_EQ(at[1], 0);
            EXPECT_EQ(at[at.size() - 2], last) << "the ascent is searched to its end";
            EXPECT_EQ(at.back(), stray);
        }
    }
}

TEST(WindPasses, InterpolationBetweenPointsRestoresEverySample) {
    for (const GeneratedWind& g : kGenerated) {
        SCOPED_TRACE(testing::Message() << "seed " << g.seed);
        LevelsRecord rec;
        // One height for every line test, so the lines the passes judge are the lines drawn here.
        rec.options().setBoolean(kOptHeightTelegGraphics, true);
        const std::vector<TLevelRow> rows = GeneratedProfile(g);
        rec.Append(rows);
        rec.OwnedBy(dcsCompleted);
        SearchAllSpecPoints(rec.mdr(), kNoEnd);
        struct List {
            int id;
            double crit;
            double TLevelRow::*value;
        };
        for (const List l :
             {List{kListWindSpeed, 5, &TLevelRow::v}, List{kListWindDirection, 10, &TLevelRow::d}}) {
            SCOPED_TRACE(l.id);
            const std::vector<int32_t> at = rec.Indexes(l.id);
            ASSERT_GE(at.size(), 2u);
            const int32_t last = rec.mdr().GetUpCount() - 1;
            EXPECT_EQ(at.back(), last) << "the last sample of the ascent ends the list";
            for (size_t k = 0; k + 1 < at.size(); ++k) {
                const TLevelRow& a = rows[static_cast<size_t>(at[k])];
                const TLevelRow& b = rows[static_cast<size_t>(at[k + 1])];
                for (int32_t i = at[k] + 1; i < at[k + 1]; ++i) {
                    const TLevelRow& r = rows[static_cast<size_t>(i)];
                    const double line =
                        b.h == a.h ? a.*l.value
                                   : a.*l.value + (r.h - a.h) * (b.*l.value - a.*l.value) / (b.h - a.h);
                    EXPECT_LE(std::abs(line - r.*l.value), l.crit + 1e-9)
                        << "sample " << i << " between points " << at[k] << " and " << at[k + 1];
                }
            }
        }
    }
}

// ---- wind speed and maximum wind ----

TEST(WindSpeedPass, NoMaximumWindWithoutAStrongLayerAbove500hPa) {
    struct Case {
        const char* what;
        double h0;
        std::function<double(double)> speed;
    };
    for (const Case& c : {
             Case{"never faster than 30.5 m/s", 7000, Jet(10, 30.4, 10000, 1500)},
             Case{"exactly 30.5 m/s", 7000, Jet(10, 30.5, 10000, 1500)},
             Case{"fast only below 500 hPa", 300, Jet(10, 48, 3000, 1000)},
         }) {
        SCOPED_TRACE(c.what);
        LevelsRecord rec;
        rec.Append(WindRows(400, 15, c.h0, c.speed));
        SearchSpecPoints(rec.mdr(), kListWindSpeed, kNoEnd);
        EXPECT_TRUE(MaximumWinds(rec).empty());
        EXPECT_LT(rec.mdr().SpecPoints[kListWindSpeed].WPIIndex, 1) << "no layer left open";
        EXPECT_GT(rec.Points(kListWindSpeed).size(), 1u) << "the profile still has its extremes";
    }
}

TEST(WindSpeedPass, OneStrongLayerGivesOneMaximumWindAtItsPeak) {
    // Samples every 10 m from 7 km; the layer closes below 30 m/s on either side of the jet.
    struct Case {
        const char* what;
        std::function<double(double)> speed;
        TSpecPointType type;
    };
    const auto twinPeaks = [](double h) {
        // Two equal fastest samples: the lower one is the maximum.
        return h == 10000 || h == 10010 ? 50.0 : Jet(20, 49, 10005, 800)(h);
    };
    for (const Case& c : {
             Case{"sharp jet", Jet(20, 50, 10000, 800), sptWindMW},
             Case{"sharp jet, ties at the top", twinPeaks, sptWindMW},
             Case{"broad jet", [](double h) { return 25 + 15 * std::exp(-std::pow((h - 10000) / 2500, 2)); },
                  sptWindNW},
             Case{"falls by 10 m/s above only",
                  [](double h) {
                      return h <= 10000 ? 28 + 12 * (h - 7000) / 3000 : Jet(20, 40, 10000, 800)(h);
                  },
                  sptWindNW},
             Case{"falls by 10 m/s below only",
                  [](double h) {
                      return h >= 10000 ? 40 - 12 * (h - 10000) / 3000 : Jet(20, 40, 10000, 800)(h);
                  },
                  sptWindNW},
         }) {
        SCOPED_TRACE(c.what);
        LevelsRecord rec;
        const std::vector<TLevelRow> rows = WindRows(700, 10, 7000, c.speed);
        rec.Append(rows);
        rec.OwnedBy(dcsCompleted);
        SearchSpecPoints(rec.mdr(), kListWindSpeed, kNoEnd);
        const std::vector<TSpecPoint> maxima = MaximumWinds(rec);
        ASSERT_EQ(maxima.size(), 1u);
        EXPECT_EQ(maxima[0].DataIndex, FastestRow(rows));
        EXPECT_EQ(maxima[0].PointType, c.type);
    }
}

TEST(WindSpeedPass, RepeatedMaximumAddsNoLevel) {
    // Two layers, each closed below 30 m/s; the second maximum is judged against the first.
    struct Case {
        const char* what;
        double first, dip, second;
        size_t levels;
    };
    for (const Case& c : {
             Case{"same whole m/s", 40.3, 20, 39.8, 1},
             Case{"halves to even, both 40", 40.5, 20, 39.5, 1},
             Case{"halves to even, both 42", 41.5, 20, 42.5, 1},
             Case{"halves to even, 40 and 42", 40.5, 20, 41.5, 2},
             Case{"different", 40, 20, 50, 2},
             Case{"all between in 26.5..33.5", 31, 28, 33.4, 1},
             Case{"dip below 26.5", 31, 26, 33.4, 2},
         }) {
        SCOPED_TRACE(c.what);
        const auto speed = [c](double h) {
            if (h < 9000) return c.dip + (c.first - c.dip) * std::max(0.0, 1 - (9000 - h) / 600);
            if (h < 10500) return c.first + (c.dip - c.first) * std::min(1.0, (h - 9000) / 600);
            return c.dip + (c.second - c.dip) * std::max(0.0, 1 - std::abs(h - 12000) / 600);
        };
        LevelsRecord rec;
        rec.Append(WindRows(700, 10, 7800, speed));
        SearchSpecPoints(rec.mdr(), kListWindSpeed, kNoEnd);
        EXPECT_EQ(MaximumWinds(rec).size(), c.levels);
    }
}

TEST(WindSpeedPass, LayerOpenAtTheEndOfTheFlightIsClosedAbove70hPa) {
    // A first layer at 10 km; a second one with the same whole m/s still open when the ascent ends.
    struct Case {
        double top;
        size_t levels;
    };
    for (const Case c : {Case{20000, 2}, Case{17000, 1}}) {
        SCOPED_TRACE(c.top);
        const auto speed = [c](double h) {
            if (h < 12000) return Jet(20, 40.2, 10000, 800)(h);
            return 20 + 19.9 * std::min(1.0, std::max(0.0, (h - (c.top - 900)) / 800));
        };
        LevelsRecord rec;
        const int n = static_cast<int>((c.top - 8000) / 20) + 1;
        rec.Append(WindRows(n, 20, 8000, speed));
        rec.OwnedBy(dcsCompleted);
        SearchSpecPoints(rec.mdr(), kListWindSpeed, kNoEnd);
        EXPECT_EQ(MaximumWinds(rec).size(), c.levels);
        EXPECT_LT(rec.mdr().SpecPoints[kListWindSpeed].WPIIndex, 1) << "the layer is closed";
    }
}

TEST(WindSpeedPass, FirstPartWaitsForALayerAbove100hPa) {
    // Samples every 10 m from 13.5 km; k100 is the first above 100 hPa, k70 the first above 70 hPa. The
    // first part may go once no layer below 100 hPa can still gain a maximum above it.
    std::vector<TLevelRow> rows = test::ClimbingRows(650, 10, 13500);
    auto firstBelow = [&](double p) {
        int32_t i = 0;
        while (rows[static_cast<size_t>(i)].p >= p) ++i;
        return i;
    };
    const int32_t k100 = firstBelow(100);
    const int32_t k70 = firstBelow(70);
    struct Case {
        const char* what;
        std::function<double(int32_t)> speed;
        std::vector<std::pair<int32_t, bool>> allowedAt;  // pass end, first part allowed
    };
    for (const Case& c : {
             Case{"no layer", [](int32_t) { return 12.0; }, {{k100 - 1, false}, {k100, true}}},
             Case{"a layer opened below 100 hPa",
                  [&](int32_t i) { return rows[static_cast<size_t>(i)].h < 15000 ? 20.0 : 36.0; },
                  {{k100 - 1, false}, {k100, true}}},
             Case{"a new maximum above 100 hPa",
                  [&](int32_t i) { return i < k100 ? 20.0 : 32 + 0.02 * (i - k100); },
                  {{k100, false}, {k100 + 1, true}}},
             Case{"slowing down above 100 hPa",
                  [&](int32_t i) { return i < k100 ? 20.0 : 36 - 0.01 * (i - k100); },
                  {{k100, false}, {k70 - 1, false}, {k70, true}}},
         }) {
        SCOPED_TRACE(c.what);
        for (int32_t i = 0; i < static_cast<int32_t>(rows.size()); ++i)
            rows[static_cast<size_t>(i)].v = c.speed(i);
        LevelsRecord rec;
        rec.Append(rows);
        TSpecPointsRecords& list = rec.mdr().SpecPoints[kListWindSpeed];
        for (const auto& [end, allowed] : c.allowedAt) {
            SCOPED_TRACE(end);
            SearchSpecPoints(rec.mdr(), kListWindSpeed, end);
            EXPECT_EQ(list.Allow100hpComplete, allowed);
        }
        if (std::string(c.what) == "slowing down above 100 hPa") {
            // At 70 hPa the maximum so far is placed and the layer stays open.
            EXPECT_EQ(list.WPIIndex, k100);
            const std::vector<TSpecPoint> maxima = MaximumWinds(rec);
            ASSERT_EQ(maxima.size(), 1u);
            EXPECT_EQ(maxima[0].DataIndex, k100);
        }
    }
}

TEST(WindSpeedPass, DetailLogNamesTheHeights) {
    TDetailLog log;
    const test::ScopedGlobal<TDetailLog*> installed(SetDetailLogObject, &log);
    const test::ScopedGlobal<char> comma(SetDecimalSeparator, ',', DecimalSeparator());
    EngineerMode = true;
    LevelsRecord rec;
    rec.options().setBoolean(kOptHeightTelegGraphics, true);
    // A crest at a height of more digits than the log shows.
    std::vector<TLevelRow> rows =
        WindRows(41, 20, 6000, [](double h) { return 20 - std::abs(h - 6400) / 20; });
    rows[20].h = 6400.123456789012345;
    rows[20].v = 20;
    rec.Append(rows);
    SearchSpecPoints(rec.mdr(), kListWindSpeed, kNoEnd);
    EngineerMode = false;
    std::vector<std::string> lines;
    log.UpdateString(lines);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Add point minmax at height 6400,12345678901"),
              lines.end())
        << (lines.empty() ? std::string("no lines") : lines.front());
}

TEST(WindSpeedPass, IterationGuardEndsThePassAndTellsOnlyTheMainThread) {
    // Calm, then 100 m/s: every line from the calm part to the step misses a sample near its start, so
    // the scan steps back almost the whole way each time and runs out of iterations.
    const auto rows = WindRows(400, 2, 200, [](double h) { return h < 800 ? 0.0 : 100.0; });
    RecordingPrompt prompt;
    SetPrompt(&prompt);
    MarkMainThread();
    LevelsRecord onMain;
    onMain.Append(rows);
    SearchSpecPoints(onMain.mdr(), kListWindSpeed, kNoEnd);
    LevelsRecord onWorker;
    onWorker.Append(rows);
    std::thread worker([&] { SearchSpecPoints(onWorker.mdr(), kListWindSpeed, kNoEnd); });
    worker.join();
    EXPECT_EQ(prompt.messages, std::vector<std::string>{kGuardText});
    // A caller that holds the flight (the operator's search) gets no message box under the lock: it comes
    // once the caller has let go.
    LevelsRecord held;
    held.Append(rows);
    {
        TMeteoDataRecordsLock lock(held.mdr());
        SearchSpecPoints(held.mdr(), kListWindSpeed, kNoEnd);
        EXPECT_EQ(prompt.messages.size(), 1u);
    }
    ShowPendingFinderMessage();
    SetPrompt(nullptr);
    EXPECT_EQ(prompt.messages, (std::vector<std::string>{kGuardText, kGuardText}));
    EXPECT_EQ(Shape(onWorker.Points(kListWindSpeed)), Shape(onMain.Points(kListWindSpeed)));
    EXPECT_LT(onMain.Indexes(kListWindSpeed).back(), 300) << "the pass ended before the step";
}

// ---- wind direction ----

TEST(WindDirectionPass, ExtremesAndMissedLinesAreTagged) {
    // A turn at sample 50 (minimum), a bend at sample 100, a turn back at sample 150 (maximum).
    const auto direction = [](double h) {
        const double i = (h - 6000) / 20;
        if (i <= 50) return 200 - 2 * i;
        if (i <= 100) return 100 + 1 * (i - 50);
        if (i <= 150) return 150 + 4 * (i - 100);
        return 350 - 3 * (i - 150);
    };
    LevelsRecord rec;
    rec.Append(WindRows(
        201, 20, 6000, [](double) { return 5.0; }, direction));
    SearchSpecPoints(rec.mdr(), kListWindDirection, kNoEnd);
    const std::vector<TSpecPoint> points = rec.Points(kListWindDirection);
    auto tagAt = [&](int32_t i) {
        for (const TSpecPoint& p : points)
            if (p.DataIndex == i) return p.Attribute;
        return -1;
    };
    EXPECT_EQ(tagAt(50), spec_tag::kLocalMinimum);
    EXPECT_EQ(tagAt(150), spec_tag::kLocalMaximum);
    // The bend between the turns is found by the lines from the last point.
    int between = 0;
    for (const TSpecPoint& p : points) {
        if (p.DataIndex <= 50 || p.DataIndex >= 150) continue;
        ++between;
        EXPECT_EQ(p.Attribute, spec_tag::kLineMiss) << p.DataIndex;
    }
    EXPECT_GT(between, 0);
}

// ---- runs taken up where the last one stopped ----

// Feeds the profile sample by sample to the collector's own record, searching after each one, then ends
// the flight; `fresh` makes every run start over as though no run had gone before.
struct Fed {
    std::vector<std::tuple<int32_t, int, int32_t>> speed, direction;
    int32_t wpi, lewpi;
    bool allow;
};

Fed FeedSampleBySample(const std::vector<TLevelRow>& rows, bool fresh) {
    LevelsRecord rec;
    rec.options().setflo(kOptSpecSpeedErrAbove, 4);
    rec.options().setflo(kOptSpecDirErrAbove, 8);
    rec.OwnedBy(dcsFly);
    TMeteoDataRecords& mdr = rec.mdr();
    for (const TLevelRow& r : rows) {
        rec.Append(r);
        if (r.h > 12500 && mdr.TropopausesCount == 0) {
            // The tropopause turns up during the flight, below the samples already examined.
            mdr.Tropopauses[0].isSet = true;
            mdr.Tropopauses[0].Height = 11000;
            mdr.TropopausesCount = 1;
        }
        for (const int id : {kListWindSpeed, kListWindDirection}) {
            TSpecPointsRecords& list = mdr.SpecPoints[static_cast<size_t>(id)];
            if (fresh) list.PassNote.reset();
        }
        SearchAllSpecPoints(mdr, kNoEnd);
    }
    rec.OwnedBy(dcsCompleted);
    if (fresh) {
        for (TSpecPointsRecords& list : mdr.SpecPoints) list.PassNote.reset();
    }
    SearchAllSpecPoints(mdr, kNoEnd);
    const TSpecPointsRecords& l2 = mdr.SpecPoints[kListWindSpeed];
    return {Shape(rec.Points(kListWindSpeed)), Shape(rec.Points(kListWindDirection)), l2.WPIIndex,
            l2.LEWPIIndex, l2.Allow100hpComplete};
}

TEST(WindPassResume, SampleBySampleGivesTheListsOfRunsThatStartOver) {
    for (const GeneratedWind& g : kGenerated) {
        SCOPED_TRACE(testing::Message() << "seed " << g.seed);
        const std::vector<TLevelRow> rows = GeneratedProfile(g, 1100, 20);
        const Fed resumed = FeedSampleBySample(rows, false);
        const Fed fresh = FeedSampleBySample(rows, true);
        EXPECT_EQ(resumed.speed, fresh.speed);
        EXPECT_EQ(resumed.direction, fresh.direction);
        EXPECT_EQ(resumed.wpi, fresh.wpi);
        EXPECT_EQ(resumed.lewpi, fresh.lewpi);
        EXPECT_EQ(resumed.allow, fresh.allow);
    }
}

TEST(WindPassResume, SettledSamplesAreNotReadAgainUntilTheListIsEmptied) {
    // A steady rise: nothing to place, so each run goes on where the last one stopped. A sample changed
    // behind that point goes unseen until the list is emptied or copied over, which forgets the note.
    const std::vector<TLevelRow> rows = WindRows(
        300, 20, 6000, [](double h) { return (h - 6000) / 200; }, [](double h) { return (h - 6000) / 50; });
    for (const int id : {kListWindSpeed, kListWindDirection}) {
        SCOPED_TRACE(id);
        LevelsRecord rec;
        rec.Append(rows);
        TMeteoDataRecords& mdr = rec.mdr();
        SearchSpecPoints(mdr, id, 200);
        EXPECT_EQ(rec.Indexes(id), std::vector<int32_t>{0});
        mdr.Data[100].Vwind += 40;
        mdr.Data[100].VaPlainGrad += 90;
        SearchSpecPoints(mdr, id, 201);
        EXPECT_EQ(rec.Indexes(id), std::vector<int32_t>{0}) << "sample 100 was settled before it changed";

        LevelsRecord copy;
        mdr.CopyTo(copy.mdr());
        EXPECT_FALSE(copy.mdr().SpecPoints[static_cast<size_t>(id)].PassNote)
            << "a copy starts without a note";
        SearchSpecPoints(copy.mdr(), id, 201);
        const std::vector<int32_t> seen = copy.Indexes(id);
        EXPECT_NE(std::find(seen.begin(), seen.end(), 100), seen.end());

        mdr.DeleteSpecPointsAll(id);
        EXPECT_FALSE(mdr.SpecPoints[static_cast<size_t>(id)].PassNote);
        SearchSpecPoints(mdr, id, 201);
        EXPECT_EQ(rec.Indexes(id), seen) << "emptied, the list is found again from the changed samples";
        ASSERT_TRUE(mdr.SpecPoints[static_cast<size_t>(id)].PassNote);
        mdr.DeleteSpecPointsAuto(id);
        EXPECT_FALSE(mdr.SpecPoints[static_cast<size_t>(id)].PassNote)
            << "nor one kept with manual points only";
    }
}

TEST(WindPassResume, NewCriteriaReopenTheSettledSamples) {
    // A bend at sample 100 that the line from sample 0 passes within 4.44 m/s (8.88 degrees) up to sample
    // 180: nothing to place under the default criteria, a point under tighter ones. A run taken up after
    // the criteria changed must judge the samples it settled before as a fresh run would.
    const auto bend = [](double scale) {
        return [scale](double h) {
            const double i = (h - 6000) / 20;
            return scale * (i <= 100 ? 0.1 * i : 10 + 0.2 * (i - 100));
        };
    };
    const std::vector<TLevelRow> rows = WindRows(300, 20, 6000, bend(1), bend(2));
    struct Case {
        const char* what;
        int id;
        std::function<void(LevelsRecord&)> change;
    };
    const auto tropopauseAt6500 = [](LevelsRecord& r) {
        r.mdr().Tropopauses[0].isSet = true;
        r.mdr().Tropopauses[0].Height = 6500;
        r.mdr().TropopausesCount = 1;
    };
    for (const Case& c : {
             Case{"speed criterion", kListWindSpeed,
                  [](LevelsRecord& r) { r.options().setflo(kOptSpecSpeedErr, 4); }},
             Case{"direction criterion", kListWindDirection,
                  [](LevelsRecord& r) { r.options().setflo(kOptSpecDirErr, 8); }},
             Case{"first tropopause, speed", kListWindSpeed,
                  [&](LevelsRecord& r) {
                      r.options().setflo(kOptSpecSpeedErrAbove, 4);
                      tropopauseAt6500(r);
                  }},
             Case{"first tropopause, direction", kListWindDirection,
                  [&](LevelsRecord& r) {
                      r.options().setflo(kOptSpecDirErrAbove, 8);
                      tropopauseAt6500(r);
                  }},
         }) {
        SCOPED_TRACE(c.what);
        LevelsRecord resumed;
        LevelsRecord fresh;
        for (LevelsRecord* rec : {&resumed, &fresh}) {
            rec->Append(rows);
            SearchSpecPoints(rec->mdr(), c.id, 180);
            EXPECT_EQ(rec->Indexes(c.id), std::vector<int32_t>{0});
            c.change(*rec);
        }
        fresh.mdr().SpecPoints[static_cast<size_t>(c.id)].PassNote.reset();
        SearchSpecPoints(resumed.mdr(), c.id, 181);
        SearchSpecPoints(fresh.mdr(), c.id, 181);
        EXPECT_GT(fresh.Points(c.id).size(), 1u);
        EXPECT_EQ(Shape(resumed.Points(c.id)), Shape(fresh.Points(c.id)));
    }
}

TEST(WindPassResume, ListChangedElsewhereIsJudgedAfresh) {
    // A flight file read into the record replaces its samples and lists and moves ChangeIndex on, as any
    // change to the list from outside the pass does. What the passes learnt of the old samples must go.
    // A steady rise; then the same rise with a swell around sample 100, steady enough to be no extreme, that
    // the line from sample 0 misses by more than the criteria only from about sample 180.
    const auto rise = [](double scale, double swell) {
        return [=](double h) {
            const double i = (h - 6000) / 20;
            return scale * (0.2 * i + swell * std::exp(-std::pow((i - 100) / 40, 2)));
        };
    };
    const std::vector<TLevelRow> straight = WindRows(300, 20, 6000, rise(1, 0), rise(2, 0));
    const std::vector<TLevelRow> bent = WindRows(300, 20, 6000, rise(1, 5.5), rise(2, 5.5));
    for (const int id : {kListWindSpeed, kListWindDirection}) {
        SCOPED_TRACE(id);
        LevelsRecord resumed;
        LevelsRecord fresh;
        for (LevelsRecord* rec : {&resumed, &fresh}) {
            rec->Append(straight);
            SearchSpecPoints(rec->mdr(), id, 200);
            ASSERT_EQ(rec->Indexes(id), std::vector<int32_t>{0});
            TMeteoDataRecords& mdr = rec->mdr();
            for (size_t i = 0; i < bent.size(); ++i) {
                mdr.Data[i].Vwind = bent[i].v;
                mdr.Data[i].VaPlainGrad = bent[i].d;
            }
            TSpecPointsRecords& list = mdr.SpecPoints[static_cast<size_t>(id)];
            list.Lock();
            list.Data.resize(1);
            ++list.ChangeIndex;
            list.Unlock();
        }
        fresh.mdr().SpecPoints[static_cast<size_t>(id)].PassNote.reset();
        SearchSpecPoints(resumed.mdr(), id, 201);
        SearchSpecPoints(fresh.mdr(), id, 201);
        EXPECT_GT(fresh.Points(id).size(), 1u);
        EXPECT_EQ(Shape(resumed.Points(id)), Shape(fresh.Points(id)));
    }
}

TEST(WindPassResume, StepByStepLimitMovingBackAndForth) {
    // Steady ramps: the speed passes 30.5 m/s at about sample 263 with nothing to place, so a strong-wind
    // layer opens and, with the pass end moved back below it, closes again by the rules alone.
    const std::vector<TLevelRow> rows = WindRows(
        700, 20, 6000, [](double h) { return 20 + (h - 6000) / 500; },
        [](double h) { return (h - 6000) / 40; });
    struct Snapshot {
        std::vector<std::tuple<int32_t, int, int32_t>> speed, direction;
        int32_t wpi, lewpi;
        bool allow;
        bool operator==(const Snapshot&) const = default;
    };
    auto walk = [&](bool fresh) {
        LevelsRecord rec;
        rec.Append(rows);
        std::vector<Snapshot> out;
        for (const int32_t limit : {400, 400, 200, 500, 300, 650, -1}) {
            const test::ScopedGlobal<int32_t> window(SetSpecPointSearchLimit, limit, -1);
            for (const int id : {kListWindSpeed, kListWindDirection}) {
                if (fresh) rec.mdr().SpecPoints[static_cast<size_t>(id)].PassNote.reset();
                SearchSpecPoints(rec.mdr(), id, kNoEnd);
            }
            const TSpecPointsRecords& l2 = rec.mdr().SpecPoints[kListWindSpeed];
            out.push_back({Shape(rec.Points(kListWindSpeed)), Shape(rec.Points(kListWindDirection)),
                           l2.WPIIndex, l2.LEWPIIndex, l2.Allow100hpComplete});
        }
        return out;
    };
    const std::vector<Snapshot> resumed = walk(false);
    const std::vector<Snapshot> fresh = walk(true);
    ASSERT_EQ(resumed.size(), fresh.size());
    for (size_t k = 0; k < resumed.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(resumed[k].speed, fresh[k].speed);
        EXPECT_EQ(resumed[k].direction, fresh[k].direction);
        EXPECT_EQ(resumed[k].wpi, fresh[k].wpi);
        EXPECT_EQ(resumed[k].lewpi, fresh[k].lewpi);
        EXPECT_EQ(resumed[k].allow, fresh[k].allow);
    }
    EXPECT_GT(fresh[0].wpi, 1) << "a layer opened below the first limit";
    EXPECT_EQ(fresh[2].wpi, -1) << "and closed again below the lower one";
}

TEST(WindPassResume, EndOfTheAscentIsExaminedAfterASettledRun) {
    // A steady wind settles every sample up to the last usable one while the sonde flies; when the flight
    // ends, that sample must still become the list's last point.
    const std::vector<TLevelRow> rows = WindRows(
        60, 20, 6000, [](double) { return 10.0; }, [](double) { return 90.0; });
    LevelsRecord rec;
    rec.Append(rows);
    rec.OwnedBy(dcsFly);
    SearchAllSpecPoints(rec.mdr(), kNoEnd);
    const int32_t last = rec.mdr().GetUpCount() - 1;
    for (const int id : {kListWindSpeed, kListWindDirection}) {
        EXPECT_EQ(rec.Indexes(id), std::vector<int32_t>{0});
    }
    rec.OwnedBy(dcsCompleted);
    SearchAllSpecPoints(rec.mdr(), kNoEnd);
    for (const int id : {kListWindSpeed, kListWindDirection}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(rec.Indexes(id), (std::vector<int32_t>{0, last}));
    }
}

}  // namespace
}  // namespace qm
