// The UMB frame codec, the online-data request and the answer parser.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "meteocore/HardwareLayerCore/weather/IOPortDeviceController.h"
#include "meteocore/HardwareLayerCore/weather/UmbProtocol.h"

namespace qm {
namespace {

// The addresses of UmbGroundChannels in their own order, the channel list the request below is
// built from.
std::vector<uint16_t> GroundChannelNumbers() {
    std::vector<uint16_t> c;
    for (const auto& ch : UmbGroundChannels()) c.push_back(ch.Addr);
    return c;
}

TEST(UmbFrame, RequestForTheFiveChannels) {
    // The CRC 0x5603 was computed independently (CRC-16/MCRF4XX over the first 22 bytes).
    const std::vector<uint8_t> expected{0x01, 0x10, 0x01, 0x70, 0x01, 0xF0, 0x0D, 0x02, 0x2F,
                                        0x10, 0x05, 0x64, 0x00, 0xC8, 0x00, 0x2C, 0x01, 0x90,
                                        0x01, 0xF4, 0x01, 0x03, 0x03, 0x56, 0x04};
    const auto channels = GroundChannelNumbers();
    // Encoding must give these exact bytes, and scanning them back must take all 25 bytes and
    // return the same channels in the same order.
    EXPECT_EQ(EncodeUmbFrame(MakeUmbOnlineDataRequest(channels)), expected);
    size_t size = 0;
    TUmbFrame f;
    ASSERT_EQ(ScanUmbFrame(expected, size, &f), TUmbScan::Frame);
    EXPECT_EQ(size, 25u);
    EXPECT_EQ(UmbRequestedChannels(f), channels);
}

TEST(UmbFrame, ScanOutcomes) {
    const auto good = EncodeUmbFrame(MakeUmbOnlineDataRequest(GroundChannelNumbers()));
    struct Case {
        const char* name;
        std::function<std::vector<uint8_t>()> bytes;
        TUmbScan outcome;
    };
    // Returns a maker that copies the good frame and puts v at index at, so each case spoils one
    // byte of an otherwise valid frame.
    auto spoiled = [&](size_t at, uint8_t v) {
        return [=] {
            auto b = good;
            b[at] = v;
            return b;
        };
    };
    // A cut frame asks for more bytes; a wrong marker, version, length or closing byte, a wrong
    // checksum or a payload changed without a matching checksum makes it no frame.
    const Case cases[] = {
        {"whole", [&] { return good; }, TUmbScan::Frame},
        {"first half", [&] { return std::vector<uint8_t>(good.begin(), good.begin() + 12); },
         TUmbScan::NeedMore},
        {"one byte short", [&] { return std::vector<uint8_t>(good.begin(), good.end() - 1); },
         TUmbScan::NeedMore},
        {"no SOH", spoiled(0, 0x00), TUmbScan::NoFrame},
        {"other version", spoiled(1, 0x11), TUmbScan::NoFrame},
        {"no STX", spoiled(7, 0x00), TUmbScan::NoFrame},
        {"no ETX", spoiled(21, 0x00), TUmbScan::NoFrame},
        {"bad CRC", spoiled(22, 0x04), TUmbScan::NoFrame},
        {"no EOT", spoiled(24, 0x00), TUmbScan::NoFrame},
        {"payload changed", spoiled(12, 0x01), TUmbScan::NoFrame},
        {"length below 2", spoiled(6, 0x01), TUmbScan::NoFrame},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t size = 0;
        // A null frame pointer lets the scan only classify the bytes.
        EXPECT_EQ(ScanUmbFrame(c.bytes(), size, nullptr), c.outcome);
    }
}

// One answer entry: the sub-length counts the sub-status, the two channel bytes, the type and the
// value, so a 4-byte value gives 8; the channel goes low byte first.
std::vector<uint8_t> Entry(uint8_t subStatus, uint16_t channel, uint8_t type, std::vector<uint8_t> value) {
    std::vector<uint8_t> e{static_cast<uint8_t>(4 + value.size()), subStatus, static_cast<uint8_t>(channel),
                           static_cast<uint8_t>(channel >> 8), type};
    e.insert(e.end(), value.begin(), value.end());
    return e;
}

// An online-data answer whose payload is status, entry count and the entries; a count of -1 takes
// the number of entries, any other is written as given even when it disagrees with them.
TUmbFrame AnswerOf(uint8_t status, std::vector<std::vector<uint8_t>> entries, int count = -1) {
    TUmbFrame f;
    f.Command = kUmbCmdOnlineDataMulti;
    f.Payload = {status, static_cast<uint8_t>(count < 0 ? entries.size() : static_cast<size_t>(count))};
    for (auto& e : entries) f.Payload.insert(f.Payload.end(), e.begin(), e.end());
    return f;
}

TEST(UmbAnswer, ValueOfEveryDataType) {
    struct Case {
        uint8_t type;
        std::vector<uint8_t> bytes;
        double value;
    };
    double d = -12.25;
    std::vector<uint8_t> dbytes(8);
    std::memcpy(dbytes.data(), &d, 8);
    // Each case pairs raw bytes with the value the parser must give for that type; an unknown type
    // still yields an entry, valued 0.
    const Case cases[] = {
        {umbU8, {0xC8}, 200},
        {umbS8, {0xC8}, -56},
        {umbU16, {0xF4, 0x01}, 500},
        {umbS16, {0x0C, 0xFE}, -500},
        {umbU32, {0xA0, 0x86, 0x01, 0x00}, 100000},
        {umbS32, {0x60, 0x79, 0xFE, 0xFF}, -100000},
        {umbFloat, {0x00, 0x00, 0xAC, 0x41}, 21.5},
        {umbDouble, dbytes, -12.25},
        {0x20, {1, 2, 3, 4}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        const auto a = ParseUmbOnlineDataAnswer(AnswerOf(0, {Entry(0, 100, c.type, c.bytes)}));
        ASSERT_TRUE(a);
        ASSERT_EQ(a->Values.size(), 1u);
        EXPECT_EQ(a->Values[0].Channel, 100);
        EXPECT_DOUBLE_EQ(a->Values[0].Value, c.value);
    }
}

TEST(UmbAnswer, ReadingStopsAtTheFirstBadEntry) {
    const auto f215 = std::vector<uint8_t>{0x00, 0x00, 0xAC, 0x41};
    struct Case {
        const char* name;
        TUmbFrame frame;
        size_t values;
    };
    // A sub-status or a malformed entry ends the reading but keeps the values before it; status 1
    // gives no values at all.
    const Case cases[] = {
        {"two valid", AnswerOf(0, {Entry(0, 100, umbFloat, f215), Entry(0, 200, umbFloat, f215)}), 2},
        {"second has a sub-status",
         AnswerOf(0, {Entry(0, 100, umbFloat, f215), Entry(0x28, 200, umbFloat, f215)}), 1},
        {"first sub-length 13", AnswerOf(0, {Entry(0, 100, umbFloat, std::vector<uint8_t>(9))}), 0},
        {"count beyond the payload", AnswerOf(0, {Entry(0, 100, umbFloat, f215)}, 4), 1},
        {"entry cut short",
         [&] {
             // Dropping the last payload byte leaves the second entry short, so only the first is
             // read.
             auto f = AnswerOf(0, {Entry(0, 100, umbFloat, f215), Entry(0, 200, umbFloat, f215)});
             f.Payload.pop_back();
             return f;
         }(),
         1},
        {"status 1", AnswerOf(1, {Entry(0, 100, umbFloat, f215)}), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto a = ParseUmbOnlineDataAnswer(c.frame);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->Values.size(), c.values);
    }
    // An answer carrying another command is no online-data answer, so the parser returns nothing.
    TUmbFrame other = AnswerOf(0, {});
    other.Command = 0x23;
    EXPECT_FALSE(ParseUmbOnlineDataAnswer(other));
}

// Values encoded as the station sends them come back with the same channels and values after scan
// and parse, across float, u8 and double.
TEST(UmbAnswer, RoundTripThroughTheStationsEncoder) {
    const std::vector<TUmbChannelValue> values{
        {100, 0, umbFloat, 21.5}, {200, 0, umbU8, 64}, {300, 0, umbDouble, 1013.25}};
    const auto bytes = EncodeUmbFrame(MakeUmbOnlineDataAnswer(0, values));
    size_t size = 0;
    TUmbFrame f;
    ASSERT_EQ(ScanUmbFrame(bytes, size, &f), TUmbScan::Frame);
    const auto a = ParseUmbOnlineDataAnswer(f);
    ASSERT_TRUE(a);
    ASSERT_EQ(a->Values.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(a->Values[i].Channel, values[i].Channel);
        EXPECT_DOUBLE_EQ(a->Values[i].Value, values[i].Value);
    }
}

}  // namespace
}  // namespace qm
