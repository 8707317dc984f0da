// The slow parameter table and the value access of one parameter.
#include "meteocore/sounding/records/MeteoParamsAttr.h"

#include <fmt/format.h>

#include <cmath>

#include "meteocore/base/Numbers.h"

namespace qm {

namespace {

// Holds the slow sonde parameters as a 256-entry table indexed by parameter id. Each entry keeps a
// received value and an operator value as raw 32 bits. InitMeteoParamsAttrs resets every entry and
// then gives the ids listed in kKnownParams their name and kind. The kind decides how GetAsString
// reads the bits. GetValue prefers the operator value, so once SetValue is called with manual
// true, values received later are stored but not returned.
struct KnownParam {
    uint8_t id;
    TMeteoParamsAttrType type;
    const char* name;
};

constexpr KnownParam kKnownParams[] = {
    {1, mtSmallint, "Температура 1"},
    {2, mtSmallint, "Температура 2"},
    {3, mtWord, "Влажность 1"},
    {4, mtWord, "Влажность 2"},
    {5, mtCardinal, "Давление"},
    {6, mtCardinal, "Период опорного канала"},
    {7, mtCardinal, "Период температурного канала 1"},
    {8, mtCardinal, "Период температурного канала 2"},
    {9, mtCardinal, "Период канала влажности 1"},
    {10, mtWord, "Значение АЦП канала влажности 1"},
    {11, mtWord, "Значение АЦП канала влажности 2"},
    {12, mtWord, "Значение АЦП канала давления"},
    {40, mtSmallint, "Температура внутри зонда"},
    {41, mtWord, "Значение АЦП напряжения батареи"},
    {42, mtFloat, "Коэффициент A датчика T на зонде"},
    {43, mtFloat, "Коэффициент B датчика T на зонде"},
    {44, mtFloat, "Коэффициент C датчика T на зонде"},
    {45, mtFloat, "Коэффициент A1 датчика T на этикетке"},
    {46, mtFloat, "Коэффициент B1 датчика T на этикетке"},
    {47, mtFloat, "Коэффициент C1 датчика T на этикетке"},
    {48, mtFloat, "Коэффициенты R01 измерительного преобразователя для рас-чета на зонде\tr_01"},
    {49, mtFloat, "Коэффициенты R02 измерительного преобразователя для рас-чета на зонде\tr_02"},
    {50, mtFloat, "Коэффициенты R01_1 измерительного преобразователя на этикетке"},
    {51, mtFloat, "Коэффициенты R02_1 измерительного преобразователя на этикетке"},
    {52, mtCardinal, "Идентификатор радиозонда"},
    {60, mtFloat, "Коэффициент N датчика влажности"},
    {61, mtFloat, "Коэффициент K датчика влажности"},
    {62, mtFloat, "Коэффициент M датчика влажности"},
    {63, mtFloat, "Коэффициент K АЦП"},
    {64, mtFloat, "Коэффициент B АЦП"},
    {255, mtbyte, "Количество параметров доступное в данной реализации зонда"},
};

}  // namespace

void TMeteoParamsAttr::SetValue(bool manual, TUniParam32 value) {
    if (manual) {
        ManualValue = value;
        // From here on GetValue returns this value. Later automatic values still land in
        // AutoValue, but they are not returned while isManual stays set.
        isManual = true;
    } else {
        AutoValue = value;
        isAutoSet = true;
    }
}

TUniParam32 TMeteoParamsAttr::GetValue() const {
    return isManual ? ManualValue : AutoValue;
}

std::string TMeteoParamsAttr::GetAsString() const {
    const TUniParam32 v = GetValue();
    switch (ptype) {
        case mtbyte:
            return fmt::format("{}", v.asByte());
        case mtSmallint:
            // Only the low 16 bits count, read as signed: raw 0x0001FFFF prints as -1.
            return fmt::format("{}", v.asSmallint());
        case mtWord:
            return fmt::format("{}", v.asWord());
        case mtInteger:
            return fmt::format("{}", v.asInteger());
        case mtCardinal:
            return fmt::format("{}", v.asCardinal());
        case mtFloat: {
            const float f = v.asSingle();
            // Infinities and NaN go through FloatToText instead of fmt.
            if (!std::isfinite(f)) return FloatToText(static_cast<double>(f));
            // The shortest text that reads back to the same Single, with the workstation's separator.
            std::string s = fmt::format("{}", f);
            // Only the point is replaced. 1.5f formats as "1.5" and becomes "1,5" when the
            // separator is a comma. An exponent form such as "1e-07" has no point to replace.
            for (char& c : s)
                if (c == '.') c = DecimalSeparator();
            return s;
        }
        default:
            return "";
    }
}

void InitMeteoParamsAttrs(TMeteoParamsAttrs& attrs) {
    // Resetting first clears the values, flags, names and kinds of every id. Ids missing from
    // kKnownParams keep an empty name and mtunknown, so GetAsString yields "" for them.
    for (TMeteoParamsAttr& a : attrs) a = TMeteoParamsAttr{};
    for (const KnownParam& k : kKnownParams) {
        // k.id is a uint8_t, so it always falls inside the 256 entries.
        attrs[k.id].Name = k.name;
        attrs[k.id].ptype = k.type;
    }
}

}  // namespace qm
