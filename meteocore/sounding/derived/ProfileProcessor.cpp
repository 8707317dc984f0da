// The derived quantities of a sounding profile: smoothing, navigation, winds, pressure, radiation
// correction, limits, unwrapped directions, gradients, the height-selected profile and layer winds.
#include "meteocore/sounding/derived/ProfileProcessor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <numbers>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "meteocore/base/Numbers.h"
#include "meteocore/config/Options.h"
#include "meteocore/runtime/Log.h"
#include "meteocore/runtime/Prompt.h"
#include "meteocore/sounding/math/MathConstants.h"
#include "meteocore/sounding/math/Mathematics.h"
#include "meteocore/sounding/math/Smoother.h"
#include "meteocore/sounding/windtables/WindLayerPerformer.h"

namespace qm {

namespace {

// The program's own pi and full turn: wind directions and degree conversions are made with these, so
// the stored directions agree with every other part that converts them back.
constexpr double kTurn7 = 2.0 * kPi7;
// Unwrapping keeps a direction within two thirds of a turn less than a full turn of its predecessor.
constexpr double kUnwrapMargin = 2.0943950666666667;
// A predecessor is usable for a velocity when it is at least this much older (s).
constexpr double kMinVelocityBaseSec = 1.0;
// Below this relative height the pressure is taken from the ground data rather than the predecessor.
constexpr double kPressureFromGroundBelow = 30.0;
// Telemetry re-smoothing: the step between chunks; a chunk is this plus SplineNCW samples long.
constexpr int32_t kTelemetryChunkStep = 70;
// The humidity ceiling after smoothing.
constexpr double kMaxHumidity = 100.0;
// Levels of the lifting table behind the gradient search: jumps of up to 2^23 chain links.
constexpr int kLiftLevels = 24;
// The slot count follows the size of the packet's WindGradients array, so the loops stay in step
// with the record layout.
constexpr size_t kGradientSlots = std::extent_v<decltype(zpUniPacket::WindGradients)>;

// Narrows offsetof results to the int32 offsets that SmoothField takes.
constexpr int32_t off(size_t o) {
    return static_cast<int32_t>(o);
}
// Offsets within one packet for SmoothField's strided access. Field f of packet i lies at base +
// i*kStride + f.
constexpr int32_t kOffSpecTime = off(offsetof(zpUniPacket, SRC) + offsetof(TSrcUniData, SpecTime));
constexpr int32_t kOffSrcX = off(offsetof(zpUniPacket, SRC) + offsetof(TSrcUniData, srcECEF_X_m));
constexpr int32_t kOffSrcY = off(offsetof(zpUniPacket, SRC) + offsetof(TSrcUniData, srcECEF_Y_m));
constexpr int32_t kOffSrcZ = off(offsetof(zpUniPacket, SRC) + offsetof(TSrcUniData, srcECEF_Z_m));
constexpr int32_t kOffSrcTemp = off(offsetof(zpUniPacket, SRC) + offsetof(TSrcUniData, valTEMPgrad_src));
constexpr int32_t kOffSrcHum = off(offsetof(zpUniPacket, SRC) + offsetof(TSrcUniData, valHUMpers_src));
constexpr int32_t kOffFiltX = off(offsetof(zpUniPacket, filtECEF_X_m));
constexpr int32_t kOffFiltY = off(offsetof(zpUniPacket, filtECEF_Y_m));
constexpr int32_t kOffFiltZ = off(offsetof(zpUniPacket, filtECEF_Z_m));
constexpr int32_t kOffFiltTemp = off(offsetof(zpUniPacket, filtTEMPgrad_src));
constexpr int32_t kOffFiltHum = off(offsetof(zpUniPacket, filtHUMpers));
constexpr int32_t kStride = off(sizeof(zpUniPacket));

double finiteOr(double v, double fallback) {
    return std::isfinite(v) ? v : fallback;
}
// NaN and infinities become the missing-value marker, which the display and limit code can
// recognise.
double missingIfNotFinite(double v) {
    return std::isfinite(v) ? v : kMissingValue;
}

// Direction the wind blows from (radians, 0..2pi) of a velocity given by its north and east parts.
double WindFromRad(double north, double east) {
    // atan2(east, north) is the direction the wind blows toward; subtracting pi turns it into the
    // direction it comes from. For north=1, east=0 this gives -pi, which wraps to pi. The result
    // lies in [0, 2pi).
    double a = std::atan2(east, north) - kPi7;
    if (a < 0) a += kTurn7;
    return a;
}

// Records with no owner count as completed, so their whole length is used.
TDataCollectorState StateOf(const TMeteoDataRecords& mdr) {
    const IMeteoRecordsOwner* o = mdr.Owner();
    return o != nullptr ? o->CollectorState() : dcsCompleted;
}

bool Flying(TDataCollectorState s) {
    return s == dcsFly || s == dcsFalling;
}

bool HasFinitePosition(const zpUniPacket& p) {
    return std::isfinite(p.filtECEF_X_m) && std::isfinite(p.filtECEF_Y_m) && std::isfinite(p.filtECEF_Z_m);
}

// A station height at or below the unset marker means none was configured.
bool HasStationHeight(const TProfileSettings& s) {
    return std::isfinite(s.stat_height) && s.stat_height > kStationHeightUnset;
}

// Every Double field the processor writes: none may be left non-finite. The record is packed, so the
// fields are reached by offset and copied rather than through references.
constexpr size_t kDerivedOffsets[] = {
    offsetof(zpUniPacket, Latitude),
    offsetof(zpUniPacket, Longitude),
    offsetof(zpUniPacket, HeightWgs84),
    offsetof(zpUniPacket, HeightCorrected),
    offsetof(zpUniPacket, HeightCorrection),
    offsetof(zpUniPacket, pdDownRange),
    offsetof(zpUniPacket, pdazimuth),
    offsetof(zpUniPacket, pdElevationAngle),
    offsetof(zpUniPacket, RelativeHeight),
    offsetof(zpUniPacket, Vx),
    offsetof(zpUniPacket, Vy),
    offsetof(zpUniPacket, Vz),
    offsetof(zpUniPacket, VaRad),
    offsetof(zpUniPacket, VaGrad),
    offsetof(zpUniPacket, VaPlain),
    offsetof(zpUniPacket, VaPlainGrad),
    offsetof(zpUniPacket, Vwind),
    offsetof(zpUniPacket, Vup),
    offsetof(zpUniPacket, Vnorth),
    offsetof(zpUniPacket, Veast),
    offsetof(zpUniPacket, Vlimit),
    offsetof(zpUniPacket, valPressure),
    offsetof(zpUniPacket, Prognoz_Wind),
    offsetof(zpUniPacket, Prognoz_WindD),
    offsetof(zpUniPacket, Prognoz_Hum),
    offsetof(zpUniPacket, Prognoz_Temp),
    offsetof(zpUniPacket, filtTEMPgrad_radc),
    offsetof(zpUniPacket, DewPoint),
    offsetof(zpUniPacket, SRC) + offsetof(TSrcUniData, flytime),
    offsetof(zpUniPacket, SRC) + offsetof(TSrcUniData, valTEMPgrad_radc),
    offsetof(zpUniPacket, SRC) + offsetof(TSrcUniData, valTEMPradcorr),
};

// memcpy reads and writes the field without forming a reference to a packed, possibly unaligned
// double.
void SanitizeAt(zpUniPacket& p, size_t offset) {
    auto* bytes = reinterpret_cast<unsigned char*>(&p) + offset;
    double v = 0;
    std::memcpy(&v, bytes, sizeof v);
    if (std::isfinite(v)) return;
    v = kMissingValue;
    std::memcpy(bytes, &v, sizeof v);
}

// Each listed field and each gradient slot that is NaN or infinite is replaced by the missing
// marker.
void SanitizeDerived(zpUniPacket& p) {
    for (const size_t o : kDerivedOffsets) SanitizeAt(p, o);
    for (size_t k = 0; k < kGradientSlots; ++k)
        SanitizeAt(p, offsetof(zpUniPacket, WindGradients) + k * sizeof(double));
}

// Smooths the source positions of n packets into the smoothed ones, writing packets from..n-1. A sample
// without navigation carries zeros, not a position: it takes no part in the fit (zeros would drag the
// curve of its neighbours towards the earth's centre) and gets the smoothed track interpolated in time
// between the nearest samples with navigation, so heights and winds run on through a fix loss.
void SmoothPositions(zpUniPacket* packets, int32_t count, int32_t from, double coefficient) {
    // The buffers are thread_local so that repeated calls on the same thread reuse their capacity
    // instead of allocating.
    thread_local std::vector<double> t, y, out;
    thread_local std::vector<int32_t> prevNav, nextNav;
    const auto n = static_cast<size_t>(count);
    t.resize(n);
    y.resize(n);
    out.resize(n);
    prevNav.resize(n);
    nextNav.resize(n);
    auto nav = [&](size_t i) {
        const TSrcUniData& src = packets[i].SRC;
        return !src.isZeroECEF() && std::isfinite(src.srcECEF_X_m) && std::isfinite(src.srcECEF_Y_m) &&
               std::isfinite(src.srcECEF_Z_m);
    };
    // prevNav[i] is the newest index <= i that has navigation, and nextNav[i] is the oldest index
    // >= i that has it; either is -1 when there is none.
    int32_t last = -1;
    for (size_t i = 0; i < n; ++i) {
        t[i] = packets[i].SRC.SpecTime;
        if (nav(i)) last = static_cast<int32_t>(i);
        prevNav[i] = last;
    }
    last = -1;
    for (size_t i = n; i-- > 0;) {
        if (nav(i)) last = static_cast<int32_t>(i);
        nextNav[i] = last;
    }
    // Without the maths library nothing is smoothed: the source values, zeros included, are copied
    // straight to the smoothed fields.
    const bool smooth = IsMathLibReady();
    const int32_t srcOffsets[] = {kOffSrcX, kOffSrcY, kOffSrcZ};
    const int32_t dstOffsets[] = {kOffFiltX, kOffFiltY, kOffFiltZ};
    for (size_t axis = 0; axis < 3; ++axis) {
        for (size_t i = 0; i < n; ++i) {
            double v = 0;
            std::memcpy(&v, reinterpret_cast<const unsigned char*>(&packets[i]) + srcOffsets[axis], sizeof v);
            // Gaps are marked NaN so that SmoothSeries leaves them out of the fit.
            y[i] = nav(i) || !smooth ? v : NAN;
        }
        if (smooth) {
            SmoothSeries(t, y, coefficient, out);
        } else {
            out = y;
        }
        // Only samples from..n-1 are written; earlier samples keep the smoothed values they
        // already had.
        for (size_t i = static_cast<size_t>(std::max(from, 0)); i < n; ++i) {
            double v = out[i];
            if (smooth && !nav(i)) {
                const int32_t a = prevNav[i], b = nextNav[i];
                // A gap between two navigated samples is filled linearly in time. With a at t=10
                // holding 100 and b at t=14 holding 140, t=11 gets 110.
                if (a >= 0 && b >= 0) {
                    v = LinearInterpolation(t[i], out[static_cast<size_t>(b)], out[static_cast<size_t>(a)],
                                            t[static_cast<size_t>(b)], t[static_cast<size_t>(a)]);
                } else if (a >= 0 || b >= 0) {
                    // A gap open at one end holds the smoothed value of the nearest navigated
                    // sample.
                    v = out[static_cast<size_t>(a >= 0 ? a : b)];
                } else {
                    // When no sample in the range has navigation, the raw source value is kept.
                    std::memcpy(&v, reinterpret_cast<const unsigned char*>(&packets[i]) + srcOffsets[axis],
                                sizeof v);
                }
            }
            std::memcpy(reinterpret_cast<unsigned char*>(&packets[i]) + dstOffsets[axis], &v, sizeof v);
        }
    }
}

// Step of the first band whose HeightTo lies above h; 10 when none (as THdataParamsRecords answers).
double StepFor(const std::vector<THeightStepParams>& rows, double h) {
    // Rows are scanned in stored order. With rows {4000,10} and {40000,100}, h=5000 gets 100, and
    // h=50000 falls past every row and gets 10.
    for (const THeightStepParams& r : rows)
        if (h < r.HeightTo) return r.Step;
    return 10.0;
}

}  // namespace

// ---- settings ----

TProfileSettings TProfileSettings::Read(TOptions& o) {
    // Each setting starts from the struct's default and keeps it when the store has no value for
    // its key.
    TProfileSettings s;
    s.stat_ecef_x = o.getflodef(kOptStatEcefX, s.stat_ecef_x);
    s.stat_ecef_y = o.getflodef(kOptStatEcefY, s.stat_ecef_y);
    s.stat_ecef_z = o.getflodef(kOptStatEcefZ, s.stat_ecef_z);
    s.stat_lat = o.getflodef(kOptStatLat, s.stat_lat);
    s.stat_lon = o.getflodef(kOptStatLon, s.stat_lon);
    s.stat_height = o.getflodef(kOptStatHeight, s.stat_height);
    s.rcorr_k1 = o.getflodef(kOptRcorrK1, s.rcorr_k1);
    s.rcorr_k2 = o.getflodef(kOptRcorrK2, s.rcorr_k2);
    s.rcorr_k3 = o.getflodef(kOptRcorrK3, s.rcorr_k3);
    s.rcorr_ht = o.Getinteger(kOptRcorrHt, s.rcorr_ht);
    s.rcorr_height_start = o.getflodef(kOptRcorrHs, s.rcorr_height_start);
    s.rcorr_height_complete = o.getflodef(kOptRcorrHc, s.rcorr_height_complete);
    // Booleans are read as the store reads flags; an absent key keeps its default (on for this one).
    s.math_gpm_for_hdata = o.FindRecord(kOptAgpHdata) ? o.getBoolean(kOptAgpHdata) : s.math_gpm_for_hdata;
    s.math_miwind_type = o.Getinteger(kOptMiwindType, s.math_miwind_type);
    s.math_1kmwindtype = o.Getinteger(kOpt1kmWindType, s.math_1kmwindtype);
    s.gui_height_teleggraphics = o.getBoolean(kOptGuiHeightTeleg);
    s.dewPointType = DewPointType(o);
    return s;
}

// ---- running state per record ----

// The gradient search needs, for a sample i and a level X, the newest sample before i lying below X.
// The samples form chains by "the newest earlier sample lower than me"; along a chain the heights fall
// strictly, and the answer is the first chain member below X, found by binary lifting. Entries are
// appended as samples become final and cut back whenever a height before them changes.
struct TProfileProcessor::RecordState {
    std::vector<double> h;                             // the height each entry was built with
    std::vector<std::array<int32_t, kLiftLevels>> up;  // up[m][t]: 2^t links along m's chain
    int32_t valid = 0;                                 // entries [0, valid) are built

    // HData scan position: samples [PrevIndex, scanTo) were seen without crossing a level under the
    // conditions recorded with it.
    int32_t scanTo = -1;
    int32_t scanPrevIndex = -1;
    int32_t scanHCount = -1;
    double scanCurrentHeight = 0;
    bool scanFall = false;
    bool scanGpm = true;
    // Compared with hselGeneration_, so any edit of the height-step table discards the saved scan
    // position.
    uint64_t scanTableGen = 0;

    // valid only ever shrinks here, and a negative start becomes 0. With valid at 50, cut(20)
    // gives 20 and cut(80) leaves 50.
    void cut(int32_t from) { valid = std::clamp(valid, 0, std::max(from, 0)); }

    // Newest sample m <= s whose height is below X, or -1; entries up to s must be built.
    int32_t findBelow(int32_t s, double X) const {
        // Along a chain the heights fall strictly, so the members not below X form a prefix of it.
        // The lifting walks to the last member of that prefix, and its first link is the answer.
        // For a chain 9 (500 m), 6 (300 m), 2 (100 m) and X = 250, the walk stops at 6 and returns
        // 2.
        if (s < 0) return -1;
        if (h[static_cast<size_t>(s)] < X) return s;
        int32_t cur = s;
        for (int t = kLiftLevels - 1; t >= 0; --t) {
            const int32_t a = up[static_cast<size_t>(cur)][static_cast<size_t>(t)];
            if (a >= 0 && !(h[static_cast<size_t>(a)] < X)) cur = a;
        }
        return up[static_cast<size_t>(cur)][0];
    }

    // Builds entries [valid, upTo) from the record's heights.
    void build(const TMeteoDataRecords& mdr, int32_t upTo) {
        const int32_t n = mdr.Count();
        if (valid > n) valid = 0;  // the record shrank: positions moved
        // A height behind the built entries changed without notice: start again.
        if (valid > 0 &&
            h[static_cast<size_t>(valid) - 1] != mdr.Data[static_cast<size_t>(valid) - 1].HeightCorrected)
            valid = 0;
        upTo = std::min(upTo, n);
        // The arrays only grow, so entries past upTo from an earlier, longer build stay in place
        // until they are rebuilt.
        if (static_cast<int32_t>(h.size()) < upTo) {
            h.resize(static_cast<size_t>(upTo));
            up.resize(static_cast<size_t>(upTo));
        }
        for (int32_t m = valid; m < upTo; ++m) {
            const double hm = mdr.Data[static_cast<size_t>(m)].HeightCorrected;
            h[static_cast<size_t>(m)] = hm;
            std::array<int32_t, kLiftLevels>& u = up[static_cast<size_t>(m)];
            // The first link is looked up through entries already built: m rises from valid, so
            // every entry up to m-1 exists.
            u[0] = findBelow(m - 1, hm);
            // Each level doubles the jump: 2^t links are two jumps of 2^(t-1). A missing link
            // stays -1 at every higher level.
            for (int t = 1; t < kLiftLevels; ++t) {
                const int32_t prev = u[static_cast<size_t>(t) - 1];
                u[static_cast<size_t>(t)] =
                    prev < 0 ? -1 : up[static_cast<size_t>(prev)][static_cast<size_t>(t) - 1];
            }
        }
        // An upTo below valid leaves valid unchanged, so build never discards entries.
        valid = std::max(valid, upTo);
    }
};

// The settings are read once here; later calls refresh them through ReloadSettings or
// refreshSettingsSometimes.
TProfileProcessor::TProfileProcessor(TOptions& options, TProfileServices services)
    : options_(options), services_(std::move(services)) {
    settings_ = TProfileSettings::Read(options_);
}

TProfileProcessor::~TProfileProcessor() = default;

// The options are read outside the lock, so the lock is held only while the new copy is stored.
// The call also restarts the periodic refresh count.
void TProfileProcessor::ReloadSettings() {
    TProfileSettings s = TProfileSettings::Read(options_);
    std::lock_guard lock(settingsMutex_);
    settings_ = s;
    callsSinceRefresh_ = 0;
}

// A copy is returned, so a caller works with one consistent snapshot even while another thread
// reloads the settings.
TProfileSettings TProfileProcessor::Settings() const {
    std::lock_guard lock(settingsMutex_);
    return settings_;
}

// Every kSettingsRefreshCalls-th call reloads the settings. The reload runs after the counter's
// lock is released because ReloadSettings takes the same lock itself.
void TProfileProcessor::refreshSettingsSometimes() {
    bool due = false;
    {
        std::lock_guard lock(settingsMutex_);
        due = ++callsSinceRefresh_ >= kSettingsRefreshCalls;
    }
    if (due) ReloadSettings();
}

void TProfileProcessor::SetServices(TProfileServices services) {
    services_ = std::move(services);
}

// State is created on first use and keyed by the address of the records object. The unique_ptr
// keeps the returned reference valid while the map changes, until Forget erases the entry.
TProfileProcessor::RecordState& TProfileProcessor::state(const TMeteoDataRecords& mdr) {
    std::lock_guard lock(statesMutex_);
    std::unique_ptr<RecordState>& s = states_[&mdr];
    if (!s) s = std::make_unique<RecordState>();
    return *s;
}

void TProfileProcessor::Forget(const TMeteoDataRecords& mdr) {
    std::lock_guard lock(statesMutex_);
    states_.erase(&mdr);
}

// Cutting the lifting table from fromIndex makes the next gradient pass rebuild every entry whose
// height may have changed.
void TProfileProcessor::HeightsChanged(const TMeteoDataRecords& mdr, int32_t fromIndex) {
    state(mdr).cut(fromIndex);
}

TWindLayerPerformer* TProfileProcessor::windLayers() const {
    return services_.WindLayers;
}

// Without a geoid service the correction is 0, so the corrected height equals the WGS84 height.
double TProfileProcessor::geoidCorrection(double lon, double lat) const {
    return services_.GeoidCorrection ? services_.GeoidCorrection(lon, lat) : 0.0;
}

// ---- smoothing ----

void TProfileProcessor::filterRange(TMeteoDataRecords& Data, int32_t From, int32_t count, bool whole,
                                    bool ecef) {
    // Empty records, and ranges of 3 samples or fewer after clamping, are left unsmoothed.
    const int32_t n = Data.Count();
    if (n <= 0) return;
    From = std::clamp(From, 0, n - 1);
    count = std::min(count, n - From);
    if (count <= 3) return;
    const int32_t ncw = Params.SplineNCW;
    if (ecef) {
        // The incremental pass rewrites the range from sample s on. With SplineNCW 10 and count
        // 100, s is 10; with count 15, s is 5. A whole pass rewrites the range from its start.
        const int32_t s = whole ? 0 : std::min(ncw, std::max(0, count - ncw));
        SmoothPositions(Data.Data.data() + From, count, s, Params.ECEFSplineCoeff);
        // Position smoothing returns here, before telemetryTail: the radiation and humidity pass
        // belongs to telemetry only.
        Data.ModifyID.fetch_add(1);
        return;
    }
    if (!whole) {
        const int32_t s = std::min(ncw, std::max(0, count - ncw));
        void* base = Data.Data.data() + From;
        SmoothField(base, kOffSpecTime, kOffSrcTemp, kOffFiltTemp, kStride, Params.TEMP_FILTER_COEFF, count,
                    s);
        SmoothField(base, kOffSpecTime, kOffSrcHum, kOffFiltHum, kStride, Params.HUM_FILTER_COEFF, count, s);
    } else {
        // Overlapping chunks from the newest back: each chunk's first samples are rewritten by the next
        // (older) chunk, whose tail overlaps them by SplineNCW samples.
        const int32_t chunk = kTelemetryChunkStep + ncw;
        const int32_t end = From + count;
        int32_t c0 = std::max(From, end - chunk);
        for (;;) {
            const int32_t len = std::min(chunk, end - c0);
            void* cb = Data.Data.data() + c0;
            SmoothField(cb, kOffSpecTime, kOffSrcTemp, kOffFiltTemp, kStride, Params.TEMP_FILTER_COEFF, len,
                        0);
            SmoothField(cb, kOffSpecTime, kOffSrcHum, kOffFiltHum, kStride, Params.HUM_FILTER_COEFF, len, 0);
            if (c0 == From) break;
            c0 = std::max(From, c0 - kTelemetryChunkStep);
        }
    }
    // The radiation correction reads the smoothed temperature, so it must run after the smoothing.
    telemetryTail(Data, From, count);
}

void TProfileProcessor::telemetryTail(TMeteoDataRecords& Data, int32_t From, int32_t count) {
    // The context is built once for the whole range, and each sample in the range is then
    // corrected and has its humidity clamped.
    const RadiationContext rc = radiationContext(Data);
    for (int32_t i = From; i < From + count; ++i) {
        radiationOne(Data, i, rc);
        zpUniPacket& p = Data.Data[static_cast<size_t>(i)];
        double hum = p.filtHUMpers;
        // The humidity is clamped to 0..100; NaN fails the test and becomes 0.
        if (!(hum >= 0)) hum = 0;  // negative or not a number
        if (hum > kMaxHumidity) hum = kMaxHumidity;
        p.filtHUMpers = hum;
    }
    Data.ModifyID.fetch_add(1);
}

void TProfileProcessor::DoFilterECEFsrc(TMeteoDataRecords& Data, int32_t From, int32_t count, bool entercs) {
    // entercs is false when the caller already holds the records lock.
    TMeteoDataRecordsLock lock(Data, entercs);
    filterRange(Data, From, count, false, true);
}

void TProfileProcessor::DoReFilterECEFsrc(TMeteoDataRecords& Data, int32_t From, int32_t count,
                                          bool entercs) {
    TMeteoDataRecordsLock lock(Data, entercs);
    filterRange(Data, From, count, true, true);
}

void TProfileProcessor::DoFilterTelemetryProceed(TMeteoDataRecords& Data, int32_t From, bool entercs,
                                                 int32_t count) {
    TMeteoDataRecordsLock lock(Data, entercs);
    filterRange(Data, From, count, false, false);
}

void TProfileProcessor::DoReFilterTelemetry(TMeteoDataRecords& Data, int32_t From, bool entercs,
                                            int32_t count) {
    TMeteoDataRecordsLock lock(Data, entercs);
    filterRange(Data, From, count, true, false);
}

// ---- navigation ----

void TProfileProcessor::RecalcNaviInfoSingle(const TMeteoDataRecords& profile, zpUniPacket& p) {
    // A settings snapshot is taken so the station values stay consistent through the call.
    const TProfileSettings s = Settings();
    const double x = p.filtECEF_X_m, y = p.filtECEF_Y_m, z = p.filtECEF_Z_m;
    // A position that is not a number gives no geodetic values: the sample counts as without navigation.
    const bool finitePos = std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
    // When the position is not finite, Latitude, Longitude and HeightWgs84 keep their previous
    // values.
    if (finitePos) {
        const TGeodeticPoint g = EcefToGeodetic(x, y, z);
        p.Latitude = g.lat;
        p.Longitude = g.lon;
        p.HeightWgs84 = EcefToGeodeticHeight(x, y, z);
    }
    // The flight time is measured from the first sample, so the first sample itself gets 0.
    if (!profile.Data.empty()) p.SRC.flytime = p.SRC.SpecTime - profile.Data.front().SRC.SpecTime;
    // A sample without a position gets no range, angles or relative height; only its derived
    // fields are sanitised.
    if (p.SRC.isZeroECEF() || !finitePos) {
        SanitizeDerived(p);
        return;
    }
    const double dx = x - s.stat_ecef_x, dy = y - s.stat_ecef_y, dz = z - s.stat_ecef_z;
    const double range = std::sqrt(dx * dx + dy * dy + dz * dz);
    p.pdDownRange = missingIfNotFinite(range);
    // The elevation needs the station height. For a relative height of 1000 m at a range of 2000 m
    // it is asin(0.5), which is 30°.
    if (HasStationHeight(s)) {
        p.RelativeHeight = p.HeightWgs84 - s.stat_height;
        const double ratio = p.RelativeHeight / range;
        // Directly overhead the ellipsoid height and the straight range differ by rounding: clamp.
        p.pdElevationAngle = (range > 0 && std::isfinite(ratio))
                                 ? std::asin(std::clamp(ratio, -1.0, 1.0)) * kRadToDeg7
                                 : kMissingValue;
    } else {
        p.RelativeHeight = kMissingValue;
        p.pdElevationAngle = kMissingValue;
    }
    // The azimuth is measured clockwise from north in the station's local frame: north 0 and east
    // 5 give 90°. At zero range the direction is undefined and is stored as missing.
    const TNorthEast ne = LocalNorthEast(dx, dy, dz, s.stat_lon, s.stat_lat);
    double az = std::atan2(ne.east, ne.north);
    if (az < 0) az += 2.0 * kPi;
    p.pdazimuth = range > 0 ? az * kRadToDeg7 : kMissingValue;
    SanitizeDerived(p);
}

void TProfileProcessor::pressureOne(TMeteoDataRecords& Data, int32_t i) {
    zpUniPacket& p = Data.Data[static_cast<size_t>(i)];
    // The ground data height may come from the options store: read it only when it is needed.
    double groundHeight = NAN;
    // The ground height is fetched at most once per call, and only on the branches that need it.
    auto ground = [&] {
        if (std::isnan(groundHeight)) groundHeight = Data.AttrGet_OngroundInfoHeight();
        return groundHeight;
    };
    // Without a station height the relative height is unknown: the height above the ground data decides.
    const double above = IsMissing(p.RelativeHeight) ? p.HeightCorrected - ground() : p.RelativeHeight;
    double refT = 0, refU = 0, refH = 0, refP = 0;
    // From 30 m above the ground on, the previous sample is the pressure reference. Closer to the
    // ground, for example at 12 m, the station record and the ground height are used instead.
    if (i > 0 && above >= kPressureFromGroundBelow) {
        const zpUniPacket& r = Data.Data[static_cast<size_t>(i) - 1];
        refT = r.SRC.valTEMPgrad_radc;
        refU = r.filtHUMpers;
        refH = r.HeightCorrected;
        refP = r.valPressure;
    } else {
        zpUniPacket st = ZeroRecord<zpUniPacket>();
        st.CopyFromStationPuni(Data.FStation);
        refT = st.SRC.valTEMPgrad_radc;
        refU = st.filtHUMpers;
        refH = ground();
        refP = st.valPressure;
    }
    // Without a positive, present reference pressure and a finite reference height, the sample's
    // pressure is set missing.
    if (!(refP > 0) || IsMissing(refP) || !std::isfinite(refH) || IsMissing(refH)) {
        p.valPressure = kMissingValue;
        return;
    }
    // The step from the reference uses the mean temperature and humidity of the layer between the
    // two points, with the latitude in radians.
    const double v = PressureAtHeight(p.Latitude * kPi7 / 180.0, (refT + p.SRC.valTEMPgrad_radc) / 2.0,
                                      (refU + p.filtHUMpers) / 2.0, refH, p.HeightCorrected, refP);
    p.valPressure = std::isfinite(v) && v > 0 ? v : kMissingValue;
}

void TProfileProcessor::RecalculatePressure(TMeteoDataRecords& Data, int32_t index, bool needlock) {
    TMeteoDataRecordsLock lock(Data, needlock);
    if (index < 0 || index >= Data.Count()) return;
    pressureOne(Data, index);
}

// The order is fixed: navigation, then geoid height, then the table cut, then pressure (which
// needs HeightCorrected and Latitude), then velocity and wind, then limits, and finally the unwrap
// and gradient passes.
void TProfileProcessor::naviOne(TMeteoDataRecords& Data, int32_t i, bool deferPasses) {
    zpUniPacket& p = Data.Data[static_cast<size_t>(i)];
    RecalcNaviInfoSingle(Data, p);

    // Height above the geoid.
    double corr = 0;
    // A latitude and longitude of exactly 0,0 count as no position and get no geoid correction.
    if (p.Latitude != 0 || p.Longitude != 0) corr = finiteOr(geoidCorrection(p.Longitude, p.Latitude), 0.0);
    p.HeightCorrection = corr;
    p.HeightCorrected = p.HeightWgs84 + corr;
    // With deferPasses the caller cuts the table once and runs the unwrap and gradient passes once
    // after the loop.
    if (!deferPasses) state(Data).cut(i);

    const double ground = Data.FStation.valPressure;
    if (ground > 0 && std::isfinite(ground)) pressureOne(Data, i);

    // Velocity from the smoothed track; a sample without a usable predecessor keeps no velocity, or the
    // Doppler velocity while the track is still too short to trust.
    const double flytime = p.SRC.flytime;
    const bool early = flytime < Params.Tust;
    bool haveBase = false;
    if (i >= 1) {
        // The newest earlier sample with navigation at least a second older: after a fix loss that is
        // not the sample just before. The search stays within the smoothing window.
        const int32_t stop = std::max(0, i - std::max(Params.ECEFSplineLength, 1));
        int32_t j = i - 1;
        for (; j >= stop; --j) {
            const zpUniPacket& q = Data.Data[static_cast<size_t>(j)];
            if (!q.SRC.isZeroECEF() && HasFinitePosition(q) &&
                p.SRC.SpecTime - q.SRC.SpecTime >= kMinVelocityBaseSec)
                break;
        }
        // The base is at least 1 s older, so dt is never zero. The vertical speed comes from the
        // WGS84 heights of the two samples.
        if (j >= stop && HasFinitePosition(p)) {
            const zpUniPacket& q = Data.Data[static_cast<size_t>(j)];
            const double dt = p.SRC.SpecTime - q.SRC.SpecTime;
            p.Vx = (p.filtECEF_X_m - q.filtECEF_X_m) / dt;
            p.Vy = (p.filtECEF_Y_m - q.filtECEF_Y_m) / dt;
            p.Vz = (p.filtECEF_Z_m - q.filtECEF_Z_m) / dt;
            p.Vup = (p.HeightWgs84 - q.HeightWgs84) / dt;
            haveBase = true;
        } else {
            // Without a base, the previous sample's vertical speed is carried forward.
            p.Vup = Data.Data[static_cast<size_t>(i) - 1].Vup;
        }
    }
    // With no base the sample takes the Doppler velocity before Tust and zero after it. The first
    // sample past Tust keeps its stored values.
    if (!haveBase) {
        if (early) {
            p.Vx = p.SRC.srcspdECEF_X_m;
            p.Vy = p.SRC.srcspdECEF_Y_m;
            p.Vz = p.SRC.srcspdECEF_Z_m;
        } else if (i >= 1) {
            p.Vx = p.Vy = p.Vz = 0;
        }
    }

    const TNorthEast v = LocalNorthEast(p.Vx, p.Vy, p.Vz, p.Longitude, p.Latitude);
    p.Vnorth = v.north;
    p.Veast = v.east;
    if (early) {
        // The measured wind takes over from the ground wind linearly until Tust.
        // The ground wind's components from its speed and direction, as the wind setters derive them.
        const zpUniPStationRec& g = Data.FStation;
        const double gNorth = std::cos(g.VaRad + kPi7) * g.Vwind;
        const double gEast = std::sin(g.VaRad + kPi7) * g.Vwind;
        // With Tust 20 s and a flight time of 5 s, the result is 75% ground wind and 25% measured
        // wind.
        p.Vnorth = LinearInterpolation(flytime, p.Vnorth, gNorth, Params.Tust, 0);
        p.Veast = LinearInterpolation(flytime, p.Veast, gEast, Params.Tust, 0);
    }
    // The speed and direction are taken from the blended components.
    p.Vwind = std::sqrt(p.Vnorth * p.Vnorth + p.Veast * p.Veast);
    p.VaSetRad(WindFromRad(p.Vnorth, p.Veast));
    SanitizeDerived(p);

    // The limits depend on the height and wind just computed, so they are found last.
    RecalcWindLimit(p);
    if (!deferPasses) {
        unwrapFrom(Data, i, true);
        gradientsRange(Data, i, 1);
    }
    Data.ModifyID.fetch_add(1);
}

// Settings are refreshed every so often. An index outside the records is ignored.
void TProfileProcessor::RecalcNaviInfo(TMeteoDataRecords& Data, int32_t index, bool needlock) {
    refreshSettingsSometimes();
    TMeteoDataRecordsLock lock(Data, needlock);
    if (index < 0 || index >= Data.Count()) return;
    naviOne(Data, index, false);
}

// Each sample is recomputed with its passes deferred, and then a single unwrap pass without the
// early stop and a single gradient pass cover the whole profile.
void TProfileProcessor::RecalcNaviInfoAll(TMeteoDataRecords& Data, bool needlock) {
    ReloadSettings();
    TMeteoDataRecordsLock lock(Data, needlock);
    const int32_t n = Data.Count();
    if (n == 0) return;
    state(Data).cut(0);
    for (int32_t i = 0; i < n; ++i) naviOne(Data, i, true);
    unwrapFrom(Data, 0, false);
    gradientsRange(Data, 0, n);
}

// ---- limits, directions, gradients ----

void TProfileProcessor::RecalcWindLimit(zpUniPacket& p) {
    // Without a wind-layer performer, the limit and forecast fields keep their values.
    TWindLayerPerformer* w = windLayers();
    if (w == nullptr) return;
    const double h = p.HeightCorrected;
    p.Voutlimit = w->WindIsOutlimit_radian(h, p.Vwind, p.VaRad);
    p.Vlimit = missingIfNotFinite(w->GetWindLimitByAngle(h, p.VaRad));
    const TPrognozPoint f = w->GetPrognozValue(h);
    p.Prognoz_Wind = missingIfNotFinite(f.Wind);
    p.Prognoz_WindD = missingIfNotFinite(f.WindDir);
    p.Prognoz_Hum = missingIfNotFinite(f.Hum);
    p.Prognoz_Temp = missingIfNotFinite(f.Temp);
}

// Data is locked before HData, the same order RecalcHData uses.
void TProfileProcessor::RecalcWindLimitToAll(TMeteoDataRecords& Data, TMeteoDataRecords& HData) {
    TMeteoDataRecordsLock dl(Data);
    TMeteoDataRecordsLock hl(HData);
    for (zpUniPacket& p : Data.Data) RecalcWindLimit(p);
    for (zpUniPacket& p : HData.Data) RecalcWindLimit(p);
    Data.ModifyID.fetch_add(1);
    HData.ModifyID.fetch_add(1);
}

// Each direction is unwrapped against its predecessor's unwrapped value.
void TProfileProcessor::unwrapFrom(TMeteoDataRecords& mdr, int32_t index, bool stopWhenUnchanged) {
    const int32_t n = mdr.Count();
    for (int32_t i = std::max(index, 0); i < n; ++i) {
        zpUniPacket& p = mdr.Data[static_cast<size_t>(i)];
        double c = p.VaRad;
        if (i > 0) {
            const double prev = mdr.Data[static_cast<size_t>(i) - 1].VaPlain;
            // Whole turns into [prev - turn, prev + turn], counted rather than looped.
            if (c > prev + kTurn7) c -= kTurn7 * std::ceil((c - prev - kTurn7) / kTurn7);
            if (c < prev - kTurn7) c += kTurn7 * std::ceil((prev - kTurn7 - c) / kTurn7);
            if (c > prev + kTurn7 - kUnwrapMargin) c -= kTurn7;
            if (c < prev - kTurn7 + kUnwrapMargin) c += kTurn7;
        }
        // A non-finite direction is stored as 0, so later samples unwrap against a number.
        c = finiteOr(c, 0.0);
        const bool same = p.VaPlain == c;
        p.VaPlain = c;
        p.VaPlainGrad = c * kRadToDeg7;
        // Every later value follows from this one and its own direction, which did not change.
        if (same && stopWhenUnchanged && i > index) break;
    }
    mdr.ModifyID.fetch_add(1);
}

void TProfileProcessor::RecalcPlainAngleAtIndexAndUp(TMeteoDataRecords& mdr, int32_t index) {
    TMeteoDataRecordsLock lock(mdr);
    unwrapFrom(mdr, index, true);
}

// For each sample and each height step k, the gradient is the length of the wind vector difference
// from the newest earlier sample lying steps[k] below it.
void TProfileProcessor::gradientsRange(TMeteoDataRecords& mdr, int32_t From, int32_t count) {
    const int32_t n = mdr.Count();
    From = std::max(From, 0);
    const int32_t to = std::min(n, From + std::max(count, 0));
    if (From >= to) return;
    TWindLayerPerformer* w = windLayers();
    RecordState& st = state(mdr);
    // Entries are built just ahead of use, so findBelow(i-1) always sees entries up to i-1.
    st.build(mdr, to - 1);
    const double h0 = mdr.Data.front().HeightCorrected;
    auto fill = [&](const std::vector<double>& steps, const std::function<double(int32_t, double)>& limit) {
        const size_t nsteps = std::min(steps.size(), kGradientSlots);
        for (int32_t i = From; i < to; ++i) {
            if (i > From) st.build(mdr, i);
            zpUniPacket& p = mdr.Data[static_cast<size_t>(i)];
            for (size_t k = 0; k < kGradientSlots; ++k) {
                double g = 0;
                // A slot is computed only once the sample is more than steps[k] above the first
                // sample. With h0 at 100, a sample at 800 and a step of 500, the search looks for
                // the newest earlier sample below 300.
                if (k < nsteps && p.HeightCorrected - h0 > steps[k]) {
                    const int32_t j = st.findBelow(i - 1, p.HeightCorrected - steps[k]);
                    // When no earlier sample lies that far below, the gradient is set to 1.
                    if (j < 0) {
                        g = 1;
                    } else {
                        const zpUniPacket& q = mdr.Data[static_cast<size_t>(j)];
                        g = std::hypot(p.Veast - q.Veast, p.Vnorth - q.Vnorth);
                    }
                }
                g = missingIfNotFinite(g);
                p.WindGradients[k] = g;
                const double lim = k < nsteps ? limit(static_cast<int32_t>(k), p.HeightCorrected) : 0.0;
                // The over-limit flag needs a positive limit and a present gradient above it.
                p.WindGradientsOF[k] = lim > 0 && g > lim && !IsMissing(g);
            }
        }
    };
    if (w == nullptr) {
        // Without a performer there are no steps, so every slot gets 0 and no slot is flagged.
        fill({}, [](int32_t, double) { return 0.0; });
    } else {
        // MaxGrad's lock is held for the whole pass, so the step heights and limits cannot change
        // partway through.
        TrackedLock lock(w->MaxGrad.cs, kLockWindGradLimits);
        fill(w->MaxGrad.dHeights, [w](int32_t k, double h) { return w->GetWindLimitByHeight(k, h); });
    }
    mdr.ModifyID.fetch_add(1);
}

void TProfileProcessor::RecalcGradientsForArray(TMeteoDataRecords& mdr, int32_t From, int32_t count) {
    TMeteoDataRecordsLock lock(mdr);
    gradientsRange(mdr, From, count);
}

// ---- temperature ----

TProfileProcessor::RadiationContext TProfileProcessor::radiationContext(TMeteoDataRecords& mdr) const {
    // The zone and the start time are looked up once per operation: the zone may need the time-zone
    // database, far dearer than the formula itself.
    return RadiationContext{Settings(), mdr.GetGMT(), mdr.GetCollectStartTime()};
}

void TProfileProcessor::radiationOne(TMeteoDataRecords& mdr, int32_t index, const RadiationContext& c) {
    if (index < 0 || index >= mdr.Count()) return;
    const TProfileSettings& s = c.settings;
    zpUniPacket& p = mdr.Data[static_cast<size_t>(index)];
    // The sun elevation is taken at the collection start plus the flight time converted to days.
    const double alpha = SunElevation(c.gmt, c.start + p.SRC.flytime / 86400.0, p.Longitude, p.Latitude);
    // rcorr_ht 1 uses the corrected ellipsoid height; any other value uses the geopotential
    // height.
    const double h = s.rcorr_ht == 1 ? p.HeightCorrected : p.Height_Geopotential();
    double dT = 0;
    // The correction exists only with the sun above the horizon.
    if (alpha > 0) dT = std::exp(s.rcorr_k1 * (h / 1000.0 - 1.0 / (s.rcorr_k2 * alpha + s.rcorr_k3)));
    // Below the start height there is no correction, and between start and complete it grows
    // linearly. With start 1000, complete 3000 and h 2000, half the correction is applied.
    if (h < s.rcorr_height_start) {
        dT = 0;
    } else if (h < s.rcorr_height_complete) {
        dT *= (h - s.rcorr_height_start) / (s.rcorr_height_complete - s.rcorr_height_start);
    }
    // An impossible formula setting (k2*angle + k3 = 0) gives no correction rather than an infinite one.
    if (!std::isfinite(dT)) dT = 0;
    // Both the raw and the smoothed temperatures are corrected, and the correction itself is
    // stored.
    p.SRC.valTEMPgrad_radc = p.SRC.valTEMPgrad_src - dT;
    p.SRC.valTEMPradcorr = dT;
    p.filtTEMPgrad_radc = p.filtTEMPgrad_src - dT;
}

void TProfileProcessor::CorrentTempRadioactive(TMeteoDataRecords& mdr, int32_t index) {
    TMeteoDataRecordsLock lock(mdr);
    radiationOne(mdr, index, radiationContext(mdr));
    mdr.ModifyID.fetch_add(1);
}

void TProfileProcessor::RecalcTempRadiactive_and_ependencies(TMeteoDataRecords& Data) {
    // Each sample's pressure uses the corrected temperature of the sample below, so both are
    // computed in one upward loop. Dew points follow once all temperatures are final.
    ReloadSettings();
    TMeteoDataRecordsLock lock(Data);
    const int32_t n = Data.Count();
    const double ground = Data.FStation.valPressure;
    const bool pressure = ground > 0 && std::isfinite(ground);
    const RadiationContext rc = radiationContext(Data);
    for (int32_t i = 0; i < n; ++i) {
        radiationOne(Data, i, rc);
        if (pressure) pressureOne(Data, i);
    }
    Data.DewPointsRecalc(0, n, false);
    Data.ModifyID.fetch_add(1);
}

// ---- the height-selected profile ----

void TProfileProcessor::RecalcHData(TMeteoDataRecords& Data, TMeteoDataRecords& HData, bool FullRecalc) {
    // The locks are taken in the order Data, HData, then the table lock, which SetHSelCell keeps.
    TMeteoDataRecordsLock dl(Data);
    TMeteoDataRecordsLock hl(HData);
    TrackedLock tl(hselcs_, kHdataParamsLockId);
    const TProfileSettings s = Settings();
    const std::vector<THeightStepParams> table = Params.HDataParams.Records();

    RecordState& st = state(HData);
    // The derived profile is rebuilt from scratch on request, when it is not shorter than Data,
    // when its scan index lies past Data, or when the table is empty.
    if (FullRecalc || HData.Count() >= Data.Count() || HData.PrevIndex >= Data.Count() || table.empty()) {
        HData.Zero(false, false);
        st.scanTo = -1;
    }
    HData.Overcast = Data.Overcast;
    HData.FCollectStartTime = Data.FCollectStartTime;
    HData.FCollectStopTime = Data.FCollectStopTime;
    HData.FStation = Data.FStation;
    if (table.empty()) return;

    const int32_t up = Data.GetUpCount(false);
    // While flying, the last SplineNCW+3 samples are left out because their smoothing may still
    // change.
    const int32_t last = Flying(StateOf(Data)) ? up - Params.SplineNCW - 3 : up - 1;
    const bool gpm = s.math_gpm_for_hdata;
    const bool fall = Params.FUseFallData.load();
    auto H = [&](int32_t i) { return Data.Data[static_cast<size_t>(i)].HDataHeigh(gpm); };

    // Resume after the samples already seen without a crossing, when nothing they were judged by changed.
    int32_t r = std::max(HData.PrevIndex, 0);
    if (st.scanPrevIndex == HData.PrevIndex && st.scanHCount == HData.Count() &&
        st.scanCurrentHeight == HData.CurrentHeight && st.scanFall == fall && st.scanGpm == gpm &&
        st.scanTableGen == hselGeneration_ && st.scanTo > r)
        r = st.scanTo;

    const int64_t dewType = s.dewPointType;
    for (; r <= last && r < Data.Count(); ++r) {
        // Until a point is added, the current height follows sample 0.
        if (HData.Count() == 0) HData.CurrentHeight = H(0);
        const double hr = H(r);
        if (!std::isfinite(hr) || IsMissing(hr)) continue;
        // The step is chosen by the current height, and sLevel is the level at or below it. With
        // step 100 and current 1234, sLevel is 1200: a rise to 1300 or higher gives target 1300,
        // and with falling data enabled a drop to 1200 or lower gives target 1200.
        const double step = StepFor(table, HData.CurrentHeight);
        const double sLevel = std::floor(HData.CurrentHeight / step) * step;
        const bool crossed = (fall && hr <= sLevel) || hr >= sLevel + step;
        if (!crossed) continue;
        const double target = hr > HData.CurrentHeight ? sLevel + step : sLevel;
        // The sample is appended and then overwritten with interpolated values; on failure it is
        // popped from the end.
        const int32_t idx = HData.AddElemData(Data.Data[static_cast<size_t>(r)]);
        try {
            // Sample 0 has nothing below it: its error is reported and its point is dropped.
            if (r < 1) throw std::out_of_range("no sample below the first one");
            zpUniPacket& a = Data.Data[static_cast<size_t>(r) - 1];
            zpUniPacket& b = Data.Data[static_cast<size_t>(r)];
            for (zpUniPacket* src : {&a, &b}) {
                // Samples whose north and east parts are both zero get them from speed and
                // direction, written in place in Data.
                if (src->Vnorth == 0 && src->Veast == 0) {
                    src->Vnorth = std::cos(src->VaRad + kPi7) * src->Vwind;
                    src->Veast = std::sin(src->VaRad + kPi7) * src->Vwind;
                }
            }
            const double ha = H(r - 1);
            zpUniPacket& n = HData.Data[static_cast<size_t>(idx)];
            // Interpolates linearly in height, from sample r-1 at ha to sample r at hr, to the
            // target level.
            auto at = [&](double ya, double yb) { return LinearInterpolation(target, yb, ya, hr, ha); };
            n.HeightCorrected = at(a.HeightCorrected, b.HeightCorrected);
            n._hgp_cache_scrheight = -9999.0;
            n.filtTEMPgrad_src = at(a.filtTEMPgrad_src, b.filtTEMPgrad_src);
            n.filtTEMPgrad_radc = at(a.filtTEMPgrad_radc, b.filtTEMPgrad_radc);
            n.filtHUMpers = at(a.filtHUMpers, b.filtHUMpers);
            n.SRC.valTEMPgrad_radc = at(a.SRC.valTEMPgrad_radc, b.SRC.valTEMPgrad_radc);
            n.SRC.valTEMPgrad_src = at(a.SRC.valTEMPgrad_src, b.SRC.valTEMPgrad_src);
            n.SRC.valHUMpers_src = at(a.SRC.valHUMpers_src, b.SRC.valHUMpers_src);
            n.filtECEF_X_m = at(a.filtECEF_X_m, b.filtECEF_X_m);
            n.filtECEF_Y_m = at(a.filtECEF_Y_m, b.filtECEF_Y_m);
            n.filtECEF_Z_m = at(a.filtECEF_Z_m, b.filtECEF_Z_m);
            // The flight time this sets is replaced below by the interpolated one.
            RecalcNaviInfoSingle(Data, n);
            n.SRC.SpecTime = at(a.SRC.SpecTime, b.SRC.SpecTime);
            n.valPressure = at(a.valPressure, b.valPressure);
            // Interpolating with a missing-value marker would give a false pressure, so a missing
            // side gives missing.
            if (IsMissing(a.valPressure) || IsMissing(b.valPressure)) n.valPressure = kMissingValue;
            n.Vnorth = at(a.Vnorth, b.Vnorth);
            n.Veast = at(a.Veast, b.Veast);
            // The speed and direction come from interpolated components, which avoids averaging
            // directions across north.
            n.Vwind = std::sqrt(n.Vnorth * n.Vnorth + n.Veast * n.Veast);
            n.VaSetRad(WindFromRad(n.Vnorth, n.Veast));
            n.SRC.flytime = at(a.SRC.flytime, b.SRC.flytime);
            n.DewPoint = DewPoint(n.filtTEMPgrad_radc, n.filtHUMpers, dewType);
            SanitizeDerived(n);
            RecalcWindLimit(n);
            gradientsRange(HData, idx, 1);
        } catch (const std::exception& e) {
            HData.Data.pop_back();
            char head[200];
            const double hPrev = r >= 1 ? H(r - 1) : 0.0;
            std::snprintf(head, sizeof head,
                          "Error interpolate data [PE:%d HPE:%.1f CE:%d CHE:%.1f AHE:%.1f], msg:", r - 1,
                          hPrev, r, hr, target);
            QM_REPORT(std::string(head) + e.what() + ", strace:-");
        }
        // The scan moves past the sample even when its point failed, so the failure is not retried
        // on every call.
        HData.PrevIndex = r + 1;
        HData.CurrentHeight = hr;
    }
    // The saved position and its conditions let the next call resume only if none of them has
    // changed.
    st.scanTo = r;
    st.scanPrevIndex = HData.PrevIndex;
    st.scanHCount = HData.Count();
    st.scanCurrentHeight = HData.CurrentHeight;
    st.scanFall = fall;
    st.scanGpm = gpm;
    st.scanTableGen = hselGeneration_;
    HData.ModifyID.fetch_add(1);
    HData.RefindTropopauses(HData.Count() - 1);
}

// ---- the height-step table ----

void TProfileProcessor::applyHSelRows(std::vector<THeightStepParams> rows) {
    // An empty table gets two default bands: a 10 m step up to 4000 and a 100 m step up to 40000.
    if (rows.empty()) rows = {{4000, 10}, {40000, 100}};
    Params.HDataParams.Clear();
    for (const THeightStepParams& r : rows) Params.HDataParams.Add(r.HeightTo, r.Step);
    ++hselGeneration_;
}

void TProfileProcessor::ReloadHSelectionParams() {
    TrackedLock lock(hselcs_, kHdataParamsLockId);
    // The row count is clamped, and non-finite values become 0. Each step is at least 5, and each
    // HeightTo is raised to at least the previous row's HeightTo plus its step: rows (1000,50) and
    // (900,20) become (1000,50) and (1050,20).
    const int64_t count = std::clamp<int64_t>(options_.Getinteger(kOptHDataCount, 0), 0, kMaxHSelRows);
    std::vector<THeightStepParams> rows;
    for (int64_t i = 0; i < count; ++i) {
        THeightStepParams r;
        r.HeightTo = finiteOr(options_.getflo(std::string(kOptHDataHeightTo) + std::to_string(i)), 0.0);
        r.Step = finiteOr(options_.getflo(std::string(kOptHDataStep) + std::to_string(i)), 0.0);
        if (r.Step < 5) r.Step = 5;
        if (!rows.empty()) r.HeightTo = std::max(r.HeightTo, rows.back().HeightTo + rows.back().Step);
        rows.push_back(r);
    }
    applyHSelRows(std::move(rows));
}

// Keys past the written count stay in the store but are not read back, since reading stops at the
// count.
void TProfileProcessor::saveHSelRows(const std::vector<THeightStepParams>& rows) {
    options_.setint(kOptHDataCount, static_cast<int64_t>(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
        options_.setflo(std::string(kOptHDataHeightTo) + std::to_string(i), rows[i].HeightTo);
        options_.setflo(std::string(kOptHDataStep) + std::to_string(i), rows[i].Step);
    }
}

void TProfileProcessor::ResaveHSelectionParams() {
    TrackedLock lock(hselcs_, kHdataParamsLockId);
    saveHSelRows(Params.HDataParams.Records());
}

void TProfileProcessor::ResortHSelectionParams() {
    TrackedLock lock(hselcs_, kHdataParamsLockId);
    std::vector<THeightStepParams> rows = Params.HDataParams.Records();
    // A stable sort keeps rows with equal heights in their existing order.
    std::stable_sort(rows.begin(), rows.end(), [](const THeightStepParams& a, const THeightStepParams& b) {
        return a.HeightTo < b.HeightTo;
    });
    Params.HDataParams.Clear();
    for (const THeightStepParams& r : rows) Params.HDataParams.Add(r.HeightTo, r.Step);
    ++hselGeneration_;
}

int32_t TProfileProcessor::HSelRowCount() {
    // The grid is the table's rows plus two more, a header row and an add row, laid out as
    // HSelCellText reads them.
    return Params.HDataParams.HSelectCount() + 2;
}

std::string TProfileProcessor::HSelCellText(int32_t col, int32_t row) {
    // Row 0 is the header, rows 1..n are the table, row n+1 is the add-row text, and anything
    // beyond is empty. Column 0 is the height and column 1 the step.
    if (col < 0 || col > 1 || row < 0) return "";
    if (row == 0) return std::string(col == 0 ? kHSelHeaderHeight : kHSelHeaderStep);
    const std::vector<THeightStepParams> rows = Params.HDataParams.Records();
    const int32_t n = static_cast<int32_t>(rows.size());
    if (row == n + 1) return std::string(kHSelAddRow);
    if (row > n) return "";
    const THeightStepParams& r = rows[static_cast<size_t>(row) - 1];
    return FloatToText(col == 0 ? r.HeightTo : r.Step);
}

void TProfileProcessor::SetHSelCell(TMeteoDataRecords& Data, TMeteoDataRecords& HData, int32_t col,
                                    int32_t row, const std::string& text) {
    // The header row and unknown columns cannot be edited.
    if (col < 0 || col > 1 || row < 1) return;
    double v = 0;
    const bool number = TryParseDouble(text, v) && std::isfinite(v);
    // The question is asked before any lock is taken: the operator may take his time, and the packet
    // intake must not wait for him. The edit then applies only to the table he was asked about.
    const std::vector<THeightStepParams> asked = Params.HDataParams.Records();
    const int32_t n = static_cast<int32_t>(asked.size());
    if (row > n + 1) return;
    // A row is deleted when its text is not a number or is below -100, more than one row remains,
    // and the operator confirms.
    const bool remove = row <= n && (!number || v < -100) && n > 1 &&
                        Prompt().Confirm(std::string(kHSelDeleteQuestion), std::string(kHSelDeleteCaption));
    int32_t rowsNow = 0;
    bool unchanged = false;
    {
        TrackedLock lock(hselcs_, kHdataParamsLockId);
        std::vector<THeightStepParams> rows = Params.HDataParams.Records();
        // The edit applies only if the table still matches the one the operator was asked about.
        unchanged = std::equal(rows.begin(), rows.end(), asked.begin(), asked.end(),
                               [](const THeightStepParams& a, const THeightStepParams& b) {
                                   return a.HeightTo == b.HeightTo && a.Step == b.Step;
                               });
        if (!unchanged) {
            WorkLog("Height step table changed while the operator was asked: the edit is dropped");
        } else if (row <= n) {
            THeightStepParams& e = rows[static_cast<size_t>(row) - 1];
            // Text that is not a number leaves the cell's value as it was.
            if (number) (col == 0 ? e.HeightTo : e.Step) = v;
            if (remove) {
                // The last row is moved into the deleted row's place; the sort below restores the
                // height order.
                rows[static_cast<size_t>(row) - 1] = rows.back();
                rows.pop_back();
            }
        } else {
            // A new row starts as a copy of the last one. In an empty table the other column
            // starts at 0.
            THeightStepParams e;
            if (!rows.empty()) e = rows.back();
            (col == 0 ? e.HeightTo : e.Step) = number ? v : 0.0;
            if (rows.empty()) (col == 0 ? e.Step : e.HeightTo) = 0.0;
            rows.push_back(e);
        }
        if (unchanged) {
            std::stable_sort(rows.begin(), rows.end(),
                             [](const THeightStepParams& a, const THeightStepParams& b) {
                                 return a.HeightTo < b.HeightTo;
                             });
            // The rows are saved and then reloaded, so the reload's clamps (steps of at least 5,
            // rising heights) apply and the generation is bumped.
            saveHSelRows(rows);
            ReloadHSelectionParams();
        }
        rowsNow = HSelRowCount();
    }
    // The derived profile is rebuilt after the table lock is released, so the record locks are
    // taken before the table lock, as in RecalcHData.
    if (unchanged) {
        TMeteoDataRecordsLock dl(Data);
        TMeteoDataRecordsLock hl(HData);
        HData.Zero(false, false);
        RecalcHData(Data, HData, false);
    }
    // The callback runs even when the edit was dropped, with the current row count.
    if (services_.HSelTableChanged) services_.HSelTableChanged(rowsNow);
}

// ---- layer winds ----

void TProfileProcessor::CalculateMidWind(TMidWindCalculator& calc, TMeteoDataRecords& mdr) {
    TMeteoDataRecordsLock lock(mdr);
    const TProfileSettings s = Settings();
    // The results are reset first, so every early return leaves zeros.
    calc.Calculated = calc.Calculated1 = calc.Calculated2 = TWindComplexvalue{};
    calc.CurrentBottomHeight = calc.CurrentTopHeight = 0;
    if (mdr.Count() < 2) return;
    const int32_t n = std::min(mdr.GetUpCount(false), mdr.Count());
    if (n < 1) return;
    const bool tg = s.gui_height_teleggraphics;
    auto HF = [&](int32_t i) { return mdr.Data[static_cast<size_t>(i)].HeightForGraph(tg); };
    // The binary search assumes heights rise with the index. The closer of the two bracketing
    // samples wins, and a tie goes to the higher one. With heights 0, 100, 200, 300 and x 140, the
    // result is index 1.
    auto nearest = [&](double x) {
        int32_t lo = 0, hi = n - 1;
        while (hi - lo > 1) {
            const int32_t mid = (lo + hi) / 2;
            if (x <= HF(mid)) {
                hi = mid;
            } else {
                lo = mid;
            }
        }
        return std::fabs(HF(lo) - x) < std::fabs(HF(hi) - x) ? lo : hi;
    };
    const int32_t b = nearest(calc.DstBottomHeight);
    const int32_t t = nearest(calc.DstTopHeight);
    // An empty or inverted layer computes nothing past the reset.
    if (b >= t || calc.DstBottomHeight >= calc.DstTopHeight) return;
    calc.CurrentBottomHeight = HF(b);
    calc.CurrentTopHeight = HF(t);

    auto complexOf = [](double north, double east) {
        TWindComplexvalue w;
        w.Speed = std::sqrt(north * north + east * east);
        w.Direction = WindFromRad(north, east) * kRadToDeg7;
        if (!std::isfinite(w.Speed) || !std::isfinite(w.Direction)) w = TWindComplexvalue{};
        return w;
    };
    const zpUniPacket& pb = mdr.Data[static_cast<size_t>(b)];
    const zpUniPacket& pt = mdr.Data[static_cast<size_t>(t)];
    // The first result is the displacement between the end samples over their time difference, in
    // the local frame at their midpoint.
    const double dt = pt.SRC.SpecTime - pb.SRC.SpecTime;
    if (dt != 0 && std::isfinite(dt)) {
        const TGeodeticPoint mid =
            EcefToGeodetic((pb.filtECEF_X_m + pt.filtECEF_X_m) / 2, (pb.filtECEF_Y_m + pt.filtECEF_Y_m) / 2,
                           (pb.filtECEF_Z_m + pt.filtECEF_Z_m) / 2);
        const TNorthEast ne =
            LocalNorthEast((pt.filtECEF_X_m - pb.filtECEF_X_m) / dt, (pt.filtECEF_Y_m - pb.filtECEF_Y_m) / dt,
                           (pt.filtECEF_Z_m - pb.filtECEF_Z_m) / dt, mid.lon, mid.lat);
        calc.Calculated1 = complexOf(ne.north, ne.east);
    }
    // The second result is the mean of the north and east parts of every sample in the layer.
    double sn = 0, se = 0;
    for (int32_t i = b; i <= t; ++i) {
        sn += mdr.Data[static_cast<size_t>(i)].Vnorth;
        se += mdr.Data[static_cast<size_t>(i)].Veast;
    }
    const double cnt = static_cast<double>(t - b + 1);
    calc.Calculated2 = complexOf(sn / cnt, se / cnt);
    // Wind type 1 selects the mean; any other value selects the displacement.
    calc.Calculated = s.math_miwind_type == 1 ? calc.Calculated2 : calc.Calculated1;
}

TWindComplexvalue TProfileProcessor::get1kmWind(TMeteoDataRecords& mdr) {
    TMeteoDataRecordsLock lock(mdr);
    if (mdr.wind1km_iscalc) return TWindComplexvalue{mdr.wind1km_value, mdr.wind1km_angle};
    const TProfileSettings s = Settings();
    const int32_t up = mdr.GetUpCount(false);
    // Only while the record is in dcsFly are the last SplineNCW+2 samples excluded.
    const int32_t last = StateOf(mdr) == dcsFly ? up - Params.SplineNCW - 2 : up - 1;
    if (last < 0 || last >= mdr.Count()) return {};
    const bool tg = s.gui_height_teleggraphics;
    double bottom = 0;
    // Type 1 uses the ground data height, type 2 the first sample's height, and any other type 0.
    if (s.math_1kmwindtype == 1) {
        bottom = mdr.AttrGet_OngroundInfoHeight();
    } else if (s.math_1kmwindtype == 2) {
        bottom = mdr.Data.front().HeightForGraph(tg);
    }
    TMidWindCalculator calc;
    calc.DstBottomHeight = bottom;
    calc.DstTopHeight = bottom + 1000.0;
    CalculateMidWind(calc, mdr);
    TWindComplexvalue w = calc.Calculated;
    w.Direction = w.Direction * kPi7 / 180.0;
    // The result is cached only once the profile has passed the layer top, so a partly filled
    // layer is never frozen.
    if (mdr.Data[static_cast<size_t>(last)].HeightForGraph(tg) > calc.DstTopHeight) {
        mdr.wind1km_value = w.Speed;
        mdr.wind1km_angle = w.Direction;
        mdr.wind1km_iscalc = true;
    }
    return w;
}

// ---- whole profile ----

void TProfileProcessor::RecalcAll(TMeteoDataRecords& Data) {
    ReloadSettings();
    TMeteoDataRecordsLock lock(Data);
    const int32_t n = Data.Count();
    // Positions are smoothed first, then telemetry, then navigation, because navigation needs
    // smoothed positions and telemetryTail's corrected temperatures. The lock is already held, so
    // false is passed.
    filterRange(Data, 0, n, true, true);
    filterRange(Data, 0, n, true, false);
    RecalcNaviInfoAll(Data, false);
    Data.DewPointsRecalc(0, n, false);
}

// ---- IMeteoRecordsProcessor ----

void TProfileProcessor::RefindTropopauses(TMeteoDataRecords& mdr, int32_t maxi) {
    // Without the service this does nothing.
    if (services_.RefindTropopauses) services_.RefindTropopauses(mdr, maxi);
}

void TProfileProcessor::RecalcRadiationCorrections(TMeteoDataRecords& mdr) {
    RecalcTempRadiactive_and_ependencies(mdr);
}

void TProfileProcessor::SmoothWholeProfile(TMeteoDataRecords& mdr) {
    // The notice stays up for the whole smoothing because it lives until the function returns.
    const LongOperationNotice notice{std::string(kLegacySmoothCaption), std::string(kLegacySmoothText)};
    TMeteoDataRecordsLock lock(mdr);
    const int32_t n = mdr.Count();
    filterRange(mdr, 0, n, true, true);
    filterRange(mdr, 0, n, true, false);
}

void TProfileProcessor::RecalcWindGradients(TMeteoDataRecords& mdr) {
    TMeteoDataRecordsLock lock(mdr);
    // Cutting at 0 makes the gradient pass rebuild the whole lifting table.
    state(mdr).cut(0);
    gradientsRange(mdr, 0, mdr.Count());
}

void TProfileProcessor::RecalcUnwrappedDirections(TMeteoDataRecords& mdr) {
    TMeteoDataRecordsLock lock(mdr);
    unwrapFrom(mdr, 0, false);
}

void TProfileProcessor::RefindSpecPoints(TMeteoDataRecords& mdr, int listIndex) {
    if (services_.RefindSpecPoints) services_.RefindSpecPoints(mdr, listIndex);
}

void TProfileProcessor::RecalcLayerMeanWind(TMeteoDataRecords& mdr) {
    TMeteoDataRecordsLock lock(mdr);
    // The stored calculator is copied out, filled and copied back, so its requested heights are
    // kept.
    TMidWindCalculator calc = mdr.MidWindCalc;
    CalculateMidWind(calc, mdr);
    mdr.MidWindCalc = calc;
}

}  // namespace qm
