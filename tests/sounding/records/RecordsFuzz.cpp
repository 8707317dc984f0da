// Fuzz target of the packed record readers: any input either reads or fails with FormatError, and a
// record that reads is written back to the same bytes (Booleans as 0/1, padding as zeros).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "meteocore/base/ByteStream.h"
#include "meteocore/sounding/records/SpecPoints.h"
#include "meteocore/sounding/records/UniPacket.h"

namespace {

template <class Read, class Write>
void Check(std::span<const uint8_t> in, Read read, Write write) {
    try {
        qm::ByteReader r(in, "fuzz");
        const auto rec = read(r);
        qm::ByteWriter w;
        write(w, rec);
        // A second pass over our own bytes must give the same bytes.
        qm::ByteReader r2(w.data(), "fuzz");
        const auto again = read(r2);
        qm::ByteWriter w2;
        write(w2, again);
        if (w.data() != w2.data() || w.size() != r.offset()) std::abort();
    } catch (const qm::FormatError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> in(data, size);
    Check(
        in, [](qm::ByteReader& r) { return qm::ReadUniPacket(r); }, qm::WriteUniPacket);
    Check(
        in, [](qm::ByteReader& r) { return qm::ReadSrcUniData(r); }, qm::WriteSrcUniData);
    Check(
        in, [](qm::ByteReader& r) { return qm::ReadStationRec(r); }, qm::WriteStationRec);
    Check(
        in, [](qm::ByteReader& r) { return qm::ReadProbeParams(r); }, qm::WriteProbeParams);
    Check(
        in, [](qm::ByteReader& r) { return qm::ReadSpecPoint(r); }, qm::WriteSpecPoint);
    Check(
        in, [](qm::ByteReader& r) { return qm::ReadTropopause(r); }, qm::WriteTropopause);
    return 0;
}
