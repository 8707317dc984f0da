// Tests of the tracked locks: record keeping, unmatched releases, the try-enter loop and the dump.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include "RuntimeTestSupport.h"
#include "meteocore/runtime/MainThread.h"
#include "meteocore/runtime/TrackedLock.h"
#include "tests/support/ScopedGlobal.h"

namespace qm::test {
namespace {

using ::testing::HasSubstr;

using TrackedLockTest = RuntimeTest;

// The dump lines of one section: its header and its records, up to the next header or blank line.
std::vector<std::string> SectionBlock(const std::string& dump, const TTrackedSection& s) {
    // Headers print the section's address as uppercase hex, padded to 8 digits and followed by ",
    // count ", so this prefix matches only this section.
    const std::string header =
        fmt::format("Critical section 0x{:08X}, count ", reinterpret_cast<uintptr_t>(&s));
    const auto lines = SplitCrLf(dump);
    std::vector<std::string> block;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!lines[i].starts_with(header)) continue;
        block.push_back(lines[i]);
        // Records follow the header directly and start with "----->"; collection stops at the
        // first line that does not, and only the first matching header is used.
        for (size_t j = i + 1; j < lines.size() && lines[j].starts_with("----->"); ++j)
            block.push_back(lines[j]);
        break;
    }
    return block;
}

// The block with each record's hold time blanked: two dumps taken moments apart differ only there.
std::vector<std::string> WithoutHoldTimes(std::vector<std::string> block) {
    static const std::regex holdTime("Lock time: [0-9:.]+");
    for (std::string& line : block) line = std::regex_replace(line, holdTime, "Lock time: *");
    return block;
}

// One parsed record line: the hold time in ms, the kernel thread id, the thread name, the lock id
// and the entry count under that id.
struct RecordLine {
    int ms;
    uint32_t tid;
    std::string name;
    int lockId;
    int count;
};

RecordLine ParseRecord(const std::string& line) {
    static const std::regex re(
        R"(^----->Lock time: (\d\d):(\d\d):(\d\d)\.(\d{3}), ThreadID: (\d+) \((.*)\) , LockID: (-?\d+)  Count: (\d+)$)");
    std::smatch m;
    if (!std::regex_match(line, m, re)) {
        ADD_FAILURE() << "not a record line: " << line;
        // On a mismatch the test is marked failed and a zeroed record is returned, so the caller's
        // checks still run.
        return {};
    }
    // Worked example: "00:01:02.345" gives ((0*60+1)*60+2)*1000+345 = 62345 ms.
    const int ms = ((std::stoi(m[1]) * 60 + std::stoi(m[2])) * 60 + std::stoi(m[3])) * 1000 + std::stoi(m[4]);
    return {ms, static_cast<uint32_t>(std::stoul(m[5])), m[6], std::stoi(m[7]), std::stoi(m[8])};
}

TEST_F(TrackedLockTest, DumpListsHoldersAndWaitersByThreadAndLockId) {
    TTrackedSection s;
    SetThreadNameSlot("Dump tester");
    // Two entries by one thread under one lock id keep a single record with count 2.
    TrackedEnter(s, 7);
    TrackedEnter(s, 7);
    // Held times come from the coarse clock (one scheduler tick of resolution): sleep well past 30 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));

    std::atomic<uint32_t> otherTid{0};
    std::thread other([&] {
        SetCurrentThreadName("Other waiter");
        otherTid = KernelThreadId();
        TrackedLock lk(s, 9);  // recorded before it waits
    });
    // The other thread starts at no set time, so the test polls until its waiting record makes the
    // block three lines long.
    ASSERT_TRUE(WaitUntil([&] { return SectionBlock(DumpTrackedLocks(), s).size() == 3; }));

    const std::string dump = DumpTrackedLocks();
    const auto block = SectionBlock(dump, s);
    ASSERT_EQ(block.size(), 3u) << dump;
    EXPECT_EQ(block[0], fmt::format("Critical section 0x{:08X}, count 2", reinterpret_cast<uintptr_t>(&s)));
    const RecordLine mine = ParseRecord(block[1]);
    EXPECT_EQ(mine.tid, KernelThreadId());
    EXPECT_EQ(mine.name, "Dump tester");
    EXPECT_EQ(mine.lockId, 7);
    EXPECT_EQ(mine.count, 2);
    EXPECT_GE(mine.ms, 30);
    const RecordLine theirs = ParseRecord(block[2]);
    EXPECT_EQ(theirs.tid, otherTid.load());
    EXPECT_EQ(theirs.name, "Other waiter");
    EXPECT_EQ(theirs.lockId, 9);
    EXPECT_EQ(theirs.count, 1);
    // A section with records is followed by an empty line.
    EXPECT_THAT(dump, HasSubstr(block[2] + "\r\n\r\n"));

    // After both leaves the other thread gets in and releases at the end of its lambda, so nothing
    // holds the section after the join.
    TrackedLeave(s, 7);
    TrackedLeave(s, 7);
    other.join();
    const std::string after = DumpTrackedLocks();
    const std::string header =
        fmt::format("Critical section 0x{:08X}, count 0\r\n", reinterpret_cast<uintptr_t>(&s));
    const size_t at = after.find(header);
    ASSERT_NE(at, std::string::npos) << after;
    // No records and no empty line after an idle section.
    const std::string rest = after.substr(at + header.size());
    // After an idle section's header there is either the end of the dump or another section's
    // header.
    EXPECT_TRUE(rest.empty() || rest.starts_with("Critical section 0x")) << rest;
    EXPECT_TRUE(after.ends_with("\r\n"));
}

TEST_F(TrackedLockTest, DestroyedSectionLeavesTheDump) {
    auto s = std::make_unique<TTrackedSection>();
    const std::string header =
        fmt::format("Critical section 0x{:08X}, count", reinterpret_cast<uintptr_t>(s.get()));
    { TrackedLock lk(*s, 3); }
    EXPECT_THAT(DumpTrackedLocks(), HasSubstr(header));
    s.reset();
    EXPECT_THAT(DumpTrackedLocks(), ::testing::Not(HasSubstr(header)));
}

TEST_F(TrackedLockTest, LeaveWithoutMatchingEnterIsReportedAndStillLeaves) {
    TTrackedSection s;
    TrackedEnter(s, 5);
    TrackedLeave(s, 6);  // same thread, other lock id: no matching record

    // The unmatched leave is written to the error log with its lock id, and an assertion line goes
    // to the work log.
    EXPECT_THAT(ErrorLogText(), HasSubstr("Error \"CS Unlock without locking: LockID=6\""));
    EXPECT_THAT(WorkLogText(), HasSubstr("Assertion: [QMet"));
    std::atomic<bool> gotIn{false};
    std::thread other([&] {
        // native() exposes the underlying mutex; a successful try_lock from another thread shows
        // that the unmatched leave still unlocked it.
        if (s.native().try_lock()) {
            gotIn = true;
            s.native().unlock();
        }
    });
    other.join();
    EXPECT_TRUE(gotIn.load()) << "the section must have been left";
    // The unmatched record of lock id 5 stays, as it does when a call site mixes up its ids.
    const auto block = SectionBlock(DumpTrackedLocks(), s);
    ASSERT_EQ(block.size(), 2u);
    EXPECT_EQ(ParseRecord(block[1]).lockId, 5);
}

TEST_F(TrackedLockTest, LeaveByAThreadThatDoesNotHoldTheSectionIsReportedAndLeavesItHeld) {
    TTrackedSection s;
    TrackedEnter(s, 8);
    // A thread that never entered calls leave; it is reported, and the mutex is not unlocked.
    std::thread stranger([&] { TrackedLeave(s, 8); });
    stranger.join();
    EXPECT_THAT(ErrorLogText(), HasSubstr("Error \"CS Unlock without locking: LockID=8\""));
    // The holder still holds it: another thread cannot get in until the holder leaves.
    EXPECT_TRUE(s.HeldByCurrentThread());
    std::atomic<bool> gotIn{true};
    // A try_lock from a third thread must fail while the first thread still holds the section.
    std::thread other([&] { gotIn = s.native().try_lock(); });
    other.join();
    EXPECT_FALSE(gotIn.load());
    TrackedLeave(s, 8);
    EXPECT_FALSE(s.HeldByCurrentThread());
}

TEST_F(TrackedLockTest, EachThreadCountsOnlyTheEntriesItHolds) {
    TTrackedSection a, b;
    EXPECT_EQ(TrackedLocksHeldByThisThread(), 0);
    TrackedEnter(a, 1);
    TrackedEnter(a, 2);  // re-entered: counted again
    ASSERT_TRUE(TrackedTryEnter(b, 3));
    // Two entries on a and one on b make 3.
    EXPECT_EQ(TrackedLocksHeldByThisThread(), 3);
    int seenByOther = -1;
    std::thread other([&] {
        // A stranger's leave is refused and must not lower anyone's count.
        TrackedLeave(b, 3);
        seenByOther = TrackedLocksHeldByThisThread();
    });
    other.join();
    EXPECT_EQ(seenByOther, 0);
    EXPECT_EQ(TrackedLocksHeldByThisThread(), 3);
    TrackedLeave(b, 3);
    TrackedLeave(a, 2);
    // Leaving b and one entry of a leaves 1.
    EXPECT_EQ(TrackedLocksHeldByThisThread(), 1);
    TrackedLeave(a, 1);
    EXPECT_EQ(TrackedLocksHeldByThisThread(), 0);
}

TEST_F(TrackedLockTest, TryEnterGetsAFreeOrSoonReleasedSection) {
    TTrackedSection s;
    // On a free section TryEnter succeeds at once and keeps a record: a header plus one record
    // line.
    ASSERT_TRUE(TrackedTryEnter(s, 11));
    EXPECT_EQ(SectionBlock(DumpTrackedLocks(), s).size(), 2u);
    TrackedLeave(s, 11);

    std::atomic<bool> held{false};
    std::thread holder([&] {
        TrackedLock lk(s, 12);
        held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    });
    ASSERT_TRUE(WaitUntil([&] { return held.load(); }));
    // TryEnter keeps retrying, so it gets in once the holder lets go after 150 ms, well inside its
    // retry window.
    EXPECT_TRUE(TrackedTryEnter(s, 11));
    TrackedLeave(s, 11);
    holder.join();
}

TEST_F(TrackedLockTest, TryEnterGivesUpAfterAboutSixSecondsOnASectionHeldElsewhere) {
    TTrackedSection s;
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        TrackedLock lk(s, 12);
        held = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    ASSERT_TRUE(WaitUntil([&] { return held.load(); }));
    const auto t0 = std::chrono::steady_clock::now();
    const bool got = TrackedTryEnter(s, 11);
    const auto waited = std::chrono::steady_clock::now() - t0;
    // The holder is released only after the timing, so it never lets go while TryEnter is trying.
    release = true;
    holder.join();
    EXPECT_FALSE(got);
    // 6001 attempts with 1 ms pauses between them.
    EXPECT_GE(waited, std::chrono::milliseconds(6000));
    const auto block = SectionBlock(DumpTrackedLocks(), s);
    EXPECT_EQ(block.size(), 1u) << "a failed try leaves no record";
}

std::atomic<int> triggerShots{0};
bool TriggerOnce() {
    // fetch_sub returns the value before the decrement: with the counter at 1 the first call
    // answers true, and each later call answers false and pushes the counter below zero, which is
    // how the test detects a second call.
    return triggerShots.fetch_sub(1) > 0;
}

TEST_F(TrackedLockTest, TriggerWritesTheTraceFileAndWriteLockTraceWritesTheDump) {
    const auto old = std::filesystem::current_path();
    // The trace is read as "cslog.log" in the current folder, so the test moves into its temporary
    // folder while the trigger fires and moves back after reading.
    std::filesystem::current_path(tmp_.path());
    TTrackedSection s;
    triggerShots = 1;
    {
        const test::ScopedGlobal<bool (*)()> trigger(SetLockTraceTrigger, TriggerOnce);
        // The trigger is asked once during this enter, and its true answer makes the trace get
        // written.
        TrackedEnter(s, 4);
    }
    const auto traceBytes = ReadBytes(tmp_.path() / "cslog.log");
    std::filesystem::current_path(old);
    EXPECT_EQ(triggerShots.load(), 0) << "asked once; the flush inside the trace must not ask again";
    EXPECT_THAT(std::string(traceBytes.begin(), traceBytes.end()), HasSubstr("Critical section 0x"));

    const auto file = tmp_.path() / "trace.txt";
    WriteLockTrace(file);
    const auto bytes = ReadBytes(file);
    const std::string written(bytes.begin(), bytes.end());
    // The file written by WriteLockTrace must match a fresh dump of this section in everything
    // except the hold times.
    EXPECT_EQ(WithoutHoldTimes(SectionBlock(written, s)),
              WithoutHoldTimes(SectionBlock(DumpTrackedLocks(), s)));
    // The section is still held here, so its block is a header plus one record.
    EXPECT_EQ(SectionBlock(written, s).size(), 2u);
    TrackedLeave(s, 4);
}

TEST_F(TrackedLockTest, ConcurrentUseLeavesNoRecordsBehind) {
    TTrackedSection shared;
    std::vector<std::unique_ptr<TTrackedSection>> own;
    for (int i = 0; i < 4; ++i) own.push_back(std::make_unique<TTrackedSection>());
    // A plain long is enough because every increment happens while the shared section is held.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                // Each iteration enters the shared section under one of three ids, then the
                // thread's own section, then the shared section again under the same id; the locks
                // are left in reverse order when the scope ends.
                TrackedLock a(shared, 1 + i % 3);
                TrackedLock b(*own[static_cast<size_t>(t)], 2);
                TrackedLock c(shared, 1 + i % 3);  // recursive under the same id
                ++counter;
            }
        });
    }
    for (auto& th : threads) th.join();
    // 4 threads times 2000 iterations gives 8000; a lost increment would mean the section did not
    // keep the threads apart.
    EXPECT_EQ(counter, 8000);
    const std::string dump = DumpTrackedLocks();
    // Once every leave is done, each section shows only its header.
    EXPECT_EQ(SectionBlock(dump, shared).size(), 1u);
    for (const auto& s : own) EXPECT_EQ(SectionBlock(dump, *s).size(), 1u);
}

}  // namespace
}  // namespace qm::test
