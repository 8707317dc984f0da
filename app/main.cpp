// The program entry of `qmeteo`: companion mode, logs and the main routine.
#include <cstdio>
#include <string>
#include <vector>

#include "app/Application.h"
#include "app/EntryGuard.h"
#include "app/QtAppHost.h"
#include "meteocore/base/Paths.h"
#include "meteocore/runtime/CommandLine.h"
#include "meteocore/runtime/Log.h"
#include "meteocore/runtime/MainThread.h"
#include "meteocore/runtime/ProcessFlags.h"
#include "meteocore/runtime/WDController.h"

namespace {

class LocalClock final : public qm::IClock {
  public:
    qm::TDateTime nowLocal() const override { return qm::NowLocal(); }
};

// Companion jobs run by another instance of the program.
int RunCompanionJob(const std::string& job) {
    if (job == "WD") {
        std::vector<std::string> args;
        for (int i = 0; i <= qm::ParamCount(); ++i) args.push_back(qm::ParamStr(i));
        return qm::RunWatchdogCompanion(args, qm::ExecutablePath());
    }
    std::fprintf(stderr, "qmeteo: companion job \"%s\" is not available in this build\n", job.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    qm::SetCommandLine(std::vector<std::string>(argv, argv + argc));
    if (qm::ParamStr(1) == "-$APP") {
        qm::InitLogs({{}, qm::FullCommandLine(), true});
        const int rc = RunCompanionJob(qm::ParamStr(2));
        qm::FlushWorkLog();
        return rc;
    }

    qm::EngineerMode = qm::FindSwitch("-engineer_mode") > 0;
    try {
        qm::SetDataRoot(qm::ResolveDataRootFromEnvironment());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qmeteo: no usable data folder: %s\n", e.what());
        return 1;
    }
    // "-$APP" anywhere among the parameters marks a companion process, whose work log stays silent.
    qm::InitLogs({qm::SysDataDir() / "WorkLogs", qm::FullCommandLine(), qm::FindSwitch("-$APP") > 0});
    qm::MarkMainThread();

    // Whatever escapes the main routine, of any type, is reported and stops the process unsaved.
    const int rc = qm::RunReportingRunTimeErrors([&] {
        LocalClock clock;
        qm::SystemClockSetter clockSetter;
        qm::QtAppHost::ChoosePlatform(qm::FindSwitch("-nogui") > 0);
        qm::QtAppHost host(argc, argv, qm::FindSwitch("-nogui") > 0);
        qm::QMeteoApplication app(host, clock, clockSetter);
        app.SetCompanionProgram(qm::ExecutablePath());
        return app.RunMainRoutine();
    });
    if (rc != 0) {
        qm::FlushWorkLog();
        return rc;
    }
    qm::WorkLog("Shutdown done.");
    qm::WorkLog("<<<");
    qm::FlushWorkLog();
    return 0;
}
