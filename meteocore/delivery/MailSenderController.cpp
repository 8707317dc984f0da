// The mail sender: settings, queues, letter building and the worker that sends letter by letter.
#include "meteocore/delivery/MailSenderController.h"

#include <chrono>
#include <cstdio>

#include <fmt/format.h>
#include <unistd.h>

#include "meteocore/config/Options.h"
#include "meteocore/delivery/MailLetterBuilder.h"
#include "meteocore/formats/FormatController.h"
#include "meteocore/runtime/ProcessFlags.h"
#include "meteocore/runtime/SimpleThread.h"
#include "meteocore/services/NotifyManager.h"
#include "meteocore/sounding/records/MeteoDataRecords.h"

namespace qm {

namespace {

constexpr std::string_view kMailPage = "Сеть/Отправка по почте";
// Indexed by queue number 0..2, the same index used for Modes, Subj, Body, Recp and
// SendControllers.
constexpr std::array<std::string_view, 3> kQueuePages = {"Сеть/Отправка по почте/1 Первая очередь",
                                                         "Сеть/Отправка по почте/2 Вторая очередь",
                                                         "Сеть/Отправка по почте/Дополнительная очередь"};

// Looks for the sender program beside the running executable. When the link cannot be read, it
// falls back to the bare program name.
std::filesystem::path DefaultProgram() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "qmeteo-mailsend";
    return self.parent_path() / "qmeteo-mailsend";
}

}  // namespace

// Queue 1 maps to the bare keys, e.g. "smtps.subjet". Queue 0 maps to "smtps.subjet.0" and queue 2
// to "smtps.subjet.2".
std::string MailQueueKeySuffix(int32_t queue) {
    return queue == 1 ? std::string() : "." + std::to_string(queue);
}

// The interval has a floor of 3 s and grows linearly with the counter. Example: interval 5,
// counter 2 gives 5 × 2 × 1000 = 10000 ms; interval 0, counter 1 gives 3000 ms.
int64_t MailRetryDelayMs(uint32_t intervalSec, int32_t counter) {
    return static_cast<int64_t>(std::max<uint32_t>(intervalSec, 3)) * counter * 1000;
}

TMailSenderController::TMailSenderController(TMailSenderEnv env) : env_(std::move(env)) {
    program_ = env_.Program.empty() ? DefaultProgram() : env_.Program;
    // Queues are built before DeclareSettings because each queue's table record captures its queue
    // pointer and reads Count() to size itself.
    for (int32_t i = 0; i < 3; ++i)
        SendControllers[static_cast<size_t>(i)] =
            std::make_unique<TMailQueueList>(i, env_.Options, env_.Formats);
    DeclareSettings();
    // The worker starts last, after every bound setting exists, because Worker and SendOne read
    // them.
    worker = TSimpleThread::CreateWT([this](std::atomic<bool>& running) { return Worker(running); },
                                     std::string(kMailWorkerThreadName));
}

TMailSenderController::~TMailSenderController() {
    // The flag is set before waking, and wakeRequested_ is set under MailCS, so the worker's wait
    // predicate cannot miss the stop.
    isDestroying.store(true);
    {
        std::lock_guard lock(MailCS);
        wakeRequested_ = true;
    }
    wake_.notify_all();
    // The records are cleared only after the worker is gone, since their bound fields are read
    // during sending.
    worker.reset();
    dors_.clear();
}

void TMailSenderController::DeclareSettings() {
    TOptions* o = env_.Options;
    const std::string page(kMailPage);
    // Records are owned by dors_; the returned reference lets each call chain its selectors and
    // flags.
    auto add = [&](std::unique_ptr<TDynOptionRecord> d) -> TDynOptionRecord& {
        dors_.push_back(std::move(d));
        return *dors_.back();
    };
    add(TDynOptionRecord::Create(page, dotBoolean, usesmtp, this, "smtps.use",
                                 "00|Использовать отправку сформированных телеграмм по почте", "0|", o))
        .SetXmlExportable(false);
    const std::string acc = "10|Аккаунт отправки (SMTP)";
    add(TDynOptionRecord::Create(page, dotStr, log_, this, "smtps.login", "0|Логин", acc, o));
    add(TDynOptionRecord::Create(page, dotStr, pwd, this, "smtps.pwd", "1|Пароль", acc, o)).SetPwdChar(u'*');
    add(TDynOptionRecord::Create(page, dotStr, MailerName, this, "smtps.name", "3|Имя отправителя:", acc, o))
        .SetXmlExportable(false);
    const std::string srv = "14|Параментры сервера";
    add(TDynOptionRecord::Create(page, dotIntU, smtpport, this, "smtps.port", "3|SMTP Порт", srv, o));
    add(TDynOptionRecord::Create(page, dotStr, host, this, "smtps.host", "2|SMTP Сервер", srv, o));
    add(TDynOptionRecord::Create(page, dotIntU, Var_Secure, this, "smtp.secure", "4|Безопасность подключения",
                                 srv, o))
        .AddIntSelector(0, "Implict TLS/SSL")
        .AddIntSelector(1, "Без SSL/TLS")
        .SetXmlExportable(false);
    add(TDynOptionRecord::Create(page, dotIntU, Var_Chars, this, "smtp.charset", "5|Кодировка", srv, o))
        .AddIntSelector(0, "UTF-8")
        .AddIntSelector(1, "Win 1251")
        .AddIntSelector(2, "KOI 8-R")
        .SetXmlExportable(false);
    // Certificate checks stay on unless the operator turns them off; a private CA may be named.
    add(TDynOptionRecord::Create(page, dotBoolean, noCertCheck_, this, "smtps.nocertcheck",
                                 "6|Не проверять сертификат сервера", srv, o))
        .SetXmlExportable(false);
    add(TDynOptionRecord::Create(page, dotStr, caFile_, this, "smtps.cafile",
                                 "7|Файл доверенных сертификатов (PEM):", srv, o))
        .SetXmlExportable(false);
    const std::string rty = "18|Повтор отправки в случае сборя";
    add(TDynOptionRecord::Create(page, dotIntU, ErrRetryCount, this, "smtps.retryc", "1|Число попыток", rty,
                                 o));
    add(TDynOptionRecord::Create(page, dotIntU, ErrRetryIntervalSec, this, "smtps.retryi", "3|интервал (сек)",
                                 rty, o));

    // All three queues get the same kinds of records, told apart by page and key suffix.
    for (int32_t q = 0; q < 3; ++q) {
        const auto i = static_cast<size_t>(q);
        const std::string qp(kQueuePages[i]);
        const std::string sfx = MailQueueKeySuffix(q);
        // Stored mode values: 0 ask, 2 notify only, 1 automatic. QueueMode reads them with that
        // mapping.
        add(TDynOptionRecord::Create(qp, dotIntS, Modes[i], this, "smtps.modes" + sfx,
                                     "3|Режим отправки очереди:", "07|Режим отправки", o))
            .AddIntSelector(0, "Ручная отправка")
            .AddIntSelector(2, "Ручная отправка без диалога")
            .AddIntSelector(1, "Автоматическая отправка");
        add(TDynOptionRecord::Create(qp, dotStr, Recp[i], this, "smtps.recepients" + sfx,
                                     "0|Получатели (через запятую):", "20|Письмо", o))
            .SetXmlExportable(false);
        add(TDynOptionRecord::Create(qp, dotStr, Subj[i], this, "smtps.subjet" + sfx,
                                     "1|Тема письма:", "20|Письмо", o));
        add(TDynOptionRecord::Create(qp, dotStr, Body[i], this, "smtps.bodytext" + sfx,
                                     "2|Текст письма:", "20|Письмо", o))
            .EditFlags(kDorEditMemo)
            .EditMemoSize(200);
        TMailQueueList* queue = SendControllers[i].get();
        TFormatController* formats = env_.Formats;
        add(TDynOptionRecord::Create(
                qp, dotTable, TDorBinding(), this, "smtp.mtables",
                "3|Таблица последовательности отправки:", "26|Последовательность отправки", o))
            .SetTableFixes(1, 0)
            .SetTableSizes(std::max(queue->Count() + 1, 2), 3)
            .SetTableGetDataProc(
                [queue, formats](TDynOptionRecord&, int32_t col, int32_t row) -> std::string {
                    // Row 0 is the header. Row r shows element r-1, and a row with no element
                    // shows "-".
                    if (row == 0) return col == 0 ? "№ п/п" : col == 1 ? "Описание" : "Параметры";
                    const auto e = queue->GetItem(row - 1);
                    if (!e) return "-";
                    if (col == 0) return std::to_string(row);
                    if (col == 2) return FormatShortParamsList(*e);
                    // Column 1 shows the description followed by the format's short name in
                    // parentheses, left empty when no registry record is found.
                    const TFormatRegisterRecord* r =
                        formats != nullptr ? formats->FormatRegGet(e->TelegrammFormatIndex()) : nullptr;
                    return e->Description + " (" + (r != nullptr ? r->ShortName : std::string()) + ")";
                });
    }
    // Runs after every record exists, so the MailerName check below sees the value loaded from the
    // store.
    for (auto& d : dors_) d->UpdatePtrValue();
    // The sender's name defaults to the station's description.
    if (o != nullptr && MailerName.get().empty()) {
        const std::string station = o->GetString("station.descript", "");
        if (!station.empty()) {
            // The station description is written to the store and then pushed into the sender-name
            // record, so both hold it.
            o->setstr("smtps.name", station);
            for (auto& d : dors_)
                if (d->OptionName == "smtps.name") d->UpdatePtrValue();
        }
    }
}

bool TMailSenderController::UsingSMTPSender() const {
    return usesmtp.load();
}

TMailSendMode TMailSenderController::QueueMode(TMailQueueIndex queue) const {
    // Out-of-range indexes are clamped. For example, queue 5 reads Modes[2] and queue -1 reads
    // Modes[0].
    const auto i = static_cast<size_t>(std::clamp<int32_t>(queue, 0, 2));
    const int32_t m = Modes[i].load();
    // Any stored value other than 1 or 2 falls back to asking.
    return m == 1 ? msmAutomatic : m == 2 ? msmNotifyOnly : msmAsk;
}

// Built again on every attempt in SendOne, so account or proxy edits made between retries take
// effect.
TMailAccount TMailSenderController::Account() {
    TMailAccount a;
    a.host = host.get();
    a.port = smtpport.load();
    a.login = log_.get();
    a.password = pwd.get();
    a.checkCertificates = !noCertCheck_.load();
    a.caFile = caFile_.get();
    if (TOptions* o = env_.Options) {
        a.proxy = o->getBooleanDef("nw.proxy", false);
        a.proxyServer = o->GetString("nw.server", "");
        // The stored port is narrowed to 16 bits.
        a.proxyPort = static_cast<uint16_t>(o->Getinteger("nw.port", 0));
        a.proxyUser = o->GetString("nw.user", "");
        a.proxyPassword = o->GetString("nw.pwd", "");
    }
    return a;
}

TMailLetterSettings TMailSenderController::LetterSettings() {
    TMailLetterSettings s;
    // Only value 1 turns TLS off; any other value gives implicit TLS. Charset values 1 and 2 pick
    // the two Cyrillic sets and anything else gives UTF-8.
    s.TLSVar = Var_Secure.load() == 1 ? mstvNone : mstvImplictTls;
    const uint32_t c = Var_Chars.load();
    s.CharsetVar = c == 1 ? mscvWin1251 : c == 2 ? mscvKOI8R : mscvUTF8;
    s.MailerName = MailerName.get();
    return s;
}

TMailQueueTexts TMailSenderController::QueueTexts(int32_t queue) {
    // Not range-checked; BuildLetters checks the queue before calling it. Recipients are passed
    // without EncodeTags.
    const auto i = static_cast<size_t>(queue);
    return {EncodeTags(Subj[i].get()), EncodeTags(Body[i].get()), Recp[i].get()};
}

std::vector<std::unique_ptr<TMailToSend>> TMailSenderController::BuildLetters(TMeteoDataRecords& records,
                                                                              int32_t queue) {
    // An invalid queue or a missing format controller gives no letters instead of an error.
    if (queue < 0 || queue > 2 || env_.Formats == nullptr) return {};
    TMailLetterSettings s = LetterSettings();
    // The letter time comes from the collector's current flight when there is a collector. Without
    // one it comes from the records passed in.
    TMeteoDataRecords* current = env_.Collector != nullptr ? &env_.Collector->CurrentRecords() : &records;
    s.tlgtime = current->GetCollectStartTime();
    TMailBuildEnv env{env_.Formats, env_.Masks, env_.TempRoot};
    return BuildQueueLetters(Queue(queue), queue, records, QueueTexts(queue), s, env);
}

void TMailSenderController::SendTelegramms(TMeteoDataRecords& records, TMailQueueIndex queue) {
    if (!UsingSMTPSender()) return;
    // Each built letter is queued for the worker in build order; nothing is sent on the calling
    // thread.
    for (auto& m : BuildLetters(records, queue)) SendMail(std::move(m));
}

// A null letter is ignored. The flag is set under the lock and the notify follows it, so a worker
// that is busy still sees the wake-up later.
void TMailSenderController::SendMail(std::unique_ptr<TMailToSend> Mail) {
    if (!Mail) return;
    {
        std::lock_guard lock(MailCS);
        Mails.push_back(std::move(Mail));
        wakeRequested_ = true;
    }
    wake_.notify_all();
}

int32_t TMailSenderController::WaitingCount() {
    std::lock_guard lock(MailCS);
    return static_cast<int32_t>(Mails.size());
}

int64_t TMailSenderController::now() const {
    // A TickMs hook replaces the steady clock, letting retry timing be driven by tests.
    if (env_.TickMs) return env_.TickMs();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void TMailSenderController::log(std::string_view line) const {
    if (env_.Log) env_.Log(line);
}

bool TMailSenderController::ShouldStop() const {
    // Stops on this object's destruction or on the application-wide terminate flag.
    return isDestroying.load() || AppTerminating.load();
}

uint32_t TMailSenderController::Worker(std::atomic<bool>& running) {
    running.store(true);
    while (running.load() && !ShouldStop()) {
        // Reset on each pass, so Status() reads idle between letters.
        Status_.store(mssIdle);
        std::unique_ptr<TMailToSend> mail;
        {
            std::unique_lock lock(MailCS);
            if (Mails.empty()) {
                // A wake-up given while the worker was busy stays in wakeRequested_.
                wake_.wait_for(lock, std::chrono::milliseconds(500),
                               [&] { return wakeRequested_ || ShouldStop(); });
                wakeRequested_ = false;
                continue;
            }
            mail = std::move(Mails.front());
            Mails.pop_front();
        }
        // An exception from one letter is logged and the worker moves to the next, so a bad letter
        // cannot stop the queue.
        try {
            SendOne(std::move(mail));
        } catch (const std::exception& e) {
            log(std::string("Mail sender worker: ") + e.what());
        }
        // Counted for each letter taken off the queue, including letters that ended in an
        // exception.
        finished_.fetch_add(1);
    }
    return 0;
}

void TMailSenderController::ShowStatus(const TMailToSend& mail, TMailSendingStatus s, int32_t progress,
                                       const std::string& error) {
    TQMETNotifyManager* n = env_.Notify;
    const int32_t uid = WNotifyUID.load();
    // Nothing is shown without a manager or with uid 0, as when SendOne had no manager.
    if (n == nullptr || uid == 0) return;
    // A subject "X" gives the caption "Отправка Email (X)", plus "..." while connecting or
    // sending.
    const std::string S = mail.Subject.empty() ? std::string() : " (" + mail.Subject + ")";
    std::string caption = "Отправка Email" + S;
    std::string text;
    uint32_t flags = 0;
    switch (s) {
        case mssConnecting:
            caption += "...";
            text = "Подключение к серверу...";
            break;
        case mssSending:
            caption += "...";
            // A progress of 0 or less shows no percentage; e.g. 40 gives "Отправка... (40%)".
            text = progress <= 0 ? "Отправка..." : fmt::format("Отправка... ({}%)", progress);
            flags = progress <= 0 ? 1 : 0;
            break;
        case mssSended:
            text = "Успешно отправлено.";
            flags = 1;
            break;
        case mssError:
            text = "Ошибка отправки: " + error;
            flags = 2;
            break;
        // Any other status leaves the notification unchanged.
        default:
            return;
    }
    n->ModifyNotify(caption, text, "email.png", uid, kMailNotifyPriority, flags);
}

// Stores the letter's fingerprints on its flight. The builder reads them to skip elements marked
// send-only-if-changed.
void TMailSenderController::RecordFingerprints(const TMailToSend& mail) {
    TMeteoDataRecords* current = env_.Collector != nullptr ? &env_.Collector->CurrentRecords() : nullptr;
    for (const TMailSendSuccessHash& h : mail.SuccessHashes) {
        // Without a collector the letter's own flight is taken to be current (tools and tests).
        if (h.mdr == nullptr || (current != nullptr && h.mdr != current)) continue;
        // Keyed by format and substream, so each substream of a format keeps its own fingerprint.
        h.mdr->SetOrCheckSuccessHash(SuccessHashId(h.TelegrammFormatId, h.TelegrammSubstreamId), h.hash);
    }
}

void TMailSenderController::SendOne(std::unique_ptr<TMailToSend> mail) {
    TQMETNotifyManager* n = env_.Notify;
    // Without a manager uid is 0, which also silences ShowStatus.
    const int32_t uid =
        n != nullptr ? n->AddNotify("Почта", "Отправка почты...", "email.png", kMailNotifyPriority, 1) : 0;
    // Published so ShowStatus and NotifyUID target this letter's notification.
    WNotifyUID.store(uid);
    int32_t counter = 0;
    TMailProgramOutput output;
    // One pass per attempt. Every exit is a return; only a retry answer loops.
    while (true) {
        if (n != nullptr) {
            n->ModifyNotify("Почта", "Отправка почты...", "", uid, 0, 1);
            n->ModifyNotifyActions(uid, nullptr);
        }
        // Output state and the retry due time are cleared so one attempt does not carry over into
        // the next.
        output.Reset();
        retryDue_.store(0);
        attempts_.fetch_add(1);
        std::string failure;
        TMailRunResult run;
        try {
            // Letter files and the account are made fresh for each attempt, inside the try, so a
            // failure to make them counts as a failed attempt.
            TMailLetterFiles files(*mail, env_.TempRoot);
            const TMailAccount account = Account();
            const auto args = MailProgramArguments(*mail, account, files.TextFile(), files.AttachFiles());
            run = RunMailProgram(
                program_, args, MailSecretsInput(account),
                [&](std::string_view text) {
                    if (output.Feed(text)) {
                        Status_.store(output.Status());
                        ShowStatus(*mail, output.Status(), output.SendProgress(), output.ErrorMessage());
                    }
                },
                [&] { return ShouldStop(); });
            // A last status change that appears only at flushing is shown the same way as those
            // seen during the run.
            if (output.Flush()) {
                Status_.store(output.Status());
                ShowStatus(*mail, output.Status(), output.SendProgress(), output.ErrorMessage());
            }
            // A program that never started turns its start error into the failure text.
            if (!run.started) failure = run.startError;
        } catch (const std::exception& e) {
            failure = e.what();
        }
        // On stop, the notification is closed and no retry, fingerprint or counter update follows.
        if (ShouldStop()) {
            if (n != nullptr) n->DoClose(uid);
            return;
        }
        // A start failure, an exception or an error reported by the program all fall through to
        // the retry prompt below.
        if (!failure.empty()) {
            Status_.store(mssError);
            if (n != nullptr) n->ModifyNotify("", "Ошибка отправки почты: " + failure, "", uid, 0, 0);
        } else if (output.Status() == mssSended) {
            RecordFingerprints(*mail);
            sent_.fetch_add(1);
            if (n != nullptr) {
                n->ModifyNotify("", "", "", uid, 0, 1);
                n->SetCloseTimeout(uid, 60000, false);
            }
            return;
        } else if (output.Status() != mssError) {
            // The program ended without a result: not retried, nothing recorded, but the operator is told.
            Status_.store(mssError);
            const std::string text =
                fmt::format("Программа отправки почты завершилась без результата (код {})", run.exitStatus);
            log(text);
            if (n != nullptr) n->ModifyNotify("Почта", text, "", uid, 0, 1);
            return;
        }

        // Counts failures of this letter only; it starts at 0 for every letter.
        ++counter;
        // Cleared before the actions appear, so an answer left from an earlier failure is not
        // taken.
        RetryCallbackSelected.store(-1);
        if (n != nullptr) {
            TNotifySinkActions acts;
            const std::array<std::pair<const char*, int32_t>, 3> list = {{{"Повторить", kMailAnswerRetry},
                                                                          {"Пропустить", kMailAnswerSkip},
                                                                          {"Отменить", kMailAnswerCancel}}};
            for (const auto& [cap, ans] : list) {
                const int32_t answer = ans;
                // Each button calls Answer with its own code; the polling loop below picks it up.
                acts.push_back({cap, 0, [this, answer](int64_t, int32_t) { Answer(answer); }, answer});
            }
            n->ModifyNotifyActions(uid, &acts);
        }
        // Example: with 3 retries and interval 5, failures 1 to 3 retry by themselves after 5 s,
        // 10 s and 15 s. The fourth waits for the operator, and a count of 0 always waits.
        const bool automatic = counter <= static_cast<int32_t>(ErrRetryCount.load());
        const int64_t due = automatic ? now() + MailRetryDelayMs(ErrRetryIntervalSec.load(), counter) : 0;
        retryDue_.store(due);
        int32_t answer = -1;
        while (answer < 0) {
            if (ShouldStop()) {
                if (n != nullptr) n->DoClose(uid);
                return;
            }
            // exchange consumes the answer, so one click acts only once.
            answer = RetryCallbackSelected.exchange(-1);
            if (answer >= 0) break;
            if (automatic) {
                const int64_t t = now();
                if (t >= due) {
                    answer = kMailAnswerRetry;
                    break;
                }
                if (n != nullptr)
                    n->ModifyNotify(fmt::format("Попытка №{} через {:.1f}с", counter,
                                                static_cast<double>(due - t) / 1000.0),
                                    "", "", uid, 0, 0);
            }
            // Polls every 50 ms, which also paces the countdown text.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        retryDue_.store(0);
        if (answer == kMailAnswerRetry) continue;
        // Skip drops this letter and lets the worker take the next one.
        if (answer == kMailAnswerSkip) {
            if (n != nullptr) {
                n->ModifyNotify("", "", "", uid, 0, 1);
                n->ModifyNotifyActions(uid, nullptr);
            }
            return;
        }
        {
            // Cancel, or any other non-negative answer, drops this letter and every letter still
            // waiting.
            std::lock_guard lock(MailCS);
            Mails.clear();
        }
        if (n != nullptr) n->SetCloseTimeout(uid, 10, false);
        return;
    }
}

}  // namespace qm
