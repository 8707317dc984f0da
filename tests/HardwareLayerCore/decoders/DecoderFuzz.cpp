// Fuzz target of the sonde decoders: the first byte picks the type, the rest is the sample stream, fed in
// chunks whose sizes the input also picks; every type's packet conversion gets the raw bytes as a packet.
#include <cstddef>
#include <cstdint>
#include <span>

#include "meteocore/HardwareLayerCore/decoders/DataDecoderLinein.h"
#include "meteocore/HardwareLayerCore/decoders/DecodedRecordList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qm;
    if (size < 2) return 0;
    const auto type = static_cast<uint8_t>(1 + data[0] % 5);
    const size_t chunk = 1 + static_cast<size_t>(data[1]) * 37;
    TDecodedRecordList list(16);
    TDataDecoderEnv env;
    env.Collector = &list;
    env.StartThread = false;
    const auto decoder = TDataDecoderLinein::Create(type, env);
    const std::span<const uint8_t> samples(data + 2, size - 2);
    for (size_t at = 0; at < samples.size(); at += chunk) {
        const size_t n = samples.size() - at < chunk ? samples.size() - at : chunk;
        decoder->DataReceive(samples.data() + at, n);
        decoder->DecodeAvailable();
    }
    decoder->DecodeAvailable(true);
    for (const TSondeTypeInfo& info : kSondeTypes) {
        if (info.PacketBytes == 0 || samples.size() < info.PacketBytes) continue;
        const auto converted = ConvertSondePacket(info.Type, samples.first(info.PacketBytes), {});
        TProbeParams probe = ZeroRecord<TProbeParams>();
        ApplySondeParameter(probe, converted.Param);
    }
    return 0;
}
