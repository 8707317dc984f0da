// The binary message on hand-built data: field ranges written as missing instead of wrapped, replication
// caps, the counters file under concurrent use, the update sequence and the bulletin heading, and fields
// of the message's data section.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BufrTestSupport.h"
#include "meteocore/base/IniFile.h"
#include "meteocore/formats/BufrCounters.h"
#include "tests/formats/kn04/Kn04TestSupport.h"
#include "tests/support/TempDir.h"

namespace qm::test {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Each value is written at its width and read back; anything negative or above the all-ones value
// comes back as all ones, the missing value, instead of wrapping. For example, 32 in 5 bits reads
// 31, not 0, and −8193 in 15 bits reads 32767.
TEST(BufrBits, ValuesOutsideTheirWidthAreMissingNotWrapped) {
    struct Case {
        int64_t value;
        int bits;
        uint64_t expected;
    };
    const Case cases[] = {
        {0, 5, 0},          {30, 5, 30},        {31, 5, 31},  // 31 is the missing value itself
        {32, 5, 31},        {33, 5, 31},        {-1, 5, 31},        {65534, 16, 65534},
        {65535, 16, 65535}, {70000, 16, 65535}, {-8193, 15, 32767},
    };
    for (const Case& c : cases) {
        TBitStream b;
        b.WriteValue(c.value, c.bits);
        // CompleteOctet pads the stream to whole bytes so that BitReader can read from the byte
        // vector.
        b.CompleteOctet();
        BitReader r(b.Bytes());
        EXPECT_EQ(r.Read(c.bits), c.expected) << c.value << " in " << c.bits << " bits";
    }
}

// 101, then 0xABCD, then one zero give 20 bits: 1011 0101 0111 1001 1010. Four one bits then pad
// the third byte to 1010 1111.
TEST(BufrBits, BitsGoMostSignificantFirstAndTheLastByteIsFilledWithOnes) {
    TBitStream b;
    b.WriteOrdLoBits(0b101, 3);
    b.WriteOrdLoBits(0xABCD, 16);
    b.WriteBit(false);
    EXPECT_EQ(b.BitCount(), 20U);
    b.CompleteOctet();
    ASSERT_EQ(b.Bytes().size(), 3U);
    EXPECT_EQ(b.Bytes()[0], 0b10110101);
    EXPECT_EQ(b.Bytes()[1], 0b01111001);
    EXPECT_EQ(b.Bytes()[2], 0b10101111);
}

// The fields of one level entry, in order, with their widths.
struct LevelFields {
    // Without high resolution the widths add up to 168 bits. That is the per-level size the
    // replication test expects after the 16-bit count.
    uint64_t time, sig, p, h, dlat, dlon, t, td, dir, speed;
};
// Reading starts at bit 0, so the bytes must hold a single level from WriteBufrLevel with no count
// in front of it.
LevelFields ReadLevel(const std::vector<uint8_t>& bytes, bool highRes) {
    BitReader r(bytes);
    LevelFields f{};
    f.time = r.Read(15);
    f.sig = r.Read(18);
    f.p = r.Read(highRes ? 18 : 14);
    f.h = r.Read(highRes ? 21 : 17);
    f.dlat = r.Read(25);
    f.dlon = r.Read(26);
    f.t = r.Read(16);
    f.td = r.Read(16);
    f.dir = r.Read(9);
    f.speed = r.Read(12);
    return f;
}

// The level sits at 55.5, 37.5, the same point the tests pass as the reference. Its displacement
// therefore reads 9000000. −20 °C and −25 °C read 25315 and 24815 in 0.01 K steps, and 12.34 m/s
// reads 123 in 0.1 m/s steps.
TBufrLevel Level(double t, double h) {
    TBufrLevel l;
    l.flyTime = t;
    l.significance = kBufrSigTemperature;
    l.P = 500;
    l.H = h;
    l.lat = 55.5;
    l.lon = 37.5;
    l.T = -20;
    l.Td = -25;
    l.D = 270;
    l.V = 12.34;
    return l;
}

// Flight time is stored in 1 s steps offset by 8192 in 15 bits, so 0 reads 8192 and 24574 reads
// 32766. Height without high resolution is stored in 1 m steps offset by 1000 in 17 bits. With
// high resolution it uses 0.1 m steps from −1000 m in 21 bits, so 12345.67 m becomes 133456.7 and
// rounds to 133457.
TEST(BufrLevelRanges, FlightTimeAndHeightOutsideTheirFieldsAreMissing) {
    struct Case {
        double time;
        double height;
        bool highRes;
        uint64_t expectedTime;
        uint64_t expectedHeight;
    };
    const Case cases[] = {
        {0, 0, false, 8192, 1000},
        {24574, 130070, false, 32766, 131070},   // the largest values of both fields
        {24575, 130071, false, 32767, 131071},   // 6.8 h and the height one past them: missing
        {25200, 5000, false, 32767, 6000},       // seven hours
        {-8192, -1000, false, 0, 0},             // the smallest values
        {-8193, -1000.6, false, 32767, 131071},  // below them: missing, not wrapped to the top
        {kNaN, -5000, false, 32767, 131071},
        {100, -1000, true, 8292, 0},           // 0.1 m steps from −1000 m
        {100, -1000.06, true, 8292, 2097151},  // below −1000 m: missing
        {100, 12345.67, true, 8292, 133457},
    };
    // Every case also checks the other fields, which must stay unchanged whatever the time and
    // height do.
    for (const Case& c : cases) {
        TBitStream b;
        WriteBufrLevel(b, Level(c.time, c.height), 55.5, 37.5, c.highRes);
        b.CompleteOctet();
        const LevelFields f = ReadLevel(b.Bytes(), c.highRes);
        EXPECT_EQ(f.time, c.expectedTime) << "time " << c.time;
        EXPECT_EQ(f.h, c.expectedHeight) << "height " << c.height;
        EXPECT_EQ(f.sig, kBufrSigTemperature);
        EXPECT_EQ(f.dlat, 9000000U);
        EXPECT_EQ(f.t, 25315U);
        EXPECT_EQ(f.td, 24815U);
        EXPECT_EQ(f.dir, 270U);
        EXPECT_EQ(f.speed, 123U);
    }
}

TEST(BufrLevelRanges, WindRoundingCalmAndNorth) {
    struct Case {
        double D, V;
        uint64_t dir, speed;
    };
    const Case cases[] = {{123.4, 0.04, 0, 0}, {0.3, 5, 360, 50}, {359.6, 5, 360, 50}, {90, 409.6, 90, 4095}};
    for (const Case& c : cases) {
        TBufrLevel l = Level(10, 100);
        l.D = c.D;
        l.V = c.V;
        TBitStream b;
        WriteBufrLevel(b, l, 55.5, 37.5, false);
        b.CompleteOctet();
        const LevelFields f = ReadLevel(b.Bytes(), false);
        EXPECT_EQ(f.dir, c.dir) << c.D << " " << c.V;
        EXPECT_EQ(f.speed, c.speed) << c.D << " " << c.V;
    }
}

// A level flagged noData writes its time, position, temperature and wind as all ones. Pressure is
// still written in 10 Pa steps, so 1000 hPa gives 10000, and height is still offset by 1000 m, so
// 100 m gives 1100.
TEST(BufrLevelRanges, ALevelWithoutDataKeepsOnlySignificancePressureAndHeight) {
    TBufrLevel l = Level(10, 100);
    l.noData = true;
    l.significance = kBufrSigStandard;
    l.P = 1000;
    TBitStream b;
    WriteBufrLevel(b, l, 55.5, 37.5, false);
    b.CompleteOctet();
    const LevelFields f = ReadLevel(b.Bytes(), false);
    EXPECT_EQ(f.time, BitReader::Missing(15));
    EXPECT_EQ(f.sig, kBufrSigStandard);
    EXPECT_EQ(f.p, 10000U);
    EXPECT_EQ(f.h, 1100U);
    EXPECT_EQ(f.dlat, BitReader::Missing(25));
    EXPECT_EQ(f.t, BitReader::Missing(16));
    EXPECT_EQ(f.speed, BitReader::Missing(12));
}

// The 16-bit level count and the 8-bit shear count are capped at kBufrMaxLevels and
// kBufrMaxShears. Only as many entries as the capped count are written, 168 bits per level and 122
// per shear, so the bit counts reveal any extra entries.
TEST(BufrReplication, CountsAreCappedAtTheirWidthWithTheEntriesThatFollow) {
    struct Case {
        size_t levels;
        size_t shears;
    };
    const Case cases[] = {{3, 2}, {65534, 254}, {65535, 255}, {70000, 300}};
    for (const Case& c : cases) {
        TBitStream b;
        WriteBufrLevels(b, std::vector<TBufrLevel>(c.levels, Level(10, 100)), 55.5, 37.5, false);
        const size_t afterLevels = b.BitCount();
        WriteBufrShears(b, std::vector<TBufrShear>(c.shears, TBufrShear{10, 300, 55.5, 37.5, 5, 6}), 55.5,
                        37.5);
        const size_t afterShears = b.BitCount();
        b.CompleteOctet();
        BitReader r(b.Bytes());
        const uint64_t levels = r.Read(16);
        EXPECT_EQ(levels, std::min(c.levels, kBufrMaxLevels));
        EXPECT_EQ(afterLevels, 16 + levels * 168);
        BitReader rs(b.Bytes());
        rs.Read(static_cast<int>(std::min<size_t>(afterLevels, 60)));
        // The shear count follows the level entries.
        std::vector<uint8_t> tail;
        // The shear count is read from a stream holding only shears, so it starts at bit 0.
        TBitStream again;
        WriteBufrShears(again, std::vector<TBufrShear>(c.shears, TBufrShear{}), 0, 0);
        again.CompleteOctet();
        EXPECT_EQ(BitReader(again.Bytes()).Read(8), std::min(c.shears, kBufrMaxShears));
        EXPECT_EQ(afterShears - afterLevels, 8 + std::min(c.shears, kBufrMaxShears) * 122);
    }
}

// Ъ and Ь become apostrophes, Щ becomes Sch, ё becomes yo and Ю becomes Yu; Latin letters, digits
// and punctuation pass through.
TEST(BufrText, CyrillicSerialsAreTransliterated) {
    EXPECT_EQ(BufrTransliterate("АК-Щука/ёжик 5"), "AK-Schuka/yozhik 5");
    EXPECT_EQ(BufrTransliterate("ЪЬъь Юя"), "'''' Yuya");
}

// The counter lives under key bece in section bufr. After the file is rewritten behind the
// object's back, the next call continues from the file's value, 99998 + 1. After 99999 the counter
// wraps to 0.
TEST(BufrCounters, ExportCounterWrapsAfter99999) {
    TempDir dir("qm_bufr_counters");
    const auto file = dir.path() / "work" / "bufrcounters.ini";
    TBufrCounters c(file);
    EXPECT_EQ(c.NextExportCounter(), 1);
    EXPECT_EQ(c.NextExportCounter(), 2);
    IniFile ini(file);
    ini.WriteInteger("bufr", "bece", 99998);
    ini.UpdateFile();
    EXPECT_EQ(c.NextExportCounter(), 99999);
    EXPECT_EQ(c.NextExportCounter(), 0);
    EXPECT_EQ(c.NextExportCounter(), 1);
}

// Each thread opens its own TBufrCounters on the same file. 240 distinct values whose largest is
// 240, with 240 left in the file, mean no increment was lost or repeated.
TEST(BufrCounters, ThreadsSharingTheFileNeverGetTheSameCounter) {
    TempDir dir("qm_bufr_counters");
    const auto file = dir.path() / "bufrcounters.ini";
    constexpr int kThreads = 6;
    constexpr int kEach = 40;
    std::vector<std::vector<int64_t>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            TBufrCounters c(file);
            for (int i = 0; i < kEach; ++i) got[static_cast<size_t>(t)].push_back(c.NextExportCounter());
        });
    for (std::thread& t : threads) t.join();
    std::set<int64_t> all;
    for (const auto& v : got) all.insert(v.begin(), v.end());
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
    EXPECT_EQ(*all.rbegin(), kThreads * kEach);
    EXPECT_EQ(IniFile(file).ReadInteger("bufr", "bece", 0), kThreads * kEach);
}

// The section name is the 16 hex digits of the start time's IEEE 754 double bit pattern, followed
// by .IUS or .IUK depending on the flag.
TEST(BufrCounters, SectionIsTheStartTimeBitPatternAndTheKind) {
    EXPECT_EQ(BufrCounterSection(1.0, false), "3FF0000000000000.IUS");
    EXPECT_EQ(BufrCounterSection(-2.0, true), "C000000000000000.IUK");
}

// A flight whose message the tests read back.
class BufrMessage : public ::testing::Test {
  protected:
    // The counters file is placed in the flight's own directory, so each fixture starts with fresh
    // counters.
    TBufrSettings Settings() {
        TBufrSettings s = TBufrSettings::Read(&flight.rec.options());
        s.countersFile = flight.rec.dir() / "bufrcounters.ini";
        return s;
    }
    // Returning a string lets the tests use find and substr on the binary message. The partial
    // flag sets isOnlyBelow100hpaTelegramms.
    std::string Make(const TBufrSettings& s, bool partial = false, bool highRes = false) {
        TMakeTelegrammParams params;
        params.isOnlyBelow100hpaTelegramms = partial;
        std::vector<uint8_t> bytes;
        TBufrConstructor c(s);
        EXPECT_TRUE(c.MakeBufr(flight.rec.mdr(), bytes, params, highRes));
        return {bytes.begin(), bytes.end()};
    }
    static std::string Heading(const std::string& m) { return m.substr(0, m.find("BUFR")); }
    // This takes the text between the last two CR CR LF sequences before BUFR. It relies on the
    // heading ending with CR CR LF.
    static std::string HeadingLine(const std::string& m) {
        const std::string h = Heading(m);
        const size_t end = h.rfind("\r\r\n");
        const size_t start = h.rfind("\r\r\n", end - 1) + 3;
        return h.substr(start, end - start);
    }
    Kn04Flight flight;
};

// Making the same flight twice keeps update sequence 0 and adds no CCA. An appended sample changes
// the saved level count, so the third message is a correction with sequence 1. The partial kind
// keeps its own section, still at 0.
TEST_F(BufrMessage, UnchangedFlightKeepsItsSequenceAndANewSampleCorrectsIt) {
    const TBufrSettings s = Settings();
    const std::string first = Make(s);
    const std::string second = Make(s);
    EXPECT_EQ(HeadingLine(first), "TUS*90 RU** 201100");
    EXPECT_EQ(HeadingLine(second), "TUS*90 RU** 201100");
    // Octet 9 of section 1 is the update sequence; the meteo term is the hour of the 11:15 release.
    const size_t s0 = first.find("BUFR");
    // Section 0 is eight octets long, and octet 9 of section 1 lies eight octets past that
    // section's start.
    EXPECT_EQ(static_cast<uint8_t>(first[s0 + 8 + 8]), 0);
    // A partial message keeps its own sequence.
    EXPECT_EQ(HeadingLine(Make(s, true)), "TUS*90 RU** 201100");

    TProductRow top{21750, StdPressure(21750), StdTemperature(21750), 5, 10, 200};
    flight.rec.Append(top);
    const std::string third = Make(s);
    EXPECT_EQ(HeadingLine(third), "TUS*90 RU** 201100 CCA");
    EXPECT_EQ(static_cast<uint8_t>(third[third.find("BUFR") + 8 + 8]), 1);
    const IniFile ini(s.countersFile);
    const std::string section = BufrCounterSection(flight.rec.mdr().FCollectStartTime, false);
    EXPECT_EQ(ini.ReadInteger(section, "UpdSeq", -1), 1);
    EXPECT_EQ(ini.ReadInteger(section, "Count", -1), flight.rec.mdr().GetUpCount(false));
    EXPECT_EQ(ini.ReadInteger(BufrCounterSection(flight.rec.mdr().FCollectStartTime, true), "UpdSeq", -1), 0);
    // The export counter went up once per message.
    EXPECT_EQ(ini.ReadInteger("bufr", "bece", 0), 4);
    // Four messages were made (two full, one partial and the correction), and the ZCZC number
    // shows the export counter as five digits.
    EXPECT_NE(Heading(third).find("ZCZC 00004\r\r\n"), std::string::npos);
}

// With the FTP size header the first ten characters are the length of the rest as eight digits
// followed by 00. Adding 100000000 and dropping the leading 1 zero-pads the length, so 1234
// becomes 00001234.
TEST_F(BufrMessage, SectionsHaveTheirLengthsAndTheTrailerFollows) {
    TBufrSettings s = Settings();
    s.use61616 = true;
    TMakeTelegrammParams params;
    params.Header_AddFtpSizeHdr = true;
    std::vector<uint8_t> bytes;
    TBufrConstructor c(s);
    ASSERT_TRUE(c.MakeBufr(flight.rec.mdr(), bytes, params));
    const std::string m(bytes.begin(), bytes.end());
    EXPECT_EQ(m.substr(0, 10), std::to_string(m.size() - 10 + 100000000).substr(1) + "00");
    EXPECT_EQ(m.substr(10, 4), "\x01\r\r\n");
    const size_t s0 = m.find("BUFR");
    EXPECT_EQ(c.BufrPreheaderSize, s0);
    // Section lengths are big-endian three-octet numbers.
    auto u24 = [&](size_t at) {
        return (size_t(uint8_t(m[at])) << 16) | (size_t(uint8_t(m[at + 1])) << 8) | uint8_t(m[at + 2]);
    };
    const size_t total = u24(s0 + 4);
    EXPECT_EQ(total, c.TotalMessageSize);
    EXPECT_EQ(m.substr(s0 + total - 4), "7777\r\r\n\x03");
    const size_t s1 = s0 + 8;
    EXPECT_EQ(u24(s1), 23U);  // with the regional byte
    EXPECT_EQ(uint8_t(m[s1 + 22]), 0xA5);
    const size_t s3 = s1 + 23;
    // Section 3 has seven fixed octets and nine two-octet descriptors. The ninth, 2 05 011, codes
    // as F=2, X=5 into 0x85, then Y=11.
    EXPECT_EQ(u24(s3), 7U + 2 * 9);
    EXPECT_EQ(uint8_t(m[s3 + 7 + 16]), 0x85);  // 2 05 011 after the eight others
    EXPECT_EQ(uint8_t(m[s3 + 7 + 17]), 11);
    const size_t s4 = s3 + u24(s3);
    EXPECT_EQ(s4 + u24(s4) + 4, s0 + total);
}

TEST_F(BufrMessage, DefaultsWriteMissingValuesAndCloudsAreCoded) {
    flight.rec.mdr().Overcast = "62/5/";
    const std::string m = Make(Settings());
    const size_t s0 = m.find("BUFR");
    const size_t s1 = s0 + 8;
    // Without use61616, section 1 has no regional byte and is 22 octets long. The data bits then
    // start four octets into section 4, past its length and the reserved octet.
    const size_t s3 = s1 + 22;
    const size_t s3len =
        (size_t(uint8_t(m[s3])) << 16) | (size_t(uint8_t(m[s3 + 1])) << 8) | uint8_t(m[s3 + 2]);
    const std::vector<uint8_t> data(m.begin() + static_cast<long>(s3 + s3len + 4), m.end());
    BitReader r(data);
    // The sonde's details: serial, ascension, release, observer, then 19 numbers, software, reason.
    r.Read(64);
    r.Read(64);
    r.Read(32);
    r.Read(14 + 3);
    r.Read(32);
    for (const int w : {4, 5, 5, 6, 15, 6, 5, 12, 4, 4, 13, 10, 5, 5, 5, 2, 4}) r.Read(w);
    for (int i = 0; i < 12; ++i) r.Read(8);
    r.Read(5);
    EXPECT_EQ(r.Read(17), 131071U) << "0 07 007 at its default";
    // Fields that are never set read back as all ones of their width, for example 255 in 8 bits
    // and 65535 in 16.
    EXPECT_EQ(r.Read(8), 255U);
    EXPECT_EQ(r.Read(16), 65535U);
    EXPECT_EQ(r.Read(16), 65535U);
    EXPECT_EQ(r.Read(7), 127U);    // block
    EXPECT_EQ(r.Read(10), 1023U);  // station
    for (int i = 0; i < 9; ++i) EXPECT_EQ(r.Read(8), 255U) << "call sign not exported";
    r.Read(8 + 4 + 7 + 4);
    EXPECT_EQ(r.Read(5), 18U);
    EXPECT_EQ(r.Read(12), 2024U);
    EXPECT_EQ(r.Read(4), 3U);
    EXPECT_EQ(r.Read(6), 20U);
    EXPECT_EQ(r.Read(5), 11U);
    EXPECT_EQ(r.Read(6), 15U);
    // Fields between the release time and the cloud group are skipped by width without being
    // checked.
    r.Read(6 + 25 + 26 + 17 + 17 + 17 + 4);
    EXPECT_EQ(r.Read(6), 7U);
    EXPECT_EQ(r.Read(4), 6U);
    EXPECT_EQ(r.Read(11), 2047U);
    EXPECT_EQ(r.Read(6), 32U);
    EXPECT_EQ(r.Read(6), 25U);
    EXPECT_EQ(r.Read(6), 63U);
    EXPECT_EQ(r.Read(6), 63U);
    EXPECT_EQ(r.Read(15), 32767U) << "sea temperature not observed";
    EXPECT_GT(r.Read(16), 10U) << "level count";
}

// Table type 3 is none of the known kinds, so MakeBufr fails. The prefilled bytes show that a
// failed call also empties the output. A flight of four samples fails the same way.
TEST_F(BufrMessage, UnknownTableTypeAndShortFlightsGiveNoMessage) {
    TBufrSettings s = Settings();
    s.tableType = 3;
    std::vector<uint8_t> bytes{1, 2, 3};
    TBufrConstructor c(s);
    EXPECT_FALSE(c.MakeBufr(flight.rec.mdr(), bytes, TMakeTelegrammParams{}));
    EXPECT_TRUE(bytes.empty());
    Kn04Flight tiny(150 + 3 * 600);  // four samples
    TBufrConstructor c2(Settings());
    EXPECT_FALSE(c2.MakeBufr(tiny.rec.mdr(), bytes, TMakeTelegrammParams{}));
    EXPECT_TRUE(bytes.empty());
}

// Both formats are registered, and the high-resolution one has its own mask option and default
// mask. CanExport refuses it until kOptBufrHrEnabled is set to 1 in the options.
TEST_F(BufrMessage, RegistryHasBothFormatsAndTheHighResolutionOneIsOffByDefault) {
    TFormatControllerEnv env;
    env.Options = &flight.rec.options();
    env.Log = [](std::string_view) {};
    TFormatController fc(env);
    RegisterFormatModules(fc);
    TFormatRegisterRecord* bufr = fc.FormatGetFromId(kBufrFormatID);
    TFormatRegisterRecord* hr = fc.FormatGetFromId(kBufrHrFormatID);
    ASSERT_NE(bufr, nullptr);
    ASSERT_NE(hr, nullptr);
    EXPECT_EQ(hr->ArchMaskOptionName, "BUFRHR");
    EXPECT_NE(hr->ArchDefaultMask, bufr->ArchDefaultMask);
    EXPECT_FALSE(CanExport(*hr, &flight.rec.mdr(), -1));
    flight.rec.options().setint(std::string(kOptBufrHrEnabled), 1);
    EXPECT_TRUE(CanExport(*hr, &flight.rec.mdr(), -1));
}

}  // namespace
}  // namespace qm::test
