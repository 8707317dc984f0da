// Benchmarks of SmoothField over packed records, so the linear cost of the smoothing spline shows.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <random>
#include <vector>

#include "meteocore/sounding/math/Smoother.h"

namespace {

// A record as the collector keeps it: time of day (s), raw value, smoothed value, something else.
struct Sample {
    double time;
    double raw;
    double smoothed;
    double other;
};

std::vector<Sample> Flight(size_t n) {
    std::mt19937 rng(42);
    std::normal_distribution<double> noise(0, 0.3);
    std::vector<Sample> s(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = 43200.0 + static_cast<double>(i);
        s[i] = {t, 15.0 - 0.0065 * 5.0 * static_cast<double>(i) + 2.0 * std::sin(t / 60.0) + noise(rng), 0,
                0};
    }
    return s;
}

// Argument: records per call.
void BM_SmoothField(benchmark::State& state) {
    const auto n = static_cast<size_t>(state.range(0));
    std::vector<Sample> samples = Flight(n);
    for (auto _ : state) {
        qm::SmoothField(samples.data(), offsetof(Sample, time), offsetof(Sample, raw),
                        offsetof(Sample, smoothed), sizeof(Sample), 2.1, static_cast<int32_t>(n), 0);
        benchmark::DoNotOptimize(samples.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
    state.SetComplexityN(static_cast<int64_t>(n));
}
BENCHMARK(BM_SmoothField)->Arg(54)->Arg(200)->Arg(1000)->Arg(5000)->Arg(20000)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
