// Tests of the Windows-1251 codec, checked against the C library's iconv tables.
#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

#include "meteocore/base/Cp1251.h"

namespace qm {
namespace {

// glibc's own CP1251 converter: an independent table to compare with.
std::string IconvCp1251ToUtf8(const std::string& in) {
    iconv_t cd = iconv_open("UTF-8", "CP1251");
    // The sentinel strings make a missing or refusing converter show up as a failed comparison
    // instead of a crash.
    if (cd == reinterpret_cast<iconv_t>(-1)) return "<no iconv>";
    // iconv takes non-const char pointers, so the input is copied into a mutable string.
    std::string src = in;
    // Four output bytes per input byte, plus slack, covers any UTF-8 sequence a single byte can
    // map to.
    std::string out(in.size() * 4 + 4, '\0');
    char* inPtr = src.data();
    size_t inLeft = src.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    const size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1)) return "<iconv refused>";
    // outLeft counts the unused bytes, so trimming by it keeps only the converted text.
    out.resize(out.size() - outLeft);
    return out;
}

TEST(Cp1251, EveryDefinedByteMatchesIconvAndRoundTrips) {
    for (int b = 1; b < 256; ++b) {
        // 0x98 has no character and is checked separately; byte 0 is outside the loop.
        if (b == 0x98) continue;
        SCOPED_TRACE(b);
        const std::string byte(1, static_cast<char>(b));
        const std::string utf8 = Cp1251ToUtf8(byte);
        EXPECT_EQ(utf8, IconvCp1251ToUtf8(byte));
        // Converting the UTF-8 back must give the single original byte, so every defined byte
        // round-trips.
        EXPECT_EQ(Utf8ToCp1251(utf8), byte);
    }
}

TEST(Cp1251, NamedCharactersOfTheUpperHalf) {
    struct Case {
        unsigned char byte;
        const char* utf8;
    };
    for (const Case c : {Case{0x80, "Ђ"},
                         {0x88, "€"},
                         {0x96, "–"},
                         {0x97, "—"},
                         {0x99, "™"},
                         {0xA0, "\u00a0"},
                         {0xA5, "Ґ"},
                         {0xA8, "Ё"},
                         {0xAD, "\u00ad"},
                         {0xB4, "ґ"},
                         {0xB8, "ё"},
                         {0xB9, "№"},
                         {0xC0, "А"},
                         {0xDF, "Я"},
                         {0xE0, "а"},
                         {0xFF, "я"}}) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(Cp1251ToUtf8(std::string(1, static_cast<char>(c.byte))), c.utf8);
    }
    EXPECT_EQ(Utf8ToCp1251("Привет, мир №1"),
              "\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0 \xB9"
              "1");
}

TEST(Cp1251, UndefinedAndUnmappableCharacters) {
    // 0x98 has no character in the code page.
    EXPECT_EQ(Cp1251ToUtf8("a\x98z"), "a\uFFFDz");
    // Each character the code page lacks becomes one '?' whatever its UTF-8 length, from the
    // two-byte é to the four-byte emoji.
    EXPECT_EQ(Utf8ToCp1251("a\u00e9\U0001F600z"), "a??z");
    // The second argument replaces the default '?'.
    EXPECT_EQ(Utf8ToCp1251("\u00e9", '_'), "_");
    // Broken UTF-8 does not pass through as raw bytes.
    EXPECT_EQ(Utf8ToCp1251("x\xD0"), "x?");
    // An embedded NUL is kept, so the length of three survives.
    EXPECT_EQ(Utf8ToCp1251(std::string("a\0b", 3)), std::string("a\0b", 3));
}

}  // namespace
}  // namespace qm
