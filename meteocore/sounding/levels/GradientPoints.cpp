// Method 0 of the significant-point finder: a pre-pass that marks where the vertical gradient of temperature
// or humidity changes sharply, then a forward sweep that places a point wherever the straight line from the
// last point misses a sample by the criterion.
#include <algorithm>
#include <cmath>
#include <limits>

#include "meteocore/sounding/levels/FinderCommon.h"
#include "meteocore/sounding/levels/FinderMemo.h"
#include "meteocore/sounding/levels/FinderPasses.h"

namespace qm {

namespace {

constexpr double kNoTropopause = 99999;
// The sweep judges temperature by these, in °C, whatever the options say.
constexpr double kSweepTempLimitBelow = 1;
constexpr double kSweepTempLimitAbove = 2;

// How a pre-pass looks at the gradients around a sample.
struct TPrepassRule {
    double step;       // hPa: after a point, the walk goes on this far above it
    double window;     // hPa below and above the sample that bound its gradients
    int32_t divisor;   // candidates lie within 1/divisor of the window on each side
    double threshold;  // change of gradient (per km) that places a point
    bool everyPair;    // temperature: every pair across the window; humidity: the window's ends only
};
constexpr TPrepassRule kTemperaturePrepass{7, 20, 2, 11, true};
constexpr TPrepassRule kHumidityPrepass{5, 10, 3, 16, false};

// The sample of the list's last automatic point; 0 when there is none.
int32_t LastAutomaticSample(const TSpecPointsRecords& list) {
    for (auto it = list.Data.rbegin(); it != list.Data.rend(); ++it)
        if (it->PointType == sptAutomatic) return it->DataIndex;
    return 0;
}

// The position of the last point at or below a sample; 0 when there is none.
int32_t PositionAtOrBelow(const TSpecPointsRecords& list, int32_t sample) {
    const auto it = std::upper_bound(list.Data.begin(), list.Data.end(), sample,
                                     [](int32_t i, const TSpecPoint& p) { return i < p.DataIndex; });
    return it == list.Data.begin() ? 0 : static_cast<int32_t>(it - list.Data.begin()) - 1;
}

// The height above which the sweep judges temperature by the larger limit.
double SweepTropopause(const TFinderView& view, const TSpecPointsRecords& list) {
    for (const TSpecPoint& p : list.Data)
        if (p.PointType == sptTropopause && p.DataIndex >= 0 && p.DataIndex < view.Count())
            return view.H(p.DataIndex);
    const TMeteoDataRecords& mdr = view.Records();
    return mdr.TropopausesCount > 0 ? mdr.Tropopauses[0].Height + 0.01 : kNoTropopause;
}

// The pre-pass of list 0 or 1 from the last automatic point to sample f.
class TPrepass {
  public:
    TPrepass(const TFinderView& view, int id, const TPrepassRule& rule, TPrepassMemo& memo, int32_t f)
        : view_(view), id_(id), rule_(rule), memo_(memo), f_(f) {}

    void Run(TSpecPointsRecords& list, int32_t last) {
        const int32_t start = std::max(last, 2);
        TPrepassMemo::TWalk& w = memo_.walk;
        // The walk from one start is always the same; it goes on from where it stopped unless the list was
        // changed by someone else since (the points it placed must be there).
        if (!(w.valid && w.start == start && w.changeIndex == list.ChangeIndex)) {
            w = TPrepassMemo::TWalk{};
            w.start = w.from = w.next = start;
        }
        w.valid = true;
        for (;;) {
            if (w.seeking) {
                const double target = view_.P(w.from) - rule_.step;
                while (w.next <= f_ && !(view_.P(w.next) <= target)) ++w.next;
                if (w.next > f_) return;
                // The sample found after a point can lie below the sample the point was found at (the point
                // is a candidate from the lower half of the window): going back would find the same point
                // again and again, so the walk goes on past both.
                if (w.afterPoint) w.next = std::max(w.next + 1, w.floor);
                w.seeking = false;
            }
            const int32_t i = w.next;
            if (i >= f_ - 2) return;
            const int32_t d = Below(i);
            if (d < 0) {
                ++w.next;
                continue;
            }
            const int32_t e = AboveBeforeEnd(i);
            if (e < 0) return;
            double change = 0;
            const int32_t k = Candidate(i, d, e, change);
            if (k >= 0 && change > rule_.threshold) {
                list.AddSpecPointIndex(k, sptAutomatic, false);
                w.seeking = true;
                w.afterPoint = true;
                w.floor = i + 1;
                w.from = w.next = k;
            } else {
                ++w.next;
            }
        }
    }

  private:
    static void Grow(std::vector<int32_t>& v, int32_t i) {
        if (static_cast<int32_t>(v.size()) <= i) v.resize(static_cast<size_t>(i) + 1, TPrepassMemo::kUnknown);
    }

    // The nearest sample below i whose pressure is at least `window` above P(i); -1 when none.
    int32_t Below(int32_t i) {
        Grow(memo_.below, i);
        int32_t& d = memo_.below[static_cast<size_t>(i)];
        if (d == TPrepassMemo::kUnknown) {
            const double target = view_.P(i) + rule_.window;
            d = i - 1;
            while (d >= 0 && !(view_.P(d) >= target)) --d;
        }
        return d;
    }

    // The nearest sample above i whose pressure is at least `window` below P(i), when it lies below f; -1
    // otherwise (the pre-pass then ends, whether such a sample exists further up or not).
    int32_t AboveBeforeEnd(int32_t i) {
        Grow(memo_.above, i);
        Grow(memo_.aboveScanned, i);
        int32_t& e = memo_.above[static_cast<size_t>(i)];
        // Found under a later end of an earlier run, it may lie past this run's end.
        if (e != TPrepassMemo::kUnknown) return e < f_ ? e : -1;
        int32_t& scanned = memo_.aboveScanned[static_cast<size_t>(i)];
        const double target = view_.P(i) - rule_.window;
        for (int32_t s = std::max(i + 1, scanned + 1); s < f_; ++s) {
            if (view_.P(s) <= target) return e = s;
            scanned = s;
        }
        return -1;
    }

    // The candidate around i with the largest change of gradient (the first on ties), -1 when no change is
    // above 0. Pairs of samples at one height have no gradient and are left out.
    int32_t Candidate(int32_t i, int32_t d, int32_t e, double& change) {
        Grow(memo_.best, i);
        if (static_cast<int32_t>(memo_.change.size()) <= i)
            memo_.change.resize(static_cast<size_t>(i) + 1, 0);
        int32_t& best = memo_.best[static_cast<size_t>(i)];
        if (best == TPrepassMemo::kUnknown)
            best = rule_.everyPair ? EveryPair(i, d, e, change) : WindowEnds(i, d, e, change);
        else
            change = memo_.change[static_cast<size_t>(i)];
        memo_.change[static_cast<size_t>(i)] = change;
        return best;
    }

    int32_t EveryPair(int32_t i, int32_t d, int32_t e, double& bestChange) const {
        const int32_t lo = i - (i - d) / rule_.divisor;
        const int32_t hi = i + (e - i) / rule_.divisor;
        std::vector<double> h, y;
        h.reserve(static_cast<size_t>(e - d + 1));
        y.reserve(static_cast<size_t>(e - d + 1));
        for (int32_t s = d; s <= e; ++s) {
            h.push_back(view_.H(s));
            y.push_back(view_.Value(id_, s));
        }
        const auto at = [d](const std::vector<double>& v, int32_t s) {
            return v[static_cast<size_t>(s - d)];
        };
        constexpr double inf = std::numeric_limits<double>::infinity();
        int32_t best = -1;
        bestChange = 0;
        for (int32_t k = lo; k <= hi; ++k) {
            const double hk = at(h, k), yk = at(y, k);
            double vmin = inf, wmax = -inf, tmin = inf, umax = -inf;
            bool lower = false, upper = false;
            for (int32_t l = d; l < lo; ++l) {
                if (at(h, l) == hk) continue;
                const double g = 1000 * (yk - at(y, l)) / (hk - at(h, l));
                if (std::isnan(g)) continue;
                lower = true;
                vmin = std::min(vmin, g);
                wmax = std::max(wmax, g);
            }
            for (int32_t m = hi + 1; m <= e; ++m) {
                if (at(h, m) == hk) continue;
                const double g = 1000 * (at(y, m) - yk) / (at(h, m) - hk);
                if (std::isnan(g)) continue;
                upper = true;
                tmin = std::min(tmin, g);
                umax = std::max(umax, g);
            }
            if (!lower || !upper) continue;
            const double c = std::max(
                {std::abs(wmax - tmin), std::abs(umax - vmin), std::abs(wmax - umax), std::abs(vmin - tmin)});
            if (c > bestChange) {
                bestChange = c;
                best = k;
            }
        }
        return best;
    }

    int32_t WindowEnds(int32_t i, int32_t d, int32_t e, double& bestChange) const {
        const int32_t lo = i - (i - d) / rule_.divisor;
        const int32_t hi = i + (e - i) / rule_.divisor;
        const double hd = view_.H(d), yd = view_.Value(id_, d);
        const double he = view_.H(e), ye = view_.Value(id_, e);
        int32_t best = -1;
        bestChange = 0;
        for (int32_t k = lo; k <= hi; ++k) {
            const double hk = view_.H(k), yk = view_.Value(id_, k);
            if (hk == hd || he == hk) continue;
            const double below = 1000 * (yk - yd) / (hk - hd);
            const double above = 1000 * (ye - yk) / (he - hk);
            const double c = std::abs(below - above);
            if (c > bestChange) {
                bestChange = c;
                best = k;
            }
        }
        return best;
    }

    const TFinderView& view_;
    int id_;
    const TPrepassRule& rule_;
    TPrepassMemo& memo_;
    int32_t f_;
};

// The forward sweep over the points from the last automatic one up to sample f.
class TSweep {
  public:
    TSweep(const TFinderView& view, int id, const TDeviationIndex& index, TDeviationIndex::TSpan& span,
           int32_t f, double limit, double trop)
        : view_(view), id_(id), index_(index), span_(span), f_(f), limit_(limit), trop_(trop) {}

    // From list position j. When j is the top point, its candidates start at `firstTop` (those below were
    // found clean by an earlier run); a point placed above it starts a segment of its own, checked whole.
    // Points past the end of the search (an operator's point ahead of it, or one past the profile) bound no
    // segment: the top segment is that of the last point at or below f, and it ends at f.
    void Run(TSpecPointsRecords& list, int32_t j, int32_t firstTop) {
        for (int32_t top = PositionAtOrBelow(list, f_); j <= top; ++j, firstTop = 0) {
            const bool atTop = j == top;
            const int32_t w = list.Data[static_cast<size_t>(j)].DataIndex;
            const int32_t end = atTop ? f_ : list.Data[static_cast<size_t>(j) + 1].DataIndex;
            for (int32_t i = std::max(w + 2, atTop ? firstTop : 0); i <= end; ++i) {
                if (!Misses(w, i)) continue;
                list.AddSpecPointIndex(Placed(w, i), sptAutomatic, false);
                ++top;
                break;
            }
        }
    }

  private:
    // Whether a sample strictly between w and i misses the line through them by more than the limit.
    bool Misses(int32_t w, int32_t i) const {
        const double limit = id_ == kListTemperature
                                 ? (view_.H(i) >= trop_ ? kSweepTempLimitAbove : kSweepTempLimitBelow)
                                 : limit_;
        const TLineProbe line =
            TLineProbe::Sweep(view_.H(w), view_.Value(id_, w), view_.H(i), view_.Value(id_, i));
        return index_.AnyBeyond(view_, line, w, i, limit, span_);
    }

    // The point for a segment from w that the line to i misses: its highest sample, else its lowest, when
    // that lies strictly inside the segment, else the sample before i.
    int32_t Placed(int32_t w, int32_t i) const {
        int32_t b = w, c = w;
        double vb = view_.Value(id_, w), vc = vb;
        for (int32_t s = w + 1; s < i; ++s) {
            const double v = view_.Value(id_, s);
            if (v > vb) {
                vb = v;
                b = s;
            }
            if (v < vc) {
                vc = v;
                c = s;
            }
        }
        if (w < b && b < i - 1) return b;
        if (w < c && c < i - 1) return c;
        return i - 1;
    }

    const TFinderView& view_;
    int id_;
    const TDeviationIndex& index_;
    TDeviationIndex::TSpan& span_;
    int32_t f_;
    double limit_;
    double trop_;
};

std::vector<std::pair<int32_t, uint8_t>> SuffixFrom(const TSpecPointsRecords& list, int32_t j) {
    std::vector<std::pair<int32_t, uint8_t>> out;
    for (size_t k = static_cast<size_t>(j); k < list.Data.size(); ++k)
        out.emplace_back(list.Data[k].DataIndex, list.Data[k].PointType);
    return out;
}

}  // namespace

void SearchByGradientChange(const TFinderView& view, int id, int32_t maxi) {
    if (id < 0 || id >= kSpecPointListCount) return;
    TMeteoDataRecords& mdr = view.Records();
    TMeteoDataRecordsLock profile(mdr);
    const int32_t f = std::min({maxi, mdr.Count() - 1, mdr.GetUpCount(false) - 1});
    if (f < 0) return;
    // What the run learns is kept only about final samples; a search into the smoothing window runs afresh.
    const int32_t finalLast = view.FinderSampleCount() - 1;
    const bool keep = f <= finalLast;
    TFinderMemo& memo = TFinderMemo::Of(view);
    const TDeviationIndex& index = memo.Index(view, id, std::min(f, finalLast));
    TPrepassMemo scratchPrepass;
    TSweepMemo scratchSweep;
    TSweepMemo& sm = keep ? memo.sweep[static_cast<size_t>(id)] : scratchSweep;

    TSpecPointsRecords& list = view.List(id);
    TSpecListLock hold(list);
    if (list.Count() == 0 || list.Data.front().DataIndex != 0) list.AddSpecPointIndex(0, sptGround, false);
    const int32_t last = LastAutomaticSample(list);
    const double trop = id == kListTemperature ? SweepTropopause(view, list) : kNoTropopause;

    if (id == kListTemperature || id == kListHumidity) {
        TPrepassMemo& pm = keep ? memo.prepass[static_cast<size_t>(id)] : scratchPrepass;
        const TPrepassRule& rule = id == kListTemperature ? kTemperaturePrepass : kHumidityPrepass;
        TPrepass(view, id, rule, pm, f).Run(list, last);
    }

    const double u = view.Settings().Criterion(id, false);
    const int32_t j = PositionAtOrBelow(list, last);
    // The sweep looks only at the points from j up. When they are the points the last sweep left, each of
    // their segments was found clean then, and only the top segment's new candidates need a look.
    const int32_t top = PositionAtOrBelow(list, f);
    const bool resume = top >= j && sm.valid && sm.limit == u && sm.trop == trop &&
                        sm.topSample == list.Data[static_cast<size_t>(top)].DataIndex &&
                        sm.suffix == SuffixFrom(list, j);
    TSweep sweep(view, id, index, sm.span, f, u, trop);
    if (resume)
        sweep.Run(list, top, sm.cleanThrough + 1);
    else
        sweep.Run(list, j, 0);

    if (!keep) {
        memo.sweep[static_cast<size_t>(id)].valid = false;
        return;
    }
    sm.valid = true;
    sm.limit = u;
    sm.trop = trop;
    sm.cleanThrough = f;
    sm.topSample = list.Data[static_cast<size_t>(PositionAtOrBelow(list, f))].DataIndex;
    sm.suffix = SuffixFrom(list, PositionAtOrBelow(list, LastAutomaticSample(list)));
    if (id == kListTemperature || id == kListHumidity)
        memo.prepass[static_cast<size_t>(id)].walk.changeIndex = list.ChangeIndex;
}

}  // namespace qm
