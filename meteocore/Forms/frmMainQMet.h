// The main window of the workstation.
#pragma once

#include <QMainWindow>

namespace qm {

class TfrmMainQMet : public QMainWindow {
    Q_OBJECT

  public:
    // The caption the running instance is known by.
    static constexpr const char* kCaption = "QMeteo Sirtal";

    explicit TfrmMainQMet(QWidget* parent = nullptr);
    ~TfrmMainQMet() override;

    // Restores the window from minimised or hidden-to-taskbar state and makes it the active one.
    void BringForward();
};

}  // namespace qm
