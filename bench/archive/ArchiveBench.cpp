// Reading the archive catalogue of 5 000 flight files (two-hour soundings, compressed and plain) spread over
// five years of month folders: headers and attributes only, on the caller's thread.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "meteocore/base/DateTime.h"
#include "meteocore/config/Options.h"
#include "meteocore/formats/FormatController.h"
#include "meteocore/formats/QmdfFormat.h"
#include "meteocore/runtime/Log.h"
#include "meteocore/sounding/archive/FlyArchive.h"
#include "tools/flightgen/FlightGenerator.h"

namespace {

namespace fs = std::filesystem;

// BM_ArchiveCatalogue checks the catalogue count against this total and divides bytes read by it.
constexpr int kFiles = 5000;
// Distinct soundings written in full; the other names are hard links to them, so the archive has its
// real size on disk without taking gigabytes of the machine's temporary folder.
constexpr int kDistinctFlights = 24;
// maxDurationSeconds is set to kSamples - 1, so the flight spans seconds 0 to 7199, which is 7200
// samples at one a second.
constexpr int kSamples = 7200;

// Creates a unique temporary folder on construction and removes it recursively on destruction,
// ignoring errors. It is non-copyable, so the folder is removed exactly once.
class BenchDir {
  public:
    BenchDir() {
        std::string pattern = (fs::temp_directory_path() / "qm_bench_archive_XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in place, which is why it gets the string's
        // writable buffer. Afterwards pattern holds the real folder name.
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~BenchDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    BenchDir(const BenchDir&) = delete;
    BenchDir& operator=(const BenchDir&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Bytes this process has read through read() so far (page-cache hits included).
long long ReadChars() {
    // Scans the key/value pairs for "rchar:". Where the file is missing or lacks that key, it
    // returns 0, so the measured difference is 0 as well.
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

// An archive folder of kFiles flight files, twice a day from 2021 on, in month folders.
class ArchiveFixture {
  public:
    // Options carry the compression switch that QMDF export reads. The format controller is built
    // on those options and gets QMDF registered before any flight is written.
    explicit ArchiveFixture(bool compressed) {
        qm::LogConfig logs;
        logs.workLogDir = dir_.path() / "logs";
        logs.commandLine = "bench_archive";
        qm::InitLogs(logs);
        options_ = std::make_unique<qm::TOptions>("meteo", dir_.path(), nullptr);
        options_->setBoolean(qm::kOptQmdfCompress, compressed);
        qm::TFormatControllerEnv fenv;
        fenv.Options = options_.get();
        fenv.Log = [](std::string_view) {};
        formats_ = std::make_unique<qm::TFormatController>(fenv);
        qm::RegisterQmdfFormat(formats_.get());

        std::vector<fs::path> originals;
        for (int i = 0; i < kDistinctFlights; ++i) originals.push_back(writeFlight(i));
        const qm::TDateTime first = qm::EncodeDate(2021, 1, 1);
        // Starts at kDistinctFlights because writeFlight already placed the first 24 dates. Files
        // are half a day apart: i = 25 gives 1 Jan 2021 + 12.5 days, i.e. 13 Jan 12:00, linked to
        // original 25 % 24 = 1.
        for (int i = kDistinctFlights; i < kFiles; ++i) {
            const qm::TDateTime start = first + i * 0.5;
            const fs::path folder = dir_.path() / "archivefly" / qm::ArchiveMonthFolderName(start);
            fs::create_directories(folder);
            const fs::path name = folder / (qm::FormatDateTime("dd.mm.yyyy_hh-nn", start) + ".qmdf");
            std::error_code ec;
            fs::create_hard_link(originals[static_cast<size_t>(i % kDistinctFlights)], name, ec);
            // When the hard link fails, a full copy is made instead, so the catalogue still has
            // kFiles entries.
            if (ec) fs::copy_file(originals[static_cast<size_t>(i % kDistinctFlights)], name);
        }
        // Only the first original's size is reported, as the file_bytes counter.
        fileBytes_ = fs::file_size(originals.front());
    }
    // The format controller is released before the options it was given a pointer to, and the logs
    // are reset last. dir_ is declared first, so it is destroyed after everything else, once
    // nothing uses the folder.
    ~ArchiveFixture() {
        formats_.reset();
        options_.reset();
        qm::ResetLogsForTest();
    }
    ArchiveFixture(const ArchiveFixture&) = delete;
    ArchiveFixture& operator=(const ArchiveFixture&) = delete;

    // StartThread is false, so ReadCatalogue does its work on the calling benchmark thread. The
    // log sink discards all messages.
    std::unique_ptr<qm::TFlyArchiveClass> NewArchive() {
        qm::TFlyArchiveEnv env;
        env.Options = options_.get();
        env.Formats = formats_.get();
        env.ProgramFolder = dir_.path();
        env.StartThread = false;
        env.Log = [](std::string_view) {};
        return std::make_unique<qm::TFlyArchiveClass>(std::move(env));
    }
    uintmax_t FileBytes() const { return fileBytes_; }

  private:
    // Seeds 100 + i give each original distinct data. The start date follows the same half-day
    // formula as the link loop, so originals and links never collide in date.
    fs::path writeFlight(int i) {
        qm::TFlightGenParams p;
        p.seed = static_cast<uint64_t>(100 + i);
        p.ascentRate = 5.0;
        p.burstHeight = 33000;
        p.maxDurationSeconds = kSamples - 1;
        const qm::TSyntheticFlight flight(p);
        qm::TMeteoDataRecords mdr;
        mdr.Init();
        mdr.Data = flight.Packets();
        mdr.HeightsChanged(0);
        mdr.FCollectStartTime = qm::EncodeDate(2021, 1, 1) + i * 0.5;
        mdr.Att_Str_Set("sonde:type", "МРЗ-3МК");
        mdr.Att_Str_Set("station.descript", "Долгопрудный");
        mdr.AttrSet_VAR_int64("fly:TerminateReason", 3);
        const fs::path folder =
            dir_.path() / "archivefly" / qm::ArchiveMonthFolderName(mdr.FCollectStartTime);
        fs::create_directories(folder);
        const fs::path file = folder / ("flight" + std::to_string(i) + ".qmdf");
        qm::TMakeTelegrammParams params;
        if (!qm::QmdfExportToFile(&mdr, file.string(), params, options_.get()))
            throw std::runtime_error("cannot write " + file.string());
        return file;
    }

    BenchDir dir_;
    std::unique_ptr<qm::TOptions> options_;
    std::unique_ptr<qm::TFormatController> formats_;
    uintmax_t fileBytes_ = 0;
};

// Arg: 1 compressed files, 0 plain.
void BM_ArchiveCatalogue(benchmark::State& state) {
    // The fixture, with its 24 written flights and 4 976 links, is built before the loop and is
    // not timed.
    ArchiveFixture fixture(state.range(0) != 0);
    int32_t count = 0;
    long long bytesRead = 0;
    for (auto _ : state) {
        // Creating and destroying the archive both happen with timing paused, so only
        // ReadCatalogue and the two ReadChars calls are measured.
        state.PauseTiming();
        auto archive = fixture.NewArchive();
        state.ResumeTiming();
        const long long before = ReadChars();
        if (!archive->ReadCatalogue()) state.SkipWithError(archive->GetErrorMessage().c_str());
        bytesRead = ReadChars() - before;
        count = archive->CatalogueCount();
        state.PauseTiming();
        archive.reset();
        state.ResumeTiming();
    }
    // Checked after the loop against the last iteration's count.
    if (count != kFiles) state.SkipWithError(("catalogued " + std::to_string(count) + " files").c_str());
    state.counters["files"] = count;
    state.counters["file_bytes"] = static_cast<double>(fixture.FileBytes());
    // Uses only the last iteration's bytes; e.g. 50 000 000 bytes over 5 000 files gives 10 000
    // per file.
    state.counters["read_per_file"] = static_cast<double>(bytesRead) / kFiles;
}
// Runs the compressed case first, then the plain one, with three iterations each.
BENCHMARK(BM_ArchiveCatalogue)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
