// Frames between the workstation and its watchdog companion.
#include "meteocore/runtime/WDProtocol.h"

#include <charconv>

#include "meteocore/base/ByteStream.h"
#include "meteocore/base/Utf16.h"

namespace qm {

// The host uses its child's pid, the companion its own getpid and a recovery instance its -WDID
// value, so all three derive the same name.
std::string WatchdogSocketName(int64_t companionId) {
    return "QMeteo watchdog " + std::to_string(companionId);
}

Frame WdFrame(uint32_t id, std::span<const uint8_t> payload) {
    ByteWriter w;
    w.reserve(4 + payload.size());
    w.u32(id);
    // An empty payload becomes one byte of value 1, the one-byte payload the control ids carry.
    if (payload.empty())
        w.u8(1);
    else
        w.bytes(payload);
    return w.take();
}

Frame WdAnnounceFrame(uint32_t pid) {
    ByteWriter w;
    w.u32(kWdAnnounce);
    w.u32(pid);
    return w.take();
}

Frame WdRecordFrame(uint32_t id, const TRecordData& record) {
    ByteWriter w;
    w.reserve(4 + kRecoveryNameBytes + record.Data.size());
    w.u32(id);
    // The name has a fixed width, so ParseWdRecord splits name and data without a length field;
    // the data runs to the end of the frame.
    WriteUtf16Fixed(w, record.Name, kRecoveryNameUnits);
    w.bytes(record.Data);
    return w.take();
}

TWdMessage ParseWdFrame(const Frame& frame) {
    ByteReader r(frame, "watchdog frame");
    TWdMessage m;
    m.Id = r.u32("id");
    const auto rest = r.bytes(r.remaining(), "payload");
    m.Payload.assign(rest.begin(), rest.end());
    return m;
}

TRecordData ParseWdRecord(std::span<const uint8_t> payload) {
    ByteReader r(payload, "watchdog record");
    TRecordData rec;
    rec.Name = ReadUtf16Fixed(r, kRecoveryNameUnits, "record name");
    const auto data = r.bytes(r.remaining(), "record data");
    rec.Data.assign(data.begin(), data.end());
    return rec;
}

// The whole string must be a number: "12x" and "" give -1, while "-5" gives -5, which the callers'
// > 0 checks reject.
int64_t SwitchAsId(const std::optional<std::string>& value) {
    if (!value) return -1;
    int64_t v = -1;
    const char* b = value->data();
    const char* e = b + value->size();
    const auto res = std::from_chars(b, e, v);
    if (res.ec != std::errc() || res.ptr != e) return -1;
    return v;
}

}  // namespace qm
