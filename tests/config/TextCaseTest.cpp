// Tests of the locale-free upper-casing of Latin and Cyrillic text used by the settings search.
#include <gtest/gtest.h>

#include "meteocore/base/TextCase.h"

namespace qm {
namespace {

TEST(TextCase, UpperCasesLatinAndCyrillicLetters) {
    struct Case {
        const char* in;
        const char* out;
    };
    for (const Case c : {Case{"abc xyz 019_", "ABC XYZ 019_"},
                         {"полет ёж", "ПОЛЕТ ЁЖ"},
                         {"Синхронизация с NTP", "СИНХРОНИЗАЦИЯ С NTP"},
                         {"їжак ґанок ў", "ЇЖАК ҐАНОК Ў"},  // Ukrainian and Belarusian letters
                         {"һәм ӏ", "ҺӘМ Ӏ"},                // Cyrillic Supplement pairs and palochka
                         {"éàüÿ ß", "ÉÀÜŸ ß"},              // Latin-1; ß has no single upper letter
                         {"čřžłő ı", "ČŘŽŁŐ I"},            // Latin Extended-A, both pair parities
                         {"АБВ ЁЇ ÉČ", "АБВ ЁЇ ÉČ"},        // upper case stays
                         {"÷ µ ☑", "÷ µ ☑"}}) {             // no case: unchanged
        SCOPED_TRACE(c.in);
        EXPECT_EQ(Utf8UpperCase(c.in), c.out);
    }
}

TEST(TextCase, EveryCyrillicLowerLetterMapsToADifferentUpperLetter) {
    for (char32_t cp = 0x430; cp <= 0x45F; ++cp) {
        SCOPED_TRACE(static_cast<uint32_t>(cp));
        const char32_t up = UpperCaseCodePoint(cp);
        EXPECT_NE(up, cp);
        EXPECT_TRUE(up >= 0x400 && up <= 0x42F);
        EXPECT_EQ(UpperCaseCodePoint(up), up);
    }
}

TEST(TextCase, InvalidUtf8BecomesAReplacementCharacter) {
    EXPECT_EQ(Utf8UpperCase(std::string("a\xFF") + "b"),
              "A\xEF\xBF\xBD"
              "B");
    EXPECT_EQ(Utf8UpperCase(""), "");
}

}  // namespace
}  // namespace qm
