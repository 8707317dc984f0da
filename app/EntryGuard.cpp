// The guard around the main routine: every escaping exception becomes one run-time error report.
#include "app/EntryGuard.h"

#include <exception>
#include <string>

#include "meteocore/runtime/Log.h"
#include "meteocore/runtime/ProcessFlags.h"

namespace qm {

namespace {

void ReportRunTimeError(const std::string& message) {
    // During shutdown the objects that fail are already going away: nothing worth a report.
    if (!AppTerminating) QM_REPORT("Run-time error: " + message);
    FlushWorkLog();
}

}  // namespace

int RunReportingRunTimeErrors(const std::function<int()>& mainRoutine) {
    try {
        return mainRoutine();
    } catch (const std::exception& e) {
        ReportRunTimeError(e.what());
    } catch (...) {
        ReportRunTimeError("unknown exception");
    }
    return kRunTimeErrorExitCode;
}

}  // namespace qm
