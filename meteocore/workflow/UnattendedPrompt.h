// TUnattendedPrompt: the operator's answers of a run without a window ("-nogui"), taken from settings, so a
// station sounds unattended.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "meteocore/runtime/Prompt.h"

namespace qm {

class TOptions;

// A question recognised by a piece of its text, answered by an option (its default when unset).
struct TUnattendedAnswer {
    std::string_view TextPart;
    std::string_view Option;
    bool Default;
};
inline constexpr TUnattendedAnswer kUnattendedAnswers[] = {
    {"Оболочка лопнула", "nogui.answer.burst", true},
    {"Зонд определил необходимость завершения", "nogui.answer.sondeend", true},
    {"Отправить E-Mail сейчас?", "nogui.answer.mail", true},
    {"Сохранить файлы телеграмм?", "nogui.answer.firstpart", true},
    {"Системное время отличается от спутникового", "nogui.answer.clock", false},
    {"Возможно задан неверный идентификатор станции", "nogui.answer.station", false},
};

class TUnattendedPrompt final : public IPrompt {
  public:
    // `print` receives every message and answer as one line (empty: the work log only).
    explicit TUnattendedPrompt(TOptions* options, std::function<void(const std::string&)> print = {});

    void ShowMessage(const std::string& text, const std::string& caption, PromptIcon icon) override;
    // The answer of the first rule whose text part occurs in the question; no otherwise.
    bool Confirm(const std::string& text, const std::string& caption) override;
    // Closing during a flight keeps the flight (yes); anything else is the yes/no answer.
    PromptAnswer AskYesNoCancel(const std::string& text, const std::string& caption) override;
    // Nobody picks from a list unattended.
    int32_t ChooseItem(const std::string& text, const std::string& caption,
                       const std::vector<std::string>& items, int32_t preselected) override;

  private:
    void say(const std::string& line) const;

    TOptions* options_;
    std::function<void(const std::string&)> print_;
};

}  // namespace qm
