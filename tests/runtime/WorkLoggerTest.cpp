// Tests of the recording log: record codecs, recording to ".qmsl" files, keeping and rotation of files,
// and replay of recordings (pace, speed, damaged files, the notification's actions).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "meteocore/base/ByteStream.h"
#include "meteocore/runtime/WorkLogRotation.h"
#include "meteocore/runtime/WorkLogger.h"
#include "tests/runtime/WorkLogTestSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestLogs.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::FakeTickClock;
using test::ReplayedEvent;

// Fills n bytes from a Mersenne Twister seeded with `seed`, keeping the low 8 bits of each draw,
// so the same seed always gives the same bytes and a test can compare what it logged with what it
// reads back.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// The records of a recording file, decompressed, in file order.
struct ReadRecord {
    // The header exactly as indexed, so tests can check Ticks, wlType and the lengths of each
    // record.
    TWorkerLogRecordHeader Header;
    // The record body after decompression to the header's unzipLen.
    std::vector<uint8_t> Data;
};
// Indexes the whole file, requires that indexing found no errors, then reads and decompresses each
// body in index order; one decompression failure throws out of the test.
std::vector<ReadRecord> ReadRecording(const fs::path& file) {
    TFileRecordingSource src(file);
    const TWorkLogIndex index = IndexRecording(src);
    EXPECT_EQ(index.Errors, 0);
    std::vector<ReadRecord> out;
    for (const auto& e : index.Records)
        out.push_back({e.Header, DecompressRecordData(ReadRecordBody(src, e), e.Header.unzipLen)});
    return out;
}

// Checks the 17-byte layout: 4 magic bytes, Ticks at 4..7, the type byte at 8, zipLen at 9..12 and
// unzipLen at 13..16, all little-endian; e.g. Ticks 0x01020304 is stored as 04 03 02 01 and
// unzipLen -2 as FE FF FF FF.
TEST(WorkLogRecords, HeaderIsSeventeenLittleEndianBytes) {
    TWorkerLogRecordHeader h;
    h.Ticks = 0x01020304;
    h.wlType = 20;
    h.zipLen = 0x11;
    h.unzipLen = -2;
    const auto b = EncodeWorkLogHeader(h);
    const std::array<uint8_t, 17> expected = {0x05, 0x00, 0x00, 0x44, 0x04, 0x03, 0x02, 0x01, 20,
                                              0x11, 0,    0,    0,    0xFE, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(b, expected);
    const auto back = DecodeWorkLogHeader(b);
    EXPECT_EQ(uint32_t{back.Magic}, kWorkLogMagic);
    EXPECT_EQ(uint32_t{back.Ticks}, 0x01020304u);
    EXPECT_EQ(int32_t{back.unzipLen}, -2);
}

// Types 20 and 0 share one text, so any type without its own name gets the same fallback string.
TEST(WorkLogRecords, TypeNames) {
    struct Case {
        int type;
        const char* text;
    };
    for (const Case c : {Case{17, "Информация о системе"},
                         {18, "Предстартовые данные и настройки"},
                         {20, "Незвестный параметр"},
                         {0, "Незвестный параметр"}}) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(WorkLogTypeAsString(c.type), c.text);
    }
}

// Checks the 312-byte system record byte by byte: CPUSpeedMHZ is a double at offset 160, CPUCores
// a single byte at 168, CPUVendor text from 169 and CompName text from 246.
TEST(WorkLogRecords, SysInfoFieldsSitAtTheirOffsets) {
    TWLRecordSysInfo s;
    s.SystemTime = 45000.5;
    s.CPUCores = 7;
    s.CPUSpeedMHZ = 2400;
    // The limit 5 cuts the vendor to "Genui"; the std::string read at offset 169 stopping there
    // shows a zero byte follows.
    SetSysInfoText(s.CPUVendor, sizeof(s.CPUVendor), "GenuineIntel", 5);
    SetSysInfoText(s.CompName, sizeof(s.CompName), "станция-наблюдений-номер-один", 15);
    const std::vector<uint8_t> b = EncodeSysInfo(s);
    ASSERT_EQ(b.size(), 312u);
    EXPECT_EQ(b[168], 7);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[169])), "Genui");
    double speed = 0;
    std::memcpy(&speed, &b[160], 8);
    EXPECT_EQ(speed, 2400);
    // Cyrillic goes in as one byte per letter (Windows-1251), cut to 15.
    EXPECT_EQ(b[246], 0xF1);  // "с"
    EXPECT_EQ(b[246 + 15], 0);
    const TWLRecordSysInfo back = DecodeSysInfo(b);
    EXPECT_EQ(SysInfoText(back.CompName, sizeof(back.CompName)), "станция-наблюде");
    EXPECT_EQ(back.SystemTime, 45000.5);
}

// Uses the real machine, so it only checks bounds and shapes that hold on any host, not exact
// values.
TEST(WorkLogRecords, GatheredSysInfoNamesThisMachine) {
    const TWLRecordSysInfo s = GatherSysInfo(45000);
    EXPECT_GE(s.CPUCores, 1);
    // Either the identification or the no-identification text, cut to 18 characters.
    EXPECT_EQ(SysInfoText(s.CPUID, sizeof(s.CPUID)).size() == 18 ||
                  SysInfoText(s.CPUID, sizeof(s.CPUID)) == "00000000-00000000-00000000-00000000",
              true);
    EXPECT_FALSE(SysInfoText(s.OSDescript, sizeof(s.OSDescript)).empty());
}

TEST(WorkLogRecords, FlightStartRecordLayout) {
    TWLFlightStartData d;
    d.SondeSerial = "1234567";  // one character over the limit
    d.SensorSerial = "С12345";
    d.MakeDate = "01.02.2024";
    d.A = 1.5;
    d.StationEcefZ = -3.25;
    d.GroundWindSpeed = 4;
    d.GroundHumidity = 87;
    const std::vector<uint8_t> b = EncodeFlightStart(d);
    ASSERT_EQ(b.size(), 320u);
    auto at = [&b](size_t off) {
        double v = 0;
        std::memcpy(&v, &b[off], 8);
        return v;
    };
    EXPECT_EQ(at(128), 1.5);
    EXPECT_EQ(at(168), -3.25);
    EXPECT_EQ(at(176), 4);
    EXPECT_EQ(at(208), 87);
    EXPECT_EQ(b[12], 0);  // the seventh serial character is cut
    EXPECT_EQ(b[10], '6');
    for (size_t i = 216; i < 320; ++i) EXPECT_EQ(b[i], 0) << i;
    const TWLFlightStartData back = DecodeFlightStart(b);
    EXPECT_EQ(back.SondeSerial, "123456");
    EXPECT_EQ(back.SensorSerial, "С12345");
    EXPECT_EQ(back.MakeDate, "01.02.2024");
    EXPECT_EQ(back.GroundHumidity, 87);
    // One byte short of the 320-byte layout must throw FormatError instead of decoding part of a
    // record.
    EXPECT_THROW(DecodeFlightStart(std::span(b).first(319)), FormatError);
}

// Each input byte becomes one bit, most significant first: for {1,0,127,128,200,255,5,0} the bits
// are 1,0,1,0,0,0,1,0, which is 0b10100010; only whole bytes are handed out, and unpacking turns 1
// into 100 and 0 into 156.
TEST(WorkLogRecords, TelemetryBitsPackMostSignificantFirstAndUnpackTo100And156) {
    TTelemetryBitPacker p;
    // Positive as signed -> 1: 1, 127 are; 0, 128, 200, 255 are not.
    const std::vector<uint8_t> in = {1, 0, 127, 128, 200, 255, 5, 0, 9};
    p.Add(in);
    EXPECT_EQ(p.PackedBytes(), 1u);
    const std::vector<uint8_t> packed = p.Take();
    ASSERT_EQ(packed.size(), 1u);
    EXPECT_EQ(packed[0], 0b10100010);
    EXPECT_EQ(UnpackTelemetryBits(packed), (std::vector<uint8_t>{100, 156, 100, 156, 156, 156, 100, 156}));
    // The ninth bit waits for seven more.
    p.Add(std::vector<uint8_t>(7, 0));
    EXPECT_EQ(p.Take(), std::vector<uint8_t>{0b10000000});
}

// The stated unzipped length must match the real output exactly; off by one either way, negative,
// above kWorkLogMaxReplayLen, or a stream cut in half all throw FormatError.
TEST(WorkLogRecords, DecompressRefusesWrongLengthsAndGarbage) {
    const std::vector<uint8_t> data = Pattern(1000, 1);
    const std::vector<uint8_t> z = CompressRecordData(data);
    EXPECT_EQ(DecompressRecordData(z, 1000), data);
    EXPECT_THROW(DecompressRecordData(z, 999), FormatError);
    EXPECT_THROW(DecompressRecordData(z, 1001), FormatError);
    EXPECT_THROW(DecompressRecordData(z, -1), FormatError);
    EXPECT_THROW(DecompressRecordData(z, kWorkLogMaxReplayLen + 1), FormatError);
    EXPECT_THROW(DecompressRecordData(std::span(z).first(z.size() / 2), 1000), FormatError);
}

// Files are weighed newest first, and one is kept while the bytes already kept before it are at
// most the size limit; files older than MaxAgeDays go whatever their size.
TEST(WorkLogRotation, KeepsNewestUpToTheLimitAndDeletesOldAndSmall) {
    const auto now = fs::file_time_type::clock::now();
    const auto day = std::chrono::hours(24);
    std::vector<TRotationFile> files = {
        {"a", now - day * 1, 4000},   {"b", now - day * 2, 4000},     {"c", now - day * 3, 4000},
        {"tiny", now - day * 1, 100}, {"old", now - day * 400, 5000}, {"d", now - day * 4, 4000},
    };
    // With DeleteSmall on, "tiny" (100 bytes) is dropped before the size count and so does not
    // count towards the limit.
    TRotationRules rules{.SizeLimitBytes = 8000, .MaxAgeDays = 365, .DeleteSmall = true};
    // Newest first: a (0 kept before it), b (4000), c (8000, still at most the limit), d (12000).
    EXPECT_EQ(PlanRotation(files, now, rules), (std::vector<fs::path>{"tiny", "d", "old"}));
    // Without the size test the tiny file counts towards the limit: a, tiny, b kept (8100 before c).
    rules.DeleteSmall = false;
    // Now tiny is kept: a (0 kept before), tiny (4000), b (4100), and c sees 8100 > 8000, so c and
    // d go, with "old" still out by age.
    EXPECT_EQ(PlanRotation(files, now, rules), (std::vector<fs::path>{"c", "d", "old"}));
}

// Each test gets a fresh temp folder for recordings and the program log, rotation off and a fixed
// local clock, so file names and contents are predictable.
class WorkLoggerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Sends the program's own log into the temp folder so tests such as the overflow one can
        // read it back through test::WorkLogText.
        test::PointLogsInto(tmp_.path(), "test_runtime");
        settings_.rotationEnabled = false;
        settings_.rootDir = (tmp_.path() / "rec").string();
    }
    // Undoes PointLogsInto so the next test does not write into a folder that is about to be
    // removed.
    void TearDown() override { ResetLogsForTest(); }

    // The logger reads settings_, the fixed local clock and the fake ticks through pointers, so
    // the fixture must outlive every logger it makes; a non-empty root is stored into the settings
    // first.
    std::unique_ptr<TWorkLogger> MakeLogger(const fs::path& root = {}) {
        if (!root.empty()) settings_.StoreRootDir(root.string());
        TWorkLoggerEnv env;
        env.Settings = &settings_;
        env.Clock = &localClock_;
        env.Ticks = &ticks_;
        // Where the logger writes when the configured root cannot be used; see
        // AnUnusableFolderFallsBackAndIsStored.
        env.FallbackRootDir = tmp_.path() / "fallback";
        return std::make_unique<TWorkLogger>(std::move(env));
    }
    // A record of a type no replay handles: keeps a small test file above the 1023-byte floor.
    static void Pad(TWorkLogger& log) {
        // 3000 pattern bytes under type 25, which the replay tests show is not passed to the
        // target.
        const std::vector<uint8_t> noise = Pattern(3000, 77);
        log.LogData(noise.data(), noise.size(), 25);
    }
    // Makes a recording of telemetry records 0..n-1 (4 bytes each, the index inside), `stepMs` apart.
    fs::path MakeTelemetryRecording(int n, int64_t stepMs) {
        // Off so the file survives without a flight-start record; with it on, a recording with no
        // flight would be deleted when the logger is destroyed.
        settings_.deleteIfNoStart = false;
        auto log = MakeLogger(tmp_.path() / "made");
        Pad(*log);
        for (int i = 0; i < n; ++i) {
            const uint32_t v = static_cast<uint32_t>(i);
            // Logs the index's 4 raw bytes, so replay tests can recover the order by reading them
            // back as a uint32_t.
            log->LogData(&v, sizeof v, wlTelemetry);
            // The fake clock moves only here, so consecutive records sit exactly stepMs apart in
            // their Ticks.
            ticks_.Advance(stepMs);
        }
        const fs::path file = log->CurrentFile();
        // Destroying the logger finishes the file; only after this can it be read or replayed in
        // full.
        log.reset();
        return file;
    }

    test::TempDir tmp_{"qm_worklog"};
    TWorkLoggerSettings settings_;
    test::FixedLocalClock localClock_{EncodeDateTime({2024, 5, 17, 10, 20, 30, 0, 0})};
    FakeTickClock ticks_;
};

// The file name comes from the fixed local clock, and Ticks in each header count from the logger's
// creation: two 250 ms advances give 250 and 500.
TEST_F(WorkLoggerTest, RecordsGoToATimeNamedFileBehindTheSystemRecord) {
    settings_.deleteIfNoStart = false;
    auto log = MakeLogger();
    // Starts the writer; the system record written ahead of everything else is why three records
    // come back for two logged.
    log->BeginWork();
    const fs::path file = log->CurrentFile();
    EXPECT_EQ(file, tmp_.path() / "rec" / "2024.05.17_10-20-30.qmsl");
    const std::vector<uint8_t> telemetry = Pattern(3000, 2);
    ticks_.Advance(250);
    log->LogData(telemetry.data(), telemetry.size(), wlTelemetry);
    ticks_.Advance(250);
    const std::vector<uint8_t> tuner(29, 7);
    log->LogData(tuner.data(), tuner.size(), wlTunerState);
    // Flush makes the queued records readable while the logger is still alive.
    log->Flush();
    const auto recs = ReadRecording(file);
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(uint8_t{recs[0].Header.wlType}, wlSysInfo);
    EXPECT_EQ(recs[0].Data.size(), 312u);
    EXPECT_EQ(uint8_t{recs[1].Header.wlType}, wlTelemetry);
    EXPECT_EQ(uint32_t{recs[1].Header.Ticks}, 250u);
    EXPECT_EQ(recs[1].Data, telemetry);
    EXPECT_EQ(uint32_t{recs[2].Header.Ticks}, 500u);
    EXPECT_EQ(recs[2].Data, tuner);
    // WrittenSet has one bit per record type written, here the system, telemetry and tuner types.
    EXPECT_EQ(log->WrittenSet(), (1u << wlSysInfo) | (1u << wlTelemetry) | (1u << wlTunerState));
}

// Header and data of one producer never end up apart when several producers log at once.
TEST_F(WorkLoggerTest, RecordsOfConcurrentProducersStayWhole) {
    // Four threads each log 1500 records; the file must hold them whole and, per producer, in that
    // producer's order.
    settings_.deleteIfNoStart = false;
    auto log = MakeLogger();
    log->BeginWork();
    const fs::path file = log->CurrentFile();
    constexpr int kThreads = 4, kEach = 1500;
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t)
        producers.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Each record repeats its producer's number, its own length varying.
                std::vector<uint8_t> rec(static_cast<size_t>(1 + (i * 7 + t) % 300), static_cast<uint8_t>(t));
                log->LogData(rec.data(), rec.size(), wlTelemetry);
            }
        });
    for (auto& p : producers) p.join();
    // Finishes the file so all 6000 queued records are written before reading.
    log.reset();
    const auto recs = ReadRecording(file);
    ASSERT_EQ(recs.size(), size_t{1 + kThreads * kEach});
    std::array<int, kThreads> seen{};
    for (size_t i = 1; i < recs.size(); ++i) {
        const auto& d = recs[i].Data;
        ASSERT_FALSE(d.empty());
        ASSERT_LT(d[0], kThreads);
        // Every byte equal to the first shows no record mixes data of two producers.
        EXPECT_EQ(std::count(d.begin(), d.end(), d[0]), static_cast<ptrdiff_t>(d.size()));
        // seen[] counts records per producer, so the n-th record of producer t must have the
        // length that producer computed for i = n, which proves per-producer order was kept.
        EXPECT_EQ(d.size(), static_cast<size_t>(1 + (seen[d[0]]++ * 7 + d[0]) % 300));
    }
}

// What is still queued when the program ends is written before the file is finished.
TEST_F(WorkLoggerTest, TailIsWrittenAtExit) {
    // Run once with the writer never started and once with it running; in both cases destroying
    // the logger must write all 2000 queued records.
    for (const bool writerRunning : {false, true}) {
        SCOPED_TRACE(writerRunning);
        settings_.deleteIfNoStart = false;
        auto log = MakeLogger(tmp_.path() / (writerRunning ? "running" : "stopped"));
        if (writerRunning) log->BeginWork();
        const fs::path file = log->CurrentFile();
        for (uint32_t i = 0; i < 2000; ++i) log->LogData(&i, sizeof i, wlTelemetry);
        log.reset();
        const auto recs = ReadRecording(file);
        // The system record plus the 2000 telemetry records.
        ASSERT_EQ(recs.size(), 2001u);
        uint32_t last = 0;
        std::memcpy(&last, recs.back().Data.data(), 4);
        EXPECT_EQ(last, 1999u);
    }
}

// Rows are deleteIfNoStart, flightStarted, bigEnough, kept: a file without the 4000-byte record is
// deleted even after a flight start, and a big file without a flight start is deleted only when
// the setting is on.
TEST_F(WorkLoggerTest, FileIsKeptOnlyWithAFlightOrWhenTheSettingIsOff) {
    struct Case {
        bool deleteIfNoStart, flightStarted, bigEnough, kept;
    };
    int n = 0;
    for (const Case c : {Case{true, false, true, false},
                         {true, true, true, true},
                         {false, false, true, true},
                         {false, false, false, false},
                         {true, true, false, false}}) {
        SCOPED_TRACE(::testing::Message() << c.deleteIfNoStart << c.flightStarted << c.bigEnough);
        settings_.deleteIfNoStart = c.deleteIfNoStart;
        auto log = MakeLogger(tmp_.path() / ("k" + std::to_string(n++)));
        const fs::path file = log->CurrentFile();
        // Writing flight-start data is what counts as a flight having started.
        if (c.flightStarted) log->WriteStartData(TWLFlightStartData{});
        if (c.bigEnough) {
            const auto noise = Pattern(4000, 3);
            log->LogData(noise.data(), noise.size(), wlTelemetry);
        }
        log.reset();
        EXPECT_EQ(fs::exists(file), c.kept);
    }
}

// With telemetryCompress, telemetry bytes are packed one bit each and written as wlPackedTelemetry
// only when 2048 packed bytes have gathered; the rest is written when the logger is destroyed.
TEST_F(WorkLoggerTest, PackedTelemetryIsLoggedInRecordsOf2048BytesAndItsTailAtExit) {
    settings_.telemetryCompress = true;
    settings_.deleteIfNoStart = false;
    auto log = MakeLogger();
    const fs::path file = log->CurrentFile();
    Pad(*log);
    // 16383 bytes of 100 give 2047 whole packed bytes and 7 bits, one bit short of the 2048th
    // byte, so nothing is written yet.
    std::vector<uint8_t> ones(2048 * 8 - 1, 100);
    log->LogData(ones.data(), ones.size(), wlTelemetry);
    log->Flush();
    EXPECT_EQ(ReadRecording(file).size(), 2u);  // the system record and the padding alone
    // The 200 completes byte 2048 as 1111 1110, and the eight 5s make a 2049th byte 0xFF before
    // the record is cut, so the record holds 2049 bytes.
    const uint8_t last[] = {200, 5, 5, 5, 5, 5, 5, 5, 5};
    log->LogData(last, sizeof last, wlTelemetry);
    // Seven 5s and a 0 pack into 0xFE, too few for a record; only destruction writes it.
    const uint8_t more[] = {5, 5, 5, 5, 5, 5, 5, 0};
    log->LogData(more, sizeof more, wlTelemetry);
    log.reset();
    auto recs = ReadRecording(file);
    ASSERT_EQ(recs.size(), 4u);
    // Drops the padding record so indices 1 and 2 are the two packed telemetry records.
    recs.erase(recs.begin() + 1);
    // Everything packed when the 2048th byte was reached goes as one record.
    EXPECT_EQ(uint8_t{recs[1].Header.wlType}, wlPackedTelemetry);
    ASSERT_EQ(recs[1].Data.size(), 2049u);
    EXPECT_EQ(recs[1].Data[0], 0xFF);
    EXPECT_EQ(recs[1].Data[2047], 0xFE);  // the 200 counts as negative
    EXPECT_EQ(recs[1].Data[2048], 0xFF);
    // Bytes short of a record were packed into the file at exit.
    EXPECT_EQ(uint8_t{recs[2].Header.wlType}, wlPackedTelemetry);
    EXPECT_EQ(recs[2].Data, std::vector<uint8_t>{0xFE});
}

// With fftDecim on, a frame is kept only when at least fftDecimStepMs have passed since the last
// kept frame: 0 kept, 500 dropped, 2100 kept, 2500 dropped, 4099 dropped (1999 after 2100), 4100
// kept.
TEST_F(WorkLoggerTest, SpectrumFramesAreThinnedToTheStep) {
    settings_.fftDecim = true;
    settings_.fftDecimStepMs = 2000;
    settings_.deleteIfNoStart = false;
    auto log = MakeLogger();
    const fs::path file = log->CurrentFile();
    Pad(*log);
    const std::vector<uint8_t> frame(44, 0);
    for (const int64_t at : {0, 500, 2100, 2500, 4099, 4100}) {
        // The fake clock starts at 1000000, so this moves it to `at` ms after start; Ticks in the
        // file count from there.
        ticks_.Advance(at - (ticks_.NowMs() - 1000000));
        log->LogData(frame.data(), frame.size(), wlFft);
    }
    log.reset();
    std::vector<uint32_t> kept;
    for (const auto& r : ReadRecording(file))
        if (uint8_t{r.Header.wlType} == wlFft) kept.push_back(uint32_t{r.Header.Ticks});
    EXPECT_EQ(kept, (std::vector<uint32_t>{0, 2100, 4100}));
}

// A record of kWorkLogBufferBytes does not fit the buffer; it is dropped with a line in the
// program log while later records still go in.
TEST_F(WorkLoggerTest, ARecordLargerThanTheBufferIsReportedAndDropped) {
    settings_.deleteIfNoStart = false;
    auto log = MakeLogger();
    const fs::path file = log->CurrentFile();
    std::vector<uint8_t> huge(kWorkLogBufferBytes, 1);
    log->LogData(huge.data(), huge.size(), wlTelemetry);
    const std::vector<uint8_t> small = Pattern(2000, 6);
    log->LogData(small.data(), small.size(), wlTelemetry);
    log.reset();
    const auto recs = ReadRecording(file);
    // The system record and the small record only; the huge one left no trace in the file.
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[1].Data, small);
    EXPECT_NE(test::WorkLogText().find("Logging buffer overflow"), std::string::npos);
}

// A regular file where a folder should be makes the configured root unusable.
TEST_F(WorkLoggerTest, AnUnusableFolderFallsBackAndIsStored) {
    settings_.deleteIfNoStart = false;
    const fs::path blocker = tmp_.path() / "file-not-folder";
    std::ofstream(blocker) << "x";
    auto log = MakeLogger(blocker / "sub");
    EXPECT_EQ(log->CurrentFile().parent_path(), tmp_.path() / "fallback");
    // The fallback is written back into the settings with a trailing slash, so later runs start
    // from it.
    EXPECT_EQ(settings_.RootDir(), (tmp_.path() / "fallback").string() + "/");
}

// Rotation runs when the logger is made; WaitRotationDone returns the deleted paths once it has
// ended.
TEST_F(WorkLoggerTest, RotationKeepsTheFileBeingWritten) {
    const fs::path root = tmp_.path() / "rot";
    fs::create_directories(root);
    auto write = [&](const char* name, size_t size, int ageDays) {
        const fs::path p = root / name;
        std::ofstream(p, std::ios::binary) << std::string(size, 'x');
        fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(24 * ageDays));
        return p;
    };
    // 1000-byte and 400-day-old .qmsl files are deleted, notes.txt is left because it is not a
    // .qmsl file, and the new file survives although it is still small.
    const fs::path recent = write("recent.qmsl", 5000, 1);
    const fs::path small = write("small.qmsl", 1000, 1);
    const fs::path old = write("old.qmsl", 5000, 400);
    const fs::path other = write("notes.txt", 10, 400);
    settings_.rotationEnabled = true;
    auto log = MakeLogger(root);
    const fs::path current = log->CurrentFile();
    const auto deleted = log->WaitRotationDone();
    EXPECT_TRUE(fs::exists(current)) << "the new file is small, but it is being written";
    EXPECT_TRUE(fs::exists(recent));
    EXPECT_FALSE(fs::exists(small));
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_EQ(deleted.size(), 2u);
}

// ApplyRootDir must write the records already queued for the first file and finish it before
// opening the new one.
TEST_F(WorkLoggerTest, ChangingTheFolderFinishesTheOldFileWithItsQueuedRecords) {
    settings_.deleteIfNoStart = false;
    auto log = MakeLogger(tmp_.path() / "first");
    const fs::path first = log->CurrentFile();
    const auto noise = Pattern(3000, 4);
    log->LogData(noise.data(), noise.size(), wlTelemetry);
    // After ApplyRootDir the first file is finished, so it can be read at once while the logger
    // lives on.
    log->ApplyRootDir((tmp_.path() / "second").string());
    const fs::path second = log->CurrentFile();
    EXPECT_EQ(second.parent_path(), tmp_.path() / "second");
    const auto recs = ReadRecording(first);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[1].Data, noise);
}

// ---- replay ----

class WorkLogReplayTest : public WorkLoggerTest {
  protected:
    // The player logs into its own folder; target and notices are attached before BeginWork starts
    // replay work.
    std::unique_ptr<TWorkLogger> StartPlayer() {
        auto player = MakeLogger(tmp_.path() / "player");
        player->SetReplayTarget(&target_);
        player->SetNotices(&notices_);
        player->BeginWork();
        return player;
    }
    // A recording is done when loaded and either played to its end or holding no playable records.
    static bool Done(TWorkLogger& p) {
        const TReplayPosition pos = p.ReplayPosition();
        return pos.Loaded && (pos.Finished || pos.Count == 0);
    }
    // Keeps only 4-byte telemetry events and reads each back as the uint32_t value
    // MakeTelemetryRecording logged.
    std::vector<uint32_t> TelemetryValues() {
        std::vector<uint32_t> v;
        for (const ReplayedEvent& e : target_.Events()) {
            if (e.Kind != "telemetry" || e.Bytes.size() != 4) continue;
            uint32_t x = 0;
            std::memcpy(&x, e.Bytes.data(), 4);
            v.push_back(x);
        }
        return v;
    }

    test::RecordingReplayTarget target_{ticks_};
    test::RememberingNotices notices_;
};

// Each record type reaches its own target callback, and records shorter than their type needs are
// skipped while the others play in file order.
TEST_F(WorkLogReplayTest, EveryTypeIsReplayedInOrderWithItsLengthRules) {
    settings_.deleteIfNoStart = false;
    auto log = MakeLogger(tmp_.path() / "made");
    const std::vector<uint8_t> telemetry = Pattern(500, 5), tuner(29, 3), shortTuner(28, 3), psu(33, 9);
    std::vector<uint8_t> fft(44 + 10, 1);
    const int32_t count = 10;
    // Offset 40 of the frame holds a 32-bit count of 10, which the 44 + 10 byte frame satisfies.
    std::memcpy(&fft[40], &count, 4);
    std::vector<uint8_t> fftShort = fft;
    // The 53-byte frame claims 10 values but has 9, so replay skips it; the 28-byte tuner record
    // is skipped likewise, while 29 bytes pass.
    fftShort.pop_back();  // FFTCount says 10, 9 present
    const std::vector<uint8_t> serial = {1, 2, 3};
    struct Logged {
        const std::vector<uint8_t>* bytes;
        uint8_t type;
    };
    for (const Logged l : {Logged{&telemetry, wlTelemetry},
                           {&tuner, wlTunerState},
                           {&shortTuner, wlTunerState},
                           {&fft, wlFft},
                           {&fftShort, wlFft},
                           {&psu, wlPsuLine},
                           {&serial, wlSerialPort},
                           {&telemetry, wlOldTelemetry}}) {
        log->LogData(l.bytes->data(), l.bytes->size(), l.type);
        ticks_.Advance(20);
    }
    const fs::path file = log->CurrentFile();
    log.reset();

    auto player = StartPlayer();
    player->SelectSimulatorFile(file);
    ASSERT_TRUE(test::WaitUntil([&] { return Done(*player); }));
    // wlOldTelemetry comes out as "telemetry" too, so this lists six events for the eight logged
    // records.
    const std::vector<ReplayedEvent> expected = {
        {"telemetry", telemetry}, {"tuner", tuner},        {"fft", fft}, {"psu", psu},
        {"serial", serial},       {"telemetry", telemetry}};
    EXPECT_EQ(target_.Events(), expected);
    // Playing to the end leaves the simulation active; only Cancel turns it off.
    EXPECT_TRUE(player->SimulationActive());
}

// Packed records are unpacked on replay, so the target gets the 100/156 bytes instead of the
// packed bits.
TEST_F(WorkLogReplayTest, PackedTelemetryReplaysAsBytes100And156) {
    settings_.telemetryCompress = true;
    settings_.deleteIfNoStart = false;
    auto log = MakeLogger(tmp_.path() / "made");
    Pad(*log);
    std::vector<uint8_t> tm(2048 * 8);
    // 90 is positive as signed, so it packs as 1 and replays as 100; 170 is negative, so 0 and
    // 156.
    for (size_t i = 0; i < tm.size(); ++i) tm[i] = i % 3 == 0 ? 90 : 170;
    // 16384 bytes pack into exactly 2048 bytes, which fills one packed record at once.
    log->LogData(tm.data(), tm.size(), wlTelemetry);
    ticks_.Advance(10);
    const uint8_t filler[40] = {};
    log->LogData(filler, sizeof filler, wlTunerState);
    const fs::path file = log->CurrentFile();
    log.reset();
    auto player = StartPlayer();
    player->SelectSimulatorFile(file);
    ASSERT_TRUE(test::WaitUntil([&] { return Done(*player); }));
    const auto events = target_.Events();
    ASSERT_GE(events.size(), 1u);
    ASSERT_EQ(events[0].Bytes.size(), tm.size());
    // Events[0] must be the unpacked record, byte for byte the same length and pattern as logged.
    for (size_t i = 0; i < tm.size(); ++i) ASSERT_EQ(events[0].Bytes[i], i % 3 == 0 ? 100 : 156) << i;
}

// Because the fake clock moves only by the player's waits, the gap between the first and last
// event is the total wait the player asked for.
TEST_F(WorkLogReplayTest, RecordsArePlayedAtTheirPaceScaledBySpeed) {
    // 101 records 100 ms apart span 10000 ms; at speed 2 that must take 5000 ms and at speed 4,
    // 2500 ms, within 2%.
    const fs::path file = MakeTelemetryRecording(101, 100);  // 10 s of recording
    struct Case {
        double speed;
        int64_t expectedMs;
    };
    for (const Case c : {Case{1.0, 10000}, {2.0, 5000}, {4.0, 2500}}) {
        SCOPED_TRACE(c.speed);
        test::RecordingReplayTarget target(ticks_);
        auto player = MakeLogger(tmp_.path() / "player");
        player->SetReplayTarget(&target);
        player->SetReplaySpeed(c.speed);
        player->BeginWork();
        player->SelectSimulatorFile(file);
        ASSERT_TRUE(test::WaitUntil([&] { return Done(*player); }));
        const auto events = target.Events();
        ASSERT_EQ(events.size(), 101u);
        const int64_t took = events.back().At - events.front().At;
        EXPECT_NEAR(static_cast<double>(took), static_cast<double>(c.expectedMs),
                    static_cast<double>(c.expectedMs) * 0.02);
        // Never ahead of the recording's own time axis.
        for (size_t i = 1; i < events.size(); ++i)
            EXPECT_GE(static_cast<double>(events[i].At - events.front().At) * c.speed,
                      static_cast<double>(i) * 100 - 1);
    }
}

// A file opened late in a run (a new folder) starts playing at once, not after the run's earlier hour.
TEST_F(WorkLogReplayTest, ReplayClockStartsAtTheFirstRecord) {
    // The file opened after an hour of ticks has first Ticks near 3600000; replay must not wait
    // that hour before its first record.
    settings_.deleteIfNoStart = false;
    auto log = MakeLogger(tmp_.path() / "made");
    // Moves the clock an hour so the second file's Ticks are large from the start.
    ticks_.Advance(3600000);
    log->ApplyRootDir((tmp_.path() / "later").string());
    Pad(*log);
    for (uint32_t i = 0; i < 3; ++i) {
        log->LogData(&i, sizeof i, wlTelemetry);
        ticks_.Advance(100);
    }
    const fs::path file = log->CurrentFile();
    log.reset();
    ASSERT_GE(uint32_t{ReadRecording(file).front().Header.Ticks}, 3600000u);
    auto player = StartPlayer();
    const int64_t selected = ticks_.NowMs();
    player->SelectSimulatorFile(file);
    ASSERT_TRUE(test::WaitUntil([&] { return Done(*player); }));
    const auto events = target_.Events();
    ASSERT_EQ(events.size(), 3u);
    // Only the 1 ms real wait per idle loop and little else may pass before the first record.
    EXPECT_LT(events.front().At - selected, 100);
    // Three records 100 ms apart give 200 ms from first to last.
    EXPECT_NEAR(static_cast<double>(events.back().At - events.front().At), 200.0, 2.0);
}

// Each case damages a copy of a good 32-record file and lists the telemetry values that must still
// be replayed: damage confined to one record loses only that record, while too many bad magics or
// no content at all play nothing.
TEST_F(WorkLogReplayTest, DamagedRecordingsAreRefusedOrSkippedRecordByRecord) {
    const fs::path file = MakeTelemetryRecording(30, 10);
    const std::vector<uint8_t> good = test::ReadBytes(file);
    TFileRecordingSource src(file);
    const TWorkLogIndex index = IndexRecording(src);
    ASSERT_EQ(index.Records.size(), 32u);  // system record, padding, 30 telemetry records
    // The header of the record that carries telemetry value v.
    auto headerAt = [&](size_t v) { return static_cast<size_t>(index.Records[v + 2].Position); };
    auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };

    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        std::vector<uint32_t> played;  // telemetry values that still come through
    };
    std::vector<uint32_t> all(30);
    for (uint32_t i = 0; i < 30; ++i) all[i] = i;
    auto without = [&](std::initializer_list<uint32_t> gone) {
        std::vector<uint32_t> v;
        for (uint32_t x : all)
            if (std::find(gone.begin(), gone.end(), x) == gone.end()) v.push_back(x);
        return v;
    };
    const std::vector<Case> cases = {
        {"bad magic in more than 10 places",
         [&](auto& b) {
             // Overwrites the magic of eleven headers, values 5 through 15, so the whole file is
             // refused.
             for (size_t v = 5; v < 16; ++v) put32(b, headerAt(v), 0xDEADBEEF);
         },
         {}},
        {"huge unzipped length is skipped", [&](auto& b) { put32(b, headerAt(3) + 13, 0x7FFFFFFF); },
         without({3})},
        {"negative unzipped length is skipped", [&](auto& b) { put32(b, headerAt(5) + 13, 0xFFFFFFF0); },
         without({5})},
        {"unzipped length that does not match is skipped", [&](auto& b) { put32(b, headerAt(6) + 13, 3); },
         without({6})},
        {"garbled body is skipped", [&](auto& b) { b[headerAt(8) + 17] ^= 0xFF; }, without({8})},
        {"cut inside the last body", [&](auto& b) { b.resize(b.size() - 3); }, without({29})},
        {"cut inside the last header", [&](auto& b) { b.resize(headerAt(29) + 9); }, without({29})},
        {"huge zipped length near the end counts as a bad header",
         [&](auto& b) { put32(b, headerAt(29) + 9, 0x7FFFFFFF); }, without({29})},
        {"a short tail of noise",
         [&](auto& b) {
             // Five bytes are less than one 17-byte header, so the trailing noise is ignored and
             // every record plays.
             b.insert(b.end(), {1, 2, 3, 4, 5});
         },
         all},
        {"empty file", [&](auto& b) { b.clear(); }, {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = good;
        c.damage(bytes);
        const fs::path damaged = tmp_.path() / ("damaged" + std::to_string(n++) + ".qmsl");
        std::ofstream(damaged, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        test::RecordingReplayTarget target(ticks_);
        auto player = MakeLogger(tmp_.path() / "player");
        player->SetReplayTarget(&target);
        player->BeginWork();
        player->SelectSimulatorFile(damaged);
        // First wait for loading, then for either the end of play or the player giving the file
        // up.
        ASSERT_TRUE(test::WaitUntil([&] { return player->ReplayPosition().Loaded; }));
        // A refused file ends the simulation instead of finishing it, so Done alone would never
        // hold.
        ASSERT_TRUE(test::WaitUntil([&] { return Done(*player) || !player->SimulationActive(); }));
        std::vector<uint32_t> got;
        for (const ReplayedEvent& e : target.Events()) {
            uint32_t x = 0;
            ASSERT_EQ(e.Bytes.size(), 4u);
            std::memcpy(&x, e.Bytes.data(), 4);
            got.push_back(x);
        }
        EXPECT_EQ(got, c.played);
    }
}

// 5000 random bytes have no valid header, so after the opening notice the error notice must follow
// and nothing is replayed.
TEST_F(WorkLogReplayTest, RefusedRecordingShowsTheErrorNotice) {
    const fs::path file = tmp_.path() / "noise.qmsl";
    const auto noise = Pattern(5000, 9);
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(noise.data()), 5000);
    auto player = StartPlayer();
    player->SelectSimulatorFile(file);
    ASSERT_TRUE(test::WaitUntil([&] { return player->ReplayPosition().Loaded; }));
    // Waits for two notices: the opening one and the outcome.
    ASSERT_TRUE(test::WaitUntil([&] { return notices_.AllShown().size() >= 2; }));
    const auto shown = notices_.AllShown();
    EXPECT_EQ(shown.front().Text, "Откытие файла...");
    EXPECT_EQ(shown.back().Text, "Ошибка открытия файла симуляции!!!");
    EXPECT_EQ(shown.back().Icon, "error.png");
    EXPECT_EQ(shown.back().Priority, 100);
    EXPECT_FALSE(player->SimulationActive());
    EXPECT_TRUE(target_.Events().empty());
}

// The notice offers three actions in order; slower is floored at 0.5 and faster is capped at 50,
// and cancel ends the simulation and closes the notice.
TEST_F(WorkLogReplayTest, NoticeActionsKeepTheSpeedWithinHalfAndFiftyAndCancel) {
    const fs::path file = MakeTelemetryRecording(5, 100);
    auto player = StartPlayer();
    player->SelectSimulatorFile(file);
    ASSERT_TRUE(test::WaitUntil([&] { return notices_.Actions().size() == 3; }));
    const auto actions = notices_.Actions();
    EXPECT_EQ(actions[0].Caption, "Медленнее");
    EXPECT_EQ(actions[1].Caption, "Быстрее");
    EXPECT_EQ(actions[2].Caption, "Отменить");
    // One slower step from 1.0 reaches 0.5, and another stays there at the floor.
    actions[0].Run();
    EXPECT_EQ(player->ReplayPosition().Speed, 0.5);
    actions[0].Run();
    EXPECT_EQ(player->ReplayPosition().Speed, 0.5);
    // 200 faster steps are more than enough to reach the cap whatever the step size.
    for (int i = 0; i < 200; ++i) actions[1].Run();
    EXPECT_EQ(player->ReplayPosition().Speed, 50);
    ASSERT_TRUE(test::WaitUntil([&] { return Done(*player); }));
    bool progressShown = false, finishShown = false;
    for (const auto& s : notices_.AllShown()) {
        progressShown |= s.Text.rfind("Выполняется ", 0) == 0 && s.Icon == "simul.png";
        finishShown |= s.Text == "Симуляция завершена";
    }
    EXPECT_TRUE(progressShown);
    EXPECT_TRUE(finishShown);
    EXPECT_TRUE(player->SimulationActive());
    actions[2].Run();
    EXPECT_FALSE(player->SimulationActive());
    // Closing happens on the player's own thread, hence the wait.
    EXPECT_TRUE(test::WaitUntil([&] { return notices_.Closed() > 0; }));
}

// Two flight-start records are written, and replay must apply only the first.
TEST_F(WorkLogReplayTest, StartParametersComeFromTheFirstFlightStartRecord) {
    // On, yet the file stays: the flight-start records mark a flight and the 3000-byte record
    // passes the size floor.
    settings_.deleteIfNoStart = true;
    auto log = MakeLogger(tmp_.path() / "made");
    TWLFlightStartData first;
    first.SondeSerial = "A12345";
    first.GroundPressure = 1001.5;
    first.GroundWindDirection = 270;
    TWLFlightStartData second = first;
    second.SondeSerial = "B00000";
    log->WriteStartData(first);
    log->WriteStartData(second);
    const auto noise = Pattern(3000, 8);
    log->LogData(noise.data(), noise.size(), wlTelemetry);
    const fs::path file = log->CurrentFile();
    log.reset();
    ASSERT_TRUE(fs::exists(file)) << "a flown recording is kept";
    auto player = StartPlayer();
    player->SelectSimulatorFile(file);
    ASSERT_TRUE(test::WaitUntil([&] { return player->ReplayPosition().Loaded; }));
    TWLFlightStartData applied;
    // The callback receives the first flight-start record of the loaded file, and the call returns
    // true when one was found.
    ASSERT_TRUE(player->SimLoadStartParamsData([&](const TWLFlightStartData& d) { applied = d; }));
    EXPECT_EQ(applied.SondeSerial, "A12345");
    EXPECT_EQ(applied.GroundPressure, 1001.5);
    EXPECT_EQ(applied.GroundWindDirection, 270);
}

}  // namespace
}  // namespace qm
