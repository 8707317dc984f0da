// The millisecond tick clock of the recording log and the hardware layer, replaceable in tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace qm {

// Monotonic milliseconds and waits measured on them. A test clock moves its time on by the wait
// instead of sleeping, so a replay of minutes runs in a moment.
class ITickClock {
  public:
    virtual ~ITickClock() = default;
    virtual int64_t NowMs() const = 0;
    // Waits `ms` of this clock. `realWait` sleeps interruptibly in real time and returns false when the
    // waiting thread should end; the result is that of the last realWait call.
    virtual bool WaitMs(int64_t ms, const std::function<bool(std::chrono::milliseconds)>& realWait) = 0;
};

// steady_clock, waiting in real time.
class SteadyTickClock final : public ITickClock {
  public:
    int64_t NowMs() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    bool WaitMs(int64_t ms, const std::function<bool(std::chrono::milliseconds)>& realWait) override {
        return realWait(std::chrono::milliseconds(ms > 0 ? ms : 0));
    }
};

// The process's steady clock, for objects that were handed none.
inline ITickClock& DefaultTickClock() {
    static SteadyTickClock clock;
    return clock;
}

}  // namespace qm
