// Per-sample cost of GetUpCount (and the 100 hPa search) while a flight of n samples is collected: a
// constant cost per sample across n shows the amortised constant time of the ascending count.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "meteocore/sounding/records/MeteoDataRecords.h"

namespace {

// An ascent at 5 m/s with a burst at two thirds of the flight and a descent at 12 m/s; pressure from a
// scale height of 7 km.
std::vector<qm::zpUniPacket> Flight(int n) {
    std::vector<qm::zpUniPacket> out;
    const int burst = 2 * n / 3;
    for (int i = 0; i < n; ++i) {
        qm::zpUniPacket p = qm::ZeroRecord<qm::zpUniPacket>();
        const double h = i < burst ? 5.0 * i : 5.0 * burst - 12.0 * (i - burst);
        p.HeightCorrected = h + std::sin(i * 0.7);
        p.valPressure = 1013.25 * std::exp(-h / 7000.0);
        p._hgp_cache_scrheight = -9999;
        out.push_back(p);
    }
    return out;
}

// Appending alone: the baseline the ascending count adds to (904-byte samples in a growing array).
void BM_AppendOnly(benchmark::State& state) {
    const auto n = static_cast<int>(state.range(0));
    const std::vector<qm::zpUniPacket> flight = Flight(n);
    qm::TMeteoRecordsEnv env;
    for (auto _ : state) {
        qm::TMeteoDataRecords r(&env);
        r.Init();
        for (const qm::zpUniPacket& p : flight) r.AddElemData(p);
        benchmark::DoNotOptimize(r.Count());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_AppendOnly)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_UpCountPerAppendedSample(benchmark::State& state) {
    const auto n = static_cast<int>(state.range(0));
    const std::vector<qm::zpUniPacket> flight = Flight(n);
    qm::TMeteoRecordsEnv env;
    for (auto _ : state) {
        qm::TMeteoDataRecords r(&env);
        r.Init();
        int32_t up = 0;
        for (const qm::zpUniPacket& p : flight) {
            r.AddElemData(p);
            up += r.GetUpCount();
        }
        benchmark::DoNotOptimize(up);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_UpCountPerAppendedSample)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

// The 100 hPa search scans the ascending part once per new count, so its cost per sample grows with n;
// shown for comparison with the count above.
void BM_HeightOf100hpaPerAppendedSample(benchmark::State& state) {
    const auto n = static_cast<int>(state.range(0));
    const std::vector<qm::zpUniPacket> flight = Flight(n);
    qm::TMeteoRecordsEnv env;
    for (auto _ : state) {
        qm::TMeteoDataRecords r(&env);
        r.Init();
        double h = 0;
        for (const qm::zpUniPacket& p : flight) {
            r.AddElemData(p);
            h += r.CalculateHeightOf100hpa();
        }
        benchmark::DoNotOptimize(h);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_HeightOf100hpaPerAppendedSample)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
