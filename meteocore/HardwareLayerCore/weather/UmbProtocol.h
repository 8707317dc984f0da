// The UMB weather-station bus: frame codec, the multi-channel online-data request and its answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qm {

inline constexpr uint8_t kUmbSOH = 0x01;
inline constexpr uint8_t kUmbSTX = 0x02;
inline constexpr uint8_t kUmbETX = 0x03;
inline constexpr uint8_t kUmbEOT = 0x04;
inline constexpr uint8_t kUmbVersion = 0x10;
inline constexpr uint8_t kUmbCmdOnlineDataMulti = 0x2F;
inline constexpr uint16_t kUmbAddrStation = 0x7001;  // WS-500 compact weather station
inline constexpr uint16_t kUmbAddrProgram = 0xF001;
inline constexpr size_t kUmbFrameOverhead = 12;  // frame size = L + 12
inline constexpr size_t kUmbMinFrame = 14;       // L = 2: command and its version only

// UMB frame, multi-byte numbers little-endian:
//   0 u8  SOH 01          7 u8  STX 02
//   1 u8  version 10      8 u8  command
//   2 u16 destination     9 u8  command version 10
//   4 u16 source         10 [L-2] payload
//   6 u8  L: bytes between STX and ETX, both excluded
//   8+L u8 ETX 03, 9+L u16 CRC-16/UMB over bytes 0..8+L, 11+L u8 EOT 04
struct TUmbFrame {
    uint16_t To = 0;
    uint16_t From = 0;
    uint8_t Command = 0;
    uint8_t CommandVersion = kUmbVersion;
    std::vector<uint8_t> Payload;  // at most 253 bytes
};

std::vector<uint8_t> EncodeUmbFrame(const TUmbFrame& f);

// Outcome of looking for a frame at the start of a buffer.
enum class TUmbScan { Frame, NeedMore, NoFrame };
// Checks the bytes at the start of `buf`: a whole valid frame (its size in `frameSize`), the start of one
// still arriving, or no frame here (the caller drops one byte and looks again).
TUmbScan ScanUmbFrame(std::span<const uint8_t> buf, size_t& frameSize, TUmbFrame* out);

// The request for the online data of several channels.
TUmbFrame MakeUmbOnlineDataRequest(std::span<const uint16_t> channels, uint16_t to = kUmbAddrStation,
                                   uint16_t from = kUmbAddrProgram);
// The channel numbers a request asks for; null when the payload does not hold them.
std::optional<std::vector<uint16_t>> UmbRequestedChannels(const TUmbFrame& f);

// UMB data types of a channel value.
enum TUmbDataType : uint8_t {
    umbU8 = 0x10,
    umbS8 = 0x11,
    umbU16 = 0x12,
    umbS16 = 0x13,
    umbU32 = 0x14,
    umbS32 = 0x15,
    umbFloat = 0x16,
    umbDouble = 0x17,
};

struct TUmbChannelValue {
    uint16_t Channel = 0;
    uint8_t SubStatus = 0;
    uint8_t Type = umbFloat;
    double Value = 0;
};

// Answer payload: u8 status, u8 channel count, per channel u8 sub-length n, u8 sub-status, u16 channel,
// u8 data type, n-4 bytes value.
struct TUmbOnlineData {
    uint8_t Status = 0;
    std::vector<TUmbChannelValue> Values;  // the valid entries read before the first bad or failed one
};
// Null when the frame is not an online-data answer.
std::optional<TUmbOnlineData> ParseUmbOnlineDataAnswer(const TUmbFrame& f);
// The answer frame of the station (values are sent in their Type).
TUmbFrame MakeUmbOnlineDataAnswer(uint8_t status, std::span<const TUmbChannelValue> values,
                                  uint16_t to = kUmbAddrProgram, uint16_t from = kUmbAddrStation);

}  // namespace qm
