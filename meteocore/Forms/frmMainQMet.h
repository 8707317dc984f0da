// The main window of the workstation.
#pragma once

#include <QMainWindow>
#include <QPointer>

namespace qm {

class TOptions;
class TfrmSettings;
class TfrmRawOptions;

class TfrmMainQMet : public QMainWindow {
    Q_OBJECT

  public:
    // The caption the running instance is known by.
    static constexpr const char* kCaption = "QMeteo Sirtal";

    // `options` may be null (no settings menu); the raw options table is offered in engineer mode only.
    explicit TfrmMainQMet(TOptions* options = nullptr, bool engineerMode = false, QWidget* parent = nullptr);
    ~TfrmMainQMet() override;

    // Restores the window from minimised or hidden-to-taskbar state and makes it the active one.
    void BringForward();
    // Opens (or raises) the settings window; returns it.
    TfrmSettings* ShowSettings();
    TfrmRawOptions* ShowRawOptions();

  private:
    TOptions* options_;
    QPointer<TfrmSettings> settings_;
    QPointer<TfrmRawOptions> rawOptions_;
};

}  // namespace qm
