// The main window of the workstation: header, the F1–F7 page stack, the floor with the flight values and
// the state button, the notification strip, the menus, the timers and the window messages of the workers.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "meteocore/Forms/PointSearchStepLinks.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTimer;

namespace qm {

class TOptions;
class TfrmSettings;
class TfrmRawOptions;
class TfrmDetailLog;
class TDebugForm_SPstep;
class TSondeFlySimForm;
class TFlyArchiveClass;
class TFormatController;
class TMainPage;
class TMeteoDataCollector;
class TNotifyStrip;
class TQMETNotifyManager;
class TReferenceDataList;
class TSoundingWorkflow;
class TWorkLogger;

// The page keys and their positions (F1 … F7).
enum TMainPanel : int32_t {
    PAN_PREPARE = 0,
    PAN_TELEGRAMS = 1,
    PAN_DRAWINGS = 2,
    PAN_TELEMETRY = 3,
    PAN_STATE = 4,
    PAN_OPTIONS = 5,
    PAN_ARCHIVES = 6,
};
inline constexpr int32_t kMainPanelCount = 7;
inline constexpr std::array<const char*, kMainPanelCount> kMainPanelKeys = {
    "prepare", "telegram", "drawings", "telemetry", "state", "options", "archives"};
// The panel of a key; -1 for an unknown key.
int32_t MainPanelOfKey(std::string_view key);

// What the window shows and drives; every member may stay null (that part is then not shown).
struct TMainWindowEnv {
    TOptions* Options = nullptr;
    bool EngineerMode = false;
    // "-nogui": the window stays hidden; its 100 ms tick runs the workflow only.
    bool Headless = false;
    TSoundingWorkflow* Workflow = nullptr;
    TMeteoDataCollector* Collector = nullptr;
    TQMETNotifyManager* Notify = nullptr;
    TFlyArchiveClass* Archive = nullptr;
    TFormatController* Formats = nullptr;
    TWorkLogger* Recorder = nullptr;  // the replay player of the simulator panel
    TReferenceDataList* RefData = nullptr;
    // Date-time the newest telemetry packet was stacked; 0 when none.
    std::function<double()> LastTelemetryTime;
    // Receiver frequency in Hz; 0 without a receiver.
    std::function<int64_t()> ReceiverFrequency;
    // Data buffer fill in % and the decoder's bit quality in %.
    std::function<std::pair<double, double>()> BufferFill;
    // The page shown, for the watchdog's restart on the same page.
    std::function<void(const std::string&)> PanelShown;
    // A recording chosen in "Запустить симуляцию...".
    std::function<void(const std::filesystem::path&)> StartReplay;
};

class TfrmMainQMet : public QMainWindow {
    Q_OBJECT

  public:
    // The caption the running instance is known by.
    static constexpr const char* kCaption = "QMeteo Sirtal";

    // `options` may be null (no settings menu); the raw options table and the detail log are offered in
    // engineer mode only.
    explicit TfrmMainQMet(TOptions* options = nullptr, bool engineerMode = false, QWidget* parent = nullptr);
    explicit TfrmMainQMet(TMainWindowEnv env, QWidget* parent = nullptr);
    ~TfrmMainQMet() override;

    // Restores the window from minimised or hidden-to-taskbar state and makes it the active one.
    void BringForward();
    // Opens (or raises) the settings window; returns it.
    TfrmSettings* ShowSettings();
    TfrmRawOptions* ShowRawOptions();
    TfrmDetailLog* ShowDetailLog();
    // The preparation wizard (modal; refused outside preparation); true when the operator saved.
    bool ShowPreflyWizard();
    // Opens (or raises) the engineering flight simulator; null without a collector.
    TSondeFlySimForm* ShowFlightSimulator();
    // What the step-by-step significant-point search (engineer mode) reaches; until set it opens nothing.
    void SetSpecPointStepLinks(TSpecPointStepLinks links);
    // Opens (or raises) the step-by-step significant-point search; null without complete links.
    TDebugForm_SPstep* ShowSpecPointStep();
    // The settings window, when open.
    TfrmSettings* Settings() const;

    // A message a worker posted, handled on the main thread. A hidden window (no operator sees it) also
    // writes it to the work log.
    void HandleWindowMessage(uint32_t message, int64_t wParam, int64_t lParam);
    // The status line text of the last flight event.
    QString StatusText() const;
    // Messages handled, and how many of them arrived off the main thread (a fault: always 0).
    int64_t MessagesHandled() const { return messagesHandled_.load(); }
    int64_t MessagesOffMainThread() const { return messagesOffMain_.load(); }

    // ---- pages ----
    // Shows the page with that key ("prepare" … "archives"); false when it is not shown.
    bool SwitchToPanel(const std::string& PanName);
    // The key of the page shown.
    std::string CurrentPanel() const;
    // Puts a widget into the body of a page (the page owns it); null restores the placeholder.
    void SetPageWidget(int32_t index, QWidget* body);
    // The page itself, for its title-row buttons and its 100 ms refresh (TMainPage::SetRefresh).
    TMainPage* Page(int32_t index) const;
    // F1 … F7 and the Ctrl shortcuts as the key map handles them; true when the key was used.
    bool HandleKey(int key, Qt::KeyboardModifiers modifiers);

    // ---- flight ----
    // A floor value by its name ("Height", "Pressure", "State", "FlyTime" …); empty when unknown.
    QString FloorText(const QString& name) const;
    QPushButton* StateButton() const { return actStatBtn_; }
    QCheckBox* StartPermitBox() const { return permitBox_; }
    QLabel* ServiceabilityLabel() const { return serviceability_; }
    TNotifyStrip* NotifyStrip() const { return strip_; }
    // The 100 ms tick (the timer calls it; tests may too).
    void RefreshTick();
    // Repaints every page from the collector's data (the pages put in later do their own part).
    void RefreshAllDrawings();
    void SwitchToPanelAfterOpen();

    // ---- files ----
    // Reads a flight file into the collector's flight; false (and the operator told) when it fails.
    bool OpenFlightFile(const std::filesystem::path& file);
    // "Сохранить как...": the flight written as ".qmdf"; false when it fails.
    bool SaveFlightFileAs(const std::filesystem::path& file);
    // The window's picture saved as JPEG (quality 92); ".jpg" added unless present. False on failure.
    bool SaveScreenshot(const std::filesystem::path& file);
    QImage Screenshot();

  protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    void buildMenus();
    void buildHeader(QWidget* into);
    void buildPages();
    void buildFloor(QWidget* into);
    void categoryClicked(int32_t index);
    void showState(int32_t state);
    void refreshFloor();
    void refreshHeader();
    void refreshPreparePage();
    void menuScreenshot();
    void menuOpenFlight();
    void menuSaveFlight();
    void menuSaveFlightAs();
    void menuStartSimulation();
    void menuSendMail();
    void menuPrint();
    QLabel* floorValue(QWidget* parent, const QString& name, const QString& caption);

    TMainWindowEnv env_;
    TOptions* options_;
    QPointer<TfrmSettings> settings_;
    QPointer<TfrmRawOptions> rawOptions_;
    QPointer<TfrmDetailLog> detailLog_;
    QPointer<TDebugForm_SPstep> specPointStep_;
    QPointer<TSondeFlySimForm> flySim_;
    TSpecPointStepLinks specPointStepLinks_;
    QLabel* status_ = nullptr;

    QStackedWidget* stack_ = nullptr;
    std::array<TMainPage*, kMainPanelCount> pages_{};
    std::array<QPushButton*, kMainPanelCount> catButtons_{};
    TNotifyStrip* strip_ = nullptr;
    QLabel* clock_ = nullptr;
    QLabel* satPanel_ = nullptr;
    QLabel* archPanel_ = nullptr;
    QLabel* telemetryPanel_ = nullptr;
    QLabel* simPanel_ = nullptr;
    QLabel* statLabel_ = nullptr;
    QLabel* flyTimeLabel_ = nullptr;
    QPushButton* actStatBtn_ = nullptr;
    QCheckBox* permitBox_ = nullptr;
    QLabel* serviceability_ = nullptr;
    QPushButton* makeProductsBtn_ = nullptr;
    QPushButton* saveTelegramsBtn_ = nullptr;
    QTimer* refreshTimer_ = nullptr;
    QTimer* fastTimer_ = nullptr;

    // The window's state of the sounding (names as the operator's manual has them).
    int32_t RefrCntr = -1;
    int32_t lastdcstate;
    bool ArchPanWaitShow = false;
    int32_t ucntr = 0;
    int32_t last_tlgupdcount = 0;
    int32_t telemetryIcon_ = 0;
    std::string flightFile_;
    std::atomic<int64_t> messagesHandled_{0};
    std::atomic<int64_t> messagesOffMain_{0};
};

// The name of a window message for logs ("1046 options changed"); the number alone when unknown.
std::string WindowMessageName(uint32_t message);

}  // namespace qm
