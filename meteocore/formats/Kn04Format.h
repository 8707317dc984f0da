// The upper-air message "kn04" (TEMP, TEMP MOBIL, TEMP SHIP; parts A to D): its settings, the message made
// from a sounding to bytes, lines or a file with its structured view, and its registration.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "meteocore/formats/FormatController.h"
#include "meteocore/formats/LevelTable.h"

namespace qm {

class TMeteoDataRecords;
class TOptions;
class TGuiTextTelegramm;

inline constexpr std::string_view kKn04FormatID = "kn04";

// Options the message reads.
inline constexpr std::string_view kOptKn04StationType = ".info.kn04typeid";
inline constexpr std::string_view kOptKn04Knots = "kn04knots";
inline constexpr std::string_view kOptKn04A4 = ".info.a4";
inline constexpr std::string_view kOptKn04SondeType = ".info.RadioZondType";
inline constexpr std::string_view kOptKn04RadiationCorrection = ".info.ORP";
inline constexpr std::string_view kOptKn04Tracking = ".info.IspMSle";
inline constexpr std::string_view kOptKn04Use61616 = "kn.use61616";
inline constexpr std::string_view kOptKn04Text61616 = "kn.61616_val";
inline constexpr std::string_view kOptKn04Header1 = "kn.ahdr.zczc";
inline constexpr std::string_view kOptKn04Header2 = "kn.ahdr.ahdr_2";
inline constexpr std::string_view kOptKn04EndLine = "kn.ahdr.ahdr_3";
// Header texts 1, header texts 2 and end lines of parts A, B, C, D in that order.
inline constexpr std::array<std::string_view, 4> kOptKn04Header1Text = {
    "kn.ahdr.zczctxt", "kn.ahdr.zczctxt2", "kn.ahdr.zczctxt3", "kn.ahdr.zczctxt4"};
inline constexpr std::array<std::string_view, 4> kOptKn04Header2Text = {"kn.ahdr.sect1", "kn.ahdr.sect3",
                                                                        "kn.ahdr.sect2", "kn.ahdr.sect4"};
inline constexpr std::array<std::string_view, 4> kOptKn04EndText = {"kn.ehdr.sect1", "kn.ehdr.sect3",
                                                                    "kn.ehdr.sect2", "kn.ehdr.sect4"};
inline constexpr std::string_view kOptKn04MaxWindNear100 = "kn.mv.maxp_n100";
inline constexpr std::string_view kOptKn04MaxWindAbove100 = "kn.mv.maxp_a100";
inline constexpr std::string_view kOptKn04StrongWindNear100 = "kn.nv.maxp_n100";
inline constexpr std::string_view kOptKn04StrongWindAbove100 = "kn.nv.maxp_a100";
inline constexpr std::string_view kOptKn04CallSign = "st:spps";
inline constexpr std::string_view kOptKn04SeaTemperature = "st:seatemp";
inline constexpr std::string_view kOptKn04StationIndex = "station.synindex";

// Station types of the message: the indicator's first two letters.
enum TKn04StationType : int32_t { kn04Fixed = 0, kn04Mobile = 1, kn04Ship = 2, kn04Other = 3 };

// Everything the message reads of the options, with the settings page's defaults.
struct TKn04Settings {
    int32_t stationType = kn04Fixed;
    bool knots = false;
    std::string a4 = "8";
    std::string sondeType = "19";
    std::string radiationCorrection = "5";
    std::string tracking = "08";
    bool use61616 = true;
    std::string text61616 = "10101";
    bool header1 = false;
    std::array<std::string, 4> header1Text = {"ZCZC", "ZCZC", "ZCZC", "ZCZC"};
    bool header2 = false;
    std::array<std::string, 4> header2Text;
    bool endLine = false;
    std::array<std::string, 4> endText;
    int64_t maxWindNear100 = 2;
    int64_t maxWindAbove100 = 1;
    int64_t strongWindNear100 = 50;
    int64_t strongWindAbove100 = 50;
    std::string callSign = "-----";
    double seaTemperature = 0;
    std::string stationIndex = "12346";  // used when the flight carries none
    TLevelTableSettings levels;

    // The store's values; defaults for what it lacks (everything when options is null). Texts are read as
    // stored: the settings editor has already turned their escapes into the characters they stand for.
    static TKn04Settings Read(TOptions* options);
};

// The level table the message codes: built with digit labels, merged by coded pressure, with its
// maximum-wind lists in strength order. False when the table cannot be built.
bool Kn04LevelTable(TMeteoDataRecords& mdr, const TKn04Settings& settings, TAE3EXPREcords& table);

// Cuts one part's text into lines: a line ends at the space after its tenth group (the space stays) or at
// a line break; lines of two characters or fewer are dropped. CR in the text is ignored.
std::vector<std::string> Kn04CutLines(std::string_view text);

// Writes the message (8-bit text, CR LF lines) to Stream, fills the sub-streams when asked and the view
// when given. False, with nothing written, when the records hold 4 samples or fewer, no standard surface at
// or below 100 hPa was reached, or the level table cannot be built.
bool Kn04ExportToStream(TMeteoDataRecords* MDR, std::vector<uint8_t>& Stream, TMakeTelegrammParams& params,
                        const TKn04Settings& settings);
// The message's lines, UTF-8, without line ends.
bool Kn04ExportToStrings(TMeteoDataRecords* MDR, std::vector<std::string>& Strings,
                         TMakeTelegrammParams& params, const TKn04Settings& settings);
// The message written to FileName, replacing it atomically; false (logged) when it cannot be made or
// written, the old file then untouched.
bool Kn04ExportToFile(TMeteoDataRecords* MDR, const std::string& FileName, TMakeTelegrammParams& params,
                      const TKn04Settings& settings);

// The registry entry of "kn04" with its three procedures, reading the controller's options on each call.
TFormatRegisterRecord Kn04FormatRecord(const TFormatController& controller);
void RegisterKn04Format(TFormatController* controller);

}  // namespace qm
