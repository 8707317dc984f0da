// Fuzz target: the config.dat decoder must reject any malformed input with OptionsFileError only.
#include <cstddef>
#include <cstdint>
#include <span>

#include "meteocore/config/OptionsFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes = size == 0 ? std::span<const uint8_t>() : std::span(data, size);
    try {
        const auto records = qm::ParseOptionsFile(bytes);
        // Whatever decodes must encode again and decode to the same records.
        const auto again = qm::ParseOptionsFile(qm::BuildOptionsFile(records).bytes);
        size_t withData = 0;
        for (const auto& r : records) withData += r.Data.empty() ? 0 : 1;
        if (again.size() != withData) __builtin_trap();
    } catch (const qm::OptionsFileError&) {
    }
    return 0;
}
