// The watchdog's work on a three-hour flight (10 800 samples): the snapshot of the collector's three
// records, the longest time another thread waited for the profile lock meanwhile, and the recovery file
// encoded and written raw and compressed (on the watchdog's thread, outside the collector's locks).
//
// Targets: under 50 ms of the collector's time per snapshot; no lock held over 20 ms. The counter
// "targets_met" is 1 when both hold.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "meteocore/base/AtomicFile.h"
#include "meteocore/config/Options.h"
#include "meteocore/runtime/Log.h"
#include "meteocore/runtime/RecoveryFile.h"
#include "meteocore/sounding/collector/CollectorRecovery.h"
#include "meteocore/sounding/collector/MeteoDataCollector.h"
#include "tests/support/TempDir.h"
#include "tools/flightgen/FlightGenerator.h"

namespace {

// The expected sample count; the flight is generated with kSamples - 1 seconds of duration.
constexpr int kSamples = 10800;
using Clock = std::chrono::steady_clock;

// Converts a steady-clock duration to fractional milliseconds for the counters and the lock probe.
double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Bench {
    // Every benchmark makes its own Bench, so generating and loading the flight stays outside the
    // timed loops.
    Bench() : root("qm_bench_recovery") {
        qm::LogConfig logs;
        // Logs go under the temporary root, so the run writes nothing outside it.
        logs.workLogDir = root.path() / "logs";
        qm::InitLogs(logs);
        options = std::make_unique<qm::TOptions>("meteo", root.path() / "root", nullptr);
        qm::TMeteoDataCollectorEnv env;
        env.Options = options.get();
        env.NoGui = true;
        env.FlyCounterFile = root.path() / "flycounter.dat";
        env.CommandLine = std::vector<std::string>{};
        collector = std::make_unique<qm::TMeteoDataCollector>(env);
        qm::TFlightGenParams p;
        p.seed = 7;
        p.ascentRate = 3.3;
        p.burstHeight = 33000;
        p.maxDurationSeconds = kSamples - 1;
        p.noise.dropoutsPerHour = 0;
        const qm::TSyntheticFlight flight(p);
        // The records lock is held while samples, points and attributes are added and the state is
        // set, and it is released when the constructor ends.
        qm::TMeteoDataRecordsLock lock(collector->Data);
        for (const qm::zpUniPacket& packet : flight.Packets()) collector->Data.AddElemData(packet);
        for (int list = 0; list < qm::kSpecPointListCount; ++list)
            for (int i = 0; i < 200; ++i)
                collector->Data.SpecPoints[static_cast<size_t>(list)].Data.push_back(
                    qm::TSpecPoint{i * 50, static_cast<qm::TSpecPointType>(1), {}, 0, i});
        for (int i = 0; i < 60; ++i) collector->Data.AttrSet_VAR_Float("bench:" + std::to_string(i), i);
        collector->SetCollectorState(qm::dcsFly);
    }

    // Destroyed in reverse order: collector first, then options, then the temporary directory.
    qm::test::TempDir root;
    std::unique_ptr<qm::TOptions> options;
    std::unique_ptr<qm::TMeteoDataCollector> collector;
};

// Another thread takes the profile lock over and over; its longest wait is the longest hold.
class LockProbe {
  public:
    explicit LockProbe(qm::TMeteoDataRecords& d)
        : thread_([this, &d] {
              while (!stop_) {
                  const auto t = Clock::now();
                  d.Lock();
                  const double waited = Ms(Clock::now() - t);
                  d.Unlock();
                  // Only the probe thread writes longest_, so a plain compare and store is enough;
                  // a reader may see a value one probe behind.
                  if (waited > longest_) longest_ = waited;
                  // The pause keeps the probe from taking the lock back to back against the
                  // snapshot.
                  std::this_thread::sleep_for(std::chrono::microseconds(200));
              }
          }) {}
    // Stopping and joining here ends the probe before the Bench it watches is destroyed.
    ~LockProbe() {
        stop_ = true;
        thread_.join();
    }
    double Longest() const { return longest_; }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<double> longest_{0};
    std::thread thread_;
};

void BM_SnapshotThreeHourFlight(benchmark::State& state) {
    Bench b;
    double worst = 0, worstWait = 0, total = 0;
    int64_t n = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        // A new probe each iteration, started before the snapshot clock is read.
        LockProbe probe(b.collector->Data);
        const auto t = Clock::now();
        const qm::TCollectorSnapshot s = qm::TakeCollectorSnapshot(*b.collector, {});
        const double ms = Ms(Clock::now() - t);
        benchmark::DoNotOptimize(s.Records.data());
        // Dividing these bytes by the packet size gives the sample count reported below.
        bytes = s.Records[0].Data.size();
        worst = std::max(worst, ms);
        total += ms;
        ++n;
        // Read before the probe is destroyed at the end of the iteration.
        worstWait = std::max(worstWait, probe.Longest());
    }
    state.counters["samples"] = static_cast<double>(bytes / sizeof(qm::zpUniPacket));
    state.counters["snapshot_mean_ms"] = total / static_cast<double>(n);
    state.counters["snapshot_worst_ms"] = worst;
    state.counters["lock_wait_worst_ms"] = worstWait;
    // For example, a 30 ms worst snapshot with a 25 ms worst wait gives 0, because the wait is
    // over 20 ms.
    state.counters["targets_met"] = worst < 50 && worstWait < 20 ? 1 : 0;
}
BENCHMARK(BM_SnapshotThreeHourFlight)->Unit(benchmark::kMillisecond)->Iterations(20);

// An unchanged flight: what the watchdog's pass costs the collector each second between changes.
void BM_UnchangedFlightPass(benchmark::State& state) {
    Bench b;
    qm::TCollectorSnapshotMemo memo;
    // This first call fills the memo, so every timed call sees an unchanged flight.
    qm::TakeCollectorSnapshotIfChanged(*b.collector, {}, memo);
    for (auto _ : state) benchmark::DoNotOptimize(qm::TakeCollectorSnapshotIfChanged(*b.collector, {}, memo));
}
BENCHMARK(BM_UnchangedFlightPass)->Unit(benchmark::kMicrosecond);

void BM_WriteRecoveryFile(benchmark::State& state) {
    Bench b;
    const bool compress = state.range(0) != 0;
    qm::TRecoverySnapshot s;
    s.Time = 46000;
    // The snapshot is taken once, so the loop times only encoding and the atomic write.
    s.Records = qm::TakeCollectorSnapshot(*b.collector, {}).Records;
    size_t size = 0;
    for (auto _ : state) {
        const auto file = qm::EncodeRecoveryFile(s, compress);
        // Every iteration writes the same recovery path under the temporary root.
        qm::WriteFileAtomic(qm::RecoveryFilePath(b.root.path(), 0), file);
        size = file.size();
    }
    state.counters["file_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_WriteRecoveryFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
