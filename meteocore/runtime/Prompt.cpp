// The process-wide prompt and its console default.
#include "meteocore/runtime/Prompt.h"

#include <atomic>
#include <cstdio>

#include "meteocore/runtime/Log.h"

namespace qm {

namespace {

class ConsolePrompt final : public IPrompt {
  public:
    void ShowMessage(const std::string& text, const std::string& caption, PromptIcon) override {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        WorkLog("Message: " + caption + ": " + text);
    }
    bool Confirm(const std::string& text, const std::string& caption) override {
        WorkLog("Question answered no (no operator interface): " + caption + ": " + text);
        return false;
    }
};

ConsolePrompt g_console;
std::atomic<IPrompt*> g_prompt{nullptr};

}  // namespace

IPrompt& Prompt() {
    IPrompt* p = g_prompt.load();
    return p ? *p : g_console;
}

void SetPrompt(IPrompt* prompt) {
    g_prompt.store(prompt);
}

}  // namespace qm
