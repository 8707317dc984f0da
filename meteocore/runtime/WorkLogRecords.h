// The records of a ".qmsl" recording: header, system information, flight start, telemetry bit packing,
// the index of a recorded file and the dispatch of a replayed record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "meteocore/base/DateTime.h"

namespace qm {

inline constexpr uint32_t kWorkLogMagic = 0x44000005;
inline constexpr size_t kWorkLogHeaderSize = 17;
// The largest body the index accepts, and the largest record a replay decompresses (`Databuf`).
inline constexpr int32_t kWorkLogMaxIndexedZipLen = 1048576;
inline constexpr int32_t kWorkLogMaxReplayLen = 3000001;
// More bad headers than this and a recording is refused whole.
inline constexpr int kWorkLogMaxIndexErrors = 10;
// A bad header moves the index on by this many bytes.
inline constexpr size_t kWorkLogBadHeaderSkip = 18;

// Record types (`wlType`).
enum TWorkLogType : uint8_t {
    wlOldTelemetry = 2,      // older files: telemetry bytes, replayed like wlTelemetry
    wlSysInfo = 17,          // TWLRecordSysInfo at the start of every file
    wlStartData = 18,        // the flight-start record
    wlTunerState = 19,       // receiver state, 29 bytes
    wlTelemetry = 20,        // telemetry bytes as delivered
    wlPsuLine = 21,          // power-line reading, 33 bytes
    wlFft = 22,              // spectrum frame: 44-byte header and FFTCount bytes
    wlPackedTelemetry = 23,  // one bit per telemetry byte, most significant bit first
    wlSerialPort = 24,       // serial-port data
};

// "Информация о системе", "Предстартовые данные и настройки" or "Незвестный параметр".
std::string WorkLogTypeAsString(int type);

// A ".qmsl" file is records back to back, no file header:
//   0  u32 Magic     0x44000005
//   4  u32 Ticks     ms from the recorder's start to the moment the record was logged
//   8  u8  wlType    TWorkLogType
//   9  i32 zipLen    length of the body in the file
//  13  i32 unzipLen  length of the record data
//  17  body          the data as one zlib stream (maximum level), zipLen bytes
// In the ring buffer the same header travels with zipLen 0, followed by the unzipLen raw bytes.
#pragma pack(push, 1)
struct TWorkerLogRecordHeader {
    uint32_t Magic = kWorkLogMagic;
    uint32_t Ticks = 0;
    uint8_t wlType = 0;
    int32_t zipLen = 0;
    int32_t unzipLen = 0;
};
#pragma pack(pop)
static_assert(sizeof(TWorkerLogRecordHeader) == kWorkLogHeaderSize);
static_assert(offsetof(TWorkerLogRecordHeader, Ticks) == 4);
static_assert(offsetof(TWorkerLogRecordHeader, wlType) == 8);
static_assert(offsetof(TWorkerLogRecordHeader, zipLen) == 9);
static_assert(offsetof(TWorkerLogRecordHeader, unzipLen) == 13);

std::array<uint8_t, kWorkLogHeaderSize> EncodeWorkLogHeader(const TWorkerLogRecordHeader& h);
// Reads 17 bytes; the caller judges the values.
TWorkerLogRecordHeader DecodeWorkLogHeader(std::span<const uint8_t, kWorkLogHeaderSize> bytes);

// System information (type 17), 312 bytes; texts 8-bit in the workstation's code page, zero-terminated
// and zero-padded:
//    0 f64 SystemTime    local date-time      168 u8      CPUCores
//    8 38  CPUID                               169 13      CPUVendor
//   46 64  CPUName                             182 64      OSDescript
//  110 50  CPUIdent                            246 32      CompName
//  160 f64 CPUSpeedMHZ                         278 34      UserName
#pragma pack(push, 1)
struct TWLRecordSysInfo {
    double SystemTime = 0;
    char CPUID[38] = {};
    char CPUName[64] = {};
    char CPUIdent[50] = {};
    double CPUSpeedMHZ = 0;
    uint8_t CPUCores = 1;
    char CPUVendor[13] = {};
    char OSDescript[64] = {};
    char CompName[32] = {};
    char UserName[34] = {};
};
#pragma pack(pop)
static_assert(sizeof(TWLRecordSysInfo) == 312);
static_assert(offsetof(TWLRecordSysInfo, CPUID) == 8);
static_assert(offsetof(TWLRecordSysInfo, CPUName) == 46);
static_assert(offsetof(TWLRecordSysInfo, CPUIdent) == 110);
static_assert(offsetof(TWLRecordSysInfo, CPUSpeedMHZ) == 160);
static_assert(offsetof(TWLRecordSysInfo, CPUCores) == 168);
static_assert(offsetof(TWLRecordSysInfo, CPUVendor) == 169);
static_assert(offsetof(TWLRecordSysInfo, OSDescript) == 182);
static_assert(offsetof(TWLRecordSysInfo, CompName) == 246);
static_assert(offsetof(TWLRecordSysInfo, UserName) == 278);

std::vector<uint8_t> EncodeSysInfo(const TWLRecordSysInfo& r);
TWLRecordSysInfo DecodeSysInfo(std::span<const uint8_t> bytes);
// Puts UTF-8 text into an 8-bit field: Windows-1251, cut to `maxChars` and to the field less its zero.
void SetSysInfoText(char* field, size_t fieldSize, std::string_view utf8, size_t maxChars);
// The text of an 8-bit field up to its first zero, as UTF-8.
std::string SysInfoText(const char* field, size_t fieldSize);
// This machine's values (processor identification, names, system), at `now`.
TWLRecordSysInfo GatherSysInfo(TDateTime now);

// The flight-start record (type 18), 320 bytes:
//    0 u16[16] sonde serial (at most 6)       152 f64×3 station ECEF X, Y, Z
//   32 u16[16] sensor serial (at most 6)      176 f64  ground wind speed   184 f64 ground wind direction
//   64 u16[32] manufacturing date (at most 14) 192 f64  ground pressure   200 f64 ground temperature
//  128 f64×3 coefficients A, B, C             208 f64  ground humidity    216..319 zero
struct TWLFlightStartData {
    std::string SondeSerial;
    std::string SensorSerial;
    std::string MakeDate;
    double A = 0, B = 0, C = 0;
    double StationEcefX = 0, StationEcefY = 0, StationEcefZ = 0;
    double GroundWindSpeed = 0, GroundWindDirection = 0;
    double GroundPressure = 0, GroundTemperature = 0, GroundHumidity = 0;
};
inline constexpr size_t kWLFlightStartSize = 320;
#pragma pack(push, 1)
// The stored layout, for its offsets only: the codec writes field by field.
struct TWLFlightStartLayout {
    char16_t SondeSerial[16];
    char16_t SensorSerial[16];
    char16_t MakeDate[32];
    double A, B, C;
    double EcefX, EcefY, EcefZ;
    double WindSpeed, WindDirection, Pressure, Temperature, Humidity;
    uint8_t Reserved[104];
};
#pragma pack(pop)
static_assert(sizeof(TWLFlightStartLayout) == kWLFlightStartSize);
static_assert(offsetof(TWLFlightStartLayout, SensorSerial) == 32);
static_assert(offsetof(TWLFlightStartLayout, MakeDate) == 64);
static_assert(offsetof(TWLFlightStartLayout, A) == 128);
static_assert(offsetof(TWLFlightStartLayout, EcefX) == 152);
static_assert(offsetof(TWLFlightStartLayout, WindSpeed) == 176);
static_assert(offsetof(TWLFlightStartLayout, WindDirection) == 184);
static_assert(offsetof(TWLFlightStartLayout, Pressure) == 192);
static_assert(offsetof(TWLFlightStartLayout, Temperature) == 200);
static_assert(offsetof(TWLFlightStartLayout, Humidity) == 208);
static_assert(offsetof(TWLFlightStartLayout, Reserved) == 216);

std::vector<uint8_t> EncodeFlightStart(const TWLFlightStartData& d);
// Throws FormatError when fewer than 320 bytes are given.
TWLFlightStartData DecodeFlightStart(std::span<const uint8_t> bytes);

// Telemetry bit packing: a byte read as signed above 0 becomes 1, most significant bit first.
class TTelemetryBitPacker {
  public:
    // Packed bytes waiting before they are logged as one record.
    static constexpr size_t kRecordBytes = 2048;
    void Add(std::span<const uint8_t> telemetry);
    size_t PackedBytes() const { return ctelem_dsize; }
    // The whole packed bytes so far; the bits of an unfinished byte stay.
    std::vector<uint8_t> Take();

  private:
    uint32_t ctelem_bitcntr = 0;
    uint8_t ctelem_datab = 0;
    std::vector<uint8_t> ctelem_data;
    size_t ctelem_dsize = 0;
};
// Each bit becomes a byte: 100 for 1, 156 for 0.
std::vector<uint8_t> UnpackTelemetryBits(std::span<const uint8_t> packed);

// One zlib stream at the maximum level.
std::vector<uint8_t> CompressRecordData(std::span<const uint8_t> data);
// A whole record as it lies in a file: the header (its zipLen set) and the compressed body.
std::vector<uint8_t> EncodeWorkLogRecord(uint8_t type, uint32_t ticks, std::span<const uint8_t> data);
// Throws FormatError unless the body inflates to exactly `unzipLen` bytes.
std::vector<uint8_t> DecompressRecordData(std::span<const uint8_t> body, int32_t unzipLen);

// Random reads of a recording (a file, or bytes in memory).
class IRecordingSource {
  public:
    virtual ~IRecordingSource() = default;
    virtual uint64_t Size() const = 0;
    // Reads up to `count` bytes at `pos`; returns how many were read.
    virtual size_t ReadAt(uint64_t pos, uint8_t* into, size_t count) = 0;
};

class TMemoryRecordingSource final : public IRecordingSource {
  public:
    explicit TMemoryRecordingSource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    uint64_t Size() const override { return bytes_.size(); }
    size_t ReadAt(uint64_t pos, uint8_t* into, size_t count) override;

  private:
    std::span<const uint8_t> bytes_;
};

// A recording file opened for reading (close-on-exec); reads with pread, so several threads may share it.
class TFileRecordingSource final : public IRecordingSource {
  public:
    // Throws FileError when the file cannot be opened.
    explicit TFileRecordingSource(const std::filesystem::path& file);
    ~TFileRecordingSource() override;
    TFileRecordingSource(const TFileRecordingSource&) = delete;
    TFileRecordingSource& operator=(const TFileRecordingSource&) = delete;
    uint64_t Size() const override { return size_; }
    size_t ReadAt(uint64_t pos, uint8_t* into, size_t count) override;

  private:
    int fd_ = -1;
    uint64_t size_ = 0;
};

struct TWorkLogIndexEntry {
    TWorkerLogRecordHeader Header;
    uint64_t Position = 0;  // of the header
};

struct TWorkLogIndex {
    std::vector<TWorkLogIndexEntry> Records;
    int Errors = 0;
    bool Refused = false;        // more than kWorkLogMaxIndexErrors bad headers: no records
    bool TruncatedTail = false;  // the last record's body runs past the end of the file
};

// Reads the headers from the start through a 1 MiB window: a header with the magic and a body
// length 0..1 MiB that ends inside the file becomes an entry and its body is skipped; a bad header
// moves on 18 bytes and counts as an error. `progress` (percent) is told every 1000 headers.
TWorkLogIndex IndexRecording(IRecordingSource& source, const std::function<void(double)>& progress = {});

// The compressed body of an indexed record; throws FormatError when the file ends before it does.
std::vector<uint8_t> ReadRecordBody(IRecordingSource& source, const TWorkLogIndexEntry& entry);

// Where replayed records go: the hardware layer's replay entry points. Records are passed whole;
// the receiver decodes them.
class IWorkLogReplayTarget {
  public:
    virtual ~IWorkLogReplayTarget() = default;
    virtual void sim_TelemetryReceived(const uint8_t* buf, size_t dLen) = 0;
    virtual void sim_TunerChangeState(std::span<const uint8_t> newstate) = 0;
    virtual void sim_FFTCallBack(std::span<const uint8_t> FFTData) = 0;
    virtual void sim_PSULineCllBack(std::span<const uint8_t> LineInfo) = 0;
    virtual void sim_RSPortDataReceive(const uint8_t* buf, size_t dLen) = 0;
};

// Sends one record's data to the entry point of its type, by the length rules of each type; other
// types are ignored. An exception is reported as "Exception while simulating. Info: " + segment.
// Returns whether the record reached an entry point.
bool DispatchReplayedRecord(uint8_t type, std::span<const uint8_t> data, IWorkLogReplayTarget& target);

}  // namespace qm
