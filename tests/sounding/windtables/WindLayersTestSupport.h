// Shared fixture of the wind limit table tests: an options store in a temporary folder, captured logs,
// a recording prompt and recording hooks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "meteocore/base/Numbers.h"
#include "meteocore/config/Options.h"
#include "meteocore/runtime/Log.h"
#include "meteocore/runtime/MessageSink.h"
#include "meteocore/runtime/Prompt.h"
#include "meteocore/sounding/windtables/WindLayerPerformer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestLogs.h"

namespace qm::test {

class RecordingSink final : public IMessageSink {
  public:
    void PostMessage(uint32_t message, int64_t wParam, int64_t lParam) override {
        posts.emplace_back(message, wParam, lParam);
    }
    std::vector<std::tuple<uint32_t, int64_t, int64_t>> posts;
};

class RecordingPrompt final : public IPrompt {
  public:
    void ShowMessage(const std::string& text, const std::string&, PromptIcon) override {
        messages.push_back(text);
    }
    bool Confirm(const std::string&, const std::string&) override { return false; }
    std::vector<std::string> messages;
};

inline std::string ReadFileText(const std::filesystem::path& file) {
    return ReadText(file);
}

inline std::filesystem::path Fixture(const std::string& name) {
    return std::filesystem::path(QM_TEST_DATA_DIR) / "windlayers" / name;
}

// Radians the way the collector hands directions over: the inverse of the performer's conversion.
inline double Rad(double degrees) {
    return degrees * 3.1415926 / 180.0;
}

// A store of its own under a temporary data root, ',' as the decimal separator, the logs in the
// temporary folder and the prompt recording; everything is put back afterwards.
class WindLayersTest : public ::testing::Test {
  protected:
    WindLayersTest() : savedSeparator_(DecimalSeparator()) {
        PointLogsInto(dir_.path(), "test_windtables");
        SetDecimalSeparator(',');
        SetPrompt(&prompt_);
        openStore();
    }
    ~WindLayersTest() override {
        performer_.reset();
        store_.reset();
        SetPrompt(nullptr);
        SetDecimalSeparator(savedSeparator_);
        ResetLogsForTest();
    }

    std::filesystem::path root() const { return dir_.path() / "station"; }
    TOptions& opt() { return *store_; }

    // (Re)opens the store from the data root; drops the performer first, as shutdown does.
    void openStore() {
        performer_.reset();
        store_.reset();
        store_ = std::make_unique<TOptions>("meteo", root(), nullptr);
    }

    // A performer on the store with every hook recording into this fixture.
    TWindLayerPerformer& make() {
        performer_.reset();
        TWindLayerHooks hooks;
        hooks.RecalcWindLimitToAll = [this] { ++recalcs_; };
        hooks.AskSaveFileName = [this] { return saveAnswer_; };
        hooks.AskOpenFileName = [this] { return openAnswer_; };
        hooks.MessageSink = &sink_;
        performer_ = std::make_unique<TWindLayerPerformer>(*store_, std::move(hooks));
        return *performer_;
    }

    TempDir dir_{"qm_windlayers"};
    char savedSeparator_;
    RecordingPrompt prompt_;
    std::unique_ptr<TOptions> store_;
    std::unique_ptr<TWindLayerPerformer> performer_;
    int recalcs_ = 0;
    RecordingSink sink_;
    std::vector<std::tuple<uint32_t, int64_t, int64_t>>& posts_ = sink_.posts;
    std::optional<std::filesystem::path> saveAnswer_;
    std::optional<std::filesystem::path> openAnswer_;
};

}  // namespace qm::test
