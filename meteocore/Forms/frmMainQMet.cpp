// The main window of the workstation.
#include "meteocore/Forms/frmMainQMet.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageWriter>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "meteocore/Forms/MainPage.h"
#include "meteocore/Forms/NotifyStrip.h"
#include "meteocore/Forms/frmDataPreInput.h"
#include "meteocore/Forms/frmDetailLog.h"
#include "meteocore/Forms/frmPointSearchStep.h"
#include "meteocore/Forms/frmRawOptions.h"
#include "meteocore/Forms/frmSettings.h"
#include "meteocore/Forms/frmSondeFlySim.h"
#include "meteocore/base/DateTime.h"
#include "meteocore/formats/FormatController.h"
#include "meteocore/formats/QmdfFormat.h"
#include "meteocore/operatorlogic/PreflyEntry.h"
#include "meteocore/runtime/DetailLog.h"
#include "meteocore/runtime/Log.h"
#include "meteocore/runtime/MessageSink.h"
#include "meteocore/runtime/Prompt.h"
#include "meteocore/runtime/WorkLogger.h"
#include "meteocore/sounding/archive/FlyArchive.h"
#include "meteocore/sounding/collector/MeteoDataCollector.h"
#include "meteocore/workflow/MainWindowTexts.h"
#include "meteocore/workflow/SoundingWorkflow.h"

namespace qm {

namespace {

// Period of the main tick. RefreshTick counts ticks, so every 10 ticks is about one second and
// every 5 ticks about half a second.
constexpr int kRefreshMs = 100;
// Period of the notification strip animation. This timer is never started in a headless run.
constexpr int kFastMs = 20;
// Passed to QImageWriter::setQuality, whose scale runs from 0 to 100.
constexpr int kJpegQuality = 92;
// Depth in metres of the layer below the latest point that MeanWindBelow averages for the floor's
// layer wind value.
constexpr double kLayerWindM = 1000;

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}
// The captions are Cyrillic UTF-8 literals, so they must be decoded as UTF-8 rather than Latin-1.
QString U(const char* s) {
    return QString::fromUtf8(s);
}

// A top-level tool window that frees itself when closed.
template <typename W, typename... Args>
W* OpenToolWindow(QPointer<W>& slot, QWidget* owner, const QString& title, QSize size, Args&&... args) {
    // A window is built only while the QPointer is empty. WA_DeleteOnClose destroys it on close
    // and the QPointer then reads null, so the next call builds a fresh one. The owner goes last
    // because the constructors take their parent last.
    if (!slot) {
        slot = new W(std::forward<Args>(args)..., owner);
        slot->setWindowFlag(Qt::Window, true);
        slot->setAttribute(Qt::WA_DeleteOnClose);
        slot->setWindowTitle(title);
        slot->resize(size);
    }
    // An existing window is only shown and brought to the front. The arguments passed on a later
    // call are ignored.
    slot->show();
    slot->raise();
    slot->activateWindow();
    return slot.data();
}

struct MessageName {
    uint32_t message;
    const char* name;
};

// Lookup for WindowMessageName. A message id that is not listed is logged as its number alone.
constexpr MessageName kMessageNames[] = {
    {WM_QM_DATA_CHANGED, "data changed"},
    {WM_QM_BALLOON_BURST, "balloon burst"},
    {WM_QM_PSU_ALERT, "power supply alert"},
    {WM_QM_SHARED_VAR_CHANGED, "shared variable changed"},
    {WM_QM_FLY_COMPLETED, "flight completed"},
    {WM_QM_OPTIONS_CHANGED, "options changed"},
    {WM_QM_STORM_WIND, "storm wind"},
    {WM_QM_UPDATE_CHECKED, "update checked"},
    {WM_QM_FALLING_DETECTED, "falling detected"},
    {WM_QM_SONDE_ENDED_FLIGHT, "sonde ended the flight"},
};

struct PageText {
    const char* Caption;  // the category button
    const char* Title;
    const char* Placeholder;
};

// Entry i belongs to category button btncat(i+1)x, key F(i+1), kMainPanelKeys[i] and stack index
// i, so the orders must stay in step.
constexpr PageText kPageTexts[kMainPanelCount] = {
    {"Подготовка", "Подготовка к выпуску",
     "Здесь будут предполетные данные, приземные метеоданные, панель приемника и текущие значения "
     "телеметрии."},
    {"Телеграмма", "Телеграммы",
     "Здесь будут страницы телеграмм КН-04, CLIMAT TEMP и BUFR с просмотром и печатью."},
    {"Построения", "Построения", "Здесь будут графики профилей, траектория и особые точки."},
    {"Телеметрия", "Телеметрия", "Здесь будут таблицы телеметрии полета."},
    {"Состояние БС", "Состояние базовой станции",
     "Здесь будут питание, сигнал и счетчики декодера базовой станции."},
    {"Настройки БС", "Настройки базовой станции",
     "Здесь будут страницы настроек; пока они открываются в окне «Настройки...»."},
    {"Архив данных", "Архив данных", "Здесь будет список архивных полетов с фильтром и экспортом."},
};

// The floor's values: object name and caption.
struct FloorField {
    const char* Name;
    const char* Caption;
};
// Each Name becomes the object name "floor"+Name. refreshFloor and FloorText find the labels only
// by that name. buildFloor puts seven per row, so these fourteen fill two rows.
constexpr FloorField kFloorFields[] = {
    {"Latitude", "Широта"},
    {"Longitude", "Долгота"},
    {"Temperature", "Температура"},
    {"Humidity", "Влажность"},
    {"Height", "Высота"},
    {"WindSpeed", "Скорость ветра"},
    {"Pressure", "Давление"},
    {"AscentRate", "Скорость подъема"},
    {"Buffer", "Буфер данных"},
    {"SlantRange", "Дальность"},
    {"Azimuth", "Азимут"},
    {"Elevation", "Угол места"},
    {"WindLayer", "Ветер в слое 1 км"},
    {"Frequency", "Частота приемника"},
};

// Also false while no QApplication exists, so messages that arrive before or after it are dropped
// rather than handled.
bool OnMainThread() {
    return qApp != nullptr && QThread::currentThread() == qApp->thread();
}

}  // namespace

// A listed id gives text such as "<id> balloon burst".
std::string WindowMessageName(uint32_t message) {
    for (const MessageName& m : kMessageNames)
        if (m.message == message) return std::to_string(message) + " " + m.name;
    return std::to_string(message);
}

// Linear search over kMainPanelKeys. An unknown key gives -1, which SwitchToPanel treats as a
// refusal.
int32_t MainPanelOfKey(std::string_view key) {
    for (int32_t i = 0; i < kMainPanelCount; ++i)
        if (key == kMainPanelKeys[static_cast<size_t>(i)]) return i;
    return -1;
}

namespace {
// Only Options and EngineerMode are set; every other member stays default-constructed. The guards
// on Collector, Workflow and the rest then leave those features idle.
TMainWindowEnv OptionsOnly(TOptions* options, bool engineerMode) {
    TMainWindowEnv env;
    env.Options = options;
    env.EngineerMode = engineerMode;
    return env;
}
}  // namespace

TfrmMainQMet::TfrmMainQMet(TOptions* options, bool engineerMode, QWidget* parent)
    : TfrmMainQMet(OptionsOnly(options, engineerMode), parent) {}

TfrmMainQMet::TfrmMainQMet(TMainWindowEnv env, QWidget* parent)
    : QMainWindow(parent), env_(std::move(env)), options_(env_.Options), lastdcstate(dcsFalling) {
    setObjectName("TfrmMainQMet");
    setWindowTitle(QString::fromUtf8(kCaption));
    resize(1280, 800);
    WorkLog("Making telegram pages...");
    auto* central = new QWidget(this);
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* header = new QWidget(central);
    buildHeader(header);
    outer->addWidget(header);
    auto* middle = new QHBoxLayout();
    middle->setSpacing(0);
    // The stack must exist before buildPages, which adds one page to it per panel.
    stack_ = new QStackedWidget(central);
    buildPages();
    middle->addWidget(stack_, 1);
    strip_ = new TNotifyStrip(env_.Notify, central);
    strip_->setFixedWidth(320);
    middle->addWidget(strip_);
    outer->addLayout(middle, 1);
    auto* floor = new QWidget(central);
    buildFloor(floor);
    outer->addWidget(floor);
    setCentralWidget(central);
    status_ = new QLabel(this);
    statusBar()->addWidget(status_, 1);
    buildMenus();
    WorkLog("Preparing page refreshing...");

    // This timer runs even headless, because RefreshTick drives Workflow->Tick whether or not
    // anything is drawn.
    refreshTimer_ = new QTimer(this);
    refreshTimer_->setInterval(kRefreshMs);
    connect(refreshTimer_, &QTimer::timeout, this, &TfrmMainQMet::RefreshTick);
    refreshTimer_->start();
    fastTimer_ = new QTimer(this);
    fastTimer_->setInterval(kFastMs);
    connect(fastTimer_, &QTimer::timeout, this, [this] {
        if (isVisible()) strip_->AnimationStep();
    });
    if (!env_.Headless) fastTimer_->start();
    // An application-wide filter lets eventFilter see key presses before the focused child does.
    // The destructor removes it.
    qApp->installEventFilter(this);
    // The window is not yet visible here, so SwitchToPanel does not call the PanelShown callback.
    SwitchToPanel("prepare");
    WorkLog("GUI build done.");
}

TfrmMainQMet::~TfrmMainQMet() {
    // During teardown the application object may already be gone.
    if (qApp != nullptr) qApp->removeEventFilter(this);
}

void TfrmMainQMet::buildHeader(QWidget* header) {
    header->setObjectName("header");
    header->setStyleSheet("#header { background: #2d3e50; } #header QLabel { color: white; }");
    auto* v = new QVBoxLayout(header);
    v->setContentsMargins(8, 4, 8, 4);
    auto* top = new QHBoxLayout();
    auto* caption = new QLabel(QString::fromUtf8(kCaption), header);
    caption->setStyleSheet("font-size: 14pt; font-weight: bold;");
    top->addWidget(caption);
    top->addStretch(1);
    // Each status panel starts hidden. refreshHeader shows them as their data appear, except the
    // telemetry panel, which is shown at once.
    auto panel = [&](const char* name, const char* hint) {
        auto* l = new QLabel(header);
        l->setObjectName(name);
        if (hint != nullptr) l->setToolTip(U(hint));
        l->setStyleSheet("padding: 2px 8px; border: 1px solid #6a7f95; border-radius: 3px;");
        l->hide();
        top->addWidget(l);
        return l;
    };
    satPanel_ = panel("TopStatPanel_Sat", nullptr);
    archPanel_ = panel("TopStatPanel_ArchRd", nullptr);
    simPanel_ = panel("TopStatPanel_Simulating", "Осуществляется симуляция");
    telemetryPanel_ = panel("TopStatPanel_TelemetryState", "Состояние поступления телеметрии");
    telemetryPanel_->show();
    clock_ = new QLabel(header);
    clock_->setObjectName("Clock");
    clock_->setStyleSheet("font-size: 16pt; font-weight: bold; padding-left: 12px;");
    clock_->setText(QDateTime::currentDateTime().toString("hh:mm"));
    top->addWidget(clock_);
    v->addLayout(top);
    auto* bar = new QHBoxLayout();
    for (int32_t i = 0; i < kMainPanelCount; ++i) {
        auto* b = new QPushButton(U(kPageTexts[i].Caption), header);
        b->setObjectName(QString("btncat%1x").arg(i + 1));
        b->setToolTip(QString("F%1").arg(i + 1));
        b->setCheckable(true);
        b->setMinimumHeight(34);
        // NoFocus keeps a click from taking keyboard focus away from the page.
        b->setFocusPolicy(Qt::NoFocus);
        // i is captured by value, so each button reports its own index.
        connect(b, &QPushButton::clicked, this, [this, i] { categoryClicked(i); });
        catButtons_[static_cast<size_t>(i)] = b;
        bar->addWidget(b);
    }
    v->addLayout(bar);
}

void TfrmMainQMet::buildPages() {
    for (int32_t i = 0; i < kMainPanelCount; ++i) {
        auto* page = new TMainPage(QString(kMainPanelKeys[static_cast<size_t>(i)]), U(kPageTexts[i].Title),
                                   U(kPageTexts[i].Placeholder), stack_);
        pages_[static_cast<size_t>(i)] = page;
        stack_->addWidget(page);
    }
    // The label stays hidden until refreshPreparePage applies what the workflow reports.
    serviceability_ = new QLabel(U("Исправность зонда"));
    serviceability_->setObjectName("serviceability");
    serviceability_->hide();
    pages_[PAN_PREPARE]->AddTitleWidget(serviceability_);
    // The same pair of conditions guards ShowPreflyWizard, so the button never leads to a refused
    // call.
    if (options_ != nullptr && env_.Collector != nullptr) {
        auto* prefly = new QPushButton(U("Предполетный ввод данных"));
        prefly->setObjectName("PreflyInputBtn");
        connect(prefly, &QPushButton::clicked, this, &TfrmMainQMet::ShowPreflyWizard);
        pages_[PAN_PREPARE]->AddTitleWidget(prefly);
    }

    saveTelegramsBtn_ = new QPushButton(U("Сохранить телеграммы в..."));
    saveTelegramsBtn_->setObjectName("MakeTelegrammsToBtn");
    connect(saveTelegramsBtn_, &QPushButton::clicked, this, [this] {
        if (env_.Workflow != nullptr && !env_.Workflow->MakeProducts().empty()) last_tlgupdcount = 0;
    });
    pages_[PAN_TELEGRAMS]->AddTitleWidget(saveTelegramsBtn_);

    auto* open = new QPushButton(U("Открыть"));
    connect(open, &QPushButton::clicked, this, &TfrmMainQMet::menuOpenFlight);
    auto* save = new QPushButton(U("Сохранить"));
    connect(save, &QPushButton::clicked, this, &TfrmMainQMet::menuSaveFlight);
    auto* saveAs = new QPushButton(U("Сохранить как..."));
    connect(saveAs, &QPushButton::clicked, this, &TfrmMainQMet::menuSaveFlightAs);
    // All three file buttons live on the telemetry page, which is also where
    // SwitchToPanelAfterOpen lands.
    for (QPushButton* b : {open, save, saveAs}) pages_[PAN_TELEMETRY]->AddTitleWidget(b);

    if (options_ != nullptr) {
        auto* settings = new QPushButton(U("Настройки..."));
        connect(settings, &QPushButton::clicked, this, &TfrmMainQMet::ShowSettings);
        pages_[PAN_OPTIONS]->AddTitleWidget(settings);
    }

    makeProductsBtn_ = new QPushButton(U("Сформировать"));
    makeProductsBtn_->setObjectName("MakeProductsBtn");
    // RefreshTick shows this button only while ProductsForCurrentFlight is true.
    makeProductsBtn_->hide();
    connect(makeProductsBtn_, &QPushButton::clicked, this, [this] {
        if (env_.Workflow != nullptr && !env_.Workflow->MakeProducts().empty()) last_tlgupdcount = 0;
    });
    pages_[PAN_ARCHIVES]->AddTitleWidget(makeProductsBtn_);
}

// Builds a small box with a caption over a value and returns the value label. The caller places
// the label's parent box in the grid. The value shows a dash until refreshFloor writes real data.
QLabel* TfrmMainQMet::floorValue(QWidget* parent, const QString& name, const QString& caption) {
    auto* box = new QWidget(parent);
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(4, 2, 4, 2);
    v->setSpacing(0);
    auto* c = new QLabel(caption, box);
    c->setStyleSheet("color: #b8c4d0; font-size: 8pt;");
    auto* value = new QLabel(U("—"), box);
    value->setObjectName("floor" + name);
    value->setStyleSheet("font-size: 11pt; font-weight: bold;");
    v->addWidget(c);
    v->addWidget(value);
    return value;
}

void TfrmMainQMet::buildFloor(QWidget* floor) {
    floor->setObjectName("floor");
    floor->setStyleSheet("#floor { background: #1f2b38; } #floor QLabel { color: white; }");
    auto* h = new QHBoxLayout(floor);
    h->setContentsMargins(8, 4, 8, 4);
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(6);
    int col = 0, row = 0;
    // Fills seven columns and then wraps. For example, Buffer is the ninth entry (index 8), so it
    // lands at row 1, column 1.
    for (const FloorField& f : kFloorFields) {
        QLabel* value = floorValue(floor, f.Name, U(f.Caption));
        grid->addWidget(value->parentWidget(), row, col);
        if (++col == 7) {
            col = 0;
            ++row;
        }
    }
    h->addLayout(grid, 1);
    auto* state = new QVBoxLayout();
    statLabel_ = new QLabel(floor);
    statLabel_->setObjectName("statlabel");
    statLabel_->setAlignment(Qt::AlignCenter);
    statLabel_->setStyleSheet("font-size: 16pt; font-weight: bold;");
    flyTimeLabel_ = new QLabel(floor);
    flyTimeLabel_->setObjectName("flytimelabel");
    flyTimeLabel_->setAlignment(Qt::AlignCenter);
    flyTimeLabel_->setStyleSheet("font-size: 13pt;");
    actStatBtn_ = new QPushButton(floor);
    actStatBtn_->setObjectName("ActStatBtn");
    actStatBtn_->setMinimumHeight(32);
    actStatBtn_->hide();
    // After the workflow acts, lastdcstate is set to -1. The next half-second check then calls
    // showState even if the state number has not changed.
    connect(actStatBtn_, &QPushButton::clicked, this, [this] {
        if (env_.Workflow != nullptr) env_.Workflow->StateButton();
        lastdcstate = -1;  // the state widgets show the outcome on the next refresh
    });
    permitBox_ = new QCheckBox(U("Разрешить пуск"), floor);
    permitBox_->setObjectName("SuatoStartEn");
    permitBox_->setStyleSheet("font-size: 12pt;");
    // The box is set to what SetStartPermit reports it holds. A refused change therefore snaps
    // back instead of showing the click.
    connect(permitBox_, &QCheckBox::clicked, this, [this](bool on) {
        if (env_.Workflow == nullptr) return;
        const bool held = env_.Workflow->SetStartPermit(on);
        permitBox_->setChecked(held);
    });
    state->addWidget(statLabel_);
    state->addWidget(flyTimeLabel_);
    state->addWidget(actStatBtn_);
    state->addWidget(permitBox_);
    h->addLayout(state);
}

void TfrmMainQMet::buildMenus() {
    QMenu* menu = menuBar()->addMenu(U("Меню"));
    connect(menu->addAction(U("Печать...")), &QAction::triggered, this, &TfrmMainQMet::menuPrint);
    QAction* mail = menu->addAction(U("Отправка телеграмм по E-Mail"));
    connect(mail, &QAction::triggered, this, &TfrmMainQMet::menuSendMail);
    connect(menu, &QMenu::aboutToShow, this,
            [this, mail] { mail->setEnabled(env_.Collector != nullptr && env_.Collector->dlen() > 10); });
    QMenu* shot = menu->addMenu(U("Снимок экрана"));
    connect(shot->addAction(U("Сохранить...")), &QAction::triggered, this, &TfrmMainQMet::menuScreenshot);
    menu->addSeparator();
    connect(menu->addAction(U("Свернуть приложение")), &QAction::triggered, this, &QWidget::showMinimized);
    connect(menu->addAction(U("О программе QMeteo....")), &QAction::triggered, this, [this] {
        Prompt().ShowMessage(std::string("QMeteo ") + kCaption, "О программе", PromptIcon::Information);
    });
    connect(menu->addAction(U("Запустить симуляцию...")), &QAction::triggered, this,
            &TfrmMainQMet::menuStartSimulation);
    menu->addSeparator();
    connect(menu->addAction(U("Закрыть приложение")), &QAction::triggered, this, &QWidget::close);

    // The service menu needs options. Its engineer items appear only in engineer mode, and the
    // simulator also needs a collector.
    if (options_ != nullptr) {
        QMenu* service = menuBar()->addMenu(U("Сервис"));
        connect(service->addAction(U("Настройки...")), &QAction::triggered, this,
                &TfrmMainQMet::ShowSettings);
        if (env_.EngineerMode) {
            connect(service->addAction(U("Таблица опций...")), &QAction::triggered, this,
                    &TfrmMainQMet::ShowRawOptions);
            connect(service->addAction(U("Детальный лог...")), &QAction::triggered, this,
                    &TfrmMainQMet::ShowDetailLog);
            connect(service->addAction(U("spp Debug")), &QAction::triggered, this,
                    &TfrmMainQMet::ShowSpecPointStep);
            if (env_.Collector != nullptr)
                connect(service->addAction(U("Симулятор полета...")), &QAction::triggered, this,
                        &TfrmMainQMet::ShowFlightSimulator);
        }
    }
}

// Returns the wizard's result, or false at once when options or the collector are missing.
bool TfrmMainQMet::ShowPreflyWizard() {
    if (options_ == nullptr || env_.Collector == nullptr) return false;
    // The decoder reads its sonde type from the same option at the next start of reception.
    TOptionsSondeTypeAccess types(*options_);
    return OpenPreparationWizard(*env_.Collector, *options_, types, Prompt(), this);
}

// Keeps a single simulator window: a live one is only raised and returned. Without a collector
// there is none.
TSondeFlySimForm* TfrmMainQMet::ShowFlightSimulator() {
    if (env_.Collector == nullptr) return nullptr;
    if (flySim_) {
        flySim_->raise();
        flySim_->activateWindow();
        return flySim_;
    }
    flySim_ = OpenFlightSimulator(*env_.Collector, options_, Prompt(), this);
    return flySim_;
}

// Restores a minimised window first, because raising alone would leave it iconified.
void TfrmMainQMet::BringForward() {
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
}

// Null without options. Otherwise the single settings window is shown, built on first use.
TfrmSettings* TfrmMainQMet::ShowSettings() {
    if (!options_) return nullptr;
    return OpenToolWindow(settings_, this, U("Настройки"), QSize(900, 640), *options_);
}

TfrmRawOptions* TfrmMainQMet::ShowRawOptions() {
    if (!options_) return nullptr;
    return OpenToolWindow(rawOptions_, this, U("Таблица опций"), QSize(800, 600), *options_);
}

// Null when no detail log object is available.
TfrmDetailLog* TfrmMainQMet::ShowDetailLog() {
    TDetailLog* log = GetDetailLogObject();
    if (log == nullptr) return nullptr;
    return OpenToolWindow(detailLog_, this, U("Детальный лог"), QSize(700, 500), *log);
}

void TfrmMainQMet::SetSpecPointStepLinks(TSpecPointStepLinks links) {
    specPointStepLinks_ = std::move(links);
}

TDebugForm_SPstep* TfrmMainQMet::ShowSpecPointStep() {
    // The debug window opens only once SetSpecPointStepLinks has supplied a complete set of links.
    // Otherwise the result is null.
    if (!specPointStepLinks_.Complete()) return nullptr;
    return OpenToolWindow(specPointStep_, this, QString::fromUtf8(TDebugForm_SPstep::kCaption),
                          QSize(420, 120), specPointStepLinks_);
}

// Null whenever the settings window is not open, since WA_DeleteOnClose clears the QPointer.
TfrmSettings* TfrmMainQMet::Settings() const {
    return settings_.data();
}

QString TfrmMainQMet::StatusText() const {
    return status_->text();
}

// ---- messages ----

void TfrmMainQMet::HandleWindowMessage(uint32_t message, int64_t wParam, int64_t lParam) {
    // Counts every message, including the off-thread ones dropped below.
    ++messagesHandled_;
    if (!OnMainThread()) {
        // A worker reached the window directly: nothing is touched from its thread.
        ++messagesOffMain_;
        WorkLog("Work::Window message " + WindowMessageName(message) + " arrived off the main thread");
        return;
    }
    // Messages are logged only while the window is hidden, so a run without a visible window still
    // leaves a trace of them.
    if (!isVisible())
        WorkLog("Work::Window message " + WindowMessageName(message) + " (" + std::to_string(wParam) + ", " +
                std::to_string(lParam) + ")");
    TSoundingWorkflow* wf = env_.Workflow;
    switch (message) {
        case WM_QM_OPTIONS_CHANGED:
            // Only an open settings window is refreshed; a closed one reads fresh values when it
            // is next built.
            if (settings_) settings_->RefreshValues();
            break;
        case WM_QM_BALLOON_BURST:
            status_->setText(U("Разрыв оболочки: зонд снижается"));
            // wParam is passed through unchanged to the workflow.
            if (wf != nullptr) wf->OnBalloonBurst(wParam);
            break;
        case WM_QM_FALLING_DETECTED:
            status_->setText(U("Обнаружено снижение зонда"));
            if (wf != nullptr) wf->OnFallingDetected();
            break;
        case WM_QM_SONDE_ENDED_FLIGHT:
            status_->setText(U("Зонд определил завершение полета"));
            if (wf != nullptr) wf->OnSondeEndedFlight();
            break;
        case WM_QM_FLY_COMPLETED:
            status_->setText(U("Полет завершен"));
            // Redraws every page and resets lastdcstate, so the state widgets catch up on the next
            // check.
            RefreshAllDrawings();
            break;
        case WM_QM_DATA_CHANGED:
        case WM_QM_SHARED_VAR_CHANGED:
        case WM_QM_UPDATE_CHECKED:
            // The pages that show these (figures, ground station box, update offer) come later.
            break;
        default:
            break;
    }
}

// ---- pages ----

bool TfrmMainQMet::SwitchToPanel(const std::string& PanName) {
    // Any switch request cancels a deferred archive opening, even when the request itself is
    // refused.
    ArchPanWaitShow = false;
    const int32_t index = MainPanelOfKey(PanName);
    if (index < 0) return false;
    // The archive page is refused while its catalogue is not loaded or still loading.
    // categoryClicked turns that case into a deferred opening.
    if (index == PAN_ARCHIVES && env_.Archive != nullptr) {
        const TArchiveLoadState s = env_.Archive->Loaded();
        if (s == alsNotLoaded || s == alsLoading) return false;
    }
    // The PanelShown callback runs only for a visible window, so the constructor's initial switch
    // is not reported.
    if (isVisible() && env_.PanelShown) env_.PanelShown(PanName);
    stack_->setCurrentIndex(index);
    // Keeps exactly one category button checked, undoing the toggle that a click made on a
    // checkable button.
    for (int32_t i = 0; i < kMainPanelCount; ++i) catButtons_[static_cast<size_t>(i)]->setChecked(i == index);
    pages_[static_cast<size_t>(index)]->Refresh();
    return true;
}

std::string TfrmMainQMet::CurrentPanel() const {
    // currentIndex is -1 for an empty stack, so it is clamped to 0 before indexing the keys.
    return kMainPanelKeys[static_cast<size_t>(std::max(0, stack_->currentIndex()))];
}

// An index outside the panel range is ignored, and Page returns null for it.
void TfrmMainQMet::SetPageWidget(int32_t index, QWidget* body) {
    if (index < 0 || index >= kMainPanelCount) return;
    pages_[static_cast<size_t>(index)]->SetBody(body);
}

TMainPage* TfrmMainQMet::Page(int32_t index) const {
    if (index < 0 || index >= kMainPanelCount) return nullptr;
    return pages_[static_cast<size_t>(index)];
}

void TfrmMainQMet::categoryClicked(int32_t index) {
    // While the archive catalogue is being read, the click is remembered and RefreshTick opens the
    // page once loading ends.
    if (index == PAN_ARCHIVES && env_.Archive != nullptr) {
        const TArchiveLoadState s = env_.Archive->Loaded();
        if (s == alsNotLoaded || s == alsLoading) {
            // The page opens by itself once the catalogue is read.
            ArchPanWaitShow = true;
            archPanel_->setText(U("Чтение архива..."));
            archPanel_->show();
            return;
        }
    }
    SwitchToPanel(kMainPanelKeys[static_cast<size_t>(index)]);
}

bool TfrmMainQMet::HandleKey(int key, Qt::KeyboardModifiers modifiers) {
    // Only Ctrl, Shift and Alt count; other modifier bits, such as the keypad flag, are masked
    // out.
    const Qt::KeyboardModifiers mods =
        modifiers & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
    // F1 to F7 with no modifier select panels by offset. For example, F3 gives index 2, the plots
    // page.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F7 && mods == Qt::NoModifier) {
        const int32_t index = key - Qt::Key_F1;
        // The button is checked first so that it shows as pressed even when the archive opening is
        // deferred.
        catButtons_[static_cast<size_t>(index)]->setChecked(true);
        categoryClicked(index);
        return true;
    }
    // Below this point only plain Ctrl combinations are handled. Returning false lets the key go
    // on to the controls.
    if (mods != Qt::ControlModifier) return false;
    switch (key) {
        case Qt::Key_E:
            menuSendMail();
            return true;
        case Qt::Key_P:
            menuPrint();
            return true;
        case Qt::Key_F:
            // The on-screen numeric pad of the receiver frequency belongs to the receiver panel.
            return true;
        default:
            return false;
    }
}

bool TfrmMainQMet::eventFilter(QObject* watched, QEvent* e) {
    // Keys count only while this window is active and the target widget belongs to it. Tool
    // windows and dialogs keep their own keys. Returning true stops the key from reaching the
    // control.
    if (e->type() == QEvent::KeyPress && isActiveWindow()) {
        auto* w = qobject_cast<QWidget*>(watched);
        // Only keys meant for this window, before any of its controls sees them.
        if (w != nullptr && w->window() == this) {
            auto* k = static_cast<QKeyEvent*>(e);
            if (HandleKey(k->key(), k->modifiers())) return true;
        }
    }
    return QMainWindow::eventFilter(watched, e);
}

// ---- the 100 ms tick ----

void TfrmMainQMet::RefreshTick() {
    // RefrCntr counts ticks since start. The periodic work below is chosen by its remainders.
    ++RefrCntr;
    // The workflow runs with or without a visible window (an unattended run needs its 100 hPa step).
    if (env_.Workflow != nullptr) env_.Workflow->Tick();
    // Everything after this point is display work, skipped when headless or hidden.
    if (env_.Headless || !isVisible()) return;
    if (RefrCntr % 10 == 0) clock_->setText(QDateTime::currentDateTime().toString("hh:mm"));
    // Opens the deferred archive page once loading has ended, whether it loaded or failed.
    if (ArchPanWaitShow && env_.Archive != nullptr) {
        const TArchiveLoadState s = env_.Archive->Loaded();
        if (s != alsNotLoaded && s != alsLoading) {
            ArchPanWaitShow = false;
            archPanel_->hide();
            SwitchToPanel("archives");
        }
    }
    if (env_.Collector != nullptr) {
        // While the current flight has products, the "Сформировать" button is shown and the save
        // button drops its "в..." suffix.
        const bool products =
            ProductsForCurrentFlight(env_.Collector->GetState(), env_.Collector->GetFlyJustEnded());
        makeProductsBtn_->setVisible(products);
        saveTelegramsBtn_->setText(products ? U("Сохранить телеграммы") : U("Сохранить телеграммы в..."));
    }
    const int32_t shown = stack_->currentIndex();
    // Only the visible page is refreshed each tick. The preparation page also updates its
    // serviceability label first.
    if (shown == PAN_PREPARE) refreshPreparePage();
    pages_[static_cast<size_t>(shown)]->Refresh();
    refreshFloor();
    refreshHeader();
    // Checks the collector state every 5 ticks and calls showState only on a change or after
    // lastdcstate has been reset to -1.
    if (RefrCntr % 5 == 0 && env_.Collector != nullptr) {
        const int32_t state = env_.Collector->GetState();
        if (state != lastdcstate) {
            showState(state);
            lastdcstate = state;
        }
    }
}

// statlabel and flytimelabel are matched directly. Any other name is looked up as "floor"+name,
// and an unknown name gives an empty string.
QString TfrmMainQMet::FloorText(const QString& name) const {
    if (name == "statlabel") return statLabel_->text();
    if (name == "flytimelabel") return flyTimeLabel_->text();
    if (auto* l = findChild<QLabel*>("floor" + name)) return l->text();
    return {};
}

void TfrmMainQMet::showState(int32_t state) {
    const TStateView v = StateViewOf(state);
    statLabel_->setText(Q(v.Label));
    // For an unknown state only the text changes; the button, flight time and permit box keep
    // their last look.
    if (!v.Known) return;
    actStatBtn_->setVisible(v.ButtonVisible);
    actStatBtn_->setText(Q(v.ButtonText));
    flyTimeLabel_->setVisible(v.FlyTimeVisible);
    permitBox_->setVisible(v.PermitVisible);
    if (v.PermitVisible && env_.Collector != nullptr)
        permitBox_->setChecked(env_.Collector->GetStartRequired());
    // The settings window, if open, is enabled or disabled to match the state.
    if (settings_) settings_->setEnabled(v.OptionsEnabled);
}

void TfrmMainQMet::refreshFloor() {
    TMeteoDataCollector* c = env_.Collector;
    if (c == nullptr) return;
    // The values are rewritten only when new data have arrived and more than 2 points exist.
    // Otherwise the previous texts stay.
    if (c->GetisNewCollected() && c->dlen() > 2) {
        const zpUniPacket p = c->GetLastForGui();
        TMeanWindBelow layer;
        {
            // The lock is held only while the mean wind is computed over the shared data, ending
            // at the last point.
            c->Data.Lock();
            const std::vector<zpUniPacket>& d = c->Data.Data;
            if (!d.empty()) layer = MeanWindBelow(d, d.size() - 1, kLayerWindM);
            c->Data.Unlock();
        }
        const TFloorTexts f = FloorTextsOf(p, layer.Speed, layer.DirectionRad);
        // Buffer and Frequency are missing here on purpose; they come from their own callbacks
        // below.
        const std::pair<const char*, const std::string*> values[] = {
            {"Latitude", &f.Latitude}, {"Longitude", &f.Longitude},   {"Temperature", &f.Temperature},
            {"Humidity", &f.Humidity}, {"Height", &f.Height},         {"WindSpeed", &f.WindSpeed},
            {"Pressure", &f.Pressure}, {"AscentRate", &f.AscentRate}, {"SlantRange", &f.SlantRange},
            {"Azimuth", &f.Azimuth},   {"Elevation", &f.Elevation},   {"WindLayer", &f.WindLayer}};
        for (const auto& [name, text] : values)
            if (auto* l = findChild<QLabel*>(QString("floor") + name)) l->setText(Q(*text));
    }
    const TDataCollectorState state = c->GetState();
    // The flight time updates only in flight or falling, so after landing the last value stays.
    if (state == dcsFly || state == dcsFalling) flyTimeLabel_->setText(Q(FlightTimeText(c->FlyTime())));
    if (env_.ReceiverFrequency)
        if (auto* l = findChild<QLabel*>("floorFrequency"))
            l->setText(Q(ReceiverFrequencyText(env_.ReceiverFrequency())));
    // BufferFill gives two percentages. For example, 45.26 and 99 print as "45.3% , биты: 99.0%".
    if (env_.BufferFill) {
        const auto [fill, bits] = env_.BufferFill();
        if (auto* l = findChild<QLabel*>("floorBuffer"))
            l->setText(QString::asprintf("%.1f%% , биты: %.1f%%", fill, bits));
    }
}

void TfrmMainQMet::refreshHeader() {
    // While a deferred opening is pending, the panel keeps the "Чтение архива..." text that
    // categoryClicked set.
    if (env_.Archive != nullptr && !ArchPanWaitShow) {
        const TArchiveLoadState s = env_.Archive->Loaded();
        if (s == alsLoading) {
            archPanel_->setText(
                QString::fromUtf8("Чтение архива (%1)...").arg(env_.Archive->CatalogueCount()));
            archPanel_->setStyleSheet("padding: 2px 8px; color: white;");
            archPanel_->show();
        } else if (s == alsError) {
            archPanel_->setText(U("Ошибка архива !"));
            archPanel_->setToolTip(Q(env_.Archive->GetErrorMessage()));
            archPanel_->setStyleSheet("padding: 2px 8px; color: #ff6060;");
            archPanel_->show();
        } else {
            archPanel_->hide();
        }
    }
    if (env_.Recorder != nullptr && env_.Recorder->SimulationActive()) {
        // During a simulation the panel blinks: visible for 7 of every 10 ticks, about 0.7 s on
        // and 0.3 s off.
        simPanel_->setVisible(RefrCntr % 10 < 7);
        if (RefrCntr % 5 == 0) {
            const TReplayPosition r = env_.Recorder->ReplayPosition();
            // Shows the replay position once the file is loaded, and the load progress to one
            // decimal until then.
            simPanel_->setText(
                r.Loaded ? QString::fromUtf8("Симуляция %1 из %2").arg(r.Index).arg(r.Count)
                         : QString::fromUtf8("Открытие файла (%1)%...").arg(r.LoadProgress, 0, 'f', 1));
        }
    } else {
        simPanel_->hide();
    }
    // Checked once a second after the first few ticks. An age of 1e9 marks telemetry that has
    // never arrived.
    if (RefrCntr % 10 == 0 && RefrCntr > 5 && env_.LastTelemetryTime) {
        const double last = env_.LastTelemetryTime();
        const double age = last > 0 ? NowLocal() - last : 1e9;
        if (last > 0 && TelemetryFresh(age)) {
            // Cycles through one to three dots: 1→2, 2→3, 3→1. The value 4, set while stale,
            // becomes 2 on the first fresh check.
            telemetryIcon_ = telemetryIcon_ % 3 + 1;
            telemetryPanel_->setToolTip(U("Телеметрия поступает"));
            telemetryPanel_->setText(QString(telemetryIcon_, QChar(0x25CF)));
            telemetryPanel_->setStyleSheet("padding: 2px 8px; color: #7cfc7c;");
        } else {
            telemetryIcon_ = 4;
            telemetryPanel_->setText(U("нет ТМ"));
            telemetryPanel_->setToolTip(last > 0 ? Q(TelemetryAgeText(age)) : U("Телеметрия не поступала"));
            telemetryPanel_->setStyleSheet("padding: 2px 8px; color: #ff8080;");
        }
    }
    if (RefrCntr % 10 == 0 && env_.Collector != nullptr && env_.Collector->dlen() > 0) {
        const zpUniPacket p = env_.Collector->GetLastForGui();
        // The displayed count is the sum of both satellite fields of the latest packet, and
        // SatelliteCountGood picks the colour.
        const int32_t count = int32_t{p.SatCountGL} + int32_t{p.SatCount};
        satPanel_->setText(QString::fromUtf8("Спутники: %1").arg(count));
        satPanel_->setStyleSheet(SatelliteCountGood(count) ? "padding: 2px 8px; color: #7cfc7c;"
                                                           : "padding: 2px 8px; color: #ff6060;");
        satPanel_->show();
    }
}

void TfrmMainQMet::refreshPreparePage() {
    if (env_.Workflow == nullptr) return;
    // ucntr advances once per call, that is once per tick while the preparation page is shown.
    const TServiceabilityLabel label = env_.Workflow->PreparationRefresh(ucntr++);
    serviceability_->setVisible(label.Visible);
    // Green when the workflow reports Green. Otherwise red only on ticks flagged ShownThisTick and
    // transparent in between.
    serviceability_->setStyleSheet(
        QString("font-size: 12pt; font-weight: bold; padding: 2px 10px; color: white; background: %1;")
            .arg(label.Green ? "#2e8b3e" : (label.ShownThisTick ? "#c83232" : "transparent")));
}

void TfrmMainQMet::RefreshAllDrawings() {
    // -1 matches no state, so the state widgets are rebuilt at the next check.
    lastdcstate = -1;
    for (TMainPage* p : pages_) p->Refresh();
}

void TfrmMainQMet::SwitchToPanelAfterOpen() {
    SwitchToPanel("telemetry");
}

// ---- files, screenshot, menus ----

bool TfrmMainQMet::OpenFlightFile(const std::filesystem::path& file) {
    // Imports in QMDF format straight into the collector's data. An exception is logged and
    // treated as a failure.
    if (env_.Formats == nullptr || env_.Collector == nullptr) return false;
    TMakeTelegrammParams params = env_.Formats->InitMakeTelegrammParams();
    bool ok = false;
    try {
        ok = env_.Formats->Format_ImportFile(&env_.Collector->Data, kQmdfFormatID, file.string(), params);
    } catch (const std::exception& e) {
        WorkLog(std::string("Flight file open error: ") + e.what());
    }
    if (!ok) {
        Prompt().ShowMessage("Не удалось открыть файл.", "QMeteo", PromptIcon::Error);
        return false;
    }
    // The path is kept, cut to its first 600 characters, as the target of menuSaveFlight.
    flightFile_ = file.string().substr(0, 600);
    RefreshAllDrawings();
    return true;
}

bool TfrmMainQMet::SaveFlightFileAs(const std::filesystem::path& file) {
    if (env_.Formats == nullptr || env_.Collector == nullptr) return false;
    std::filesystem::path target = file;
    // The extension is forced to .qmdf. For example, "flight.txt" becomes "flight.qmdf" and
    // "flight" becomes "flight.qmdf".
    target.replace_extension(".qmdf");
    TMakeTelegrammParams params = env_.Formats->InitMakeTelegrammParams();
    bool ok = false;
    try {
        ok = env_.Formats->Format_ExportToFile(&env_.Collector->Data, kQmdfFormatID, target.string(), params);
    } catch (const std::exception& e) {
        WorkLog(std::string("Flight file save error: ") + e.what());
    }
    // Only success is announced; a failure leaves just the log line, if an exception caused it.
    if (ok) Prompt().ShowMessage("Файл сохранен!", "QMeteo", PromptIcon::Information);
    return ok;
}

void TfrmMainQMet::menuOpenFlight() {
    const QString f =
        QFileDialog::getOpenFileName(this, U("Открыть файл"), QString(), "QMet data file (*.qmdf)");
    if (!f.isEmpty()) OpenFlightFile(f.toStdString());
}

void TfrmMainQMet::menuSaveFlight() {
    // Saves back only a completed flight to the file it was opened from, and only if that file
    // still exists. Otherwise it silently does nothing.
    if (env_.Collector == nullptr || env_.Collector->GetState() != dcsCompleted || flightFile_.empty() ||
        !std::filesystem::exists(flightFile_) || env_.Formats == nullptr)
        return;
    TMakeTelegrammParams params = env_.Formats->InitMakeTelegrammParams();
    if (!env_.Formats->Format_ExportToFile(&env_.Collector->Data, kQmdfFormatID, flightFile_, params))
        Prompt().ShowMessage("Не удалось сохранить файл.", "QMeteo", PromptIcon::Error);
}

void TfrmMainQMet::menuSaveFlightAs() {
    const QString f =
        QFileDialog::getSaveFileName(this, U("Сохранить файл"), QString(), "QMet data file (*.qmdf)");
    if (!f.isEmpty()) SaveFlightFileAs(f.toStdString());
}

QImage TfrmMainQMet::Screenshot() {
    // Let pending paints (a closing menu) run first.
    for (int i = 0; i < 30; ++i) QCoreApplication::processEvents();
    // RGB888 drops the alpha channel, which the JPEG writer cannot store.
    return grab().toImage().convertToFormat(QImage::Format_RGB888);
}

bool TfrmMainQMet::SaveScreenshot(const std::filesystem::path& file) {
    std::filesystem::path target = file;
    // The check ignores case. "shot.JPG" is kept, while "shot.png" becomes "shot.png.jpg" and
    // "a.jpeg" becomes "a.jpeg.jpg".
    std::string ext = target.extension().string();
    for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (ext != ".JPG") target += ".jpg";
    QImageWriter writer(QString::fromStdString(target.string()), "jpeg");
    writer.setQuality(kJpegQuality);
    // Screenshot runs here, so pending events are processed before the image is taken.
    if (!writer.write(Screenshot())) {
        ReportAssertion("Error while saving jpeg screenshoot: " + writer.errorString().toStdString(),
                        __FILE__, __LINE__);
        Prompt().ShowMessage("Ошибка сохранения файла", "QMeteo", PromptIcon::Error);
        return false;
    }
    return true;
}

void TfrmMainQMet::menuScreenshot() {
    const QString f =
        QFileDialog::getSaveFileName(this, U("Сохранить снимок"), QString(), U("Изображение (*.jpg)"));
    if (!f.isEmpty()) SaveScreenshot(f.toStdString());
}

void TfrmMainQMet::menuStartSimulation() {
    const QString f = QFileDialog::getOpenFileName(this, U("Открыть файл"), QString(),
                                                   "Quorvan Meteo Stream Library (*.qmsl)");
    // Replay starts only when the environment provides a StartReplay callback.
    if (!f.isEmpty() && env_.StartReplay) env_.StartReplay(f.toStdString());
}

void TfrmMainQMet::menuSendMail() {
    // With no workflow, or when SendSecondPart returns false, the refusal shows in the status bar.
    if (env_.Workflow == nullptr || !env_.Workflow->SendSecondPart())
        status_->setText(U("Отправка почты недоступна"));
}

void TfrmMainQMet::menuPrint() {
    if (env_.Workflow == nullptr || !env_.Workflow->PrintTelegrams())
        status_->setText(U("Печать недоступна"));
}

void TfrmMainQMet::closeEvent(QCloseEvent* e) {
    // The workflow may veto the close, except in a headless run. The timers stop only when the
    // close goes ahead, so no tick touches a closing window.
    if (!env_.Headless && env_.Workflow != nullptr && env_.Workflow->AskClose() == TCloseDecision::Keep) {
        e->ignore();
        return;
    }
    refreshTimer_->stop();
    fastTimer_->stop();
    QMainWindow::closeEvent(e);
}

}  // namespace qm
