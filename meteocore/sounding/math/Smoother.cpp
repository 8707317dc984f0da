// The in-process smoother of positions and telemetry: a cubic smoothing spline behind SmoothField.
#include "meteocore/sounding/math/Smoother.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace qm {

namespace {

std::atomic<bool> gSmootherEnabled{true};

// Abscissae closer than this fraction of the median step share a knot.
constexpr double kSameAbscissa = 1e-6;

// Scratch buffers of one thread, kept between calls so a window costs no allocation once the buffers
// have grown to it (allocating and trimming the heap on every call doubled the cost of large windows).
struct Workspace {
    std::vector<double> x, y;  // SmoothField's copies of the two fields
    std::vector<size_t> used;  // records with a finite ordinate
    std::vector<size_t> knotOf;
    std::vector<double> steps;
    // Knots: abscissa in median steps (strictly increasing), records per knot, mean ordinate, which the
    // solve turns into the smoothed value.
    std::vector<double> t, w, value;
    std::vector<double> h, invH, invW;  // knot gaps, their inverses, inverse weights
    // Bands of the system (diagonal, first and second super-diagonal), factored in place into the
    // diagonal of D and the two sub-diagonals of L; then the right side, solved in place into γ.
    std::vector<double> band0, band1, band2, rhs;
};

Workspace& ThreadWorkspace() {
    thread_local Workspace workspace;
    return workspace;
}

// The median of the positive finite steps between consecutive used records, 0 when there is none.
double MedianPositiveStep(std::span<const double> x, Workspace& ws) {
    ws.steps.clear();
    for (size_t k = 1; k < ws.used.size(); ++k) {
        const double d = x[ws.used[k]] - x[ws.used[k - 1]];
        if (d > 0 && std::isfinite(d)) ws.steps.push_back(d);
    }
    if (ws.steps.empty()) return 0.0;
    const auto mid = ws.steps.begin() + static_cast<std::ptrdiff_t>(ws.steps.size() / 2);
    std::nth_element(ws.steps.begin(), mid, ws.steps.end());
    return *mid;
}

// Builds the knots of the used records (in order) and the knot of each of them.
void BuildKnots(std::span<const double> x, std::span<const double> y, Workspace& ws) {
    const double median = MedianPositiveStep(x, ws);
    ws.t.clear();
    ws.w.clear();
    ws.value.clear();
    ws.knotOf.resize(ws.used.size());
    double t = 0.0;
    for (size_t i = 0; i < ws.used.size(); ++i) {
        if (i > 0) {
            double step = 1.0;  // no positive step at all: the index is the abscissa
            if (median > 0) {
                const double d = x[ws.used[i]] - x[ws.used[i - 1]];
                if (d >= 0 && d < kSameAbscissa * median) {
                    step = 0.0;  // a gap of almost nothing would make the system nearly singular
                } else if (d > 0 && std::isfinite(d)) {
                    step = d / median;
                } else {
                    step = 1.0;  // goes back or is not a number: one typical step
                }
            }
            t += step;
        }
        if (ws.t.empty() || t > ws.t.back()) {
            ws.t.push_back(t);
            ws.w.push_back(0.0);
            ws.value.push_back(0.0);
        }
        ws.knotOf[i] = ws.t.size() - 1;
        ws.w.back() += 1.0;
        ws.value.back() += y[ws.used[i]];
    }
    for (size_t j = 0; j < ws.t.size(); ++j) ws.value[j] /= ws.w[j];
}

// Turns the knots' mean ordinates into the weighted smoothing spline's values (Reinsch's algorithm,
// Green & Silverman §2.3). With h the knot gaps, Q the (m × m−2) second-difference matrix and R the
// (m−2) tridiagonal matrix of the natural spline, the interior second derivatives γ solve
// (R + λ·QᵀW⁻¹Q)·γ = Qᵀȳ and the values are g = ȳ − λ·W⁻¹Q·γ. The matrix is symmetric positive
// definite and pentadiagonal: LDLᵀ without pivoting. Column j of Q holds 1/h_j, −1/h_j − 1/h_(j+1) and
// 1/h_(j+1) in rows j, j+1 and j+2.
void SplineValues(double lambda, Workspace& ws) {
    const size_t m = ws.t.size();
    if (m < 3) return;  // a line through one or two knot means has no curvature: it is the spline
    const size_t n = m - 2;
    ws.h.resize(m - 1);
    ws.invH.resize(m - 1);
    ws.invW.resize(m);
    for (size_t i = 0; i + 1 < m; ++i) {
        ws.h[i] = ws.t[i + 1] - ws.t[i];
        ws.invH[i] = 1.0 / ws.h[i];
    }
    for (size_t i = 0; i < m; ++i) ws.invW[i] = 1.0 / ws.w[i];
    const auto qa = [&](size_t j) { return ws.invH[j]; };
    const auto qc = [&](size_t j) { return ws.invH[j + 1]; };
    const auto qb = [&](size_t j) { return -ws.invH[j] - ws.invH[j + 1]; };

    ws.band0.resize(n);
    ws.band1.assign(n, 0.0);
    ws.band2.assign(n, 0.0);
    ws.rhs.resize(n);
    const std::vector<double>& y = ws.value;
    const std::vector<double>& iw = ws.invW;
    for (size_t j = 0; j < n; ++j) {
        ws.band0[j] =
            (ws.h[j] + ws.h[j + 1]) / 3.0 +
            lambda * (qa(j) * qa(j) * iw[j] + qb(j) * qb(j) * iw[j + 1] + qc(j) * qc(j) * iw[j + 2]);
        if (j + 1 < n)
            ws.band1[j] =
                ws.h[j + 1] / 6.0 + lambda * (qb(j) * qa(j + 1) * iw[j + 1] + qc(j) * qb(j + 1) * iw[j + 2]);
        if (j + 2 < n) ws.band2[j] = lambda * qc(j) * qa(j + 2) * iw[j + 2];
        ws.rhs[j] = (y[j + 2] - y[j + 1]) * ws.invH[j + 1] - (y[j + 1] - y[j]) * ws.invH[j];
    }
    // A = L·D·Lᵀ in place: band0 becomes D, band1 and band2 the sub-diagonals of the unit L.
    std::vector<double>& dd = ws.band0;
    std::vector<double>& l1 = ws.band1;
    std::vector<double>& l2 = ws.band2;
    for (size_t j = 0; j < n; ++j) {
        if (j >= 1) dd[j] -= l1[j - 1] * l1[j - 1] * dd[j - 1];
        if (j >= 2) dd[j] -= l2[j - 2] * l2[j - 2] * dd[j - 2];
        if (j + 1 < n) {
            if (j >= 1) l1[j] -= l2[j - 1] * l1[j - 1] * dd[j - 1];
            l1[j] /= dd[j];
        }
        if (j + 2 < n) l2[j] /= dd[j];
    }
    std::vector<double>& z = ws.rhs;
    for (size_t j = 0; j < n; ++j) {
        if (j >= 1) z[j] -= l1[j - 1] * z[j - 1];
        if (j >= 2) z[j] -= l2[j - 2] * z[j - 2];
    }
    for (size_t j = 0; j < n; ++j) z[j] /= dd[j];
    for (size_t j = n; j-- > 0;) {
        if (j + 1 < n) z[j] -= l1[j] * z[j + 1];
        if (j + 2 < n) z[j] -= l2[j] * z[j + 2];
    }
    const std::vector<double>& gamma = z;
    for (size_t i = 0; i < m; ++i) {
        double qg = 0.0;
        if (i < n) qg += qa(i) * gamma[i];
        if (i >= 1 && i - 1 < n) qg += qb(i - 1) * gamma[i - 1];
        if (i >= 2 && i - 2 < n) qg += qc(i - 2) * gamma[i - 2];
        ws.value[i] -= lambda * iw[i] * qg;
    }
}

double ReadDouble(const unsigned char* record, int32_t offset) {
    double v;
    std::memcpy(&v, record + offset, sizeof v);
    return v;
}

void WriteDouble(unsigned char* record, int32_t offset, double v) {
    std::memcpy(record + offset, &v, sizeof v);
}

void CheckField(const char* name, int32_t offset, int32_t stride) {
    if (offset < 0 || static_cast<int64_t>(offset) + static_cast<int64_t>(sizeof(double)) > stride)
        throw std::invalid_argument(std::string("SmoothField: ") + name + " " + std::to_string(offset) +
                                    " does not fit a record of " + std::to_string(stride) + " bytes");
}

}  // namespace

void SmoothSeries(std::span<const double> x, std::span<const double> y, double coefficient,
                  std::span<double> out) {
    if (x.size() != y.size() || out.size() != y.size())
        throw std::invalid_argument("SmoothSeries: abscissae, ordinates and output differ in length");
    const size_t count = y.size();
    if (out.data() != y.data()) std::copy(y.begin(), y.end(), out.begin());
    if (count < 3 || !(coefficient > 0)) return;
    const double c = std::min(coefficient, kMaxSmoothingCoefficient);
    Workspace& ws = ThreadWorkspace();
    ws.used.clear();
    for (size_t i = 0; i < count; ++i)
        if (std::isfinite(y[i])) ws.used.push_back(i);
    if (ws.used.size() < 3) return;
    BuildKnots(x, y, ws);
    // Knots are in units of the median step, so λ = c⁴·Δ³ becomes c⁴.
    SplineValues(c * c * c * c, ws);
    // Values beyond the double range make the solve overflow: such a window keeps its raw values.
    if (!std::all_of(ws.value.begin(), ws.value.end(), [](double v) { return std::isfinite(v); })) return;
    for (size_t i = 0; i < ws.used.size(); ++i) out[ws.used[i]] = ws.value[ws.knotOf[i]];
}

void SetSmootherEnabled(bool enabled) {
    gSmootherEnabled.store(enabled, std::memory_order_relaxed);
}

bool IsMathLibReady() {
    return gSmootherEnabled.load(std::memory_order_relaxed);
}

void SmoothField(void* base, int32_t xOffset, int32_t yOffset, int32_t dstOffset, int32_t stride,
                 double coefficient, int32_t count, int32_t startIndex) {
    if (stride <= 0) throw std::invalid_argument("SmoothField: stride " + std::to_string(stride));
    CheckField("xOffset", xOffset, stride);
    CheckField("yOffset", yOffset, stride);
    CheckField("dstOffset", dstOffset, stride);
    if (count <= 0) return;
    if (base == nullptr) throw std::invalid_argument("SmoothField: no records");
    auto* bytes = static_cast<unsigned char*>(base);
    const auto n = static_cast<size_t>(count);
    const auto record = [&](size_t i) { return bytes + i * static_cast<size_t>(stride); };

    if (!IsMathLibReady()) {
        for (size_t i = 0; i < n; ++i) WriteDouble(record(i), dstOffset, ReadDouble(record(i), yOffset));
        return;
    }
    // Everything is read before anything is written: the destination may be the ordinate itself.
    Workspace& ws = ThreadWorkspace();
    std::vector<double>& x = ws.x;
    std::vector<double>& y = ws.y;
    x.resize(n);
    y.resize(n);
    for (size_t i = 0; i < n; ++i) {
        x[i] = ReadDouble(record(i), xOffset);
        y[i] = ReadDouble(record(i), yOffset);
    }
    SmoothSeries(x, y, coefficient, y);
    for (size_t i = static_cast<size_t>(std::max(startIndex, 0)); i < n; ++i)
        WriteDouble(record(i), dstOffset, y[i]);
}

}  // namespace qm
