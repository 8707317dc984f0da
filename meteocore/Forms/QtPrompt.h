// Operator messages and questions as Qt message boxes.
#pragma once

#include <QPointer>

#include "meteocore/runtime/Prompt.h"

class QLabel;

namespace qm {

// Shows message boxes on the main thread. From a worker a message is queued without waiting, and a
// question waits for the answer until the program starts shutting down (then it is answered no).
class QtPrompt final : public IPrompt {
  public:
    void ShowMessage(const std::string& text, const std::string& caption, PromptIcon icon) override;
    bool Confirm(const std::string& text, const std::string& caption) override;
    // Main thread only; from a worker they are answered Cancel / -1.
    PromptAnswer AskYesNoCancel(const std::string& text, const std::string& caption) override;
    // The choice dialog: a label, a drop-down list, "ОК" and "Отмена".
    int32_t ChooseItem(const std::string& text, const std::string& caption,
                       const std::vector<std::string>& items, int32_t preselected) override;
    // A small window with the text, painted at once; nested operations share it.
    void BeginLongOperation(const std::string& caption, const std::string& text) override;
    void EndLongOperation() override;

  private:
    QPointer<QLabel> longOperation_;
    int longOperationDepth_ = 0;
};

}  // namespace qm
