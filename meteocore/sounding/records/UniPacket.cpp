// Packet operations and the byte codecs of the packed sample records.
#include "meteocore/sounding/records/UniPacket.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <numbers>
#include <span>

#include "meteocore/base/ByteStream.h"
#include "meteocore/base/Utf16.h"
#include "meteocore/sounding/math/MathConstants.h"
#include "meteocore/sounding/math/Mathematics.h"

namespace qm {

namespace {

// The wind formulas of the program use this value of pi; stored directions depend on it.
constexpr double kNoGeopotentialCache = -9999.0;
// The decoder's "no coordinate" mark.
constexpr double kInvalidEcef = 4294967295.0;

template <class T>
void WriteRaw(ByteWriter& w, const T& rec) {
    w.bytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&rec), sizeof(T)));
}

// Reads the record's bytes and turns each Boolean byte listed into 0 or 1, so no bool holds another value.
template <class T>
T ReadRaw(ByteReader& r, const char* field, std::initializer_list<size_t> boolOffsets, size_t boolRun = 1) {
    const auto raw = r.bytes(sizeof(T), field);
    uint8_t buf[sizeof(T)];
    std::memcpy(buf, raw.data(), sizeof(T));
    for (const size_t off : boolOffsets)
        for (size_t i = 0; i < boolRun; ++i) buf[off + i] = buf[off + i] != 0 ? 1 : 0;
    T rec;
    std::memcpy(static_cast<void*>(&rec), buf, sizeof(T));
    return rec;
}

template <size_t N>
std::string FixedText(const char16_t (&field)[N]) {
    uint8_t bytes[N * 2];
    std::memcpy(bytes, field, sizeof(bytes));
    ByteReader r(bytes, "text");
    return ReadUtf16Fixed(r, N, "text");
}

template <size_t N>
void SetFixedText(char16_t (&field)[N], std::string_view utf8) {
    ByteWriter w;
    WriteUtf16Fixed(w, utf8, N);
    std::memcpy(field, w.data().data(), N * 2);
}

}  // namespace

void TSrcUniData::resetECEF() {
    srcECEF_X_m = 0;
    srcECEF_Y_m = 0;
    srcECEF_Z_m = 0;
}

// No navigation is marked by the decoder zeroing all three coordinates (resetECEF). "None positive"
// would also take every real position with X, Y and Z all negative (the South Pacific west of 90° W)
// for a missing one, so only zeros, or values that are not numbers, count.
bool TSrcUniData::isZeroECEF() const {
    const double x = srcECEF_X_m, y = srcECEF_Y_m, z = srcECEF_Z_m;
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return true;
    return x == 0 && y == 0 && z == 0;
}

bool TSrcUniData::isFFFECEF() const {
    return srcECEF_X_m == kInvalidEcef && srcECEF_Y_m == kInvalidEcef && srcECEF_Z_m == kInvalidEcef;
}

void TSrcUniData::srcspd_check_ranges() {
    auto limit = [](double v) { return v > 90.0 ? 90.0 : (v <= -90.0 ? -90.0 : v); };
    srcspdECEF_X_m = limit(srcspdECEF_X_m);
    srcspdECEF_Y_m = limit(srcspdECEF_Y_m);
    srcspdECEF_Z_m = limit(srcspdECEF_Z_m);
}

void zpUniPacket::VaSetRad(double value) {
    VaRad = value;
    VaGrad = value * 180.0 / kPi7;
}

double zpUniPacket::Height_Geopotential() {
    const double h = HeightCorrected;
    if (_hgp_cache_scrheight == h) return _hgp_cache_value;
    const double gp = GeopotentialHeight(Latitude * kDegToRad, h);
    _hgp_cache_value = gp;
    _hgp_cache_scrheight = h;
    return gp;
}

double zpUniPacket::HeightForGraph(bool heightTelegGraphics) {
    return heightTelegGraphics ? HeightCorrected : Height_Geopotential();
}

double zpUniPacket::HDataHeigh(bool gpmForHdata) {
    return gpmForHdata ? Height_Geopotential() : HeightCorrected;
}

double zpUniPacket::CalculateUniField(uint32_t calcId) {
    return calcId == 1 ? Height_Geopotential() : 0.0;
}

double zpUniPacket::CalculateAirDensity() const {
    // Dry air and water vapour as ideal gases: rho = (p - e)/(Rd T) + e/(Rv T), pressures in Pa.
    const double t = SRC.valTEMPgrad_radc + 273.15;
    const double e = 100.0 * SaturationVaporPressure(SRC.valTEMPgrad_radc);
    const double p = valPressure * 100.0;
    return (p - e) / (kGasConstantDryAir * t) + e / (kGasConstantVapour * t);
}

void zpUniPacket::CopyFromStationPuni(const zpUniPStationRec& s) {
    SRC.valTEMPgrad_src = s.valTEMPgrad_src;
    SRC.valTEMPgrad_radc = s.valTEMPgrad_radc;
    SRC.valTEMPradcorr = s.valTEMPradcorr;
    SRC.valHUMpers_src = s.valHUMpers_src;
    filtTEMPgrad_src = s.filtTEMPgrad_src;
    filtTEMPgrad_radc = s.filtTEMPgrad_radc;
    filtHUMpers = s.filtHUMpers;
    _hgp_cache_scrheight = s._hgp_cache_scrheight;
    _hgp_cache_value = s._hgp_cache_value;
    Vx = s.Vx;
    Vy = s.Vy;
    Vz = s.Vz;
    VaRad = s.VaRad;
    VaGrad = s.VaGrad;
    VaPlain = s.VaPlain;
    VaPlainGrad = s.VaPlainGrad;
    Vwind = s.Vwind;
    Vup = s.Vup;
    Vnorth = s.Vnorth;
    Veast = s.Veast;
    Voutlimit = s.Voutlimit;
    Vlimit = s.Vlimit;
    spGradTemp = s.spGradTemp;
    spGradHumi = s.spGradHumi;
    slowattr_id = s.slowattr_id;
    slowattr_val = s.slowattr_val;
    valPressure = s.valPressure;
    valPressureMeasured = s.valPressureMeasured;
    tunerFreq = s.tunerFreq;
    tunerRSSI1 = s.tunerRSSI1;
    tunerRSSI2 = s.tunerRSSI2;
    tunerRSSIDBM = s.tunerRSSIDBM;
    TTemp1 = s.TTemp1;
    TTemp2 = s.TTemp2;
    Tbase = s.Tbase;
    THym1 = s.THym1;
    THym2 = s.THym2;
    SatCountGL = s.SatCountGL;
    isTimeValid = s.isTimeValid;
    gpsFix = s.gpsFix;
    PrecisionXZ = s.PrecisionXZ;
    PrecisionY = s.PrecisionY;
    SatCount = s.SatCount;
    DewPoint = s.DewPoint;
    DeltaTimeAtTicks = s.DeltaTimeAtTicks;
    DeltaTimeOrig = s.DeltaTimeOrig;
    // The wind is given as the direction it blows from; the components point where it blows to.
    Vnorth = std::cos(VaRad + kPi7) * Vwind;
    Veast = std::sin(VaRad + kPi7) * Vwind;
    _hgp_cache_scrheight = kNoGeopotentialCache;
}

std::string TProbeParams::GetSerial() const {
    return FixedText(Serial);
}
std::string TProbeParams::GetSensorSerial() const {
    return FixedText(SensorSerial);
}
std::string TProbeParams::GetDate() const {
    return FixedText(Date);
}
void TProbeParams::SetSerial(std::string_view utf8) {
    SetFixedText(Serial, utf8);
}
void TProbeParams::SetSensorSerial(std::string_view utf8) {
    SetFixedText(SensorSerial, utf8);
}
void TProbeParams::SetDate(std::string_view utf8) {
    SetFixedText(Date, utf8);
}

// TSrcUniData, 121 bytes:
//   0 f64 srcECEF_X_m    8 f64 srcECEF_Y_m   16 f64 srcECEF_Z_m
//  24 f64 srcspdECEF_X_m 32 f64 ..._Y_m      40 f64 ..._Z_m
//  48 u16×4 Time         56 f64 dataquality  64 f64 SpecTime
//  72 f64 valTEMPgrad_src  80 f64 valTEMPgrad_radc  88 f64 valTEMPradcorr  96 f64 valHUMpers_src
// 104 u8 ValidCRC       105 i64 Ticks       113 f64 flytime
void WriteSrcUniData(ByteWriter& w, const TSrcUniData& rec) {
    WriteRaw(w, rec);
}

TSrcUniData ReadSrcUniData(ByteReader& r) {
    return ReadRaw<TSrcUniData>(r, "TSrcUniData", {offsetof(TSrcUniData, ValidCRC)});
}

// zpUniPacket, 904 bytes (every field little-endian, no padding):
//   0 TSrcUniData SRC (121)   121 f64×3 filtECEF   145 f64 filtTEMPgrad_src  153 f64 filtTEMPgrad_radc
// 161 f64 filtHUMpers  169 f64 Latitude  177 f64 Longitude  185 f64 HeightWgs84  193 f64 HeightCorrected
// 201 f64 HeightCorrection  209 f64 pdDownRange  217 f64 pdazimuth  225 f64 pdElevationAngle
// 233 f64 RelativeHeight  241 f64 _hgp_cache_scrheight  249 f64 _hgp_cache_value  257 f64×3 Vx Vy Vz
// 281 f64 VaRad  289 VaGrad  297 VaPlain  305 VaPlainGrad  313 Vwind  321 Vup  329 Vnorth  337 Veast
// 345 u8 Voutlimit  346 f64 Vlimit  354 spGradTemp  362 spGradHumi  370 u8 slowattr_id  371 f64 slowattr_val
// 379 f64 valPressure  387 f64 valPressureMeasured  395 u32 tunerFreq  399 u16 RSSI1  401 u16 RSSI2
// 403 f64 tunerRSSIDBM  411 f64×5 TTemp1 TTemp2 Tbase THym1 THym2  451 u8 SatCountGL  452 u8 isTimeValid
// 453 u8 gpsFix  454 u8 PrecisionXZ  455 u8 PrecisionY  456 u8 SatCount  457 f64 DewPoint
// 465 f64 DeltaTimeAtTicks  473 f64 DeltaTimeOrig  481 f64×11 WindGradients  569 u8×11 WindGradientsOF
// 580 f64×4 Prognoz_Wind/WindD/Hum/Temp  612 u32 time2_SysTick  616 f64 time2_RcvdDTime
// 624 f64 _tempgrad  632 f64 _humgrad  640 f64 _tempgradc  648 u8×128 zSirtal  776 u8×128 zMK3
void WriteUniPacket(ByteWriter& w, const zpUniPacket& rec) {
    WriteRaw(w, rec);
}

zpUniPacket ReadUniPacket(ByteReader& r) {
    zpUniPacket p =
        ReadRaw<zpUniPacket>(r, "zpUniPacket",
                             {offsetof(zpUniPacket, SRC) + offsetof(TSrcUniData, ValidCRC),
                              offsetof(zpUniPacket, Voutlimit), offsetof(zpUniPacket, isTimeValid)});
    // The gradient flags are a run of 11 Booleans: normalise them through a byte copy as well.
    uint8_t flags[11];
    std::memcpy(flags, reinterpret_cast<const uint8_t*>(&p) + offsetof(zpUniPacket, WindGradientsOF), 11);
    for (uint8_t& f : flags) f = f != 0 ? 1 : 0;
    std::memcpy(reinterpret_cast<uint8_t*>(&p) + offsetof(zpUniPacket, WindGradientsOF), flags, 11);
    return p;
}

// zpUniPStationRec, 296 bytes: f64×20 (valTEMPgrad_src .. Veast) at 0..152, 160 u8 Voutlimit,
// 161 f64×3 Vlimit spGradTemp spGradHumi, 185 u8 slowattr_id, 186 f64×3 slowattr_val valPressure
// valPressureMeasured, 210 u32 tunerFreq, 214 u16 RSSI1, 216 u16 RSSI2, 218 f64×6 tunerRSSIDBM TTemp1
// TTemp2 Tbase THym1 THym2, 266 u8×6 SatCountGL isTimeValid gpsFix PrecisionXZ PrecisionY SatCount,
// 272 f64×3 DewPoint DeltaTimeAtTicks DeltaTimeOrig.
void WriteStationRec(ByteWriter& w, const zpUniPStationRec& rec) {
    WriteRaw(w, rec);
}

zpUniPStationRec ReadStationRec(ByteReader& r) {
    return ReadRaw<zpUniPStationRec>(
        r, "zpUniPStationRec",
        {offsetof(zpUniPStationRec, Voutlimit), offsetof(zpUniPStationRec, isTimeValid)});
}

// TProbeParams, 152 bytes: 0 UTF-16×16 Serial, 32 UTF-16×16 SensorSerial, 64 UTF-16×32 Date,
// 128 f64 A, 136 f64 B, 144 f64 C.
void WriteProbeParams(ByteWriter& w, const TProbeParams& rec) {
    WriteUtf16Fixed(w, rec.GetSerial(), 16);
    WriteUtf16Fixed(w, rec.GetSensorSerial(), 16);
    WriteUtf16Fixed(w, rec.GetDate(), 32);
    w.f64(rec.A);
    w.f64(rec.B);
    w.f64(rec.C);
}

TProbeParams ReadProbeParams(ByteReader& r) {
    return ReadRaw<TProbeParams>(r, "TProbeParams", {});
}

}  // namespace qm
