// TSimpleThread: named worker threads with a stop request, an interruptible wait and log lines.
#include "meteocore/runtime/SimpleThread.h"

#include <cstdlib>

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <future>
#include <vector>

#include "meteocore/runtime/Log.h"
#include "meteocore/runtime/MainThread.h"
#include "meteocore/runtime/ProcessFlags.h"
#include "meteocore/runtime/ThreadWatch.h"

namespace qm {
namespace {

// Every live thread object, so SignalAppTerminating can wake their waits.
struct LiveThreads {
    std::mutex m;
    std::vector<TSimpleThread*> all;
};

LiveThreads& Live() {
    static auto* l = new LiveThreads;  // leaked on purpose: threads may end during static destruction
    return *l;
}

thread_local TSimpleThread* currentThread = nullptr;

}  // namespace

void SignalAppTerminating() {
    AppTerminating.store(true);
    auto& live = Live();
    std::lock_guard lk(live.m);
    for (TSimpleThread* t : live.all) {
        // Taking the waiter's lock orders the flag before its next predicate check: no lost wake-up.
        std::lock_guard wl(t->waitMutex_);
        t->waitCv_.notify_all();
    }
}

TSimpleThread::TSimpleThread(int kind, std::string name) : sft(kind), ThreadDescription_(std::move(name)) {
    auto& live = Live();
    std::lock_guard lk(live.m);
    live.all.push_back(this);
}

std::unique_ptr<TSimpleThread> TSimpleThread::Create(TNotifyEvent ExecEvent, void* Param,
                                                     std::string ThreadName) {
    std::unique_ptr<TSimpleThread> t(new TSimpleThread(1, std::move(ThreadName)));
    t->FOnExec = std::move(ExecEvent);
    t->Param = Param != nullptr ? Param : t.get();
    // A callable has no single code address here: the entry printed is where the event is kept.
    WorkLog(fmt::format("Thread  0x{:x} create [entry 0x{:x}] name: {}", reinterpret_cast<uintptr_t>(t.get()),
                        reinterpret_cast<uintptr_t>(&t->FOnExec), t->ThreadDescription_));
    t->Start(nullptr);
    return t;
}

std::unique_ptr<TSimpleThread> TSimpleThread::CreateWT(TWorkerThreadCB ExecEvent, std::string ThreadName) {
    std::unique_ptr<TSimpleThread> t(new TSimpleThread(2, std::move(ThreadName)));
    t->FOnExec2 = std::move(ExecEvent);
    t->Start(GetThreadWatchRegistry());
    return t;
}

void TSimpleThread::Start(TThreadWatchArray* registry) {
    std::promise<uint32_t> started;
    std::future<uint32_t> tid = started.get_future();
    std::promise<void> go;
    std::future<void> goFuture = go.get_future();
    thread_ = std::thread([this, started = std::move(started), goFuture = std::move(goFuture)]() mutable {
        currentThread = this;
        SetCurrentThreadName(ThreadDescription_);
        started.set_value(CurrentThreadId());
        goFuture.wait();
        Execute();
    });
    // The thread id is the registry key: the thread is registered before its callable runs, so the
    // first sampling pass after the start already sees it.
    tid_ = tid.get();
    registry_ = registry;
    if (registry_ != nullptr) registry_->BeginWathThread(tid_, ThreadDescription_);
    go.set_value();
}

void TSimpleThread::Execute() {
    const uint32_t tid = CurrentThreadId();
    WorkLog(fmt::format("Thread 0x{:x} executed. name: {}", tid, ThreadDescription_));
    std::atomic<bool> running{false};
    try {
        if (sft == 1) {
            if (FOnExec) FOnExec(Param);
        } else if (FOnExec2) {
            {
                std::lock_guard lk(waitMutex_);
                bp = &running;
            }
            struct ClearFlagPointer {
                TSimpleThread* self;
                ~ClearFlagPointer() {
                    std::lock_guard lk(self->waitMutex_);
                    self->bp = nullptr;
                }
            } clearOnExit{this};
            FOnExec2(running);
        }
    } catch (const std::exception& e) {
        QM_REPORT(fmt::format("Thread exception: {} name: {}", e.what(), ThreadDescription_));
    } catch (...) {
        QM_REPORT(fmt::format("Thread exception: unknown name: {}", ThreadDescription_));
    }
    WorkLog(fmt::format("Thread 0x{:x} terminated. name: {}", tid, ThreadDescription_));
    {
        std::lock_guard lk(waitMutex_);
        finished_.store(true, std::memory_order_release);
    }
    waitCv_.notify_all();
}

TSimpleThread::~TSimpleThread() {
    {
        auto& live = Live();
        std::lock_guard lk(live.m);
        std::erase(live.all, this);
    }
    Terminate();
    // The registry may already be gone (its owner is freed before some threads' owners): only the
    // registry still installed is touched, and only when it is the one this thread joined.
    if (TThreadWatchArray* registry = GetThreadWatchRegistry();
        registry != nullptr && registry == registry_) {
        const std::string previous = CurrentThreadName();
        SetThreadNameSlot("Delete from threads watching");
        registry->EndWathThread(tid_);
        SetThreadNameSlot(previous);
    }
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) {
            // The running thread would go on using the freed object: stop here with a record of why.
            QM_REPORT(fmt::format("Thread frees itself: {}", ThreadDescription_));
            FlushWorkLog();
            std::abort();
        } else {
            thread_.join();
        }
    }
}

void TSimpleThread::Terminate() {
    {
        std::lock_guard lk(waitMutex_);
        stop_.store(true, std::memory_order_release);
        if (bp != nullptr) bp->store(false);
    }
    waitCv_.notify_all();
}

bool TSimpleThread::WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lk(waitMutex_);
    const bool stopping = waitCv_.wait_for(
        lk, timeout, [this] { return stop_.load(std::memory_order_acquire) || AppTerminating.load(); });
    if (stop_.load(std::memory_order_acquire) && bp != nullptr) bp->store(false);
    return !stopping;
}

void TSimpleThread::WaitFinished() {
    std::unique_lock lk(waitMutex_);
    waitCv_.wait(lk, [this] { return finished_.load(std::memory_order_acquire); });
}

TSimpleThread* TSimpleThread::Current() {
    return currentThread;
}

}  // namespace qm
