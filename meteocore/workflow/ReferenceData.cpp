// The station's reference tables and their catalogue.
#include "meteocore/workflow/ReferenceData.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

#include "meteocore/base/Cp1251.h"
#include "meteocore/base/Numbers.h"
#include "meteocore/base/Paths.h"
#include "meteocore/base/TextCase.h"
#include "meteocore/base/Utf16.h"
#include "meteocore/runtime/Log.h"
#include "meteocore/runtime/ProcessFlags.h"
#include "meteocore/runtime/SimpleThread.h"
#include "meteocore/sounding/math/Mathematics.h"

namespace qm {

namespace {

// A value the nearest-station search reads from a cell that does not parse: never the nearest.
constexpr double kUnparsedCoordinate = 99999;

// Any byte up to and including space counts as blank, as does DEL, so tabs, CR and other control
// codes are blank too. Bytes of multi-byte UTF-8 are above 0x7F and are never trimmed.
bool IsBlankOrControl(unsigned char c) {
    return c <= 0x20 || c == 0x7F;
}

// Strips blank or control bytes from both ends without copying. The view points into the caller's
// string, so that string must outlive it.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlankOrControl(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && IsBlankOrControl(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Splits on space, tab or both, as the table's settings choose. A run of separators gives no empty
// cell, so "55.7  37.6" yields two cells. With both switches off, the whole line is one cell.
std::vector<std::string> SplitCells(std::string_view line, bool bySpace, bool byTab) {
    std::vector<std::string> cells;
    std::string cur;
    for (char c : line) {
        if ((bySpace && c == ' ') || (byTab && c == '\t')) {
            if (!cur.empty()) cells.push_back(std::move(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) cells.push_back(std::move(cur));
    return cells;
}

// The cell as a number written with `separator`; 0 when it does not convert.
double CellNumber(std::string cell, char separator) {
    // Turns the table's separator into '.' because from_chars reads only a point: with separator
    // ',' the cell "55,7" becomes 55.7. The whole text must be consumed, so "55.7N" and an empty
    // cell both give 0.
    if (separator != '.') std::replace(cell.begin(), cell.end(), separator, '.');
    double v = 0;
    const char* end = cell.data() + cell.size();
    const auto [ptr, ec] = std::from_chars(cell.data(), end, v);
    return ec == std::errc() && ptr == end ? v : 0.0;
}

// A setting is off only when its value starts with '0': "1", "yes" and "10" are on, and "0" and
// "05" are off.
bool SettingOn(std::string_view value) {
    return value.empty() || value.front() != '0';
}

}  // namespace

// A missing path or a directory leaves the table empty with FLoaded false. The error_code overload
// keeps a filesystem error from throwing.
TReferenceData::TReferenceData(const std::filesystem::path& FileName) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(FileName, ec)) LoadFromFile(FileName);
}

// Name, name text, decimal separator and table kind are left as they are; LoadFromText resets
// those itself.
void TReferenceData::ClearTables() {
    Header.clear();
    HeaderC = 0;
    VTable.clear();
    STable.clear();
    FLoaded = false;
}

// Reads the whole file as raw bytes; binary mode keeps "\r", which LoadFromText strips. A file
// that cannot be opened or read empties the tables, so no rows from an earlier load survive.
bool TReferenceData::LoadFromFile(const std::filesystem::path& FileName) {
    std::ifstream in(FileName, std::ios::binary);
    if (!in) {
        ClearTables();
        return false;
    }
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) {
        ClearTables();
        return false;
    }
    return LoadFromText(buf.str());
}

// Resets everything a previous load set, so one object can be reloaded. The separator switches and
// DSEP act from their setting line onward, so they affect only the header and rows that follow
// them.
bool TReferenceData::LoadFromText(std::string_view bytes) {
    ClearTables();
    TableName.clear();
    TableNameText.clear();
    isVTable = false;
    DecimalSeparator = qm::DecimalSeparator();
    // Bytes that are not valid UTF-8 are taken as CP1251 and converted, so names and text cells
    // are UTF-8 either way.
    const std::string text = IsValidUtf8(bytes) ? std::string(bytes) : Cp1251ToUtf8(bytes);
    bool bySpace = true, byTab = true, skipShort = false;

    std::istringstream lines(text);
    std::string raw;
    while (std::getline(lines, raw)) {
        // Drops the CR of a CRLF line end so it does not stay in the last cell.
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        const std::string_view line = raw;
        // Only blank-ness is judged on the trimmed line. The markers ';', '#' and '$' must be the
        // very first byte, so " ;x" is read as a row.
        if (Trim(line).empty()) continue;
        if (line.front() == ';') continue;
        if (line.front() == '#') {
            const std::string_view rest = line.substr(1);
            const size_t eq = rest.find('=');
            // A setting line needs exactly one '='. "#NAME=a=b" and "#NAME" are skipped whole, and
            // an empty value leaves the setting unchanged.
            if (eq == std::string_view::npos || rest.find('=', eq + 1) != std::string_view::npos) continue;
            const std::string name = Utf8UpperCase(Trim(rest.substr(0, eq)));
            const std::string_view value = Trim(rest.substr(eq + 1));
            if (value.empty()) continue;
            if (name == "NAME")
                TableName = value;
            else if (name == "NAMETEXT")
                TableNameText = value;
            else if (name == "DSEP")
                DecimalSeparator = value.front();
            else if (name == "VTABLE")
                isVTable = SettingOn(value);
            else if (name == "TABSEP_SPACE")
                bySpace = SettingOn(value);
            else if (name == "TABSEP_TAB")
                byTab = SettingOn(value);
            else if (name == "SKIPNCOLW")
                skipShort = SettingOn(value);
            continue;
        }
        if (line.front() == '$') {
            // A new header replaces the old one; rows already read keep the width they had.
            Header = SplitCells(Trim(line.substr(1)), bySpace, byTab);
            HeaderC = static_cast<int32_t>(Header.size());
            continue;
        }
        // Rows that come before any header are dropped.
        if (HeaderC == 0) continue;
        std::vector<std::string> cells = SplitCells(Trim(line), bySpace, byTab);
        // A row shorter than the header is skipped when SKIPNCOLW is on, or padded with empty
        // cells. Then every row is cut or padded to the header's width, so a five-cell row under a
        // three-column header keeps its first three cells.
        if (cells.size() < Header.size()) {
            if (skipShort) continue;
            cells.resize(Header.size());
        }
        cells.resize(Header.size());
        // The kind in force when the row is read decides where it goes. A VTABLE line mid-file
        // sends later rows to the other table, and RowCount counts only the last kind. Empty or
        // unparsable cells become 0 in a numeric table.
        if (isVTable) {
            std::vector<double> row;
            row.reserve(cells.size());
            for (const std::string& c : cells) row.push_back(CellNumber(c, DecimalSeparator));
            VTable.push_back(std::move(row));
        } else {
            STable.push_back(std::move(cells));
        }
    }
    // Success needs a header and at least one row of the kind chosen last.
    FLoaded = HeaderC > 0 && RowCount() > 0;
    return FLoaded;
}

// Matching is exact and case-sensitive; with duplicate names, the first column wins.
int32_t TReferenceData::Index(std::string_view ColName) const {
    for (size_t i = 0; i < Header.size(); ++i)
        if (Header[i] == ColName) return static_cast<int32_t>(i);
    return -1;
}

int32_t TReferenceData::RowCount() const {
    return static_cast<int32_t>(isVTable ? VTable.size() : STable.size());
}

std::string TReferenceData::CellText(int32_t row, int32_t col) const {
    if (row < 0 || row >= RowCount() || col < 0 || col >= HeaderC) return {};
    // "{:g}" keeps six significant digits: 27612 stays "27612", and 1234567 becomes "1.23457e+06".
    if (isVTable) return fmt::format("{:g}", VTable[static_cast<size_t>(row)][static_cast<size_t>(col)]);
    return STable[static_cast<size_t>(row)][static_cast<size_t>(col)];
}

TReferenceDataList::TReferenceDataList(std::filesystem::path folder,
                                       std::function<void(const std::string&)> log)
    : folder_(std::move(folder)), log_(std::move(log)) {
    // Defaults: the data root's RefData folder and the work log.
    if (folder_.empty()) folder_ = DataRoot() / kRefDataFolder;
    if (!log_) log_ = [](const std::string& line) { WorkLog(line); };
}

TReferenceDataList::~TReferenceDataList() {
    // Stops the thread before the members go, because the thread's lambda uses this object.
    Stop();
}

void TReferenceDataList::BeginScan() {
    // thread_ is reset only by Stop, so after one scan ends, another BeginScan does nothing until
    // Stop is called.
    if (thread_) return;
    thread_ = TSimpleThread::CreateWT(
        [this](std::atomic<bool>& running) {
            running = true;
            scan(running);
            return 0u;
        },
        std::string(kRefDataThreadName));
}

// Runs with a flag that never turns false, so only AppTerminating ends it early. It appends to the
// same list, so scanning twice loads each file twice.
void TReferenceDataList::ScanNow() {
    const std::atomic<bool> running{true};
    scan(running);
}

// Polls every 5 ms. scanned_ is never reset, so it reports any finished scan, whether from the
// thread or from ScanNow.
bool TReferenceDataList::WaitScanned(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!scanned_.load()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void TReferenceDataList::Stop() {
    if (!thread_) return;
    thread_->Terminate();
    // Joins before the reset, so the scan never runs after Stop returns.
    thread_->WaitFinished();
    thread_.reset();
}

void TReferenceDataList::scan(const std::atomic<bool>& running) {
    log_("Start scanning for reference data files...");
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    // A folder that cannot be opened gives no files; the scan still logs and sets scanned_.
    for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::filesystem::path& p = it->path();
        // The extension is compared uppercased, so ".txt" and ".Txt" both qualify.
        if (Utf8UpperCase(p.extension().string()) == ".TXT" && it->is_regular_file(ec)) files.push_back(p);
    }
    // Sorting before loading fixes the order of items_, so GetDir picks the file whose path sorts
    // first.
    std::sort(files.begin(), files.end());
    int32_t loaded = 0;
    for (const auto& f : files) {
        // Checked between files: a stop takes effect after the current file.
        if (!running.load() || AppTerminating) break;
        log_("Load reference data file: " + f.string());
        auto table = std::make_unique<TReferenceData>();
        bool ok = false;
        // A load that throws is logged and counted as failed; the summary line still reports
        // whatever it read.
        try {
            ok = table->LoadFromFile(f);
        } catch (const std::exception& e) {
            log_("Load reference data file error: " + std::string(e.what()));
        }
        log_(fmt::format("Load reference data file, table [{}], result:{} HC:{} VTC:{} STC:{}",
                         table->TableName, ok ? 1 : 0, table->HeaderC, table->VTable.size(),
                         table->STable.size()));
        if (!ok) continue;
        // Only the append is locked, so readers can call GetDir during the scan and see the tables
        // loaded so far.
        std::lock_guard lk(cs_);
        items_.push_back(std::move(table));
        ++loaded;
    }
    log_("End of scanning for reference data files. Loaded: " + std::to_string(loaded));
    // Set after the last append, so once Scanned() is true the list is complete.
    scanned_ = true;
}

const TReferenceData* TReferenceDataList::GetDir(std::string_view Name) const {
    std::lock_guard lk(cs_);
    for (const auto& t : items_)
        if (t->TableName == Name) return t.get();
    return nullptr;
}

int32_t TReferenceDataList::Count() const {
    std::lock_guard lk(cs_);
    return static_cast<int32_t>(items_.size());
}

const TReferenceData* TReferenceDataList::GetItems(int32_t Index) const {
    std::lock_guard lk(cs_);
    if (Index < 0 || Index >= static_cast<int32_t>(items_.size())) return nullptr;
    return items_[static_cast<size_t>(Index)].get();
}

// A numeric table gives its values directly, where an unparsed cell is already 0. A text table
// parses each cell, and a failure becomes 99999, which the range check then skips.
TNearestStation FindNearestStation(const TReferenceData& stations, double lat, double lon) {
    TNearestStation best;
    const int32_t latCol = stations.Index("Lat");
    const int32_t lonCol = stations.Index("Lon");
    if (latCol < 0 || lonCol < 0) return best;
    for (int32_t r = 0; r < stations.RowCount(); ++r) {
        double slat = kUnparsedCoordinate, slon = kUnparsedCoordinate;
        if (stations.isVTable) {
            slat = stations.VTable[static_cast<size_t>(r)][static_cast<size_t>(latCol)];
            slon = stations.VTable[static_cast<size_t>(r)][static_cast<size_t>(lonCol)];
        } else {
            if (!TryParseDouble(stations.CellText(r, latCol), slat)) slat = kUnparsedCoordinate;
            if (!TryParseDouble(stations.CellText(r, lonCol), slon)) slon = kUnparsedCoordinate;
        }
        // A coordinate off the globe is never nearest.
        if (std::abs(slat) > 90 || std::abs(slon) > 360) continue;
        // Both points are taken at height 0, and the distance, in metres, is turned into km.
        const double km = DistanceAzimuth({lat, lon, 0}, {slat, slon, 0}).distance / 1000.0;
        // The first usable row sets best; a tie keeps the earlier row.
        if (best.Row < 0 || km < best.DistanceKm) best = {r, km};
    }
    return best;
}

}  // namespace qm
