// Sends the work log of every test of this binary into a temporary folder of its own.
#include <gtest/gtest.h>

#include <memory>

#include "RegistryTestSupport.h"
#include "meteocore/runtime/Log.h"

namespace qm::test {
namespace {

class TemporaryLogs : public ::testing::Environment {
  public:
    void SetUp() override {
        dir_ = std::make_unique<TempDir>();
        ResetLogsForTest();
        LogConfig config;
        config.workLogDir = dir_->path() / "WorkLogs";
        config.commandLine = "test_formats_registry";
        InitLogs(config);
    }
    void TearDown() override {
        ResetLogsForTest();
        dir_.reset();
    }

  private:
    std::unique_ptr<TempDir> dir_;
};

[[maybe_unused]] ::testing::Environment* const kTemporaryLogs =
    ::testing::AddGlobalTestEnvironment(new TemporaryLogs);

}  // namespace
}  // namespace qm::test
