// Data root resolution, stored-path normalisation and safe relative names.
#include "meteocore/base/Paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

#if !defined(QM_INSTALL_FULL_BINDIR) || !defined(QM_INSTALL_MARKER_FROM_BINDIR)
#error "the build passes the installation folders (cmake/QmInstallDirs.cmake)"
#endif

namespace qm {

namespace fs = std::filesystem;

namespace {

std::mutex g_rootMutex;
fs::path g_root;

bool NonEmpty(const char* s) {
    return s != nullptr && *s != '\0';
}

// Absolute, normalised and without a trailing separator, so root/"qmetsysdata" is tidy.
fs::path CleanAbsolute(const fs::path& p) {
    fs::path out = fs::absolute(p).lexically_normal();
    if (!out.has_filename() && out.has_parent_path() && out != out.root_path()) out = out.parent_path();
    return out;
}

bool IsWritableDir(const fs::path& dir) {
    std::error_code ec;
    return fs::is_directory(dir, ec) && ::access(dir.c_str(), W_OK) == 0;
}

std::string HomeFromPasswd() {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* result = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir)
        return result->pw_dir;
    return {};
}

}  // namespace

fs::path ExecutablePath() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe;
}

fs::path ExecutableDir() {
    return ExecutablePath().parent_path();
}

fs::path HomeDir() {
    const char* home = std::getenv("HOME");
    return NonEmpty(home) ? fs::path(home) : fs::path(HomeFromPasswd());
}

namespace {
fs::path XdgDir(const char* env, const char* fallbackBelowHome) {
    const char* value = std::getenv(env);
    // A relative value is invalid and ignored, as the base-directory rules say.
    if (NonEmpty(value) && fs::path(value).is_absolute()) return value;
    const fs::path home = HomeDir();
    return home.empty() ? fs::path() : home / fallbackBelowHome;
}
}  // namespace

fs::path XdgConfigHome() {
    return XdgDir("XDG_CONFIG_HOME", ".config");
}

fs::path XdgDataHome() {
    return XdgDir("XDG_DATA_HOME", ".local/share");
}

bool IsInstalledProgramDir(const fs::path& exeDir, const fs::path& installBinDir,
                           const fs::path& markerFromBinDir) {
    if (exeDir.empty()) return false;
    const fs::path dir = CleanAbsolute(exeDir);
    if (!installBinDir.empty()) {
        if (dir == CleanAbsolute(installBinDir)) return true;
        // The same folder by another name, e.g. /bin and /usr/bin on a merged-/usr system.
        std::error_code ec;
        if (fs::equivalent(dir, installBinDir, ec)) return true;
    }
    std::error_code ec;
    return !markerFromBinDir.empty() && fs::is_regular_file(dir / markerFromBinDir, ec);
}

bool RunsFromInstallation() {
    return IsInstalledProgramDir(ExecutableDir(), QM_INSTALL_FULL_BINDIR, QM_INSTALL_MARKER_FROM_BINDIR);
}

fs::path ResolveDataRoot(const char* qmeteoRootEnv, const fs::path& exeDir, bool exeDirInstalled,
                         const char* xdgDataHomeEnv, const char* homeEnv) {
    if (NonEmpty(qmeteoRootEnv)) return CleanAbsolute(qmeteoRootEnv);
    // An installed program's folder is shared by every user and belongs to the package manager, even
    // when it is writable (as it is for root).
    if (!exeDirInstalled && !exeDir.empty() && IsWritableDir(exeDir)) return CleanAbsolute(exeDir);
    // A relative XDG_DATA_HOME is invalid and ignored, as the base-directory rules say.
    if (NonEmpty(xdgDataHomeEnv) && fs::path(xdgDataHomeEnv).is_absolute())
        return CleanAbsolute(fs::path(xdgDataHomeEnv) / "qmeteo");
    if (NonEmpty(homeEnv)) return CleanAbsolute(fs::path(homeEnv) / ".local" / "share" / "qmeteo");
    if (exeDirInstalled)
        throw std::runtime_error(
            "neither XDG_DATA_HOME nor a home folder is known for the data of an "
            "installed program; set QMETEO_ROOT");
    // Nowhere better: the executable's folder even if read-only; start-up reports the failure.
    return CleanAbsolute(exeDir.empty() ? fs::current_path() : exeDir);
}

fs::path ResolveDataRootFromEnvironment() {
    const char* home = std::getenv("HOME");
    const std::string passwdHome = NonEmpty(home) ? std::string() : HomeFromPasswd();
    return ResolveDataRoot(std::getenv("QMETEO_ROOT"), ExecutableDir(), RunsFromInstallation(),
                           std::getenv("XDG_DATA_HOME"), NonEmpty(home) ? home : passwdHome.c_str());
}

void SetDataRoot(const fs::path& root) {
    const std::lock_guard lock(g_rootMutex);
    g_root = CleanAbsolute(root);
}

fs::path DataRoot() {
    const std::lock_guard lock(g_rootMutex);
    if (g_root.empty()) g_root = ResolveDataRootFromEnvironment();
    return g_root;
}

fs::path SysDataDir() {
    return DataRoot() / "qmetsysdata";
}

std::string NormalizeStoredPath(std::string_view stored) {
    std::string out;
    out.reserve(stored.size());
    for (char c : stored) {
        if (c == '\\') c = '/';
        if (c == '/' && !out.empty() && out.back() == '/') continue;
        out.push_back(c);
    }
    return out;
}

fs::path ResolveStoredPath(std::string_view stored, const fs::path& base) {
    const fs::path p(NormalizeStoredPath(stored));
    if (p.empty()) return {};
    return (p.is_absolute() ? p : base / p).lexically_normal();
}

fs::path ResolveStoredPath(std::string_view stored) {
    return ResolveStoredPath(stored, DataRoot());
}

bool IsSafeRelativePath(std::string_view path) {
    const std::string p = NormalizeStoredPath(path);
    if (p.empty() || p.front() == '/') return false;
    // "C:/..." names a Windows drive: absolute where it came from.
    if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')))
        return false;
    for (const char c : p)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    bool namesSomething = false;
    size_t start = 0;
    while (start <= p.size()) {
        size_t end = p.find('/', start);
        if (end == std::string::npos) end = p.size();
        const std::string_view part(p.data() + start, end - start);
        if (part == "..") return false;
        if (!part.empty() && part != ".") namesSomething = true;
        start = end + 1;
    }
    // "." or "./" would be the folder itself, not a name in it.
    return namesSomething;
}

fs::path SafeJoin(const fs::path& folder, std::string_view relative) {
    if (!IsSafeRelativePath(relative))
        throw std::invalid_argument("unsafe relative path: \"" + std::string(relative) + "\"");
    return folder / NormalizeStoredPath(relative);
}

}  // namespace qm
