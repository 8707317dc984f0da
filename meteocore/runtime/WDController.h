// TWDController: the watchdog of the workstation. It keeps a companion process fed with the flight's
// state each second, writes the two alternating recovery files, and takes a crashed flight over.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meteocore/base/DateTime.h"
#include "meteocore/runtime/RecoveryFile.h"

namespace qm {

class TSimpleThread;
class LocalSocketConnection;

// What the watchdog protects. The workstation hands it snapshots and takes recovered records back.
class IRecoverySubject {
  public:
    virtual ~IRecoverySubject() = default;
    // The flight's records when anything changed since the last call, nothing otherwise. Watchdog thread.
    virtual std::optional<std::vector<TRecordData>> SnapshotIfChanged(std::string_view guiPanel) = 0;
    // Applies recovered records in order; returns the interface page name they carried ("" for none).
    // A record that does not parse is reported and skipped.
    virtual std::string ApplyRecords(const std::vector<TRecordData>& records) = 0;
    // Applies the recovered receiver settings when the receiver is connected; true when applied.
    virtual bool ApplyReceiverSettings() = 0;
};

struct TWDControllerEnv {
    IRecoverySubject* Subject = nullptr;        // required
    std::filesystem::path Folder;               // where recovery0.dat and recovery1.dat live
    std::function<int64_t()> RecoveryInterval;  // "recovery.timeinterval": files every N snapshots (>= 2)
    std::function<bool()> Compress;             // "recovery.compress"
    const IClock* Clock = nullptr;              // the write time of the files; system clock when null
    // The process's parameters, program first: "-RECOVERY -WDID id" is read from them, and the rest
    // is handed to a recovery instance.
    std::vector<std::string> CommandLine;
    std::filesystem::path Executable;  // run as the companion and as the recovery instance
    bool CheckRecoveryMode = false;
    std::chrono::milliseconds SnapshotPeriod{1000};
    std::chrono::milliseconds HandoverTimeout{10000};
    bool StartCompanion = true;  // false: files only (tests of the files)
};

// The companion's parameters after the program: "-$APP WD -HostWnd <pid> -- <the host's parameters>".
std::vector<std::string> CompanionArguments(int64_t hostPid, const std::vector<std::string>& hostCommandLine);
// The host's parameters without a leading "-RECOVERY -WDID id" (and without the program).
std::vector<std::string> PassedOnParameters(const std::vector<std::string>& commandLine);

class TWDController {
  public:
    // Reads the recovery files, takes over from the companion named by "-RECOVERY -WDID", and starts
    // the watchdog thread unless this is a "-CHECKRECOVERY" start that found nothing to restore.
    explicit TWDController(TWDControllerEnv env);
    // Ends the thread (the companion ends with it) and deletes the recovery files, unless the process
    // is ending abnormally (KeepForRecovery).
    ~TWDController();
    TWDController(const TWDController&) = delete;
    TWDController& operator=(const TWDController&) = delete;

    bool isRecovered() const { return FisRecovered.load(); }
    void SetisRecovered(bool value) { FisRecovered.store(value); }
    std::string GetGUIPanel() const;
    void SetGUIPanel(std::string_view value);
    // The process is ending abnormally: the files stay and the companion is not told goodbye, so the
    // flight is resumed.
    void KeepForRecovery() { keep_ = true; }
    // What reading the files found (for the work log and tests).
    const TRecoveryLoad& LoadResult() const { return load_; }
    bool ThreadStarted() const { return WDThread != nullptr; }
    // Process id of the running companion, 0 when there is none.
    int CompanionPid() const { return companionPid_.load(); }
    // The receiver settings were applied this many times since the recovery.
    int32_t TunerRecoveryCount() const { return FTunerNeedRecoveryCntr.load(); }

    // One pass of the thread: snapshot, send, files every N passes, receiver settings. Public for tests
    // that drive the watchdog without its thread.
    void SnapshotPass();
    // Writes the next recovery file from the latest records.
    void RecordRecoveryData();

  private:
    void LoadRecoveryFiles();
    void TakeOverFromCompanion(int64_t wdid);
    uint32_t Run(std::atomic<bool>& running);
    void EnsureCompanion();
    void EndCompanion(bool normal);
    void SendAllToCompanion();
    TDateTime now() const;

    TWDControllerEnv env_;
    TRecoveryLoad load_;
    std::unique_ptr<TSimpleThread> WDThread;
    std::atomic<bool> FisRecovered{false};
    std::atomic<bool> isRecovering{false};
    mutable std::mutex panelMutex_;
    std::string FGUIPanelName;
    // Touched by the watchdog thread only (or before it starts).
    std::vector<TRecordData> DataForRecords;
    int32_t TMRC = 0;
    int32_t WRTT = 1;  // the first file written is recovery0.dat
    bool fileDue_ = false;
    std::atomic<bool> FTunerNeedRecoveryFlag{false};
    std::atomic<int32_t> FTunerNeedRecoveryCntr{0};
    std::unique_ptr<LocalSocketConnection> companion_;
    std::atomic<int> companionPid_{0};
    std::chrono::steady_clock::time_point companionStarted_{};
    int companionStarts_ = 0;
    std::atomic<bool> keep_{false};
};

// The watchdog companion ("-$APP WD"): keeps the host's latest snapshot; when the host dies without
// saying goodbye, starts a recovery instance and hands it the records. Returns the exit code.
int RunWatchdogCompanion(const std::vector<std::string>& commandLine,
                         const std::filesystem::path& executable);

// Starts a program with an argument vector (no shell); returns its process id, or -1.
int SpawnProgram(const std::filesystem::path& executable, const std::vector<std::string>& args);

}  // namespace qm
