// Test helpers of the discovery tests: a hand-moved tick clock and an options store with its secret box.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "meteocore/config/Options.h"
#include "meteocore/config/SecretBox.h"
#include "meteocore/runtime/TickClock.h"
#include "tests/support/TempDir.h"

namespace qm::test {

class ManualTickClock final : public ITickClock {
  public:
    int64_t NowMs() const override { return now_.load(); }
    bool WaitMs(int64_t ms, const std::function<bool(std::chrono::milliseconds)>& realWait) override {
        now_.fetch_add(ms);
        return realWait(std::chrono::milliseconds(0));
    }
    void Advance(int64_t ms) { now_.fetch_add(ms); }

  private:
    std::atomic<int64_t> now_{1000000};
};

// An options store in a temporary folder with a per-test secret key file.
struct StoreWithSecrets {
    TempDir dir{"qm_disco"};
    std::shared_ptr<SodiumSecretBox> box =
        std::make_shared<SodiumSecretBox>(dir.path() / "home" / ".config" / "qmeteo" / "secret.key");
    TOptions options{"meteo", dir.path() / "station", box};
};

// Polls `done` every 10 ms until it holds or `ms` pass.
inline bool WaitUntil(const std::function<bool()>& done, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

}  // namespace qm::test
