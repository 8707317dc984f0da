// What the result and sample tables read of the options, and their fixed-width text columns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "meteocore/formats/LevelTable.h"
#include "meteocore/sounding/records/UniFieldRecords.h"

namespace qm {

class TOptions;

// The options the four table products read.
inline constexpr std::string_view kOptTae3LabelFormat = "tae3.fmt";  // 0 letter labels, 1 digit labels
inline constexpr std::string_view kOptTae3PressureDecimals = "tae3.acc.p";
inline constexpr std::string_view kOptTae3Gradient = "tae.tae3_usegrad";
inline constexpr std::string_view kOptTae16SecondaryWinds = "tae16.output_nv";
inline constexpr std::string_view kOptSondeTypeText = ".info.RadioZondType";
inline constexpr std::string_view kOptStationLatitude = "station.lat";
inline constexpr std::string_view kOptStationLongitude = "station.lon";
inline constexpr std::string_view kOptStationDescription = "station.descript";
inline constexpr std::string_view kOptStationSynopticIndex = "station.synindex";

// What the table products read of the options store, each at its default when the store lacks it.
struct TTextProductSettings {
    bool digitLabels = false;      // "tae3.fmt" > 0
    int32_t pressureDecimals = 1;  // "tae3.acc.p", kept within 1..3
    bool useGradient = true;       // "tae.tae3_usegrad"
    bool secondaryWinds = false;   // "tae16.output_nv"
    double tlgGmt = 0;             // hours added to UTC for telegram times
    std::string sondeType = "19";  // ".info.RadioZondType"
    double stationLat = 0;         // degrees
    double stationLon = 0;
    TLevelTableSettings levels;
    TUniFieldRecords fields;  // the catalogue with the RAW TXT precisions of the store

    // Defaults for everything when options is null.
    static TTextProductSettings Read(TOptions* options);
};

// Number of characters (code points) of a UTF-8 text.
size_t TextWidth(std::string_view utf8);
// The text padded with blanks to `width` characters on the left (right-aligned) or on the right.
std::string AlignRight(std::string_view utf8, size_t width);
std::string AlignLeft(std::string_view utf8, size_t width);

// x with `decimals` decimals and a point: the integer part with its sign right-aligned in intWidth, the
// point, the decimals left-aligned in fracWidth. Nothing is cut when a part is longer than its width.
std::string FixedColumn(double x, int decimals, size_t intWidth, size_t fracWidth);
// x rounded to the nearest integer (halves to the even neighbour), right-aligned in width.
std::string IntColumn(double x, size_t width);

}  // namespace qm
