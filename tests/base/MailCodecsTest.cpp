// Base64 and KOI8-R: the codecs of mail arguments and letters.
#include <gtest/gtest.h>

#include <string>

#include "meteocore/base/Base64.h"
#include "meteocore/base/Koi8r.h"

namespace qm {
namespace {

// The inputs cover every length modulo 3, so two, one and no '=' padding characters each appear,
// and every encoding is decoded back to its input.
TEST(Base64, EncodesKnownVectorsAndDecodesThemBack) {
    struct Case {
        const char* in;
        const char* out;
    };
    for (const Case c : {Case{"", ""},
                         {"f", "Zg=="},
                         {"fo", "Zm8="},
                         {"foo", "Zm9v"},
                         {"foob", "Zm9vYg=="},
                         {"fooba", "Zm9vYmE="},
                         {"foobar", "Zm9vYmFy"}}) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(Base64Encode(std::string(c.in)), c.out);
        EXPECT_EQ(Base64Decode(c.out).value(), c.in);
    }
}

TEST(Base64, BreaksLinesAfterEvery76CharactersButNotAtTheEnd) {
    // Each 3 bytes become 4 characters, so 57 bytes fill one 76-character line; 114 bytes give 152
    // characters plus a single CRLF between the two lines.
    const std::string bytes(57 * 2, 'x');  // exactly two lines of 76
    const std::string enc = Base64Encode(bytes, 76);
    EXPECT_EQ(enc.size(), 76u * 2 + 2);
    EXPECT_EQ(enc.substr(76, 2), "\r\n");
    EXPECT_NE(enc.substr(enc.size() - 2), "\r\n");
    EXPECT_EQ(Base64Decode(enc).value(), bytes);
}

TEST(Base64, RefusesForeignCharactersAndBrokenPadding) {
    // "!" is outside the alphabet, "Zg=a" has data after padding, "Z===" has too much padding, and
    // "Zh==" leaves nonzero bits in the unused part of its last character.
    for (const char* bad : {"Zm9v!", "Zg=a", "Z===", "Zh=="}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(Base64Decode(bad).has_value());
    }
}

TEST(Koi8r, MapsCyrillicBothWaysAndReplacesTheRest) {
    // "Привет" in KOI8-R: F0 D2 C9 D7 C5 D4.
    EXPECT_EQ(Utf8ToKoi8r("Привет"), "\xF0\xD2\xC9\xD7\xC5\xD4");
    EXPECT_EQ(Koi8rToUtf8("\xF0\xD2\xC9\xD7\xC5\xD4"), "Привет");
    EXPECT_EQ(Utf8ToKoi8r("Ёё"), "\xB3\xA3");
    // A character KOI8-R cannot hold becomes '?'.
    EXPECT_EQ(Utf8ToKoi8r("a€b"), "a?b");
    // Every byte from 0x80 up must map to its own character and back, so the whole upper half
    // round-trips through UTF-8.
    for (int b = 0x80; b < 0x100; ++b) {
        const std::string one(1, static_cast<char>(b));
        EXPECT_EQ(Utf8ToKoi8r(Koi8rToUtf8(one)), one) << b;
    }
}

}  // namespace
}  // namespace qm
