// Fuzz target of the wind limit table file reader: decoding, splitting and reading into the default
// speed and shear tables.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "meteocore/sounding/windtables/WindLayerPerformer.h"
#include "meteocore/sounding/windtables/WindTableText.h"

namespace {

// The default tables' header texts with ',' as the separator, as the corpus files carry them.
std::string SpeedHeader(int32_t col, int32_t row) {
    static const std::vector<qm::TLimitAngles> sectors = qm::WindLimitSectors(8);
    if (row == 0 && col == 0) return "Высота\\напр-ие";
    if (row == 0) {
        const qm::TLimitAngles& a = sectors[static_cast<size_t>(col - 1)];
        return qm::FormatFixedHalfAway((a.angFrom + a.angTo) / 2, 0, ',') + "±" +
               qm::FormatFixedHalfAway((a.angTo - a.angFrom) / 2, 1, ',') + "°";
    }
    return qm::FormatFixedHalfAway(1000.0 * (row - 1), 0, ',');
}

std::string GradHeader(int32_t col, int32_t row) {
    static const double steps[] = {500, 1000, 2000, 3000};
    if (row == 0 && col == 0) return "Высота\\Градиент";
    if (row == 0) return "м/с на " + qm::FormatFixedHalfAway(steps[col - 1], 0, ',') + " м";
    return qm::FormatFixedHalfAway(500.0 * (row - 1), 0, ',');
}

void ReadInto(const std::vector<std::vector<std::string>>& rows, int32_t tableRows, int32_t tableCols,
              std::string (*header)(int32_t, int32_t)) {
    std::vector<std::vector<double>> values(static_cast<size_t>(tableRows - 1),
                                            std::vector<double>(static_cast<size_t>(tableCols - 1), 0.0));
    qm::ReadWindTableText(rows, tableRows, tableCols, header, values);
    // The reader never reshapes the table it fills.
    if (values.size() != static_cast<size_t>(tableRows - 1)) std::abort();
    for (const std::vector<double>& row : values)
        if (row.size() != static_cast<size_t>(tableCols - 1)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, data == nullptr ? 0 : size);
    const std::string text = qm::DecodeWindTableText(bytes);
    const std::vector<std::vector<std::string>> rows = qm::SplitWindTableText(text);
    ReadInto(rows, 22, 9, SpeedHeader);
    ReadInto(rows, 52, 5, GradHeader);
    (void)qm::EncodeWindTableText(rows);
    return 0;
}
