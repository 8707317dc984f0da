// A generated sounding flown through the data collector ends up in the archive's month folder under its
// mask name, and the catalogue lists it.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "meteocore/config/Options.h"
#include "meteocore/formats/FilesMasksController.h"
#include "meteocore/formats/FormatController.h"
#include "meteocore/formats/QmdfFormat.h"
#include "meteocore/runtime/Log.h"
#include "meteocore/sounding/archive/FlyArchive.h"
#include "meteocore/sounding/collector/CollectorPeers.h"
#include "meteocore/sounding/collector/CollectorReplay.h"
#include "meteocore/sounding/collector/MeteoDataCollector.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestLogs.h"
#include "tools/flightgen/FlightGenerator.h"
#include "tools/flightgen/FlightStation.h"

namespace qm::test {
namespace {

namespace fs = std::filesystem;

// The collector's end of flight goes to the archive, as start-up wires it.
class ArchivePeers final : public ICollectorPeers {
  public:
    // Routes the collector's end of flight to the archive and keeps the paths the archive reports.
    explicit ArchivePeers(TFlyArchiveClass& archive) : archive_(archive) {}
    void DoCompleteArchive(TMeteoDataRecords& data) override {
        // Each call overwrites written, so the test sees the files from the last filing only.
        written = archive_.CompleteCollectorFlight(data);
    }
    std::vector<std::string> written;

  private:
    TFlyArchiveClass& archive_;
};

TEST(ArchiveFlight, GeneratedFlightIsFiledAndCatalogued) {
    TempDir dir("qm_archive_flight");
    // Logs go into the temporary folder; they are reset at the end of the test.
    PointLogsInto(dir.path(), "test_archive");

    TFlightGenParams gp;
    gp.seed = 5;
    gp.burstHeight = 12000;
    gp.maxDurationSeconds = 3600;
    // The fixed seed makes the generated flight the same on every run.
    const TSyntheticFlight flight(gp);

    TOptions options("meteo", dir.path(), nullptr);
    ApplyFlightStationOptions(options, flight);
    // This mask gives the same name as FormatDateTime("yyyymmdd_hhnn") applied to the release
    // time, which is used for the expected path below.
    options.setstr("arfnmsk$qmdf", "%yyyy%%mm%%dd%_%hh%%nn%.qmdf");

    TFormatControllerEnv fenv;
    fenv.Options = &options;
    TFormatController formats(fenv);
    RegisterQmdfFormat(&formats);
    formats.SetOrder();
    TFilesMasksController masks(TFilesMasksEnv{&options, nullptr, [] { return 0; }});

    TFlyArchiveEnv aenv;
    aenv.Options = &options;
    aenv.Formats = &formats;
    aenv.Masks = &masks;
    aenv.ProgramFolder = dir.path();
    // The archive reads its catalogue on its own thread, which is why the test calls WaitLoaded
    // before reading the catalogue.
    aenv.StartThread = true;
    TFlyArchiveClass archive(aenv);
    ArchivePeers peers(archive);

    TMeteoDataCollectorEnv env;
    env.Options = &options;
    env.NoGui = true;
    env.Peers = &peers;
    env.FlyCounterFile = dir.path() / "flycounter.dat";
    env.CommandLine = std::vector<std::string>{};
    // The correction is the negated geoid undulation. Note the argument order: the collector
    // passes lon and lat, and GeoidUndulationAt takes lat and lon.
    env.GeoidCorrection = [&flight](double lon, double lat) { return -flight.GeoidUndulationAt(lat, lon); };
    TMeteoDataCollector collector(env);
    collector.Data.AttrSet_OngroundInfoHeight(gp.stationHeight);
    TCollectorReplay replay(collector, {});
    // Every packet is fed in order; completed is set only once the replay has seen the flight end.
    for (const zpUniPacket& packet : flight.Packets()) replay.Feed(packet);
    ASSERT_TRUE(replay.Result().completed.has_value());

    // One file, in the month folder of the start, named by the mask from the release time.
    ASSERT_EQ(peers.written.size(), 1u);
    // The month folder comes from the collection start, while the file name comes from the mask's
    // release time, so the two may be different moments.
    const TDateTime start = collector.Data.FCollectStartTime;
    const TDateTime release = masks.ReleaseTime(&collector.Data);
    const fs::path expected = dir.path() / "archivefly" / ArchiveMonthFolderName(start) /
                              (FormatDateTime("yyyymmdd_hhnn", release) + ".qmdf");
    EXPECT_EQ(peers.written[0], expected.string());
    ASSERT_TRUE(fs::is_regular_file(expected));

    ASSERT_TRUE(archive.WaitLoaded(std::chrono::seconds(30)));
    ASSERT_EQ(archive.SelectionCount(), 1);
    EXPECT_EQ(archive.GetFileNameSel(0), expected.string());
    // The catalogue entry holds the header with the archive mark and no samples.
    TMeteoDataRecords* entry = archive.GetPMDRSel(0);
    EXPECT_DOUBLE_EQ(entry->FCollectStartTime, start);
    EXPECT_TRUE(entry->ArchiveAttributGet());
    EXPECT_EQ(entry->Count(), 0);
    ResetLogsForTest();
}

}  // namespace
}  // namespace qm::test
