// Shared helpers of the services tests: logs kept inside temporary folders, a data root of the
// test program's own, fake clocks and polling.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "meteocore/base/DateTime.h"
#include "meteocore/base/Utf16.h"
#include "meteocore/runtime/Log.h"
#include "tests/support/TempDir.h"

namespace qm::test {

// The whole test program gets a data root of its own, so nothing is logged beside the binary.
class DataRootSandbox : public ::testing::Environment {
  public:
    void SetUp() override {
        dir_ = std::make_unique<TempDir>("qm_services");
        setenv("QMETEO_ROOT", dir_->path().c_str(), 1);
        ResetLogsForTest();
        InitLogs({dir_->path() / "WorkLogs", "test_services", false});
    }
    void TearDown() override {
        ResetLogsForTest();
        dir_.reset();
    }
    // For a death test's child, which ends without tearing the environment down.
    static void RemoveNow();

  private:
    std::unique_ptr<TempDir> dir_;
};

inline DataRootSandbox* const kDataRootSandbox =
    static_cast<DataRootSandbox*>(::testing::AddGlobalTestEnvironment(new DataRootSandbox));

inline void DataRootSandbox::RemoveNow() {
    kDataRootSandbox->TearDown();
}

// The work log as text (UTF-16LE, with or without a byte order mark).
inline std::string WorkLogText() {
    const std::vector<uint8_t> bytes = LoadWorkLog();
    std::span<const uint8_t> body(bytes);
    if (body.size() >= 2 && body[0] == 0xFF && body[1] == 0xFE) body = body.subspan(2);
    return Utf16LeBytesToUtf8(body);
}

inline void WriteFile(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A monotonic millisecond clock that moves only when told.
class FakeTicks {
  public:
    explicit FakeTicks(int64_t start = 1000) : now_(start) {}
    std::function<int64_t()> Source() {
        return [this] { return now_.load(); };
    }
    int64_t Now() const { return now_.load(); }
    void Set(int64_t ms) { now_.store(ms); }
    void Advance(int64_t ms) { now_.fetch_add(ms); }

  private:
    std::atomic<int64_t> now_;
};

// A local date-time that moves only when told.
class FakeClock final : public IClock {
  public:
    explicit FakeClock(TDateTime start = 45000.5) : now_(start) {}
    TDateTime nowLocal() const override { return now_.load(); }
    void AdvanceSeconds(double s) {
        TDateTime t = now_.load();
        while (!now_.compare_exchange_weak(t, t + s / 86400.0)) {
        }
    }

  private:
    std::atomic<TDateTime> now_;
};

// Polls `done` until it holds or `limit` passes.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace qm::test
