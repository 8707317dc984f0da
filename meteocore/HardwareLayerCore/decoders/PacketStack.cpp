// The bounded stack of decoded copies and the packet identity used to group them.
#include "meteocore/HardwareLayerCore/decoders/PacketStack.h"

#include <algorithm>
#include <cstring>

namespace qm {

// The head moves before the write, so starting from kCapacity − 1 the first copy lands in slot 0.
// Once 101 copies are held, the slot taken is the oldest one. It is reset to an empty record
// before it is returned.
TStackRecord& TStackRecords::Push() {
    head_ = (head_ + 1) % kCapacity;
    if (count_ < kCapacity) ++count_;
    TStackRecord& r = items_[head_];
    r = TStackRecord{};
    return r;
}

// Only bytes from 4 onward are compared, so the preamble and sync are skipped. A stored packet
// must also have the same length. Packets shorter than 4 bytes never match.
bool TRecentPackets::Contains(std::span<const uint8_t> packet) const {
    for (size_t i = 0; i < count_; ++i) {
        if (lengths_[i] != packet.size() || packet.size() < 4) continue;
        if (std::memcmp(items_[i].data() + 4, packet.data() + 4, packet.size() - 4) == 0) return true;
    }
    return false;
}

// Bytes beyond kMaxSondePacketBytes are dropped. After 8 additions, each new packet overwrites the
// oldest one.
void TRecentPackets::Add(std::span<const uint8_t> packet) {
    const size_t n = std::min(packet.size(), kMaxSondePacketBytes);
    std::memcpy(items_[next_].data(), packet.data(), n);
    lengths_[next_] = n;
    next_ = (next_ + 1) % kKept;
    if (count_ < kKept) ++count_;
}

namespace {

// Bytes of the packet number and the sonde clock, per type.
std::span<const size_t> IdentityBytes(uint8_t type) {
    // The positions follow the layouts in SondePackets.h; for example, type 4 takes its packet
    // number (4) and day through milliseconds (7–11), passing over the address and length bytes.
    static constexpr size_t kN1Ublox[] = {4, 5, 6, 7, 8};
    static constexpr size_t kN1Navis[] = {4, 5, 6, 7};
    static constexpr size_t kKvorvan[] = {4, 5, 6, 7, 8};
    static constexpr size_t kDropsonde[] = {4, 7, 8, 9, 10, 11};
    static constexpr size_t kKvorvanNmea[] = {4, 5, 6, 7};
    switch (type) {
        case kSondeTypeN1Ublox:
            return kN1Ublox;
        case kSondeTypeN1Navis:
            return kN1Navis;
        case kSondeTypeKvorvan:
            return kKvorvan;
        case kSondeTypeDropsonde:
            return kDropsonde;
        case kSondeTypeKvorvanNmea:
            return kKvorvanNmea;
        // Type 0 and numbers outside the table give no bytes, so SamePacketIdentity compares
        // nothing and returns true.
        default:
            return {};
    }
}

}  // namespace

bool SamePacketIdentity(uint8_t type, std::span<const uint8_t> a, std::span<const uint8_t> b) {
    for (const size_t i : IdentityBytes(type)) {
        // An identity byte lying beyond either copy counts as a difference.
        if (i >= a.size() || i >= b.size()) return false;
        if (a[i] != b[i]) return false;
    }
    return true;
}

}  // namespace qm
