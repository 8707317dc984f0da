// TWindowSoundingDriver: an operator of the assembled workstation's window over a replayed sounding — gives
// the start permit, answers the questions, watches the floor, ends the flight with a termination reason
// after the fall and waits for the filed flight — for the window test and the screenshot tool.
#pragma once

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "meteocore/Forms/frmMainQMet.h"
#include "meteocore/runtime/Prompt.h"
#include "meteocore/sounding/collector/MeteoDataCollector.h"
#include "meteocore/workflow/SoundingWorkflow.h"

namespace qm {

// The operator's answers: first-part telegram files yes, everything else no, reason 13 when ending.
class TDriverPrompt final : public IPrompt {
  public:
    void ShowMessage(const std::string& text, const std::string&, PromptIcon) override {
        messages.push_back(text);
    }
    bool Confirm(const std::string& text, const std::string&) override {
        asked.push_back(text);
        return text.find("Сохранить файлы телеграмм?") != std::string::npos;
    }
    int32_t ChooseItem(const std::string&, const std::string&, const std::vector<std::string>& items,
                       int32_t) override {
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].rfind("13 ", 0) == 0) return static_cast<int32_t>(i);
        return -1;
    }
    std::vector<std::string> asked, messages;
};

enum class TDriverPhase { Preparation, Flight, Completion };

struct TDriverRecord {
    std::set<std::string> statesShown;   // the state label's texts seen
    std::vector<std::string> heights;    // the floor's height texts as they changed
    std::vector<std::string> pressures;  // the same for the pressure
    std::vector<std::string> filed;      // .qmdf files found after completion
    bool ended = false;
    bool timedOut = false;
};

class TWindowSoundingDriver {
  public:
    // `phase` is told once per phase as it is reached (preparation, flight, completion).
    TWindowSoundingDriver(TfrmMainQMet& window, TMeteoDataCollector& collector, TSoundingWorkflow& workflow,
                          std::filesystem::path archiveRoot, std::function<void(TDriverPhase)> phase = {},
                          std::chrono::seconds timeout = std::chrono::seconds(600))
        : w_(window),
          c_(collector),
          wf_(workflow),
          root_(std::move(archiveRoot)),
          phase_(std::move(phase)),
          deadline_(std::chrono::steady_clock::now() + timeout) {}

    // Permits the launch at once and then looks every 50 ms; `done` is called when it is over.
    void Start(std::function<void()> done) {
        done_ = std::move(done);
        w_.StartPermitBox()->click();
        QObject::connect(&timer_, &QTimer::timeout, [this] { look(); });
        timer_.start(50);
    }
    const TDriverRecord& Record() const { return r_; }

  private:
    void tell(TDriverPhase p) {
        if (told_.insert(static_cast<int>(p)).second && phase_) phase_(p);
    }
    void look() {
        const std::string state = w_.FloorText("statlabel").toStdString();
        if (!state.empty()) r_.statesShown.insert(state);
        const std::string h = w_.FloorText("Height").toStdString();
        if (r_.heights.empty() || r_.heights.back() != h) r_.heights.push_back(h);
        const std::string p = w_.FloorText("Pressure").toStdString();
        if (r_.pressures.empty() || r_.pressures.back() != p) r_.pressures.push_back(p);
        if (state == "Подготовка" && c_.dlen() > 5) tell(TDriverPhase::Preparation);
        if (state == "Полет" && wf_.FirstHalfSteps() > 0) tell(TDriverPhase::Flight);
        // After the fall the operator ends the flight with a reason, through the state button.
        if (!r_.ended && c_.GetState() == dcsFalling && state == "Падение") {
            r_.ended = true;
            w_.StateButton()->click();
        }
        if (r_.ended && c_.GetState() == dcsCompleted && state == "Завершен") {
            r_.filed.clear();
            std::error_code ec;
            for (std::filesystem::recursive_directory_iterator it(root_, ec), end; !ec && it != end;
                 it.increment(ec))
                if (it->path().extension() == ".qmdf") r_.filed.push_back(it->path().string());
            if (!r_.filed.empty()) {
                tell(TDriverPhase::Completion);
                return finish();
            }
        }
        if (std::chrono::steady_clock::now() > deadline_) {
            r_.timedOut = true;
            finish();
        }
    }
    void finish() {
        timer_.stop();
        if (done_) done_();
    }

    TfrmMainQMet& w_;
    TMeteoDataCollector& c_;
    TSoundingWorkflow& wf_;
    std::filesystem::path root_;
    std::function<void(TDriverPhase)> phase_;
    std::chrono::steady_clock::time_point deadline_;
    std::function<void()> done_;
    QTimer timer_;
    TDriverRecord r_;
    std::set<int> told_;
};

}  // namespace qm
