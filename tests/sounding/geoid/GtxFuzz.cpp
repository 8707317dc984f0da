// Fuzz target: GTX bytes through the parser, the coverage check and the resampler's first and last rows,
// and any first 64 bytes through the grid's model-tag reader.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>

#include "meteocore/base/ByteStream.h"
#include "meteocore/sounding/geoid/GeoidGridLayout.h"
#include "tools/geoidgrid/GeoidGrid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    if (size >= qm::kGeoidTagBytes) {
        const auto tag = qm::DecodeGeoidModelTag(bytes.first<qm::kGeoidTagBytes>());
        // A tag that reads must encode back to the same bytes.
        if (tag) {
            const auto again = qm::EncodeGeoidModelTag(*tag);
            if (!std::equal(again.begin(), again.end(), bytes.begin())) __builtin_trap();
        }
    }
    try {
        const qm::TGtxGrid grid = qm::ParseGtx(bytes);
        const qm::TGeoidResampler resampler(grid);
        std::array<float, qm::kGeoidRowValues> row{};
        for (const int32_t r : {0, qm::kGeoidRowCount / 2, qm::kGeoidRowCount - 1}) resampler.Row(r, row);
    } catch (const qm::FormatError&) {
    } catch (const qm::GeoidConversionError&) {
    }
    return 0;
}
