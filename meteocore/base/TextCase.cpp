// Locale-free upper-casing of UTF-8 text for the Latin and Cyrillic letters.
#include "meteocore/base/TextCase.h"

#include "meteocore/base/Utf16.h"

namespace qm {

namespace {

// Blocks where upper and lower case alternate: the upper-case letter is at an even code point
// (evenUpper) or an odd one.
bool InPairs(char32_t cp, char32_t first, char32_t last) {
    return cp >= first && cp <= last;
}

char32_t PairUpper(char32_t cp, bool evenUpper) {
    const bool isEven = cp % 2 == 0;
    return isEven == evenUpper ? cp : cp - 1;
}

}  // namespace

char32_t UpperCaseCodePoint(char32_t cp) {
    if (cp < 0x80) return cp >= 'a' && cp <= 'z' ? cp - 0x20 : cp;
    if (cp < 0x100) {
        if (cp >= 0xE0 && cp <= 0xFE && cp != 0xF7) return cp - 0x20;
        if (cp == 0xFF) return 0x178;
        return cp;
    }
    if (cp < 0x180) {
        if (cp == 0x131) return 'I';
        if (cp == 0x17F) return 'S';
        if (InPairs(cp, 0x100, 0x12F) || InPairs(cp, 0x132, 0x137) || InPairs(cp, 0x14A, 0x177))
            return PairUpper(cp, true);
        if (InPairs(cp, 0x139, 0x148) || InPairs(cp, 0x179, 0x17E)) return PairUpper(cp, false);
        return cp;
    }
    if (cp >= 0x430 && cp <= 0x44F) return cp - 0x20;
    if (cp >= 0x450 && cp <= 0x45F) return cp - 0x50;
    if (InPairs(cp, 0x460, 0x481) || InPairs(cp, 0x48A, 0x4BF) || InPairs(cp, 0x4D0, 0x52F))
        return PairUpper(cp, true);
    if (InPairs(cp, 0x4C1, 0x4CE)) return PairUpper(cp, false);
    if (cp == 0x4CF) return 0x4C0;
    return cp;
}

std::string Utf8UpperCase(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    size_t pos = 0;
    while (pos < utf8.size()) AppendUtf8(out, UpperCaseCodePoint(NextUtf8CodePoint(utf8, pos)));
    return out;
}

}  // namespace qm
