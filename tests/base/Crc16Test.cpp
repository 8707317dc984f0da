// Tests of the CRC-16 checks against their published check values.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string_view>

#include "meteocore/base/Crc16.h"

namespace qm {
namespace {

std::span<const uint8_t> Bytes(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(Crc16, CheckValues) {
    EXPECT_EQ(Crc16Modbus(Bytes("123456789")), 0x4B37);
    EXPECT_EQ(Crc16Umb(Bytes("123456789")), 0x6F91);
    EXPECT_EQ(Crc16Modbus(Bytes("")), 0xFFFF);
    EXPECT_EQ(Crc16Umb(Bytes("")), 0xFFFF);
}

TEST(Crc16, ContinuesAcrossChunks) {
    const std::string_view all = "123456789";
    for (size_t cut = 0; cut <= all.size(); ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(Crc16Modbus(Bytes(all.substr(cut)), Crc16Modbus(Bytes(all.substr(0, cut)))), 0x4B37);
        EXPECT_EQ(Crc16Umb(Bytes(all.substr(cut)), Crc16Umb(Bytes(all.substr(0, cut)))), 0x6F91);
    }
}

TEST(Crc16, ModbusFrameWithItsCrcAppendedChecksToZero) {
    // Read holding registers request of slave 1; the CRC goes low byte first on the wire.
    const uint8_t frame[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A};
    const uint16_t crc = Crc16Modbus(frame);
    EXPECT_EQ(crc, 0xCDC5);
    const uint8_t withCrc[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD};
    EXPECT_EQ(Crc16Modbus(withCrc), 0);
}

}  // namespace
}  // namespace qm
