// The band of slopes from a base sample, grown one sample at a time.
#include "meteocore/sounding/levels/LineCone.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "meteocore/sounding/levels/FinderCommon.h"

namespace qm {

namespace {
// Slopes this close to the band's edge are left to the exact check, whatever rounding did to them.
constexpr double kEdgeMargin = 1e-9;
}  // namespace

bool TLineCone::MayMiss(int32_t base, int32_t s, double crit) {
    TSpecSearchMemo& c = memo_;
    if (c.ConeBase != base || c.ConeCriterion != crit || c.ConeUpTo < base + 1) {
        c.ConeBase = base;
        c.ConeUpTo = base + 1;
        c.ConeCriterion = crit;
        c.ConeLow = -std::numeric_limits<double>::infinity();
        c.ConeHigh = std::numeric_limits<double>::infinity();
        c.ConeValid = true;
    }
    const double hb = view_.H(base);
    const double yb = view_.Value(kind_, base);
    // A band that already holds samples past s is only narrower: it can still say "cannot miss".
    for (; c.ConeUpTo < s; ++c.ConeUpTo) {
        const int32_t i = c.ConeUpTo;
        const double dh = view_.H(i) - hb;
        if (!(dh > 0)) {
            c.ConeValid = false;
            continue;
        }
        const double yi = view_.Value(kind_, i);
        c.ConeLow = std::max(c.ConeLow, (yi - crit - yb) / dh);
        c.ConeHigh = std::min(c.ConeHigh, (yi + crit - yb) / dh);
    }
    if (!c.ConeValid) return true;
    const double dh = view_.H(s) - hb;
    if (!(dh > 0)) return true;
    const double slope = (view_.Value(kind_, s) - yb) / dh;
    const double margin = kEdgeMargin * (1 + std::abs(slope));
    return !(slope > c.ConeLow + margin && slope < c.ConeHigh - margin);
}

}  // namespace qm
