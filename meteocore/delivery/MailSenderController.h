// The mail sender `TMailSenderController`: the three send queues, their settings, letter building, and
// the worker "Mail sender worker" that runs the mail transfer program for each letter, with retries and
// the operator's repeat, skip or cancel.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "meteocore/config/DynOptionRecord.h"
#include "meteocore/delivery/MailLetterBuilder.h"
#include "meteocore/delivery/MailQueue.h"
#include "meteocore/delivery/MailToSend.h"
#include "meteocore/delivery/MailTransfer.h"
#include "meteocore/services/DeliveryPeers.h"

namespace qm {

class TOptions;
class TFormatController;
class TFilesMasksController;
class IFormatCollector;
class TQMETNotifyManager;
class TSimpleThread;

inline constexpr std::string_view kMailWorkerThreadName = "Mail sender worker";
inline constexpr int32_t kMailNotifyPriority = 91;
// The operator's answers after a failed letter.
inline constexpr int32_t kMailAnswerRetry = 1;
inline constexpr int32_t kMailAnswerSkip = 2;
inline constexpr int32_t kMailAnswerCancel = 3;

// The option key suffix of a queue's settings: ".0", "" (the second queue uses the bare keys), ".2".
std::string MailQueueKeySuffix(int32_t queue);
// The retry delay after the counter-th failure, in ms: max(interval, 3) s × counter.
int64_t MailRetryDelayMs(uint32_t intervalSec, int32_t counter);

struct TMailSenderEnv {
    TOptions* Options = nullptr;
    TFormatController* Formats = nullptr;
    TFilesMasksController* Masks = nullptr;
    TQMETNotifyManager* Notify = nullptr;  // null: no notification (and no operator answers but by call)
    IFormatCollector* Collector =
        nullptr;                      // whose current flight records fingerprints; null: the letter's own
    std::function<int64_t()> TickMs;  // the clock of retries; null: steady clock
    std::filesystem::path Program;    // null: qmeteo-mailsend beside this executable
    std::filesystem::path TempRoot;   // null: the system's temporary folder
    std::function<void(std::string_view)> Log;
};

class TMailSenderController final : public IFlightMail {
  public:
    // Builds the queues (loading their elements), declares the settings and starts the worker.
    explicit TMailSenderController(TMailSenderEnv env);
    // Ends the worker (a running transfer program is ended), then frees the letters and the queues.
    ~TMailSenderController() override;
    TMailSenderController(const TMailSenderController&) = delete;
    TMailSenderController& operator=(const TMailSenderController&) = delete;

    // ---- IFlightMail ----
    bool MailInUse() const override { return UsingSMTPSender(); }
    TMailSendMode QueueMode(TMailQueueIndex queue) const override;
    void SendTelegramms(TMeteoDataRecords& records, TMailQueueIndex queue) override;

    bool UsingSMTPSender() const;
    static std::string EncodeTags(const std::string& s) { return s; }
    // Hands a finished letter to the worker.
    void SendMail(std::unique_ptr<TMailToSend> Mail);
    // The letters a queue would send now, without sending them.
    std::vector<std::unique_ptr<TMailToSend>> BuildLetters(TMeteoDataRecords& records, int32_t queue);
    TMailQueueList& Queue(int32_t index) { return *SendControllers.at(static_cast<size_t>(index)); }

    // The operator's answer to a failed letter (the notification's actions call it).
    void Answer(int32_t answer) { RetryCallbackSelected.store(answer); }

    // ---- what the worker shows, for the window and tests ----
    TMailSendingStatus Status() const { return Status_.load(); }
    int32_t WaitingCount();
    int32_t NotifyUID() const { return WNotifyUID.load(); }
    // Letters the worker has finished (sent, skipped, dropped), and attempts it made.
    int64_t FinishedLetters() const { return finished_.load(); }
    int64_t SentLetters() const { return sent_.load(); }
    int64_t Attempts() const { return attempts_.load(); }
    // The tick at which the next automatic retry is due; 0 when none.
    int64_t RetryDueTick() const { return retryDue_.load(); }
    std::filesystem::path ProgramPath() const { return program_; }

  private:
    void DeclareSettings();
    TMailAccount Account();
    TMailLetterSettings LetterSettings();
    TMailQueueTexts QueueTexts(int32_t queue);
    int64_t now() const;
    void log(std::string_view line) const;
    uint32_t Worker(std::atomic<bool>& running);
    bool ShouldStop() const;
    // One letter from its first attempt to its end.
    void SendOne(std::unique_ptr<TMailToSend> mail);
    void ShowStatus(const TMailToSend& mail, TMailSendingStatus s, int32_t progress,
                    const std::string& error);
    void RecordFingerprints(const TMailToSend& mail);

    TMailSenderEnv env_;
    std::filesystem::path program_;
    std::array<std::unique_ptr<TMailQueueList>, 3> SendControllers;

    // Bound settings.
    std::atomic<bool> usesmtp{false};
    std::atomic<uint16_t> smtpport{465};
    std::atomic<uint32_t> Var_Secure{0};
    std::atomic<uint32_t> Var_Chars{0};
    std::atomic<uint32_t> ErrRetryCount{3};
    std::atomic<uint32_t> ErrRetryIntervalSec{5};
    std::atomic<bool> noCertCheck_{false};
    std::array<std::atomic<int32_t>, 3> Modes{};
    TBoundString host, log_, pwd, MailerName, caFile_;
    std::array<TBoundString, 3> Subj, Body, Recp;
    std::vector<std::unique_ptr<TDynOptionRecord>> dors_;

    std::mutex MailCS;
    std::condition_variable wake_;
    bool wakeRequested_ = false;
    std::deque<std::unique_ptr<TMailToSend>> Mails;
    std::atomic<bool> isDestroying{false};
    std::atomic<TMailSendingStatus> Status_{mssIdle};
    std::atomic<int32_t> WNotifyUID{0};
    std::atomic<int32_t> RetryCallbackSelected{-1};
    std::atomic<int64_t> finished_{0};
    std::atomic<int64_t> sent_{0};
    std::atomic<int64_t> attempts_{0};
    std::atomic<int64_t> retryDue_{0};
    // Declared last: stopped and joined before anything it uses goes.
    std::unique_ptr<TSimpleThread> worker;
};

}  // namespace qm
