// The Qt side of the start-up sequence: the application object, the main window, signals and fonts.
#pragma once

#include <QPointer>
#include <memory>

#include "app/AppHost.h"
#include "meteocore/Forms/QtOptionsRecordsHost.h"
#include "meteocore/Forms/WindowMessageRelay.h"

class QApplication;
class QSocketNotifier;

namespace qm {

class TfrmMainQMet;
class TSplashWindow;
class QtPrompt;
class TQtPrinterSystem;
class TSPOOLPrinters;
class TTelegramPrintService;
class TSoundingWorkflow;

class QtAppHost final : public IAppHost {
  public:
    QtAppHost(int& argc, char** argv, bool noGui);
    // Picks the offscreen platform when there is no display; call before any thread starts (setenv).
    static void ChoosePlatform(bool noGui);
    ~QtAppHost() override;

    void PrepareInterface() override;
    void ShowSplash() override;
    void CloseSplash(bool atOnce) override;
    void PumpEvents() override;
    void LoadDisplayFonts(const std::vector<std::filesystem::path>& files) override;
    void CreateMainWindow(bool hidden, const TMainWindowLinks& links) override;
    void DestroyMainWindow() override;
    IMessageSink& MainWindowSink() override { return relay_; }
    IOptionsRecordsHost* OptionsRecordsHost() override { return &optionsHost_; }
    TfrmMainQMet* MainWindow() const { return window_.get(); }
    void RunMessageLoop() override;
    void QuitMessageLoop() override;
    void BringMainWindowForward() override;

  private:
    void WatchTerminationSignals();

    int& argc_;
    char** argv_;
    bool noGui_;
    // Both outlive the application object: queued posts and dialogs never reach a freed relay or host.
    TWindowMessageRelay relay_;
    TQtOptionsRecordsHost optionsHost_;
    std::unique_ptr<QApplication> app_;
    std::unique_ptr<QtPrompt> prompt_;
    // Telegram printing lives with the window: the workflow is handed the service while both exist.
    std::unique_ptr<TQtPrinterSystem> printers_;
    std::unique_ptr<TSPOOLPrinters> spool_;
    std::unique_ptr<TTelegramPrintService> telegramPrinting_;
    TSoundingWorkflow* workflow_ = nullptr;
    std::unique_ptr<TfrmMainQMet> window_;
    std::unique_ptr<QSocketNotifier> signalNotifier_;
    QPointer<TSplashWindow> splash_;  // deletes itself when it has faded out
};

}  // namespace qm
