// Operator messages and questions, behind an interface so the interface shows them and tests answer them.
#pragma once

#include <string>

namespace qm {

enum class PromptIcon { Information, Warning, Error, Question };

class IPrompt {
  public:
    virtual ~IPrompt() = default;
    virtual void ShowMessage(const std::string& text, const std::string& caption, PromptIcon icon) = 0;
    // Yes/no question; true for yes.
    virtual bool Confirm(const std::string& text, const std::string& caption) = 0;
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
