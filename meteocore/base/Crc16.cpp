// CRC-16/MODBUS and CRC-16 of the UMB bus, table driven.
#include "meteocore/base/Crc16.h"

#include <array>

namespace qm {

namespace {

// Table for a reflected CRC-16 with the given (reflected) polynomial.
constexpr std::array<uint16_t, 256> MakeTable(uint16_t poly) {
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) ? (crc >> 1) ^ poly : crc >> 1;
        t[i] = static_cast<uint16_t>(crc);
    }
    return t;
}

constexpr auto kModbusTable = MakeTable(0xA001);
constexpr auto kUmbTable = MakeTable(0x8408);

uint16_t Run(const std::array<uint16_t, 256>& table, std::span<const uint8_t> data, uint16_t crc) {
    for (const uint8_t b : data) crc = static_cast<uint16_t>((crc >> 8) ^ table[(crc ^ b) & 0xFFu]);
    return crc;
}

}  // namespace

uint16_t Crc16Modbus(std::span<const uint8_t> data, uint16_t crc) {
    return Run(kModbusTable, data, crc);
}
uint16_t Crc16Umb(std::span<const uint8_t> data, uint16_t crc) {
    return Run(kUmbTable, data, crc);
}

}  // namespace qm
