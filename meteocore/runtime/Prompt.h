// Operator messages and questions, behind an interface so the interface shows them and tests answer them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qm {

enum class PromptIcon { Information, Warning, Error, Question };
enum class PromptAnswer { Yes, No, Cancel };

class IPrompt {
  public:
    virtual ~IPrompt() = default;
    virtual void ShowMessage(const std::string& text, const std::string& caption, PromptIcon icon) = 0;
    // Yes/no question; true for yes.
    virtual bool Confirm(const std::string& text, const std::string& caption) = 0;
    // Yes/no/cancel question; without its own form it is the yes/no question.
    virtual PromptAnswer AskYesNoCancel(const std::string& text, const std::string& caption) {
        return Confirm(text, caption) ? PromptAnswer::Yes : PromptAnswer::No;
    }
    // One line chosen from `items` (starting at `preselected`); -1 when cancelled or nobody answers.
    virtual int32_t ChooseItem(const std::string& text, const std::string& caption,
                               const std::vector<std::string>& items, int32_t preselected) {
        (void)text;
        (void)caption;
        (void)items;
        (void)preselected;
        return -1;
    }
    // A long operation on the main thread: a window with the caption and text stays up until the end.
    // Only the main thread calls these; without an interface they write the work log.
    virtual void BeginLongOperation(const std::string& caption, const std::string& text) {
        (void)caption;
        (void)text;
    }
    virtual void EndLongOperation() {}
};

// Shows the long-operation window for the life of the object when made on the main thread.
class LongOperationNotice {
  public:
    LongOperationNotice(const std::string& caption, const std::string& text);
    ~LongOperationNotice();
    LongOperationNotice(const LongOperationNotice&) = delete;
    LongOperationNotice& operator=(const LongOperationNotice&) = delete;

  private:
    bool shown_ = false;
};

// The installed prompt; until the interface installs its own, messages go to stderr and the work log
// and questions are answered no.
IPrompt& Prompt();
// Installs a prompt (not owned; nullptr restores the default).
void SetPrompt(IPrompt* prompt);

}  // namespace qm
