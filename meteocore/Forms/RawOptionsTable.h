// The engineer's raw view of the options store: one row per stored record, and storing a typed value
// typed in as text.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "meteocore/config/Options.h"

namespace qm {

// What the table shows in place of a secret's value (never its plain or protected bytes).
inline constexpr std::string_view kProtectedValueText = "<защищено>";
// Binary values typed in are cut to this many bytes.
inline constexpr size_t kMaxRawBinaryBytes = 131072;

// One row of the table.
struct TRawOptionRow {
    std::string Field;     // the key
    std::string TypeDlen;  // "Binary, 2 bytes"
    std::string Value;     // the value as text (kProtectedValueText for a secret)
    uint8_t Type = ortNone;
    bool Secret = false;
};

// The value as the table shows it: String its characters, Ordinal decimal, Flag "-1"/"0", Float with
// the workstation's decimal separator, anything else (or a length that does not fit the type) its bytes
// as two upper-case hex digits and a blank each.
std::string RawOptionValueText(uint8_t type, std::span<const uint8_t> data);

// The row of a record as stored. A record is shown as protected when its key is secret or its value
// is in protected form.
TRawOptionRow RawOptionRowOf(const TCOptionsRecord& rec, bool secretKey);

// Every record in table order, read under the store's lock.
std::vector<TRawOptionRow> RawOptionRows(TOptions& opt);

// Every pair of hex digits becomes a byte; other characters are skipped, a lone last digit is dropped,
// and at most kMaxRawBinaryBytes bytes are kept ("01:ab:ff" gives 1, 171, 255).
std::vector<uint8_t> HexBytesFromText(std::string_view text);

// A value text that does not convert to the chosen type; what() is the operator's message.
class TRawOptionValueError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Stores text as a value of the type code through the store's typed setters, so a secret key stays
// protected: String setstr, Ordinal setint, Flag setBoolean (non-zero integer), Float setflo, None and
// Binary setbinary of the hex bytes. Throws TRawOptionValueError (storing nothing) when the text does
// not convert.
void SetRawOptionValue(TOptions& opt, std::string_view key, uint8_t type, std::string_view text);

// Deletes the record at a table position when it still holds `key` (the table may have changed since
// the row was read); false when it did not.
bool DeleteRawOptionRecord(TOptions& opt, int64_t index, std::string_view key);

}  // namespace qm
