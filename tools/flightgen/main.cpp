// qmeteo-flightgen: generates a seeded synthetic sounding flight, its true profile and its packets, and runs
// the flight through the data collector to print the launch, burst and end it detects beside the true ones.
#include <fmt/format.h>
#include <stdlib.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "meteocore/config/Options.h"
#include "meteocore/formats/FormatController.h"
#include "meteocore/formats/QmdfFormat.h"
#include "meteocore/runtime/Log.h"
#include "meteocore/sounding/collector/CollectorReplay.h"
#include "meteocore/sounding/collector/MeteoDataCollector.h"
#include "meteocore/sounding/records/MeteoDataRecords.h"
#include "tools/flightgen/FlightGenTool.h"
#include "tools/flightgen/FlightStation.h"

namespace {

// A scratch data root: the collector keeps its options, counters and work log there, not in the user's.
class ScratchRoot {
  public:
    ScratchRoot() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qmeteo-flightgen-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a scratch folder");
        path_ = pattern;
    }
    ~ScratchRoot() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchRoot(const ScratchRoot&) = delete;
    ScratchRoot& operator=(const ScratchRoot&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

std::string Row(const char* name, const qm::TSyntheticFlight& flight, double truth,
                std::optional<double> found) {
    std::string row = fmt::format("{:<8} {:>10.1f}", name, truth);
    if (!found) return row + fmt::format("   {:<24}\n", "not detected");
    return row + fmt::format("   {:<24} {:>10.1f} {:>+8.1f}\n",
                             qm::FormatDateTime("yyyy-mm-dd hh:nn:ss", flight.DateTimeAt(*found)) + " UTC",
                             *found, *found - truth);
}

// The flight through a headless collector set up for the flight's station, the operator permitting the
// launch half a minute into the recording (a dropsonde at once); without a main window the collector
// completes the flight on the way down below "flyend.height".
// With `outFile` set, the sounding is also saved there as an archive file, marked unfinished when the
// collector did not complete the flight.
std::string RunThroughCollector(const qm::TSyntheticFlight& flight, const std::string& outFile) {
    ScratchRoot root;
    qm::LogConfig logs;
    logs.workLogDir = root.path() / "logs";
    logs.commandLine = "qmeteo-flightgen";
    qm::InitLogs(logs);
    qm::TOptions options("meteo", root.path(), nullptr);
    const qm::TFlightGenParams& p = flight.Params();
    qm::ApplyFlightStationOptions(options, flight);

    qm::TMeteoDataCollectorEnv env;
    env.Options = &options;
    env.NoGui = true;
    env.FlyCounterFile = root.path() / "flycounter.dat";
    env.CommandLine = std::vector<std::string>{};
    env.GeoidCorrection = [&flight](double lon, double lat) { return -flight.GeoidUndulationAt(lat, lon); };
    std::string report;
    {
        qm::TMeteoDataCollector collector(env);
        collector.Data.AttrSet_OngroundInfoHeight(p.stationHeight);
        qm::TCollectorReplayOptions ro;
        ro.permitLaunchAfter = p.dropsonde ? 0 : 30;
        qm::TCollectorReplay replay(collector, ro);
        for (const qm::zpUniPacket& packet : flight.Packets()) replay.Feed(packet);
        const qm::TCollectorReplayResult& r = replay.Result();
        const qm::TFlightEvents truth = flight.TrueEvents();
        report += fmt::format("data collector: {} packets taken, {} refused by the plausibility filter\n",
                              r.accepted, r.refused);
        report += fmt::format("{:<8} {:>10}   {:<24} {:>10} {:>8}\n", "event", "true t (s)", "detected time",
                              "t (s)", "late (s)");
        report += Row("launch", flight, truth.launch, r.launch);
        report += Row("burst", flight, truth.burst, r.falling);
        // The flight ends by the collector's rule when the descent passes "flyend.height".
        const double endHeight = collector.Settings().flyend_height;
        double passed = truth.burst;
        while (passed < truth.landing && flight.TruthAt(passed).heightAboveGeoid >= endHeight) passed += 1;
        report += Row("end", flight, passed, r.completed);
        report += fmt::format("(end: the descent through flyend.height, {:.0f} m)\n", endHeight);
        if (!outFile.empty()) {
            // The parameters the workstation gives the current flight: one still going is partial, and a
            // dropsonde not completed keeps its descending order, which the inverted-data flag tells.
            const qm::TDataCollectorState state = collector.GetState();
            const bool completed = state == qm::dcsCompleted;
            qm::TMakeTelegrammParams params;
            params.isOnlyBelow100hpaTelegramms = state == qm::dcsPrepare || state == qm::dcsFly;
            params.WriteInversedDataFlag = !completed && options.getint(qm::kOptFlyType) == qm::sftDropSonde;
            // An unfinished flight keeps no stop time and the open archive mark: nothing seals it.
            if (!completed) {
                qm::TMeteoDataRecordsLock lock(collector.Data);
                collector.Data.FCollectStopTime = 0;
                collector.Data.ArchiveAttributSet(false);
            }
            const std::string what = completed ? "completed" : "unfinished";
            if (!qm::QmdfExportToFile(&collector.Data, outFile, params, &options))
                throw std::runtime_error("the " + what + " sounding could not be written to " + outFile);
            report += what + " sounding written to " + outFile + "\n";
        }
    }
    qm::ResetLogsForTest();
    return report;
}

}  // namespace

int main(int argc, char** argv) {
    // "--out FILE.qmdf" belongs to this program's collector step; the rest goes to the generator.
    std::vector<std::string> args;
    std::string outFile;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--out") {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                std::cerr << "qmeteo-flightgen: --out needs a file name\n";
                return 2;
            }
            outFile = argv[++i];
        } else {
            args.emplace_back(argv[i]);
        }
    }
    std::string collectorReport;
    const qm::TFlightProcessor processor =
        [&collectorReport, &outFile](const qm::TSyntheticFlight& flight) -> std::optional<qm::TFlightEvents> {
        collectorReport = RunThroughCollector(flight, outFile);
        // The collector detects no landing, so the generator's own table keeps the true times alone.
        return std::nullopt;
    };
    const int rc = qm::RunFlightGen(args, std::cout, std::cerr, processor);
    std::cout << collectorReport;
    return rc;
}
