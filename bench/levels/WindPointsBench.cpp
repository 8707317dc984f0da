// Cost per sample of the wind passes of the point finder while a three-hour ascent is collected: over
// the first and the last 600 samples, for runs that go on from the last run's note and for runs that
// start over from the last point.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "meteocore/sounding/levels/PointFinder.h"
#include "meteocore/sounding/records/MeteoDataRecords.h"

namespace {

constexpr int kSamples = 10800;
constexpr int kWindow = 600;

class FlyingOwner final : public qm::IMeteoRecordsOwner {
  public:
    qm::TDataCollectorState CollectorState() const override { return qm::dcsFly; }
    int32_t SmoothingWindowLag() const override { return 0; }
    int32_t SplineNCW() const override { return 0; }
    void SetCollectorState(qm::TDataCollectorState) override {}
    void ClearFlyJustEnded() override {}
};

// An ascent at 3 m a sample to 32 km with a jet near 11 km, swings of speed and direction and, when
// `noisy`, measurement noise; without noise the profile has long straight stretches, the case where the
// distance since the last point grows large.
std::vector<qm::zpUniPacket> Ascent(bool noisy) {
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0, 1);
    std::vector<qm::zpUniPacket> out;
    for (int i = 0; i < kSamples; ++i) {
        const double h = 150 + 3.0 * i;
        qm::zpUniPacket p = qm::ZeroRecord<qm::zpUniPacket>();
        p.HeightCorrected = h;
        p._hgp_cache_scrheight = -9999;
        p.valPressure = h <= 11000 ? 1013.25 * std::pow(1 - 2.25577e-5 * h, 5.25588)
                                   : 226.32 * std::exp(-(h - 11000) / 6341.6);
        p.Vwind = 6 + 0.0004 * h + 4 * std::sin(h / 2500) + 38 * std::exp(-std::pow((h - 11000) / 1800, 2)) +
                  (noisy ? 0.4 * noise(rng) : 0);
        p.VaPlainGrad = 230 + 0.003 * h + 40 * std::sin(h / 3500) + (noisy ? 1.5 * noise(rng) : 0);
        out.push_back(p);
    }
    return out;
}

// range(0): 1 noisy, 0 smooth; range(1): 1 every measured run starts over (no note), 0 it goes on.
void BM_WindPassesEarlyAndLate(benchmark::State& state) {
    const bool noisy = state.range(0) != 0;
    const bool startOver = state.range(1) != 0;
    const std::vector<qm::zpUniPacket> flight = Ascent(noisy);
    qm::TMeteoRecordsEnv env;
    FlyingOwner owner;
    double early = 0;
    double late = 0;
    for (auto _ : state) {
        qm::TMeteoDataRecords r(&env);
        r.Init();
        r.SetOwner(&owner);
        for (int i = 0; i < kSamples; ++i) {
            r.AddElemData(flight[static_cast<size_t>(i)]);
            const bool measured = i < kWindow || i >= kSamples - kWindow;
            if (measured && startOver) {
                for (const int id : {2, 3}) r.SpecPoints[static_cast<size_t>(id)].PassNote.reset();
            }
            const auto t0 = std::chrono::steady_clock::now();
            qm::SearchSpecPoints(r, 2, std::numeric_limits<int32_t>::max());
            qm::SearchSpecPoints(r, 3, std::numeric_limits<int32_t>::max());
            const double ns =
                std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
            if (i < kWindow) early += ns;
            if (i >= kSamples - kWindow) late += ns;
        }
        r.SetOwner(nullptr);
    }
    const double runs = static_cast<double>(state.iterations()) * kWindow;
    state.counters["early_ns"] = early / runs;
    state.counters["late_ns"] = late / runs;
    state.counters["late_over_early"] = late / early;
}
BENCHMARK(BM_WindPassesEarlyAndLate)
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
