// Operator messages and questions as Qt message boxes.
#pragma once

#include "meteocore/runtime/Prompt.h"

namespace qm {

// Shows message boxes on the main thread; from another thread the call waits for the answer.
class QtPrompt final : public IPrompt {
  public:
    void ShowMessage(const std::string& text, const std::string& caption, PromptIcon icon) override;
    bool Confirm(const std::string& text, const std::string& caption) override;
};

}  // namespace qm
