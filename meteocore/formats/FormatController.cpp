// The format registry, the exports and imports by identifier, and the automatic export thread.
#include "meteocore/formats/FormatController.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "meteocore/base/Paths.h"
#include "meteocore/base/Utf16.h"
#include "meteocore/config/Options.h"
#include "meteocore/formats/FilesMasksController.h"
#include "meteocore/options/OptionsRecords.h"
#include "meteocore/runtime/Log.h"
#include "meteocore/runtime/SimpleThread.h"
#include "meteocore/sounding/collector/MeteoDataCollector.h"
#include "meteocore/sounding/records/MeteoDataRecords.h"

namespace qm {
namespace fs = std::filesystem;

namespace {

// One product type of the automatic export: extension (the option keys), display name, format made.
struct TypeRow {
    std::string_view Ext;
    std::string_view Name;
    std::string_view FormatID;
};
// "lay" is the ground-layer message and "glay" the layers message.
constexpr std::array<TypeRow, kTelegrammTypeCount> kTypes = {{
    {"TAE03", "ТАЭ-3", "t3"},
    {"TAE16", "ТАЭ-16", "t16"},
    {"KN-04", "КН-04", "kn04"},
    {"GROUND", "Приземный слой", "lay"},
    {"LAYER", "Слой", "glay"},
    {"TXT", "Текстовый формат", "txt"},
    {"RAW.TXT", "Сырые данные", "raw"},
    {"BUFR", "Bufr", "bufr"},
    {"STORM", "Шторм", "storm"},
}};

// Values outside the table give null, which the name lookups turn into "unknown" or an empty
// identifier.
const TypeRow* typeRow(TTelegrammType tt) {
    const auto i = static_cast<size_t>(tt);
    return i < kTypes.size() ? &kTypes[i] : nullptr;
}

// The flag words of the registration line, each with the condition that puts it there.
struct FlagWord {
    std::string_view word;
    bool (*has)(const TFormatRegisterRecord&);
};
// The order of this table is the order of the words in the log line.
constexpr FlagWord kFlagWords[] = {
    {"Archive", [](const TFormatRegisterRecord& r) { return r.isPutToArchive; }},
    {"GuiTab", [](const TFormatRegisterRecord& r) { return r.isGuiTextTab; }},
    {"Email-able", [](const TFormatRegisterRecord& r) { return r.isPutToEmail; }},
    {"Printable", [](const TFormatRegisterRecord& r) { return r.isPrintable; }},
    {"ProcCanExport",
     [](const TFormatRegisterRecord& r) { return static_cast<bool>(r.Proc_FormatCanExport); }},
    {"ProcExportSS",
     [](const TFormatRegisterRecord& r) { return static_cast<bool>(r.Proc_ExportToStrings); }},
    {"ProcExportSM", [](const TFormatRegisterRecord& r) { return static_cast<bool>(r.Proc_ExportToStream); }},
    {"ProcExportFF", [](const TFormatRegisterRecord& r) { return static_cast<bool>(r.Proc_ExportToFile); }},
    {"ProcImportFF", [](const TFormatRegisterRecord& r) { return static_cast<bool>(r.Proc_ImportFromFile); }},
};

// Continuing after the inserted text keeps a replacement that contains the searched text from
// being replaced again, so the loop always ends.
void replaceAll(std::string& s, std::string_view from, std::string_view to) {
    size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        pos += to.size();
    }
}

// A name beside the target that keeps its extension (some formats look at it) and is hidden meanwhile.
fs::path temporaryBeside(const fs::path& target) {
    // A process id plus a per-process counter keeps concurrent exports to the same target from
    // sharing a temporary, e.g. ".~4321_7_out.bufr".
    static std::atomic<uint64_t> counter{0};
    const std::string name = fmt::format(".~{}_{}_{}", static_cast<long>(::getpid()), counter.fetch_add(1),
                                         target.filename().string());
    return target.parent_path() / name;
}

// Flushes the finished temporary file, moves it over the target and flushes the folder entry.
void commitTemporary(const fs::path& temp, const fs::path& target) {
    // The temporary is flushed before the rename, so the target never names a file whose data is
    // not yet on disk.
    const int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + temp.string());
    const int synced = ::fsync(fd);
    // errno is copied before close, which may overwrite it.
    const int syncErr = errno;
    ::close(fd);
    if (synced != 0) throw std::system_error(syncErr, std::generic_category(), "fsync " + temp.string());
    fs::rename(temp, target);
    // A target with no folder part is flushed in the current directory.
    const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened skips its flush; the rename has already happened.
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

}  // namespace

// ---- names ----

std::string GetTypeDefaultExt(TTelegrammType tt) {
    const TypeRow* r = typeRow(tt);
    // "unknown" also becomes part of the "tlga." option keys for types outside the table.
    return r != nullptr ? std::string(r->Ext) : "unknown";
}

std::string GetTypeName(TTelegrammType tt) {
    const TypeRow* r = typeRow(tt);
    return r != nullptr ? std::string(r->Name) : "unknown";
}

std::string GetTypeFormatId(TTelegrammType tt) {
    const TypeRow* r = typeRow(tt);
    return r != nullptr ? std::string(r->FormatID) : std::string();
}

std::string GetOutFlagText(bool useout) {
    return useout ? "Выводить" : "Не выводить";
}

bool TFormatRegisterRecord::HasProcedures() const {
    // True when at least one of the five procedures is set.
    return Proc_ExportToStrings || Proc_ExportToStream || Proc_ExportToFile || Proc_ImportFromFile ||
           Proc_FormatCanExport;
}

// A record with isPutToArchive and isGuiTextTab gives "Archive,GuiTab"; one with no flags gives an
// empty string.
std::string FormatFlagsText(const TFormatRegisterRecord& rec) {
    std::string out;
    for (const FlagWord& f : kFlagWords) {
        if (!f.has(rec)) continue;
        if (!out.empty()) out += ',';
        out += f.word;
    }
    return out;
}

std::string GetGuiTabCaption(const TFormatRegisterRecord& rec) {
    // Falls back to the short name when no tab name is set.
    return rec.GuiTabName.empty() ? rec.ShortName : rec.GuiTabName;
}

bool CanExport(const TFormatRegisterRecord& rec, TMeteoDataRecords* records, int32_t arg) {
    // A format with no check procedure counts as always exportable.
    return !rec.Proc_FormatCanExport || rec.Proc_FormatCanExport(records, arg);
}

TDataCollectorState TCollectorFormatSource::CollectorState() const {
    return c_.GetState();
}
TMeteoDataRecords& TCollectorFormatSource::CurrentRecords() {
    return c_.Data;
}

// ---- the controller ----

// Holds the registry lock for an export while the registry can still change.
class TFormatController::RegistryHold {
  public:
    // Once the registry is fixed its contents no longer change, so exports skip the lock entirely.
    RegistryHold(TFormatController& c, int id) : c_(c), id_(id), held_(!c.Fixed()) {
        if (held_) TrackedEnter(c_.FmtRegs.cs, id_);
    }
    ~RegistryHold() {
        if (held_) TrackedLeave(c_.FmtRegs.cs, id_);
    }
    RegistryHold(const RegistryHold&) = delete;
    RegistryHold& operator=(const RegistryHold&) = delete;

  private:
    TFormatController& c_;
    int id_;
    bool held_;
};

TFormatController::TFormatController(TFormatControllerEnv env) : env_(std::move(env)) {
    // The seeded records are placeholders that keep their position when the real format registers
    // later.
    if (!env_.SeedRegistryTable) return;
    for (const TFormatRegisterRecord& r : FormatRegistryTable()) {
        FmtRegs.Regs.push_back(std::make_unique<TFormatRegisterRecord>(r));
        placeholders_.push_back(FmtRegs.Regs.back().get());
    }
}

TFormatController::~TFormatController() {
    Stop();
}

void TFormatController::Stop() {
    isStopping.store(true);
    std::unique_ptr<TSimpleThread> t;
    {
        std::lock_guard<std::mutex> g(threadMutex_);
        t = std::move(TimeredExportThread);
    }
    t.reset();  // requests the stop and joins
}

TOptions* TFormatController::options() const {
    return env_.Options;
}

int64_t TFormatController::tick() const {
    if (env_.TickMs) return env_.TickMs();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void TFormatController::log(std::string_view line) const {
    if (env_.Log)
        env_.Log(line);
    else
        WorkLog(line);
}

// ---- registration ----

void TFormatController::RegisterFormat(const TFormatRegisterRecord& record) {
    log(fmt::format("Registering format type - id:{}, flags:[{}], name:[{}]", record.FormatID,
                    FormatFlagsText(record), GetGuiTabCaption(record)));
    RegisterFormatMaker(record);
}

bool TFormatController::RegisterFormatMaker(const TFormatRegisterRecord& FmtRec) {
    // Fixed() is checked under the lock because SetOrder sets it while holding the same lock.
    TrackedLock lock(FmtRegs.cs, kLockFormatRegister);
    if (Fixed()) {
        log("Registering format refused, the registry is fixed: " + FmtRec.FormatID);
        return false;
    }
    // A registration that matches a placeholder overwrites it in place and removes it from the
    // list, so a second registration of the same identifier is appended and findLocked still
    // returns the first.
    for (auto it = placeholders_.begin(); it != placeholders_.end(); ++it) {
        if ((*it)->FormatID != FmtRec.FormatID) continue;
        **it = FmtRec;
        placeholders_.erase(it);
        return true;
    }
    FmtRegs.Regs.push_back(std::make_unique<TFormatRegisterRecord>(FmtRec));
    return true;
}

// ---- lookup ----

TFormatRegisterRecord* TFormatController::findLocked(std::string_view id) {
    for (const auto& r : FmtRegs.Regs)
        if (r->FormatID == id) return r.get();
    return nullptr;
}

TFormatRegisterRecord* TFormatController::FormatGetFromId(std::string_view id) {
    // After fixing, the records and their addresses stay put, so the pointer returned here remains
    // usable without the lock.
    if (Fixed()) return findLocked(id);
    TrackedLock lock(FmtRegs.cs, kLockFormatRegister);
    return findLocked(id);
}

int32_t TFormatController::FormatsCount() {
    if (Fixed()) return FmtRegs.Count();
    TrackedLock lock(FmtRegs.cs, kLockFormatRegister);
    return FmtRegs.Count();
}

TFormatRegisterRecord* TFormatController::FormatRegGet(int32_t index) {
    // FormatRegGet and Snapshot lock only while the registry can still change.
    std::optional<TrackedLock> lock;
    if (!Fixed()) lock.emplace(FmtRegs.cs, kLockFormatRegister);
    if (index < 0 || index >= FmtRegs.Count()) return nullptr;
    return FmtRegs.Regs[static_cast<size_t>(index)].get();
}

void TFormatController::FormatLock(int id) {
    TrackedEnter(FmtRegs.cs, id);
}
void TFormatController::FormatUnlock(int id) {
    TrackedLeave(FmtRegs.cs, id);
}

std::vector<TFormatRegisterRecord> TFormatController::Snapshot() {
    std::optional<TrackedLock> lock;
    if (!Fixed()) lock.emplace(FmtRegs.cs, kLockFormatRegister);
    std::vector<TFormatRegisterRecord> out;
    out.reserve(FmtRegs.Regs.size());
    for (const auto& r : FmtRegs.Regs) out.push_back(*r);
    return out;
}

void TFormatController::SetOrder() {
    {
        // A second call finds the registry fixed and returns at once, so the masks are declared
        // once only.
        TrackedLock lock(FmtRegs.cs, kLockFormatOrder);
        if (Fixed()) return;
        // Ordinal comparison of UTF-16 code units, as the sort keys were always compared.
        auto& regs = FmtRegs.Regs;
        const size_t n = regs.size();
        std::vector<std::u16string> keys;
        keys.reserve(n);
        for (const auto& r : regs) keys.push_back(Utf8ToUtf16(r->GuiOrderString));
        // Each pass brings the smallest remaining key to position i, moving keys in step with
        // records; n records cost about n²/2 comparisons.
        for (size_t i = 0; i + 1 < n; ++i)
            for (size_t j = i + 1; j < n; ++j)
                if (keys[i] > keys[j]) {
                    std::swap(regs[i], regs[j]);
                    std::swap(keys[i], keys[j]);
                }
        // Registration is refused from here on, so placeholders that never got a format stay in
        // the registry with no procedures.
        placeholders_.clear();
        fixed_.store(true, std::memory_order_release);
    }
    // Runs outside the lock; the registry is fixed by now, so reading Regs cannot race a
    // registration.
    TOptionsRecords* optionsRecords = env_.OptionsRecords;
    if (optionsRecords == nullptr) return;
    std::vector<TArchiveMaskFormat> masks;
    for (const auto& r : FmtRegs.Regs)
        masks.push_back({.isPutToArchive = r->isPutToArchive,
                         .ArchMaskOptionName = r->ArchMaskOptionName,
                         .FormatName = r->FormatName,
                         .ArchDefaultMask = r->ArchDefaultMask,
                         .FormatDefaultExtWithPoint = r->FormatDefaultExtWithPoint});
    optionsRecords->DeclareArchiveFileMasks(masks);
}

// ---- exports and import ----

bool TFormatController::Format_ExportToFile(TMeteoDataRecords* MDR, std::string_view FormatID,
                                            const std::string& FileName, TMakeTelegrammParams& params,
                                            std::string* Written) {
    // No lock is held while the file is made: the procedure reads the records under their own lock and
    // writes after releasing it, and the product is flushed after that, so the disk never holds up the
    // packet intake. The registry lock is held only to find the procedure.
    TProcExportToFile procedure;
    std::string ext;
    {
        // The hold ends at the block's close, before the procedure runs; procedure and extension
        // are copied so they stay usable without the lock.
        RegistryHold registry(*this, kLockFormatExportFile);
        const TFormatRegisterRecord* rec = FormatGetFromId(FormatID);
        if (rec == nullptr) {
            log("Format_ExportToFile fail! Format not found: " + std::string(FormatID));
            return false;
        }
        procedure = rec->Proc_ExportToFile;
        ext = rec->FormatDefaultExtWithPoint;
    }
    const std::string unexpected =
        "Format_ExportToFile fail! Unexpected end, format [" + std::string(FormatID) + "]";
    if (!procedure) {
        log(unexpected);
        return false;
    }
    const fs::path target(FileName);
    const fs::path temp = temporaryBeside(target);
    // A format may add its extension to a name without one; its file then moves to the name with it.
    std::vector<std::pair<fs::path, fs::path>> outputs = {{temp, target}};
    // With extension ".bufr" the pairs are the bare temporary to the bare target and
    // temporary+".bufr" to target+".bufr".
    if (!ext.empty()) outputs.emplace_back(fs::path(temp.string() + ext), fs::path(target.string() + ext));
    // A temporary left by a crash under the same name must not pass for this export's product.
    auto removeTemporaries = [&outputs] {
        std::error_code ec;
        for (const auto& o : outputs) fs::remove(o.first, ec);
    };
    // Called before the run so only files this export writes are found, and after it so no
    // temporary is left behind on any path.
    removeTemporaries();
    bool result = false;
    fs::path product;
    try {
        result = procedure(MDR, temp.string(), params);
        if (result) {
            // The bare name is checked first, so a format that writes both files commits only the
            // bare one.
            const auto written = std::find_if(outputs.begin(), outputs.end(), [](const auto& o) {
                std::error_code ec;
                return fs::is_regular_file(o.first, ec);
            });
            // A procedure that reports success but writes nothing counts as a failure.
            if (written == outputs.end()) throw std::runtime_error("the format wrote no file");
            commitTemporary(written->first, written->second);
            // The name reported and logged is the one finally written, which may carry the added
            // extension.
            product = written->second;
        }
    } catch (const std::exception& e) {
        log(unexpected);
        log(std::string("Format_ExportToFile exception: ") + e.what());
        result = false;
    } catch (...) {
        log(unexpected);
        result = false;
    }
    removeTemporaries();
    if (!result) {
        log(fmt::format("Format_ExportToFile, format [{}], file[{}], result:{}", FormatID, FileName, 0));
        return false;
    }
    log(fmt::format("Format_ExportToFile, format [{}], file[{}], result:{}", FormatID, product.string(), 1));
    if (Written != nullptr) *Written = product.string();
    return true;
}

bool TFormatController::Format_ExportToStream(TMeteoDataRecords* MDR, std::string_view FormatID,
                                              std::vector<uint8_t>& Stream, TMakeTelegrammParams& params) {
    // The records lock is taken before the registry hold; the strings export keeps this same
    // order.
    std::optional<TMeteoDataRecordsLock> records;
    if (MDR != nullptr) records.emplace(*MDR);
    RegistryHold registry(*this, kLockFormatExportStream);
    TFormatRegisterRecord* rec = FormatGetFromId(FormatID);
    if (rec == nullptr) {
        log("Format_ExportToStream fail! Format not found: " + std::string(FormatID));
        return false;
    }
    if (!rec->Proc_ExportToStream) {
        log("Format_ExportToStream fail! Unexpected end, format [" + std::string(FormatID) + "]");
        return false;
    }
    // Emptied here, so a failing procedure never leaves the previous product in the stream.
    Stream.clear();
    const bool result = rec->Proc_ExportToStream(MDR, Stream, params);
    log(fmt::format("Format_ExportToStream, format [{}], size[{}], result:{}", FormatID, Stream.size(),
                    result ? 1 : 0));
    return result;
}

bool TFormatController::Format_ExportToStrings(TMeteoDataRecords* MDR, std::string_view FormatID,
                                               std::vector<std::string>& Strings,
                                               TMakeTelegrammParams& params) {
    std::optional<TMeteoDataRecordsLock> records;
    if (MDR != nullptr) records.emplace(*MDR);
    RegistryHold registry(*this, kLockFormatExportStrings);
    TFormatRegisterRecord* rec = FormatGetFromId(FormatID);
    if (rec == nullptr) {
        log("Format_ExportToStrings fail! Format not found: " + std::string(FormatID));
        return false;
    }
    if (!rec->Proc_ExportToStrings) {
        log("Format_ExportToStrings fail! Unexpected end, format [" + std::string(FormatID) + "]");
        return false;
    }
    // Strings is not emptied first; whatever the procedure leaves in it stays.
    const bool result = rec->Proc_ExportToStrings(MDR, Strings, params);
    log(fmt::format("Format_ExportToStrings, format [{}], lines[{}], result:{}", FormatID, Strings.size(),
                    result ? 1 : 0));
    return result;
}

bool TFormatController::Format_ImportFile(TMeteoDataRecords* MDR, std::string_view FormatID,
                                          const std::string& FileName, TMakeTelegrammParams& params) {
    // No lock is held while the file is read: the procedure locks the records only to swap the flight in,
    // after a collector loading into its own records has taken its intake lock (which comes first).
    TFormatRegisterRecord* rec = FormatGetFromId(FormatID);
    if (rec == nullptr) {
        log("Format_ImportFile fail! Format not found: " + std::string(FormatID));
        return false;
    }
    if (!rec->Proc_ImportFromFile) {
        log("Format_ImportFile fail! Unexpected end, format [" + std::string(FormatID) + "]");
        return false;
    }
    const bool result = rec->Proc_ImportFromFile(MDR, FileName, params);
    log(fmt::format("Format_ImportFile, format [{}], file[{}], result:{}", FormatID, FileName,
                    result ? 1 : 0));
    return result;
}

TMakeTelegrammParams TFormatController::InitMakeTelegrammParams() {
    TMakeTelegrammParams p;
    IFormatCollector* c = Collector();
    // With no collector the parameters keep their defaults.
    if (c == nullptr) return p;
    const TDataCollectorState state = c->CollectorState();
    // During preparation and flight only the part below 100 hPa exists, so the partial telegrams
    // are asked for.
    p.isOnlyBelow100hpaTelegramms = state == dcsPrepare || state == dcsFly;
    TOptions* opt = options();
    const int64_t flyType = opt != nullptr ? opt->getint(kOptFlyType) : 0;
    // Inverted data is written only for a drop sonde whose flight has not yet completed.
    p.WriteInversedDataFlag = state != dcsCompleted && flyType == sftDropSonde;
    return p;
}

// ---- the automatic export ----

namespace {
std::string autoKey(TTelegrammType tt, std::string_view suffix) {
    // For TAE03 and ".autoout" this gives "tlga.TAE03.autoout".
    return "tlga." + GetTypeDefaultExt(tt) + std::string(suffix);
}
}  // namespace

std::string TFormatController::AutoExportPath() {
    TOptions* opt = options();
    std::string path = opt != nullptr ? opt->getstr("tlga.path") : std::string();
    if (path.empty()) return std::string(kDefaultAutoExportPath);
    // A stored "out" becomes "out\", so a file name can be appended directly.
    if (path.back() != '\\' && path.back() != '/') path += '\\';
    return path;
}

void TFormatController::SetAutoExportPath(std::string_view path) {
    if (TOptions* opt = options()) opt->setstr("tlga.path", path);
}

int32_t TFormatController::AutoInterval() {
    TOptions* opt = options();
    const int64_t v = opt != nullptr ? opt->Getinteger("tlga.interval", 40) : 40;
    // Values below 30 become 30; the top bound keeps the interval in milliseconds within int32, so
    // 10 gives 30 and 40 stays 40.
    return static_cast<int32_t>(std::clamp<int64_t>(v, 30, INT32_MAX / 1000));
}

void TFormatController::SetAutoInterval(int32_t seconds) {
    if (TOptions* opt = options()) opt->setint("tlga.interval", seconds);
}

bool TFormatController::AutoOutUsing(TTelegrammType tt) {
    TOptions* opt = options();
    // Types outside the table are never exported, whatever the store holds.
    return opt != nullptr && typeRow(tt) != nullptr && opt->getBoolean(autoKey(tt, ".autoout"));
}

void TFormatController::SetAutoOutUsing(TTelegrammType tt, bool use) {
    if (TOptions* opt = options(); opt != nullptr && typeRow(tt) != nullptr)
        opt->setBoolean(autoKey(tt, ".autoout"), use);
}

std::string TFormatController::AutoOutNameOrMask(TTelegrammType tt) {
    TOptions* opt = options();
    std::string name = opt != nullptr ? opt->getstr(autoKey(tt, ".name")) : std::string();
    // With no name stored, type BUFR gives "Autosave.BUFR".
    return name.empty() ? "Autosave." + GetTypeDefaultExt(tt) : name;
}

void TFormatController::SetAutoOutNameOrMask(TTelegrammType tt, std::string_view name) {
    if (TOptions* opt = options(); opt != nullptr && typeRow(tt) != nullptr)
        opt->setstr(autoKey(tt, ".name"), name);
}

// Placeholders are case-sensitive: lowercase "мм" is minutes and uppercase "ММ" the month, so
// minute 5 fills "мм" with "05" and "м" with "5".
std::string TFormatController::GetFileName(TTelegrammType tt, TDateTime DateTime) {
    std::string name = AutoOutNameOrMask(tt);
    const DateParts p = DecodeDateTime(DateTime);
    const std::string year = fmt::format("{:04d}", p.year);
    const std::string year2 = fmt::format("{:02d}", p.year % 100);
    // Longer placeholders first, so "ГГГГ" is never read as two "ГГ".
    const std::pair<std::string_view, std::string> parts[] = {
        {"ГГГГ", year},
        {"ГГГ", year},
        {"ГГ", year2},
        {"Г", year2},
        {"мм", fmt::format("{:02d}", p.minute)},
        {"м", std::to_string(p.minute)},
        {"ММ", fmt::format("{:02d}", p.month)},
        {"М", std::to_string(p.month)},
        {"ДД", fmt::format("{:02d}", p.day)},
        {"Д", std::to_string(p.day)},
        {"чч", fmt::format("{:02d}", p.hour)},
        {"ч", std::to_string(p.hour)},
    };
    // The replacements run in table order on the whole string, so a longer placeholder is consumed
    // before its shorter prefix can match.
    for (const auto& [placeholder, value] : parts) replaceAll(name, placeholder, value);
    return name;
}

void TFormatController::AutoExportAll() {
    IFormatCollector* c = Collector();
    if (c == nullptr) return;
    TMakeTelegrammParams params = InitMakeTelegrammParams();
    // The time is taken before the exports, so a slow export does not push the next interval back.
    lastTimeAutoExport_.store(tick());
    TMeteoDataRecords& mdr = c->CurrentRecords();
    TDateTime start = 0;
    {
        TMeteoDataRecordsLock lock(mdr);
        start = mdr.FCollectStartTime;
    }
    // A relative folder (the default among them) lives in the data root, wherever the process runs.
    const fs::path folder = ResolveStoredPath(AutoExportPath());
    for (int i = 0; i < kTelegrammTypeCount; ++i) {
        const auto tt = static_cast<TTelegrammType>(i);
        try {
            // Each type is handled separately, so one that throws or is refused does not stop the
            // rest.
            if (!AutoOutUsing(tt)) continue;
            std::error_code ec;
            // A missing folder skips every type; it is never created here.
            if (!fs::is_directory(folder, ec)) continue;
            // The names use the flight's start time in its own clock.
            const std::string name = GetFileName(tt, start);
            if (!IsSafeFileName(name)) {
                log("Automatic export: unsafe file name refused: " + name);
                continue;
            }
            Format_ExportToFile(&mdr, GetTypeFormatId(tt), SafeJoin(folder, name).string(), params);
        } catch (const std::exception& e) {
            log("Automatic export of " + GetTypeDefaultExt(tt) + " failed: " + e.what());
        } catch (...) {
            log("Automatic export of " + GetTypeDefaultExt(tt) + " failed");
        }
    }
}

bool TFormatController::AutoExportPass() {
    TOptions* opt = options();
    // false tells the loop the automatic export is off, which makes it wait an extra half second.
    if (opt == nullptr || !opt->getBoolean("tlgauto.en")) return false;
    IFormatCollector* c = Collector();
    // No collector yet counts as enabled, so the loop keeps its normal pace.
    if (c == nullptr) return true;
    const TDataCollectorState state = c->CollectorState();
    if (state != rememberedState_) {
        // A flight that goes from flying or falling to completed gets one last export with its
        // full data.
        const bool ended =
            (rememberedState_ == dcsFly || rememberedState_ == dcsFalling) && state == dcsCompleted;
        rememberedState_ = state;
        if (ended) AutoExportAll();
    }
    // During flight the products are refreshed once per interval, e.g. every 40 s with the
    // default.
    if (rememberedState_ == dcsFly &&
        tick() > lastTimeAutoExport_.load() + static_cast<int64_t>(AutoInterval()) * 1000)
        AutoExportAll();
    return true;
}

void TFormatController::timeredLoop(std::atomic<bool>& running) {
    TSimpleThread* self = TSimpleThread::Current();
    // Without a current thread the wait reports false, so the loop ends after its first check.
    auto sleep = [&] { return self != nullptr ? self->WaitFor(std::chrono::milliseconds(500)) : false; };
    while (running.load() && !isStopping.load()) {
        // A false wait ends the loop, which is how Stop's request takes effect.
        if (!sleep()) break;
        bool enabled = true;
        try {
            // An exception keeps enabled true, so the next pass comes after the normal wait.
            enabled = AutoExportPass();
        } catch (const std::exception& e) {
            QM_REPORT(std::string("Telegramms timered creator: ") + e.what());
        } catch (...) {
            QM_REPORT("Telegramms timered creator: unknown exception");
        }
        if (!enabled && !sleep()) break;
    }
}

void TFormatController::Start() {
    std::lock_guard<std::mutex> g(threadMutex_);
    // isStopping is never cleared, so a stopped controller cannot be started again.
    if (TimeredExportThread != nullptr || isStopping.load()) return;
    TimeredExportThread = TSimpleThread::CreateWT(
        [this](std::atomic<bool>& running) {
            running.store(true);
            timeredLoop(running);
            return 0u;
        },
        std::string(kTimeredExportThreadName));
}

bool TFormatController::Started() {
    // Read under the same mutex Start and Stop use, so the answer reflects a completed start or
    // stop.
    std::lock_guard<std::mutex> g(threadMutex_);
    return TimeredExportThread != nullptr;
}

}  // namespace qm
