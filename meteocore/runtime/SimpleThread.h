// TSimpleThread: named worker threads with a stop request, an interruptible wait and log lines.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace qm {

class TThreadWatchArray;

// Sets AppTerminating and wakes every TSimpleThread waiting in WaitFor.
void SignalAppTerminating();

// A named thread that runs one callable once. The owner frees it; freeing requests a stop, takes the
// thread out of the watched-thread registry and joins it. Exceptions that leave the callable are
// reported through the assertion handler on the thread itself and never escape.
class TSimpleThread {
  public:
    // A notify event: called once with Param (the thread object itself when Param is null).
    using TNotifyEvent = std::function<void(void* Sender)>;
    // A worker: sets `running` on entry and loops while it stays set and AppTerminating is not set;
    // the owner clears it to stop the worker. The result has no meaning.
    using TWorkerThreadCB = std::function<uint32_t(std::atomic<bool>& running)>;

    // Logs "Thread  0x.. create [entry 0x..] name: .." and starts at once.
    static std::unique_ptr<TSimpleThread> Create(TNotifyEvent ExecEvent, void* Param, std::string ThreadName);
    // Starts at once and registers the thread under ThreadName in the process-wide watched-thread
    // registry when one is set, before the callable runs.
    static std::unique_ptr<TSimpleThread> CreateWT(TWorkerThreadCB ExecEvent, std::string ThreadName);

    TSimpleThread(const TSimpleThread&) = delete;
    TSimpleThread& operator=(const TSimpleThread&) = delete;
    ~TSimpleThread();

    // Asks the thread to stop: clears the worker's running flag and wakes WaitFor.
    void Terminate();
    bool Terminated() const { return stop_.load(std::memory_order_acquire); }
    // Sleeps up to `timeout`; returns early on a stop request or when AppTerminating is set. Returns
    // true when the thread may go on (the full time passed), false when it should end. A wait after a
    // stop request clears the running flag again, for a worker that set it only after the request.
    bool WaitFor(std::chrono::milliseconds timeout);
    // Waits until the callable has returned.
    void WaitFinished();
    bool Finished() const { return finished_.load(std::memory_order_acquire); }

    const std::string& ThreadDescription() const { return ThreadDescription_; }
    // The Linux thread id; the key of the watched-thread registry.
    uint32_t ThreadId() const { return tid_; }
    // The TSimpleThread that runs the caller, or null.
    static TSimpleThread* Current();

  private:
    TSimpleThread(int kind, std::string name);
    void Start(TThreadWatchArray* registry);
    void Execute();

    TNotifyEvent FOnExec;
    TWorkerThreadCB FOnExec2;
    void* Param = nullptr;
    const int sft;  // 1 notify event, 2 worker
    const std::string ThreadDescription_;
    std::atomic<bool>* bp = nullptr;  // the worker's running flag while the worker runs; under waitMutex_

    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    std::mutex waitMutex_;
    std::condition_variable waitCv_;
    uint32_t tid_ = 0;
    TThreadWatchArray* registry_ = nullptr;
    std::thread thread_;

    friend void SignalAppTerminating();
};

}  // namespace qm
