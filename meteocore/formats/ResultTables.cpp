// TAE-03 and TAE-16: the level table of a sounding written as fixed-width text tables.
#include "meteocore/formats/ResultTables.h"

#include <fmt/format.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>

#include "meteocore/base/DateTime.h"
#include "meteocore/formats/LevelTable.h"
#include "meteocore/runtime/Log.h"
#include "meteocore/sounding/collector/MeteoDataCollector.h"
#include "meteocore/sounding/math/Mathematics.h"
#include "meteocore/sounding/records/MeteoDataRecords.h"

namespace qm {

namespace {

// Fewer samples than this make no table.
constexpr int32_t kMinTableSamples = 5;
// A level below sea level is shown at this height, m, in TAE-03 (the extrapolated row excepted).
constexpr double kTae03NegativeHeightShown = 500;

// A full ruled line of kTableWidth (74) dashes, set above and below the column titles of both
// tables.
const std::string kRule(kTableWidth, '-');
// One empty TAE-16 column of 37 blanks, used as a filler line so a right-hand entry still lands in
// the right half when the left column has run out.
const std::string kHalfBlank(kTae16ColumnWidth, ' ');

// The cloud code, at most 16 characters whatever a loaded file holds.
std::string CloudCode(const TMeteoDataRecords& MDR) {
    // Trimmed one byte at a time from the end until its TextWidth fits kOvercastUnits; a code that
    // already fits comes back unchanged.
    std::string cloud = MDR.Overcast;
    while (TextWidth(cloud) > kOvercastUnits) cloud.pop_back();
    return cloud;
}

// The header lines of the decorated (digit-label) form after its title; TAE-16 uses them too.
std::vector<std::string> DecoratedHeader(TMeteoDataRecords& MDR, const TTextProductSettings& s) {
    // The date and the time lines both come from this one start, so they cannot disagree; tlgGmt
    // chooses the time correction.
    const TDateTime start = MDR.FCollectStartTime_GMTCorrected(s.tlgGmt);
    const std::string cloud = CloudCode(MDR);
    return {
        "                       Станция " + MDR.GetOptionalDOREAsString(kOptStationDescription),
        "                       Широта: " + FormatLat2(s.stationLat),
        "                       Долгота: " + FormatLon2(s.stationLon),
        "                       Дата: " + FormatDateTime("dd.mm.yyyy", start),
        "                       Время: " + FormatDateTime("hh-nn", start),
        "                       Код Облачности: " + cloud,
        "                       Средняя скорость подъема: " + IntColumn(MeanAscentRate(MDR), 0) + " м/мин",
        "                       Радиозонд: " + s.sondeType,
    };
}

// The header of TAE-03 without digit labels: it carries its own title and column-title line but no
// ruled lines and no units row, unlike the decorated form.
std::vector<std::string> LetterHeader(TMeteoDataRecords& MDR, const TTextProductSettings& s) {
    const TDateTime start = MDR.FCollectStartTime_GMTCorrected(s.tlgGmt);
    // During a flight the stop time is that of the last sample so far (never the empty date).
    const TDateTime stop = MDR.FCollectStopTime_GMTCorrected(s.tlgGmt);
    // Widens the P column title by one blank per pressure decimal beyond the first, e.g. two
    // blanks for pressureDecimals 3; it relies on pressureDecimals being at least 1, as the
    // header's 1..3 range states.
    const std::string blanks(static_cast<size_t>(s.pressureDecimals - 1), ' ');
    return {
        "ТАБЛИЦА РЕЗУЛЬТАТОВ ЗОНДИРОВАНИЯ ТАЭ-3",
        "НАЧАЛО НАБЛЮДЕНИЙ : " + FormatDateTime("dd.mm.yyyy hh:nn", start),
        "КОНЕЦ НАБЛЮДЕНИЙ : " + FormatDateTime("dd.mm.yyyy hh:nn", stop),
        "ВЫСОТА СОЛНЦА : " + IntColumn(MDR.GetSunAngleGrad(), 0) + " ГРАД.",
        "СИНОПТИЧЕСКИЙ ИНДЕКС СТАНЦИИ : " + MDR.GetOptionalDOREAsString(kOptStationSynopticIndex),
        "КОД ОБЛАЧНОСТИ : " + CloudCode(MDR),
        "ПРИЗЕМНАЯ ОШИБКА ТЕМПЕРАТУРЫ : " + fmt::format("{:.1f}", MDR.GetGrounErrorTemp()) + " ГРАД.",
        "ПРИЗЕМНАЯ ОШИБКА ВЛАЖНОСТИ   : " + IntColumn(MDR.GetGrounErrorHymi(), 0) + " %",
        "            H       P " + blanks + "       T     U   " + (s.useGradient ? "   Y   " : "") +
            "   D       V      TD",
    };
}

// The level table in the label mode asked for; false for a sounding too short for it.
bool BuildTable(TMeteoDataRecords& MDR, bool digitLabels, const TTextProductSettings& s, TAE3EXPREcords& t) {
    // A sounding of 0 to 4 samples is refused before the level table is attempted; otherwise
    // BuildLevelTable's own result decides.
    if (MDR.Count() < kMinTableSamples) return false;
    return BuildLevelTable(MDR, t, digitLabels, s.levels);
}

// A row with its wind rounded as the tables print it.
TAE3EXPREcord WithRoundedWind(TAE3EXPREcord row) {
    // The row comes in by value, so only this copy gets the rounded speed and direction; callers'
    // rows and the filters that read r.V keep the unrounded wind.
    const TWind w = RoundWind(row.V, row.D, 0, 0);
    row.V = w.speed;
    row.D = w.direction;
    return row;
}

// True when any of the given bits is set, so a combined mask such as kLevelTemperature |
// kLevelHumidity matches a row carrying either flag.
bool Has(const TAE3EXPREcord& r, uint32_t bits) {
    return (r.flg & bits) != 0;
}

// Runs a maker and turns its failure (or an exception while making) into false.
using LinesMaker =
    std::function<bool(TMeteoDataRecords&, const TTextProductSettings&, std::vector<std::string>&)>;

// Settings are read from the options at each call, so an export always uses the current values; a
// thrown exception is logged with the product name and the lines are cleared so no half-made table
// is passed on.
bool MakeLines(const LinesMaker& make, TMeteoDataRecords* MDR, TOptions* options,
               std::vector<std::string>& lines, std::string_view what) {
    if (MDR == nullptr) return false;
    try {
        return make(*MDR, TTextProductSettings::Read(options), lines);
    } catch (const std::exception& e) {
        WorkLog(std::string(what) + " not made: " + e.what());
        lines.clear();
        return false;
    }
}

// Both tables share this entry builder; the name is copied into the lambda as an owned string, and
// on failure Stream is left as it was.
TFormatRegisterRecord TableRecord(const TFormatController& controller, std::string_view id, LinesMaker make,
                                  std::string_view what) {
    return TextProductRecord(controller, id,
                             [make, name = std::string(what)](
                                 TMeteoDataRecords* MDR, std::vector<uint8_t>& Stream, TOptions* options) {
                                 std::vector<std::string> lines;
                                 if (!MakeLines(make, MDR, options, lines, name)) return false;
                                 Stream = ProductLinesToBytes(lines);
                                 return true;
                             });
}

}  // namespace

// Rows kept below ground print only their label, height and pressure, and they print their real
// height even when negative; every other row below sea level is shown at 500 m, i.e. 0.50 km.
std::string Tae03RowLine(const TAE3EXPREcord& source, int32_t pressureDecimals, bool useGradient) {
    const TAE3EXPREcord row = WithRoundedWind(source);
    const size_t acc = static_cast<size_t>(pressureDecimals);
    std::string line = "   " + AlignLeft(row.s, 7);
    if (Has(row, kLevelKeptBelowGround))
        return line + FixedColumn(row.H / 1000, 3, 2, 5) + FixedColumn(row.P, pressureDecimals, 4, acc + 1);
    // For example, a row at H = -20 m is printed as if at 500 m, while the same height on a
    // kept-below-ground row would have been returned above as -0.02 km.
    const double h = row.H < 0 ? kTae03NegativeHeightShown : row.H;
    line += FixedColumn(h / 1000, 3, 2, 5);
    line += FixedColumn(row.P, pressureDecimals, 4, acc + 1);
    line += FixedColumn(row.T, 1, 4, 2);
    line += "  " + IntColumn(row.U, 3) + "   ";
    // A gradient of -1000 or less counts as absent and prints as a blank right-aligned in 5
    // characters, so the columns after it keep their place.
    if (useGradient) line += AlignRight(row.TG > -1000 ? fmt::format("{:.2f}", row.TG) : " ", 5) + "  ";
    line += IntColumn(row.D, 4) + "   " + IntColumn(row.V, 4) + "  " + FixedColumn(row.TD, 1, 4, 1);
    return line;
}

// Heights are counted from base: 0 gives heights above sea level, the station height gives heights
// above ground; rows kept below ground show dashes after the pressure.
std::string Tae16Row(const TAE3EXPREcord& source, double base) {
    const TAE3EXPREcord row = WithRoundedWind(source);
    std::string line = IntColumn(row.H - base, 6) + FixedColumn(row.P, 1, 5, 2);
    if (Has(row, kLevelKeptBelowGround)) return line + " -      -    -   -   - ";
    return line + FixedColumn(row.T, 1, 3, 2) + IntColumn(row.U, 3) + FixedColumn(row.TD, 1, 3, 2) +
           IntColumn(row.D, 3) + " " + IntColumn(row.V, 3) + " ";
}

// Right entry c is appended to line c; lines are padded with half-blanks until there are c + 2.
// For 2 left lines and 3 right entries, padding brings it to 4 lines and the last one stays a bare
// half-blank.
std::vector<std::string> Tae16Block(std::vector<std::string> lines, const std::vector<std::string>& right) {
    for (size_t c = 0; c < right.size(); ++c) {
        while (lines.size() < c + 2) lines.push_back(kHalfBlank);
        lines[c] += right[c];
    }
    return lines;
}

// Uses the first sample and the last ascending one (index GetUpCount() - 1); 0 when there are
// fewer than two ascending samples or that index lies outside Data. For example, 3000 m gained in
// 600 s gives 3000 * 60 / 600 = 300 m/min.
double MeanAscentRate(TMeteoDataRecords& MDR) {
    TMeteoDataRecordsLock lock(MDR);
    const int32_t last = MDR.GetUpCount() - 1;
    if (last <= 0 || last >= MDR.Count()) return 0;
    zpUniPacket first = MDR.Data.front();
    zpUniPacket top = MDR.Data[static_cast<size_t>(last)];
    const double seconds = top.SRC.SpecTime - first.SRC.SpecTime;
    // Samples of one time (a broken clock) give no rate rather than a division by zero.
    if (!(seconds > 0)) return 0;
    return (top.HeightTelegram() - first.HeightTelegram()) * 60 / seconds;
}

// Lines are cleared first so a refusal leaves them empty, and the lock is held for the whole table
// so header and rows see the same records.
bool MakeTae03Lines(TMeteoDataRecords& MDR, const TTextProductSettings& s, std::vector<std::string>& lines) {
    lines.clear();
    TMeteoDataRecordsLock lock(MDR);
    TAE3EXPREcords t;
    if (!BuildTable(MDR, s.digitLabels, s, t)) return false;
    // The same flag chose the label mode of the rows in BuildTable; the decorated form adds ruled
    // lines and a units row under the column titles.
    if (s.digitLabels) {
        const std::string blanks(static_cast<size_t>(s.pressureDecimals - 1), ' ');
        lines.push_back("               ТАБЛИЦА РЕЗУЛЬТАТОВ ЗОНДИРОВАНИЯ ТАЭ-3");
        for (std::string& l : DecoratedHeader(MDR, s)) lines.push_back(std::move(l));
        lines.push_back(kRule);
        lines.push_back("  Шифр      H       P  " + blanks + "      T     U   " +
                        (s.useGradient ? "   Y   " : "") + "   D       V      TD     ");
        lines.push_back(" уровня    км      гПа " + blanks + "     °C     %   " +
                        (s.useGradient ? "°C/100м" : "") + "  °C      м/с     °C     ");
        lines.push_back(kRule);
    } else {
        lines = LetterHeader(MDR, s);
    }
    // One line per level, in the order of the level table.
    for (const TAE3EXPREcord& row : t.Data)
        lines.push_back(Tae03RowLine(row, s.pressureDecimals, s.useGradient));
    return true;
}

bool MakeTae16Lines(TMeteoDataRecords& MDR, const TTextProductSettings& s, std::vector<std::string>& lines) {
    lines.clear();
    TMeteoDataRecordsLock lock(MDR);
    TAE3EXPREcords t;
    // TAE-16 always uses digit labels, whatever the setting says.
    if (!BuildTable(MDR, true, s, t)) return false;
    // Filters the level rows in their table order and prints each with heights above sea level
    // (base 0).
    auto rowsWhere = [&t](const std::function<bool(const TAE3EXPREcord&)>& take) {
        std::vector<std::string> out;
        for (const TAE3EXPREcord& r : t.Data)
            if (take(r)) out.push_back(Tae16Row(r, 0));
        return out;
    };
    auto append = [&lines](const std::vector<std::string>& block) {
        lines.insert(lines.end(), block.begin(), block.end());
    };

    lines.push_back("               ТАБЛИЦА РЕЗУЛЬТАТОВ ЗОНДИРОВАНИЯ ТАЭ-16");
    append(DecoratedHeader(MDR, s));
    lines.push_back(kRule);
    lines.push_back("    H      P     T   U   Td   D    V     H      P     T   U   Td   D    V ");
    lines.push_back("    м     гПа   °C   %   °C  град м/с    м     гПа   °C   %   °C  град м/с");
    lines.push_back(kRule);

    // Standard surfaces with the ground layer (heights above the station) under them; fixed heights.
    lines.push_back("Стандартные изобарические поверхности           Стандартные высоты       ");
    // Left column: standard surfaces, a blank half, the ground-layer title, the ground-layer rows
    // (heights above the station) and another blank half; right column: the fixed-height rows.
    std::vector<std::string> left = rowsWhere([](const TAE3EXPREcord& r) { return Has(r, kLevelStandard); });
    left.push_back(kHalfBlank);
    left.push_back("    Приземный слой над уровнем земли ");
    const double hs = MDR.AttrGet_OngroundInfoHeight();
    for (const TAE3EXPREcord& r : t.GlayData) left.push_back(Tae16Row(r, hs));
    left.push_back(kHalfBlank);
    append(Tae16Block(std::move(left),
                      rowsWhere([](const TAE3EXPREcord& r) { return Has(r, kLevelFixedHeight); })));

    // Significant points of temperature (with humidity) and of wind.
    lines.push_back("        Особые точки температуры                Особые точки ветра ");
    append(Tae16Block(rowsWhere([](const TAE3EXPREcord& r) {
                          // Temperature column: rows flagged for temperature or humidity, plus
                          // tropopause rows not kept below ground. Wind column: wind points, plus
                          // direction points only where the unrounded speed is at least 2.
                          return Has(r, kLevelTemperature | kLevelHumidity) ||
                                 (Has(r, kLevelTropopause) && !Has(r, kLevelKeptBelowGround));
                      }),
                      rowsWhere([](const TAE3EXPREcord& r) {
                          return Has(r, kLevelWind) || (Has(r, kLevelWindDirection) && r.V >= 2);
                      })));

    // Tropopauses and maximum winds; on request the secondary maxima after a gap and their title.
    lines.push_back("             Тропопауза                         Максимальный ветер       ");
    std::vector<std::string> winds = rowsWhere([](const TAE3EXPREcord& r) { return Has(r, kLevelMaxWind); });
    // Secondary maxima follow the main maxima after an empty entry and their own title; since the
    // entry is an empty string, that line shows only its left half.
    if (s.secondaryWinds) {
        winds.emplace_back();
        winds.emplace_back("            Наибольший ветер        ");
        for (std::string& w : rowsWhere([](const TAE3EXPREcord& r) { return Has(r, kLevelSecondaryWind); }))
            winds.push_back(std::move(w));
    }
    // Tropopauses take the left column; a tropopause row can appear here as well as among the
    // temperature points above.
    append(Tae16Block(rowsWhere([](const TAE3EXPREcord& r) { return Has(r, kLevelTropopause); }), winds));
    return true;
}

TFormatRegisterRecord Tae03FormatRecord(const TFormatController& controller) {
    return TableRecord(controller, kTae03FormatID, MakeTae03Lines, "TAE-03 table");
}

TFormatRegisterRecord Tae16FormatRecord(const TFormatController& controller) {
    return TableRecord(controller, kTae16FormatID, MakeTae16Lines, "TAE-16 table");
}

// Registers "t3" before "t16".
void RegisterResultTableFormats(TFormatController* controller) {
    controller->RegisterFormat(Tae03FormatRecord(*controller));
    controller->RegisterFormat(Tae16FormatRecord(*controller));
}

}  // namespace qm
