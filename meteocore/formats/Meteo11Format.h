// The artillery weather messages "m11" (averaged values, "Метео 11") and "mdey" (actual values, "МЕТЕОDD")
// made from the METEO layer values of the ascent, with their number coders and registration.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "meteocore/base/DateTime.h"
#include "meteocore/formats/FormatController.h"
#include "meteocore/sounding/levels/MeteoLayers.h"

namespace qm {

class TMeteoDataRecords;
class TOptions;

inline constexpr std::string_view kMeteo11FormatID = "m11";
inline constexpr std::string_view kMeteoDeystFormatID = "mdey";

inline constexpr std::string_view kOptMeteo11Averaged = "meteo11.meteosred";
inline constexpr std::string_view kOptMeteo11Actual = "meteo11.meteodeyst";
inline constexpr std::string_view kOptMeteo11ComplexNumber = "meteo11.complexnum";
inline constexpr std::string_view kOptMeteo11LineSymbols = "meteo11.linesyms";
// The reference pressure and temperature keys: the variant name and these suffixes.
inline constexpr std::string_view kOptMeteo11StatPressureSuffix = ".statpressure";
inline constexpr std::string_view kOptMeteo11StatTempSuffix = ".stattemp";

namespace meteo11 {

// x × k rounded half to even, its magnitude with leading zeros to at least n digits; a negative value with
// a first digit below 5 gets that digit raised by 5.
std::string Code(int n, double k, double x);
// Sign folding of a deviation: a negative value above −50 becomes |x| + 50, one of −50 and below |x|.
double Fold(double x);

}  // namespace meteo11

// The two messages and what each reads.
enum class TMeteo11Kind { Averaged, Actual };

struct TMeteo11Settings {
    bool averaged = false;  // "m11" may be made
    bool actual = false;    // "mdey" may be made
    int64_t complexNumber = 55;
    int64_t lineSymbols = 60;
    double refPressure = 1000;  // hPa, of the message's variant
    double refTemperature = 0;  // °C, of the message's variant
    double stationHeight = 0;   // m above sea level

    static TMeteo11Settings Read(TOptions* options, TMeteo11Kind kind);
};

// The variant name and the heights of a message.
std::string_view Meteo11Variant(TMeteo11Kind kind);
std::span<const double> Meteo11Heights(TMeteo11Kind kind);

// The ground group: pressure deviation (three digits, 500 + |B| below the reference) and virtual
// temperature deviation (two digits, folded) of the station's observation. Empty without a ground
// pressure.
std::string Meteo11GroundGroup(double pressureHpa, double temperatureC, double humidityPct,
                               const TMeteo11Settings& s);
// The height code of a layer's standard height, with the density deviation for the low layers.
std::string Meteo11LayerHeightCode(TMeteo11Kind kind, const TMeteoDeystCalcRec& layer);
// The message text (UTF-8, one line) from its parts: stop time, layers and top height (m).
std::string Meteo11Text(TMeteo11Kind kind, const TMeteo11Settings& s, TDateTime stopTime,
                        const std::string& groundGroup, const TMeteoDeystCalcArray& layers, double topHeight);
// Breaks 8-bit text into lines: once more than lineSymbols characters have gone since the last break, a
// CR LF goes before the next digit that follows a blank or "-".
std::vector<uint8_t> Meteo11BreakLines(std::string_view bytes, int64_t lineSymbols);

// Whether the message may be made: its option is on and the ascent has more than one sample.
bool Meteo11CanExport(TMeteoDataRecords* MDR, TMeteo11Kind kind, const TMeteo11Settings& settings);
// The message in CP1251 with its line breaks; false, nothing written, when it cannot be made (no settled
// top sample, no ground pressure).
bool Meteo11ExportToStream(TMeteoDataRecords* MDR, std::vector<uint8_t>& Stream, TMeteo11Kind kind,
                           const TMeteo11Settings& settings);

void RegisterMeteo11Formats(TFormatController* controller);

}  // namespace qm
