// The demodulators' view of the received samples and what they hand on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qm {

// Samples from a read marker that moves only when a demodulator says so.
class ISampleWindow {
  public:
    virtual ~ISampleWindow() = default;
    virtual size_t Available() = 0;
    // Copies up to n samples from the marker without moving it; returns how many.
    virtual size_t Peek(int8_t* dst, size_t n) = 0;
    virtual void Advance(size_t n) = 0;
    // Absolute number of the sample at the marker.
    virtual int64_t Marker() const = 0;
};

// Receives each combined packet that passed its check (the bytes are valid during the call only).
class ISondePacketOutput {
  public:
    virtual ~ISondePacketOutput() = default;
    virtual void PacketCombined(uint8_t type, std::span<const uint8_t> packet, int64_t tick,
                                double errorStat) = 0;
};

// What one demodulator pass did.
enum class TDemodStep : uint8_t {
    NeedSamples,  // nothing more to do until more samples arrive
    Consumed,     // samples were searched or a copy failed; call again
    Packet,       // a copy was decoded and stacked
};

// Per-decoder outcome counters (cheap; shown on the station state page later).
struct TDemodCounters {
    uint64_t syncs = 0;          // packet starts found
    uint64_t checkedCopies = 0;  // copies whose own check passed
    uint64_t failedCopies = 0;   // copies whose own check failed
    uint64_t combined = 0;       // combined packets handed on
};

}  // namespace qm
