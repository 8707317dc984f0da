// Sonde packets built from measurements, field by field as the decoders read them.
#include "meteocore/HardwareLayerCore/synth/SondePacketBuilder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace qm {

namespace {

// Rounds to the nearest integer of type T, clamped to its range.
template <class T>
T Quantise(double v) {
    // NaN and infinities become 0. Otherwise the value is rounded half away from zero and then
    // clamped, so `Quantise<uint8_t>(300.4)` gives 255 and `Quantise<uint8_t>(-3.0)` gives 0.
    if (!std::isfinite(v)) return 0;
    const double lo = static_cast<double>(std::numeric_limits<T>::min());
    const double hi = static_cast<double>(std::numeric_limits<T>::max());
    return static_cast<T>(std::clamp(std::round(v), lo, hi));
}

struct TClockFields {
    uint8_t hour = 0, minute = 0, second = 0;
    double fraction = 0;  // of the second
};

// Wraps any second-of-day into one day first: −1 becomes 86399, which is 23:59:59. 3725.5 gives 1
// h 2 min 5 s with fraction 0.5.
TClockFields ClockOf(double secondOfDay) {
    double s = std::fmod(secondOfDay, 86400.0);
    if (s < 0) s += 86400.0;
    const double whole = std::floor(s);
    const auto w = static_cast<int>(whole);
    return {static_cast<uint8_t>(w / 3600), static_cast<uint8_t>(w / 60 % 60), static_cast<uint8_t>(w % 60),
            s - whole};
}

template <class L>
void Put(std::array<uint8_t, kMaxSondePacketBytes>& out, const L& layout) {
    // Copies the whole layout over the start of the packet. Sync and check bytes are written
    // afterwards, over this copy.
    std::memcpy(out.data(), &layout, sizeof(L));
}

// Runs after `PutSync`, so the check word is taken over the first n bytes as they will be sent. It
// is stored low byte first in the last two bytes.
void PutCheck(uint8_t type, std::array<uint8_t, kMaxSondePacketBytes>& out) {
    const size_t n = SondeTypeInfo(type)->PacketBytes;
    const uint16_t word = SondePacketCheckWord(type, std::span<const uint8_t>(out.data(), n));
    out[n - 2] = static_cast<uint8_t>(word & 0xFF);
    out[n - 1] = static_cast<uint8_t>(word >> 8);
}

// Called only for the handled types, whose info is looked up by the same type.
void PutSync(uint8_t type, std::array<uint8_t, kMaxSondePacketBytes>& out) {
    const TSondeTypeInfo& info = *SondeTypeInfo(type);
    std::copy(info.SyncBytes.begin(), info.SyncBytes.end(), out.begin());
}

// An element of a packed array field, written through the bytes.
template <class E>
void PutElement(std::array<uint8_t, kMaxSondePacketBytes>& out, size_t offset, size_t index, E v) {
    // Writing through `memcpy` needs no alignment at the destination, so an element of a packed
    // field can be written at any byte offset.
    std::memcpy(out.data() + offset + index * sizeof(E), &v, sizeof(E));
}

template <class L, class E>
void PutN1Vectors(std::array<uint8_t, kMaxSondePacketBytes>& out, const TSondeSample& s) {
    // Positions are always stored as 32-bit centimetres, while speeds take the layout's element
    // type. The same speed goes into both the current and the last-speed fields.
    const double pos[3] = {s.ecefX, s.ecefY, s.ecefZ};
    const double spd[3] = {s.speedX, s.speedY, s.speedZ};
    for (size_t i = 0; i < 3; ++i) {
        PutElement(out, offsetof(L, WGS84Coord), i, Quantise<int32_t>(pos[i] * 100.0));
        PutElement(out, offsetof(L, WGS84Speed), i, Quantise<E>(spd[i] * 100.0));
        PutElement(out, offsetof(L, WGS84LastSpeed), i, Quantise<E>(spd[i] * 100.0));
    }
}

}  // namespace

TSondeAddParam TSondeAddParam::Single(uint8_t number, float v) {
    TSondeAddParam p;
    p.number = number;
    // The value is stored as the float's raw bytes in host byte order. `Number` does the same with
    // the integer.
    std::memcpy(p.value.data(), &v, 4);
    return p;
}

TSondeAddParam TSondeAddParam::Number(uint8_t number, uint32_t v) {
    TSondeAddParam p;
    p.number = number;
    std::memcpy(p.value.data(), &v, 4);
    return p;
}

double SensorResistanceFromTemperature(double T, const TSondeCalibration& c) {
    // With the default calibration at T = 0 °C this gives 0.0125 / 1000 × exp(3450 / 273.65) ≈
    // 3.73.
    return c.A / 1000.0 * std::exp(c.B / (T + c.C + 273.15));
}

double SensorOutputFromHumidity(double RH, double T) {
    // At RH 50 % and T 20 °C: 50 × 1.0114 × 0.00636 + 0.1515 ≈ 0.4731, times 65536 ≈ 31007.
    return (RH * (1.0546 - 0.00216 * T) * 0.00636 + 0.1515) * 64.0 * 1024.0;
}

std::array<uint8_t, kMaxSondePacketBytes> BuildSondePacket(uint8_t type, const TSondeSample& s,
                                                           uint8_t counter, const TSondeAddParam& param,
                                                           const TSondeCalibration& calibration) {
    std::array<uint8_t, kMaxSondePacketBytes> out{};
    const TClockFields clock = ClockOf(s.secondOfDayUtc);
    // Without a fix the satellite count is sent as 0 whatever the sample says.
    const auto sats = static_cast<uint8_t>(std::clamp(s.hasFix ? s.satellites : 0, 0, 255));
    // The low 7 bits carry the counter and bit 7 flags a valid time, so counter 130 with a valid
    // time gives 0x82.
    const auto number = static_cast<uint8_t>((counter & 0x7F) | (s.timeValid ? 0x80 : 0));
    switch (type) {
        case kSondeTypeN1Ublox: {
            zpN1Packet1 k{};
            // The hour sits in the low five bits, and bits 5 and 6 (0x60) both flag a fix. The
            // minute's bit 7 flags a valid time.
            k.GPSFix_Hr = static_cast<uint8_t>(clock.hour | (s.hasFix ? 3U << 5 : 0U));
            k.Act_Min = static_cast<uint8_t>(clock.minute | (s.timeValid ? 0x80 : 0));
            k.Sec = clock.second;
            // Milliseconds in sixtieths: fraction 0.5 gives 30000.
            k.msec60 = Quantise<uint16_t>(clock.fraction * 60000.0);
            k.HeightOnSea = Quantise<uint32_t>(s.heightEllipsoid * 100.0);
            k.VertPrecision = s.accuracyV;
            k.SatCount = sats;
            k.PosPrecision = s.accuracyXYZ;
            k.TempR = static_cast<float>(SensorResistanceFromTemperature(s.temperature, calibration));
            k.UOutSensor = Quantise<uint16_t>(SensorOutputFromHumidity(s.humidity, s.temperature));
            Put(out, k);
            if (s.hasFix) PutN1Vectors<zpN1Packet1, int32_t>(out, s);
            break;
        }
        case kSondeTypeN1Navis: {
            zpN1Packet2 k{};
            // Here 0x20 flags the time and 0x40 flags the fix, unlike the other N1 layout.
            k.GPSFix_Hr = static_cast<uint8_t>(clock.hour | (s.timeValid ? 0x20 : 0) | (s.hasFix ? 0x40 : 0));
            k.Act_Min = clock.minute;
            k.Sec = clock.second;
            // The fraction is sent in hundredths of a second.
            k.msec001 = Quantise<uint8_t>(clock.fraction * 100.0);
            k.VertPrecision = s.accuracyV;
            // GPS in the high nibble, the second system in the low one.
            const int gps = std::min<int>(sats, 15);
            // The count is capped at 15 to fit the nibble, and the low nibble stays 0.
            k.SatCount = static_cast<uint8_t>(gps << 4);
            k.PosPrecision = s.accuracyXYZ;
            k.SpeedPrecision = 1;
            k.TempR = static_cast<float>(SensorResistanceFromTemperature(s.temperature, calibration));
            k.UOutSensor = Quantise<uint16_t>(SensorOutputFromHumidity(s.humidity, s.temperature));
            Put(out, k);
            if (s.hasFix) PutN1Vectors<zpN1Packet2, int16_t>(out, s);
            break;
        }
        case kSondeTypeKvorvan: {
            TKZRN1Packet k{};
            k.hdr.pcktnum = number;
            k.hour = clock.hour;
            k.minute = clock.minute;
            k.second = clock.second;
            // Units of 4 ms: fraction 0.5 gives 125.
            k.millisecond = Quantise<uint8_t>(clock.fraction * 250.0);
            if (s.endOfFlight) {
                // End of flight writes −1 to all three position words and leaves speeds zero,
                // whether or not there is a fix.
                k.posX = k.posY = k.posZ = -1;
            } else if (s.hasFix) {
                k.posX = Quantise<int32_t>(s.ecefX * 100.0);
                k.posY = Quantise<int32_t>(s.ecefY * 100.0);
                k.posZ = Quantise<int32_t>(s.ecefZ * 100.0);
                k.speed_X = Quantise<int16_t>(s.speedX * 100.0);
                k.speed_Y = Quantise<int16_t>(s.speedY * 100.0);
                k.speed_Z = Quantise<int16_t>(s.speedZ * 100.0);
            }
            k.sat_count = sats;
            k.accuracy_XYZ = s.accuracyXYZ;
            k.accuracy_V = s.accuracyV;
            k.temp = Quantise<int16_t>(s.temperature * 100.0);
            k.humid = Quantise<uint16_t>(s.humidity * 100.0);
            k.pressure = Quantise<uint16_t>(s.pressure * 10.0);
            k.num_param = param.number;
            std::memcpy(k.add_param, param.value.data(), 4);
            Put(out, k);
            break;
        }
        case kSondeTypeKvorvanNmea: {
            TKZRN1NMEAPacket k{};
            k.hdr.pcktnum = number;
            k.hour = clock.hour;
            k.minute = clock.minute;
            k.second = clock.second;
            if (s.endOfFlight) {
                k.lat = k.lon = k.alt = -1;
            } else if (s.hasFix) {
                k.lat = Quantise<int32_t>(s.latitude * 1e6);
                k.lon = Quantise<int32_t>(s.longitude * 1e6);
                k.alt = Quantise<int32_t>(s.heightEllipsoid * 100.0);
                // Only the horizontal speed magnitude is sent: 3 and 4 m/s give 5 m/s, stored as
                // 500.
                k.speed_XY = Quantise<uint16_t>(std::hypot(s.speedX, s.speedY) * 100.0);
            }
            k.sat_count = sats;
            k.accuracy_XYZ = s.accuracyXYZ;
            k.accuracy_V = s.accuracyV;
            k.temp = Quantise<int16_t>(s.temperature * 100.0);
            k.humid = Quantise<uint16_t>(s.humidity * 100.0);
            k.pressure = Quantise<uint16_t>(s.pressure * 10.0);
            k.num_param = param.number;
            std::memcpy(k.add_param, param.value.data(), 4);
            Put(out, k);
            break;
        }
        case kSondeTypeDropsonde: {
            TDropsondePacket k{};
            // Unlike the Kvorvan types, the packet number carries no time-valid flag.
            k.hdr.pcktnum = static_cast<uint8_t>(counter & 0x7F);
            k.adress = 1;
            k.pckt_length = static_cast<uint8_t>(sizeof(TDropsondePacket));
            k.day = static_cast<uint8_t>(s.day);
            k.hour = clock.hour;
            k.minute = clock.minute;
            k.second = clock.second;
            k.millisecond = Quantise<uint8_t>(clock.fraction * 250.0);
            k.temp = Quantise<int16_t>(s.temperature * 100.0);
            k.hymid = Quantise<uint16_t>(s.humidity * 100.0);
            if (s.hasFix) {
                k.Windspeed_X = Quantise<int16_t>(s.speedX * 100.0);
                k.Windspeed_Y = Quantise<int16_t>(s.speedY * 100.0);
                k.Windspeed_Z = Quantise<int16_t>(s.speedZ * 100.0);
                k.Lat = Quantise<int32_t>(s.latitude * 1e6);
                k.lon = Quantise<int32_t>(s.longitude * 1e6);
                k.Altitude = Quantise<uint32_t>(s.heightEllipsoid * 100.0);
            }
            k.sat_count = sats;
            k.pressure = Quantise<uint16_t>(s.pressure * 10.0);
            // Accuracies go into the high byte, so 5 becomes 1280.
            k.accurate_H = static_cast<uint16_t>(s.accuracyV << 8);
            k.accurate_V = static_cast<uint16_t>(s.accuracyV << 8);
            k.accurate_XY = static_cast<uint16_t>(s.accuracyXYZ << 8);
            Put(out, k);
            break;
        }
        default:
            // Unknown types return all zeros, with no sync or check word.
            return out;
    }
    PutSync(type, out);
    PutCheck(type, out);
    return out;
}

}  // namespace qm
