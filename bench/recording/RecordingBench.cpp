// Recording log throughput: the caller's cost of queueing, the writer's compress-and-write rate, and the
// replay's index-decompress-dispatch rate.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "meteocore/runtime/Log.h"
#include "meteocore/runtime/WorkLogger.h"

namespace {

using namespace qm;
namespace fs = std::filesystem;

// Telemetry as a receiver delivers it: 48 kHz signed 8-bit samples, noisy around two levels.
std::vector<uint8_t> TelemetryBlock(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, 20);
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        const double level = (i / 10) % 2 == 0 ? 90 : -90;
        v[i] = static_cast<uint8_t>(static_cast<int8_t>(std::clamp(level + noise(rng), -127.0, 127.0)));
    }
    return v;
}

struct BenchFolder {
    BenchFolder() {
        std::string pattern = (fs::temp_directory_path() / "qm_bench_rec_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        path = pattern;
        LogConfig config;
        config.workLogDir = path / "logs";
        InitLogs(config);
    }
    ~BenchFolder() {
        ResetLogsForTest();
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

std::unique_ptr<TWorkLogger> MakeLogger(TWorkLoggerSettings& settings, const fs::path& root) {
    settings.rotationEnabled = false;
    settings.deleteIfNoStart = false;
    settings.StoreRootDir(root.string());
    TWorkLoggerEnv env;
    env.Settings = &settings;
    return std::make_unique<TWorkLogger>(std::move(env));
}

// What the hardware layer pays per telemetry block: one copy into the ring buffer (the writer runs).
void BM_QueueTelemetry(benchmark::State& state) {
    BenchFolder folder;
    TWorkLoggerSettings settings;
    settings.telemetryCompress = state.range(1) != 0;
    auto log = MakeLogger(settings, folder.path);
    log->BeginWork();
    const auto block = TelemetryBlock(static_cast<size_t>(state.range(0)), 1);
    int64_t n = 0;
    for (auto _ : state) {
        log->LogData(block.data(), block.size(), wlTelemetry);
        // Let the writer keep up so the buffer never overflows and drops records.
        if (++n % 256 == 0) log->Flush();
    }
    state.SetBytesProcessed(n * state.range(0));
}
BENCHMARK(BM_QueueTelemetry)->Args({4800, 0})->Args({4800, 1})->UseRealTime();

// The writer's side: compressing and appending records to the file, in the caller's thread.
void BM_CompressAndWrite(benchmark::State& state) {
    BenchFolder folder;
    TWorkLoggerSettings settings;
    auto log = MakeLogger(settings, folder.path);
    const auto block = TelemetryBlock(static_cast<size_t>(state.range(0)), 2);
    int64_t n = 0;
    for (auto _ : state) {
        for (int i = 0; i < 64; ++i) log->LogData(block.data(), block.size(), wlTelemetry);
        log->Flush();
        n += 64;
    }
    state.SetBytesProcessed(n * state.range(0));
    state.SetItemsProcessed(n);
}
BENCHMARK(BM_CompressAndWrite)->Arg(4800)->Arg(48000);

class NullTarget final : public IWorkLogReplayTarget {
  public:
    size_t bytes = 0;
    void sim_TelemetryReceived(const uint8_t*, size_t n) override { bytes += n; }
    void sim_TunerChangeState(std::span<const uint8_t> s) override { bytes += s.size(); }
    void sim_FFTCallBack(std::span<const uint8_t> s) override { bytes += s.size(); }
    void sim_PSULineCllBack(std::span<const uint8_t> s) override { bytes += s.size(); }
    void sim_RSPortDataReceive(const uint8_t*, size_t n) override { bytes += n; }
};

// Replay reading: index a recording of one minute of telemetry, decompress and dispatch every record.
void BM_ReplayReadMinute(benchmark::State& state) {
    BenchFolder folder;
    TWorkLoggerSettings settings;
    fs::path file;
    {
        auto log = MakeLogger(settings, folder.path);
        file = log->CurrentFile();
        for (int s = 0; s < 600; ++s) {
            const auto block = TelemetryBlock(4800, static_cast<uint32_t>(s));
            log->LogData(block.data(), block.size(), wlTelemetry);
        }
    }
    NullTarget target;
    int64_t records = 0;
    for (auto _ : state) {
        TFileRecordingSource src(file);
        const TWorkLogIndex index = IndexRecording(src);
        for (const auto& e : index.Records) {
            const auto data = DecompressRecordData(ReadRecordBody(src, e), e.Header.unzipLen);
            DispatchReplayedRecord(e.Header.wlType, data, target);
        }
        records += static_cast<int64_t>(index.Records.size());
    }
    benchmark::DoNotOptimize(target.bytes);
    state.SetItemsProcessed(records);
    state.SetBytesProcessed(records * 4800);
}
BENCHMARK(BM_ReplayReadMinute)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
