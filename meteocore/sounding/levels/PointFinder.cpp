// The finder's dispatch by method and list, the thinning pass and the first-part preparation.
#include "meteocore/sounding/levels/PointFinder.h"

#include <algorithm>
#include <atomic>

#include "meteocore/runtime/MainThread.h"
#include "meteocore/runtime/Prompt.h"
#include "meteocore/runtime/TrackedLock.h"
#include "meteocore/sounding/derived/ProfileProcessor.h"
#include "meteocore/sounding/levels/FinderCommon.h"
#include "meteocore/sounding/levels/FinderMemo.h"
#include "meteocore/sounding/levels/FinderPasses.h"
#include "meteocore/sounding/levels/Tropopauses.h"

namespace qm {

namespace {

// Shared by every thread and read with relaxed ordering; -1 means no limit, and any other value
// makes SearchList end at min(limit, usable - 1) instead of the requested end.
std::atomic<int32_t> gSearchLimit{-1};
// Each thread has its own note, so a note set on a worker thread is never shown;
// ShowPendingFinderMessage on that thread clears it.
thread_local bool tWindSearchGaveUp = false;

// Chooses the pass from the method in the settings. Under the extremes method the list id picks
// the pass. An unknown method, or an unknown id under that method, does nothing.
void RunPass(const TFinderView& view, int id, int32_t maxi) {
    switch (view.Settings().method) {
        case kFinderMethodGradientChange:
            SearchByGradientChange(view, id, maxi);
            break;
        case kFinderMethodExtremes:
            if (id == kListTemperature || id == kListHumidity)
                SearchTempHumiExtremes(view, id, maxi);
            else if (id == kListWindSpeed)
                SearchWindSpeedExtremes(view, maxi);
            else if (id == kListWindDirection)
                SearchWindDirectionExtremes(view, maxi);
            break;
        case kFinderMethodMinimal:
            SearchMinimalPoints(view, id, maxi);
            break;
        default:
            break;
    }
}

// Every sample strictly between left and right deviates from their line by less than crit. Lines between
// final samples are judged once and remembered.
bool LineWithin(const TFinderView& view, TThinVerdicts& verdicts, int id, int32_t left, int32_t right,
                double crit) {
    // A line whose right end is a usable sample is cached. A line reaching past the usable samples
    // is judged again on every call.
    const bool final = right < view.FinderSampleCount();
    // Packs left into the high 32 bits and right into the low 32 bits, so left 3 and right 7 give
    // 3 << 32 | 7.
    const uint64_t key =
        (static_cast<uint64_t>(static_cast<uint32_t>(left)) << 32) | static_cast<uint32_t>(right);
    if (final) {
        const auto found = verdicts.lines.find(key);
        if (found != verdicts.lines.end() && found->second.crit == crit) return found->second.within;
    }
    bool within = true;
    // Stops at the first sample whose deviation reaches crit. Adjacent ends (right == left + 1)
    // test nothing and give true.
    for (int32_t i = left + 1; i < right && within; ++i) within = view.Deviation(id, left, right, i) < crit;
    if (final) verdicts.lines[key] = {crit, within};
    return within;
}

// Automatic points and both wind-level types are judged, but only automatic points can be deleted.
bool IsThinnable(const TSpecPoint& p) {
    return p.PointType == sptAutomatic || p.PointType == sptWindMW || p.PointType == sptWindNW;
}

}  // namespace

void NoteWindSearchGaveUp() {
    tWindSearchGaveUp = true;
}

void ShowPendingFinderMessage() {
    if (!tWindSearchGaveUp) return;
    if (!IsMainThread()) {
        tWindSearchGaveUp = false;
        return;
    }
    // While this thread holds tracked locks, the note is kept so that a later call, made after the
    // locks are released, shows it.
    if (TrackedLocksHeldByThisThread() > 0) return;
    tWindSearchGaveUp = false;
    Prompt().ShowMessage(kWindSearchGaveUpText, kWindSearchGaveUpCaption, PromptIcon::Warning);
}

int32_t SpecPointSearchLimit() {
    return gSearchLimit.load(std::memory_order_relaxed);
}

void SetSpecPointSearchLimit(int32_t limit) {
    gSearchLimit.store(limit, std::memory_order_relaxed);
}

int32_t FinderSampleCount(TMeteoDataRecords& records) {
    TMeteoDataRecordsLock lock(records);
    const TFinderSettings settings = TFinderSettings::Read(records.Env().Options);
    return TFinderView(records, settings).FinderSampleCount();
}

namespace {

// One list's search with the settings already read (the options store is consulted once per search).
void SearchList(TMeteoDataRecords& records, const TFinderSettings& settings, int id, int32_t maxi) {
    if (id < 0 || id >= kSpecPointListCount) return;
    TMeteoDataRecordsLock lock(records);
    const TFinderView view(records, settings);
    const int32_t usable = view.FinderSampleCount();
    // -1 becomes the last usable sample. An empty profile still returns on the next line.
    if (maxi == -1) maxi = usable - 1;
    if (records.Count() == 0) return;
    maxi = std::min(maxi, usable - 1);
    // The step-by-step limit replaces the end, but never reaches past the usable samples.
    if (const int32_t limit = SpecPointSearchLimit(); limit != -1) maxi = std::min(limit, usable - 1);
    // With one usable sample, maxi is 0 and no pass runs.
    if (maxi <= 0) return;
    RunPass(view, id, maxi);
}

}  // namespace

void SearchAllSpecPoints(TMeteoDataRecords& records, int32_t maxi) {
    // Wind speed is left out here; its list is not set before the search.
    for (const int id : {kListTemperature, kListHumidity, kListWindDirection}) {
        TSpecPointsRecords& list = records.SpecPoints[static_cast<size_t>(id)];
        TSpecListLock hold(list);
        list.Allow100hpComplete = true;
    }
    // The options are read once and shared by all four list searches.
    const TFinderSettings settings = TFinderSettings::Read(records.Env().Options);
    for (int id = 0; id < kSpecPointListCount; ++id) SearchList(records, settings, id, maxi);
    ShowPendingFinderMessage();
}

void SearchSpecPoints(TMeteoDataRecords& records, int id, int32_t maxi) {
    SearchList(records, TFinderSettings::Read(records.Env().Options), id, maxi);
    ShowPendingFinderMessage();
}

void SearchWholeSpecPointList(TMeteoDataRecords& records, int id) {
    TMeteoDataRecordsLock lock(records);
    SearchSpecPoints(records, id, records.Count() - 1);
}

void ThinSpecPoints(TMeteoDataRecords& records, int32_t StartIndex, int32_t EndPos, int id) {
    if (id < 0 || id >= kSpecPointListCount) return;
    TMeteoDataRecordsLock lock(records);
    const TFinderSettings settings = TFinderSettings::Read(records.Env().Options);
    ThinSpecPoints(TFinderView(records, settings), StartIndex, EndPos, id);
}

void ThinSpecPoints(const TFinderView& view, int32_t StartIndex, int32_t EndPos, int id) {
    TMeteoDataRecords& mdr = view.Records();
    TSpecPointsRecords& list = view.List(id);
    TSpecListLock hold(list);
    // With two points or fewer there is no middle point to judge.
    if (list.Count() <= 2) return;
    const int32_t realLast = list.Count() - 1;
    const int32_t usable = view.FinderSampleCount();
    // Outside the flight the top point is judged against the end of the profile: a temporary end point.
    bool temporary = false;
    // Outside the flight, when the last point lies below the last usable sample, a temporary end
    // point is appended. It is removed at the end, and a break out of the loop still reaches that
    // removal.
    if (!view.CollectorFlying() && usable > 0 && list.Data.back().DataIndex + 1 < usable) {
        TSpecPoint end{};
        end.DataIndex = usable - 1;
        end.PointType = sptAutomatic;
        list.Data.push_back(end);
        temporary = true;
    }
    // Without a tropopause, 99999 makes every height count as below it.
    const double trop = mdr.TropopausesCount > 0 ? mdr.Tropopauses[0].Height : 99999;
    StartIndex = std::max(StartIndex, 0);
    int32_t b = std::min(EndPos, list.Count() - 1);
    // If the temporary point was appended and EndPos covers the real last point, the first right
    // end becomes the temporary point.
    if (temporary && EndPos >= realLast) b = list.Count() - 1;
    const int32_t count = mdr.Count();
    TThinVerdicts& verdicts = TFinderMemo::Of(view).thin[static_cast<size_t>(id)];
    // Walks triples of positions (b-2, b-1, b) from the top down. After a deletion the list
    // shifts, so b - 1 now holds the same right point and is tested against a farther left point.
    // Example: with positions 0…4 and position 3 deleted, the next step judges position 2 between
    // 1 and the old 4.
    while (b - 2 >= StartIndex) {
        const int32_t right = list.Data[static_cast<size_t>(b)].DataIndex;
        const int32_t left = list.Data[static_cast<size_t>(b - 2)].DataIndex;
        // A point past the profile (an index equal to Count is past it too) ends the pass.
        if (right >= count || left >= count || left < 0) break;
        const TSpecPoint& middle = list.Data[static_cast<size_t>(b - 1)];
        if (IsThinnable(middle)) {
            double crit = 0;
            if (id == kListTemperature) {
                double band = 0, thick = 0;
                // For temperature the criterion comes from GetCriteriaAsTemp, given the list
                // position of the left point and the sample above it.
                crit = GetCriteriaAsTemp(view, b - 2, left + 1, band, thick);
            } else {
                // For other lists the criterion depends on whether the left sample lies above the
                // tropopause.
                crit = view.Settings().Criterion(id, view.H(left) > trop);
            }
            const bool redundant = LineWithin(view, verdicts, id, left, right, crit);
            const bool saturationMark =
                middle.Attribute == spec_tag::kSaturated || middle.Attribute == spec_tag::kSaturationEnd;
            // A redundant point is kept unless it is automatic and carries no saturation mark.
            if (redundant && middle.PointType == sptAutomatic && !saturationMark)
                list.DeleteSpecPointByDataIndex(middle.DataIndex, false);
        }
        b -= 1;
    }
    // Removes the temporary end so the list holds only real points again.
    if (temporary) list.Data.pop_back();
}

void FinishSpecPointList(TMeteoDataRecords& records, int id) {
    if (id < 0 || id >= kSpecPointListCount) return;
    TMeteoDataRecordsLock lock(records);
    const TFinderSettings settings = TFinderSettings::Read(records.Env().Options);
    FinishSpecPointList(TFinderView(records, settings), id);
}

void FinishSpecPointList(const TFinderView& view, int id) {
    TSpecPointsRecords& list = view.List(id);
    TSpecListLock hold(list);
    ThinSpecPoints(view, 0, list.Count() - 1, id);
}

void PrepareFirstPartSpecPoints(TMeteoDataRecords& records) {
    TMeteoDataRecordsLock lock(records);
    const TFinderSettings settings = TFinderSettings::Read(records.Env().Options);
    // Only the extremes method leaves isotherm candidates, so other methods return here.
    if (settings.method != kFinderMethodExtremes) return;
    const TFinderView view(records, settings);
    const TSpecPointTypes automatic{sptAutomatic};
    for (const int id : {kListTemperature, kListHumidity}) {
        TSpecPointsRecords& list = view.List(id);
        TSpecListLock hold(list);
        const int32_t a = list.GetLastSpecpointIndex(automatic, -1, 0);
        if (a < 0) continue;
        const int32_t p = a > 0 ? list.GetLastSpecpointIndex(automatic, a - 1, 0) : -1;
        const int32_t b = a > 0 ? list.GetLastSpecpointIndex(automatic, a - 1, spec_tag::kIsothermFirst) : -1;
        // Checks two things: the automatic point below the last automatic one is an
        // isotherm-second point, and an isotherm-first automatic point exists above position 0.
        if (p >= 0 && list.Data[static_cast<size_t>(p)].Attribute == spec_tag::kIsothermSecond && b > 0) {
            // An isotherm candidate is still open at the top: its second points go before the messages.
            for (int32_t k = a - 1; k >= b; --k) {
                const TSpecPoint& pt = list.Data[static_cast<size_t>(k)];
                if (pt.Attribute == spec_tag::kIsothermSecond)
                    list.DeleteSpecPointByDataIndex(pt.DataIndex, false);
            }
            // Thins only up to the isotherm-first point, leaving the top of the list as it is.
            ThinSpecPoints(view, 0, b, id);
        } else {
            ThinSpecPoints(view, 0, a, id);
        }
    }
}

// Wires the finder's tropopause pass and whole-list search into the processor's services.
void UsePointFinder(TProfileServices& services) {
    services.RefindTropopauses = RefindTropopausesOf;
    services.RefindSpecPoints = SearchWholeSpecPointList;
}

}  // namespace qm
