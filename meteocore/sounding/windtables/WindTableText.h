// The tab-separated text files of the wind limit tables: decoding, splitting, writing and reading a grid.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// Table files larger than this are refused before they are decoded (a full table is a few kilobytes).
inline constexpr size_t kMaxWindTableFileBytes = 1u << 20;

// The operator's messages of a refused file.
inline constexpr std::string_view kWindTableKeyCellMismatch = "Отличие в ключевой ячейке: \r\n'";
inline constexpr std::string_view kWindTableTooMuchData = "Слишком много данных в документе";

// The file's text as UTF-8: a UTF-8 byte order mark or valid UTF-8 is taken as it is, a UTF-16LE byte
// order mark (spreadsheet "Unicode text") as UTF-16, anything else as Windows-1251 (what the
// workstation writes).
std::string DecodeWindTableText(std::span<const uint8_t> bytes);

// Lines at CR LF, LF or CR (a line break at the very end opens no further line); each line split at
// tabs with empty fields skipped, so result[r][n] is the n-th non-empty field of line r.
std::vector<std::vector<std::string>> SplitWindTableText(std::string_view text);

// The file bytes of a table: the cells of each row joined by tabs, every row ended by CR LF, in
// Windows-1251.
std::string EncodeWindTableText(const std::vector<std::vector<std::string>>& rows);

// The name with ".txt" appended unless it already ends in ".txt" (any case).
std::filesystem::path WithTxtExtension(const std::filesystem::path& file);

// `value` with `decimals` fraction digits, ties rounded away from zero, with the given separator; a
// result that rounds to zero has no minus sign.
std::string FormatFixedHalfAway(double value, int decimals, char separator);

// True when a header cell read from a file names the table's own header: equal once surrounding blanks
// are trimmed and "." and "," are taken as the same separator (a file saved under the other decimal
// separator setting still loads).
bool SameWindTableHeader(std::string_view tableText, std::string_view fileText);

// Reads a table file's cells into `values` (values[row - 1][col - 1], rows × cols counting the header
// row and column). Header cells (row 0 or column 0) must match headerText(col, row); other cells that
// hold a number ("." or ",") replace the value, other text leaves it. Returns the operator's message
// when the file is refused (a differing header cell, or a cell beyond the table); `values` then holds
// what was set before the stop and is to be discarded by the caller.
std::optional<std::string> ReadWindTableText(
    const std::vector<std::vector<std::string>>& fileRows, int32_t rows, int32_t cols,
    const std::function<std::string(int32_t col, int32_t row)>& headerText,
    std::vector<std::vector<double>>& values);

}  // namespace qm
