// Decoding speed and packet yield of every sonde type on ten minutes of synthesised telemetry.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "meteocore/HardwareLayerCore/decoders/DataDecoderLinein.h"
#include "meteocore/HardwareLayerCore/decoders/DecodedRecordList.h"
#include "meteocore/HardwareLayerCore/synth/SignalSynthesizer.h"
#include "tools/flightgen/FlightGenerator.h"

namespace {

using namespace qm;

// Ten minutes of telemetry, counted in seconds of the generated flight.
constexpr double kStreamSeconds = 600.0;
// The sound card's block: 100 ms of samples per telemetry call.
constexpr size_t kChunkSamples = 4800;

// Built once on first use and shared by all ten cases, so the flight is generated only once per
// process.
const std::vector<TSondeSample>& FlightSamples() {
    static const std::vector<TSondeSample> samples = [] {
        TFlightGenParams p;
        p.seed = 5;
        p.groundSeconds = 30;
        p.maxDurationSeconds = kStreamSeconds - 1;
        p.noise = TFlightNoise::None();
        const TSyntheticFlight flight(p);
        return SondeSamplesFromRecords(flight.Packets(), 20);
    }();
    return samples;
}

// args: sonde type, SNR in dB (0: clean).
void BM_DecodeTenMinutes(benchmark::State& state) {
    TSynthOptions o;
    o.type = static_cast<uint8_t>(state.range(0));
    o.snrDb = static_cast<double>(state.range(1));
    o.seed = 9;
    // Synthesis happens before the timed loop, so only decoding is measured.
    TSignalSynthesizer synth(o, FlightSamples());
    const std::vector<int8_t> stream = synth.All();
    const auto sent = static_cast<double>(synth.SentPackets().size());
    size_t records = 0;
    for (auto _ : state) {
        // A fresh list and decoder each iteration, so the count covers one pass over the stream.
        TDecodedRecordList list(0);
        TDataDecoderEnv env;
        env.Collector = &list;
        // No decoder thread: this thread drives decoding through the DecodeAvailable calls.
        env.StartThread = false;
        const auto decoder = TDataDecoderLinein::Create(o.type, env);
        for (size_t at = 0; at < stream.size(); at += kChunkSamples) {
            // The last block takes only what remains, so a stream of 4800·k + r samples ends with
            // an r-sample block.
            const size_t n = std::min(kChunkSamples, stream.size() - at);
            decoder->DataReceive(reinterpret_cast<const uint8_t*>(stream.data() + at), n);
            decoder->DecodeAvailable();
        }
        decoder->DecodeAvailable(true);
        records = list.Count;
        benchmark::DoNotOptimize(records);
    }
    // With kIsIterationInvariantRate the stream length is multiplied by the iterations and divided
    // by elapsed time; for example, 600 s decoded in 60 ms per iteration reports 10 000.
    state.counters["x_realtime"] =
        benchmark::Counter(synth.DurationSeconds(), benchmark::Counter::kIsIterationInvariantRate);
    // Records from the last iteration, as a percentage of the packets the synthesizer put in the
    // stream.
    state.counters["yield_pct"] = 100.0 * static_cast<double>(records) / sent;
    state.counters["packets_sent"] = sent;
}

// Types 1 to 5, each clean and at 3 dB SNR: ten cases, two iterations each.
BENCHMARK(BM_DecodeTenMinutes)
    ->ArgNames({"type", "snr_db"})
    ->ArgsProduct({{1, 2, 3, 4, 5}, {0, 3}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
