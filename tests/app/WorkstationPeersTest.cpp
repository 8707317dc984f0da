// The collector's outside calls as the workstation wires them: a flight file read into the collector's
// own records becomes its completed flight; comparison flights and the end of flight go through the
// format registry and the archive.
#include "app/WorkstationPeers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "app/CollectorDecoderLink.h"
#include "app/ScriptedSounding.h"
#include "meteocore/config/Options.h"
#include "meteocore/formats/FormatController.h"
#include "meteocore/formats/QmdfFormat.h"
#include "meteocore/runtime/WorkLogRecords.h"
#include "meteocore/sounding/archive/FlyArchive.h"
#include "meteocore/sounding/collector/MeteoDataCollector.h"
#include "tests/app/AppTestFlights.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestLogs.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// Notes, at the calls the collector makes while a flight file is loaded into it, whether the loading
// thread holds the collector's state lock (the lock the packet intake takes first).
class IntakeWatch {
  public:
    void Note(std::vector<bool>& into) const {
        if (collector != nullptr) into.push_back(collector->statecs.HeldByCurrentThread());
    }
    TMeteoDataCollector* collector = nullptr;
    std::vector<bool> duringSwap;
    std::vector<bool> atStateChange;
};

class IntakeWatchingPeers final : public ICollectorPeers {
  public:
    explicit IntakeWatchingPeers(IntakeWatch& watch) : watch_(watch) {}
    // Called as the loaded flight becomes the collector's completed flight.
    void SetSondeTypeByName(std::string_view) override { watch_.Note(watch_.atStateChange); }

  private:
    IntakeWatch& watch_;
};

// The records' reload attaches the swapped-in flight's option overrides while it prepares the flight.
class IntakeWatchingOverrides final : public IFlightOptionOverrides {
  public:
    explicit IntakeWatchingOverrides(IntakeWatch& watch) : watch_(watch) {}
    void Make(TDORExtensionS&) override {}
    void Attach(const TDORExtensionS&) override { watch_.Note(watch_.duringSwap); }
    void Detach() override {}
    void StationEcefChanged() override {}

  private:
    IntakeWatch& watch_;
};

class WorkstationPeersTest : public ::testing::Test {
  protected:
    WorkstationPeersTest() {
        test::PointLogsInto(dir_.path(), "test_app");
        options_ = std::make_unique<TOptions>("meteo", dir_.path(), nullptr);
        TMeteoDataCollectorEnv env;
        env.Options = options_.get();
        env.NoGui = true;
        env.FlyCounterFile = dir_.path() / "flycounter.dat";
        env.CommandLine = std::vector<std::string>{};
        env.DeclareOptions = false;
        env.Peers = &peers_;
        recordsEnv_.Overrides = &overrides_;
        env.RecordsEnv = &recordsEnv_;
        collector_ = std::make_unique<TMeteoDataCollector>(env);
        link_ = std::make_unique<TCollectorQmdfLink>(*collector_);
    }
    ~WorkstationPeersTest() override {
        link_.reset();
        collector_.reset();
        options_.reset();
        ResetLogsForTest();
    }

    fs::path WriteFlight() {
        const fs::path file = dir_.path() / "flight.qmdf";
        EXPECT_TRUE(test::WriteSmallFlightFile(file));
        return file;
    }

    test::TempDir dir_{"qm_app_peers"};
    std::unique_ptr<TOptions> options_;
    IntakeWatch watch_;
    IntakeWatchingPeers peers_{watch_};
    IntakeWatchingOverrides overrides_{watch_};
    TMeteoRecordsEnv recordsEnv_;
    std::unique_ptr<TMeteoDataCollector> collector_;
    std::unique_ptr<TCollectorQmdfLink> link_;
};

TEST_F(WorkstationPeersTest, FlightReadIntoTheCollectorBecomesItsCompletedFlight) {
    const fs::path file = WriteFlight();
    ASSERT_EQ(collector_->GetState(), dcsPrepare);

    // Another record is not the collector's: reading into it leaves the collector alone.
    TMeteoDataRecords other;
    other.Init();
    TMakeTelegrammParams params;
    ASSERT_TRUE(QmdfImportFile(other, file, params, link_.get()).Ok);
    EXPECT_EQ(collector_->GetState(), dcsPrepare);
    EXPECT_FALSE(collector_->GetisNewCollected());

    ASSERT_TRUE(QmdfImportFile(collector_->Data, file, params, link_.get()).Ok);
    EXPECT_EQ(collector_->GetState(), dcsCompleted);
    EXPECT_EQ(collector_->Data.Count(), test::kSmallFlightSamples);
    EXPECT_DOUBLE_EQ(collector_->GetLastForGui().SRC.srcECEF_X_m, test::kSmallFlightLastX);
    EXPECT_TRUE(collector_->GetisNewCollected());
}

// Regression: a packet could be added between the swap of a loaded flight and the collector's change to
// the completed state, because the loader did not hold the lock the packet intake takes first.
TEST_F(WorkstationPeersTest, PacketsCannotReachAFlightWhileItIsSwappedIn) {
    const fs::path file = WriteFlight();
    watch_.collector = collector_.get();
    TMakeTelegrammParams params;
    ASSERT_TRUE(QmdfImportFile(collector_->Data, file, params, link_.get()).Ok);
    watch_.collector = nullptr;
    ASSERT_FALSE(watch_.duringSwap.empty());
    ASSERT_FALSE(watch_.atStateChange.empty());
    EXPECT_EQ(watch_.duringSwap, std::vector<bool>(watch_.duringSwap.size(), true));
    EXPECT_EQ(watch_.atStateChange, std::vector<bool>(watch_.atStateChange.size(), true));
    EXPECT_FALSE(collector_->statecs.HeldByCurrentThread());

    // A packet arriving afterwards finds the completed flight and leaves it as the file has it.
    zpUniPacket late = collector_->Data.pLastRecord();
    late.SRC.SpecTime += 5;
    collector_->CollectDataPuni(late, true);
    EXPECT_EQ(collector_->GetState(), dcsCompleted);
    EXPECT_EQ(collector_->Data.Count(), test::kSmallFlightSamples);
}

TEST_F(WorkstationPeersTest, ComparisonFlightsTheEndOfFlightAndArchiveLoadsReachTheirServices) {
    const fs::path file = WriteFlight();
    TMeteoDataRecords into;
    into.Init();
    TFormatControllerEnv fenv;
    fenv.Options = options_.get();
    TFormatController formats(fenv);
    // Before the formats are registered a comparison flight cannot be read.
    EXPECT_FALSE(ImportComparisonFlight(formats, file.string(), into));
    RegisterQmdfFormat(&formats);
    EXPECT_TRUE(ImportComparisonFlight(formats, file.string(), into));
    EXPECT_EQ(into.Count(), test::kSmallFlightSamples);

    TFlyArchiveEnv aenv;
    aenv.Options = options_.get();
    aenv.Formats = &formats;
    aenv.FlightRecords = &collector_->Data;
    aenv.ProgramFolder = dir_.path();
    aenv.StartThread = false;
    TFlyArchiveClass archive(aenv);
    // The end of flight reaches only the archive start-up registered.
    TWorkstationPeers peers;
    peers.DoCompleteArchive(into);
    EXPECT_FALSE(fs::exists(dir_.path() / "archivefly"));
    peers.SetArchive(&archive);
    peers.DoCompleteArchive(into);
    peers.SetArchive(nullptr);
    const fs::path month = dir_.path() / "archivefly" / "2026.03 (Март)";
    ASSERT_TRUE(fs::is_directory(month));
    EXPECT_FALSE(fs::is_empty(month));

    // Opening a catalogued flight makes it the collector's completed flight, not tied to its file.
    formats.SetLiveCollector(link_.get());
    ASSERT_TRUE(archive.ReadCatalogue());
    ASSERT_EQ(archive.SelectionCount(), 1);
    const bool loaded = archive.LoadActiveDataFromArchiveByIndexSel(0);
    formats.SetLiveCollector(nullptr);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(collector_->GetState(), dcsCompleted);
    EXPECT_EQ(collector_->Data.Count(), test::kSmallFlightSamples);
    EXPECT_TRUE(collector_->Data.FileName.empty());
    EXPECT_TRUE(collector_->GetisNewCollected());
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

// The flight-start record made of one flight's values and put into a collector in preparation gives
// that collector the same ground observation and sonde; a ground pressure of 0 leaves its own.
TEST_F(WorkstationPeersTest, FlightStartRecordCarriesGroundAndSondeIntoAnotherCollector) {
    options_->setflo("station.ecef_x", 2849000.5);
    options_->setflo("station.ecef_y", 2195000.25);
    options_->setflo("station.ecef_z", 5250000.125);
    TWLFlightStartData sent;
    sent.SondeSerial = "123456";
    sent.SensorSerial = "654321";
    sent.MakeDate = "15.03.24";
    sent.A = 0.0125;
    sent.B = 3450;
    sent.C = 0.5;
    sent.GroundWindSpeed = 4.5;
    sent.GroundWindDirection = 1.25;
    sent.GroundPressure = 1003.4;
    sent.GroundTemperature = 12.5;
    sent.GroundHumidity = 71;
    ApplyFlightStartData(*collector_, sent);

    const TWLFlightStartData made = FlightStartDataOf(*collector_, *options_);
    EXPECT_EQ(made.SondeSerial, sent.SondeSerial);
    EXPECT_EQ(made.SensorSerial, sent.SensorSerial);
    EXPECT_EQ(made.MakeDate, sent.MakeDate);
    EXPECT_DOUBLE_EQ(made.A, sent.A);
    EXPECT_DOUBLE_EQ(made.B, sent.B);
    EXPECT_DOUBLE_EQ(made.C, sent.C);
    EXPECT_DOUBLE_EQ(made.GroundWindSpeed, sent.GroundWindSpeed);
    EXPECT_DOUBLE_EQ(made.GroundWindDirection, sent.GroundWindDirection);
    EXPECT_DOUBLE_EQ(made.GroundPressure, sent.GroundPressure);
    EXPECT_DOUBLE_EQ(made.GroundTemperature, sent.GroundTemperature);
    EXPECT_DOUBLE_EQ(made.GroundHumidity, sent.GroundHumidity);
    EXPECT_DOUBLE_EQ(made.StationEcefX, 2849000.5);
    EXPECT_DOUBLE_EQ(made.StationEcefY, 2195000.25);
    EXPECT_DOUBLE_EQ(made.StationEcefZ, 5250000.125);
    // The station's source values follow the operator's ground observation.
    const zpUniPStationRec st = collector_->GetStationpuni();
    EXPECT_DOUBLE_EQ(double(st.valTEMPgrad_src), sent.GroundTemperature);
    EXPECT_DOUBLE_EQ(double(st.valHUMpers_src), sent.GroundHumidity);
    // The ground wind's components are recomputed from the new speed and direction.
    EXPECT_NEAR(std::hypot(double(st.Vnorth), double(st.Veast)), sent.GroundWindSpeed, 1e-9);

    // The record survives its own codec, and a record without a pressure keeps the collector's.
    const TWLFlightStartData decoded = DecodeFlightStart(EncodeFlightStart(made));
    TWLFlightStartData noPressure = decoded;
    noPressure.GroundPressure = 0;
    ApplyFlightStartData(*collector_, noPressure);
    EXPECT_DOUBLE_EQ(collector_->GetOnEarthPressure(), sent.GroundPressure);
    EXPECT_EQ(collector_->GetProbe().GetSerial(), "123456");
}

TEST(StartupDecoderType, SwitchesBeforeTheOption) {
    struct Case {
        bool neo, navis;
        int64_t option;
        uint8_t type;
    };
    for (const Case c : {Case{true, false, 3, 1},
                         {false, true, 3, 2},
                         {true, true, 5, 1},
                         {false, false, 3, 3},
                         {false, false, 0, 0},
                         {false, false, 300, 0},
                         {false, false, -1, 0}}) {
        SCOPED_TRACE(::testing::Message() << c.neo << c.navis << " " << c.option);
        EXPECT_EQ(StartupDecoderType(c.neo, c.navis, c.option), c.type);
    }
}

TEST(ProgressLine, ShowsWhatIsKnown) {
    TSoundingProgress p;
    p.State = dcsFly;
    p.Samples = 530;
    p.FlightSeconds = 523;
    p.HeightM = 2614.4;
    p.PressureHpa = 745.23;
    p.ReplayPercent = 23.4;
    EXPECT_EQ(ProgressLine(p),
              "qmeteo: flight 523 s, height 2614 m, pressure 745.2 hPa, 530 samples, replay 23%");
    TSoundingProgress ground;
    EXPECT_EQ(ProgressLine(ground), "qmeteo: prepare, 0 samples, replay 0%");
}

}  // namespace
}  // namespace qm
