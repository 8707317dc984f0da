// Encoding and decoding of the compressed options file "config.dat".
#include "meteocore/config/OptionsFile.h"

#include <sodium.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>
#include <utility>

#include "meteocore/base/ByteStream.h"
#include "meteocore/base/Utf16.h"

namespace qm {

namespace {

// config.dat, little-endian:
//      0  i32   record count, each byte XOR-ed with header byte 37+i (bytes 37..40 lie in the filler)
//      4  u8[1024] random filler
//   1028  zlib stream (RFC 1950, default level) holding `count` records back to back:
//            u16  name length in bytes (2 x code units, at most 510)
//            u16[] name, UTF-16LE, no terminator
//            i32  type code 0..5 (None, String, Binary, Ordinal, Flag, Float)
//            i32  data length in bytes
//            u8   random filler 0..254, ignored on reading
//            u8[] value bytes: String UTF-16LE text, Binary raw, Ordinal i64, Flag u8, Float f64
constexpr size_t kHeaderSize = 1028;
// The four count bytes are XOR-ed with header bytes 37..40, which lie inside the random filler, so
// the reader takes the mask from the same file it unmasks; for example, count 3 with filler bytes
// 0x10,0,0,0 is stored as 0x13,0,0,0.
constexpr size_t kCountKeyOffset = 37;
// Smallest possible record: name length, type code, data length and filler byte, with an empty
// name and no data (11 bytes); it bounds how many records an inflated stream can hold.
constexpr size_t kMinRecordBytes = 2 + 4 + 4 + 1;
// 255 code units give 510 name bytes.
constexpr size_t kMaxNameBytes = 2 * kOptionNameUnits;
// The output buffer grows by 65536 bytes before each inflate call.
constexpr size_t kInflateChunk = 64u << 10;

// Calls inflateEnd on every way out of InflateRecordStream once inflateInit has succeeded,
// including each throw, so zlib's state is always released.
class InflateGuard {
  public:
    explicit InflateGuard(z_stream& zs) : zs_(zs) {}
    ~InflateGuard() { inflateEnd(&zs_); }
    InflateGuard(const InflateGuard&) = delete;
    InflateGuard& operator=(const InflateGuard&) = delete;

  private:
    z_stream& zs_;
};

// Inflates the record stream. A stream cut short yields what came before the cut, as a reader that
// pulls records one by one would see it; the record decoder then reports what is missing.
std::vector<uint8_t> InflateRecordStream(std::span<const uint8_t> in) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) throw OptionsFileError("zlib error: cannot start decompression");
    InflateGuard guard(zs);
    // zlib takes a non-const input pointer but never writes through it.
    zs.next_in = const_cast<Bytef*>(in.data());
    zs.avail_in = static_cast<uInt>(in.size());
    std::vector<uint8_t> out;
    for (;;) {
        const size_t before = out.size();
        out.resize(before + kInflateChunk);
        zs.next_out = out.data() + before;
        zs.avail_out = static_cast<uInt>(kInflateChunk);
        const int rc = inflate(&zs, Z_NO_FLUSH);
        out.resize(before + kInflateChunk - zs.avail_out);
        // The cap is checked after every chunk, so a stream that expands without end stops after
        // at most the cap plus one chunk.
        if (out.size() > kMaxOptionsInflatedBytes)
            throw OptionsFileError("zlib error: the record stream inflates to more than " +
                                   std::to_string(kMaxOptionsInflatedBytes) + " bytes");
        if (rc == Z_STREAM_END) break;
        // With a fresh 64 KiB output window, Z_BUF_ERROR means no input is left, so a truncated
        // stream returns what it inflated so far; bytes after Z_STREAM_END are never read.
        if (rc == Z_BUF_ERROR) break;  // input used up before the stream's end
        if (rc != Z_OK)
            throw OptionsFileError(std::string("zlib error: ") + (zs.msg != nullptr ? zs.msg : "code ") +
                                   (zs.msg != nullptr ? "" : std::to_string(rc)));
    }
    return out;
}

// Reports the record number counting from 1 and the record's starting offset in the inflated
// stream, not in the file.
[[noreturn]] void FailRecord(const std::string& reason, size_t record, size_t count, size_t offset,
                             const std::string& detail) {
    throw OptionsFileError(reason + " (record " + std::to_string(record + 1) + " of " +
                           std::to_string(count) + ", stream offset " + std::to_string(offset) + ")" +
                           (detail.empty() ? std::string() : ": " + detail));
}

// sodium_init returns 1 when already initialised, so repeated calls are harmless; only a negative
// result is a failure.
void EnsureSodium() {
    if (sodium_init() < 0) throw OptionsFileError("Header write error: no random source");
}

}  // namespace

std::string ortTypeToString(int id) {
    static constexpr std::array<const char*, 6> kNames = {"None",    "String", "Binary",
                                                          "Ordinal", "Flag",   "Float"};
    // Codes outside 0..5 read "None", the same as code 0.
    if (id < 0 || id >= static_cast<int>(kNames.size())) return "None";
    return kNames[static_cast<size_t>(id)];
}

std::u16string OptionName(std::string_view utf8Key) {
    std::u16string name = Utf8ToUtf16(utf8Key);
    // For example, a 300-unit key keeps 255 units, or 254 when unit 255 is a high surrogate, so
    // the pair is dropped whole.
    if (name.size() > kOptionNameUnits) {
        size_t keep = kOptionNameUnits;
        // Never keep the first half of a surrogate pair without its second half.
        if (name[keep - 1] >= 0xD800 && name[keep - 1] <= 0xDBFF) --keep;
        name.resize(keep);
    }
    return name;
}

std::vector<TCOptionsRecord> ParseOptionsFile(std::span<const uint8_t> file) {
    // The header must be complete before the count can be unmasked.
    if (file.size() < kHeaderSize)
        throw OptionsFileError("Can't read header: " + std::to_string(file.size()) + " of " +
                               std::to_string(kHeaderSize) + " bytes");
    std::array<uint8_t, 4> countBytes{};
    // XOR with the same filler bytes undoes the writer's masking.
    for (size_t i = 0; i < countBytes.size(); ++i)
        countBytes[i] = static_cast<uint8_t>(file[i] ^ file[kCountKeyOffset + i]);
    const int32_t headerCount = ByteReader(countBytes, "options header").i32("record count");
    if (headerCount < 0)
        throw OptionsFileError("Element data read error: negative record count " +
                               std::to_string(headerCount));

    const std::vector<uint8_t> stream = InflateRecordStream(file.subspan(kHeaderSize));
    ByteReader r(stream, "options stream");
    size_t count = 0;
    try {
        // The header count is trusted only when that many minimal records fit in the inflated
        // bytes; for example, a count of 1000 needs at least 11000 bytes, and fewer raise the
        // error below.
        count = r.checkedCount(static_cast<uint64_t>(headerCount), kMinRecordBytes, stream.size(),
                               "record count");
    } catch (const FormatError&) {
        throw OptionsFileError("Element data read error: header count " + std::to_string(headerCount) +
                               " is more than the " + std::to_string(stream.size()) +
                               " inflated bytes can hold");
    }

    std::vector<TCOptionsRecord> records;
    std::unordered_map<std::u16string, size_t> byName;
    for (size_t i = 0; i < count; ++i) {
        const size_t start = r.offset();
        // Tracks which part of the record is being read, so a FormatError from the reader is
        // reported under that part's reason.
        const char* stage = "Element data read error";
        TCOptionsRecord rec;
        try {
            const uint16_t nameBytes = r.u16("name length");
            // Names are UTF-16 code units, so an odd byte count or more than 510 bytes cannot be a
            // valid name.
            if (nameBytes % 2 != 0 || nameBytes > kMaxNameBytes)
                FailRecord("Element name length error", i, count, start,
                           std::to_string(nameBytes) + " bytes (even, at most " +
                               std::to_string(kMaxNameBytes) + ")");
            const auto name = r.bytes(nameBytes, "name");
            rec.name.reserve(nameBytes / 2u);
            // Each pair of bytes is one little-endian code unit.
            for (size_t k = 0; k + 1 < name.size(); k += 2)
                rec.name.push_back(static_cast<char16_t>(name[k] | (name[k + 1] << 8)));
            stage = "Element data type error";
            const int32_t type = r.i32("type code");
            if (type < ortNone || type > ortFloat)
                FailRecord("Element data type error", i, count, start, "type code " + std::to_string(type));
            rec.type = static_cast<uint8_t>(type);
            stage = "Element data read error";
            const int32_t length = r.i32("data length");
            // A negative length, or one above 16 MiB, is rejected before any value bytes are
            // copied.
            if (length < 0 || static_cast<size_t>(length) > kMaxOptionValueBytes)
                FailRecord("Element data read error", i, count, start,
                           "data length " + std::to_string(length));
            r.skip(1, "filler");
            const auto data = r.bytes(static_cast<size_t>(length), "data");
            rec.Data.assign(data.begin(), data.end());
        } catch (const FormatError& e) {
            FailRecord(stage, i, count, start, e.what());
        }
        // The first occurrence keeps its position and later ones overwrite its type and data; for
        // example, A=1, B, A=2 yields [A=2, B].
        const auto [it, added] = byName.try_emplace(rec.name, records.size());
        if (added) {
            records.push_back(std::move(rec));
        } else {
            records[it->second].type = rec.type;
            records[it->second].Data = std::move(rec.Data);
        }
    }
    return records;
}

OptionsFileImage BuildOptionsFile(std::span<const TCOptionsRecord> records) {
    EnsureSodium();
    ByteWriter w;
    int32_t count = 0;
    for (const TCOptionsRecord& rec : records) {
        // Empty values are not written, so the header count matches the records that follow, and
        // such a key is absent after the next load.
        if (rec.Data.empty()) continue;
        if (rec.Data.size() > static_cast<size_t>(INT32_MAX))
            throw OptionsFileError("Element write error: value too large");
        // Names longer than 255 units are cut here as well, and the length field gives the byte
        // count.
        const size_t units = std::min(rec.name.size(), kOptionNameUnits);
        w.u16(static_cast<uint16_t>(2 * units));
        for (size_t k = 0; k < units; ++k) w.u16(static_cast<uint16_t>(rec.name[k]));
        w.i32(rec.type);
        w.i32(static_cast<int32_t>(rec.Data.size()));
        // randombytes_uniform(255) yields 0..254, the filler range the reader skips.
        w.u8(static_cast<uint8_t>(randombytes_uniform(255)));
        w.bytes(rec.Data);
        ++count;
    }
    const std::vector<uint8_t> stream = w.take();

    OptionsFileImage image;
    uLongf packedSize = compressBound(static_cast<uLong>(stream.size()));
    image.bytes.resize(kHeaderSize + packedSize);
    const int rc = compress2(image.bytes.data() + kHeaderSize, &packedSize, stream.data(),
                             static_cast<uLong>(stream.size()), Z_DEFAULT_COMPRESSION);
    if (rc != Z_OK) throw OptionsFileError("Element write error: zlib code " + std::to_string(rc));
    image.bytes.resize(kHeaderSize + packedSize);

    // Fresh random header bytes are written on every save, so the count mask at bytes 37..40 also
    // changes on every save.
    randombytes_buf(image.bytes.data(), kHeaderSize);
    const auto c = static_cast<uint32_t>(count);
    // The count is masked last because it depends on the filler just drawn; bytes go lowest first,
    // matching the reader.
    for (size_t i = 0; i < 4; ++i)
        image.bytes[i] = static_cast<uint8_t>(((c >> (8 * i)) & 0xFFu) ^ image.bytes[kCountKeyOffset + i]);
    image.count = count;
    return image;
}

}  // namespace qm
