// The main window of the workstation.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <cstdint>
#include <string>

#include "meteocore/Forms/PointSearchStepLinks.h"

class QLabel;

namespace qm {

class TOptions;
class TfrmSettings;
class TfrmRawOptions;
class TfrmDetailLog;
class TDebugForm_SPstep;

class TfrmMainQMet : public QMainWindow {
    Q_OBJECT

  public:
    // The caption the running instance is known by.
    static constexpr const char* kCaption = "QMeteo Sirtal";

    // `options` may be null (no settings menu); the raw options table and the detail log are offered in
    // engineer mode only.
    explicit TfrmMainQMet(TOptions* options = nullptr, bool engineerMode = false, QWidget* parent = nullptr);
    ~TfrmMainQMet() override;

    // Restores the window from minimised or hidden-to-taskbar state and makes it the active one.
    void BringForward();
    // Opens (or raises) the settings window; returns it.
    TfrmSettings* ShowSettings();
    TfrmRawOptions* ShowRawOptions();
    TfrmDetailLog* ShowDetailLog();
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

  private:
    TOptions* options_;
    QPointer<TfrmSettings> settings_;
    QPointer<TfrmRawOptions> rawOptions_;
    QPointer<TfrmDetailLog> detailLog_;
    QPointer<TDebugForm_SPstep> specPointStep_;
    TSpecPointStepLinks specPointStepLinks_;
    QLabel* status_ = nullptr;
};

// The name of a window message for logs ("1046 options changed"); the number alone when unknown.
std::string WindowMessageName(uint32_t message);

}  // namespace qm
