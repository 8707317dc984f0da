// The NRZ demodulator of the type 1–2 sondes: sync search, bit slicing, clock tracking and stacking.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "meteocore/HardwareLayerCore/decoders/PacketStack.h"
#include "meteocore/HardwareLayerCore/decoders/SampleWindow.h"

namespace qm {

// Samples the sync search of types 1–2 looks at, and the fewest it needs (32 bits and one sample).
inline constexpr size_t kSirtalSearchSamples = 16001;
inline constexpr size_t kSirtalMinSamples = 641;

class TSirtalDemodulator {
  public:
    TSirtalDemodulator(uint8_t type, ISondePacketOutput& output);

    // One pass over the buffered samples: find a packet start, slice and check the packet, stack it.
    TDemodStep SirtalProcessNextPart(ISampleWindow& window);
    // Empties the stack and forgets the last combined packet.
    void ClearStack();

    uint8_t Type() const { return type_; }
    double FrameTicks() const { return FrameTicks_; }
    double ErrorStat() const { return ErrorStat_; }
    size_t StackedPckts() const { return PacketStack_.size(); }
    // Absolute sample number of the newest stacked copy, −1 when none was stacked yet.
    int64_t LastStackedTick() const { return lastStackedTick_; }
    const TDemodCounters& Counters() const { return counters_; }

  private:
    // Relative start of the best sync in x[0, count), or −1.
    int64_t FindSync(const int8_t* x, size_t count) const;
    void SliceBits(const int8_t* x, uint8_t* packet) const;
    void SirtalPacketStack(const uint8_t* packet, bool valid, int64_t tick);
    double PacketTicks() const { return 8.0 * static_cast<double>(P_) * FrameTicks_; }

    const uint8_t type_;
    const size_t P_;
    ISondePacketOutput& output_;
    std::array<int8_t, 32> syncLevels_{};  // +1 / −1 per sync bit
    double FrameTicks_ = 20.0;
    double ErrorStat_ = 0;
    TStackRecords PacketStack_;
    std::array<size_t, TStackRecords::kCapacity> selection_{};
    TRecentPackets recent_;  // the combined packets last handed on
    int64_t previousTick_ = -1;
    int64_t lastStackedTick_ = -1;
    TDemodCounters counters_;
    std::array<int8_t, kSirtalSearchSamples> m2kbuf{};
    std::array<int8_t, 12100> n1buf{};
};

}  // namespace qm
