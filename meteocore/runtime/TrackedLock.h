// Tracked recursive locks with lock ids, and the trace of who holds what ("cslog.log").
#pragma once

#include <filesystem>
#include <mutex>
#include <string>

namespace qm {

// A recursive lock whose acquisitions are recorded by thread and lock id for the lock trace.
class TTrackedSection {
public:
    TTrackedSection() = default;
    TTrackedSection(const TTrackedSection&) = delete;
    TTrackedSection& operator=(const TTrackedSection&) = delete;
    ~TTrackedSection();

    std::recursive_timed_mutex& native() { return m_; }

private:
    std::recursive_timed_mutex m_;
};

// Records the acquisition, then enters.
void TrackedEnter(TTrackedSection& section, int lockId);
// Tries up to 6001 times, 1 ms apart; records and returns true on success.
bool TrackedTryEnter(TTrackedSection& section, int lockId);
// Records the release, then leaves; a release without a matching record is reported and still leaves.
void TrackedLeave(TTrackedSection& section, int lockId);

// Scoped TrackedEnter/TrackedLeave.
class TrackedLock {
public:
    TrackedLock(TTrackedSection& section, int lockId) : s_(section), id_(lockId) { TrackedEnter(s_, id_); }
    ~TrackedLock() { TrackedLeave(s_, id_); }
    TrackedLock(const TrackedLock&) = delete;
    TrackedLock& operator=(const TrackedLock&) = delete;

private:
    TTrackedSection& s_;
    int id_;
};

// The text dump of every tracked section that has records.
std::string DumpTrackedLocks();
// Writes the dump to a file ("cslog.log" in the current folder by default) and flushes the work log.
void WriteLockTrace(const std::filesystem::path& file = "cslog.log");
// A check asked at each record keeping whether to write the trace (the interface wires F8 held down).
void SetLockTraceTrigger(bool (*trigger)());

}  // namespace qm
