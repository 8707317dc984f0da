// The decoder classes of the Manchester-coded sondes (types 3–5): sync search, bit decision, stacking.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "meteocore/HardwareLayerCore/decoders/PacketStack.h"
#include "meteocore/HardwareLayerCore/decoders/SampleWindow.h"

namespace qm {

// Samples the sync search of types 3–5 looks at, and the fewest it needs.
inline constexpr size_t kManchesterSearchSamples = 24001;
inline constexpr size_t kManchesterMinSamples = 1337;

// Bit statistics of a combination: two vote counters per packet bit.
struct TPacketBitsStatistics {
    std::array<uint8_t, kMaxSondePacketBytes * 8> zeros{};
    std::array<uint8_t, kMaxSondePacketBytes * 8> ones{};
};

class TManchesterDecodeClass {
  public:
    TManchesterDecodeClass(uint8_t type, ISondePacketOutput& output);
    virtual ~TManchesterDecodeClass() = default;
    TManchesterDecodeClass(const TManchesterDecodeClass&) = delete;
    TManchesterDecodeClass& operator=(const TManchesterDecodeClass&) = delete;

    // Resets the clock, the stack and the pending header.
    void Create();
    void Destroy();
    // One pass: find a start or decode the pending packet, stack it and hand on a combined packet.
    // Returns Packet when a copy was taken from the buffer.
    TDemodStep InputData(ISampleWindow& window);
    bool InputDataTaken(ISampleWindow& window) { return InputData(window) == TDemodStep::Packet; }

    virtual std::string_view getRecorderName() const = 0;
    uint8_t Type() const { return type_; }
    double FrameTicks() const { return FrameTicks_; }
    double ErrorStat() const { return ErrorStat_; }
    size_t StackedPckts() const { return stack_.size(); }
    uint64_t NormalBitCounters() const { return NormalBitCounters_; }
    uint64_t ErrorBitCounters() const { return ErrorBitCounters_; }
    const TDemodCounters& Counters() const { return counters_; }

    // The stacking window, seconds.
    double PacketInerval = 2.0;

  private:
    int64_t FindSync(const int8_t* x, size_t count) const;
    void DecodeBits(const int8_t* x, TStackRecord& r);
    void StackAndVote(TStackRecord& r);
    size_t PacketSamples() const;

    const uint8_t type_;
    const size_t L_;
    ISondePacketOutput& output_;
    std::array<int8_t, 64> halfLevels_{};  // +1 / −1 per sync half-bit
    double FrameTicks_ = 20.0;             // samples per half-bit
    double ErrorStat_ = 0;
    uint64_t NormalBitCounters_ = 0;
    uint64_t ErrorBitCounters_ = 0;
    bool headerPending_ = false;
    size_t pendingLead_ = 0;
    int64_t pendingTick_ = 0;
    int64_t previousStart_ = -1;
    TStackRecords stack_;
    std::array<size_t, TStackRecords::kCapacity> selection_{};
    std::array<uint8_t, kMaxSondePacketBytes> LastValidPckt{};
    TRecentPackets recent_;  // the combined packets last handed on
    TDemodCounters counters_;
    std::array<int8_t, kManchesterSearchSamples> work_{};
};

// Type 3, 51 bytes.
class TKZRN1DecodeClass final : public TManchesterDecodeClass {
  public:
    explicit TKZRN1DecodeClass(ISondePacketOutput& output)
        : TManchesterDecodeClass(kSondeTypeKvorvan, output) {}
    std::string_view getRecorderName() const override { return "TKZRN1DecodeClass"; }
};

// Type 4, the dropsonde, 45 bytes.
class TDropsondeDecodeClass final : public TManchesterDecodeClass {
  public:
    explicit TDropsondeDecodeClass(ISondePacketOutput& output)
        : TManchesterDecodeClass(kSondeTypeDropsonde, output) {}
    std::string_view getRecorderName() const override { return "TDropsondeDecodeClass"; }
};

// Type 5, 48 bytes.
class TKZRN1NMEADecodeClass final : public TManchesterDecodeClass {
  public:
    explicit TKZRN1NMEADecodeClass(ISondePacketOutput& output)
        : TManchesterDecodeClass(kSondeTypeKvorvanNmea, output) {}
    std::string_view getRecorderName() const override { return "TKZRN1NMEADecodeClass"; }
};

}  // namespace qm
