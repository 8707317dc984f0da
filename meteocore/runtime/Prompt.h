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
};

// The installed prompt; until the interface installs its own, messages go to stderr and the work log
// and questions are answered no.
IPrompt& Prompt();
// Installs a prompt (not owned; nullptr restores the default).
void SetPrompt(IPrompt* prompt);

}  // namespace qm
