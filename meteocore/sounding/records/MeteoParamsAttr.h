// Slowly transmitted sonde parameters: one value per parameter id, set automatically or by the operator.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "meteocore/sounding/records/SoundingEnums.h"

namespace qm {

// Four bytes read as whichever kind the parameter has.
struct TUniParam32 {
    uint32_t raw = 0;

    static TUniParam32 FromCardinal(uint32_t v) { return TUniParam32{v}; }
    static TUniParam32 FromInteger(int32_t v) { return TUniParam32{static_cast<uint32_t>(v)}; }
    static TUniParam32 FromSmallint(int16_t v) { return TUniParam32{static_cast<uint16_t>(v)}; }
    static TUniParam32 FromWord(uint16_t v) { return TUniParam32{v}; }
    static TUniParam32 FromByte(uint8_t v) { return TUniParam32{v}; }
    static TUniParam32 FromSingle(float v) {
        TUniParam32 p;
        std::memcpy(&p.raw, &v, 4);
        return p;
    }

    uint32_t asCardinal() const { return raw; }
    int32_t asInteger() const { return static_cast<int32_t>(raw); }
    int16_t asSmallint() const { return static_cast<int16_t>(raw & 0xFFFFu); }
    uint16_t asWord() const { return static_cast<uint16_t>(raw & 0xFFFFu); }
    uint8_t asByte() const { return static_cast<uint8_t>(raw & 0xFFu); }
    float asSingle() const {
        float v;
        std::memcpy(&v, &raw, 4);
        return v;
    }
};

// One slow parameter.
struct TMeteoParamsAttr {
    TUniParam32 AutoValue;
    TUniParam32 ManualValue;
    std::string Name;
    TMeteoParamsAttrType ptype = mtunknown;
    bool isAutoSet = false;
    bool isManual = false;

    // Stores the value as the operator's (isManual) or as received.
    void SetValue(bool manual, TUniParam32 value);
    // The operator's value when one is set, else the received one.
    TUniParam32 GetValue() const;
    // The value by kind (a Single with the workstation's decimal separator); "" for an unknown kind.
    std::string GetAsString() const;
};

inline constexpr size_t kMeteoParamsCount = 256;

// The 256 parameters indexed by id, with the names and kinds of the known ids filled in.
using TMeteoParamsAttrs = std::array<TMeteoParamsAttr, kMeteoParamsCount>;
void InitMeteoParamsAttrs(TMeteoParamsAttrs& attrs);

}  // namespace qm
