// The stack of recently decoded packet copies and the bit vote that combines copies of one packet.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "meteocore/HardwareLayerCore/decoders/SondePackets.h"

namespace qm {

// One decoded copy: its bytes, the bits the slicer was unsure of, its own check and where it started.
struct TStackRecord {
    std::array<uint8_t, kMaxSondePacketBytes> packet{};
    std::array<uint8_t, kMaxSondePacketBytes> errmask{};
    bool crcvalid = false;
    int32_t errcnt = 0;
    int32_t normcnt = 0;
    int64_t tick = 0;  // absolute sample number of the packet start
};

// Newest-first ring of copies with a fixed capacity: pushing onto a full ring forgets the oldest copy,
// so a whole flight never grows it.
class TStackRecords {
  public:
    static constexpr size_t kCapacity = 101;

    TStackRecord& Push();
    // i = 0 is the newest copy.
    const TStackRecord& operator[](size_t i) const { return items_[(head_ + kCapacity - i) % kCapacity]; }
    size_t size() const { return count_; }
    void clear() { count_ = 0; }

  private:
    std::array<TStackRecord, kCapacity> items_{};
    size_t head_ = kCapacity - 1;
    size_t count_ = 0;
};

// The last few combined packets handed on. A damaged copy whose clock bytes read as an earlier second
// gathers that second's copies again; comparing with the newest output alone would hand the earlier
// packet on a second time. The preamble and sync are outside the check and are not compared.
class TRecentPackets {
  public:
    static constexpr size_t kKept = 8;
    bool Contains(std::span<const uint8_t> packet) const;
    void Add(std::span<const uint8_t> packet);
    void clear() { count_ = 0; }

  private:
    std::array<std::array<uint8_t, kMaxSondePacketBytes>, kKept> items_{};
    std::array<size_t, kKept> lengths_{};
    size_t next_ = 0;
    size_t count_ = 0;
};

// The bytes that name a packet (its number and sonde clock): copies that differ there carry different
// measurements and must not be voted together.
bool SamePacketIdentity(uint8_t type, std::span<const uint8_t> a, std::span<const uint8_t> b);

// Counted votes of one combination.
struct TBitVote {
    double agreement = 0;      // weighted agreement of the copies, 0 … 100 %
    double unmarkedShare = 0;  // votes of bits without an error mark among all votes, %
    size_t copies = 0;
    size_t ties = 0;  // bits whose votes were even (they combine as 0)
};

// Per-bit weighted majority of `copies` (indexes into the stack, newest first) over `length` bytes; ties
// give 0. `weight(record, byte, bit)` is the vote of one copy's bit.
template <class Weight>
TBitVote VoteCopies(const TStackRecords& stack, std::span<const size_t> copies, size_t length, Weight weight,
                    uint8_t* combined) {
    TBitVote v;
    v.copies = copies.size();
    double agreementSum = 0;
    double weightSum = 0;
    size_t unmarked = 0;
    size_t votes = 0;
    for (size_t byte = 0; byte < length; ++byte) {
        uint8_t out = 0;
        for (int bit = 0; bit < 8; ++bit) {
            double ones = 0;
            double zeros = 0;
            for (const size_t c : copies) {
                const TStackRecord& r = stack[c];
                const double w = weight(r, byte, bit);
                if ((r.packet[byte] >> bit) & 1U)
                    ones += w;
                else
                    zeros += w;
                ++votes;
                if (((r.errmask[byte] >> bit) & 1U) == 0) ++unmarked;
            }
            if (ones > zeros) out = static_cast<uint8_t>(out | (1U << bit));
            if (ones == zeros) ++v.ties;
            agreementSum += ones > zeros ? ones - zeros : zeros - ones;
            weightSum += ones + zeros;
        }
        combined[byte] = out;
    }
    v.agreement = weightSum > 0 ? 100.0 * agreementSum / weightSum : 0;
    v.unmarkedShare = votes > 0 ? 100.0 * static_cast<double>(unmarked) / static_cast<double>(votes) : 0;
    return v;
}

}  // namespace qm
