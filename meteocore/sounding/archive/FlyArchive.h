// The flight archive `TFlyArchiveClass`: files a completed flight's products into the month folders and
// keeps the catalogue of archived flight files, read in the background.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "meteocore/base/DateTime.h"
#include "meteocore/config/DynOptionRecord.h"
#include "meteocore/runtime/TrackedLock.h"
#include "meteocore/sounding/records/MultiMeteoData.h"

namespace qm {

class INotifySink;
class TFilesMasksController;
class TFormatController;
class TOptions;
class TSimpleThread;
struct TMakeTelegrammParams;

enum TArchiveLoadState : int32_t { alsNotLoaded = 0, alsLoaded = 1, alsLoading = 2, alsError = 3 };

inline constexpr int kArchiveLockId = 2;
inline constexpr std::string_view kArchiveThreadName = "TFlyArchiveClass";
inline constexpr std::string_view kOptArchiveRootDir = "Archive.RootDir";
inline constexpr std::string_view kOptArchiveTae3 = "Archive.tae3ae";
inline constexpr std::string_view kOptArchiveTae3Path = "Archive.tae3aep";
inline constexpr std::string_view kArchiveRootDirDefault = ".\\archivefly\\";
inline constexpr std::string_view kArchiveFolderName = "archivefly";
inline constexpr std::string_view kArchiveFileMask = "*.qmdf";
// Folder levels the catalogue looks into: the archive folder and three below it.
inline constexpr int kArchiveScanLevels = 4;
// ErrorMessage holds at most this many UTF-16 units.
inline constexpr size_t kArchiveErrorUnits = 511;
inline constexpr int64_t kArchiveRetryMs = 300;
inline constexpr int64_t kArchiveNotifyCloseMs = 300;

// The catalogue: every archived flight read (headers and attributes only), newest first. Entries live on
// the heap and are never removed while the archive exists, so pointers to them stay valid.
struct TArchiveRecords {
    std::vector<std::unique_ptr<TArchiveRecord>> Records;
    TTrackedSection Archivecs;
    int32_t Count() const { return static_cast<int32_t>(Records.size()); }
};

// The selection shown on the archive page: references into the catalogue.
struct TArchiveRefRecords {
    std::vector<TArchiveRefRecord> Records;
    std::recursive_mutex Archivecs;
    std::string FFilter;
    int32_t Count() const { return static_cast<int32_t>(Records.size()); }
};

// A catalogue file that could not be read: kept so it is reported once and not read again until it
// changes.
struct TArchiveBadFile {
    std::uintmax_t Size = 0;
    std::filesystem::file_time_type Modified{};
    std::string Error;
};

// Where the archive reaches the rest of the process; every member may stay empty.
struct TFlyArchiveEnv {
    TOptions* Options = nullptr;           // null: no store, every option at its default
    TFormatController* Formats = nullptr;  // required: the formats it files and reads
    // The environment of the flights it reads (after-load processing); null: none.
    const TMeteoRecordsEnv* RecordsEnv = nullptr;
    // The workstation's file-name masks, made after the archive (SetMasks); null: masks of its own.
    TFilesMasksController* Masks = nullptr;
    INotifySink* Notify = nullptr;               // null: no notifications
    TMeteoDataRecords* FlightRecords = nullptr;  // null: no flight of the collector to file
    // The folder the workstation runs from; empty: the data root.
    std::filesystem::path ProgramFolder;
    // The folder dialog of the option buttons; nullopt when cancelled or without an interface.
    std::function<std::optional<std::string>(std::string_view caption, std::string_view current)>
        SelectFolder;
    std::function<void()> RefreshOptionsPage;
    // The extension event "Telegramms.OnCompleteTelegramms": the files written (CR LF separated) and the
    // first-part flag.
    std::function<void(const std::string& files, bool firstPart)> OnCompleteTelegramms;
    // Lets the main window handle pending events between formats (only called on the main thread).
    std::function<void()> ProcessMessages;
    std::function<void(std::string_view)> Log;  // null: the work log
    // False: no catalogue thread; tests read the catalogue with ReadCatalogue.
    bool StartThread = true;
};

// "…/" when the text is not empty and lacks a trailing separator ("\" counts as one).
std::string CheckSlash(std::string_view val);
// The month folder name of a date: "2026.03 (Март)".
std::string ArchiveMonthFolderName(TDateTime date);
// Every file below Dir matching mask ("*.ext", case-insensitive) down to maxlevel folder levels: the
// sub-folders first (by name), then the folder's own files (by name). Hidden entries (a leading ".",
// such as unfinished temporary files) are skipped. Throws std::filesystem::filesystem_error when a folder
// cannot be read; a Dir that does not exist gives nothing.
void ScanFilesInDirectory(const std::filesystem::path& Dir, std::string_view mask, int maxlevel,
                          std::vector<std::string>& Strings);

class TFlyArchiveClass {
  public:
    explicit TFlyArchiveClass(TFlyArchiveEnv env = {});
    // Stops the catalogue thread and frees the catalogue.
    ~TFlyArchiveClass();
    TFlyArchiveClass(const TFlyArchiveClass&) = delete;
    TFlyArchiveClass& operator=(const TFlyArchiveClass&) = delete;
    // The workstation's file-name masks once they exist (null: back to masks of its own).
    void SetMasks(TFilesMasksController* masks) { givenMasks_ = masks; }
    // A resumed flight may be one its crashed instance had already filed: then the files are filed beside
    // the completed ones ("name (2).ext") instead of over them.
    void SetKeepExistingFiles(bool keep) { keepExisting_.store(keep); }

    // ---- folders ----
    // "Archive.RootDir" (relative to the program folder, "\" read as "/"), or the program folder when
    // empty; always with a trailing "/".
    std::string GetArchiveDir();
    std::string GetArchiveDirForDate(TDateTime Date);
    // "Archive.tae3aep", or GetArchiveDir when empty.
    std::string GetAutoExportTae3Path();
    bool GetAutoExportTae3() const { return FAutoExportTae3.load(); }
    void SetAutoExportTae3(bool Value);
    void SetAutoExportTae3Path(const std::string& Value);
    // Creates every missing folder of the path; false when the last one cannot be made. Shorter than 3
    // characters: accepted as it is.
    bool ValidateDir(const std::string& dir);
    // Adds the trailing separator, validates, and tells whether the folder exists.
    bool ValidateDirWithSlash(std::string& dir);
    // An empty or unusable folder becomes the program folder's "archivefly/"; the result is stored and
    // the catalogue read again.
    void SetArchiveDir(const std::string& Value);

    // ---- filing a flight ----
    // Writes every archived format of the flight into Dir when that folder exists, else into the month
    // folder of the flight's start; then reads the catalogue again. Failed formats reach the operator as
    // a notification. Holds no archive lock while exporting. Returns the files written.
    std::vector<std::string> DoCompleteArchive(TMakeTelegrammParams& params, const std::string& Dir);
    std::vector<std::string> DoCompleteArchive(TMeteoDataRecords& data, TMakeTelegrammParams& params,
                                               const std::string& Dir);
    // The data collector's end of flight: the flight filed with the default parameters of the moment,
    // sealed as archived.
    std::vector<std::string> CompleteCollectorFlight(TMeteoDataRecords& data);

    // ---- catalogue ----
    // Ends the catalogue thread (shutdown joins every worker before freeing anything); later reloads
    // only change the state.
    void StopThread();
    // Asks the thread to read the catalogue (only files not yet in it).
    void ReloadArchive();
    TArchiveLoadState Loaded() const { return FLoaded.load(); }
    // Waits until the catalogue is read (alsLoaded) or the time is up; true when read.
    bool WaitLoaded(std::chrono::milliseconds timeout);
    // One catalogue read on the caller's thread (the thread's step); false with ErrorMessage set. Reads
    // never overlap: a second caller waits for the first.
    bool ReadCatalogue();
    int32_t CatalogueCount();
    std::string GetErrorMessage();
    // The files that could not be read, with their errors.
    std::map<std::string, std::string> BadFiles();

    // ---- selection ----
    void SetSelectionFilter(const std::string& Filter);
    void UpdateSelection();
    int32_t SelectionCount();
    // Empty / null out of range. The records stay valid while the archive exists. Each call takes the
    // selection lock on its own, and a catalogue read empties the selection first: a caller that walks
    // the list uses SelectionSnapshot or VisitSelection instead.
    std::string GetFileNameSel(int32_t Index);
    TMeteoDataRecords* GetPMDRSel(int32_t Index);
    // The selection as it stands, taken under its lock.
    std::vector<TArchiveRefRecord> SelectionSnapshot();
    // Calls visit for every entry in order while holding the selection lock.
    void VisitSelection(const std::function<void(int32_t index, const TArchiveRefRecord& ref)>& visit);
    // Loads the whole flight of the entry into the data collector's flight; true when read.
    bool LoadActiveDataFromArchiveByIndexSel(int32_t Index);
    // The same for the entry of that file, so a click stays on its flight while the list changes.
    bool LoadActiveDataFromArchive(const std::string& file);

    // The release-time text the selection filter is matched against: "$3|$$2026|".
    static std::string SelectionKey(TMeteoDataRecords& mdr);

  private:
    void declareOptions();
    void threadLoop(std::atomic<bool>& running);
    bool readCatalogueStep();
    void reportBadFiles(const std::vector<std::string>& fresh);
    std::string programFolder() const;
    TOptions* options() const;
    TFormatController& formats() const;
    TFilesMasksController& masks();
    INotifySink* notify() const;
    TMeteoDataRecords* flightRecords() const;
    void log(std::string_view line) const;
    void setErrorMessage(const std::string& text);

    TFlyArchiveEnv env_;
    std::atomic<TFilesMasksController*> givenMasks_{nullptr};
    std::mutex masksMutex_;
    std::unique_ptr<TFilesMasksController> ownMasks_;
    // The variables come before the descriptors bound to them, so they outlive the descriptors.
    TBoundString rootDir_;
    TBoundString tae3Path_;
    std::atomic<bool> FAutoExportTae3{false};
    std::atomic<bool> keepExisting_{false};
    std::unique_ptr<TDynOptionRecord> DOR_root;
    std::unique_ptr<TDynOptionRecord> DOR_t3exp;
    std::unique_ptr<TDynOptionRecord> DOR_t3flag;

    std::atomic<TArchiveLoadState> FLoaded{alsLoaded};
    std::atomic<uint64_t> reloadRequests_{0};
    std::atomic<bool> stop_{false};
    std::mutex wakeMutex_;
    std::condition_variable wakeCv_;
    std::atomic<int32_t> LoadingNotifyUid{0};
    std::mutex readMutex_;  // one catalogue read at a time
    std::mutex errorMutex_;
    std::string ErrorMessage;
    std::string lastReportedError_;  // touched by the thread only

    TArchiveRecords SrcData;
    std::unordered_set<std::string> catalogued_;       // under SrcData.Archivecs
    std::map<std::string, TArchiveBadFile> badFiles_;  // under SrcData.Archivecs
    TArchiveRefRecords SelData;
    std::unique_ptr<TSimpleThread> Thread;
};

}  // namespace qm
