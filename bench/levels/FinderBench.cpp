// The significant-point finder over a generated three-hour flight (10 800 samples a second apart): for each
// search method, the flight's processed samples are fed one at a time and the tropopauses and all four lists
// are searched after each, as the collector does; then one whole search of the loaded flight. Flights with
// and without a tropopause.
//
// Targets: per method, the mean cost per sample over the last 1 000 samples at most 1.5 times that over the
// first 1 000; a whole search of the flight under 200 ms. "targets_met" is 1 when both hold.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "meteocore/config/Options.h"
#include "meteocore/runtime/Log.h"
#include "meteocore/sounding/collector/CollectorReplay.h"
#include "meteocore/sounding/collector/MeteoDataCollector.h"
#include "meteocore/sounding/levels/FinderCommon.h"
#include "meteocore/sounding/levels/PointFinder.h"
#include "meteocore/sounding/levels/Tropopauses.h"
#include "meteocore/sounding/math/Mathematics.h"
#include "tests/support/TempDir.h"
#include "tools/flightgen/FlightGenerator.h"

namespace {

constexpr int kSamples = 10800;
constexpr int kEdge = 1000;

// The collector's state as a record fed outside the collector sees it.
class BenchOwner : public qm::IMeteoRecordsOwner {
  public:
    qm::TDataCollectorState CollectorState() const override { return state; }
    int32_t SmoothingWindowLag() const override { return lag; }
    int32_t SplineNCW() const override { return trail; }
    void SetCollectorState(qm::TDataCollectorState s) override { state = s; }
    void ClearFlyJustEnded() override {}
    qm::TDataCollectorState state = qm::dcsFly;
    int32_t lag = 0;
    int32_t trail = 0;
};

// The processed samples of a slow three-hour ascent, as the collector leaves them.
std::vector<qm::zpUniPacket> ProcessedFlight(bool withTropopause, const qm::test::TempDir& root, int32_t& lag,
                                             int32_t& trail) {
    qm::TFlightGenParams p;
    p.seed = 7;
    p.ascentRate = 3.3;
    p.burstHeight = 33000;
    p.maxDurationSeconds = kSamples - 1;
    p.noise.dropoutsPerHour = 0;
    // A slower ascent under a high tropopause: three hours that never reach it.
    if (!withTropopause) {
        p.atmosphere.tropopauseHeight = 20000;
        p.ascentRate = 1.5;
        p.burstHeight = 18000;
    }
    const qm::TSyntheticFlight flight(p);
    qm::TOptions options("meteo", root.path() / (withTropopause ? "prep1" : "prep0"), nullptr);
    const qm::TEcefPoint st =
        qm::latlontoXYZ(p.stationHeight + p.geoidUndulation, p.stationLongitude, p.stationLatitude);
    options.setflo("station.ecef_x", st.X);
    options.setflo("station.ecef_y", st.Y);
    options.setflo("station.ecef_z", st.Z);
    options.setflo("station.lat", p.stationLatitude);
    options.setflo("station.lon", p.stationLongitude);
    options.setflo("station.height", p.stationHeight + p.geoidUndulation);
    options.setflo(qm::kOptGroundPressure, flight.TruthAt(0).pressure);
    // The collector need not search while it prepares the samples.
    options.setint(qm::kOptSpecpointsMethod, -1);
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
    for (const qm::zpUniPacket& packet : flight.Packets()) replay.Feed(packet);
    lag = collector->SmoothingWindowLag();
    trail = collector->SplineNCW();
    qm::TMeteoDataRecordsLock lock(collector->Data);
    return collector->Data.Data;
}

struct TRun {
    double firstMeanUs = 0;
    double lastMeanUs = 0;
    double wholeMs = 0;
    int32_t tropopauses = 0;
    int32_t points = 0;
};

TRun RunMethod(int method, const std::vector<qm::zpUniPacket>& samples, int32_t lag, int32_t trail,
               const qm::test::TempDir& root, const std::string& name) {
    TRun run;
    qm::TOptions options("meteo", root.path() / name, nullptr);
    options.setint(qm::kOptSpecpointsMethod, method);
    qm::TMeteoRecordsEnv env;
    env.Options = &options;
    BenchOwner owner;
    owner.lag = lag;
    owner.trail = trail;
    {
        qm::TMeteoDataRecords mdr(&env);
        mdr.Init();
        mdr.SetOwner(&owner);
        std::vector<double> costNs(samples.size());
        for (size_t i = 0; i < samples.size(); ++i) {
            mdr.AddElemData(samples[i]);
            const auto t0 = std::chrono::steady_clock::now();
            qm::RefindTropopausesOf(mdr, mdr.Count() - trail - 1);
            qm::SearchAllSpecPoints(mdr, qm::kSearchToEnd);
            costNs[i] =
                std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        }
        const auto edge = static_cast<long>(std::min<size_t>(kEdge, samples.size()));
        run.firstMeanUs =
            std::accumulate(costNs.begin(), costNs.begin() + edge, 0.0) / static_cast<double>(edge) / 1000;
        run.lastMeanUs =
            std::accumulate(costNs.end() - edge, costNs.end(), 0.0) / static_cast<double>(edge) / 1000;
        mdr.SetOwner(nullptr);
        mdr.Finalize();
    }
    {
        // The whole flight loaded from a file: no owner, empty lists, one search of everything.
        qm::TMeteoDataRecords mdr(&env);
        mdr.Init();
        for (const qm::zpUniPacket& s : samples) mdr.AddElemData(s);
        const auto t0 = std::chrono::steady_clock::now();
        qm::RefindTropopausesOf(mdr, -1);
        for (int id = 0; id < qm::kSpecPointListCount; ++id) qm::SearchWholeSpecPointList(mdr, id);
        run.wholeMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        run.tropopauses = mdr.TropopausesCount;
        for (const qm::TSpecPointsRecords& l : mdr.SpecPoints) run.points += l.Count();
        mdr.Finalize();
    }
    return run;
}

void BM_FinderThreeHourFlight(benchmark::State& state) {
    const bool withTropopause = state.range(0) != 0;
    const qm::test::TempDir root("qm_bench_finder");
    qm::LogConfig logs;
    logs.workLogDir = root.path() / "logs";
    qm::InitLogs(logs);
    int32_t lag = 0, trail = 0;
    const std::vector<qm::zpUniPacket> samples = ProcessedFlight(withTropopause, root, lag, trail);
    bool met = true;
    for (auto _ : state) {
        for (const int method : {0, 1, 2}) {
            const TRun r = RunMethod(method, samples, lag, trail, root, "m" + std::to_string(method));
            const std::string m = "m" + std::to_string(method) + "_";
            state.counters[m + "first1000_us"] = r.firstMeanUs;
            state.counters[m + "last1000_us"] = r.lastMeanUs;
            state.counters[m + "last_over_first"] = r.lastMeanUs / r.firstMeanUs;
            state.counters[m + "whole_ms"] = r.wholeMs;
            state.counters[m + "points"] = r.points;
            state.counters["tropopauses"] = r.tropopauses;
            met = met && r.lastMeanUs <= 1.5 * r.firstMeanUs && r.wholeMs < 200;
        }
    }
    state.counters["samples"] = static_cast<double>(samples.size());
    state.counters["targets_met"] = met ? 1.0 : 0.0;
    qm::ResetLogsForTest();
}
BENCHMARK(BM_FinderThreeHourFlight)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
