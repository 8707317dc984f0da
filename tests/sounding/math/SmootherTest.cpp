// The smoothing spline against a dense solution of the same problem, its filter response, and the raw
// record contract of SmoothField (bytes written, fallback, awkward abscissae).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "meteocore/sounding/math/Smoother.h"

namespace qm {
namespace {

using Vec = std::vector<double>;

Vec Smooth(const Vec& x, const Vec& y, double c) {
    Vec out(y.size());
    SmoothSeries(x, y, c, out);
    return out;
}

// Solves a dense system by Gaussian elimination with partial pivoting.
Vec SolveDense(std::vector<Vec> a, Vec b) {
    const size_t n = b.size();
    for (size_t col = 0; col < n; ++col) {
        size_t pivot = col;
        for (size_t r = col + 1; r < n; ++r)
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
        std::swap(a[col], a[pivot]);
        std::swap(b[col], b[pivot]);
        for (size_t r = col + 1; r < n; ++r) {
            const double f = a[r][col] / a[col][col];
            for (size_t k = col; k < n; ++k) a[r][k] -= f * a[col][k];
            b[r] -= f * b[col];
        }
    }
    Vec x(n);
    for (size_t i = n; i-- > 0;) {
        double s = b[i];
        for (size_t k = i + 1; k < n; ++k) s -= a[i][k] * x[k];
        x[i] = s / a[i][i];
    }
    return x;
}

// The weighted smoothing spline written out densely: with K = Q·R⁻¹·Qᵀ (Green & Silverman), the values
// minimising Σ w (ȳ − g)² + λ·gᵀKg solve (W + λK)·g = W·ȳ.
Vec DenseSpline(const Vec& t, const Vec& w, const Vec& ybar, double lambda) {
    const size_t m = t.size(), n = m - 2;
    std::vector<Vec> q(m, Vec(n, 0.0)), r(n, Vec(n, 0.0));
    for (size_t j = 0; j < n; ++j) {
        const double h0 = t[j + 1] - t[j], h1 = t[j + 2] - t[j + 1];
        q[j][j] = 1 / h0;
        q[j + 1][j] = -1 / h0 - 1 / h1;
        q[j + 2][j] = 1 / h1;
        r[j][j] = (h0 + h1) / 3;
        if (j + 1 < n) r[j][j + 1] = r[j + 1][j] = h1 / 6;
    }
    // R⁻¹·Qᵀ column by column, then K.
    std::vector<Vec> rinvQt(n, Vec(m));
    for (size_t i = 0; i < m; ++i) {
        const Vec col = SolveDense(r, q[i]);
        for (size_t j = 0; j < n; ++j) rinvQt[j][i] = col[j];
    }
    std::vector<Vec> a(m, Vec(m, 0.0));
    Vec b(m);
    for (size_t i = 0; i < m; ++i) {
        for (size_t k = 0; k < m; ++k) {
            double s = 0;
            for (size_t j = 0; j < n; ++j) s += q[i][j] * rinvQt[j][k];
            a[i][k] = lambda * s + (i == k ? w[i] : 0.0);
        }
        b[i] = w[i] * ybar[i];
    }
    return SolveDense(a, b);
}

double MedianPositiveStep(const Vec& x) {
    Vec steps;
    for (size_t i = 1; i < x.size(); ++i)
        if (x[i] > x[i - 1]) steps.push_back(x[i] - x[i - 1]);
    std::sort(steps.begin(), steps.end());
    return steps[steps.size() / 2];
}

// λ = c⁴·Δ³ sets how hard the dense reference penalises curvature; for example c = 2 and Δ = 1
// give λ = 16, and c = 0.5 with Δ = 1 gives 0.0625.
TEST(SmoothingSpline, EqualsTheDenseSolutionWithLambdaFromTheCoefficient) {
    // λ = c⁴·Δ³ with Δ the median step; equal abscissae form one knot weighted by its records.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> step(0.4, 1.8), noise(-1, 1);
    // In the duplicates run every seventh record repeats the previous abscissa, so the fit must
    // merge records into shared knots.
    for (const bool duplicates : {false, true}) {
        Vec x{100.0}, y;
        for (int i = 1; i < 40; ++i) x.push_back(x.back() + ((duplicates && i % 7 == 0) ? 0.0 : step(rng)));
        for (const double xi : x) y.push_back(std::sin(xi / 4) * 5 + noise(rng));
        // Equal neighbouring abscissae collapse into one knot whose weight counts the records and
        // whose ȳ is their mean; two records y = 3 and y = 5 at one x give w = 2 and ȳ = 4.
        Vec t, w, ybar;
        for (size_t i = 0; i < x.size(); ++i) {
            if (!t.empty() && x[i] == t.back()) {
                ybar.back() += y[i];
                w.back() += 1;
            } else {
                t.push_back(x[i]);
                ybar.push_back(y[i]);
                w.push_back(1);
            }
        }
        for (size_t k = 0; k < t.size(); ++k) ybar[k] /= w[k];
        // Δ is taken from the raw abscissae; the zero steps of duplicates are skipped by
        // MedianPositiveStep, so merging does not change it.
        const double delta = MedianPositiveStep(x);
        for (const double c : {0.5, 1.9, 3.4, 10.0}) {
            SCOPED_TRACE(std::string(duplicates ? "with" : "without") + " duplicates, c " +
                         std::to_string(c));
            const Vec dense = DenseSpline(t, w, ybar, std::pow(c, 4) * std::pow(delta, 3));
            const Vec got = Smooth(x, y, c);
            // The knot index advances only when the abscissa changes, so every record of a merged
            // knot is checked against that knot's single dense value.
            size_t knot = 0;
            for (size_t i = 0; i < x.size(); ++i) {
                if (i > 0 && x[i] != x[i - 1]) ++knot;
                EXPECT_NEAR(got[i], dense[knot], 1e-9) << "record " << i;
            }
        }
    }
}

// A straight line has no curvature, so the penalty term is zero and the spline must return the
// data for any c, even 1e6; the start at 43200 and the duplicates every eleventh record test large
// offsets and merged knots.
TEST(SmoothingSpline, ReproducesAStraightLine) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> step(0.2, 3.0);
    Vec x{43200.0};
    for (int i = 1; i < 500; ++i) x.push_back(x.back() + (i % 11 == 0 ? 0.0 : step(rng)));
    Vec y;
    for (const double xi : x) y.push_back(-1250.5 + 0.037 * xi);
    for (const double c : {0.3, 1.9, 2.1, 3.4, 25.0, 1e6}) {
        SCOPED_TRACE(c);
        const Vec got = Smooth(x, y, c);
        // The tolerance is relative plus a small absolute part, because some ordinates on this
        // line lie near zero.
        for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(got[i], y[i], 1e-9 * std::fabs(y[i]) + 1e-9) << i;
    }
}

// Least-squares amplitude of a sinusoid of known period over samples first .. last − 1.
double Amplitude(const Vec& v, double period, size_t first, size_t last) {
    // Fits v ≈ a·sin + b·cos by least squares over the sample index as time, via the 2×2 normal
    // equations solved with Cramer's rule; the result is √(a² + b²).
    double ss = 0, sc = 0, cc = 0, vs = 0, vc = 0;
    for (size_t i = first; i < last; ++i) {
        const double s = std::sin(2 * std::numbers::pi * static_cast<double>(i) / period);
        const double c = std::cos(2 * std::numbers::pi * static_cast<double>(i) / period);
        ss += s * s;
        sc += s * c;
        cc += c * c;
        vs += v[i] * s;
        vc += v[i] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (vs * cc - vc * sc) / det, b = (vc * ss - vs * sc) / det;
    return std::hypot(a, b);
}

TEST(SmoothingSpline, FiltersAsTheCoefficientPromises) {
    // Gain 1/(1 + (2πc/P)⁴) away from the ends: 1/2 at P = 2πc samples, above 0.999 at ten times that;
    // white noise keeps about 0.265/c of its variance.
    const size_t n = 20000, margin = 500;
    Vec x(n);
    for (size_t i = 0; i < n; ++i) x[i] = static_cast<double>(i);
    for (const double c : {1.9, 2.1, 3.4}) {
        SCOPED_TRACE(c);
        for (const double periods : {1.0, 10.0}) {
            // One period multiple gives P = 2πc, where the expected gain is exactly 1/2 (for c =
            // 2, P ≈ 12.57 samples); ten multiples give 1/(1 + 10⁻⁴).
            const double period = 2 * std::numbers::pi * c * periods;
            Vec y(n);
            for (size_t i = 0; i < n; ++i)
                y[i] = std::sin(2 * std::numbers::pi * static_cast<double>(i) / period);
            const double gain = Amplitude(Smooth(x, y, c), period, margin, n - margin);
            EXPECT_NEAR(gain, 1 / (1 + std::pow(2 * std::numbers::pi * c / period, 4)), 0.01) << period;
        }
        std::mt19937 rng(11);
        std::normal_distribution<double> noise(0, 1);
        Vec y(n);
        for (double& v : y) v = noise(rng);
        const Vec s = Smooth(x, y, c);
        double raw = 0, smoothed = 0;
        for (size_t i = margin; i < n - margin; ++i) {
            raw += y[i] * y[i];
            smoothed += s[i] * s[i];
        }
        // The smoothed-to-raw variance ratio must lie within 10 % of 0.265/c; for c = 2.1 that is
        // about 0.126 ± 0.013.
        EXPECT_NEAR(smoothed / raw, 0.265 / c, 0.1 * 0.265 / c);
    }
}

TEST(SmoothingSpline, AwkwardAbscissaeGiveFiniteSensibleValues) {
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0, 0.3);
    Vec y;
    for (int i = 0; i < 54; ++i) y.push_back(20 - 0.0065 * 5 * i + noise(rng));
    Vec index(54);
    for (size_t i = 0; i < index.size(); ++i) index[i] = static_cast<double>(i);
    // Smoothing against the plain index is the reference that most of the awkward cases below must
    // reproduce.
    const Vec byIndex = Smooth(index, y, 2.1);
    const auto expectClose = [](const Vec& a, const Vec& b, double tol) {
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], tol) << "record " << i;
    };
    const auto expectFinite = [](const Vec& v) {
        for (size_t i = 0; i < v.size(); ++i) EXPECT_TRUE(std::isfinite(v[i])) << "record " << i;
    };
    {
        SCOPED_TRACE("time of day passes midnight");
        Vec wrapped, unwrapped;
        // The wrapped times fall from 86399 back to 0 after ten records, yet must smooth exactly
        // like the unwrapped ones.
        for (size_t i = 0; i < 54; ++i) {
            unwrapped.push_back(86390.0 + static_cast<double>(i));
            wrapped.push_back(std::fmod(unwrapped.back(), 86400.0));
        }
        expectClose(Smooth(wrapped, y, 2.1), Smooth(unwrapped, y, 2.1), 1e-9);
    }
    {
        SCOPED_TRACE("the unit of the abscissa does not matter");
        Vec days;
        // Expressing the abscissa in days scales Δ and λ together, so the result matches the index
        // case apart from rounding, hence the looser 1e-7.
        for (const double s : index) days.push_back((43200.0 + s) / 86400.0);
        expectClose(Smooth(days, y, 2.1), byIndex, 1e-7);
    }
    {
        SCOPED_TRACE("all abscissae equal, or only falling: the index serves");
        // With no rising step at all, neither constant nor falling abscissae can give a median
        // step, so the record index takes their place.
        expectClose(Smooth(Vec(54, 0.0), y, 2.1), byIndex, 1e-12);
        Vec falling(index.rbegin(), index.rend());
        expectClose(Smooth(falling, y, 2.1), byIndex, 1e-12);
    }
    {
        SCOPED_TRACE("repeated packets share a value");
        // Records 9, 10 and 11 share one abscissa and 29 and 30 another, so each group forms one
        // knot and must get one value.
        Vec x = index;
        x[10] = x[9];
        x[11] = x[9];
        x[30] = x[29];
        const Vec s = Smooth(x, y, 2.1);
        expectFinite(s);
        EXPECT_DOUBLE_EQ(s[9], s[10]);
        EXPECT_DOUBLE_EQ(s[9], s[11]);
        EXPECT_DOUBLE_EQ(s[29], s[30]);
    }
    {
        SCOPED_TRACE("a late packet and a missing time");
        Vec x = index;
        // Record 20 steps back in time and record 40 has no time; both must still give finite
        // output.
        x[20] = 5;
        x[40] = std::nan("");
        const Vec s = Smooth(x, y, 2.1);
        expectFinite(s);
        // A step back counts as one median step, so only the step after the late packet is wrong.
        expectClose(Vec(s.begin(), s.begin() + 5), Vec(byIndex.begin(), byIndex.begin() + 5), 0.05);
    }
    {
        SCOPED_TRACE("a missing ordinate keeps its raw value and takes no part");
        Vec yMissing = y;
        // A NaN ordinate must come back unchanged and must not influence its neighbours, which
        // match a fit run without that record.
        yMissing[17] = std::nan("");
        const Vec s = Smooth(index, yMissing, 2.1);
        EXPECT_TRUE(std::isnan(s[17]));
        Vec xRest = index, yRest = y;
        xRest.erase(xRest.begin() + 17);
        yRest.erase(yRest.begin() + 17);
        Vec sRest = Smooth(xRest, yRest, 2.1);
        // The removed record's value is put back, so indices line up with the full-length result
        // when comparing.
        sRest.insert(sRest.begin() + 17, s[17]);
        for (size_t i = 0; i < s.size(); ++i)
            if (i != 17) {
                EXPECT_NEAR(s[i], sRest[i], 1e-12) << i;
            }
    }
    {
        SCOPED_TRACE("no smoothing strength, or too few records: raw values");
        // A coefficient of zero, a negative one or NaN, and a series of only two records, all
        // return the input bit for bit.
        expectClose(Smooth(index, y, 0), y, 0);
        expectClose(Smooth(index, y, -3), y, 0);
        expectClose(Smooth(index, y, std::nan("")), y, 0);
        expectClose(Smooth({1, 2}, {5, 7}, 2), {5, 7}, 0);
    }
    // SmoothSeries rejects an output whose length differs from the input's.
    Vec wrongSize(3);
    EXPECT_THROW(SmoothSeries(index, y, 2, wrongSize), std::invalid_argument);
}

// Records laid out without alignment: 27 bytes, abscissa at 1, ordinate at 10, destination at 19.
struct RawRecords {
    // With a 27-byte stride and offsets 1, 10 and 19, the doubles are unaligned, so every access
    // goes through memcpy; kDst + 8 equals the stride, so the destination ends exactly at the
    // record's end.
    static constexpr int32_t kStride = 27, kX = 1, kY = 10, kDst = 19;
    std::vector<unsigned char> bytes;

    explicit RawRecords(size_t records) : bytes(records * kStride) {
        // Every byte is first filled with a varying pattern, so any stray write outside a
        // destination changes a byte that ExpectOnlyDestinationsChanged checks.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 37 + 11);
        // The fixed seed makes two RawRecords of the same size byte-identical, which the threading
        // test relies on.
        std::mt19937 rng(17);
        std::normal_distribution<double> noise(0, 2);
        // Abscissae rise by one from 36000; ordinates are a gently falling line plus noise, so
        // smoothing visibly moves them.
        for (size_t i = 0; i < records; ++i) {
            put(i, kX, 36000.0 + static_cast<double>(i));
            put(i, kY, 1000.0 - 0.1 * static_cast<double>(i) + noise(rng));
        }
    }
    void put(size_t record, int32_t offset, double v) {
        std::memcpy(bytes.data() + record * kStride + static_cast<size_t>(offset), &v, sizeof v);
    }
    double get(size_t record, int32_t offset) const {
        double v;
        std::memcpy(&v, bytes.data() + record * kStride + static_cast<size_t>(offset), sizeof v);
        return v;
    }
    Vec field(int32_t offset, size_t count) const {
        Vec v(count);
        for (size_t i = 0; i < count; ++i) v[i] = get(i, offset);
        return v;
    }
};

// Restores the smoother after a test selected the fallback.
class FallbackSelected {
  public:
    // Switching the smoother off here and on again in the destructor restores it even when an
    // ASSERT leaves the test early.
    FallbackSelected() { SetSmootherEnabled(false); }
    ~FallbackSelected() { SetSmootherEnabled(true); }
    FallbackSelected(const FallbackSelected&) = delete;
    FallbackSelected& operator=(const FallbackSelected&) = delete;
};

// Checks that only the destination of records first .. last − 1 changed.
void ExpectOnlyDestinationsChanged(const RawRecords& before, const RawRecords& after, size_t first,
                                   size_t last) {
    // Works byte by byte: only bytes kDst .. kDst + 7 of records first .. last − 1 may differ, and
    // the first other difference stops the test.
    for (size_t i = 0; i < before.bytes.size(); ++i) {
        const size_t record = i / RawRecords::kStride;
        const auto offset = static_cast<int32_t>(i % RawRecords::kStride);
        const bool destination =
            record >= first && record < last && offset >= RawRecords::kDst && offset < RawRecords::kDst + 8;
        if (!destination) {
            ASSERT_EQ(before.bytes[i], after.bytes[i]) << "record " << record << " byte " << offset;
        }
    }
}

TEST(SmoothField, WritesTheSmoothedFieldFromStartIndexOnlyAndNothingElse) {
    // The smoothing path is required here, not the fallback.
    ASSERT_TRUE(IsMathLibReady());
    const size_t total = 60, count = 54, start = 20;
    RawRecords records(total);
    const RawRecords before = records;
    // Only records 20 .. 53 of the 60 may receive a value; records 54 .. 59 lie beyond count and
    // must stay untouched.
    SmoothField(records.bytes.data(), RawRecords::kX, RawRecords::kY, RawRecords::kDst, RawRecords::kStride,
                2.1, static_cast<int32_t>(count), static_cast<int32_t>(start));
    ExpectOnlyDestinationsChanged(before, records, start, count);
    // The fit uses all count records, also those before startIndex.
    const Vec expected =
        Smooth(before.field(RawRecords::kX, count), before.field(RawRecords::kY, count), 2.1);
    double moved = 0;
    for (size_t i = start; i < count; ++i) {
        EXPECT_DOUBLE_EQ(records.get(i, RawRecords::kDst), expected[i]) << i;
        moved += std::fabs(expected[i] - before.get(i, RawRecords::kY));
    }
    EXPECT_GT(moved, 1.0);  // it did smooth

    // In place: the destination is the ordinate itself.
    RawRecords inPlace = before;
    // With the destination equal to the ordinate and a start of 0, the output overwrites its own
    // input, and the results must still match the out-of-place fit.
    SmoothField(inPlace.bytes.data(), RawRecords::kX, RawRecords::kY, RawRecords::kY, RawRecords::kStride,
                2.1, static_cast<int32_t>(count), 0);
    for (size_t i = 0; i < count; ++i) EXPECT_DOUBLE_EQ(inPlace.get(i, RawRecords::kY), expected[i]) << i;
}

TEST(SmoothField, ThreadsSmoothAtTheSameTimeWithoutALock) {
    // Each thread has its own scratch buffers: windows of different sizes at once give the results of
    // calls made one at a time.
    const std::vector<size_t> sizes = {54, 3000, 120, 20000};
    // Reference results come from sequential calls first; the concurrent buffers start identical
    // because RawRecords uses a fixed seed.
    std::vector<RawRecords> expected, concurrent;
    for (const size_t n : sizes) {
        expected.emplace_back(n);
        SmoothField(expected.back().bytes.data(), RawRecords::kX, RawRecords::kY, RawRecords::kDst,
                    RawRecords::kStride, 3.4, static_cast<int32_t>(n), 0);
        concurrent.emplace_back(n);
    }
    std::vector<std::thread> threads;
    for (size_t k = 0; k < sizes.size(); ++k) {
        // Each thread repeats its call five times on its own buffer; the output goes to kDst, not
        // to the ordinate, so every round reads the same input and writes the same bytes.
        threads.emplace_back([&, k] {
            for (int round = 0; round < 5; ++round)
                SmoothField(concurrent[k].bytes.data(), RawRecords::kX, RawRecords::kY, RawRecords::kDst,
                            RawRecords::kStride, 3.4, static_cast<int32_t>(sizes[k]), 0);
        });
    }
    for (std::thread& t : threads) t.join();
    // Whole buffers are compared, so any cross-thread interference in scratch storage would show
    // up as a differing byte.
    for (size_t k = 0; k < sizes.size(); ++k) EXPECT_EQ(concurrent[k].bytes, expected[k].bytes) << sizes[k];
}

TEST(SmoothField, FallbackCopiesTheOrdinateIntoEveryRecord) {
    const size_t total = 60, count = 54;
    RawRecords records(total);
    const RawRecords before = records;
    {
        FallbackSelected fallback;
        EXPECT_FALSE(IsMathLibReady());
        // In fallback mode start 20 is ignored: ExpectOnlyDestinationsChanged below allows, and
        // the loop requires, a copy of the ordinate into every record from 0.
        SmoothField(records.bytes.data(), RawRecords::kX, RawRecords::kY, RawRecords::kDst,
                    RawRecords::kStride, 2.1, static_cast<int32_t>(count), 20);
    }
    // Leaving the scope re-enabled the smoother, so later tests get the fitting path again.
    EXPECT_TRUE(IsMathLibReady());
    ExpectOnlyDestinationsChanged(before, records, 0, count);
    for (size_t i = 0; i < count; ++i)
        EXPECT_EQ(records.get(i, RawRecords::kDst), before.get(i, RawRecords::kY));
}

TEST(SmoothField, SmallCountsAndBadLayouts) {
    RawRecords records(10);
    const RawRecords before = records;
    auto* base = records.bytes.data();
    using R = RawRecords;
    {
        SCOPED_TRACE("two records are copied from startIndex on");
        // Two records are too few to fit, so record 1 just receives its ordinate and record 0,
        // before the start, stays untouched.
        SmoothField(base, R::kX, R::kY, R::kDst, R::kStride, 2.1, 2, 1);
        ExpectOnlyDestinationsChanged(before, records, 1, 2);
        EXPECT_EQ(records.get(1, R::kDst), before.get(1, R::kY));
    }
    // The pointer is fetched again because assigning the vector may replace its buffer.
    records = before;
    base = records.bytes.data();
    {
        SCOPED_TRACE("a negative count, a start past the end and a negative start");
        // A negative count and a start equal to the count write nothing; a negative start is
        // treated as 0, so all eight destinations are then written.
        SmoothField(base, R::kX, R::kY, R::kDst, R::kStride, 2.1, -5, 0);
        SmoothField(base, R::kX, R::kY, R::kDst, R::kStride, 2.1, 8, 8);
        ExpectOnlyDestinationsChanged(before, records, 0, 0);
        SmoothField(base, R::kX, R::kY, R::kDst, R::kStride, 2.1, 8, -4);
        ExpectOnlyDestinationsChanged(before, records, 0, 8);
        // A null base with a zero count is accepted, since there is nothing to touch.
        SmoothField(nullptr, R::kX, R::kY, R::kDst, R::kStride, 2.1, 0, 0);
    }
    records = before;
    base = records.bytes.data();
    // Layouts rejected in turn: a destination overrunning the record by one byte, a negative
    // offset, an ordinate starting at the stride, a zero stride and a negative stride.
    for (const auto& bad : std::vector<std::vector<int32_t>>{{R::kX, R::kY, R::kStride - 7, R::kStride},
                                                             {-1, R::kY, R::kDst, R::kStride},
                                                             {R::kX, R::kStride, R::kDst, R::kStride},
                                                             {0, 0, 0, 0},
                                                             {0, 0, 0, -8}}) {
        SCOPED_TRACE(std::to_string(bad[0]) + " " + std::to_string(bad[1]) + " " + std::to_string(bad[2]) +
                     " / " + std::to_string(bad[3]));
        EXPECT_THROW(SmoothField(base, bad[0], bad[1], bad[2], bad[3], 2.1, 5, 0), std::invalid_argument);
    }
    // A null base with a positive count is rejected.
    EXPECT_THROW(SmoothField(nullptr, R::kX, R::kY, R::kDst, R::kStride, 2.1, 5, 0), std::invalid_argument);
    // None of the rejected calls may write anything before throwing.
    ExpectOnlyDestinationsChanged(before, records, 0, 0);
    // A field ending exactly at the end of the record fits.
    EXPECT_NO_THROW(SmoothField(base, R::kX, R::kY, R::kStride - 8, R::kStride, 2.1, 5, 0));
}

}  // namespace
}  // namespace qm
