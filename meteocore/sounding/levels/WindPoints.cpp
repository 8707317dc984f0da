// The wind passes of the significant-point finder by extremes and restoration criteria: wind-speed points
// with the maximum-wind levels (list 2) and wind-direction points (list 3).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "meteocore/base/Numbers.h"
#include "meteocore/runtime/DetailLog.h"
#include "meteocore/runtime/ProcessFlags.h"
#include "meteocore/sounding/levels/FinderCommon.h"
#include "meteocore/sounding/levels/FinderPasses.h"
#include "meteocore/sounding/levels/LineBands.h"
#include "meteocore/sounding/levels/PointFinder.h"
#include "meteocore/sounding/levels/RangeExtremes.h"

namespace qm {

namespace {

// The types a wind pass places, and so the points it resumes after.
constexpr TSpecPointTypes kWindPassTypes{sptAutomatic, sptWindMW, sptWindNW};

// What the wind-speed pass starts its record of ChangeIndex with: no list gets that far.
constexpr int32_t kNeverSeen = 2147483393;

// Strong-wind layers and maximum wind: m/s, hPa and m.
constexpr double kLayerOpenSpeed = 30.5;
constexpr double kLayerOpenPressure = 500;
constexpr double kLayerCloseSpeed = 30;
// Above 70 hPa an open layer is closed at the flight's end and for the first part; 100 hPa parts the
// first and second parts of the messages for maximum winds.
constexpr double kLayerTopPressure = 70;
constexpr double kFirstPartPressure = 100;
constexpr double kRepeatBandLow = 26.5;
constexpr double kRepeatBandHigh = 33.5;
constexpr double kShearDrop = 10;
constexpr double kShearDepth = 2000;

// Writes `what` and a height (general float text of at most 15 significant digits) to the detail log;
// the text is made only when the log takes it, since the passes run after every sample.
void LogHeight(const char* what, double h) {
    if (!EngineerMode || GetDetailLogObject() == nullptr) return;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.15g", h);
    double rounded = 0;
    DetailLog(std::string(what) + (TryParseDouble(buf, rounded) ? FloatToText(rounded) : std::string(buf)));
}

// Speed rounded to whole m/s, halves to the even neighbour.
double WholeMetresPerSecond(double v) {
    const double down = std::floor(v);
    const double rest = v - down;
    if (rest > 0.5) return down + 1;
    if (rest < 0.5) return down;
    return std::fmod(down, 2) == 0 ? down : down + 1;
}

// The strong-wind bookkeeping of list 2 that the wind-speed pass reads and changes as it goes.
struct LayerFields {
    int32_t wpi = 0;
    int32_t lewpi = 0;
    bool allow = false;
    bool operator==(const LayerFields&) const = default;
};

// What the criteria and the first-part test were decided with.
struct PassContext {
    double critBelow = 0;
    double critAbove = 0;
    double tropopause = 0;  // height of the first tropopause; infinite while there is none
    double firstHalf = 0;
    bool operator==(const PassContext&) const = default;
};

// A stretch of a run from a state a later run can set out in (the pass's base sample, the first sample to
// examine as the next one after it, the list as it was and the layer fields) up to `next`, with no change
// to the list on the way and no decision that more samples could alter. A later run that finds itself in
// the same state, with the same criteria, would examine the same samples the same way, so it goes on
// from `next`.
struct Stretch {
    int32_t changeIndex = 0;
    int32_t base = 0;
    int32_t start = 0;
    LayerFields fields;
    PassContext context;
    int32_t next = 0;
    LayerFields nextFields;
};

// The first-part test's running maximum from `from` to `to`, and whether a new one above 100 hPa came.
struct RunningTop {
    int32_t from = -1;
    int32_t to = -1;
    double top = 0;
    bool found = false;
};

// What a wind pass keeps with its list between runs. Each run of the collector examines a few new
// samples, but lines, troughs and crests span everything since the points they start from; what was
// learnt of those samples is kept here instead of being learnt again. The samples it speaks of are those
// that have left the smoothing window, which do not change while the list lives; a recalculation of the
// profile empties the list, and so forgets this. A list changed by anyone else since the last run (the
// operator, a flight file read into the record) is taken as news of unknown samples: the note starts over.
class WindPassNote final : public TSpecPointsPassNote {
  public:
    int32_t changeIndex = 0;  // the list's ChangeIndex as the last run left it
    bool resumable = false;
    Stretch stretch;
    TLineBands lines;               // against HeightCorrected
    TLineBands graphLines;          // against HeightForGraph
    bool graphIsCorrected = false;  // what HeightForGraph was when graphLines were drawn
    TRangeExtremes range;
    RunningTop top;
};

// What the two wind passes share: the list under its lock, point placement, the extreme test, the line
// tests, and the note that lets a run go on where the last one stopped.
class WindPass {
  public:
    WindPass(const TFinderView& view, int kind, int32_t N)
        : view_(view),
          list_(view.List(kind)),
          hold_(list_),
          kind_(kind),
          N_(N),
          upCount_(view.Records().GetUpCount(false)),
          ending_(view.FlightEnding()),
          context_(ContextOf(view, kind)),
          note_(NoteOf(list_, view.Settings().heightTelegGraphics)) {}

  protected:
    double Y(int32_t i) const { return view_.Value(kind_, i); }
    double H(int32_t i) const { return view_.H(i); }
    double HF(int32_t i) const { return view_.HF(i); }
    double Height(int32_t i, bool graph) const { return graph ? HF(i) : H(i); }
    double P(int32_t i) const { return view_.P(i); }
    double Crit(int32_t i) const { return view_.CriterionAt(kind_, i); }
    bool InProfile(int32_t i) const { return i >= 0 && i < view_.Count(); }

    // The pass's values against one of the two heights, as the line tests read a profile.
    struct Heights {
        const WindPass* pass;
        bool graph;
        double H(int32_t i) const { return pass->Height(i, graph); }
        double Y(int32_t i) const { return pass->Y(i); }
    };

    int32_t Points() const { return list_.Count(); }
    int32_t SampleOf(int32_t pos) const { return list_.Data[static_cast<size_t>(pos)].DataIndex; }
    TSpecPointType TypeOf(int32_t pos) const { return list_.Data[static_cast<size_t>(pos)].PointType; }
    int32_t PositionOf(int32_t sample) const {
        const auto it = std::lower_bound(list_.Data.begin(), list_.Data.end(), sample,
                                         [](const TSpecPoint& p, int32_t i) { return p.DataIndex < i; });
        return static_cast<int32_t>(it - list_.Data.begin());
    }

    // Adds sample i, or takes the point already there, and tags it; the operator's and ground points keep
    // their tags, since no criterion of the pass placed them. Returns the point's position.
    int32_t AddPoint(int32_t i, TSpecPointType type, int32_t tag) {
        const int32_t before = Points();
        list_.AddSpecPointIndex(i, type, false);
        const int32_t pos = PositionOf(i);
        TSpecPoint& p = list_.Data[static_cast<size_t>(pos)];
        if (Points() != before || kWindPassTypes.Contains(p.PointType)) p.Attribute = tag;
        return pos;
    }

    // The sample of point k, where a pass may start its lines: a point read from a damaged file may lie
    // before the profile.
    int32_t BaseSampleOf(int32_t k) const { return std::max(SampleOf(k), 0); }

    // The sample of the last point of the pass's types; 0 when there is none.
    int32_t LastOwnSample() const {
        const int32_t k = list_.GetLastSpecpointIndex(kWindPassTypes, -1, 0);
        return k >= 0 ? BaseSampleOf(k) : 0;
    }

    // +1 when s is a local maximum, -1 a minimum, 0 neither: the first samples before s (down to lo) and
    // after s (up to the pass end) whose values differ from s's decide, so a plateau is one extreme.
    // `settled` is false when nothing after s differs yet, since a longer profile may then decide
    // otherwise (a shorter one cannot: it finds no extreme either).
    int Extreme(int32_t s, int32_t lo, bool& settled) {
        // Every sample of a plateau has the same neighbours, so a pass along it looks for them once.
        if (!(lo == plateauLo_ && s >= plateauFrom_ && s <= plateauTo_)) {
            const double v = Y(s);
            plateauPrev_ = -1;
            for (int32_t i = s - 1; i >= lo; --i) {
                if (Y(i) != v) {
                    plateauPrev_ = i;
                    break;
                }
            }
            plateauNext_ = -1;
            for (int32_t i = s + 1; i <= N_; ++i) {
                if (Y(i) != v) {
                    plateauNext_ = i;
                    break;
                }
            }
            plateauLo_ = lo;
            plateauFrom_ = plateauPrev_ >= 0 ? plateauPrev_ + 1 : lo;
            plateauTo_ = plateauNext_ >= 0 ? plateauNext_ - 1 : N_;
        }
        settled = true;
        if (plateauPrev_ < 0) return 0;
        if (plateauNext_ < 0) {
            settled = false;
            return 0;
        }
        const double v = Y(s);
        const double before = Y(plateauPrev_);
        const double after = Y(plateauNext_);
        if (after > v && before > v) return -1;
        if (after < v && before < v) return 1;
        return 0;
    }

    // Whether every sample strictly between a and b lies within crit of the straight line through them
    // (value against HeightForGraph when `graph`, else HeightCorrected).
    bool LineHolds(int32_t a, int32_t b, double crit, bool graph) {
        return graph ? note_.graphLines.Holds(Heights{this, true}, a, b, crit)
                     : note_.lines.Holds(Heights{this, false}, a, b, crit);
    }

    // The first sample between a and b that the straight line through them (value against
    // HeightCorrected) misses by more than crit; -1 when there is none.
    int32_t FirstMiss(int32_t a, int32_t b, double crit) {
        return note_.lines.FirstMiss(Heights{this, false}, a, b, crit);
    }

    double Deviation(int32_t a, int32_t b, int32_t i, bool graph) const {
        return LineDeviation(Y(a), Y(b), Height(a, graph), Height(b, graph), Height(i, graph), Y(i));
    }

    // The first slowest (sign -1) or fastest (+1) sample from a to b; `prefer` when it is among them.
    int32_t Outermost(int32_t a, int32_t b, int32_t prefer, double sign) {
        note_.range.Cover(Heights{this, false}, a, b);
        const int32_t best = sign < 0 ? note_.range.Lowest() : note_.range.Highest();
        return Y(prefer) == Y(best) ? prefer : best;
    }

    // At a state a fresh run would set out in (base the last point of the pass's types, s the sample
    // after it): goes on where an earlier run that set out in the same state stopped, or starts noting
    // this run's way from here. A run taken up may not pass `lastSafe`: at most the pass end, and before
    // any step that this run would take differently. Returns the sample to examine next.
    int32_t Anchor(int32_t base, int32_t s, LayerFields& fields, int64_t lastSafe) {
        recording_ = false;
        if (s != base + 1 || base != LastOwnSample()) return s;
        const Stretch& old = note_.stretch;
        if (note_.resumable && old.changeIndex == list_.ChangeIndex && old.base == base && old.start == s &&
            old.fields == fields && old.context == context_ && old.next > s && old.next - 1 <= lastSafe) {
            rec_ = old;
            fields = old.nextFields;
            recording_ = true;
            frozen_ = false;
            return old.next;
        }
        rec_ = Stretch{list_.ChangeIndex, base, s, fields, context_, s, fields};
        recording_ = true;
        frozen_ = false;
        return s;
    }

    // The run examined everything before `next` without touching the list.
    void Advance(int32_t next, const LayerFields& fields) {
        if (!recording_ || frozen_) return;
        rec_.next = next;
        rec_.nextFields = fields;
    }
    // A decision that more samples could change: the stretch ends before it.
    void Freeze() { frozen_ = true; }
    // The list changed: a later run cannot set out where this stretch began.
    void Drop() { recording_ = false; }
    // Leaves this run's stretch for the next run.
    void Save() {
        note_.changeIndex = list_.ChangeIndex;
        note_.resumable = recording_ && rec_.next > rec_.start;
        note_.stretch = rec_;
    }

    const TFinderView& view_;
    TSpecPointsRecords& list_;
    TSpecListLock hold_;
    const int kind_;
    const int32_t N_;
    const int32_t upCount_;
    const bool ending_;

  private:
    static PassContext ContextOf(const TFinderView& view, int kind) {
        PassContext c;
        c.critBelow = view.Settings().Criterion(kind, false);
        c.critAbove = view.Settings().Criterion(kind, true);
        const TMeteoDataRecords& mdr = view.Records();
        c.tropopause = mdr.TropopausesCount >= 1 && mdr.Tropopauses[0].isSet
                           ? mdr.Tropopauses[0].Height
                           : std::numeric_limits<double>::infinity();
        c.firstHalf = kind == kListWindSpeed ? view.Settings().firstHalfCompleteHeight : 0;
        return c;
    }

    // The list's note, made afresh on the first run and after a change by anyone else; lines against the
    // graphs' heights go when those heights change meaning.
    static WindPassNote& NoteOf(TSpecPointsRecords& list, bool graphIsCorrected) {
        auto* note = dynamic_cast<WindPassNote*>(list.PassNote.get());
        if (note == nullptr || note->changeIndex != list.ChangeIndex) {
            list.PassNote = std::make_unique<WindPassNote>();
            note = static_cast<WindPassNote*>(list.PassNote.get());
            note->changeIndex = list.ChangeIndex;
            note->graphIsCorrected = graphIsCorrected;
        }
        if (note->graphIsCorrected != graphIsCorrected) {
            note->graphLines.Clear();
            note->graphIsCorrected = graphIsCorrected;
        }
        return *note;
    }

    PassContext context_;
    int32_t plateauLo_ = -1;
    int32_t plateauFrom_ = 0;
    int32_t plateauTo_ = -1;
    int32_t plateauPrev_ = -1;
    int32_t plateauNext_ = -1;
    Stretch rec_;
    bool recording_ = false;
    bool frozen_ = false;

  protected:
    WindPassNote& note_;
};

// Wind speed with the maximum-wind levels.
class WindSpeedPass : public WindPass {
  public:
    WindSpeedPass(const TFinderView& view, int32_t N) : WindPass(view, kListWindSpeed, N) {}

    void Run() {
        AddPoint(0, sptAutomatic, spec_tag::kNone);
        int32_t seen = kNeverSeen;
        int64_t iterations = 0;
        const int64_t limit = 10 * int64_t{N_} + 100;
        int32_t base = LastOwnSample();
        int32_t s = base + 1;
        bool anchorDue = true;
        while (s <= N_) {
            if (++iterations > limit) {
                // Shown once the search lets go of the record (never with its locks held).
                NoteWindSearchGaveUp();
                break;
            }
            if (list_.ChangeIndex != seen) {
                seen = list_.ChangeIndex;
                if (const int32_t k = list_.GetLastSpecpointIndex(kWindPassTypes, -1, 0); k > 0) {
                    base = BaseSampleOf(k);
                    if (s <= base) s = base + 1;
                }
            }
            if (anchorDue) {
                anchorDue = false;
                // The end of the ascent and the iteration bound must not fall inside a run taken up.
                int64_t lastSafe = ending_ ? int64_t{upCount_} - 2 : int64_t{N_};
                lastSafe = std::min(lastSafe, limit - iterations + s);
                LayerFields fields = Fields();
                if (const int32_t next = Anchor(base, s, fields, lastSafe); next != s) {
                    SetFields(fields);
                    iterations += next - s - 1;
                    s = next;
                    continue;
                }
            }
            const double crit = Crit(s);
            bool acted = false;
            bool final = false;
            if (s >= upCount_ - 1 && ending_) {
                // The ascent is over: its last sample is a point and an open layer above 70 hPa is closed.
                final = true;
                acted = true;
                AddPoint(s, sptAutomatic, spec_tag::kNone);
                if (list_.WPIIndex > 1 && P(s) < kLayerTopPressure) CloseLayer(s, true);
                DropRedundant();
            }
            if (s < list_.WPIIndex) list_.WPIIndex = -1;
            if (list_.WPIIndex < 1 && list_.LEWPIIndex < s && P(s) < kLayerOpenPressure &&
                Y(s) > kLayerOpenSpeed)
                list_.WPIIndex = s;
            if (list_.WPIIndex > 1 && (Y(s) < kLayerCloseSpeed || final)) {
                CloseLayer(s, false);
                acted = true;
            }
            if (!list_.Allow100hpComplete && P(s) < view_.Settings().firstHalfCompleteHeight) {
                // The first part may go once no layer below 100 hPa can still gain a maximum there.
                const int32_t w = list_.WPIIndex;
                if (w < 1 || (w > 1 && P(w) > kFirstPartPressure) || (w > 1 && NewMaximumAbove100(w, s))) {
                    list_.Allow100hpComplete = true;
                } else if (w > 1 && P(s) < kLayerTopPressure) {
                    SelectMaximumWind(w, s, false);
                    list_.Allow100hpComplete = true;
                    acted = true;
                }
            }
            bool settled = true;
            if (const int extreme = Extreme(s, base + 1, settled); extreme != 0) {
                AddPoint(s, sptAutomatic, extreme > 0 ? spec_tag::kLocalMaximum : spec_tag::kLocalMinimum);
                LogHeight("Add point minmax at height ", HF(s));
                while (DropRedundant()) {
                }
                MoveToExtreme();
                base = s + 1;
                s = s + 1;
                Drop();
                anchorDue = true;
                if (final) break;
                continue;
            }
            if (const int32_t j = FirstMiss(base, s, crit); j >= 0) {
                AddPoint(j, sptAutomatic, spec_tag::kLineMiss);
                LogHeight("Add point by CRITERIA at height ", HF(j));
                if (list_.WPIIndex < 1) {
                    while (DropRedundant()) {
                    }
                }
                MoveToExtreme();
                base = j;
                s = j;
                acted = true;
            }
            if (final) break;
            s += 1;
            if (acted) {
                Drop();
                anchorDue = true;
            } else if (settled) {
                Advance(s, Fields());
            } else {
                Freeze();
            }
        }
        Save();
    }

  private:
    double V(int32_t i) const { return Y(i); }

    LayerFields Fields() const { return {list_.WPIIndex, list_.LEWPIIndex, list_.Allow100hpComplete}; }
    void SetFields(const LayerFields& f) {
        list_.WPIIndex = f.wpi;
        list_.LEWPIIndex = f.lewpi;
        list_.Allow100hpComplete = f.allow;
    }

    // Every sample between a and b within the criterion at a of the straight line through them, against
    // the height of the graphs.
    bool Line(int32_t a, int32_t b) {
        if (b <= a + 1) return true;
        if (!InProfile(a) || !InProfile(b)) return false;
        return LineHolds(a, b, Crit(a), true);
    }

    // The sample between a and b that the line through them misses most, by more than the criterion at
    // a (the first on ties); -1 when none misses.
    int32_t Worst(int32_t a, int32_t b) const {
        if (b <= a + 1 || !InProfile(a) || !InProfile(b)) return -1;
        double worst = Crit(a);
        int32_t at = -1;
        for (int32_t i = a + 1; i < b; ++i) {
            const double d = Deviation(a, b, i, true);
            if (d > worst) {
                worst = d;
                at = i;
            }
        }
        return at;
    }

    // Restores the profile between the neighbouring points at positions p and q: the worst-missed sample
    // becomes a point and each half is restored in turn, the upper one first.
    void Restore(int32_t p, int32_t q) {
        if (p < 0 || q >= Points()) return;
        std::vector<std::pair<int32_t, int32_t>> work{{SampleOf(p), SampleOf(q)}};
        while (!work.empty()) {
            const auto [a, b] = work.back();
            work.pop_back();
            const int32_t w = Worst(a, b);
            if (w < 0) continue;
            AddPoint(w, sptAutomatic, spec_tag::kNone);
            work.emplace_back(a, w);
            work.emplace_back(w, b);
        }
    }

    void DeleteLogged(int32_t pos) {
        const int32_t at = SampleOf(pos);
        LogHeight("Point checked and deleted at height ", HF(at));
        list_.DeleteSpecPointByDataIndex(at, false);
    }

    // Deletes the last point but one when it is automatic and the line past it restores the profile.
    bool DropRedundant() {
        const int32_t n = Points();
        if (n < 3 || TypeOf(n - 2) != sptAutomatic || !Line(SampleOf(n - 3), SampleOf(n - 1))) return false;
        DeleteLogged(n - 2);
        return true;
    }

    // Deletes the redundant automatic points from the top down to the sample before a.
    void CheckBack(int32_t a) {
        int32_t i = 0;
        while (i + 2 < Points()) {
            const int32_t n = Points();
            const int32_t mid = n - 2 - i;
            if (SampleOf(mid) < a - 1) break;
            if (TypeOf(mid) == sptAutomatic && Line(SampleOf(n - 3 - i), SampleOf(n - 1 - i)))
                DeleteLogged(mid);
            else
                i += 1;
        }
    }

    // Moves the last point but one, when automatic, to the slowest (fastest) sample of the trough (crest)
    // it marks, when the lines to its neighbours still restore the profile from there.
    void MoveToExtreme() {
        const int32_t n = Points();
        if (n < 3 || TypeOf(n - 2) != sptAutomatic) return;
        const int32_t a = SampleOf(n - 3);
        const int32_t z = SampleOf(n - 1);
        if (!InProfile(a) || !InProfile(z) || z - a < 2) return;
        TSpecPoint& middle = list_.Data[static_cast<size_t>(n - 2)];
        int32_t mi = middle.DataIndex;
        if (V(z) > V(mi) && V(mi) < V(a)) {
            const int32_t d = Outermost(a + 1, z - 1, mi, -1);
            if (d != mi && Line(a, d) && Line(d, z)) middle.DataIndex = d;
        }
        mi = middle.DataIndex;
        if (V(z) < V(mi) && V(mi) > V(a)) {
            const int32_t e = Outermost(a + 1, z - 1, mi, 1);
            if (e != mi && Line(a, e) && Line(e, z)) middle.DataIndex = e;
        }
    }

    // The shear of a maximum wind: the speed falls by 10 m/s within 2 km above a and within 2 km below.
    bool Shear(int32_t a) const {
        const double top = HF(a) + kShearDepth;
        bool above = false;
        for (int32_t i = a + 1; i <= N_ && !above; ++i) {
            above = V(a) - V(i) >= kShearDrop;
            if (HF(i) > top) break;
        }
        if (!above) return false;
        const double bottom = HF(a) - kShearDepth;
        for (int32_t i = a - 1; i >= 0; --i) {
            if (V(a) - V(i) >= kShearDrop) return true;
            if (HF(i) < bottom) break;
        }
        return false;
    }

    // A new running maximum above 100 hPa between a and b; maxima at 100 hPa or below it raise the bar.
    bool NewMaximumAbove100(int32_t a, int32_t b) {
        RunningTop& t = note_.top;
        if (t.from != a || t.to > b) t = RunningTop{a, a, V(a), false};
        for (; !t.found && t.to < b; ++t.to) {
            const int32_t i = t.to + 1;
            if (V(i) > t.top) {
                if (P(i) < kFirstPartPressure) t.found = true;
                t.top = V(i);
            }
        }
        return t.found;
    }

    // Places the maximum wind of the layer from start to end, unless (not forced) it repeats the maximum
    // wind below it.
    void SelectMaximumWind(int32_t start, int32_t end, bool forced) {
        if (start > end || !InProfile(start) || !InProfile(end)) return;
        int32_t m = start;
        for (int32_t i = start + 1; i <= end; ++i)
            if (V(i) > V(m)) m = i;
        int32_t prev = -1;
        for (int32_t pos = PositionOf(m) - 1; pos >= 0; --pos) {
            if (TypeOf(pos) == sptWindMW || TypeOf(pos) == sptWindNW) {
                prev = SampleOf(pos);
                break;
            }
        }
        if (InProfile(prev)) {
            bool inBand = true;
            for (int32_t i = prev; i < m && inBand; ++i)
                inBand = V(i) >= kRepeatBandLow && V(i) <= kRepeatBandHigh;
            const bool repeats = inBand || WholeMetresPerSecond(V(prev)) == WholeMetresPerSecond(V(m));
            if (repeats && !forced) return;
        }
        const TSpecPointType type = Shear(m) ? sptWindMW : sptWindNW;
        const int32_t pos = PositionOf(m);
        if (pos < Points() && SampleOf(pos) == m) {
            list_.Data[static_cast<size_t>(pos)].PointType = type;
            return;
        }
        list_.AddSpecPointIndex(m, type, false);
        if (pos > 0) Restore(pos - 1, pos);
    }

    // Ends the open strong-wind layer at s with its maximum wind.
    void CloseLayer(int32_t s, bool forced) {
        const int32_t w = list_.WPIIndex;
        SelectMaximumWind(w, s, forced);
        list_.LEWPIIndex = s;
        if (w < view_.Count()) CheckBack(w);
        list_.WPIIndex = -1;
    }
};

// Wind direction (unwrapped, degrees).
class WindDirectionPass : public WindPass {
  public:
    WindDirectionPass(const TFinderView& view, int32_t N) : WindPass(view, kListWindDirection, N) {}

    void Run() {
        AddPoint(0, sptAutomatic, spec_tag::kNone);
        int32_t c = LastOwnSample();
        int32_t i = c + 1;
        bool anchorDue = true;
        while (i <= N_) {
            if (anchorDue) {
                anchorDue = false;
                // The last sample of the ascent must not fall inside a run taken up.
                const int64_t lastSafe = ending_ && upCount_ - 1 >= i ? int64_t{upCount_} - 2 : int64_t{N_};
                LayerFields none;
                if (const int32_t next = Anchor(c, i, none, lastSafe); next != i) {
                    i = next;
                    continue;
                }
            }
            const double crit = Crit(i);
            bool acted = false;
            if (upCount_ == i + 1 && ending_) {
                AddPoint(i, sptAutomatic, spec_tag::kNone);
                DropRedundant(crit);
                acted = true;
            }
            bool settled = true;
            if (const int extreme = Extreme(i, c + 1, settled); extreme != 0) {
                AddPoint(i, sptAutomatic, extreme > 0 ? spec_tag::kLocalMaximum : spec_tag::kLocalMinimum);
                while (DropRedundant(crit)) {
                }
                c = i + 1;
                i = i + 2;
                Drop();
                anchorDue = true;
                continue;
            }
            if (const int32_t t = FirstMiss(c, i, crit); t >= 0) {
                AddPoint(t, sptAutomatic, spec_tag::kLineMiss);
                while (DropRedundant(crit)) {
                }
                c = t;
                i = t + 1;
                acted = true;
            } else {
                i += 1;
            }
            if (acted) {
                Drop();
                anchorDue = true;
            } else if (settled) {
                Advance(i, LayerFields());
            } else {
                Freeze();
            }
        }
        Save();
    }

  private:
    // Deletes the last point but one when the line past it keeps every sample within crit. Only the
    // pass's own points go: the operator's manual points and the ground point are never deleted by an
    // automatic pass.
    bool DropRedundant(double crit) {
        const int32_t n = Points();
        if (n < 3 || TypeOf(n - 2) != sptAutomatic) return false;
        const int32_t a = SampleOf(n - 3);
        const int32_t b = SampleOf(n - 1);
        if (!InProfile(a) || !InProfile(b) || !LineHolds(a, b, crit, false)) return false;
        list_.DeleteSpecPointByDataIndex(SampleOf(n - 2), false);
        return true;
    }
};

}  // namespace

void SearchWindSpeedExtremes(const TFinderView& view, int32_t N) {
    WindSpeedPass(view, N).Run();
}

void SearchWindDirectionExtremes(const TFinderView& view, int32_t N) {
    WindDirectionPass(view, N).Run();
}

}  // namespace qm
