// Frames between the workstation and its watchdog companion, and the names they meet under.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meteocore/runtime/LocalSocket.h"
#include "meteocore/runtime/RecoveryFile.h"

namespace qm {

// Frame layout (little-endian):
//   0  u32 id
//   4  payload: 0xFF0001 u32 process id of the sender
//               0xFF0002, 0xFF0004: 64 bytes record name (UTF-16), then the record's data
//               0xFF0003, 0xFF0005, 0xFF0006, 0xFF0007: one byte
inline constexpr uint32_t kWdAnnounce = 0xFF0001;    // both: the sender announces itself
inline constexpr uint32_t kWdKeepRecord = 0xFF0002;  // host -> companion: keep this record
inline constexpr uint32_t kWdSendAll = 0xFF0003;     // new instance -> companion: send me everything
inline constexpr uint32_t kWdKeptRecord = 0xFF0004;  // companion -> new instance: one kept record
inline constexpr uint32_t kWdAllSent = 0xFF0005;     // companion -> new instance: all records sent
inline constexpr uint32_t kWdNormalExit = 0xFF0006;  // host -> companion: ending normally, end too
inline constexpr uint32_t kWdSnapshotDone =
    0xFF0007;  // host -> companion: the records sent form one snapshot

// Frames may carry a whole 3-hour profile.
inline constexpr size_t kWdMaxFrame = size_t{64} << 20;

// The socket a companion listens on: one per companion process.
std::string WatchdogSocketName(int64_t companionId);

Frame WdFrame(uint32_t id, std::span<const uint8_t> payload = {});
Frame WdAnnounceFrame(uint32_t pid);
Frame WdRecordFrame(uint32_t id, const TRecordData& record);

struct TWdMessage {
    uint32_t Id = 0;
    std::vector<uint8_t> Payload;
};
// Throws FormatError on a frame shorter than its id.
TWdMessage ParseWdFrame(const Frame& frame);
// The record of a 0xFF0002/0xFF0004 payload; throws FormatError when shorter than the name.
TRecordData ParseWdRecord(std::span<const uint8_t> payload);

// A switch value read as a 64-bit integer, -1 when it is absent or not a number.
int64_t SwitchAsId(const std::optional<std::string>& value);

}  // namespace qm
