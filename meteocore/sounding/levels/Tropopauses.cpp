// The tropopause search with its memo for a live flight.
#include "meteocore/sounding/levels/Tropopauses.h"

#include <algorithm>
#include <vector>

#include "meteocore/sounding/records/MeteoDataRecords.h"

namespace qm {

namespace {

// A layer above a candidate: how deep it is and the bound every mean lapse rate to its levels must keep.
struct TLayerRule {
    double depth;     // m
    double lapse;     // °C/km
    bool mustExceed;  // the rate stays above the bound (else below it)
};

// The lowest tropopause: mean lapse rate under 2 °C/km to every level of the 2 km above.
constexpr TLayerRule kTropopauseLayer{2000, -2, true};
// A higher tropopause needs a layer of more than 3 °C/km to every level of the 1 km above its start.
constexpr TLayerRule kHigherStartLayer{1000, -3, false};
// The lowest tropopause lies above 500 hPa; without a pressure, above the standard height of that level.
constexpr double kLowestTropopausePressure = 500;  // hPa
constexpr double kStandardHeightOf500hPa = 5574;   // gpm

enum class TVerdict { Pass, Fail, Undecided };

// The ascent up to `top` as the search reads it.
class TTropopauseScan {
  public:
    TTropopauseScan(TMeteoDataRecords& mdr, int32_t from, int32_t top)
        : d_(mdr.Data), from_(from), top_(top) {
        // The highest sample above each candidate tells at once whether its layer is complete yet.
        const int32_t n = std::max(top - from + 1, 0);
        highestAbove_.assign(static_cast<size_t>(n), -1e300);
        double best = -1e300;
        for (int32_t i = top; i >= from; --i) {
            highestAbove_[static_cast<size_t>(i - from)] = best;
            best = std::max(best, h(i));
        }
    }

    // True when some sample above a (up to top) is at least `depth` higher: the layer can be judged.
    bool LayerComplete(int32_t a, double depth) const {
        return a >= from_ && a <= top_ && highestAbove_[static_cast<size_t>(a - from_)] - h(a) >= depth;
    }

    // Judges the layer above a as far as the samples go; `decidedAt` is the highest sample the verdict
    // rests on. A rate past the bound fails the candidate at once; a layer that keeps it to the full depth
    // passes; one that keeps it as far as the samples reach is undecided. Samples not above a (a dip of
    // the ascent) have no lapse rate and are passed over.
    TVerdict Judge(int32_t a, const TLayerRule& rule, int32_t& decidedAt) const {
        for (int32_t j = a + 1; j <= top_; ++j) {
            const double dh = h(j) - h(a);
            if (dh > 0) {
                // The mean lapse rate against the bound, multiplied out so a rate right at it compares
                // exactly.
                const double fall = (t(j) - t(a)) * 1000;
                const bool kept = rule.mustExceed ? fall > rule.lapse * dh : fall < rule.lapse * dh;
                if (!kept) {
                    decidedAt = j;
                    return TVerdict::Fail;
                }
            }
            if (dh >= rule.depth) {
                decidedAt = j;
                return TVerdict::Pass;
            }
        }
        decidedAt = top_;
        return TVerdict::Undecided;
    }

    bool BelowLowestLevel(int32_t a) const {
        zpUniPacket& p = d_[static_cast<size_t>(a)];
        if (p.valPressure > 0) return p.valPressure > kLowestTropopausePressure;
        return p.Height_Geopotential() < kStandardHeightOf500hPa;
    }

    double h(int32_t i) const { return d_[static_cast<size_t>(i)].HeightCorrected; }
    double t(int32_t i) const { return d_[static_cast<size_t>(i)].filtTEMPgrad_radc; }

  private:
    std::vector<zpUniPacket>& d_;
    int32_t from_;
    int32_t top_;
    std::vector<double> highestAbove_;
};

// Keeps the decisions of a live flight that rest on final samples only.
class TMemoKeeper {
  public:
    TMemoKeeper(TTropopauseSearchMemo* memo, int32_t finalIndex) : memo_(memo), final_(finalIndex) {}

    bool Active() const { return memo_ != nullptr; }
    TTropopauseSearchMemo& memo() const { return *memo_; }
    // A ruled-out candidate right at the memo's front moves the front on.
    void RuleOut(int32_t& front, int32_t candidate, int32_t decidedAt) const {
        if (memo_ == nullptr || front != candidate || decidedAt > final_) return;
        front = candidate + 1;
        memo_->UsedUpTo = std::max(memo_->UsedUpTo, decidedAt);
    }
    bool Final(int32_t decidedAt) const { return memo_ != nullptr && decidedAt <= final_; }

  private:
    TTropopauseSearchMemo* memo_;
    int32_t final_;
};

// The first candidate from `from` whose 2 km above keep the tropopause lapse rate. Once a candidate is
// undecided the memo cannot move past it, so later candidates are judged only when their layer is already
// complete (a dip can give a later candidate a full layer first).
int32_t FindTropopause(const TTropopauseScan& scan, int32_t from, int32_t top, bool restricted,
                       const TMemoKeeper& keep, int32_t* front) {
    int32_t dummy = from;
    int32_t& memoFront = front != nullptr ? *front : dummy;
    bool stuck = false;
    for (int32_t a = from; a <= top; ++a) {
        if (restricted && scan.BelowLowestLevel(a)) {
            keep.RuleOut(memoFront, a, a);
            continue;
        }
        if (stuck && !scan.LayerComplete(a, kTropopauseLayer.depth)) continue;
        int32_t at = a;
        switch (scan.Judge(a, kTropopauseLayer, at)) {
            case TVerdict::Pass:
                return a;
            case TVerdict::Fail:
                keep.RuleOut(memoFront, a, at);
                break;
            case TVerdict::Undecided:
                stuck = true;
                break;
        }
    }
    return -1;
}

// The first candidate from `from` with a layer of more than 3 °C/km to every level of its 1 km.
int32_t FindHigherStart(const TTropopauseScan& scan, int32_t from, int32_t top, const TMemoKeeper& keep) {
    int32_t dummy = from;
    int32_t& memoFront = keep.Active() ? keep.memo().NextStartCandidate : dummy;
    bool stuck = false;
    for (int32_t a = from; a <= top; ++a) {
        if (stuck && !scan.LayerComplete(a, kHigherStartLayer.depth)) continue;
        int32_t at = a;
        switch (scan.Judge(a, kHigherStartLayer, at)) {
            case TVerdict::Pass:
                if (keep.Final(at) && memoFront == a) {
                    keep.memo().Start = a;
                    keep.memo().NextCandidate = a;
                    keep.memo().UsedUpTo = std::max(keep.memo().UsedUpTo, at);
                }
                return a;
            case TVerdict::Fail:
                keep.RuleOut(memoFront, a, at);
                break;
            case TVerdict::Undecided:
                stuck = true;
                break;
        }
    }
    return -1;
}

bool LiveFlight(const TMeteoDataRecords& mdr) {
    if (mdr.Owner() == nullptr) return false;
    const TDataCollectorState st = mdr.Owner()->CollectorState();
    return st == dcsFly || st == dcsFalling;
}

}  // namespace

void RefindTropopausesOf(TMeteoDataRecords& mdr, int32_t maxi) {
    TMeteoDataRecordsLock lock(mdr);
    const int32_t up = mdr.GetUpCount(false);
    if (maxi == -1) maxi = up - 1;
    if (maxi < 0) {
        mdr.TropopausesCount = 0;
        return;
    }
    // Never past the last sample, and never past the top of the ascent: a profile that descends ends there.
    const int32_t top = std::min({maxi, mdr.Count() - 1, up - 1});
    const bool live = LiveFlight(mdr);
    if (!live) mdr.TropopauseMemo = TTropopauseSearchMemo{};
    const int32_t finalIndex = live ? mdr.GetCollectingUpCount(false) - 1 : -1;

    for (int n = 0; n < kTropopauseSlots; ++n) {
        TTropopauseRec& entry = mdr.Tropopauses[static_cast<size_t>(n)];
        if (entry.isSet && n < mdr.TropopausesCount) continue;
        const int32_t previous = n > 0 ? mdr.Tropopauses[static_cast<size_t>(n) - 1].DataIndex : -1;
        TTropopauseSearchMemo& memo = mdr.TropopauseMemo;
        if (live && (memo.Entry != n || memo.PreviousIndex != previous)) {
            memo = TTropopauseSearchMemo{};
            memo.Entry = n;
            memo.PreviousIndex = previous;
            memo.NextCandidate = n == 0 ? 0 : -1;
            memo.NextStartCandidate = previous + 1;
        }
        const TMemoKeeper keep(live ? &memo : nullptr, finalIndex);

        int32_t idx = -1;
        if (n == 0) {
            const int32_t from = keep.Active() ? memo.NextCandidate : 0;
            const TTropopauseScan scan(mdr, from, top);
            idx = FindTropopause(scan, from, top, true, keep, keep.Active() ? &memo.NextCandidate : nullptr);
        } else {
            int32_t start = keep.Active() ? memo.Start : -1;
            if (start < 0) {
                const int32_t from = keep.Active() ? memo.NextStartCandidate : previous + 1;
                start = FindHigherStart(TTropopauseScan(mdr, from, top), from, top, keep);
            }
            if (start < 0) break;
            // The memo of the search above the start holds only once the start itself is settled.
            const bool settled = keep.Active() && memo.Start == start;
            const int32_t from = settled ? std::max(memo.NextCandidate, start) : start;
            const TTropopauseScan scan(mdr, from, top);
            idx = FindTropopause(scan, from, top, false, settled ? keep : TMemoKeeper(nullptr, -1),
                                 settled ? &memo.NextCandidate : nullptr);
        }
        if (idx < 0) break;

        entry.isSet = true;
        entry.DataIndex = idx;
        entry.Height = mdr.Data[static_cast<size_t>(idx)].HeightCorrected;
        TSpecPointsRecords& l0 = mdr.SpecPoints[0];
        l0.Lock();
        l0.AddSpecPointIndex(idx, sptTropopause, false);
        l0.Unlock();
        mdr.TropopausesCount = n + 1;
    }
}

}  // namespace qm
