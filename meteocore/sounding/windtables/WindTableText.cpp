// The tab-separated text files of the wind limit tables.
#include "meteocore/sounding/windtables/WindTableText.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "meteocore/base/Cp1251.h"
#include "meteocore/base/Numbers.h"
#include "meteocore/base/Utf16.h"

namespace qm {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Removes spaces, tabs, CR and LF from both ends. The result is a view into the argument, so the
// argument's text must outlive it.
std::string_view TrimBlanks(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// Turns every "." into ",", so two texts compared after this treat both separators as the same:
// "1.5" and "1,5" both become "1,5".
std::string WithCommaSeparator(std::string_view s) {
    std::string out(s);
    std::replace(out.begin(), out.end(), '.', ',');
    return out;
}

}  // namespace

std::string DecodeWindTableText(std::span<const uint8_t> bytes) {
    const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // The byte order mark is tested first, so its three bytes are dropped rather than kept as
    // text. The rest is taken as UTF-8 without a validity check.
    if (raw.starts_with(kUtf8Bom)) return std::string(raw.substr(kUtf8Bom.size()));
    // FF FE starts UTF-16LE. Those two bytes are skipped before the conversion.
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE)
        return Utf16LeBytesToUtf8(bytes.subspan(2));
    // Text that already forms valid UTF-8 is kept unchanged. Only bytes failing that check go
    // through the Windows-1251 conversion.
    if (IsValidUtf8(raw)) return std::string(raw);
    return Cp1251ToUtf8(raw);
}

std::vector<std::vector<std::string>> SplitWindTableText(std::string_view text) {
    std::vector<std::vector<std::string>> rows;
    while (!text.empty()) {
        const size_t eol = text.find_first_of("\r\n");
        const std::string_view line = text.substr(0, eol);
        if (eol == std::string_view::npos) {
            text = {};
        } else {
            // CR LF counts as one break. So "a\r\n\nb" gives the lines "a", "" and "b", and the
            // empty line still becomes an empty row, keeping row indices in step with the file's
            // lines.
            const size_t breakLength = text.substr(eol).starts_with("\r\n") ? 2 : 1;
            text.remove_prefix(eol + breakLength);
        }
        std::vector<std::string>& fields = rows.emplace_back();
        size_t start = 0;
        // The `<=` takes the part after the last tab, or the whole line when it has none. An empty
        // part (end == start) adds nothing. For "x\t\ty" this gives two fields, so a cell's index
        // is its place among the non-empty fields.
        while (start <= line.size()) {
            const size_t tab = line.find('\t', start);
            const size_t end = tab == std::string_view::npos ? line.size() : tab;
            if (end > start) fields.emplace_back(line.substr(start, end - start));
            start = end + 1;
        }
    }
    return rows;
}

std::string EncodeWindTableText(const std::vector<std::vector<std::string>>& rows) {
    std::string text;
    for (const std::vector<std::string>& row : rows) {
        for (size_t c = 0; c < row.size(); ++c) {
            if (c > 0) text += '\t';
            text += row[c];
        }
        // Every row, the last included, ends with CR LF. The whole text is joined in UTF-8 and
        // converted only at the end.
        text += "\r\n";
    }
    return Utf8ToCp1251(text);
}

std::filesystem::path WithTxtExtension(const std::filesystem::path& file) {
    const std::string name = file.string();
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // A name shorter than four characters gets an empty tail and so always has ".txt" appended.
    // "DATA.TXT" is kept as it is, and "a.tx" becomes "a.tx.txt".
    std::string tail = name.size() >= 4 ? name.substr(name.size() - 4) : std::string();
    std::transform(tail.begin(), tail.end(), tail.begin(), lower);
    return tail == ".txt" ? file : std::filesystem::path(name + ".txt");
}

std::string FormatFixedHalfAway(double value, int decimals, char separator) {
    decimals = std::clamp(decimals, 0, 6);
    if (!std::isfinite(value)) return FloatToText(value, separator);
    const double scale = std::pow(10.0, decimals);
    double rounded = value;
    // From 2^53 on every double is a whole number, and scaling could overflow: print those as they are.
    if (std::fabs(value) < 9007199254740992.0 / scale) rounded = std::round(value * scale) / scale;
    // -0.04 with 1 decimal rounds to -0.0, which compares equal to 0 and is replaced by +0, so the
    // text is "0.0" and not "-0.0".
    if (rounded == 0) rounded = 0;  // no "-0"
    // to_chars, not printf: the text must not follow the process locale's separator.
    char buf[400];
    // The buffer is large enough for the fixed-format digits of the largest double plus six
    // decimals and a sign.
    const auto res = std::to_chars(buf, buf + sizeof buf, rounded, std::chars_format::fixed, decimals);
    std::string out(buf, res.ptr);
    std::replace(out.begin(), out.end(), '.', separator);
    return out;
}

bool SameWindTableHeader(std::string_view tableText, std::string_view fileText) {
    return WithCommaSeparator(TrimBlanks(tableText)) == WithCommaSeparator(TrimBlanks(fileText));
}

std::optional<std::string> ReadWindTableText(
    const std::vector<std::vector<std::string>>& fileRows, int32_t rows, int32_t cols,
    const std::function<std::string(int32_t col, int32_t row)>& headerText,
    std::vector<std::vector<double>>& values) {
    for (size_t r = 0; r < fileRows.size(); ++r) {
        const std::vector<std::string>& fields = fileRows[r];
        for (size_t c = 0; c < fields.size(); ++c) {
            // Any non-empty field beyond rows × cols refuses the whole file. A file with fewer
            // rows or cells is accepted and leaves the remaining values as they were. A negative
            // count is taken as 0, so such a table refuses any field.
            if (r >= static_cast<size_t>(std::max(rows, 0)) || c >= static_cast<size_t>(std::max(cols, 0)))
                return std::string(kWindTableTooMuchData);
            const auto row = static_cast<int32_t>(r);
            const auto col = static_cast<int32_t>(c);
            if (row == 0 || col == 0) {
                const std::string own = headerText(col, row);
                if (!SameWindTableHeader(own, fields[c]))
                    return std::string(kWindTableKeyCellMismatch) + own + "'!='" + fields[c] + "'";
                continue;
            }
            double v = 0;
            // Here r and c are both at least 1. The bounds check skips cells outside a smaller
            // `values` grid, and text that does not parse keeps the previous value.
            if (r - 1 < values.size() && c - 1 < values[r - 1].size() && TryParseDouble(fields[c], v))
                values[r - 1][c - 1] = v;
        }
    }
    return std::nullopt;
}

}  // namespace qm
