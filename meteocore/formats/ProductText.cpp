// Lines of text products in Windows-1251 with CR LF, and their fixed-width number columns.
#include "meteocore/formats/ProductText.h"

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

std::vector<uint8_t> ProductLinesToBytes(const std::vector<std::string>& lines) {
    size_t size = 0;
    for (const std::string& l : lines) size += l.size() + 2;
    std::vector<uint8_t> out;
    out.reserve(size);
    for (const std::string& l : lines) {
        // Most lines of the sample tables are ASCII, the same in both encodings.
        if (std::all_of(l.begin(), l.end(),
                        [](char c) { return (static_cast<unsigned char>(c) & 0x80) == 0; })) {
            out.insert(out.end(), l.begin(), l.end());
        } else {
            const std::string cp = Utf8ToCp1251(l);
            out.insert(out.end(), cp.begin(), cp.end());
        }
        out.push_back('\r');
        out.push_back('\n');
    }
    return out;
}

std::vector<std::string> ProductBytesToLines(const std::vector<uint8_t>& bytes) {
    const std::string text =
        Cp1251ToUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        size_t stop = end;
        if (stop > start && text[stop - 1] == '\r') --stop;
        lines.emplace_back(text, start, stop - start);
        start = end + 1;
    }
    return lines;
}

bool WriteProductFile(const std::filesystem::path& file, const std::vector<uint8_t>& bytes,
                      std::string_view what) {
    try {
        WriteFileAtomic(file, bytes);
        return true;
    } catch (const std::exception& e) {
        WorkLog(std::string(what) + " not written to " + file.string() + ": " + e.what());
        return false;
    }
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
