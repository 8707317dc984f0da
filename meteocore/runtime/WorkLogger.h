// TWorkLogger: the recording log of everything the hardware layer delivers (".qmsl" files) and its
// replay at the recorded pace.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "meteocore/base/DateTime.h"
#include "meteocore/runtime/TickClock.h"
#include "meteocore/runtime/TrackedLock.h"
#include "meteocore/runtime/UBuffer.h"
#include "meteocore/runtime/WorkLogRecords.h"

namespace qm {

class TSimpleThread;

// The replay lock's id in the lock trace.
inline constexpr int kReplayLockId = 23;
// Capacity of the ring buffer between the producers and the writer.
inline constexpr size_t kWorkLogBufferBytes = 16777216;

// The settings the recorder reads while it works; start-up adapts the options store to it.
class IWorkLoggerSettings {
  public:
    virtual ~IWorkLoggerSettings() = default;
    virtual bool TelemetryCompress() const = 0;   // "qmsl.telem.compress"
    virtual bool FftDecim() const = 0;            // "qmsl.spectr.decim"
    virtual uint32_t FftDecimStepMs() const = 0;  // "qmsl.spectr.decstep"
    virtual bool RotationEnabled() const = 0;     // "qmsl.rotation.en"
    virtual uint32_t RotationSizeMb() const = 0;  // "qmsl.rotation.size"
    virtual double RotationDays() const = 0;      // "qmsl.rotation.days"
    virtual bool DeleteIfNoStart() const = 0;     // "WorkLog.DeleteIfnoStart"
    virtual std::string RootDir() const = 0;      // "WorkLog.RootDir" as stored
    virtual void StoreRootDir(const std::string& dir) = 0;
    virtual uint32_t LogSet() const = 0;  // "wlogging"
    virtual void StoreLogSet(uint32_t set) = 0;
};

// Settings held in memory with the defaults of the options: for tests and tools.
class TWorkLoggerSettings final : public IWorkLoggerSettings {
  public:
    std::atomic<bool> telemetryCompress{false}, fftDecim{false}, rotationEnabled{true}, deleteIfNoStart{true};
    std::atomic<uint32_t> fftDecimStepMs{2000}, rotationSizeMb{5000}, logSet{0};
    std::atomic<double> rotationDays{365};
    std::string rootDir = "./systemlogs/";

    bool TelemetryCompress() const override { return telemetryCompress; }
    bool FftDecim() const override { return fftDecim; }
    uint32_t FftDecimStepMs() const override { return fftDecimStepMs; }
    bool RotationEnabled() const override { return rotationEnabled; }
    uint32_t RotationSizeMb() const override { return rotationSizeMb; }
    double RotationDays() const override { return rotationDays; }
    bool DeleteIfNoStart() const override { return deleteIfNoStart; }
    std::string RootDir() const override {
        std::lock_guard lk(m_);
        return rootDir;
    }
    void StoreRootDir(const std::string& dir) override {
        std::lock_guard lk(m_);
        rootDir = dir;
    }
    uint32_t LogSet() const override { return logSet; }
    void StoreLogSet(uint32_t set) override { logSet = set; }

  private:
    mutable std::mutex m_;
};

// One action button of the replay notification.
struct TReplayNoticeAction {
    std::string Caption;
    std::function<void()> Run;
};

// The replay's one notification; start-up adapts the notification manager to it. Never called with
// the replay lock held, so an action may call back into the recorder.
class IReplayNotices {
  public:
    virtual ~IReplayNotices() = default;
    // Shows the notification, or changes the one shown.
    virtual void ShowReplayNotice(const std::string& caption, const std::string& text,
                                  const std::string& icon, int32_t priority) = 0;
    virtual void SetReplayActions(std::vector<TReplayNoticeAction> actions) = 0;
    virtual void CloseReplayNotice() = 0;
};

struct TWorkLoggerEnv {
    IWorkLoggerSettings* Settings = nullptr;  // required
    const IClock* Clock = nullptr;            // local time of file names and the system record
    ITickClock* Ticks = nullptr;              // record times and the replay pace; steady when null
    // Where recordings go when "WorkLog.RootDir" is empty or unusable (the data root's "systemlogs").
    std::filesystem::path FallbackRootDir;
    // The work text logs rotated with the recordings (none when empty).
    std::filesystem::path WorkLogsDir;
};

// The replay's position for the simulator panel.
struct TReplayPosition {
    int64_t Index = 0;  // next record to play
    int64_t Count = 0;  // records indexed
    double Ticks = 0;   // the replay clock on the recording's time axis (ms)
    double Speed = 1;
    bool Unpaced = false;
    double LoadProgress = 0;
    bool Loaded = false;
    bool Finished = false;  // every record played
    int64_t LastTicks = 0;  // Ticks of the last record
};

class TWorkLogger {
  public:
    // Create: opens the first recording file in the folder of "WorkLog.RootDir" and starts the
    // rotation pass when it is enabled.
    explicit TWorkLogger(TWorkLoggerEnv env);
    // Destroy: Shutdown, then frees the rest.
    ~TWorkLogger();
    TWorkLogger(const TWorkLogger&) = delete;
    TWorkLogger& operator=(const TWorkLogger&) = delete;

    // Starts the writer and simulator threads.
    void BeginWork();
    // Stops the threads, writes every queued record (the tail at exit) and finishes the file. Once.
    void Shutdown();

    // Queues one record; never blocks on the disk. Telemetry (20) is packed to bits when the setting
    // says so, spectrum frames (22) are thinned. Nothing is logged while no file is open.
    void LogData(const void* Data, size_t Size, uint8_t type);
    void SystemInfo();
    void WriteStartData(const TWLFlightStartData& d);
    // Writes what is queued now and flushes the file (the caller waits for the disk).
    void Flush();
    // Closes the current file, keeping it only when it earned it (a flight or the setting off).
    void FinalizeHDDStream();
    // Applies a "WorkLog.RootDir" value: finishes the current file and opens a new one there.
    void ApplyRootDir(const std::string& stored);
    std::filesystem::path CurrentFile() const;
    // The record types written to the current file, bit per type.
    uint32_t WrittenSet() const { return WrittenSet_.load(); }

    // The files the rotation pass deleted; waits for the pass to end.
    std::vector<std::filesystem::path> WaitRotationDone();

    uint32_t LogSet() const { return env_.Settings->LogSet(); }
    void SetLogSet(uint32_t set) { env_.Settings->StoreLogSet(set); }

    // ---- replay ----
    void SetReplayTarget(IWorkLogReplayTarget* target) { target_.store(target); }
    void SetNotices(IReplayNotices* notices) { notices_.store(notices); }
    // Starts replaying a recording; an empty name stops the replay.
    void SelectSimulatorFile(const std::filesystem::path& FileName);
    // Applies the loaded recording's first flight-start record; false when there is none.
    bool SimLoadStartParamsData(const std::function<void(const TWLFlightStartData&)>& apply);
    bool SimulationActive() const { return SimulationActive_.load(); }
    // Called on the simulator thread once a recording is indexed and before its first record plays,
    // with no lock held (the flight-start values go to the collector there).
    void SetOnReplayLoaded(std::function<void()> hook);
    TReplayPosition ReplayPosition();
    void SetReplaySpeed(double speed);
    // Plays the records back to back without the recording's pace; the receiver of the records paces
    // the replay by taking its time. Off again: the replay goes on at its speed from where it is.
    void SetReplayUnpaced(bool unpaced);
    // Moves the replay to a record (the panel's position bar).
    void SeekReplay(int64_t index);

  private:
    struct TSimulCtrlrec {
        std::shared_ptr<IRecordingSource> Stream;
        uint64_t Generation = 0;
        int64_t Count = 0;
        int64_t index = 0;
        int64_t handedOver = 0;  // records up to here have reached the hardware layer
        double Ticks = 0;
        int64_t LastTisk = 0;
        double speed = 1.0;
        bool unpaced = false;
        bool isLoaded = false;
        std::vector<TWorkLogIndexEntry> Records;
        double LoadProgress = 0;
    };
    struct TQueuedReplayRecord {
        uint8_t Type = 0;
        int32_t UnzipLen = 0;
        std::vector<uint8_t> Body;
    };

    void Enqueue(const void* data, size_t size, uint8_t type);
    void OpenNewFile(const std::filesystem::path& folder);
    void FinalizeLocked();
    // Takes one record off the buffer and writes it; false when no whole record is waiting.
    bool WriteOneRecord();
    bool WriteOneRecordLocked();
    void DrainBuffer();
    void WriterLoop(std::atomic<bool>& running);
    void SimulatorLoop(std::atomic<bool>& running);
    // One replay step; the real-time wait before the next, or -1 when idle.
    int64_t SimulatorStep(bool& noticeShown, bool& actionsShown, bool& finishNoticeShown);
    void RunRotation();
    IReplayNotices* Notices() { return notices_.load(); }

    TWorkLoggerEnv env_;
    ITickClock& ticks_;
    const int64_t FStartTick;
    TUBuffer Writebuffer{kWorkLogBufferBytes};

    // The replay lock: file changes, the writer's file access, replay state.
    TTrackedSection simCs_;
    std::FILE* HDDStream = nullptr;
    std::filesystem::path hddPath_;
    std::atomic<bool> fileOpen_{false};
    std::atomic<uint32_t> WrittenSet_{0};
    TSimulCtrlrec sim;

    // One consumer at a time: the writer thread, or a caller draining the buffer.
    std::mutex consumerMutex_;
    std::vector<uint8_t> HddWRBuf;

    std::mutex packMutex_;
    TTelemetryBitPacker packer_;
    int64_t fft_decim_lstk = 0;
    bool fftRecorded_ = false;
    std::atomic<bool> overflowReported_{false};

    std::mutex wakeMutex_;
    std::condition_variable writerCv_;
    std::condition_variable simCv_;
    bool writerWake_ = false;
    bool simWake_ = false;
    std::atomic<bool> stopThreads_{false};

    std::atomic<IWorkLogReplayTarget*> target_{nullptr};
    std::atomic<IReplayNotices*> notices_{nullptr};
    std::mutex loadedHookMutex_;
    std::function<void()> onReplayLoaded_;
    std::atomic<bool> SimulationActive_{false};

    std::mutex rotationMutex_;
    std::vector<std::filesystem::path> FindedLogs;

    std::unique_ptr<TSimpleThread> Thread;   // "TWorkLogger.WorkLogWriter"
    std::unique_ptr<TSimpleThread> SThread;  // "TWorkLogger.SimulatorThread"
    std::unique_ptr<TSimpleThread> RThread;  // "Rotation logs scan"
    bool shutDown_ = false;
};

}  // namespace qm
