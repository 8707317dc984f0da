// The field catalogue table, reading a field's value from a packet, and the RAW TXT precision settings.
#include "meteocore/sounding/records/UniFieldRecords.h"

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <iterator>

#include "meteocore/base/Numbers.h"
#include "meteocore/config/Options.h"
#include "meteocore/sounding/records/UniPacket.h"

namespace qm {

namespace {

// One catalogue row. An offset of -1 marks a field computed by the packet rather than read from
// its bytes.
struct CatalogueRow {
    const char* name;
    tudtfr type;
    int32_t offset;  // -1: calculated
    int32_t size;
    const char* unit;
    TSpecFormatType format;
    TAccuracyState accuracy;
    bool gui;
    const char* caption;
};

// The catalogue in its fixed order; the order, types, offsets and sizes are written into archive files.
constexpr CatalogueRow kCatalogue[] = {
    {"Sct", udtDouble, 64, 8, "", sfNormal, asNormal, false, "Время отсчетов"},
    {"-eX", udtDouble, 0, 8, "", sfNormal, asNormal, false, "Ecef position X"},
    {"-eY", udtDouble, 8, 8, "", sfNormal, asNormal, false, "Ecef position Y"},
    {"-eZ", udtDouble, 16, 8, "", sfNormal, asNormal, false, "Ecef position Z"},
    {"-fX", udtDouble, 121, 8, "", sfNormal, asNormal, false, "Ecef position X filtered"},
    {"-fY", udtDouble, 129, 8, "", sfNormal, asNormal, false, "Ecef position Y filtered"},
    {"-fZ", udtDouble, 137, 8, "", sfNormal, asNormal, false, "Ecef position Z filtered"},
    {"-sX", udtDouble, 24, 8, "", sfNormal, asNormal, false, "Ecef doppler speed X"},
    {"-sY", udtDouble, 32, 8, "", sfNormal, asNormal, false, "Ecef doppler speed Y"},
    {"-sZ", udtDouble, 40, 8, "", sfNormal, asNormal, false, "Ecef doppler speed Z"},
    {"drt", udtDouble, 113, 8, "", sfNormal, asFp1, true, "Время полета"},
    {"tmp1", udtDouble, 80, 8, "Град", sfNormal, asFp1, true, "Температура"},
    {"tsrc", udtDouble, 72, 8, "Град", sfNormal, asFp1, true, "Температура без рад. поправки"},
    {"tmp1f", udtDouble, 153, 8, "Град", sfNormal, asFp1, true, "Температура фильтр"},
    {"tsrcf", udtDouble, 145, 8, "Град", sfNormal, asFp1, true, "Температура без рад.п. фильтр"},
    {"hym1", udtDouble, 96, 8, "%", sfNormal, asfp0, true, "Влажность"},
    {"hymf", udtDouble, 161, 8, "%", sfNormal, asfp0, true, "Влажность фильтр"},
    {"rc_t", udtReal, 88, 8, "Град", sfNormal, asFp1, true, "Рад. поправка"},
    {"slwi", udtUint8, 370, 1, "", sfNormal, asAuto, true, "ДОП ид"},
    {"slwd", udtDouble, 371, 8, "", sfSlowAttrData, asFp1, true, "ДОП Д"},
    {"Lat", udtReal, 169, 8, "", sfLatitude, asNormal, true, "Широта"},
    {"Lon", udtReal, 177, 8, "", sfLongitude, asNormal, true, "Долгота"},
    {"He", udtReal, 193, 8, "", sfNormal, asfp0, true, "Высота"},
    {"HeGP", udtDouble, -1, 1, "", sfNormal, asfp0, true, "Высота ГПМ"},
    {"FHe", udtReal, 185, 8, "", sfNormal, asNormal, false, "Высота wgs84"},
    {"sats", udtUint8, 456, 1, "шт", sfNormal, asAuto, true, "Число спутников GPS"},
    {"gats", udtUint8, 451, 1, "шт", sfNormal, asAuto, true, "Число спутников GLO"},
    {"hsp", udtDouble, 313, 8, "м/с", sfNormal, asfp0, true, "Скорость ветра"},
    {"lsp", udtDouble, 346, 8, "м/с", sfNormal, asFp2, true, "Лимит скорости"},
    {"vspd", udtDouble, 321, 8, "м/с", sfNormal, asFp2, true, "Скорость подъема"},
    {"g50", udtDouble, 481, 8, "м/с м", sfNormal, asFp1, true, "Градиент 500м"},
    {"g52", udtDouble, 489, 8, "м/с м", sfNormal, asFp1, true, "Градиент 1000м"},
    {"wpr", udtDouble, 580, 8, "м/с", sfNormal, asFp1, true, "Прогноз ветра"},
    {"wdpr", udtDouble, 588, 8, "м/с", sfNormal, asFp1, true, "Прогноз направления ветра"},
    {"hpr", udtDouble, 596, 8, "м/с", sfNormal, asFp1, true, "Прогноз влажности"},
    {"tpr", udtDouble, 604, 8, "м/с", sfNormal, asFp1, true, "Прогноз температуры"},
    {":tg", udtDouble, 624, 8, "м/с", sfNormal, asFp1, true, "tmp: градиент"},
    {":tc", udtDouble, 640, 8, "м/с", sfNormal, asFp1, true, "tmp: градиент произв"},
    {"pddr", udtDouble, 209, 8, "м", sfNormal, asfp0, true, "Наклонная дальность"},
    {"pdaz", udtDouble, 217, 8, "", sfGrad, asFp1, true, "Азимут"},
    {"pdea", udtDouble, 225, 8, "", sfGrad, asFp1, true, "Угол места"},
    {"dpt", udtDouble, 457, 8, "Град", sfNormal, asFp1, true, "Точка росы"},
    {"vspa", udtDouble, 281, 8, "", sfWindDirection, asAuto, true, "Направление ветра"},
    {"prsr", udtDouble, 379, 8, "гПа", sfNormal, asFp1, true, "Давление"},
    {"prsrm", udtDouble, 387, 8, "гПа", sfNormal, asFp1, true, "Давление (измеренное)"},
    {"tuf", udtUint32, 395, 4, "Гц", sfNormal, asNormal, true, "Частота приемника"},
    {"rssi1", udtUint16, 399, 2, "", sfNormal, asNormal, true, "RSSI 1"},
    {"rssdb", udtUint16, 403, 8, "", sfNormal, asNormal, true, "RSSI dbm"},
    {"rssi2", udtUint16, 401, 2, "", sfNormal, asNormal, true, "RSSI 2"},
    {"prz", udtUint8, 454, 1, "м", sfNormal, asNormal, true, "Точность 3D"},
    {"pry", udtUint8, 455, 1, "м", sfNormal, asNormal, true, "Точность высоты"},
    {"gpsfx", udtUint8, 453, 1, "", sfNormal, asNormal, false, "Поправка gps"},
};

// Decides which fields get a RAW TXT precision option key and a precision option entry.
bool IsFloatType(tudtfr t) {
    return t == udtReal || t == udtDouble || t == udtSingle;
}

// The number of bytes GetUniFieldValue reads for a type. Text and binary kinds give 0, which makes
// the value 0.0.
int32_t TypeWidth(tudtfr t) {
    switch (t) {
        case udtUint8:
        case udtBoolean:
            return 1;
        case udtUint16:
        case udtInt16:
            return 2;
        case udtUint32:
        case udtInt32:
        case udtSingle:
            return 4;
        case udtInt64:
        case udtReal:
        case udtDouble:
            return 8;
        default:
            return 0;
    }
}

// memcpy instead of a typed dereference, because packed offsets such as 121 or 403 are not aligned
// for the type read.
template <class T>
T Load(const uint8_t* base, int32_t offset) {
    T v;
    std::memcpy(&v, base + offset, sizeof(T));
    return v;
}

}  // namespace

// The catalogue has 52 rows, so (52 + 19) / 20 * 20 reserves 60 entries.
TUniFieldRecords::TUniFieldRecords() {
    // The catalogue grows in steps of twenty entries.
    Records.reserve(((std::size(kCatalogue) + 19) / 20) * 20);
    for (const CatalogueRow& row : kCatalogue) {
        TUniFieldRecord f;
        f.DataType = row.type;
        // A calculated field keeps Offset 0 and gets CalcID 1, the one id CalculateUniField maps
        // to the geopotential height; every other id gives 0.
        f.isCalculated = row.offset < 0;
        f.Offset = f.isCalculated ? 0 : row.offset;
        f.CalcID = f.isCalculated ? 1 : 0;
        f.Size = row.size;
        f.OutFormat = row.format;
        f.Accuracy = row.accuracy;
        f.OutUnit = row.unit;
        f.Name = row.name;
        f.Caption = row.caption;
        f.guiuse = row.gui;
        // For example "tmp1" gets the key "RawTxtPrec.tmp1". Integer fields such as "slwi" keep an
        // empty key, and ReadRawTxtPrecisions skips them.
        if (IsFloatType(f.DataType)) f.RawTxtDOR = std::string(kRawTxtPrecKeyPrefix) + f.Name;
        Records.push_back(std::move(f));
    }
}

// A linear, case-sensitive scan that returns the first match.
int32_t TUniFieldRecords::IndexOf(std::string_view name) const {
    for (size_t i = 0; i < Records.size(); ++i)
        if (Records[i].Name == name) return static_cast<int32_t>(i);
    return -1;
}

void TUniFieldRecords::ReadRawTxtPrecisions(TOptions& options) {
    for (TUniFieldRecord& f : Records) {
        if (f.RawTxtDOR.empty()) continue;
        const int64_t v = options.Getinteger(f.RawTxtDOR, -1);
        // A stored 3 gives 3, while 12 or -5 give -1. The range is checked on the 64-bit value
        // before narrowing, so a huge value cannot wrap into range.
        f.RawExportPrecision = (v >= -1 && v <= 10) ? static_cast<int32_t>(v) : -1;
    }
}

tudtfr UniFieldDisplayType(const TUniFieldRecord& field) {
    const tudtfr t = field.DataType;
    const bool narrowInteger =
        t == udtUint8 || t == udtUint16 || t == udtUint32 || t == udtInt16 || t == udtInt32;
    // "rssdb" (udtUint16, size 8) reads as udtDouble, while "rssi1" (udtUint16, size 2) stays
    // udtUint16. udtInt64 is not in the narrow set, and calculated fields are never switched.
    if (!field.isCalculated && narrowInteger && field.Size == 8) return udtDouble;
    return t;
}

double GetUniFieldValue(zpUniPacket& packet, const TUniFieldRecord& field) {
    // Calculated fields return before the bounds check, because their Offset means nothing.
    if (field.isCalculated) return packet.CalculateUniField(field.CalcID);
    const tudtfr t = UniFieldDisplayType(field);
    const int32_t width = TypeWidth(t);
    // The whole read must lie inside the packet's bytes. "rssdb" at 403 read as an 8-byte Double
    // ends at 411, within sizeof(zpUniPacket); an offset of 900 with width 8 would reach 908 and
    // give 0.0.
    if (width == 0 || field.Offset < 0 || field.Offset + width > static_cast<int32_t>(sizeof(zpUniPacket)))
        return 0.0;
    const auto* base = reinterpret_cast<const uint8_t*>(&packet);
    // Each case reads exactly TypeWidth(t) bytes, so the bounds check above covers it. udtReal
    // shares the 8-byte Double read.
    switch (t) {
        case udtUint8:
            return Load<uint8_t>(base, field.Offset);
        case udtBoolean:
            return Load<uint8_t>(base, field.Offset) != 0 ? 1.0 : 0.0;
        case udtUint16:
            return Load<uint16_t>(base, field.Offset);
        case udtInt16:
            return Load<int16_t>(base, field.Offset);
        case udtUint32:
            return Load<uint32_t>(base, field.Offset);
        case udtInt32:
            return Load<int32_t>(base, field.Offset);
        case udtInt64:
            // A 64-bit integer beyond 2^53 in magnitude loses its low digits in this conversion.
            return static_cast<double>(Load<int64_t>(base, field.Offset));
        case udtSingle:
            return Load<float>(base, field.Offset);
        case udtReal:
        case udtDouble:
            return Load<double>(base, field.Offset);
        default:
            return 0.0;
    }
}

std::string SlowAttrDataText(uint8_t id, double value, bool isSet) {
    // The isSet test comes first, so an unset value is "-" for any id.
    if (!isSet) return "-";
    if (id >= 1 && id <= 9) return FloatToText(value, '.');
    // Other ids are rounded with nearbyint. Under the default rounding mode 2.5 gives "2" and 3.5
    // gives "4", and -0.4 rounds to -0, which the added 0.0 prints as "0".
    if (!std::isfinite(value)) return "-";
    // Adding 0.0 turns a rounded -0 into 0.
    return fmt::format("{:.0f}", std::nearbyint(value) + 0.0);
}

// FieldIndex and the hex position refer to the full catalogue, so integer fields leave gaps in the
// numbering. For example, "tmp1" at position 11 gives the caption "0B|Температура (tmp1)".
std::vector<TRawTxtPrecOption> RawTxtPrecisionOptions(const TUniFieldRecords& catalogue) {
    std::vector<TRawTxtPrecOption> out;
    for (size_t i = 0; i < catalogue.Records.size(); ++i) {
        const TUniFieldRecord& f = catalogue.Records[i];
        // Uses the same float test as the constructor, so each entry's Key matches a RawTxtDOR
        // that ReadRawTxtPrecisions will read.
        if (!IsFloatType(f.DataType)) continue;
        TRawTxtPrecOption o;
        o.Key = std::string(kRawTxtPrecKeyPrefix) + f.Name;
        o.Caption = fmt::format("{:02X}|{} ({})", i, f.Caption, f.Name);
        o.FieldIndex = static_cast<int32_t>(i);
        out.push_back(std::move(o));
    }
    return out;
}

}  // namespace qm
