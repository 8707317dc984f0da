// The sounding workflow of the operator's window, without the window.
#include "meteocore/workflow/SoundingWorkflow.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

#include "meteocore/base/DateTime.h"
#include "meteocore/config/Options.h"
#include "meteocore/formats/FormatController.h"
#include "meteocore/runtime/Log.h"
#include "meteocore/runtime/Prompt.h"
#include "meteocore/services/DeliveryPeers.h"
#include "meteocore/services/NotifyManager.h"
#include "meteocore/sounding/archive/FlyArchive.h"
#include "meteocore/sounding/collector/CollectorSettings.h"
#include "meteocore/sounding/collector/MeteoDataCollector.h"
#include "meteocore/sounding/levels/PointFinder.h"
#include "meteocore/sounding/records/MeteoDataRecordsAttributes.h"
#include "meteocore/workflow/ReferenceData.h"

namespace qm {

namespace {

// The serviceability limits: the sonde must read within 1.8 °C and 18 % humidity of the ground
// station, at a pressure of at least 700 hPa.
constexpr double kServiceableTempC = 1.8;
constexpr double kServiceableHumPct = 18;
constexpr double kServiceableMinPressureHpa = 700;
// Satellite counts from this on mean "no fix information".
constexpr int32_t kNoSatelliteCount = 252;
// IUK and IUS cells hold six characters of header followed by four of centre.
constexpr int32_t kHeaderAndCentreChars = 10;

constexpr const char* kMailCaption = "Отправка EMail";
constexpr const char* kMailIcon = "email.png";
constexpr int32_t kNoticePriority = 50;
constexpr int32_t kWaitingPriority = 92;
constexpr int32_t kClockPriority = 70;

// The same layer text serves the notice, with "гПа", and the question, with "мБар".
std::string LayerText(const char* unit) {
    return fmt::format("Пройден слой {:.1f} {}", kFirstPartPressureHpa, unit);
}

std::string TwoDigits(int32_t v) {
    return fmt::format("{:02d}", v);
}

}  // namespace

// One "id text" line per reason, in table order, so the chooser's index maps back into this list.
std::vector<std::string> TerminationReasonLines() {
    std::vector<std::string> lines;
    for (const TTerminationReason& r : kTerminationReasons)
        lines.push_back(fmt::format("{} {}", r.Id, r.Text));
    return lines;
}

// Reads the leading digits: "12 Burst" gives 12. A line that does not start with a digit gives 1.
int64_t TerminationReasonOfLine(std::string_view line) {
    int64_t v = 0;
    size_t i = 0;
    // Eighteen digits fit a 64-bit integer; a longer run is no reason of ours.
    for (; i < line.size() && i < 18 && line[i] >= '0' && line[i] <= '9'; ++i) v = v * 10 + (line[i] - '0');
    return i == 0 ? 1 : v;
}

// Only a falling sonde qualifies. The at-falling type completes at once. The at-height type needs
// more than two samples and the newest height below the limit: 9500 m under a 10000 m limit is
// due. Any other type, such as asking the operator, is never automatic.
bool AutomaticCompletionDue(TDataCollectorState state, int64_t flyEndType, int32_t samples,
                            double newestHeightM, double flyEndHeightM) {
    if (state != dcsFalling) return false;
    if (flyEndType == kFlyEndAtFalling) return true;
    if (flyEndType == kFlyEndAtHeight) return samples > 2 && newestHeightM < flyEndHeightM;
    return false;
}

TClockComparison CompareClockWithGps(int32_t hour, int32_t minute, int32_t second, double localSecondsOfDay) {
    // An out-of-range GPS time gives the default comparison.
    if (hour < 0 || hour >= 24 || minute < 0 || minute >= 60 || second < 0 || second >= 60) return {};
    const double gps = hour * 3600.0 + minute * 60.0 + second;
    // The difference is rounded to whole seconds and does not wrap at midnight. GPS 12:00:05
    // (43205 s) against local 43200.4 s gives 5. GPS 23:59:59 against local 00:00:01 gives 86398.
    const auto d = static_cast<int32_t>(std::lround(std::fabs(gps - localSecondsOfDay)));
    if (d <= kClockAgreeSeconds) return {TClockVerdict::Agrees, d};
    if (d <= kClockDayLimitSeconds) return {TClockVerdict::Ask, d};
    return {TClockVerdict::Pending, d};
}

bool SondeServiceable(double sondeTempC, double groundTempC, double sondeHumPct, double groundHumPct,
                      double pressureHpa, int32_t satellites) {
    // All four conditions must hold, including at least three satellites.
    return std::fabs(sondeTempC - groundTempC) <= kServiceableTempC &&
           std::fabs(sondeHumPct - groundHumPct) <= kServiceableHumPct &&
           pressureHpa >= kServiceableMinPressureHpa && satellites > 2;
}

bool ProductsForCurrentFlight(TDataCollectorState state, bool flyJustEnded) {
    // A completed flight counts as current only right after it ended.
    return state == dcsFly || state == dcsFalling || (state == dcsCompleted && flyJustEnded);
}

TSoundingWorkflow::TSoundingWorkflow(TSoundingWorkflowEnv env)
    : env_(std::move(env)), self_(std::make_shared<TSoundingWorkflow*>(this)) {}

TSoundingWorkflow::~TSoundingWorkflow() {
    *self_ = nullptr;
}

IPrompt& TSoundingWorkflow::prompt() const {
    return env_.Prompt != nullptr ? *env_.Prompt : Prompt();
}

void TSoundingWorkflow::log(const std::string& line) const {
    if (env_.Log)
        env_.Log(line);
    else
        WorkLog("Work::" + line);
}

bool TSoundingWorkflow::windowVisible() const {
    // A visibility callback, when given, wins over the Headless flag.
    if (env_.WindowVisible) return env_.WindowVisible();
    return !env_.Headless;
}

template <typename F>
std::function<void(int64_t, int32_t)> TSoundingWorkflow::bind(F f) {
    return [self = self_, f](int64_t param, int32_t uid) {
        // The member runs only while the workflow still exists.
        if (*self != nullptr) ((*self)->*f)(param, uid);
    };
}

bool TSoundingWorkflow::SetStartPermit(bool permit) {
    collector().SetStartRequired(permit);
    // Returns what the collector holds after the call, which is not necessarily what was asked.
    const bool now = collector().GetStartRequired();
    log(fmt::format("Workflow: start permit {}", now ? "given" : "withdrawn"));
    return now;
}

// In the completed state the button starts the next flight and returns false. During a flight it
// asks for a reason, and a cancelled choice leaves the flight running. Returns true only when the
// flight was ended.
bool TSoundingWorkflow::StateButton() {
    const TDataCollectorState state = collector().GetState();
    if (state == dcsCompleted) {
        collector().SetState(dcsPrepare);
        return false;
    }
    if (state != dcsFly && state != dcsFalling) return false;
    const std::vector<std::string> lines = TerminationReasonLines();
    const int32_t chosen =
        prompt().ChooseItem("Укажите причину прекращения выпуска :", "Завершение полета", lines, 0);
    if (chosen < 0 || chosen >= static_cast<int32_t>(lines.size())) return false;
    const int64_t reason = TerminationReasonOfLine(lines[static_cast<size_t>(chosen)]);
    collector().Data.AttrSet_VAR_int64(kAttTerminateReason, reason);
    log(fmt::format("Workflow: the operator ends the flight, reason {}", reason));
    CompleteFly(false);
    return true;
}

void TSoundingWorkflow::CompleteFly(bool ShowMessage) {
    log(fmt::format("Workflow: completing the flight{}", ShowMessage ? " (automatic)" : ""));
    // The Completing callback runs before the state changes, so it still sees the flight state.
    if (env_.Completing) env_.Completing();
    collector().SetState(dcsCompleted);
    if (ShowMessage && options().Getinteger(kOptFlyCompleteMsgShow, 0) != 0)
        prompt().ShowMessage("Полет завершен", "Уведомление", PromptIcon::Information);

    // Mail handling: automatic mode sends the whole flight at once. Otherwise a notice is added,
    // ask mode offers to send now, and if that is declined or mode is manual, the notice blinks
    // with Send and Hide actions.
    IFlightMail* mail = env_.Mail;
    if (mail == nullptr || !mail->MailInUse()) return;
    const TMailSendMode mode = mail->QueueMode(mqWholeFlight);
    if (mode == msmAutomatic) {
        send(mqWholeFlight);
        return;
    }
    // AddNotify fills uid; without a notify manager it stays 0.
    int32_t uid = 0;
    if (env_.Notify != nullptr)
        env_.Notify->AddNotify("Отправка EMail", "Завершен полет, необходимо отправить телегреммы", kMailIcon,
                               uid, kNoticePriority, kNotifyClosable);
    if (mode == msmAsk && prompt().Confirm("Полет завершен. Отправить E-Mail сейчас?", "Отправка")) {
        send(mqWholeFlight);
        return;
    }
    if (env_.Notify == nullptr) return;
    // Parameter 2 makes MailAction send the whole flight; 0 only closes the notice.
    const TNotifyesActionsList actions{{"Отправить", -1, bind(&TSoundingWorkflow::MailAction), 2},
                                       {"Скрыть", -1, bind(&TSoundingWorkflow::MailAction), 0}};
    env_.Notify->ModifyNotifyActions(uid, &actions);
    env_.Notify->ModifyNotify(kMailCaption, "", kMailIcon, uid, kWaitingPriority, kNotifyBlinking);
}

void TSoundingWorkflow::send(int32_t queue) {
    if (env_.Mail == nullptr) return;
    log(fmt::format("Workflow: mail queue {} sent", queue));
    env_.Mail->SendTelegramms(collector().Data, static_cast<TMailQueueIndex>(queue));
}

bool TSoundingWorkflow::SendSecondPart() {
    if (env_.Mail == nullptr) return false;
    send(mqWholeFlight);
    return true;
}

bool TSoundingWorkflow::PrintTelegrams() {
    if (env_.Printing == nullptr) return false;
    env_.Printing->PrintTelegramms(collector().Data);
    return true;
}

// Parameter 1 sends the first part and 2 the whole flight. Every parameter closes the notice.
void TSoundingWorkflow::MailAction(int64_t param, int32_t uid) {
    if (param == 1) send(mqFirstPart);
    if (param == 2) send(mqWholeFlight);
    if (env_.Notify != nullptr) env_.Notify->DoClose(uid);
}

void TSoundingWorkflow::ArchiveAction(int64_t param, int32_t uid) {
    // First-part files are made only while the sonde still rises; a later click only closes the
    // notice.
    if (param == 1 && collector().GetState() == dcsFly) makeFirstPartFiles();
    if (env_.Notify != nullptr) env_.Notify->DoClose(uid);
}

void TSoundingWorkflow::ClockAction(int64_t param, int32_t uid) {
    // Corrects to the newest packet's time when clicked, not to the time shown when the question
    // was asked.
    if (param == 1 && env_.ClockCorrection != nullptr && collector().dlen() > 0) {
        const zpUniPacket last = collector().LastCollectedDataRec();
        const uint16_t h = last.SRC.Time[0], m = last.SRC.Time[1], s = last.SRC.Time[2];
        env_.ClockCorrection->CorrectTimeGps(h, m, s);
    }
    if (env_.Notify != nullptr) env_.Notify->DoClose(uid);
}

TCloseDecision TSoundingWorkflow::AskClose() {
    const TDataCollectorState state = collector().GetState();
    // Headless or outside a flight, the window closes without asking. Yes completes the flight
    // first, No closes without completing, and Cancel keeps the window open.
    if (env_.Headless || (state != dcsFly && state != dcsFalling)) return TCloseDecision::Close;
    const PromptAnswer a = prompt().AskYesNoCancel(
        "ВНИМАНИЕ! Вы завершаете работу программы во время полета зонда! Желаете сохранить данные полета?\r\n"
        "Да - сохранить и закрыть программу\r\nНет - не сохранять и закрыть программу\r\nОтмена - не "
        "закрывать программу",
        "QMeteo");
    if (a == PromptAnswer::Cancel) return TCloseDecision::Keep;
    if (a == PromptAnswer::Yes) CompleteFly(false);
    return TCloseDecision::Close;
}

void TSoundingWorkflow::OnBalloonBurst(int64_t wParam) {
    const auto identity = static_cast<int64_t>(reinterpret_cast<uintptr_t>(env_.Collector));
    // The message's value plus the bias must equal this collector's address; a message about
    // another collector is ignored.
    if (wParam + kCollectorIdentityBias != identity) return;
    if (options().getint(kOptFlyEndType) != kFlyEndAskOperator) return;
    // Set before asking, so the headless path in OnFallingDetected asks at most once per flight.
    burstAsked_ = true;
    if (!prompt().Confirm("Оболочка лопнула. Зонд падает. Завершить пуск?", "ВНИМАНИЕ!")) return;
    const TDataCollectorState state = collector().GetState();
    // The state is read again after the dialog, since the flight may have ended while the question
    // was open.
    if (state == dcsFly || state == dcsFalling) CompleteFly(false);
}

void TSoundingWorkflow::OnFallingDetected() {
    // Errors are logged, not thrown, so a failing check does not escape to the caller.
    try {
        TMeteoDataCollector& c = collector();
        const TDataCollectorState state = c.GetState();
        const int64_t type = options().getint(kOptFlyEndType);
        const int32_t samples = c.dlen();
        const double height = samples > 0 ? c.LastCollectedDataRec().HeightCorrected : 0.0;
        if (AutomaticCompletionDue(state, type, samples, height,
                                   options().getflodef(kOptFlyEndHeight, 10000))) {
            CompleteFly(true);
            return;
        }
        // Without a window the collector posts no burst message: the question is asked here once.
        if (env_.Headless && state == dcsFalling && type == kFlyEndAskOperator && !burstAsked_) {
            // Subtracting the bias makes the identity check in OnBalloonBurst match.
            OnBalloonBurst(static_cast<int64_t>(reinterpret_cast<uintptr_t>(env_.Collector)) -
                           kCollectorIdentityBias);
        }
    } catch (const std::exception& e) {
        log(std::string("Workflow: automatic completion error: ") + e.what());
    }
}

void TSoundingWorkflow::OnSondeEndedFlight() {
    // With the option off, the sonde's decision is ignored.
    if (options().getint(kOptCompleteBySondeDecision) == 0) return;
    if (!prompt().Confirm("Зонд определил необходимость завершения полета. Завершить сейчас?", "ВНИМАНИЕ!"))
        return;
    const TDataCollectorState state = collector().GetState();
    if (state == dcsFly || state == dcsFalling) CompleteFly(false);
}

void TSoundingWorkflow::Tick() {
    const TDataCollectorState state = collector().GetState();
    // Compares with the previous tick's state, so the first tick only records it. Any change
    // closes the open first-half notices.
    if (lastState_ && *lastState_ != state) {
        closeFirstHalfNotices();
        if (state == dcsPrepare) {
            // A new flight: the first-data checks run again.
            correctionTimeQA_ = false;
            isGPSFirstFind_ = false;
            burstAsked_ = false;
        }
    }
    lastState_ = state;
    // exchange(false) clears the collector's flag, so each pass of 100 hPa is handled once.
    if (collector().CompletedFirstHalfFlag.exchange(false)) firstHalfPassed();
}

void TSoundingWorkflow::closeFirstHalfNotices() {
    if (env_.Notify != nullptr)
        for (const int32_t uid : firstHalfNotices_) env_.Notify->DoClose(uid);
    firstHalfNotices_.clear();
}

void TSoundingWorkflow::firstHalfPassed() {
    ++firstHalfSteps_;
    log("Workflow: the sonde passed 100 hPa");
    // When enabled, the automatic wind-speed special points are rebuilt on the data up to 100 hPa.
    if (options().getint(kOptWindResearchAt100) != 0) {
        collector().Data.DeleteSpecPointsAuto(kWindSpeedPointList);
        collector().DoSearchAutoSpecpoints(kWindSpeedPointList);
        ShowPendingFinderMessage();
        if (env_.WindPointsChanged) env_.WindPointsChanged();
    }

    // Mirrors the whole-flight mail in CompleteFly, but for the first-part queue with action
    // parameter 1. Notice uids are kept so a state change closes them.
    IFlightMail* mail = env_.Mail;
    if (mail != nullptr && mail->MailInUse()) {
        const TMailSendMode mode = mail->QueueMode(mqFirstPart);
        if (mode == msmAutomatic) {
            send(mqFirstPart);
        } else {
            int32_t uid = 0;
            if (env_.Notify != nullptr) {
                env_.Notify->AddNotify(kMailCaption, LayerText("гПа"), kMailIcon, uid, kNoticePriority,
                                       kNotifyClosable);
                firstHalfNotices_.push_back(uid);
            }
            if (mode == msmAsk &&
                prompt().Confirm(LayerText("мБар") + ". Отправить E-Mail сейчас?", "Отправка")) {
                send(mqFirstPart);
                // Returning here skips the telegram-file question below.
                return;
            }
            if (env_.Notify != nullptr) {
                const TNotifyesActionsList actions{{"Отправить", -1, bind(&TSoundingWorkflow::MailAction), 1},
                                                   {"Скрыть", -1, bind(&TSoundingWorkflow::MailAction), 0}};
                env_.Notify->ModifyNotifyActions(uid, &actions);
                env_.Notify->ModifyNotify("Не отправлена почта", "", kMailIcon, uid, kWaitingPriority,
                                          kNotifyBlinking);
            }
        }
    }

    // Off by default: with the option at 0 there is no question about first-part files.
    if (options().getint(kOptFirstHalfArchMsg) == 0) return;
    int32_t uid = 0;
    if (env_.Notify != nullptr) {
        env_.Notify->AddNotify("Телеграма", LayerText("гПа"), "info.png", uid, kNoticePriority,
                               kNotifyClosable);
        firstHalfNotices_.push_back(uid);
    }
    // Saving closes the notice; declining leaves it blinking with Save and Hide actions.
    if (prompt().Confirm(LayerText("мБар") + ". Сохранить файлы телеграмм?", "Телеграма")) {
        makeFirstPartFiles();
        if (env_.Notify != nullptr) env_.Notify->DoClose(uid);
        return;
    }
    if (env_.Notify == nullptr) return;
    const TNotifyesActionsList actions{{"Сохранить", -1, bind(&TSoundingWorkflow::ArchiveAction), 1},
                                       {"Скрыть", -1, bind(&TSoundingWorkflow::ArchiveAction), 0}};
    env_.Notify->ModifyNotifyActions(uid, &actions);
    env_.Notify->ModifyNotify("Не сформированы телеграммы", "", "telegram.png", uid, kWaitingPriority,
                              kNotifyBlinking);
}

// Marks the special points for the first part and limits telegrams to below 100 hPa. The empty
// folder is passed straight to DoCompleteArchive. Returns the made files, or none without an
// archive.
std::vector<std::string> TSoundingWorkflow::makeFirstPartFiles() {
    if (env_.Archive == nullptr) return {};
    PrepareFirstPartSpecPoints(collector().Data);
    TMakeTelegrammParams params =
        env_.Formats != nullptr ? env_.Formats->InitMakeTelegrammParams() : TMakeTelegrammParams{};
    params.isOnlyBelow100hpaTelegramms = true;
    std::vector<std::string> files = env_.Archive->DoCompleteArchive(params, "");
    if (env_.TelegramFilesMade) env_.TelegramFilesMade();
    log(fmt::format("Workflow: first-part files made: {}", files.size()));
    return files;
}

std::vector<std::string> TSoundingWorkflow::MakeProducts() {
    if (env_.Archive == nullptr) return {};
    const TDataCollectorState state = collector().GetState();
    TMakeTelegrammParams params =
        env_.Formats != nullptr ? env_.Formats->InitMakeTelegrammParams() : TMakeTelegrammParams{};
    std::string dir;
    // For the current flight, products go to the folder chosen by the archive. Otherwise the
    // operator picks a folder and gets whole products; a cancelled choice makes nothing.
    if (ProductsForCurrentFlight(state, collector().GetFlyJustEnded())) {
        // Only a flight still rising is cut at 100 hPa; a fallen or completed one gets its whole products.
        params.isOnlyBelow100hpaTelegramms = state == dcsFly;
    } else {
        if (!env_.SelectFolder) return {};
        const std::optional<std::string> chosen =
            env_.SelectFolder("Выберите каталог для формирования телеграмм...");
        if (!chosen || chosen->empty()) return {};
        dir = *chosen;
        params.isOnlyBelow100hpaTelegramms = false;
    }
    std::vector<std::string> files = env_.Archive->DoCompleteArchive(params, dir);
    if (env_.TelegramFilesMade) env_.TelegramFilesMade();
    log(fmt::format("Workflow: products made on request: {}", files.size()));
    return files;
}

TServiceabilityLabel TSoundingWorkflow::PreparationRefresh(int32_t ucntr) {
    TServiceabilityLabel label;
    TMeteoDataCollector& c = collector();
    if (c.dlen() == 0) return label;
    // Each check repeats on every refresh until it settles; the flags are reset in Tick when a new
    // flight is prepared.
    if (!correctionTimeQA_) checkClock();
    if (!isGPSFirstFind_) checkNearestStation();

    const zpUniPacket last = c.LastCollectedDataRec();
    double groundT = 0, groundU = 0;
    {
        // The lock is held only while the two ground values are copied.
        c.Data.Lock();
        groundT = c.Data.FStation.valTEMPgrad_radc;
        groundU = c.Data.FStation.filtHUMpers;
        c.Data.Unlock();
    }
    const double t = last.SRC.valTEMPgrad_radc, u = last.SRC.valHUMpers_src, p = last.valPressure;
    // Adds the two satellite counts.
    const int32_t sats = int32_t{last.SatCountGL} + int32_t{last.SatCount};
    label.Green = SondeServiceable(t, groundT, u, groundU, p, sats);
    label.Visible = c.GetState() == dcsPrepare && !c.GetStartRequired();
    // A label that is not green blinks: with ucntr%8 from 0 to 3 it is shown, and with 4 to 7 it
    // is hidden, so it shows on four ticks of every eight.
    label.ShownThisTick = label.Visible && (label.Green || (ucntr % 8) <= 3);
    return label;
}

void TSoundingWorkflow::checkClock() {
    // Recovery or a hidden window leaves correctionTimeQA_ false, so the check is tried again on a
    // later refresh.
    if (env_.Recovery || !windowVisible()) return;
    TMeteoDataCollector& c = collector();
    if (c.dlen() < 1) return;
    const zpUniPacket last = c.LastCollectedDataRec();
    if (!last.isTimeValid) return;
    const int32_t h = last.SRC.Time[0], m = last.SRC.Time[1], s = last.SRC.Time[2];
    const TDateTime now = env_.Clock != nullptr ? env_.Clock->nowLocal() : NowLocal();
    // The fractional day times 86400 gives seconds since midnight: a fraction of 0.5 gives 43200,
    // which is 12:00:00.
    const double localSeconds = (now - std::floor(now)) * 86400.0;
    const TClockComparison cmp = CompareClockWithGps(h, m, s, localSeconds);
    if (cmp.Verdict == TClockVerdict::Pending) return;
    // Once the times agree or differ clearly, the check is done for this flight and is not asked
    // again.
    correctionTimeQA_ = true;
    if (cmp.Verdict == TClockVerdict::Agrees) return;
    // The % 86400 turns a value rounded up to 86400 into 0, so the shown time stays within the
    // day.
    const auto ls = static_cast<int32_t>(std::lround(localSeconds)) % 86400;
    const std::string text =
        "Внимание! Системное время отличается от спутникового!\r\nСистемное время: " + TwoDigits(ls / 3600) +
        ":" + TwoDigits(ls / 60 % 60) + ":" + TwoDigits(ls % 60) + "\r\nСпутниковое время: " + TwoDigits(h) +
        ":" + TwoDigits(m) + ":" + TwoDigits(s) + "\r\nСкорректировать системное время?";
    if (prompt().Confirm(text, "Внимание!")) {
        if (env_.ClockCorrection != nullptr) env_.ClockCorrection->CorrectTimeGps(h, m, s);
        return;
    }
    if (env_.Notify == nullptr) return;
    int32_t uid = 0;
    env_.Notify->AddNotify("Системное время",
                           fmt::format("Скорректировать системное время на {} сек?", cmp.DifferenceSeconds),
                           "warning.png", uid, kClockPriority, kNotifyClosable);
    // Parameter 1 corrects the clock and 0 only closes the notice.
    const TNotifyesActionsList actions{{"Скорректировать", -1, bind(&TSoundingWorkflow::ClockAction), 1},
                                       {"Скрыть", -1, bind(&TSoundingWorkflow::ClockAction), 0}};
    env_.Notify->ModifyNotifyActions(uid, &actions);
    env_.Notify->ModifyNotify("", "", "", uid, 0, kNotifyBlinking);
}

void TSoundingWorkflow::checkNearestStation() {
    if (env_.Recovery || env_.RefData == nullptr) return;
    TMeteoDataCollector& c = collector();
    const zpUniPacket last = c.LastCollectedDataRec();
    const uint8_t sats = last.SatCount;
    // Waits for a valid time, a non-zero position and a fix.
    if (!last.isTimeValid || last.SRC.isZeroECEF() || sats >= kNoSatelliteCount) return;
    // The tables are still being read: the check waits for them.
    if (!env_.RefData->Scanned()) return;
    // Marked done before the table lookup, so the check runs once per flight even when no Stations
    // table is loaded.
    isGPSFirstFind_ = true;
    const TReferenceData* stations = env_.RefData->GetDir("Stations");
    if (stations == nullptr) return;
    const TNearestStation near = FindNearestStation(*stations, last.Latitude, last.Longitude);
    if (near.Row <= 0 || near.DistanceKm >= kNearestStationOfferKm) return;
    // A missing column gives index -1, which CellText answers with empty text.
    const std::string id = stations->CellText(near.Row, stations->Index("ID"));
    if (id == options().getstr(kOptSuggestedStation)) return;
    // The suggestion is stored before asking, so a declined station is not offered again until
    // another one is nearer.
    options().setstr(kOptSuggestedStation, id);
    const std::string name = stations->CellText(near.Row, stations->Index("Name"));
    const std::string text = fmt::format(
        "Возможно задан неверный идентификатор станции!\r\nБлижайшая станция в справочнике: {}\r\nДистанция: "
        "{:.1f}км, индекс: {}.\r\nИзменить индекс станции и идентификаторы WMO?",
        name, near.DistanceKm, id);
    if (!prompt().Confirm(text, "Внимание!")) return;
    options().setstr(kOptStationIndex, id);
    const std::string iuk = stations->CellText(near.Row, stations->Index("IUK"));
    // Header and centre come from the first six and last four characters. IUS is written after
    // IUK, so its centre wins when both are present.
    if (iuk.size() == kHeaderAndCentreChars) {
        options().setstr(kOptBufrHeader100, iuk.substr(0, 6));
        options().setstr(kOptBufrCentre, iuk.substr(6));
    }
    const std::string ius = stations->CellText(near.Row, stations->Index("IUS"));
    if (ius.size() == kHeaderAndCentreChars) {
        options().setstr(kOptBufrHeaderFull, ius.substr(0, 6));
        options().setstr(kOptBufrCentre, ius.substr(6));
    }
    log("Workflow: station index set to " + id + " from the nearest reference station");
    // Lets the window recheck the options after the station index changed.
    if (env_.CheckOptions) env_.CheckOptions();
}

}  // namespace qm
