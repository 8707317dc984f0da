// Tests of the watched-thread registry, the load computation and the self-diagnosis sampler.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <thread>

#include "RuntimeTestSupport.h"
#include "meteocore/runtime/ProcessFlags.h"
#include "meteocore/runtime/SimpleThread.h"
#include "meteocore/runtime/ThreadWatch.h"

namespace qm::test {
namespace {

using namespace std::chrono_literals;

// Same cleanup as the thread tests: the flag and the registry pointer are global and would
// otherwise leak into later tests.
class ThreadWatchTest : public RuntimeTest {
  protected:
    void TearDown() override {
        AppTerminating = false;
        SetThreadWatchRegistry(nullptr);
        RuntimeTest::TearDown();
    }
};

// Matching is exact: a different case or a trailing space gives an empty caption, as an unknown
// name does.
TEST_F(ThreadWatchTest, FriendlyCaptionsByExactName) {
    const std::pair<const char*, const char*> cases[] = {
        {"TWorkLogger.WorkLogWriter", "Протоколирование"},
        {"TWorkLogger.ThreadWatch", "Самодиагностика"},
        {"TWorkLogger.SimulatorThread", "Симулятор"},
        {"Main process thread", "Интерфейс ПО"},
        {"TOscillController", "Спектроанализ"},
        {"TSoundController", "Воспр. звука"},
        {"TWGS84EGMCorrector", "Корректор EGM"},
        {"TTunerControl", "Приемник УКВ"},
        {"TFlyArchiveClass", "Архивирование"},
        {"TPSUControl", "Контроллер БП"},
        {"TDataDecoderLinein", "Декодер ТМ"},
        {"tdatadecoderlinein", ""},
        {"TDataDecoderLinein ", ""},
        {"Looper", ""},
    };
    for (const auto& [name, caption] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(FriendlyThreadCaption(name), caption);
    }
}

// Update takes CPU time and wall time in ms plus a divisor for the processor count; it recomputes
// only when at least 1000 ms have passed since the last recomputation, and otherwise returns the
// cached value, which Last also reports.
TEST_F(ThreadWatchTest, LoadIsRecomputedAtMostOncePerSecondAndClamped) {
    struct Step {
        double cpuMs, nowMs, divisor, expected;
    };
    TCpuLoad load;
    // Worked example for the last step: the baseline is the 13000 ms call at 7400 ms of CPU, so
    // 2000 ms of CPU in 1000 ms is 200 %, and divided by 4 processors it is 50.
    const Step steps[] = {
        {5000, 10000, 1, 0},    // first call only starts the clock
        {5400, 10500, 1, 0},    // too soon: the cached value
        {5500, 11000, 1, 50},   // 500 ms of 1000 ms
        {5800, 11999, 1, 50},   // too soon again
        {7500, 12000, 1, 100},  // 2000 ms in 1000 ms is clamped
        {7400, 13000, 1, 0},    // a counter that went back is clamped to 0
        {9400, 14000, 4, 50},   // 2000 ms over 4 processors
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.nowMs);
        EXPECT_DOUBLE_EQ(load.Update(s.cpuMs, s.nowMs, s.divisor), s.expected);
        EXPECT_DOUBLE_EQ(load.Last(), s.expected);
    }
}

TEST_F(ThreadWatchTest, RegistryKeepsOneEntryPerHandleAndRemovesInOrder) {
    TThreadWatchArray r;
    r.BeginWathThread(10, "A");
    r.BeginWathThread(20, "TFlyArchiveClass");
    // A second begin for handle 10 is ignored, so the first description "A" stays and the count is
    // 4.
    r.BeginWathThread(10, "A again");
    r.BeginWathThread(30, "C");
    r.BeginWathThread(40, "D");
    ASSERT_EQ(r.Count(), 4);
    r.EndWathThread(20);
    // Ending a handle that was never added changes nothing.
    r.EndWathThread(99);
    const auto s = r.Snapshot();
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].Description, "A");
    EXPECT_EQ(s[1].Description, "C");
    EXPECT_EQ(s[2].Description, "D");
    // A re-added handle goes to the end and gets its caption from the description again.
    r.BeginWathThread(20, "TFlyArchiveClass");
    EXPECT_EQ(r.Snapshot().back().FriendlyName, "Архивирование");
}

TEST_F(ThreadWatchTest, SamplingPushesNewestFirstUpToTheHistoryLength) {
    double now = 0;
    std::map<uint64_t, double> cpu{{1, 0}, {2, 0}};
    double processCpu = 0;
    // The three providers stand in for the kernel: CPU time per handle (nullopt when it cannot be
    // read), the clock in ms and the process CPU time, so every load follows exactly from the
    // numbers below.
    TThreadWatchArray r(
        [&](uint64_t h) -> std::optional<double> {
            if (!cpu.contains(h)) return std::nullopt;
            return cpu[h];
        },
        [&] { return now; }, [&] { return processCpu; });
    r.BeginWathThread(1, "Worker");
    r.BeginWathThread(2, "TOscillController");
    r.BeginWathThread(3, "Gone");
    r.SetSpectrumCallbackLoad([] { return 70.0; });

    // There are more passes than kLoadHistoryLength, so the history fills up and the oldest
    // entries drop off; each pass samples first and then advances the clock by one second.
    for (int pass = 0; pass < 1030; ++pass) {
        r.SampleLoads();
        now += 1000;
        cpu[1] += (pass % 2 == 0) ? 250 : 750;  // the load alternates 25 % / 75 %
        cpu[2] += 500;
        processCpu += 1000;
    }
    const auto s = r.Snapshot();
    ASSERT_EQ(s.size(), 3u);
    for (const auto& e : s) {
        SCOPED_TRACE(e.Description);
        EXPECT_EQ(e.ProcLoadHist.size(), kLoadHistoryLength);
        EXPECT_EQ(e.ProcLoadHistL, static_cast<int>(kLoadHistoryLength));
    }
    // Pass 1029 saw the growth of pass 1028 (even: 250 ms); the one before it 750 ms.
    EXPECT_DOUBLE_EQ(s[0].ProcLoadHist[0], 25);
    EXPECT_DOUBLE_EQ(s[0].ProcLoadHist[1], 75);
    EXPECT_DOUBLE_EQ(s[1].ProcLoadHist[0], 100) << "50 % plus the spectrum callback's 70 % is capped";
    EXPECT_DOUBLE_EQ(s[2].ProcLoadHist[0], 0) << "a thread whose times cannot be read shows 0";
    // The process gains 1000 ms of CPU per 1000 ms, which is 100 % of one processor, spread over
    // all processors.
    EXPECT_DOUBLE_EQ(r.ProcessLoad(), 100.0 / ProcessorCount());
}

TEST_F(ThreadWatchTest, ThreadTimesComeFromTheKernel) {
    // An id that names no thread gives no value instead of a time.
    EXPECT_FALSE(ThreadCpuTimeMs(0x7fffffff).has_value());
    const auto before = ThreadCpuTimeMs(KernelThreadId());
    ASSERT_TRUE(before.has_value());
    const auto t0 = std::chrono::steady_clock::now();
    // The volatile counter keeps the busy loop from being optimised away, so this thread really
    // spends about 200 ms of CPU.
    volatile uint64_t sink = 0;
    while (std::chrono::steady_clock::now() - t0 < 200ms) sink = sink + 1;
    const auto after = ThreadCpuTimeMs(KernelThreadId());
    ASSERT_TRUE(after.has_value());
    EXPECT_GT(*after, *before);
}

TEST_F(ThreadWatchTest, BusyThreadShowsLoadAndIdleThreadLess) {
    TThreadWatchArray registry;
    SetThreadWatchRegistry(&registry);
    auto busy = TSimpleThread::CreateWT(
        [](std::atomic<bool>& running) -> uint32_t {
            running = true;
            volatile uint64_t sink = 0;
            while (running && !AppTerminating) sink = sink + 1;
            return 0;
        },
        "Busy");
    auto idle = TSimpleThread::CreateWT(
        [](std::atomic<bool>& running) -> uint32_t {
            running = true;
            while (running && !AppTerminating) TSimpleThread::Current()->WaitFor(10s);
            return 0;
        },
        "Idle");
    // The first sample only starts each entry's clock; the second comes 1.2 s later, past the
    // one-second minimum, so it computes a load.
    registry.SampleLoads();
    std::this_thread::sleep_for(1200ms);
    registry.SampleLoads();
    // The snapshot is taken before the workers are destroyed, because destroying a worker removes
    // its entry.
    const auto s = registry.Snapshot();
    busy.reset();
    idle.reset();
    ASSERT_EQ(s.size(), 2u);
    // Entry order is not relied on; each entry is picked by its description.
    const auto& b = s[0].Description == "Busy" ? s[0] : s[1];
    const auto& i = s[0].Description == "Busy" ? s[1] : s[0];
    ASSERT_EQ(b.ProcLoadHistL, 2);
    EXPECT_DOUBLE_EQ(b.ProcLoadHist[1], 0) << "the first sample only starts the clock";
    EXPECT_GT(b.ProcLoadHist[0], 0);
    EXPECT_LE(b.ProcLoadHist[0], 100);
    EXPECT_GE(i.ProcLoadHist[0], 0);
    EXPECT_LT(i.ProcLoadHist[0], b.ProcLoadHist[0]);
    EXPECT_GT(registry.ProcessLoad(), 0);
    EXPECT_LE(registry.ProcessLoad(), 100);
}

TEST_F(ThreadWatchTest, SamplerWatchesItselfAndStopsOnRequestOrTermination) {
    TThreadWatchArray registry;
    SetThreadWatchRegistry(&registry);
    {
        // The sampler registers its own thread as "TWorkLogger.ThreadWatch" and samples every 20
        // ms; Passes counts the finished rounds.
        TThreadWatchSampler sampler(registry, 20ms);
        sampler.Start();
        ASSERT_TRUE(WaitUntil([&] { return sampler.Passes() >= 3; }));
        const auto s = registry.Snapshot();
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0].Description, "TWorkLogger.ThreadWatch");
        EXPECT_EQ(s[0].FriendlyName, "Самодиагностика");
        EXPECT_GE(s[0].ProcLoadHistL, 3);
        // Stop ends the sampler thread and removes its entry, which leaves the registry empty.
        sampler.Stop();
        EXPECT_EQ(registry.Count(), 0);
    }
    // With a ten-second period only the first pass happens before SignalAppTerminating, which must
    // end the sampler's wait at once.
    TThreadWatchSampler sampler(registry, 10s);
    sampler.Start();
    ASSERT_TRUE(WaitUntil([&] { return sampler.Passes() >= 1; }));
    EXPECT_TRUE(sampler.Running());
    SignalAppTerminating();
    EXPECT_TRUE(WaitUntil([&] { return !sampler.Running(); }, 5s)) << "the 10 s wait must end at once";
    // Exactly one pass shows that the sampler left after waking without running another round.
    EXPECT_EQ(sampler.Passes(), 1u);
}

}  // namespace
}  // namespace qm::test
