// The binary message of a generated three-hour flight (10 800 samples a second apart, points searched as the
// collector searches them): the level table, all samples, decimated samples and the every-sample message.
// Beside each, the ecCodes command-line encoder (bufr_filter) writes the same levels (pressure, height,
// time, significance, displacements, temperature, dew point, wind) with the same descriptors from a rule
// file, started once per iteration as an operator's script would.
//
// Targets: each message under 50 ms and at least 10 times faster than bufr_filter on the same levels.
// "targets_met" is 1 when both hold for that case.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "meteocore/config/Options.h"
#include "meteocore/formats/BufrFormat.h"
#include "meteocore/runtime/Log.h"
#include "meteocore/sounding/collector/CollectorReplay.h"
#include "meteocore/sounding/collector/MeteoDataCollector.h"
#include "meteocore/sounding/math/Mathematics.h"
#include "tests/support/TempDir.h"
#include "tools/flightgen/FlightGenerator.h"

namespace {

// With maxDurationSeconds = 10799, samples run from second 0 to 10799, three hours at one a
// second.
constexpr int kSamples = 10800;

// The flight flown through a collector, which searches the points as it flies.
class BenchFlight {
  public:
    // Dropouts are switched off, so the collector receives every generated sample. Station options
    // and ground pressure must be set before the collector is constructed from them. Replay then
    // feeds every packet through the collector's normal intake.
    BenchFlight() {
        qm::TFlightGenParams p;
        p.seed = 7;
        p.ascentRate = 3.0;
        p.burstHeight = 34000;
        p.maxDurationSeconds = kSamples - 1;
        p.noise.dropoutsPerHour = 0;
        const qm::TSyntheticFlight flight(p);
        options_ = std::make_unique<qm::TOptions>("meteo", root_.path() / "opts", nullptr);
        qm::TOptions& o = *options_;
        // The station height passed here includes the geoid undulation. Note the argument order:
        // height, then longitude, then latitude.
        const qm::TEcefPoint st =
            qm::latlontoXYZ(p.stationHeight + p.geoidUndulation, p.stationLongitude, p.stationLatitude);
        o.setflo("station.ecef_x", st.X);
        o.setflo("station.ecef_y", st.Y);
        o.setflo("station.ecef_z", st.Z);
        o.setflo("station.lat", p.stationLatitude);
        o.setflo("station.lon", p.stationLongitude);
        o.setflo("station.height", p.stationHeight + p.geoidUndulation);
        o.setflo(qm::kOptGroundPressure, flight.TruthAt(0).pressure);
        qm::TMeteoDataCollectorEnv env;
        env.Options = &o;
        env.NoGui = true;
        env.FlyCounterFile = root_.path() / "flycounter.dat";
        env.CommandLine = std::vector<std::string>{};
        const double undulation = p.geoidUndulation;
        // Ignores both coordinates and always returns the constant negated undulation.
        env.GeoidCorrection = [undulation](double, double) { return -undulation; };
        collector_ = std::make_unique<qm::TMeteoDataCollector>(env);
        collector_->Data.AttrSet_OngroundInfoHeight(p.stationHeight);
        qm::TCollectorReplay replay(*collector_);
        for (const qm::zpUniPacket& packet : flight.Packets()) replay.Feed(packet);
    }
    qm::TMeteoDataRecords& mdr() { return collector_->Data; }
    qm::TOptions& options() { return *options_; }
    const std::filesystem::path& dir() const { return root_.path(); }

  private:
    qm::test::TempDir root_{"qm_bench_bufr"};
    std::unique_ptr<qm::TOptions> options_;
    std::unique_ptr<qm::TMeteoDataCollector> collector_;
};

// A function-local static, so the three-hour flight is built once, on first use, and shared by all
// four cases.
BenchFlight& Flight() {
    static BenchFlight f;
    return f;
}

// Reads the options first, then overrides the table type, a skip time step of 10 and a counters
// file inside the bench folder.
qm::TBufrSettings Settings(int64_t tableType) {
    qm::TBufrSettings s = qm::TBufrSettings::Read(&Flight().options());
    s.tableType = tableType;
    s.skipTimeStep = 10;
    s.countersFile = Flight().dir() / "bufrcounters.ini";
    return s;
}

// Produces "{a,b,...}" with ten significant digits. A non-finite value is written as -1e100, e.g.
// {1,2.5,-1e100}.
std::string Values(const std::vector<qm::TBufrLevel>& levels, double (*get)(const qm::TBufrLevel&)) {
    std::ostringstream out;
    out.precision(10);
    out << '{';
    for (size_t i = 0; i < levels.size(); ++i) {
        const double v = get(levels[i]);
        out << (i ? "," : "") << (std::isfinite(v) ? v : -1e100);
    }
    out << '}';
    return out.str();
}

// A rule file that encodes the levels with the message's descriptors from ecCodes' edition 4 sample.
std::filesystem::path WriteRules(const std::vector<qm::TBufrLevel>& levels, bool highRes, double lat0,
                                 double lon0) {
    // The getters are captureless lambdas converted to plain function pointers, so they cannot
    // capture lat0 and lon0. These statics carry the origin to them instead.
    static double sLat0 = 0;
    static double sLon0 = 0;
    sLat0 = lat0;
    sLon0 = lon0;
    const std::filesystem::path file = Flight().dir() / (highRes ? "rules-hr.filter" : "rules.filter");
    std::ofstream r(file);
    // Master table version 31 for the high-resolution message, 27 otherwise. The extended
    // replication factor is the number of levels.
    r << "set masterTablesVersionNumber=" << (highRes ? 31 : 27) << ";\n"
      << "set dataCategory=2;\nset internationalDataSubCategory=4;\n"
      << "set inputExtendedDelayedDescriptorReplicationFactor={" << levels.size() << "};\n"
      << "set inputDelayedDescriptorReplicationFactor={0};\n";
    if (highRes)
        r << "set unexpandedDescriptors={309057};\n";
    else
        r << "set unexpandedDescriptors={301128,7007,2102,201133,25065,25066,201000,309052};\n";
    // Conversions follow. Time is rounded, and pressure is multiplied by 100 and rounded (850.25
    // gives 85025). Temperatures get 273.15 added (-20 gives 253.15). Positions become
    // displacements from the first fixed point.
    r << "set timePeriod=" << Values(levels, [](const qm::TBufrLevel& l) { return std::round(l.flyTime); })
      << ";\n";
    r << "set extendedVerticalSoundingSignificance="
      << Values(levels, [](const qm::TBufrLevel& l) { return double(l.significance); }) << ";\n";
    r << "set pressure=" << Values(levels, [](const qm::TBufrLevel& l) { return std::round(l.P * 100); })
      << ";\n";
    r << "set nonCoordinateGeopotentialHeight=" << Values(levels, [](const qm::TBufrLevel& l) { return l.H; })
      << ";\n";
    r << "set latitudeDisplacement=" << Values(levels, [](const qm::TBufrLevel& l) { return l.lat - sLat0; })
      << ";\n";
    r << "set longitudeDisplacement=" << Values(levels, [](const qm::TBufrLevel& l) { return l.lon - sLon0; })
      << ";\n";
    r << "set airTemperature=" << Values(levels, [](const qm::TBufrLevel& l) { return l.T + 273.15; })
      << ";\n";
    r << "set dewpointTemperature=" << Values(levels, [](const qm::TBufrLevel& l) { return l.Td + 273.15; })
      << ";\n";
    r << "set windDirection=" << Values(levels, [](const qm::TBufrLevel& l) { return std::round(l.D); })
      << ";\n";
    r << "set windSpeed=" << Values(levels, [](const qm::TBufrLevel& l) { return l.V; }) << ";\n";
    r << "set pack=1;\nwrite;\n";
    return file;
}

struct Case {
    int64_t tableType;
    bool highRes;
};
// Indexed by DenseRange(0, 3): level table, all samples, decimated, then the high-resolution level
// table.
constexpr Case kCases[] = {{qm::bufrLevelTable, false},
                           {qm::bufrAllData, false},
                           {qm::bufrDecimated, false},
                           {qm::bufrLevelTable, true}};

// Each iteration is timed by hand with steady_clock, and constructing TBufrConstructor is
// included. std::max guards the average against zero runs.
void BM_Bufr(benchmark::State& state) {
    const Case c = kCases[state.range(0)];
    const qm::TBufrSettings s = Settings(c.tableType);
    qm::TMeteoDataRecords& mdr = Flight().mdr();
    std::vector<uint8_t> bytes;
    double totalMs = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        qm::TBufrConstructor ctor(s);
        if (!ctor.MakeBufr(mdr, bytes, qm::TMakeTelegrammParams{}, c.highRes))
            state.SkipWithError("no message");
        totalMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        ++runs;
        benchmark::DoNotOptimize(bytes.data());
    }
    const double ownMs = totalMs / static_cast<double>(std::max<int64_t>(runs, 1));

    // The same levels through bufr_filter.
    std::vector<qm::TBufrLevel> levels;
    double lat0 = 0;
    double lon0 = 0;
    {
        // The records lock is held while the level table is built and the levels are chosen. lat0
        // and lon0 come from the first packet whose latitude and longitude are both nonzero; they
        // stay 0 if no packet qualifies.
        qm::TMeteoDataRecordsLock lock(mdr);
        qm::TAE3EXPREcords table;
        qm::BuildLevelTable(mdr, table, true, s.levels);
        if (c.highRes)
            levels = qm::BufrSampleLevels(mdr, table, s);
        else
            qm::BufrLevels(mdr, table, s, false, levels);
        for (const qm::zpUniPacket& p : mdr.Data)
            if (p.Latitude != 0 && p.Longitude != 0) {
                lat0 = p.Latitude;
                lon0 = p.Longitude;
                break;
            }
    }
    const std::filesystem::path rules = WriteRules(levels, c.highRes, lat0, lon0);
    const std::filesystem::path out = Flight().dir() / "eccodes.bufr";
    // Paths are single-quoted for the shell, and all encoder output is discarded. Only the exit
    // status is used.
    const std::string cmd = "bufr_filter -o '" + out.string() + "' '" + rules.string() +
                            "' /usr/share/eccodes/samples/BUFR4.tmpl > /dev/null 2>&1";
    constexpr int kFilterRuns = 3;
    double filterMs = 0;
    bool filterOk = true;
    for (int i = 0; i < kFilterRuns; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        // Once a run fails, the short-circuit stops later runs from starting the encoder.
        filterOk = filterOk && std::system(cmd.c_str()) == 0;
        filterMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
    filterMs /= kFilterRuns;
    state.counters["levels"] = static_cast<double>(levels.size());
    state.counters["bytes"] = static_cast<double>(bytes.size());
    state.counters["own_ms"] = ownMs;
    // A failed encoder reports -1 ms and speedup 0. For example, own 4 ms against 120 ms gives
    // speedup 30, so targets_met is 1.
    state.counters["bufr_filter_ms"] = filterOk ? filterMs : -1;
    state.counters["speedup"] = filterOk ? filterMs / ownMs : 0;
    state.counters["targets_met"] = filterOk && ownMs < 50 && filterMs / ownMs >= 10 ? 1 : 0;
    state.SetLabel(c.highRes ? "high-resolution"
                             : (c.tableType == qm::bufrLevelTable
                                    ? "level table"
                                    : (c.tableType == qm::bufrAllData ? "all samples" : "decimated")));
}
BENCHMARK(BM_Bufr)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The log folder lives for all of main. ResetLogsForTest runs before its destructor removes
    // the folder.
    const qm::test::TempDir logDir("qm_bench_bufr_logs");
    qm::LogConfig logs;
    logs.workLogDir = logDir.path();
    qm::InitLogs(logs);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    qm::ResetLogsForTest();
    return 0;
}
