// The slope bands of the line tests: a sure answer is always right, every clear case gets one, and kept
// bands answer every line as a scan of the samples would.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "meteocore/sounding/levels/FinderCommon.h"
#include "meteocore/sounding/levels/LineBands.h"
#include "meteocore/sounding/levels/LineSlopes.h"
#include "meteocore/sounding/levels/RangeExtremes.h"

namespace qm {
namespace {

struct Sample {
    double h;
    double y;
};

// The largest deviation of the samples from the line (h0, y0)-(h, y), as the passes compute it.
double WorstDeviation(double h0, double y0, double h, double y, const std::vector<Sample>& samples) {
    double worst = 0;
    for (const Sample& s : samples) worst = std::max(worst, LineDeviation(y0, y, h0, h, s.h, s.y));
    return worst;
}

TEST(LineSlopes, SureAnswersHoldAndClearCasesGetOne) {
    std::mt19937 rng(20240611);
    auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
    int passes = 0;
    int misses = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        SCOPED_TRACE(trial);
        const double h0 = uni(0, 30000);
        const double y0 = uni(-400, 400);
        const double crit = uni(0.5, 15);
        const double slope = uni(-0.05, 0.05);
        // Samples near a line, some right at the criterion, some at the start's height or below it.
        std::vector<Sample> samples;
        TLineSlopes slopes;
        slopes.Reset(h0, y0, crit);
        double h = h0;
        const int n = 1 + static_cast<int>(uni(0, 60));
        for (int k = 0; k < n; ++k) {
            const double r = uni(0, 1);
            h += r < 0.05 ? 0.0 : (r < 0.08 ? -uni(0, 5) : uni(0.5, 30));
            const double line = y0 + (h - h0) * slope;
            const double off = uni(0, 1) < 0.1 ? (uni(0, 1) < 0.5 ? crit : -crit) : uni(-1.1, 1.1) * crit;
            samples.push_back({h, line + off});
            slopes.Add(h, line + off);
        }
        // Ends on the line, near it and off it.
        for (const double endOff : {0.0, uni(-0.3, 0.3) * crit, uni(-2, 2) * crit}) {
            const double hb = h + uni(0, 1) * 40;
            const double yb = y0 + (hb - h0) * slope + endOff;
            const double worst = WorstDeviation(h0, y0, hb, yb, samples);
            const TLineVerdict verdict = slopes.Judge(hb, yb);
            if (verdict == TLineVerdict::Passes) {
                ++passes;
                EXPECT_LE(worst, crit) << "a pass must hold as LineDeviation computes it";
            }
            if (verdict == TLineVerdict::Misses) {
                ++misses;
                EXPECT_GT(worst, crit) << "a miss must hold as LineDeviation computes it";
            }
            if (hb != h0 && worst <= crit - 1e-3) {
                EXPECT_EQ(verdict, TLineVerdict::Passes) << worst << " of " << crit;
            }
            if (hb != h0 && worst >= crit + 1e-3) {
                EXPECT_EQ(verdict, TLineVerdict::Misses) << worst << " of " << crit;
            }
        }
    }
    EXPECT_GT(passes, 200);
    EXPECT_GT(misses, 200);
}

TEST(LineSlopes, LeavesToTheScanWhatItCannotBeSureOf) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    using V = TLineVerdict;
    struct Case {
        const char* what;
        std::vector<Sample> samples;
        Sample end;
        TLineVerdict verdict;
    };
    for (const Case& c : {
             Case{"no sample between", {}, {100, 50}, V::Passes},
             Case{"a flat line within", {{50, 1}, {60, -1}}, {100, 0}, V::Passes},
             Case{"a sample at the criterion", {{50, 5}}, {100, 0}, V::Unsure},
             Case{"a sample just past the criterion", {{50, 5.01}}, {100, 0}, V::Misses},
             // A line with both ends at one height has no slope.
             Case{"an end at the start's height", {{0, 1}}, {0, 2}, V::Unsure},
             // A sample at the start's height is missed by the same amount by every line.
             Case{"a close sample at the start's height", {{0, 3}, {50, 0}}, {100, 0}, V::Passes},
             Case{"a sample at the start's height at the criterion", {{0, 5}, {50, 0}}, {100, 0}, V::Unsure},
             Case{"a far sample at the start's height", {{0, 6}, {50, 0}}, {100, 0}, V::Misses},
             Case{"a sample below the start", {{-20, -2}, {50, 5}}, {100, 10}, V::Passes},
             Case{"an unreadable sample", {{50, nan}}, {100, 0}, V::Unsure},
             Case{"an unreadable end", {{50, 0}}, {100, nan}, V::Unsure},
         }) {
        SCOPED_TRACE(c.what);
        TLineSlopes slopes;
        slopes.Reset(0, 0, 5);
        for (const Sample& s : c.samples) slopes.Add(s.h, s.y);
        EXPECT_EQ(slopes.Judge(c.end.h, c.end.y), c.verdict);
    }
    TLineSlopes tiny;
    tiny.Reset(0, 0, 1e-9);
    EXPECT_EQ(tiny.Judge(100, 0), V::Unsure) << "a criterion inside the rounding margin gets no answer";
}

// A profile of samples for the kept bands: heights mostly climbing, sometimes level or dropping back, and
// values wandering with plateaus.
struct Profile {
    std::vector<double> h, y;
    double H(int32_t i) const { return h[static_cast<size_t>(i)]; }
    double Y(int32_t i) const { return y[static_cast<size_t>(i)]; }
};

Profile WanderingProfile(uint32_t seed, int n) {
    std::mt19937 rng(seed);
    auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
    Profile p;
    double h = 100, y = 0;
    for (int i = 0; i < n; ++i) {
        const double r = uni(0, 1);
        h += r < 0.03 ? 0.0 : (r < 0.05 ? -uni(0, 3) : uni(1, 8));
        if (uni(0, 1) > 0.2) y += uni(-0.8, 0.8);
        p.h.push_back(h);
        p.y.push_back(y);
    }
    return p;
}

int32_t FirstMissByScan(const Profile& p, int32_t a, int32_t b, double crit) {
    for (int32_t i = a + 1; i < b; ++i)
        if (LineDeviation(p.Y(a), p.Y(b), p.H(a), p.H(b), p.H(i), p.Y(i)) > crit) return i;
    return -1;
}

TEST(LineBands, AnswersEveryLineAsAScanWould) {
    for (const uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        const Profile p = WanderingProfile(seed, 800);
        std::mt19937 rng(seed + 100);
        auto pick = [&](int32_t lo, int32_t hi) {
            return std::uniform_int_distribution<int32_t>(lo, hi)(rng);
        };
        // Three bands for five starts: bands are evicted and drawn again; ends move on and sometimes back.
        TLineBands bands(3);
        const int32_t starts[] = {0, 40, 41, 300, 500};
        int32_t end[5] = {1, 41, 42, 301, 501};
        int misses = 0;
        for (int q = 0; q < 6000; ++q) {
            const int k = pick(0, 4);
            const int32_t a = starts[k];
            end[k] = pick(0, 9) == 0 ? pick(a + 1, end[k]) : std::min<int32_t>(end[k] + pick(0, 3), 799);
            const int32_t b = end[k];
            const double crit = pick(0, 4) == 0 ? 2.0 : 5.0;
            SCOPED_TRACE(testing::Message() << "line " << a << ".." << b << " within " << crit);
            const int32_t expected = FirstMissByScan(p, a, b, crit);
            misses += expected >= 0;
            EXPECT_EQ(bands.Holds(p, a, b, crit), expected < 0);
            EXPECT_EQ(bands.FirstMiss(p, a, b, crit), expected);
        }
        EXPECT_GT(misses, 100) << "both answers are exercised";
        EXPECT_LT(misses, 5900);
    }
}

TEST(RangeExtremes, FirstLowestAndHighestOfGrowingAndShrinkingRanges) {
    // Values from a few levels, so that ties are common.
    std::mt19937 rng(5);
    Profile p;
    for (int i = 0; i < 300; ++i)
        p.y.push_back(static_cast<double>(std::uniform_int_distribution<int>(0, 6)(rng)));
    TRangeExtremes range;
    int32_t a = 10, b = 10;
    for (int q = 0; q < 2000; ++q) {
        const int move = std::uniform_int_distribution<int>(0, 9)(rng);
        if (move == 0) a = std::uniform_int_distribution<int32_t>(0, 250)(rng);
        b = move == 1
                ? std::uniform_int_distribution<int32_t>(a, std::max(a, b))(rng)
                : std::min<int32_t>(std::max(a, b) + std::uniform_int_distribution<int32_t>(0, 4)(rng), 299);
        SCOPED_TRACE(testing::Message() << a << ".." << b);
        const auto first = p.y.begin() + a;
        const auto last = p.y.begin() + b + 1;
        range.Cover(p, a, b);
        EXPECT_EQ(range.Lowest(), a + (std::min_element(first, last) - first));
        EXPECT_EQ(range.Highest(), a + (std::max_element(first, last) - first));
    }
}

}  // namespace
}  // namespace qm
