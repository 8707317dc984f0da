// The binary upper-air message "bufr" (one subset of TEMP data with the sonde's details) and its
// high-resolution companion "bufrhr" (every ascending sample): settings, levels, the message with its
// bulletin heading, and their registration.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meteocore/formats/BufrBits.h"
#include "meteocore/formats/FormatController.h"
#include "meteocore/formats/LevelTable.h"

namespace qm {

class TMeteoDataRecords;
class TOptions;

inline constexpr std::string_view kBufrFormatID = "bufr";
inline constexpr std::string_view kBufrHrFormatID = "bufrhr";

// Options the messages read.
inline constexpr std::string_view kOptBufrTableType = "bufr.tabletype";
inline constexpr std::string_view kOptBufrSkipTimeStep = "bufr.skiptimestep";
inline constexpr std::string_view kOptBufrExpMobileId = "bufr.expmobileid";
inline constexpr std::string_view kOptBufrPrehdrUse = "bufr.hdr.prehdruse";
inline constexpr std::string_view kOptBufrPrehdr = "bufr.hdr.prehdr";
inline constexpr std::string_view kOptBufrHeadingPartial = "bufr.hdr.T1T2A1A2ii.1";
inline constexpr std::string_view kOptBufrHeadingFull = "bufr.hdr.T1T2A1A2ii.2";
inline constexpr std::string_view kOptBufrCccc = "bufr.hdr.cccc";
inline constexpr std::string_view kOptBufrCentre = "bufr.centre";
inline constexpr std::string_view kOptBufrSubCentre = "bufr.subcentre";
inline constexpr std::string_view kOptBufrHumCorrection = "bufr.hum_correction";
inline constexpr std::string_view kOptBufrGroundSystem = "bufr.grndsystem";
inline constexpr std::string_view kOptBufrHeight007007 = "bufr.007007";
inline constexpr std::string_view kOptBufrAntenna002102 = "bufr.002102";
inline constexpr std::string_view kOptBufrRadome002103 = "bufr.002103";
inline constexpr std::string_view kOptBufrCompleteness002015 = "bufr.002015";
inline constexpr std::string_view kOptBufrSondeType = ".info.RadioZondType.b";
inline constexpr std::string_view kOptBufrRadiationCorrection = ".info.ORP";
inline constexpr std::string_view kOptBufrTracking = ".info.IspMSle";
inline constexpr std::string_view kOptBufrUse61616 = "buf.use61616";
inline constexpr std::string_view kOptBufrText61616 = "buf.61616_val";
inline constexpr std::string_view kOptBufrStationHeight = "bufr.h0-07-030";
inline constexpr std::string_view kOptBufrBarometerHeight = "bufr.h0-07-031";
inline constexpr std::string_view kOptBufrReleaseHeight = "bufr.h0-07-007";
inline constexpr std::string_view kOptBufrBlock = "bufr.h0-01-001";
inline constexpr std::string_view kOptBufrStation = "bufr.h0-01-002";
inline constexpr std::string_view kOptBufrEquipment = "bufr.h0-02-003";
inline constexpr std::string_view kOptBufrCallSign = "st:spps";
inline constexpr std::string_view kOptBufrSeaTemperature = "st:seatemp";
inline constexpr std::string_view kOptBufrStationLat = "station.lat";
inline constexpr std::string_view kOptBufrStationLon = "station.lon";
// The high-resolution message: made at all, and the station's WIGOS identifier ("0-20000-0-27612"; empty:
// the one of its block and station number).
inline constexpr std::string_view kOptBufrHrEnabled = "bufrhr.enabled";
inline constexpr std::string_view kOptBufrHrWigosId = "bufrhr.wigosid";

// Level sources of "bufr.tabletype".
enum TBufrTableType : int32_t { bufrAllData = 0, bufrDecimated = 1, bufrLevelTable = 2 };

// Everything the messages read of the options, with the settings pages' defaults.
struct TBufrSettings {
    int64_t tableType = bufrLevelTable;
    double skipTimeStep = 0;  // below 2 means 2 s
    bool expMobileId = false;
    bool prehdrUse = true;
    std::string prehdr = "ZCZC";
    std::string headingPartial = "TUS*90";
    std::string headingFull = "TUS*90";
    std::string cccc = "RU**";
    int64_t centre = 4;
    int64_t subCentre = 0;
    int64_t humCorrection = 0;
    int64_t groundSystem = 62;
    double height007007 = 130071;
    double antenna002102 = 255;
    int64_t radome002103 = 0;
    int64_t completeness002015 = 4;
    std::string sondeType = "119";
    std::string radiationCorrection = "15";
    std::string tracking = "127";
    bool use61616 = false;
    std::string text61616 = "10101";
    std::optional<double> stationHeight;    // empty: the flight's station height
    std::optional<double> barometerHeight;  // empty: the flight's station height
    std::optional<double> releaseHeight;    // empty: the flight's station height
    int64_t block = 127;
    int64_t station = 1023;
    int64_t equipment = 7;
    std::string callSign;
    double seaTemperature = 999;  // °C; 999: not observed
    double stationLat = 0;
    double stationLon = 0;
    bool hrEnabled = false;
    std::string wigosId;
    TLevelTableSettings levels;
    // The counters file; empty: TBufrCounters::DefaultFile().
    std::filesystem::path countersFile;

    static TBufrSettings Read(TOptions* options);
};

// One level of the message, absolute values; NaN where a value is missing.
struct TBufrLevel {
    double flyTime = 0;  // s since the first sample
    uint32_t significance = 0;
    double P = 0;  // hPa
    double H = 0;  // m
    double lat = 0;
    double lon = 0;
    bool atLaunch = false;  // no displacement (the surface)
    double T = 0;           // °C
    double Td = 0;          // °C
    double D = 0;           // degrees
    double V = 0;           // m/s
    bool noData = false;    // only significance, pressure and height are written
};

// A maximum-wind level with the vertical wind shears around it.
struct TBufrShear {
    double flyTime = 0;
    double P = 0;
    double lat = 0;
    double lon = 0;
    double below = 0;  // NaN: unknown
    double above = 0;
};

// Flag bits of the levels' vertical significance.
inline constexpr uint32_t kBufrSigSurface = 0x20000;
inline constexpr uint32_t kBufrSigStandard = 0x10000;
inline constexpr uint32_t kBufrSigTropopause = 0x8000;
inline constexpr uint32_t kBufrSigMaxWind = 0x4000;
inline constexpr uint32_t kBufrSigTemperature = 0x2000;
inline constexpr uint32_t kBufrSigHumidity = 0x1000;
inline constexpr uint32_t kBufrSigWind = 0x800;
inline constexpr uint32_t kBufrSigWindTop = 0x10;
// The widest replications the counts carry (all ones would read as missing).
inline constexpr size_t kBufrMaxLevels = 65534;
inline constexpr size_t kBufrMaxShears = 254;

// The significance of a level-table row's kind bits.
uint32_t BufrSignificance(uint32_t kindBits);

// The levels of the message by settings.tableType; false for an unknown type. The caller holds the
// records' lock; table is built with digit labels and maximum-wind lists ordered by height.
bool BufrLevels(TMeteoDataRecords& mdr, const TAE3EXPREcords& table, const TBufrSettings& settings,
                bool partial, std::vector<TBufrLevel>& levels);
// One entry per ascending sample from the table's StartInd, the first marked as the surface.
std::vector<TBufrLevel> BufrSampleLevels(TMeteoDataRecords& mdr, const TAE3EXPREcords& table,
                                         const TBufrSettings& settings);
std::vector<TBufrShear> BufrShears(TMeteoDataRecords& mdr, const TAE3EXPREcords& table, bool partial);

// One level entry relative to the launch position; highRes gives pressure in Pa and height in 0.1 m.
void WriteBufrLevel(TBitStream& bits, const TBufrLevel& level, double lat0, double lon0, bool highRes);
void WriteBufrShear(TBitStream& bits, const TBufrShear& shear, double lat0, double lon0);
// The replication count and the entries: at most kBufrMaxLevels levels and kBufrMaxShears shears, the
// first ones.
void WriteBufrLevels(TBitStream& bits, const std::vector<TBufrLevel>& levels, double lat0, double lon0,
                     bool highRes);
void WriteBufrShears(TBitStream& bits, const std::vector<TBufrShear>& shears, double lat0, double lon0);

// Latin letters for Cyrillic ones (Ж → Zh ...), everything else unchanged.
std::string BufrTransliterate(std::string_view utf8);

// Makes the message with its bulletin heading and trailer.
class TBufrConstructor {
  public:
    explicit TBufrConstructor(TBufrSettings settings);

    // The message into Stream (emptied first); false, with Stream empty, for fewer than 5 samples, no
    // level table or an unknown table type. highRes makes the every-sample message instead.
    bool MakeBufr(TMeteoDataRecords& MDR, std::vector<uint8_t>& Stream, const TMakeTelegrammParams& params,
                  bool highRes = false);
    int64_t GetUpdateSequence(TMeteoDataRecords& MDR, const TMakeTelegrammParams& params);
    int64_t GetBufrExportCounterValue();

    // Sizes of the last message made.
    size_t BufrPreheaderSize = 0;
    size_t TotalMessageSize = 0;  // sections 0 to 5

  private:
    TBufrSettings s_;
    std::filesystem::path counters_;
};

bool BufrExportToStream(TMeteoDataRecords* MDR, std::vector<uint8_t>& Stream, TMakeTelegrammParams& params,
                        const TBufrSettings& settings, bool highRes);
// The message written to FileName atomically; false (logged) when it cannot be made or written.
bool BufrExportToFile(TMeteoDataRecords* MDR, const std::string& FileName, TMakeTelegrammParams& params,
                      const TBufrSettings& settings, bool highRes);

TFormatRegisterRecord BufrFormatRecord(const TFormatController& controller, bool highRes);
// Registers "bufr" and "bufrhr".
void RegisterBufrFormats(TFormatController* controller);

}  // namespace qm
