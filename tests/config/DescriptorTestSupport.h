// Shared fixture of the option descriptor tests: a fresh store in a temporary folder and a recording prompt.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ConfigTestSupport.h"
#include "meteocore/base/Numbers.h"
#include "meteocore/config/DynOptionRecord.h"
#include "meteocore/config/OptionDescriptorList.h"
#include "meteocore/config/Options.h"
#include "meteocore/config/SecretBox.h"
#include "meteocore/runtime/Prompt.h"

namespace qm::test {

// Records the messages shown to the operator.
class RecordingPrompt final : public IPrompt {
  public:
    void ShowMessage(const std::string& text, const std::string&, PromptIcon) override {
        messages.push_back(text);
    }
    bool Confirm(const std::string&, const std::string&) override { return false; }
    std::vector<std::string> messages;
};

// A store of its own (data root, secret key and logs in a temporary folder) with ',' as the decimal
// separator; the separator and the prompt are put back afterwards.
class DescriptorTest : public ::testing::Test {
  protected:
    DescriptorTest() : logs_(dir_.path() / "logs"), savedSeparator_(DecimalSeparator()) {
        SetDecimalSeparator(',');
        box_ = std::make_shared<SodiumSecretBox>(dir_.path() / "home" / "secret.key");
        store_ = std::make_unique<TOptions>("meteo", root(), box_);
        SetPrompt(&prompt_);
    }
    ~DescriptorTest() override {
        SetPrompt(nullptr);
        SetDecimalSeparator(savedSeparator_);
    }

    std::filesystem::path root() const { return dir_.path() / "station"; }
    TOptions& opt() { return *store_; }

    // A descriptor registered with this store.
    std::unique_ptr<TDynOptionRecord> make(TDynOptType kind, std::string key, TDorBinding var = {},
                                           std::string caption = "0|Caption", std::string group = "0|Group",
                                           std::string path = "Система/Полет") {
        return TDynOptionRecord::Create(std::move(path), kind, var, this, std::move(key), std::move(caption),
                                        std::move(group), store_.get());
    }

    TempDir dir_;
    LogCapture logs_;
    char savedSeparator_;
    std::shared_ptr<SodiumSecretBox> box_;
    std::unique_ptr<TOptions> store_;
    RecordingPrompt prompt_;
};

// True when another thread could take the descriptor list lock at this moment.
inline bool ListLockFreeForOtherThreads(TOptions& o) {
    bool free = false;
    std::thread([&] {
        std::recursive_timed_mutex& m = o.DorList().cs.native();
        if (m.try_lock()) {
            free = true;
            m.unlock();
        }
    }).join();
    return free;
}

}  // namespace qm::test
