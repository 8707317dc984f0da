// A generated three-hour flight (10 800 samples a second apart) through the data collector sample by sample:
// samples per second, the mean cost per sample over the first and the last 1 000 samples (flat when the work
// per sample does not grow with the flight), and the longest hold of the profile lock.
//
// Targets: the whole flight in under 2 s on one core; the last-1 000 mean at most 1.5 times the first-1 000
// mean; no hold of the profile lock longer than 20 ms. The counters "targets_met" is 1 when all three hold.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "meteocore/config/Options.h"
#include "meteocore/runtime/Log.h"
#include "meteocore/sounding/collector/CollectorReplay.h"
#include "meteocore/sounding/collector/MeteoDataCollector.h"
#include "meteocore/sounding/math/Mathematics.h"
#include "tests/support/TempDir.h"
#include "tools/flightgen/FlightGenerator.h"

namespace {

constexpr int kSamples = 10800;
constexpr int kEdge = 1000;
constexpr int kFillerOptions = 700;

// A slow ascent to a high burst so that three hours are all flight; no telemetry gaps, so every second of
// the three hours is a sample.
const qm::TSyntheticFlight& Flight() {
    static const qm::TSyntheticFlight flight = [] {
        qm::TFlightGenParams p;
        p.seed = 7;
        p.ascentRate = 3.3;
        p.burstHeight = 33000;
        p.maxDurationSeconds = kSamples - 1;
        p.noise.dropoutsPerHour = 0;
        return qm::TSyntheticFlight(p);
    }();
    return flight;
}

void BM_CollectThreeHourFlight(benchmark::State& state) {
    const qm::TSyntheticFlight& flight = Flight();
    const std::vector<qm::zpUniPacket>& packets = flight.Packets();
    const qm::test::TempDir root("qm_bench_collector");
    qm::LogConfig logs;
    logs.workLogDir = root.path() / "logs";
    qm::InitLogs(logs);
    std::vector<double> costNs(packets.size());
    double totalSeconds = 0, firstMean = 0, lastMean = 0, longestHoldMs = 0, completionMs = 0;
    for (auto _ : state) {
        qm::TOptions options("meteo", root.path() / "root", nullptr);
        // A working station's store holds several hundred settings, and keys are looked up one by one.
        for (int k = 0; k < kFillerOptions; ++k) options.setint("bench.filler." + std::to_string(k), k);
        const qm::TFlightGenParams& p = flight.Params();
        const qm::TEcefPoint st =
            qm::latlontoXYZ(p.stationHeight + p.geoidUndulation, p.stationLongitude, p.stationLatitude);
        options.setflo("station.ecef_x", st.X);
        options.setflo("station.ecef_y", st.Y);
        options.setflo("station.ecef_z", st.Z);
        options.setflo("station.lat", p.stationLatitude);
        options.setflo("station.lon", p.stationLongitude);
        options.setflo("station.height", p.stationHeight + p.geoidUndulation);
        options.setflo(qm::kOptGroundPressure, flight.TruthAt(0).pressure);
        qm::TMeteoDataCollectorEnv env;
        env.Options = &options;
        env.NoGui = true;
        env.FlyCounterFile = root.path() / "flycounter.dat";
        env.CommandLine = std::vector<std::string>{};
        const double undulation = p.geoidUndulation;
        env.GeoidCorrection = [undulation](double, double) { return -undulation; };
        auto collector = std::make_unique<qm::TMeteoDataCollector>(env);
        collector->Data.AttrSet_OngroundInfoHeight(p.stationHeight);
        qm::TCollectorReplay replay(*collector);

        const auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < packets.size(); ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            replay.Feed(packets[i]);
            costNs[i] =
                std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        }
        totalSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const auto c0 = std::chrono::steady_clock::now();
        collector->SetState(qm::dcsCompleted);
        completionMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - c0).count();
        longestHoldMs =
            std::chrono::duration<double, std::milli>(collector->LockStats().LongestProfileHold).count();
        state.counters["stored"] = collector->dlen();
        const double edge = std::min<double>(kEdge, static_cast<double>(packets.size()));
        firstMean = std::accumulate(costNs.begin(), costNs.begin() + static_cast<long>(edge), 0.0) / edge;
        lastMean = std::accumulate(costNs.end() - static_cast<long>(edge), costNs.end(), 0.0) / edge;
        benchmark::DoNotOptimize(replay.Result().accepted);
    }
    state.counters["samples"] = static_cast<double>(packets.size());
    state.counters["samples_per_s"] = static_cast<double>(packets.size()) / totalSeconds;
    state.counters["flight_s"] = totalSeconds;
    state.counters["first1000_mean_us"] = firstMean / 1000.0;
    state.counters["last1000_mean_us"] = lastMean / 1000.0;
    state.counters["last_over_first"] = lastMean / firstMean;
    state.counters["longest_lock_ms"] = longestHoldMs;
    state.counters["completion_ms"] = completionMs;
    state.counters["targets_met"] =
        totalSeconds < 2.0 && lastMean <= 1.5 * firstMean && longestHoldMs <= 20.0 ? 1.0 : 0.0;
    qm::ResetLogsForTest();
}
BENCHMARK(BM_CollectThreeHourFlight)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
