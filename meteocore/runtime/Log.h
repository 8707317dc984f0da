// The error log, the work text log and the assertion handler that every failure report ends in.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

struct LogConfig {
    std::filesystem::path workLogDir;  // "qmetsysdata/WorkLogs" under the data root
    std::string commandLine;           // written as "QMeteo command line: ..." at start
    bool companion = false;            // companion processes ("-$APP") never write the work log
};

// The staging buffer of the work log and the most one flush moves to the file.
inline constexpr size_t kWorkLogStagingBytes = 2097152;
inline constexpr size_t kWorkLogFlushLimit = 131072;

// Sets where the logs go and writes the start lines (">>>", "QMeteo starting...", command line).
// Without it the first log call uses SysDataDir()/"WorkLogs" and takes the command line (and the
// companion mode: "-$APP" among the parameters) from /proc/self/cmdline. Called after the logger has
// started, it changes the folder of later flushes and may still turn the companion mode on.
void InitLogs(const LogConfig& config);
// Drops the log state (file name, staged data, flags, version text, error box and its clock) so a
// test can start over with InitLogs.
void ResetLogsForTest();
// False once the companion mode has turned the work log off for good.
bool WorkLogEnabled();
// Bytes waiting in the staging buffer.
size_t StagedWorkLogBytes();

// Appends a line to the work text log; flags != 0 prepends "hh:nn:ss.zzz 0x<thread id> >> ".
void WorkLog(std::string_view text, int flags = 2);
// Moves at most 131072 staged bytes to the work log file; a file that cannot be opened keeps them.
void FlushWorkLog();
// Flushes until nothing is staged, then returns the whole work log file (10 attempts 50 ms apart
// while it cannot be read; empty when it never could).
std::vector<uint8_t> LoadWorkLog();
// The work log file of this run, "qm_work_" + start time ("yyyy.mm.dd - hh.nn.ss") + "_" + process id
// + ".log", created by this run alone (".2", ".3", ... before ".log" when that name exists already);
// empty before the first flush.
std::filesystem::path WorkLogFileName();
std::filesystem::path ErrorLogFileName();

// The version text of the error log lines ("1.2.3, сборка 4567"); start-up sets it.
void SetVersionText(std::string versionText);
std::string GetVersionText();

// What the assertion handler shows when Error.log cannot be opened (caption, text); the interface
// installs a message box, the default writes to stderr. At most one is shown per kErrorBoxInterval:
// reports in between reach the work log only.
void SetErrorBoxHandler(std::function<void(const std::string& caption, const std::string& text)> handler);
inline constexpr std::chrono::seconds kErrorBoxInterval{60};
// The clock of that limit (steady_clock when null), so tests move time on without waiting.
void SetErrorBoxClock(std::function<std::chrono::steady_clock::time_point()> clock);

// The assertion handler: logs the report to the work log and, unless the message contains "Work::",
// appends it to Error.log; returns so the caller goes on and never throws.
void ReportAssertion(std::string_view message, const char* file, int line, const void* address = nullptr);

}  // namespace qm

// Reports a failure with the calling unit and line.
#define QM_REPORT(message) ::qm::ReportAssertion((message), __FILE__, __LINE__, __builtin_return_address(0))
