// The recovery file codec and the choice between the two alternating files.
#include "meteocore/runtime/RecoveryFile.h"

#include <zlib.h>

#include "meteocore/base/AtomicFile.h"
#include "meteocore/base/ByteStream.h"
#include "meteocore/base/Utf16.h"

namespace qm {

// Names are cut to 31 UTF-16 units before the comparison, so two names that differ only beyond
// that point share one record; the search is linear and a new name goes at the end.
void PutRecord(std::vector<TRecordData>& list, std::string_view name, std::vector<uint8_t> data) {
    const std::string cut = CutToUtf16Units(name, kRecoveryNameUnits - 1);
    for (TRecordData& r : list)
        if (r.Name == cut) {
            r.Data = std::move(data);
            return;
        }
    list.push_back(TRecordData{cut, std::move(data)});
}

std::vector<uint8_t> EncodeRecoveryBody(const TRecoverySnapshot& snapshot) {
    // The fixed 20 bytes are 4 for the count, 8 for the time and 8 for the two end-mark words;
    // each record adds 64 name bytes, 4 length bytes and its data, so one record of 10 bytes gives
    // 98.
    size_t total = 20;
    for (const TRecordData& r : snapshot.Records) total += kRecoveryNameBytes + 4 + r.Data.size();
    ByteWriter w;
    w.reserve(total);
    w.i32(static_cast<int32_t>(snapshot.Records.size()));
    w.f64(snapshot.Time);
    for (const TRecordData& r : snapshot.Records) {
        WriteUtf16Fixed(w, r.Name, kRecoveryNameUnits);
        w.u32(static_cast<uint32_t>(r.Data.size()));
        w.bytes(r.Data);
    }
    w.u32(kRecoveryEndMark1);
    w.u32(kRecoveryEndMark2);
    return w.take();
}

std::vector<uint8_t> EncodeRecoveryFile(const TRecoverySnapshot& snapshot, bool compress) {
    std::vector<uint8_t> body = EncodeRecoveryBody(snapshot);
    std::vector<uint8_t> out;
    if (!compress) {
        out.reserve(body.size() + 1);
        out.push_back(0);
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }
    // compressBound gives the worst-case size, so compress2 has room; zlen comes back as the real
    // length and the buffer shrinks to the flag byte plus the stream.
    uLongf zlen = compressBound(static_cast<uLong>(body.size()));
    out.resize(1 + zlen);
    out[0] = 1;
    if (compress2(out.data() + 1, &zlen, body.data(), static_cast<uLong>(body.size()),
                  Z_DEFAULT_COMPRESSION) != Z_OK)
        throw FileError("recovery", "cannot compress the recovery data");
    out.resize(1 + zlen);
    return out;
}

namespace {

// Inflates one zlib stream that must end exactly at the end of the input and stay within the limit.
std::vector<uint8_t> InflateBody(std::span<const uint8_t> z) {
    z_stream s{};
    if (inflateInit(&s) != Z_OK) throw FormatError("recovery file", 1, "body", "cannot start inflating");
    std::vector<uint8_t> out;
    std::vector<uint8_t> chunk(256 * 1024);
    s.next_in = const_cast<Bytef*>(z.data());
    s.avail_in = static_cast<uInt>(z.size());
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        s.next_out = chunk.data();
        s.avail_out = static_cast<uInt>(chunk.size());
        rc = inflate(&s, Z_NO_FLUSH);
        // Each pass gets a fresh output chunk, so Z_BUF_ERROR here means the input ran out before
        // the stream ended.
        if (rc != Z_OK && rc != Z_STREAM_END) {
            // Offsets are given in file terms, so the flag byte is counted.
            const size_t at = 1 + s.total_in;
            inflateEnd(&s);
            throw FormatError(
                "recovery file", at, "body",
                rc == Z_BUF_ERROR ? "the compressed body is cut short" : "the compressed body is broken");
        }
        out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - s.avail_out));
        // The limit is checked after each chunk is appended, so the buffer can pass it by up to
        // one chunk before the throw.
        if (out.size() > kRecoveryMaxBytes) {
            inflateEnd(&s);
            throw FormatError("recovery file", 1, "body", "the inflated body is larger than allowed");
        }
    }
    const size_t left = s.avail_in;
    inflateEnd(&s);
    // With 100 input bytes and 3 left over, the error points at file offset 98, the first extra
    // byte.
    if (left != 0)
        throw FormatError("recovery file", z.size() + 1 - left, "body", "bytes after the compressed body");
    return out;
}

}  // namespace

TRecoverySnapshot DecodeRecoveryBody(std::span<const uint8_t> body) {
    ByteReader r(body, "recovery body");
    TRecoverySnapshot s;
    const int32_t count = r.i32("record count");
    // The count is checked before reserve, so a bad header cannot ask for a large allocation.
    if (count < 0 || count > kRecoveryMaxRecords)
        r.fail("record count",
               "count " + std::to_string(count) + " outside 0.." + std::to_string(kRecoveryMaxRecords));
    s.Time = r.f64("write time");
    s.Records.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        TRecordData rec;
        rec.Name = ReadUtf16Fixed(r, kRecoveryNameUnits, "record name");
        const uint32_t len = r.u32("record length");
        // The length passes checkedCount with the per-record limit before any data bytes are
        // taken.
        const size_t n = r.checkedCount(len, 1, kRecoveryMaxBytes, "record length");
        const auto data = r.bytes(n, "record data");
        rec.Data.assign(data.begin(), data.end());
        s.Records.push_back(std::move(rec));
    }
    if (r.u32("end mark") != kRecoveryEndMark1) r.fail("end mark", "wrong first end mark word");
    if (r.u32("end mark") != kRecoveryEndMark2) r.fail("end mark", "wrong second end mark word");
    // Both end-mark words and the exact end are required, so a body cut short or padded after its
    // records is refused.
    if (!r.atEnd()) r.fail("end mark", "bytes after the end mark");
    return s;
}

TRecoverySnapshot DecodeRecoveryFile(std::span<const uint8_t> file) {
    ByteReader r(file, "recovery file");
    const uint8_t flag = r.u8("compression flag");
    if (flag > 1) r.fail("compression flag", "flag " + std::to_string(flag) + " is neither 0 nor 1");
    // The u8 read succeeded, so at least one byte exists; an uncompressed body is decoded straight
    // from the input span.
    const auto rest = file.subspan(1);
    if (flag == 0) return DecodeRecoveryBody(rest);
    const std::vector<uint8_t> body = InflateBody(rest);
    return DecodeRecoveryBody(body);
}

std::filesystem::path RecoveryFilePath(const std::filesystem::path& folder, int n) {
    return folder / ("recovery" + std::to_string(n) + ".dat");
}

TRecoveryLoad LoadRecoveryPair(const std::filesystem::path& folder) {
    TRecoveryLoad load;
    std::array<std::optional<TRecoverySnapshot>, 2> files;
    for (int n = 0; n < 2; ++n) {
        const auto path = RecoveryFilePath(folder, n);
        std::error_code ec;
        // An error while checking existence counts as absent. Present is set before decoding, so a
        // file that fails keeps Present true and gets its reason in Refused.
        if (!std::filesystem::exists(path, ec)) continue;
        load.Present[static_cast<size_t>(n)] = true;
        try {
            const std::vector<uint8_t> bytes = ReadFileBytes(path, kRecoveryMaxBytes);
            files[static_cast<size_t>(n)] = DecodeRecoveryFile(bytes);
        } catch (const std::exception& e) {
            load.Refused[static_cast<size_t>(n)] = e.what();
        }
    }
    // With equal times file 0 is chosen. A file that failed to decode is never chosen; if neither
    // decoded, Snapshot stays empty and FileIndex stays -1.
    if (files[0] && (!files[1] || files[1]->Time <= files[0]->Time)) {
        load.Snapshot = std::move(files[0]);
        load.FileIndex = 0;
    } else if (files[1]) {
        load.Snapshot = std::move(files[1]);
        load.FileIndex = 1;
    }
    return load;
}

void DeleteRecoveryFiles(const std::filesystem::path& folder) {
    // Removal errors go into ec and are ignored, so every name is tried.
    for (int n = 0; n < 4; ++n) {
        std::error_code ec;
        std::filesystem::remove(RecoveryFilePath(folder, n), ec);
    }
}

}  // namespace qm
