// Saving and loading a three-hour flight (10 800 samples) as a QMDF file, compressed and plain: the file
// procedures (encode and atomic write; read, decode, load and AfterLoad) and the codec alone.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "meteocore/base/AtomicFile.h"
#include "meteocore/formats/QmdfCodec.h"
#include "meteocore/formats/QmdfFormat.h"
#include "meteocore/sounding/records/MeteoDataRecords.h"
#include "tools/flightgen/FlightGenerator.h"

namespace {

// The sample count the generated flight must have; MakeFlight throws on any other count.
constexpr int kSamples = 10800;

// One environment shared by every records object; they keep its address, so it lives for the whole
// program.
qm::TMeteoRecordsEnv gEnv;

// A long, slow ascent without telemetry gaps: exactly kSamples samples, one a second.
std::unique_ptr<qm::TMeteoDataRecords> MakeFlight() {
    qm::TFlightGenParams p;
    p.seed = 3;
    p.ascentRate = 3.8;
    p.burstHeight = 33000;
    p.noise.dropoutsPerHour = 0;
    // A duration of kSamples - 1 seconds is expected to give kSamples samples, and the count check
    // below stops the run if it does not.
    p.maxDurationSeconds = kSamples - 1;
    const qm::TSyntheticFlight flight(p);
    auto mdr = std::make_unique<qm::TMeteoDataRecords>(&gEnv);
    mdr->Init();
    // The packets are assigned directly rather than appended one by one, so heights and dew points
    // are recomputed over the whole range afterwards.
    mdr->Data = flight.Packets();
    if (mdr->Count() != kSamples)
        throw std::runtime_error("the generated flight has " + std::to_string(mdr->Count()) + " samples");
    mdr->HeightsChanged(0);
    mdr->DewPointsRecalc(0, mdr->Count(), true);
    // A start time, an attribute and point lists give the encoder more than samples to write.
    mdr->FCollectStartTime = p.launchTimeUtc;
    mdr->Att_Str_Set("sonde:type", "МРЗ-3МК");
    // Four lists of 40 automatic points at every 250th sample: indices 0, 250, …, 9750, all inside
    // the 10 800 samples.
    for (int list = 0; list < 4; ++list)
        for (int k = 0; k < 40; ++k)
            mdr->SpecPoints[static_cast<size_t>(list)].AddSpecPointIndex(k * 250, qm::sptAutomatic, true);
    return mdr;
}

qm::TMeteoDataRecords& Flight() {
    // Built on the first call and shared by every benchmark, so generation is paid once, outside
    // any timed loop.
    static const std::unique_ptr<qm::TMeteoDataRecords> flight = MakeFlight();
    return *flight;
}

// Owns a fresh temporary directory and removes it with all its contents on destruction;
// construction throws if mkdtemp fails.
class BenchDir {
  public:
    BenchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qm_bench_qmdf_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~BenchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

bool Compressed(const benchmark::State& state) {
    // Each benchmark registers arguments 1 and 0, so compressed runs first and plain second.
    return state.range(0) != 0;
}

void BM_QmdfEncode(benchmark::State& state) {
    qm::TMeteoDataRecords& mdr = Flight();
    size_t bytes = 0;
    for (auto _ : state) {
        const std::vector<uint8_t> file = qm::QmdfEncode(mdr, Compressed(state), false);
        bytes = file.size();
        // Keeps the encode from being removed as unused.
        benchmark::DoNotOptimize(file.data());
    }
    state.counters["file_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_QmdfEncode)->ArgName("compressed")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_QmdfDecode(benchmark::State& state) {
    // Encoded once, outside the loop, so only decoding is timed.
    const std::vector<uint8_t> file = qm::QmdfEncode(Flight(), Compressed(state), false);
    for (auto _ : state) {
        qm::TQmdfFlight f = qm::QmdfDecode(file, false);
        benchmark::DoNotOptimize(f.Points.data());
    }
}
BENCHMARK(BM_QmdfDecode)->ArgName("compressed")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The export-to-file procedure: encode, then write beside the target, flush and rename.
void BM_QmdfSaveFile(benchmark::State& state) {
    // Local to this benchmark, so its file is removed when the benchmark returns.
    const BenchDir dir;
    qm::TMeteoDataRecords& mdr = Flight();
    const std::string name = (dir.path() / "flight.qmdf").string();
    qm::TMakeTelegrammParams params;
    const bool compress = Compressed(state);
    for (auto _ : state) {
        const std::vector<uint8_t> file = qm::QmdfExportToBytes(mdr, params, compress);
        // Each iteration encodes anew and rewrites the same file name.
        qm::WriteFileAtomic(name, file);
    }
}
BENCHMARK(BM_QmdfSaveFile)->ArgName("compressed")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The import-from-file procedure into a sounding: read, decode, replace the content, AfterLoad.
void BM_QmdfLoadFile(benchmark::State& state) {
    const BenchDir dir;
    const std::filesystem::path file = dir.path() / "flight.qmdf";
    // The file is written once, before timing, and each iteration imports it into the same records
    // object.
    qm::WriteFileAtomic(file, qm::QmdfEncode(Flight(), Compressed(state), false));
    qm::TMeteoDataRecords into(&gEnv);
    into.Init();
    for (auto _ : state) {
        qm::TMakeTelegrammParams params;
        const qm::TQmdfImportResult r = qm::QmdfImportFile(into, file, params, nullptr);
        // A failed import marks the benchmark as errored with the importer's own message.
        if (!r.Ok) state.SkipWithError(r.Error.c_str());
        benchmark::DoNotOptimize(into.Count());
    }
}
BENCHMARK(BM_QmdfLoadFile)->ArgName("compressed")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
