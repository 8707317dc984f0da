// The wind layer performer: table lookups, the options store, the table options and the text files.
#include "meteocore/sounding/windtables/WindLayerPerformer.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "meteocore/base/AtomicFile.h"
#include "meteocore/base/Numbers.h"
#include "meteocore/config/DynOptionRecord.h"
#include "meteocore/config/OptionDescriptorList.h"
#include "meteocore/config/Options.h"
#include "meteocore/runtime/Log.h"
#include "meteocore/runtime/Prompt.h"
#include "meteocore/sounding/math/MathConstants.h"
#include "meteocore/sounding/math/Mathematics.h"
#include "meteocore/sounding/windtables/WindTableText.h"

namespace qm {

namespace {

// Prefix of every table option key: row 3 of the speed table keeps its height under kP +
// ".WindLimitH.index3.h".
const std::string kP = "TWindLayerPerformer";

// Defaults used when no positive count is stored: 21 speed rows, 1000 m apart, cover 0 to 20000 m
// and are split into 8 direction sectors.
constexpr int32_t kDefaultWindLimitRows = 21;
constexpr int32_t kDefaultWindLimitSectors = 8;
constexpr double kWindLimitRowStep = 1000;
// 51 shear rows, 500 m apart, cover 0 to 25000 m; kDefaultGradSteps are the shear columns used
// when no step count is stored.
constexpr int32_t kDefaultGradRows = 51;
constexpr double kGradRowStep = 500;
constexpr double kDefaultGradSteps[] = {500, 1000, 2000, 3000};
// 21 forecast points; any point whose stored height is 0 is placed at its index times 1000 m.
constexpr int32_t kDefaultPrognozPoints = 21;
constexpr double kPrognozPointStep = 1000;

// Settings pages of the two tables; their tables and buttons all go into kTableGroup.
constexpr std::string_view kSpeedPage = "Оператор/Графики ограничения/Лимит скорости";
constexpr std::string_view kGradPage = "Оператор/Графики ограничения/Лимит градиента";
constexpr std::string_view kTableGroup = "1|";
constexpr std::string_view kSaveCaption = "4|Сохранить в текстовый файл...";
constexpr std::string_view kLoadCaption = "5|Загрузить из текстового файла...";
// Top-left header text of each table, which cellText returns for row 0, column 0.
constexpr std::string_view kSpeedCorner = "Высота\\напр-ие";
constexpr std::string_view kGradCorner = "Высота\\Градиент";

std::string Key(std::string_view suffix) {
    return kP + std::string(suffix);
}
// The two tables use different row keys, so ReadRows and WriteRows take the key as a function.
std::string WindRowKey(size_t j) {
    return kP + ".WindLimitH.index" + std::to_string(j);
}
std::string GradRowKey(size_t j) {
    return kP + ".GradLimitH.index" + std::to_string(j);
}

// A stored count: its default when absent or not positive, at most `cap`.
int32_t StoredCount(TOptions& o, const std::string& key, int32_t def, int32_t cap) {
    // Example: with nothing positive stored the count is def (21 speed rows); a stored count above
    // cap is cut to cap.
    const int64_t n = o.getint(key);
    return n <= 0 ? def : static_cast<int32_t>(std::min<int64_t>(n, cap));
}

std::vector<TWindLimiterOnSpeedRecord> ReadRows(TOptions& o, int32_t rows, int32_t cols,
                                                const std::function<std::string(size_t)>& rowKey) {
    // Only limits are read here; each caller sets the row heights itself, because the two tables
    // derive them differently.
    std::vector<TWindLimiterOnSpeedRecord> records(static_cast<size_t>(rows));
    for (size_t j = 0; j < records.size(); ++j) {
        const std::string base = rowKey(j);
        // Every row gets exactly cols limits, so the columns match the sectors or the gradient
        // steps even when fewer keys are stored.
        records[j].Limits.resize(static_cast<size_t>(cols));
        for (size_t k = 0; k < records[j].Limits.size(); ++k)
            records[j].Limits[k] = o.getflo(base + ".lim" + std::to_string(k));
    }
    return records;
}

void WriteRows(TOptions& o, const std::vector<TWindLimiterOnSpeedRecord>& records,
               const std::function<std::string(size_t)>& rowKey) {
    // Writes each row's height and all its limits; the row and column counts are written by the
    // Resave methods that call this.
    for (size_t j = 0; j < records.size(); ++j) {
        const std::string base = rowKey(j);
        o.setflo(base + ".h", records[j].Height);
        for (size_t k = 0; k < records[j].Limits.size(); ++k)
            o.setflo(base + ".lim" + std::to_string(k), records[j].Limits[k]);
    }
}

// Gives 0 for a column the row doesn't have instead of reading past its end; row itself must be in
// range.
double LimitAt(const std::vector<TWindLimiterOnSpeedRecord>& records, size_t row, size_t col) {
    const std::vector<double>& limits = records[row].Limits;
    return col < limits.size() ? limits[col] : 0.0;
}

// Column `col` at height h: interpolated inside the rows, the first row's value at and below it (a
// line through the lowest rows would run into negative limits near the ground), and above the table
// either the line through the two top rows or the top row's value.
double ColumnValueAt(const std::vector<TWindLimiterOnSpeedRecord>& records, size_t col, double h,
                     bool extendAboveTop) {
    // Worked case: heights 0, 1000, 2000 with limits 10, 20, 30. h = 1500 lies in (1000, 2000] and
    // gives 25; h = -100 or h = 0 gives 10; h = 3000 gives 40 with extension and 30 without.
    const size_t n = records.size();
    if (n == 0) return 0.0;
    // The first interval with lower < h <= upper wins, so this expects heights that rise from row
    // to row.
    for (size_t i = 1; i < n; ++i)
        if (records[i - 1].Height < h && h <= records[i].Height)
            return LinearInterpolation(h, LimitAt(records, i, col), LimitAt(records, i - 1, col),
                                       records[i].Height, records[i - 1].Height);
    // The negated comparison also sends a NaN height to the first row.
    if (n == 1 || !(h > records[0].Height)) return LimitAt(records, 0, col);
    if (!extendAboveTop) return LimitAt(records, n - 1, col);
    return LinearInterpolation(h, LimitAt(records, n - 1, col), LimitAt(records, n - 2, col),
                               records[n - 1].Height, records[n - 2].Height);
}

// Heights show as whole metres, rounded half away from zero, with the locale's decimal separator.
std::string HeightText(double h) {
    return FormatFixedHalfAway(h, 0, DecimalSeparator());
}

}  // namespace

// Sector k is centred on k * 360 / n degrees and is 360 / n wide; n = 8 gives [-22.5, 22.5],
// [22.5, 67.5] and so on up to [292.5, 337.5]. A non-positive n gives no sectors, so every angle
// lookup then finds no limit.
std::vector<TLimitAngles> WindLimitSectors(int32_t n) {
    if (n <= 0) return {};
    std::vector<TLimitAngles> sectors(static_cast<size_t>(n));
    const double d = 180.0 / n;
    for (size_t k = 0; k < sectors.size(); ++k) {
        const double centre = 2 * d * static_cast<double>(k);
        sectors[k] = {centre - d, centre + d};
    }
    return sectors;
}

// Loads the three tables from the options store before it builds the settings descriptors.
// updateTableOptionSizes returns early while the descriptor pointers are null, and createOptions
// sizes the tables itself at its end.
TWindLayerPerformer::TWindLayerPerformer(TOptions& options, TWindLayerHooks hooks)
    : options_(options), hooks_(std::move(hooks)) {
    RemakeLimitsTable();
    RemakeGradTable();
    RemakePrognozLine();
    createOptions();
}

TWindLayerPerformer::~TWindLayerPerformer() = default;

// Replaces all callbacks at once; any callback left empty turns its action off: the recalculation
// after an edit, the file-name dialogs or the options-changed message.
void TWindLayerPerformer::SetHooks(TWindLayerHooks hooks) {
    hooks_ = std::move(hooks);
}

void TWindLayerPerformer::createOptions() {
    // Each button runs one member handler when its option fires; descriptors_ owns every
    // descriptor made here.
    const auto button = [this](std::string_view page, std::string_view caption,
                               void (TWindLayerPerformer::*h)()) {
        auto d = TDynOptionRecord::Create(std::string(page), dotButton, {}, this, "button",
                                          std::string(caption), std::string(kTableGroup), &options_);
        d->SetOnChange([this, h](TDynOptionRecord&) { (this->*h)(); });
        descriptors_.push_back(std::move(d));
    };
    // The one fixed header row and column match cellText, where row 0 and column 0 are labels;
    // cell reads and writes go to cellText and setCell for the given table.
    const auto table = [this](std::string_view page, const char* key, const char* caption, TableKind kind) {
        auto d = TDynOptionRecord::Create(std::string(page), dotTable, {}, this, key, caption,
                                          std::string(kTableGroup), &options_);
        d->SetTableFixes(1, 1)
            .SetTableGetDataProc([this, kind](TDynOptionRecord&, int32_t col, int32_t row) {
                return cellText(kind, col, row);
            })
            .SetTableSetDataProc([this, kind](TDynOptionRecord&, int32_t col, int32_t row,
                                              const std::string& text) { setCell(kind, col, row, text); });
        // The raw pointer stays valid while descriptors_ holds the owning pointer.
        TDynOptionRecord* raw = d.get();
        descriptors_.push_back(std::move(d));
        return raw;
    };
    limitsTable_ =
        table(kSpeedPage, "limits.tables.W", "3|Таблица графика лимита скорости ветра:", TableKind::Speed);
    button(kSpeedPage, kSaveCaption, &TWindLayerPerformer::limits_s_save);
    button(kSpeedPage, kLoadCaption, &TWindLayerPerformer::limits_s_load);
    gradTable_ = table(kGradPage, "limits.tables.G", "3|Таблица графика лимита градиента скорости ветра",
                       TableKind::Grad);
    button(kGradPage, kSaveCaption, &TWindLayerPerformer::gradients_s_save);
    button(kGradPage, kLoadCaption, &TWindLayerPerformer::gradients_s_load);
    // Needed here because the Remake calls in the constructor ran before limitsTable_ and
    // gradTable_ were set.
    updateTableOptionSizes();
}

void TWindLayerPerformer::updateTableOptionSizes() {
    if (limitsTable_ == nullptr || gradTable_ == nullptr) return;
    // The sizes include the header row and column: 21 rows and 8 sectors show as a grid of 22 rows
    // by 9 columns.
    int32_t speedRows = 0, speedCols = 0, gradRows = 0, gradCols = 0;
    {
        // Each table lock is held only while its counts are read, and it is released before the
        // list lock below is taken.
        TrackedLock lock(Limits.cs, kLockWindLimits);
        speedRows = Limits.Count() + 1;
        speedCols = Limits.ACount() + 1;
    }
    {
        TrackedLock lock(MaxGrad.cs, kLockWindGradLimits);
        gradRows = MaxGrad.Count() + 1;
        gradCols = MaxGrad.dhCount() + 1;
    }
    // The settings window reads the sizes under the list lock; never taken while a table lock is held.
    TDorListLock lock(options_);
    limitsTable_->SetTableSizes(speedRows, speedCols);
    gradTable_->SetTableSizes(gradRows, gradCols);
}

// ---- lookups ----

double TWindLayerPerformer::GetWindLimitByAngle(double Height, double Angle) {
    // Angle arrives in radians; the sectors are kept in degrees.
    const double degrees = Angle * kRadToDeg7;
    TrackedLock lock(Limits.cs, kLockWindLimits);
    // The first sector whose bounds accept the angle picks the column. Its index k is also the
    // column index, because Angles and Records are built from the same sector count. When no
    // sector matches the result is 0, which WindIsOutlimit_radian treats as no limit.
    for (size_t k = 0; k < Limits.Angles.size(); ++k)
        if (AngleInSector(degrees, Limits.Angles[k].angTo, Limits.Angles[k].angFrom))
            return ColumnValueAt(Limits.Records, k, Height, true);
    return 0.0;
}

bool TWindLayerPerformer::WindIsOutlimit_radian(double Height, double Velocity, double Angle) {
    const double limit = GetWindLimitByAngle(Height, Angle);
    // A limit of 0 or below flags nothing. With a limit of 30 m/s, a speed of 31 is flagged and a
    // speed of 30 is not.
    return 0 < limit && limit < Velocity;
}

double TWindLayerPerformer::GetWindLimitByHeight(int32_t index, double Height) {
    TrackedLock lock(MaxGrad.cs, kLockWindGradLimits);
    // index picks a gradient-step column, and an index out of range gives 0. Above the top row the
    // top row's value holds; it is not extended.
    if (index < 0 || index >= MaxGrad.dhCount()) return 0.0;
    return ColumnValueAt(MaxGrad.Records, static_cast<size_t>(index), Height, false);
}

TPrognozPoint TWindLayerPerformer::GetPrognozValue(double Height) {
    TrackedLock lock(Prognoz.cs, kLockPrognozLine);
    const std::vector<TPrognozPoint>& d = Prognoz.data;
    // Interpolates linearly on the first segment with a.Height <= Height <= b.Height. Fields other
    // than the four interpolated ones are copied from the lower point.
    for (size_t i = 1; i < d.size(); ++i) {
        const TPrognozPoint& a = d[i - 1];
        const TPrognozPoint& b = d[i];
        if (a.Height <= Height && Height <= b.Height) {
            const auto at = [&](double TPrognozPoint::*f) {
                return LinearInterpolation(Height, b.*f, a.*f, b.Height, a.Height);
            };
            TPrognozPoint p = a;
            p.Height = Height;
            p.Temp = at(&TPrognozPoint::Temp);
            p.Hum = at(&TPrognozPoint::Hum);
            p.Wind = at(&TPrognozPoint::Wind);
            p.WindDir = at(&TPrognozPoint::WindDir);
            return p;
        }
    }
    // A height that no segment covers gets the last point; an empty line gives a default point.
    return d.empty() ? TPrognozPoint{} : d.back();
}

// ---- the options store ----

void TWindLayerPerformer::RemakeLimitsTable() {
    // Counts and cells are read from the store without the lock, and only the swap into Limits is
    // locked, so a lookup sees either the old table or the new one.
    const int32_t rows = StoredCount(options_, Key(".WindLimitHC"), kDefaultWindLimitRows, kMaxWindLimitRows);
    const int32_t sectors =
        StoredCount(options_, Key(".WindLimitWC"), kDefaultWindLimitSectors, kMaxWindLimitSectors);
    std::vector<TWindLimiterOnSpeedRecord> records = ReadRows(options_, rows, sectors, WindRowKey);
    for (size_t j = 0; j < records.size(); ++j) {
        const double h = options_.getflo(WindRowKey(j) + ".h");
        // A stored height of 0 counts as absent: row 3 with no height is placed at 3000 m.
        records[j].Height = h != 0 ? h : kWindLimitRowStep * static_cast<double>(j);
    }
    {
        TrackedLock lock(Limits.cs, kLockWindLimits);
        Limits.Records = std::move(records);
        // The sectors are rebuilt from the same count used for the columns, so the sectors and the
        // columns stay in step.
        Limits.Angles = WindLimitSectors(sectors);
    }
    // Called after the lock is released, since it takes the table locks and then the list lock.
    updateTableOptionSizes();
}

void TWindLayerPerformer::RemakeGradTable() {
    const int32_t rows =
        StoredCount(options_, Key(".GradHeightCountv2"), kDefaultGradRows, kMaxGradLimitRows);
    std::vector<double> steps;
    // The step count has its own key. A count of 0 or below falls back to steps of 500, 1000, 2000
    // and 3000 m; a larger count is cut to kMaxGradHeightSteps.
    const int64_t storedSteps = options_.getint(Key(".GradDeltaHeight"));
    if (storedSteps <= 0) {
        steps.assign(std::begin(kDefaultGradSteps), std::end(kDefaultGradSteps));
    } else {
        steps.resize(static_cast<size_t>(std::min<int64_t>(storedSteps, kMaxGradHeightSteps)));
        for (size_t i = 0; i < steps.size(); ++i)
            steps[i] = options_.getflo(Key(".hdeight" + std::to_string(i)));
    }
    // One limit column per height step.
    std::vector<TWindLimiterOnSpeedRecord> records =
        ReadRows(options_, rows, static_cast<int32_t>(steps.size()), GradRowKey);
    // The stored row heights are not read: shear rows are every 500 m whatever a file or key says.
    for (size_t j = 0; j < records.size(); ++j) records[j].Height = kGradRowStep * static_cast<double>(j);
    {
        TrackedLock lock(MaxGrad.cs, kLockWindGradLimits);
        MaxGrad.Records = std::move(records);
        MaxGrad.dHeights = std::move(steps);
    }
    updateTableOptionSizes();
}

// Unlike the table keys, the forecast keys carry no kP prefix.
void TWindLayerPerformer::RemakePrognozLine() {
    const int32_t count = StoredCount(options_, "prognoz.count", kDefaultPrognozPoints, kMaxPrognozPoints);
    std::vector<TPrognozPoint> points(static_cast<size_t>(count));
    for (size_t i = 0; i < points.size(); ++i) {
        const std::string n = std::to_string(i);
        const double h = options_.getflo("prognoz.height" + n);
        // As for table rows, 0 means absent: point 5 with no stored height is placed at 5000 m.
        points[i].Height = h != 0 ? h : kPrognozPointStep * static_cast<double>(i);
        points[i].Wind = options_.getflo("prognozWS.value" + n);
        points[i].WindDir = options_.getflo("prognozWD.value" + n);
        points[i].Temp = options_.getflo("prognozT.value" + n);
        points[i].Hum = options_.getflo("prognozH.value" + n);
    }
    // Only the swap is locked; the store was read without the lock.
    TrackedLock lock(Prognoz.cs, kLockPrognozLine);
    Prognoz.data = std::move(points);
}

void TWindLayerPerformer::ResaveLimitsTable() {
    // Counts and rows are written under the table lock, so a setCell running at the same time
    // can't change a row halfway through the write.
    TrackedLock lock(Limits.cs, kLockWindLimits);
    options_.setint(Key(".WindLimitHC"), Limits.Count());
    options_.setint(Key(".WindLimitWC"), Limits.ACount());
    WriteRows(options_, Limits.Records, WindRowKey);
}

void TWindLayerPerformer::ResaveGradTable() {
    TrackedLock lock(MaxGrad.cs, kLockWindGradLimits);
    options_.setint(Key(".GradHeightCountv2"), MaxGrad.Count());
    options_.setint(Key(".GradDeltaHeight"), MaxGrad.dhCount());
    // The step heights are written along with the counts, so the column headers come back the same
    // from the store.
    for (size_t i = 0; i < MaxGrad.dHeights.size(); ++i)
        options_.setflo(Key(".hdeight" + std::to_string(i)), MaxGrad.dHeights[i]);
    WriteRows(options_, MaxGrad.Records, GradRowKey);
}

// Writes the count and all five values of each point. SetPrognozPoints stores nothing, so this
// must be called to keep a new line.
void TWindLayerPerformer::ResavePrognozLine() {
    TrackedLock lock(Prognoz.cs, kLockPrognozLine);
    options_.setint("prognoz.count", Prognoz.count());
    for (size_t i = 0; i < Prognoz.data.size(); ++i) {
        const std::string n = std::to_string(i);
        const TPrognozPoint& p = Prognoz.data[i];
        options_.setflo("prognoz.height" + n, p.Height);
        options_.setflo("prognozWS.value" + n, p.Wind);
        options_.setflo("prognozWD.value" + n, p.WindDir);
        options_.setflo("prognozT.value" + n, p.Temp);
        options_.setflo("prognozH.value" + n, p.Hum);
    }
}

// ---- cells ----

std::string TWindLayerPerformer::cellText(TableKind kind, int32_t col, int32_t row) {
    // Supplies cell texts for the settings grid and for the text files. Row 0 and column 0 are
    // headers, and any other cell shows limit (row - 1, col - 1); a cell outside the grid gives an
    // empty text.
    const char sep = DecimalSeparator();
    if (kind == TableKind::Speed) {
        TrackedLock lock(Limits.cs, kLockWindLimits);
        if (row < 0 || col < 0 || row > Limits.Count() || col > Limits.ACount()) return {};
        if (row == 0 && col == 0) return std::string(kSpeedCorner);
        if (row == 0) {
            // A sector header shows its centre and half width: [22.5, 67.5] reads as 45±22.5° when
            // the separator is a point.
            const TLimitAngles& a = Limits.Angles[static_cast<size_t>(col - 1)];
            return FormatFixedHalfAway((a.angFrom + a.angTo) / 2, 0, sep) + "±" +
                   FormatFixedHalfAway((a.angTo - a.angFrom) / 2, 1, sep) + "°";
        }
        const TWindLimiterOnSpeedRecord& r = Limits.Records[static_cast<size_t>(row - 1)];
        if (col == 0) return HeightText(r.Height);
        return FloatToText(
            LimitAt(Limits.Records, static_cast<size_t>(row - 1), static_cast<size_t>(col - 1)));
    }
    TrackedLock lock(MaxGrad.cs, kLockWindGradLimits);
    if (row < 0 || col < 0 || row > MaxGrad.Count() || col > MaxGrad.dhCount()) return {};
    if (row == 0 && col == 0) return std::string(kGradCorner);
    // A shear header names its step height in whole metres.
    if (row == 0) return "м/с на " + HeightText(MaxGrad.dHeights[static_cast<size_t>(col - 1)]) + " м";
    const TWindLimiterOnSpeedRecord& r = MaxGrad.Records[static_cast<size_t>(row - 1)];
    if (col == 0) return HeightText(r.Height);
    return FloatToText(LimitAt(MaxGrad.Records, static_cast<size_t>(row - 1), static_cast<size_t>(col - 1)));
}

std::string TWindLayerPerformer::LimitsCellText(int32_t col, int32_t row) {
    return cellText(TableKind::Speed, col, row);
}

std::string TWindLayerPerformer::GradCellText(int32_t col, int32_t row) {
    return cellText(TableKind::Grad, col, row);
}

void TWindLayerPerformer::setCell(TableKind kind, int32_t col, int32_t row, const std::string& text) {
    // Header cells (row or column 0) and text that doesn't parse as a number are ignored, and the
    // table is left untouched.
    double value = 0;
    if (row < 1 || col < 1 || !TryParseDouble(text, value)) return;
    TTrackedSection& cs = kind == TableKind::Speed ? Limits.cs : MaxGrad.cs;
    const int lockId = kind == TableKind::Speed ? kLockWindLimits : kLockWindGradLimits;
    {
        TrackedLock lock(cs, lockId);
        std::vector<TWindLimiterOnSpeedRecord>& records =
            kind == TableKind::Speed ? Limits.Records : MaxGrad.Records;
        const auto r = static_cast<size_t>(row - 1);
        const auto c = static_cast<size_t>(col - 1);
        // A cell outside the table returns here, before tableChanged, so nothing is resaved.
        if (r >= records.size() || c >= records[r].Limits.size()) return;
        records[r].Limits[c] = value;
    }
    // Called after the lock is released, because tableChanged resaves under the same lock and then
    // runs the hook.
    tableChanged(kind);
}

void TWindLayerPerformer::SetLimitsCell(int32_t col, int32_t row, const std::string& text) {
    setCell(TableKind::Speed, col, row, text);
}

void TWindLayerPerformer::SetGradCell(int32_t col, int32_t row, const std::string& text) {
    setCell(TableKind::Grad, col, row, text);
}

void TWindLayerPerformer::tableChanged(TableKind kind) {
    // Every change rewrites the whole table into the store, then runs the RecalcWindLimitToAll
    // hook if it is set.
    if (kind == TableKind::Speed)
        ResaveLimitsTable();
    else
        ResaveGradTable();
    if (hooks_.RecalcWindLimitToAll) hooks_.RecalcWindLimitToAll();
}

// ---- text files ----

std::optional<std::string> TWindLayerPerformer::saveTable(TableKind kind, const std::filesystem::path& file) {
    // The grid, headers included, is copied under the lock, and the file is written only after the
    // lock is released.
    std::vector<std::vector<std::string>> cells;
    {
        TTrackedSection& cs = kind == TableKind::Speed ? Limits.cs : MaxGrad.cs;
        TrackedLock lock(cs, kind == TableKind::Speed ? kLockWindLimits : kLockWindGradLimits);
        const int32_t rows = kind == TableKind::Speed ? Limits.Count() : MaxGrad.Count();
        const int32_t cols = kind == TableKind::Speed ? Limits.ACount() : MaxGrad.dhCount();
        cells.resize(static_cast<size_t>(rows + 1));
        for (int32_t r = 0; r <= rows; ++r)
            for (int32_t c = 0; c <= cols; ++c) cells[static_cast<size_t>(r)].push_back(cellText(kind, c, r));
    }
    try {
        // The text goes through WriteFileAtomic under the name that WithTxtExtension makes from
        // file.
        WriteFileAtomic(WithTxtExtension(file), std::string_view(EncodeWindTableText(cells)));
        // nullopt means the table was saved; on failure the exception text is logged and returned.
        return std::nullopt;
    } catch (const std::exception& e) {
        WorkLog(std::string("Work::Wind limit table not saved: ") + e.what());
        return std::string(e.what());
    }
}

bool TWindLayerPerformer::SaveLimitsToFile(const std::filesystem::path& FileName) {
    // True when saveTable reports no error.
    return !saveTable(TableKind::Speed, FileName);
}

bool TWindLayerPerformer::SaveGLimitsToFile(const std::filesystem::path& FileName) {
    return !saveTable(TableKind::Grad, FileName);
}

bool TWindLayerPerformer::loadTable(TableKind kind, const std::filesystem::path& file) {
    std::vector<std::vector<std::string>> fileRows;
    try {
        // A read or decode failure is logged and shown to the operator, and the table is left
        // unchanged; at most kMaxWindTableFileBytes are read.
        const std::vector<uint8_t> bytes = ReadFileBytes(file, kMaxWindTableFileBytes);
        fileRows = SplitWindTableText(DecodeWindTableText(bytes));
    } catch (const std::exception& e) {
        WorkLog(std::string("Work::Wind limit table not loaded: ") + e.what());
        Prompt().ShowMessage(e.what(), "QMeteo", PromptIcon::Error);
        return false;
    }
    std::optional<std::string> refusal;
    {
        TTrackedSection& cs = kind == TableKind::Speed ? Limits.cs : MaxGrad.cs;
        TrackedLock lock(cs, kind == TableKind::Speed ? kLockWindLimits : kLockWindGradLimits);
        std::vector<TWindLimiterOnSpeedRecord>& records =
            kind == TableKind::Speed ? Limits.Records : MaxGrad.Records;
        const int32_t cols = kind == TableKind::Speed ? Limits.ACount() : MaxGrad.dhCount();
        // Read into a copy and take it only when the whole file fits, so a refused file changes nothing.
        std::vector<std::vector<double>> values;
        for (const TWindLimiterOnSpeedRecord& r : records) values.push_back(r.Limits);
        // The expected size counts the header row and column. The callback gives ReadWindTableText
        // the current cell texts, and the result is a refusal text or nothing.
        refusal = ReadWindTableText(
            fileRows, static_cast<int32_t>(records.size()) + 1, cols + 1,
            [this, kind](int32_t col, int32_t row) { return cellText(kind, col, row); }, values);
        if (!refusal)
            for (size_t r = 0; r < records.size(); ++r) records[r].Limits = std::move(values[r]);
    }
    if (refusal) {
        // Shown outside the table lock: the message box waits for the operator.
        Prompt().ShowMessage(*refusal, "QMeteo", PromptIcon::Warning);
        return false;
    }
    // A loaded table is stored and recalculated like a cell edit; then an options-changed message
    // with wParam 1 is posted if a sink is set.
    tableChanged(kind);
    if (hooks_.MessageSink != nullptr) hooks_.MessageSink->PostMessage(WM_QM_OPTIONS_CHANGED, 1, 0);
    return true;
}

bool TWindLayerPerformer::LoadLimitsFromFile(const std::filesystem::path& FileName) {
    return loadTable(TableKind::Speed, FileName);
}

bool TWindLayerPerformer::LoadGLimitsFromFile(const std::filesystem::path& FileName) {
    return loadTable(TableKind::Grad, FileName);
}

void TWindLayerPerformer::askAndSave(TableKind kind) {
    // Does nothing when there is no save-name hook or when it returns no name; a failed save is
    // shown to the operator.
    if (!hooks_.AskSaveFileName) return;
    const std::optional<std::filesystem::path> file = hooks_.AskSaveFileName();
    if (!file) return;
    if (const std::optional<std::string> error = saveTable(kind, *file))
        Prompt().ShowMessage("Error while saving file: " + *error, "QMeteo", PromptIcon::Error);
}

void TWindLayerPerformer::askAndLoad(TableKind kind) {
    if (!hooks_.AskOpenFileName) return;
    const std::optional<std::filesystem::path> file = hooks_.AskOpenFileName();
    // The result of loadTable isn't used here, because it shows its own messages.
    if (file) loadTable(kind, *file);
}

// Button handlers bound in createOptions.
void TWindLayerPerformer::limits_s_save() {
    askAndSave(TableKind::Speed);
}
void TWindLayerPerformer::limits_s_load() {
    askAndLoad(TableKind::Speed);
}
void TWindLayerPerformer::gradients_s_save() {
    askAndSave(TableKind::Grad);
}
void TWindLayerPerformer::gradients_s_load() {
    askAndLoad(TableKind::Grad);
}

// ---- copies ----

std::vector<TPrognozPoint> TWindLayerPerformer::PrognozPoints() {
    TrackedLock lock(Prognoz.cs, kLockPrognozLine);
    // Returns a copy, so callers can read it without holding the lock.
    return Prognoz.data;
}

void TWindLayerPerformer::SetPrognozPoints(std::vector<TPrognozPoint> points) {
    // Points past kMaxPrognozPoints are dropped, and the options store is not changed.
    if (points.size() > static_cast<size_t>(kMaxPrognozPoints)) points.resize(kMaxPrognozPoints);
    TrackedLock lock(Prognoz.cs, kLockPrognozLine);
    Prognoz.data = std::move(points);
}

std::vector<double> TWindLayerPerformer::GradHeightSteps() {
    // A copy of the step heights, which are the column headers of the shear table.
    TrackedLock lock(MaxGrad.cs, kLockWindGradLimits);
    return MaxGrad.dHeights;
}

}  // namespace qm
