// Tests of data root resolution, stored-path normalisation and safe relative names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "meteocore/base/Paths.h"
#include "tests/support/ProcessScopes.h"
#include "tests/support/TempDir.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// Sets or clears an environment variable of this process and puts the old value back.
class ScopedEnv {
  public:
    // The old value is read before anything changes; a null value removes the variable instead of
    // setting it.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // A variable that did not exist before is removed again rather than left set to an empty
    // string.
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }

  private:
    std::string name_;
    // Empty when the variable was unset, which differs from a variable set to an empty string.
    std::optional<std::string> old_;
};

TEST(Paths, DataRootResolutionOrder) {
    const test::TempDir tmp;
    const fs::path exe = tmp.path() / "bin";
    fs::create_directories(exe);
    // A regular file where a folder is expected shows that an executable path which is not a
    // folder is passed over.
    const fs::path regularFile = tmp.path() / "file";
    std::ofstream(regularFile) << "x";
    const fs::path missing = tmp.path() / "missing";
    // These folders are never created; the expected results show that they are returned without
    // being checked for existence.
    const std::string xdg = (tmp.path() / "xdg").string();
    const std::string home = (tmp.path() / "home").string();

    struct Case {
        const char* what;
        const char* root;
        fs::path exeDir;
        bool installed;
        const char* xdg;
        const char* home;
        fs::path expected;
    };
    // The cases show the order: a non-empty QMETEO_ROOT first, made absolute against the current
    // folder and without a trailing separator; then, only when not installed, the executable
    // folder if it exists, is a folder and is writable; then XDG_DATA_HOME/qmeteo if that variable
    // is absolute; then HOME/.local/share/qmeteo; last, when not installed, the executable folder
    // even if it is missing.
    for (const Case& c : {
             Case{"QMETEO_ROOT wins", "/srv/qm", exe, false, xdg.c_str(), home.c_str(), "/srv/qm"},
             {"trailing separator dropped", "/srv/qm/", exe, false, nullptr, nullptr, "/srv/qm"},
             {"relative root made absolute", "rel/qm", exe, false, nullptr, nullptr,
              fs::current_path() / "rel/qm"},
             {"empty QMETEO_ROOT is unset", "", exe, false, xdg.c_str(), home.c_str(), exe},
             {"writable executable folder", nullptr, exe, false, xdg.c_str(), home.c_str(), exe},
             {"missing executable folder", nullptr, missing, false, xdg.c_str(), home.c_str(),
              fs::path(xdg) / "qmeteo"},
             {"executable folder is a file", nullptr, regularFile, false, xdg.c_str(), home.c_str(),
              fs::path(xdg) / "qmeteo"},
             {"no XDG_DATA_HOME", nullptr, missing, false, nullptr, home.c_str(),
              fs::path(home) / ".local/share/qmeteo"},
             {"relative XDG_DATA_HOME ignored", nullptr, missing, false, "rel/xdg", home.c_str(),
              fs::path(home) / ".local/share/qmeteo"},
             {"nothing else: executable folder", nullptr, missing, false, nullptr, nullptr, missing},
             {"installed: QMETEO_ROOT still wins", "/srv/qm", exe, true, xdg.c_str(), home.c_str(),
              "/srv/qm"},
             {"installed: writable folder passed over", nullptr, exe, true, xdg.c_str(), home.c_str(),
              fs::path(xdg) / "qmeteo"},
             {"installed: empty QMETEO_ROOT is unset", "", exe, true, xdg.c_str(), home.c_str(),
              fs::path(xdg) / "qmeteo"},
             {"installed: no XDG_DATA_HOME", nullptr, exe, true, nullptr, home.c_str(),
              fs::path(home) / ".local/share/qmeteo"},
             {"installed: relative XDG_DATA_HOME ignored", nullptr, exe, true, "rel/xdg", home.c_str(),
              fs::path(home) / ".local/share/qmeteo"},
         }) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ResolveDataRoot(c.root, c.exeDir, c.installed, c.xdg, c.home), c.expected);
    }
    // An installed program with nowhere of its own to go refuses rather than write beside itself.
    EXPECT_THROW(ResolveDataRoot(nullptr, exe, true, nullptr, nullptr), std::runtime_error);
    // Empty strings count as unset and the relative XDG_DATA_HOME is ignored, so this call has no
    // root to use either and throws.
    EXPECT_THROW(ResolveDataRoot("", exe, true, "rel/xdg", ""), std::runtime_error);

    // Permission bits do not stop root, so a read-only folder is only tried as another user.
    if (::geteuid() != 0) {
        const fs::path readOnly = tmp.path() / "ro";
        fs::create_directories(readOnly);
        ::chmod(readOnly.c_str(), 0555);
        // A folder that exists but cannot be written is skipped like a missing one, so the XDG
        // folder is chosen; write permission is put back afterwards.
        EXPECT_EQ(ResolveDataRoot(nullptr, readOnly, false, xdg.c_str(), home.c_str()),
                  fs::path(xdg) / "qmeteo");
        ::chmod(readOnly.c_str(), 0755);
    }
}

TEST(Paths, InstalledProgramFolder) {
    const test::TempDir tmp;
    // A staged installation: <stage>/usr/bin beside <stage>/usr/share/qmeteo/installed.
    const fs::path stagedBin = tmp.path() / "stage/usr/bin";
    fs::create_directories(stagedBin);
    test::WriteBytes(tmp.path() / "stage/usr/share/qmeteo/installed", {'x'});
    // A build tree: the program's folder with no marker above it.
    const fs::path buildDir = tmp.path() / "build/app";
    fs::create_directories(buildDir);
    // The marker's name taken by a folder does not count.
    const fs::path folderMarkerBin = tmp.path() / "odd/bin";
    fs::create_directories(folderMarkerBin);
    fs::create_directories(tmp.path() / "odd/share/qmeteo/installed");
    // The link leads to the staged bin folder, so a match through it shows that links are resolved
    // before folders are compared.
    fs::create_directory_symlink(stagedBin, tmp.path() / "linked-bin");
    // The marker's path is taken relative to the executable folder.
    const fs::path marker = "../share/qmeteo/installed";

    struct Case {
        const char* what;
        fs::path exeDir;
        fs::path installBinDir;
        fs::path markerFromBin;
        bool installed;
    };
    // The cases show that a folder counts as installed when it equals the configured binary
    // folder, compared after removing ".", ".." and trailing separators, through links, and even
    // when it is not on this machine; any other folder counts only if the marker below it exists
    // as a regular file; an empty folder and a folder below the configured one never count.
    for (const Case& c : {
             Case{"configured binary folder", "/usr/bin", "/usr/bin", marker, true},
             {"configured folder written differently", "/usr/bin", "/usr/./lib/../bin/", marker, true},
             {"configured folder, not on this machine", "/opt/nowhere/bin", "/opt/nowhere/bin", "", true},
             {"another folder", "/usr/local/bin", "/usr/bin", "", false},
             {"folder below the configured one", "/usr/bin/sub", "/usr/bin", "", false},
             {"staged installation with its marker", stagedBin, "/usr/bin", marker, true},
             {"same folder through a link", tmp.path() / "linked-bin", stagedBin, "", true},
             {"build tree", buildDir, "/usr/bin", marker, false},
             {"build tree, no marker asked for", buildDir, "/usr/bin", "", false},
             {"marker is a folder", folderMarkerBin, "/usr/bin", marker, false},
             {"unknown executable folder", "", "/usr/bin", marker, false},
         }) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(IsInstalledProgramDir(c.exeDir, c.installBinDir, c.markerFromBin), c.installed);
    }
}

TEST(Paths, EnvironmentAndProcessWideRoot) {
    const test::TempDir tmp;
    // Both sides are made canonical so that links and differently written paths to the test
    // binary's folder still compare equal.
    EXPECT_EQ(fs::canonical(ExecutableDir()), fs::canonical(fs::path(QM_BINARY_DIR) / "tests/base"));
    // A program run from its build tree is not installed, so its folder may hold its data.
    EXPECT_FALSE(RunsFromInstallation());
    // QMETEO_ROOT goes back to its old value, or is removed, when the test ends.
    const ScopedEnv root("QMETEO_ROOT", tmp.path().c_str());
    EXPECT_EQ(ResolveDataRootFromEnvironment(), tmp.path());
    // Before start-up sets it, the root comes from the environment.
    EXPECT_EQ(DataRoot(), tmp.path());
    // Once SetDataRoot has run, DataRoot returns that value even though QMETEO_ROOT still names
    // another folder.
    SetDataRoot(tmp.path() / "other");
    EXPECT_EQ(DataRoot(), tmp.path() / "other");
    // SysDataDir is the qmetsysdata folder under the current data root.
    EXPECT_EQ(SysDataDir(), tmp.path() / "other" / "qmetsysdata");
}

TEST(Paths, StoredPathsUseForwardSlashes) {
    struct Case {
        const char* stored;
        const char* normal;
    };
    // Backslashes become slashes, runs of separators collapse to one, so "\\\\server" becomes
    // "/server", and a trailing separator is kept.
    for (const Case& c : {Case{"qmetsysdata\\Archive\\", "qmetsysdata/Archive/"},
                          {"a\\\\b//c", "a/b/c"},
                          {"\\\\server\\share", "/server/share"},
                          {"plain.txt", "plain.txt"},
                          {"", ""}}) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(NormalizeStoredPath(c.stored), c.normal);
    }
}

TEST(Paths, StoredPathsResolveFromTheirBase) {
    struct Case {
        const char* stored;
        const char* resolved;
    };
    // Relative paths join the base and their "." and ".." segments are folded, so "..\\shared"
    // climbs from /data/root to /data/shared; a path starting with either slash ignores the base;
    // a trailing separator survives; an empty path stays empty.
    for (const Case& c : {Case{".\\eolexport\\", "/data/root/eolexport/"},
                          {"TlgAutoUpdPath", "/data/root/TlgAutoUpdPath"},
                          {"sounds\\start.wav", "/data/root/sounds/start.wav"},
                          {"..\\shared\\x.wav", "/data/shared/x.wav"},
                          {"/srv/tlg\\", "/srv/tlg/"},
                          {"\\srv\\a\\.\\b", "/srv/a/b"},
                          {"", ""}}) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(ResolveStoredPath(c.stored, "/data/root"), fs::path(c.resolved));
    }
}

// Without a base the data root is the base, whatever the current folder.
TEST(Paths, StoredPathsResolveFromTheDataRootWhereverTheProcessRuns) {
    const test::TempDir tmp;
    // The data root and the current folder differ, so a result under the root shows that the
    // current folder is not used as the base.
    const test::ScopedDataRoot root(tmp.path() / "root");
    fs::create_directories(tmp.path() / "elsewhere");
    const test::ScopedCurrentPath cwd(tmp.path() / "elsewhere");
    // The empty last component keeps the trailing separator that the stored path ends with.
    EXPECT_EQ(ResolveStoredPath(".\\eolexport\\"), tmp.path() / "root" / "eolexport" / "");
    EXPECT_EQ(ResolveStoredPath("/abs/x.wav"), fs::path("/abs/x.wav"));
}

TEST(Paths, SafeRelativePathTable) {
    struct Case {
        const char* path;
        bool safe;
    };
    // The cases show that both slashes split segments; the path is refused when it is empty or
    // only ".", absolute, has a ".." segment, starts with a drive letter and colon, or holds a
    // control character; names that merely contain "..", "." segments and non-ASCII names are
    // allowed.
    for (const Case& c : {
             Case{"a.txt", true},
             {"sub/a.txt", true},
             {"sub\\a.txt", true},
             {"./a", true},
             {"a/./b", true},
             {"..a", true},
             {"a..", true},
             {"a/..b", true},
             {"sub/", true},
             {"имя файла.txt", true},
             {"", false},
             {".", false},
             {"./", false},
             {"/etc/passwd", false},
             {"\\etc\\passwd", false},
             {"\\\\server\\share", false},
             {"..", false},
             {"../a", false},
             {"a/../b", false},
             {"a\\..\\b", false},
             {"a/..", false},
             {"C:\\data", false},
             {"c:x", false},
             {"a\nb", false},
             {"a\tb", false},
             {"a\x7f", false},
             {"a\x1b[2J", false},
         }) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(IsSafeRelativePath(c.path), c.safe);
    }
    // The length 3 keeps the embedded NUL that a C string would end at, and such a path is refused
    // as well.
    EXPECT_FALSE(IsSafeRelativePath(std::string_view("a\0b", 3)));
}

TEST(Paths, SafeJoinKeepsNamesInsideTheFolder) {
    // Backslashes in the name become folder separators; names that climb out, are absolute or are
    // empty throw invalid_argument instead of returning a path.
    EXPECT_EQ(SafeJoin("/data/out", "sub\\f.txt"), fs::path("/data/out/sub/f.txt"));
    EXPECT_EQ(SafeJoin("/data/out", "f.txt"), fs::path("/data/out/f.txt"));
    EXPECT_THROW(SafeJoin("/data/out", "../f.txt"), std::invalid_argument);
    EXPECT_THROW(SafeJoin("/data/out", "/etc/passwd"), std::invalid_argument);
    EXPECT_THROW(SafeJoin("/data/out", ""), std::invalid_argument);
}

}  // namespace
}  // namespace qm
