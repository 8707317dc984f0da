// The log-on start of the workstation in "-CHECKRECOVERY" mode: an XDG autostart desktop entry.
#pragma once

#include <filesystem>

namespace qm {

inline constexpr const char* kRecoveryShortcutFile = "QuorvanMeteo - восстановление.desktop";
inline constexpr const char* kRecoveryShortcutComment = "Quorvan meteo recovery startup";

// $XDG_CONFIG_HOME/autostart (or ~/.config/autostart).
std::filesystem::path AutostartFolder();
// True when the folder exists and holds a "*Meteo*.desktop" entry.
bool HasStartupShortcut(const std::filesystem::path& folder);
// Writes the entry running `executable -CHECKRECOVERY` in the executable's folder (the folder is made
// when missing) unless an entry of that name exists; true when it was written.
bool CreateRecoveryShortcut(const std::filesystem::path& folder, const std::filesystem::path& executable);

}  // namespace qm
