// The format registry `TFormatController`: every product format by identifier, exports and imports through
// it, and the automatic export of selected products during a flight.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "meteocore/base/DateTime.h"
#include "meteocore/runtime/TrackedLock.h"
#include "meteocore/sounding/records/SoundingEnums.h"

namespace qm {

class TMeteoDataRecords;
class TMeteoDataCollector;
class TOptions;
class TOptionsRecords;
class TSimpleThread;
class TGuiTextTelegramm;
class IQmdfLiveCollector;

// Call-site tags of the registry lock in the lock trace.
inline constexpr int kLockFormatExportFile = 44551;
inline constexpr int kLockFormatExportStream = 44552;
inline constexpr int kLockFormatExportStrings = 44553;
inline constexpr int kLockFormatRegister = 44555;
inline constexpr int kLockFormatOrder = 44556;
inline constexpr int kLockFormatMainWindowPages = 44561;

// The name of the automatic export thread.
inline constexpr std::string_view kTimeredExportThreadName = "Telegramms timered creator";

// ---- product types of the automatic export ----

enum TTelegrammType : uint8_t {
    tlgTAE03 = 0,
    tlgTAE16,
    tlgKN04,
    tlgGROUND,
    tlgLAYER,
    tlgTXT,
    tlgRAW,
    tlgBUFR,
    tlgSTORM,
};
inline constexpr int kTelegrammTypeCount = 9;

// "TAE03" ...; "unknown" outside the enumeration.
std::string GetTypeDefaultExt(TTelegrammType tt);
// "ТАЭ-3" ...; "unknown" outside the enumeration.
std::string GetTypeName(TTelegrammType tt);
// The format the automatic export makes for the type ("t3" ...); empty outside the enumeration.
std::string GetTypeFormatId(TTelegrammType tt);
// "Выводить" / "Не выводить".
std::string GetOutFlagText(bool useout);

// ---- the parameters every format procedure receives ----

// A named part of a product that can be asked for on its own.
struct TTelegramMakeVariants {
    int32_t ID = 0;
    std::string Name;
};

// One delivered part of a product.
struct TMakeTelegrammSubstreamRecord {
    std::vector<uint8_t> Stream;
    std::string StreamName;
    int32_t StreamID = 0;  // the TTelegramMakeVariants.ID it answers
};

struct TMakeTelegrammSubstreamRecords {
    std::vector<TMakeTelegrammSubstreamRecord> Items;
    int32_t Count() const { return static_cast<int32_t>(Items.size()); }
};

struct TMakeTelegrammParams {
    bool isOnlyBelow100hpaTelegramms = false;  // the flight still rises: only the parts below 100 hPa
    bool WriteInversedDataFlag = false;        // an incomplete descending (dropsonde) flight
    bool isLoadOnlyHeadersAndAttributes = false;
    bool Header_AddFtpSizeHdr = false;
    bool ExpFlg_NeedSetArchiveAttribute = false;
    bool isMakeSubstreams = false;
    TMakeTelegrammSubstreamRecords Substreams;
    TGuiTextTelegramm* GuiTlgStream = nullptr;  // the graphical telegram view to fill, or null
};

// ---- one registered format ----

// The procedures of a format; an empty one means the format has no such form. Text lines are UTF-8, a
// stream is the product's bytes, file names are UTF-8 paths.
using TProcExportToStrings = std::function<bool(TMeteoDataRecords* MDR, std::vector<std::string>& Strings,
                                                TMakeTelegrammParams& params)>;
using TProcExportToStream =
    std::function<bool(TMeteoDataRecords* MDR, std::vector<uint8_t>& Stream, TMakeTelegrammParams& params)>;
// A file procedure is called with no lock held: it reads the records under their lock and writes its
// file after releasing it.
using TProcExportToFile =
    std::function<bool(TMeteoDataRecords* MDR, const std::string& FileName, TMakeTelegrammParams& params)>;
// An import procedure too is called with no lock held: it reads the file first and locks the records only
// to put the flight in.
using TProcImportFromFile =
    std::function<bool(TMeteoDataRecords* MDR, const std::string& FileName, TMakeTelegrammParams& params)>;
using TProcFormatCanExport = std::function<bool(TMeteoDataRecords* MDR, int32_t arg)>;

struct TFormatRegisterRecord {
    TProcExportToStrings Proc_ExportToStrings;
    TProcExportToStream Proc_ExportToStream;
    TProcExportToFile Proc_ExportToFile;
    TProcImportFromFile Proc_ImportFromFile;
    TProcFormatCanExport Proc_FormatCanExport;  // empty: always
    std::string FormatID;
    bool isGuiTextTab = false;
    bool isPutToArchive = false;
    bool isPutToEmail = false;
    bool isPrintable = false;
    bool HaveGuiBuilder = false;
    bool isTextTelegramm = false;
    std::string FormatDefaultExtWithPoint;
    std::string ShortName;
    std::string ArchMaskOptionName;  // the archive mask lives in "arfnmsk$" + this
    std::string ArchDefaultMask;     // empty: "%dd%.%mm%.%yyyy%_%hh%-%nn%" + FormatDefaultExtWithPoint
    std::string FormatName;
    std::string ArchiveSubDir;
    std::string EmailSendOptionsID;
    std::string PrintingOptionName;
    std::string PrintEngineID;
    std::string GuiTabName;  // empty: ShortName
    std::string GuiOrderString;
    std::vector<TTelegramMakeVariants> SubstreamVariants;

    // True when at least one procedure is set: the format's module has registered it.
    bool HasProcedures() const;
};

// The registry table: every format of the system in registration order, with its names, flags and option
// keys but no procedures. A format module copies its entry (FormatTableRecord), sets its procedures and
// hands it to RegisterFormat.
const std::vector<TFormatRegisterRecord>& FormatRegistryTable();
// A copy of the table entry of that identifier; an empty record when the table has none.
TFormatRegisterRecord FormatTableRecord(std::string_view FormatID);

// The flag words of the registration log line: "Archive,GuiTab,...,ProcImportFF".
std::string FormatFlagsText(const TFormatRegisterRecord& rec);
// GuiTabName, or ShortName when that is empty.
std::string GetGuiTabCaption(const TFormatRegisterRecord& rec);
// True when Proc_FormatCanExport is empty, else its result.
bool CanExport(const TFormatRegisterRecord& rec, TMeteoDataRecords* records, int32_t arg);

// The registry: records in registry order. Each record lives on the heap, so a pointer handed out stays
// valid while the array grows and when the order changes.
struct TFormatsRegs {
    std::vector<std::unique_ptr<TFormatRegisterRecord>> Regs;
    TTrackedSection cs;
    int32_t Count() const { return static_cast<int32_t>(Regs.size()); }
};

// ---- what the controller reads of the data collector ----

class IFormatCollector {
  public:
    virtual ~IFormatCollector() = default;
    // Read without a lock.
    virtual TDataCollectorState CollectorState() const = 0;
    // The sounding in progress.
    virtual TMeteoDataRecords& CurrentRecords() = 0;
};

// The data collector as the controller sees it.
class TCollectorFormatSource final : public IFormatCollector {
  public:
    explicit TCollectorFormatSource(TMeteoDataCollector& collector) : c_(collector) {}
    TDataCollectorState CollectorState() const override;
    TMeteoDataRecords& CurrentRecords() override;

  private:
    TMeteoDataCollector& c_;
};

// Where the controller reaches the rest of the process; every member may stay empty.
struct TFormatControllerEnv {
    TOptions* Options = nullptr;                // null: no store, every option at its default
    TOptionsRecords* OptionsRecords = nullptr;  // null: no archive-mask options are declared
    std::function<int64_t()> TickMs;            // null: steady clock milliseconds
    std::function<void(std::string_view)> Log;  // null: the work log
    bool SeedRegistryTable = true;              // start with the table's entries (no procedures)
};

// The process-wide registry of product formats and the owner of the automatic export.
//
// Registration happens at start-up; SetOrder then puts the registry in display order and fixes it. A fixed
// registry is read without its lock: walks (the main window's pages, which ask the records whether a
// format can export) and exports (which hold the records) can then never wait on each other. Before
// SetOrder every walk and lookup holds the registry lock, and exports hold it after the records lock (a
// file export only while it finds the procedure; file exports and imports never take the records lock:
// see TProcExportToFile and TProcImportFromFile).
class TFormatController {
  public:
    explicit TFormatController(TFormatControllerEnv env = {});
    // Stops the automatic export thread (it ends within one 500 ms sleep).
    ~TFormatController();
    TFormatController(const TFormatController&) = delete;
    TFormatController& operator=(const TFormatController&) = delete;

    // The collector the automatic export and InitMakeTelegrammParams read; null: none.
    void SetCollector(IFormatCollector* collector) { collector_.store(collector); }
    IFormatCollector* Collector() const { return collector_.load(); }
    // The collector whose own records an import may load into; null: none (loads never touch it).
    void SetLiveCollector(IQmdfLiveCollector* live) { liveCollector_.store(live); }
    IQmdfLiveCollector* LiveCollector() const { return liveCollector_.load(); }
    // The options store the formats read (null: defaults).
    TOptions* Options() const { return env_.Options; }

    // ---- registration ----
    // Logs "Registering format type - id:.., flags:[..], name:[..]" and calls RegisterFormatMaker.
    void RegisterFormat(const TFormatRegisterRecord& record);
    // A table entry of the same identifier that no module has filled yet takes the record in its place,
    // so the registry keeps the table's order whatever order modules start in; any other record is
    // appended (identifiers are not checked for uniqueness). Refused (false, logged) once the registry
    // is fixed.
    bool RegisterFormatMaker(const TFormatRegisterRecord& FmtRec);

    // ---- lookup ----
    // First record with exactly that identifier (case-sensitive); null when none.
    TFormatRegisterRecord* FormatGetFromId(std::string_view id);
    int32_t FormatsCount();
    // Null outside 0..Count-1.
    TFormatRegisterRecord* FormatRegGet(int32_t index);
    // The registry lock, for walks before the registry is fixed (re-entrant).
    void FormatLock(int id);
    void FormatUnlock(int id);
    // Copies of the records in registry order.
    std::vector<TFormatRegisterRecord> Snapshot();

    // Sorts the registry by GuiOrderString (exchange sort, ordinal), fixes it, and has the built-in
    // options declare one archive-mask option per archived format in this order.
    void SetOrder();
    bool Fixed() const { return fixed_.load(std::memory_order_acquire); }

    // ---- exports and import; false (logged) for an unknown format or a missing procedure ----
    // Writes through a temporary file beside FileName that replaces it only on success, holding no lock
    // while the file is written and flushed (the procedure locks the records to read them): a failed export
    // leaves no file of its own and the old file untouched. The procedure gets the temporary name and
    // writes it, or it with the format's extension added (the product is then FileName + extension).
    // Exceptions of the procedure give false.
    // Written (when given) receives the path of the product on success.
    bool Format_ExportToFile(TMeteoDataRecords* MDR, std::string_view FormatID, const std::string& FileName,
                             TMakeTelegrammParams& params, std::string* Written = nullptr);
    // Empties the stream first. Exceptions of the procedure pass to the caller.
    bool Format_ExportToStream(TMeteoDataRecords* MDR, std::string_view FormatID,
                               std::vector<uint8_t>& Stream, TMakeTelegrammParams& params);
    bool Format_ExportToStrings(TMeteoDataRecords* MDR, std::string_view FormatID,
                                std::vector<std::string>& Strings, TMakeTelegrammParams& params);
    bool Format_ImportFile(TMeteoDataRecords* MDR, std::string_view FormatID, const std::string& FileName,
                           TMakeTelegrammParams& params);

    // Default parameters for the current flight: only the parts below 100 hPa while the collector
    // prepares or flies; inverted data for an incomplete dropsonde flight ("fly.type").
    TMakeTelegrammParams InitMakeTelegrammParams();

    // ---- the automatic export (settings in the options store) ----
    // "tlga.path" with a trailing backslash; the data root's "TlgAutoUpdPath" when empty.
    std::string AutoExportPath();
    void SetAutoExportPath(std::string_view path);
    // "tlga.interval" seconds (default 40), never below 30.
    int32_t AutoInterval();
    void SetAutoInterval(int32_t seconds);
    // "tlga." + extension + ".autoout".
    bool AutoOutUsing(TTelegrammType tt);
    void SetAutoOutUsing(TTelegrammType tt, bool use);
    // "tlga." + extension + ".name"; "Autosave." + extension when unset or empty.
    std::string AutoOutNameOrMask(TTelegrammType tt);
    void SetAutoOutNameOrMask(TTelegrammType tt, std::string_view name);
    // The type's name or mask with its date placeholders (ГГГГ, ММ, ДД, чч, мм ...) filled from DateTime.
    std::string GetFileName(TTelegrammType tt, TDateTime DateTime);

    // Starts the thread "Telegramms timered creator" (once; later calls do nothing).
    void Start();
    // Ends the automatic export and joins its thread (within one 500 ms sleep); it is not started again.
    void Stop();
    bool Started();
    // One pass of the thread after its 500 ms sleep: false when "tlgauto.en" is off (the thread then
    // sleeps another 500 ms). Exports on the end of a flight and every AutoInterval while it flies.
    // Only the thread calls it once started; tests drive it directly with their own tick.
    bool AutoExportPass();
    // Exports every enabled type of the collector's records into AutoExportPath (a relative one taken from
    // the data root) now.
    void AutoExportAll();
    int64_t LastTimeAutoExport() const { return lastTimeAutoExport_.load(); }

  private:
    class RegistryHold;
    TOptions* options() const;
    int64_t tick() const;
    void log(std::string_view line) const;
    TFormatRegisterRecord* findLocked(std::string_view id);
    void timeredLoop(std::atomic<bool>& running);

    TFormatControllerEnv env_;
    std::atomic<IFormatCollector*> collector_{nullptr};
    std::atomic<IQmdfLiveCollector*> liveCollector_{nullptr};
    TFormatsRegs FmtRegs;
    std::vector<TFormatRegisterRecord*> placeholders_;  // table entries no module has filled yet
    std::atomic<bool> fixed_{false};
    std::atomic<bool> isStopping{false};
    std::atomic<int64_t> lastTimeAutoExport_{0};
    TDataCollectorState rememberedState_ = dcsPrepare;  // touched by the automatic export only
    std::mutex threadMutex_;
    std::unique_ptr<TSimpleThread> TimeredExportThread;
};

// Has every format module of this build register its formats with the controller. Start-up calls it
// once, before SetOrder.
void RegisterFormatModules(TFormatController& controller);

}  // namespace qm
