// The short coded messages of the lower atmosphere: the layer wind "glay", the ground layer "lay" and the
// storm warning "storm", with their settings, group coders and registration.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meteocore/formats/FormatController.h"
#include "meteocore/sounding/records/MeteoDataRecords.h"

namespace qm {

class TMeteoDataRecords;
class TOptions;

inline constexpr std::string_view kLayerWindFormatID = "glay";
inline constexpr std::string_view kGroundLayerFormatID = "lay";
inline constexpr std::string_view kStormFormatID = "storm";

// Options of the layer-wind message.
inline constexpr std::string_view kOptLayerWord = "layer.word";
inline constexpr std::string_view kOptLayerHeader1 = "layer.ahdr.zczc";
inline constexpr std::string_view kOptLayerHeader1Text = "layer.ahdr.zczctxt";
inline constexpr std::string_view kOptLayerHeader2 = "layer.ahdr.ahdr_2";
inline constexpr std::string_view kOptLayerHeader2Text = "layer.ahdr.text";
inline constexpr std::string_view kOptLayerEndLine = "layer.ehdr.use";
inline constexpr std::string_view kOptLayerEndText = "layer.ehdr.txt";
inline constexpr std::string_view kOptLayerLineMs = "layer.str1";
inline constexpr std::string_view kOptLayerLineKmh = "layer.str2";
inline constexpr std::string_view kOptLayerHeightAndReason = "layer.endmher";
inline constexpr std::string_view kOptLayerDataOnNewLine = "layer.donl";
inline constexpr std::string_view kOptLayerUseSlash = "layer.useslash";
// Options of the ground-layer message.
inline constexpr std::string_view kOptGroundHeader1 = "glayer.ahdr.zczc";
inline constexpr std::string_view kOptGroundHeader1Text = "glayer.ahdr.zczctxt";
inline constexpr std::string_view kOptGroundHeader2 = "glayer.ahdr.ahdr_2";
inline constexpr std::string_view kOptGroundHeader2Text = "glayer.ahdr.text";
inline constexpr std::string_view kOptGroundEndLine = "glayer.ehdr.use";
inline constexpr std::string_view kOptGroundEndText = "glayer.ehdr.txt";
// Options of the storm warning (its limits are the records' storm options).
inline constexpr std::string_view kOptStormPrefix = "storm.prefix";
inline constexpr std::string_view kOptLayersStationIndex = "station.synindex";

// The layers of the layer-wind message: top height (m) and the layer's digit.
struct TWindLayer {
    double height;
    int code;
};
inline constexpr TWindLayer kWindLayers[] = {{1500, 1},  {3000, 2},  {6000, 3}, {12000, 4},
                                             {18000, 5}, {24000, 6}, {30000, 7}};
// The newest ascending samples the storm check leaves alone, plus one.
inline constexpr int32_t kStormCheckTail = 20;

struct TLayerWindSettings {
    std::string word = "СЛОЙ";
    bool header1 = false;
    std::string header1Text = "ZCZC";
    bool header2 = false;
    std::string header2Text;
    bool endLine = false;
    std::string endText;
    bool lineMs = true;
    bool lineKmh = true;
    bool heightAndReason = false;
    bool dataOnNewLine = false;
    bool useSlash = true;
    std::string stationIndex = "12346";  // used when the flight carries none

    // The store's values, defaults for what it lacks (everything when options is null); texts as stored.
    static TLayerWindSettings Read(TOptions* options);
};

struct TGroundLayerSettings {
    bool header1 = false;
    std::string header1Text = "ZCZC";
    bool header2 = false;
    std::string header2Text;
    bool endLine = false;
    std::string endText;
    std::string stationIndex = "12346";

    static TGroundLayerSettings Read(TOptions* options);
};

struct TStormSettings {
    bool enabled = true;
    std::string prefix = "ШТОРМ";
    double speed = 40;         // m/s; a wind above it is a storm
    double topHeight = 16000;  // m; samples above it are not looked at
    std::string stationIndex = "12346";

    static TStormSettings Read(TOptions* options);
};

// The mean wind from the first sample up to the height h (m, telegram height) passed between ascending
// samples i − 1 and i: the smoothed track's mean velocity turned into the local frame, as RoundWind gives
// it with whole numbers. Nullopt when the layer took no time or a position is not a number.
struct TLayerWind {
    double speed = 0;      // m/s
    double direction = 0;  // degrees the wind blows from; 0 for a calm
};
std::optional<TLayerWind> LayerMeanWind(TMeteoDataRecords& MDR, int32_t i, double h);

// The ddff group of a direction (degrees) and a speed in whole units: tens of degrees ("36" for north and
// for a calm), the speed with at least two digits. With carry, a speed of 100 or more loses its hundred and
// the direction gains 50.
std::string CodeTensWind(double directionDeg, double speed, bool carry);
// The layer's group in m/s (dd + ff) and in km/h (dd' + kk, the hundreds of km/h carried).
std::string CodeLayerWindMs(const TLayerWind& w);
std::string CodeLayerWindKmh(const TLayerWind& w);
// The two storm groups: "6" + telegram height in decametres (at least four digits), and "6" + the wind
// with its hundreds carried.
std::string CodeStormHeight(double heightM);
std::string CodeStormWind(double speedMs, double directionDeg);

// The messages to bytes (CP1251, CR LF lines; the storm warning is one text without a line end). False,
// with nothing written, when the message cannot be made.
bool LayerWindExportToStream(TMeteoDataRecords* MDR, std::vector<uint8_t>& Stream,
                             const TLayerWindSettings& settings);
bool GroundLayerExportToStream(TMeteoDataRecords* MDR, std::vector<uint8_t>& Stream,
                               const TGroundLayerSettings& settings);
bool StormExportToStream(TMeteoDataRecords* MDR, std::vector<uint8_t>& Stream,
                         const TStormSettings& settings);

// Remembers where the storm check of the collector's flight may resume, so the main window's repeated
// checks during a flight do not scan the whole ascent each time.
class TStormScanCache {
  public:
    // Where to start for this scan: the remembered start when it belongs to the same records, limits and a
    // count not below the remembered one with room for the tail; else 0.
    int32_t Start(const TMeteoDataRecords* records, int32_t upCount, const TStormSettings& s);
    void Remember(const TMeteoDataRecords* records, int32_t upCount, const TStormSettings& s, int32_t start);

  private:
    std::mutex m_;
    const TMeteoDataRecords* records_ = nullptr;
    int32_t upCount_ = -1;
    int32_t start_ = 0;
    double speed_ = 0;
    double topHeight_ = 0;
};

// True when a storm message is due: a sample below the height limit with a wind above the speed limit,
// among the ascending samples but the newest 19. The cache is used for records that belong to a collector.
bool StormCanExport(TMeteoDataRecords* MDR, const TStormSettings& settings, TStormScanCache* cache);

// The registry entries with their procedures, reading the controller's options on each call.
void RegisterLayerFormats(TFormatController* controller);

}  // namespace qm
