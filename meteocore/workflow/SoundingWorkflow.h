// TSoundingWorkflow: what the operator's window does over the life of a sounding — the start permit,
// ending a flight with a termination reason, completion and its mail, the automatic completion rules,
// the step at 100 hPa, products on request, the GPS clock and nearest-station checks, and the sonde
// serviceability label. Plain C++: the window (or the headless run) calls it on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meteocore/sounding/records/SoundingEnums.h"

namespace qm {

class IClock;
class IFlightMail;
class IPrompt;
class ISystemClockCorrection;
class ITelegramPrinting;
class TFlyArchiveClass;
class TFormatController;
class TMeteoDataCollector;
class TOptions;
class TQMETNotifyManager;
class TReferenceDataList;

// Options the workflow reads.
inline constexpr std::string_view kOptFlyCompleteMsgShow = "fly.completemsgshow";
inline constexpr std::string_view kOptWindResearchAt100 = "telegram.windsp_research_100hp";
inline constexpr std::string_view kOptFirstHalfArchMsg = "telegram.make_arch_msg";
inline constexpr std::string_view kOptSuggestedStation = "autogps.sugeststation";
inline constexpr std::string_view kOptStationIndex = "station.synindex";
inline constexpr std::string_view kOptBufrHeader100 = "bufr.hdr.T1T2A1A2ii.1";
inline constexpr std::string_view kOptBufrHeaderFull = "bufr.hdr.T1T2A1A2ii.2";
inline constexpr std::string_view kOptBufrCentre = "bufr.hdr.cccc";

// "flyend.type": 0 at the fall, 1 at a height while falling, 2 on telemetry loss, 3 ask at the fall.
inline constexpr int64_t kFlyEndAskOperator = 3;
// The list of wind-speed significant points.
inline constexpr int kWindSpeedPointList = 2;
// The pressure of the first-part step, hPa.
inline constexpr double kFirstPartPressureHpa = 100.0;
// Clock differences (s): at most this many agree; above the day limit the check waits (across midnight).
inline constexpr int32_t kClockAgreeSeconds = 9;
inline constexpr int32_t kClockDayLimitSeconds = 85800;
// A nearer reference station than this is offered (km).
inline constexpr double kNearestStationOfferKm = 100.0;

// One termination reason the operator may give.
struct TTerminationReason {
    int32_t Id;
    const char* Text;
};
inline constexpr TTerminationReason kTerminationReasons[] = {
    {1, "Разрыв оболочки"},
    {2, "Обледенение оболочки"},
    {3, "Утечка газа или \"парящий шар\""},
    {4, "Слабый или пропадающий сигнал"},
    {5, "Отказ батареи"},
    {6, "Отказ наземного оборудования"},
    {7, "Интерференция сигнала"},
    {8, "Отказ радиозонда"},
    {9, "Интенсивная потеря пакетов данных"},
    {10, "Зарезервированно"},
    {13, "Прервано оператором"},
    {30, "Другое"},
};
// The lines of the termination dialog: "13 Прервано оператором".
std::vector<std::string> TerminationReasonLines();
// The leading decimal digits of a chosen line; 1 when there are none.
int64_t TerminationReasonOfLine(std::string_view line);

// Whether a falling flight is completed now by "flyend.type": 0 at once; 1 once more than 2 samples
// exist and the newest is below "flyend.height". Type 3 asks the operator; type 2 is the decoder's.
bool AutomaticCompletionDue(TDataCollectorState state, int64_t flyEndType, int32_t samples,
                            double newestHeightM, double flyEndHeightM);

// The system clock against the GPS time of the newest packet.
enum class TClockVerdict { Agrees, Ask, Pending };
struct TClockComparison {
    TClockVerdict Verdict = TClockVerdict::Pending;
    int32_t DifferenceSeconds = 0;
};
// Fields out of range (hour >= 24, minute or second >= 60) leave the check pending.
TClockComparison CompareClockWithGps(int32_t hour, int32_t minute, int32_t second, double localSecondsOfDay);

// The sonde agrees with the ground: |dT| <= 1.8 °C, |dU| <= 18 %, pressure >= 700 hPa, satellites > 2.
bool SondeServiceable(double sondeTempC, double groundTempC, double sondeHumPct, double groundHumPct,
                      double pressureHpa, int32_t satellites);

// Products belong to the current flight while it flies or falls, or just after it completed.
bool ProductsForCurrentFlight(TDataCollectorState state, bool flyJustEnded);

// What the preparation page shows of the sonde serviceability label.
struct TServiceabilityLabel {
    bool Visible = false;  // only in preparation, before the start is permitted
    bool Green = false;
    bool ShownThisTick = false;  // a red label blinks
};

// What the closing question decided.
enum class TCloseDecision { Close, Keep };

struct TSoundingWorkflowEnv {
    TMeteoDataCollector* Collector = nullptr;  // required
    TOptions* Options = nullptr;               // required
    TFlyArchiveClass* Archive = nullptr;       // null: no products are made
    TFormatController* Formats = nullptr;      // the default product parameters; null: plain defaults
    TQMETNotifyManager* Notify = nullptr;      // null: no notifications (actions not offered)
    IPrompt* Prompt = nullptr;                 // null: the installed prompt
    IFlightMail* Mail = nullptr;               // null: no mail yet
    ITelegramPrinting* Printing = nullptr;     // null: no printing yet
    ISystemClockCorrection* ClockCorrection = nullptr;  // null: the clock is never corrected
    const IClock* Clock = nullptr;                      // null: the system clock
    TReferenceDataList* RefData = nullptr;              // the "Stations" table; null: no station check
    // Run without a window ("-nogui"): the collector posts no burst message then, and nothing is
    // asked that needs an operator watching the clock.
    bool Headless = false;
    // Started with "-CHECKRECOVERY" or restarted by the watchdog: no GPS checks.
    bool Recovery = false;
    std::function<bool()> WindowVisible;      // empty: visible unless headless
    std::function<void()> CheckOptions;       // CheckOptionsAndShowNotifyes
    std::function<void()> WindPointsChanged;  // repaint the wind-speed plot
    std::function<void()> TelegramFilesMade;  // the telegram pages read the files again
    std::function<std::optional<std::string>(const std::string& caption)> SelectFolder;
    std::function<void(const std::string&)> Log;  // empty: the work log
    // Told just before the flight is completed (the demo's report shows the state it leaves).
    std::function<void()> Completing;
};

class TSoundingWorkflow {
  public:
    explicit TSoundingWorkflow(TSoundingWorkflowEnv env);
    ~TSoundingWorkflow();
    TSoundingWorkflow(const TSoundingWorkflow&) = delete;
    TSoundingWorkflow& operator=(const TSoundingWorkflow&) = delete;

    // Mail, printing and the time service arrive when they are built (null: not available).
    void SetMail(IFlightMail* mail) { env_.Mail = mail; }
    void SetPrinting(ITelegramPrinting* printing) { env_.Printing = printing; }
    void SetClockCorrection(ISystemClockCorrection* c) { env_.ClockCorrection = c; }
    void SetCompletingHook(std::function<void()> hook) { env_.Completing = std::move(hook); }

    // ---- operator actions ----
    // "Разрешить пуск": hands the permit to the collector and returns what it holds afterwards. Any thread.
    bool SetStartPermit(bool permit);
    // The state button: in flight asks the termination reason and completes (true when completed); after
    // completion starts preparing the next flight.
    bool StateButton();
    // The completion step.
    void CompleteFly(bool ShowMessage);
    // "Сформировать" and the telegram page's save button: the files written (empty when none).
    std::vector<std::string> MakeProducts();
    // Second-part letters ("Отправка телеграмм по E-Mail", Ctrl+E); false without a mail sender.
    bool SendSecondPart();
    // The telegram print command; false without printing.
    bool PrintTelegrams();
    // The close question during a flight (only with a window).
    TCloseDecision AskClose();

    // ---- messages and ticks ----
    void OnBalloonBurst(int64_t wParam);  // WM_QM_BALLOON_BURST
    void OnFallingDetected();             // WM_QM_FALLING_DETECTED
    void OnSondeEndedFlight();            // WM_QM_SONDE_ENDED_FLIGHT
    // Every 100 ms: the 100 hPa step when the collector raised it, closing stale first-part notices.
    void Tick();
    // The preparation page refresh: the GPS clock and nearest-station checks; returns the label.
    TServiceabilityLabel PreparationRefresh(int32_t ucntr);

    // ---- notification actions (parameters as the buttons carry them) ----
    void MailAction(int64_t param, int32_t uid);
    void ArchiveAction(int64_t param, int32_t uid);
    void ClockAction(int64_t param, int32_t uid);

    // The checks of this run that are done.
    bool CorrectionTimeQA() const { return correctionTimeQA_; }
    bool GpsFirstFind() const { return isGPSFirstFind_; }
    // The 100 hPa step ran this many times.
    int32_t FirstHalfSteps() const { return firstHalfSteps_; }

  private:
    IPrompt& prompt() const;
    void log(const std::string& line) const;
    TOptions& options() const { return *env_.Options; }
    TMeteoDataCollector& collector() const { return *env_.Collector; }
    bool windowVisible() const;
    void firstHalfPassed();
    std::vector<std::string> makeFirstPartFiles();
    void send(int32_t queue);
    void checkClock();
    void checkNearestStation();
    // A notification action bound to this workflow (ignored once it is gone).
    template <typename F>
    std::function<void(int64_t, int32_t)> bind(F f);
    void closeFirstHalfNotices();

    TSoundingWorkflowEnv env_;
    std::shared_ptr<TSoundingWorkflow*> self_;
    bool correctionTimeQA_ = false;
    bool isGPSFirstFind_ = false;
    bool burstAsked_ = false;
    int32_t firstHalfSteps_ = 0;
    std::optional<TDataCollectorState> lastState_;
    std::vector<int32_t> firstHalfNotices_;
};

}  // namespace qm
