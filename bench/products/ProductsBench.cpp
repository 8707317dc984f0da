// The products of a three-hour sounding (10 800 samples) flown through the data collector and read back
// from its archive file as the workstation reads a finished flight: the level table alone, then each text
// product as the registry makes it.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "meteocore/base/AtomicFile.h"
#include "meteocore/config/Options.h"
#include "meteocore/formats/FormatController.h"
#include "meteocore/formats/LevelTable.h"
#include "meteocore/formats/QmdfFormat.h"
#include "meteocore/formats/ResultTables.h"
#include "meteocore/formats/SampleTables.h"
#include "meteocore/sounding/collector/CollectorReplay.h"
#include "meteocore/sounding/collector/MeteoDataCollector.h"
#include "meteocore/sounding/derived/SharedRecordsProcessor.h"
#include "meteocore/sounding/levels/PointFinder.h"
#include "tools/flightgen/FlightGenerator.h"
#include "tools/flightgen/FlightStation.h"

namespace {

constexpr double kFlightSeconds = 10800;

class BenchDir {
  public:
    BenchDir() {
        // mkdtemp fills in the trailing XXXXXX in place. That is why the pattern is a mutable
        // std::string and the directory name is read back from it afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "qm_bench_products_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~BenchDir() {
        // The error_code overload keeps remove_all from throwing inside a destructor, and a failed
        // cleanup is ignored.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// The flight, its options and the registry, made once for every benchmark.
struct Flight {
    // Declared first, so it is built before the members that put files in it and destroyed after
    // all of them.
    BenchDir dir;
    // A fixed seed, no dropouts and no ground phase give every run of the program the same
    // packets.
    qm::TSyntheticFlight synthetic{[] {
        qm::TFlightGenParams p;
        p.seed = 3;
        p.ascentRate = 3.0;
        p.burstHeight = 35000;
        p.noise.dropoutsPerHour = 0;
        p.groundSeconds = 0;
        // Of these packets the collector keeps 10 800 samples.
        p.maxDurationSeconds = kFlightSeconds + 188;
        return p;
    }()};
    // Held by pointer so the constructor can build them in order. env keeps raw pointers to
    // options and processor, and mdr keeps a pointer to env, so mdr and registry are destroyed
    // first.
    std::unique_ptr<qm::TOptions> options;
    std::unique_ptr<qm::TSharedRecordsProcessor> processor;
    qm::TMeteoRecordsEnv env;
    std::unique_ptr<qm::TMeteoDataRecords> mdr;
    std::unique_ptr<qm::TFormatController> registry;

    // Flies the packets through a real collector and writes its compressed QMDF export to disk. It
    // then imports that file into separate records that have the point finder installed, so the
    // benchmarks read the flight as a finished file is read.
    Flight() {
        options = std::make_unique<qm::TOptions>("meteo", dir.path() / "root", nullptr);
        qm::ApplyFlightStationOptions(*options, synthetic);
        options->setstr("station.synindex", "27612");
        const std::filesystem::path file = dir.path() / "flight.qmdf";
        {
            qm::TMeteoDataCollectorEnv cenv;
            cenv.Options = options.get();
            cenv.NoGui = true;
            cenv.FlyCounterFile = dir.path() / "flycounter.dat";
            cenv.CommandLine = std::vector<std::string>{};
            // Swaps the arguments into the generator's (lat, lon) order and negates the undulation
            // it returns.
            cenv.GeoidCorrection = [this](double lon, double lat) {
                return -synthetic.GeoidUndulationAt(lat, lon);
            };
            qm::TMeteoDataCollector collector(cenv);
            // The ground height comes from the generator's station height and is set before any
            // packet is fed.
            collector.Data.AttrSet_OngroundInfoHeight(synthetic.Params().stationHeight);
            qm::TCollectorReplay replay(collector, {});
            for (const qm::zpUniPacket& packet : synthetic.Packets()) replay.Feed(packet);
            qm::WriteFileAtomic(file,
                                qm::QmdfExportToBytes(collector.Data, qm::TMakeTelegrammParams{}, true));
        }
        qm::TProfileServices services;
        // The point finder goes into the services before they are moved into the processor;
        // services is not touched after the move.
        qm::UsePointFinder(services);
        processor = std::make_unique<qm::TSharedRecordsProcessor>(*options, std::move(services));
        env.Options = options.get();
        env.Processor = processor.get();
        mdr = std::make_unique<qm::TMeteoDataRecords>(&env);
        mdr->Init();
        qm::TMakeTelegrammParams params;
        const qm::TQmdfImportResult r = qm::QmdfImportFile(*mdr, file, params);
        // The throw stops construction, so no benchmark runs against an empty or partial flight.
        if (!r.Ok) throw std::runtime_error("the flight does not load: " + r.Error);
        qm::TFormatControllerEnv fenv;
        fenv.Options = options.get();
        // Registry log messages are dropped so logging stays out of the timings.
        fenv.Log = [](std::string_view) {};
        registry = std::make_unique<qm::TFormatController>(std::move(fenv));
        // Every format module is registered once here, and BM_Stream and BM_RawFile look them up
        // by id.
        qm::RegisterFormatModules(*registry);
    }
};

// The shared flight lives in a function-local static so that main can destroy it explicitly.
std::unique_ptr<Flight>& FlightHolder() {
    static std::unique_ptr<Flight> flight;
    return flight;
}

Flight& TheFlight() {
    // Built on first use, so generation and import fall in the first benchmark's setup, outside
    // its timed loop.
    if (!FlightHolder()) FlightHolder() = std::make_unique<Flight>();
    return *FlightHolder();
}

// Attaches the sample count and the ascending count to each result, so timings can be read against
// flight size.
void Samples(benchmark::State& state) {
    state.counters["samples"] = TheFlight().mdr->Count();
    state.counters["ascent"] = TheFlight().mdr->GetUpCount();
}

void BM_LevelTable(benchmark::State& state) {
    Flight& f = TheFlight();
    // Settings are read once, outside the loop, and each iteration builds a fresh table, so only
    // the build is timed.
    const qm::TLevelTableSettings s = qm::TLevelTableSettings::Read(f.options.get());
    size_t rows = 0;
    for (auto _ : state) {
        qm::TAE3EXPREcords t;
        if (!qm::BuildLevelTable(*f.mdr, t, true, s)) state.SkipWithError("no level table");
        // Only the last iteration's row count is reported.
        rows = t.Data.size();
    }
    state.counters["rows"] = static_cast<double>(rows);
    Samples(state);
}
BENCHMARK(BM_LevelTable)->Unit(benchmark::kMillisecond);

// A product's stream as the registry makes it (records locked, options read, bytes encoded).
void BM_Stream(benchmark::State& state, const char* id) {
    // The id comes from the BENCHMARK_CAPTURE registrations below. A product that is missing from
    // the registry or has no stream export is skipped rather than timed.
    Flight& f = TheFlight();
    const qm::TFormatRegisterRecord* rec = f.registry->FormatGetFromId(id);
    if (rec == nullptr || !rec->Proc_ExportToStream) {
        state.SkipWithError("format not in this build");
        return;
    }
    size_t bytes = 0;
    for (auto _ : state) {
        // A fresh stream and params each iteration, so every encode starts from empty.
        std::vector<uint8_t> stream;
        qm::TMakeTelegrammParams params;
        if (!f.registry->Format_ExportToStream(f.mdr.get(), id, stream, params))
            state.SkipWithError("not made");
        bytes = stream.size();
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    Samples(state);
}
BENCHMARK_CAPTURE(BM_Stream, t3, "t3")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Stream, t16, "t16")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Stream, txt, "txt")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Stream, kn04, "kn04")->Unit(benchmark::kMillisecond);

// RAW TXT has a file form only: the product's bytes, then the whole file export through the registry.
void BM_RawBytes(benchmark::State& state) {
    Flight& f = TheFlight();
    size_t bytes = 0;
    for (auto _ : state) {
        std::vector<std::string> lines;
        // The settings are read inside the loop here, so reading them is part of each timed
        // iteration.
        if (!qm::MakeRawTableLines(*f.mdr, qm::TTextProductSettings::Read(f.options.get()), lines))
            state.SkipWithError("not made");
        bytes = qm::ProductLinesToBytes(lines).size();
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    Samples(state);
}
BENCHMARK(BM_RawBytes)->Unit(benchmark::kMillisecond);

void BM_RawFile(benchmark::State& state) {
    Flight& f = TheFlight();
    // Every iteration exports to the same name in the flight's temporary directory, which is
    // removed with the flight.
    const std::string file = (f.dir.path() / "product.RAW.TXT").string();
    for (auto _ : state) {
        qm::TMakeTelegrammParams params;
        if (!f.registry->Format_ExportToFile(f.mdr.get(), "raw", file, params))
            state.SkipWithError("not written");
    }
    Samples(state);
}
BENCHMARK(BM_RawFile)->Unit(benchmark::kMillisecond);

}  // namespace

// A hand-written main, so the shared flight can be destroyed after the benchmarks run and before
// shutdown.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Unknown arguments end the program with status 1 before any flight is built.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    // The records go before the exit: their lock bookkeeping is thread-local and is gone by the time
    // function-local statics are destroyed.
    FlightHolder().reset();
    benchmark::Shutdown();
    return 0;
}
