// The main routine of the workstation: one-shot jobs, the single-instance lock, the long-lived objects
// in their creation order, the message loop and the shutdown order.
#include "app/Application.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <thread>

#include "app/CollectorDecoderLink.h"
#include "app/GeoidGridSetup.h"
#include "app/OneShotJobs.h"
#include "app/RecoveryLink.h"
#include "app/ReplayNotices.h"
#include "app/ScriptedSounding.h"
#include "app/VersionInfo.h"
#include "app/WorkstationPeers.h"
#include "meteocore/HardwareLayerCore/HardwareController.h"
#include "meteocore/HardwareLayerCore/decoders/DataDecoderLinein.h"
#include "meteocore/HardwareLayerCore/station/EthernetSirtalHw2.h"
#include "meteocore/base/IniFile.h"
#include "meteocore/base/Numbers.h"
#include "meteocore/base/Paths.h"
#include "meteocore/config/Options.h"
#include "meteocore/config/SecretBox.h"
#include "meteocore/config/SettingsXmlExport.h"
#include "meteocore/delivery/MailSenderController.h"
#include "meteocore/formats/FilesMasksController.h"
#include "meteocore/formats/FormatController.h"
#include "meteocore/formats/QmdfFormat.h"
#include "meteocore/options/FlightOptionOverrides.h"
#include "meteocore/options/OptionsRecords.h"
#include "meteocore/options/OptionsRecordsHost.h"
#include "meteocore/options/WorkLogOptions.h"
#include "meteocore/runtime/CommandLine.h"
#include "meteocore/runtime/DetailLog.h"
#include "meteocore/runtime/LocalSocket.h"
#include "meteocore/runtime/Log.h"
#include "meteocore/runtime/MessageSink.h"
#include "meteocore/runtime/ProcessFlags.h"
#include "meteocore/runtime/Prompt.h"
#include "meteocore/runtime/SimpleThread.h"
#include "meteocore/runtime/ThreadWatch.h"
#include "meteocore/runtime/WDController.h"
#include "meteocore/runtime/WorkLogger.h"
#include "meteocore/services/AudioOutput.h"
#include "meteocore/services/NotifyManager.h"
#include "meteocore/services/SoundController.h"
#include "meteocore/sounding/archive/FlyArchive.h"
#include "meteocore/sounding/collector/CollectorSettings.h"
#include "meteocore/sounding/collector/MeteoDataCollector.h"
#include "meteocore/sounding/derived/SharedRecordsProcessor.h"
#include "meteocore/sounding/geoid/WGS84EGMCorrector.h"
#include "meteocore/sounding/levels/PointFinder.h"
#include "meteocore/sounding/levels/Tropopauses.h"
#include "meteocore/sounding/math/Smoother.h"
#include "meteocore/sounding/windtables/WindLayerPerformer.h"
#include "meteocore/workflow/ReferenceData.h"
#include "meteocore/workflow/SoundingWorkflow.h"
#include "meteocore/workflow/UnattendedPrompt.h"

namespace qm {

const char* const kLockFileErrorText =
    "Ошибка! Нет доступа к файлу блокировок LockFile.zlf\r\nПроверьте - возможно запущена другая копия "
    "программы, либо доступ в режиме записи запрещен!";

namespace {

constexpr const char* kRaiseRequest = "RESTORE";
constexpr auto kRaiseTimeout = std::chrono::milliseconds(3000);

// FNV-1a: a short stable tag of the data root, so instances of different roots never meet.
std::string RootTag(const std::string& root) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : root) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char buf[17];
    std::snprintf(buf, sizeof(buf), "%016" PRIx64, h);
    return buf;
}

bool HasExtension(const std::string& param, std::string_view upper) {
    std::string ext = std::filesystem::path(param).extension().string();
    for (char& c : ext) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return ext == upper;
}

// While a replay runs unpaced, the recording waits while the decoder has this much telemetry unread.
constexpr size_t kReplayDecoderBacklog = size_t{1} << 20;

// The zone of the computer now, hours east of UTC.
double LocalUtcOffsetHours() {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    if (localtime_r(&now, &t) == nullptr) return 0.0;
    return static_cast<double>(t.tm_gmtoff) / 3600.0;
}

// Runs one shutdown step; a failure is written to the work log and the sequence goes on.
template <typename F>
void ShutdownStep(const char* failureText, F&& step) {
    try {
        step();
    } catch (const std::exception& e) {
        WorkLog(std::string(failureText) + e.what());
    }
}

}  // namespace

std::string RaiseSocketName() {
    return "QMeteo main window " + RootTag(DataRoot().string());
}

QMeteoApplication::QMeteoApplication(IAppHost& host, const IClock& clock, ISystemClockSetter& clockSetter)
    : host_(host),
      clock_(clock),
      clockSetter_(clockSetter),
      hwRegistry_(std::make_unique<THardwareSourceRegistry>()) {}

QMeteoApplication::~QMeteoApplication() {
    // Objects are still alive here only when the main routine was left by an exception: the process
    // stops, and the options of a start that failed are not saved over the last good ones.
    stopAtOnce_ = true;
    StopWorkers();
    FreeObjects();
}

int QMeteoApplication::RunMainRoutine() {
    // Paths on the command line are relative to where the program was started.
    const std::filesystem::path startDir = std::filesystem::current_path();
    // Work in the data root; every relative path of the program is below it.
    std::filesystem::create_directories(SysDataDir());
    std::filesystem::current_path(DataRoot());
    CheckRecoveryMode = FindSwitch("-CHECKRECOVERY") > 0;

    // One-shot jobs.
    if (FindSwitch("-ELEVATORRIGHTS") > 0) return kOneShotExitCode;
    if (FindSwitch("-SYSTIME_SET") > 0)
        return RunSysTimeSet(SwitchValue("-SYSTIME_SET").value_or(""), clock_, clockSetter_);
    if (FindSwitch("-REGEXT") > 0) return RunRegisterFileTypes(XdgDataHome(), ExecutablePath());
    if (FindSwitch("-exportsettings") > 0) return ExportSettings(startDir);

    // The single-instance lock; without it the running instance is asked to come forward.
    if (!lock_.Acquire("qmetsysdata/LockFile.zlf")) {
        if (!AskRunningInstanceForward()) {
            host_.PrepareInterface();
            Prompt().ShowMessage(kLockFileErrorText, "Error", PromptIcon::Error);
        }
        return 0;
    }
    StartRaiseServer();

    // The long-lived objects, the main window and the message loop.
    host_.PrepareInterface();
    const bool noGui = FindSwitch("-nogui") > 0;
    if (!CheckRecoveryMode && FindSwitch("-nosplash") < 0 && !noGui) host_.ShowSplash();
    if (!CreateObjects()) {
        // The process stops at once: nothing is saved on the way out.
        stopAtOnce_ = true;
        host_.CloseSplash(true);
        lock_.KeepUntilExit();
        return 1;
    }
    if (CheckRecoveryMode && !watchdog_->isRecovered()) {
        // Started at log-on to resume a crashed sounding, and there is none.
        WorkLog("Work::Nothing to recover");
        stopAtOnce_ = true;
        lock_.KeepUntilExit();
        return 0;
    }
    CreateWorkflow(noGui);
    WorkLog("Forms creating...");
    TMainWindowLinks links;
    links.Options = options_.get();
    links.EngineerMode = EngineerMode;
    links.MaskTags = [masks = masks_.get()] {
        std::vector<std::array<std::string, 3>> tags;
        for (int32_t i = 0; i < masks->Count(); ++i) {
            const TMaskFormatRecord r = masks->GetFmtItem(i);
            tags.push_back({r.tag, r.Text, r.Group});
        }
        return tags;
    };
    links.SpecPointStep.FlyUpCount = [collector = collector_.get()] { return collector->Data.GetUpCount(); };
    links.SpecPointStep.SetSearchLimit = SetSpecPointSearchLimit;
    links.SpecPointStep.SearchList = [collector = collector_.get()](int id) {
        collector->DoSearchAutoSpecpoints(id);
    };
    links.Workflow = workflow_.get();
    links.Collector = collector_.get();
    links.Notify = notifications_.get();
    links.Archive = archive_.get();
    links.Formats = formats_.get();
    links.Recorder = workLogger_.get();
    links.RefData = refData_.get();
    links.LastTelemetryTime = [d = decoder_.get()] { return d->LastPuni().time2_RcvdDTime; };
    links.ReceiverFrequency = [h = hardware_.get()] { return h->TunerFrequency(); };
    links.StartReplay = [this](const std::filesystem::path& f) { workLogger_->SelectSimulatorFile(f); };
    host_.CreateMainWindow(noGui, links);
    host_.CloseSplash(noGui);
    windowCreated_ = true;
    FormsCreated = true;
    ConnectMainWindow();
    if (archive_) archive_->ReloadArchive();
    bool opened = true;
    const int first = FirstPlainParam();
    if (ParamCount() >= first && HasExtension(ParamStr(first), ".QMDF")) {
        // A relative name is relative to where the program was started, not to the data root.
        const std::filesystem::path file = startDir / ParamStr(first);
        if (std::filesystem::is_regular_file(file)) opened = InitiateDataFileOpen(file);
    }
    if (ParamCount() >= first && HasExtension(ParamStr(first), ".QMSL")) {
        // A recording is replayed into the hardware layer, whose handlers see it as live telemetry.
        const std::filesystem::path file = startDir / ParamStr(first);
        if (std::filesystem::is_regular_file(file)) {
            StartReplay(file, noGui);
        } else {
            std::fprintf(stderr, "qmeteo: no recording \"%s\"\n", file.c_str());
            if (FindSwitch("-demo") > 0) {
                exitCode_ = 1;
                opened = false;
            }
        }
    }
    AppStarted = true;
    if (startedHook_) startedHook_(*this);
    // A flight file that cannot be opened ends the program as an ordinary shutdown.
    if (opened) host_.RunMessageLoop();

    // Shutdown: every worker is signalled and joined before anything is freed.
    WorkLog("QMeteo shutdown...");
    AppTerminating = true;
    SignalAppTerminating();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    StopWorkers();
    FreeObjects();
    // The lock stays held until the process itself ends, after the last log lines.
    lock_.KeepUntilExit();
    return exitCode_;
}

void QMeteoApplication::StartReplay(const std::filesystem::path& file, bool noGui) {
    if (const auto speed = SwitchValue("-replayspeed")) {
        double factor = 0;
        if (*speed == "max")
            workLogger_->SetReplayUnpaced(true);
        else if (TryParseDouble(*speed, factor) && factor > 0)
            workLogger_->SetReplaySpeed(factor);
        else
            std::fprintf(stderr, "qmeteo: -replayspeed takes a factor or \"max\", not \"%s\"\n",
                         speed->c_str());
    }
    if (FindSwitch("-demo") > 0) {
        TScriptedSoundingEnv env;
        env.Collector = collector_.get();
        env.Recorder = workLogger_.get();
        env.PermitLaunch = [wf = workflow_.get()] { return wf->SetStartPermit(true); };
        env.PendingTelemetry = [d = decoder_.get()] {
            const size_t n = d->BufferedBytes();
            return n > kDecoderIdleBytes ? n : 0;
        };
        env.Print = [](const std::string& line) {
            std::fprintf(stdout, "%s\n", line.c_str());
            std::fflush(stdout);
            WorkLog("Work::" + line);
        };
        env.Finished = [this, noGui](int result) {
            exitCode_ = result;
            // Without a window nobody looks at the finished flight: the program ends.
            if (noGui) host_.QuitMessageLoop();
        };
        scripted_ = std::make_unique<TScriptedSounding>(std::move(env));
        workflow_->SetCompletingHook([s = scripted_.get()] { s->Completing(); });
        peers_->SetOnFlightFiled(
            [s = scripted_.get()](const std::vector<std::string>& files) { s->FlightFiled(files); });
        std::fprintf(stdout, "qmeteo: replaying %s\n", file.c_str());
        std::fflush(stdout);
        scripted_->Start();
    }
    workLogger_->SelectSimulatorFile(file);
}

// The flight file of the command line becomes the collector's flight; false (the operator told) when it
// cannot be read.
bool QMeteoApplication::InitiateDataFileOpen(const std::filesystem::path& file) {
    try {
        TMakeTelegrammParams params = formats_->InitMakeTelegrammParams();
        if (!formats_->Format_ImportFile(&collector_->Data, kQmdfFormatID, file.string(), params)) {
            Prompt().ShowMessage("Не удалось открыть файл.", "QMeteo", PromptIcon::Error);
            // The file named on the command line was not opened: the process ends reporting a failure.
            exitCode_ = 1;
            return false;
        }
    } catch (const std::exception& e) {
        WorkLog(std::string("Initial data open error! ") + e.what());
        Prompt().ShowMessage("Не удалось открыть файл.", "QMeteo", PromptIcon::Error);
        exitCode_ = 1;
        return false;
    }
    return true;
}

// "-exportsettings FILE": the settings as they stand in the options file, written without taking the
// lock or saving anything, so it also works beside a running workstation.
int QMeteoApplication::ExportSettings(const std::filesystem::path& startDir) {
    const auto file = SwitchValue("-exportsettings");
    if (!file || file->empty()) {
        std::fprintf(stderr, "qmeteo: -exportsettings needs a file name\n");
        return 2;
    }
    TOptions options("meteo", DataRoot(), std::make_shared<SodiumSecretBox>(SecretKeyPathFromEnvironment()));
    std::string error;
    bool ok = false;
    {
        TOptionsRecords builtIn(&options);
        ok = ExportSettingsToFile(options, startDir / *file, error);
    }
    if (!ok) {
        std::fprintf(stderr, "qmeteo: settings not exported: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

bool QMeteoApplication::AskRunningInstanceForward() {
    const auto answer = LocalSocketRequest(RaiseSocketName(), ToFrame(kRaiseRequest), kRaiseTimeout);
    if (!answer) return false;
    WorkLog("Work::Another copy of the program is running; it was asked to come forward");
    return true;
}

void QMeteoApplication::StartRaiseServer() {
    try {
        raiseServer_ = std::make_unique<LocalSocketServer>(
            RaiseSocketName(),
            [this](const Frame& request, const LocalPeer& peer) -> std::optional<Frame> {
                if (FromFrame(request) != kRaiseRequest) return std::nullopt;
                WorkLog("Asked to come forward by another instance (pid " + std::to_string(peer.pid) + ")");
                if (FormsCreated) host_.BringMainWindowForward();
                return ToFrame("OK");
            },
            64, "TMainWindowRaiser");
    } catch (const std::exception& e) {
        ReportAssertion(std::string("Work::Raise socket not available: ") + e.what(), __FILE__, __LINE__);
    }
}

// The per-user list of installed executables, kept for the updater: one value per path, named by
// the time it was first seen.
void QMeteoApplication::UpdateRunList() {
    try {
        const char* cfg = std::getenv("XDG_CONFIG_HOME");
        const char* home = std::getenv("HOME");
        std::filesystem::path dir = (cfg && *cfg == '/')
                                        ? std::filesystem::path(cfg)
                                        : std::filesystem::path(home ? home : "/") / ".config";
        dir /= "qmeteo";
        std::filesystem::create_directories(dir);
        IniFile ini(dir / "runlist.ini", IniFile::Encoding::Utf8);
        const std::string exe = ExecutablePath().string();
        for (const auto& key : ini.ReadSection("Q-Meteo-Soft"))
            if (ini.ReadString("Q-Meteo-Soft", key, "") == exe) return;
        ini.WriteString("Q-Meteo-Soft", FormatDateTime("dd.mm.yyyy hh_nn_ss_zzz", clock_.nowLocal()), exe);
        ini.UpdateFile();
    } catch (const std::exception&) {
        // Not worth stopping for: the list only helps the updater find installations.
    }
}

bool QMeteoApplication::CreateObjects() {
    for (const TStartupStepName& step : kStartupOrder) {
        WorkLog("Work::Start-up: " + std::string(step.Name));
        if (!Create(step.Step)) return false;
    }
    return true;
}

bool QMeteoApplication::Create(TStartupStep step) {
    switch (step) {
        case TStartupStep::OptionsStore:
            options_ = std::make_unique<TOptions>(
                "meteo", DataRoot(), std::make_shared<SodiumSecretBox>(SecretKeyPathFromEnvironment()));
            optionsRecords_ = std::make_unique<TOptionsRecords>(options_.get());
            flightOverrides_ = std::make_unique<TStoreFlightOptionOverrides>(*options_, *optionsRecords_);
            SetVersionText(VersionText());
            WorkLog("QMeteo version " + VersionText());
            UpdateRunList();
            host_.LoadDisplayFonts({SysDataDir() / "DigitalFont.ttf", SysDataDir() / "lcdnova.ttf"});
            // The engineer's detail log of the profile processing, kept in memory for its window.
            if (EngineerMode) {
                detailLog_ = std::make_unique<TDetailLog>();
                SetDetailLogObject(detailLog_.get());
            }
            return true;
        case TStartupStep::ThreadRegistry:
            threadWatch_ = std::make_unique<TThreadWatchArray>();
            SetThreadWatchRegistry(threadWatch_.get());
            threadWatch_->BeginWathThread(static_cast<uint64_t>(::gettid()), "Main process thread");
            loadSampler_ = std::make_unique<TThreadWatchSampler>(*threadWatch_);
            loadSampler_->Start();
            return true;
        case TStartupStep::RecordingLog: {
            workLogOptions_ = std::make_unique<TWorkLogOptions>(*optionsRecords_);
            TWorkLoggerEnv env;
            env.Settings = workLogOptions_.get();
            env.Clock = &clock_;
            env.FallbackRootDir = DataRoot() / "systemlogs";
            env.WorkLogsDir = SysDataDir() / "WorkLogs";
            workLogger_ = std::make_unique<TWorkLogger>(std::move(env));
            workLogOptions_->SetLogger(workLogger_.get());
            workLogger_->BeginWork();
            return true;
        }
        case TStartupStep::Notifications:
            notifications_ = std::make_unique<TQMETNotifyManager>();
            replayNotices_ = std::make_unique<TReplayNotices>(*notifications_);
            workLogger_->SetNotices(replayNotices_.get());
            optionsRecords_->SetNotifySink(notifications_.get());
            peers_ = std::make_unique<TWorkstationPeers>();
            peers_->SetNotifications(notifications_.get());
            return true;
        case TStartupStep::WindTables:
            windLayers_ = std::make_unique<TWindLayerPerformer>(*options_);
            return true;
        case TStartupStep::SoundController:
            sounds_ = std::make_unique<TSoundController>(options_.get(), CreateAudioOutput());
            peers_->SetSounds(sounds_.get());
            return true;
        case TStartupStep::GeoidCorrector:
            // An installed workstation has no script to make its geoid grid: the first start makes it.
            if (RunsFromInstallation())
                ProvideGeoidGrid(SysDataDir() / "egm2008wgs84.dat", InstalledGeoidGridMaker());
            try {
                geoid_ = std::make_unique<TWGS84EGMCorrector>(SysDataDir() / "egm2008wgs84.dat");
            } catch (const std::exception& e) {
                WorkLog(std::string("WGS84 corrector: ") + e.what());
                QM_REPORT("CRITICAL::WGS84 corrector error!!");
                return false;
            }
            optionsRecords_->SetHeightCorrectionSource([geoid = geoid_.get()](double lon, double lat) {
                return geoid->GetHeightCorrection(lon, lat);
            });
            return true;
        case TStartupStep::SmoothingLibrary:
            if (!IsMathLibReady()) QM_REPORT(std::string(kMathLibInitError));
            return true;
        case TStartupStep::DataCollector:
            CreateCollector();
            return true;
        case TStartupStep::FormatController: {
            TFormatControllerEnv env;
            env.Options = options_.get();
            env.OptionsRecords = optionsRecords_.get();
            formats_ = std::make_unique<TFormatController>(std::move(env));
            RegisterFormatModules(*formats_);
            formats_->SetCollector(collectorSource_.get());
            formats_->SetLiveCollector(qmdfLink_.get());
            formats_->SetOrder();
            formats_->Start();
            return true;
        }
        case TStartupStep::FlightArchive: {
            TFlyArchiveEnv env;
            env.Options = options_.get();
            env.Formats = formats_.get();
            env.Notify = notifications_.get();
            env.FlightRecords = &collector_->Data;
            env.RecordsEnv = outsideRecordsEnv_.get();
            env.SelectFolder = [peers = peers_.get()](std::string_view caption, std::string_view current) {
                return peers->SelectFolder(caption, current);
            };
            env.RefreshOptionsPage = [peers = peers_.get()] { peers->RefreshOptionsPage(); };
            env.ProcessMessages = [this] { host_.PumpEvents(); };
            archive_ = std::make_unique<TFlyArchiveClass>(std::move(env));
            peers_->SetArchive(archive_.get());
            return true;
        }
        case TStartupStep::HardwareController: {
            // The network base station, the default source; a test may have put its own in first.
            if (hwRegistry_->Find(kEthernetSirtalHw2Name) == nullptr) {
                TEthernetSirtalHw2::Register(*hwRegistry_, [this] {
                    TEthernetSirtalHw2Env senv;
                    senv.Options = options_.get();
                    senv.NewestNavigatedSample = [c = collector_.get()] {
                        const zpUniPacket p = c->GetLastNoZeroECEF();
                        return std::pair<double, double>{p.pdElevationAngle, p.pdDownRange};
                    };
                    senv.CollectorState = [c = collector_.get()] { return c->GetState(); };
                    return senv;
                });
            }
            // "-station HOST[:PORT]" points the network source at a station without discovery.
            if (const auto station = SwitchValue("-station")) {
                const size_t colon = station->rfind(':');
                double port = 0;
                if (colon != std::string::npos && TryParseDouble(station->substr(colon + 1), port) &&
                    port > 0 && port <= 65535) {
                    options_->setstr(kOptStationAddress, station->substr(0, colon));
                    options_->setint(kOptStationPort, static_cast<int64_t>(port));
                } else {
                    options_->setstr(kOptStationAddress, *station);
                    options_->setint(kOptStationPort, 0);
                }
            }
            THardwareControllerEnv env;
            env.Registry = hwRegistry_.get();
            env.Recorder = workLogger_.get();
            env.Options = options_.get();
            env.ShowMessage = [](const std::string& text) {
                Prompt().ShowMessage(text, "QMeteo", PromptIcon::Information);
            };
            hardware_ =
                std::make_unique<THardwareController>(std::move(env), options_->getstr("hwcomplex.name"));
            workLogger_->SetReplayTarget(hardware_.get());
            return true;
        }
        case TStartupStep::Decoder:
            CreateDecoder();
            return true;
        case TStartupStep::Watchdog:
            CreateWatchdog();
            return true;
        case TStartupStep::FileNameMasks:
            masks_ = std::make_unique<TFilesMasksController>(TFilesMasksEnv{options_.get(), &clock_, {}});
            archive_->SetMasks(masks_.get());
            CreateMailSender();
            return true;
    }
    return true;
}

// The collector, the records environments it and the flights read outside it use, and its links to the
// formats.
void QMeteoApplication::CreateCollector() {
    TProfileServices outsideServices;
    outsideServices.WindLayers = windLayers_.get();
    outsideServices.GeoidCorrection = [geoid = geoid_.get()](double lon, double lat) {
        return geoid->GetHeightCorrection(lon, lat);
    };
    UsePointFinder(outsideServices);
    outsideProcessor_ = std::make_unique<TSharedRecordsProcessor>(*options_, std::move(outsideServices));
    outsideRecordsEnv_ = std::make_unique<TMeteoRecordsEnv>();
    outsideRecordsEnv_->Options = options_.get();
    outsideRecordsEnv_->Clock = &clock_;
    outsideRecordsEnv_->Processor = outsideProcessor_.get();

    collectorRecordsEnv_ = std::make_unique<TMeteoRecordsEnv>();
    collectorRecordsEnv_->Overrides = flightOverrides_.get();

    TMeteoDataCollectorEnv env;
    env.Options = options_.get();
    env.Clock = &clock_;
    env.Peers = peers_.get();
    env.WindLayers = windLayers_.get();
    env.GeoidCorrection = [geoid = geoid_.get()](double lon, double lat) {
        return geoid->GetHeightCorrection(lon, lat);
    };
    env.RecordsEnv = collectorRecordsEnv_.get();
    // Comparison flights are read through the formats, which are made right after the collector.
    env.QmdfImporter = [this](const std::string& fileName, TMeteoDataRecords& into) {
        return formats_ != nullptr && ImportComparisonFlight(*formats_, fileName, into);
    };
    collector_ = std::make_unique<TMeteoDataCollector>(std::move(env));
    collectorSource_ = std::make_unique<TCollectorFormatSource>(*collector_);
    qmdfLink_ = std::make_unique<TCollectorQmdfLink>(*collector_);
}

// The sonde decoder of the type the command line or "decoder" names, registered as the hardware layer's
// telemetry handler; a replayed recording hands the collector its flight-start values first.
void QMeteoApplication::CreateDecoder() {
    decoderLink_ = std::make_unique<TCollectorDecoderLink>(*collector_);
    TDataDecoderEnv env;
    env.Collector = decoderLink_.get();
    env.Clock = &clock_;
    env.Log = [](std::string_view text) { WorkLog(std::string(text)); };
    env.TelemetryReceived = [hw = hardware_.get()] { hw->TelemetryReceived(); };
    env.UtcOffsetHours = LocalUtcOffsetHours;
    env.FlyEndRule = [o = options_.get()] {
        return TFlyEndRule{static_cast<int>(o->getint(kOptFlyEndType)), o->getflodef("flyend.time", 60)};
    };
    env.OperatorMessage = [](std::string_view text) {
        Prompt().ShowMessage(std::string(text), "QMeteo", PromptIcon::Warning);
    };
    const uint8_t type = StartupDecoderType(FindSwitch("-decoderN1-Neo") > 0,
                                            FindSwitch("-decoderN1-Navis") > 0, options_->getint("decoder"));
    decoder_ = TDataDecoderLinein::Create(type, std::move(env));
    peers_->SetDecoder(decoder_.get());
    peers_->SetRecording(workLogger_.get(), collector_.get(), options_.get());
    hardware_->SetOnTelemetryReceived([this, d = decoder_.get()](const uint8_t* buf, size_t dLen) {
        // An unpaced replay waits for the decoder instead of overrunning its buffer; live sources never wait.
        if (workLogger_->SimulationActive() && workLogger_->ReplayPosition().Unpaced)
            while (d->BufferedBytes() > kReplayDecoderBacklog && !stopping_.load() && !AppTerminating)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        d->DataReceive(buf, dLen);
    });
    workLogger_->SetOnReplayLoaded([this] {
        // A recovered flight resumes the recording where its snapshot was taken; its start values stand.
        if (const auto resume = recoveryLink_ ? recoveryLink_->ResumeReplayIndex() : std::nullopt)
            if (watchdog_ && watchdog_->isRecovered()) {
                workLogger_->SeekReplay(*resume);
                WorkLog("Work::Replay: resumed at record " + std::to_string(*resume));
                if (scripted_) scripted_->ReplayStarted();
                return;
            }
        const bool applied = workLogger_->SimLoadStartParamsData(
            [c = collector_.get()](const TWLFlightStartData& d) { ApplyFlightStartData(*c, d); });
        WorkLog(applied ? "Work::Replay: flight-start values applied"
                        : "Work::Replay: the recording holds no flight-start record");
        if (scripted_) scripted_->ReplayStarted();
    });
}

void QMeteoApplication::CreateWatchdog() {
    recoveryLink_ =
        std::make_unique<TRecoveryLink>(*collector_, hardware_.get(), decoder_.get(), workLogger_.get());
    TWDControllerEnv env;
    env.Subject = recoveryLink_.get();
    env.Folder = SysDataDir();
    env.RecoveryInterval = [r = optionsRecords_.get()] {
        return static_cast<int64_t>(r->recovery_interval.load());
    };
    env.Compress = [r = optionsRecords_.get()] { return r->recovery_compress.load(); };
    env.Clock = &clock_;
    for (int i = 0; i <= ParamCount(); ++i) env.CommandLine.push_back(ParamStr(i));
    env.Executable = companionProgram_;
    env.StartCompanion = !companionProgram_.empty();
    env.CheckRecoveryMode = CheckRecoveryMode;
    watchdog_ = std::make_unique<TWDController>(std::move(env));
    // The crashed instance may have filed the flight already: what is filed now goes beside it.
    if (watchdog_->isRecovered()) archive_->SetKeepExistingFiles(true);
}

void QMeteoApplication::CreateWorkflow(bool noGui) {
    refData_ = std::make_unique<TReferenceDataList>();
    if (noGui) {
        // Nobody answers at the station: the questions are answered from settings.
        unattended_ = std::make_unique<TUnattendedPrompt>(options_.get(), [](const std::string& line) {
            std::fprintf(stdout, "%s\n", line.c_str());
            std::fflush(stdout);
        });
        SetPrompt(unattended_.get());
    }
    TSoundingWorkflowEnv env;
    env.Collector = collector_.get();
    env.Options = options_.get();
    env.Archive = archive_.get();
    env.Formats = formats_.get();
    env.Notify = notifications_.get();
    env.Clock = &clock_;
    env.RefData = refData_.get();
    env.Mail = FlightMail();
    env.Headless = noGui;
    env.Recovery = CheckRecoveryMode;
    env.CheckOptions = [o = optionsRecords_.get()] { o->CheckOptionsAndShowNotifyes(); };
    env.SelectFolder = [peers = peers_.get()](const std::string& caption) {
        return peers->SelectFolder(caption, "");
    };
    workflow_ = std::make_unique<TSoundingWorkflow>(std::move(env));
}

void QMeteoApplication::ConnectMainWindow() {
    IMessageSink& sink = host_.MainWindowSink();
    IOptionsRecordsHost* dialogs = host_.OptionsRecordsHost();
    collector_->SetMessageSink(&sink);
    peers_->SetOptionsHost(dialogs);
    optionsRecords_->SetHost(dialogs);
    TWindLayerHooks hooks;
    hooks.MessageSink = &sink;
    hooks.RecalcWindLimitToAll = [c = collector_.get()] { c->RecalcWindLimitToAll(); };
    if (dialogs != nullptr) {
        constexpr const char* kTableFiles = "Текстовые файлы|*.txt|Все файлы|*";
        hooks.AskOpenFileName = [dialogs]() -> std::optional<std::filesystem::path> {
            if (auto f = dialogs->SelectFile(kTableFiles, "")) return std::filesystem::path(*f);
            return std::nullopt;
        };
        hooks.AskSaveFileName = [dialogs]() -> std::optional<std::filesystem::path> {
            if (auto f = dialogs->SelectSaveFile(kTableFiles, "")) return std::filesystem::path(*f);
            return std::nullopt;
        };
    }
    windLayers_->SetHooks(std::move(hooks));
    refData_->BeginScan();
    // The consistency hints of the options, now that the window and its notification strip are up.
    optionsRecords_->CheckOptionsAndShowNotifyes();
}

void QMeteoApplication::StopWorkers() {
    stopping_ = true;
    if (scripted_) scripted_->Stop();
    if (refData_) refData_->Stop();
    if (raiseServer_) raiseServer_->stop();
    // The source's threads end first, then the recorder writes what they delivered and stops replaying,
    // then the decoder takes nothing more to the collector.
    if (hardware_) hardware_->ReleaseSource();
    if (workLogger_) workLogger_->Shutdown();
    if (decoder_) decoder_->Shutdown();
    if (loadSampler_) loadSampler_->Stop();
    if (archive_) archive_->StopThread();
    if (formats_) formats_->Stop();
}

void QMeteoApplication::FreeObjects() {
    if (!options_) return;  // nothing was made, or everything is already freed
    for (const TShutdownStepName& step : kShutdownOrder) {
        if (step.Step == TShutdownStep::MainWindow && !windowCreated_) continue;
        WorkLog("Work::Shutdown: " + std::string(step.Name));
        ShutdownStep(step.FailureText.data(), [&] { Free(step.Step); });
    }
    raiseServer_.reset();
}

// The mail sender: its settings are declared with the store's other controllers, its worker starts now.
void QMeteoApplication::CreateMailSender() {
    TMailSenderEnv env;
    env.Options = options_.get();
    env.Formats = formats_.get();
    env.Masks = masks_.get();
    env.Notify = notifications_.get();
    env.Collector = collectorSource_.get();
    env.Log = [](std::string_view line) { WorkLog(std::string(line)); };
    mailSender_ = std::make_unique<TMailSenderController>(std::move(env));
}

IFlightMail* QMeteoApplication::FlightMail() const {
    return mailSender_.get();
}

void QMeteoApplication::Free(TShutdownStep step) {
    switch (step) {
        case TShutdownStep::FormatController:
            // The mail sender goes first: its worker ends (and any transfer program with it) before the
            // formats, notifications and collector it reaches.
            mailSender_.reset();
            // The archive, freed later, makes no more products: its thread was joined before this.
            formats_.reset();
            break;
        case TShutdownStep::MainWindow:
            windowCreated_ = false;
            WorkLog("Free GUI ...");
            // Nothing reaches the window's dialogs once it starts going.
            if (peers_) peers_->SetOptionsHost(nullptr);
            if (optionsRecords_) optionsRecords_->SetHost(nullptr);
            if (windLayers_) windLayers_->SetHooks({});
            host_.DestroyMainWindow();
            // The workflow goes with the window that ran it.
            workflow_.reset();
            refData_.reset();
            WorkLog("Free GUI ok!");
            break;
        case TShutdownStep::SaveOptions:
            if (options_ && !stopAtOnce_) options_->Resaveoptions();
            break;
        case TShutdownStep::Watchdog:
            // A start that failed or an exception keeps the flight for the next start.
            if (watchdog_ && stopAtOnce_) watchdog_->KeepForRecovery();
            watchdog_.reset();
            recoveryLink_.reset();
            break;
        case TShutdownStep::Decoder:
            if (peers_) peers_->SetOnFlightFiled({});
            scripted_.reset();
            if (hardware_) hardware_->SetOnTelemetryReceived({});
            if (workLogger_) workLogger_->SetOnReplayLoaded({});
            if (peers_) peers_->SetDecoder(nullptr);
            decoder_.reset();
            decoderLink_.reset();
            break;
        case TShutdownStep::HardwareController:
            if (workLogger_) workLogger_->SetReplayTarget(nullptr);
            hardware_.reset();
            break;
        case TShutdownStep::FlightArchive:
            if (peers_) peers_->SetArchive(nullptr);
            archive_.reset();
            break;
        case TShutdownStep::DataCollector:
            if (peers_) peers_->SetRecording(nullptr, nullptr, nullptr);
            qmdfLink_.reset();
            collectorSource_.reset();
            collector_.reset();
            collectorRecordsEnv_.reset();
            outsideRecordsEnv_.reset();
            outsideProcessor_.reset();
            break;
        case TShutdownStep::GeoidCorrector:
            if (optionsRecords_)
                optionsRecords_->SetHeightCorrectionSource([](double, double) { return 0.0; });
            geoid_.reset();
            break;
        case TShutdownStep::SoundController:
            if (peers_) peers_->SetSounds(nullptr);
            sounds_.reset();
            break;
        case TShutdownStep::RecordingLog:
            if (workLogOptions_) workLogOptions_->SetLogger(nullptr);
            workLogger_.reset();
            workLogOptions_.reset();
            break;
        case TShutdownStep::Notifications:
            if (workLogger_) workLogger_->SetNotices(nullptr);
            replayNotices_.reset();
            if (optionsRecords_) optionsRecords_->SetNotifySink(nullptr);
            peers_.reset();
            notifications_.reset();
            break;
        case TShutdownStep::ThreadRegistry:
            loadSampler_.reset();
            SetThreadWatchRegistry(nullptr);
            threadWatch_.reset();
            break;
        case TShutdownStep::FileNameMasks:
            masks_.reset();
            break;
        case TShutdownStep::WindTables:
            windLayers_.reset();
            break;
        case TShutdownStep::OptionsStore:
            // The unattended answers read the options: they go first.
            if (unattended_) SetPrompt(nullptr);
            unattended_.reset();
            // The built-in descriptors go before the store they are registered with.
            SetDetailLogObject(nullptr);
            detailLog_.reset();
            flightOverrides_.reset();
            optionsRecords_.reset();
            options_.reset();
            break;
    }
}

}  // namespace qm
