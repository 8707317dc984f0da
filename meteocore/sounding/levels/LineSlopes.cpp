// The bands of slopes that keep a line from one sample within a criterion of the samples taken in.
#include "meteocore/sounding/levels/LineSlopes.h"

#include <cmath>
#include <limits>
#include <utility>

namespace qm {

namespace {

// How far inside and outside the criterion the bands are drawn. LineDeviation's rounding errors stay
// below a few units in the last place of the largest value involved; with values under kLargestValue
// that is about 1e-8, far below this margin, so a deviation the bands judge cannot round across the
// criterion.
constexpr double kMargin = 1e-6;
constexpr double kLargestValue = 1e7;

bool Ordinary(double v) {
    return std::isfinite(v) && std::abs(v) < kLargestValue;
}

// Narrows [low, high] to the slopes that keep a sample dy above and dh beyond the start within `allowed`.
void Narrow(double dh, double dy, double allowed, double& low, double& high) {
    double lo = (dy - allowed) / dh;
    double hi = (dy + allowed) / dh;
    if (dh < 0) std::swap(lo, hi);
    if (lo > low) low = lo;
    if (hi < high) high = hi;
}

}  // namespace

void TLineSlopes::Reset(double h0, double y0, double crit) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    h0_ = h0;
    y0_ = y0;
    crit_ = crit;
    low_ = lowOut_ = -inf;
    high_ = highOut_ = inf;
    usable_ = std::isfinite(h0) && Ordinary(y0) && Ordinary(crit) && crit > kMargin;
    canPass_ = true;
    sureMiss_ = false;
}

void TLineSlopes::Add(double h, double y) {
    if (!usable_) return;
    if (!std::isfinite(h) || !Ordinary(y)) {
        usable_ = false;
        return;
    }
    const double dh = h - h0_;
    const double dy = y - y0_;
    if (dh == 0) {
        // A sample at the start's height is missed by the same amount by every sloped line.
        if (std::abs(dy) > crit_ + kMargin)
            sureMiss_ = true;
        else if (!(std::abs(dy) <= crit_ - kMargin))
            canPass_ = false;
        return;
    }
    Narrow(dh, dy, crit_ - kMargin, low_, high_);
    Narrow(dh, dy, crit_ + kMargin, lowOut_, highOut_);
}

TLineVerdict TLineSlopes::Judge(double h, double y) const {
    // A line with both ends at one height has no slope.
    if (!usable_ || !std::isfinite(h) || !Ordinary(y) || h == h0_) return TLineVerdict::Unsure;
    if (sureMiss_) return TLineVerdict::Misses;
    const double slope = (y - y0_) / (h - h0_);
    if (canPass_ && slope >= low_ && slope <= high_) return TLineVerdict::Passes;
    if (slope < lowOut_ || slope > highOut_) return TLineVerdict::Misses;
    return TLineVerdict::Unsure;
}

}  // namespace qm
