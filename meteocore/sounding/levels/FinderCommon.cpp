// The finder's settings, the line deviation, the view of a record and the temperature criterion in force.
#include "meteocore/sounding/levels/FinderCommon.h"

#include <algorithm>
#include <cmath>

#include "meteocore/config/Options.h"

namespace qm {

// Each option falls back to the value already in `s`, so a missing key keeps its default and a
// null store returns every default.
TFinderSettings TFinderSettings::Read(TOptions* options) {
    TFinderSettings s;
    if (options == nullptr) return s;
    TOptions& o = *options;
    s.method = o.Getinteger(kOptSpecpointsMethod, s.method);
    // Slot k of both key arrays follows list k (temperature, humidity, wind speed, wind
    // direction), so `below[k]` and `above[k]` hold the criteria of list k.
    const std::array<std::string_view, kSpecPointListCount> belowKeys = {kOptSpecTempErr, kOptSpecHumiErr,
                                                                         kOptSpecSpeedErr, kOptSpecDirErr};
    const std::array<std::string_view, kSpecPointListCount> aboveKeys = {
        kOptSpecTempErrAbove, kOptSpecHumiErrAbove, kOptSpecSpeedErrAbove, kOptSpecDirErrAbove};
    for (size_t k = 0; k < belowKeys.size(); ++k) {
        s.below[k] = o.getflodef(belowKeys[k], s.below[k]);
        s.above[k] = o.getflodef(aboveKeys[k], s.above[k]);
    }
    s.isothermBand = o.getflodef(kOptSpecIsotherm, s.isothermBand);
    s.isothermMinHeight = o.getflodef(kOptSpecIsothermMinHeight, s.isothermMinHeight);
    s.isothermBandAbove = o.getflodef(kOptSpecIsothermAbove, s.isothermBandAbove);
    s.isothermMinHeightAbove = o.getflodef(kOptSpecIsothermMinHeightAbove, s.isothermMinHeightAbove);
    s.firstHalfCompleteHeight = o.getflodef(kOptFirstHalfCompleteHeight, s.firstHalfCompleteHeight);
    s.flyType = o.Getinteger(kOptFlyType, s.flyType);
    s.heightTelegGraphics = o.getBoolean(kOptHeightTelegGraphics);
    return s;
}

// With the defaults, Criterion(kListTemperature, true) gives 2 and Criterion(kListTemperature,
// false) gives 0.9.
double TFinderSettings::Criterion(int kind, bool aboveTropopause) const {
    if (kind < 0 || kind >= kSpecPointListCount) return 9999;
    return aboveTropopause ? above[static_cast<size_t>(kind)] : below[static_cast<size_t>(kind)];
}

double LineDeviation(double ya, double yb, double ha, double hb, double hi, double yi) {
    // The flat test comes before the equal-height test, so a segment whose ends share both height
    // and value measures |ya − yi| without dividing by zero.
    if (ya == yb) return std::abs(ya - yi);
    if (hb == ha) {
        const double lo = std::min(ya, yb);
        const double hi2 = std::max(ya, yb);
        // For a vertical segment with ends 1 and 5, yi = 7 misses by 2 and yi = 3 misses by 0.
        if (yi < lo) return lo - yi;
        if (yi > hi2) return yi - hi2;
        return 0;
    }
    // With ya = 10, yb = 20, ha = 0, hb = 100 and hi = 50, the line gives 15 there, so yi = 18
    // misses by 3.
    return std::abs(ya + (hi - ha) * (yb - ya) / (hb - ha) - yi);
}

TFinderView::TFinderView(TMeteoDataRecords& mdr, const TFinderSettings& settings)
    : mdr_(mdr), settings_(settings) {}

bool TFinderView::AboveFirstTropopause(int32_t i) const {
    // Only the first tropopause counts. With none, or with the first one unset, every sample
    // counts as below, and a sample exactly at its height is below too.
    if (mdr_.TropopausesCount < 1) return false;
    const TTropopauseRec& t = mdr_.Tropopauses[0];
    return t.isSet && H(i) > t.Height + 0.01;
}

int32_t TFinderView::FinderSampleCount() const {
    // Fly types other than balloon and dropsonde give 0, so the finder uses no samples for them.
    switch (settings_.flyType) {
        case sftBaloonSonde:
            return mdr_.GetCollectingUpCount(false);
        case sftDropSonde:
            // A dropsonde's profile is searched only once the collector has turned it upright.
            return !IsCollectorsOwn() || FlightCompleted() ? mdr_.Count() : 0;
        default:
            return 0;
    }
}

bool TFinderView::FlightEnding() const {
    // A record with no owning collector is never in its ending phase.
    if (!IsCollectorsOwn()) return false;
    const TDataCollectorState st = mdr_.Owner()->CollectorState();
    return st == dcsFalling || st == dcsCompleted;
}

bool TFinderView::FlightCompleted() const {
    return IsCollectorsOwn() && mdr_.Owner()->CollectorState() == dcsCompleted;
}

bool TFinderView::CollectorFlying() const {
    return IsCollectorsOwn() && mdr_.Owner()->CollectorState() == dcsFly;
}

double GetCriteriaAsTemp(const TFinderView& view, int32_t specpointIndexAfter, int32_t Index,
                         double& IsotermCriteria, double& IsotermCriteriaH) {
    const TFinderSettings& s = view.Settings();
    const TSpecPointsRecords& list = view.List(kListTemperature);
    // All three conditions must hold before the above-tropopause set is considered at all.
    bool above = view.AboveFirstTropopause(Index) && list.Count() >= 2 && list.LATpi >= 0;
    // An index outside the list leaves `above` as computed. For example, a sample above the
    // tropopause whose following point is the tropopause itself falls back to the below set: 0.9,
    // band 1 and 150 m with the defaults.
    if (above && specpointIndexAfter >= 0 && specpointIndexAfter < list.Count())
        above = list.Data[static_cast<size_t>(specpointIndexAfter)].PointType != sptTropopause;
    IsotermCriteria = above ? s.isothermBandAbove : s.isothermBand;
    IsotermCriteriaH = above ? s.isothermMinHeightAbove : s.isothermMinHeight;
    return s.Criterion(kListTemperature, above);
}

}  // namespace qm
