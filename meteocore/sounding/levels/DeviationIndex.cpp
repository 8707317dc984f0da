// Line probes and the block-hull index that finds the sample farthest from a line.
#include "meteocore/sounding/levels/DeviationIndex.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "meteocore/sounding/levels/FinderCommon.h"

namespace qm {

namespace {

constexpr double kUnbounded = std::numeric_limits<double>::infinity();
// How far a hull bound is widened, relative to the magnitudes in the deviation formula. Rounding moves a
// deviation by a few units in the 16th digit; this leaves five orders of magnitude to spare and costs only
// an occasional extra block scan.
constexpr double kRelativeMargin = 1e-9;

bool Finite(double v) {
    return std::isfinite(v);
}

// (a - o) × (b - o): positive when o, a, b turn counter-clockwise.
double Cross(double ox, double oy, double ax, double ay, double bx, double by) {
    return (ax - ox) * (by - oy) - (ay - oy) * (bx - ox);
}

// The upper (or lower) convex chain of points sorted by x; of points at one x only the highest (lowest)
// can be on it. Nearly collinear points may be dropped by rounding: they lie within rounding of the chain,
// which the search margin covers.
template <class Point>
std::vector<Point> Chain(const std::vector<Point>& sorted, bool upper) {
    std::vector<Point> h;
    h.reserve(sorted.size());
    for (const Point& p : sorted) {
        if (!h.empty() && h.back().x == p.x) {
            if (upper ? p.y <= h.back().y : p.y >= h.back().y) continue;
            h.pop_back();
        }
        while (h.size() >= 2) {
            const Point& o = h[h.size() - 2];
            const Point& a = h.back();
            const double c = Cross(o.x, o.y, a.x, a.y, p.x, p.y);
            if (upper ? c >= 0 : c <= 0)
                h.pop_back();
            else
                break;
        }
        h.push_back(p);
    }
    return h;
}

// The largest (upper chain) or smallest (lower chain) value of y - s·x over a convex chain. The values along
// the chain rise and then fall (upper), so a bisection finds the turn; its neighbours are looked at too, in
// case rounding misplaced it by one.
template <class Point>
double ExtremeAlong(const std::vector<Point>& chain, double s, bool upper) {
    const auto f = [&](size_t k) {
        const double v = chain[k].y - s * chain[k].x;
        return upper ? v : -v;
    };
    size_t lo = 0, hi = chain.size() - 1;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (f(mid) < f(mid + 1))
            lo = mid + 1;
        else
            hi = mid;
    }
    double best = f(lo);
    if (lo > 0) best = std::max(best, f(lo - 1));
    if (lo + 1 < chain.size()) best = std::max(best, f(lo + 1));
    return upper ? best : -best;
}

}  // namespace

TLineProbe TLineProbe::Restoration(double ha, double ya, double hb, double yb) {
    TLineProbe p;
    p.ha_ = ha;
    p.ya_ = ya;
    p.hb_ = hb;
    p.yb_ = yb;
    // The order of LineDeviation's own tests: equal values first, then equal heights.
    if (ya == yb)
        p.shape_ = Shape::Flat;
    else if (hb == ha)
        p.shape_ = Shape::Vertical;
    else
        p.shape_ = Shape::Sloped;
    return p;
}

TLineProbe TLineProbe::Sweep(double ha, double ya, double hb, double yb) {
    TLineProbe p = Restoration(ha, ya, hb, yb);
    if (ha == hb) p.shape_ = Shape::Steep;
    return p;
}

double TLineProbe::Slope() const {
    switch (shape_) {
        case Shape::Sloped:
            return (yb_ - ya_) / (hb_ - ha_);
        case Shape::Steep:
            return kSteepSlope;
        case Shape::Flat:
        case Shape::Vertical:
            break;
    }
    return 0;
}

void TDeviationIndex::Reset(int kind) {
    kind_ = kind;
    x_.clear();
    y_.clear();
    levels_.clear();
    absX_ = absY_ = 0;
}

void TDeviationIndex::Extend(const TFinderView& view, int32_t last) {
    for (int32_t i = Held(); i <= last; ++i) {
        const double x = view.H(i);
        const double y = view.Value(kind_, i);
        x_.push_back(x);
        y_.push_back(y);
        if (Finite(x)) absX_ = std::max(absX_, std::abs(x));
        if (Finite(y)) absY_ = std::max(absY_, std::abs(y));
        if ((i + 1) % kBlock != 0) continue;
        const int32_t block = i / kBlock;
        BuildBlock(block);
        // A run of 2^l blocks is complete when its last block is.
        for (int level = 1; ((block + 1) & ((1 << level) - 1)) == 0; ++level)
            BuildParent(level, block >> level);
    }
}

void TDeviationIndex::BuildBlock(int32_t block) {
    if (levels_.empty()) levels_.emplace_back();
    TRun run;
    std::vector<TPoint> pts;
    pts.reserve(kBlock);
    const int32_t first = block * kBlock;
    run.ymin = run.ymax = y_[static_cast<size_t>(first)];
    for (int32_t i = first; i < first + kBlock; ++i) {
        const TPoint p{x_[static_cast<size_t>(i)], y_[static_cast<size_t>(i)]};
        if (!Finite(p.x) || !Finite(p.y)) run.unbounded = true;
        run.ymin = std::min(run.ymin, p.y);
        run.ymax = std::max(run.ymax, p.y);
        pts.push_back(p);
    }
    if (!run.unbounded) {
        std::sort(pts.begin(), pts.end(), [](const TPoint& a, const TPoint& b) { return a.x < b.x; });
        run.upper = Chain(pts, true);
        run.lower = Chain(pts, false);
    }
    levels_[0].push_back(std::move(run));
}

void TDeviationIndex::BuildParent(int level, int32_t run) {
    if (static_cast<int>(levels_.size()) <= level) levels_.emplace_back();
    const std::vector<TRun>& below = levels_[static_cast<size_t>(level - 1)];
    levels_[static_cast<size_t>(level)].push_back(
        Joined(below[static_cast<size_t>(2 * run)], below[static_cast<size_t>(2 * run + 1)]));
}

double TDeviationIndex::Margin(const TLineProbe& line) const {
    const double s = std::abs(line.Slope());
    return kRelativeMargin * (std::abs(line.ya_) + absY_ + s * (absX_ + std::abs(line.ha_)));
}

double TDeviationIndex::Bound(const TRun& run, const TLineProbe& line, double margin) const {
    if (run.empty) return -kUnbounded;
    if (run.unbounded) return kUnbounded;
    if (line.ByValueOnly()) return std::max(line.Deviation(0, run.ymax), line.Deviation(0, run.ymin));
    const double s = line.Slope();
    const double c = line.ya_ - s * line.ha_;
    const double above = ExtremeAlong(run.upper, s, true) - c;
    const double below = c - ExtremeAlong(run.lower, s, false);
    return std::max(above, below) + margin;
}

void TDeviationIndex::CoverBlocks(int32_t firstBlock, int32_t lastBlock, std::vector<TRunRef>& out) const {
    int32_t l = firstBlock;
    int32_t r = lastBlock + 1;
    for (int level = 0; l < r; ++level, l >>= 1, r >>= 1) {
        if ((l & 1) != 0) out.push_back({0, level, l++});
        if ((r & 1) != 0) out.push_back({0, level, --r});
    }
}

double TDeviationIndex::DeviationAt(const TFinderView& view, const TLineProbe& line, int32_t i) const {
    if (i < Held()) return line.Deviation(x_[static_cast<size_t>(i)], y_[static_cast<size_t>(i)]);
    return line.Deviation(view.H(i), view.Value(kind_, i));
}

void TDeviationIndex::ScanInto(const TFinderView& view, const TLineProbe& line, int32_t from, int32_t to,
                               TFarthestSample& best) const {
    for (int32_t i = from; i <= to; ++i) {
        const double d = DeviationAt(view, line, i);
        if (d > best.deviation || (d == best.deviation && i < best.index)) best = {i, d};
    }
}

bool TDeviationIndex::ScanBeyond(const TFinderView& view, const TLineProbe& line, int32_t from, int32_t to,
                                 double limit) const {
    for (int32_t i = from; i <= to; ++i)
        if (DeviationAt(view, line, i) > limit) return true;
    return false;
}

TFarthestSample TDeviationIndex::Farthest(const TFinderView& view, const TLineProbe& line, int32_t a,
                                          int32_t b) const {
    TFarthestSample best;
    const TBlockRange r = BlocksBetween(line, a, b);
    const int32_t lo = r.lo, hi = r.hi, firstBlock = r.firstBlock, lastBlock = r.lastBlock;
    const double margin = r.margin;
    if (lo > hi) return best;
    if (!r.indexed) {
        ScanInto(view, line, lo, hi, best);
        return best;
    }
    // The partial blocks at both ends and the samples not held yet, then the runs between by bound.
    ScanInto(view, line, lo, firstBlock * kBlock - 1, best);
    ScanInto(view, line, (lastBlock + 1) * kBlock, hi, best);
    std::vector<TRunRef>& heap = work_;
    heap.clear();
    CoverBlocks(firstBlock, lastBlock, heap);
    for (TRunRef& ref : heap)
        ref.bound =
            Bound(levels_[static_cast<size_t>(ref.level)][static_cast<size_t>(ref.run)], line, margin);
    const auto lower = [](const TRunRef& p, const TRunRef& q) { return p.bound < q.bound; };
    std::make_heap(heap.begin(), heap.end(), lower);
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), lower);
        const TRunRef top = heap.back();
        heap.pop_back();
        if (top.bound < best.deviation) break;
        // A run that can at most tie the best found only matters when it comes first.
        if (top.bound == best.deviation && RunFirst(top.level, top.run) > best.index) continue;
        if (top.level == 0) {
            const int32_t first = RunFirst(0, top.run);
            ScanInto(view, line, first, first + kBlock - 1, best);
            continue;
        }
        const std::vector<TRun>& below = levels_[static_cast<size_t>(top.level - 1)];
        for (const int32_t child : {2 * top.run, 2 * top.run + 1}) {
            heap.push_back({Bound(below[static_cast<size_t>(child)], line, margin), top.level - 1, child});
            std::push_heap(heap.begin(), heap.end(), lower);
        }
    }
    return best;
}

bool TDeviationIndex::AnyBeyond(const TFinderView& view, const TLineProbe& line, int32_t a, int32_t b,
                                double limit) const {
    const TBlockRange r = BlocksBetween(line, a, b);
    const int32_t lo = r.lo, hi = r.hi, firstBlock = r.firstBlock, lastBlock = r.lastBlock;
    const double margin = r.margin;
    if (lo > hi) return false;
    if (!r.indexed) return ScanBeyond(view, line, lo, hi, limit);
    if (ScanBeyond(view, line, lo, firstBlock * kBlock - 1, limit)) return true;
    if (ScanBeyond(view, line, (lastBlock + 1) * kBlock, hi, limit)) return true;
    std::vector<TRunRef>& todo = work_;
    todo.clear();
    CoverBlocks(firstBlock, lastBlock, todo);
    while (!todo.empty()) {
        const TRunRef ref = todo.back();
        todo.pop_back();
        const TRun& run = levels_[static_cast<size_t>(ref.level)][static_cast<size_t>(ref.run)];
        // Every deviation in the run is at most its bound: none can exceed the limit.
        if (Bound(run, line, margin) <= limit) continue;
        if (ref.level == 0) {
            const int32_t first = RunFirst(0, ref.run);
            if (ScanBeyond(view, line, first, first + kBlock - 1, limit)) return true;
            continue;
        }
        todo.push_back({0, ref.level - 1, 2 * ref.run + 1});
        todo.push_back({0, ref.level - 1, 2 * ref.run});
    }
    return false;
}

TDeviationIndex::TRun TDeviationIndex::Joined(const TRun& a, const TRun& b) {
    if (a.empty) return b;
    if (b.empty) return a;
    TRun r;
    r.ymin = std::min(a.ymin, b.ymin);
    r.ymax = std::max(a.ymax, b.ymax);
    r.unbounded = a.unbounded || b.unbounded;
    if (r.unbounded) return r;
    const auto byX = [](const TPoint& p, const TPoint& q) { return p.x < q.x; };
    std::vector<TPoint> merged;
    merged.reserve(a.upper.size() + b.upper.size());
    std::merge(a.upper.begin(), a.upper.end(), b.upper.begin(), b.upper.end(), std::back_inserter(merged),
               byX);
    r.upper = Chain(merged, true);
    merged.clear();
    std::merge(a.lower.begin(), a.lower.end(), b.lower.begin(), b.lower.end(), std::back_inserter(merged),
               byX);
    r.lower = Chain(merged, false);
    return r;
}

TDeviationIndex::TRun TDeviationIndex::Region(int32_t firstBlock, int32_t lastBlock) const {
    TRun r;
    r.empty = true;
    if (firstBlock > lastBlock) return r;
    std::vector<TRunRef> cover;
    CoverBlocks(firstBlock, lastBlock, cover);
    for (const TRunRef& ref : cover)
        r = Joined(r, levels_[static_cast<size_t>(ref.level)][static_cast<size_t>(ref.run)]);
    return r;
}

void TDeviationIndex::Fit(TSpan& span, int32_t firstBlock, int32_t seedBlock, int32_t lastBlock) const {
    const bool same =
        span.firstBlock == firstBlock && span.seedBlock == seedBlock && span.lastBlock <= lastBlock;
    if (!same) {
        span.below = Region(firstBlock, seedBlock < 0 ? -1 : seedBlock - 1);
        span.above = Region(seedBlock < 0 ? firstBlock : seedBlock + 1, lastBlock);
    } else if (span.lastBlock < lastBlock) {
        // The segment grew by whole blocks: only they join the upper chains.
        span.above = Joined(span.above, Region(std::max(span.lastBlock + 1, seedBlock + 1), lastBlock));
    }
    span.firstBlock = firstBlock;
    span.seedBlock = seedBlock;
    span.lastBlock = lastBlock;
}

TDeviationIndex::TBlockRange TDeviationIndex::BlocksBetween(const TLineProbe& line, int32_t a,
                                                            int32_t b) const {
    TBlockRange r;
    r.lo = std::max(a + 1, 0);
    r.hi = b - 1;
    const int32_t heldHi = std::min(r.hi, Held() - 1);
    r.firstBlock = (r.lo + kBlock - 1) / kBlock;
    r.lastBlock = (heldHi + 1) / kBlock - 1;
    r.margin = Margin(line);
    r.indexed = heldHi >= r.lo && r.firstBlock <= r.lastBlock && Finite(r.margin);
    return r;
}

TFarthestSample TDeviationIndex::Farthest(const TFinderView& view, const TLineProbe& line, int32_t a,
                                          int32_t b, TSpan& span) const {
    if (span.a != a) span = TSpan{};
    span.a = a;
    const TBlockRange r = BlocksBetween(line, a, b);
    const int32_t lo = r.lo, hi = r.hi, firstBlock = r.firstBlock, lastBlock = r.lastBlock;
    const double margin = r.margin;
    if (!r.indexed) {
        const TFarthestSample far = Farthest(view, line, a, b);
        span.seed = far.index;
        return far;
    }
    // The last farthest sample's block, the partial blocks at both ends and the samples not held yet are
    // scanned; the other blocks need a look only when their chains could beat what those gave.
    const bool seedInBlocks = span.seed >= firstBlock * kBlock && span.seed < (lastBlock + 1) * kBlock;
    const int32_t seedBlock = seedInBlocks ? span.seed / kBlock : -1;
    TFarthestSample best;
    ScanInto(view, line, lo, firstBlock * kBlock - 1, best);
    if (seedBlock >= 0) ScanInto(view, line, seedBlock * kBlock, seedBlock * kBlock + kBlock - 1, best);
    ScanInto(view, line, (lastBlock + 1) * kBlock, hi, best);
    Fit(span, firstBlock, seedBlock, lastBlock);
    if (!(Bound(span.below, line, margin) < best.deviation &&
          Bound(span.above, line, margin) < best.deviation))
        best = Farthest(view, line, a, b);
    span.seed = best.index;
    return best;
}

bool TDeviationIndex::AnyBeyond(const TFinderView& view, const TLineProbe& line, int32_t a, int32_t b,
                                double limit, TSpan& span) const {
    if (span.a != a) span = TSpan{};
    span.a = a;
    const TBlockRange r = BlocksBetween(line, a, b);
    const int32_t lo = r.lo, hi = r.hi, firstBlock = r.firstBlock, lastBlock = r.lastBlock;
    const double margin = r.margin;
    if (!r.indexed) return AnyBeyond(view, line, a, b, limit);
    if (ScanBeyond(view, line, lo, firstBlock * kBlock - 1, limit)) return true;
    if (ScanBeyond(view, line, (lastBlock + 1) * kBlock, hi, limit)) return true;
    Fit(span, firstBlock, -1, lastBlock);
    if (Bound(span.above, line, margin) <= limit) return false;
    return AnyBeyond(view, line, a, b, limit);
}

}  // namespace qm
