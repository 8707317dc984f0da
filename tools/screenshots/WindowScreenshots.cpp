// qmeteo-window-screenshots: the assembled workstation replays a recording while a scripted operator runs
// the sounding; the window is saved as PNG and JPEG in preparation, in flight (after 100 hPa) and after
// completion. Usage: qmeteo-window-screenshots RECORDING OUTDIR (the data root is $QMETEO_ROOT).
#include <QImage>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "app/Application.h"
#include "app/QtAppHost.h"
#include "meteocore/base/Paths.h"
#include "meteocore/config/Options.h"
#include "meteocore/runtime/CommandLine.h"
#include "meteocore/runtime/Log.h"
#include "meteocore/runtime/MainThread.h"
#include "meteocore/sounding/archive/FlyArchive.h"
#include "meteocore/sounding/collector/CollectorSettings.h"
#include "tools/screenshots/WindowSoundingDriver.h"

namespace {

// Reports the current local time.
class LocalClock final : public qm::IClock {
  public:
    qm::TDateTime nowLocal() const override { return qm::NowLocal(); }
};

// The clock is never set by a screenshot run.
class NoClockSetter final : public qm::ISystemClockSetter {
  public:
    // Every request is refused and the reason is written into error.
    bool setLocalTime(qm::TDateTime, std::string& error) override {
        error = "not set by the screenshot tool";
        return false;
    }
};

// The numbered prefixes make the output files sort in the order the phases occur.
const char* PhaseName(qm::TDriverPhase p) {
    switch (p) {
        case qm::TDriverPhase::Preparation:
            return "1-preparation";
        case qm::TDriverPhase::Flight:
            return "2-flight";
        case qm::TDriverPhase::Completion:
            return "3-completion";
    }
    return "phase";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: qmeteo-window-screenshots RECORDING OUTDIR\n");
        return 2;
    }
    const std::filesystem::path recording = std::filesystem::absolute(argv[1]);
    const std::filesystem::path out = std::filesystem::absolute(argv[2]);
    std::filesystem::create_directories(out);
    // The command line is set before the data root and logs, since the log setup below reads it
    // back through FullCommandLine.
    qm::SetCommandLine({"qmeteo", recording.string(), "-nosplash", "-decoderN1-Neo", "-replayspeed", "max"});
    try {
        // Without a resolvable data root the tool stops with exit 1 before any window is created.
        qm::SetDataRoot(qm::ResolveDataRootFromEnvironment());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qmeteo-window-screenshots: no data folder: %s\n", e.what());
        return 1;
    }
    qm::InitLogs({qm::SysDataDir() / "WorkLogs", qm::FullCommandLine(), false});
    // Marks the current thread as the main one before the host and application are built on it.
    qm::MarkMainThread();
    LocalClock clock;
    NoClockSetter setter;
    qm::QtAppHost host(argc, argv, false);
    qm::QMeteoApplication app(host, clock, setter);
    qm::TDriverPrompt prompt;
    std::unique_ptr<qm::TWindowSoundingDriver> driver;
    int written = 0;
    // Runs once the application has started. It installs the scripted prompt, sets the flight-end
    // option to 2, and fixes the window at 1920x1080 so every shot has the same size.
    app.SetStartedHook([&](qm::QMeteoApplication& a) {
        qm::SetPrompt(&prompt);
        a.Options()->setint(qm::kOptFlyEndType, 2);
        qm::TfrmMainQMet* w = host.MainWindow();
        w->setGeometry(0, 0, 1920, 1080);
        driver = std::make_unique<qm::TWindowSoundingDriver>(
            *w, *a.Collector(), *a.Workflow(), a.Archive()->GetArchiveDir(), [&, w](qm::TDriverPhase p) {
                const QImage shot = w->Screenshot();
                const std::string base = (out / PhaseName(p)).string();
                const bool ok = shot.save(QString::fromStdString(base + ".png"), "png") &&
                                shot.save(QString::fromStdString(base + ".jpg"), "jpeg", 92);
                std::fprintf(stdout, "%s %s.png (%dx%d)\n", ok ? "wrote" : "FAILED", base.c_str(),
                             shot.width(), shot.height());
                written += ok ? 1 : 0;
            });
        // The message loop is quit when the driver finishes, whether the sounding completed or
        // timed out.
        driver->Start([&a] { a.Host().QuitMessageLoop(); });
    });
    const int rc = app.RunMainRoutine();
    // The prompt is unregistered before the local object it points to goes out of scope.
    qm::SetPrompt(nullptr);
    if (rc != 0) return rc;
    if (driver && driver->Record().timedOut) {
        std::fprintf(stderr, "qmeteo-window-screenshots: the sounding did not complete in time\n");
        return 1;
    }
    // Success needs all three phases to have written both files. A timeout or a non-zero run
    // result fails earlier.
    return written == 3 ? 0 : 1;
}
