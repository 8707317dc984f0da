// The point finder's gradient-change (0) and minimal (2) methods as the collector runs them: after every
// sample of a generated three-hour flight (10 800 samples a second apart, the newest still in the smoothing
// window), each list is searched to the end. The flight is flown kFlights times and each search's cost is the
// least of its flights, which leaves out the moments another process held the core. Reported per list: the
// mean and the median cost of a search over the first and the last 1 000 samples, the ratio of the means
// (flat when the work per sample does not grow with the flight), the longest search, and one search of the
// whole flight made without the state kept between runs.
//
// Target: for the minimal method's temperature and humidity lists the last-1 000 mean at most 1.5 times the
// first-1 000 mean; the counter "targets_met" is 1 when both hold.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "meteocore/config/Options.h"
#include "meteocore/runtime/Log.h"
#include "meteocore/sounding/levels/FinderCommon.h"
#include "meteocore/sounding/levels/PointFinder.h"
#include "meteocore/sounding/records/MeteoDataRecords.h"
#include "tests/support/TempDir.h"
#include "tools/flightgen/FlightGenerator.h"

namespace {

double Median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

constexpr int kSamples = 10800;
constexpr int kEdge = 1000;
constexpr int kFlights = 3;
constexpr int32_t kSmoothingLag = 27;  // ECEFSplineLength - SplineNCW of the collector's defaults

class FlyingOwner : public qm::IMeteoRecordsOwner {
  public:
    qm::TDataCollectorState CollectorState() const override { return qm::dcsFly; }
    int32_t SmoothingWindowLag() const override { return kSmoothingLag; }
    int32_t SplineNCW() const override { return kSmoothingLag; }
    void SetCollectorState(qm::TDataCollectorState) override {}
    void ClearFlyJustEnded() override {}
};

// The true profile of a slow ascent to a high burst, one sample a second, with sensor-like noise on the
// smoothed values (`noise` times 0.05 K, 0.3 %, 0.2 m/s and 0.5 degrees rms).
std::vector<qm::zpUniPacket> MakeSamples(double noiseScale) {
    {
        qm::TFlightGenParams p;
        p.seed = 7;
        p.ascentRate = 3.3;
        p.burstHeight = 33000;
        p.maxDurationSeconds = kSamples - 1;
        p.noise.dropoutsPerHour = 0;
        const qm::TSyntheticFlight flight(p);
        std::mt19937 rng(11);
        std::normal_distribution<double> noise(0, 1);
        std::vector<qm::zpUniPacket> out;
        double unwrapped = 0, previous = 0;
        for (const qm::TFlightTruthState& s : flight.TruthPerSecond()) {
            if (static_cast<int>(out.size()) == kSamples) break;
            double turn = s.windDirection - previous;
            turn -= 360 * std::round(turn / 360);
            unwrapped = out.empty() ? s.windDirection : unwrapped + turn;
            previous = s.windDirection;
            qm::zpUniPacket u = qm::ZeroRecord<qm::zpUniPacket>();
            u.HeightCorrected = s.heightAboveGeoid;
            u.valPressure = s.pressure;
            u.filtTEMPgrad_radc = s.temperature + noiseScale * 0.05 * noise(rng);
            u.filtHUMpers = std::clamp(s.humidity + noiseScale * 0.3 * noise(rng), 0.0, 100.0);
            u.Vwind = std::max(0.0, s.windSpeed + noiseScale * 0.2 * noise(rng));
            u.VaPlainGrad = unwrapped + noiseScale * 0.5 * noise(rng);
            out.push_back(u);
        }
        return out;
    }
}

void BM_SearchAfterEverySample(benchmark::State& state) {
    const int64_t method = state.range(0);
    const std::vector<qm::zpUniPacket> samples = MakeSamples(static_cast<double>(state.range(1)));
    const qm::test::TempDir root("qm_bench_levels");
    qm::LogConfig logs;
    logs.workLogDir = root.path() / "logs";
    qm::InitLogs(logs);
    const size_t n = samples.size();
    std::array<std::vector<double>, qm::kSpecPointListCount> costNs;
    for (std::vector<double>& c : costNs) c.assign(n, std::numeric_limits<double>::infinity());
    std::array<double, qm::kSpecPointListCount> scratchUs{};
    double flightSeconds = 0;
    for (auto _ : state) {
        for (int flight = 0; flight < kFlights; ++flight) {
            qm::TOptions options("meteo", root.path() / "root", nullptr);
            options.setint(qm::kOptSpecpointsMethod, method);
            qm::TMeteoRecordsEnv env;
            env.Options = &options;
            qm::TMeteoDataRecords mdr(&env);
            mdr.Init();
            FlyingOwner owner;
            mdr.SetOwner(&owner);
            const auto start = std::chrono::steady_clock::now();
            for (size_t i = 0; i < n; ++i) {
                mdr.AddElemData(samples[i]);
                for (int id = 0; id < qm::kSpecPointListCount; ++id) {
                    const auto t0 = std::chrono::steady_clock::now();
                    qm::SearchSpecPoints(mdr, id, qm::kSearchToEnd);
                    double& cost = costNs[static_cast<size_t>(id)][i];
                    cost = std::min(
                        cost, std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0)
                                  .count());
                }
            }
            flightSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            for (int id = 0; id < qm::kSpecPointListCount; ++id) {
                mdr.FinderWorkState.reset();
                const auto t0 = std::chrono::steady_clock::now();
                qm::SearchSpecPoints(mdr, id, qm::kSearchToEnd);
                scratchUs[static_cast<size_t>(id)] =
                    std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
            }
            for (int id = 0; id < qm::kSpecPointListCount; ++id)
                state.counters["points_" + std::to_string(id)] =
                    mdr.SpecPoints[static_cast<size_t>(id)].Count();
            mdr.Finalize();
        }
    }
    const char* names[] = {"temp", "humi", "speed", "dir"};
    bool met = true;
    for (int id = 0; id < qm::kSpecPointListCount; ++id) {
        const std::vector<double>& c = costNs[static_cast<size_t>(id)];
        const double first = std::accumulate(c.begin(), c.begin() + kEdge, 0.0) / kEdge;
        const double last = std::accumulate(c.end() - kEdge, c.end(), 0.0) / kEdge;
        const std::string name = names[id];
        state.counters[name + "_first1000_us"] = first / 1000;
        state.counters[name + "_last1000_us"] = last / 1000;
        state.counters[name + "_last_over_first"] = last / first;
        state.counters[name + "_first1000_median_us"] = Median({c.begin(), c.begin() + kEdge}) / 1000;
        state.counters[name + "_last1000_median_us"] = Median({c.end() - kEdge, c.end()}) / 1000;
        state.counters[name + "_longest_us"] = *std::max_element(c.begin(), c.end()) / 1000;
        state.counters[name + "_whole_from_scratch_us"] = scratchUs[static_cast<size_t>(id)];
        if (id <= qm::kListHumidity && last > 1.5 * first) met = false;
    }
    state.counters["flight_s"] = flightSeconds;
    if (method == qm::kFinderMethodMinimal) state.counters["targets_met"] = met ? 1.0 : 0.0;
    qm::ResetLogsForTest();
}
BENCHMARK(BM_SearchAfterEverySample)
    ->ArgNames({"method", "noise"})
    ->Args({qm::kFinderMethodMinimal, 1})
    ->Args({qm::kFinderMethodMinimal, 4})
    ->Args({qm::kFinderMethodGradientChange, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
