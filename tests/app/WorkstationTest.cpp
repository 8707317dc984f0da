// The workstation assembled by the same composition root as `qmeteo`, on the offscreen platform: a flight
// file opened from the command line brings its option values with it and keeps them when saved, the
// collector's posts reach the main window, and the objects are made and freed in their orders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QScrollBar>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/Application.h"
#include "app/QtAppHost.h"
#include "app/StartupSteps.h"
#include "meteocore/Forms/frmMainQMet.h"
#include "meteocore/Forms/frmPointSearchStep.h"
#include "meteocore/HardwareLayerCore/HardwareController.h"
#include "meteocore/HardwareLayerCore/decoders/DataDecoderLinein.h"
#include "meteocore/HardwareLayerCore/synth/SignalSynthesizer.h"
#include "meteocore/base/AtomicFile.h"
#include "meteocore/base/Paths.h"
#include "meteocore/config/DynOptionRecord.h"
#include "meteocore/config/Options.h"
#include "meteocore/formats/FormatController.h"
#include "meteocore/formats/QmdfFormat.h"
#include "meteocore/runtime/CommandLine.h"
#include "meteocore/runtime/MainThread.h"
#include "meteocore/runtime/ProcessFlags.h"
#include "meteocore/runtime/WorkLogger.h"
#include "meteocore/sounding/collector/MeteoDataCollector.h"
#include "meteocore/sounding/levels/PointFinder.h"
#include "tests/app/AppTestFlights.h"
#include "tests/runtime/WorkLogTestSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestLogs.h"
#include "tools/flightgen/FlightGenerator.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOverriddenKey = "bufr.centre";
constexpr uint8_t kFlightValue = 77;

class SystemTimeClock final : public IClock {
  public:
    TDateTime nowLocal() const override { return NowLocal(); }
};

// Setting the computer's clock is never what this test does.
class RefusingClockSetter final : public ISystemClockSetter {
  public:
    bool setLocalTime(TDateTime, std::string& error) override {
        ADD_FAILURE() << "the workstation tried to set the clock";
        error = "refused";
        return false;
    }
};

TDynOptionRecord* FindDescriptor(TOptions& options, std::string_view key) {
    options.DorLock();
    TDynOptionRecord* found = nullptr;
    for (int32_t i = 0; i < options.DorCount() && found == nullptr; ++i)
        if (TDynOptionRecord* d = options.DorGet(i); d != nullptr && d->OptionName == key) found = d;
    options.DorUnlock();
    return found;
}

// The names of the lines that start with `prefix`, in the order the log has them.
std::vector<std::string> LoggedSteps(const std::string& log, std::string_view prefix) {
    std::vector<std::string> names;
    for (size_t pos = log.find(prefix); pos != std::string::npos; pos = log.find(prefix, pos + 1)) {
        const size_t start = pos + prefix.size();
        names.push_back(log.substr(start, log.find_first_of("\r\n", start) - start));
    }
    return names;
}

template <typename Table>
std::vector<std::string> StepNames(const Table& table) {
    std::vector<std::string> names;
    for (const auto& row : table) names.emplace_back(row.Name);
    return names;
}

class WorkstationTest : public ::testing::Test {
  protected:
    WorkstationTest() {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        const fs::path run = dir_.path() / "run";
        fs::create_directories(run);
        ::chmod(run.c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
        ::setenv("HOME", dir_.path().c_str(), 1);
        SetDataRoot(dir_.path() / "root");
        fs::create_directories(SysDataDir());
        test::PointLogsInto(dir_.path(), "qmeteo");
        MarkMainThread();
    }
    ~WorkstationTest() override { ResetLogsForTest(); }

    test::TempDir dir_{"qm_workstation"};
};

TEST_F(WorkstationTest, FlightFileOverridesPostsAndTheOrdersOfStartAndShutdown) {
    const fs::path flight = dir_.path() / "opened.qmdf";
    TDORExtensionS overrides;
    overrides.Items.push_back({dotIntU, {kFlightValue, 0, 0, 0}, std::string(kOverriddenKey)});
    ASSERT_TRUE(test::WriteSmallFlightFile(flight, overrides));
    const fs::path saved = dir_.path() / "saved.qmdf";
    SetCommandLine({"qmeteo", flight.string(), "-nogui", "-nosplash"});

    int argc = 1;
    char name[] = "qmeteo";
    char* argv[] = {name, nullptr};
    SystemTimeClock clock;
    RefusingClockSetter setter;
    QtAppHost host(argc, argv, true);
    QMeteoApplication app(host, clock, setter);

    bool hookRan = false;
    TDORExtensionS savedOverrides;
    app.SetStartedHook([&](QMeteoApplication& a) {
        hookRan = true;
        TMeteoDataCollector& collector = *a.Collector();
        EXPECT_EQ(collector.GetState(), dcsCompleted);
        EXPECT_EQ(collector.Data.Count(), test::kSmallFlightSamples);

        // The flight's value is in force while it is shown; the station's own setting is kept apart.
        TDynOptionRecord* d = FindDescriptor(*a.Options(), kOverriddenKey);
        ASSERT_NE(d, nullptr);
        EXPECT_TRUE(d->isOverriden());
        EXPECT_EQ(d->ValueAsString(nullptr, false), std::to_string(kFlightValue));
        EXPECT_NE(a.Options()->getint(std::string(kOverriddenKey)), kFlightValue);

        // Saving the opened flight writes its option values back.
        TMakeTelegrammParams params;
        EXPECT_TRUE(a.Formats()->Format_ExportToFile(&collector.Data, kQmdfFormatID, saved.string(), params));
        TMeteoDataRecords reread;
        reread.Init();
        TMakeTelegrammParams readParams;
        ASSERT_TRUE(QmdfImportFile(reread, saved, readParams).Ok);
        savedOverrides = reread.DORoptExtensions;

        // The engineer's step-by-step search reaches the collector's flight and the finder's limit, and
        // lifts the limit when closed.
        TfrmMainQMet* window = host.MainWindow();
        ASSERT_NE(window, nullptr);
        TDebugForm_SPstep* step = window->ShowSpecPointStep();
        ASSERT_NE(step, nullptr);
        EXPECT_EQ(step->TotalText(), QString::number(collector.Data.GetUpCount()));
        step->ScrollBar()->setValue(1);
        EXPECT_EQ(SpecPointSearchLimit(), 1);
        step->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(SpecPointSearchLimit(), -1);

        // A worker's post reaches the window on the main thread once the loop runs: preparing a new flight
        // posts "options changed", and the flight's values go out of force.
        std::thread worker([&collector] { collector.SetState(dcsPrepare); });
        worker.join();
        EXPECT_FALSE(d->isOverriden());
        a.Host().QuitMessageLoop();
    });
    ASSERT_EQ(app.RunMainRoutine(), 0);
    ASSERT_TRUE(hookRan);

    const auto item = std::find_if(savedOverrides.Items.begin(), savedOverrides.Items.end(),
                                   [](const TDORExtension& e) { return e.Name == kOverriddenKey; });
    ASSERT_NE(item, savedOverrides.Items.end());
    EXPECT_EQ(item->AsString(), std::to_string(kFlightValue));

    const std::string log = test::WorkLogText();
    EXPECT_NE(log.find("Work::Window message 1046 options changed (1, 0)"), std::string::npos) << log;
    EXPECT_EQ(LoggedSteps(log, "Work::Start-up: "), StepNames(kStartupOrder));
    EXPECT_EQ(LoggedSteps(log, "Work::Shutdown: "), StepNames(kShutdownOrder));
    EXPECT_NE(log.find("Free GUI ok!"), std::string::npos);
}

// A recording named on the command line is replayed into the hardware layer's telemetry handler; the
// recording log and the hardware controller exist, and a run without a flight leaves no recording.
TEST_F(WorkstationTest, RecordingOnTheCommandLineIsReplayedIntoTheHardwareLayer) {
    // Another test of this binary may have left the process in a data root it removed.
    fs::current_path(dir_.path());
    const fs::path recording = dir_.path() / "made";
    fs::path file;
    {
        TWorkLoggerSettings settings;
        settings.rotationEnabled = false;
        settings.deleteIfNoStart = false;
        settings.StoreRootDir(recording.string());
        test::FakeTickClock ticks;
        TWorkLoggerEnv env;
        env.Settings = &settings;
        env.Ticks = &ticks;
        TWorkLogger log(std::move(env));
        // Noise of a type no replay handles keeps the file above the 1023-byte floor.
        std::vector<uint8_t> padding(3000);
        std::mt19937 rng(5);
        for (auto& b : padding) b = static_cast<uint8_t>(rng());
        log.LogData(padding.data(), padding.size(), 25);
        // Played two seconds in, so the handler below is in place well before.
        ticks.Advance(2000);
        for (uint8_t i = 0; i < 10; ++i) {
            const std::vector<uint8_t> block(100, i);
            log.LogData(block.data(), block.size(), wlTelemetry);
            ticks.Advance(20);
        }
        file = log.CurrentFile();
    }
    ASSERT_TRUE(fs::exists(file));
    SetCommandLine({"qmeteo", file.string(), "-nogui", "-nosplash"});

    int argc = 1;
    char name[] = "qmeteo";
    char* argv[] = {name, nullptr};
    SystemTimeClock clock;
    RefusingClockSetter setter;
    QtAppHost host(argc, argv, true);
    QMeteoApplication app(host, clock, setter);
    std::vector<uint8_t> firstBytes;
    fs::path ownRecording;
    bool hookRan = false;
    app.SetStartedHook([&](QMeteoApplication& a) {
        hookRan = true;
        ASSERT_NE(a.Recorder(), nullptr);
        ASSERT_NE(a.Hardware(), nullptr);
        ownRecording = a.Recorder()->CurrentFile();
        EXPECT_EQ(ownRecording.parent_path(), DataRoot() / "systemlogs");
        // The default source is the network base station; pointed at no station it stays quiet.
        EXPECT_EQ(a.Hardware()->HardwareSource(), kEthernetSirtalHw2Name);
        std::mutex m;
        a.Hardware()->SetOnTelemetryReceived([&](const uint8_t* b, size_t n) {
            std::lock_guard lk(m);
            if (n > 0) firstBytes.push_back(b[0]);
        });
        EXPECT_TRUE(test::WaitUntil([&] {
            const TReplayPosition p = a.Recorder()->ReplayPosition();
            return p.Loaded && p.Finished;
        }));
        EXPECT_TRUE(a.Recorder()->SimulationActive());
        a.Hardware()->SetOnTelemetryReceived({});
        a.Host().QuitMessageLoop();
    });
    ASSERT_EQ(app.RunMainRoutine(), 0);
    ASSERT_TRUE(hookRan);
    EXPECT_EQ(firstBytes, (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_FALSE(fs::exists(ownRecording)) << "a run without a flight keeps no recording";
    EXPECT_TRUE(fs::exists(file)) << "the replayed recording is left alone";
}

// A synthesised recording of seconds on the ground and a short climb, replayed unpaced, goes through the
// hardware layer and the decoder of "-decoderN1-Neo" into the collector's flight: one sample per packet
// sent, at the sonde's positions and times, with the temperature the recording's calibration gives.
TEST_F(WorkstationTest, SynthesisedRecordingIsDecodedIntoTheCollectorsFlight) {
    fs::current_path(dir_.path());
    TFlightGenParams flightParams;
    flightParams.seed = 9;
    flightParams.groundSeconds = 10;
    flightParams.maxDurationSeconds = 40;
    flightParams.noise = TFlightNoise::None();
    const TSyntheticFlight flight(flightParams);
    const std::vector<TSondeSample> samples =
        SondeSamplesFromRecords(flight.Packets(), DecodeDateTime(flightParams.launchTimeUtc).day);
    TSynthOptions synthOptions;
    synthOptions.type = 1;
    TSignalSynthesizer synth(synthOptions, samples);

    // Without the calibration of the flight-start record the sonde's temperature cannot be worked out.
    TWLFlightStartData start;
    start.SondeSerial = "123456";
    start.A = synthOptions.calibration.A;
    start.B = synthOptions.calibration.B;
    start.C = synthOptions.calibration.C;
    start.GroundPressure = 1001.5;
    start.GroundTemperature = 7.5;
    start.GroundHumidity = 64;
    std::vector<uint8_t> recording = EncodeWorkLogRecord(wlStartData, 0, EncodeFlightStart(start));
    std::vector<int8_t> chunk;
    double t = 0;
    while (synth.NextChunk(chunk, 4800, t)) {
        const std::vector<uint8_t> record =
            EncodeWorkLogRecord(wlTelemetry, static_cast<uint32_t>(std::llround(t * 1000)),
                                std::span(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size()));
        recording.insert(recording.end(), record.begin(), record.end());
    }
    const fs::path file = dir_.path() / "short.qmsl";
    WriteFileAtomic(file, recording);
    const std::vector<TSentPacket>& sent = synth.SentPackets();
    ASSERT_GE(sent.size(), 40u);
    ASSERT_EQ(sent.size(), samples.size());

    SetCommandLine({"qmeteo", file.string(), "-nogui", "-nosplash", "-decoderN1-Neo", "-replayspeed", "max"});
    int argc = 1;
    char name[] = "qmeteo";
    char* argv[] = {name, nullptr};
    SystemTimeClock clock;
    RefusingClockSetter setter;
    QtAppHost host(argc, argv, true);
    QMeteoApplication app(host, clock, setter);
    bool hookRan = false;
    std::vector<zpUniPacket> collected;
    zpUniPStationRec station{};
    std::string serial;
    app.SetStartedHook([&](QMeteoApplication& a) {
        hookRan = true;
        ASSERT_NE(a.Decoder(), nullptr);
        EXPECT_EQ(a.Decoder()->GetSondeType(), 1);
        EXPECT_TRUE(test::WaitUntil([&] { return a.Decoder()->RecordsDelivered() >= sent.size(); }))
            << a.Decoder()->RecordsDelivered() << " of " << sent.size();
        EXPECT_TRUE(test::WaitUntil([&] {
            const TReplayPosition p = a.Recorder()->ReplayPosition();
            return p.Loaded && p.Finished && p.Unpaced;
        }));
        // Whatever is still buffered is less than a packet.
        EXPECT_TRUE(test::WaitUntil([&] { return a.Decoder()->BufferedBytes() <= kDecoderIdleBytes; }));
        TMeteoDataCollector& c = *a.Collector();
        c.Data.Lock();
        collected = c.Data.Data;
        c.Data.Unlock();
        station = c.GetStationpuni();
        serial = c.GetProbe().GetSerial();
        a.Host().QuitMessageLoop();
    });
    ASSERT_EQ(app.RunMainRoutine(), 0);
    ASSERT_TRUE(hookRan);

    // The flight-start record reached the collector before the first packet.
    EXPECT_EQ(serial, "123456");
    EXPECT_DOUBLE_EQ(double(station.valPressure), start.GroundPressure);
    EXPECT_DOUBLE_EQ(double(station.valTEMPgrad_radc), start.GroundTemperature);
    EXPECT_DOUBLE_EQ(double(station.filtHUMpers), start.GroundHumidity);

    ASSERT_EQ(collected.size(), samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE(i);
        const TSondeSample& s = samples[i];
        const TSrcUniData& r = collected[i].SRC;
        // Positions travel in centimetres.
        EXPECT_NEAR(double(r.srcECEF_X_m), s.ecefX, 0.006);
        EXPECT_NEAR(double(r.srcECEF_Y_m), s.ecefY, 0.006);
        EXPECT_NEAR(double(r.srcECEF_Z_m), s.ecefZ, 0.006);
        // The hour is the workstation's zone; minutes and seconds are the sonde's clock.
        EXPECT_NEAR(std::remainder(double(r.SpecTime) - s.secondOfDayUtc, 3600.0), 0.0, 0.01);
        EXPECT_NEAR(double(r.valTEMPgrad_src), s.temperature, 0.05);
    }
}

}  // namespace
}  // namespace qm
