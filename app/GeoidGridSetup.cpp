// Making the geoid grid on first start: runs the installed converter on PROJ's EGM96 grid.
#include "app/GeoidGridSetup.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "meteocore/base/Paths.h"
#include "meteocore/runtime/Log.h"

// The spawned converter inherits this process's environment through this variable.
extern char** environ;

namespace qm {

namespace fs = std::filesystem;

namespace {

// Runs the program to its end with standard input and output on /dev/null (its errors still go to
// standard error); the exit code, or a text saying why there is none.
bool RunToEnd(const std::vector<std::string>& args, int& exitCode, std::string& failure) {
    // argv needs non-const char pointers, so the arguments are copied into strings that stay alive
    // until posix_spawn returns.
    std::vector<std::string> a = args;
    std::vector<char*> argv;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawn returns its error number instead of setting errno, hence strerror of the result;
    // argv[0] is used as a path, with no PATH search.
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        failure = std::strerror(spawned);
        return false;
    }
    int status = 0;
    // The wait is retried on EINTR so that a signal arriving during the wait does not lose the
    // child's status.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            failure = std::strerror(errno);
            return false;
        }
    }
    // A child killed by a signal has no exit code, and the failure reads, for example, "ended by
    // signal 9".
    if (!WIFEXITED(status)) {
        failure = "ended by signal " + std::to_string(WTERMSIG(status));
        return false;
    }
    exitCode = WEXITSTATUS(status);
    return true;
}

}  // namespace

TGeoidGridMaker InstalledGeoidGridMaker() {
    return {ExecutableDir() / "qmeteo-geoidgrid", QM_PROJ_EGM96_GRID};
}

bool ProvideGeoidGrid(const fs::path& grid, const TGeoidGridMaker& maker) {
    std::error_code ec;
    // An existing grid is never remade. The error_code overloads keep exists from throwing, and an
    // error there reads as no grid.
    if (fs::exists(grid, ec)) return true;
    if (!fs::is_regular_file(maker.Source, ec)) {
        WorkLog("Work::No geoid grid " + grid.string() + ": " + maker.Source.string() +
                " is missing (package proj-data)");
        return false;
    }
    WorkLog("Making the geoid grid " + grid.string() + " from " + maker.Source.string() + "...");
    int exitCode = 0;
    std::string failure;
    if (!RunToEnd({maker.Tool.string(), maker.Source.string(), grid.string()}, exitCode, failure))
        WorkLog("Work::Geoid grid not made: " + maker.Tool.string() + ": " + failure);
    else if (exitCode != 0)
        WorkLog("Work::Geoid grid not made: " + maker.Tool.string() + " exited with code " +
                std::to_string(exitCode));
    else if (!fs::exists(grid, ec))
        WorkLog("Work::Geoid grid not made: " + maker.Tool.string() + " wrote no " + grid.string());
    else
        WorkLog("Geoid grid made by " + maker.Tool.string());
    // The result rests on the grid being there, not on the exit code: a converter that exits
    // non-zero but did write the grid still yields true.
    return fs::exists(grid, ec);
}

}  // namespace qm
