// The sonde packet layouts of the five telemetry types, their checks and the table of sonde types.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>

namespace qm {

// Telemetry stream: signed 8-bit samples of the demodulated receiver audio, sign = data level.
inline constexpr double kTelemetrySampleRate = 48000.0;
// Samples per bit (NRZ) or per half-bit (Manchester) of every sonde type.
inline constexpr double kNominalFrameTicks = 20.0;
// The longest packet of any type, for fixed work buffers.
inline constexpr size_t kMaxSondePacketBytes = 74;

enum class TSondeCoding : uint8_t { None, Nrz, Manchester };

// One selectable sonde type. Registration is this table; the decoder looks types up by number.
struct TSondeTypeInfo {
    uint8_t Type;
    std::string_view Name;  // shown to the operator
    TSondeCoding Coding;
    size_t PacketBytes;
    std::array<uint8_t, 4> SyncBytes;  // as they lie in the packet
    bool LsbFirst;                     // bit order on the air within each byte
};

inline constexpr uint8_t kSondeTypeTcpIp = 0;
inline constexpr uint8_t kSondeTypeN1Ublox = 1;
inline constexpr uint8_t kSondeTypeN1Navis = 2;
inline constexpr uint8_t kSondeTypeKvorvan = 3;
inline constexpr uint8_t kSondeTypeDropsonde = 4;
inline constexpr uint8_t kSondeTypeKvorvanNmea = 5;

inline constexpr std::array<TSondeTypeInfo, 6> kSondeTypes{{
    {kSondeTypeTcpIp, "Tcp/Ip sonde", TSondeCoding::None, 0, {0, 0, 0, 0}, false},
    {kSondeTypeN1Ublox, "КЗР-Н1 U-blox", TSondeCoding::Nrz, 74, {0x55, 0x55, 0xFD, 0xAC}, true},
    {kSondeTypeN1Navis, "КЗР-Н1 Navis", TSondeCoding::Nrz, 58, {0x55, 0x55, 0xFD, 0xAC}, true},
    {kSondeTypeKvorvan, "КЗР-Н1 Кворван", TSondeCoding::Manchester, 51, {0xAA, 0xAA, 0xBF, 0x35}, false},
    {kSondeTypeDropsonde, "Дропзонд", TSondeCoding::Manchester, 45, {0xAA, 0xAA, 0x35, 0xBF}, false},
    {kSondeTypeKvorvanNmea,
     "КЗР-Н1 Кворван(N)",
     TSondeCoding::Manchester,
     48,
     {0xAA, 0xAA, 0xBF, 0x35},
     false},
}};

// The table row of a type, or null for a number outside it.
const TSondeTypeInfo* SondeTypeInfo(uint8_t type);
// Types the operator may select: those with a demodulator.
bool IsSelectableSondeType(uint8_t type);

// The 32 sync bits in the order they are sent.
std::array<uint8_t, 32> SyncBitsOnAir(const TSondeTypeInfo& info);

#pragma pack(push, 1)

// Type 1 packet, 74 bytes, little-endian, NRZ, LSB of each byte first:
//   0 u16 preamble 55 55   2 u16 sync FD AC   4 u8 fix<<5 | hour   5 u8 valid<<7 | minute
//   6 u8 second   7 u16 msec60 (second/60000)   9 u32 height   13 u8 vertical precision
//  14 i32×3 ECEF X,Y,Z (cm)   26 i32×3 previous speed   38 i32×3 speed (cm/s)   50 u8 satellites
//  51 u8 position precision   52 u16 speed precision   54 f32 sensor resistance   58 u32 base period
//  62 u32 sensor period   66 u16 humidity sensor output   68 u32 reserved   72 u16 sum check of 4..71
struct zpN1Packet1 {
    uint16_t Preambule;
    uint16_t Barker;
    uint8_t GPSFix_Hr;
    uint8_t Act_Min;
    uint8_t Sec;
    uint16_t msec60;
    uint32_t HeightOnSea;
    uint8_t VertPrecision;
    int32_t WGS84Coord[3];
    int32_t WGS84LastSpeed[3];
    int32_t WGS84Speed[3];
    uint8_t SatCount;
    uint8_t PosPrecision;
    uint16_t SpeedPrecision;
    float TempR;
    uint32_t BasePeriod;
    uint32_t TempPeriod;
    uint16_t UOutSensor;
    uint32_t Reserved;
    uint8_t CRC[2];
};

// Type 2 packet, 58 bytes, little-endian, NRZ, LSB of each byte first:
//   0 u16 preamble   2 u16 sync   4 u8 fix<<5 | hour (bit 5: time valid)   5 u8 minute   6 u8 second
//   7 u8 hundredths   8 u8 vertical precision   9 i32×3 ECEF X,Y,Z (cm)   21 i16×3 previous speed
//  27 i16×3 speed (cm/s)   33 u8 satellites (GPS<<4 | second system)   34 u8 position precision
//  35 u8 speed precision   36 f32 sensor resistance   40 u32 base period   44 u32 sensor period
//  48 f32 added channel   52 u16 humidity sensor output   54 u16 its added channel   56 u16 CRC-16 of 4..55
struct zpN1Packet2 {
    uint16_t Preambule;
    uint16_t Barker;
    uint8_t GPSFix_Hr;
    uint8_t Act_Min;
    uint8_t Sec;
    uint8_t msec001;
    uint8_t VertPrecision;
    int32_t WGS84Coord[3];
    int16_t WGS84LastSpeed[3];
    int16_t WGS84Speed[3];
    uint8_t SatCount;
    uint8_t PosPrecision;
    uint8_t SpeedPrecision;
    float TempR;
    uint32_t BasePeriod;
    uint32_t TempPeriod;
    float AddChannelT;
    uint16_t UOutSensor;
    uint16_t UOutSensorAdd;
    uint8_t CRC[2];
};

// Header of the Manchester-coded packets: preamble, sync, packet number (bit 7: time valid, types 3, 5).
struct zpPacketHdr {
    uint16_t Preambule;
    uint16_t Barker;
    uint8_t pcktnum;
};

// Type 3 packet, 51 bytes, little-endian, Manchester, MSB first:
//   0 hdr (AA AA BF 35, number)   5 u8 hour   6 u8 minute   7 u8 second   8 u8 milliseconds/4
//   9 i32×3 ECEF X,Y,Z (cm; all −1: the sonde decided the flight has ended)   21 i16×3 speed (cm/s)
//  27 u8 satellites   28 u8 accuracy XYZ   29 u8 accuracy V   30 i16 temperature (0.01 °C)
//  32 u16 humidity (0.01 %)   34 u16 pressure (0.1 hPa)   36 i32 temperature ADC   40 i32 humidity ADC
//  44 u8 additional parameter number   45 4 bytes its value   49 u16 CRC-16/MODBUS of 4..48
struct TKZRN1Packet {
    zpPacketHdr hdr;
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    uint8_t millisecond;
    int32_t posX;
    int32_t posY;
    int32_t posZ;
    int16_t speed_X;
    int16_t speed_Y;
    int16_t speed_Z;
    uint8_t sat_count;
    uint8_t accuracy_XYZ;
    uint8_t accuracy_V;
    int16_t temp;
    uint16_t humid;
    uint16_t pressure;
    int32_t tempADC;
    int32_t humidADC;
    uint8_t num_param;
    uint8_t add_param[4];
    uint16_t crc16;
};

// Type 5 packet, 48 bytes, little-endian, Manchester, MSB first:
//   0 hdr (AA AA BF 35, number)   5 u8 hour   6 u8 minute   7 u8 second   8 i32 latitude (1e-6°)
//  12 i32 longitude (1e-6°)   16 i32 altitude (cm; lat, lon, alt all −1: end of flight)
//  20 u16 horizontal speed   22 i16 course   24 u8 satellites   25 u8 accuracy XYZ   26 u8 accuracy V
//  27 i16 temperature (0.01 °C)   29 u16 humidity (0.01 %)   31 u16 pressure (0.1 hPa)
//  33 i32 temperature ADC   37 i32 humidity ADC   41 u8 parameter number   42 4 bytes value
//  46 u16 CRC-16/MODBUS of 4..45
struct TKZRN1NMEAPacket {
    zpPacketHdr hdr;
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    int32_t lat;
    int32_t lon;
    int32_t alt;
    uint16_t speed_XY;
    int16_t course;
    uint8_t sat_count;
    uint8_t accuracy_XYZ;
    uint8_t accuracy_V;
    int16_t temp;
    uint16_t humid;
    uint16_t pressure;
    int32_t tempADC;
    int32_t humidADC;
    uint8_t num_param;
    uint8_t add_param[4];
    uint16_t crc16;
};

// Type 4 (dropsonde) packet, 45 bytes, little-endian, Manchester, MSB first:
//   0 hdr (AA AA 35 BF, number)   5 u8 address   6 u8 packet length   7 u8 day   8 u8 hour
//   9 u8 minute   10 u8 second   11 u8 milliseconds/4   12 i16 temperature (0.01 °C)
//  14 u16 humidity (0.01 %)   16 i16×3 wind X,Y,Z (cm/s)   22 i32 latitude (1e-6°)   26 i32 longitude
//  30 u32 altitude (cm)   34 u8 satellites   35 u16 pressure (0.1 hPa)   37 u16 accuracy H
//  39 u16 accuracy V   41 u16 accuracy XY   43 u16 CRC-16/MODBUS of 4..42
struct TDropsondePacket {
    zpPacketHdr hdr;
    uint8_t adress;
    uint8_t pckt_length;
    uint8_t day;
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    uint8_t millisecond;
    int16_t temp;
    uint16_t hymid;
    int16_t Windspeed_X;
    int16_t Windspeed_Y;
    int16_t Windspeed_Z;
    int32_t Lat;
    int32_t lon;
    uint32_t Altitude;
    uint8_t sat_count;
    uint16_t pressure;
    uint16_t accurate_H;
    uint16_t accurate_V;
    uint16_t accurate_XY;
    uint16_t crc16;
};

#pragma pack(pop)

static_assert(sizeof(zpN1Packet1) == 74);
static_assert(offsetof(zpN1Packet1, GPSFix_Hr) == 4);
static_assert(offsetof(zpN1Packet1, msec60) == 7);
static_assert(offsetof(zpN1Packet1, HeightOnSea) == 9);
static_assert(offsetof(zpN1Packet1, WGS84Coord) == 14);
static_assert(offsetof(zpN1Packet1, WGS84LastSpeed) == 26);
static_assert(offsetof(zpN1Packet1, WGS84Speed) == 38);
static_assert(offsetof(zpN1Packet1, SatCount) == 50);
static_assert(offsetof(zpN1Packet1, SpeedPrecision) == 52);
static_assert(offsetof(zpN1Packet1, TempR) == 54);
static_assert(offsetof(zpN1Packet1, BasePeriod) == 58);
static_assert(offsetof(zpN1Packet1, UOutSensor) == 66);
static_assert(offsetof(zpN1Packet1, Reserved) == 68);
static_assert(offsetof(zpN1Packet1, CRC) == 72);

static_assert(sizeof(zpN1Packet2) == 58);
static_assert(offsetof(zpN1Packet2, msec001) == 7);
static_assert(offsetof(zpN1Packet2, WGS84Coord) == 9);
static_assert(offsetof(zpN1Packet2, WGS84LastSpeed) == 21);
static_assert(offsetof(zpN1Packet2, WGS84Speed) == 27);
static_assert(offsetof(zpN1Packet2, SatCount) == 33);
static_assert(offsetof(zpN1Packet2, TempR) == 36);
static_assert(offsetof(zpN1Packet2, AddChannelT) == 48);
static_assert(offsetof(zpN1Packet2, UOutSensor) == 52);
static_assert(offsetof(zpN1Packet2, UOutSensorAdd) == 54);
static_assert(offsetof(zpN1Packet2, CRC) == 56);

static_assert(sizeof(zpPacketHdr) == 5);

static_assert(sizeof(TKZRN1Packet) == 51);
static_assert(offsetof(TKZRN1Packet, hour) == 5);
static_assert(offsetof(TKZRN1Packet, millisecond) == 8);
static_assert(offsetof(TKZRN1Packet, posX) == 9);
static_assert(offsetof(TKZRN1Packet, posZ) == 17);
static_assert(offsetof(TKZRN1Packet, speed_X) == 21);
static_assert(offsetof(TKZRN1Packet, sat_count) == 27);
static_assert(offsetof(TKZRN1Packet, temp) == 30);
static_assert(offsetof(TKZRN1Packet, humid) == 32);
static_assert(offsetof(TKZRN1Packet, pressure) == 34);
static_assert(offsetof(TKZRN1Packet, tempADC) == 36);
static_assert(offsetof(TKZRN1Packet, humidADC) == 40);
static_assert(offsetof(TKZRN1Packet, num_param) == 44);
static_assert(offsetof(TKZRN1Packet, add_param) == 45);
static_assert(offsetof(TKZRN1Packet, crc16) == 49);

static_assert(sizeof(TKZRN1NMEAPacket) == 48);
static_assert(offsetof(TKZRN1NMEAPacket, lat) == 8);
static_assert(offsetof(TKZRN1NMEAPacket, lon) == 12);
static_assert(offsetof(TKZRN1NMEAPacket, alt) == 16);
static_assert(offsetof(TKZRN1NMEAPacket, speed_XY) == 20);
static_assert(offsetof(TKZRN1NMEAPacket, course) == 22);
static_assert(offsetof(TKZRN1NMEAPacket, sat_count) == 24);
static_assert(offsetof(TKZRN1NMEAPacket, temp) == 27);
static_assert(offsetof(TKZRN1NMEAPacket, humid) == 29);
static_assert(offsetof(TKZRN1NMEAPacket, pressure) == 31);
static_assert(offsetof(TKZRN1NMEAPacket, tempADC) == 33);
static_assert(offsetof(TKZRN1NMEAPacket, humidADC) == 37);
static_assert(offsetof(TKZRN1NMEAPacket, num_param) == 41);
static_assert(offsetof(TKZRN1NMEAPacket, add_param) == 42);
static_assert(offsetof(TKZRN1NMEAPacket, crc16) == 46);

static_assert(sizeof(TDropsondePacket) == 45);
static_assert(offsetof(TDropsondePacket, adress) == 5);
static_assert(offsetof(TDropsondePacket, day) == 7);
static_assert(offsetof(TDropsondePacket, hour) == 8);
static_assert(offsetof(TDropsondePacket, millisecond) == 11);
static_assert(offsetof(TDropsondePacket, temp) == 12);
static_assert(offsetof(TDropsondePacket, hymid) == 14);
static_assert(offsetof(TDropsondePacket, Windspeed_X) == 16);
static_assert(offsetof(TDropsondePacket, Lat) == 22);
static_assert(offsetof(TDropsondePacket, lon) == 26);
static_assert(offsetof(TDropsondePacket, Altitude) == 30);
static_assert(offsetof(TDropsondePacket, sat_count) == 34);
static_assert(offsetof(TDropsondePacket, pressure) == 35);
static_assert(offsetof(TDropsondePacket, accurate_H) == 37);
static_assert(offsetof(TDropsondePacket, accurate_V) == 39);
static_assert(offsetof(TDropsondePacket, accurate_XY) == 41);
static_assert(offsetof(TDropsondePacket, crc16) == 43);

// Two 8-bit running sums over `data`: a = Σ byte, b = Σ a (mod 256); the word is b·256 + a.
uint16_t SirtalCRC16old(std::span<const uint8_t> data);
// CRC-16/MODBUS (initial 0xFFFF, reflected polynomial 0xA001, no final XOR).
uint16_t SirtalCRC16(std::span<const uint8_t> data);
// The check word a packet of `type` must carry in its last two bytes, over bytes 4 … length − 3.
uint16_t SondePacketCheckWord(uint8_t type, std::span<const uint8_t> packet);
// True when the packet (exactly the type's length) carries its own check word.
bool SondePacketCheckOk(uint8_t type, std::span<const uint8_t> packet);
// Reverses the byte order of a 2- or 4-byte value in place; other lengths are left as they are.
void ChangeBytesSequence(void* ptr, size_t len);

// Copies a packed layout out of packet bytes (the bytes must be the layout's size).
template <class T>
T PacketFromBytes(std::span<const uint8_t> bytes) {
    static_assert(std::is_trivially_copyable_v<T>);
    T t;
    std::memcpy(&t, bytes.data(), sizeof(T));
    return t;
}

}  // namespace qm
