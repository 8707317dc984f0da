// The "-CHECKRECOVERY" autostart entry.
#include "meteocore/runtime/RecoveryShortcut.h"

#include <string>

#include "meteocore/base/AtomicFile.h"
#include "meteocore/base/Paths.h"

namespace qm {

namespace {

// A desktop-entry Exec argument: quoted, with the characters the format reserves escaped.
std::string QuoteExecArgument(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += "\\\\";
        if (c == '%') {
            out += "%%";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::filesystem::path AutostartFolder() {
    return XdgConfigHome() / "autostart";
}

bool HasStartupShortcut(const std::filesystem::path& folder) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return false;
    // Because ec is passed, a failed iteration yields no entries instead of throwing. Any name
    // containing Meteo with a .desktop extension counts, and the file CreateRecoveryShortcut
    // writes is one such name.
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.find("Meteo") != std::string::npos && e.path().extension() == ".desktop") return true;
    }
    return false;
}

bool CreateRecoveryShortcut(const std::filesystem::path& folder, const std::filesystem::path& executable) {
    std::error_code ec;
    // Paths shorter than three characters, such as an empty path or "/", are refused before
    // anything is created.
    if (folder.string().size() < 3) return false;
    // Desktops create the autostart folder only when something is first put there.
    std::filesystem::create_directories(folder, ec);
    if (!std::filesystem::is_directory(folder, ec)) return false;
    const auto file = folder / kRecoveryShortcutFile;
    // An existing entry is left untouched and reported as false.
    if (std::filesystem::exists(file, ec)) return false;
    std::string text = "[Desktop Entry]\nType=Application\nName=QuorvanMeteo - восстановление\n";
    text += std::string("Comment=") + kRecoveryShortcutComment + "\n";
    text += "Exec=" + QuoteExecArgument(executable.string()) + " -CHECKRECOVERY\n";
    text += "Path=" + executable.parent_path().string() + "\n";
    text += "Terminal=false\nX-GNOME-Autostart-enabled=true\n";
    try {
        WriteFileAtomic(file, std::string_view(text));
    } catch (const FileError&) {
        return false;
    }
    return true;
}

}  // namespace qm
