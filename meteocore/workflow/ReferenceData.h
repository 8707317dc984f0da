// The station's reference tables (`TReferenceData`) and their catalogue (`TReferenceDataList`), read from
// the text files of "qmetsysdata/RefData".
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

class TSimpleThread;

inline constexpr std::string_view kRefDataFolder = "qmetsysdata/RefData";
inline constexpr std::string_view kRefDataThreadName = "Reference data scaner";

// One table. Text layout, line by line (UTF-8, or CP1251 when the bytes are not UTF-8):
//   (empty)          skipped
//   ;comment
//   #NAME=Stations   settings: NAME, NAMETEXT, DSEP, VTABLE, TABSEP_SPACE, TABSEP_TAB, SKIPNCOLW
//   $Lat Lon ID      the header (column names); a later header replaces it
//   55.7 37.6 27612  a row, once a header is known
class TReferenceData {
  public:
    TReferenceData() = default;
    // Loads the file when it exists.
    explicit TReferenceData(const std::filesystem::path& FileName);

    // False when the file cannot be read or gives no header or no row.
    bool LoadFromFile(const std::filesystem::path& FileName);
    // The same from the file's bytes.
    bool LoadFromText(std::string_view bytes);
    void ClearTables();
    // The position of the column with exactly that name, or -1.
    int32_t Index(std::string_view ColName) const;
    // Rows of whichever kind the table has.
    int32_t RowCount() const;
    // The cell as text (a numeric cell formatted with "%g"); empty outside the table.
    std::string CellText(int32_t row, int32_t col) const;

    std::string TableName;
    std::string TableNameText;
    std::vector<std::string> Header;
    int32_t HeaderC = 0;
    bool isVTable = false;
    std::vector<std::vector<double>> VTable;
    std::vector<std::vector<std::string>> STable;
    char DecimalSeparator = ',';
    bool FLoaded = false;
};

// Every loaded table, in file-name order (so which of two tables with one name wins is fixed).
class TReferenceDataList {
  public:
    // `folder` empty: the data root's "qmetsysdata/RefData"; `log` empty: the work log.
    explicit TReferenceDataList(std::filesystem::path folder = {},
                                std::function<void(const std::string&)> log = {});
    ~TReferenceDataList();
    TReferenceDataList(const TReferenceDataList&) = delete;
    TReferenceDataList& operator=(const TReferenceDataList&) = delete;

    // Starts the scanning thread (once; later calls do nothing while it runs).
    void BeginScan();
    // Scans on the caller's thread.
    void ScanNow();
    // Waits for the scanning thread to end; false when the time is up.
    bool WaitScanned(std::chrono::milliseconds timeout);
    // Asks the scan to stop early and joins it.
    void Stop();
    // The scan has ended (tables found or not).
    bool Scanned() const { return scanned_.load(); }

    // The first loaded table with that name, or null. Tables live as long as the list.
    const TReferenceData* GetDir(std::string_view Name) const;
    int32_t Count() const;
    const TReferenceData* GetItems(int32_t Index) const;

  private:
    void scan(const std::atomic<bool>& running);

    std::filesystem::path folder_;
    std::function<void(const std::string&)> log_;
    mutable std::mutex cs_;
    std::vector<std::unique_ptr<TReferenceData>> items_;
    std::unique_ptr<TSimpleThread> thread_;
    std::atomic<bool> scanned_{false};
};

// The row of the "Stations" table nearest to a position (columns "Lat", "Lon"; a value that does not
// parse counts as 99999), with its distance in km; Row -1 when the table has no such columns or rows.
struct TNearestStation {
    int32_t Row = -1;
    double DistanceKm = 0;
};
TNearestStation FindNearestStation(const TReferenceData& stations, double lat, double lon);

}  // namespace qm
