// Per-sample cost of the derived quantities while a generated flight is collected, at several flight
// lengths (a flat cost across lengths shows the work per sample does not grow with the flight), and the
// cost of one whole-profile recomputation (linear in the samples).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "meteocore/config/Options.h"
#include "meteocore/sounding/derived/ProfileProcessor.h"
#include "meteocore/sounding/math/Mathematics.h"
#include "meteocore/sounding/records/MeteoDataRecords.h"
#include "meteocore/sounding/windtables/WindLayerPerformer.h"
#include "tools/flightgen/FlightGenerator.h"

namespace {

using namespace qm;

class FlyingOwner : public IMeteoRecordsOwner {
  public:
    TDataCollectorState CollectorState() const override { return dcsFly; }
    int32_t SmoothingWindowLag() const override { return 0; }
    int32_t SplineNCW() const override { return 0; }
    void SetCollectorState(TDataCollectorState) override {}
    void ClearFlyJustEnded() override {}
};

// Everything one run needs: an options store in a temporary folder, the wind tables, the processor and
// the generated 3-hour flight.
struct Bench {
    Bench() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qm_bench_derived_XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) dir = pattern;
        options = std::make_unique<TOptions>("meteo", dir / "root", nullptr);
        TFlightGenParams fp;
        fp.seed = 7;
        fp.maxDurationSeconds = 3 * 3600;
        fp.burstHeight = 36000;
        flight = std::make_unique<TSyntheticFlight>(fp);
        const TEcefPoint st =
            latlontoXYZ(fp.stationHeight + fp.geoidUndulation, fp.stationLongitude, fp.stationLatitude);
        options->setflo(kOptStatEcefX, st.X);
        options->setflo(kOptStatEcefY, st.Y);
        options->setflo(kOptStatEcefZ, st.Z);
        options->setflo(kOptStatLat, fp.stationLatitude);
        options->setflo(kOptStatLon, fp.stationLongitude);
        options->setflo(kOptStatHeight, fp.stationHeight + fp.geoidUndulation);
        performer = std::make_unique<TWindLayerPerformer>(*options);
        TProfileServices services;
        services.GeoidCorrection = [](double, double) { return -14.0; };
        services.WindLayers = performer.get();
        processor = std::make_unique<TProfileProcessor>(*options, services);
        processor->ReloadHSelectionParams();
        env.Options = options.get();
        env.Processor = processor.get();
    }
    ~Bench() {
        processor.reset();
        performer.reset();
        options.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    std::unique_ptr<TMeteoDataRecords> Record() {
        auto r = std::make_unique<TMeteoDataRecords>(&env);
        r->Init();
        r->SetOwner(&owner);
        r->FStation.valPressure = 1000;
        return r;
    }

    // The collector's steps for one new sample, then the height-selected profile.
    void Feed(TMeteoDataRecords& d, TMeteoDataRecords& h, zpUniPacket p) {
        TProfileProcessor& pp = *processor;
        {
            TMeteoDataRecordsLock lock(d);
            p.filtHUMpers = p.SRC.valHUMpers_src;
            p.filtTEMPgrad_src = p.SRC.valTEMPgrad_src;
            p.SRC.flytime = d.Count() == 0 ? 0.0 : p.SRC.SpecTime - d.Data.front().SRC.SpecTime;
            const int32_t b = d.AddElemData(p);
            const int32_t len = pp.Params.ECEFSplineLength;
            if (d.Count() >= 3) {
                pp.DoFilterECEFsrc(d, b - len + 1, len, false);
                pp.DoFilterTelemetryProceed(d, b - len + 1, false, len);
            }
            pp.CorrentTempRadioactive(d, b);
            for (int32_t i = std::max(0, b + pp.Params.SplineNCW - len); i <= b; ++i)
                pp.RecalcNaviInfo(d, i, false);
        }
        pp.RecalcHData(d, h, false);
    }

    std::filesystem::path dir;
    std::unique_ptr<TOptions> options;
    std::unique_ptr<TSyntheticFlight> flight;
    std::unique_ptr<TWindLayerPerformer> performer;
    std::unique_ptr<TProfileProcessor> processor;
    FlyingOwner owner;
    TMeteoRecordsEnv env;
};

Bench& Shared() {
    static Bench b;
    return b;
}

constexpr int kMeasured = 200;

// The cost of the next kMeasured samples once n samples have been collected (8000: on the way down).
void BM_PerSampleAfter(benchmark::State& state) {
    Bench& b = Shared();
    const auto n = static_cast<size_t>(state.range(0));
    const std::vector<zpUniPacket>& packets = b.flight->Packets();
    if (packets.size() < n + kMeasured) {
        state.SkipWithError("flight too short");
        return;
    }
    auto base = b.Record();
    auto baseH = b.Record();
    for (size_t i = 0; i < n; ++i) b.Feed(*base, *baseH, packets[i]);
    for (auto _ : state) {
        state.PauseTiming();
        auto d = b.Record();
        auto h = b.Record();
        base->CopyTo(*d);
        baseH->CopyTo(*h);
        // The copies start with the running state the originals had.
        b.processor->RecalcWindGradients(*d);
        b.processor->RecalcWindGradients(*h);
        b.processor->RecalcHData(*d, *h, false);
        state.ResumeTiming();
        for (size_t i = n; i < n + kMeasured; ++i) b.Feed(*d, *h, packets[i]);
        state.PauseTiming();
        b.processor->Forget(*d);
        b.processor->Forget(*h);
        d.reset();
        h.reset();
        state.ResumeTiming();
    }
    b.processor->Forget(*base);
    b.processor->Forget(*baseH);
    state.SetItemsProcessed(state.iterations() * kMeasured);
    state.counters["s_per_sample"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kMeasured),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PerSampleAfter)->Arg(1000)->Arg(4000)->Arg(8000)->Unit(benchmark::kMillisecond);

// Re-smoothing and recomputing a whole profile of n samples, as after a launch correction or a load.
void BM_RecalcAll(benchmark::State& state) {
    Bench& b = Shared();
    const auto n = static_cast<size_t>(state.range(0));
    const std::vector<zpUniPacket>& packets = b.flight->Packets();
    auto d = b.Record();
    for (size_t i = 0; i < std::min(n, packets.size()); ++i) d->AddElemData(packets[i]);
    for (auto _ : state) b.processor->RecalcAll(*d);
    b.processor->Forget(*d);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(d->Count()));
}
BENCHMARK(BM_RecalcAll)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
