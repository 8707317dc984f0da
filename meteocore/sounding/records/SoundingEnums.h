// The one-byte enumerations shared by the sounding records: flight state, point types, field kinds.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace qm {

enum TDataCollectorState : uint8_t {
    dcsPrepare = 0,
    dcsFly = 1,
    dcsFalling = 2,
    dcsCompleted = 3,
};

enum TSpecPointType : uint8_t {
    sptManual = 0,
    sptAutomatic = 1,
    sptTropopause = 2,
    sptGround = 3,
    sptWindMW = 4,  // maximum wind
    sptWindNW = 5,
};

// The three-letter mnemonic of a point type ("man", "aut", "trp", "gnd", "maw", "wnw"); "unk" otherwise.
std::string_view SpecPointTypeMnemonic(uint8_t type);

// A set of point types: bit n stands for the type of value n.
class TSpecPointTypes {
  public:
    constexpr TSpecPointTypes() = default;
    constexpr TSpecPointTypes(std::initializer_list<TSpecPointType> types) {
        for (const TSpecPointType t : types) bits_ = static_cast<uint8_t>(bits_ | Bit(t));
    }
    constexpr bool Contains(uint8_t type) const { return type < 8 && (bits_ & Bit(type)) != 0; }
    constexpr TSpecPointTypes& Include(TSpecPointType t) {
        bits_ = static_cast<uint8_t>(bits_ | Bit(t));
        return *this;
    }
    constexpr uint8_t Bits() const { return bits_; }
    constexpr bool operator==(const TSpecPointTypes&) const = default;

  private:
    static constexpr uint8_t Bit(uint8_t type) { return static_cast<uint8_t>(1u << (type & 7u)); }
    uint8_t bits_ = 0;
};

// Data type of a catalogue field or a named attribute.
enum tudtfr : uint8_t {
    udtUint8 = 0,
    udtUint16 = 1,
    udtUint32 = 2,
    udtInt16 = 3,
    udtInt32 = 4,
    udtInt64 = 5,
    udtAnsiString = 6,
    udtWideString = 7,
    udtBoolean = 8,
    udtReal = 9,
    udtDouble = 10,
    udtSingle = 11,
    udtBinary = 12,
};

// Display format of a catalogue field.
enum TSpecFormatType : uint8_t {
    sfDate = 0,
    sfTime = 1,
    sfDateTime = 2,
    sfGrad = 3,
    sfWindDirection = 4,
    sfLatitude = 5,
    sfLongitude = 6,
    sfNormal = 7,
    sfSlowAttrData = 8,
};

// Decimals shown for a catalogue field.
enum TAccuracyState : uint8_t {
    asNormal = 0,
    asFp2 = 1,
    asFp1 = 2,
    asfp0 = 3,
    asAuto = 4,
};

// Kind of a slowly transmitted sonde parameter.
enum TMeteoParamsAttrType : uint8_t {
    mtunknown = 0,
    mtbyte = 1,
    mtSmallint = 2,
    mtWord = 3,
    mtInteger = 4,
    mtCardinal = 5,
    mtFloat = 6,
};

// Option "fly.type".
enum TSondeFlyType : uint8_t {
    sftBaloonSonde = 0,  // ascending radiosonde
    sftDropSonde = 1,    // dropsonde under a parachute
};

}  // namespace qm
