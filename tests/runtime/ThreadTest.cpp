// Tests of the main-thread marker, the thread-name slot and TSimpleThread.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "RuntimeTestSupport.h"
#include "meteocore/runtime/MainThread.h"
#include "meteocore/runtime/ProcessFlags.h"
#include "meteocore/runtime/SimpleThread.h"
#include "meteocore/runtime/ThreadWatch.h"
#include "meteocore/runtime/TrackedLock.h"
#include "tests/support/ScopedGlobal.h"

namespace qm::test {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Clears the process-wide terminating flag and the watch-registry pointer before handing back to
// the log sandbox, because several tests raise the flag or point the registry at a local object
// that is already gone by the time TearDown runs.
class ThreadTest : public RuntimeTest {
  protected:
    void TearDown() override {
        AppTerminating = false;
        SetThreadWatchRegistry(nullptr);
        RuntimeTest::TearDown();
    }
};

// Linux keeps thread names of at most 15 bytes plus a terminator, so 32 bytes is ample; the buffer
// starts zeroed, so a failing call yields an empty string.
std::string OsThreadName() {
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    return buf;
}

TEST_F(ThreadTest, OnlyTheMarkedThreadIsTheMainThread) {
    std::atomic<bool> before{true}, after{false}, other{true};
    std::string name;
    // The marking happens in a throwaway thread, not in the test runner's thread, so one thread
    // shows the state both before and after it is marked.
    std::thread([&] {
        before = IsMainThread();
        MarkMainThread();
        after = IsMainThread();
        name = CurrentThreadName();
        // A thread started by the marked thread must not count as main: the marker belongs to one
        // thread and is not inherited.
        std::thread([&] { other = IsMainThread(); }).join();
    }).join();
    EXPECT_FALSE(before.load());
    EXPECT_TRUE(after.load());
    // Marking also writes "Main thread" into the marked thread's name slot.
    EXPECT_EQ(name, "Main thread");
    EXPECT_FALSE(other.load());
}

// The slot keeps up to 1023 UTF-16 code units and the OS name up to 15 bytes, and each limit is
// cut back to a whole character.
TEST_F(ThreadTest, NameSlotAndOsNameAreCutBetweenCharacters) {
    struct Case {
        std::string name, slot, os;
    };
    const std::string a1022(1022, 'a');
    // "TWorkLogger.WorkLogWriter" keeps "TWorkLogger.Wor" as its OS name, which is exactly its
    // first 15 ASCII bytes.
    const Case cases[] = {
        {"Decoder", "Decoder", "Decoder"},
        {"TWorkLogger.WorkLogWriter", "TWorkLogger.WorkLogWriter", "TWorkLogger.Wor"},
        // 2-byte letters: the OS name keeps 7 of them (14 bytes) rather than half of the 8th.
        {"Самодиагностика", "Самодиагностика", "Самодиа"},
        // A surrogate pair that would be the 1023rd and 1024th code units does not fit the slot.
        {a1022 + "😀", a1022, std::string(15, 'a')},
        {std::string(1100, 'b'), std::string(1023, 'b'), std::string(15, 'b')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 30));
        std::string slot, os;
        // Each case names a fresh thread, so a long name from one case cannot show up in the next
        // case's slot or OS reading.
        std::thread([&] {
            SetCurrentThreadName(c.name);
            slot = CurrentThreadName();
            os = OsThreadName();
        }).join();
        EXPECT_EQ(slot, c.slot);
        EXPECT_EQ(os, c.os);
    }
}

TEST_F(ThreadTest, LongProcessHooksRunOnlyOnTheMainThread) {
    std::vector<std::string> calls;
    std::thread([&] {
        ShowLongProcess("caption", "nothing installed");  // no hook: nothing happens
        SetLongProcessHooks([&](const std::string& c, const std::string& t) { calls.push_back(c + "/" + t); },
                            [&] { calls.push_back("hide"); });
        // Hooks are installed, but this thread is not marked yet, so this call must not reach
        // them.
        ShowLongProcess("not main", "ignored");
        MarkMainThread();
        ShowLongProcess("Archive", "Packing...");
        HideLongProcess();
        // A child of the marked thread is not main, so neither of its calls reaches the hooks.
        std::thread([] {
            ShowLongProcess("worker", "ignored");
            HideLongProcess();
        }).join();
        // The hooks capture the local vector by reference, so they are removed before it goes out
        // of scope.
        SetLongProcessHooks(nullptr, nullptr);
    }).join();
    // Exactly these two entries show that only the marked thread, and only after marking, reached
    // the hooks.
    EXPECT_EQ(calls, (std::vector<std::string>{"Archive/Packing...", "hide"}));
}

TEST_F(ThreadTest, NotifyThreadRunsOnceWithItsParamAndLogsItsLife) {
    int param = 0;
    std::atomic<int> calls{0};
    std::atomic<void*> got{nullptr};
    std::string nameInside;
    // Create hands its second argument to the callback and names the thread with the third; the
    // name is already in the slot when the callback starts.
    auto t = TSimpleThread::Create(
        [&](void* p) {
            got = p;
            nameInside = CurrentThreadName();
            ++calls;
        },
        &param, "Notifier");
    // Blocks until the callback has returned, after which the values it wrote are read.
    t->WaitFinished();
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(got.load(), &param);
    EXPECT_EQ(nameInside, "Notifier");

    // Without a Param the thread object itself is passed.
    auto self = TSimpleThread::Create([&](void* p) { got = p; }, nullptr, "Self");
    self->WaitFinished();
    EXPECT_EQ(got.load(), self.get());

    // The creation line carries the object's address, with two spaces after "Thread", while the
    // executed and terminated lines carry the kernel thread id; all are lowercase hex.
    const std::string log = WorkLogText();
    const size_t create =
        log.find(fmt::format("Thread  0x{:x} create [entry 0x", reinterpret_cast<uintptr_t>(t.get())));
    const size_t executed = log.find(fmt::format("Thread 0x{:x} executed. name: Notifier", t->ThreadId()));
    const size_t terminated =
        log.find(fmt::format("Thread 0x{:x} terminated. name: Notifier", t->ThreadId()));
    ASSERT_NE(create, std::string::npos) << log;
    ASSERT_NE(executed, std::string::npos) << log;
    ASSERT_NE(terminated, std::string::npos) << log;
    EXPECT_LT(create, executed);
    EXPECT_LT(executed, terminated);
    // Cuts the creation line out of the log up to its line break and checks its tail, which names
    // the thread after the bracketed entry address.
    EXPECT_THAT(log.substr(create, log.find("\r\n", create) - create),
                ::testing::EndsWith("] name: Notifier"));
}

TEST_F(ThreadTest, WorkerStopsWhenItsOwnerClearsTheRunningFlag) {
    std::atomic<int> loops{0};
    std::atomic<uint32_t> tidInside{0};
    // CreateWT hands the body a running flag and expects a uint32_t result; the body raises the
    // flag itself, and a stop request is what lowers it.
    auto t = TSimpleThread::CreateWT(
        [&](std::atomic<bool>& running) -> uint32_t {
            tidInside = KernelThreadId();
            running = true;
            while (running && !AppTerminating) {
                ++loops;
                // The wait is ten seconds while the test allows five for the thread to finish, so
                // only a wake-up on Terminate lets it pass.
                TSimpleThread::Current()->WaitFor(10s);
            }
            return 0;
        },
        "Looper");
    ASSERT_TRUE(WaitUntil([&] { return loops.load() > 0; }));
    EXPECT_FALSE(t->Finished());
    t->Terminate();
    EXPECT_TRUE(WaitUntil([&] { return t->Finished(); }, 5s));
    EXPECT_EQ(loops.load(), 1) << "the wait must end on the stop request, not time out";
    // ThreadId must be the kernel id, the same number gettid returns inside the worker.
    EXPECT_EQ(t->ThreadId(), tidInside.load());
    const std::string log = WorkLogText();
    EXPECT_THAT(log, HasSubstr(fmt::format("Thread 0x{:x} executed. name: Looper", t->ThreadId())));
    EXPECT_THAT(log, HasSubstr(fmt::format("Thread 0x{:x} terminated. name: Looper", t->ThreadId())));
}

// Terminate runs while the body is still blocked on the future, so the request comes before the
// flag is raised; finishing within five seconds against a ten-second wait shows TSimpleThread
// still acts on that earlier request.
TEST_F(ThreadTest, StopRequestedBeforeTheWorkerSetsItsFlagStillEndsIt) {
    std::promise<void> go;
    auto goFuture = go.get_future().share();
    auto t = TSimpleThread::CreateWT(
        [goFuture](std::atomic<bool>& running) -> uint32_t {
            goFuture.wait();
            running = true;  // too late to see the stop request through the flag alone
            while (running && !AppTerminating) TSimpleThread::Current()->WaitFor(10s);
            return 0;
        },
        "Late starter");
    t->Terminate();
    go.set_value();
    EXPECT_TRUE(WaitUntil([&] { return t->Finished(); }, 5s));
}

TEST_F(ThreadTest, WaitForSleepsTheWholeTimeWithoutAStop) {
    std::atomic<bool> result{false};
    std::atomic<long long> sleptMs{0};
    auto t = TSimpleThread::Create(
        [&](void*) {
            const auto t0 = std::chrono::steady_clock::now();
            // WaitFor returns true when the whole time passed without a stop request; the check of
            // at least 60 ms shows that it did not return early.
            result = TSimpleThread::Current()->WaitFor(60ms);
            sleptMs =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                    .count();
        },
        nullptr, "Sleeper");
    t->WaitFinished();
    EXPECT_TRUE(result.load());
    EXPECT_GE(sleptMs.load(), 60);
}

TEST_F(ThreadTest, SignalAppTerminatingWakesEveryWaiter) {
    std::vector<std::unique_ptr<TSimpleThread>> threads;
    std::atomic<int> woke{0}, returnedFalse{0};
    // Three waiters each block for up to 30 seconds; every WaitFor that is woken by termination
    // returns false and is counted.
    for (int i = 0; i < 3; ++i) {
        threads.push_back(TSimpleThread::CreateWT(
            [&](std::atomic<bool>& running) -> uint32_t {
                running = true;
                while (running && !AppTerminating) {
                    if (!TSimpleThread::Current()->WaitFor(30s)) ++returnedFalse;
                }
                ++woke;
                return 0;
            },
            fmt::format("Waiter {}", i)));
    }
    // Gives the waiters time to reach WaitFor; a waiter still before its loop test would see the
    // flag, leave without calling WaitFor, and keep returnedFalse below three.
    std::this_thread::sleep_for(50ms);
    // Sets the flag and wakes every waiter; a five-second limit against thirty-second waits shows
    // that the wake worked.
    SignalAppTerminating();
    EXPECT_TRUE(AppTerminating.load());
    EXPECT_TRUE(WaitUntil([&] { return woke.load() == 3; }, 5s));
    EXPECT_EQ(returnedFalse.load(), 3);
}

TEST_F(ThreadTest, ExceptionInAWorkerIsReportedAndDoesNotEscape) {
    // One worker throws a std::exception with a message and the other throws an int, so both kinds
    // of failure reach the error log.
    auto t = TSimpleThread::CreateWT(
        [](std::atomic<bool>&) -> uint32_t { throw std::runtime_error("sensor gone"); }, "Faulty");
    auto u = TSimpleThread::Create([](void*) { throw 42; }, nullptr, "Faulty notify");
    t->WaitFinished();
    u->WaitFinished();
    const std::string errors = ErrorLogText();
    EXPECT_THAT(errors, HasSubstr("sensor gone"));
    EXPECT_THAT(errors, HasSubstr("Faulty"));
    EXPECT_THAT(errors, HasSubstr("Faulty notify"));
    // The terminated line is still written for the worker that threw.
    EXPECT_THAT(WorkLogText(),
                HasSubstr(fmt::format("Thread 0x{:x} terminated. name: Faulty", t->ThreadId())));
}

// The lock trace trigger is asked at every record keeping, so it sees the thread name of whoever takes
// the registry lock.
std::mutex seenMutex;
std::vector<std::string> seenNames;
// The trigger always answers false, so no trace is written; it only records which thread name is
// current each time a lock record is kept.
bool RecordName() {
    std::lock_guard lk(seenMutex);
    seenNames.push_back(CurrentThreadName());
    return false;
}

TEST_F(ThreadTest, WorkerIsWatchedUntilFreedAndTheSlotNamesTheRemoval) {
    TThreadWatchArray registry;
    // The registry lives on the stack and is installed before the worker starts, so CreateWT
    // registers the worker in it.
    const test::ScopedGlobal<TThreadWatchArray*> watching(SetThreadWatchRegistry, &registry);
    auto t = TSimpleThread::CreateWT(
        [](std::atomic<bool>& running) -> uint32_t {
            running = true;
            while (running && !AppTerminating) TSimpleThread::Current()->WaitFor(10s);
            return 0;
        },
        "TWorkLogger.WorkLogWriter");
    // The snapshot is taken without waiting, so registration must be complete by the time CreateWT
    // returns.
    auto watched = registry.Snapshot();
    ASSERT_EQ(watched.size(), 1u);
    EXPECT_EQ(watched[0].Handle, t->ThreadId());
    EXPECT_EQ(watched[0].Description, "TWorkLogger.WorkLogWriter");
    EXPECT_EQ(watched[0].FriendlyName, "Протоколирование");

    // Renames this thread's slot so the check after the removal can tell whether the slot was put
    // back.
    SetThreadNameSlot("Owner");
    {
        std::lock_guard lk(seenMutex);
        seenNames.clear();
    }
    {
        const test::ScopedGlobal<bool (*)()> trigger(SetLockTraceTrigger, RecordName);
        // Destroying the thread object ends the worker and removes its registry entry; the removal
        // takes the registry lock under the slot name "Delete from threads watching", which
        // RecordName captures.
        t.reset();
    }
    EXPECT_EQ(registry.Count(), 0);
    // Afterwards the slot must read "Owner" again, so the removal restores the previous name.
    EXPECT_EQ(CurrentThreadName(), "Owner");
    std::lock_guard lk(seenMutex);
    EXPECT_THAT(seenNames, ::testing::Contains("Delete from threads watching"));
}

}  // namespace
}  // namespace qm::test
