// Shared helpers of the options store tests: log capture and hand-made options files (temporary folders
// and whole-file reads and writes come from tests/support/TempDir.h).
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "meteocore/base/Utf16.h"
#include "meteocore/runtime/Log.h"
#include "tests/support/TempDir.h"

namespace qm::test {

// Log files are UTF-16LE text (with or without a byte order mark); anything else is taken as UTF-8.
inline std::string LogText(const std::vector<uint8_t>& bytes) {
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE)
        return Utf16LeBytesToUtf8(std::span(bytes).subspan(2));
    if (bytes.size() >= 2 && bytes[1] == 0) return Utf16LeBytesToUtf8(bytes);
    return std::string(bytes.begin(), bytes.end());
}

inline std::string ErrorLogText() {
    const std::filesystem::path file = ErrorLogFileName();
    if (file.empty() || !std::filesystem::exists(file)) return {};
    return LogText(ReadBytes(file));
}

inline std::string WorkLogText() {
    return LogText(LoadWorkLog());
}

inline size_t CountOf(std::string_view text, std::string_view part) {
    size_t n = 0;
    for (size_t pos = text.find(part); pos != std::string_view::npos; pos = text.find(part, pos + 1)) ++n;
    return n;
}

// Sends the logs into a temporary folder for one test.
class LogCapture {
  public:
    explicit LogCapture(const std::filesystem::path& dir) {
        ResetLogsForTest();
        LogConfig config;
        config.workLogDir = dir;
        config.commandLine = "test_config";
        InitLogs(config);
    }
    ~LogCapture() { ResetLogsForTest(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
};

// A record laid out by hand, with fields that may contradict each other on purpose.
struct RawRecord {
    std::u16string name;
    int32_t type = 0;
    std::vector<uint8_t> data;
    std::optional<uint16_t> nameBytes;  // replaces 2 x name length
    std::optional<int32_t> dataLength;  // replaces data size
};

inline void PutLe(std::vector<uint8_t>& out, uint64_t v, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline std::vector<uint8_t> RecordStream(const std::vector<RawRecord>& records) {
    std::vector<uint8_t> s;
    for (const RawRecord& r : records) {
        PutLe(s, r.nameBytes.value_or(static_cast<uint16_t>(2 * r.name.size())), 2);
        for (const char16_t c : r.name) PutLe(s, c, 2);
        PutLe(s, static_cast<uint32_t>(r.type), 4);
        PutLe(s, static_cast<uint32_t>(r.dataLength.value_or(static_cast<int32_t>(r.data.size()))), 4);
        s.push_back(0xFE);
        s.insert(s.end(), r.data.begin(), r.data.end());
    }
    return s;
}

inline std::vector<uint8_t> Deflate(const std::vector<uint8_t>& raw) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> out(size);
    EXPECT_EQ(compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), Z_DEFAULT_COMPRESSION),
              Z_OK);
    out.resize(size);
    return out;
}

inline std::vector<uint8_t> Inflate(const std::vector<uint8_t>& packed) {
    z_stream zs{};
    EXPECT_EQ(inflateInit(&zs), Z_OK);
    std::vector<uint8_t> in = packed;
    zs.next_in = in.data();
    zs.avail_in = static_cast<uInt>(in.size());
    std::vector<uint8_t> out;
    uint8_t chunk[65536];
    int rc = Z_OK;
    while (rc == Z_OK) {
        zs.next_out = chunk;
        zs.avail_out = sizeof chunk;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.insert(out.end(), chunk, chunk + (sizeof chunk - zs.avail_out));
    }
    inflateEnd(&zs);
    EXPECT_EQ(rc, Z_STREAM_END);
    return out;
}

// The 1028-byte header: a filler pattern with non-zero bytes 37..40 and the count XOR-ed with them.
inline std::vector<uint8_t> Header(int32_t count) {
    std::vector<uint8_t> h(1028);
    for (size_t i = 0; i < h.size(); ++i) h[i] = static_cast<uint8_t>(i * 7 + 0x5B);
    const auto c = static_cast<uint32_t>(count);
    for (size_t i = 0; i < 4; ++i) h[i] = static_cast<uint8_t>(((c >> (8 * i)) & 0xFF) ^ h[37 + i]);
    return h;
}

inline std::vector<uint8_t> OptionsFileBytes(const std::vector<RawRecord>& records, int32_t count) {
    std::vector<uint8_t> file = Header(count);
    const std::vector<uint8_t> packed = Deflate(RecordStream(records));
    file.insert(file.end(), packed.begin(), packed.end());
    return file;
}

// The record count of a file as its header says.
inline int32_t HeaderCount(const std::vector<uint8_t>& file) {
    uint32_t c = 0;
    for (size_t i = 0; i < 4; ++i) c |= static_cast<uint32_t>(file[i] ^ file[37 + i]) << (8 * i);
    return static_cast<int32_t>(c);
}

inline void SetHeaderCount(std::vector<uint8_t>& file, int32_t count) {
    const auto c = static_cast<uint32_t>(count);
    for (size_t i = 0; i < 4; ++i) file[i] = static_cast<uint8_t>(((c >> (8 * i)) & 0xFF) ^ file[37 + i]);
}

inline std::vector<uint8_t> InflatedStreamOf(const std::vector<uint8_t>& file) {
    return Inflate(std::vector<uint8_t>(file.begin() + 1028, file.end()));
}

inline std::vector<uint8_t> U16Le(std::u16string_view s) {
    std::vector<uint8_t> out;
    for (const char16_t c : s) PutLe(out, c, 2);
    return out;
}

inline bool Contains(const std::vector<uint8_t>& hay, const std::vector<uint8_t>& needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

}  // namespace qm::test
