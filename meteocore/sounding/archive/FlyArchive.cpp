// The flight archive: month folders, filing a flight's products, the catalogue thread and the selection.
#include "meteocore/sounding/archive/FlyArchive.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <system_error>

#include "meteocore/base/Paths.h"
#include "meteocore/base/Utf16.h"
#include "meteocore/config/NotifySink.h"
#include "meteocore/config/OptionDescriptorList.h"
#include "meteocore/config/Options.h"
#include "meteocore/formats/FilesMasksController.h"
#include "meteocore/formats/FormatController.h"
#include "meteocore/formats/QmdfFormat.h"
#include "meteocore/runtime/Log.h"
#include "meteocore/runtime/MainThread.h"
#include "meteocore/runtime/ProcessFlags.h"
#include "meteocore/runtime/SimpleThread.h"
#include "meteocore/sounding/collector/MeteoDataCollector.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

// The name itself when no file has it in the folder, else "stem (N).ext" with the first free N.
std::string FreeFileName(const std::string& folder, const std::string& name) {
    // Keeps the flight archive. It resolves the archive root and an extra ТАЭ-3 export folder from
    // options, and files a flight's products into a month folder by exporting every format marked
    // for the archive. A background thread keeps a catalogue of the archived QMDF files.
    // `ReloadArchive` counts a request and sets `FLoaded` to `alsLoading`; `threadLoop` wakes and
    // runs `ReadCatalogue`, which scans the folder, imports headers of new files into `SrcData`,
    // records failures in `badFiles_`, sorts newest first, and rebuilds the filtered `SelData`.
    // `SelData` holds pointers into `SrcData`'s records and is always locked before `SrcData`.
    std::error_code ec;
    // A failing existence check counts as absent, so the name is returned.
    if (!fs::exists(fs::path(folder) / name, ec)) return name;
    const fs::path p(name);
    // Example: with "a.qmdf" taken, this tries "a (2).qmdf", then "a (3).qmdf", and so on, until
    // one is free.
    for (int n = 2;; ++n) {
        const std::string candidate =
            p.stem().string() + " (" + std::to_string(n) + ")" + p.extension().string();
        if (!fs::exists(fs::path(folder) / candidate, ec)) return candidate;
    }
}

}  // namespace

namespace {

constexpr std::string_view kOptionsPage = "Система/Архив/Каталоги";
constexpr std::string_view kOptionsGroup = "0|Архивные файлы";
constexpr std::string_view kOptFormatDirs = "arch.ffmt_dirs";
constexpr std::string_view kTae3FormatId = "t3";
// Bounds each sleep of the suspended thread, since `AppTerminating` sends no notification.
constexpr auto kIdleWait = std::chrono::milliseconds(500);

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// "*.qmdf" matches names ending in ".qmdf" in any case; "*" matches every name.
bool MatchesMask(std::string_view name, std::string_view mask) {
    if (mask == "*" || mask == "*.*") return true;
    // A mask without a leading "*" must equal the whole name, ignoring ASCII case.
    if (!mask.starts_with("*")) return CompareTextAsciiNoCase(name, mask) == 0;
    // Only one leading "*" is treated as a wildcard: for "*x*" the tail "x*" is compared
    // literally.
    const std::string_view tail = mask.substr(1);
    return name.size() >= tail.size() &&
           CompareTextAsciiNoCase(name.substr(name.size() - tail.size()), tail) == 0;
}

std::string Join(const std::vector<std::string>& items, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += sep;
        out += items[i];
    }
    return out;
}

}  // namespace

std::string CheckSlash(std::string_view val) {
    std::string out(val);
    // An empty value stays empty, a value ending in "/" or "\" is unchanged, and "a" becomes "a/".
    if (!out.empty() && !IsSeparator(out.back())) out += '/';
    return out;
}

std::string ArchiveMonthFolderName(TDateTime date) {
    return FormatDateTime("yyyy.mm (mmmm)", date);
}

void ScanFilesInDirectory(const fs::path& Dir, std::string_view mask, int maxlevel,
                          std::vector<std::string>& Strings) {
    // With `maxlevel` 1 only `Dir` itself is listed; each level down costs one.
    if (maxlevel <= 0) return;
    std::error_code ec;
    // Without its trailing separator, so a plain file in the folder's place reads as what it is.
    std::string bare = Dir.string();
    while (bare.size() > 1 && IsSeparator(bare.back())) bare.pop_back();
    const fs::file_status st = fs::status(bare, ec);
    // Only a folder that is not there reads as empty; any other trouble is an error to retry.
    if (st.type() == fs::file_type::not_found) return;
    if (ec) throw fs::filesystem_error("cannot read the folder", Dir, ec);
    if (st.type() != fs::file_type::directory)
        throw fs::filesystem_error("not a folder", Dir, std::make_error_code(std::errc::not_a_directory));
    std::vector<fs::path> folders;
    std::vector<std::string> files;
    // This iteration has no error code, so a failure while listing throws `filesystem_error` to
    // the caller.
    for (const fs::directory_entry& e : fs::directory_iterator(Dir)) {
        const std::string name = e.path().filename().string();
        // Names starting with "." are skipped, whether they are files or folders.
        if (name.empty() || name.front() == '.') continue;
        const bool folder = e.is_directory(ec);
        if (ec) throw fs::filesystem_error("cannot read the entry", e.path(), ec);
        if (folder)
            folders.push_back(e.path());
        else if (MatchesMask(name, mask))
            files.push_back(name);
    }
    std::sort(folders.begin(), folders.end());
    std::sort(files.begin(), files.end());
    // Files from subfolders come before `Dir`'s own files; each list is sorted by name.
    for (const fs::path& f : folders) ScanFilesInDirectory(f, mask, maxlevel - 1, Strings);
    const std::string prefix = CheckSlash(Dir.string());
    for (const std::string& f : files) Strings.push_back(prefix + f);
}

// ---- life cycle ----

TFlyArchiveClass::TFlyArchiveClass(TFlyArchiveEnv env) : env_(std::move(env)), givenMasks_(env_.Masks) {
    // `formats()` dereferences `env_.Formats` without a check, so a null one is refused here.
    if (env_.Formats == nullptr) throw std::invalid_argument("TFlyArchiveClass needs the format controller");
    declareOptions();
    // Without the thread nothing reads the catalogue: `ReloadArchive` only marks it for loading,
    // and reads happen only through explicit `ReadCatalogue` calls.
    if (env_.StartThread)
        Thread = TSimpleThread::CreateWT(
            [this](std::atomic<bool>& running) -> uint32_t {
                threadLoop(running);
                return 0;
            },
            std::string(kArchiveThreadName));
}

TFlyArchiveClass::~TFlyArchiveClass() {
    // The thread goes first so no read touches the records while they are freed.
    StopThread();
    {
        // The selection holds pointers into the source records, so it is emptied before them.
        std::lock_guard lock(SelData.Archivecs);
        SelData.Records.clear();
    }
    TrackedLock lock(SrcData.Archivecs, kArchiveLockId);
    // Each record's data is finalized before its owner is freed.
    for (auto& rec : SrcData.Records) rec->MDR.Finalize();
    SrcData.Records.clear();
}

void TFlyArchiveClass::StopThread() {
    {
        std::lock_guard lock(wakeMutex_);
        // `stop_` is set under `wakeMutex_`, so a thread that checked `stopping()` under that lock
        // cannot miss it before it waits.
        stop_.store(true);
    }
    wakeCv_.notify_all();
    // Freeing the thread clears the loop's running flag and waits for it to end.
    Thread.reset();
}

void TFlyArchiveClass::declareOptions() {
    TOptions* store = options();
    DOR_root = TDynOptionRecord::Create(
        std::string(kOptionsPage), dotStr, rootDir_, this, std::string(kOptArchiveRootDir),
        "02|Каталог хранения основного архива:", std::string(kOptionsGroup), store);
    DOR_root->DefaultStrVal(kArchiveRootDirDefault).AddButton("Выбрать...", [this](TDynOptionRecord&) {
        if (!env_.SelectFolder) return;
        if (const auto folder = env_.SelectFolder("Выбор каталога архива...", GetArchiveDir()))
            SetArchiveDir(*folder);
        if (env_.RefreshOptionsPage) env_.RefreshOptionsPage();
    });
    // Each record is loaded from the store right after it is created, so the bound variables hold
    // stored values from here on.
    DOR_root->UpdatePtrValue();

    DOR_t3flag = TDynOptionRecord::Create(
        std::string(kOptionsPage), dotBoolean, FAutoExportTae3, this, std::string(kOptArchiveTae3),
        "03|Дополнительно выгружать в формате ТАЭ-3", std::string(kOptionsGroup), store);
    DOR_t3flag->UpdatePtrValue();

    DOR_t3exp = TDynOptionRecord::Create(
        std::string(kOptionsPage), dotStr, tae3Path_, this, std::string(kOptArchiveTae3Path),
        "04|Каталог доп. выгрузки ТАЭ-3:", std::string(kOptionsGroup), store);
    // The default is the archive root as resolved now. That relies on `DOR_root` having been
    // loaded above, because without a store `GetArchiveDir` reads `rootDir_`.
    DOR_t3exp->DefaultStrVal(GetArchiveDir()).AddButton("Выбрать...", [this](TDynOptionRecord&) {
        if (!env_.SelectFolder) return;
        if (const auto folder = env_.SelectFolder("Выбор каталога архива ТАЭ-3...", GetAutoExportTae3Path()))
            SetAutoExportTae3Path(*folder);
        // The page is refreshed even when the dialog returned no folder.
        if (env_.RefreshOptionsPage) env_.RefreshOptionsPage();
    });
    DOR_t3exp->UpdatePtrValue();
}

// ---- environment ----

TOptions* TFlyArchiveClass::options() const {
    return env_.Options;
}

TFormatController& TFlyArchiveClass::formats() const {
    return *env_.Formats;
}

TFilesMasksController& TFlyArchiveClass::masks() {
    // A given controller is used without locking; otherwise one is created once, under the mutex,
    // and kept for the object's lifetime.
    if (TFilesMasksController* given = givenMasks_.load()) return *given;
    std::lock_guard lock(masksMutex_);
    if (!ownMasks_)
        ownMasks_ = std::make_unique<TFilesMasksController>(TFilesMasksEnv{options(), nullptr, {}});
    return *ownMasks_;
}

INotifySink* TFlyArchiveClass::notify() const {
    return env_.Notify;
}

TMeteoDataRecords* TFlyArchiveClass::flightRecords() const {
    return env_.FlightRecords;
}

void TFlyArchiveClass::log(std::string_view line) const {
    if (env_.Log)
        env_.Log(line);
    else
        WorkLog(line);
}

std::string TFlyArchiveClass::programFolder() const {
    // Falls back to the data root when no program folder is given, and always ends with a slash.
    return CheckSlash((env_.ProgramFolder.empty() ? DataRoot() : env_.ProgramFolder).string());
}

// ---- folders ----

namespace {

// A stored folder as an absolute path with a trailing "/": "\" read as "/", relative to `base`.
std::string ResolveFolder(const std::string& stored, const std::string& base) {
    const std::string normal = NormalizeStoredPath(stored);
    if (normal.empty()) return {};
    const fs::path p(normal);
    // Example: "../x" with base "/data/app/" becomes "/data/app/../x", which `lexically_normal`
    // turns into "/data/x"; the result is "/data/x/".
    const fs::path full = p.is_absolute() ? p : fs::path(base) / p;
    return CheckSlash(full.lexically_normal().string());
}

}  // namespace

std::string TFlyArchiveClass::GetArchiveDir() {
    TOptions* store = options();
    // When a store exists its value wins over the bound variable.
    const std::string stored =
        store != nullptr ? store->GetString(kOptArchiveRootDir, kArchiveRootDirDefault) : rootDir_.get();
    const std::string resolved = ResolveFolder(stored, programFolder());
    // An empty or blank setting means the program folder.
    return resolved.empty() ? programFolder() : resolved;
}

std::string TFlyArchiveClass::GetArchiveDirForDate(TDateTime Date) {
    return GetArchiveDir() + ArchiveMonthFolderName(Date) + "/";
}

std::string TFlyArchiveClass::GetAutoExportTae3Path() {
    TOptions* store = options();
    const std::string stored = store != nullptr ? store->getstr(kOptArchiveTae3Path) : tae3Path_.get();
    const std::string resolved = ResolveFolder(stored, programFolder());
    // With no ТАЭ-3 folder set, the copy goes to the archive root.
    return resolved.empty() ? GetArchiveDir() : resolved;
}

void TFlyArchiveClass::SetAutoExportTae3(bool Value) {
    DOR_t3flag->SetValueAsBool(Value, true);
    // The atomic is set directly as well, because `DoCompleteArchive` reads it.
    FAutoExportTae3.store(Value);
}

void TFlyArchiveClass::SetAutoExportTae3Path(const std::string& Value) {
    std::string dir = Value;
    // A value whose folder neither exists nor can be created is dropped without notice.
    if (ValidateDirWithSlash(dir)) DOR_t3exp->SetValueAsString(dir, true, false);
}

bool TFlyArchiveClass::ValidateDir(const std::string& dir) {
    // Values shorter than three characters, such as "" or "a/", pass without any check.
    if (dir.size() < 3) return true;
    const std::string path = ResolveFolder(dir, programFolder());
    bool result = false;
    bool failedBefore = false;
    std::string prefix;
    try {
        // Each separator after the first character ends a prefix. For "/data/arch/m/" these are
        // "/data/", "/data/arch/" and "/data/arch/m/". Each prefix is created if missing, or if an
        // earlier level failed, and the result reflects the last prefix, which is the whole
        // folder.
        for (size_t i = 1; i < path.size(); ++i) {
            if (!IsSeparator(path[i])) continue;
            prefix = path.substr(0, i + 1);
            std::error_code ec;
            result = fs::is_directory(prefix, ec);
            if (!result || failedBefore) {
                fs::create_directory(prefix, ec);
                result = fs::is_directory(prefix, ec);
            }
            failedBefore = !result;
        }
    } catch (const std::exception&) {
        QM_REPORT("Validating path exception: " + dir + " Debug info: s = " + prefix);
        return false;
    }
    // A value that resolves to empty never enters the loop and returns false.
    return result;
}

bool TFlyArchiveClass::ValidateDirWithSlash(std::string& dir) {
    dir = CheckSlash(dir);
    // `ValidateDir`'s result is ignored; a fresh `is_directory` on the resolved folder decides
    // instead.
    ValidateDir(dir);
    std::error_code ec;
    return !dir.empty() && fs::is_directory(ResolveFolder(dir, programFolder()), ec);
}

void TFlyArchiveClass::SetArchiveDir(const std::string& Value) {
    std::string dir = CheckSlash(Value);
    // An empty value, or one that cannot be created, falls back to the archive folder under the
    // program folder.
    if (dir.empty() || !ValidateDir(dir)) dir = programFolder() + std::string(kArchiveFolderName) + "/";
    // If even the fallback fails, the current root is kept.
    if (!ValidateDir(dir)) {
        QM_REPORT("Can't validate archive dir: " + Value);
        return;
    }
    DOR_root->SetValueAsString(dir, true, false);
    // The catalogue belongs to the previous root, so it is read again.
    ReloadArchive();
}

// ---- filing a flight ----

std::vector<std::string> TFlyArchiveClass::DoCompleteArchive(TMakeTelegrammParams& params,
                                                             const std::string& Dir) {
    // Files the flight currently held by the environment.
    TMeteoDataRecords* data = flightRecords();
    if (data == nullptr) {
        log("Generate archive files: no flight to file");
        return {};
    }
    return DoCompleteArchive(*data, params, Dir);
}

std::vector<std::string> TFlyArchiveClass::DoCompleteArchive(TMeteoDataRecords& data,
                                                             TMakeTelegrammParams& params,
                                                             const std::string& Dir) {
    std::string folder;
    // `Dir` is used only when it resolves to an existing folder; otherwise the month folder of the
    // collection start is used.
    if (!Dir.empty()) {
        const std::string given = ResolveFolder(Dir, programFolder());
        std::error_code ec;
        if (fs::is_directory(given, ec)) folder = given;
    }
    TDateTime start = 0;
    TDateTime release = 0;
    double previousMark = 0;
    {
        // The times are read and the archive attribute is set under the data lock.
        // `FArchiveAttD`'s previous value is saved so it can be put back once the formats are
        // written.
        TMeteoDataRecordsLock lock(data);
        start = data.FCollectStartTime;
        release = data.FCollectStartTime_TLGTIME();
        previousMark = data.FArchiveAttD;
        data.ArchiveAttributSet(params.ExpFlg_NeedSetArchiveAttribute);
    }
    if (folder.empty()) folder = GetArchiveDirForDate(start);
    log("Generate archive files... [" + folder + "]");

    TOptions* store = options();
    const bool formatDirs =
        store != nullptr && store->getBoolean(kOptFormatDirs) && params.ExpFlg_NeedSetArchiveAttribute;
    std::vector<std::string> written;
    std::vector<std::string> failed;
    for (const TFormatRegisterRecord& rec : formats().Snapshot()) {
        // Formats whose module is not part of this build have no procedures and make no file.
        if (!rec.isPutToArchive || !rec.HasProcedures()) continue;
        try {
            std::string path = folder;
            if (formatDirs && !rec.ArchiveSubDir.empty()) path += rec.ArchiveSubDir + "/";
            // The name comes from the format's archive mask at the release time.
            std::string name = masks().GetFileName(rec.ArchMaskOptionName, release, params, &data);
            // Otherwise the name from the mask goes to the export as it is.
            if (keepExisting_.load()) name = FreeFileName(path, name);
            fs::create_directories(path);
            // Pending messages are processed only on the main thread, between formats.
            if (env_.ProcessMessages && IsMainThread()) env_.ProcessMessages();
            std::string product;
            if (formats().Format_ExportToFile(&data, rec.FormatID, path + name, params, &product))
                written.push_back(product);
            else
                failed.push_back(rec.ShortName.empty() ? rec.FormatID : rec.ShortName);
        } catch (const std::exception& e) {
            log(std::string("Exception during writing formats on archive completing: ") + e.what());
            failed.push_back(rec.ShortName.empty() ? rec.FormatID : rec.ShortName);
        }
    }
    {
        TMeteoDataRecordsLock lock(data);
        data.FArchiveAttD = previousMark;
    }
    // Marks the catalogue for reloading so the new files appear.
    ReloadArchive();

    if (FAutoExportTae3.load()) {
        try {
            const std::string tae3Dir = GetAutoExportTae3Path();
            // The ТАЭ-3 copy is named after the collection start rather than the release time.
            if (!tae3Dir.empty() && ValidateDir(tae3Dir))
                formats().Format_ExportToFile(&data, kTae3FormatId,
                                              tae3Dir + FormatDateTime("dd.mm.yyyy-hh.nn", start) + ".TAE03",
                                              params);
        } catch (const std::exception&) {
            // The additional copy is a convenience; the archive itself is already written.
        }
    }
    if (env_.OnCompleteTelegramms)
        env_.OnCompleteTelegramms(Join(written, "\r\n"), params.ExpFlg_NeedSetArchiveAttribute);

    // A product missing from the archive must not go unnoticed by the operator.
    if (!failed.empty()) {
        const std::string text = "Не записаны в архив: " + Join(failed, ", ") + " (" + folder + ")";
        log("Archive completing failed for: " + Join(failed, ", ") + " [" + folder + "]");
        if (INotifySink* sink = notify())
            sink->AddNotify("Ошибка архивирования", text, "warning.png", 90, kNotifyClosable);
    }
    // Holds only the products that were written; it may be empty.
    return written;
}

std::vector<std::string> TFlyArchiveClass::CompleteCollectorFlight(TMeteoDataRecords& data) {
    // Archives with default parameters and the attribute set, into the month folder of the
    // collection start.
    TMakeTelegrammParams params = formats().InitMakeTelegrammParams();
    params.ExpFlg_NeedSetArchiveAttribute = true;
    return DoCompleteArchive(data, params, {});
}

// ---- catalogue ----

void TFlyArchiveClass::ReloadArchive() {
    {
        std::lock_guard lock(wakeMutex_);
        // The counter and the state change together under `wakeMutex_`, so `ReadCatalogue` can
        // tell whether a request came during its read.
        reloadRequests_.fetch_add(1);
        FLoaded.store(alsLoading);
    }
    // Wakes both the thread and any `WaitLoaded` callers.
    wakeCv_.notify_all();
}

bool TFlyArchiveClass::WaitLoaded(std::chrono::milliseconds timeout) {
    std::unique_lock lock(wakeMutex_);
    // An `alsError` state does not end the wait: it lasts the whole timeout and returns false
    // unless a later read succeeds.
    return wakeCv_.wait_for(lock, timeout, [this] { return FLoaded.load() == alsLoaded; });
}

int32_t TFlyArchiveClass::CatalogueCount() {
    TrackedLock lock(SrcData.Archivecs, kArchiveLockId);
    return SrcData.Count();
}

std::string TFlyArchiveClass::GetErrorMessage() {
    std::lock_guard lock(errorMutex_);
    return ErrorMessage;
}

void TFlyArchiveClass::setErrorMessage(const std::string& text) {
    std::lock_guard lock(errorMutex_);
    // The message is cut to `kArchiveErrorUnits` UTF-16 code units.
    ErrorMessage = CutToUtf16Units(text, kArchiveErrorUnits);
}

std::map<std::string, std::string> TFlyArchiveClass::BadFiles() {
    TrackedLock lock(SrcData.Archivecs, kArchiveLockId);
    std::map<std::string, std::string> out;
    for (const auto& [file, bad] : badFiles_) out.emplace(file, bad.Error);
    return out;
}

bool TFlyArchiveClass::ReadCatalogue() {
    // Serialises reads from the thread with explicit calls.
    std::lock_guard reading(readMutex_);
    const uint64_t request = reloadRequests_.load();
    const bool ok = readCatalogueStep();
    std::lock_guard lock(wakeMutex_);
    // A reload asked for while this read ran (a flight just filed) is not lost: the thread reads again.
    if (ok)
        FLoaded.store(reloadRequests_.load() == request ? alsLoaded : alsLoading);
    else
        FLoaded.store(alsError);
    wakeCv_.notify_all();
    return ok;
}

bool TFlyArchiveClass::readCatalogueStep() {
    log("Archive reload initializing...");
    INotifySink* sink = notify();
    if (sink != nullptr && LoadingNotifyUid != 0)
        sink->ModifyNotifyText(LoadingNotifyUid, "Чтение списка файлов...");
    log("Archive directory scanning...");
    std::vector<std::string> files;
    try {
        // A scan failure leaves the existing catalogue as it is and reports an error.
        ScanFilesInDirectory(GetArchiveDir(), kArchiveFileMask, kArchiveScanLevels, files);
    } catch (const std::exception& e) {
        setErrorMessage(std::string("Ошибка чтения директории архива ") + e.what());
        return false;
    }

    // Files already catalogued are not read again; a file that failed is read again only once changed.
    {
        TrackedLock lock(SrcData.Archivecs, kArchiveLockId);
        std::erase_if(files, [this](const std::string& f) {
            if (catalogued_.contains(f)) return true;
            const auto bad = badFiles_.find(f);
            if (bad == badFiles_.end()) return false;
            std::error_code ec;
            const auto size = fs::file_size(f, ec);
            const auto modified = fs::last_write_time(f, ec);
            // A bad file is skipped only when its size and write time both match what was
            // recorded; if reading either fails, the file is tried again.
            return !ec && size == bad->second.Size && modified == bad->second.Modified;
        });
    }
    {
        std::lock_guard lock(SelData.Archivecs);
        // The selection stays empty during the read and is rebuilt by `UpdateSelection` at the
        // end.
        SelData.Records.clear();
    }

    TMakeTelegrammParams params = formats().InitMakeTelegrammParams();
    // Only headers and attributes are imported, which is enough for the catalogue.
    params.isLoadOnlyHeadersAndAttributes = true;
    std::vector<std::string> freshBad;
    for (size_t i = 0; i < files.size(); ++i) {
        // A stop is checked before each file; returning false makes `ReadCatalogue` store
        // `alsError`.
        if (stop_.load() || AppTerminating.load()) return false;
        const std::string& file = files[i];
        // Example: with 20 files, file index 5 shows 25%.
        if (sink != nullptr && LoadingNotifyUid != 0)
            sink->ModifyNotifyText(LoadingNotifyUid, fmt::format("Чтение данных файлов ({:.0f}%)...",
                                                                 static_cast<double>(i) * 100.0 /
                                                                     static_cast<double>(files.size())));
        auto entry = std::make_unique<TArchiveRecord>(env_.RecordsEnv);
        entry->MDR.Init();
        // Each file gets its own copy of the parameters, so one import cannot affect the next.
        TMakeTelegrammParams fileParams = params;
        std::string error;
        bool ok = false;
        try {
            ok = formats().Format_ImportFile(&entry->MDR, kQmdfFormatID, file, fileParams);
            if (!ok) error = QmdfLastImportError();
        } catch (const std::exception& e) {
            error = e.what();
        }
        std::error_code ec;
        // The lock covers only the bookkeeping, so the import above runs without it.
        TrackedLock lock(SrcData.Archivecs, kArchiveLockId);
        if (ok) {
            entry->Filename = file;
            if (!catalogued_.insert(file).second) continue;
            badFiles_.erase(file);
            SrcData.Records.push_back(std::move(entry));
        } else {
            // One bad file must not hide the flights after it: it is recorded, reported once and skipped.
            TArchiveBadFile bad;
            bad.Size = fs::file_size(file, ec);
            bad.Modified = fs::last_write_time(file, ec);
            bad.Error = error.empty() ? "unreadable" : error;
            badFiles_[file] = bad;
            freshBad.push_back(file);
            setErrorMessage("Ошибка чтения файла: " + file + ": " + bad.Error);
        }
    }
    {
        TrackedLock lock(SrcData.Archivecs, kArchiveLockId);
        // Newest collection start first; a stable sort keeps scan order for equal times.
        std::stable_sort(
            SrcData.Records.begin(), SrcData.Records.end(),
            [](const std::unique_ptr<TArchiveRecord>& a, const std::unique_ptr<TArchiveRecord>& b) {
                return a->MDR.FCollectStartTime > b->MDR.FCollectStartTime;
            });
    }
    UpdateSelection();
    // Reported after the selection is rebuilt, so the good flights are already shown.
    if (!freshBad.empty()) reportBadFiles(freshBad);
    return true;
}

void TFlyArchiveClass::reportBadFiles(const std::vector<std::string>& fresh) {
    std::map<std::string, std::string> errors = BadFiles();
    for (const std::string& f : fresh) log("Archive file skipped: " + f + ": " + errors[f]);
    INotifySink* sink = notify();
    if (sink == nullptr) return;
    // One notification names the first new bad file; with three, the text adds that two more
    // failed.
    std::string text = "Ошибка чтения файла: " + fresh.front() + ": " + errors[fresh.front()];
    if (fresh.size() > 1) text += fmt::format(" (и еще файлов: {})", fresh.size() - 1);
    sink->AddNotify("Архив", text, "warning.png", 60, kNotifyClosable);
}

void TFlyArchiveClass::threadLoop(std::atomic<bool>& running) {
    running.store(true);
    auto stopping = [&] { return stop_.load() || !running.load() || AppTerminating.load(); };
    while (!stopping()) {
        {
            std::unique_lock lock(wakeMutex_);
            const TArchiveLoadState state = FLoaded.load();
            // `alsLoaded` or any other settled state suspends the thread until a reload or an
            // error.
            if (state != alsLoading && state != alsError) {
                log("Archive thread suspending...");
                while (!stopping() && FLoaded.load() != alsLoading && FLoaded.load() != alsError)
                    wakeCv_.wait_for(lock, kIdleWait);
                if (stopping()) {
                    log("Archive thread stopping...");
                    return;
                }
                log("Archive thread resuming...");
            }
        }
        if (FLoaded.load() == alsError) {
            std::unique_lock lock(wakeMutex_);
            // After an error the thread waits the retry delay; only a stop ends that wait early.
            wakeCv_.wait_for(lock, std::chrono::milliseconds(kArchiveRetryMs), [&] { return stopping(); });
            if (stopping()) break;
        }
        log("Archive thread notify add...");
        INotifySink* sink = notify();
        // Each attempt gets its own loading notification, closed after a timeout below.
        LoadingNotifyUid = sink != nullptr ? sink->AddNotify("Чтение архива", "", "info.png", 20, 0) : 0;
        bool ok = false;
        std::string thrown;
        try {
            ok = ReadCatalogue();
        } catch (const std::exception& e) {
            thrown = e.what();
        } catch (...) {
            thrown = "unknown exception";
        }
        if (!thrown.empty()) {
            std::lock_guard lock(wakeMutex_);
            // An exception from the read is treated as a failed read and retried.
            FLoaded.store(alsError);
        }
        if (sink != nullptr && LoadingNotifyUid != 0)
            sink->SetCloseTimeout(LoadingNotifyUid, kArchiveNotifyCloseMs, true);
        // A successful read can still leave `alsLoading`, and then the loop reads again without
        // suspending.
        if (ok) {
            log(fmt::format("Archive load complete: {} records", SelectionCount()));
            lastReportedError_.clear();
        } else if (!stopping()) {
            // The read is retried every 300 ms; the same failure is reported once, not on every retry.
            const std::string error = GetErrorMessage() + "|" + thrown;
            // The error text and the exception together make the key, so a change in either is
            // reported again.
            if (error != lastReportedError_) {
                QM_REPORT("Archive read error ((" + GetErrorMessage() + ")) " + thrown);
                lastReportedError_ = error;
            }
        }
    }
    log("Archive thread stopping...");
}

// ---- selection ----

std::string TFlyArchiveClass::SelectionKey(TMeteoDataRecords& mdr) {
    const TDateTime release = mdr.FCollectStartTime_TLGTIME();
    const DateParts parts = DecodeDateTime(release);
    // Month M of year Y gives "$M|$$Y|". A filter such as "$5|" matches month 5 of any year, and
    // "$$" plus a year matches that year.
    return fmt::format("${}|$${}|", parts.month, parts.year);
}

void TFlyArchiveClass::SetSelectionFilter(const std::string& Filter) {
    {
        std::lock_guard lock(SelData.Archivecs);
        // An empty filter selects every record.
        SelData.FFilter = Filter;
    }
    UpdateSelection();
}

void TFlyArchiveClass::UpdateSelection() {
    // The selection lock is taken before the source lock, the same order as elsewhere.
    std::lock_guard sel(SelData.Archivecs);
    SelData.Records.clear();
    TrackedLock lock(SrcData.Archivecs, kArchiveLockId);
    for (const auto& rec : SrcData.Records) {
        if (!SelData.FFilter.empty() && SelectionKey(rec->MDR).find(SelData.FFilter) == std::string::npos)
            continue;
        // The selection grows by ten references at a time.
        if (SelData.Records.size() == SelData.Records.capacity())
            SelData.Records.reserve(SelData.Records.capacity() + 10);
        // These are raw pointers into the source records; they stay valid until those records are
        // cleared in the destructor.
        SelData.Records.push_back(TArchiveRefRecord{&rec->MDR, rec->Filename});
    }
}

int32_t TFlyArchiveClass::SelectionCount() {
    std::lock_guard lock(SelData.Archivecs);
    return SelData.Count();
}

std::string TFlyArchiveClass::GetFileNameSel(int32_t Index) {
    std::lock_guard lock(SelData.Archivecs);
    // Out-of-range indexes give "".
    if (Index < 0 || Index >= SelData.Count()) return {};
    return SelData.Records[static_cast<size_t>(Index)].Filename;
}

TMeteoDataRecords* TFlyArchiveClass::GetPMDRSel(int32_t Index) {
    std::lock_guard lock(SelData.Archivecs);
    // Out-of-range indexes give nullptr; the pointer is used after the lock is released.
    if (Index < 0 || Index >= SelData.Count()) return nullptr;
    return SelData.Records[static_cast<size_t>(Index)].MDR;
}

std::vector<TArchiveRefRecord> TFlyArchiveClass::SelectionSnapshot() {
    std::lock_guard lock(SelData.Archivecs);
    return SelData.Records;
}

void TFlyArchiveClass::VisitSelection(
    const std::function<void(int32_t index, const TArchiveRefRecord& ref)>& visit) {
    std::lock_guard lock(SelData.Archivecs);
    // The callback runs while the selection lock is held.
    for (size_t i = 0; i < SelData.Records.size(); ++i) visit(static_cast<int32_t>(i), SelData.Records[i]);
}

bool TFlyArchiveClass::LoadActiveDataFromArchiveByIndexSel(int32_t Index) {
    return LoadActiveDataFromArchive(GetFileNameSel(Index));
}

bool TFlyArchiveClass::LoadActiveDataFromArchive(const std::string& file) {
    if (file.empty()) return false;
    {
        TrackedLock lock(SrcData.Archivecs, kArchiveLockId);
        // Only catalogued files can be loaded.
        if (!catalogued_.contains(file)) return false;
    }
    TMeteoDataRecords* target = flightRecords();
    if (target == nullptr) return false;
    bool ok = false;
    std::error_code ec;
    // A file that has vanished gives false, and the target's `FileName` is still cleared below.
    if (fs::is_regular_file(file, ec)) {
        TMakeTelegrammParams params = formats().InitMakeTelegrammParams();
        ok = formats().Format_ImportFile(target, kQmdfFormatID, file, params);
    }
    // The loaded flight is a copy: it is never saved back over its archive file.
    TMeteoDataRecordsLock lock(*target);
    target->FileName.clear();
    return ok;
}

}  // namespace qm
