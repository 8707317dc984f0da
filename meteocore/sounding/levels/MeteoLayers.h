// The METEO-11 layer values: for each standard height above the station, the mean virtual temperature,
// density and wind of the air between the ground and that height, and their deviations from the tables.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

class TMeteoDataRecords;

// One standard height of a METEO-11 message.
struct TMeteoDeystCalcRec {
    double TableHeight;  // the standard height, m above the station
    double Tbpni;        // virtual temperature of the layer, Tni + Tbp, °C
    double Tbp;          // virtual temperature correction, °C
    double TTi;          // deviation of Tbpni from the tabulated virtual temperature
    double TTSi;         // mean deviation of the virtual temperature from the ground up to this height
    double Tni;          // mean temperature of the layer, °C
    double Pri;          // pressure at the middle of the layer, hPa
    double Priv2;        // the same, as computed by the formula
    double PLi;          // air density at the middle of the layer, kg/m³
    double PiTable;      // tabulated density
    double PPi;          // density deviation from the table, %
    double PPcp;         // mean density deviation from the ground up to this height, %
    double WXi;          // mean eastward wind of the layer, m/s
    double WYi;          // mean northward wind of the layer, m/s
    double Vi;           // mean wind speed of the layer, m/s
    double AVidb;        // mean wind direction in large goniometer divisions (AVi / 6)
    double AVi;          // mean wind direction, degrees the wind comes from, 0 … 360
    double STDHeight;    // the standard height again
};
using TMeteoDeystCalcArray = std::vector<TMeteoDeystCalcRec>;

// The standard heights (m above the station) of the two variants, and the variant names that prefix the
// keys of their tables.
inline constexpr std::array<double, 19> kMeteo11sLayerHeights = {
    200,  400,  800,   1200,  1600,  2000,  2400,  3000,  4000, 5000,
    6000, 8000, 10000, 12000, 14000, 18000, 22000, 26000, 30000};
inline constexpr std::array<double, 24> kMeteo11dLayerHeights = {
    4,    25,   75,   150,  300,  500,  700,   900,   1100,  1400,  1800,  2200,
    2700, 3500, 4500, 5500, 7000, 9000, 11000, 13000, 16000, 20000, 24000, 28000};
inline constexpr std::string_view kMeteo11sVariant = "meteo11s";
inline constexpr std::string_view kMeteo11dVariant = "meteo11d";

// The station's height above sea level (m), which the standard heights are counted from.
inline constexpr std::string_view kOptStationHeightAboveSea = "station.heightcorr";

// The option key of a tabulated value: the variant, ".t." (virtual temperature, °C) or ".p." (air density,
// kg/m³), and the height as the shortest decimal text of the number ("meteo11s.t.200").
std::string Meteo11TableKey(std::string_view variant, bool temperature, double height);

// Fills `out` with the layer values of `records` for each of `heights` in order, read against the tables of
// `variant`. The list is cut before the first height the sounding does not reach; a sounding without
// ascending samples gives one zeroed entry per height, one without ground pressure none at all.
void CalculateMeteoLayers(std::span<const double> heights, TMeteoDataRecords& records,
                          std::string_view variant, TMeteoDeystCalcArray& out);

}  // namespace qm
