// Method 2 of the significant-point finder: the fewest points that restore the temperature and humidity
// profiles within the criteria, the wind-speed list with one maximum-wind level per layer, and method 0 for
// wind direction.
#include <algorithm>
#include <limits>

#include "meteocore/sounding/levels/FinderCommon.h"
#include "meteocore/sounding/levels/FinderMemo.h"
#include "meteocore/sounding/levels/FinderPasses.h"
#include "meteocore/sounding/levels/PointFinder.h"

namespace qm {

namespace {

// The height the criteria switch at when no tropopause has been found.
constexpr double kNoTropopauseHeight = 99000;
// Maximum-wind levels: the least speed (m/s) and the pressures (hPa) that bound the two layers.
constexpr double kMaxWindLeastSpeed = 30;
constexpr double kMaxWindLayerBottom = 500;
constexpr double kMaxWindLayerTop = 100;

// The restoration of one list over (0, end): the samples that split it, with the split tree of the last run.
class TRestoration {
  public:
    TRestoration(const TFinderView& view, int id, const TDeviationIndex& index, TSplitMemo& memo)
        : view_(view), id_(id), index_(index), memo_(memo) {}

    // The splits of (0, end), ascending.
    std::vector<int32_t> Splits(int32_t end) {
        std::vector<TSplitMemo::TSpineLevel> spine;
        std::vector<TSplitMemo::TSpineLevel>& kept = memo_.spine;
        int32_t a = 0;
        for (size_t level = 0; end > a + 1; ++level) {
            if (memo_.spans.size() <= level) memo_.spans.resize(level + 1);
            const int32_t s = SplitOf(a, end, &memo_.spans[level]);
            if (s < 0) break;
            if (level < kept.size() && kept[level].a == a && kept[level].split == s) {
                spine.push_back(std::move(kept[level]));
            } else {
                TSplitMemo::TSpineLevel lv;
                lv.a = a;
                lv.split = s;
                CollectSplits(a, s, lv.left);
                lv.left.push_back(s);
                spine.push_back(std::move(lv));
            }
            a = s;
        }
        kept = std::move(spine);
        memo_.end = end;
        std::vector<int32_t> out;
        for (const TSplitMemo::TSpineLevel& lv : kept) out.insert(out.end(), lv.left.begin(), lv.left.end());
        ForgetUnreachable(out.size());
        return out;
    }

  private:
    static uint64_t Key(int32_t a, int32_t b) {
        return (static_cast<uint64_t>(static_cast<uint32_t>(a)) << 32) | static_cast<uint32_t>(b);
    }

    // The sample of largest deviation inside (a, b) when it misses the line by more than the criterion of
    // the segment's lower end; -1 when the line restores the segment. A segment ending at the moving end of
    // the search is searched with what its last search kept.
    int32_t SplitOf(int32_t a, int32_t b, TDeviationIndex::TSpan* span = nullptr) const {
        if (b <= a + 1) return -1;
        const TLineProbe line =
            TLineProbe::Restoration(view_.H(a), view_.Value(id_, a), view_.H(b), view_.Value(id_, b));
        const TFarthestSample far =
            span != nullptr ? index_.Farthest(view_, line, a, b, *span) : index_.Farthest(view_, line, a, b);
        const double crit = view_.H(a) > memo_.trop ? memo_.critAbove : memo_.critBelow;
        return far.index >= 0 && far.deviation > crit ? far.index : -1;
    }

    int32_t KeptSplitOf(int32_t a, int32_t b) {
        const auto [it, added] = memo_.splits.try_emplace(Key(a, b), 0);
        if (added) it->second = SplitOf(a, b);
        return it->second;
    }

    // Every split inside (a, b), ascending; both ends are final, so each segment's split is kept.
    void CollectSplits(int32_t a, int32_t b, std::vector<int32_t>& out) {
        const size_t first = out.size();
        std::vector<std::pair<int32_t, int32_t>> todo{{a, b}};
        while (!todo.empty()) {
            const auto [x, y] = todo.back();
            todo.pop_back();
            const int32_t s = KeptSplitOf(x, y);
            if (s < 0) continue;
            out.push_back(s);
            todo.emplace_back(x, s);
            todo.emplace_back(s, y);
        }
        std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
    }

    // Segments of earlier trees pile up as the end moves; past a few times the live tree they are dropped.
    void ForgetUnreachable(size_t points) {
        if (memo_.splits.size() <= 4 * (points + memo_.spine.size()) + 256) return;
        std::unordered_map<uint64_t, int32_t> live;
        for (const TSplitMemo::TSpineLevel& lv : memo_.spine) {
            std::vector<std::pair<int32_t, int32_t>> todo{{lv.a, lv.split}};
            while (!todo.empty()) {
                const auto [x, y] = todo.back();
                todo.pop_back();
                const auto it = memo_.splits.find(Key(x, y));
                if (it == memo_.splits.end()) continue;
                live.emplace(it->first, it->second);
                if (it->second < 0) continue;
                todo.emplace_back(x, it->second);
                todo.emplace_back(it->second, y);
            }
        }
        memo_.splits = std::move(live);
    }

    const TFinderView& view_;
    int id_;
    const TDeviationIndex& index_;
    TSplitMemo& memo_;
};

// Removes the point of a sample when it is an automatic one.
void RemoveAutomatic(TSpecPointsRecords& list, int32_t sample) {
    const auto it = std::lower_bound(list.Data.begin(), list.Data.end(), sample,
                                     [](const TSpecPoint& p, int32_t i) { return p.DataIndex < i; });
    if (it != list.Data.end() && it->DataIndex == sample && it->PointType == sptAutomatic)
        list.DeleteSpecPointByDataIndex(sample, false);
}

// Makes the automatic points of the list sample 0 and `splits`. When the list is as the last run left it,
// only the points that differ are removed and added; otherwise every automatic point goes first.
void WriteAutomaticPoints(TSpecPointsRecords& list, std::vector<int32_t> splits, TSplitMemo& memo) {
    TSpecListLock hold(list);
    const bool asLeft =
        memo.written && list.ChangeIndex == memo.changeIndex && list.Count() == memo.listCount;
    if (!asLeft) {
        for (int32_t k = list.Count() - 1; k >= 0; --k) {
            const TSpecPoint& p = list.Data[static_cast<size_t>(k)];
            if (p.PointType == sptAutomatic) list.DeleteSpecPointByDataIndex(p.DataIndex, false);
        }
        list.AddSpecPointIndex(0, sptAutomatic, false);
        for (const int32_t s : splits) list.AddSpecPointIndex(s, sptAutomatic, false);
    } else {
        const auto [oldEnd, newEnd] =
            std::mismatch(memo.placed.begin(), memo.placed.end(), splits.begin(), splits.end());
        std::vector<int32_t> gone, come;
        std::set_difference(oldEnd, memo.placed.end(), newEnd, splits.end(), std::back_inserter(gone));
        std::set_difference(newEnd, splits.end(), oldEnd, memo.placed.end(), std::back_inserter(come));
        for (const int32_t s : gone) RemoveAutomatic(list, s);
        for (const int32_t s : come) list.AddSpecPointIndex(s, sptAutomatic, false);
    }
    memo.placed = std::move(splits);
    memo.written = true;
    memo.changeIndex = list.ChangeIndex;
    memo.listCount = list.Count();
}

// Temperature (list 0) or humidity (list 1): sample 0 and the splits of the restoration over the search.
void RestoreMinimal(const TFinderView& view, int id, int32_t maxi) {
    if (maxi < 2) return;
    TMeteoDataRecords& mdr = view.Records();
    const int32_t end = std::min(maxi, view.FinderSampleCount() - 1);
    // No usable sample: not even sample 0 may be added.
    if (end < 0) return;
    double trop = kNoTropopauseHeight;
    if (mdr.TropopausesCount > 0) trop = mdr.Tropopauses[0].Height;
    TFinderMemo& memo = TFinderMemo::Of(view);
    const TDeviationIndex& index = memo.Index(view, id, end);
    TSplitMemo& sm = memo.minimal[static_cast<size_t>(id)];
    const double below = view.Settings().below[static_cast<size_t>(id)];
    const double above = view.Settings().above[static_cast<size_t>(id)];
    if (!sm.decided || sm.critBelow != below || sm.critAbove != above || sm.trop != trop) {
        sm.splits.clear();
        sm.spine.clear();
        sm.critBelow = below;
        sm.critAbove = above;
        sm.trop = trop;
        sm.decided = true;
    }
    // The spine leads to the end it was built for; a lower end starts it again.
    if (end < sm.end) sm.spine.clear();
    std::vector<int32_t> splits = TRestoration(view, id, index, sm).Splits(end);
    WriteAutomaticPoints(view.List(id), std::move(splits), sm);
}

// The fastest sample of [from, through] as the first of equal speeds; -1 when none has a speed.
int32_t Fastest(const TFinderView& view, int32_t from, int32_t through, int32_t best) {
    double v = best >= 0 ? view.Value(kListWindSpeed, best) : -std::numeric_limits<double>::infinity();
    for (int32_t s = from; s <= through; ++s) {
        const double w = view.Value(kListWindSpeed, s);
        if (w > v) {
            v = w;
            best = s;
        }
    }
    return best;
}

// One maximum-wind level in 500–100 hPa and one above 100 hPa, each the fastest sample of its layer when
// it reaches 30 m/s; an earlier level of a layer that is no longer its fastest goes.
void MaximumWindLevels(const TFinderView& view, int32_t maxi) {
    const int32_t mx = std::min(maxi, view.FinderSampleCount() - 1);
    if (mx < 1) return;
    TMaxWindMemo& m = TFinderMemo::Of(view).maxWind;
    if (mx < m.end) m = TMaxWindMemo{};
    m.end = mx;
    // The pressure scan stops at the first sample above 100 hPa.
    for (; !m.stopped && m.next <= mx; ++m.next) {
        const double p = view.P(m.next);
        if (m.i500 < 0 && p <= kMaxWindLayerBottom) m.i500 = m.next;
        if (m.at100 < 0 && p <= kMaxWindLayerTop) m.at100 = m.next;
        if (p < kMaxWindLayerTop) {
            m.ktop = m.next;
            m.stopped = true;
        }
    }
    int32_t i100 = m.at100 >= 0 ? m.at100 - 1 : -1;
    if (m.i500 >= 0 && m.at100 < 0) i100 = mx;

    int32_t c = -1;
    if (0 < m.i500 && m.i500 < i100) {
        const int32_t from = m.fastLayerThrough >= 0 ? m.fastLayerThrough + 1 : m.i500;
        m.fastLayer = Fastest(view, from, i100, m.fastLayer);
        m.fastLayerThrough = i100;
        c = m.fastLayer;
    }
    int32_t dd = -1;
    if (0 < m.ktop && m.ktop < mx) {
        const int32_t from = m.fastTopThrough >= 0 ? m.fastTopThrough + 1 : m.ktop;
        m.fastTop = Fastest(view, from, mx, m.fastTop);
        m.fastTopThrough = mx;
        dd = m.fastTop;
    }
    if (c >= 0 && !(view.Value(kListWindSpeed, c) >= kMaxWindLeastSpeed)) c = -1;
    if (dd >= 0 && !(view.Value(kListWindSpeed, dd) >= kMaxWindLeastSpeed)) dd = -1;

    TSpecPointsRecords& list = view.List(kListWindSpeed);
    TSpecListLock hold(list);
    // The first level of each layer below the search end, unless it is the layer's fastest sample.
    const auto dropStale = [&](bool upperLayer, int32_t keep) {
        for (const TSpecPoint& p : list.Data) {
            if (p.PointType != sptWindMW || p.DataIndex >= mx) continue;
            const double pr = view.P(p.DataIndex);
            const bool inLayer =
                upperLayer ? pr < kMaxWindLayerTop : pr >= kMaxWindLayerTop && pr < kMaxWindLayerBottom;
            if (!inLayer) continue;
            if (p.DataIndex != keep) list.DeleteSpecPointByDataIndex(p.DataIndex, false);
            return;
        }
    };
    dropStale(false, c);
    dropStale(true, dd);
    for (const int32_t s : {c, dd}) {
        if (s < 0) continue;
        list.AddSpecPointIndex(s, sptWindMW, false);
        // An automatic point already there becomes the level; the operator's, ground and tropopause points
        // keep their type, or a later run would delete them as stale levels.
        for (TSpecPoint& p : list.Data)
            if (p.DataIndex == s && (p.PointType == sptAutomatic || p.PointType == sptWindNW))
                p.PointType = sptWindMW;
    }
}

// Wind speed (list 2): the gradient-change pass, thinning, then the maximum-wind levels.
void MinimalWindSpeed(const TFinderView& view, int32_t maxi) {
    TSpecPointsRecords& list = view.List(kListWindSpeed);
    {
        TSpecListLock hold(list);
        list.Allow100hpComplete = true;
    }
    SearchByGradientChange(view, kListWindSpeed, maxi);
    {
        TSpecListLock hold(list);
        ThinSpecPoints(view, 0, list.Count() - 1, kListWindSpeed);
    }
    MaximumWindLevels(view, maxi);
}

}  // namespace

void SearchMinimalPoints(const TFinderView& view, int id, int32_t maxi) {
    switch (id) {
        case kListTemperature:
        case kListHumidity:
            RestoreMinimal(view, id, maxi);
            break;
        case kListWindSpeed:
            MinimalWindSpeed(view, maxi);
            break;
        case kListWindDirection:
            SearchByGradientChange(view, id, maxi);
            break;
        default:
            break;
    }
}

}  // namespace qm
