// The state the binary message keeps between runs: the export counter of the bulletin heading and, per
// flight and message kind, the update sequence number that marks corrected retransmissions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qm {

class TMeteoDataRecords;

// What decides whether a flight's message changed: the fingerprint text and the samples it covers.
struct TBufrFingerprint {
    std::string text;         // stream size, "-md5-", digest
    int64_t sampleCount = 0;  // ascending samples fingerprinted
};

// The significant points, tropopauses and ascending samples of the records (the part at or below
// 100 hPa for a partial message). The caller holds the records' profile lock.
TBufrFingerprint BufrFingerprint(TMeteoDataRecords& mdr, bool partial);
// The flight's section in the counters file: the bit pattern of its start time and the message kind.
std::string BufrCounterSection(double collectStartTime, bool partial);

// The counters file, shared by every thread and process that makes messages: each call holds a process
// lock and a lock on a file beside it while it reads, changes and atomically rewrites it. Errors reading
// or writing are swallowed, giving the value reached so far.
class TBufrCounters {
  public:
    explicit TBufrCounters(std::filesystem::path file) : file_(std::move(file)) {}
    // SysDataDir()/workdata/bufrcounters.ini.
    static std::filesystem::path DefaultFile();

    // The stored counter plus one, 0 after 99999; stored back.
    int64_t NextExportCounter();
    // The stored update sequence (−1 when none), plus one when the fingerprint differs from the stored
    // one; on a change the new fingerprint and sequence are stored. The first message of a flight gets 0.
    int64_t UpdateSequence(const std::string& section, const TBufrFingerprint& fp);

    const std::filesystem::path& File() const { return file_; }

  private:
    std::filesystem::path file_;
};

}  // namespace qm
