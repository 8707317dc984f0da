// Locale-free number formatting and tolerant parsing.
#include "meteocore/base/Numbers.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace qm {

namespace {

// Only this single character is shared between threads, so relaxed ordering suffices.
std::atomic<char> g_separator{','};

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

template <typename T>
bool ParseInteger(std::string_view text, T& out) {
    // from_chars enforces T's range: " -3 " gives -3, "+7" gives 7, "12a" fails because parsing
    // must reach the end, and "99999999999" fails for int32 as out of range; out is left unchanged
    // on every failure.
    text = Trim(text);
    // from_chars takes a '-' but not a '+'; "+-5" must still fail.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return false;
    }
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return false;
    out = value;
    return true;
}

}  // namespace

char DecimalSeparator() {
    return g_separator.load(std::memory_order_relaxed);
}
void SetDecimalSeparator(char separator) {
    g_separator.store(separator, std::memory_order_relaxed);
}

std::string FloatToText(double value, char separator) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
    if (value == 0) return "0";  // also -0: "-0" means nothing to an operator
    // The shortest digits that read back exactly, as d.ddde[+-]x.
    char buf[64];
    // to_chars in scientific form without a precision gives the shortest digits that round-trip,
    // e.g. 2.5 becomes "2.5e+00".
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
    const size_t ePos = sci.find('e');
    const bool negative = sci.front() == '-';
    std::string digits;
    for (const char c : sci.substr(0, ePos))
        if (IsDigit(c)) digits.push_back(c);
    // atoi reads the signed exponent part, e.g. "+03" gives 3 and "-05" gives -5.
    const int exponent = std::atoi(std::string(sci.substr(ePos + 1)).c_str());

    std::string out = negative ? "-" : "";
    // Fixed notation from 1E-5 up to 15 integer digits, as the classic general format does.
    if (exponent >= -5 && exponent < 15) {
        if (exponent < 0) {
            out += '0';
            out += separator;
            // 0.001 is "1e-03": "0", the separator, -(-3)-1 = 2 zeros, then "1", giving "0,001".
            out.append(static_cast<size_t>(-exponent - 1), '0');
            out += digits;
        } else {
            const auto intDigits = static_cast<size_t>(exponent) + 1;
            // 1500 is "1.5e+03", digits "15", intDigits 4, so it is padded to "1500"; 12.5 has
            // digits "125" and intDigits 2, giving "12,5".
            if (digits.size() <= intDigits) {
                out += digits;
                out.append(intDigits - digits.size(), '0');
            } else {
                out += digits.substr(0, intDigits);
                out += separator;
                out += digits.substr(intDigits);
            }
        }
    } else {
        // 1e20 gives "1E20" and 1.5e-7 gives "1,5E-7".
        out += digits[0];
        if (digits.size() > 1) {
            out += separator;
            out += digits.substr(1);
        }
        out += 'E';
        out += std::to_string(exponent);
    }
    return out;
}

bool TryParseDouble(std::string_view text, double& out) {
    text = Trim(text);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return false;
    }
    // Only plain decimal notation: from_chars would also take "inf", "nan" and "infinity".
    std::string normal(text);
    bool sawSeparator = false, sawDigit = false;
    for (char& c : normal) {
        // ',' is rewritten to '.' for from_chars, and a second separator of either kind fails,
        // e.g. "1,5.2".
        if (c == ',' || c == '.') {
            if (sawSeparator) return false;
            sawSeparator = true;
            c = '.';
        } else if (c == 'e' || c == 'E') {
            // Characters after the exponent letter are left to from_chars; a bad exponent such as
            // "1e" stops it early, and the end check then fails.
            break;
        } else if (IsDigit(c)) {
            sawDigit = true;
        } else if (c != '-' || &c != &normal.front()) {
            return false;
        }
    }
    // Rejects texts with no digits before any exponent letter, such as "-" or ",".
    if (!sawDigit) return false;
    double value = 0;
    const auto [end, ec] = std::from_chars(normal.data(), normal.data() + normal.size(), value);
    if (ec != std::errc() || end != normal.data() + normal.size()) return false;
    out = value;
    return true;
}

bool TryParseInt32(std::string_view text, int32_t& out) {
    return ParseInteger(text, out);
}
bool TryParseInt64(std::string_view text, int64_t& out) {
    return ParseInteger(text, out);
}

}  // namespace qm
