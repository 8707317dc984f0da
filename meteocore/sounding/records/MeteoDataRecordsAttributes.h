// Named attributes of a sounding: typed values stored under an upper-case mnemonic.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "meteocore/sounding/records/SoundingEnums.h"

namespace qm {

// Mnemonics are stored upper-case and cut to this many UTF-16 units; display names to this many.
inline constexpr size_t kAttMnemonicUnits = 31;
inline constexpr size_t kAttNameUnits = 63;

// Mnemonics the system uses (matched without regard to case).
inline constexpr std::string_view kAttProbeSerial = "znd:sn";
inline constexpr std::string_view kAttProbeSensorSerial = "znd:sensn";
inline constexpr std::string_view kAttProbeMfd = "znd:mfd";
inline constexpr std::string_view kAttProbeType = "znd:typ";
inline constexpr std::string_view kAttSondeType = "sonde:type";
inline constexpr std::string_view kAttTerminateReason = "fly:TerminateReason";
inline constexpr std::string_view kAttFlyCounter = "fly:cntrs";
inline constexpr std::string_view kAttFlyRetryCounter = "fly:cntrr";
inline constexpr std::string_view kAttGmt = "gmt";
inline constexpr std::string_view kAttGroundHeight = "GI::Height";
inline constexpr std::string_view kAttReadyHumi = "OSR.OnEn:Humi";
inline constexpr std::string_view kAttReadyTemp = "OSR.OnEn:Temp";
inline constexpr std::string_view kAttPreflyTime = "GI:preflytime";
inline constexpr std::string_view kAttSuccessHashPrefix = "SSA$";

// The form a mnemonic is stored and compared in: ASCII letters upper-cased, cut to kAttMnemonicUnits
// UTF-16 units (a surrogate pair is never split).
std::string NormalizeAttMnemonic(std::string_view mnemo);

// One named attribute with its owned value bytes.
struct TMeteoDataRecordsAttribute {
    std::string AttName;      // display name, at most kAttNameUnits UTF-16 units
    std::string AttMnemonic;  // the key, upper-case
    std::vector<uint8_t> Data;
    tudtfr DataType = udtBinary;

    int32_t DataSize() const { return static_cast<int32_t>(Data.size()); }
    // Empty names, no data, type udtBinary.
    void Init();
    void Free();
};

// The attribute list of a sounding; not locked itself (the sounding record guards it with AttsCS).
class TMeteoDataRecordsAttributes {
  public:
    // Appends an attribute with the normalised mnemonic; the sonde identity mnemonics get their display
    // names. Returns its position.
    int32_t AddElement(std::string_view mnemo);
    // Position of the attribute whose mnemonic matches (case-insensitive, cut to 31 units); -1 when none.
    int32_t Find(std::string_view mnemo) const;
    // Removes the attribute by moving the last one into its place.
    void DeleteAt(int32_t index);
    void Clear();
    int32_t Count() const { return static_cast<int32_t>(Items.size()); }

    std::vector<TMeteoDataRecordsAttribute> Items;
};

}  // namespace qm
