// The main routine of the workstation: one-shot jobs, the single-instance lock, the long-lived objects
// in their creation order, the message loop and the shutdown order.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/AppHost.h"
#include "app/InstanceLock.h"
#include "app/StartupSteps.h"
#include "meteocore/base/DateTime.h"

namespace qm {

class TOptions;
class TOptionsRecords;
class TStoreFlightOptionOverrides;
class TThreadWatchArray;
class TThreadWatchSampler;
class LocalSocketServer;
class TWGS84EGMCorrector;
class TWindLayerPerformer;
class TQMETNotifyManager;
class TSoundController;
class TFilesMasksController;
class TFormatController;
class TMailSenderController;
class IFlightMail;
class TMeteoDataCollector;
class TCollectorFormatSource;
class TFlyArchiveClass;
class TWorkstationPeers;
class TCollectorQmdfLink;
class TSharedRecordsProcessor;
class TDetailLog;
class TWorkLogOptions;
class TWorkLogger;
class TReplayNotices;
class THardwareSourceRegistry;
class THardwareController;
class TCollectorDecoderLink;
class TDataDecoderLinein;
class TScriptedSounding;
class TWDController;
class TRecoveryLink;
class TSoundingWorkflow;
class TReferenceDataList;
class TUnattendedPrompt;
struct TMeteoRecordsEnv;

// The logical socket name by which a running instance of this data root is asked to come forward.
std::string RaiseSocketName();
// The text shown when the lock is held but no running instance answers.
extern const char* const kLockFileErrorText;

// The composition root: it makes every long-lived object, hands each what it calls, and frees them.
class QMeteoApplication {
  public:
    QMeteoApplication(IAppHost& host, const IClock& clock, ISystemClockSetter& clockSetter);
    ~QMeteoApplication();
    QMeteoApplication(const QMeteoApplication&) = delete;
    QMeteoApplication& operator=(const QMeteoApplication&) = delete;

    // Runs the main routine on the main thread; returns the process exit code (777 after a one-shot job).
    int RunMainRoutine();

    // Called on the main thread once everything is up, just before the message loop runs; lets a
    // scripted run drive the assembled workstation.
    void SetStartedHook(std::function<void(QMeteoApplication&)> hook) { startedHook_ = std::move(hook); }
    // The program the watchdog runs as its companion and as a recovery instance; none (a workstation
    // assembled inside another program, as tests do): recovery files only, no companion.
    void SetCompanionProgram(std::filesystem::path program) { companionProgram_ = std::move(program); }

    // The objects made, for the started hook (null before their step and after shutdown).
    TOptions* Options() const { return options_.get(); }
    TMeteoDataCollector* Collector() const { return collector_.get(); }
    TFormatController* Formats() const { return formats_.get(); }
    // The mail sender (queues, letters, the worker); the sounding workflow takes it as IFlightMail.
    TMailSenderController* MailSender() const { return mailSender_.get(); }
    IFlightMail* FlightMail() const;
    TFlyArchiveClass* Archive() const { return archive_.get(); }
    TWorkLogger* Recorder() const { return workLogger_.get(); }
    THardwareController* Hardware() const { return hardware_.get(); }
    TDataDecoderLinein* Decoder() const { return decoder_.get(); }
    TWDController* Watchdog() const { return watchdog_.get(); }
    TSoundingWorkflow* Workflow() const { return workflow_.get(); }
    TReferenceDataList* RefData() const { return refData_.get(); }
    // Where hardware source classes register; the controller chooses among them at its step.
    THardwareSourceRegistry& HardwareSources() const { return *hwRegistry_; }
    IAppHost& Host() const { return host_; }

  private:
    int ExportSettings(const std::filesystem::path& startDir);
    bool AskRunningInstanceForward();
    void StartRaiseServer();
    void UpdateRunList();
    bool InitiateDataFileOpen(const std::filesystem::path& file);
    // Makes the long-lived objects in their order; false when one whose failure stops the process failed.
    bool CreateObjects();
    bool Create(TStartupStep step);
    void CreateCollector();
    void CreateMailSender();
    void CreateDecoder();
    void CreateWatchdog();
    // A recording named on the command line: its pace ("-replayspeed N", "max": as fast as the decoder
    // takes it), the scripted operator ("-demo"), then the replay.
    void StartReplay(const std::filesystem::path& file, bool noGui);
    // The sounding workflow and the reference tables, made just before the main window.
    void CreateWorkflow(bool noGui);
    // Hands the main window's sink, dialogs and notices to the objects that use them.
    void ConnectMainWindow();
    void StopWorkers();
    void FreeObjects();
    void Free(TShutdownStep step);

    IAppHost& host_;
    const IClock& clock_;
    ISystemClockSetter& clockSetter_;
    InstanceLock lock_;
    std::unique_ptr<TOptions> options_;
    std::unique_ptr<TOptionsRecords> optionsRecords_;
    std::unique_ptr<TStoreFlightOptionOverrides> flightOverrides_;
    std::unique_ptr<TDetailLog> detailLog_;
    std::unique_ptr<TThreadWatchArray> threadWatch_;
    std::unique_ptr<TThreadWatchSampler> loadSampler_;
    std::unique_ptr<TWorkLogOptions> workLogOptions_;
    std::unique_ptr<TWorkLogger> workLogger_;
    std::unique_ptr<TReplayNotices> replayNotices_;
    std::unique_ptr<TQMETNotifyManager> notifications_;
    std::unique_ptr<TWindLayerPerformer> windLayers_;
    std::unique_ptr<TSoundController> sounds_;
    std::unique_ptr<TWGS84EGMCorrector> geoid_;
    std::unique_ptr<TWorkstationPeers> peers_;
    std::unique_ptr<TMeteoRecordsEnv> collectorRecordsEnv_;
    std::unique_ptr<TSharedRecordsProcessor> outsideProcessor_;
    std::unique_ptr<TMeteoRecordsEnv> outsideRecordsEnv_;
    std::unique_ptr<TMeteoDataCollector> collector_;
    std::unique_ptr<TCollectorFormatSource> collectorSource_;
    std::unique_ptr<TCollectorQmdfLink> qmdfLink_;
    std::unique_ptr<TFormatController> formats_;
    std::unique_ptr<TFlyArchiveClass> archive_;
    std::unique_ptr<TFilesMasksController> masks_;
    // Made with the masks (the last step, when everything it reaches exists); freed first at shutdown.
    std::unique_ptr<TMailSenderController> mailSender_;
    std::unique_ptr<THardwareSourceRegistry> hwRegistry_;
    std::unique_ptr<THardwareController> hardware_;
    std::unique_ptr<TCollectorDecoderLink> decoderLink_;
    std::unique_ptr<TDataDecoderLinein> decoder_;
    std::unique_ptr<TScriptedSounding> scripted_;
    std::unique_ptr<TRecoveryLink> recoveryLink_;
    std::unique_ptr<TWDController> watchdog_;
    std::unique_ptr<TReferenceDataList> refData_;
    std::unique_ptr<TSoundingWorkflow> workflow_;
    // The answers of a run without a window, installed as the prompt while it runs.
    std::unique_ptr<TUnattendedPrompt> unattended_;
    // Set when the workers stop: a replay waiting for the decoder to catch up gives up.
    std::atomic<bool> stopping_{false};
    int exitCode_ = 0;
    std::unique_ptr<LocalSocketServer> raiseServer_;
    std::function<void(QMeteoApplication&)> startedHook_;
    std::filesystem::path companionProgram_;
    bool windowCreated_ = false;
    bool stopAtOnce_ = false;
};

}  // namespace qm
