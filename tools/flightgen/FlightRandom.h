// Seeded random streams of the flight generator, drawn the same way on every compiler and library.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>

namespace qm {

// One mt19937_64 stream per purpose, its seed mixed from the flight's seed and the purpose's number, so
// switching one kind of noise off leaves the others (and the true flight) exactly as they were. The
// distributions are written out here because the standard library's may differ between releases.
class TFlightRandom {
  public:
    TFlightRandom(uint64_t seed, uint64_t stream)
        : engine_(Mix(seed ^ Mix(stream + 0x9E3779B97F4A7C15ull))) {}

    // Uniform in [0, 1) from the top 53 bits.
    double Uniform() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }
    double Uniform(double lo, double hi) { return lo + (hi - lo) * Uniform(); }
    // Uniform integer in [lo, hi].
    int UniformInt(int lo, int hi) {
        return lo + static_cast<int>(Uniform() * static_cast<double>(hi - lo + 1));
    }
    // Standard normal by Box–Muller (one value per call; the pair's second half is dropped so a stream's
    // position never depends on earlier calls' parity).
    double Normal() {
        const double u1 = 1.0 - Uniform();  // (0, 1]
        const double u2 = Uniform();
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
    }
    double Normal(double mean, double sd) { return mean + sd * Normal(); }
    // Waiting time of a Poisson process with the given rate per second; infinite for a rate of 0.
    double Exponential(double ratePerSecond) {
        if (ratePerSecond <= 0) return std::numeric_limits<double>::infinity();
        return -std::log(1.0 - Uniform()) / ratePerSecond;
    }
    uint64_t Next() { return engine_(); }

    // SplitMix64 finaliser: spreads nearby seeds over the whole state space.
    static uint64_t Mix(uint64_t x) {
        x += 0x9E3779B97F4A7C15ull;
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        return x ^ (x >> 31);
    }

  private:
    std::mt19937_64 engine_;
};

// The purposes, each its own stream.
enum class TFlightStream : uint64_t {
    Atmosphere = 1,
    Motion = 2,
    Burst = 3,
    Gps = 4,
    Sensors = 5,
    Satellites = 6,
    SatelliteDrops = 7,
    FixLosses = 8,
    Dropouts = 9,
    Spikes = 10,
    Radio = 11,
};

inline TFlightRandom MakeFlightRandom(uint64_t seed, TFlightStream stream) {
    return TFlightRandom(seed, static_cast<uint64_t>(stream));
}

}  // namespace qm
