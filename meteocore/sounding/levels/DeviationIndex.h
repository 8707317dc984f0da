// The samples of one list kind as (height, value) points with convex hulls over blocks of them, so that the
// sample farthest from a straight line is found without computing the deviation of every sample of a long
// segment, and with exactly the result of computing them all.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace qm {

class TFinderView;

// A straight line through two samples and the deviation rule a pass measures against it.
class TLineProbe {
  public:
    // Rule B of the finder (LineDeviation): a flat line when the values are equal, a vertical segment when
    // the heights are.
    static TLineProbe Restoration(double ha, double ya, double hb, double yb);
    // The gradient-change sweep: as Restoration, but two ends at one height make a line rising by
    // kSteepSlope units of the value per metre.
    static TLineProbe Sweep(double ha, double ya, double hb, double yb);

    // The deviation of (h, y) from the line, computed exactly as the pass computes it: the operations of
    // LineDeviation in its order, here where a scan can inline them.
    double Deviation(double h, double y) const {
        switch (shape_) {
            case Shape::Flat:
                return std::abs(ya_ - y);
            case Shape::Vertical: {
                const double lo = std::min(ya_, yb_);
                const double up = std::max(ya_, yb_);
                if (y < lo) return lo - y;
                if (y > up) return y - up;
                return 0;
            }
            case Shape::Sloped:
                return std::abs(ya_ + (h - ha_) * (yb_ - ya_) / (hb_ - ha_) - y);
            case Shape::Steep:
                return std::abs(ya_ + (h - ha_) * kSteepSlope - y);
        }
        return 0;
    }

    // The sweep's slope for two ends at one height, units of the value per metre.
    static constexpr double kSteepSlope = 1000;

  private:
    friend class TDeviationIndex;
    enum class Shape : uint8_t {
        Flat,      // the deviation grows with |y - ya| alone
        Vertical,  // the distance of y from the interval between the two values
        Sloped,    // ya + (h - ha)·(yb - ya)/(hb - ha)
        Steep,     // ya + (h - ha)·kSteepSlope
    };
    // The deviation depends on the value alone and grows away from the line's values: the extreme values of
    // a block bound it exactly.
    bool ByValueOnly() const { return shape_ == Shape::Flat || shape_ == Shape::Vertical; }
    double Slope() const;

    Shape shape_ = Shape::Flat;
    double ha_ = 0, ya_ = 0, hb_ = 0, yb_ = 0;
};

// The largest deviation among samples, the first sample on ties; index -1 when there was none to compare.
struct TFarthestSample {
    int32_t index = -1;
    double deviation = -1;
};

// Copies of the final samples 0 .. Held()-1 of one list kind, with, for every aligned run of 2^l blocks of
// kBlock samples, the extreme values and the upper and lower convex hulls of the points. A search bounds the
// deviation of a whole run from its hulls (with a margin wider than any rounding of the deviation formula)
// and computes the deviation sample by sample only in the runs whose bound can still beat the best sample
// found; ties therefore resolve to the first sample exactly as a plain scan does. Samples past those held
// are read from the record.
class TDeviationIndex {
  public:
    static constexpr int32_t kBlock = 32;

    struct TPoint {
        double x, y;
    };
    // The extreme values and the upper and lower convex chains of a set of held samples.
    struct TRun {
        double ymin = 0, ymax = 0;
        bool empty = false;      // no sample: bounds nothing
        bool unbounded = false;  // holds a value that is not finite: searched sample by sample
        std::vector<TPoint> upper, lower;
    };
    // What searches over segments (a, b) with one lower end a and a rising upper end b keep between calls:
    // the farthest sample of the last search and the chains of the held blocks below and above its block.
    // While that sample stays the farthest, a search scans three blocks and bounds two chains.
    struct TSpan {
        int32_t a = -1;
        int32_t seed = -1;
        int32_t firstBlock = -1, seedBlock = -1, lastBlock = -1;
        TRun below, above;
    };

    // Forgets every sample; the index then follows list kind `kind`.
    void Reset(int kind);
    int Kind() const { return kind_; }
    int32_t Held() const { return static_cast<int32_t>(x_.size()); }
    // Takes samples up to `last` (whose values are final) from the record, building the runs they complete.
    void Extend(const TFinderView& view, int32_t last);

    // The first sample strictly between a and b with the largest deviation from `line`.
    TFarthestSample Farthest(const TFinderView& view, const TLineProbe& line, int32_t a, int32_t b) const;
    // As Farthest, for a segment whose lower end stays and whose upper end rises from call to call.
    TFarthestSample Farthest(const TFinderView& view, const TLineProbe& line, int32_t a, int32_t b,
                             TSpan& span) const;
    // Whether some sample strictly between a and b deviates from `line` by more than `limit`.
    bool AnyBeyond(const TFinderView& view, const TLineProbe& line, int32_t a, int32_t b, double limit) const;
    // As AnyBeyond, for a segment whose lower end stays and whose upper end rises from call to call.
    bool AnyBeyond(const TFinderView& view, const TLineProbe& line, int32_t a, int32_t b, double limit,
                   TSpan& span) const;

  private:
    struct TRunRef {
        double bound;
        int level;
        int32_t run;
    };

    void BuildBlock(int32_t block);
    void BuildParent(int level, int32_t run);
    double Bound(const TRun& run, const TLineProbe& line, double margin) const;
    double Margin(const TLineProbe& line) const;
    // The samples of a segment strictly between a and b, and the whole blocks of them the index holds.
    struct TBlockRange {
        int32_t lo = 0, hi = 0, firstBlock = 0, lastBlock = 0;
        double margin = 0;
        bool indexed = false;  // some whole held block lies inside and the hulls can bound the line
    };
    TBlockRange BlocksBetween(const TLineProbe& line, int32_t a, int32_t b) const;
    // The runs covering blocks [firstBlock, lastBlock], largest first in each level.
    void CoverBlocks(int32_t firstBlock, int32_t lastBlock, std::vector<TRunRef>& out) const;
    // One run of blocks [firstBlock, lastBlock] (empty when there are none), and of two runs together.
    TRun Region(int32_t firstBlock, int32_t lastBlock) const;
    static TRun Joined(const TRun& a, const TRun& b);
    // Brings the span's chains to blocks [firstBlock, lastBlock] split around seedBlock (-1: one chain).
    void Fit(TSpan& span, int32_t firstBlock, int32_t seedBlock, int32_t lastBlock) const;
    double DeviationAt(const TFinderView& view, const TLineProbe& line, int32_t i) const;
    void ScanInto(const TFinderView& view, const TLineProbe& line, int32_t from, int32_t to,
                  TFarthestSample& best) const;
    bool ScanBeyond(const TFinderView& view, const TLineProbe& line, int32_t from, int32_t to,
                    double limit) const;
    int32_t RunFirst(int level, int32_t run) const { return run * (kBlock << level); }

    int kind_ = 0;
    std::vector<double> x_, y_;
    std::vector<std::vector<TRun>> levels_;  // levels_[l][r]: blocks r·2^l .. (r+1)·2^l - 1
    double absX_ = 0, absY_ = 0;             // the largest finite magnitudes held
    mutable std::vector<TRunRef> work_;      // the runs a search has still to look at
};

}  // namespace qm
