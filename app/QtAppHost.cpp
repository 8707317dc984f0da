// The Qt side of the start-up sequence: the application object, the main window, signals and fonts.
#include "app/QtAppHost.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QFontDatabase>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "meteocore/Forms/LockTraceKey.h"
#include "meteocore/Forms/QtPrinting.h"
#include "meteocore/Forms/QtPrompt.h"
#include "meteocore/Forms/SplashWindow.h"
#include "meteocore/Forms/TelegramPrintService.h"
#include "meteocore/Forms/frmMainQMet.h"
#include "meteocore/runtime/DetailLog.h"
#include "meteocore/runtime/Log.h"
#include "meteocore/runtime/ProcessFlags.h"
#include "meteocore/runtime/Prompt.h"
#include "meteocore/workflow/SoundingWorkflow.h"

namespace qm {

namespace {

// Socket pair shared by the signal handler and the loop: the handler writes to element 1 and the
// notifier reads element 0; both stay -1 until WatchTerminationSignals opens them.
int g_signalFds[2] = {-1, -1};

// Runs in signal context, so it only writes one byte with write(), which POSIX allows in a
// handler, and restores errno so the interrupted code sees its own value; a failed or full write
// is ignored.
extern "C" void OnTerminationSignal(int) {
    const int savedErrno = errno;
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalFds[1], &c, 1);
    errno = savedErrno;
}

// An empty DISPLAY or WAYLAND_DISPLAY counts as unset; either one set and non-empty is enough.
bool HaveDisplay() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

}  // namespace

QtAppHost::QtAppHost(int& argc, char** argv, bool noGui) : argc_(argc), argv_(argv), noGui_(noGui) {}

// Global hooks that point into this object are cleared first; the splash, prompt, window and
// notifier go next, and the QApplication goes last because widgets must be destroyed before the
// application object.
QtAppHost::~QtAppHost() {
    SetErrorBoxHandler(nullptr);
    UninstallLockTraceKey();
    TDetailLog::SetShowFormHook(nullptr);
    // splash_ is a QPointer and becomes null when the splash deleted itself after fading, so only
    // a live splash is deleted here.
    if (splash_) delete splash_.data();
    if (prompt_) SetPrompt(nullptr);
    window_.reset();
    signalNotifier_.reset();
    app_.reset();
}

// A QT_QPA_PLATFORM set by the user is never overridden; offscreen is forced only when it is unset
// or empty and no display variable is set.
void QtAppHost::ChoosePlatform(bool noGui) {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if ((!platform || !*platform) && !HaveDisplay()) {
        // No display at all: the offscreen platform keeps the same code path without a screen.
        if (!noGui) WorkLog("Work::No display found; running without a visible window");
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
}

void QtAppHost::PrepareInterface() {
    // A second call returns at once, so only one application object is ever made.
    if (app_) return;
    app_ = std::make_unique<QApplication>(argc_, argv_);
    QApplication::setApplicationName("QMeteo");
    // Engineer mode needs Shift and Meta both held at start-up; either key alone leaves it off.
    if ((QGuiApplication::queryKeyboardModifiers() & (Qt::ShiftModifier | Qt::MetaModifier)) ==
        (Qt::ShiftModifier | Qt::MetaModifier))
        EngineerMode = true;
    // Without a display a message box would wait for a click nobody can give: messages then go to the
    // work log and standard error, and questions are answered no.
    if (QGuiApplication::platformName() != "offscreen") {
        // The prompt is owned here but registered globally; the destructor unregisters it before
        // freeing it.
        prompt_ = std::make_unique<QtPrompt>();
        SetPrompt(prompt_.get());
    }
    // An error report that cannot reach Error.log is shown to the operator instead.
    SetErrorBoxHandler([](const std::string& caption, const std::string& text) {
        // Goes through Prompt(), so under offscreen it reaches whatever prompt is installed rather
        // than a message box.
        Prompt().ShowMessage(text, caption, PromptIcon::Error);
    });
    // Must follow the creation of app_, because the socket notifier made there belongs to the
    // application's event loop.
    WatchTerminationSignals();
    InstallLockTraceKey();
}

// SIGTERM, SIGINT and SIGHUP end the message loop through a socket pair watched by the loop.
void QtAppHost::WatchTerminationSignals() {
    // The write end never blocks: a signal arriving while the pair is full is already represented.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalFds) != 0) return;
    ::fcntl(g_signalFds[1], F_SETFL, ::fcntl(g_signalFds[1], F_GETFL) | O_NONBLOCK);
    // The notifier turns a byte from the handler into an activated signal on the main thread,
    // where quitting the loop is allowed.
    signalNotifier_ = std::make_unique<QSocketNotifier>(g_signalFds[0], QSocketNotifier::Read);
    QObject::connect(signalNotifier_.get(), &QSocketNotifier::activated, [this] {
        char c = 0;
        // Each activation reads one byte; several signals leave several bytes and cause several
        // quit requests.
        [[maybe_unused]] const ssize_t n = ::read(g_signalFds[0], &c, 1);
        WorkLog("Termination signal received");
        QuitMessageLoop();
    });
    struct sigaction sa {};
    sa.sa_handler = OnTerminationSignal;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART makes system calls interrupted by these signals resume instead of failing with
    // EINTR.
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

void QtAppHost::ShowSplash() {
    // No splash is shown before the application object exists or while one is already showing.
    if (!app_ || splash_) return;
    splash_ = new TSplashWindow();
    splash_->show();
    // One pump paints the splash before the long start-up steps block the loop.
    PumpEvents();
}

void QtAppHost::CloseSplash(bool atOnce) {
    if (!splash_) return;
    // atOnce closes the splash immediately; otherwise BeginClose starts the fade, after which the
    // splash deletes itself.
    if (atOnce)
        splash_->close();
    else
        splash_->BeginClose();
}

void QtAppHost::PumpEvents() {
    if (app_) QCoreApplication::processEvents();
}

void QtAppHost::LoadDisplayFonts(const std::vector<std::filesystem::path>& files) {
    // A missing file is skipped silently; only a regular file that Qt refuses (addApplicationFont
    // below 0) is logged.
    for (const auto& f : files)
        if (std::filesystem::is_regular_file(f) &&
            QFontDatabase::addApplicationFont(QString::fromStdString(f.string())) < 0)
            WorkLog("Work::Font not loaded: " + f.string());
}

void QtAppHost::CreateMainWindow(bool hidden, const TMainWindowLinks& links) {
    TMainWindowEnv env;
    env.Options = links.Options;
    env.EngineerMode = links.EngineerMode;
    env.Headless = hidden;
    env.Workflow = links.Workflow;
    env.Collector = links.Collector;
    env.Notify = links.Notify;
    env.Archive = links.Archive;
    env.Formats = links.Formats;
    env.Recorder = links.Recorder;
    env.RefData = links.RefData;
    env.LastTelemetryTime = links.LastTelemetryTime;
    env.ReceiverFrequency = links.ReceiverFrequency;
    env.StartReplay = links.StartReplay;
    window_ = std::make_unique<TfrmMainQMet>(std::move(env));
    // Printing is set up only for a visible window with both a workflow and a format registry;
    // otherwise printers_, spool_, telegramPrinting_ and workflow_ stay null.
    if (!hidden && links.Workflow != nullptr && links.Formats != nullptr) {
        printers_ = std::make_unique<TQtPrinterSystem>();
        // spool_ borrows printers_, and the print service borrows spool_ and the window, so
        // DestroyMainWindow frees them in the reverse of this order.
        spool_ = std::make_unique<TSPOOLPrinters>(printers_.get(), links.Options);
        telegramPrinting_ = std::make_unique<TTelegramPrintService>(*spool_, *links.Formats, links.Options,
                                                                    &Prompt(), window_.get());
        workflow_ = links.Workflow;
        workflow_->SetPrinting(telegramPrinting_.get());
    }
    window_->SetSpecPointStepLinks(links.SpecPointStep);
    relay_.SetWindow(window_.get());
    optionsHost_.SetMainWindow(window_.get());
    if (links.MaskTags)
        optionsHost_.SetMaskTags([tags = links.MaskTags] {
            std::vector<TMaskTagChoice> choices;
            for (const auto& t : tags()) choices.push_back({t[0], t[1], t[2]});
            return choices;
        });
    // The hook captures this; DestroyMainWindow and the destructor clear it so it never outlives
    // the host.
    TDetailLog::SetShowFormHook([this](TDetailLog&, void*) {
        if (window_) window_->ShowDetailLog();
    });
    if (hidden) {
        window_->setWindowFlag(Qt::Tool, true);  // kept off the task bar
        // With no visible window, closing windows must not end the loop; it then ends only through
        // QuitMessageLoop.
        QApplication::setQuitOnLastWindowClosed(false);
    } else {
        window_->show();
    }
}

void QtAppHost::DestroyMainWindow() {
    // The hook and the borrowers of the window are detached first, and the workflow loses its
    // printing service before that service is freed.
    TDetailLog::SetShowFormHook(nullptr);
    relay_.SetWindow(nullptr);
    optionsHost_.SetMainWindow(nullptr);
    if (workflow_ != nullptr) workflow_->SetPrinting(nullptr);
    workflow_ = nullptr;
    telegramPrinting_.reset();
    spool_.reset();
    printers_.reset();
    window_.reset();
}

void QtAppHost::RunMessageLoop() {
    if (app_) QApplication::exec();
}

void QtAppHost::QuitMessageLoop() {
    // Posted as a queued call, so the quit takes effect only when the loop processes it, even if
    // it is requested from inside a handler.
    if (app_)
        QMetaObject::invokeMethod(
            app_.get(), [] { QApplication::quit(); }, Qt::QueuedConnection);
}

void QtAppHost::BringMainWindowForward() {
    if (!app_) return;
    // Queued to the application's thread; the window is checked again when the call runs, so a
    // window that was destroyed or hidden in the meantime is skipped.
    QMetaObject::invokeMethod(
        app_.get(),
        [this] {
            if (window_ && window_->isVisible()) window_->BringForward();
        },
        Qt::QueuedConnection);
}

}  // namespace qm
