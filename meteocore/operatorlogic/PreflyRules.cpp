// The preflight entry's rules: numbers, limits, observer identifier, codes and wizard pages.
#include "meteocore/operatorlogic/PreflyRules.h"

#include <cctype>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace qm {

namespace {

// Strips only spaces and tabs at both ends. Other whitespace, such as a newline, stays and makes
// the number fail to parse.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool IsLatinLetter(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

// Example: " 12,5 " trims to "12,5", becomes "12.5" and yields 12.5. The fixed format refuses
// exponents, so "1e3" gives nothing, as does "12.5x", because the whole text must be consumed.
std::optional<double> ParseOperatorNumber(std::string_view text) {
    std::string s(Trim(text));
    if (s.empty()) return std::nullopt;
    for (char& ch : s)
        if (ch == ',') ch = '.';
    // from_chars refuses a leading "+": the operator may type one.
    std::string_view v = s;
    if (v.front() == '+') v.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value, std::chars_format::fixed);
    // An infinite or NaN result is refused, so the limit checks only ever see finite values.
    if (ec != std::errc() || end != v.data() + v.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Commas are not turned into points here, so "1,5" stops at the comma and is refused. Example: "
// +42 " gives 42.
std::optional<int64_t> ParseOperatorInteger(std::string_view text) {
    std::string_view v = Trim(text);
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
    // The empty check covers both an empty text and one that held only "+".
    if (v.empty() || ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
    return value;
}

// Example with separator ',': remembered "3,5" and typed "4.2" give "4,2", while typed "4..2" does
// not convert and gives back "3,5". A typed text is kept untrimmed.
std::string LeaveNumericText(std::string_view remembered, std::string_view typed, char separator) {
    if (!ParseOperatorNumber(typed)) return std::string(remembered);
    std::string s(typed);
    for (char& ch : s)
        if (ch == '.' || ch == ',') ch = separator;
    return s;
}

// Example: 7.5 with 2 decimals and separator ',' gives "7,50".
std::string FormatOperatorNumber(double value, int decimals, char separator) {
    std::string s = fmt::format("{:.{}f}", value, decimals);
    for (char& ch : s)
        if (ch == '.') ch = separator;
    return s;
}

namespace {

// Member pointers let one table drive both the single check and the whole-set check. limits.*min
// and limits.*max pick the bounds, and values.*value picks the value.
struct TSurfaceRule {
    TSurfaceField field;
    const char* message;
    double TOperatorPreflyLimits::*min;
    double TOperatorPreflyLimits::*max;
    double TSurfaceValues::*value;
};

// In the order the operator is told about them.
constexpr TSurfaceRule kSurfaceRules[] = {
    {TSurfaceField::Temperature, "Неверно введена температура. Диапазон допустимых значений: {:.1f}..{:.1f}",
     &TOperatorPreflyLimits::temp_min, &TOperatorPreflyLimits::temp_max, &TSurfaceValues::temperature},
    {TSurfaceField::WindSpeed, "Неверно введена скорость. Диапазон допустимых значений: {:.1f}..{:.1f}",
     &TOperatorPreflyLimits::spd_min, &TOperatorPreflyLimits::spd_max, &TSurfaceValues::windSpeed},
    {TSurfaceField::WindDirection,
     "Неверно введено направление ветра. Диапазон допустимых значений: {:.1f}..{:.1f}",
     &TOperatorPreflyLimits::dir_min, &TOperatorPreflyLimits::dir_max, &TSurfaceValues::windDirection},
    {TSurfaceField::Humidity, "Неверно введена влажность. Диапазон допустимых значений: {:.1f}..{:.1f}",
     &TOperatorPreflyLimits::hum_min, &TOperatorPreflyLimits::hum_max, &TSurfaceValues::humidity},
    {TSurfaceField::Pressure,
     "Неверно введено давление воздуха. Диапазон допустимых значений: {:.1f}..{:.1f}",
     &TOperatorPreflyLimits::pressure_min, &TOperatorPreflyLimits::pressure_max, &TSurfaceValues::pressure},
};

}  // namespace

// A field with no rule is accepted. The message comes from the table, so it is formatted at run
// time, with both bounds shown to one decimal.
std::string CheckSurfaceValue(TSurfaceField field, double value, const TOperatorPreflyLimits& limits) {
    for (const TSurfaceRule& r : kSurfaceRules) {
        if (r.field != field) continue;
        const double lo = limits.*r.min, hi = limits.*r.max;
        // Written so that a value that is not a number is refused too.
        if (lo <= value && value <= hi) return {};
        return fmt::format(fmt::runtime(r.message), lo, hi);
    }
    return {};
}

// Goes through the table in its order. With temperature and pressure both out of range, only the
// temperature refusal is returned.
std::string CheckSurfaceValues(const TSurfaceValues& v, const TOperatorPreflyLimits& limits) {
    for (const TSurfaceRule& r : kSurfaceRules) {
        std::string m = CheckSurfaceValue(r.field, v.*r.value, limits);
        if (!m.empty()) return m;
    }
    return {};
}

bool ObserverIdKeyAccepted(char32_t c) {
    return IsLatinLetter(c) || c == 8;
}

// Non-letter bytes are dropped, and so is every byte of a multi-byte UTF-8 character. Scanning
// stops once four letters are kept, so "ab1cdef" gives "abcd".
std::string CleanObserverId(std::string_view text) {
    std::string out;
    for (const char ch : text) {
        if (out.size() >= kObserverIdMaxLength) break;
        if (IsLatinLetter(static_cast<unsigned char>(ch))) out.push_back(ch);
    }
    return out;
}

// Each item is trimmed and empty items are dropped. " a, ,b," gives {"a","b"}, and an empty text
// gives no items.
std::vector<std::string> SplitCommaText(std::string_view text) {
    std::vector<std::string> items;
    while (!text.empty()) {
        const size_t comma = text.find(',');
        const std::string_view item = Trim(text.substr(0, comma));
        if (!item.empty()) items.emplace_back(item);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return items;
}

// No spaces are added, so a split followed by a join normalizes a list: " a, ,b," becomes "a,b".
std::string JoinCommaText(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& s : items) {
        if (!out.empty()) out += ',';
        out += s;
    }
    return out;
}

bool CommaTextContains(std::string_view list, std::string_view id) {
    for (const std::string& s : SplitCommaText(list))
        if (s == id) return true;
    return false;
}

// The list is rebuilt from its split items even when id is empty or already present, so "a,,b"
// plus "a" returns "a,b". The id itself is compared and appended untrimmed.
std::string CommaTextAdd(std::string_view list, std::string_view id) {
    std::vector<std::string> items = SplitCommaText(list);
    if (!id.empty() && !CommaTextContains(list, id)) items.emplace_back(id);
    return JoinCommaText(items);
}

std::string CommaTextRemove(std::string_view list, std::string_view id) {
    std::vector<std::string> items = SplitCommaText(list);
    if (id.empty()) return JoinCommaText(items);
    // std::erase removes every equal item, so duplicates go together.
    std::erase(items, std::string(id));
    return JoinCommaText(items);
}

// At most 18 digits are read, so the value always fits int64_t. A text that starts with a space
// has no code, so the " " item of the balloon type list maps to nothing.
std::optional<int64_t> LeadingCode(std::string_view text) {
    size_t n = 0;
    while (n < text.size() && n < 18 && std::isdigit(static_cast<unsigned char>(text[n]))) ++n;
    if (n == 0) return std::nullopt;
    int64_t v = 0;
    std::from_chars(text.data(), text.data() + n, v);
    return v;
}

// Example: an item starting "62 " stores 62, while a typed "abc" keeps the current code.
int64_t CodeOfItemText(std::string_view text, int64_t current) {
    return LeadingCode(text).value_or(current);
}

// The first item whose leading number equals code wins. Items with no leading digits never match,
// because an empty optional compares unequal to any number.
int FindCodeItem(std::span<const std::string_view> items, int64_t code) {
    for (size_t i = 0; i < items.size(); ++i)
        if (LeadingCode(items[i]) == code) return static_cast<int>(i);
    return -1;
}

std::string_view SondeTypeName(int code) {
    // Higher bits are ignored, so a code of 0x82 names the same type as 2.
    const int low = code & 0x7F;
    for (const TSondeTypeName& t : kSondeTypeNames)
        if (t.code == low) return t.name;
    return {};
}

bool SondeTypeHasCoefficients(int code) {
    // Only the low 7 bits count, as for the names.
    const int low = code & 0x7F;
    return low == 1 || low == 2;
}

// Page 1 is hidden for low type codes 3, 4 and 5, and page 3 follows the station-coordinates rule.
// Pages 0, 2 and 4 always show, and any other page number never does.
bool WizardPageShown(int page, const TWizardRules& rules) {
    switch (page) {
        case 1: {
            const int low = rules.sondeType & 0x7F;
            return low != 3 && low != 4 && low != 5;
        }
        case 3:
            return rules.stationCoordsPage;
        case 0:
        case 2:
        case 4:
            return true;
        default:
            return false;
    }
}

std::optional<TWizardNav> WizardShowPage(int p, int d, const TWizardRules& rules) {
    // While no sonde type is selected, no page is offered at all.
    if (rules.sondeType < 0) return std::nullopt;
    // Steps in direction d over hidden pages. With d of 0 a hidden page cannot be left, so nothing
    // is shown.
    while (p >= 0 && p < kWizardPageCount && !WizardPageShown(p, rules)) {
        if (d == 0) return std::nullopt;
        p += d;
    }
    // Stepping past either end gives no page, and so does a p that starts outside 0..4.
    if (p < 0 || p >= kWizardPageCount) return std::nullopt;
    TWizardNav nav;
    nav.page = p;
    // Back is enabled when any shown page lies before p, forward when any lies after, and OK only
    // when none lies after. Example: type 3 without the coordinates page, with p=1 and d=+1, skips
    // to page 2, with back (page 0) and forward (page 4) on and OK off.
    for (int i = 0; i < p; ++i) nav.backEnabled = nav.backEnabled || WizardPageShown(i, rules);
    for (int i = p + 1; i < kWizardPageCount; ++i)
        nav.forwardEnabled = nav.forwardEnabled || WizardPageShown(i, rules);
    nav.okEnabled = !nav.forwardEnabled;
    return nav;
}

}  // namespace qm
