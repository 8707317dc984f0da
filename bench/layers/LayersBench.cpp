// The storm check of a three-hour flight (10 800 samples) whole and resumed from its cache, and the layer
// and METEO messages of that flight.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "meteocore/formats/LayerFormats.h"
#include "meteocore/formats/Meteo11Format.h"
#include "meteocore/sounding/records/MeteoDataRecords.h"
#include "tools/flightgen/FlightGenerator.h"

namespace {

constexpr int kSamples = 10800;

qm::TMeteoRecordsEnv gEnv;

// The collector's flight as its records see it.
class FlyingOwner final : public qm::IMeteoRecordsOwner {
  public:
    qm::TDataCollectorState CollectorState() const override { return qm::dcsFly; }
    int32_t SmoothingWindowLag() const override { return 0; }
    int32_t SplineNCW() const override { return 15; }
    void SetCollectorState(qm::TDataCollectorState) override {}
    void ClearFlyJustEnded() override {}
};
FlyingOwner gOwner;

std::unique_ptr<qm::TMeteoDataRecords> MakeFlight() {
    qm::TFlightGenParams p;
    p.seed = 3;
    p.ascentRate = 3.8;
    p.burstHeight = 33000;
    p.noise.dropoutsPerHour = 0;
    p.maxDurationSeconds = kSamples - 1;
    const qm::TSyntheticFlight flight(p);
    auto mdr = std::make_unique<qm::TMeteoDataRecords>(&gEnv);
    mdr->Init();
    mdr->Data = flight.Packets();
    mdr->HeightsChanged(0);
    mdr->DewPointsRecalc(0, mdr->Count(), true);
    mdr->FCollectStartTime = p.launchTimeUtc;
    mdr->FStation.valPressure = 1000;
    mdr->FStation.valTEMPgrad_radc = 15;
    mdr->FStation.filtHUMpers = 60;
    mdr->SetOwner(&gOwner);
    return mdr;
}

qm::TMeteoDataRecords& Flight() {
    // Kept to the end of the process: the records' lock bookkeeping is gone before static destructors run.
    static qm::TMeteoDataRecords* const flight = MakeFlight().release();
    return *flight;
}

// No wind reaches the limit below a limit above the flight: every check scans the whole ascent.
qm::TStormSettings NoStorm() {
    qm::TStormSettings s;
    s.speed = 500;
    s.topHeight = 100000;
    return s;
}

void BM_StormCheckWhole(benchmark::State& state) {
    qm::TMeteoDataRecords& mdr = Flight();
    for (auto _ : state) benchmark::DoNotOptimize(qm::StormCanExport(&mdr, NoStorm(), nullptr));
}
BENCHMARK(BM_StormCheckWhole);

void BM_StormCheckResumed(benchmark::State& state) {
    qm::TMeteoDataRecords& mdr = Flight();
    qm::TStormScanCache cache;
    qm::StormCanExport(&mdr, NoStorm(), &cache);
    for (auto _ : state) benchmark::DoNotOptimize(qm::StormCanExport(&mdr, NoStorm(), &cache));
}
BENCHMARK(BM_StormCheckResumed);

void BM_LayerWindMessage(benchmark::State& state) {
    qm::TMeteoDataRecords& mdr = Flight();
    for (auto _ : state) {
        std::vector<uint8_t> out;
        benchmark::DoNotOptimize(qm::LayerWindExportToStream(&mdr, out, qm::TLayerWindSettings{}));
    }
}
BENCHMARK(BM_LayerWindMessage)->Unit(benchmark::kMillisecond);

void BM_Meteo11Message(benchmark::State& state) {
    qm::TMeteoDataRecords& mdr = Flight();
    for (auto _ : state) {
        std::vector<uint8_t> out;
        benchmark::DoNotOptimize(
            qm::Meteo11ExportToStream(&mdr, out, qm::TMeteo11Kind::Averaged, qm::TMeteo11Settings{}));
    }
}
BENCHMARK(BM_Meteo11Message)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
