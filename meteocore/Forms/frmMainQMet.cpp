// The main window of the workstation.
#include "meteocore/Forms/frmMainQMet.h"

#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>

#include "meteocore/Forms/frmDetailLog.h"
#include "meteocore/Forms/frmPointSearchStep.h"
#include "meteocore/Forms/frmRawOptions.h"
#include "meteocore/Forms/frmSettings.h"
#include "meteocore/runtime/DetailLog.h"
#include "meteocore/runtime/Log.h"
#include "meteocore/runtime/MessageSink.h"

namespace qm {

namespace {

// A top-level tool window that frees itself when closed.
template <typename W, typename... Args>
W* OpenToolWindow(QPointer<W>& slot, QWidget* owner, const QString& title, QSize size, Args&&... args) {
    if (!slot) {
        slot = new W(std::forward<Args>(args)..., owner);
        slot->setWindowFlag(Qt::Window, true);
        slot->setAttribute(Qt::WA_DeleteOnClose);
        slot->setWindowTitle(title);
        slot->resize(size);
    }
    slot->show();
    slot->raise();
    slot->activateWindow();
    return slot.data();
}

struct MessageName {
    uint32_t message;
    const char* name;
};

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

}  // namespace

std::string WindowMessageName(uint32_t message) {
    for (const MessageName& m : kMessageNames)
        if (m.message == message) return std::to_string(message) + " " + m.name;
    return std::to_string(message);
}

TfrmMainQMet::TfrmMainQMet(TOptions* options, bool engineerMode, QWidget* parent)
    : QMainWindow(parent), options_(options) {
    setObjectName("TfrmMainQMet");
    setWindowTitle(QString::fromUtf8(kCaption));
    resize(1024, 720);
    status_ = new QLabel(this);
    statusBar()->addWidget(status_, 1);
    if (options_) {
        QMenu* service = menuBar()->addMenu(QString::fromUtf8("Сервис"));
        connect(service->addAction(QString::fromUtf8("Настройки...")), &QAction::triggered, this,
                &TfrmMainQMet::ShowSettings);
        if (engineerMode) {
            connect(service->addAction(QString::fromUtf8("Таблица опций...")), &QAction::triggered, this,
                    &TfrmMainQMet::ShowRawOptions);
            connect(service->addAction(QString::fromUtf8("Детальный лог...")), &QAction::triggered, this,
                    &TfrmMainQMet::ShowDetailLog);
            connect(service->addAction(QString::fromUtf8("spp Debug")), &QAction::triggered, this,
                    &TfrmMainQMet::ShowSpecPointStep);
        }
    }
}

TfrmMainQMet::~TfrmMainQMet() = default;

void TfrmMainQMet::BringForward() {
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
}

TfrmSettings* TfrmMainQMet::ShowSettings() {
    if (!options_) return nullptr;
    return OpenToolWindow(settings_, this, QString::fromUtf8("Настройки"), QSize(900, 640), *options_);
}

TfrmRawOptions* TfrmMainQMet::ShowRawOptions() {
    if (!options_) return nullptr;
    return OpenToolWindow(rawOptions_, this, QString::fromUtf8("Таблица опций"), QSize(800, 600), *options_);
}

TfrmDetailLog* TfrmMainQMet::ShowDetailLog() {
    TDetailLog* log = GetDetailLogObject();
    if (log == nullptr) return nullptr;
    return OpenToolWindow(detailLog_, this, QString::fromUtf8("Детальный лог"), QSize(700, 500), *log);
}

void TfrmMainQMet::SetSpecPointStepLinks(TSpecPointStepLinks links) {
    specPointStepLinks_ = std::move(links);
}

TDebugForm_SPstep* TfrmMainQMet::ShowSpecPointStep() {
    if (!specPointStepLinks_.Complete()) return nullptr;
    return OpenToolWindow(specPointStep_, this, QString::fromUtf8(TDebugForm_SPstep::kCaption),
                          QSize(420, 120), specPointStepLinks_);
}

void TfrmMainQMet::HandleWindowMessage(uint32_t message, int64_t wParam, int64_t lParam) {
    if (!isVisible())
        WorkLog("Work::Window message " + WindowMessageName(message) + " (" + std::to_string(wParam) + ", " +
                std::to_string(lParam) + ")");
    switch (message) {
        case WM_QM_OPTIONS_CHANGED:
            if (settings_) settings_->RefreshValues();
            break;
        case WM_QM_BALLOON_BURST:
            status_->setText(QString::fromUtf8("Разрыв оболочки: зонд снижается"));
            break;
        case WM_QM_FALLING_DETECTED:
            status_->setText(QString::fromUtf8("Обнаружено снижение зонда"));
            break;
        case WM_QM_FLY_COMPLETED:
        case WM_QM_SONDE_ENDED_FLIGHT:
            status_->setText(QString::fromUtf8("Полет завершен"));
            break;
        default:
            break;
    }
}

TfrmSettings* TfrmMainQMet::Settings() const {
    return settings_.data();
}

QString TfrmMainQMet::StatusText() const {
    return status_->text();
}

}  // namespace qm
