// The sonde packet checks and the sonde type table look-ups.
#include "meteocore/HardwareLayerCore/decoders/SondePackets.h"

#include <cmath>
#include <utility>

#include "meteocore/base/Crc16.h"

namespace qm {

// A linear search of the six-row table; the pointer returned refers to the constexpr table itself.
const TSondeTypeInfo* SondeTypeInfo(uint8_t type) {
    for (const TSondeTypeInfo& info : kSondeTypes)
        if (info.Type == type) return &info;
    return nullptr;
}

// Type 0 is in the table but has coding None, so it is found yet not selectable.
bool IsSelectableSondeType(uint8_t type) {
    const TSondeTypeInfo* info = SondeTypeInfo(type);
    return info != nullptr && info->Coding != TSondeCoding::None;
}

// Bits are taken byte by byte in SyncBytes order; for example, LSB-first 0xFD sends
// 1,0,1,1,1,1,1,1.
std::array<uint8_t, 32> SyncBitsOnAir(const TSondeTypeInfo& info) {
    std::array<uint8_t, 32> bits{};
    for (size_t i = 0; i < 32; ++i) {
        const uint8_t byte = info.SyncBytes[i / 8];
        const size_t bit = info.LsbFirst ? i % 8 : 7 - i % 8;
        bits[i] = static_cast<uint8_t>((byte >> bit) & 1U);
    }
    return bits;
}

// Both sums wrap mod 256; for example, data {1, 2} gives a = 1, b = 1, then a = 3, b = 4, so the
// word is 0x0403.
uint16_t SirtalCRC16old(std::span<const uint8_t> data) {
    uint8_t a = 0;
    uint8_t b = 0;
    for (const uint8_t v : data) {
        a = static_cast<uint8_t>(a + v);
        b = static_cast<uint8_t>(b + a);
    }
    return static_cast<uint16_t>(b * 256 + a);
}

uint16_t SirtalCRC16(std::span<const uint8_t> data) {
    return Crc16Modbus(data);
}

// The covered range skips the four preamble and sync bytes and the two trailing check bytes, so
// the packet needs at least 6 bytes. SondePacketCheckOk only calls this after matching the table
// length.
uint16_t SondePacketCheckWord(uint8_t type, std::span<const uint8_t> packet) {
    const std::span<const uint8_t> covered = packet.subspan(4, packet.size() - 6);
    return type == kSondeTypeN1Ublox ? SirtalCRC16old(covered) : SirtalCRC16(covered);
}

bool SondePacketCheckOk(uint8_t type, std::span<const uint8_t> packet) {
    const TSondeTypeInfo* info = SondeTypeInfo(type);
    if (info == nullptr || info->PacketBytes == 0 || packet.size() != info->PacketBytes) return false;
    const size_t n = packet.size();
    // The carried word is little-endian: the low byte sits at n − 2.
    const auto carried = static_cast<uint16_t>(packet[n - 2] | (packet[n - 1] << 8));
    return carried == SondePacketCheckWord(type, packet);
}

// For example, bytes 12 34 56 78 become 78 56 34 12; a 3-byte value is left unchanged.
void ChangeBytesSequence(void* ptr, size_t len) {
    if (len != 2 && len != 4) return;
    auto* p = static_cast<uint8_t*>(ptr);
    for (size_t i = 0; i < len / 2; ++i) std::swap(p[i], p[len - 1 - i]);
}

}  // namespace qm
