// TProfileProcessor: the derived quantities of a sounding profile, computed incrementally per new sample.
#pragma once

// The public API below is stable: the data collector forwards its methods of the same names to it.
// Additions go at the end of a section; nothing is renamed or removed.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "meteocore/runtime/TrackedLock.h"
#include "meteocore/sounding/records/HdataParamsRecords.h"
#include "meteocore/sounding/records/MeteoDataRecords.h"
#include "meteocore/sounding/records/MidWindCalculator.h"
#include "meteocore/sounding/records/UniPacket.h"

namespace qm {

class TOptions;
class TWindLayerPerformer;

// A derived value that cannot be computed (no range, no station height, no reference pressure, a
// non-finite intermediate) is stored as this mark; no stored field ever holds NaN or infinity.
inline constexpr double kMissingValue = -99999.0;
inline bool IsMissing(double v) {
    return v == kMissingValue;
}

// Station heights at or below this are "not set" (the options keep -1000000 until the operator enters one).
inline constexpr double kStationHeightUnset = -100000.0;

// Options read by the processor (keys as stored) and their defaults.
inline constexpr std::string_view kOptStatEcefX = "station.ecef_x";
inline constexpr std::string_view kOptStatEcefY = "station.ecef_y";
inline constexpr std::string_view kOptStatEcefZ = "station.ecef_z";
inline constexpr std::string_view kOptStatLat = "station.lat";
inline constexpr std::string_view kOptStatLon = "station.lon";
inline constexpr std::string_view kOptStatHeight = "station.height";
inline constexpr std::string_view kOptRcorrK1 = "rcorr.k1";
inline constexpr std::string_view kOptRcorrK2 = "rcorr.k2";
inline constexpr std::string_view kOptRcorrK3 = "rcorr.k3";
inline constexpr std::string_view kOptRcorrHt = "rcorr.ht";
inline constexpr std::string_view kOptRcorrHs = "rcorr.hs";
inline constexpr std::string_view kOptRcorrHc = "rcorr.h\u0441";  // the last letter is Cyrillic es
inline constexpr std::string_view kOptAgpHdata = "math.agp_hdata";
inline constexpr std::string_view kOptMiwindType = "math.miwind_type";
inline constexpr std::string_view kOpt1kmWindType = "math.1kmwindtype";
inline constexpr std::string_view kOptGuiHeightTeleg = "gui.height.teleg";
// The height-step table.
inline constexpr std::string_view kOptHDataCount = "HData.HCount";
inline constexpr std::string_view kOptHDataHeightTo = "HData.HHT";  // + row index
inline constexpr std::string_view kOptHDataStep = "HData.HS";       // + row index

// The texts of the height-step table option.
inline constexpr std::string_view kHSelHeaderHeight = "До высоты (м)";
inline constexpr std::string_view kHSelHeaderStep = "Шаг";
inline constexpr std::string_view kHSelAddRow = "Добавить";
inline constexpr std::string_view kHSelDeleteQuestion = "Желаете удалить эту строку?";
inline constexpr std::string_view kHSelDeleteCaption = "Удаление строки";

// The collector values the operations use. Change them only while holding the profile lock of the
// collector's record (FUseFallData may be stored from any thread).
struct TProfileParams {
    double ECEFSplineCoeff = 3.4;    // "smooth.coords.coef"
    int32_t ECEFSplineLength = 54;   // "smooth.count": samples in the smoothing window
    int32_t SplineNCW = 27;          // ECEFSplineLength / 2
    double TEMP_FILTER_COEFF = 2.1;  // "smooth.temp.coef"
    double HUM_FILTER_COEFF = 1.9;   // "smooth.humi.coef"
    double Tust = 5.0;               // flight time (s) below which the wind is blended from the ground wind
    std::atomic<bool> FUseFallData{false};
    THdataParamsRecords HDataParams;

    // Sets ECEFSplineLength and SplineNCW (= length / 2) together.
    void SetSplineLength(int32_t length) {
        ECEFSplineLength = length;
        SplineNCW = length / 2;
    }
};

// A snapshot of the options the operations read (see ReloadSettings).
struct TProfileSettings {
    double stat_ecef_x = 10000, stat_ecef_y = 10000, stat_ecef_z = 10000;
    double stat_lat = 0, stat_lon = 0;  // degrees
    double stat_height = -1000000.0;
    double rcorr_k1 = 0.0815, rcorr_k2 = 0.0014, rcorr_k3 = 0.038;
    int64_t rcorr_ht = 1;  // 1: HeightCorrected, else the geopotential height
    double rcorr_height_start = 800, rcorr_height_complete = 1000;
    bool math_gpm_for_hdata = true;
    int64_t math_miwind_type = 0;
    int64_t math_1kmwindtype = 0;
    bool gui_height_teleggraphics = false;
    int64_t dewPointType = 1;

    // Reads every value by key; an absent key keeps the default above.
    static TProfileSettings Read(TOptions& options);
};

// What the processor calls outside the profile. Empty members fall back as noted.
struct TProfileServices {
    // Geoid correction (m) at a position in degrees, 0 meaning "not available"; empty: 0.
    std::function<double(double lon, double lat)> GeoidCorrection;
    // Wind limit tables and the forecast line; null: limits and forecasts are left as they are, gradients
    // are 0.
    TWindLayerPerformer* WindLayers = nullptr;
    // The significant-point finder's passes, which this processor does not own; empty: skipped.
    std::function<void(TMeteoDataRecords& mdr, int32_t maxi)> RefindTropopauses;
    std::function<void(TMeteoDataRecords& mdr, int listIndex)> RefindSpecPoints;
    // After the height-step table changed: the table option's new row count (HSelectCount + 2), so the
    // descriptor is resized and the options page refreshed; empty: nothing.
    std::function<void(int32_t rows)> HSelTableChanged;
};

// Locks: every operation on a record expects that record's profile lock held by the caller unless its
// comment says it takes it (the entercs / needlock arguments, and the few that say "locks"). The
// profile lock of Data is always taken before the one of HData, and both before the step table's.
// The processor keeps per-record running state (the height-ordering index behind the wind gradients,
// the scan position of the height-selected profile); it is keyed by record address and dropped by
// Forget or when the record shrinks.
class TProfileProcessor final : public IMeteoRecordsProcessor {
  public:
    explicit TProfileProcessor(TOptions& options, TProfileServices services = {});
    ~TProfileProcessor() override;
    TProfileProcessor(const TProfileProcessor&) = delete;
    TProfileProcessor& operator=(const TProfileProcessor&) = delete;

    TProfileParams Params;

    // ---- configuration ----
    // Re-reads the option snapshot. Full recomputations re-read it themselves; the incremental path
    // re-reads it every kSettingsRefreshCalls navigation calls, so an edited option applies soon.
    void ReloadSettings();
    TProfileSettings Settings() const;
    void SetServices(TProfileServices services);
    // Drops the running state kept for a record (call before the record is destroyed).
    void Forget(const TMeteoDataRecords& mdr);
    // HeightCorrected of samples from fromIndex on was changed by someone else (geoid callback, sample
    // deleted): the gradient index is rebuilt from there.
    void HeightsChanged(const TMeteoDataRecords& mdr, int32_t fromIndex);
    static constexpr int32_t kSettingsRefreshCalls = 64;

    // ---- smoothing (entercs: take the profile lock here) ----
    // Smooths the source ECEF position over count samples from From, writing from the middle of the
    // window on (the first half keeps its values). Nothing for 3 samples or fewer.
    void DoFilterECEFsrc(TMeteoDataRecords& Data, int32_t From, int32_t count, bool entercs);
    // The same, writing the whole range.
    void DoReFilterECEFsrc(TMeteoDataRecords& Data, int32_t From, int32_t count, bool entercs);
    // Smooths raw temperature and humidity as DoFilterECEFsrc does, then radiation correction and the
    // humidity limits of every sample of the range.
    void DoFilterTelemetryProceed(TMeteoDataRecords& Data, int32_t From, bool entercs, int32_t count);
    // The same over the whole range in overlapping chunks of 70 + SplineNCW samples, newest first.
    void DoReFilterTelemetry(TMeteoDataRecords& Data, int32_t From, bool entercs, int32_t count);

    // ---- navigation and winds ----
    // Geodetic position, flight time (against the first sample of `profile`), slant range, azimuth and
    // elevation of one packet. `profile`'s lock is expected held when it is a locked record.
    void RecalcNaviInfoSingle(const TMeteoDataRecords& profile, zpUniPacket& packet);
    // Navigation, geoid height, pressure, velocity and wind of sample index, then its wind limits,
    // unwrapped directions from index on and its gradients.
    void RecalcNaviInfo(TMeteoDataRecords& Data, int32_t index, bool needlock);
    // RecalcNaviInfo for every sample in order, with the whole-profile passes done once (linear).
    void RecalcNaviInfoAll(TMeteoDataRecords& Data, bool needlock);
    // Pressure of sample index from the previous sample or the station's ground pressure.
    void RecalculatePressure(TMeteoDataRecords& Data, int32_t index, bool needlock);
    // Wind-speed limit, out-of-limit flag and forecast values at the packet's height.
    void RecalcWindLimit(zpUniPacket& packet);
    // RecalcWindLimit for every sample of both records (locks both, Data first).
    void RecalcWindLimitToAll(TMeteoDataRecords& Data, TMeteoDataRecords& HData);
    // Unwrapped direction of sample index and of the later samples it changes (stops at the first
    // later sample whose value is unchanged: the rest follows from it unchanged).
    void RecalcPlainAngleAtIndexAndUp(TMeteoDataRecords& mdr, int32_t index);
    // Wind change over each height step of the shear table for count samples from From.
    void RecalcGradientsForArray(TMeteoDataRecords& mdr, int32_t From, int32_t count);

    // ---- temperature ----
    // Radiation correction of sample index.
    void CorrentTempRadioactive(TMeteoDataRecords& mdr, int32_t index) override;
    // Radiation correction and pressure of every sample, then all dew points (locks Data).
    void RecalcTempRadiactive_and_ependencies(TMeteoDataRecords& Data);

    // ---- the height-selected profile (locks Data, then HData, then the step table) ----
    void RecalcHData(TMeteoDataRecords& Data, TMeteoDataRecords& HData, bool FullRecalc);

    // ---- the height-step table ----
    // Stored row counts above this are taken as this.
    static constexpr int64_t kMaxHSelRows = 1000;
    // Reads the table from the options applying its rules; (4000, 10), (40000, 100) when empty.
    void ReloadHSelectionParams();
    void ResaveHSelectionParams();
    void ResortHSelectionParams();
    // The table option's cells: headers in row 0, entries in rows 1..HSelectCount, "add" row last.
    std::string HSelCellText(int32_t col, int32_t row);
    int32_t HSelRowCount();
    // An edit of a cell of the table option, with the deletion question; then saves, reloads,
    // recomputes HData from Data and reports the new row count (HSelTableChanged). Takes the locks, and
    // asks before taking any: an edit whose table changed while the operator was asked is dropped.
    void SetHSelCell(TMeteoDataRecords& Data, TMeteoDataRecords& HData, int32_t col, int32_t row,
                     const std::string& text);

    // ---- layer winds ----
    // The mean wind of calc's layer over mdr (TMidWindCalculator.Calculate).
    void CalculateMidWind(TMidWindCalculator& calc, TMeteoDataRecords& mdr);
    // The wind of the lowest kilometre (speed m/s, direction radians), stored in mdr once the sonde
    // is above the layer.
    TWindComplexvalue get1kmWind(TMeteoDataRecords& mdr);

    // ---- whole profile (after a launch correction or a load; linear in the samples) ----
    // Re-smooths positions and telemetry over the whole profile and recomputes every sample's
    // navigation, pressure, winds, limits, directions and gradients (locks Data).
    void RecalcAll(TMeteoDataRecords& Data);

    // ---- IMeteoRecordsProcessor ----
    void RefindTropopauses(TMeteoDataRecords& mdr, int32_t maxi) override;
    void RecalcRadiationCorrections(TMeteoDataRecords& mdr) override;
    void SmoothWholeProfile(TMeteoDataRecords& mdr) override;
    void RecalcWindGradients(TMeteoDataRecords& mdr) override;
    void RecalcUnwrappedDirections(TMeteoDataRecords& mdr) override;
    void RefindSpecPoints(TMeteoDataRecords& mdr, int listIndex) override;
    void RecalcLayerMeanWind(TMeteoDataRecords& mdr) override;

  private:
    struct RecordState;

    RecordState& state(const TMeteoDataRecords& mdr);
    void refreshSettingsSometimes();
    TWindLayerPerformer* windLayers() const;
    double geoidCorrection(double lon, double lat) const;
    void filterRange(TMeteoDataRecords& Data, int32_t From, int32_t count, bool whole, bool ecef);
    void telemetryTail(TMeteoDataRecords& Data, int32_t From, int32_t count);
    void naviOne(TMeteoDataRecords& Data, int32_t index, bool deferPasses);
    void pressureOne(TMeteoDataRecords& Data, int32_t index);
    struct RadiationContext {
        TProfileSettings settings;
        double gmt = 0;
        TDateTime start = 0;
    };
    RadiationContext radiationContext(TMeteoDataRecords& mdr) const;
    void radiationOne(TMeteoDataRecords& mdr, int32_t index, const RadiationContext& c);
    void unwrapFrom(TMeteoDataRecords& mdr, int32_t index, bool stopWhenUnchanged);
    void gradientsRange(TMeteoDataRecords& mdr, int32_t From, int32_t count);
    void saveHSelRows(const std::vector<THeightStepParams>& rows);
    void applyHSelRows(std::vector<THeightStepParams> rows);

    TOptions& options_;
    TProfileServices services_;
    mutable std::mutex settingsMutex_;
    TProfileSettings settings_;
    int32_t callsSinceRefresh_ = 0;
    TTrackedSection hselcs_;       // the step table's composite edits and RecalcHData's reads
    uint64_t hselGeneration_ = 0;  // counts table changes, so a resumed HData scan notices them
    std::mutex statesMutex_;
    std::unordered_map<const TMeteoDataRecords*, std::unique_ptr<RecordState>> states_;
};

}  // namespace qm
