// The option record and the codec of the compressed options file "config.dat".
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// Stored value kinds (type code of a record).
inline constexpr uint8_t ortNone = 0;     // looked up but never set
inline constexpr uint8_t ortString = 1;   // UTF-16LE text, no terminator
inline constexpr uint8_t ortBinary = 2;   // raw bytes
inline constexpr uint8_t ortOrdinal = 3;  // signed 64-bit integer
inline constexpr uint8_t ortFlag = 4;     // one byte, 0 or 1
inline constexpr uint8_t ortFloat = 5;    // IEEE double

// Type code to its name ("None", "String", "Binary", "Ordinal", "Flag", "Float"); others read "None".
std::string ortTypeToString(int id);

// A key longer than this many UTF-16 code units is cut to it.
inline constexpr size_t kOptionNameUnits = 255;
// Limits that keep a damaged or hostile file from causing huge allocations.
inline constexpr size_t kMaxOptionsFileBytes = 64u << 20;
inline constexpr size_t kMaxOptionsInflatedBytes = 64u << 20;
inline constexpr size_t kMaxOptionValueBytes = 16u << 20;

struct TOptionsRecord {
    std::u16string name;  // the key, at most kOptionNameUnits code units
    uint8_t type = ortNone;
};

// One key of the store with its owned value bytes.
struct TCOptionsRecord : TOptionsRecord {
    std::vector<uint8_t> Data;

    int32_t dataLength() const { return static_cast<int32_t>(Data.size()); }
};

// A key as stored: the UTF-16 form of the UTF-8 key, cut to kOptionNameUnits code units without
// splitting a surrogate pair.
std::u16string OptionName(std::string_view utf8Key);

// An options file that does not decode; what() starts with the reason the load log shows.
class OptionsFileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Decodes a whole options file into its records, in file order; a later record of a name already
// seen replaces that entry's type and data. Throws OptionsFileError for anything malformed.
std::vector<TCOptionsRecord> ParseOptionsFile(std::span<const uint8_t> file);

struct OptionsFileImage {
    std::vector<uint8_t> bytes;
    int32_t count = 0;  // records actually written
};

// Encodes the records that hold data (empty values are left out) with fresh random filler.
OptionsFileImage BuildOptionsFile(std::span<const TCOptionsRecord> records);

}  // namespace qm
