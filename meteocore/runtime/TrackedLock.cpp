// Tracked recursive locks: record keeping per (thread, lock id), the try-enter loop and the lock trace dump.
#include "meteocore/runtime/TrackedLock.h"

#include <fmt/format.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "meteocore/runtime/Log.h"
#include "meteocore/runtime/MainThread.h"

namespace qm {

// The process-wide list of sections that have been tracked, guarded by its own plain lock.
struct LockTableAccess {
    std::mutex lock;
    std::vector<TTrackedSection*> sections;

    static LockTableAccess& Get() {
        // Leaked on purpose: sections may die during static destruction.
        static auto* t = new LockTableAccess;
        return *t;
    }

    void list(TTrackedSection& s) {
        std::lock_guard lk(lock);
        if (!s.listed_.load(std::memory_order_relaxed)) {
            sections.push_back(&s);
            s.listed_.store(true, std::memory_order_release);
        }
    }

    void unlist(TTrackedSection& s) {
        if (!s.listed_.load(std::memory_order_acquire)) return;
        std::lock_guard lk(lock);
        std::erase(sections, &s);
    }

    static RecordLock& recLock(TTrackedSection& s) { return s.recLock_; }
    static TThreadCSLockingRecords& records(TTrackedSection& s) { return s.records_; }
    static bool listed(TTrackedSection& s) { return s.listed_.load(std::memory_order_acquire); }
};

namespace {

std::atomic<bool (*)()> traceTrigger{nullptr};
// The trace flushes the work log, whose staging buffer is itself tracked: no trace from inside a trace.
thread_local bool writingTrace = false;
thread_local int heldByThisThread = 0;

// The held time is shown in milliseconds: the coarse clock (a few ms resolution) is enough and costs
// a fraction of the precise one on every first acquisition.
std::chrono::steady_clock::time_point CoarseNow() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return std::chrono::steady_clock::time_point(std::chrono::seconds(ts.tv_sec) +
                                                 std::chrono::nanoseconds(ts.tv_nsec));
}

void CheckTraceTrigger() {
    bool (*trigger)() = traceTrigger.load(std::memory_order_relaxed);
    if (trigger == nullptr || writingTrace || !trigger()) return;
    WriteLockTrace();
}

void NoteAcquire(TTrackedSection& section, int lockId) {
    CheckTraceTrigger();
    auto& table = LockTableAccess::Get();
    if (!LockTableAccess::listed(section)) table.list(section);
    const uint32_t tid = CurrentThreadId();
    std::lock_guard lk(LockTableAccess::recLock(section));
    auto& recs = LockTableAccess::records(section).Recs;
    for (auto& r : recs) {
        if (r.Thread == tid && r.ControlPointIndex == lockId) {
            ++r.LockCount;
            return;
        }
    }
    // Grown by 10 as the table of the old lock trace was.
    if (recs.size() == recs.capacity()) recs.reserve(recs.size() + 10);
    recs.push_back({CoarseNow(), 1, tid, CurrentThreadNameShared(), lockId});
}

// Returns false when the thread holds no record for this lock id.
bool NoteRelease(TTrackedSection& section, int lockId) {
    CheckTraceTrigger();
    const uint32_t tid = CurrentThreadId();
    std::shared_ptr<const std::string> dropped;  // released after the record lock
    std::lock_guard lk(LockTableAccess::recLock(section));
    auto& recs = LockTableAccess::records(section).Recs;
    for (size_t i = 0; i < recs.size(); ++i) {
        auto& r = recs[i];
        if (r.Thread != tid || r.ControlPointIndex != lockId) continue;
        if (--r.LockCount <= 0) {
            dropped = std::move(r.Name);
            if (i + 1 != recs.size()) r = std::move(recs.back());
            recs.pop_back();
        }
        return true;
    }
    return false;
}

// How long a lock has been held, as "hh:nn:ss.zzz" (hours are not wrapped at a day).
std::string FormatHeldTime(std::chrono::steady_clock::duration held) {
    const auto ms =
        std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(held).count());
    return fmt::format("{:02}:{:02}:{:02}.{:03}", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
}

}  // namespace

TTrackedSection::~TTrackedSection() {
    LockTableAccess::Get().unlist(*this);
}

void TrackedEnter(TTrackedSection& section, int lockId) {
    NoteAcquire(section, lockId);
    section.native().lock();
    section.NoteEntered();
    ++heldByThisThread;
}

bool TrackedTryEnter(TTrackedSection& section, int lockId) {
    constexpr int kAttempts = 6001;
    for (int i = 0; i < kAttempts; ++i) {
        if (section.native().try_lock()) {
            section.NoteEntered();
            ++heldByThisThread;
            NoteAcquire(section, lockId);
            return true;
        }
        if (i + 1 < kAttempts) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

void TrackedLeave(TTrackedSection& section, int lockId) {
    if (!NoteRelease(section, lockId)) QM_REPORT(fmt::format("CS Unlock without locking: LockID={}", lockId));
    // A thread that does not hold the section cannot leave it: unlocking would be undefined.
    if (!section.HeldByCurrentThread()) return;
    --heldByThisThread;
    section.NoteLeaving();
    section.native().unlock();
}

int TrackedLocksHeldByThisThread() {
    return heldByThisThread;
}

std::string DumpTrackedLocks() {
    auto& table = LockTableAccess::Get();
    const auto now = CoarseNow();
    std::string out;
    std::lock_guard lk(table.lock);
    for (TTrackedSection* s : table.sections) {
        std::lock_guard rl(LockTableAccess::recLock(*s));
        const auto& recs = LockTableAccess::records(*s);
        out += fmt::format("Critical section 0x{:08X}, count {}\r\n", reinterpret_cast<uintptr_t>(s),
                           recs.Count());
        for (const auto& r : recs.Recs) {
            out += fmt::format("----->Lock time: {}, ThreadID: {} ({}) , LockID: {}  Count: {}\r\n",
                               FormatHeldTime(now - r.TimeToStartLock), r.Thread, r.Name ? *r.Name : "",
                               r.ControlPointIndex, r.LockCount);
        }
        if (recs.Count() > 0) out += "\r\n";
    }
    return out;
}

void WriteLockTrace(const std::filesystem::path& file) {
    const bool outer = !writingTrace;
    writingTrace = true;
    const std::string dump = DumpTrackedLocks();
    if (FILE* f = std::fopen(file.c_str(), "wbe")) {
        std::fwrite(dump.data(), 1, dump.size(), f);
        std::fclose(f);
    }
    FlushWorkLog();
    if (outer) writingTrace = false;
}

void SetLockTraceTrigger(bool (*trigger)()) {
    traceTrigger.store(trigger, std::memory_order_relaxed);
}

}  // namespace qm
