// The operator's window of the assembled workstation over a synthesised recording replayed at full speed,
// on the offscreen platform: the start permit, the floor following the flight, the 100 hPa step offering
// the first-part files, the operator ending the flight with a termination reason after the fall, and the
// flight filed in the archive with that reason; every worker's message reached the window on its thread.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/Application.h"
#include "app/QtAppHost.h"
#include "meteocore/Forms/frmMainQMet.h"
#include "meteocore/base/Paths.h"
#include "meteocore/config/Options.h"
#include "meteocore/formats/QmdfFormat.h"
#include "meteocore/runtime/CommandLine.h"
#include "meteocore/runtime/MainThread.h"
#include "meteocore/runtime/Prompt.h"
#include "meteocore/sounding/archive/FlyArchive.h"
#include "meteocore/sounding/records/MeteoDataRecordsAttributes.h"
#include "meteocore/workflow/SoundingWorkflow.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestLogs.h"
#include "tools/screenshots/WindowSoundingDriver.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

class SystemTimeClock final : public IClock {
  public:
    TDateTime nowLocal() const override { return NowLocal(); }
};

class RefusingClockSetter final : public ISystemClockSetter {
  public:
    bool setLocalTime(TDateTime, std::string& error) override {
        error = "refused";
        return false;
    }
};

// A number from a floor text ("12345,6 м").
double FloorNumber(std::string text) {
    for (char& c : text)
        if (c == ',') c = '.';
    return std::strtod(text.c_str(), nullptr);
}

TEST(WindowSounding, PreparationFlightAndCompletionWithAReasonFiledInTheArchive) {
    test::TempDir dir("qm_window_sounding");
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const fs::path run = dir.path() / "run";
    fs::create_directories(run);
    ::chmod(run.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
    ::setenv("HOME", dir.path().c_str(), 1);
    SetDataRoot(dir.path() / "root");
    fs::create_directories(SysDataDir());
    test::PointLogsInto(dir.path(), "qmeteo");
    MarkMainThread();

    const fs::path recording = dir.path() / "flight.qmsl";
    const std::string synth = std::string(QM_BINARY_DIR) +
                              "/tools/synth/qmeteo-synth --type 1 --seed 7 --packed " +
                              "--ground 40 --burst 17500 --ascent 12 --after-burst 120 --qmsl " +
                              recording.string() + " > /dev/null";
    ASSERT_EQ(std::system(synth.c_str()), 0);
    const std::string geoid = std::string(QM_BINARY_DIR) +
                              "/tools/geoidgrid/qmeteo-geoidgrid /usr/share/proj/egm96_15.gtx " +
                              (SysDataDir() / "egm2008wgs84.dat").string() + " > /dev/null";
    ASSERT_EQ(std::system(geoid.c_str()), 0);

    SetCommandLine({"qmeteo", recording.string(), "-nosplash", "-decoderN1-Neo", "-replayspeed", "max"});
    int argc = 1;
    char name[] = "qmeteo";
    char* argv[] = {name, nullptr};
    SystemTimeClock clock;
    RefusingClockSetter setter;
    QtAppHost host(argc, argv, false);
    QMeteoApplication app(host, clock, setter);
    TDriverPrompt prompt;
    std::unique_ptr<TWindowSoundingDriver> driver;
    TfrmMainQMet* window = nullptr;
    std::string archiveDir;
    int64_t handled = 0, offMain = -1;
    app.SetStartedHook([&](QMeteoApplication& a) {
        SetPrompt(&prompt);
        // Only the operator ends this flight: the collector's own rule waits for a telemetry loss.
        a.Options()->setint(kOptFlyEndType, 2);
        window = host.MainWindow();
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->isVisible());
        archiveDir = a.Archive()->GetArchiveDir();
        driver = std::make_unique<TWindowSoundingDriver>(*window, *a.Collector(), *a.Workflow(), archiveDir);
        driver->Start([&a, &handled, &offMain, window] {
            handled = window->MessagesHandled();
            offMain = window->MessagesOffMainThread();
            a.Host().QuitMessageLoop();
        });
    });
    const int rc = app.RunMainRoutine();
    SetPrompt(nullptr);
    ASSERT_EQ(rc, 0);
    ASSERT_NE(driver, nullptr);
    const TDriverRecord& r = driver->Record();
    ASSERT_FALSE(r.timedOut) << "states shown: " << r.statesShown.size();

    // The collector's posts (options changed, burst, falling, completed) reached the window on its thread.
    EXPECT_GT(handled, 3);
    EXPECT_EQ(offMain, 0);
    // The state label went through preparation, flight, falling and completion.
    for (const char* s : {"Подготовка", "Полет", "Падение", "Завершен"})
        EXPECT_TRUE(r.statesShown.count(s)) << s;
    // The floor followed the sonde up: heights above 15 km and pressures below 120 hPa were shown.
    double highest = 0, lowestPressure = 2000;
    for (const std::string& h : r.heights) highest = std::max(highest, FloorNumber(h));
    for (const std::string& p : r.pressures)
        if (FloorNumber(p) > 0) lowestPressure = std::min(lowestPressure, FloorNumber(p));
    EXPECT_GT(highest, 15000);
    EXPECT_LT(lowestPressure, 120);
    EXPECT_GT(r.heights.size(), 20u);
    // The 100 hPa step offered the first-part files; the operator's answer made them.
    bool offered = false;
    for (const std::string& q : prompt.asked)
        offered =
            offered || q.find("Пройден слой 100.0 мБар. Сохранить файлы телеграмм?") != std::string::npos;
    EXPECT_TRUE(offered);
    // The flight filed at completion carries the operator's reason.
    bool filedWithReason = false;
    for (const std::string& f : r.filed) {
        TMeteoDataRecords mdr;
        mdr.Init();
        TMakeTelegrammParams params;
        if (!QmdfImportFile(mdr, f, params).Ok) continue;
        filedWithReason = filedWithReason || mdr.AttrGet_VAR_int64(kAttTerminateReason, -1) == 13;
    }
    EXPECT_TRUE(filedWithReason) << r.filed.size() << " files in " << archiveDir;
    fs::current_path(dir.path());
    ResetLogsForTest();
}

}  // namespace
}  // namespace qm
