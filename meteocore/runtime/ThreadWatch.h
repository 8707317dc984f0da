// The watched-thread registry with per-thread and process-wide processor load, and its sampler thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meteocore/runtime/TrackedLock.h"

namespace qm {

class TSimpleThread;

inline constexpr int kThreadWatchLockId = 21;
inline constexpr size_t kLoadHistoryLength = 1023;

// Load in percent from growing processor time: recomputed at most once per 1000 ms, the cached value
// in between; the first call returns 0 and only starts the clock.
class TCpuLoad {
  public:
    // cpuMs: processor time (kernel + user) so far; nowMs: a monotonic clock. The growth is divided by
    // `divisor` (the number of processors for the whole process) and the result clamped to 0..100.
    double Update(double cpuMs, double nowMs, double divisor = 1.0);
    double Last() const { return cached_; }

  private:
    bool started_ = false;
    double lastCpuMs_ = 0, lastNowMs_ = 0, cached_ = 0;
};

// One watched thread.
struct TThreadWatchStruct {
    std::string Description;   // the registered name
    std::string FriendlyName;  // display caption; empty for names without one
    TCpuLoad cpuload;
    std::vector<double> ProcLoadHist;  // newest first, at most kLoadHistoryLength
    int ProcLoadHistL = 0;
    uint64_t Handle = 0;  // the Linux thread id
};

// The display caption of a registered thread name ("TWorkLogger.ThreadWatch" -> "Самодиагностика").
std::string FriendlyThreadCaption(std::string_view name);

// Processor time of one thread of this process, from /proc/self/task/<tid>/stat; empty when the
// thread is gone or the file cannot be read.
std::optional<double> ThreadCpuTimeMs(uint64_t tid);
double ProcessCpuTimeMs();
int ProcessorCount();

// The registry of watched threads, keyed by thread handle; every method takes the registry lock.
class TThreadWatchArray {
  public:
    // Processor time of a handle, and the monotonic clock in ms; tests pass fakes.
    using CpuTimeSource = std::function<std::optional<double>(uint64_t handle)>;
    using ClockMs = std::function<double()>;

    TThreadWatchArray();
    TThreadWatchArray(CpuTimeSource cpuTime, ClockMs clock, std::function<double()> processCpuTime);

    // Adds the handle unless present and sets the friendly caption.
    void BeginWathThread(uint64_t Handle, std::string_view Name);
    // Removes every element with this handle, keeping the order of the rest.
    void EndWathThread(uint64_t Handle);
    int Count();
    // A copy of the elements for display.
    std::vector<TThreadWatchStruct> Snapshot();

    // One sampling pass: each thread's load pushed at the head of its history, and the process load.
    void SampleLoads();
    // The process-wide load of the last pass (processor time growth / elapsed / processors).
    double ProcessLoad();
    // The spectrum callback thread's load, added to "TOscillController" (capped at 100).
    void SetSpectrumCallbackLoad(std::function<double()> load);

  private:
    TTrackedSection CS;
    std::vector<TThreadWatchStruct> Elements;
    CpuTimeSource cpuTime_;
    ClockMs clock_;
    std::function<double()> processCpuTime_;
    std::function<double()> spectrumLoad_;
    TCpuLoad processLoad_;
};

// The registry that CreateWT registers new threads into; the recording log sets it for its lifetime.
void SetThreadWatchRegistry(TThreadWatchArray* registry);
TThreadWatchArray* GetThreadWatchRegistry();

// The self-diagnosis worker "TWorkLogger.ThreadWatch": every period (2000 ms) flushes the work log
// and samples the loads, until stopped or AppTerminating.
class TThreadWatchSampler {
  public:
    explicit TThreadWatchSampler(TThreadWatchArray& registry,
                                 std::chrono::milliseconds period = std::chrono::milliseconds(2000));
    ~TThreadWatchSampler();
    TThreadWatchSampler(const TThreadWatchSampler&) = delete;
    TThreadWatchSampler& operator=(const TThreadWatchSampler&) = delete;

    void Start();
    void Stop();
    // Completed sampling passes.
    uint64_t Passes() const { return passes_.load(); }
    // True while the worker runs its loop.
    bool Running() const;

  private:
    TThreadWatchArray& registry_;
    const std::chrono::milliseconds period_;
    std::atomic<uint64_t> passes_{0};
    std::unique_ptr<TSimpleThread> thread_;
};

}  // namespace qm
