// The long-operation notice: shown through the installed prompt on the main thread only.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "meteocore/runtime/MainThread.h"
#include "meteocore/runtime/Prompt.h"
#include "tests/support/ScopedGlobal.h"

namespace qm {
namespace {

// Prompt that records each begin and end of a long operation as text. Messages are ignored and
// confirmations are declined.
class RecordingPrompt final : public IPrompt {
  public:
    void ShowMessage(const std::string&, const std::string&, PromptIcon) override {}
    bool Confirm(const std::string&, const std::string&) override { return false; }
    void BeginLongOperation(const std::string& caption, const std::string& text) override {
        events.push_back("begin " + caption + ": " + text);
    }
    void EndLongOperation() override { events.push_back("end"); }
    std::vector<std::string> events;
};

TEST(LongOperationNotice, ShowsItsWindowForItsLifeOnTheMainThreadOnly) {
    RecordingPrompt prompt;
    // The recording prompt stays installed only while installed is in scope.
    const test::ScopedGlobal<IPrompt*> installed(SetPrompt, &prompt);
    // This notice is built and destroyed on a worker thread before any thread is marked as main,
    // and it records nothing.
    std::thread([] { LongOperationNotice worker("Подождите", "не здесь"); }).join();
    EXPECT_TRUE(prompt.events.empty());

    // From here on, the calling thread counts as the main thread, so notices created on it reach
    // the prompt.
    MarkMainThread();
    {
        const LongOperationNotice notice("Подождите", "Пост-обработка устаревшего файла...");
        // The begin event fires when the notice is constructed, and the end event fires only when
        // it is destroyed at the close of this block.
        ASSERT_EQ(prompt.events.size(), 1u);
    }
    EXPECT_EQ(prompt.events,
              (std::vector<std::string>{"begin Подождите: Пост-обработка устаревшего файла...", "end"}));
}

}  // namespace
}  // namespace qm
