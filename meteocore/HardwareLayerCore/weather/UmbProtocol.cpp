// The UMB frame codec and the online-data request and answer.
#include "meteocore/HardwareLayerCore/weather/UmbProtocol.h"

#include <cstring>

#include "meteocore/base/ByteStream.h"
#include "meteocore/base/Crc16.h"

namespace qm {
namespace {

// Returns the value width of each UMB data type. 0 marks an unknown type: the parser then reads no
// value, and the encoder writes 4 bytes.
size_t TypeSize(uint8_t t) {
    switch (t) {
        case umbU8:
        case umbS8:
            return 1;
        case umbU16:
        case umbS16:
            return 2;
        case umbU32:
        case umbS32:
        case umbFloat:
            return 4;
        case umbDouble:
            return 8;
        default:
            return 0;
    }
}

// Assembles up to 8 bytes little-endian, so {0x34, 0x12} gives 0x1234. Any bytes past the eighth
// are ignored.
uint64_t LeValue(std::span<const uint8_t> b) {
    uint64_t v = 0;
    for (size_t i = 0; i < b.size() && i < 8; ++i) v |= uint64_t(b[i]) << (8 * i);
    return v;
}

// The narrowing casts reinterpret the low bits as the stated type: for umbS16, the bytes {0xFE,
// 0xFF} give 0xFFFE, which casts to -1. Float and double copy the bit pattern.
double ValueOf(uint8_t type, std::span<const uint8_t> b) {
    const uint64_t v = LeValue(b);
    switch (type) {
        case umbU8:
            return static_cast<uint8_t>(v);
        case umbS8:
            return static_cast<int8_t>(v);
        case umbU16:
            return static_cast<uint16_t>(v);
        case umbS16:
            return static_cast<int16_t>(v);
        case umbU32:
            return static_cast<uint32_t>(v);
        case umbS32:
            return static_cast<int32_t>(v);
        case umbFloat: {
            const uint32_t u = static_cast<uint32_t>(v);
            float f;
            std::memcpy(&f, &u, 4);
            return f;
        }
        case umbDouble: {
            double d;
            std::memcpy(&d, &v, 8);
            return d;
        }
        default:
            return 0;
    }
}

}  // namespace

std::vector<uint8_t> EncodeUmbFrame(const TUmbFrame& f) {
    // L counts the command, the command version and the payload. Because L is stored in one byte,
    // the payload must stay within 253 bytes. For example, an empty payload gives L = 2 and a
    // 14-byte frame.
    const size_t L = f.Payload.size() + 2;
    ByteWriter w;
    w.u8(kUmbSOH);
    w.u8(kUmbVersion);
    w.u16(f.To);
    w.u16(f.From);
    w.u8(static_cast<uint8_t>(L));
    w.u8(kUmbSTX);
    w.u8(f.Command);
    w.u8(f.CommandVersion);
    w.bytes(f.Payload);
    w.u8(kUmbETX);
    // The CRC covers every byte written so far, SOH through ETX. EOT follows the CRC.
    w.u16(Crc16Umb(w.data()));
    w.u8(kUmbEOT);
    return w.take();
}

// Fields are checked in arrival order. A buffer that is consistent so far returns NeedMore, and
// the first wrong byte returns NoFrame. frameSize stays 0 unless a whole frame is found.
TUmbScan ScanUmbFrame(std::span<const uint8_t> b, size_t& frameSize, TUmbFrame* out) {
    frameSize = 0;
    if (b.empty()) return TUmbScan::NeedMore;
    if (b[0] != kUmbSOH) return TUmbScan::NoFrame;
    if (b.size() < 2) return TUmbScan::NeedMore;
    if (b[1] != kUmbVersion) return TUmbScan::NoFrame;
    if (b.size() < 8) return TUmbScan::NeedMore;
    // An L below 2 cannot hold the command and its version.
    if (b[7] != kUmbSTX || b[6] < 2) return TUmbScan::NoFrame;
    const size_t L = b[6];
    const size_t size = L + kUmbFrameOverhead;
    // For example, L = 2 needs 14 bytes: ETX at 10, the CRC at 11 and 12, and EOT at 13.
    if (b.size() < size) return TUmbScan::NeedMore;
    if (b[8 + L] != kUmbETX || b[11 + L] != kUmbEOT) return TUmbScan::NoFrame;
    const uint16_t crc = static_cast<uint16_t>(b[9 + L] | b[10 + L] << 8);
    if (Crc16Umb(b.first(9 + L)) != crc) return TUmbScan::NoFrame;
    frameSize = size;
    if (out) {
        out->To = static_cast<uint16_t>(b[2] | b[3] << 8);
        out->From = static_cast<uint16_t>(b[4] | b[5] << 8);
        out->Command = b[8];
        out->CommandVersion = b[9];
        // The payload runs from byte 10 up to ETX, which is L - 2 bytes.
        out->Payload.assign(b.begin() + 10, b.begin() + static_cast<std::ptrdiff_t>(8 + L));
    }
    return TUmbScan::Frame;
}

// The payload is a count byte followed by each channel as a u16. For example, channels {100, 200}
// give the payload 02 64 00 C8 00, so L = 7 and the frame is 19 bytes.
TUmbFrame MakeUmbOnlineDataRequest(std::span<const uint16_t> channels, uint16_t to, uint16_t from) {
    TUmbFrame f;
    f.To = to;
    f.From = from;
    f.Command = kUmbCmdOnlineDataMulti;
    ByteWriter w;
    w.u8(static_cast<uint8_t>(channels.size()));
    for (uint16_t c : channels) w.u16(c);
    f.Payload = w.take();
    return f;
}

std::optional<std::vector<uint16_t>> UmbRequestedChannels(const TUmbFrame& f) {
    if (f.Command != kUmbCmdOnlineDataMulti || f.Payload.empty()) return std::nullopt;
    const size_t n = f.Payload[0];
    // The count byte must be backed by 2n channel bytes. Any trailing bytes beyond them are
    // ignored.
    if (f.Payload.size() < 1 + 2 * n) return std::nullopt;
    std::vector<uint16_t> out;
    for (size_t i = 0; i < n; ++i)
        out.push_back(static_cast<uint16_t>(f.Payload[1 + 2 * i] | f.Payload[2 + 2 * i] << 8));
    return out;
}

std::optional<TUmbOnlineData> ParseUmbOnlineDataAnswer(const TUmbFrame& f) {
    if (f.Command != kUmbCmdOnlineDataMulti || f.Payload.size() < 2) return std::nullopt;
    TUmbOnlineData d;
    d.Status = f.Payload[0];
    // A nonzero overall status returns that status with no values; the count is not read.
    if (d.Status != 0) return d;
    const size_t count = f.Payload[1];
    const std::span<const uint8_t> p(f.Payload);
    size_t pos = 2;
    for (size_t i = 0; i < count; ++i) {
        // An entry must fit in the payload, be at most 12 bytes and be valid; the first that is not ends
        // the reading.
        if (pos + 1 > p.size()) break;
        const size_t n = p[pos];
        // n counts the sub-status, the channel, the type and the value. 4 is the bare header, and
        // 12 allows an 8-byte double.
        if (n < 4 || n > 12 || pos + 1 + n > p.size()) break;
        TUmbChannelValue v;
        v.SubStatus = p[pos + 1];
        // A failed sub-status stops the reading, so valid channels after it are dropped.
        if (v.SubStatus != 0) break;
        v.Channel = static_cast<uint16_t>(p[pos + 2] | p[pos + 3] << 8);
        v.Type = p[pos + 4];
        const auto value = p.subspan(pos + 5, n - 4);
        const size_t need = TypeSize(v.Type);
        // An unknown type or a too-short value gives 0 but keeps the entry. For example, a float
        // entry has n = 8, with 4 value bytes.
        v.Value = need != 0 && value.size() >= need ? ValueOf(v.Type, value.first(need)) : 0;
        d.Values.push_back(v);
        pos += 1 + n;
    }
    return d;
}

TUmbFrame MakeUmbOnlineDataAnswer(uint8_t status, std::span<const TUmbChannelValue> values, uint16_t to,
                                  uint16_t from) {
    TUmbFrame f;
    f.To = to;
    f.From = from;
    f.Command = kUmbCmdOnlineDataMulti;
    ByteWriter w;
    w.u8(status);
    w.u8(static_cast<uint8_t>(values.size()));
    for (const auto& v : values) {
        // Unknown types take the default float branch below, so the 4 bytes declared here match
        // the bytes written.
        const size_t size = TypeSize(v.Type) == 0 ? 4 : TypeSize(v.Type);
        w.u8(static_cast<uint8_t>(4 + size));
        w.u8(v.SubStatus);
        w.u16(v.Channel);
        w.u8(v.Type);
        switch (v.Type) {
            case umbU8:
                w.u8(static_cast<uint8_t>(v.Value));
                break;
            case umbS8:
                w.i8(static_cast<int8_t>(v.Value));
                break;
            case umbU16:
                w.u16(static_cast<uint16_t>(v.Value));
                break;
            case umbS16:
                w.i16(static_cast<int16_t>(v.Value));
                break;
            case umbU32:
                w.u32(static_cast<uint32_t>(v.Value));
                break;
            case umbS32:
                w.i32(static_cast<int32_t>(v.Value));
                break;
            case umbDouble:
                w.f64(v.Value);
                break;
            default:
                w.f32(static_cast<float>(v.Value));
                break;
        }
    }
    f.Payload = w.take();
    return f;
}

}  // namespace qm
