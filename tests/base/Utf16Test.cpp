// Tests of UTF-8 <-> UTF-16 conversion and UTF-16LE fixed fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "meteocore/base/ByteStream.h"
#include "meteocore/base/Utf16.h"

namespace qm {
namespace {

TEST(Utf16, RoundTripsAcrossAllEncodingLengths) {
    // 1-, 2-, 3- and 4-byte UTF-8, the last two outside the BMP (surrogate pairs).
    const std::string text = "A\u00e9\u0416\u20ac\U0001F600\U00010348z";
    const std::u16string units = Utf8ToUtf16(text);
    EXPECT_EQ(units, u"A\u00e9\u0416\u20ac\xD83D\xDE00\xD800\xDF48z");
    EXPECT_EQ(Utf16ToUtf8(units), text);

    const std::vector<uint8_t> le = Utf8ToUtf16LeBytes("Ж\U0001F600");
    EXPECT_EQ(le, (std::vector<uint8_t>{0x16, 0x04, 0x3D, 0xD8, 0x00, 0xDE}));
    EXPECT_EQ(Utf16LeBytesToUtf8(le), "Ж\U0001F600");
    // An odd trailing byte is not half a character.
    std::vector<uint8_t> odd = le;
    odd.push_back(0x41);
    EXPECT_EQ(Utf16LeBytesToUtf8(odd), "Ж\U0001F600");
}

TEST(Utf16, InvalidInputBecomesReplacementCharacter) {
    struct Case {
        std::string utf8;
        std::u16string expected;
    };
    for (const Case& c : {
             Case{"a\xFFz", u"a\uFFFDz"},                            // never a UTF-8 byte
             Case{"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong '/'
             Case{"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},            // overlong three-byte form
             Case{"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // an encoded surrogate
             Case{"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
             Case{"\xE2\x82", u"\uFFFD"},                            // cut at the end: one replacement
             Case{"\xE2\x82z", u"\uFFFDz"},                          // cut before a plain letter
             Case{"\xF0\x9F\x98", u"\uFFFD"},
         }) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.expected);
    }
    // Lone or reversed surrogates in UTF-16.
    EXPECT_EQ(Utf16ToUtf8(u"a\xD800"
                          u"b"),
              "a\uFFFDb");
    EXPECT_EQ(Utf16ToUtf8(u"\xDE00\xD83D"), "\uFFFD\uFFFD");
    EXPECT_EQ(Utf16ToUtf8(u"\xD83D"), "\uFFFD");
}

TEST(Utf16, FixedFieldIsTerminatedPaddedAndCutBeforeAPair) {
    struct Case {
        std::string text;
        size_t units;
        std::string stored;  // what reads back
    };
    for (const Case& c : {
             Case{"Москва", 10, "Москва"},
             Case{"Москва", 7, "Москва"},  // exactly units-1: still terminated
             Case{"Москва", 4, "Мос"},
             Case{"ab\U0001F600", 4, "ab"},  // the pair would need units 3 and 4: dropped whole
             Case{"ab\U0001F600", 5, "ab\U0001F600"},
             Case{"a\U0001F600b", 3, "a"},
             Case{"", 3, ""},
             Case{"x", 1, ""},
         }) {
        SCOPED_TRACE(c.text + " in " + std::to_string(c.units));
        ByteWriter w;
        w.u8(0xEE);
        WriteUtf16Fixed(w, c.text, c.units);
        w.u8(0xEE);
        ASSERT_EQ(w.size(), 2 + 2 * c.units);
        const std::vector<uint8_t> bytes = w.data();
        // Everything after the kept text up to the end of the field is zero.
        const size_t kept = Utf8ToUtf16(c.stored).size();
        for (size_t i = 1 + 2 * kept; i < 1 + 2 * c.units; ++i) EXPECT_EQ(bytes[i], 0) << "byte " << i;

        ByteReader r(bytes);
        r.u8("before");
        EXPECT_EQ(ReadUtf16Fixed(r, c.units, "name"), c.stored);
        EXPECT_EQ(r.u8("after"), 0xEE);
    }
}

TEST(Utf16, ReadFixedStopsAtFirstZeroAndChecksBounds) {
    const std::vector<uint8_t> bytes = {'O', 0, 'K', 0, 0, 0, 'X', 0};
    ByteReader r(bytes);
    EXPECT_EQ(ReadUtf16Fixed(r, 4, "name"), "OK");
    EXPECT_TRUE(r.atEnd());
    // A field filled to the end has no terminator and is taken whole.
    const std::vector<uint8_t> noTerminator = {'A', 0, 'B', 0};
    ByteReader full(noTerminator);
    EXPECT_EQ(ReadUtf16Fixed(full, 2, "name"), "AB");

    ByteReader shortData(bytes);
    try {
        ReadUtf16Fixed(shortData, 5, "station");
        FAIL() << "read past the end";
    } catch (const FormatError& e) {
        EXPECT_EQ(e.field(), "station");
        EXPECT_EQ(e.offset(), 0u);
    }
    ByteReader huge(bytes);
    EXPECT_THROW(ReadUtf16Fixed(huge, SIZE_MAX, "station"), FormatError);
}

}  // namespace
}  // namespace qm
