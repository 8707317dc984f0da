// UTF-8 <-> UTF-16 conversion and UTF-16LE fixed fields.
#include "meteocore/base/Utf16.h"

#include <algorithm>

#include "meteocore/base/ByteStream.h"

namespace qm {

namespace {

// U+FFFD, given for every invalid or cut UTF-8 sequence and for every code point that UTF-8 cannot
// carry.
constexpr char32_t kReplacement = 0xFFFD;

// High surrogates (D800–DBFF) open a UTF-16 pair and low ones (DC00–DFFF) close it.
bool IsHighSurrogate(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLowSurrogate(char16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// The caller must pass a value up to U+10FFFF that is not a surrogate, which NextUtf8CodePoint
// guarantees. Example: U+1F600 minus 0x10000 is 0xF600; 0xF600>>10 = 0x3D gives 0xD83D, and
// 0xF600&0x3FF = 0x200 gives 0xDE00.
void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

}  // namespace

char32_t NextUtf8CodePoint(std::string_view utf8, size_t& pos) {
    // The caller must ensure pos < utf8.size(); every loop here checks that before calling.
    const auto b0 = static_cast<uint8_t>(utf8[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    // Length and the allowed range of the second byte: excludes overlong forms, surrogates and
    // values past U+10FFFF, so one replacement stands for each maximal invalid part.
    size_t len = 0;
    // These are the bounds for a continuation byte; only the second byte gets them narrowed below.
    uint8_t lo = 0x80, hi = 0xBF;
    char32_t cp = 0;
    // C0 and C1 are left out because they could only start overlong two-byte forms. Stray
    // continuation bytes 80–BF and lead bytes F5–FF fall to the else branch.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1Fu;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0Fu;
        // After E0, a second byte below A0 would be overlong. After ED, one above 9F would encode
        // a surrogate D800–DFFF.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07u;
        // After F0, a second byte below 90 would be overlong. After F4, one above 8F would pass
        // U+10FFFF.
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        ++pos;
        return kReplacement;
    }
    for (size_t i = 1; i < len; ++i) {
        // At the end of the text the valid prefix is consumed as one replacement. Example: a final
        // "\xE2\x82" advances pos by 2.
        if (pos + i >= utf8.size()) {
            pos += i;
            return kReplacement;
        }
        const auto b = static_cast<uint8_t>(utf8[pos + i]);
        // The offending byte is not consumed, so it starts the next decode. Example: "\xE2\x41"
        // gives U+FFFD and then 'A'.
        if (b < lo || b > hi) {
            pos += i;
            return kReplacement;
        }
        // From the third byte on, any continuation byte 80–BF is allowed.
        lo = 0x80;
        hi = 0xBF;
        // Example: € is E2 82 AC. cp starts at 2, becomes (2<<6)|2 = 0x82, then (0x82<<6)|0x2C =
        // 0x20AC.
        cp = (cp << 6) | (b & 0x3Fu);
    }
    pos += len;
    return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
    // Surrogates and values past U+10FFFF are replaced here, so the output is always well-formed.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacement;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        // Example: U+00E9 gives C0|3 = C3 and 80|0x29 = A9.
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// An empty input counts as valid.
bool IsValidUtf8(std::string_view bytes) {
    for (size_t pos = 0; pos < bytes.size();) {
        const size_t start = pos;
        // A replacement character is valid only where the text itself spells it (EF BF BD).
        if (NextUtf8CodePoint(bytes, pos) == kReplacement &&
            bytes.substr(start, pos - start) != "\xEF\xBF\xBD")
            return false;
    }
    return true;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    // Each UTF-8 byte yields at most one UTF-16 unit (four bytes yield two), so this reserve is
    // enough for the whole result.
    out.reserve(utf8.size());
    for (size_t pos = 0; pos < utf8.size();) AppendUtf16(out, NextUtf8CodePoint(utf8, pos));
    return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (size_t i = 0; i < utf16.size(); ++i) {
        const char16_t u = utf16[i];
        if (IsHighSurrogate(u) && i + 1 < utf16.size() && IsLowSurrogate(utf16[i + 1])) {
            // Example: D83D DE00 gives (0x3D<<10) + 0x200 + 0x10000 = 0x1F600.
            AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                                (static_cast<char32_t>(utf16[i + 1]) - 0xDC00));
            ++i;
        } else {
            // A lone surrogate comes out as U+FFFD from AppendUtf8.
            AppendUtf8(out, u);
        }
    }
    return out;
}

std::string Utf16LeBytesToUtf8(std::span<const uint8_t> bytes) {
    // Integer division drops an odd last byte.
    std::u16string units(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return Utf16ToUtf8(units);
}

std::vector<uint8_t> Utf8ToUtf16LeBytes(std::string_view utf8) {
    const std::u16string units = Utf8ToUtf16(utf8);
    std::vector<uint8_t> out;
    out.reserve(units.size() * 2);
    for (const char16_t u : units) {
        out.push_back(static_cast<uint8_t>(u & 0xFF));
        out.push_back(static_cast<uint8_t>(u >> 8));
    }
    return out;
}

void WriteUtf16Fixed(ByteWriter& w, std::string_view utf8, size_t units) {
    // A zero-unit field writes nothing, and units-1 below would wrap around.
    if (units == 0) return;
    std::u16string text = Utf8ToUtf16(utf8);
    // One unit is always held back for the zero terminator. Example: units=4 with "abcde" keeps 3
    // units, then pads with one zero unit (2 bytes).
    size_t keep = text.size() < units - 1 ? text.size() : units - 1;
    // Cutting between the halves of a pair would leave a lone surrogate in the record.
    if (keep > 0 && keep < text.size() && IsHighSurrogate(text[keep - 1]) && IsLowSurrogate(text[keep]))
        --keep;
    for (size_t i = 0; i < keep; ++i) w.u16(text[i]);
    // The field always takes exactly units*2 bytes; a dropped surrogate half is made up by extra
    // padding.
    w.zeros((units - keep) * 2);
}

std::string ReadUtf16Fixed(ByteReader& r, size_t units, const char* field) {
    // The whole field is consumed whatever the text length, so the reader stays aligned with the
    // next field of the record.
    const size_t count = r.checkedCount(units, 2, SIZE_MAX / 2, field);
    const auto raw = r.bytes(count * 2, field);
    size_t len = 0;
    while (len < count && (raw[2 * len] | raw[2 * len + 1]) != 0) ++len;
    return Utf16LeBytesToUtf8(raw.first(len * 2));
}

std::string CutToUtf16Units(std::string_view utf8, size_t units) {
    std::string out;
    // One unit never needs more than 3 UTF-8 bytes (a pair needs 4 for 2 units).
    out.reserve(std::min(utf8.size(), units * 3));
    size_t used = 0;
    size_t pos = 0;
    while (pos < utf8.size()) {
        const char32_t cp = NextUtf8CodePoint(utf8, pos);
        const size_t need = cp >= 0x10000 ? 2 : 1;
        // The loop stops at the first code point that does not fit, so a pair is never split.
        // Invalid input is emitted as U+FFFD, which costs one unit.
        if (used + need > units) break;
        used += need;
        AppendUtf8(out, cp);
    }
    return out;
}

}  // namespace qm
