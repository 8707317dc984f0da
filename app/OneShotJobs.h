// The one-shot jobs run instead of the workstation: elevation probe, setting the clock, file types.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "meteocore/base/DateTime.h"

namespace qm {

// Exit code of the one-shot jobs; a Linux parent sees its low 8 bits (9).
inline constexpr int kOneShotExitCode = 777;
inline bool IsOneShotExitStatus(int status) {
    return (status & 0xFF) == (kOneShotExitCode & 0xFF);
}

// "-SYSTIME_SET hh,nn,ss": today's local date at that time. Returns the exit code: 0 when a value longer
// than 4 characters does not split into exactly three items, else 777 (bad numbers are swallowed).
int RunSysTimeSet(std::string_view value, const IClock& clock, ISystemClockSetter& setter);

// Registers one file type for the desktop: a shared-mime-info package and a desktop entry that opens
// the file with this executable. Nothing is written when both already hold exactly these texts; with
// `force` they are (re)written. False on failure (reported as a routine event).
bool RegisterFileType(const std::filesystem::path& dataHome, const std::filesystem::path& exePath,
                      std::string_view extension, std::string_view description, int iconIndex, bool force);
// Both of the workstation's types ("qmdf" flights, "qmsl" recordings).
bool RegisterFileTypes(const std::filesystem::path& dataHome, const std::filesystem::path& exePath);
// "-REGEXT": four attempts, then the error message; returns 777.
int RunRegisterFileTypes(const std::filesystem::path& dataHome, const std::filesystem::path& exePath);

// The text of the two files for one type (exposed for tests).
std::string MimePackageText(std::string_view extension, std::string_view description);
std::string DesktopEntryText(const std::filesystem::path& exePath, std::string_view extension,
                             std::string_view description);

}  // namespace qm
