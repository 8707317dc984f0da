// Test support of the recording log: a tick clock that moves on by the waits, a fixed local clock, a
// replay target and notices that remember what they were given.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "meteocore/base/DateTime.h"
#include "meteocore/runtime/TickClock.h"
#include "meteocore/runtime/WorkLogRecords.h"
#include "meteocore/runtime/WorkLogger.h"

namespace qm::test {

// Milliseconds that pass only when someone waits (or the test moves them on).
class FakeTickClock final : public ITickClock {
  public:
    int64_t NowMs() const override { return now_.load(); }
    bool WaitMs(int64_t ms, const std::function<bool(std::chrono::milliseconds)>& realWait) override {
        now_ += ms > 0 ? ms : 0;
        // A real moment too, so an idle replay loop does not spin.
        return realWait(std::chrono::milliseconds(1));
    }
    void Advance(int64_t ms) { now_ += ms; }

  private:
    std::atomic<int64_t> now_{1000000};
};

class FixedLocalClock final : public IClock {
  public:
    explicit FixedLocalClock(TDateTime t) : t_(t) {}
    TDateTime nowLocal() const override { return t_; }

  private:
    TDateTime t_;
};

// One replayed record as the hardware layer received it.
struct ReplayedEvent {
    std::string Kind;  // "telemetry", "tuner", "fft", "psu", "serial"
    std::vector<uint8_t> Bytes;
    int64_t At = 0;  // the tick clock when it arrived
    bool operator==(const ReplayedEvent& o) const { return Kind == o.Kind && Bytes == o.Bytes; }
};

class RecordingReplayTarget final : public IWorkLogReplayTarget {
  public:
    explicit RecordingReplayTarget(const ITickClock& clock) : clock_(clock) {}
    void sim_TelemetryReceived(const uint8_t* buf, size_t dLen) override {
        Add("telemetry", std::span(buf, dLen));
    }
    void sim_TunerChangeState(std::span<const uint8_t> s) override { Add("tuner", s); }
    void sim_FFTCallBack(std::span<const uint8_t> s) override { Add("fft", s); }
    void sim_PSULineCllBack(std::span<const uint8_t> s) override { Add("psu", s); }
    void sim_RSPortDataReceive(const uint8_t* buf, size_t dLen) override {
        Add("serial", std::span(buf, dLen));
    }

    std::vector<ReplayedEvent> Events() {
        std::lock_guard lk(m_);
        return events_;
    }

  private:
    void Add(const char* kind, std::span<const uint8_t> b) {
        std::lock_guard lk(m_);
        events_.push_back({kind, {b.begin(), b.end()}, clock_.NowMs()});
    }
    const ITickClock& clock_;
    std::mutex m_;
    std::vector<ReplayedEvent> events_;
};

class RememberingNotices final : public IReplayNotices {
  public:
    struct Shown {
        std::string Caption, Text, Icon;
        int32_t Priority = 0;
    };
    void ShowReplayNotice(const std::string& caption, const std::string& text, const std::string& icon,
                          int32_t priority) override {
        std::lock_guard lk(m_);
        shown_.push_back({caption, text, icon, priority});
    }
    void SetReplayActions(std::vector<TReplayNoticeAction> actions) override {
        std::lock_guard lk(m_);
        actions_ = std::move(actions);
    }
    void CloseReplayNotice() override { ++closed_; }

    std::vector<Shown> AllShown() {
        std::lock_guard lk(m_);
        return shown_;
    }
    std::vector<TReplayNoticeAction> Actions() {
        std::lock_guard lk(m_);
        return actions_;
    }
    int Closed() const { return closed_.load(); }

  private:
    std::mutex m_;
    std::vector<Shown> shown_;
    std::vector<TReplayNoticeAction> actions_;
    std::atomic<int> closed_{0};
};

// Polls until `done` holds or 20 s pass; true when it held.
inline bool WaitUntil(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace qm::test
