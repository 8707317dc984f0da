// Fuzz target of the QMDF reader: any input decodes or fails with FormatError; a flight that decodes goes
// into a sounding, and what our writer then makes of it reads back as the same flight. The headers-only
// reader, fed the input in small pieces of odd sizes, reads every input the whole-file reader reads, with
// the same header and items, and takes the same files for foreign.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "meteocore/base/ByteStream.h"
#include "meteocore/base/Utf16.h"
#include "meteocore/formats/QmdfCodec.h"
#include "meteocore/sounding/records/MeteoDataRecords.h"
#include "meteocore/sounding/records/UniFieldRecords.h"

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

bool SameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The values the fixed items of section 1 carry are the same in both soundings.
bool SameFixedValues(const qm::TMeteoDataRecords& a, const qm::TMeteoDataRecords& b) {
    return SameBits(a.FProbe.A, b.FProbe.A) && SameBits(a.FProbe.B, b.FProbe.B) &&
           SameBits(a.FProbe.C, b.FProbe.C) && SameBits(a.FArchiveAttD, b.FArchiveAttD) &&
           a.FProbe.GetDate() == b.FProbe.GetDate() && a.FProbe.GetSerial() == b.FProbe.GetSerial() &&
           a.FProbe.GetSensorSerial() == b.FProbe.GetSensorSerial() &&
           SameBits(a.FStation.valPressure, b.FStation.valPressure) &&
           SameBits(a.FStation.Vwind, b.FStation.Vwind) && SameBits(a.FStation.VaRad, b.FStation.VaRad) &&
           SameBits(a.FCollectStartTime, b.FCollectStartTime) &&
           SameBits(a.FCollectStopTime, b.FCollectStopTime) &&
           SameBits(a.FStation.valTEMPgrad_radc, b.FStation.valTEMPgrad_radc) &&
           SameBits(a.FStation.filtHUMpers, b.FStation.filtHUMpers) && a.Overcast == b.Overcast &&
           SameBits(a.MaxHeight, b.MaxHeight) && SameBits(a.MinHeight, b.MinHeight) &&
           SameBits(a.FStartTunerFreq, b.FStartTunerFreq);
}

// What our writer makes of a flight that read reads back as the same flight: points, the attribute items
// and the fixed values of section 1, significant points and option overrides. Any exception is a fault:
// the writer must frame whatever the reader accepted, and the reader must read whatever the writer made.
void RoundTrip(qm::TQmdfFlight&& flight) {
    try {
        qm::TMeteoDataRecords mdr;
        qm::QmdfApply(std::move(flight), mdr);
        for (const bool compress : {false, true}) {
            const std::vector<uint8_t> again = qm::QmdfEncode(mdr, compress, false);
            qm::TQmdfFlight back = qm::QmdfDecode(again, false);

            if (back.Points.size() != mdr.Data.size()) std::abort();
            for (const qm::TUniFieldRecord& f : qm::QmdfFieldTable().Records) {
                if (f.isCalculated) continue;
                for (size_t i = 0; i < back.Points.size(); ++i) {
                    const auto* a = reinterpret_cast<const uint8_t*>(&back.Points[i]) + f.Offset;
                    const auto* b = reinterpret_cast<const uint8_t*>(&mdr.Data[i]) + f.Offset;
                    if (std::memcmp(a, b, static_cast<size_t>(f.Size)) != 0) std::abort();
                }
            }

            if (back.Items.size() != static_cast<size_t>(back.Header.ItemCount)) std::abort();
            // The attribute items, in list order: "#" with the attribute's own element, then "$" with its
            // display name when it has one.
            std::vector<qm::TQmdfNamedItem> atts;
            for (const qm::TQmdfNamedItem& item : back.Items)
                if (item.Name.starts_with('#') || item.Name.starts_with('$')) atts.push_back(item);
            size_t k = 0;
            for (const qm::TMeteoDataRecordsAttribute& a : mdr.Attributes.Items) {
                if (a.Data.empty() || a.Data.size() > 65535) continue;
                if (k >= atts.size() || atts[k].Name != "#" + a.AttMnemonic ||
                    atts[k].Value.Type != a.DataType || atts[k].Value.Value != a.Data)
                    std::abort();
                ++k;
                if (a.AttName.empty()) continue;
                if (k >= atts.size() || atts[k].Name != "$" + a.AttMnemonic ||
                    atts[k].Value.Type != qm::udtWideString ||
                    qm::Utf16LeBytesToUtf8(atts[k].Value.Value) != a.AttName)
                    std::abort();
                ++k;
            }
            if (k != atts.size()) std::abort();

            for (size_t set = 0; set < back.SpecSets.size(); ++set) {
                const std::vector<qm::TSpecPoint>& got = back.SpecSets[set];
                const std::vector<qm::TSpecPoint>& want = mdr.SpecPoints[set].Data;
                if (got.size() != want.size()) std::abort();
                for (size_t i = 0; i < got.size(); ++i)
                    if (got[i].DataIndex != want[i].DataIndex || got[i].PointType != want[i].PointType)
                        std::abort();
            }

            if (back.Extensions.size() != mdr.DORoptExtensions.Items.size()) std::abort();
            for (size_t i = 0; i < back.Extensions.size(); ++i) {
                const qm::TDORExtension& got = back.Extensions[i];
                const qm::TDORExtension& want = mdr.DORoptExtensions.Items[i];
                if (got.Name != want.Name || got.optType != want.optType || got.optData != want.optData)
                    std::abort();
            }

            qm::TMeteoDataRecords reloaded;
            qm::QmdfApply(std::move(back), reloaded);
            if (!SameFixedValues(mdr, reloaded)) std::abort();
        }
    } catch (...) {
        std::abort();
    }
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
    std::optional<qm::TQmdfFlight> flight;
    try {
        flight = qm::QmdfDecode(in, false);
    } catch (const qm::FormatError&) {
    }
    if (flight) RoundTrip(std::move(*flight));
    return 0;
}
