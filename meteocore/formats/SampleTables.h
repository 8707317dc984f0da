// The sample tables of a sounding: "txt" (flight time, height, pressure, temperature, humidity and wind of
// every sample) and "raw" (every catalogue field of every sample, tab-separated), and their registration.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "meteocore/formats/FormatController.h"
#include "meteocore/formats/ProductText.h"
#include "meteocore/formats/TableText.h"

namespace qm {

class TMeteoDataRecords;

inline constexpr std::string_view kSampleTableFormatID = "txt";
inline constexpr std::string_view kRawTableFormatID = "raw";
inline constexpr std::string_view kSampleTableExtension = ".txt";
// RAW TXT files carry the registry's extension, so the export controller finds a file made for a name
// without one.
inline constexpr std::string_view kRawTableExtension = ".RAW.TXT";
// The geopotential height column RAW TXT adds after the catalogue's fields.
inline constexpr std::string_view kRawGeopotentialName = "hpth";
inline constexpr std::string_view kRawGeopotentialCaption = "Геопотенциальная высота";

// The sample table's lines (UTF-8), made under the records' lock, for any number of samples.
std::vector<std::string> MakeSampleTableLines(TMeteoDataRecords& MDR, const TTextProductSettings& s);
// The RAW TXT lines (UTF-8), made under the records' lock; false (lines empty) for a sounding without
// samples.
bool MakeRawTableLines(TMeteoDataRecords& MDR, const TTextProductSettings& s,
                       std::vector<std::string>& lines);

// The registry entries: "txt" with strings, stream and file procedures; "raw" with a file procedure only.
TFormatRegisterRecord SampleTableFormatRecord(const TFormatController& controller);
TFormatRegisterRecord RawTableFormatRecord(const TFormatController& controller);
void RegisterSampleTableFormats(TFormatController* controller);

}  // namespace qm
