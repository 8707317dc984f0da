// The layer-wind, ground-layer and storm messages made from the ascent, and their registration.
#include "meteocore/formats/LayerFormats.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "meteocore/base/DateTime.h"
#include "meteocore/config/Options.h"
#include "meteocore/formats/LevelTable.h"
#include "meteocore/formats/ProductText.h"
#include "meteocore/sounding/math/Mathematics.h"
#include "meteocore/sounding/records/MeteoDataRecords.h"

namespace qm {

namespace {

constexpr double kPi = 3.1415926;
constexpr double kKmhPerMs = 3.6;
// Records with this many samples or fewer make no message.
constexpr int32_t kFewestSamples = 4;

int64_t RoundToInt(double x) {
    return static_cast<int64_t>(RoundHalfEven(x));
}

// v with leading zeros to at least n digits (never cut).
std::string AtLeastDigits(int64_t v, int n) {
    // The width comes from n, and a longer number is written in full: AtLeastDigits(7, 2) gives
    // "07" and AtLeastDigits(123, 2) gives "123".
    return fmt::format("{:0{}d}", v, n);
}

// The ascending samples that exist (the count is never above the stored samples).
int32_t AscendingCount(TMeteoDataRecords& mdr) {
    // This caps the reported ascending count at the samples actually stored, so the loops that
    // index Data below this bound stay in range.
    return std::min(mdr.GetUpCount(false), mdr.Count());
}

// The station index as the flight carries it, else the settings' one.
std::string FlightStationIndex(TMeteoDataRecords& mdr, const std::string& fallback) {
    // The flight's own value wins. The settings value is used only when the flight's value reads
    // back as an empty string.
    std::string idx = mdr.GetOptionalDOREAsString(kOptLayersStationIndex);
    return idx.empty() ? fallback : idx;
}

// The newest sample the flight's messages may use: the collector's newest samples are still smoothed.
int32_t SettledTop(TMeteoDataRecords& mdr, int32_t up) {
    // Each message built from this index ignores the newest samples. Without an owner, or when the
    // collector is not flying, the top is the last ascending sample. While flying, the top drops
    // back by SplineNCW() + 1: with up = 100 and SplineNCW() = 5, the top is 94.
    const IMeteoRecordsOwner* owner = mdr.Owner();
    int32_t a = up - 1;
    if (owner != nullptr && owner->CollectorState() == dcsFly) a = up - (owner->SplineNCW() + 1);
    // This guards against a non-positive drop: the result then falls back to two below up.
    if (a >= up) a = up - 2;
    return a;
}

}  // namespace

// With null options every field keeps its struct default. Otherwise each key falls back to that
// default when it is absent. All three settings types read the same station-index key.
TLayerWindSettings TLayerWindSettings::Read(TOptions* o) {
    TLayerWindSettings s;
    if (o == nullptr) return s;
    s.word = o->GetString(kOptLayerWord, s.word);
    s.header1 = o->getBooleanDef(kOptLayerHeader1, s.header1);
    s.header1Text = o->GetString(kOptLayerHeader1Text, s.header1Text);
    s.header2 = o->getBooleanDef(kOptLayerHeader2, s.header2);
    s.header2Text = o->GetString(kOptLayerHeader2Text, s.header2Text);
    s.endLine = o->getBooleanDef(kOptLayerEndLine, s.endLine);
    s.endText = o->GetString(kOptLayerEndText, s.endText);
    s.lineMs = o->getBooleanDef(kOptLayerLineMs, s.lineMs);
    s.lineKmh = o->getBooleanDef(kOptLayerLineKmh, s.lineKmh);
    s.heightAndReason = o->getBooleanDef(kOptLayerHeightAndReason, s.heightAndReason);
    s.dataOnNewLine = o->getBooleanDef(kOptLayerDataOnNewLine, s.dataOnNewLine);
    s.useSlash = o->getBooleanDef(kOptLayerUseSlash, s.useSlash);
    s.stationIndex = o->GetString(kOptLayersStationIndex, s.stationIndex);
    return s;
}

TGroundLayerSettings TGroundLayerSettings::Read(TOptions* o) {
    TGroundLayerSettings s;
    if (o == nullptr) return s;
    s.header1 = o->getBooleanDef(kOptGroundHeader1, s.header1);
    s.header1Text = o->GetString(kOptGroundHeader1Text, s.header1Text);
    s.header2 = o->getBooleanDef(kOptGroundHeader2, s.header2);
    s.header2Text = o->GetString(kOptGroundHeader2Text, s.header2Text);
    s.endLine = o->getBooleanDef(kOptGroundEndLine, s.endLine);
    s.endText = o->GetString(kOptGroundEndText, s.endText);
    s.stationIndex = o->GetString(kOptLayersStationIndex, s.stationIndex);
    return s;
}

TStormSettings TStormSettings::Read(TOptions* o) {
    TStormSettings s;
    if (o == nullptr) return s;
    s.enabled = o->getBooleanDef(kOptStormEnabled, s.enabled);
    s.prefix = o->GetString(kOptStormPrefix, s.prefix);
    s.speed = o->getflodef(kOptStormSpeed, s.speed);
    s.topHeight = o->getflodef(kOptStormTopHeight, s.topHeight);
    s.stationIndex = o->GetString(kOptLayersStationIndex, s.stationIndex);
    return s;
}

// ---- group coders ----

std::string CodeTensWind(double directionDeg, double speed, bool carry) {
    // The direction is coded in tens of degrees: 270° gives 27, and 3° rounds to 0, which the next
    // step turns into 36.
    int64_t dd = RoundToInt(directionDeg / 10.0);
    // North is 36: "00" would read as a calm, and a calm too is written 36.
    if (dd == 0) dd = 36;
    int64_t ff = RoundToInt(speed);
    // With carry, speeds of 100 and above are written as speed − 100 with 50 added to the
    // direction tens. For example, 123 from 270° gives "7723". Without carry the speed keeps all
    // its digits, giving "27123".
    if (carry && ff >= 100) {
        ff -= 100;
        dd += 50;
    }
    return AtLeastDigits(dd, 2) + AtLeastDigits(ff, 2);
}

std::string CodeLayerWindMs(const TLayerWind& w) {
    return CodeTensWind(w.direction, w.speed, false);
}

std::string CodeLayerWindKmh(const TLayerWind& w) {
    // The speed is converted to km/h before coding, so high speeds take the carry. For example, 30
    // m/s becomes 108 km/h, and from 270° that is coded "7708".
    return CodeTensWind(w.direction, RoundHalfEven(w.speed * kKmhPerMs), true);
}

std::string CodeStormHeight(double heightM) {
    // The height is coded in tens of metres after a leading 6. For example, 1234 m gives 123,
    // coded "60123".
    return "6" + AtLeastDigits(RoundToInt(heightM / 10.0), 4);
}

std::string CodeStormWind(double speedMs, double directionDeg) {
    // The storm wind always uses the carry form. For example, 25 m/s from 270° gives "62725".
    return "6" + CodeTensWind(directionDeg, speedMs, true);
}

// ---- layer wind ----

std::optional<TLayerWind> LayerMeanWind(TMeteoDataRecords& mdr, int32_t i, double h) {
    // Index i must have a lower neighbour, so 0 and indexes past the end give no wind. The point
    // at height h is interpolated between samples i − 1 and i.
    if (i < 1 || i >= mdr.Count()) return std::nullopt;
    zpUniPacket lo = mdr.Data[static_cast<size_t>(i - 1)];
    zpUniPacket up = mdr.Data[static_cast<size_t>(i)];
    zpUniPacket first = mdr.Data.front();
    const double hl = lo.HeightTelegram();
    const double hu = up.HeightTelegram();
    auto at = [&](double vu, double vl) { return LinearInterpolation(h, vu, vl, hu, hl); };
    const double x = at(up.filtECEF_X_m, lo.filtECEF_X_m);
    const double y = at(up.filtECEF_Y_m, lo.filtECEF_Y_m);
    const double z = at(up.filtECEF_Z_m, lo.filtECEF_Z_m);
    // Time runs from the first sample, so the result is the mean velocity over the whole track
    // from launch up to height h, not the wind inside the layer.
    const double dt = at(up.SRC.SpecTime, lo.SRC.SpecTime) - first.SRC.SpecTime;
    // A layer passed in no time (or with damaged times) has no mean velocity.
    if (!(dt > 0) || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return std::nullopt;
    const double vx = (x - first.filtECEF_X_m) / dt;
    const double vy = (y - first.filtECEF_Y_m) / dt;
    const double vz = (z - first.filtECEF_Z_m) / dt;
    const TGeodeticPoint g = EcefToGeodetic(x, y, z);
    const double phi = g.lat * kPi / 180.0;
    const double lambda = g.lon * kPi / 180.0;
    // The ECEF velocity is projected onto the local north and east axes at the interpolated
    // point's latitude and longitude.
    const double north =
        -std::sin(phi) * std::cos(lambda) * vx - std::sin(phi) * std::sin(lambda) * vy + std::cos(phi) * vz;
    const double east = -std::sin(lambda) * vx + std::cos(lambda) * vy;
    const double speed = std::sqrt(north * north + east * east);
    // The track moves with the wind: the wind comes from the opposite side.
    double dir = std::atan2(east, north) - kPi;
    if (dir < 0) dir += 2 * kPi;
    const TWind w = RoundWind(speed, dir * 180.0 / kPi, 0, 0);
    if (!std::isfinite(w.speed) || !std::isfinite(w.direction)) return std::nullopt;
    return TLayerWind{w.speed, w.direction};
}

// The level table only gates the message: if it cannot be built, nothing is appended. Both lines
// are assembled first, and Stream grows only at the end.
bool LayerWindExportToStream(TMeteoDataRecords* MDR, std::vector<uint8_t>& Stream,
                             const TLayerWindSettings& s) {
    if (MDR == nullptr) return false;
    TMeteoDataRecords& mdr = *MDR;
    TMeteoDataRecordsLock lock(mdr);
    if (mdr.Count() <= kFewestSamples) return false;
    // With neither line chosen there is nothing to write, so no message is made.
    if (!s.lineMs && !s.lineKmh) return false;
    TAE3EXPREcords table;
    if (!BuildLevelTable(mdr, table, true, TLevelTableSettings::Read(mdr.Env().Options))) return false;
    const int32_t up = AscendingCount(mdr);
    if (up < 1) return false;

    // T is a space, the day and hour of the collection start, then a 0.
    const std::string T = FormatDateTime(" ddhh", mdr.FCollectStartTime_TLGTIME_kn()) + "0";
    std::string lineA;
    std::string lineB;
    // The index i only moves forward across layers, so kWindLayers must be in ascending height.
    // Each layer uses the first sample above it, and the `!(…>…)` test also steps over samples
    // whose height is NaN.
    int32_t i = 1;
    for (const TWindLayer& layer : kWindLayers) {
        while (i < up && !(mdr.Data[static_cast<size_t>(i)].HeightTelegram() > layer.height)) ++i;
        // No sample above the layer within the ascent means no wind for that layer. The same
        // happens if LayerMeanWind rejects it; the layer then becomes slashes or is omitted.
        const std::optional<TLayerWind> w = i < up ? LayerMeanWind(mdr, i, layer.height) : std::nullopt;
        if (!w) {
            if (s.useSlash) {
                lineA += " /////";
                lineB += " /////";
            }
            continue;
        }
        // Each group is the layer's code followed by the coded wind. Line A holds m/s and line B
        // holds km/h from the same mean wind.
        const std::string k = std::to_string(layer.code);
        lineA += " " + k + CodeLayerWindMs(*w);
        lineB += " " + k + CodeLayerWindKmh(*w);
    }

    std::vector<uint8_t> out;
    // An empty word setting falls back to the built-in default word.
    const std::string word = s.word.empty() ? std::string("СЛОЙ") : s.word;
    // With dataOnNewLine the word stands on its own line, and the index and time open the next
    // line.
    const std::string head =
        word + (s.dataOnNewLine ? "\r\n" : " ") + FlightStationIndex(mdr, s.stationIndex) + T;
    if (s.header1) AppendCp1251Line(out, s.header1Text);
    if (s.header2)
        AppendCp1251Line(out, s.header2Text + " " + mdr.FCollectStartTime_TLGTIME_SynoptTimeFmt1());
    if (s.lineMs) AppendCp1251Line(out, head + lineA + "=");
    if (s.lineKmh) AppendCp1251Line(out, head + lineB + "=");
    if (s.endLine) AppendCp1251Line(out, s.endText);
    // The extra line gives the height of the last ascending sample, rounded to whole metres,
    // followed by the flight's termination reason.
    if (s.heightAndReason) {
        zpUniPacket last = mdr.Data[static_cast<size_t>(up - 1)];
        AppendCp1251Line(out, fmt::format("максимальная высота {:.0f} {}=", last.HeightTelegram(),
                                          mdr.AttrGet_FlyTermReasonID()));
    }
    Stream.insert(Stream.end(), out.begin(), out.end());
    return true;
}

// ---- ground layer ----

namespace {

// One row of the ground layer at relative height z (m above the station) between samples j − 1 and j.
std::string GroundLayerRow(TMeteoDataRecords& mdr, int32_t j, double z, double tableHeight, double hs) {
    // Pressure, temperature, humidity, speed and dew point are interpolated in height above the
    // station. The direction is the upper sample's as stored.
    zpUniPacket lo = mdr.Data[static_cast<size_t>(j - 1)];
    zpUniPacket up = mdr.Data[static_cast<size_t>(j)];
    const double zl = lo.HeightTelegram() - hs;
    const double zu = up.HeightTelegram() - hs;
    auto at = [&](double vu, double vl) { return LinearInterpolation(z, vu, vl, zu, zl); };
    const double p = at(up.valPressure, lo.valPressure);
    const double t = at(up.filtTEMPgrad_radc, lo.filtTEMPgrad_radc);
    const double u = at(up.filtHUMpers, lo.filtHUMpers);
    const double v = at(up.Vwind, lo.Vwind);
    const double td = at(up.DewPoint, lo.DewPoint);
    const TWind w = RoundWind(v, up.VaGrad, 0, 0);
    // The columns are the table height in tens of metres, pressure, speed, direction, temperature,
    // humidity and the dew-point depression t − td.
    return fmt::format("{:3d} {:6.1f} {:2d} {:3d} {:5.1f} {:3d} {:4.1f}", RoundToInt(tableHeight / 10.0), p,
                       RoundToInt(w.speed), RoundToInt(w.direction), t, RoundToInt(u), t - td);
}

}  // namespace

// Rows are collected in a local buffer and appended to Stream only after the whole message is
// complete.
bool GroundLayerExportToStream(TMeteoDataRecords* MDR, std::vector<uint8_t>& Stream,
                               const TGroundLayerSettings& s) {
    if (MDR == nullptr) return false;
    TMeteoDataRecords& mdr = *MDR;
    TMeteoDataRecordsLock lock(mdr);
    if (mdr.Count() <= kFewestSamples) return false;
    TAE3EXPREcords table;
    // Without a level table there is no message: nothing is written (the headings included).
    if (!BuildLevelTable(mdr, table, true, TLevelTableSettings::Read(mdr.Env().Options))) return false;
    const int32_t up = AscendingCount(mdr);
    if (up < 1) return false;

    std::vector<uint8_t> out;
    if (s.header1) AppendCp1251Line(out, s.header1Text);
    if (s.header2)
        AppendCp1251Line(out, s.header2Text + " " + mdr.FCollectStartTime_TLGTIME_SynoptTimeFmt1());
    AppendCp1251Line(out, fmt::format("ПРИЗЕМНЫЙ СЛОЙ  {} {}", FlightStationIndex(mdr, s.stationIndex),
                                      FormatDateTime("ddhh", mdr.FCollectStartTime_TLGTIME_kn()) + "1"));

    // Heights are measured above the station, whose height comes from the flight's ground info.
    const double hs = mdr.AttrGet_OngroundInfoHeight();
    const double z0 = mdr.Data.front().HeightTelegram() - hs;
    // Table heights below the first sample cannot be interpolated and are skipped from the start.
    int n = 0;
    while (n < kStationHeightCount && kStationHeights[n] < z0) ++n;
    // Each sample emits a row for every table height it has reached. This stops when the ascent or
    // the table runs out, so heights never reached produce no row.
    for (int32_t j = 0; j < up && n < kStationHeightCount; ++j) {
        const double zj = mdr.Data[static_cast<size_t>(j)].HeightTelegram() - hs;
        while (n < kStationHeightCount && zj >= kStationHeights[n]) {
            // Sample 0 has no lower neighbour. A table height exactly at the first sample is
            // consumed without a row.
            if (j > 0)
                AppendCp1251Line(out, GroundLayerRow(mdr, j, kStationHeights[n], kStationHeights[n], hs));
            ++n;
        }
    }
    // The last line takes the "=" right after its last value.
    if (out.size() > 2) out.resize(out.size() - 2);
    AppendCp1251Line(out, "=");
    if (s.endLine) AppendCp1251Line(out, s.endText);
    Stream.insert(Stream.end(), out.begin(), out.end());
    return true;
}

// ---- storm ----

int32_t TStormScanCache::Start(const TMeteoDataRecords* records, int32_t upCount, const TStormSettings& s) {
    // The mutex serialises checks that run through the shared registry cache.
    const std::lock_guard<std::mutex> hold(m_);
    // A different flight or changed thresholds invalidate the saved position, and the scan
    // restarts at 0.
    if (records != records_ || s.speed != speed_ || s.topHeight != topHeight_) return 0;
    // A shrunken ascent also restarts the scan. The second test ensures the resumed scan has at
    // least one sample before the unchecked tail.
    if (upCount < upCount_ || upCount < start_ + kStormCheckTail) return 0;
    return start_;
}

void TStormScanCache::Remember(const TMeteoDataRecords* records, int32_t upCount, const TStormSettings& s,
                               int32_t start) {
    const std::lock_guard<std::mutex> hold(m_);
    records_ = records;
    upCount_ = upCount;
    speed_ = s.speed;
    topHeight_ = s.topHeight;
    start_ = start;
}

bool StormCanExport(TMeteoDataRecords* MDR, const TStormSettings& s, TStormScanCache* cache) {
    if (MDR == nullptr || !s.enabled) return false;
    TMeteoDataRecords& mdr = *MDR;
    TMeteoDataRecordsLock lock(mdr);
    // The last kStormCheckTail ascending samples are never checked, so a check sees only samples
    // that will not change.
    if (mdr.Count() < 2) return false;
    const int32_t up = AscendingCount(mdr);
    const int32_t last = up - kStormCheckTail;
    // Only the collector's own flight grows between checks; archived flights are scanned whole.
    if (mdr.Owner() == nullptr) cache = nullptr;
    const int32_t start = cache != nullptr ? cache->Start(&mdr, up, s) : 0;
    // The scan stops at the first sample above the height limit (no storm) or at the first sample
    // faster than the threshold (storm). Either stop is remembered, so a found storm stays found
    // on later checks.
    for (int32_t b = start; b <= last; ++b) {
        zpUniPacket p = mdr.Data[static_cast<size_t>(b)];
        // A stop above the height limit stays a stop: the next check resumes right there.
        if (p.HeightTelegram() > s.topHeight) {
            if (cache != nullptr) cache->Remember(&mdr, up, s, b);
            return false;
        }
        if (p.Vwind > s.speed) {
            if (cache != nullptr) cache->Remember(&mdr, up, s, b);
            return true;
        }
    }
    // A full scan with no stop resumes next time at the first sample not yet checked.
    if (cache != nullptr) cache->Remember(&mdr, up, s, std::max(0, up - kStormCheckTail));
    return false;
}

// This writes the storm text for the first sample up to the settled top whose wind exceeds the
// threshold. A sample above the height limit ends the search with no text.
bool StormExportToStream(TMeteoDataRecords* MDR, std::vector<uint8_t>& Stream, const TStormSettings& s) {
    if (MDR == nullptr) return false;
    TMeteoDataRecords& mdr = *MDR;
    TMeteoDataRecordsLock lock(mdr);
    const int32_t up = AscendingCount(mdr);
    const int32_t a = SettledTop(mdr, up);
    // The search needs at least one settled sample besides sample 0.
    if (a <= 0) return false;
    for (int32_t b = 0; b <= a; ++b) {
        zpUniPacket p = mdr.Data[static_cast<size_t>(b)];
        const double h = p.HeightTelegram();
        if (h > s.topHeight) return false;
        if (!(p.Vwind > s.speed)) continue;
        // The text is the prefix, the settings station index, the day and hour followed by 3, the
        // fixed group 11111, the height group and the wind group. For example, 1234 m at 25 m/s
        // from 270° ends in "60123 62725".
        const std::string text = fmt::format("{} {} {}3 11111 {} {}", s.prefix, s.stationIndex,
                                             FormatDateTime("ddhh", mdr.FCollectStartTime_TLGTIME_kn()),
                                             CodeStormHeight(h), CodeStormWind(p.Vwind, p.VaGrad));
        // The text is appended directly to Stream, as a single unterminated piece.
        AppendCp1251(Stream, text);
        return true;
    }
    return false;
}

// ---- registration ----

namespace {

// Each procedure re-reads its settings from the options on every call, so option changes apply to
// the next message.
bool MakeLayerWind(TMeteoDataRecords* MDR, std::vector<uint8_t>& Stream, TOptions* o) {
    return LayerWindExportToStream(MDR, Stream, TLayerWindSettings::Read(o));
}
bool MakeGroundLayer(TMeteoDataRecords* MDR, std::vector<uint8_t>& Stream, TOptions* o) {
    return GroundLayerExportToStream(MDR, Stream, TGroundLayerSettings::Read(o));
}
bool MakeStorm(TMeteoDataRecords* MDR, std::vector<uint8_t>& Stream, TOptions* o) {
    return StormExportToStream(MDR, Stream, TStormSettings::Read(o));
}

}  // namespace

void RegisterLayerFormats(TFormatController* controller) {
    if (controller == nullptr) return;
    controller->RegisterFormat(TextProductRecord(*controller, kLayerWindFormatID, MakeLayerWind));
    controller->RegisterFormat(TextProductRecord(*controller, kGroundLayerFormatID, MakeGroundLayer));
    // The storm entry keeps the common text procedures and replaces only its can-export check.
    TFormatRegisterRecord storm = TextProductRecord(*controller, kStormFormatID, MakeStorm);
    const TFormatController* c = controller;
    // One cache per registry: the main window's checks of the collector's flight resume where they ended.
    auto cache = std::make_shared<TStormScanCache>();
    // The controller is captured by raw pointer and must outlive this record. The record index
    // argument is ignored, and the options are re-read on every check.
    storm.Proc_FormatCanExport = [c, cache](TMeteoDataRecords* MDR, int32_t) {
        return StormCanExport(MDR, TStormSettings::Read(c->Options()), cache.get());
    };
    controller->RegisterFormat(storm);
}

}  // namespace qm
