// Tests of the hardware layer: the records' codecs, source selection, event fan-out with recording,
// replay mode, and a recording made through the controller replayed back through it.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include "meteocore/HardwareLayerCore/HardwareController.h"
#include "meteocore/base/ByteStream.h"
#include "meteocore/config/DynOptionRecord.h"
#include "meteocore/config/Options.h"
#include "meteocore/runtime/WorkLogger.h"
#include "tests/runtime/WorkLogTestSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestLogs.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// A source driven by the test: it fires events on request and answers from plain fields.
class FakeSource final : public THardwareCtrlBaseClass {
  public:
    // Plain tuner fields that the getters answer and the setters write; the tests set them
    // directly before firing events.
    THardwareSSTunerState state;
    std::atomic<int64_t> lastSetFrequency{0};
    // While set, GetTunerFrequency waits for ReleaseBlocked (a call in progress).
    std::atomic<bool> block{false};
    // Set on entry to GetTunerFrequency and never cleared, so a test can wait until a call is
    // inside the source.
    std::atomic<bool> inside{false};

    // Clears the flag under the same mutex the waiter uses, so the waiter cannot check the flag,
    // miss the notify and then sleep forever.
    void ReleaseBlocked() {
        std::lock_guard lk(m_);
        block = false;
        cv_.notify_all();
    }
    void FireTelemetry(const std::vector<uint8_t>& b) { telemetry_(b.data(), b.size()); }
    void FireTuner() { tuner_(this); }
    void FireFFT(const THWFFTDataRecord& f) { fft_(f); }
    void FirePSU(const THWVOLT_CTRL_LINE_RECORD& l) { psu_(l); }
    void FireSerial(int32_t id, const std::string& fn, const std::vector<uint8_t>& d) {
        serial_(id, fn, d.data(), d.size());
    }

    // inside is set before the lock is taken, so the test sees the call has entered even while it
    // waits on the condition variable.
    int64_t GetTunerFrequency() override {
        inside = true;
        std::unique_lock lk(m_);
        cv_.wait(lk, [&] { return !block; });
        return state.TunerFrequency;
    }
    void SetTunerFrequency(int64_t Hz) override { lastSetFrequency = Hz; }
    int32_t GetTunerRSSILevel() override { return state.TunerRSSILevel; }
    int32_t GetTunerAFCLevel() override { return state.TunerAFCLevel; }
    void SetTunerConnected(bool on) override { state.TunerConnected = on; }
    void SetTunerFarFieldMode(bool on) override { state.TunerFarFieldMode = on; }
    void SetTunerSyncState(bool on) override { state.TunerSyncState = on; }
    bool GetTunerConnected() override { return state.TunerConnected; }
    bool GetTunerFarFieldMode() override { return state.TunerFarFieldMode; }
    bool GetTunerSyncState() override { return state.TunerSyncState; }
    bool GetTunerAFCEnabled() override { return state.TunerAFCEnabled; }
    void SetTunerAFCEnabled(bool on) override { state.TunerAFCEnabled = on; }
    TTunerChangeStateEvent GetOnTunerChangeState() override { return tuner_; }
    void SetOnTunerChangeState(TTunerChangeStateEvent h) override { tuner_ = std::move(h); }
    double GetTunerDBM() override { return state.TunerDBMLevel; }
    void SetTunerAttState(TrsTunerAutomatedFlag f) override { att_ = f; }
    void SetOnRSPortDataReceive(TOnRsPortDataReceive h) override { serial_ = std::move(h); }
    TOnRsPortDataReceive GetOnRSPortDataReceive() override { return serial_; }
    THWStreamDataEvent GetOnTelemetryReceived() override { return telemetry_; }
    void SetOnTelemetryReceived(THWStreamDataEvent h) override { telemetry_ = std::move(h); }
    TDSFFTCallback GetFFTCallBack() override { return fft_; }
    void SetFFTCallBack(TDSFFTCallback h) override { fft_ = std::move(h); }
    std::string GetOSCInitialized() override { return "fake spectrum"; }
    THWPSUINFCBLineCallback GetPSULineCllBack() override { return psu_; }
    void SetPSULineCllBack(THWPSUINFCBLineCallback h) override { psu_ = std::move(h); }
    bool GetPSUisBackupPower() override { return true; }
    bool GetPSUisAlertPower() override { return false; }
    bool GetTunerFFModeAuto() override { return state.TunerFFModeAuto; }
    void SetTunerFFModeAuto(bool on) override { state.TunerFFModeAuto = on; }
    THWOscParamsRecord GetOSCParams() override { return {}; }
    void SetOSCParams(const THWOscParamsRecord&) override {}
    TrsTunerAutomatedFlag GetTunerAttState() override { return att_; }
    bool GetTunerAttAuto() override { return true; }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    TrsTunerAutomatedFlag att_ = tafManualOff;
    THWStreamDataEvent telemetry_;
    TTunerChangeStateEvent tuner_;
    TDSFFTCallback fft_;
    THWPSUINFCBLineCallback psu_;
    TOnRsPortDataReceive serial_;
};

// The name the fake class is registered and selected under in most tests.
constexpr const char* kFakeName = "Тестовый источник";

// Remembers every source it makes, so a test can fire its events.
struct FakeFactory {
    std::vector<FakeSource*> made;
    // Each call of the returned function builds a new source with the tuner at 403000000 and keeps
    // a raw pointer to it; the pointer stays valid only while the controller that received the
    // unique_ptr keeps the source.
    std::function<std::unique_ptr<THardwareCtrlBaseClass>()> Make() {
        return [this] {
            auto s = std::make_unique<FakeSource>();
            s->state.TunerFrequency = 403000000;
            made.push_back(s.get());
            return s;
        };
    }
};

TEST(HardwareRecords, TunerStateAndPsuLineLayouts) {
    THardwareSSTunerState s;
    s.TunerFrequency = 403500000;
    s.TunerRSSILevel = -7;
    s.TunerDBMLevel = -91.5;
    s.TunerAFCLevel = 12;
    s.TunerConnected = true;
    s.TunerFFModeAuto = true;
    const std::vector<uint8_t> b = EncodeTunerState(s);
    // The tuner record is 29 bytes: the frequency as int64 at offset 0, the dBm level as a double
    // at offset 12, and five one-byte flags from offset 24.
    ASSERT_EQ(b.size(), 29u);
    int64_t f = 0;
    std::memcpy(&f, &b[0], 8);
    EXPECT_EQ(f, 403500000);
    double dbm = 0;
    std::memcpy(&dbm, &b[12], 8);
    EXPECT_EQ(dbm, -91.5);
    // With only TunerConnected and TunerFFModeAuto set, the flag bytes are 0,1,0,0,1, so those two
    // flags sit at offsets 25 and 28.
    EXPECT_EQ((std::vector<uint8_t>(b.begin() + 24, b.end())), (std::vector<uint8_t>{0, 1, 0, 0, 1}));
    const THardwareSSTunerState back = DecodeTunerState(b);
    EXPECT_EQ(int32_t{back.TunerRSSILevel}, -7);
    EXPECT_TRUE(bool{back.TunerFFModeAuto});
    // One byte short of 29 must be rejected rather than read past the end.
    EXPECT_THROW(DecodeTunerState(std::span(b).first(28)), FormatError);

    THWVOLT_CTRL_LINE_RECORD l;
    l.Nominal = 12;
    l.MinFaultDelta = -1.5f;
    l.Name = "+12 В";
    l.index = 3;
    const std::vector<uint8_t> p = EncodePsuLine(l);
    // The power-line record is 33 bytes; bytes 28 to 31 stay zero, byte 32 holds the index, and
    // the name "+12 В" is not part of it.
    ASSERT_EQ(p.size(), 33u);
    EXPECT_EQ((std::vector<uint8_t>(p.begin() + 28, p.begin() + 32)), std::vector<uint8_t>(4, 0));
    EXPECT_EQ(p[32], 3);
    float minFault = 0;
    std::memcpy(&minFault, &p[24], 4);
    EXPECT_EQ(minFault, -1.5f);
}

TEST(HardwareRecords, SpectrumFrameCountIsCheckedBothWays) {
    THWFFTDataRecord f;
    f.FFTHDR.CentralFreq = 403e6;
    f.FFTHDR.FFTCount = 100;  // more than the samples present
    f.FFTData.assign(10, 9);
    const std::vector<uint8_t> b = EncodeFFTFrame(f);
    // 44 header bytes plus the 10 samples present; FFTCount 100 does not make the encoder write
    // 100 samples.
    ASSERT_EQ(b.size(), 54u);
    EXPECT_EQ(DecodeFFTFrame(b).FFTData, f.FFTData);
    struct Case {
        int32_t count;
        size_t present;
        bool ok;
    };
    // The count at offset 40 must equal the bytes that follow: zero with none is fine, 5 with 4 is
    // short, a negative count fails, and a count above kFFTMaxDataBytes fails even when that many
    // bytes are present.
    for (const Case c : {Case{0, 0, true},
                         {5, 5, true},
                         {5, 4, false},
                         {-1, 0, false},
                         {kFFTMaxDataBytes + 1, kFFTMaxDataBytes + 1, false}}) {
        SCOPED_TRACE(c.count);
        // A zeroed 44-byte header followed by the sample bytes, with only the count field at
        // offset 40 filled in.
        std::vector<uint8_t> raw(44 + c.present, 0);
        std::memcpy(&raw[40], &c.count, 4);
        if (c.ok) {
            EXPECT_EQ(DecodeFFTFrame(raw).FFTData.size(), c.present);
        } else {
            EXPECT_THROW(DecodeFFTFrame(raw), FormatError);
        }
    }
}

TEST(HardwareRecords, SerialSegmentNeedsAPortUpToTenAndItsWholeLength) {
    const std::vector<uint8_t> data = {1, 2, 3, 4};
    const std::vector<uint8_t> seg = EncodeSerialPortSegment(3, "ReadBP", data.data(), data.size());
    // 28 bytes in all: the port id at offset 0, a name length at 4, the name in bytes 8 to 19, the
    // data length at 20 and the four data bytes.
    ASSERT_EQ(seg.size(), 4 + 4 + 12 + 4 + 4u);
    const TSerialPortSegment back = DecodeSerialPortSegment(seg);
    EXPECT_EQ(back.ComID, 3);
    EXPECT_EQ(back.ComFuncID, "ReadBP");
    EXPECT_EQ(back.Data, data);
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
    };
    for (const Case& c : std::vector<Case>{
             {"port 11", [](auto& b) { b[0] = 11; }},
             {"one byte short", [](auto& b) { b.pop_back(); }},
             {"name longer than the buffer",
              [](auto& b) {
                  // Overwrites the name length at bytes 4 to 7 with a huge positive value, far
                  // beyond the segment's size.
                  b[4] = 0xFF;
                  b[5] = 0xFF;
                  b[6] = 0xFF;
                  b[7] = 0x7F;
              }},
             {"negative data length", [](auto& b) { std::memset(&b[20], 0xFF, 4); }},
             {"empty", [](auto& b) { b.clear(); }},
         }) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> b = seg;
        c.damage(b);
        EXPECT_THROW(DecodeSerialPortSegment(b), FormatError);
    }
}

// Each test logs into its own temporary folder, and recorders run on a fixed local clock and fake
// ticks, so recorded times depend only on the test.
class HardwareControllerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::PointLogsInto(tmp_.path(), "test_hardware");
        settings_.rotationEnabled = false;
        settings_.deleteIfNoStart = false;
    }
    void TearDown() override { ResetLogsForTest(); }

    // Each recorder stores under its own subfolder of the temporary folder, so the live and replay
    // recordings of one test stay apart.
    std::unique_ptr<TWorkLogger> MakeRecorder(const std::string& folder) {
        settings_.StoreRootDir((tmp_.path() / folder).string());
        TWorkLoggerEnv env;
        env.Settings = &settings_;
        env.Clock = &localClock_;
        env.Ticks = &ticks_;
        return std::make_unique<TWorkLogger>(std::move(env));
    }
    std::unique_ptr<THardwareController> MakeController(TWorkLogger* recorder,
                                                        const std::string& name = kFakeName) {
        THardwareControllerEnv env;
        env.Registry = &registry_;
        env.Recorder = recorder;
        // The time a source switch waits for calls in progress on the old source before it gives
        // up.
        env.SwitchTimeout = std::chrono::milliseconds(100);
        return std::make_unique<THardwareController>(std::move(env), name);
    }

    test::TempDir tmp_{"qm_hardware"};
    TWorkLoggerSettings settings_;
    test::FixedLocalClock localClock_{EncodeDateTime({2024, 6, 1, 8, 0, 0, 0, 0})};
    test::FakeTickClock ticks_;
    THardwareSourceRegistry registry_;
    FakeFactory factory_;
};

// A registered name wins; an empty or unknown name falls back to kEthernetSirtalHw2Name when that
// class is registered, and otherwise the controller runs with no source.
TEST_F(HardwareControllerTest, SourceIsChosenByNameWithTheBaseStationAsFallback) {
    struct Case {
        const char* name;
        bool baseStationRegistered;
        std::string chosen;
    };
    for (const Case& c : {Case{kFakeName, false, kFakeName},
                          {kFakeName, true, kFakeName},
                          {"", true, std::string(kEthernetSirtalHw2Name)},
                          {"Нет такого", true, std::string(kEthernetSirtalHw2Name)},
                          {"Нет такого", false, ""},
                          {"", false, ""}}) {
        SCOPED_TRACE(::testing::Message() << c.name << c.baseStationRegistered);
        // A fresh registry per case, so the base-station registration of one case cannot leak into
        // the next.
        THardwareSourceRegistry registry;
        ASSERT_TRUE(registry.Register(kFakeName, factory_.Make()));
        if (c.baseStationRegistered) registry.Register(std::string(kEthernetSirtalHw2Name), factory_.Make());
        EXPECT_FALSE(registry.Register(kFakeName, factory_.Make())) << "one class per name";
        THardwareControllerEnv env;
        env.Registry = &registry;
        THardwareController hal(std::move(env), c.name);
        EXPECT_EQ(hal.HardwareSource(), c.chosen);
        // With no source, queries return their defaults and the set call must simply do nothing;
        // the work log records the missing source.
        if (c.chosen.empty()) {
            // Without a source every query answers its default and commands go nowhere.
            EXPECT_EQ(hal.TunerFrequency(), 0);
            hal.SetTunerFrequency(403000000);
            EXPECT_EQ(hal.OSCInitialized(), "");
            EXPECT_NE(test::WorkLogText().find("runs without a source"), std::string::npos);
        } else {
            // Every fake starts at 403000000, so this proves the chosen source answered.
            EXPECT_EQ(hal.TunerFrequency(), 403000000);
        }
    }
}

TEST_F(HardwareControllerTest, FrequencyIsClampedToTheReceiverRange) {
    registry_.Register(kFakeName, factory_.Make());
    auto hal = MakeController(nullptr);
    struct Case {
        int64_t asked, sent;
    };
    // Requests are clamped to 400000000..406000000 Hz: 399 MHz is sent as 400 MHz, 410 MHz as 406
    // MHz, and both bounds and anything between them pass unchanged.
    for (const Case c : {Case{399000000, 400000000},
                         {400000000, 400000000},
                         {400000001, 400000001},
                         {403250000, 403250000},
                         {406000000, 406000000},
                         {410000000, 406000000}}) {
        SCOPED_TRACE(c.asked);
        hal->SetTunerFrequency(c.asked);
        EXPECT_EQ(factory_.made.back()->lastSetFrequency.load(), c.sent);
    }
}

// One place for every event the controller hands on, live or replayed.
struct EventLog {
    // Events are added under the mutex and All returns a copy, so the test can read while handlers
    // may be appending from another thread during replay.
    std::mutex m;
    std::vector<test::ReplayedEvent> events;
    void Add(std::string kind, std::vector<uint8_t> b) {
        std::lock_guard lk(m);
        events.push_back({std::move(kind), std::move(b), 0});
    }
    // With withFftAndPsu false the spectrum and power-line handlers stay unset, so those events
    // are not collected here.
    void Attach(THardwareController& hal, bool withFftAndPsu = true) {
        hal.SetOnTelemetryReceived([this](const uint8_t* b, size_t n) { Add("telemetry", {b, b + n}); });
        hal.SetOnTunerChangeState([this] { Add("tuner", {}); });
        if (withFftAndPsu) {
            hal.SetFFTCallBack([this](const THWFFTDataRecord& f) { Add("fft", EncodeFFTFrame(f)); });
            hal.SetPSULineCllBack([this](const THWVOLT_CTRL_LINE_RECORD& l) {
                std::vector<uint8_t> b = EncodePsuLine(l);
                // The power-line encoding does not carry the name, so it is appended after the 33
                // bytes; the replay test reads it back from offset 33.
                b.insert(b.end(), l.Name.begin(), l.Name.end());
                Add("psu", b);
            });
        }
        hal.SetOnRsPortDataReceive([this](int32_t id, const std::string& fn, const uint8_t* d, size_t n) {
            Add("serial", EncodeSerialPortSegment(id, fn, d, n));
        });
    }
    std::vector<test::ReplayedEvent> All() {
        std::lock_guard lk(m);
        return events;
    }
};

THWFFTDataRecord Frame(int32_t count, uint8_t fill) {
    THWFFTDataRecord f;
    f.FFTHDR.CentralFreq = 403e6;
    f.FFTHDR.FFTCount = count;
    // The sample count equals FFTCount, so the frame passes the decoder's count check.
    f.FFTData.assign(static_cast<size_t>(count), fill);
    return f;
}

// Three handled kinds reach the log, yet all six source events are recorded: the file holds a
// system-info record first, then one record per event in firing order.
TEST_F(HardwareControllerTest, EveryLiveEventIsRecordedAndHandedOn) {
    registry_.Register(kFakeName, factory_.Make());
    auto recorder = MakeRecorder("live");
    auto hal = MakeController(recorder.get());
    EventLog log;
    log.Attach(*hal, false);  // no spectrum and power-line handlers: those are still recorded
    FakeSource& src = *factory_.made.back();
    src.state.TunerRSSILevel = 55;
    src.FireTelemetry({1, 2, 3});
    src.FireTuner();
    src.FireFFT(Frame(8, 4));
    // An empty frame is recorded as its bare 44-byte header and handed on, but neither counted nor
    // kept as the last frame, so the counter stays 1 and the last frame is the 8-sample one.
    src.FireFFT(Frame(0, 0));  // recorded and handed on, but not kept as the last frame
    THWVOLT_CTRL_LINE_RECORD line;
    line.Nominal = 5;
    src.FirePSU(line);
    src.FireSerial(2, "Порт", {9, 8});
    recorder->Flush();

    const auto events = log.All();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].Kind, "telemetry");
    EXPECT_EQ(events[1].Kind, "tuner");
    EXPECT_EQ(events[2].Kind, "serial");
    EXPECT_EQ(hal->FFTChangeCounter(), 1u);
    EXPECT_EQ(hal->LastFFTData().FFTData, std::vector<uint8_t>(8, 4));

    TFileRecordingSource file(recorder->CurrentFile());
    const TWorkLogIndex index = IndexRecording(file);
    std::vector<uint8_t> types;
    std::vector<std::vector<uint8_t>> payloads;
    for (const auto& e : index.Records) {
        types.push_back(e.Header.wlType);
        // Each record body is read back and decompressed to its stated unpacked length before it
        // is compared.
        payloads.push_back(DecompressRecordData(ReadRecordBody(file, e), e.Header.unzipLen));
    }
    EXPECT_EQ(types, (std::vector<uint8_t>{wlSysInfo, wlTelemetry, wlTunerState, wlFft, wlFft, wlPsuLine,
                                           wlSerialPort}));
    EXPECT_EQ(payloads[1], (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(int32_t{DecodeTunerState(payloads[2]).TunerRSSILevel}, 55);
    EXPECT_EQ(DecodeFFTFrame(payloads[3]).FFTData, std::vector<uint8_t>(8, 4));
    EXPECT_EQ(payloads[4].size(), 44u);
    EXPECT_EQ(DecodePsuLine(payloads[5]).Nominal, 5);
    const TSerialPortSegment seg = DecodeSerialPortSegment(payloads[6]);
    EXPECT_EQ(seg.ComFuncID, "Порт");
    EXPECT_EQ(seg.Data, (std::vector<uint8_t>{9, 8}));
}

// The handler throws on both events; the controller catches each, logs it with the event name, and
// still delivers the second event, so the count is 2.
TEST_F(HardwareControllerTest, AHandlerThatThrowsIsLoggedAndStopsNothing) {
    registry_.Register(kFakeName, factory_.Make());
    auto recorder = MakeRecorder("throws");
    auto hal = MakeController(recorder.get());
    int calls = 0;
    hal->SetOnTelemetryReceived([&](const uint8_t*, size_t) {
        ++calls;
        throw std::runtime_error("decoder broke");
    });
    factory_.made.back()->FireTelemetry({1});
    factory_.made.back()->FireTelemetry({2});
    EXPECT_EQ(calls, 2);
    EXPECT_NE(test::WorkLogText().find(
                  "Exception in THardwareController on event OnTelemetryReceived: decoder broke"),
              std::string::npos);
}

// A switch waits for calls inside the old source; when they do not end in time the old source stays.
TEST_F(HardwareControllerTest, SourceSwitchWaitsForCallsInProgress) {
    registry_.Register(kFakeName, factory_.Make());
    registry_.Register("Второй", factory_.Make());
    auto hal = MakeController(nullptr);
    // The controller built its source at construction; made.back() is that source, the one named
    // kFakeName.
    FakeSource& first = *factory_.made.back();
    first.block = true;
    auto call = std::async(std::launch::async, [&] { return hal->TunerFrequency(); });
    // Waits until the call is really inside the source, so the switch below finds a call in
    // progress.
    ASSERT_TRUE(test::WaitUntil([&] { return first.inside.load(); }));
    // The switch waits its 100 ms timeout, then fails and keeps the old source.
    EXPECT_FALSE(hal->SelectHardwareSourceClass("Второй"));
    EXPECT_EQ(hal->HardwareSource(), kFakeName);
    // Once the call is out, the switch goes through.
    auto switching = std::async(std::launch::async, [&] { return hal->SelectHardwareSourceClass("Второй"); });
    // Gives the second switch time to start waiting before the call is released, well within its
    // 100 ms timeout.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    first.ReleaseBlocked();
    // The blocked call still finishes on the old source, with the 403000000 every fake starts at.
    EXPECT_EQ(call.get(), 403000000);
    EXPECT_TRUE(switching.get());
    EXPECT_EQ(hal->HardwareSource(), "Второй");
}

TEST_F(HardwareControllerTest, ReplayedPowerLineIsNamedByItsNominalAndPortRecordsAreChecked) {
    // No class is registered, so everything here arrives through the replay entry points alone.
    auto hal = MakeController(nullptr);
    EventLog log;
    log.Attach(*hal);
    struct Case {
        float nominal;
        const char* name;
    };
    // Replayed lines are named by their nominal, not by the recorded name: 12 gives "12 В", 3.3
    // gives "3,3 В" with a decimal comma, -5 gives "-5 В".
    for (const Case c : {Case{12, "12 В"}, {3.3f, "3,3 В"}, {-5, "-5 В"}}) {
        THWVOLT_CTRL_LINE_RECORD l;
        l.Nominal = c.nominal;
        l.Name = "recorded reference";
        hal->sim_PSULineCllBack(EncodePsuLine(l));
        const auto events = log.All();
        const std::string got(events.back().Bytes.begin() + 33, events.back().Bytes.end());
        EXPECT_EQ(got, c.name);
    }
    const std::vector<uint8_t> d = {7};
    const auto good = EncodeSerialPortSegment(10, "f", d.data(), d.size());
    const auto badPort = EncodeSerialPortSegment(11, "f", d.data(), d.size());
    // Port 10 is accepted, port 11 and a segment one byte short are dropped without reaching the
    // handler, so exactly one serial event is counted.
    hal->sim_RSPortDataReceive(good.data(), good.size());
    hal->sim_RSPortDataReceive(badPort.data(), badPort.size());
    hal->sim_RSPortDataReceive(good.data(), good.size() - 1);
    size_t serial = 0;
    for (const auto& e : log.All()) serial += e.Kind == "serial";
    EXPECT_EQ(serial, 1u);
}

// Live run: events through the controller are recorded; a second run replays the file through its
// controller and the handlers see the same events in the same order.
TEST_F(HardwareControllerTest, RecordingMadeThroughTheControllerReplaysToTheSameEvents) {
    registry_.Register(kFakeName, factory_.Make());
    EventLog live;
    fs::path file;
    THardwareSSTunerState liveTuner;
    {
        auto recorder = MakeRecorder("run");
        recorder->BeginWork();
        auto hal = MakeController(recorder.get());
        live.Attach(*hal);
        FakeSource& src = *factory_.made.back();
        src.state.TunerFrequency = 404100000;
        src.state.TunerSyncState = true;
        liveTuner = src.state;
        // A fixed seed keeps the telemetry bytes the same on every run.
        std::mt19937 rng(11);
        // Two hundred telemetry packets with ticks 20 apart; the conditions add tuner events at 0,
        // 50, 100 and 150, frames at 7, 47, 87, 127 and 167, power lines at 3, 63, 123 and 183,
        // and serial data at 9, 79 and 149.
        for (int i = 0; i < 200; ++i) {
            ticks_.Advance(20);
            std::vector<uint8_t> tm(300);
            for (auto& b : tm) b = static_cast<uint8_t>(rng());
            src.FireTelemetry(tm);
            if (i % 50 == 0) src.FireTuner();
            if (i % 40 == 7) src.FireFFT(Frame(64, static_cast<uint8_t>(i)));
            if (i % 60 == 3) {
                THWVOLT_CTRL_LINE_RECORD l;
                l.Nominal = 24;
                l.Value = 23.5f + static_cast<float>(i) / 100;
                // The replay names a 24 V line "24 В", so the live bytes carry the same name and
                // compare equal.
                l.Name = "24 В";  // what the replay will call it
                src.FirePSU(l);
            }
            if (i % 70 == 9) src.FireSerial(1, "UMB", {static_cast<uint8_t>(i), 1, 2});
        }
        file = recorder->CurrentFile();
        // The controller goes before the recorder it reports to, and both are gone before the file
        // is replayed.
        hal.reset();
        recorder.reset();
    }
    ASSERT_TRUE(fs::exists(file));

    EventLog replayed;
    auto recorder = MakeRecorder("replay");
    auto hal = MakeController(recorder.get());
    // The replay target is set before the work begins and the file is chosen, so replayed events
    // reach this controller.
    recorder->SetReplayTarget(hal.get());
    replayed.Attach(*hal);
    recorder->BeginWork();
    // The source the replay controller built; it is the last one the factory made.
    FakeSource& liveSource = *factory_.made.back();
    // A live frequency different from the recorded 404100000, so the tuner check below shows which
    // one is reported.
    liveSource.state.TunerFrequency = 401000000;
    recorder->SelectSimulatorFile(file);
    ASSERT_TRUE(test::WaitUntil([&] {
        const TReplayPosition p = recorder->ReplayPosition();
        return p.Loaded && p.Finished;
    }));
    // The tuner panel shows the replayed receiver, not the live one.
    EXPECT_EQ(hal->TunerFrequency(), 404100000);
    EXPECT_TRUE(hal->TunerSyncState());
    // tafAutoOn differs from the fake's manual-off setting, so this value is not the live source's
    // attenuator state.
    EXPECT_EQ(hal->TunerAttenuatorEn(), tafAutoOn);
    // Live events during the replay are neither recorded nor handed on.
    const size_t before = replayed.All().size();
    // Live telemetry arriving during the replay must not change the replayed event count.
    liveSource.FireTelemetry({1, 2, 3});
    EXPECT_EQ(replayed.All().size(), before);

    // A replayed tuner state notifies no one: compare everything else.
    std::vector<test::ReplayedEvent> expected;
    // Tuner events are left out because a replayed tuner state notifies no handler; the remaining
    // 212 events must match in order, byte for byte.
    for (const auto& e : live.All())
        if (e.Kind != "tuner") expected.push_back(e);
    const auto got = replayed.All();
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].Kind, expected[i].Kind);
        EXPECT_EQ(got[i].Bytes, expected[i].Bytes);
    }
    (void)liveTuner;
}

TEST_F(HardwareControllerTest, SelectorDeclaresTheRegisteredClassesAndStoresTheChoiceByName) {
    registry_.Register(kFakeName, factory_.Make());
    registry_.Register("Второй", factory_.Make());
    TOptions options("meteo", tmp_.path(), nullptr);
    std::string message;
    THardwareControllerEnv env;
    env.Registry = &registry_;
    env.Options = &options;
    env.ShowMessage = [&](const std::string& m) { message = m; };
    THardwareController hal(std::move(env), "Второй");
    // The index is the chosen class's position in registration order: "Второй" was registered
    // second.
    EXPECT_EQ(options.getint("hwcomplex.index"), 1);
    TDynOptionRecord* selector = nullptr;
    // Searches the dynamic option records by name; the last record with that name is kept.
    for (int32_t i = 0; i < options.DorCount(); ++i)
        if (options.DorGet(i)->OptionName == "hwcomplex.index") selector = options.DorGet(i);
    ASSERT_NE(selector, nullptr);
    ASSERT_EQ(selector->IntSelectors.size(), 2u);
    EXPECT_EQ(selector->IntSelectors[0].str, kFakeName);
    // Choosing the first entry stores the class by name and shows the restart message, while the
    // running source stays "Второй".
    selector->ChooseSelector(0, true);
    EXPECT_EQ(options.getstr("hwcomplex.name"), kFakeName);
    EXPECT_EQ(message, std::string("Аппаратный комплекс \"") + kFakeName +
                           "\" будет задействован после перезапуска приложения.");
    EXPECT_EQ(hal.HardwareSource(), "Второй") << "the running source changes at the next start";
}

}  // namespace
}  // namespace qm
