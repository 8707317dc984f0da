// What the result and sample tables read of the options, and their fixed-width text columns.
#include "meteocore/formats/TableText.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <exception>

#include "meteocore/base/AtomicFile.h"
#include "meteocore/base/Cp1251.h"
#include "meteocore/config/Options.h"
#include "meteocore/runtime/Log.h"
#include "meteocore/sounding/math/Mathematics.h"
#include "meteocore/sounding/records/MeteoDataRecords.h"

namespace qm {

TTextProductSettings TTextProductSettings::Read(TOptions* options) {
    TTextProductSettings s;
    s.levels = TLevelTableSettings::Read(options);
    if (options == nullptr) return s;
    s.digitLabels = options->Getinteger(kOptTae3LabelFormat, 0) > 0;
    // The pressure column has room for one to three decimals; a stored value outside is kept to them.
    s.pressureDecimals =
        static_cast<int32_t>(std::clamp<int64_t>(options->Getinteger(kOptTae3PressureDecimals, 1), 1, 3));
    s.useGradient = options->getBooleanDef(kOptTae3Gradient, true);
    s.secondaryWinds = options->getBooleanDef(kOptTae16SecondaryWinds, false);
    s.tlgGmt = options->getflodef(kOptTlgGmt, 0.0);
    s.sondeType = options->GetString(kOptSondeTypeText, s.sondeType);
    s.stationLat = options->getflodef(kOptStationLatitude, 0.0);
    s.stationLon = options->getflodef(kOptStationLongitude, 0.0);
    s.fields.ReadRawTxtPrecisions(*options);
    return s;
}

size_t TextWidth(std::string_view utf8) {
    // Continuation bytes do not start a character.
    return static_cast<size_t>(std::count_if(
        utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string AlignRight(std::string_view utf8, size_t width) {
    const size_t w = TextWidth(utf8);
    std::string out(w < width ? width - w : 0, ' ');
    out += utf8;
    return out;
}

std::string AlignLeft(std::string_view utf8, size_t width) {
    const size_t w = TextWidth(utf8);
    std::string out(utf8);
    if (w < width) out.append(width - w, ' ');
    return out;
}

std::string FixedColumn(double x, int decimals, size_t intWidth, size_t fracWidth) {
    const std::string text = fmt::format("{:.{}f}", x, decimals);
    const size_t point = text.find('.');
    // A value without a point (no decimals, or not a number) fills the whole column.
    if (point == std::string::npos) return AlignRight(text, intWidth + 1 + fracWidth);
    return AlignRight(std::string_view(text).substr(0, point), intWidth) + "." +
           AlignLeft(std::string_view(text).substr(point + 1), fracWidth);
}

std::string IntColumn(double x, size_t width) {
    const double r = RoundHalfEven(x);
    if (!std::isfinite(r)) return AlignRight(fmt::format("{}", r), width);
    const auto v = static_cast<int64_t>(std::clamp(r, -9.2e18, 9.2e18));
    return AlignRight(fmt::format("{}", v), width);
}

}  // namespace qm
