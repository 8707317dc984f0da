// Geoid benchmarks: a correction lookup along a flight path and over the globe, and resampling grid rows.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "meteocore/runtime/Log.h"
#include "meteocore/sounding/geoid/WGS84EGMCorrector.h"
#include "tools/geoidgrid/GeoidGrid.h"

namespace {

// A full-size grid as a sparse file of zeros in a temporary folder: the lookup cost does not depend
// on the values, only on which pages are touched.
class SparseGridFile {
  public:
    SparseGridFile() {
        std::string dir = (std::filesystem::temp_directory_path() / "qm-geoid-bench-XXXXXX").string();
        if (!::mkdtemp(dir.data())) throw std::runtime_error("mkdtemp failed");
        dir_ = dir;
        ::setenv("QMETEO_ROOT", dir_.c_str(), 1);
        qm::InitLogs({dir_ / "WorkLogs", "bench_geoid", false});
        path_ = dir_ / "egm2008wgs84.dat";
        const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(qm::kGeoidFileBytes)) != 0)
            throw std::runtime_error("cannot make the grid file");
        ::close(fd);
    }
    ~SparseGridFile() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path dir_;
    std::filesystem::path path_;
};

SparseGridFile& Grid() {
    static SparseGridFile grid;
    return grid;
}

// A balloon drifting a few hundredths of a degree per minute, sampled every second.
void BM_CorrectionAlongAFlight(benchmark::State& state) {
    const qm::TWGS84EGMCorrector corrector(Grid().path());
    double lat = 55.75, lon = 37.62;
    for (auto _ : state) {
        lat += 0.0001;
        lon += 0.0003;
        if (lat > 60) lat = 55.75, lon = 37.62;
        benchmark::DoNotOptimize(corrector.GetHeightCorrection(lon, lat));
    }
}
BENCHMARK(BM_CorrectionAlongAFlight);

// Positions all over the globe: every lookup touches pages that are probably cold.
void BM_CorrectionAnywhere(benchmark::State& state) {
    const qm::TWGS84EGMCorrector corrector(Grid().path());
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> lat(-90, 90), lon(-180, 180);
    std::vector<std::pair<double, double>> places(4096);
    for (auto& p : places) p = {lat(rng), lon(rng)};
    size_t i = 0;
    for (auto _ : state) {
        const auto& p = places[i++ % places.size()];
        benchmark::DoNotOptimize(corrector.GetHeightCorrection(p.second, p.first));
    }
}
BENCHMARK(BM_CorrectionAnywhere);

// One workstation row resampled from a 15′ global grid (the whole grid is 4321 rows).
void BM_ResampleRow(benchmark::State& state) {
    qm::TGtxGrid grid;
    grid.LowerLat = -90;
    grid.LowerLon = -180;
    grid.DeltaLat = grid.DeltaLon = 0.25;
    grid.Rows = 721;
    grid.Cols = 1440;
    grid.Values.assign(static_cast<size_t>(grid.Rows) * static_cast<size_t>(grid.Cols), 12.5f);
    const qm::TGeoidResampler resampler(grid);
    std::array<float, qm::kGeoidRowValues> row{};
    int32_t r = 0;
    for (auto _ : state) {
        resampler.Row(r, row);
        r = (r + 1) % qm::kGeoidRowCount;
        benchmark::DoNotOptimize(row.data());
    }
}
BENCHMARK(BM_ResampleRow);

}  // namespace

BENCHMARK_MAIN();
