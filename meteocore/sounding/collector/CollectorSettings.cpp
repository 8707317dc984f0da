// Reading the data collector's settings snapshot from the options store.
#include "meteocore/sounding/collector/CollectorSettings.h"

#include <algorithm>

#include "meteocore/config/Options.h"
#include "meteocore/sounding/records/MeteoDataRecords.h"

namespace qm {

// Each getter is handed the field's current value as its default, so a key absent from the store
// leaves the initialiser in place. The values in this first block are copied through without any
// range check.
TCollectorSettings TCollectorSettings::Read(TOptions& o) {
    TCollectorSettings s;
    s.telefilterTempMin = o.getflodef(kOptTeleFilterTempMin, s.telefilterTempMin);
    s.telefilterTempMax = o.getflodef(kOptTeleFilterTempMax, s.telefilterTempMax);
    s.startup_correcth = o.getflodef(kOptStartupCorrectHeight, s.startup_correcth);
    s.startup_correcthen = o.getBooleanDef(kOptStartupCorrectEnabled, s.startup_correcthen);
    s.startup_minupheight = o.getflodef(kOptStartupMinUp, s.startup_minupheight);
    s.flyBaloonEnd_en = o.getBooleanDef(kOptBalloonEndEnabled, s.flyBaloonEnd_en);
    s.flyBaloonEnd_UpHeight = o.getflodef(kOptBalloonEndUpHeight, s.flyBaloonEnd_UpHeight);
    s.flyBaloonEnd_TimeSec = o.getflodef(kOptBalloonEndTime, s.flyBaloonEnd_TimeSec);
    s.flyBaloonEnd_SlowFallTimeSec = o.getflodef(kOptBalloonEndSlowFallTime, s.flyBaloonEnd_SlowFallTimeSec);
    s.flyend_type = o.Getinteger(kOptFlyEndType, s.flyend_type);
    s.flyend_height = o.getflodef(kOptFlyEndHeight, s.flyend_height);
    s.reset_data_on_start_premit = o.getBooleanDef(kOptResetOnAllow, s.reset_data_on_start_premit);
    s.canCompleteBySondeDecision = o.getBooleanDef(kOptCompleteBySondeDecision, s.canCompleteBySondeDecision);
    s.sondeCompleteDecisionRegPeriod = o.getflodef(kOptSondeDecisionPeriod, s.sondeCompleteDecisionRegPeriod);
    s.prefly_afc_off = o.getBooleanDef(kOptPreflyAfcOff, s.prefly_afc_off);
    s.prefly_afc_offmsg = o.getBooleanDef(kOptPreflyAfcOffMsg, s.prefly_afc_offmsg);
    s.storm_enabled = o.getBooleanDef(kOptStormEnabled, s.storm_enabled);
    s.storm_topheight = o.getflodef(kOptStormTopHeight, s.storm_topheight);
    s.storm_speed = o.getflodef(kOptStormSpeed, s.storm_speed);
    s.fly_type = o.Getinteger(kOptFlyType, s.fly_type);
    s.tlg_gmt = o.getflodef(kOptTlgGmt, s.tlg_gmt);

    // A separate default-constructed object supplies the fallbacks for the smoothing values,
    // because the fields of s are already overwritten by the read when each check runs.
    const TCollectorSettings d;
    s.ECEFSplineCoeff = o.getflodef(kOptSmoothCoordsCoef, d.ECEFSplineCoeff);
    // The test is written negated so that NaN fails it as well as small values. A stored 0.05 or
    // NaN reverts to 3.4, while 0.1 is kept.
    if (!(s.ECEFSplineCoeff >= 0.1)) s.ECEFSplineCoeff = d.ECEFSplineCoeff;
    s.HUM_FILTER_COEFF = o.getflodef(kOptSmoothHumiCoef, d.HUM_FILTER_COEFF);
    if (!(s.HUM_FILTER_COEFF >= 0.1)) s.HUM_FILTER_COEFF = d.HUM_FILTER_COEFF;
    s.TEMP_FILTER_COEFF = o.getflodef(kOptSmoothTempCoef, d.TEMP_FILTER_COEFF);
    if (!(s.TEMP_FILTER_COEFF >= 0.1)) s.TEMP_FILTER_COEFF = d.TEMP_FILTER_COEFF;
    // The count is read as 64-bit so a huge stored value is clamped before the int32 cast instead
    // of being truncated. Traced through the assignment below: 2 gives the default 54, 100 stays
    // 100, and 10000 becomes 4000.
    const int64_t length = o.Getinteger(kOptSmoothCount, d.ECEFSplineLength);
    // A window beyond a few thousand samples would only make every packet slow.
    s.ECEFSplineLength =
        length < 4 ? d.ECEFSplineLength : static_cast<int32_t>(std::min<int64_t>(length, 4000));
    // Nothing in this copy is shared: the collector stores it under its own lock and hands out
    // further copies.
    return s;
}

}  // namespace qm
