// The error log, the work text log with its staging buffer, and the assertion handler.
#include "meteocore/runtime/Log.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "meteocore/base/AtomicFile.h"
#include "meteocore/base/DateTime.h"
#include "meteocore/base/Paths.h"
#include "meteocore/base/Utf16.h"
#include "meteocore/runtime/MainThread.h"
#include "meteocore/runtime/UBuffer.h"

namespace qm {
namespace {

using ErrorBox = std::function<void(const std::string&, const std::string&)>;

void StderrErrorBox(const std::string& caption, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
}

using ErrorBoxClock = std::function<std::chrono::steady_clock::time_point()>;

std::chrono::steady_clock::time_point SteadyNow() {
    return std::chrono::steady_clock::now();
}

struct LogState {
    // WorkLog and FlushWorkLog; recursive because a lock trace written from inside a flush flushes again.
    std::recursive_mutex m;
    bool configured = false;
    bool initialised = false;
    bool disabled = false;
    std::filesystem::path dir;
    std::string commandLine;
    TDateTime startTime = 0;
    std::string fileName;  // chosen at the first flush
    // The file is ours: created by this run in `dir`. Until then each flush claims a new file, so a
    // run never appends to a log that another process started in the same second.
    bool fileClaimed = false;
    int claimAttempt = 0;
    std::unique_ptr<TUBuffer> staging;
    std::vector<uint8_t> scratch;

    std::mutex errorMutex;  // Error.log appends

    std::mutex settingsMutex;
    std::string versionText;
    ErrorBox errorBox = StderrErrorBox;
    ErrorBoxClock errorBoxClock = SteadyNow;
    // When the last box was shown; none yet while empty.
    std::optional<std::chrono::steady_clock::time_point> lastErrorBox;
};

LogState& State() {
    static auto* s = new LogState;  // leaked on purpose: threads may log during static destruction
    return *s;
}

// The parameters of this process as the kernel keeps them.
std::vector<std::string> ProcessArguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

std::filesystem::path DefaultLogDir() {
    return SysDataDir() / "WorkLogs";
}

void StageLocked(LogState& s, std::string_view text, int flags) {
    std::string line;
    if (flags != 0) {
        line = FormatDateTime("hh:nn:ss.zzz ", NowLocal());
        line += fmt::format("0x{:08X} >> ", CurrentThreadId());
        line += text;
        line += "\r\n";
    } else {
        line = text;
    }
    const std::vector<uint8_t> bytes = Utf8ToUtf16LeBytes(line);
    // Only whole lines are staged: a line that no longer fits is dropped rather than cut in half.
    if (bytes.size() <= s.staging->GetFreeSpace()) s.staging->WriteData(bytes.data(), bytes.size());
}

void InitLocked(LogState& s) {
    if (s.initialised) return;
    if (!s.configured) {
        s.dir = DefaultLogDir();
        const auto args = ProcessArguments();
        for (size_t i = 0; i < args.size(); ++i) {
            if (i > 0) s.commandLine += ' ';
            s.commandLine += args[i];
            if (i > 0 && args[i] == "-$APP") s.disabled = true;
        }
        s.configured = true;
    }
    s.initialised = true;
    s.startTime = NowLocal();
    s.staging = std::make_unique<TUBuffer>(kWorkLogStagingBytes);
    if (s.disabled) return;
    StageLocked(s, ">>>\r\n", 0);
    StageLocked(s, "QMeteo starting...", 2);
    StageLocked(s, "QMeteo command line: " + s.commandLine, 2);
}

// "qm_work_" + start time + "_" + process id, and ".2", ".3", ... after it when that name is taken.
std::string WorkLogName(TDateTime startTime, int attempt) {
    std::string name =
        "qm_work_" + FormatDateTime("yyyy.mm.dd - hh.nn.ss", startTime) + "_" + std::to_string(::getpid());
    if (attempt > 0) name += "." + std::to_string(attempt + 1);
    return name + ".log";
}

// Opens the work log for appending; the first successful open creates a file of its own.
int OpenWorkLogLocked(LogState& s) {
    constexpr int kMaxClaims = 1000;
    if (s.fileName.empty()) s.fileName = WorkLogName(s.startTime, s.claimAttempt);
    if (s.fileClaimed)
        return ::open((s.dir / s.fileName).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    while (s.claimAttempt < kMaxClaims) {
        const int fd =
            ::open((s.dir / s.fileName).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            s.fileClaimed = true;
            return fd;
        }
        if (errno != EEXIST) return -1;
        s.fileName = WorkLogName(s.startTime, ++s.claimAttempt);
    }
    return -1;
}

// Moves at most one flush worth of staged bytes; returns how many reached the file.
size_t FlushLocked(LogState& s) {
    if (s.disabled || !s.staging) return 0;
    if (s.fileName.empty()) s.fileName = WorkLogName(s.startTime, s.claimAttempt);
    const size_t n = std::min(s.staging->GetDataSize(), kWorkLogFlushLimit);
    if (n == 0) return 0;
    std::error_code ec;
    std::filesystem::create_directories(s.dir, ec);
    const int fd = OpenWorkLogLocked(s);
    if (fd < 0) return 0;
    s.scratch.resize(n);
    const size_t peeked = s.staging->ReadData(s.scratch.data(), n, false);
    size_t done = 0;
    while (done < peeked) {
        const ssize_t w = ::write(fd, s.scratch.data() + done, peeked - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += static_cast<size_t>(w);
    }
    ::close(fd);
    s.staging->ReadMarkermove(done);
    return done;
}

std::string_view BaseName(const char* file) {
    if (file == nullptr) return {};
    std::string_view f(file);
    const size_t slash = f.find_last_of("/\\");
    return slash == std::string_view::npos ? f : f.substr(slash + 1);
}

// Appends one line to Error.log; false when the file cannot be opened or written.
bool AppendErrorLog(const std::filesystem::path& dir, const std::string& line) {
    const std::vector<uint8_t> bytes = Utf8ToUtf16LeBytes(line + "\r\n");
    std::lock_guard lk(State().errorMutex);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const int fd = ::open((dir / "Error.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += static_cast<size_t>(w);
    }
    ::close(fd);
    return done == bytes.size();
}

}  // namespace

void InitLogs(const LogConfig& config) {
    auto& s = State();
    std::lock_guard lk(s.m);
    const std::filesystem::path dir = config.workLogDir.empty() ? DefaultLogDir() : config.workLogDir;
    // A file of its own is claimed again in another folder.
    if (dir != s.dir) s.fileClaimed = false;
    s.dir = dir;
    s.commandLine = config.commandLine;
    s.configured = true;
    if (config.companion) s.disabled = true;  // for good: nothing turns it back on
    if (!s.initialised) {
        try {
            InitLocked(s);
            FlushLocked(s);
        } catch (...) {
            // Logging never throws into its callers.
        }
    }
}

void ResetLogsForTest() {
    auto& s = State();
    {
        std::lock_guard lk(s.m);
        s.configured = s.initialised = s.disabled = false;
        s.dir.clear();
        s.commandLine.clear();
        s.fileName.clear();
        s.fileClaimed = false;
        s.claimAttempt = 0;
        s.staging.reset();
        s.scratch.clear();
    }
    std::lock_guard lk(s.settingsMutex);
    s.versionText.clear();
    s.errorBox = StderrErrorBox;
    s.errorBoxClock = SteadyNow;
    s.lastErrorBox.reset();
}

bool WorkLogEnabled() {
    auto& s = State();
    std::lock_guard lk(s.m);
    return !s.disabled;
}

size_t StagedWorkLogBytes() {
    auto& s = State();
    std::lock_guard lk(s.m);
    return s.staging ? s.staging->GetDataSize() : 0;
}

void WorkLog(std::string_view text, int flags) {
    auto& s = State();
    std::lock_guard lk(s.m);
    try {
        InitLocked(s);
        if (s.disabled) return;
        StageLocked(s, text, flags);
        FlushLocked(s);
    } catch (...) {
        // Logging never throws into its callers.
    }
}

void FlushWorkLog() {
    auto& s = State();
    std::lock_guard lk(s.m);
    try {
        InitLocked(s);
        FlushLocked(s);
    } catch (...) {
    }
}

std::vector<uint8_t> LoadWorkLog() {
    auto& s = State();
    std::filesystem::path file;
    {
        std::lock_guard lk(s.m);
        try {
            InitLocked(s);
            if (s.disabled) return {};
            while (FlushLocked(s) > 0) {
            }
        } catch (...) {
        }
        if (s.fileName.empty()) return {};
        file = s.dir / s.fileName;
    }
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        try {
            return ReadFileBytes(file);
        } catch (const std::exception&) {
            // Busy or not there yet: try again.
        }
    }
    return {};
}

std::filesystem::path WorkLogFileName() {
    auto& s = State();
    std::lock_guard lk(s.m);
    return s.fileName.empty() ? std::filesystem::path() : s.dir / s.fileName;
}

std::filesystem::path ErrorLogFileName() {
    auto& s = State();
    std::lock_guard lk(s.m);
    return (s.configured ? s.dir : DefaultLogDir()) / "Error.log";
}

void SetVersionText(std::string versionText) {
    auto& s = State();
    std::lock_guard lk(s.settingsMutex);
    s.versionText = std::move(versionText);
}

std::string GetVersionText() {
    auto& s = State();
    std::lock_guard lk(s.settingsMutex);
    return s.versionText;
}

void SetErrorBoxHandler(std::function<void(const std::string& caption, const std::string& text)> handler) {
    auto& s = State();
    std::lock_guard lk(s.settingsMutex);
    s.errorBox = handler ? std::move(handler) : ErrorBox(StderrErrorBox);
}

void SetErrorBoxClock(std::function<std::chrono::steady_clock::time_point()> clock) {
    auto& s = State();
    std::lock_guard lk(s.settingsMutex);
    s.errorBoxClock = clock ? std::move(clock) : ErrorBoxClock(SteadyNow);
}

void ReportAssertion(std::string_view message, const char* file, int line, const void* address) {
    try {
        const std::string text = fmt::format(
            "[QMet {}, RELEASE] Error \"{}\" at address 0x{:08x} in file {}, line {}.", GetVersionText(),
            message, reinterpret_cast<uintptr_t>(address), BaseName(file), line);
        WorkLog("Assertion: " + text, 2);
        if (message.find("Work::") != std::string_view::npos) {
            WorkLog(message, 2);
            return;
        }
        const std::string errorLine = FormatDateTime("dd.mm.yyyy hh:nn:ss.zzz >>", NowLocal()) + " " + text;
        if (AppendErrorLog(ErrorLogFileName().parent_path(), errorLine)) return;
        ErrorBox box;
        {
            auto& s = State();
            std::lock_guard lk(s.settingsMutex);
            // A folder that stays unwritable fails every report: one box a minute is enough to tell.
            const auto now = s.errorBoxClock();
            if (s.lastErrorBox && now - *s.lastErrorBox < kErrorBoxInterval) return;
            s.lastErrorBox = now;
            box = s.errorBox;
        }
        box("Error", errorLine);
    } catch (...) {
        // The handler is the last resort: it must never throw into the code that reported.
    }
}

}  // namespace qm
