// The answers of an unattended run, from settings.
#include "meteocore/workflow/UnattendedPrompt.h"

#include "meteocore/config/Options.h"
#include "meteocore/runtime/Log.h"

namespace qm {

namespace {

// Replaces each carriage return and line feed with a space, so a question spread over several
// lines is logged and printed as a single line of the same length.
std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    return text;
}

}  // namespace

TUnattendedPrompt::TUnattendedPrompt(TOptions* options, std::function<void(const std::string&)> print)
    : options_(options), print_(std::move(print)) {}

// Each line goes to the work log with a "Work::" prefix, and then to the print callback when one
// was given.
void TUnattendedPrompt::say(const std::string& line) const {
    WorkLog("Work::" + line);
    if (print_) print_(line);
}

void TUnattendedPrompt::ShowMessage(const std::string& text, const std::string& caption, PromptIcon) {
    say("qmeteo: " + caption + ": " + OneLine(text));
}

bool TUnattendedPrompt::Confirm(const std::string& text, const std::string& caption) {
    bool yes = false;
    // Rules are tried in table order and the first whose text part occurs anywhere in the question
    // decides; a question matching no rule is answered no.
    for (const TUnattendedAnswer& a : kUnattendedAnswers) {
        if (text.find(a.TextPart) == std::string::npos) continue;
        // Without options the rule's default answers; otherwise the option is read as an integer,
        // non-zero meaning yes, with the default passed as 1 or 0.
        yes = options_ != nullptr ? options_->Getinteger(a.Option, a.Default ? 1 : 0) != 0 : a.Default;
        break;
    }
    say("qmeteo: " + caption + ": " + OneLine(text) + " - " + (yes ? "yes" : "no"));
    return yes;
}

PromptAnswer TUnattendedPrompt::AskYesNoCancel(const std::string& text, const std::string& caption) {
    // Always yes, without consulting the rules table.
    say("qmeteo: " + caption + ": " + OneLine(text) + " - yes");
    return PromptAnswer::Yes;
}

int32_t TUnattendedPrompt::ChooseItem(const std::string& text, const std::string& caption,
                                      const std::vector<std::string>&, int32_t) {
    // Every list question is reported as cancelled and answered with -1.
    say("qmeteo: " + caption + ": " + OneLine(text) + " - cancelled");
    return -1;
}

}  // namespace qm
