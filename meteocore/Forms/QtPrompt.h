// Operator messages and questions as Qt message boxes.
#pragma once

#include "meteocore/runtime/Prompt.h"

namespace qm {

// Shows message boxes on the main thread. From a worker a message is queued without waiting, and a
// question waits for the answer until the program starts shutting down (then it is answered no).
class QtPrompt final : public IPrompt {
  public:
    void ShowMessage(const std::string& text, const std::string& caption, PromptIcon icon) override;
    bool Confirm(const std::string& text, const std::string& caption) override;
};

}  // namespace qm
