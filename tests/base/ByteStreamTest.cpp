// Tests of the bounds-checked little-endian reader and writer.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "meteocore/base/ByteStream.h"

namespace qm {
namespace {

TEST(ByteStream, WriterAndReaderAgreeOnLittleEndianLayout) {
    ByteWriter w;
    w.u8(0xA1);
    w.u16(0x1234);
    w.u32(0xDEADBEEF);
    w.u64(0x0102030405060708ULL);
    w.i16(-2);
    w.i32(std::numeric_limits<int32_t>::min());
    w.f32(1.5f);
    w.f64(-0.1);
    const std::vector<uint8_t> bytes = w.data();
    // The multi-byte values must be laid out least significant byte first.
    const std::vector<uint8_t> head = {0xA1, 0x34, 0x12, 0xEF, 0xBE, 0xAD, 0xDE, 0x08, 0x07,
                                       0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0xFE, 0xFF};
    // Only the first 17 bytes, u8 through i16, are compared with the table; for example u16 0x1234
    // lands as 0x34 then 0x12, and i16 -2 as 0xFE 0xFF in two's complement. The i32 and float
    // values are checked only by reading them back.
    ASSERT_GE(bytes.size(), head.size());
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(head.size())), head);

    // The context name goes into error messages, and the field name given with each read is what a
    // FormatError reports.
    ByteReader r(bytes, "record");
    EXPECT_EQ(r.u8("a"), 0xA1);
    EXPECT_EQ(r.u16("b"), 0x1234);
    EXPECT_EQ(r.u32("c"), 0xDEADBEEFu);
    EXPECT_EQ(r.u64("d"), 0x0102030405060708ULL);
    EXPECT_EQ(r.i16("e"), -2);
    EXPECT_EQ(r.i32("f"), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(r.f32("g"), 1.5f);
    EXPECT_EQ(r.f64("h"), -0.1);
    // atEnd confirms that the reader consumed exactly the bytes the writer produced.
    EXPECT_TRUE(r.atEnd());
}

TEST(ByteStream, ReadPastEndNamesContextFieldAndOffset) {
    const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5};
    ByteReader r(bytes, "sonde packet");
    r.u16("sync");
    r.u8("number");
    try {
        // Two bytes of sync and one of number leave the offset at 3, and a four-byte read would
        // need bytes 3 to 6 of a five-byte buffer, so it fails and reports offset 3, where the
        // field starts.
        r.u32("pressure");
        FAIL() << "read past the end";
    } catch (const FormatError& e) {
        EXPECT_EQ(e.offset(), 3u);
        EXPECT_EQ(e.field(), "pressure");
        const std::string what = e.what();
        EXPECT_NE(what.find("sonde packet"), std::string::npos) << what;
        EXPECT_NE(what.find("pressure"), std::string::npos) << what;
        EXPECT_NE(what.find("offset 3"), std::string::npos) << what;
    }
    // A failed read consumes nothing: the two bytes that are there can still be read.
    EXPECT_EQ(r.offset(), 3u);
    // The two remaining bytes, 4 and 5, read little-endian as 0x0504.
    EXPECT_EQ(r.u16("tail"), 0x0504);
    EXPECT_THROW(r.u8("more"), FormatError);
    // At the end, skipping even one byte fails, while a zero-length read still succeeds.
    EXPECT_THROW(r.skip(1, "pad"), FormatError);
    EXPECT_NO_THROW(r.bytes(0, "empty"));
}

TEST(ByteStream, BytesAndSkipAreBoundsChecked) {
    const std::vector<uint8_t> bytes(10, 7);
    ByteReader r(bytes);
    r.skip(4, "header");
    // Skipping 4 and then reading 6 ends exactly at the tenth byte, which is allowed.
    EXPECT_EQ(r.bytes(6, "body").size(), 6u);
    ByteReader huge(bytes);
    // A length near SIZE_MAX must not wrap the end check.
    EXPECT_THROW(huge.bytes(std::numeric_limits<size_t>::max(), "len"), FormatError);
    // Starting from offset 0, a skip of SIZE_MAX - 2 goes far past the ten bytes present and must
    // be refused.
    EXPECT_THROW(huge.skip(std::numeric_limits<size_t>::max() - 2, "len"), FormatError);
}

TEST(ByteStream, CheckedCountRefusesCountsBeyondLimitOrData) {
    const std::vector<uint8_t> bytes(100, 0);
    ByteReader r(bytes, "archive");
    r.skip(20, "header");
    // After 20 of the 100 bytes are skipped, 80 remain, so 10 items of 8 bytes fit exactly.
    EXPECT_EQ(r.checkedCount(10, 8, 1000, "points"), 10u);  // exactly the 80 bytes left
    struct Case {
        uint64_t count;
        size_t itemSize;
        uint64_t limit;
    };
    // Rejected: 11 x 8 = 88 bytes exceeds the 80 left; 1001 exceeds the limit even with zero-size
    // items; 0xFFFFFFFF x 4 fits the limit but not the data; the maximum count exceeds the data;
    // and 2^61 x 16 = 2^65 wraps to 0 in 64-bit arithmetic, so the product must not be trusted
    // after wrapping.
    for (const Case c : {Case{11, 8, 1000},
                         {1001, 0, 1000},
                         {0xFFFFFFFFu, 4, 0xFFFFFFFFu},
                         {std::numeric_limits<uint64_t>::max(), 1, std::numeric_limits<uint64_t>::max()},
                         {uint64_t{1} << 61, 16, std::numeric_limits<uint64_t>::max()}}) {
        SCOPED_TRACE(c.count);
        try {
            r.checkedCount(c.count, c.itemSize, c.limit, "points");
            ADD_FAILURE() << "count accepted";
        } catch (const FormatError& e) {
            EXPECT_EQ(e.field(), "points");
            // checkedCount never advances the reader: after the accepted count above and after
            // each refusal, the offset is still 20.
            EXPECT_EQ(e.offset(), 20u);
        }
    }
    // Items without bytes of their own are only held to the limit.
    EXPECT_EQ(r.checkedCount(1000, 0, 1000, "flags"), 1000u);
}

TEST(ByteStream, PatchU32OverwritesInPlaceAndRefusesUnwrittenBytes) {
    ByteWriter w;
    w.u32(0);
    w.u16(0xAAAA);
    // The patch at offset 2 overlaps the one at offset 0, replacing its upper two bytes and both
    // bytes of the u16, which gives the six bytes checked below.
    w.patchU32(0, 0x11223344);
    w.patchU32(2, 0x55667788);
    EXPECT_EQ(w.data(), (std::vector<uint8_t>{0x44, 0x33, 0x88, 0x77, 0x66, 0x55}));
    // Offset 3 would need bytes 3 to 6 of only six written bytes, and SIZE_MAX - 1 plus four wraps
    // around, so both calls throw std::out_of_range.
    EXPECT_THROW(w.patchU32(3, 1), std::out_of_range);
    EXPECT_THROW(w.patchU32(std::numeric_limits<size_t>::max() - 1, 1), std::out_of_range);
    w.zeros(3);
    // zeros(3) extends the six bytes to nine, and take hands over all nine.
    EXPECT_EQ(w.size(), 9u);
    EXPECT_EQ(w.take().size(), 9u);
}

}  // namespace
}  // namespace qm
