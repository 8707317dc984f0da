// The sounding workflow over a generated flight fed through a real data collector, its window messages
// handed to the workflow as the main window does: the 100 hPa step, the automatic and the operator's
// completion with a termination reason, the mail queues and the notification actions.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "meteocore/runtime/Prompt.h"
#include "meteocore/services/DeliveryPeers.h"
#include "meteocore/services/NotifyManager.h"
#include "meteocore/sounding/collector/CollectorReplay.h"
#include "meteocore/sounding/records/MeteoDataRecordsAttributes.h"
#include "meteocore/workflow/SoundingWorkflow.h"
#include "tests/sounding/collector/CollectorTestSupport.h"
#include "tools/flightgen/FlightGenerator.h"
#include "tools/flightgen/FlightStation.h"

namespace qm::test {
namespace {

class FakeMail final : public IFlightMail {
  public:
    bool MailInUse() const override { return true; }
    TMailSendMode QueueMode(TMailQueueIndex queue) const override {
        return modes[static_cast<size_t>(queue)];
    }
    void SendTelegramms(TMeteoDataRecords& records, TMailQueueIndex queue) override {
        sent.push_back(queue);
        samplesSent = records.Count();
    }
    std::array<TMailSendMode, 3> modes{msmAsk, msmAsk, msmAsk};
    std::vector<int32_t> sent;
    int32_t samplesSent = 0;
};

// Answers questions by a piece of their text (no otherwise) and picks a reason by its number.
class ScriptedPrompt final : public IPrompt {
  public:
    void ShowMessage(const std::string& text, const std::string&, PromptIcon) override {
        messages.push_back(text);
    }
    bool Confirm(const std::string& text, const std::string&) override {
        asked.push_back(text);
        for (const auto& [part, yes] : answers)
            if (text.find(part) != std::string::npos) return yes;
        return false;
    }
    PromptAnswer AskYesNoCancel(const std::string& text, const std::string&) override {
        asked.push_back(text);
        return closeAnswer;
    }
    int32_t ChooseItem(const std::string&, const std::string&, const std::vector<std::string>& items,
                       int32_t) override {
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].rfind(reason + " ", 0) == 0) return static_cast<int32_t>(i);
        return -1;
    }
    std::vector<std::pair<std::string, bool>> answers;
    std::vector<std::string> asked, messages;
    std::string reason = "13";
    PromptAnswer closeAnswer = PromptAnswer::Cancel;

    bool WasAsked(std::string_view part) const {
        for (const std::string& a : asked)
            if (a.find(part) != std::string::npos) return true;
        return false;
    }
};

const TSyntheticFlight& Flight() {
    static const TSyntheticFlight flight([] {
        TFlightGenParams gp;
        gp.seed = 11;
        gp.burstHeight = 19000;
        gp.maxDurationSeconds = 4400;
        return gp;
    }());
    return flight;
}

class WorkflowFlightTest : public CollectorFixture {
  protected:
    void SetUp() override {
        ApplyFlightStationOptions(opts(), Flight());
        opts().setflo("rcorr.hs", 1e6);
        TMeteoDataCollector& col = Make(true);
        col.Data.AttrSet_OngroundInfoHeight(Flight().Params().stationHeight);
        peers_.onArchive = [this](TMeteoDataRecords& data) {
            filedReason_ = data.AttrGet_VAR_int64(kAttTerminateReason, -1);
        };
        TSoundingWorkflowEnv env;
        env.Collector = &col;
        env.Options = &opts();
        env.Notify = &notify_;
        env.Prompt = &prompt_;
        env.Mail = &mail_;
        env.Clock = &clock_;
        env.Log = [](const std::string&) {};
        workflow_ = std::make_unique<TSoundingWorkflow>(env);
        replay_ = std::make_unique<TCollectorReplay>(col, TCollectorReplayOptions{30, true, true});
    }

    // The window's share: every post handled, then the 100 ms tick.
    void Deliver() {
        for (const PostedMessage& m : sink_.Take()) {
            if (m.message == WM_QM_FALLING_DETECTED) workflow_->OnFallingDetected();
            if (m.message == WM_QM_BALLOON_BURST) workflow_->OnBalloonBurst(m.wParam);
            if (m.message == WM_QM_SONDE_ENDED_FLIGHT) workflow_->OnSondeEndedFlight();
        }
        workflow_->Tick();
    }
    // Feeds packets until `until` holds or the flight ends; true when it held.
    template <typename F>
    bool FeedUntil(F until) {
        const auto& packets = Flight().Packets();
        for (; next_ < packets.size(); ++next_) {
            replay_->Feed(packets[next_]);
            Deliver();
            if (until()) {
                ++next_;
                return true;
            }
        }
        return false;
    }
    int32_t NotifyWithCaption(const std::string& caption) {
        for (int32_t i = 0; i < notify_.Count(); ++i) {
            notify_.Lock(0);
            TQMETNotify* n = notify_.GetItem(i);
            const int32_t uid = n != nullptr && n->FCaption == caption && n->NeedCloseTime == 0 ? n->FUID : 0;
            notify_.Unlock(0);
            if (uid != 0) return uid;
        }
        return 0;
    }

    TQMETNotifyManager notify_;
    ScriptedPrompt prompt_;
    FakeMail mail_;
    std::unique_ptr<TSoundingWorkflow> workflow_;
    std::unique_ptr<TCollectorReplay> replay_;
    size_t next_ = 0;
    int64_t filedReason_ = -1;
};

TEST_F(WorkflowFlightTest, HundredHpaStepThenAutomaticCompletionKeepsReasonOne) {
    opts().setint(kOptFirstHalfArchMsg, 1);
    opts().setint(kOptFlyEndType, 0);
    mail_.modes = {msmAsk, msmAutomatic, msmAsk};
    ASSERT_TRUE(FeedUntil([&] { return workflow_->FirstHalfSteps() > 0; }));
    EXPECT_EQ(c().GetState(), dcsFly);
    // Both questions of the step were asked and answered no: the notices wait with their actions.
    EXPECT_TRUE(prompt_.WasAsked("Пройден слой 100.0 мБар. Отправить E-Mail сейчас?"));
    EXPECT_TRUE(prompt_.WasAsked("Пройден слой 100.0 мБар. Сохранить файлы телеграмм?"));
    const int32_t mailUid = NotifyWithCaption("Не отправлена почта");
    ASSERT_NE(mailUid, 0);
    const std::optional<TQMETNotify> mailNotice = notify_.CopyItem(mailUid);
    ASSERT_EQ(mailNotice->ActionsUser.size(), 2u);
    EXPECT_EQ(mailNotice->ActionsUser[0].Caption, "Отправить");
    EXPECT_EQ(mailNotice->FPriority, 92);
    EXPECT_NE(NotifyWithCaption("Не сформированы телеграммы"), 0);
    // "Отправить" sends the first part and closes the notice.
    EXPECT_TRUE(notify_.InvokeAction(mailUid, 0));
    EXPECT_EQ(mail_.sent, std::vector<int32_t>{mqFirstPart});
    EXPECT_NE(notify_.CopyItem(mailUid)->NeedCloseTime, 0);

    ASSERT_TRUE(FeedUntil([&] { return c().GetState() != dcsFly; }));
    // The collector's own reason of the fall (1 from the launch, 3 for a leaking balloon) is kept.
    const int64_t collectorsReason = c().Data.AttrGet_VAR_int64(kAttTerminateReason, -1);
    EXPECT_TRUE(collectorsReason == 1 || collectorsReason == 3) << collectorsReason;
    ASSERT_TRUE(FeedUntil([&] { return c().GetState() == dcsCompleted; }) || c().GetState() == dcsCompleted);
    EXPECT_EQ(peers_.archived, 1);
    EXPECT_EQ(filedReason_, collectorsReason);
    // The second part went at once (mode 1); the step ran once per flight.
    EXPECT_EQ(mail_.sent, (std::vector<int32_t>{mqFirstPart, mqWholeFlight}));
    EXPECT_EQ(workflow_->FirstHalfSteps(), 1);
}

TEST_F(WorkflowFlightTest, OperatorEndsTheFlightWithAReasonAndSendsOnTheQuestion) {
    prompt_.answers = {{"Полет завершен. Отправить E-Mail сейчас?", true}};
    ASSERT_TRUE(FeedUntil([&] { return c().GetState() == dcsFly && c().dlen() > 200; }));
    // Closing asks; "Отмена" keeps the flight going.
    EXPECT_EQ(workflow_->AskClose(), TCloseDecision::Keep);
    EXPECT_EQ(c().GetState(), dcsFly);
    prompt_.reason = "13";
    EXPECT_TRUE(workflow_->StateButton());
    EXPECT_EQ(c().GetState(), dcsCompleted);
    EXPECT_EQ(peers_.archived, 1);
    EXPECT_EQ(filedReason_, 13);
    EXPECT_EQ(mail_.sent, std::vector<int32_t>{mqWholeFlight});
    // The notice added before the question stays without actions.
    const int32_t uid = NotifyWithCaption("Отправка EMail");
    ASSERT_NE(uid, 0);
    EXPECT_TRUE(notify_.CopyItem(uid)->ActionsUser.empty());
    // The state button after completion prepares the next flight; closing then asks nothing.
    EXPECT_FALSE(workflow_->StateButton());
    EXPECT_EQ(c().GetState(), dcsPrepare);
    const size_t asked = prompt_.asked.size();
    EXPECT_EQ(workflow_->AskClose(), TCloseDecision::Close);
    EXPECT_EQ(prompt_.asked.size(), asked);
}

TEST_F(WorkflowFlightTest, CancelledReasonCompletesNothing) {
    ASSERT_TRUE(FeedUntil([&] { return c().GetState() == dcsFly; }));
    prompt_.reason = "99";  // no such line: the dialog is cancelled
    EXPECT_FALSE(workflow_->StateButton());
    EXPECT_EQ(c().GetState(), dcsFly);
    EXPECT_EQ(peers_.archived, 0);
}

TEST_F(WorkflowFlightTest, BurstQuestionOnlyForOurCollectorAndTheAskingRule) {
    opts().setint(kOptFlyEndType, 3);
    prompt_.answers = {{"Оболочка лопнула", true}};
    ASSERT_TRUE(FeedUntil([&] { return c().GetState() == dcsFly && c().dlen() > 50; }));
    const auto ours = static_cast<int64_t>(reinterpret_cast<uintptr_t>(&c())) - kCollectorIdentityBias;
    workflow_->OnBalloonBurst(ours + 8);  // another collector's post
    EXPECT_FALSE(prompt_.WasAsked("Оболочка лопнула"));
    EXPECT_EQ(c().GetState(), dcsFly);
    workflow_->OnBalloonBurst(ours);
    EXPECT_TRUE(prompt_.WasAsked("Оболочка лопнула"));
    EXPECT_EQ(c().GetState(), dcsCompleted);
    // The falling message of type 3 completes nothing by itself.
    EXPECT_EQ(peers_.archived, 1);
}

}  // namespace
}  // namespace qm::test
