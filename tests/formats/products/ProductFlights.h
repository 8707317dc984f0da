// Generated soundings flown through the data collector for the product tests, and golden-file checks of
// what the products make of them. QM_UPDATE_GOLDEN=1 in the environment rewrites the golden files.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "meteocore/base/AtomicFile.h"
#include "meteocore/config/Options.h"
#include "meteocore/formats/QmdfFormat.h"
#include "meteocore/sounding/collector/CollectorReplay.h"
#include "meteocore/sounding/collector/MeteoDataCollector.h"
#include "meteocore/sounding/derived/SharedRecordsProcessor.h"
#include "meteocore/sounding/levels/PointFinder.h"
#include "tests/support/ProcessScopes.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestLogs.h"
#include "tools/flightgen/FlightGenerator.h"
#include "tools/flightgen/FlightStation.h"

namespace qm::test {

// One generated sounding of the product tests.
struct TProductFlightCase {
    std::string name;  // golden files are named after it
    TFlightGenParams params;
    // Station options set after the flight's own (ship stations, message options).
    std::function<void(TOptions&)> configure;
    // Changes to the collected flight before the products are made (missing values in a layer).
    std::function<void(TMeteoDataRecords&)> adjust;
};

// The flights every text product is checked on: a plain ascent; two tropopauses and a jet; humidity and
// wind missing in a layer; a burst below 100 hPa; a ship station.
inline std::vector<TProductFlightCase> ProductFlightCases() {
    auto base = [](uint64_t seed) {
        TFlightGenParams p;
        p.seed = seed;
        p.burstHeight = 21000;
        p.groundSeconds = 60;
        return p;
    };
    std::vector<TProductFlightCase> cases;
    cases.push_back({"plain", base(11), {}, {}});

    TFlightGenParams two = base(12);
    two.atmosphere.tropopauseHeight = 9500;
    two.atmosphere.secondTropopauseHeight = 15000;
    two.atmosphere.secondTropopauseLapse = 6;
    two.atmosphere.jetSpeed = 65;
    two.atmosphere.jetHeight = 9800;
    two.atmosphere.jetDepth = 1200;
    cases.push_back({"two_tropopauses_jet", two, {}, {}});

    // Between 3000 and 4500 m above the ground the humidity sensor reads nothing and the wind is lost.
    TFlightGenParams gap = base(13);
    cases.push_back({"missing_layer", gap, {}, [](TMeteoDataRecords& mdr) {
                         const double hs = mdr.AttrGet_OngroundInfoHeight();
                         for (zpUniPacket& p : mdr.Data) {
                             const double z = p.HeightCorrected - hs;
                             if (z < 3000 || z > 4500) continue;
                             p.filtHUMpers = 0;
                             p.SRC.valHUMpers_src = 0;
                             p.Vwind = 0;
                             p.Vnorth = 0;
                             p.Veast = 0;
                         }
                     }});

    TFlightGenParams low = base(14);
    low.burstHeight = 13500;  // near 150 hPa
    cases.push_back({"burst_150hpa", low, {}, {}});

    TFlightGenParams ship = base(15);
    ship.stationLatitude = -12.25;
    ship.stationLongitude = -31.5;
    ship.stationHeight = 8;
    cases.push_back({"ship",
                     ship,
                     [](TOptions& o) {
                         o.setint(".info.kn04typeid", 2);
                         o.setstr("st:spps", "UBCX7");
                         o.setflo("st:seatemp", -1.4);
                     },
                     {}});
    return cases;
}

// A generated flight collected to its end by a data collector of its own, in UTC, with the station
// index and description of a test station, then read back from its QMDF file as every product reads an
// archived flight. The file is kept under the build folder for the other tests of this build (ctest runs
// each test in a process of its own), so each flight is flown once per build.
class CollectedFlight {
  public:
    explicit CollectedFlight(const TProductFlightCase& fc) : flight_(fc.params) {
        PointLogsInto(dir_.path(), "test_products");
        options_ = std::make_unique<TOptions>("meteo", dir_.path() / "root", nullptr);
        TOptions& o = *options_;
        ApplyFlightStationOptions(o, flight_);
        o.setstr("station.synindex", "27612");
        o.setstr("station.descript", "Долгопрудный");
        if (fc.configure) fc.configure(o);

        const std::filesystem::path cached = CachePath(fc.name);
        if (!std::filesystem::exists(cached)) Fly(fc, cached);
        // Processed after loading as the workstation processes the flights its archive reads.
        TProfileServices services;
        UsePointFinder(services);
        processor_ = std::make_unique<TSharedRecordsProcessor>(o, std::move(services));
        env_.Options = &o;
        env_.Processor = processor_.get();
        mdr_ = std::make_unique<TMeteoDataRecords>(&env_);
        mdr_->Init();
        TMakeTelegrammParams params;
        const TQmdfImportResult r = QmdfImportFile(*mdr_, cached, params);
        EXPECT_TRUE(r.Ok) << r.Error;
        if (fc.adjust) {
            TMeteoDataRecordsLock lock(*mdr_);
            fc.adjust(*mdr_);
        }
    }
    ~CollectedFlight() {
        mdr_.reset();
        ResetLogsForTest();
    }
    CollectedFlight(const CollectedFlight&) = delete;
    CollectedFlight& operator=(const CollectedFlight&) = delete;

    TMeteoDataRecords& mdr() { return *mdr_; }
    TOptions& options() { return *options_; }
    const std::filesystem::path& dir() const { return dir_.path(); }
    const TSyntheticFlight& flight() const { return flight_; }

  private:
    // Named after the flight and the build of the libraries that fly it (the collector's and the
    // generator's), so every test program of one build shares the flights and a rebuilt collector flies
    // them again.
    static std::filesystem::path CachePath(const std::string& name) {
        const std::filesystem::path bin(QM_BINARY_DIR);
        long long stamp = 0;
        for (const char* lib : {"meteocore/sounding/libqm_sounding.a", "tools/flightgen/libqm_flightgen.a"}) {
            std::error_code ec;
            stamp ^= static_cast<long long>(
                std::filesystem::last_write_time(bin / lib, ec).time_since_epoch().count());
        }
        return bin / "test-flights" / (name + "-" + std::to_string(stamp) + ".qmdf");
    }

    // Flies the sounding to its end (the collector completes it on landing) and files it.
    void Fly(const TProductFlightCase& fc, const std::filesystem::path& file) {
        TMeteoDataCollectorEnv env;
        env.Options = options_.get();
        env.NoGui = true;
        env.FlyCounterFile = dir_.path() / "flycounter.dat";
        env.CommandLine = std::vector<std::string>{};
        env.GeoidCorrection = [this](double lon, double lat) { return -flight_.GeoidUndulationAt(lat, lon); };
        TMeteoDataCollector collector(env);
        collector.Data.AttrSet_OngroundInfoHeight(fc.params.stationHeight);
        TCollectorReplay replay(collector, {});
        for (const zpUniPacket& packet : flight_.Packets()) replay.Feed(packet);
        ASSERT_TRUE(replay.Result().completed.has_value()) << fc.name << " never completed";
        std::filesystem::create_directories(file.parent_path());
        WriteFileAtomic(file, QmdfExportToBytes(collector.Data, TMakeTelegrammParams{}, true));
    }

    ScopedTimeZone utc_{"UTC0"};
    TempDir dir_{"qm_products"};
    TSyntheticFlight flight_;
    std::unique_ptr<TOptions> options_;
    std::unique_ptr<TSharedRecordsProcessor> processor_;
    TMeteoRecordsEnv env_;
    std::unique_ptr<TMeteoDataRecords> mdr_;
};

// The golden file of a product, under tests/data/products.
inline std::filesystem::path GoldenPath(const std::string& name) {
    return std::filesystem::path(QM_TEST_DATA_DIR) / "products" / name;
}

// Compares the product with its golden file byte for byte, or rewrites the file when QM_UPDATE_GOLDEN is
// set. A difference names the first line that differs.
inline void ExpectGolden(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::filesystem::path path = GoldenPath(name);
    if (const char* update = std::getenv("QM_UPDATE_GOLDEN"); update != nullptr && *update == '1') {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in.good()) << "no golden file " << path << " (run with QM_UPDATE_GOLDEN=1 and review it)";
    const std::vector<uint8_t> golden{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (golden == bytes) return;
    size_t line = 1;
    size_t i = 0;
    while (i < golden.size() && i < bytes.size() && golden[i] == bytes[i])
        line += golden[i++] == '\n' ? 1 : 0;
    ADD_FAILURE() << name << " differs from its golden file from line " << line << " (" << bytes.size()
                  << " bytes made, " << golden.size() << " golden)";
}

}  // namespace qm::test
