// Number <-> text without the process locale: the workstation's decimal separator and tolerant parsing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qm {

// The separator used when numbers are shown to the operator (a setting, default ',').
char DecimalSeparator();
void SetDecimalSeparator(char separator);

// Shortest text that reads back to the same double, with the given separator ("2,5", "-0,001", "1E20").
std::string FloatToText(double value, char separator);
inline std::string FloatToText(double value) {
    return FloatToText(value, DecimalSeparator());
}

// Accepts "." or "," as the separator and surrounding blanks; false when the whole text is not a number.
bool TryParseDouble(std::string_view text, double& out);
// Decimal integers with optional sign and surrounding blanks; false on overflow or junk.
bool TryParseInt32(std::string_view text, int32_t& out);
bool TryParseInt64(std::string_view text, int64_t& out);

}  // namespace qm
