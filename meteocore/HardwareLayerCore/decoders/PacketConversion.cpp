// Conversion of checked sonde packets of every type into zpUniPacket.
#include "meteocore/HardwareLayerCore/decoders/PacketConversion.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>

#include "meteocore/HardwareLayerCore/decoders/SondePackets.h"
#include "meteocore/sounding/math/Mathematics.h"

namespace qm {

namespace {

// Seconds in a day. Used to wrap the local time of day into one day and to turn seconds of day
// into a TDateTime day fraction.
constexpr double kDaySeconds = 86400.0;

struct TClock {
    int hour = 0, minute = 0, second = 0;
    double millisecond = 0;
};

// Shifts the UTC clock by the zone offset into local seconds of day in [0, 86400), stores them as
// SpecTime and splits the whole seconds into hour, minute and second. The millisecond slot keeps
// the rounded UTC millisecond. Example: 23:30:15 UTC at +3 h gives 95415 s, which wraps to 9015 s,
// i.e. 02:30:15.
void SetTimeOfDay(zpUniPacket& p, const TClock& utc, const TSondeConvertContext& ctx) {
    const double utcSeconds = utc.hour * 3600.0 + utc.minute * 60.0 + utc.second + utc.millisecond / 1000.0;
    // Whole seconds of the zone offset, so half-hour zones convert too.
    double local = std::fmod(utcSeconds + ctx.utcOffsetHours * 3600.0, kDaySeconds);
    // fmod keeps the sign of its first argument, so a negative offset shortly after midnight UTC
    // yields a negative remainder. That remainder is moved back into the day here; for example,
    // 00:10 UTC at −3 h gives −10200 s, which becomes 76200 s (21:10).
    if (local < 0) local += kDaySeconds;
    p.SRC.SpecTime = local;
    const auto whole = static_cast<int>(std::floor(local));
    p.SRC.Time[0] = static_cast<uint16_t>(whole / 3600);
    p.SRC.Time[1] = static_cast<uint16_t>(whole / 60 % 60);
    p.SRC.Time[2] = static_cast<uint16_t>(whole % 60);
    p.SRC.Time[3] = static_cast<uint16_t>(std::lround(utc.millisecond));
}

// Stores position and velocity in the source fields, checks the velocity ranges after storing it,
// and copies the position unchanged into the filtered fields. PositionUsed is set only through
// this path.
void SetPosition(TConvertedSondePacket& out, double x, double y, double z, double vx, double vy, double vz) {
    TSrcUniData& s = out.Puni.SRC;
    s.srcECEF_X_m = x;
    s.srcECEF_Y_m = y;
    s.srcECEF_Z_m = z;
    s.srcspdECEF_X_m = vx;
    s.srcspdECEF_Y_m = vy;
    s.srcspdECEF_Z_m = vz;
    s.srcspd_check_ranges();
    out.Puni.filtECEF_X_m = x;
    out.Puni.filtECEF_Y_m = y;
    out.Puni.filtECEF_Z_m = z;
    out.PositionUsed = true;
}

// One temperature goes to both source and both filtered temperature fields, one humidity to the
// source and filtered humidity, and one pressure to both pressure fields.
void SetMeasured(zpUniPacket& p, double temperature, double humidity, double pressure) {
    p.SRC.valTEMPgrad_src = temperature;
    p.SRC.valTEMPgrad_radc = temperature;
    p.SRC.valHUMpers_src = humidity;
    p.filtTEMPgrad_src = temperature;
    p.filtTEMPgrad_radc = temperature;
    p.filtHUMpers = humidity;
    p.valPressure = pressure;
    p.valPressureMeasured = pressure;
}

// The type 1–2 sensors: temperature from the resistance, humidity from the output word.
void SetSensorValues(zpUniPacket& p, double tempR, double uOut, const TSondeConvertContext& ctx) {
    // If any calibration coefficient is zero, the measured fields keep their zero-record values. A
    // zero A would also divide by zero in the resistance formula.
    if (ctx.probeA == 0 || ctx.probeB == 0 || ctx.probeC == 0) return;
    const double t = SensorTemperatureFromResistance(tempR, ctx.probeA, ctx.probeB, ctx.probeC);
    const double rh = HumidityFromSensorOutput(uOut, t);
    // A NaN or infinite result, such as from a non-positive resistance ratio, is not stored.
    // Pressure is written as 0 because this path has no pressure input.
    if (!std::isfinite(t) || !std::isfinite(rh)) return;
    SetMeasured(p, t, rh, 0);
}

// Reads the four bytes both as an unsigned number and as a float, in native byte order. Numbers
// 1–3 yield a float calibration value and 13–15 a number. Number 16 yields a date, kept only when
// the packet time is valid and the date decodes. Any other number returns p as
// default-constructed.
TSondeParameter ParameterOf(uint8_t num, const uint8_t (&value)[4], bool timeValid, double secondsOfDay) {
    TSondeParameter p;
    uint32_t number = 0;
    std::memcpy(&number, value, 4);
    float single = 0;
    std::memcpy(&single, value, 4);
    switch (num) {
        case 1:
        case 2:
        case 3:
            p.Kind = static_cast<TSondeParamKind>(num);
            p.Value = single;
            break;
        case 13:
        case 14:
        case 15:
            p.Kind = static_cast<TSondeParamKind>(num);
            p.Number = number;
            break;
        case 16:
            if (timeValid && SondeDateFromNumber(number, secondsOfDay, p.DateTime)) {
                p.Kind = TSondeParamKind::SondeDate;
                p.Number = number;
            }
            break;
        default:
            break;
    }
    return p;
}

// An element of a packed array field, read from the bytes (never through a misaligned pointer).
template <class E>
double ArrayElement(std::span<const uint8_t> bytes, size_t fieldOffset, size_t index) {
    E e;
    std::memcpy(&e, bytes.data() + fieldOffset + index * sizeof(E), sizeof(E));
    return static_cast<double>(e);
}

// Coordinates are always read as int32 elements. The velocity element type E is chosen per layout
// (int32 for the ublox packet, int16 for the Navis packet). Each value is scaled by 1/100.
template <class L, class E>
void SetN1Position(TConvertedSondePacket& out, std::span<const uint8_t> bytes) {
    constexpr size_t coord = offsetof(L, WGS84Coord);
    constexpr size_t speed = offsetof(L, WGS84Speed);
    SetPosition(out, ArrayElement<int32_t>(bytes, coord, 0) / 100.0,
                ArrayElement<int32_t>(bytes, coord, 1) / 100.0,
                ArrayElement<int32_t>(bytes, coord, 2) / 100.0, ArrayElement<E>(bytes, speed, 0) / 100.0,
                ArrayElement<E>(bytes, speed, 1) / 100.0, ArrayElement<E>(bytes, speed, 2) / 100.0);
}

// first(sizeof(T)) requires packet.size() to be at least sizeof(T); extra trailing bytes are
// ignored.
template <class T>
T Layout(std::span<const uint8_t> packet) {
    return PacketFromBytes<T>(packet.first(sizeof(T)));
}

void ConvertN1Ublox(TConvertedSondePacket& out, std::span<const uint8_t> bytes,
                    const TSondeConvertContext& ctx) {
    const auto k = Layout<zpN1Packet1>(bytes);
    zpUniPacket& p = out.Puni;
    // The hour byte keeps the hour in its low five bits and gpsFix in its top three bits. The
    // minute's top bit is the time-valid flag, so it is masked off here.
    SetTimeOfDay(p, {k.GPSFix_Hr & 0x1F, k.Act_Min & 0x7F, k.Sec, k.msec60 / 60.0}, ctx);
    p.isTimeValid = (k.Act_Min & 0x80) != 0;
    p.gpsFix = static_cast<uint8_t>(k.GPSFix_Hr >> 5);
    p.SatCount = k.SatCount;
    p.PrecisionXZ = k.PosPrecision;
    p.PrecisionY = k.VertPrecision;
    // A position is set only with 5–24 satellites. Otherwise the ECEF fields stay zero and
    // PositionUsed stays false.
    if (k.SatCount >= 5 && k.SatCount <= 24) SetN1Position<zpN1Packet1, int32_t>(out, bytes);
    SetSensorValues(p, k.TempR, k.UOutSensor, ctx);
    // The raw packet bytes are kept next to the decoded values.
    std::memcpy(p.zSirtal, bytes.data(), bytes.size());
}

void ConvertN1Navis(TConvertedSondePacket& out, std::span<const uint8_t> bytes,
                    const TSondeConvertContext& ctx) {
    const auto k = Layout<zpN1Packet2>(bytes);
    zpUniPacket& p = out.Puni;
    SetTimeOfDay(p, {k.GPSFix_Hr & 0x1F, k.Act_Min & 0x7F, k.Sec, k.msec001 * 10.0}, ctx);
    // Unlike the ublox layout, the time-valid flag here is bit 5 of the hour byte, which also
    // falls inside the three bits taken as gpsFix.
    p.isTimeValid = (k.GPSFix_Hr & 0x20) != 0;
    p.gpsFix = static_cast<uint8_t>(k.GPSFix_Hr >> 5);
    // The satellite byte packs two counts, high nibble and low nibble. For example, 0x52 gives 5
    // and 2, a total of 7, which passes the three-satellite test below.
    p.SatCount = static_cast<uint8_t>(k.SatCount >> 4);
    p.SatCountGL = static_cast<uint8_t>(k.SatCount & 0x0F);
    p.PrecisionXZ = k.PosPrecision;
    p.PrecisionY = k.VertPrecision;
    if (p.SatCount + p.SatCountGL >= 3) SetN1Position<zpN1Packet2, int16_t>(out, bytes);
    SetSensorValues(p, k.TempR, k.UOutSensor, ctx);
    std::memcpy(p.zSirtal, bytes.data(), bytes.size());
}

void ConvertKvorvan(TConvertedSondePacket& out, std::span<const uint8_t> bytes,
                    const TSondeConvertContext& ctx) {
    const auto k = Layout<TKZRN1Packet>(bytes);
    zpUniPacket& p = out.Puni;
    out.CarriesEndDecision = true;
    // All three coordinates equal to −1 mark the end-of-flight packet. Time and the parameter are
    // still decoded before the early return, and ConvertSondePacket then zeroes the record.
    out.EndOfFlight = k.posX == -1 && k.posY == -1 && k.posZ == -1;
    // The millisecond field counts 4 ms steps, so 125 gives 500 ms.
    SetTimeOfDay(p, {k.hour & 0x1F, k.minute & 0x7F, k.second, k.millisecond * 4.0}, ctx);
    p.isTimeValid = (k.hdr.pcktnum & 0x80) != 0;
    // Must follow SetTimeOfDay, because the date parameter takes its time of day from the local
    // SpecTime set there.
    out.Param = ParameterOf(k.num_param, k.add_param, p.isTimeValid, p.SRC.SpecTime);
    if (out.EndOfFlight) return;
    p.SatCount = k.sat_count;
    p.PrecisionXZ = k.accuracy_XYZ;
    p.PrecisionY = k.accuracy_V;
    // A position needs more than two satellites. Measurements are stored either way: temperature
    // and humidity scaled by 1/100, pressure by 1/10.
    if (k.sat_count > 2)
        SetPosition(out, k.posX / 100.0, k.posY / 100.0, k.posZ / 100.0, k.speed_X / 100.0, k.speed_Y / 100.0,
                    k.speed_Z / 100.0);
    SetMeasured(p, k.temp / 100.0, k.humid / 100.0, k.pressure / 10.0);
}

void ConvertKvorvanNmea(TConvertedSondePacket& out, std::span<const uint8_t> bytes,
                        const TSondeConvertContext& ctx) {
    const auto k = Layout<TKZRN1NMEAPacket>(bytes);
    zpUniPacket& p = out.Puni;
    out.CarriesEndDecision = true;
    out.EndOfFlight = k.lat == -1 && k.lon == -1 && k.alt == -1;
    SetTimeOfDay(p, {k.hour & 0x1F, k.minute & 0x7F, k.second, 0.0}, ctx);
    p.isTimeValid = (k.hdr.pcktnum & 0x80) != 0;
    out.Param = ParameterOf(k.num_param, k.add_param, p.isTimeValid, p.SRC.SpecTime);
    if (out.EndOfFlight) return;
    p.SatCount = k.sat_count;
    p.PrecisionXZ = k.accuracy_XYZ;
    p.PrecisionY = k.accuracy_V;
    if (k.sat_count > 2) {
        // Latitude and longitude are in millionths of a degree and altitude is scaled by 1/100.
        // The conversion takes altitude, longitude, latitude in that order. This layout has no
        // velocity, so zeros are stored.
        const TEcefPoint e = latlontoXYZ(k.alt / 100.0, k.lon * 1e-6, k.lat * 1e-6);
        SetPosition(out, e.X, e.Y, e.Z, 0, 0, 0);
    }
    SetMeasured(p, k.temp / 100.0, k.humid / 100.0, k.pressure / 10.0);
}

void ConvertDropsonde(TConvertedSondePacket& out, std::span<const uint8_t> bytes,
                      const TSondeConvertContext& ctx) {
    const auto k = Layout<TDropsondePacket>(bytes);
    zpUniPacket& p = out.Puni;
    const TClock utc{k.hour & 0x1F, k.minute & 0x7F, k.second, k.millisecond * 4.0};
    SetTimeOfDay(p, utc, ctx);
    const double utcSeconds = utc.hour * 3600.0 + utc.minute * 60.0 + utc.second + utc.millisecond / 1000.0;
    // Without a flag bit, the time counts as valid only when the UTC clock is past exactly
    // 00:00:00.000 and at least two satellites are seen.
    p.isTimeValid = utcSeconds > 0 && k.sat_count > 1;
    p.SatCount = k.sat_count;
    // The precisions are the high bytes of the 16-bit accuracy words.
    p.PrecisionXZ = static_cast<uint8_t>(k.accurate_XY >> 8);
    p.PrecisionY = static_cast<uint8_t>(k.accurate_V >> 8);
    if (k.sat_count > 2) {
        const TEcefPoint e = latlontoXYZ(k.Altitude / 100.0, k.lon * 1e-6, k.Lat * 1e-6);
        SetPosition(out, e.X, e.Y, e.Z, k.Windspeed_X / 100.0, k.Windspeed_Y / 100.0, k.Windspeed_Z / 100.0);
    }
    SetMeasured(p, k.temp / 100.0, k.hymid / 100.0, k.pressure / 10.0);
}

// Pads on the left only. For example, 4217 with 6 digits gives "004217", while a longer number is
// kept whole.
std::string ZeroPadded(uint32_t number, size_t digits) {
    std::string s = std::to_string(number);
    if (s.size() < digits) s.insert(0, digits - s.size(), '0');
    return s;
}

}  // namespace

// Computes B / ln(1000·R/A) − C, then subtracts 273.15 to give °C. A non-positive or non-finite
// ratio returns NaN, and so does a ratio of exactly 1, whose log is zero.
double SensorTemperatureFromResistance(double tempR, double A, double B, double C) {
    const double ratio = 1000.0 * tempR / A;
    if (!(ratio > 0) || !std::isfinite(ratio)) return std::nan("");
    const double l = std::log(ratio);
    if (l == 0) return std::nan("");
    return B / l - C - 273.15;
}

// The output word divided by 65536 gives a fraction, which is offset by 0.1515 and divided by a
// temperature-dependent slope. The slope is zero only at about 488.24 °C, where NaN is returned.
double HumidityFromSensorOutput(double uOut, double temperature) {
    const double divisor = (1.0546 - 0.00216 * temperature) * 0.00636;
    if (divisor == 0) return std::nan("");
    return (uOut / 64.0 / 1024.0 - 0.1515) / divisor;
}

// Starts from a zero record with _hgp_cache_scrheight at −9999. An unknown type, a zero
// PacketBytes or a length mismatch returns before ValidCRC is set.
TConvertedSondePacket ConvertSondePacket(uint8_t type, std::span<const uint8_t> packet,
                                         const TSondeConvertContext& ctx) {
    TConvertedSondePacket out;
    out.Puni = ZeroRecord<zpUniPacket>();
    out.Puni._hgp_cache_scrheight = -9999.0;
    const TSondeTypeInfo* info = SondeTypeInfo(type);
    if (info == nullptr || info->PacketBytes == 0 || packet.size() != info->PacketBytes) return out;
    switch (type) {
        case kSondeTypeN1Ublox:
            ConvertN1Ublox(out, packet, ctx);
            break;
        case kSondeTypeN1Navis:
            ConvertN1Navis(out, packet, ctx);
            break;
        case kSondeTypeKvorvan:
            ConvertKvorvan(out, packet, ctx);
            break;
        case kSondeTypeDropsonde:
            ConvertDropsonde(out, packet, ctx);
            break;
        case kSondeTypeKvorvanNmea:
            ConvertKvorvanNmea(out, packet, ctx);
            break;
        default:
            break;
    }
    // Set for every packet that passed the length check, including a type that the switch leaves
    // unconverted.
    out.Puni.SRC.ValidCRC = true;
    out.SpecTime = out.Puni.SRC.SpecTime;
    // SpecTime is copied out before the zeroing, so the end packet keeps its time. Param is saved
    // and restored around the reset.
    if (out.EndOfFlight) {
        // The end-of-flight packet carries no measurement: the record goes on as zero.
        const TSondeParameter param = out.Param;
        out.Puni = ZeroRecord<zpUniPacket>();
        out.PositionUsed = false;
        out.Param = param;
    }
    return out;
}

// Reads the number as DDMMYY. For example, 150923 gives day 15, month 9, year 2023, plus the
// seconds of day as a day fraction. Years 00–17 and numbers over six digits are refused, and
// EncodeDate throwing for a date like 310218 also gives false.
bool SondeDateFromNumber(uint32_t ddmmyy, double secondsOfDay, TDateTime& out) {
    const auto day = static_cast<int>(ddmmyy / 10000 % 100);
    const auto month = static_cast<int>(ddmmyy / 100 % 100);
    const auto year = static_cast<int>(ddmmyy % 100);
    // Day 31 is a real day of seven months; EncodeDate refuses the days a month does not have.
    if (ddmmyy > 999999 || day < 1 || day > 31 || month < 1 || month > 12 || year <= 17) return false;
    try {
        out = EncodeDate(2000 + year, month, day) + secondsOfDay / kDaySeconds;
    } catch (const std::out_of_range&) {
        return false;
    }
    return true;
}

// Returns false only for None. A serial becomes "N1" + six digits + "K", so 4217 gives
// "N1004217K". Sensor numbers and dates keep their last six digits, and 150923 becomes "15.09.23".
bool ApplySondeParameter(TProbeParams& probe, const TSondeParameter& param) {
    switch (param.Kind) {
        case TSondeParamKind::CalibrationA:
            probe.A = param.Value;
            return true;
        case TSondeParamKind::CalibrationB:
            probe.B = param.Value;
            return true;
        case TSondeParamKind::CalibrationC:
            probe.C = param.Value;
            return true;
        case TSondeParamKind::Serial:
            probe.SetSerial("N1" + ZeroPadded(param.Number, 6) + "K");
            return true;
        case TSondeParamKind::SensorNumber:
            probe.SetSensorSerial(ZeroPadded(param.Number % 1000000, 6));
            return true;
        case TSondeParamKind::DateText:
        case TSondeParamKind::SondeDate: {
            const std::string d = ZeroPadded(param.Number % 1000000, 6);
            probe.SetDate(d.substr(0, 2) + "." + d.substr(2, 2) + "." + d.substr(4, 2));
            return true;
        }
        case TSondeParamKind::None:
            break;
    }
    return false;
}

// Any nonzero coordinate counts. A packet whose satellite test failed keeps the zero vector,
// because SetPosition was never called.
bool HasPosition(const zpUniPacket& packet) {
    const double x = packet.SRC.srcECEF_X_m;
    const double y = packet.SRC.srcECEF_Y_m;
    const double z = packet.SRC.srcECEF_Z_m;
    return x != 0 || y != 0 || z != 0;
}

}  // namespace qm
