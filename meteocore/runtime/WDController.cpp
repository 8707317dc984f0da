// The watchdog controller on the workstation's side: snapshots, the companion and the recovery files.
#include "meteocore/runtime/WDController.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "meteocore/base/AtomicFile.h"
#include "meteocore/base/ByteStream.h"
#include "meteocore/base/Utf16.h"
#include "meteocore/runtime/LocalSocket.h"
#include "meteocore/runtime/Log.h"
#include "meteocore/runtime/ProcessFlags.h"
#include "meteocore/runtime/SimpleThread.h"
#include "meteocore/runtime/WDProtocol.h"

// Passed to posix_spawn so that each child inherits this process's environment.
extern char** environ;

namespace qm {

namespace {

constexpr auto kSendTimeout = std::chrono::milliseconds(5000);
constexpr auto kConnectAttempt = std::chrono::milliseconds(50);
// A companion that does not answer this long after its start is replaced.
constexpr auto kCompanionConnectGrace = std::chrono::milliseconds(5000);
// The receiver settings are applied this many times once the receiver is connected.
constexpr int32_t kTunerApplications = 6;

// WNOHANG makes this a non-blocking check; it is true only when the child has exited and is reaped
// by this call, and false while it runs or once it is already reaped.
bool ChildEnded(int pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

// argv[0] is the executable path; ptrs points into argv's strings, which must outlive posix_spawn.
// posix_spawn does no PATH search, so the path must name the file.
int SpawnProgram(const std::filesystem::path& executable, const std::vector<std::string>& args) {
    std::vector<std::string> argv;
    argv.push_back(executable.string());
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> ptrs;
    for (std::string& a : argv) ptrs.push_back(a.data());
    ptrs.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, executable.c_str(), nullptr, nullptr, ptrs.data(), environ) != 0) return -1;
    return pid;
}

// Example: {"prog","-RECOVERY","-WDID","42","-x"} gives {"-x"}. The strip keeps a recovery
// instance that crashes in turn from nesting the switch; an empty command line gives an empty
// result.
std::vector<std::string> PassedOnParameters(const std::vector<std::string>& commandLine) {
    std::vector<std::string> rest(commandLine.size() > 1 ? commandLine.begin() + 1 : commandLine.end(),
                                  commandLine.end());
    if (rest.size() >= 3 && rest[0] == "-RECOVERY" && rest[1] == "-WDID")
        rest.erase(rest.begin(), rest.begin() + 3);
    return rest;
}

std::vector<std::string> CompanionArguments(int64_t hostPid,
                                            const std::vector<std::string>& hostCommandLine) {
    std::vector<std::string> args{"-$APP", "WD", "-HostWnd", std::to_string(hostPid), "--"};
    for (std::string& p : PassedOnParameters(hostCommandLine)) args.push_back(std::move(p));
    return args;
}

// The files are read first and the companion's records are applied after them, so the newer state
// wins.
TWDController::TWDController(TWDControllerEnv env) : env_(std::move(env)) {
    LoadRecoveryFiles();
    const auto& cl = env_.CommandLine;
    // At least four entries are needed for program, -RECOVERY, -WDID and an id; a missing or
    // non-numeric id gives -1, and no take-over is tried.
    if (cl.size() >= 4 && cl[1] == "-RECOVERY") {
        const auto it = std::find(cl.begin() + 2, cl.end(), std::string("-WDID"));
        const int64_t wdid = SwitchAsId(
            it != cl.end() && it + 1 != cl.end() ? std::optional<std::string>(*(it + 1)) : std::nullopt);
        if (wdid > 0) TakeOverFromCompanion(wdid);
    }
    if (env_.CheckRecoveryMode && !isRecovered()) return;
    WDThread = TSimpleThread::CreateWT([this](std::atomic<bool>& running) { return Run(running); },
                                       "Watchdog process controller");
}

// The thread is stopped first so it no longer touches companion_; its Run already called
// EndCompanion, and the pid exchange there makes this second call harmless.
TWDController::~TWDController() {
    if (WDThread) {
        WDThread->Terminate();
        WDThread.reset();
    }
    EndCompanion(!keep_);
    if (!keep_) DeleteRecoveryFiles(env_.Folder);
}

std::string TWDController::GetGUIPanel() const {
    std::lock_guard lock(panelMutex_);
    return FGUIPanelName;
}

void TWDController::SetGUIPanel(std::string_view value) {
    std::lock_guard lock(panelMutex_);
    // Capped at 127 UTF-16 units.
    FGUIPanelName = CutToUtf16Units(value, 127);
}

TDateTime TWDController::now() const {
    return env_.Clock != nullptr ? env_.Clock->nowLocal() : NowLocal();
}

// Each refused file is logged by index; a snapshot with Time 0 counts as nothing to restore.
// Records without data are neither applied nor kept.
void TWDController::LoadRecoveryFiles() {
    load_ = LoadRecoveryPair(env_.Folder);
    for (int n = 0; n < 2; ++n)
        if (!load_.Refused[static_cast<size_t>(n)].empty())
            WorkLog("Work::Recovery file " + RecoveryFilePath(env_.Folder, n).filename().string() +
                    " refused: " + load_.Refused[static_cast<size_t>(n)]);
    if (!load_.Snapshot || load_.Snapshot->Time == 0) return;
    std::vector<TRecordData> withData;
    for (const TRecordData& r : load_.Snapshot->Records)
        if (!r.Data.empty()) withData.push_back(r);
    WorkLog("Work::Recovery: the flight is restored from " +
            RecoveryFilePath(env_.Folder, load_.FileIndex).filename().string());
    SetGUIPanel(env_.Subject->ApplyRecords(withData));
    for (TRecordData& r : withData) PutRecord(DataForRecords, r.Name, std::move(r.Data));
    // Makes SnapshotPass apply the receiver settings until kTunerApplications successes.
    FTunerNeedRecoveryFlag = true;
    FisRecovered = true;
}

// The companion's records are at most a second old: they go over what the files gave.
void TWDController::TakeOverFromCompanion(int64_t wdid) {
    auto conn = LocalSocketConnection::Connect(WatchdogSocketName(wdid), std::chrono::milliseconds(2000));
    if (!conn) {
        WorkLog("Work::Recovery: no watchdog companion " + std::to_string(wdid) + " to take the flight from");
        return;
    }
    // Set before the first send; it ends the receive loop when kWdAllSent arrives.
    isRecovering = true;
    if (!conn->Send(WdAnnounceFrame(static_cast<uint32_t>(::getpid())), kSendTimeout) ||
        !conn->Send(WdFrame(kWdSendAll), kSendTimeout)) {
        isRecovering = false;
        return;
    }
    std::vector<TRecordData> records;
    // One deadline covers the whole exchange, not each frame.
    const auto deadline = std::chrono::steady_clock::now() + env_.HandoverTimeout;
    while (isRecovering) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        Frame f;
        if (left.count() <= 0 ||
            conn->Receive(f, left, kWdMaxFrame) != LocalSocketConnection::Result::Received)
            break;
        try {
            const TWdMessage m = ParseWdFrame(f);
            // Records are only collected here and applied on kWdAllSent, so a hand-over cut short
            // leaves the state the files gave.
            if (m.Id == kWdKeptRecord) {
                TRecordData r = ParseWdRecord(m.Payload);
                PutRecord(records, r.Name, std::move(r.Data));
            } else if (m.Id == kWdAllSent) {
                isRecovering = false;
                SetGUIPanel(env_.Subject->ApplyRecords(records));
                for (TRecordData& r : records) PutRecord(DataForRecords, r.Name, std::move(r.Data));
                FTunerNeedRecoveryFlag = true;
                SetisRecovered(true);
                WorkLog("Work::Recovery: the flight is taken over from watchdog companion " +
                        std::to_string(wdid));
            }
        } catch (const std::exception& e) {
            WorkLog(std::string("Work::Recovery: companion message refused: ") + e.what());
        }
    }
    if (isRecovering) WorkLog("Work::Recovery: the companion's hand-over did not finish");
    isRecovering = false;
}

// A failing pass is logged and the loop goes on; it stops when AppTerminating is set, running
// turns false or WaitFor returns false.
uint32_t TWDController::Run(std::atomic<bool>& running) {
    running = true;
    while (running && !AppTerminating) {
        try {
            if (env_.StartCompanion) EnsureCompanion();
            SnapshotPass();
        } catch (const std::exception& e) {
            WorkLog(std::string("Work::Watchdog pass error: ") + e.what());
        }
        TSimpleThread* self = TSimpleThread::Current();
        if (self == nullptr || !self->WaitFor(env_.SnapshotPeriod)) break;
    }
    EndCompanion(!keep_);
    return 0;
}

// With pid 0 it spawns; with a pid and no connection it tries to connect each pass, killing the
// child after the grace time; with both it does nothing. A child that has exited is reaped and
// replaced.
void TWDController::EnsureCompanion() {
    int pid = companionPid_.load();
    if (pid > 0 && ChildEnded(pid)) {
        WorkLog("Work::Watchdog companion " + std::to_string(pid) + " ended; starting another");
        companion_.reset();
        companionPid_ = pid = 0;
    }
    if (pid > 0 && companion_) return;
    if (pid > 0) {
        // Started and not yet listening: try for a moment each pass, give up after the grace time.
        companion_ = LocalSocketConnection::Connect(WatchdogSocketName(pid), kConnectAttempt);
        if (companion_) {
            // A new connection is announced and then fed the whole current state at once, so a
            // fresh companion does not wait for the next change.
            if (!companion_->Send(WdAnnounceFrame(static_cast<uint32_t>(::getpid())), kSendTimeout))
                companion_.reset();
            else
                SendAllToCompanion();
            return;
        }
        if (std::chrono::steady_clock::now() - companionStarted_ > kCompanionConnectGrace) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            companionPid_ = 0;
        }
        return;
    }
    // A companion that keeps dying is restarted at most once every few seconds.
    if (companionStarts_ > 0 &&
        std::chrono::steady_clock::now() - companionStarted_ < std::chrono::seconds(3))
        return;
    pid = SpawnProgram(env_.Executable, CompanionArguments(::getpid(), env_.CommandLine));
    companionStarted_ = std::chrono::steady_clock::now();
    ++companionStarts_;
    if (pid <= 0) {
        WorkLog("Work::Watchdog companion could not be started");
        return;
    }
    companionPid_ = pid;
    // The recursive call takes the pid > 0 branch and returns, so it goes at most one level deep.
    companion_ = nullptr;
    EnsureCompanion();
}

void TWDController::SendAllToCompanion() {
    // With no records nothing is sent, not even kWdSnapshotDone.
    if (!companion_ || DataForRecords.empty()) return;
    bool ok = true;
    for (const TRecordData& r : DataForRecords)
        ok = ok && companion_->Send(WdRecordFrame(kWdKeepRecord, r), kSendTimeout);
    ok = ok && companion_->Send(WdFrame(kWdSnapshotDone), kSendTimeout);
    // On any failure the connection is dropped, and the next EnsureCompanion tries to connect
    // again.
    if (!ok) companion_.reset();
}

void TWDController::EndCompanion(bool normal) {
    // exchange makes a second call (destructor after Run) skip the pid handling.
    const int pid = companionPid_.exchange(0);
    if (companion_ && normal) companion_->Send(WdFrame(kWdNormalExit), std::chrono::milliseconds(500));
    companion_.reset();
    if (pid <= 0) return;
    // Left running, it takes the end of the stream for the host's death and resumes the flight.
    if (!normal) return;
    // The companion ends by itself on the goodbye or the end of the stream; it is not left behind.
    for (int i = 0; i < 200; ++i) {
        // Waits at most 200 × 10 ms = 2 s before killing.
        if (ChildEnded(pid)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

void TWDController::SnapshotPass() {
    // Changed records are merged by name into DataForRecords, which each send and file carries
    // whole.
    if (auto records = env_.Subject->SnapshotIfChanged(GetGUIPanel())) {
        for (TRecordData& r : *records) PutRecord(DataForRecords, r.Name, std::move(r.Data));
        fileDue_ = true;
        SendAllToCompanion();
    }
    ++TMRC;
    // At least 2; without a setting it is 4. With 4, files are due on passes 4, 8, 12, … and
    // written only if a snapshot changed since the last file.
    const int64_t interval = std::max<int64_t>(2, env_.RecoveryInterval ? env_.RecoveryInterval() : 4);
    if (TMRC % interval == 0 && fileDue_) {
        RecordRecoveryData();
        fileDue_ = false;
    }
    if (isRecovered() && FTunerNeedRecoveryFlag) {
        try {
            // The counter rises only when the settings were applied; an exception leaves the flag
            // set, so the next pass tries again.
            if (env_.Subject->ApplyReceiverSettings() && ++FTunerNeedRecoveryCntr >= kTunerApplications)
                FTunerNeedRecoveryFlag = false;
        } catch (const std::exception& e) {
            WorkLog(std::string("Work::Recovery: receiver settings not applied: ") + e.what());
        }
    }
}

void TWDController::RecordRecoveryData() {
    // WRTT starts at 1, so the files go 0, 1, 0, 1, …
    const int n = (WRTT + 1) % 2;
    WRTT = n;
    try {
        TRecoverySnapshot s;
        // A non-zero time is what LoadRecoveryFiles takes as a state worth restoring.
        s.Time = now();
        s.Records = DataForRecords;
        const bool compress = env_.Compress && env_.Compress();
        WriteFileAtomic(RecoveryFilePath(env_.Folder, n), EncodeRecoveryFile(s, compress));
    } catch (const std::exception& e) {
        // A file that cannot be written is skipped; the other one still holds an older state.
        WorkLog(std::string("Work::Recovery file not written: ") + e.what());
    }
}

}  // namespace qm
