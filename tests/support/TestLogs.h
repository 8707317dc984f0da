// Test support: the process's logs pointed into a test's own temporary folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "meteocore/base/Utf16.h"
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

// The work log written so far as text (UTF-16LE, with or without a byte order mark).
inline std::string WorkLogText() {
    const std::vector<uint8_t> bytes = LoadWorkLog();
    std::span<const uint8_t> body(bytes);
    if (body.size() >= 2 && body[0] == 0xFF && body[1] == 0xFE) body = body.subspan(2);
    return Utf16LeBytesToUtf8(body);
}

}  // namespace qm::test
