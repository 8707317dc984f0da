// Tests of the geoid grid's model tag: what is written into the spare bytes and what is accepted back.
#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>

#include "meteocore/sounding/geoid/GeoidGridLayout.h"

namespace qm::test {
namespace {

// Copies the text byte for byte into a zero-filled array and silently drops anything past
// kGeoidTagBytes, so shorter text comes out zero padded.
std::array<uint8_t, kGeoidTagBytes> TagBytes(std::string_view text) {
    std::array<uint8_t, kGeoidTagBytes> out{};
    for (size_t i = 0; i < text.size() && i < out.size(); ++i) out[i] = static_cast<uint8_t>(text[i]);
    return out;
}

// The expected layout is the magic text, the model, ';' and the source name, then zeros; an empty
// source still keeps the ';'.
TEST(GeoidModelTag, IsMagicModelAndSourceZeroPadded) {
    EXPECT_EQ(EncodeGeoidModelTag({"EGM96", "egm96_15.gtx"}), TagBytes("QMGEOID:EGM96;egm96_15.gtx"));
    EXPECT_EQ(EncodeGeoidModelTag({"EGM2008", ""}), TagBytes("QMGEOID:EGM2008;"));
}

TEST(GeoidModelTag, RoundTripsAndCutsOrCleansTheSourceName) {
    struct Case {
        TGeoidModelTag in;
        TGeoidModelTag out;
    };
    // With model EGM96, 64 − 8 − 5 − 1 = 50 bytes are left for the source, so 100 characters come
    // back as 50; a 32-character model still round-trips.
    const std::string longSource(100, 's');
    const std::string model32(32, 'M');
    // In the last case every source byte that is not printable ASCII decodes as '_': the two high
    // bytes and the newline give three underscores.
    for (const Case& c :
         {Case{{"EGM96", "egm96_15.gtx"}, {"EGM96", "egm96_15.gtx"}}, Case{{"EGM2008", ""}, {"EGM2008", ""}},
          // 64 bytes hold the magic (8), the model, ';' and what is left of the source.
          Case{{"EGM96", longSource}, {"EGM96", std::string(64 - 8 - 5 - 1, 's')}},
          Case{{model32, "x.gtx"}, {model32, "x.gtx"}},
          Case{{"EGM96", "g\xc3\xa9oide\n.gtx"}, {"EGM96", "g__oide_.gtx"}}}) {
        SCOPED_TRACE(c.in.Model + " / " + c.in.Source);
        const auto bytes = EncodeGeoidModelTag(c.in);
        EXPECT_EQ(DecodeGeoidModelTag(bytes), c.out);
    }
}

// Encoding throws for an empty model, a ';', more than 32 characters, a control byte or a
// non-ASCII byte.
TEST(GeoidModelTag, RefusesModelNamesItCannotCarry) {
    for (const std::string& model : {std::string(), std::string("EG;96"), std::string(33, 'M'),
                                     std::string("EGM\x01"), std::string("\xd0\x95GM")}) {
        SCOPED_TRACE(model);
        EXPECT_THROW(EncodeGeoidModelTag({model, "a.gtx"}), std::invalid_argument);
    }
}

TEST(GeoidModelTag, SpareBytesThatAreNotATagReadAsNone) {
    // The tag text ends after byte 14, so byte 40 is padding; a non-zero byte there, a control
    // byte in the model (byte 10) or a high byte in the source (byte 14) each make the whole tag
    // decode as none.
    auto junkAfterEnd = TagBytes("QMGEOID:EGM96;a");
    junkAfterEnd[40] = 'x';
    auto control = TagBytes("QMGEOID:EGM96;a");
    control[10] = 0x07;
    auto high = TagBytes("QMGEOID:EGM96;a");
    high[14] = 0xC3;
    struct Case {
        const char* what;
        std::array<uint8_t, kGeoidTagBytes> bytes;
    };
    for (const Case& c :
         {Case{"all zero", {}}, Case{"other magic", TagBytes("QMGEOIX:EGM96;a")},
          Case{"magic only", TagBytes("QMGEOID:")}, Case{"no separator", TagBytes("QMGEOID:EGM96")},
          Case{"empty model", TagBytes("QMGEOID:;a.gtx")},
          Case{"model too long", TagBytes("QMGEOID:" + std::string(33, 'M') + ";")},
          Case{"bytes after the end", junkAfterEnd}, Case{"control character", control},
          Case{"not ASCII", high}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DecodeGeoidModelTag(c.bytes), std::nullopt);
    }
}

}  // namespace
}  // namespace qm::test
