// The program entry's last line of defence: what escapes the main routine is reported and ends the run.
#pragma once

#include <functional>

namespace qm {

// The exit code of a main routine left by an exception.
inline constexpr int kRunTimeErrorExitCode = 1;

// Runs `mainRoutine` and returns its exit code. An exception of any type that escapes it is reported
// through the assertion handler as "Run-time error: " followed by its message ("unknown exception"
// for one that is not a std::exception), unless the program is already terminating; the work log is
// flushed and kRunTimeErrorExitCode returned.
int RunReportingRunTimeErrors(const std::function<int()>& mainRoutine);

}  // namespace qm
