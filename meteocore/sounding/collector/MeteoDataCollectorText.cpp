// TMeteoDataCollector: sample fields by the catalogue and the text forms of sample values.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "meteocore/base/Numbers.h"
#include "meteocore/sounding/collector/MeteoDataCollector.h"
#include "meteocore/sounding/math/MathConstants.h"

namespace qm {

namespace {

// Boolean counts as an integer type here, so boolean fields print as whole numbers through
// IntegerText rather than through a float form.
bool IsIntegerType(tudtfr t) {
    switch (t) {
        case udtUint8:
        case udtUint16:
        case udtUint32:
        case udtInt16:
        case udtInt32:
        case udtInt64:
        case udtBoolean:
            return true;
        default:
            return false;
    }
}

// Types that are neither integer nor one of these three float types give empty text in the string
// getters and an Empty form in the raw writer.
bool IsFloatType(tudtfr t) {
    return t == udtReal || t == udtDouble || t == udtSingle;
}

// Every '.' becomes the separator DecimalSeparator() returns, so only texts with a point as their
// single dot should be passed in; when the separator is '.' the text is returned as is.
std::string WithSeparator(std::string text) {
    const char sep = DecimalSeparator();
    if (sep != '.') std::replace(text.begin(), text.end(), '.', sep);
    return text;
}

// The clamp keeps the value inside the int64 range (about ±9.22e18) before the cast, and the cast
// truncates toward zero: 2.9 gives "2" and -2.9 gives "-2".
std::string IntegerText(double v) {
    return fmt::format("{}", static_cast<int64_t>(std::clamp(v, -9.2e18, 9.2e18)));
}

// Degrees, minutes and seconds of a non-negative angle, each by Sstr2.
struct Dms {
    std::string d, m, s;
};
// Each part is the floored remainder of the one before. For 12.5125: deg 12, minutes 0.5125*60 =
// 30.75 gives "30", and seconds 0.75*60 = 45 gives "45". A negative x would floor the degrees
// downward, so callers pass magnitudes.
Dms SplitDms(double x) {
    const double deg = std::floor(x);
    const double minutes = (x - deg) * 60.0;
    const double seconds = (minutes - std::floor(minutes)) * 60.0;
    return {Sstr2(deg), Sstr2(minutes), Sstr2(seconds)};
}

}  // namespace

// ---- text forms ----

std::string Sstr2(double x) {
    // The value is floored first and then zero-padded to two characters: 7.9 gives "07", 123 gives
    // "123" and -3.2 gives "-4". A non-finite value gives "00".
    const double f = std::floor(x);
    if (!std::isfinite(f)) return "00";
    return fmt::format("{:02d}", static_cast<int64_t>(std::clamp(f, -9.2e18, 9.2e18)));
}

// With alwayspositive a negative angle is moved up one turn first, so -90 is written as 270 in the
// form "270.00'00\"". Without it the value goes to SplitDms unchanged.
std::string FormatAngle(bool alwayspositive, double x) {
    if (x < 0 && alwayspositive) x += 360;
    const Dms a = SplitDms(x);
    return a.d + "." + a.m + "'" + a.s + "\"";
}

std::string FormatLat(double x) {
    const Dms a = SplitDms(std::fabs(x));
    return std::string(x >= 0 ? "С" : "Ю") + " " + a.d + "." + a.m + "'" + a.s + "\"";
}

std::string FormatLon(double x) {
    const Dms a = SplitDms(std::fabs(x));
    return std::string(x >= 0 ? "В" : "З") + " " + a.d + "." + a.m + "'" + a.s + "\"";
}

// The same split as FormatLat, written with a degree sign and spaced minutes and seconds, and the
// hemisphere letter placed after the value.
std::string FormatLat2(double x) {
    const Dms a = SplitDms(std::fabs(x));
    return a.d + "° " + a.m + "' " + a.s + "'' " + (x >= 0 ? "С" : "Ю");
}

std::string FormatLon2(double x) {
    const Dms a = SplitDms(std::fabs(x));
    return a.d + "° " + a.m + "' " + a.s + "'' " + (x >= 0 ? "В" : "З");
}

// Radians are converted with the program's own pi and rounded to whole degrees, so pi/2 gives "90
// °".
std::string FormatWindDirection(double radians) {
    return fmt::format("{:.0f} °", radians * 180.0 / kPi7);
}

// The number of decimals grows as the magnitude shrinks, so roughly the same count of significant
// digits is shown. 0.0456 gets 3 decimals ("0.046"), 123.4 gets none ("123") and -0.5 gives
// "-0.50". The sign is written separately from the formatted magnitude.
std::string FormatFloatAuto(double x) {
    const double a = std::fabs(x);
    const int decimals = a < 0.0001  ? 6
                         : a < 0.001 ? 5
                         : a < 0.01  ? 4
                         : a < 0.1   ? 3
                         : a < 1     ? 2
                         : a < 10    ? 1
                                     : 0;
    return (x < 0 ? "-" : "") + fmt::format("{:.{}f}", a, decimals);
}

// The third argument is true for every nonzero id.
std::string FormatSlowParam(uint8_t id, double value) {
    return SlowAttrDataText(id, value, id != 0);
}

// Divides metres per second by the metres per second in one knot.
double Windmstoknots(double v) {
    return v / 0.514444444;
}

// The speed is rounded to whole knots, clamped to 0..1e6, and split into 50s (at most 2
// triangles), then 10s and 5s of the remainder modulo 50. For 78 knots this gives 1 triangle, 2
// normals and 1 half.
TWindModel WindKnotsToModel(double knots) {
    const auto k = static_cast<int64_t>(std::llround(std::clamp(knots, 0.0, 1e6)));
    TWindModel m;
    m.triangles = static_cast<uint8_t>(std::min<int64_t>(k / 50, 2));
    m.normals = static_cast<uint8_t>((k % 50) / 10);
    m.halfs = static_cast<uint8_t>(((k % 50) % 10) / 5);
    return m;
}

// When both counts are zero the result is "0". Modes 3..5 show the larger of the two counts with a
// combined tag. Other modes show each nonzero count separately, so 7 GPS and 0 GL gives "7[gps] "
// with a trailing space.
std::string satfmtstr(const zpUniPacket& packet, int mode) {
    const int gps = packet.SatCount;
    const int gl = packet.SatCountGL;
    if (gps == 0 && gl == 0) return "0";
    if (mode >= 3 && mode <= 5) return fmt::format("{}[gps+gl]", std::max(gps, gl));
    std::string s;
    if (gps != 0) s += fmt::format("{}[gps] ", gps);
    if (gl != 0) s += fmt::format("{}[gl]", gl);
    return s;
}

// An unknown kind gets 9999, a criterion large enough that nothing normally exceeds it. Only kind
// 0 depends on whether the point is above the tropopause.
double GemErrorCriteriaByIndex_RD(int kind, bool aboveTropopause) {
    switch (kind) {
        case 0:
            return aboveTropopause ? 2 : 1;
        case 1:
            return 15;
        case 2:
            return 5;
        case 3:
            return 10;
        default:
            return 9999;
    }
}

// ---- fields by the catalogue ----

double TMeteoDataCollector::GetPuniFieldAsDouble(zpUniPacket& packet, int32_t index) {
    // An index outside the catalogue gives 0, not an error, so callers cannot tell it from a real
    // zero.
    if (index < 0 || index >= UniFields.Count()) return 0;
    return GetUniFieldValue(packet, UniFields.Records[static_cast<size_t>(index)]);
}

// The packet returned by dataget is held in a local, which is then read through the catalogue
// entry.
double TMeteoDataCollector::GetDataFieldAsDouble(int32_t index, int32_t sample) {
    zpUniPacket p = dataget(sample);
    return GetPuniFieldAsDouble(p, index);
}

// The steps are tried in order: integer text, then empty for non-float types, then the special
// OutFormat, then the Accuracy rounding, then FloatToText. Calculated fields are always treated as
// doubles. For example, asFp1 with 3.14159 gives "3.1", with the local separator.
std::string TMeteoDataCollector::GetPuniFieldAsString(zpUniPacket& packet, int32_t field) {
    if (field < 0 || field >= UniFields.Count()) return "";
    const TUniFieldRecord& f = UniFields.Records[static_cast<size_t>(field)];
    const double v = GetUniFieldValue(packet, f);
    const tudtfr type = f.isCalculated ? udtDouble : UniFieldDisplayType(f);
    if (IsIntegerType(type)) return IntegerText(v);
    if (!IsFloatType(type)) return "";
    // Each special output format returns at once. Only sfNormal falls through to the accuracy
    // setting.
    switch (f.OutFormat) {
        case sfDate:
            return FormatDateTime("dd.mm.yyyy", v);
        case sfTime:
            return FormatDateTime("hh:nn:ss", v);
        case sfDateTime:
            return FormatDateTime("dd.mm.yyyy hh:nn:ss", v);
        case sfGrad:
            return FormatAngle(false, v);
        case sfWindDirection:
            return FormatWindDirection(v);
        case sfLatitude:
            return FormatLat(v);
        case sfLongitude:
            return FormatLon(v);
        case sfSlowAttrData:
            // The slow attribute text is built from the packet's own slow id and value; the field
            // value v is not used.
            return FormatSlowParam(packet.slowattr_id, packet.slowattr_val);
        case sfNormal:
            break;
    }
    switch (f.Accuracy) {
        case asFp2:
            return WithSeparator(fmt::format("{:.2f}", v));
        case asFp1:
            return WithSeparator(fmt::format("{:.1f}", v));
        // A zero-decimal form has no point, so no separator replacement is needed.
        case asfp0:
            return fmt::format("{:.0f}", v);
        case asAuto:
            return WithSeparator(FormatFloatAuto(v));
        case asNormal:
            break;
    }
    return FloatToText(v);
}

// Unlike GetPuniFieldAsString, this ignores OutFormat and Accuracy and always writes '.' as the
// separator.
std::string TMeteoDataCollector::GetPuniFieldAsSimpleVal(zpUniPacket& packet, int32_t field) {
    if (field < 0 || field >= UniFields.Count()) return "";
    const TUniFieldRecord& f = UniFields.Records[static_cast<size_t>(field)];
    const double v = GetUniFieldValue(packet, f);
    const tudtfr type = f.isCalculated ? udtDouble : UniFieldDisplayType(f);
    if (IsIntegerType(type)) return IntegerText(v);
    return FloatToText(v, '.');
}

std::string TMeteoDataCollector::GetPuniFieldAsSimpleValRAWPrecision(zpUniPacket& packet, int32_t field) {
    if (field < 0 || field >= UniFields.Count()) return "";
    return UniFieldRawTxtText(packet, UniFields.Records[static_cast<size_t>(field)]);
}

// The writer keeps a pointer to the field, so the field record must outlive the writer. The form
// is decided once here, not for each packet.
TUniFieldRawTxtWriter::TUniFieldRawTxtWriter(const TUniFieldRecord& field) : field_(&field) {
    const Form form = FormOf(field);
    kind_ = form.kind;
    decimals_ = form.decimals;
}

// The precedence, from highest to lowest, is: the type, then the special output formats, then an
// explicit RawExportPrecision of 0..10, then the name substrings in their listed order, then
// Accuracy. A name such as "hsp_tmp" matches "hsp" before "tmp" and gets 1 decimal.
TUniFieldRawTxtWriter::Form TUniFieldRawTxtWriter::FormOf(const TUniFieldRecord& field) {
    const tudtfr type = field.isCalculated ? udtDouble : UniFieldDisplayType(field);
    if (IsIntegerType(type)) return {Kind::Integer, 0};
    if (!IsFloatType(type)) return {Kind::Empty, 0};
    auto fixed = [](int decimals) { return Form{Kind::Fixed, decimals}; };
    switch (field.OutFormat) {
        case sfDate:
            return {Kind::Date, 0};
        case sfTime:
            return {Kind::Time, 0};
        case sfDateTime:
            return {Kind::DateTime, 0};
        case sfGrad:
            return fixed(1);
        case sfWindDirection:
            return {Kind::RadiansAsDegrees, 1};
        case sfLatitude:
        case sfLongitude:
            return fixed(6);
        case sfSlowAttrData:
            return {Kind::SlowParam, 0};
        case sfNormal:
            break;
    }
    // Any precision outside 0..10, for example -1, means the precision is chosen automatically
    // below.
    if (field.RawExportPrecision >= 0 && field.RawExportPrecision <= 10)
        return fixed(field.RawExportPrecision);
    // Automatic precision: the sensor fields by their names first, then the field's display accuracy.
    const std::string_view name = field.Name;
    if (name.find("hym") != std::string_view::npos) return fixed(3);
    if (name.find("rc_t") != std::string_view::npos) return fixed(4);
    if (name.find("hsp") != std::string_view::npos) return fixed(1);
    if (name.find("tmp") != std::string_view::npos) return fixed(3);
    switch (field.Accuracy) {
        case asFp2:
            return fixed(2);
        case asFp1:
            return fixed(1);
        case asfp0:
            return fixed(0);
        case asAuto:
            return {Kind::Auto, 0};
        case asNormal:
            break;
    }
    return {Kind::Shortest, 0};
}

void TUniFieldRawTxtWriter::Append(std::string& out, zpUniPacket& packet) const {
    // Nothing is appended for types with no text form, which is what keeps the later switch from
    // reaching Empty.
    if (kind_ == Kind::Empty) return;
    const double v = GetUniFieldValue(packet, *field_);
    // to_chars gives the exactly rounded digits printf gives, without the locale and without allocating.
    char buf[400];
    // A failed conversion appends nothing, so the field is left empty rather than half written.
    auto put = [&out, &buf](std::to_chars_result r) {
        if (r.ec == std::errc()) out.append(buf, r.ptr);
    };
    switch (kind_) {
        case Kind::Empty:
            return;
        case Kind::Integer:
            return put(
                std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(std::clamp(v, -9.2e18, 9.2e18))));
        case Kind::Date:
            out += FormatDateTime("dd.mm.yyyy", v);
            return;
        case Kind::Time:
            out += FormatDateTime("hh:nn:ss", v);
            return;
        case Kind::DateTime:
            out += FormatDateTime("dd.mm.yyyy hh:nn:ss", v);
            return;
        case Kind::Fixed:
            // Non-finite values leave the switch and are written by fmt after it.
            if (!std::isfinite(v)) break;
            return put(std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals_));
        case Kind::RadiansAsDegrees:
            if (!std::isfinite(v)) break;
            return put(
                std::to_chars(buf, buf + sizeof buf, v * kRadToDeg7, std::chars_format::fixed, decimals_));
        case Kind::SlowParam:
            out += FormatSlowParam(packet.slowattr_id, packet.slowattr_val);
            return;
        case Kind::Auto:
            out += FormatFloatAuto(v);
            return;
        case Kind::Shortest:
            out += FloatToText(v, '.');
            return;
    }
    // A value that is not a number is written as printf writes it.
    out += fmt::format("{:.{}f}", kind_ == Kind::RadiansAsDegrees ? v * kRadToDeg7 : v, decimals_);
}

// A one-off writer is built for each call; code that writes many rows can keep a
// TUniFieldRawTxtWriter so the form is chosen only once.
std::string UniFieldRawTxtText(zpUniPacket& packet, const TUniFieldRecord& field) {
    std::string out;
    TUniFieldRawTxtWriter(field).Append(out, packet);
    return out;
}

}  // namespace qm
