// Helpers every 8-bit text product shares: CP1251 bytes with CR LF line ends, their lines back as UTF-8,
// and the product file written atomically.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

class TFormatController;
class TMeteoDataRecords;
class TOptions;
struct TFormatRegisterRecord;

// Every line in CP1251 followed by CR LF (the last one too).
std::vector<uint8_t> ProductLinesToBytes(const std::vector<std::string>& lines);
// Appends utf8 converted to CP1251 (characters it lacks become "?").
void AppendCp1251(std::vector<uint8_t>& stream, std::string_view utf8);
// Appends utf8 converted to CP1251 and a CR LF.
void AppendCp1251Line(std::vector<uint8_t>& stream, std::string_view utf8);
// The product's lines as UTF-8, split at CR LF; a last line without its line end is kept when not empty.
std::vector<std::string> Cp1251StreamLines(std::span<const uint8_t> stream);
// Writes the bytes over FileName through a temporary file; false (logged with `what`) when it fails, the
// old file then untouched.
bool WriteProductFile(std::string_view what, const std::string& FileName, std::span<const uint8_t> bytes);

// Makes a product's bytes from the records with the options of the moment; false when it cannot be made.
using TTextProductMaker = std::function<bool(TMeteoDataRecords*, std::vector<uint8_t>&, TOptions*)>;
// The table entry of `id` with stream, strings and file procedures around `make`, reading the controller's
// options on each call. The file procedure writes nothing when the product cannot be made.
TFormatRegisterRecord TextProductRecord(const TFormatController& controller, std::string_view id,
                                        TTextProductMaker make);

}  // namespace qm
