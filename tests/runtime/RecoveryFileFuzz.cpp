// Fuzz target: any bytes as a recovery file; the reader refuses them cleanly or reads them whole.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>

#include "meteocore/runtime/RecoveryFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const qm::TRecoverySnapshot s = qm::DecodeRecoveryFile(std::span<const uint8_t>(data, size));
        // What was read writes back and reads again to the same data.
        const auto again = qm::DecodeRecoveryBody(qm::EncodeRecoveryBody(s));
        if (again.Records.size() != s.Records.size()) __builtin_trap();
        for (size_t i = 0; i < s.Records.size(); ++i)
            if (again.Records[i].Data != s.Records[i].Data) __builtin_trap();
    } catch (const std::exception&) {
    }
    return 0;
}
