// The wind layer performer `TWindLayerPerformer`: the wind-speed and wind-shear limit tables and the
// forecast line every sample is judged against, kept in the options store and edited on option pages.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meteocore/runtime/MessageSink.h"
#include "meteocore/runtime/TrackedLock.h"

namespace qm {

class TOptions;
class TDynOptionRecord;

// Lock ids of the three tables' sections.
inline constexpr int kLockWindLimits = 7;
inline constexpr int kLockWindGradLimits = 12;
inline constexpr int kLockPrognozLine = 13;

// Stored counts above these are taken as these: each row costs one store key per column, and the store
// looks keys up one by one.
inline constexpr int32_t kMaxWindLimitRows = 200;
inline constexpr int32_t kMaxWindLimitSectors = 72;
inline constexpr int32_t kMaxGradLimitRows = 200;
inline constexpr int32_t kMaxGradHeightSteps = 10;
inline constexpr int32_t kMaxPrognozPoints = 200;

// One direction sector, degrees; a sector across north starts below 0.
struct TLimitAngles {
    double angFrom = 0;
    double angTo = 0;
};

// One row of a limit table: its height (m) and one value per column.
struct TWindLimiterOnSpeedRecord {
    double Height = 0;
    std::vector<double> Limits;
    int32_t LimitsCount() const { return static_cast<int32_t>(Limits.size()); }
};

// The wind-speed limit table: rows by height, columns by direction sector (m/s, 0 = no limit).
struct TWindLimitByHeight {
    std::vector<TWindLimiterOnSpeedRecord> Records;
    std::vector<TLimitAngles> Angles;
    TTrackedSection cs;  // lock id kLockWindLimits
    int32_t Count() const { return static_cast<int32_t>(Records.size()); }
    int32_t ACount() const { return static_cast<int32_t>(Angles.size()); }
};

// The wind-shear limit table: rows every 500 m, columns by height step (dHeights, m).
struct TGradLimitByHeight {
    std::vector<TWindLimiterOnSpeedRecord> Records;
    std::vector<double> dHeights;
    TTrackedSection cs;  // lock id kLockWindGradLimits
    int32_t Count() const { return static_cast<int32_t>(Records.size()); }
    int32_t dhCount() const { return static_cast<int32_t>(dHeights.size()); }
};

// The forecast at one height: m, °C, %, m/s, degrees.
struct TPrognozPoint {
    double Height = 0;
    double Temp = 0;
    double Hum = 0;
    double Wind = 0;
    double WindDir = 0;
};
static_assert(sizeof(TPrognozPoint) == 40);

struct TPrognozLine {
    std::vector<TPrognozPoint> data;
    TTrackedSection cs;  // lock id kLockPrognozLine
    int32_t count() const { return static_cast<int32_t>(data.size()); }
};

// n sectors of width 360/n, sector 0 centred on north: sector k spans 2dk − d .. 2dk + d, d = 180/n.
std::vector<TLimitAngles> WindLimitSectors(int32_t n);

// What the performer asks of the rest of the workstation; a hook left empty is skipped.
struct TWindLayerHooks {
    // The collector recomputes the limits of every sample (after a table changed).
    std::function<void()> RecalcWindLimitToAll;
    // The main window's save and open dialogs for a text file; nullopt when the operator cancels.
    std::function<std::optional<std::filesystem::path>()> AskSaveFileName;
    std::function<std::optional<std::filesystem::path>()> AskOpenFileName;
    // Where main window messages go; null: no window.
    IMessageSink* MessageSink = nullptr;
};

// Holds the three tables; every accessor takes its table's lock, so the collector's thread reads while
// the main thread edits. Created once at start-up; tests build their own on a store of their own.
class TWindLayerPerformer {
  public:
    // Reads the three tables from `options` and declares the two table options and their buttons there.
    explicit TWindLayerPerformer(TOptions& options, TWindLayerHooks hooks = {});
    ~TWindLayerPerformer();
    TWindLayerPerformer(const TWindLayerPerformer&) = delete;
    TWindLayerPerformer& operator=(const TWindLayerPerformer&) = delete;

    // Replaces the hooks; call it before other threads use the performer.
    void SetHooks(TWindLayerHooks hooks);

    // ---- lookups ----
    // The speed limit (m/s) at Height (m) for a direction in radians: interpolated between the rows
    // around the height in the first sector holding the direction, the line through the two top rows
    // above the table, the first row's limit at and below the first row; 0 when no sector holds it.
    double GetWindLimitByAngle(double Height, double Angle);
    // True when the limit L there satisfies 0 < L < Velocity.
    bool WindIsOutlimit_radian(double Height, double Velocity, double Angle);
    // The shear limit of height step `index` at Height: interpolated between the rows around it, the
    // last row's value above the table, the first row's at and below the first row; 0 for an index
    // outside the steps.
    double GetWindLimitByHeight(int32_t index, double Height);
    // The forecast at Height: interpolated between the points around it (Height set to the asked
    // height); the last point as it is when no two points enclose the height; zero when there is none.
    TPrognozPoint GetPrognozValue(double Height);

    // ---- the options store ----
    // Read a table from the store (absent or non-positive counts take their defaults).
    void RemakeLimitsTable();
    void RemakeGradTable();
    void RemakePrognozLine();
    // Write a table back: the count keys first, then every row or point.
    void ResaveLimitsTable();
    void ResaveGradTable();
    void ResavePrognozLine();

    // ---- text files ----
    // Write a table as tab-separated cell texts (".txt" appended unless the name ends so); false
    // when the file could not be written.
    bool SaveLimitsToFile(const std::filesystem::path& FileName);
    bool SaveGLimitsToFile(const std::filesystem::path& FileName);
    // Read a table from such a file. A file that cannot be read, whose header cells differ from the
    // table's or that holds cells beyond the table is refused with a message and changes nothing;
    // otherwise the table is replaced, written back, every sample's limits recomputed and
    // WM_QM_OPTIONS_CHANGED (wParam 1) posted to the main window.
    bool LoadLimitsFromFile(const std::filesystem::path& FileName);
    bool LoadGLimitsFromFile(const std::filesystem::path& FileName);

    // The buttons of the option pages: ask the main window for a file name, then save or load.
    void limits_s_save();
    void limits_s_load();
    void gradients_s_save();
    void gradients_s_load();

    // ---- the table options' cells (row and column 0 are the headers) ----
    std::string LimitsCellText(int32_t col, int32_t row);
    std::string GradCellText(int32_t col, int32_t row);
    // Sets a value cell (row, column >= 1) from text with "." or ","; other text, header cells and
    // cells outside the table change nothing. A change is written back and the limits recomputed.
    void SetLimitsCell(int32_t col, int32_t row, const std::string& text);
    void SetGradCell(int32_t col, int32_t row, const std::string& text);

    // ---- copies for the forecast editor and the collector ----
    std::vector<TPrognozPoint> PrognozPoints();
    // Replaces the points (at most kMaxPrognozPoints are kept); the editor then calls ResavePrognozLine.
    void SetPrognozPoints(std::vector<TPrognozPoint> points);
    std::vector<double> GradHeightSteps();

    TWindLimitByHeight Limits;
    TGradLimitByHeight MaxGrad;
    TPrognozLine Prognoz;

  private:
    enum class TableKind { Speed, Grad };

    std::string cellText(TableKind kind, int32_t col, int32_t row);
    void setCell(TableKind kind, int32_t col, int32_t row, const std::string& text);
    // The error text when the file could not be written.
    std::optional<std::string> saveTable(TableKind kind, const std::filesystem::path& file);
    bool loadTable(TableKind kind, const std::filesystem::path& file);
    void askAndSave(TableKind kind);
    void askAndLoad(TableKind kind);
    void tableChanged(TableKind kind);
    void updateTableOptionSizes();
    void createOptions();

    TOptions& options_;
    TWindLayerHooks hooks_;
    // Declared after the tables, so they are gone before the tables their procedures read.
    std::vector<std::unique_ptr<TDynOptionRecord>> descriptors_;
    TDynOptionRecord* limitsTable_ = nullptr;
    TDynOptionRecord* gradTable_ = nullptr;
};

}  // namespace qm
