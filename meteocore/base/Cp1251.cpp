// Windows-1251 <-> UTF-8 with the full code page table.
#include "meteocore/base/Cp1251.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "meteocore/base/Utf16.h"

namespace qm {

namespace {

constexpr char32_t kUndefined = 0xFFFD;

// Bytes 0x80..0xBF; 0xC0..0xFF are U+0410..U+044F (А..я) in order. 0x98 has no character.
constexpr std::array<char32_t, 64> kHigh80 = {
    0x0402,     0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80 Ђ Ѓ ‚ ѓ „ … † ‡
    0x20AC,     0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88 € ‰ Љ ‹ Њ Ќ Ћ Џ
    0x0452,     0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90 ђ ‘ ’ “ ” • – —
    kUndefined, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98 ™ љ › њ ќ ћ џ
    0x00A0,     0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0 NBSP Ў ў Ј ¤ Ґ ¦ §
    0x0401,     0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8 Ё © Є « ¬ SHY ® Ї
    0x00B0,     0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0 ° ± І і ґ µ ¶ ·
    0x0451,     0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8 ё № є » ј Ѕ ѕ ї
};

char32_t ByteToCodePoint(uint8_t b) {
    if (b < 0x80) return b;
    if (b >= 0xC0) return 0x0410 + (b - 0xC0u);
    return kHigh80[b - 0x80u];
}

// The reverse table for 0x80..0xBF, sorted by code point for a binary search.
using ReverseTable = std::array<std::pair<char32_t, uint8_t>, 63>;

const ReverseTable& Reverse() {
    static const ReverseTable table = [] {
        ReverseTable t{};
        size_t n = 0;
        for (unsigned b = 0x80; b < 0xC0; ++b)
            if (kHigh80[b - 0x80] != kUndefined) t[n++] = {kHigh80[b - 0x80], static_cast<uint8_t>(b)};
        std::sort(t.begin(), t.end());
        return t;
    }();
    return table;
}

}  // namespace

std::string Utf8ToCp1251(std::string_view utf8, char replacement) {
    std::string out;
    out.reserve(utf8.size());
    const ReverseTable& reverse = Reverse();
    for (size_t pos = 0; pos < utf8.size();) {
        const char32_t cp = NextUtf8CodePoint(utf8, pos);
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp >= 0x0410 && cp <= 0x044F) {
            out.push_back(static_cast<char>(0xC0 + (cp - 0x0410)));
        } else {
            const auto it = std::lower_bound(reverse.begin(), reverse.end(), std::make_pair(cp, uint8_t{0}));
            out.push_back(it != reverse.end() && it->first == cp ? static_cast<char>(it->second)
                                                                 : replacement);
        }
    }
    return out;
}

std::string Cp1251ToUtf8(std::string_view cp1251) {
    std::string out;
    out.reserve(cp1251.size() * 2);
    for (const char c : cp1251) AppendUtf8(out, ByteToCodePoint(static_cast<uint8_t>(c)));
    return out;
}

}  // namespace qm
