// The main routine of the workstation: one-shot jobs, the single-instance lock, the long-lived objects
// in their creation order, the message loop and the shutdown order.
#include "app/Application.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <thread>

#include "app/OneShotJobs.h"
#include "app/VersionInfo.h"
#include "app/WorkstationPeers.h"
#include "meteocore/base/IniFile.h"
#include "meteocore/base/Paths.h"
#include "meteocore/config/Options.h"
#include "meteocore/config/SecretBox.h"
#include "meteocore/config/SettingsXmlExport.h"
#include "meteocore/formats/FilesMasksController.h"
#include "meteocore/formats/FormatController.h"
#include "meteocore/formats/QmdfFormat.h"
#include "meteocore/options/OptionsRecords.h"
#include "meteocore/runtime/CommandLine.h"
#include "meteocore/runtime/LocalSocket.h"
#include "meteocore/runtime/Log.h"
#include "meteocore/runtime/ProcessFlags.h"
#include "meteocore/runtime/Prompt.h"
#include "meteocore/runtime/SimpleThread.h"
#include "meteocore/runtime/ThreadWatch.h"
#include "meteocore/services/AudioOutput.h"
#include "meteocore/services/NotifyManager.h"
#include "meteocore/services/SoundController.h"
#include "meteocore/sounding/archive/FlyArchive.h"
#include "meteocore/sounding/collector/MeteoDataCollector.h"
#include "meteocore/sounding/geoid/WGS84EGMCorrector.h"
#include "meteocore/sounding/math/Smoother.h"
#include "meteocore/sounding/windtables/WindLayerPerformer.h"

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

bool HasExtensionQmdf(const std::string& param) {
    std::string ext = std::filesystem::path(param).extension().string();
    for (char& c : ext) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return ext == ".QMDF";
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
    : host_(host), clock_(clock), clockSetter_(clockSetter) {}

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
    // 1. Work in the data root; every relative path of the program is below it.
    std::filesystem::create_directories(SysDataDir());
    std::filesystem::current_path(DataRoot());
    CheckRecoveryMode = FindSwitch("-CHECKRECOVERY") > 0;

    // 2-4. One-shot jobs.
    if (FindSwitch("-ELEVATORRIGHTS") > 0) return kOneShotExitCode;
    if (FindSwitch("-SYSTIME_SET") > 0)
        return RunSysTimeSet(SwitchValue("-SYSTIME_SET").value_or(""), clock_, clockSetter_);
    if (FindSwitch("-REGEXT") > 0) return RunRegisterFileTypes(XdgDataHome(), ExecutablePath());
    if (FindSwitch("-exportsettings") > 0) return ExportSettings(startDir);

    // 5-6. The single-instance lock; without it the running instance is asked to come forward.
    if (!lock_.Acquire("qmetsysdata/LockFile.zlf")) {
        if (!AskRunningInstanceForward()) {
            host_.PrepareInterface();
            Prompt().ShowMessage(kLockFileErrorText, "Error", PromptIcon::Error);
        }
        return 0;
    }
    StartRaiseServer();

    // 7. The long-lived objects, the main window and the message loop.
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
    WorkLog("Forms creating...");
    host_.CreateMainWindow(noGui);
    host_.CloseSplash(noGui);
    windowCreated_ = true;
    FormsCreated = true;
    if (archive_) archive_->ReloadArchive();
    bool opened = true;
    if (ParamCount() >= 1 && HasExtensionQmdf(ParamStr(1))) {
        // A relative name is relative to where the program was started, not to the data root.
        const std::filesystem::path file = startDir / ParamStr(1);
        if (std::filesystem::is_regular_file(file)) opened = InitiateDataFileOpen(file);
    }
    AppStarted = true;
    // A flight file that cannot be opened ends the program as an ordinary shutdown.
    if (opened) host_.RunMessageLoop();

    // 8. Shutdown: every worker is signalled and joined before anything is freed.
    WorkLog("QMeteo shutdown...");
    AppTerminating = true;
    SignalAppTerminating();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    StopWorkers();
    FreeObjects();
    // The lock stays held until the process itself ends, after the last log lines.
    lock_.KeepUntilExit();
    return 0;
}

// The flight file of the command line becomes the collector's flight; false (the operator told) when it
// cannot be read.
bool QMeteoApplication::InitiateDataFileOpen(const std::filesystem::path& file) {
    try {
        TMakeTelegrammParams params = FormatController().InitMakeTelegrammParams();
        if (!FormatController().Format_ImportFile(&collector_->Data, kQmdfFormatID, file.string(), params)) {
            Prompt().ShowMessage("Не удалось открыть файл.", "QMeteo", PromptIcon::Error);
            return false;
        }
    } catch (const std::exception& e) {
        WorkLog(std::string("Initial data open error! ") + e.what());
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
    gOptions = &options;
    std::string error;
    bool ok = false;
    {
        TOptionsRecords builtIn(&options);
        ok = ExportSettingsToFile(options, startDir / *file, error);
    }
    gOptions = nullptr;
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
    // Row 1: the options store.
    options_ = std::make_unique<TOptions>("meteo", DataRoot(),
                                          std::make_shared<SodiumSecretBox>(SecretKeyPathFromEnvironment()));
    gOptions = options_.get();
    optionsRecords_ = std::make_unique<TOptionsRecords>(options_.get());
    gOptionsRecords = optionsRecords_.get();
    SetVersionText(VersionText());
    WorkLog("QMeteo version " + VersionText());

    UpdateRunList();
    host_.LoadDisplayFonts({SysDataDir() / "DigitalFont.ttf", SysDataDir() / "lcdnova.ttf"});

    // Row 3: the watched-thread registry and its load sampler (owned by the recording log once it exists).
    threadWatch_ = std::make_unique<TThreadWatchArray>();
    SetThreadWatchRegistry(threadWatch_.get());
    threadWatch_->BeginWathThread(static_cast<uint64_t>(::gettid()), "Main process thread");
    loadSampler_ = std::make_unique<TThreadWatchSampler>(*threadWatch_);
    loadSampler_->Start();

    // Row 4: the notification manager; the built-in options' consistency hints go to it.
    notifications_ = std::make_unique<TQMETNotifyManager>();
    peers_ = std::make_unique<TWorkstationPeers>();
    peers_->SetNotifications(notifications_.get());
    gNotifyManager = notifications_.get();
    optionsRecords_->SetNotifySink(notifications_.get());

    // Row 6: the wind limit tables and the forecast line.
    windLayers_ = std::make_unique<TWindLayerPerformer>(*options_);
    gWindLayerPerformer = windLayers_.get();

    // Row 11: the geoid corrector; the only start-up failure that stops the process.
    try {
        geoid_ = std::make_unique<TWGS84EGMCorrector>(SysDataDir() / "egm2008wgs84.dat");
        gWGS84EGMCorrector = geoid_.get();
    } catch (const std::exception& e) {
        WorkLog(std::string("WGS84 corrector: ") + e.what());
        QM_REPORT("CRITICAL::WGS84 corrector error!!");
        return false;
    }

    // Row 9: the sound controller (ALSA when a device opens, else silent).
    sounds_ = std::make_unique<TSoundController>(options_.get(), CreateAudioOutput());
    gSoundController = sounds_.get();
    peers_->SetSounds(sounds_.get());

    // Row 12: the smoothing library.
    if (!IsMathLibReady()) QM_REPORT(std::string(kMathLibInitError));

    // Row 14: the data collector, owner of the sounding in progress.
    TMeteoDataCollectorEnv collectorEnv;
    collectorEnv.Options = options_.get();
    collectorEnv.Peers = peers_.get();
    collectorEnv.QmdfImporter = ImportComparisonFlight;
    collector_ = std::make_unique<TMeteoDataCollector>(std::move(collectorEnv));
    gMeteoDataCollector = collector_.get();
    collectorSource_ = std::make_unique<TCollectorFormatSource>(*collector_);
    qmdfLink_ = std::make_unique<TCollectorQmdfLink>(*collector_);
    SetQmdfLiveCollector(qmdfLink_.get());

    // Row 15: the format controller, created once, its formats registered and put in display order,
    // then started (the automatic export thread).
    if (gFormatController.load() == nullptr) RegisterFormatModules(FormatController());
    FormatController().SetCollector(collectorSource_.get());
    FormatController().SetOrder();
    FormatController().Start();

    // Row 16: the flight archive and its catalogue thread (read once the main window is up).
    TFlyArchiveEnv archiveEnv;
    archiveEnv.Options = options_.get();
    archiveEnv.Notify = notifications_.get();
    archiveEnv.FlightRecords = &collector_->Data;
    archive_ = std::make_unique<TFlyArchiveClass>(std::move(archiveEnv));
    gFlyArchive = archive_.get();
    peers_->SetArchive(archive_.get());

    // Row 24: the file-name masks.
    masks_ = std::make_unique<TFilesMasksController>(TFilesMasksEnv{options_.get(), nullptr, {}});
    gFilesMasksController = masks_.get();
    archive_->SetMasks(masks_.get());
    return true;
}

void QMeteoApplication::StopWorkers() {
    if (raiseServer_) raiseServer_->stop();
    if (loadSampler_) loadSampler_->Stop();
    if (archive_) archive_->StopThread();
}

void QMeteoApplication::FreeObjects() {
    // 1. The format controller (its export thread ends with it).
    ShutdownStep("Format controller exception: ", [] { DestroyFormatController(); });
    // 2. The main window.
    if (windowCreated_) {
        windowCreated_ = false;
        WorkLog("Free GUI ...");
        ShutdownStep("Free GUI exception: ", [&] { host_.DestroyMainWindow(); });
        WorkLog("Free GUI ok!");
    }
    // 3. The options are saved.
    if (options_ && !stopAtOnce_)
        ShutdownStep("Options save exception: ", [&] { options_->Resaveoptions(); });
    // 5. The flight archive, the data collector, the geoid corrector, then the recording log and with it the
    // thread registry.
    ShutdownStep("Exception CD#1: ", [&] {
        gFlyArchive = nullptr;
        if (peers_) peers_->SetArchive(nullptr);
        archive_.reset();
    });
    ShutdownStep("Exception CD#2: ", [&] {
        gMeteoDataCollector = nullptr;
        SetQmdfLiveCollector(nullptr);
        qmdfLink_.reset();
        collectorSource_.reset();
        collector_.reset();
        peers_.reset();
    });
    ShutdownStep("Exception CD#7: ", [&] {
        gWGS84EGMCorrector = nullptr;
        geoid_.reset();
    });
    ShutdownStep("Exception CD#8: ", [&] {
        gSoundController = nullptr;
        sounds_.reset();
    });
    ShutdownStep("Exception CD#A: ", [&] {
        if (optionsRecords_) optionsRecords_->SetNotifySink(nullptr);
        gNotifyManager = nullptr;
        notifications_.reset();
    });
    ShutdownStep("Exception CD#9: ", [&] {
        loadSampler_.reset();
        SetThreadWatchRegistry(nullptr);
        threadWatch_.reset();
    });
    raiseServer_.reset();
    // Objects the shutdown order does not name, before the store their descriptors are registered with.
    gFilesMasksController = nullptr;
    masks_.reset();
    gWindLayerPerformer = nullptr;
    windLayers_.reset();
    // Last: the options objects, the built-in descriptors before the store they are registered with.
    gOptionsRecords = nullptr;
    optionsRecords_.reset();
    gOptions = nullptr;
    options_.reset();
}

}  // namespace qm
