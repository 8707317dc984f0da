// Tracked recursive locks with lock ids, and the trace of who holds what ("cslog.log").
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qm {

class TTrackedSection;

// One (thread, lock id) pair that holds or waits for a section.
struct TThreadCSLockingRecord {
    std::chrono::steady_clock::time_point TimeToStartLock;  // first acquisition of this pair
    int LockCount = 0;
    uint32_t Thread = 0;                      // Linux thread id
    std::shared_ptr<const std::string> Name;  // the thread-name slot at the first acquisition
    int ControlPointIndex = 0;                // the lock id the call site passed
};

// The records of one section.
struct TThreadCSLockingRecords {
    std::vector<TThreadCSLockingRecord> Recs;
    TTrackedSection* CSect = nullptr;
    int Count() const { return static_cast<int>(Recs.size()); }
};

// Guards one section's records: held for a few instructions, so a spin (yielding when it must wait)
// costs far less than a mutex on every tracked enter and leave.
class RecordLock {
  public:
    void lock() {
        while (busy_.exchange(true, std::memory_order_acquire)) {
            while (busy_.load(std::memory_order_relaxed)) std::this_thread::yield();
        }
    }
    void unlock() { busy_.store(false, std::memory_order_release); }

  private:
    std::atomic<bool> busy_{false};
};

// A recursive lock whose acquisitions are recorded by thread and lock id for the lock trace.
class TTrackedSection {
  public:
    TTrackedSection() { records_.CSect = this; }
    TTrackedSection(const TTrackedSection&) = delete;
    TTrackedSection& operator=(const TTrackedSection&) = delete;
    ~TTrackedSection();

    std::recursive_timed_mutex& native() { return m_; }
    // True when the calling thread holds the section (entered through TrackedEnter/TrackedTryEnter).
    bool HeldByCurrentThread() const {
        return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }

  private:
    friend struct LockTableAccess;
    friend void TrackedEnter(TTrackedSection&, int);
    friend bool TrackedTryEnter(TTrackedSection&, int);
    friend void TrackedLeave(TTrackedSection&, int);

    std::recursive_timed_mutex m_;
    // The holder and its depth, so a leave by a thread that does not hold the section is refused
    // instead of unlocking a mutex it does not own. Written only by the holder while it holds m_.
    std::atomic<std::thread::id> owner_{};
    int depth_ = 0;
    // Called with the mutex just acquired / about to be released by its holder.
    void NoteEntered() {
        if (depth_++ == 0) owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    void NoteLeaving() {
        if (--depth_ == 0) owner_.store(std::thread::id{}, std::memory_order_relaxed);
    }
    // Each section keeps its own records under its own small lock, so sections used by unrelated
    // threads (every TUBuffer) never contend on one process-wide lock; the process-wide table only
    // lists the sections and is taken once per section and by the dump.
    RecordLock recLock_;
    TThreadCSLockingRecords records_;
    std::atomic<bool> listed_{false};
};

// Records the acquisition, then enters.
void TrackedEnter(TTrackedSection& section, int lockId);
// Tries up to 6001 times, 1 ms apart; records and returns true on success.
bool TrackedTryEnter(TTrackedSection& section, int lockId);
// Records the release, then leaves; a release without a matching record is reported and still leaves.
void TrackedLeave(TTrackedSection& section, int lockId);
// Entries into tracked sections the calling thread holds now (a section entered twice counts twice):
// code that must not wait for the operator or the disk while holding a lock can check it is 0.
int TrackedLocksHeldByThisThread();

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

// The text dump of the lock table: every section that has been tracked, in order of first use, with
// the records it holds now ("\r\n" line breaks).
std::string DumpTrackedLocks();
// Writes the dump to a file ("cslog.log" in the current folder by default) and flushes the work log.
void WriteLockTrace(const std::filesystem::path& file = "cslog.log");
// A check asked at each record keeping whether to write the trace (the interface wires F8 held down).
void SetLockTraceTrigger(bool (*trigger)());

}  // namespace qm
