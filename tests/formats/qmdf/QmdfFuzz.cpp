// Fuzz target of the QMDF reader: any input decodes or fails with FormatError; a flight that decodes goes
// into a sounding, and what our writer then makes of it reads back with the same points.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "meteocore/base/ByteStream.h"
#include "meteocore/formats/QmdfCodec.h"
#include "meteocore/sounding/MeteoDataRecords.h"
#include "meteocore/sounding/UniFieldRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> in(data, size);
    try {
        (void)qm::QmdfDecode(in, true);
    } catch (const qm::FormatError&) {
    }
    try {
        qm::TQmdfFlight flight = qm::QmdfDecode(in, false);
        qm::TMeteoDataRecords mdr;
        qm::QmdfApply(std::move(flight), mdr);
        for (const bool compress : {false, true}) {
            const std::vector<uint8_t> again = qm::QmdfEncode(mdr, compress, false);
            const qm::TQmdfFlight back = qm::QmdfDecode(again, false);
            if (back.Points.size() != mdr.Data.size()) std::abort();
            for (const qm::TUniFieldRecord& f : qm::QmdfFieldTable().Records) {
                if (f.isCalculated) continue;
                for (size_t i = 0; i < back.Points.size(); ++i) {
                    const auto* a = reinterpret_cast<const uint8_t*>(&back.Points[i]) + f.Offset;
                    const auto* b = reinterpret_cast<const uint8_t*>(&mdr.Data[i]) + f.Offset;
                    if (std::memcmp(a, b, static_cast<size_t>(f.Size)) != 0) std::abort();
                }
            }
        }
    } catch (const qm::FormatError&) {
    }
    return 0;
}
