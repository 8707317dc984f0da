// A data collector of its own in a temporary data root, and a prompt that answers as told, for the
// preflight entry and simulator tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "meteocore/config/Options.h"
#include "meteocore/runtime/Prompt.h"
#include "meteocore/sounding/collector/MeteoDataCollector.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestLogs.h"

namespace qm::test {

// A packed record's field as a value: the test macros bind references, which a packed field must not get.
template <class T>
T Val(T v) {
    return v;
}

class ScriptedPrompt final : public IPrompt {
  public:
    void ShowMessage(const std::string& text, const std::string&, PromptIcon) override {
        messages.push_back(text);
    }
    bool Confirm(const std::string& text, const std::string& caption) override {
        questions.push_back(caption + ": " + text);
        return answer;
    }
    bool answer = true;
    std::vector<std::string> messages;
    std::vector<std::string> questions;
};

class CollectorHome {
  public:
    explicit CollectorHome(const char* name = "qm_operatorlogic") : dir_(name) {
        PointLogsInto(dir_.path(), "test_operatorlogic");
        options_ = std::make_unique<TOptions>("meteo", dir_.path() / "root", nullptr);
    }
    ~CollectorHome() {
        collector_.reset();
        ResetLogsForTest();
    }
    TMeteoDataCollector& Make(const std::function<void(TMeteoDataCollectorEnv&)>& adjust = {}) {
        TMeteoDataCollectorEnv env;
        env.Options = options_.get();
        env.NoGui = true;
        env.FlyCounterFile = dir_.path() / "flycounter.dat";
        env.CommandLine = std::vector<std::string>{};
        env.GeoidCorrection = [](double, double) { return 0.0; };
        if (adjust) adjust(env);
        collector_ = std::make_unique<TMeteoDataCollector>(env);
        return *collector_;
    }
    TOptions& options() { return *options_; }
    TMeteoDataCollector& collector() { return *collector_; }
    const std::filesystem::path& dir() const { return dir_.path(); }

  private:
    TempDir dir_;
    std::unique_ptr<TOptions> options_;
    std::unique_ptr<TMeteoDataCollector> collector_;
};

}  // namespace qm::test
