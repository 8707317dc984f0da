// The main routine of the workstation: one-shot jobs, the single-instance lock, the long-lived objects
// in their creation order, the message loop and the shutdown order.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "app/AppHost.h"
#include "app/InstanceLock.h"
#include "meteocore/base/DateTime.h"

namespace qm {

class TOptions;
class TOptionsRecords;
class TThreadWatchArray;
class TThreadWatchSampler;
class LocalSocketServer;
class TWGS84EGMCorrector;
class TWindLayerPerformer;
class TQMETNotifyManager;
class TSoundController;
class TFilesMasksController;
class TMeteoDataCollector;
class TCollectorFormatSource;
class TFlyArchiveClass;
class TWorkstationPeers;
class TCollectorQmdfLink;

// The logical socket name by which a running instance of this data root is asked to come forward.
std::string RaiseSocketName();
// The text shown when the lock is held but no running instance answers.
extern const char* const kLockFileErrorText;

class QMeteoApplication {
  public:
    QMeteoApplication(IAppHost& host, const IClock& clock, ISystemClockSetter& clockSetter);
    ~QMeteoApplication();
    QMeteoApplication(const QMeteoApplication&) = delete;
    QMeteoApplication& operator=(const QMeteoApplication&) = delete;

    // Runs the main routine on the main thread; returns the process exit code (777 after a one-shot job).
    int RunMainRoutine();

  private:
    int ExportSettings(const std::filesystem::path& startDir);
    bool AskRunningInstanceForward();
    void StartRaiseServer();
    void UpdateRunList();
    bool InitiateDataFileOpen(const std::filesystem::path& file);
    // Creates the long-lived objects in their order; false when one whose failure stops the process failed.
    bool CreateObjects();
    void StopWorkers();
    void FreeObjects();

    IAppHost& host_;
    const IClock& clock_;
    ISystemClockSetter& clockSetter_;
    InstanceLock lock_;
    std::unique_ptr<TOptions> options_;
    std::unique_ptr<TOptionsRecords> optionsRecords_;
    std::unique_ptr<TThreadWatchArray> threadWatch_;
    std::unique_ptr<TThreadWatchSampler> loadSampler_;
    std::unique_ptr<TQMETNotifyManager> notifications_;
    std::unique_ptr<TWindLayerPerformer> windLayers_;
    std::unique_ptr<TSoundController> sounds_;
    std::unique_ptr<TMeteoDataCollector> collector_;
    std::unique_ptr<TCollectorFormatSource> collectorSource_;
    std::unique_ptr<TWorkstationPeers> peers_;
    std::unique_ptr<TCollectorQmdfLink> qmdfLink_;
    std::unique_ptr<TFlyArchiveClass> archive_;
    std::unique_ptr<TFilesMasksController> masks_;
    std::unique_ptr<TWGS84EGMCorrector> geoid_;
    std::unique_ptr<LocalSocketServer> raiseServer_;
    bool windowCreated_ = false;
    bool stopAtOnce_ = false;
};

}  // namespace qm
