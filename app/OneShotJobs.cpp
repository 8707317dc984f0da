// The one-shot jobs run instead of the workstation: elevation probe, setting the clock, file types.
#include "app/OneShotJobs.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "meteocore/base/AtomicFile.h"
#include "meteocore/base/Numbers.h"
#include "meteocore/runtime/Log.h"
#include "meteocore/runtime/Prompt.h"

// posix_spawnp hands this environment to the desktop database tools.
extern char** environ;

namespace qm {

namespace {

// Empty items are kept: "12,,5" gives {"12", "", "5"}, a text without a comma gives one item, and
// a trailing comma gives an empty last item.
std::vector<std::string> SplitComma(std::string_view text) {
    std::vector<std::string> items;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        items.emplace_back(
            text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return items;
}

// For "qmdf" this gives "application/x-qmeteo-qmdf", the type named in both the MIME package and
// the desktop entry.
std::string MimeType(std::string_view extension) {
    return "application/x-qmeteo-" + std::string(extension);
}
// For "qmdf" this gives "QMeteo_qmdf_file", the base name of both the .xml and the .desktop file.
std::string ProgId(std::string_view extension) {
    return "QMeteo_" + std::string(extension) + "_file";
}

// Only & < > and double quote are replaced, and an apostrophe passes unchanged; the description
// goes through this before it enters the comment element.
std::string XmlEscape(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Quoting of an Exec argument: double quotes, with " ` $ \ escaped by a backslash.
std::string DesktopExecQuote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        // For example, a path /opt/q$m becomes "/opt/q\$m".
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// At most 1 MiB is read, and a file that is missing or unreadable (FileError) counts as not
// holding the text, so it gets rewritten.
bool FileHolds(const std::filesystem::path& p, const std::string& text) {
    try {
        const auto bytes = ReadFileBytes(p, 1 << 20);
        return std::string(bytes.begin(), bytes.end()) == text;
    } catch (const FileError&) {
        return false;
    }
}

// Runs a desktop database tool when it is installed; its failure does not fail the registration.
void RunToolIfPresent(const char* tool, const std::filesystem::path& arg) {
    std::vector<std::string> argv = {tool, arg.string()};
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp searches PATH, so a tool that is not installed makes this return quietly, and
    // the tool's exit status is never looked at.
    if (::posix_spawnp(&pid, tool, nullptr, nullptr, cargv.data(), environ) != 0) return;
    int status = 0;
    ::waitpid(pid, &status, 0);
}

}  // namespace

int RunSysTimeSet(std::string_view value, const IClock& clock, ISystemClockSetter& setter) {
    // A value of four characters or fewer returns at once, with nothing logged.
    if (value.size() <= 4) return kOneShotExitCode;
    const auto items = SplitComma(value);
    if (items.size() != 3) return 0;
    int32_t h = 0, n = 0, s = 0;
    if (!TryParseInt32(items[0], h) || !TryParseInt32(items[1], n) || !TryParseInt32(items[2], s) || h < 0 ||
        h > 23 || n < 0 || n > 59 || s < 0 || s > 59) {
        WorkLog("Work::System time not set: bad time \"" + std::string(value) + "\"");
        return kOneShotExitCode;
    }
    // Only the time of day changes: the date comes from the clock's local now, so "14,30,5" sets
    // today at 14:30:05.
    const DateParts today = DecodeDateTime(clock.nowLocal());
    const TDateTime when = EncodeDate(today.year, today.month, today.day) + EncodeTime(h, n, s, 0);
    std::string error;
    if (setter.setLocalTime(when, error))
        WorkLog("System time set to " + FormatDateTime("dd.mm.yyyy hh:nn:ss", when));
    else
        WorkLog("Work::System time not set: " + error);
    return kOneShotExitCode;
}

// The extension goes into the type and the glob *.ext unescaped; only the description is escaped.
std::string MimePackageText(std::string_view extension, std::string_view description) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
           "  <mime-type type=\"" +
           MimeType(extension) + "\">\n    <comment>" + XmlEscape(description) +
           "</comment>\n    <glob pattern=\"*." + std::string(extension) +
           "\"/>\n  </mime-type>\n</mime-info>\n";
}

std::string DesktopEntryText(const std::filesystem::path& exePath, std::string_view extension,
                             std::string_view description) {
    // Exec passes the opened file as %f after the quoted program path, and NoDisplay keeps the
    // entry out of menus while it still serves the MIME type.
    return "[Desktop Entry]\nType=Application\nName=QMeteo\nComment=" + std::string(description) +
           "\nExec=" + DesktopExecQuote(exePath.string()) +
           " %f\nIcon=qmeteo\nMimeType=" + MimeType(extension) + ";\nNoDisplay=true\nTerminal=false\n";
}

bool RegisterFileType(const std::filesystem::path& dataHome, const std::filesystem::path& exePath,
                      std::string_view extension, std::string_view description, int iconIndex, bool force) {
    try {
        (void)iconIndex;  // the desktop takes the type's icon from the theme, not from the executable
        const auto mimeFile = dataHome / "mime" / "packages" / (ProgId(extension) + ".xml");
        const auto desktopFile = dataHome / "applications" / (ProgId(extension) + ".desktop");
        const std::string mimeText = MimePackageText(extension, description);
        const std::string desktopText = DesktopEntryText(exePath, extension, description);
        // When both files already hold exactly these texts, nothing is written and no tool runs;
        // this yields true even without force.
        if (FileHolds(mimeFile, mimeText) && FileHolds(desktopFile, desktopText)) return true;
        // Without force, any difference returns false and the files stay as they are.
        if (!force) return false;
        std::filesystem::create_directories(mimeFile.parent_path());
        std::filesystem::create_directories(desktopFile.parent_path());
        WriteFileAtomic(desktopFile, desktopText);
        WriteFileAtomic(mimeFile, mimeText);
        // The databases are refreshed only after both files are written, so the tools index the
        // new texts.
        RunToolIfPresent("update-mime-database", dataHome / "mime");
        RunToolIfPresent("update-desktop-database", dataHome / "applications");
        return true;
    } catch (const std::exception& e) {
        // Any std::exception from creating the folders or writing the files is reported with the
        // extension and gives false.
        ReportAssertion("Work::Extension register error: " + std::string(extension) + " " + e.what(),
                        __FILE__, __LINE__);
        return false;
    }
}

bool RegisterFileTypes(const std::filesystem::path& dataHome, const std::filesystem::path& exePath) {
    // Both calls run before the && is taken, so the second type is registered even when the first
    // fails.
    const bool flights = RegisterFileType(dataHome, exePath, "qmdf", "Файл телеметрии QuorvanMeteo", 1, true);
    const bool records = RegisterFileType(dataHome, exePath, "qmsl", "Файл протокола QuorvanMeteo", 2, true);
    return flights && records;
}

int RunRegisterFileTypes(const std::filesystem::path& dataHome, const std::filesystem::path& exePath) {
    bool ok = false;
    // The pair is tried up to four times and stops at the first full success. The message shows
    // only after all four fail, and the exit code is the one-shot code either way.
    for (int attempt = 0; attempt < 4 && !ok; ++attempt) ok = RegisterFileTypes(dataHome, exePath);
    if (!ok) Prompt().ShowMessage("Ошибка регистрации типов файлов", "Error!", PromptIcon::Error);
    return kOneShotExitCode;
}

}  // namespace qm
