// The recovery file: named records of the flight in progress, raw or as one zlib stream, and the
// pair of alternating files a crashed workstation resumes from.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "meteocore/base/DateTime.h"

namespace qm {

// Record names are 32 UTF-16 units on the wire: at most 31 characters and a terminating zero.
inline constexpr size_t kRecoveryNameUnits = 32;
inline constexpr size_t kRecoveryNameBytes = kRecoveryNameUnits * 2;
// A reader refuses files of more records than this.
inline constexpr int32_t kRecoveryMaxRecords = 100;
// Neither a record nor a whole inflated body may exceed this (a 3-hour flight is about 10 MB).
inline constexpr size_t kRecoveryMaxBytes = size_t{256} << 20;
inline constexpr uint32_t kRecoveryEndMark1 = 0xFFAA0493u;
inline constexpr uint32_t kRecoveryEndMark2 = 0x017F5555u;

// The record names the collector's state travels under.
inline constexpr std::string_view kRecDataRecs = "dc.datarecs";
inline constexpr std::string_view kRecAtts = "dc.atts";
inline constexpr std::string_view kRecMdrr = "dc.mdrr";

// One named record with its owned data (`TRecordData`).
struct TRecordData {
    std::string Name;
    std::vector<uint8_t> Data;
    bool operator==(const TRecordData&) const = default;
};

// A list keeping at most one record per name: storing a name that exists replaces its data.
void PutRecord(std::vector<TRecordData>& list, std::string_view name, std::vector<uint8_t> data);

struct TRecoverySnapshot {
    TDateTime Time = 0;  // local date-time of the write, days
    std::vector<TRecordData> Records;
};

// Body layout (all little-endian):
//   0   i32  record count (0 .. 100)
//   4   f64  write time, local date-time in days
//   12  per record: 64 bytes name (UTF-16, zero-padded), u32 data length, data
//   ..  u32 0xFFAA0493, u32 0x017F5555  end mark
// File layout:
//   0   u8   1: the rest is one zlib stream of the body; 0: the body as is
//   1   ...  body
std::vector<uint8_t> EncodeRecoveryBody(const TRecoverySnapshot& snapshot);
std::vector<uint8_t> EncodeRecoveryFile(const TRecoverySnapshot& snapshot, bool compress);
// Throws FormatError naming what was wrong: a count outside 0..100, a length beyond the data, a
// missing or wrong end mark, bytes after it, a flag other than 0 or 1, a broken zlib stream.
TRecoverySnapshot DecodeRecoveryBody(std::span<const uint8_t> body);
TRecoverySnapshot DecodeRecoveryFile(std::span<const uint8_t> file);

// "recovery" + N + ".dat" in the folder.
std::filesystem::path RecoveryFilePath(const std::filesystem::path& folder, int n);

// What reading the pair of files found: the file chosen (0 or 1) and why each other one was refused.
struct TRecoveryLoad {
    std::optional<TRecoverySnapshot> Snapshot;
    int FileIndex = -1;
    std::array<std::string, 2> Refused;  // empty when the file was good or absent
    std::array<bool, 2> Present{};
};
// Reads recovery0.dat and recovery1.dat; the later write time wins, file 1 only when strictly later.
TRecoveryLoad LoadRecoveryPair(const std::filesystem::path& folder);

// Deletes recovery0.dat .. recovery3.dat; missing files are no error.
void DeleteRecoveryFiles(const std::filesystem::path& folder);

}  // namespace qm
