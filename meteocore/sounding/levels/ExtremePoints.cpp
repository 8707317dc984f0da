// Temperature and humidity points by extremes and restoration criteria: gradient sign changes, isotherm
// layers, saturation marks, the tropopause entry and the straight-line check from the last point.
#include <algorithm>
#include <cmath>
#include <vector>

#include "meteocore/sounding/levels/FinderCommon.h"
#include "meteocore/sounding/levels/FinderPasses.h"
#include "meteocore/sounding/levels/LineSlopes.h"
#include "meteocore/sounding/levels/PointFinder.h"

namespace qm {

namespace {

constexpr double kSaturatedHumidity = 99.5;  // %
// The humidity pass's counterpart of the isotherm: a layer within 5 % at least 150 m thick.
constexpr double kHumidityBand = 5;     // %
constexpr double kHumidityLayer = 150;  // m

int Sign(double x) {
    return (x > 0) - (x < 0);
}

// Where the pass got to during a flight, kept with the list: valid while the list is as the run left it.
class TTempHumiNote final : public TSpecPointsPassNote {
  public:
    int32_t changeIndex = -1;
    int32_t pointCount = -1;
    int32_t tropopausesCount = -1;
    int32_t resumeFrom = -1;  // first sample the next run must examine again
    // The straight-line check's slopes from its base: samples base+1 .. upTo-1 taken in.
    int32_t base = -1;
    int32_t upTo = -1;
    TLineSlopes slopes;
};

TTempHumiNote& NoteOf(TSpecPointsRecords& list) {
    auto* note = dynamic_cast<TTempHumiNote*>(list.PassNote.get());
    if (note == nullptr) {
        list.PassNote = std::make_unique<TTempHumiNote>();
        note = static_cast<TTempHumiNote*>(list.PassNote.get());
    }
    return *note;
}

class TTempHumiPass {
  public:
    TTempHumiPass(const TFinderView& view, int id, int32_t N)
        : v_(view),
          id_(id),
          temperature_(id == kListTemperature),
          list_(view.List(id)),
          mdr_(view.Records()),
          own_(temperature_ ? TSpecPointTypes{sptAutomatic, sptTropopause} : TSpecPointTypes{sptAutomatic}),
          usable_(view.FinderSampleCount()),
          N_(N) {}

    void Run() {
        if (N_ < 2) return;
        N_ = std::min(N_, usable_ - 1);
        TSpecListLock hold(list_);
        // Outside a live flight every run starts afresh from the last point, with a note of its own.
        const bool live = v_.CollectorFlying() || v_.FlightEnding();
        TTempHumiNote local;
        TTempHumiNote& memo = live ? NoteOf(list_) : local;
        note_ = &memo;

        const int32_t q = LastOwn();
        int32_t start = q >= 0 ? At(q).DataIndex + 1 : 0;
        if (live && memo.changeIndex == list_.ChangeIndex && memo.pointCount == list_.Count() &&
            memo.tropopausesCount == mdr_.TropopausesCount && memo.resumeFrom >= start)
            start = memo.resumeFrom;
        for (s_ = start; s_ <= N_; ++s_) Step();

        // The next run goes on from here: samples examined since the last change need no second look, but
        // the end sample does (its gradient looked back, the next run's looks ahead).
        const int32_t last = LastOwn();
        const int32_t base = last >= 0 ? At(last).DataIndex + 1 : 0;
        const int32_t resume = std::min(std::max(base, lastChange_ + 1), N_);
        memo.changeIndex = list_.ChangeIndex;
        memo.pointCount = list_.Count();
        memo.tropopausesCount = mdr_.TropopausesCount;
        memo.resumeFrom = resume >= base ? resume : -1;
    }

  private:
    // ---- the list ----
    TSpecPoint& At(int32_t pos) const { return list_.Data[static_cast<size_t>(pos)]; }
    int32_t LastOwn() const { return list_.GetLastSpecpointIndex(own_, -1, 0); }
    int32_t LastOwnBefore(int32_t pos, int32_t tag = 0) const {
        return pos <= 0 ? -1 : list_.GetLastSpecpointIndex(own_, pos - 1, tag);
    }
    int32_t Tag(int32_t pos) const { return At(pos).Attribute; }
    void Changed() { lastChange_ = s_; }
    // Tags only points of the pass's own types: an operator's point keeps what it has.
    void SetTag(int32_t pos, int32_t tag) {
        TSpecPoint& p = At(pos);
        if (!own_.Contains(p.PointType) || p.Attribute == tag) return;
        p.Attribute = tag;
        Changed();
    }
    // Adds a point (or finds the one already at that sample) and returns its position.
    int32_t Add(int32_t sample, TSpecPointType type, int32_t tag) {
        const TSpecPoint p = list_.AddSpecPointIndex(sample, type, false);
        Changed();
        SetTag(p._adid, tag);
        return p._adid;
    }
    void DeleteSample(int32_t sample) {
        list_.DeleteSpecPointByDataIndex(sample, false);
        Changed();
    }
    void Thin() {
        FinishSpecPointList(v_, id_);
        Changed();
    }

    // ---- the profile ----
    double y(int32_t i) const { return v_.Value(id_, i); }
    double h(int32_t i) const { return v_.H(i); }
    // The samples are packed records: their fields are read and written by value.
    double StoredGradient(int32_t i) const {
        const zpUniPacket& p = v_.Sample(i);
        return temperature_ ? p.spGradTemp : p.spGradHumi;
    }
    void StoreGradient(int32_t i, double g) const {
        zpUniPacket& p = v_.Sample(i);
        if (temperature_) {
            p.spGradTemp = g;
        } else {
            p.spGradHumi = g;
        }
    }
    // The fall of the value per metre towards the next sample (from the previous one at the pass end).
    // Two samples at one height tell nothing new: the previous gradient stands.
    double Gradient(int32_t s) const {
        const int32_t b = s < N_ ? s + 1 : N_;
        const double dh = h(b) - h(b - 1);
        if (dh == 0) return StoredGradient(s - 1);
        return (y(b - 1) - y(b)) / dh;
    }

    // ---- one sample ----
    void Step() {
        const int32_t s = s_;
        double crit = 0, band = kHumidityBand, thick = kHumidityLayer;
        if (temperature_) {
            crit = GetCriteriaAsTemp(v_, list_.Count() - 1, s, band, thick);
            const int32_t entered = mdr_.TropopausesCount;
            if (entered == 0 || s < mdr_.Tropopauses[0].DataIndex) list_.LATpi = -1;
            if (list_.LATpi + 1 < entered) {
                const int32_t e = mdr_.Tropopauses[static_cast<size_t>(list_.LATpi) + 1].DataIndex;
                if (e < s) {
                    EnterTropopause(e);
                    return;
                }
            }
        } else {
            crit = v_.CriterionAt(kListHumidity, s);
        }
        if (s == 0) {
            Add(0, sptAutomatic, spec_tag::kFirstSample);
            return;
        }
        const double g = Gradient(s);
        StoreGradient(s, g);
        if (s == usable_ - 1 && v_.FlightEnding()) {
            Add(s, sptAutomatic, spec_tag::kExtremum);
        } else if (temperature_ || !SaturationMarked(s)) {
            Extremum(s, g, band, thick, crit);
        }
        if (s == N_ && N_ == usable_ - 1 && v_.FlightCompleted()) Complete(crit);
        CheckStraightLine(s);
    }

    // A new tropopause below the pass's end: the automatic points at and above it go, the tropopause
    // comes in with the tag of an isotherm start. The operator's points stay.
    void EnterTropopause(int32_t e) {
        for (int32_t pos = list_.Count() - 1; pos >= 0 && At(pos).DataIndex >= e; --pos) {
            const TSpecPointType t = At(pos).PointType;
            if (t != sptManual && t != sptGround) DeleteSample(At(pos).DataIndex);
        }
        Add(e, sptTropopause, spec_tag::kIsothermFirst);
        list_.LATpi += 1;
    }

    // Humidity at saturation marks the first saturated sample and, when it falls again, the last one; the
    // extreme test rests meanwhile. True when the sample belongs to a saturated layer or ends one.
    bool SaturationMarked(int32_t s) {
        const double u = y(s);
        const int32_t q = LastOwn();
        const bool marked = q >= 0 && Tag(q) == spec_tag::kSaturated;
        // Only a layer still saturated at the previous sample is open: one that ended (even a single
        // saturated sample) must not hold the extreme test back for ever.
        const bool open = marked && y(s - 1) >= kSaturatedHumidity;
        if (u < kSaturatedHumidity && !open) return false;
        if (u >= kSaturatedHumidity && !marked) {
            Add(s, sptAutomatic, spec_tag::kSaturated);
        } else if (u < kSaturatedHumidity && At(q).DataIndex + 1 < s) {
            Add(s - 1, sptAutomatic, spec_tag::kSaturationEnd);
        }
        return true;
    }

    void Extremum(int32_t s, double g, double band, double thick, double crit) {
        const double previous = StoredGradient(s - 1);
        if (Sign(g) == Sign(previous) || previous == 0) return;
        const int32_t i = Add(s, sptAutomatic, spec_tag::kExtremum);
        const int32_t j = LastOwnBefore(i);
        const int32_t k = LastOwnBefore(i, spec_tag::kIsothermFirst);
        const bool open =
            j >= 0 && (Tag(j) == spec_tag::kIsothermSecond || Tag(j) == spec_tag::kIsothermFirst) && k > 0;
        if (open) SetTag(i, spec_tag::kIsothermSecond);
        if (j >= 0 && !open && std::abs(y(At(j).DataIndex) - y(s)) < band) {
            // Two extremes within the band: an isotherm candidate starts at the earlier one.
            SetTag(j, spec_tag::kIsothermFirst);
            SetTag(i, spec_tag::kIsothermSecond);
        }
        if (!open || std::abs(y(At(k).DataIndex) - y(s)) < band) return;
        // The value has left the candidate's band: a layer too thin collapses into its first point.
        const int32_t kSample = At(k).DataIndex;
        const int32_t jSample = At(j).DataIndex;
        if (h(kSample) + thick > h(jSample)) {
            SetTag(k, spec_tag::kExtremum);
            for (int32_t pos = i; pos > k; --pos)
                if (At(pos).PointType == sptAutomatic) DeleteSample(At(pos).DataIndex);
            return;
        }
        const int32_t iSample = At(i).DataIndex;
        SetTag(j, spec_tag::kIsothermLast);
        SetTag(PositionOf(iSample), spec_tag::kExtremum);
        Restore(kSample, jSample, crit);
        Thin();
    }

    // At completion a candidate left open at the top is closed, and the list thinned.
    void Complete(double crit) {
        const int32_t q = LastOwn();
        if (q >= 0 && (Tag(q) == spec_tag::kIsothermSecond || Tag(q) == spec_tag::kIsothermFirst)) {
            const int32_t m = LastOwnBefore(q, spec_tag::kIsothermFirst);
            if (m > 0) Restore(At(m).DataIndex, At(q).DataIndex, crit);
        }
        Thin();
    }

    // The straight line from the last point to s must pass every sample between within the criterion; the
    // first one it misses becomes a point.
    void CheckStraightLine(int32_t s) {
        const int32_t q = LastOwn();
        if (q < 0) return;
        const int32_t m = At(q).DataIndex;
        if (m >= s - 1) return;
        double band = 0, thick = 0;
        const double crit =
            temperature_ ? GetCriteriaAsTemp(v_, q, m + 1, band, thick) : v_.CriterionAt(id_, s);
        if (LineCannotMiss(m, s, crit)) return;
        int32_t miss = -1;
        for (int32_t i = m + 1; i < s && miss < 0; ++i)
            if (v_.Deviation(id_, m, s, i) >= crit) miss = i;
        if (miss < 0) return;
        const int32_t tag = Tag(q);
        if (tag == spec_tag::kIsothermSecond || tag == spec_tag::kIsothermFirst) {
            const int32_t k = LastOwnBefore(q, spec_tag::kIsothermFirst);
            if (k >= 1) {
                if (tag == spec_tag::kIsothermFirst) {
                    SetTag(q, spec_tag::kExtremum);
                } else {
                    SetTag(q, spec_tag::kIsothermLast);
                    Restore(At(k).DataIndex, m, crit);
                }
                Thin();
            }
        }
        Add(miss, sptAutomatic, spec_tag::kLineMiss);
    }

    // The slopes from the base kept since the last run answer most lines without reading the samples
    // between; near the band's edges the caller reads them.
    bool LineCannotMiss(int32_t base, int32_t s, double crit) {
        TTempHumiNote& n = *note_;
        if (n.base != base || n.slopes.Crit() != crit || n.upTo < base + 1) {
            n.base = base;
            n.upTo = base + 1;
            n.slopes.Reset(h(base), y(base), crit);
        }
        // Slopes that took in samples past s are only narrower: a pass still holds.
        for (; n.upTo < s; ++n.upTo) n.slopes.Add(h(n.upTo), y(n.upTo));
        return n.slopes.Judge(h(s), y(s)) == TLineVerdict::Passes;
    }

    int32_t PositionOf(int32_t sample) const {
        const auto it = std::lower_bound(list_.Data.begin(), list_.Data.end(), sample,
                                         [](const TSpecPoint& p, int32_t x) { return p.DataIndex < x; });
        return static_cast<int32_t>(it - list_.Data.begin());
    }

    // Inside an accepted isotherm the candidate's second points go and the points between the layer's ends
    // are restored: each pair is split at its worst sample while that one misses by more than crit.
    void Restore(int32_t fromSample, int32_t toSample, double crit) {
        for (int32_t pos = list_.Count() - 1; pos >= 0; --pos) {
            const TSpecPoint& p = At(pos);
            if (p.DataIndex < fromSample) break;
            if (p.DataIndex <= toSample && p.PointType == sptAutomatic &&
                p.Attribute == spec_tag::kIsothermSecond)
                DeleteSample(p.DataIndex);
        }
        std::vector<int32_t> ends;
        for (const TSpecPoint& p : list_.Data)
            if (p.DataIndex >= fromSample && p.DataIndex <= toSample) ends.push_back(p.DataIndex);
        for (size_t n = ends.size(); n >= 2; --n) RestoreSegment(ends[n - 2], ends[n - 1], crit);
    }

    void RestoreSegment(int32_t a0, int32_t b0, double crit) {
        std::vector<std::pair<int32_t, int32_t>> pending{{a0, b0}};
        while (!pending.empty()) {
            const auto [a, b] = pending.back();
            pending.pop_back();
            if (b <= a + 1) continue;
            int32_t worst = -1;
            double worstDev = -1;
            for (int32_t i = a + 1; i < b; ++i) {
                const double d = v_.Deviation(id_, a, b, i);
                if (d > worstDev) {
                    worstDev = d;
                    worst = i;
                }
            }
            if (!(worstDev > crit)) continue;
            Add(worst, sptAutomatic, spec_tag::kIsothermRestored);
            pending.emplace_back(worst, b);
            pending.emplace_back(a, worst);
        }
    }

    const TFinderView& v_;
    const int id_;
    const bool temperature_;
    TSpecPointsRecords& list_;
    TMeteoDataRecords& mdr_;
    const TSpecPointTypes own_;
    const int32_t usable_;
    int32_t N_;
    int32_t s_ = 0;
    int32_t lastChange_ = -1;
    TTempHumiNote* note_ = nullptr;
};

}  // namespace

void SearchTempHumiExtremes(const TFinderView& view, int id, int32_t N) {
    TTempHumiPass(view, id, N).Run();
}

}  // namespace qm
