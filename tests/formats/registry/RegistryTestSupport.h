// Shared helpers of the registry tests: temporary folders, an options store, captured log lines, a fake
// collector and records with a known start time.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "meteocore/config/Options.h"
#include "meteocore/formats/FormatController.h"
#include "meteocore/sounding/records/MeteoDataRecords.h"
#include "tests/support/TempDir.h"

namespace qm::test {

inline void WriteText(const std::filesystem::path& file, std::string_view text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

// Every entry of a folder, by name.
inline std::vector<std::string> FolderEntries(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Log lines of the code under test, safe to append from any thread.
class LogLines {
  public:
    std::function<void(std::string_view)> Sink() {
        return [this](std::string_view line) {
            std::lock_guard<std::mutex> g(m_);
            lines_.emplace_back(line);
        };
    }
    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> g(m_);
        return lines_;
    }
    bool Has(std::string_view line) const {
        std::lock_guard<std::mutex> g(m_);
        return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    }

  private:
    mutable std::mutex m_;
    std::vector<std::string> lines_;
};

class FixedClock : public IClock {
  public:
    TDateTime nowLocal() const override { return now; }
    TDateTime now = EncodeDate(2024, 3, 20) + EncodeTime(11, 15, 0, 0);
};

// The collector as the controller reads it: a state the test sets and records of its own.
class FakeCollector : public IFormatCollector {
  public:
    explicit FakeCollector(TOptions* options) {
        env_.Options = options;
        records_ = std::make_unique<TMeteoDataRecords>(&env_);
        records_->Init();
    }
    ~FakeCollector() override { records_->Finalize(); }
    TDataCollectorState CollectorState() const override { return state; }
    TMeteoDataRecords& CurrentRecords() override { return *records_; }

    std::atomic<TDataCollectorState> state{dcsPrepare};

  private:
    TMeteoRecordsEnv env_;
    std::unique_ptr<TMeteoDataRecords> records_;
};

// A temporary folder with an options store in it.
class StoreFixture : public ::testing::Test {
  protected:
    StoreFixture() { options_ = std::make_unique<TOptions>("meteo", dir_.path() / "root", nullptr); }
    TOptions& opts() { return *options_; }

    TempDir dir_;
    std::unique_ptr<TOptions> options_;
};

}  // namespace qm::test
