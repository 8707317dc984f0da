// TCollectorSettings: the options the data collector consults for every packet, read as one snapshot.
#pragma once

#include <cstdint>
#include <string_view>

namespace qm {

class TOptions;

// Keys of the options the collector reads (declared with the built-in options); the storm, flight type
// and telegram zone keys are those of MeteoDataRecords.h.
inline constexpr std::string_view kOptTeleFilterTempMin = "limits.temp.min";
inline constexpr std::string_view kOptTeleFilterTempMax = "limits.temp.max";
inline constexpr std::string_view kOptStartupCorrectHeight = "stu.correctheight";
inline constexpr std::string_view kOptStartupCorrectEnabled = "stu.correcten";
inline constexpr std::string_view kOptStartupMinUp = "stu.minuph";
inline constexpr std::string_view kOptBalloonEndEnabled = "flyBaloonEnd.en";
inline constexpr std::string_view kOptBalloonEndUpHeight = "flyBaloonEnd.uh";
inline constexpr std::string_view kOptBalloonEndTime = "flyBaloonEnd.ts";
inline constexpr std::string_view kOptBalloonEndSlowFallTime = "flyBaloonEnd.tf";
inline constexpr std::string_view kOptFlyEndType = "flyend.type";
inline constexpr std::string_view kOptFlyEndHeight = "flyend.height";
inline constexpr std::string_view kOptResetOnAllow = "fly.reset_on_allow";
inline constexpr std::string_view kOptCompleteBySondeDecision = "fly.compl.by.sonde.dec";
inline constexpr std::string_view kOptSondeDecisionPeriod = "fly.compl.by.sonde.tim";
inline constexpr std::string_view kOptPreflyAfcOff = "prefly.prefly_afc_off";
inline constexpr std::string_view kOptPreflyAfcOffMsg = "prefly.prefly_afc_offmsg";
inline constexpr std::string_view kOptSmoothCoordsCoef = "smooth.coords.coef";
inline constexpr std::string_view kOptSmoothCount = "smooth.count";
inline constexpr std::string_view kOptSmoothHumiCoef = "smooth.humi.coef";
inline constexpr std::string_view kOptSmoothTempCoef = "smooth.temp.coef";

// Values of "flyend.type".
inline constexpr int64_t kFlyEndAtFalling = 0;
inline constexpr int64_t kFlyEndAtHeight = 1;

// The option store looks keys up one by one, so the collector reads these once per snapshot rather than
// for every packet. Fields carry the names the rest of the system knows them by.
struct TCollectorSettings {
    double telefilterTempMin = -90;
    double telefilterTempMax = 110;
    double startup_correcth = 700;
    bool startup_correcthen = true;
    double startup_minupheight = 1500;
    bool flyBaloonEnd_en = true;
    double flyBaloonEnd_UpHeight = 50;
    double flyBaloonEnd_TimeSec = 60;
    double flyBaloonEnd_SlowFallTimeSec = 30;
    int64_t flyend_type = kFlyEndAtFalling;
    double flyend_height = 10000;
    bool reset_data_on_start_premit = true;
    bool canCompleteBySondeDecision = true;
    double sondeCompleteDecisionRegPeriod = 120;
    bool prefly_afc_off = false;
    bool prefly_afc_offmsg = true;
    bool storm_enabled = true;
    double storm_topheight = 16000;
    double storm_speed = 40;
    int64_t fly_type = 0;  // TSondeFlyType
    double tlg_gmt = 0;
    // Smoothing: coefficients (spline bandwidth in samples) and the window length in samples.
    double ECEFSplineCoeff = 3.4;
    int32_t ECEFSplineLength = 54;
    double HUM_FILTER_COEFF = 1.9;
    double TEMP_FILTER_COEFF = 2.1;

    // Reads every value by key; an absent key keeps the default above. The smoothing values are
    // repaired as the options store repairs them at start-up (a coefficient below 0.1, a window below 4).
    static TCollectorSettings Read(TOptions& options);
};

}  // namespace qm
