// Frame parser throughput and the client-side spectrum's cost. The station's peak is about 48 000
// telemetry bytes a second plus its state and spectrum frames (well under 200 kB/s): the parser must
// take at least 100 times that; the spectrum of a 256 KiB capture must stay well under the 100 ms
// between spectrum frames.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "meteocore/HardwareLayerCore/station/AdcPowerDensity.h"
#include "meteocore/HardwareLayerCore/station/ServiceProtocol.h"

namespace {

using namespace qm;

// One second of a busy station: telemetry in 4 800-byte messages, state and a spectrum capture.
std::vector<uint8_t> StationSecond() {
    std::vector<uint8_t> s;
    auto add = [&](const std::vector<uint8_t>& f) { s.insert(s.end(), f.begin(), f.end()); };
    std::mt19937 rng(1);
    std::vector<uint8_t> tlm(4800);
    for (int i = 0; i < 10; ++i) {
        for (auto& b : tlm) b = static_cast<uint8_t>(rng());
        add(EncodeSvcFrame(svcTelemetry, tlm));
    }
    add(EncodeSvcFrame(svcTunerState, EncodeTunerInfo({})));
    add(EncodeSvcFrame(svcPsuFlags, EncodePsuFlags({})));
    TPP2_FDAC_DATA c{4096, 0, 2000000, 250000, 200000, std::vector<uint8_t>(1280, 3)};
    for (int i = 0; i < 3; ++i) add(EncodeSvcFrame(svcAdcChunk, EncodeAdcChunk(c)));
    return s;
}

void ParseInPieces(benchmark::State& state, const std::vector<uint8_t>& bytes) {
    constexpr size_t kPiece = 4096;  // the client's socket read
    size_t frames = 0;
    for (auto _ : state) {
        TSvcFrameParser p;
        TSvcFrame f;
        for (size_t off = 0; off < bytes.size(); off += kPiece) {
            p.Feed(std::span(bytes).subspan(off, std::min(kPiece, bytes.size() - off)));
            while (p.Next(f)) ++frames;
        }
        benchmark::DoNotOptimize(frames);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_ParseValidFrames(benchmark::State& state) {
    std::vector<uint8_t> bytes;
    const auto second = StationSecond();
    for (int i = 0; i < 20; ++i) bytes.insert(bytes.end(), second.begin(), second.end());
    ParseInPieces(state, bytes);
}
BENCHMARK(BM_ParseValidFrames)->Unit(benchmark::kMillisecond);

// Garbage full of the magic's first byte, and of whole false magics, is the parser's slow case.
void BM_ParseGarbage(benchmark::State& state) {
    std::vector<uint8_t> bytes(1 << 20);
    std::mt19937 rng(2);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (i % 3 == 0) ? 0x47 : static_cast<uint8_t>(rng());
    for (size_t i = 0; i + 8 < bytes.size(); i += 997) {
        const uint8_t magic[] = {0x47, 0x5A, 0xAA, 0x0F, 0x00, 0x10};
        std::copy(std::begin(magic), std::end(magic), bytes.begin() + static_cast<std::ptrdiff_t>(i));
    }
    ParseInPieces(state, bytes);
}
BENCHMARK(BM_ParseGarbage)->Unit(benchmark::kMillisecond);

void BM_AdcSpectrum(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> s(n);
    std::mt19937 rng(3);
    for (auto& b : s) b = static_cast<uint8_t>(rng());
    const uint32_t clock = 2000000;
    for (auto _ : state) {
        auto r = SpectrumFromAdc(s, clock, 500000, 400000);
        benchmark::DoNotOptimize(r);
    }
}
// The largest capture (2^18) and a length of a large prime factor (3 * 87 383).
BENCHMARK(BM_AdcSpectrum)->Arg(1 << 18)->Arg(262149)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
