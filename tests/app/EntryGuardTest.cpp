// The program entry's guard around the main routine: what escapes it is reported as a run-time error.
#include "app/EntryGuard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "meteocore/base/AtomicFile.h"
#include "meteocore/base/Utf16.h"
#include "meteocore/runtime/Log.h"
#include "meteocore/runtime/ProcessFlags.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestLogs.h"

namespace qm {
namespace {

// The error log converted from UTF-16LE, or empty while no error has been written and the file
// does not exist.
std::string ErrorLogText() {
    const std::filesystem::path file = ErrorLogFileName();
    return std::filesystem::exists(file) ? Utf16LeBytesToUtf8(ReadFileBytes(file)) : std::string();
}

std::string WorkLogText() {
    return Utf16LeBytesToUtf8(LoadWorkLog());
}

// Logs go into the temporary folder; the destructor clears AppTerminating and the logs so one
// test's state does not carry into the next.
class EntryGuardTest : public ::testing::Test {
  protected:
    EntryGuardTest() { test::PointLogsInto(dir_.path(), "test_app"); }
    ~EntryGuardTest() override {
        AppTerminating = false;
        ResetLogsForTest();
    }

    test::TempDir dir_{"qm_app_entry"};
};

// Regression: an exception that was no std::exception left the entry unreported and unflushed.
TEST_F(EntryGuardTest, EveryEscapingExceptionIsReportedAsARunTimeError) {
    struct Case {
        const char* what;
        std::function<int()> routine;
        int exitCode;
        const char* report;  // null: nothing reported
    };
    // Any thrown value that is not a std::exception is reported as an unknown exception, with the
    // same exit code as a std one.
    const Case cases[] = {
        {"a normal end", [] { return 0; }, 0, nullptr},
        {"a one-shot job", [] { return 777; }, 777, nullptr},
        {"a std exception", []() -> int { throw std::runtime_error("disk gone"); }, kRunTimeErrorExitCode,
         "Run-time error: disk gone"},
        {"a number", []() -> int { throw 42; }, kRunTimeErrorExitCode, "Run-time error: unknown exception"},
        {"a text", []() -> int { throw "no grid"; }, kRunTimeErrorExitCode,
         "Run-time error: unknown exception"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The error log is read before and after each routine, so only the text that case added is
        // compared.
        const std::string errorsBefore = ErrorLogText();
        EXPECT_EQ(RunReportingRunTimeErrors(c.routine), c.exitCode);
        const std::string added = ErrorLogText().substr(errorsBefore.size());
        if (c.report == nullptr) {
            EXPECT_EQ(added, "");
        } else {
            // A report appears in the error log quoted after Error, and also in the work log.
            EXPECT_NE(added.find(std::string("Error \"") + c.report + "\""), std::string::npos) << added;
            EXPECT_NE(WorkLogText().find(c.report), std::string::npos);
        }
    }
}

TEST_F(EntryGuardTest, NothingIsReportedOnceTheProgramIsTerminating) {
    // With the terminating flag set, escaping exceptions still give the run-time error code but
    // nothing is logged.
    AppTerminating = true;
    EXPECT_EQ(RunReportingRunTimeErrors([]() -> int { throw std::runtime_error("late"); }),
              kRunTimeErrorExitCode);
    EXPECT_EQ(RunReportingRunTimeErrors([]() -> int { throw 7; }), kRunTimeErrorExitCode);
    EXPECT_EQ(ErrorLogText().find("Run-time error"), std::string::npos);
    EXPECT_EQ(WorkLogText().find("Run-time error"), std::string::npos);
}

}  // namespace
}  // namespace qm
