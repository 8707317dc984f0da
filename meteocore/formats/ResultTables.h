// The result tables of a sounding: "t3" (every level of the level table, one line each) and "t16" (the
// levels by kind in two side-by-side columns), and their registration.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "meteocore/formats/FormatController.h"
#include "meteocore/formats/ProductText.h"
#include "meteocore/formats/TableText.h"

namespace qm {

class TMeteoDataRecords;
struct TAE3EXPREcord;

inline constexpr std::string_view kTae03FormatID = "t3";
inline constexpr std::string_view kTae16FormatID = "t16";
// Width of a table's ruled lines; a TAE-16 column is half of it.
inline constexpr size_t kTableWidth = 74;
inline constexpr size_t kTae16ColumnWidth = 37;

// One TAE-03 line of a level row (its wind rounded first); pressureDecimals 1..3.
std::string Tae03RowLine(const TAE3EXPREcord& row, int32_t pressureDecimals, bool useGradient);
// One TAE-16 column entry of a level row with its height counted from base, m.
std::string Tae16Row(const TAE3EXPREcord& row, double base);
// Left entries one per line, then each right entry appended to its line, blank half-lines of 37 blanks
// made first so the list always holds one line more than the right entry's.
std::vector<std::string> Tae16Block(std::vector<std::string> left, const std::vector<std::string>& right);

// Mean ascent rate in m/min between the first and the last ascending sample; 0 when they share a time.
double MeanAscentRate(TMeteoDataRecords& MDR);

// The table's lines (UTF-8), made under the records' lock; false (lines empty) when the records hold 4
// samples or fewer or the level table cannot be built.
bool MakeTae03Lines(TMeteoDataRecords& MDR, const TTextProductSettings& s, std::vector<std::string>& lines);
bool MakeTae16Lines(TMeteoDataRecords& MDR, const TTextProductSettings& s, std::vector<std::string>& lines);

// The registry entries of "t3" and "t16" with their strings, stream and file procedures, reading the
// controller's options at each export.
TFormatRegisterRecord Tae03FormatRecord(const TFormatController& controller);
TFormatRegisterRecord Tae16FormatRecord(const TFormatController& controller);
void RegisterResultTableFormats(TFormatController* controller);

}  // namespace qm
