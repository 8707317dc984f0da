// The main window of the workstation.
#include "meteocore/Forms/frmMainQMet.h"

#include <QMenuBar>

#include "meteocore/Forms/frmRawOptions.h"
#include "meteocore/Forms/frmSettings.h"

namespace qm {

namespace {

// A top-level tool window that frees itself when closed.
template <typename W>
W* OpenToolWindow(QPointer<W>& slot, TOptions& options, QWidget* owner, const QString& title, QSize size) {
    if (!slot) {
        slot = new W(options, owner);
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

}  // namespace

TfrmMainQMet::TfrmMainQMet(TOptions* options, bool engineerMode, QWidget* parent)
    : QMainWindow(parent), options_(options) {
    setObjectName("TfrmMainQMet");
    setWindowTitle(QString::fromUtf8(kCaption));
    resize(1024, 720);
    if (options_) {
        QMenu* service = menuBar()->addMenu(QString::fromUtf8("Сервис"));
        connect(service->addAction(QString::fromUtf8("Настройки...")), &QAction::triggered, this,
                &TfrmMainQMet::ShowSettings);
        if (engineerMode)
            connect(service->addAction(QString::fromUtf8("Таблица опций...")), &QAction::triggered, this,
                    &TfrmMainQMet::ShowRawOptions);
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
    return OpenToolWindow(settings_, *options_, this, QString::fromUtf8("Настройки"), QSize(900, 640));
}

TfrmRawOptions* TfrmMainQMet::ShowRawOptions() {
    if (!options_) return nullptr;
    return OpenToolWindow(rawOptions_, *options_, this, QString::fromUtf8("Таблица опций"), QSize(800, 600));
}

}  // namespace qm
