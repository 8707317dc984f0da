// The process-wide prompt and its console default.
#include "meteocore/runtime/Prompt.h"

#include <atomic>
#include <cstdio>

#include "meteocore/runtime/Log.h"
#include "meteocore/runtime/MainThread.h"

namespace qm {

namespace {

// Fallback used while no prompt is installed: it has no window, so the icon is ignored, questions
// are answered no (the inherited yes/no/cancel therefore gives No and ChooseItem gives -1), and
// ending a long operation is the inherited no-op.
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
    void BeginLongOperation(const std::string& caption, const std::string& text) override {
        WorkLog("Work::" + caption + ": " + text);
    }
};

ConsolePrompt g_console;
std::atomic<IPrompt*> g_prompt{nullptr};

}  // namespace

// The pointer is loaded once per call, so the caller gets whichever prompt was installed at that
// moment.
IPrompt& Prompt() {
    IPrompt* p = g_prompt.load();
    return p ? *p : g_console;
}

void SetPrompt(IPrompt* prompt) {
    g_prompt.store(prompt);
}

// shown_ records whether Begin ran, so the destructor ends only what was begun.
LongOperationNotice::LongOperationNotice(const std::string& caption, const std::string& text)
    : shown_(IsMainThread()) {
    if (shown_) Prompt().BeginLongOperation(caption, text);
}

LongOperationNotice::~LongOperationNotice() {
    if (shown_) Prompt().EndLongOperation();
}

}  // namespace qm
