// The data root (where "qmetsysdata" lives), stored-path normalisation and safe names.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qm {

// The running executable and its folder (from /proc/self/exe); empty when unknown.
std::filesystem::path ExecutablePath();
std::filesystem::path ExecutableDir();

// The user's home: $HOME, else the password database; empty when neither is known.
std::filesystem::path HomeDir();
// $XDG_CONFIG_HOME / $XDG_DATA_HOME when absolute, else ~/.config and ~/.local/share.
std::filesystem::path XdgConfigHome();
std::filesystem::path XdgDataHome();

// Whether a program in `exeDir` runs from an installation rather than from its build tree: the folder
// is the configured binary folder `installBinDir`, or the installation's marker file lies at
// exeDir/`markerFromBinDir` (an installation staged under DESTDIR or moved to another prefix).
bool IsInstalledProgramDir(const std::filesystem::path& exeDir, const std::filesystem::path& installBinDir,
                           const std::filesystem::path& markerFromBinDir);
// The same for this process, with the folders this build was configured to install into.
bool RunsFromInstallation();

// The data root: QMETEO_ROOT if set, else the executable's folder if writable and not an installed
// program's folder, else $XDG_DATA_HOME/qmeteo (or ~/.local/share/qmeteo). The result is absolute; not
// created here. An installed program with neither XDG_DATA_HOME nor a home throws std::runtime_error
// rather than put its data beside itself.
std::filesystem::path ResolveDataRoot(const char* qmeteoRootEnv, const std::filesystem::path& exeDir,
                                      bool exeDirInstalled, const char* xdgDataHomeEnv, const char* homeEnv);
std::filesystem::path ResolveDataRootFromEnvironment();

// The process-wide data root chosen at start-up; start-up sets it and changes into it.
void SetDataRoot(const std::filesystem::path& root);
std::filesystem::path DataRoot();
// DataRoot()/"qmetsysdata".
std::filesystem::path SysDataDir();

// "\" in a stored path is read as "/"; repeated separators collapse.
std::string NormalizeStoredPath(std::string_view stored);
// A stored path (a folder or file of the settings) as a path of this machine: normalised, a relative one
// taken from `base`, the result lexically normal. Empty stays empty.
std::filesystem::path ResolveStoredPath(std::string_view stored, const std::filesystem::path& base);
// The same from the data root, where relative settings live whatever the current folder.
std::filesystem::path ResolveStoredPath(std::string_view stored);

// A name or relative path that outside input may choose: not empty, not absolute, no ".." part, no
// control characters. Only such names may be joined to a folder.
bool IsSafeRelativePath(std::string_view path);
// Joins a checked relative path to a folder; throws std::invalid_argument for an unsafe one.
std::filesystem::path SafeJoin(const std::filesystem::path& folder, std::string_view relative);

}  // namespace qm
