// Rows of the raw options table and storing typed values typed in as text.
#include "meteocore/Forms/RawOptionsTable.h"

#include <cstring>

#include "meteocore/base/Numbers.h"
#include "meteocore/base/Utf16.h"
#include "meteocore/config/SecretBox.h"

namespace qm {

namespace {

// Each byte takes three characters, so {0x0A, 0xFF} gives "0A FF " with a trailing blank.
std::string HexText(std::span<const uint8_t> data) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(data.size() * 3);
    for (const uint8_t b : data) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0F]);
        out.push_back(' ');
    }
    return out;
}

// Returns -1 for any character that is not a hex digit, so callers can skip it.
int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Only String records can hold a protected value. Their UTF-16LE bytes are converted to UTF-8 and
// tested by IsProtectedText.
bool IsProtectedValue(const TCOptionsRecord& rec) {
    return rec.type == ortString && IsProtectedText(Utf16LeBytesToUtf8(rec.Data));
}

// Throws rather than returning a default, so bad text leads to nothing being stored.
int64_t ParseInteger(std::string_view text) {
    int64_t v = 0;
    if (!TryParseInt64(text, v))
        throw TRawOptionValueError("'" + std::string(text) + "' is not a valid integer value");
    return v;
}

}  // namespace

std::string RawOptionValueText(uint8_t type, std::span<const uint8_t> data) {
    switch (type) {
        case ortString:
            return Utf16LeBytesToUtf8(data);
        case ortOrdinal:
            // The 8 bytes are taken little-endian into a signed 64-bit value. For example, eight
            // 0xFF bytes give "-1".
            if (data.size() == 8) {
                uint64_t bits = 0;
                for (size_t i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(data[i]) << (8 * i);
                return std::to_string(static_cast<int64_t>(bits));
            }
            break;
        case ortFlag:
            // Any non-zero byte is shown as "-1".
            if (data.size() == 1) return data[0] != 0 ? "-1" : "0";
            break;
        case ortFloat:
            if (data.size() == 8) {
                double v = 0;
                // The 8 bytes are copied into a double in the host's byte order.
                std::memcpy(&v, data.data(), 8);
                return FloatToText(v);
            }
            break;
        default:
            break;
    }
    // Reached for other types and for lengths that do not fit. For example, a 4-byte Ordinal is
    // shown as hex.
    return HexText(data);
}

TRawOptionRow RawOptionRowOf(const TCOptionsRecord& rec, bool secretKey) {
    TRawOptionRow row;
    row.Field = Utf16ToUtf8(rec.name);
    row.Type = rec.type;
    row.TypeDlen = ortTypeToString(rec.type) + ", " + std::to_string(rec.Data.size()) + " bytes";
    row.Secret = secretKey || IsProtectedValue(rec);
    // A secret value is never converted to text; the row only ever holds the placeholder.
    row.Value = row.Secret ? std::string(kProtectedValueText) : RawOptionValueText(rec.type, rec.Data);
    return row;
}

std::vector<TRawOptionRow> RawOptionRows(TOptions& opt) {
    std::vector<TRawOptionRow> rows;
    opt.ForEachRecord([&](const TCOptionsRecord& rec) {
        // Each record's key is converted from UTF-16 and checked against the store's secret keys.
        rows.push_back(RawOptionRowOf(rec, opt.IsSecretKey(Utf16ToUtf8(rec.name))));
    });
    return rows;
}

std::vector<uint8_t> HexBytesFromText(std::string_view text) {
    std::vector<uint8_t> out;
    int high = -1;
    for (const char c : text) {
        const int v = HexDigitValue(c);
        // Non-digits are skipped even between the two digits of a byte, so "a:b" gives 0xAB.
        if (v < 0) continue;
        if (high < 0) {
            high = v;
            continue;
        }
        // The cap is checked only when a byte is complete, so characters after the limit are
        // ignored.
        if (out.size() == kMaxRawBinaryBytes) break;
        out.push_back(static_cast<uint8_t>(high << 4 | v));
        high = -1;
    }
    return out;
}

void SetRawOptionValue(TOptions& opt, std::string_view key, uint8_t type, std::string_view text) {
    switch (type) {
        case ortString:
            opt.setstr(key, text);
            return;
        case ortOrdinal:
            opt.setint(key, ParseInteger(text));
            return;
        case ortFlag:
            // The text is parsed as an integer. "-1" and "1" give true and "0" gives false, while
            // "true" throws.
            opt.setBoolean(key, ParseInteger(text) != 0);
            return;
        case ortFloat: {
            double v = 0;
            if (!TryParseDouble(text, v))
                throw TRawOptionValueError("'" + std::string(text) + "' is not a valid floating point value");
            opt.setflo(key, v);
            return;
        }
        case ortNone:
        case ortBinary: {
            // A None record is stored as binary from the typed hex. The byte cap keeps the size
            // within int32_t.
            const std::vector<uint8_t> bytes = HexBytesFromText(text);
            opt.setbinary(key, bytes.data(), static_cast<int32_t>(bytes.size()));
            return;
        }
        default:
            throw TRawOptionValueError("unknown value type " + std::to_string(type));
    }
}

bool DeleteRawOptionRecord(TOptions& opt, int64_t index, std::string_view key) {
    // The lock is held across both the scan and the delete, so no other change can shift records
    // in between.
    TrackedLock lock(opt.TableLock(), kLockOptionsDelete);
    const std::u16string name = OptionName(key);
    int64_t i = 0;
    bool match = false;
    opt.ForEachRecord([&](const TCOptionsRecord& rec) {
        // Positions are counted in ForEachRecord order, and there is a match only when the record
        // at `index` has the same UTF-16 name. An index past the end leaves `match` false.
        if (i++ == index) match = rec.name == name;
    });
    if (match) opt.DeleteOptRecord(index);
    return match;
}

}  // namespace qm
