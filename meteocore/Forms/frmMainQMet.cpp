// The main window of the workstation.
#include "meteocore/Forms/frmMainQMet.h"

namespace qm {

TfrmMainQMet::TfrmMainQMet(QWidget* parent) : QMainWindow(parent) {
    setObjectName("TfrmMainQMet");
    setWindowTitle(QString::fromUtf8(kCaption));
    resize(1024, 720);
}

TfrmMainQMet::~TfrmMainQMet() = default;

void TfrmMainQMet::BringForward() {
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
}

}  // namespace qm
