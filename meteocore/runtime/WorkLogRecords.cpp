// The records of a ".qmsl" recording: header, system information, flight start, telemetry bit packing,
// the index of a recorded file and the dispatch of a replayed record.
#include "meteocore/runtime/WorkLogRecords.h"

#include <cpuid.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "meteocore/base/AtomicFile.h"
#include "meteocore/base/ByteStream.h"
#include "meteocore/base/Cp1251.h"
#include "meteocore/base/Utf16.h"
#include "meteocore/runtime/Log.h"

namespace qm {

// Only wlSysInfo and wlStartData have names; every other type gets the default text.
std::string WorkLogTypeAsString(int type) {
    switch (type) {
        case wlSysInfo:
            return "Информация о системе";
        case wlStartData:
            return "Предстартовые данные и настройки";
        default:
            return "Незвестный параметр";
    }
}

// Little-endian fields at offsets 0, 4, 8, 9 and 13; the array is value-initialised, so any byte
// past offset 16 is zero.
std::array<uint8_t, kWorkLogHeaderSize> EncodeWorkLogHeader(const TWorkerLogRecordHeader& h) {
    std::array<uint8_t, kWorkLogHeaderSize> out{};
    auto put32 = [&out](size_t at, uint32_t v) {
        for (size_t i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put32(0, h.Magic);
    put32(4, h.Ticks);
    out[8] = h.wlType;
    put32(9, static_cast<uint32_t>(h.zipLen));
    put32(13, static_cast<uint32_t>(h.unzipLen));
    return out;
}

TWorkerLogRecordHeader DecodeWorkLogHeader(std::span<const uint8_t, kWorkLogHeaderSize> b) {
    auto get32 = [&b](size_t at) {
        uint32_t v = 0;
        for (size_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(b[at + i]) << (8 * i);
        return v;
    };
    TWorkerLogRecordHeader h;
    h.Magic = get32(0);
    h.Ticks = get32(4);
    h.wlType = b[8];
    // Read back as signed, so a stored length of 2^31 or more turns negative; IndexRecording and
    // ReadRecordBody refuse it.
    h.zipLen = static_cast<int32_t>(get32(9));
    h.unzipLen = static_cast<int32_t>(get32(13));
    return h;
}

// ---- system information ----

void SetSysInfoText(char* field, size_t fieldSize, std::string_view utf8, size_t maxChars) {
    // Converted to CP1251 before the cut, which counts one byte per character; the kept length is
    // the smallest of text, maxChars and fieldSize - 1. E.g. a 20-character name with maxChars 15
    // in a 16-byte field keeps 15 characters.
    std::string text = Utf8ToCp1251(utf8);
    text.resize(std::min({text.size(), maxChars, fieldSize - 1}));
    // Zero-filling the whole field leaves at least one terminating zero and no stale bytes behind
    // the text.
    std::memset(field, 0, fieldSize);
    std::memcpy(field, text.data(), text.size());
}

std::string SysInfoText(const char* field, size_t fieldSize) {
    // strnlen is bounded by the field, since a decoded field is copied raw and may have no
    // terminator.
    const size_t len = strnlen(field, fieldSize);
    return Cp1251ToUtf8(std::string_view(field, len));
}

// Each text field is written at its full size, padding included, so every record has the same
// length and DecodeSysInfo reads the same fields in the same order.
std::vector<uint8_t> EncodeSysInfo(const TWLRecordSysInfo& r) {
    ByteWriter w;
    auto text = [&w](const char* field, size_t size) {
        w.bytes(std::span(reinterpret_cast<const uint8_t*>(field), size));
    };
    w.f64(r.SystemTime);
    text(r.CPUID, sizeof(r.CPUID));
    text(r.CPUName, sizeof(r.CPUName));
    text(r.CPUIdent, sizeof(r.CPUIdent));
    w.f64(r.CPUSpeedMHZ);
    w.u8(r.CPUCores);
    text(r.CPUVendor, sizeof(r.CPUVendor));
    text(r.OSDescript, sizeof(r.OSDescript));
    text(r.CompName, sizeof(r.CompName));
    text(r.UserName, sizeof(r.UserName));
    return w.take();
}

TWLRecordSysInfo DecodeSysInfo(std::span<const uint8_t> bytes) {
    ByteReader r(bytes, "system information record");
    TWLRecordSysInfo s;
    auto text = [&r](char* field, size_t size, const char* name) {
        const auto b = r.bytes(size, name);
        std::memcpy(field, b.data(), size);
    };
    s.SystemTime = r.f64("SystemTime");
    text(s.CPUID, sizeof(s.CPUID), "CPUID");
    text(s.CPUName, sizeof(s.CPUName), "CPUName");
    text(s.CPUIdent, sizeof(s.CPUIdent), "CPUIdent");
    s.CPUSpeedMHZ = r.f64("CPUSpeedMHZ");
    s.CPUCores = r.u8("CPUCores");
    text(s.CPUVendor, sizeof(s.CPUVendor), "CPUVendor");
    text(s.OSDescript, sizeof(s.OSDescript), "OSDescript");
    text(s.CompName, sizeof(s.CompName), "CompName");
    text(s.UserName, sizeof(s.UserName), "UserName");
    return s;
}

namespace {

// The value of a "key : value" line of /proc/cpuinfo, empty when absent.
std::string CpuInfoValue(std::string_view key) {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        // Matches only at the start of a line; the first match wins, so on a multi-core machine
        // the first processor's line is used.
        if (line.compare(0, key.size(), key) != 0) continue;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        // Skips only spaces after the colon; a missing /proc/cpuinfo gives an empty result.
        size_t start = colon + 1;
        while (start < line.size() && line[start] == ' ') ++start;
        return line.substr(start);
    }
    return {};
}

}  // namespace

TWLRecordSysInfo GatherSysInfo(TDateTime now) {
    TWLRecordSysInfo s;
    s.SystemTime = now;
    std::string cpuid = "00000000-00000000-00000000-00000000";
    std::string vendor;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) != 0) {
        // Only the first two groups survive: "AAAAAAAA-BBBBBBBB-" is 18 characters, the EAX and
        // EBX of leaf 1 with a trailing dash.
        cpuid = fmt::format("{:08X}-{:08X}-{:08X}-{:08X}", a, b, c, d).substr(0, 18);
        unsigned v[4] = {};
        if (__get_cpuid(0, &v[0], &v[1], &v[2], &v[3]) != 0) {
            char name[13] = {};
            // Leaf 0 holds the 12-character vendor string in EBX, EDX, ECX, in that order; only
            // the first 5 characters are stored below.
            std::memcpy(name, &v[1], 4);
            std::memcpy(name + 4, &v[3], 4);
            std::memcpy(name + 8, &v[2], 4);
            vendor = name;
        }
        SetSysInfoText(
            s.CPUIdent, sizeof(s.CPUIdent),
            fmt::format("x86 Family {} Model {} Stepping {}", (a >> 8) & 0xF, (a >> 4) & 0xF, a & 0xF), 23);
    }
    SetSysInfoText(s.CPUID, sizeof(s.CPUID), cpuid, sizeof(s.CPUID) - 1);
    SetSysInfoText(s.CPUVendor, sizeof(s.CPUVendor), vendor, 5);
    SetSysInfoText(s.CPUName, sizeof(s.CPUName), CpuInfoValue("model name"), 31);
    // The kernel's own figure: measuring the counter would cost the start-up a 200 ms sleep.
    try {
        // stod throws on the empty string of a missing line, which the catch turns into 0.
        s.CPUSpeedMHZ = std::stod(CpuInfoValue("cpu MHz"));
    } catch (const std::exception&) {
        s.CPUSpeedMHZ = 0;
    }
    // hardware_concurrency may report 0, so the count is clamped to 1..255 to fit a byte.
    s.CPUCores = static_cast<uint8_t>(std::clamp(std::thread::hardware_concurrency(), 1u, 255u));
    utsname u{};
    // On failure the two fields stay as constructed.
    if (::uname(&u) == 0) {
        SetSysInfoText(s.OSDescript, sizeof(s.OSDescript), std::string(u.sysname) + " " + u.release, 31);
        SetSysInfoText(s.CompName, sizeof(s.CompName), u.nodename, 15);
    }
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_name != nullptr)
        SetSysInfoText(s.UserName, sizeof(s.UserName), pw->pw_name, 15);
    return s;
}

// ---- flight start ----

std::vector<uint8_t> EncodeFlightStart(const TWLFlightStartData& d) {
    ByteWriter w;
    // The serials are cut to 6 UTF-16 units and the date to 14 before being written into fixed
    // fields of 16, 16 and 32.
    WriteUtf16Fixed(w, CutToUtf16Units(d.SondeSerial, 6), 16);
    WriteUtf16Fixed(w, CutToUtf16Units(d.SensorSerial, 6), 16);
    WriteUtf16Fixed(w, CutToUtf16Units(d.MakeDate, 14), 32);
    for (double v : {d.A, d.B, d.C, d.StationEcefX, d.StationEcefY, d.StationEcefZ, d.GroundWindSpeed,
                     d.GroundWindDirection, d.GroundPressure, d.GroundTemperature, d.GroundHumidity})
        w.f64(v);
    // Zero padding brings every record to kWLFlightStartSize.
    w.zeros(kWLFlightStartSize - w.size());
    return w.take();
}

TWLFlightStartData DecodeFlightStart(std::span<const uint8_t> bytes) {
    ByteReader r(bytes, "flight-start record");
    // Checked up front so that a short record names its total length rather than whichever field
    // ran out; bytes after the last double are ignored.
    if (bytes.size() < kWLFlightStartSize)
        r.fail("length", fmt::format("{} bytes, {} expected", bytes.size(), kWLFlightStartSize));
    TWLFlightStartData d;
    d.SondeSerial = ReadUtf16Fixed(r, 16, "sonde serial");
    d.SensorSerial = ReadUtf16Fixed(r, 16, "sensor serial");
    d.MakeDate = ReadUtf16Fixed(r, 32, "manufacturing date");
    d.A = r.f64("A");
    d.B = r.f64("B");
    d.C = r.f64("C");
    d.StationEcefX = r.f64("station X");
    d.StationEcefY = r.f64("station Y");
    d.StationEcefZ = r.f64("station Z");
    d.GroundWindSpeed = r.f64("ground wind speed");
    d.GroundWindDirection = r.f64("ground wind direction");
    d.GroundPressure = r.f64("ground pressure");
    d.GroundTemperature = r.f64("ground temperature");
    d.GroundHumidity = r.f64("ground humidity");
    return d;
}

// ---- telemetry bits ----

void TTelemetryBitPacker::Add(std::span<const uint8_t> telemetry) {
    for (uint8_t byte : telemetry) {
        // Each input byte becomes one bit: 1 when it is positive as int8 (1..127), 0 for 0 and
        // 128..255. Bits enter from the right, so the first byte ends up in the top bit.
        ctelem_datab = static_cast<uint8_t>((ctelem_datab << 1) | (static_cast<int8_t>(byte) > 0 ? 1 : 0));
        if (++ctelem_bitcntr == 8) {
            // The buffer grows 1024 bytes at a time; ctelem_dsize, not the vector's size, marks
            // the end of the data.
            if (ctelem_dsize == ctelem_data.size()) ctelem_data.resize(ctelem_data.size() + 1024);
            // A byte is stored only after 8 bits; a partial byte stays in ctelem_datab and
            // ctelem_bitcntr and is finished by the next Add.
            ctelem_data[ctelem_dsize++] = ctelem_datab;
            ctelem_bitcntr = 0;
            ctelem_datab = 0;
        }
    }
}

std::vector<uint8_t> TTelemetryBitPacker::Take() {
    // Returns only complete bytes; resetting ctelem_dsize keeps the buffer, so later bytes
    // overwrite it from the start.
    std::vector<uint8_t> out(ctelem_data.begin(), ctelem_data.begin() + static_cast<ptrdiff_t>(ctelem_dsize));
    ctelem_dsize = 0;
    return out;
}

std::vector<uint8_t> UnpackTelemetryBits(std::span<const uint8_t> packed) {
    std::vector<uint8_t> out;
    out.reserve(packed.size() * 8);
    for (uint8_t byte : packed)
        for (int bit = 7; bit >= 0; --bit) out.push_back(((byte >> bit) & 1) != 0 ? 100 : 156);
    return out;
}

// ---- compression ----

std::vector<uint8_t> CompressRecordData(std::span<const uint8_t> data) {
    // compressBound gives the worst-case size; the buffer is trimmed to the real length after
    // compressing.
    uLongf len = compressBound(static_cast<uLong>(data.size()));
    std::vector<uint8_t> out(len);
    const int rc =
        compress2(out.data(), &len, data.data(), static_cast<uLong>(data.size()), Z_BEST_COMPRESSION);
    if (rc != Z_OK) throw std::runtime_error(fmt::format("zlib compress2 failed ({})", rc));
    out.resize(len);
    return out;
}

std::vector<uint8_t> EncodeWorkLogRecord(uint8_t type, uint32_t ticks, std::span<const uint8_t> data) {
    // The header is prepended after compressing because zipLen is known only then; Magic keeps
    // TWorkerLogRecordHeader's default.
    std::vector<uint8_t> body = CompressRecordData(data);
    TWorkerLogRecordHeader h;
    h.Ticks = ticks;
    h.wlType = type;
    h.zipLen = static_cast<int32_t>(body.size());
    h.unzipLen = static_cast<int32_t>(data.size());
    const auto head = EncodeWorkLogHeader(h);
    body.insert(body.begin(), head.begin(), head.end());
    return body;
}

std::vector<uint8_t> DecompressRecordData(std::span<const uint8_t> body, int32_t unzipLen) {
    // The length is checked before allocating, so a corrupt header cannot request an oversized
    // buffer.
    if (unzipLen < 0 || unzipLen > kWorkLogMaxReplayLen)
        throw FormatError("recording", 0, "unzipLen", fmt::format("length {} out of range", unzipLen));
    std::vector<uint8_t> out(static_cast<size_t>(unzipLen));
    uLongf len = static_cast<uLongf>(out.size());
    // uncompress refuses a null destination even for empty data.
    uint8_t dummy = 0;
    const int rc =
        uncompress(out.empty() ? &dummy : out.data(), &len, body.data(), static_cast<uLong>(body.size()));
    // The stream must inflate to exactly unzipLen bytes; longer or shorter output is refused.
    if (rc != Z_OK || len != out.size())
        throw FormatError("recording", 0, "body",
                          fmt::format("zlib stream does not inflate to {} bytes (code {})", unzipLen, rc));
    return out;
}

// ---- index ----

size_t TMemoryRecordingSource::ReadAt(uint64_t pos, uint8_t* into, size_t count) {
    // Reads past the end give 0, and a read that crosses the end is cut short.
    if (pos >= bytes_.size()) return 0;
    const size_t n = std::min<size_t>(count, bytes_.size() - static_cast<size_t>(pos));
    std::memcpy(into, bytes_.data() + pos, n);
    return n;
}

TFileRecordingSource::TFileRecordingSource(const std::filesystem::path& file) {
    fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw FileError(file, std::strerror(errno));
    struct stat st {};
    // The destructor does not run when the constructor throws, hence the close here.
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        throw FileError(file, "not a regular file");
    }
    // The size is taken once at open; growth of the file afterwards is not seen.
    size_ = static_cast<uint64_t>(st.st_size);
}

TFileRecordingSource::~TFileRecordingSource() {
    if (fd_ >= 0) ::close(fd_);
}

size_t TFileRecordingSource::ReadAt(uint64_t pos, uint8_t* into, size_t count) {
    size_t done = 0;
    while (done < count) {
        // pread may return fewer bytes than asked, so the loop keeps reading. EINTR is retried,
        // while 0 (end of file) or another error stops it with the count so far.
        const ssize_t n = ::pread(fd_, into + done, count - done, static_cast<off_t>(pos + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

// Reads 1 MiB windows and decodes headers from them, jumping over bodies without reading them.
// progress gets a percentage every 1000 headers and 100 at the end.
TWorkLogIndex IndexRecording(IRecordingSource& source, const std::function<void(double)>& progress) {
    constexpr size_t kWindow = 1u << 20;
    TWorkLogIndex index;
    const uint64_t size = source.Size();
    std::vector<uint8_t> window(kWindow);
    uint64_t windowPos = 0;
    size_t windowLen = 0;
    uint64_t pos = 0;
    size_t headers = 0;
    while (pos + kWorkLogHeaderSize <= size) {
        // The window is reloaded from pos whenever the next header is not wholly inside it.
        if (pos < windowPos || pos + kWorkLogHeaderSize > windowPos + windowLen) {
            windowPos = pos;
            windowLen = source.ReadAt(pos, window.data(), kWindow);
            // Fewer bytes than a header means the source ended early.
            if (windowLen < kWorkLogHeaderSize) break;
        }
        const auto h = DecodeWorkLogHeader(std::span<const uint8_t, kWorkLogHeaderSize>(
            window.data() + (pos - windowPos), kWorkLogHeaderSize));
        if (++headers % 1000 == 0 && progress)
            progress(100.0 * static_cast<double>(pos) / static_cast<double>(size));
        const bool good = h.Magic == kWorkLogMagic && h.zipLen >= 0 && h.zipLen <= kWorkLogMaxIndexedZipLen;
        if (!good) {
            // Past kWorkLogMaxIndexErrors bad headers the whole recording is refused and no
            // records are kept.
            if (++index.Errors > kWorkLogMaxIndexErrors) {
                index.Records.clear();
                index.Refused = true;
                return index;
            }
            // A bad header is stepped over by a fixed amount rather than a body length, which
            // cannot be trusted.
            pos += kWorkLogBadHeaderSkip;
            continue;
        }
        // The next header follows this header and its zipLen bytes.
        const uint64_t end = pos + kWorkLogHeaderSize + static_cast<uint64_t>(h.zipLen);
        if (end > size) {
            // What a stopped writer leaves: the last body cut short. Playable records stay.
            index.TruncatedTail = true;
            break;
        }
        index.Records.push_back({h, pos});
        pos = end;
    }
    if (progress) progress(100.0);
    return index;
}

std::vector<uint8_t> ReadRecordBody(IRecordingSource& source, const TWorkLogIndexEntry& entry) {
    const int32_t zipLen = entry.Header.zipLen;
    // Checked again because an entry need not come from IndexRecording.
    if (zipLen < 0 || zipLen > kWorkLogMaxIndexedZipLen)
        throw FormatError("recording", static_cast<size_t>(entry.Position), "zipLen",
                          fmt::format("length {} out of range", zipLen));
    std::vector<uint8_t> body(static_cast<size_t>(zipLen));
    const size_t got = source.ReadAt(entry.Position + kWorkLogHeaderSize, body.data(), body.size());
    // A short read means the body is not all there; it is refused rather than returned partial.
    if (got != body.size())
        throw FormatError("recording", static_cast<size_t>(entry.Position), "body",
                          fmt::format("{} of {} bytes present", got, body.size()));
    return body;
}

// ---- dispatch ----

bool DispatchReplayedRecord(uint8_t type, std::span<const uint8_t> data, IWorkLogReplayTarget& target) {
    // Set in each case before the call, so a caught exception's report names the record type it
    // came from.
    const char* segment = "";
    try {
        switch (type) {
            case wlOldTelemetry:
                segment = "Data segment: old telemetry record";
                target.sim_TelemetryReceived(data.data(), data.size());
                return true;
            case wlTunerState:
                segment = "Data segment: hal tuner state";
                // Records too short for the target are skipped with false before reaching it.
                if (data.size() <= 28) return false;
                target.sim_TunerChangeState(data);
                return true;
            case wlTelemetry:
                segment = "Data segment: hal telemetry";
                target.sim_TelemetryReceived(data.data(), data.size());
                return true;
            case wlPsuLine:
                segment = "Data segment: hal psu lines";
                if (data.size() <= 32) return false;
                target.sim_PSULineCllBack(data);
                return true;
            case wlFft: {
                segment = "Data segment: hal fft";
                if (data.size() < 44) return false;
                ByteReader r(data, "spectrum frame");
                r.skip(40, "header");
                const int32_t count = r.i32("FFTCount");
                // The 40-byte header plus the count field make 44 bytes, which count is added to
                // in 64 bits so a large count cannot wrap. E.g. 100 data bytes allow a count of at
                // most 56.
                if (count < 0 || static_cast<uint64_t>(count) + 44 > data.size()) return false;
                target.sim_FFTCallBack(data);
                return true;
            }
            case wlPackedTelemetry: {
                segment = "Data segment: hal telemetry bit-compressed";
                // Unpacked first, so the target gets the same one-byte-per-bit form as plain
                // telemetry.
                const std::vector<uint8_t> bytes = UnpackTelemetryBits(data);
                target.sim_TelemetryReceived(bytes.data(), bytes.size());
                return true;
            }
            case wlSerialPort:
                target.sim_RSPortDataReceive(data.data(), data.size());
                return true;
            default:
                return false;
        }
    } catch (const std::exception& e) {
        // Any exception from a target is reported and turns into a false return.
        QM_REPORT(fmt::format("Exception while simulating. Info: {}, {}", segment, e.what()));
    }
    return false;
}

}  // namespace qm
