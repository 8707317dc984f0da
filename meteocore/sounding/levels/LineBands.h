// Straight-line tests over a profile that keep the slope bands of a few recent start samples.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "meteocore/sounding/levels/FinderCommon.h"
#include "meteocore/sounding/levels/LineSlopes.h"

namespace qm {

// The passes test lines from one point to ever later samples: each new sample of the collector, each
// new point after it. Kept bands answer a line from a start seen before at a constant cost a new sample;
// what a band cannot be sure of, a scan of the samples answers. A Profile gives H(i) and Y(i), the
// height and value of sample i, and its samples must not change while the bands are kept.
class TLineBands {
  public:
    explicit TLineBands(size_t kept = 6) : kept_(kept) {}

    // Every sample strictly between a and b within crit of the straight line through them, by
    // LineDeviation.
    template <class Profile>
    bool Holds(const Profile& p, int32_t a, int32_t b, double crit) {
        if (b <= a + 1) return true;
        const Band& band = From(p, a, b, crit);
        const TLineVerdict verdict = band.slopes.Judge(p.H(b), p.Y(b));
        if (verdict == TLineVerdict::Passes) return true;
        // A band that has taken in samples past b may have missed one of those.
        if (verdict == TLineVerdict::Misses && band.to == b - 1) return false;
        return Scan(p, a, b, crit) < 0;
    }

    // The first sample strictly between a and b that the straight line through them misses by more
    // than crit; -1 when there is none.
    template <class Profile>
    int32_t FirstMiss(const Profile& p, int32_t a, int32_t b, double crit) {
        if (b <= a + 1) return -1;
        if (From(p, a, b, crit).slopes.Judge(p.H(b), p.Y(b)) == TLineVerdict::Passes) return -1;
        return Scan(p, a, b, crit);
    }

    void Clear() {
        bands_.clear();
        scans_.clear();
    }

  private:
    struct Band {
        int32_t from = -1;
        int32_t to = -1;  // samples from + 1 .. to taken in
        TLineSlopes slopes;
        uint64_t used = 0;
    };

    // The answer of a scan, kept: a pass asks the same line again run after run while nothing it
    // depends on moves (a point that cannot move to a trough, say).
    struct Scanned {
        int32_t a = -1;
        int32_t b = -1;
        double crit = 0;
        int32_t miss = -1;
    };

    template <class Profile>
    int32_t Scan(const Profile& p, int32_t a, int32_t b, double crit) {
        for (const Scanned& s : scans_)
            if (s.a == a && s.b == b && s.crit == crit) return s.miss;
        int32_t miss = -1;
        for (int32_t i = a + 1; i < b && miss < 0; ++i)
            if (LineDeviation(p.Y(a), p.Y(b), p.H(a), p.H(b), p.H(i), p.Y(i)) > crit) miss = i;
        if (scans_.size() < kept_)
            scans_.push_back({a, b, crit, miss});
        else
            scans_[nextScan_++ % kept_] = {a, b, crit, miss};
        return miss;
    }

    // The band of lines from a with criterion crit, taken in up to b - 1 at least; the least recently
    // used band makes way for a new start.
    template <class Profile>
    Band& From(const Profile& p, int32_t a, int32_t b, double crit) {
        Band* band = nullptr;
        for (Band& x : bands_)
            if (x.from == a && x.slopes.Crit() == crit) band = &x;
        if (band == nullptr) {
            if (bands_.size() < kept_) {
                band = &bands_.emplace_back();
            } else {
                band = &*std::min_element(bands_.begin(), bands_.end(),
                                          [](const Band& l, const Band& r) { return l.used < r.used; });
            }
            band->from = band->to = a;
            band->slopes.Reset(p.H(a), p.Y(a), crit);
        }
        band->used = ++clock_;
        for (; band->to < b - 1; ++band->to) band->slopes.Add(p.H(band->to + 1), p.Y(band->to + 1));
        return *band;
    }

    size_t kept_;
    std::vector<Band> bands_;
    uint64_t clock_ = 0;
    std::vector<Scanned> scans_;
    size_t nextScan_ = 0;
};

}  // namespace qm
