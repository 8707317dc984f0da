// Tests of the config.dat codec: decoding hand-made files, rejecting malformed ones, round trips.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ConfigTestSupport.h"
#include "meteocore/config/OptionsFile.h"

namespace qm {
namespace {

using test::OptionsFileBytes;
using test::RawRecord;

// Writes v as 8 little-endian bytes, the width of the ordinal and float records below.
std::vector<uint8_t> Le64(uint64_t v) {
    std::vector<uint8_t> out;
    test::PutLe(out, v, 8);
    return out;
}

TEST(OptionsFile, DecodesEveryKindInFileOrderAndLaterDuplicatesReplace) {
    double f = -12.25;
    uint64_t fbits = 0;
    // memcpy takes the bit pattern of the double without violating aliasing rules.
    std::memcpy(&fbits, &f, sizeof f);
    const std::vector<RawRecord> records = {
        {u"zeta", ortString, test::U16Le(u"Привет"), {}, {}},
        {u"alpha", ortOrdinal, Le64(static_cast<uint64_t>(-7)), {}, {}},
        {u"flag", ortFlag, {1}, {}, {}},
        {u"alpha", ortFloat, Le64(fbits), {}, {}},
        {u"blob", ortBinary, {0, 255, 7}, {}, {}},
        {u"", ortNone, {}, {}, {}},
    };
    // The count of 6 covers every record, but the duplicate "alpha" merges into the first one,
    // leaving 5.
    const auto parsed = ParseOptionsFile(OptionsFileBytes(records, 6));
    ASSERT_EQ(parsed.size(), 5u);
    EXPECT_EQ(parsed[0].name, u"zeta");
    EXPECT_EQ(parsed[0].type, ortString);
    EXPECT_EQ(parsed[0].Data, test::U16Le(u"Привет"));
    // The second "alpha" took over type and value but kept the first one's place.
    EXPECT_EQ(parsed[1].name, u"alpha");
    EXPECT_EQ(parsed[1].type, ortFloat);
    EXPECT_EQ(parsed[1].Data, Le64(fbits));
    EXPECT_EQ(parsed[2].type, ortFlag);
    EXPECT_EQ(parsed[3].Data, (std::vector<uint8_t>{0, 255, 7}));
    // A record with an empty name and no data is still returned as a record.
    EXPECT_EQ(parsed[4].name, u"");
    EXPECT_TRUE(parsed[4].Data.empty());
}

TEST(OptionsFile, RecordsAfterTheCountAreIgnored) {
    const std::vector<RawRecord> records = {{u"a", ortFlag, {1}, {}, {}}, {u"b", ortFlag, {0}, {}, {}}};
    // Parsing stops after the header's count of records, even though more follow in the stream.
    const auto parsed = ParseOptionsFile(OptionsFileBytes(records, 1));
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed[0].name, u"a");
}

TEST(OptionsFile, MalformedFilesGiveTheReasonNeverACrash) {
    const RawRecord good{u"key", ortFlag, {1}, {}, {}};
    std::vector<uint8_t> truncatedStream = OptionsFileBytes({good, good, good}, 3);
    // Cutting 9 bytes off the packed file must surface as a data read error, not as a zlib error.
    truncatedStream.resize(truncatedStream.size() - 9);
    // A valid header followed by plain text instead of a compressed stream.
    std::vector<uint8_t> notZlib = test::Header(1);
    for (const char c : std::string("this is not a zlib stream at all"))
        notZlib.push_back(static_cast<uint8_t>(c));
    // A whole record, then a second one whose raw stream ends right after its name.
    std::vector<uint8_t> cutRaw = test::RecordStream(
        {{u"first", ortBinary, std::vector<uint8_t>(20, 1), {}, {}}, {u"k", ortFlag, {1}, {}, {}}});
    cutRaw.resize(cutRaw.size() - 4 - 4 - 1 - 1);
    // The header promises two records, but the second one stops before its type field.
    std::vector<uint8_t> cutBeforeType = test::Header(2);
    const auto packedCut = test::Deflate(cutRaw);
    cutBeforeType.insert(cutBeforeType.end(), packedCut.begin(), packedCut.end());
    std::vector<uint8_t> bomb = test::Header(1);
    // Zeros compress to a small input but inflate 70000 bytes past kMaxOptionsInflatedBytes, so
    // decoding must stop at the cap.
    const auto packedZeros = test::Deflate(std::vector<uint8_t>(kMaxOptionsInflatedBytes + 70000));
    bomb.insert(bomb.end(), packedZeros.begin(), packedZeros.end());

    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        const char* reason;
    };
    const Case cases[] = {
        {"short header", std::vector<uint8_t>(1027, 0), "Can't read header"},
        {"count one above the records", OptionsFileBytes({good, good}, 3), "Element data read error"},
        {"count far above the stream", OptionsFileBytes({good}, 100000000), "Element data read error"},
        {"negative count", OptionsFileBytes({good}, -1), "Element data read error"},
        {"odd name length", OptionsFileBytes({{u"ab", ortFlag, {1}, uint16_t{3}, {}}}, 1),
         "Element name length error"},
        {"name longer than 255 units",
         OptionsFileBytes({{std::u16string(256, u'x'), ortFlag, {1}, {}, {}}}, 1),
         "Element name length error"},
        {"unknown type code", OptionsFileBytes({{u"k", 9, {1}, {}, {}}}, 1), "Element data type error"},
        {"stream ends before the type", cutBeforeType, "Element data type error"},
        {"negative data length", OptionsFileBytes({{u"k", ortBinary, {1}, {}, int32_t{-5}}}, 1),
         "Element data read error"},
        {"data length above the cap",
         OptionsFileBytes({{u"k", ortBinary, {1}, {}, int32_t{16 << 20 | 1}}}, 1), "Element data read error"},
        {"data length past the stream", OptionsFileBytes({{u"k", ortBinary, {1, 2}, {}, int32_t{40}}}, 1),
         "Element data read error"},
        {"stream cut inside a record", truncatedStream, "Element data read error"},
        {"not a zlib stream", notZlib, "zlib error"},
        {"stream inflating past the cap", bomb, "zlib error"},
    };
    // Each case must throw OptionsFileError with the reason in its message. Accepting the file is
    // a failure, and any other exception escapes and fails the test.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            ParseOptionsFile(c.file);
            ADD_FAILURE() << "accepted";
        } catch (const OptionsFileError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
}

TEST(OptionsFile, BuiltFileDecodesToTheRecordsThatHoldData) {
    std::vector<TCOptionsRecord> records(4);
    records[0].name = u"text";
    records[0].type = ortString;
    records[0].Data = test::U16Le(u"значение");
    records[1].name = u"empty";
    records[1].type = ortString;
    records[2].name = u"bytes";
    records[2].type = ortBinary;
    records[2].Data = std::vector<uint8_t>(70000, 0xA5);
    records[3].name = u"never set";
    // The string with no data and the record with no type are left out, so two records are written
    // and the header's count matches.
    const OptionsFileImage image = BuildOptionsFile(records);
    EXPECT_EQ(image.count, 2);
    EXPECT_EQ(test::HeaderCount(image.bytes), 2);

    const auto parsed = ParseOptionsFile(image.bytes);
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed[0].name, u"text");
    EXPECT_EQ(parsed[0].Data, records[0].Data);
    EXPECT_EQ(parsed[1].name, u"bytes");
    EXPECT_EQ(parsed[1].type, ortBinary);
    EXPECT_EQ(parsed[1].Data, records[2].Data);

    // Per-record filler bytes stay below 255: name (2 + 8), type, length, then the filler.
    const auto stream = test::InflatedStreamOf(image.bytes);
    // Guards the index read below.
    ASSERT_GT(stream.size(), 2u + 8 + 4 + 4);
    EXPECT_LT(stream[2 + 8 + 4 + 4], 255);
}

TEST(OptionsFile, HeaderFillerIsFreshForEverySave) {
    std::vector<TCOptionsRecord> records(1);
    records[0].name = u"k";
    records[0].type = ortFlag;
    records[0].Data = {1};
    const auto a = BuildOptionsFile(records).bytes;
    const auto b = BuildOptionsFile(records).bytes;
    // Two saves of the same record differ in their header bytes, yet both headers still hold a
    // count of 1.
    EXPECT_NE(std::vector<uint8_t>(a.begin(), a.begin() + 1028),
              std::vector<uint8_t>(b.begin(), b.begin() + 1028));
    EXPECT_EQ(test::HeaderCount(a), 1);
    EXPECT_EQ(test::HeaderCount(b), 1);
}

TEST(OptionsFile, KeysAreCutTo255UnitsWithoutSplittingAPair) {
    // OptionName converts UTF-8 to UTF-16 and cuts the result at 255 units.
    EXPECT_EQ(OptionName(std::string(300, 'a')), std::u16string(255, u'a'));
    // 254 units then U+1F600 (a surrogate pair) would end on its first half at 255: it is dropped.
    const std::string emoji = "\xF0\x9F\x98\x80";
    // 254 units plus the 2-unit pair makes 256, so the pair is dropped whole.
    EXPECT_EQ(OptionName(std::string(254, 'a') + emoji), std::u16string(254, u'a'));
    // 253 units plus 2 is exactly 255, so the pair fits.
    EXPECT_EQ(OptionName(std::string(253, 'a') + emoji), std::u16string(253, u'a') + u"\U0001F600");
    EXPECT_EQ(OptionName("ключ.ß"), u"ключ.ß");
}

TEST(OptionsFile, TypeNames) {
    struct Case {
        int id;
        const char* name;
    };
    // Codes 1 to 5 have names; 0, 6, negative codes and 255 all give "None".
    for (const Case c : {Case{0, "None"},
                         {1, "String"},
                         {2, "Binary"},
                         {3, "Ordinal"},
                         {4, "Flag"},
                         {5, "Float"},
                         {6, "None"},
                         {-1, "None"},
                         {255, "None"}}) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(ortTypeToString(c.id), c.name);
    }
}

}  // namespace
}  // namespace qm
