// The service protocol's frames, record codecs, checks of outside sizes, check values and the ADC spectrum.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "meteocore/HardwareLayerCore/station/AdcPowerDensity.h"
#include "meteocore/HardwareLayerCore/station/ServiceProtocol.h"
#include "meteocore/base/ByteStream.h"
#include "meteocore/base/Crc16.h"

namespace qm {
namespace {

// Feeds the bytes in chunks of at most piece bytes and drains the parser after each chunk, so
// frames come back in stream order. The parser is passed in so that callers can read its counters
// afterwards.
std::vector<TSvcFrame> ParseAll(std::span<const uint8_t> bytes, TSvcFrameParser& p, size_t piece = 7) {
    std::vector<TSvcFrame> out;
    for (size_t off = 0; off < bytes.size(); off += piece) {
        p.Feed(bytes.subspan(off, std::min(piece, bytes.size() - off)));
        TSvcFrame f;
        while (p.Next(f)) out.push_back(f);
    }
    return out;
}

TEST(SvcFrame, LayoutMagicLengthTypeAndModbusCrc) {
    const std::vector<uint8_t> payload{1, 2, 3};
    const auto f = EncodeSvcFrame(17, payload);
    // 13 bytes are an 8-byte header, 3 payload bytes and 2 CRC bytes.
    ASSERT_EQ(f.size(), 13u);
    EXPECT_EQ((std::vector<uint8_t>(f.begin(), f.begin() + 8)),
              (std::vector<uint8_t>{0x47, 0x5A, 0xAA, 0x0F, 13, 0, 17, 0}));
    // The CRC covers the header and the payload, which are the first 11 bytes, and it is stored
    // low byte first.
    const uint16_t crc = Crc16Modbus(std::span(f).first(11));
    EXPECT_EQ(f[11], crc & 0xFF);
    EXPECT_EQ(f[12], crc >> 8);
}

TEST(SvcFrame, ParserResynchronisesAfterGarbageBadCrcAndFalseStarts) {
    std::vector<uint8_t> s;
    auto add = [&](const std::vector<uint8_t>& b) { s.insert(s.end(), b.begin(), b.end()); };
    // The repeated partial start sequence makes the parser drop a false start without losing the
    // real one that follows.
    add({0x11, 0x47, 0x5A, 0x47, 0x5A, 0xAA});            // garbage with a partial magic
    add(EncodeSvcFrame(8, std::vector<uint8_t>(25, 1)));  // good
    auto bad = EncodeSvcFrame(5, std::vector<uint8_t>(9, 2));
    bad.back() ^= 1;  // wrong CRC
    add(bad);
    // Length 0xFFFF is above the frame limit, and length 3 on the next line is shorter than the
    // 8-byte header. Both must be skipped without swallowing the good frame after them.
    add({0x47, 0x5A, 0xAA, 0x0F, 0xFF, 0xFF, 0, 0});         // magic with a length above the limit
    add({0x47, 0x5A, 0xAA, 0x0F, 3, 0, 0, 0});               // magic with a length below the header
    add(EncodeSvcFrame(17, std::vector<uint8_t>(1000, 3)));  // good
    // Piece sizes of 1, 7 and 4096 show that the result does not depend on how the stream is
    // split. The stream is 1086 bytes, so 4096 delivers it all in one Feed.
    for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}}) {
        SCOPED_TRACE(piece);
        TSvcFrameParser p;
        const auto frames = ParseAll(s, p, piece);
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0].type, 8);
        EXPECT_EQ(frames[0].data, std::vector<uint8_t>(25, 1));
        EXPECT_EQ(frames[1].type, 17);
        EXPECT_EQ(frames[1].data.size(), 1000u);
        // Only the frame with the flipped CRC byte counts as a bad CRC. The garbage and the two
        // bad-length headers show up only as skipped bytes.
        EXPECT_EQ(p.BadCrcFrames(), 1u);
        EXPECT_GT(p.SkippedBytes(), 0u);
        // Nothing is left buffered after the last good frame.
        EXPECT_EQ(p.Buffered(), 0u);
    }
}

TEST(SvcFrame, LongestReceivableFrameAndTheCutOfLongerPayloads) {
    // The sender cuts its payload so that the receiver's limit of 16 384 bytes a frame holds.
    const auto f = EncodeSvcFrame(17, std::vector<uint8_t>(20000, 9));
    // Even with a 20000-byte payload, the encoded frame comes out at exactly the largest frame
    // size the parser accepts.
    EXPECT_EQ(f.size(), kSvcMaxFrameLen);
    TSvcFrameParser p;
    // With 4096-byte pieces, the frame arrives over several Feed calls.
    const auto frames = ParseAll(f, p, 4096);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].data.size(), kSvcMaxPayload);
}

// One case per message type: the record survives its codec, and the payload has the layout's size.
TEST(SvcRecords, RoundTripPerMessageType) {
    TQsvcTunerInfoRecord tuner{25, 403250000, 1, 0, 1, 0, 1, 1, 1.5f, -80.25f, -12.5f, 6};
    TQsvcFanState fan{9, 3, 1, 3000, 2980};
    TVoltCtrlLineRecord line{12, 12.1f, 12.05f, 0.6f, 0.5f, 1.2f, 1.1f, 2, 7};
    TPP2UnifiedParamRecordSCExtended param;
    param.accuracy = 2;
    param.paramsize = 4;
    param.ParamName = "$AFC$RSSI$MIN";
    // The non-ASCII text checks that string fields keep their characters through the codec.
    param.AsStr = "Порог -95,5";
    param.ParamID = 9;
    SetParamSingle(param, -95.5f);
    param.UpdTime = 46000.25;
    param.floatfmtacc = "0.0";
    param.OwnerIndex = -3;
    param.OwnerStrId[0] = 'Q';
    // Setting the last element of ParamPN checks that the array is carried to its final byte.
    param.ParamPN[255] = 0xEE;
    TOscFftData fft{402e6, 404e6, 403e6, 3, 88.5, 1.25, {0, 128, 255}};
    TPP2_FDAC_DATA adc{4096, 2560, 2000000, 250000, 200000, std::vector<uint8_t>(1280, 7)};
    TSvcStationParams sp{3600, 8, 600000, 30000, uint8_t{1}};
    TSvcLoginRequest login{"\\local\\TEthernetSirtalHw2", "\\\\host\\user", ServicePasswordHash("x"), 0x84};

    // size is the payload length the layout must produce. encode builds the payload, and
    // decodesBack compares the decoded record with the source.
    struct Case {
        const char* name;
        size_t size;
        std::function<std::vector<uint8_t>()> encode;
        std::function<bool(std::span<const uint8_t>)> decodesBack;
    };
    const std::vector<Case> cases = {
        {"tuner 8/18", 25, [&] { return EncodeTunerInfo(tuner); },
         [&](auto b) { return DecodeTunerInfo(b) == tuner; }},
        {"fan 5", 9, [&] { return EncodeFanState(fan); }, [&](auto b) { return DecodeFanState(b) == fan; }},
        {"power line 6", 30, [&] { return EncodeVoltLine(line); },
         [&](auto b) { return DecodeVoltLine(b) == line; }},
        {"power lines 29", 60,
         [&] {
             // The multi-line payload is two 30-byte single-line records back to back, 60 bytes in
             // all.
             auto b = EncodeVoltLine(line);
             auto c = EncodeVoltLine(line);
             b.insert(b.end(), c.begin(), c.end());
             return b;
         },
         [&](auto b) {
             return DecodeVoltLines(b) == std::vector{line, line};
         }},
        {"psu flags 24", 34,
         [&] {
             return EncodePsuFlags({1, 0});
         },
         [&](auto b) {
             return DecodePsuFlags(b) == TPSUFlagsUniRec{1, 0};
         }},
        {"receive mask 4", 6,
         [&] {
             return EncodeReceiveMask({15, 0xDEADBEEF});
         },
         [&](auto b) {
             return DecodeReceiveMask(b) == TSvcReceiveMask{15, 0xDEADBEEF};
         }},
        {"parameter 7", 634, [&] { return EncodeParamRecord(param); },
         [&](auto b) { return DecodeParamRecord(b) == param; }},
        {"hardware error 14", 2 + 2 * 6 + 2,
         [&] {
             return EncodeHwError({77, "Ошибка"});
         },
         [&](auto b) {
             return DecodeHwError(b) == TSvcHwError{77, "Ошибка"};
         }},
        {"spectrum 20", 47, [&] { return EncodeSpectrum(fft); },
         [&](auto b) { return DecodeSpectrum(b) == fft; }},
        {"extension 26", 15,
         [&] {
             return EncodeExtensionData({5, 6, {1, 2, 3}});
         },
         [&](auto b) {
             return DecodeExtensionData(b) == TSvcExtensionData{5, 6, {1, 2, 3}};
         }},
        {"adc chunk 30", 1302, [&] { return EncodeAdcChunk(adc); },
         [&](auto b) { return DecodeAdcChunk(b) == adc; }},
        {"station params 258", 19, [&] { return EncodeStationParams(sp); },
         [&](auto b) { return DecodeStationParams(b) == sp; }},
        {"serial data 41480", 4,
         [&] {
             return EncodeRsPortData({1, {9, 8, 7}});
         },
         [&](auto b) {
             return DecodeRsPortData(b) == TSvcRsPortData{1, {9, 8, 7}};
         }},
        {"login 1", 389, [&] { return EncodeLoginRequest(login); },
         [&](auto b) { return DecodeLoginRequest(b) == login; }},
        {"command 257", 10,
         [&] {
             return EncodeCommand({"APOTO", {1, 0, 0, 0}});
         },
         [&](auto b) {
             return DecodeCommand(b) == TSvcCommand{"APOTO", {1, 0, 0, 0}};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = c.encode();
        EXPECT_EQ(bytes.size(), c.size);
        // Through a frame and the parser, as on the wire.
        TSvcFrameParser p;
        // Every case uses frame type 1, because only the payload is compared. Decoding f.data
        // checks that the parser hands the payload over unchanged.
        p.Feed(EncodeSvcFrame(1, bytes));
        TSvcFrame f;
        ASSERT_TRUE(p.Next(f));
        EXPECT_TRUE(c.decodesBack(f.data));
    }
}

TEST(SvcRecords, FieldOffsetsOfTheFixedLayouts) {
    TQsvcTunerInfoRecord t;
    t.Frequency = 0x01020304;
    t.isSynchron = 0xAB;
    t.SetMask = 0xCD;
    t.AFCLevel = 1.0f;
    const auto b = EncodeTunerInfo(t);
    // Frequency sits at offset 2, low byte first. Bytes 0..1 come before it, and the tuner
    // structsize case shows the decoder checks byte 0.
    EXPECT_EQ(b[2], 0x04);
    EXPECT_EQ(b[11], 0xAB);
    EXPECT_EQ(b[23], 0x3F);  // 1.0f ends in 0x3F at offset 20..23
    EXPECT_EQ(b[24], 0xCD);

    TPP2UnifiedParamRecordSCExtended p;
    p.ParamID = 0x5A;
    p.ptype = 0x07;
    p.OwnerIndex = 0x11223344;
    const auto pb = EncodeParamRecord(p);
    // In the parameter record, ParamID is at offset 580, ptype at 589 and OwnerIndex at 614, which
    // holds the low byte 0x44.
    EXPECT_EQ(pb[580], 0x5A);
    EXPECT_EQ(pb[589], 0x07);
    EXPECT_EQ(pb[614], 0x44);

    const auto login = EncodeLoginRequest({"A", "B", "C", 4});
    // The three strings start at 0, 130 and 260, and the trailing byte is at 388, the last of the
    // 389-byte layout.
    EXPECT_EQ(login[0], 'A');
    EXPECT_EQ(login[130], 'B');
    EXPECT_EQ(login[260], 'C');
    EXPECT_EQ(login[388], 4);
}

// Every size and index an outside payload carries is checked before it is used.
TEST(SvcRecords, RefusesSizesAndIndexesBeyondTheirLimits) {
    // Builds an ADC chunk by hand: a 22-byte header of five 32-bit fields and a 16-bit data
    // length, then zeros up to total. The adc short case passes 1301 bytes, one below the 1302
    // that a full chunk encodes to in the round-trip test.
    auto adc = [](uint32_t fifo, uint32_t off, uint16_t dlen, size_t total = kSvcAdcChunkLen) {
        ByteWriter w;
        w.u32(fifo);
        w.u32(off);
        w.u32(2000000);
        w.u32(1);
        w.u32(1);
        w.u16(dlen);
        // The guard keeps total - 22 from wrapping when total is smaller than the header.
        w.zeros(total > 22 ? total - 22 : 0);
        return w.take();
    };
    struct Case {
        const char* name;
        std::function<void()> decode;
    };
    const std::vector<Case> cases = {
        {"fan index beyond the fans",
         [] {
             // Fan index 32 is refused. In the next case a first field of 10 is refused, where the
             // 9-byte layout carries 9.
             DecodeFanState(EncodeFanState({9, 32, 0, 0, 0}));
         }},
        {"fan structsize",
         [] {
             DecodeFanState(EncodeFanState({10, 0, 0, 0, 0}));
         }},
        {"fan short", [] { DecodeFanState(std::vector<uint8_t>(8, 0)); }},
        {"line index",
         [] {
             // Line index 64 is refused.
             DecodeVoltLine(EncodeVoltLine({1, 1, 1, 0, 0, 0, 0, 0, 64}));
         }},
        {"line short", [] { DecodeVoltLine(std::vector<uint8_t>(29, 0)); }},
        {"lines partial", [] { DecodeVoltLines(std::vector<uint8_t>(45, 0)); }},
        {"receive mask short", [] { DecodeReceiveMask(std::vector<uint8_t>(5, 0)); }},
        {"parameter short", [] { DecodeParamRecord(std::vector<uint8_t>(633, 0)); }},
        {"tuner short", [] { DecodeTunerInfo(std::vector<uint8_t>(24, 0)); }},
        {"tuner structsize",
         [] {
             auto b = EncodeTunerInfo({});
             // A structsize byte of 24 does not match the 25-byte layout.
             b[0] = 24;
             DecodeTunerInfo(b);
         }},
        {"spectrum count beyond payload",
         [] {
             TOscFftData f;
             f.samples = {1, 2};
             auto b = EncodeSpectrum(f);
             // The sample count is a 32-bit field at offsets 24..27, after three 8-byte
             // frequencies.
             b[24] = 3;  // Count 3 with 2 samples
             DecodeSpectrum(b);
         }},
        {"spectrum negative count",
         [] {
             auto b = EncodeSpectrum({});
             // Setting the high byte of the count to 0x80 makes it negative as a signed 32-bit
             // value.
             b[27] = 0x80;
             DecodeSpectrum(b);
         }},
        {"extension length beyond payload",
         [] {
             auto b = EncodeExtensionData({1, 2, {1, 2}});
             // The extension data length is the 32-bit field at offsets 8..11. Here 200 is claimed
             // while only 2 bytes follow, and in the next case the high byte 0xFF makes it huge.
             b[8] = 200;
             DecodeExtensionData(b);
         }},
        {"extension length huge",
         [] {
             auto b = EncodeExtensionData({1, 2, {}});
             b[11] = 0xFF;
             DecodeExtensionData(b);
         }},
        {"adc short", [&] { DecodeAdcChunk(adc(4096, 0, 1280, 1301)); }},
        {"adc dlen above 1280", [&] { DecodeAdcChunk(adc(4096, 0, 1281)); }},
        {"adc fifo above 256 KiB", [&] { DecodeAdcChunk(adc(262145, 0, 10)); }},
        {"adc chunk beyond fifo", [&] { DecodeAdcChunk(adc(4096, 4000, 100)); }},
        {"adc offset wraps", [&] { DecodeAdcChunk(adc(4096, 0xFFFFFFF0u, 100)); }},
        {"command without NUL",
         [] {
             // A command name must end in a NUL inside the payload.
             DecodeCommand(std::vector<uint8_t>{'P', 'o'});
         }},
        {"comctl dlen above 256",
         [] {
             auto b = EncodeComCtlRequest({});
             // Bytes 28..29 hold the data length, little-endian. 0x0101 is 257, one more than the
             // limit of 256.
             b[28] = 0x01, b[29] = 0x01;
             DecodeComCtlRequest(b);
         }},
        {"comctl crc",
         [] {
             auto b = EncodeComCtlRequest({1, 17, 0, 0, 0, 0, 0, {1}});
             // Byte 30 is the first data byte, which the CRC covers, so flipping it must be
             // refused.
             b[30] ^= 1;
             DecodeComCtlRequest(b);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(c.decode(), FormatError);
    }
}

TEST(SvcRecords, HardwareErrorTextOfAnyLength) {
    // length/2 - 1 characters: a payload without room for the terminator reads an empty text.
    struct Case {
        std::vector<uint8_t> payload;
        const char* text;
    };
    // After the 2-byte code, the text is (text bytes)/2 − 1 two-byte characters and stops at the
    // first NUL. For example, 'A',0,'B',0 gives 4/2 − 1 = 1 character, "A". In the last case, 8
    // bytes give 3 characters, 'A', NUL, 'C', which read as "A".
    for (const Case& c : {Case{{5, 0}, ""}, Case{{5, 0, 'A'}, ""}, Case{{5, 0, 'A', 0}, ""},
                          Case{{5, 0, 'A', 0, 'B', 0}, "A"}, Case{{5, 0, 'A', 0, 0, 0, 'C', 0, 0, 0}, "A"}}) {
        SCOPED_TRACE(c.payload.size());
        const auto r = DecodeHwError(c.payload);
        EXPECT_EQ(r.Code, 5);
        EXPECT_EQ(r.Text, c.text);
    }
    // A single byte cannot hold the 2-byte code.
    EXPECT_THROW(DecodeHwError(std::vector<uint8_t>{5}), FormatError);
}

TEST(SvcRecords, StationParametersArePresentByLength) {
    struct Case {
        size_t len;
        bool working, leds, apoto, afclt, locked;
    };
    std::vector<uint8_t> full = EncodeStationParams({1, 2, 3, 4, uint8_t{5}});
    // A field is present only if the payload reaches its end: 6 bytes for WorkingTime, 10 for
    // LedsBright, 18 for ApotoParam and AfcLockTimeParam, and 19 for AfcLockedParam. No length
    // between 10 and 18 is tried, so the two middle fields are checked together.
    for (const Case c :
         {Case{0, false, false, false, false, false}, Case{5, false, false, false, false, false},
          Case{6, true, false, false, false, false}, Case{10, true, true, false, false, false},
          Case{18, true, true, true, true, false}, Case{19, true, true, true, true, true}}) {
        SCOPED_TRACE(c.len);
        const auto r = DecodeStationParams(std::span(full).first(c.len));
        EXPECT_EQ(r.WorkingTime.has_value(), c.working);
        EXPECT_EQ(r.LedsBright.has_value(), c.leds);
        EXPECT_EQ(r.ApotoParam.has_value(), c.apoto);
        EXPECT_EQ(r.AfcLockTimeParam.has_value(), c.afclt);
        EXPECT_EQ(r.AfcLockedParam.has_value(), c.locked);
    }
    EXPECT_EQ(DecodeStationParams(full).ApotoParam, 3u);
}

TEST(SvcRecords, ParameterValueByItsType) {
    TPP2UnifiedParamRecordSCExtended p;
    struct Case {
        uint8_t ptype;
        std::vector<uint8_t> bytes;
        std::optional<double> value;
    };
    // The value bytes are little-endian and read by ptype: 1 and 4 as unsigned 8 and 16 bits, 5, 6
    // and 7 as signed 16, 8 and 32 bits, 8 as unsigned 32 bits, and 9 as signed 64 bits. Types 0
    // and 10 give no value.
    for (const Case& c :
         {Case{1, {200}, 200.0}, Case{4, {0x34, 0x12}, 0x1234 * 1.0}, Case{5, {0xFF, 0xFF}, -1.0},
          Case{6, {0xFE}, -2.0}, Case{7, {0xFE, 0xFF, 0xFF, 0xFF}, -2.0},
          Case{8, {0xFE, 0xFF, 0xFF, 0xFF}, 4294967294.0},
          Case{9, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, -1.0}, Case{0, {1}, std::nullopt},
          Case{10, {1}, std::nullopt}}) {
        SCOPED_TRACE(int(c.ptype));
        // Clearing first keeps bytes from the previous case from leaking into wider types.
        p.value.fill(0);
        std::copy(c.bytes.begin(), c.bytes.end(), p.value.begin());
        p.ptype = c.ptype;
        EXPECT_EQ(ParamValueAsDouble(p), c.value);
    }
    // -95.5 is exact as a float, so the double it converts to compares equal.
    SetParamSingle(p, -95.5f);
    EXPECT_EQ(ParamValueAsDouble(p), -95.5);
}

TEST(SvcFlags, ModesAndTheirFlagPairs) {
    struct Case {
        TrsTunerAutomatedFlag f;
        uint8_t en, au;
    };
    for (const Case c :
         {Case{tafManualOn, 1, 0}, Case{tafManualOff, 0, 0}, Case{tafAutoOn, 1, 1}, Case{tafAutoOff, 0, 1}}) {
        SCOPED_TRACE(int(c.f));
        // Both outputs start at 9, so the test sees that TunerFlagToPair writes each of them.
        uint8_t en = 9, au = 9;
        TunerFlagToPair(c.f, en, au);
        EXPECT_EQ(en, c.en);
        EXPECT_EQ(au, c.au);
        EXPECT_EQ(TunerPairToFlag(c.en, c.au), c.f);
    }
}

TEST(ComCtl, RequestLayoutCrcAndRoundTrip) {
    TComCtlRequest r{1234567, kComCtlCmdData, 1, 40000, 0xCAFEBABE, 51100, 0x1234, {0x01, 0x02, 0x03}};
    const auto b = EncodeComCtlRequest(r);
    ASSERT_EQ(b.size(), kComCtlStructLen);
    // The encoded request has fixed bytes at offsets 0 and 3 and a 16-bit value of 286 at offsets
    // 6..7.
    EXPECT_EQ(b[0], 0xAA);
    EXPECT_EQ(b[3], 0x05);
    EXPECT_EQ(b[6] | b[7] << 8, 286);
    EXPECT_EQ(b[28], 3);
    // The CRC covers the 24 header bytes from offset 6 plus the 3 data bytes, and it is stored at
    // offsets 4..5.
    const uint16_t crc = Crc16Modbus(std::span(b).subspan(6, 24 + 3));
    EXPECT_EQ(b[4] | b[5] << 8, crc);
    EXPECT_EQ(DecodeComCtlRequest(b), r);
    // 9600 is 0x2580, written as four little-endian bytes, followed by one byte each for 8, 1 and
    // 0.
    EXPECT_EQ(EncodeComConfig(9600, 8, 1, 0), (std::vector<uint8_t>{0x80, 0x25, 0, 0, 8, 1, 0}));
}

TEST(CheckValues, WriteAuthCodeDependsOnEveryInput) {
    TPairingKey key{};
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 17 + 3);
    const std::vector<uint8_t> data{1, 2, 3};
    const uint16_t base = WriteAuthCode(42, key, data);
    // Recomputed from the rule, independently of the function's own chaining.
    std::vector<uint8_t> all{42, 0, 0, 0};
    all.insert(all.end(), key.begin(), key.begin() + 8);
    all.insert(all.end(), data.begin(), data.end());
    all.insert(all.end(), key.begin() + 8, key.end());
    EXPECT_EQ(base, static_cast<uint16_t>(Crc16Modbus(all, kWrAuthSeed) * kWrAuthMultiplier));
    auto key2 = key;
    key2[15] ^= 1;
    // Changing one key byte, the id or one data byte must each change the code.
    EXPECT_NE(WriteAuthCode(42, key2, data), base);
    EXPECT_NE(WriteAuthCode(43, key, data), base);
    EXPECT_NE(WriteAuthCode(42, key, std::vector<uint8_t>{1, 2, 4}), base);
}

TEST(CheckValues, PasswordHashIsHexOfTheSuffixedPassword) {
    const std::string h = ServicePasswordHash("secret");
    // The result is 32 uppercase hex characters, depends on letter case in the password, and is
    // the same for the same input.
    EXPECT_EQ(h.size(), 32u);
    EXPECT_EQ(h.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_NE(h, ServicePasswordHash("secreT"));
    EXPECT_EQ(h, ServicePasswordHash("secret"));
}

TEST(AdcSpectrum, ToneLandsInItsBinAndScalesTo255) {
    const uint32_t n = 4096, clock = 2000000;
    std::vector<uint8_t> s(n);
    for (uint32_t i = 0; i < n; ++i)
        s[i] = static_cast<uint8_t>(128 + 100 * std::sin(2 * M_PI * 250000.0 * i / clock));
    const auto r = SpectrumFromAdc(s, clock, 250000, 200000);
    ASSERT_TRUE(r);
    const double b = double(clock) / n;
    // With 4096 samples at 2 MHz, each bin is about 488.28 Hz. The band 150–350 kHz maps to bins
    // lround(307.2) = 307 and lround(716.8) = 717, so there are 410 samples.
    const long first = std::lround((250000 - 100000) / b), last = std::lround((250000 + 100000) / b);
    EXPECT_EQ(r->Count, last - first);
    EXPECT_EQ(r->samples.size(), size_t(r->Count));
    // The reported edges are centre ± band/2 exactly, not rounded to bins.
    EXPECT_DOUBLE_EQ(r->FreqFrom, 150000);
    EXPECT_DOUBLE_EQ(r->FreqTo, 350000);
    const auto peak = std::max_element(r->samples.begin(), r->samples.end()) - r->samples.begin();
    EXPECT_EQ(*std::max_element(r->samples.begin(), r->samples.end()), 255);
    EXPECT_EQ(*std::min_element(r->samples.begin(), r->samples.end()), 0);
    // The tone at 250 kHz is bin 512, which is index 205 in the band, and it may be off by up to
    // two bins.
    EXPECT_NEAR(static_cast<double>(first + peak) * b, 250000, 2 * b);
    EXPECT_GT(r->AmplMax, r->AmplMin);
}

// The same spectrum computed the slow way: window, direct DFT, band, scaling.
std::vector<uint8_t> DirectSpectrum(const std::vector<uint8_t>& s, uint32_t clock, uint32_t centre,
                                    uint32_t band) {
    // Follows the same steps as the transform: window weight 0.5 + 0.5·cos(6.2832·i/(n−1)), a DFT
    // of each bin in [first, last), magnitude, then scaling so that the band's minimum maps to 0
    // and its maximum to 255.
    const size_t n = s.size();
    const double b = double(clock) / double(n);
    // Band edges become bin indexes by rounding frequency divided by bin width. The tone test maps
    // its band the same way.
    const long first = std::lround((centre - band / 2.0) / b), last = std::lround((centre + band / 2.0) / b);
    std::vector<double> mags;
    for (long k = first; k < last; ++k) {
        double re = 0, im = 0;
        for (size_t i = 0; i < n; ++i) {
            const double x = s[i] * (0.5 + 0.5 * std::cos(6.2832 * double(i) / double(n - 1)));
            re += x * std::cos(-2 * M_PI * double(k) * double(i) / double(n));
            im += x * std::sin(-2 * M_PI * double(k) * double(i) / double(n));
        }
        mags.push_back(std::hypot(re, im));
    }
    const double mx = *std::max_element(mags.begin(), mags.end()),
                 mn = *std::min_element(mags.begin(), mags.end());
    std::vector<uint8_t> out;
    for (double m : mags) out.push_back(static_cast<uint8_t>(std::round((m - mn) * 255 / (mx - mn))));
    return out;
}

TEST(AdcSpectrum, AnyLengthMatchesTheDirectTransform) {
    // Round lengths, a length with a large prime factor and a prime length (the chirp-z route).
    for (size_t n : {size_t{1024}, size_t{1000}, size_t{3 * 331}, size_t{1009}}) {
        SCOPED_TRACE(n);
        std::vector<uint8_t> s(n);
        // Seeding with n makes each length's noise the same on every run.
        std::mt19937 rng(static_cast<unsigned>(n));
        for (size_t i = 0; i < n; ++i)
            s[i] = static_cast<uint8_t>(128 + 60 * std::sin(2 * M_PI * 0.1 * double(i)) +
                                        static_cast<double>(rng() % 20));
        const auto r = SpectrumFromAdc(s, 1000000, 150000, 200000);
        ASSERT_TRUE(r);
        const auto expected = DirectSpectrum(s, 1000000, 150000, 200000);
        ASSERT_EQ(r->samples.size(), expected.size());
        // A tolerance of 1 allows for rounding differences between the two computations.
        for (size_t k = 0; k < expected.size(); ++k) EXPECT_NEAR(r->samples[k], expected[k], 1) << k;
    }
}

TEST(AdcSpectrum, DegenerateInputsGiveNoSpectrumInsteadOfDividingByZero) {
    struct Case {
        const char* name;
        size_t n;
        uint32_t clock, centre, band;
        bool some;
    };
    for (const Case c :
         {Case{"one sample", 1, 1000, 0, 0, false}, Case{"no samples", 0, 1000, 0, 0, false},
          Case{"no clock", 64, 0, 10, 10, false}, Case{"band beyond the transform", 64, 1000, 990, 40, false},
          Case{"band below zero", 64, 1000, 5, 40, false}, Case{"two samples", 2, 1000, 0, 0, true}}) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> s(c.n, 77);
        EXPECT_EQ(SpectrumFromAdc(s, c.clock, c.centre, c.band).has_value(), c.some);
    }
    // A flat band scales to zeros, not to a division by a zero range.
    const auto flat = SpectrumFromAdc(std::vector<uint8_t>(64, 0), 1000, 500, 100);
    ASSERT_TRUE(flat);
    for (uint8_t v : flat->samples) EXPECT_EQ(v, 0);
}

}  // namespace
}  // namespace qm
