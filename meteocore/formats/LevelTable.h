// The level table of a sounding: the surface, standard isobaric surfaces, fixed heights, significant
// points, tropopauses and maximum-wind levels as rows sorted by height, which every coded product reads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

class TMeteoDataRecords;
class TOptions;

// ---- fixed tables ----

inline constexpr int kStandardSurfaceCount = 16;
// Standard isobaric surfaces, hPa, from the ground up.
inline constexpr double kStandardSurfaces[kStandardSurfaceCount] = {1000, 925, 850, 700, 500, 400, 300, 250,
                                                                    200,  150, 100, 70,  50,  30,  20,  10};
// Index of 100 hPa in kStandardSurfaces.
inline constexpr int kStandardSurface100 = 10;
inline constexpr int kFixedHeightCount = 41;
inline constexpr int kStationHeightCount = 12;
// Heights above the station of the ground-layer list, m.
inline constexpr double kStationHeights[kStationHeightCount] = {100, 200, 300, 400,  500,  600,
                                                                700, 800, 900, 1000, 2000, 4000};
// Fixed heights, m: 200, 500, 1000 ... 3000 by 500, then every 1000 m up to 37000.
double FixedHeight(int index);

// ---- kind bits of a row; rows of coinciding levels carry several ----

inline constexpr uint32_t kLevelSurface = 0x80000000;       // station observation
inline constexpr uint32_t kLevelLowerPartEnd = 0x40000000;  // highest ascending sample, or the 100 hPa row
inline constexpr uint32_t kLevelHumidity = 0x20000000;
inline constexpr uint32_t kLevelTemperature = 0x10000000;
inline constexpr uint32_t kLevelStandard = 0x08000000;
inline constexpr uint32_t kLevelTropopause = 0x04000000;  // always with kLevelTemperature
inline constexpr uint32_t kLevelFixedHeight = 0x02000000;
inline constexpr uint32_t kLevelWind = 0x01000000;
inline constexpr uint32_t kLevelWindDirection = 0x00800000;
inline constexpr uint32_t kLevelMaxWind = 0x00400000;          // with kLevelWind
inline constexpr uint32_t kLevelSecondaryWind = 0x00200000;    // with kLevelWind
inline constexpr uint32_t kLevelAboveStation = 0x00000002;     // ground-layer list only
inline constexpr uint32_t kLevelKeptBelowGround = 0x00000001;  // the extrapolated 1000 hPa row, never merged
// The surface row's and the highest sample's kinds: their own bit and the four significant-point bits.
inline constexpr uint32_t kLevelSurfaceKind = 0xB1800000;
inline constexpr uint32_t kLevelLowerPartEndKind = 0x71800000;
// A row with no temperature carries this T; a row without a gradient this TG.
inline constexpr double kLevelNoTemperature = -1000;
inline constexpr double kLevelNoGradient = -1001;
// srcindex of the surface row and of the extrapolated 1000 hPa row.
inline constexpr int32_t kLevelSurfaceSource = -1;
inline constexpr int32_t kLevelExtrapolatedSource = -2;

// One level.
struct TAE3EXPREcord {
    std::string s;                 // label (digit or letter form)
    double H = 0;                  // geopotential height, m
    double P = 0;                  // hPa
    double T = 0;                  // °C; kLevelNoTemperature when the level has none
    double U = 0;                  // %
    double D = 0;                  // wind direction, degrees
    double V = 0;                  // wind speed, m/s
    double TD = 0;                 // dew-point depression, °C; 0 when U ≥ 99.5
    double TG = kLevelNoGradient;  // temperature gradient, °C per 100 m
    double Lat = 0;
    double Lon = 0;
    double FlyTime = 0;  // seconds since the first sample
    uint32_t flg = 0;
    int32_t srcindex = 0;  // sample of the row (the upper one for interpolated rows)
    int32_t P_KN = 0;      // pressure as the upper-air message codes it (MergeByCodedPressure)
};

struct MaxWindSortedindexesArrayRec {
    int32_t T3ExpPointIndex = 0;  // row in Data
    double WindShift_down = 0;    // m/s over the kilometre below
    double WindShift_Up = 0;      // m/s over the kilometre above
    bool HaveWindShift_down = false;
    bool HaveWindShift_up = false;
    int32_t DataIndex = 0;          // ascending sample nearest in pressure
    bool isMaximalMaxWind = false;  // the strongest entry of its list
    bool isMaximalWind = false;     // the row carries kLevelMaxWind
};

struct MaxWindSortedindexesArray {
    std::vector<MaxWindSortedindexesArrayRec> elements;
    bool FirstPoint_LastWindPoint = false;  // the first entry is the table's last row
    int32_t count() const { return static_cast<int32_t>(elements.size()); }
};

struct TAE3EXPREcords {
    std::vector<TAE3EXPREcord> Data;      // sorted by H
    int32_t StartInd = 0;                 // first sample not below the station
    std::vector<TAE3EXPREcord> GlayData;  // heights above the station
    MaxWindSortedindexesArray MaxWindsSorted_near100hpa;
    MaxWindSortedindexesArray MaxWindsSorted_above100hpa;
    int32_t count() const { return static_cast<int32_t>(Data.size()); }
    int32_t GLaycount() const { return static_cast<int32_t>(GlayData.size()); }
};

// What the table reads of the options.
inline constexpr std::string_view kOptAdditional100hpaLine = "tae.additional100hl";
inline constexpr std::string_view kOptMaxWindLevelCount = "maxwind_levela_maxcount";

struct TLevelTableSettings {
    bool additional100hpaLine = false;  // a copy of the 100 hPa row ends the lower part
    int32_t maxWindLevels = 3;          // entries kept in each maximum-wind list
    int64_t dewPointType = 1;           // formula of the surface dew point

    // Defaults for every option the store lacks (all of them when options is null).
    static TLevelTableSettings Read(TOptions* options);
};

// Builds the table under the records' profile lock (each point list under its own). False, with the
// table empty, when the records hold 4 samples or fewer or no standard surface or fixed height lies at or
// above the first sample.
bool BuildLevelTable(TMeteoDataRecords& MDR, TAE3EXPREcords& table, bool digitLabels,
                     const TLevelTableSettings& settings);

// The first standard-surface row within 1.5 hPa of p (|p − P| rounded below 2), copied into row.
bool FindStandardLevel(const TAE3EXPREcords& table, TAE3EXPREcord& row, double p);
// The same for a tropopause row.
bool FindTropopauseLevel(const TAE3EXPREcords& table, TAE3EXPREcord& row, double p);
// Some row above pressure p (P < p) has a bit of mask.
bool HasLevelAbove(const TAE3EXPREcords& table, uint32_t mask, double p);

// Sets P_KN of every row and merges rows the upper-air message would code at one pressure.
void MergeByCodedPressure(TAE3EXPREcords& table);
// Fills the two maximum-wind lists from the table and the records' samples (records locked by the caller
// or not: the samples are read under the profile lock).
void BuildMaxWindLists(TAE3EXPREcords& table, TMeteoDataRecords& MDR, bool reorderByHeight,
                       const TLevelTableSettings& settings);

}  // namespace qm
