// Fuzz target of the QMDF reader: any input decodes or fails with FormatError; a flight that decodes goes
// into a sounding, and what our writer then makes of it reads back with the same points. The headers-only
// reader, fed the input in small pieces of odd sizes, reads every input the whole-file reader reads, with
// the same header and items, and takes the same files for foreign.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "meteocore/base/ByteStream.h"
#include "meteocore/formats/QmdfCodec.h"
#include "meteocore/sounding/MeteoDataRecords.h"
#include "meteocore/sounding/UniFieldRecords.h"

namespace {

// The headers-only reader on the input handed out in pieces of 1, 3, 5, ... 61 bytes in turn; the
// foreign-file kind it threw, if any, in `foreign`.
std::optional<qm::TQmdfFlight> DecodeHeadersInPieces(std::span<const uint8_t> in, bool tellSize,
                                                     std::optional<qm::QmdfFormatError::Kind>& foreign) {
    size_t at = 0;
    size_t piece = 1;
    const qm::QmdfByteSource read = [&](std::span<uint8_t> buffer) {
        const size_t n = std::min({buffer.size(), piece, in.size() - at});
        if (n > 0) std::memcpy(buffer.data(), in.data() + at, n);
        at += n;
        piece = piece >= 61 ? 1 : piece + 2;
        return n;
    };
    try {
        return qm::QmdfDecodeHeaders(read, "QMDF",
                                     tellSize ? std::optional<uint64_t>(in.size()) : std::nullopt);
    } catch (const qm::QmdfFormatError& e) {
        foreign = e.kind();
    } catch (const qm::FormatError&) {
    }
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> in(data, size);
    std::optional<qm::TQmdfFlight> headers;
    std::optional<qm::QmdfFormatError::Kind> foreign;
    try {
        headers = qm::QmdfDecode(in, true);
    } catch (const qm::QmdfFormatError& e) {
        foreign = e.kind();
    } catch (const qm::FormatError&) {
    }
    for (const bool tellSize : {true, false}) {
        std::optional<qm::QmdfFormatError::Kind> streamedForeign;
        const std::optional<qm::TQmdfFlight> streamed = DecodeHeadersInPieces(in, tellSize, streamedForeign);
        // It accepts more files (it does not check the rest of a compressed body), never fewer.
        if (headers && !streamed) std::abort();
        if (headers && (streamed->Header != headers->Header || streamed->Items != headers->Items ||
                        !streamed->HeadersOnly))
            std::abort();
        if (streamedForeign != foreign) std::abort();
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
