// Test support: the process's logs pointed into a test's own temporary folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "meteocore/runtime/Log.h"

namespace qm::test {

// Lets go of any logs a previous test opened and writes the work and error logs into folder/"logs",
// naming `program` as the command line. Call ResetLogsForTest before the folder goes away.
inline void PointLogsInto(const std::filesystem::path& folder, std::string_view program) {
    ResetLogsForTest();
    LogConfig config;
    config.workLogDir = folder / "logs";
    config.commandLine = std::string(program);
    InitLogs(config);
}

}  // namespace qm::test
