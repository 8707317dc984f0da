// What the start-up sequence needs from the window system, so the sequence runs under a fake in tests.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "meteocore/Forms/PointSearchStepLinks.h"

namespace qm {

class IMessageSink;
class IOptionsRecordsHost;
class TFlyArchiveClass;
class TFormatController;
class TMeteoDataCollector;
class TOptions;
class TQMETNotifyManager;
class TReferenceDataList;
class TSoundingWorkflow;
class TWorkLogger;

// What the main window is made with.
struct TMainWindowLinks {
    TOptions* Options = nullptr;
    bool EngineerMode = false;
    // The tags of the file-name masks as (tag, text, group), for the mask builder.
    std::function<std::vector<std::array<std::string, 3>>()> MaskTags;
    // The step-by-step significant-point search of engineer mode.
    TSpecPointStepLinks SpecPointStep;
    // What the window shows and drives (each may stay null).
    TSoundingWorkflow* Workflow = nullptr;
    TMeteoDataCollector* Collector = nullptr;
    TQMETNotifyManager* Notify = nullptr;
    TFlyArchiveClass* Archive = nullptr;
    TFormatController* Formats = nullptr;
    TWorkLogger* Recorder = nullptr;
    TReferenceDataList* RefData = nullptr;
    std::function<double()> LastTelemetryTime;
    std::function<int64_t()> ReceiverFrequency;
    std::function<void(const std::filesystem::path&)> StartReplay;
};

class IAppHost {
  public:
    virtual ~IAppHost() = default;
    // Brings up the window system and installs its prompt (message boxes); called once, before the
    // first object that may show something.
    virtual void PrepareInterface() = 0;
    // The start-up splash; closing fades it out unless `atOnce`.
    virtual void ShowSplash() = 0;
    virtual void CloseSplash(bool atOnce) = 0;
    // Lets queued interface work (splash drawing) run between start-up steps.
    virtual void PumpEvents() = 0;
    // Adds display fonts that exist among `files` to the session.
    virtual void LoadDisplayFonts(const std::vector<std::filesystem::path>& files) = 0;
    // Creates the main window; hidden and off the task bar when `hidden`.
    virtual void CreateMainWindow(bool hidden, const TMainWindowLinks& links) = 0;
    virtual void DestroyMainWindow() = 0;
    // Where workers post window messages. It lives as long as the host: posts reach the main window on
    // the main thread while it exists and the work log otherwise, so none is dropped unseen.
    virtual IMessageSink& MainWindowSink() = 0;
    // The dialogs and page refreshes the options ask for; null without an interface.
    virtual IOptionsRecordsHost* OptionsRecordsHost() = 0;
    // Runs the message loop until the window closes or QuitMessageLoop is called.
    virtual void RunMessageLoop() = 0;
    // Both are safe from any thread: they queue their work onto the main thread.
    virtual void QuitMessageLoop() = 0;
    virtual void BringMainWindowForward() = 0;
};

}  // namespace qm
