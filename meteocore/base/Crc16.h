// CRC-16 checks of the byte streams: MODBUS (service protocol, sondes) and UMB (weather-station bus).
#pragma once

#include <cstdint>
#include <span>

namespace qm {

// Initial 0xFFFF, reflected polynomial 0xA001, no final XOR; "123456789" gives 0x4B37.
uint16_t Crc16Modbus(std::span<const uint8_t> data, uint16_t crc = 0xFFFF);
// Initial 0xFFFF, reflected polynomial 0x8408, no final XOR; "123456789" gives 0x6F91.
uint16_t Crc16Umb(std::span<const uint8_t> data, uint16_t crc = 0xFFFF);

}  // namespace qm
