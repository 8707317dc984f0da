// Fuzz target: outside bytes as a service protocol stream, every frame's payload through its decoder, and
// the same bytes as a serial-port request.
#include <cstddef>
#include <cstdint>
#include <span>

#include "meteocore/HardwareLayerCore/station/AdcPowerDensity.h"
#include "meteocore/HardwareLayerCore/station/ServiceProtocol.h"
#include "meteocore/base/ByteStream.h"

namespace {

// Sends a parsed frame's payload to the decoder for its type and ignores unknown types. Results
// are discarded because only throws and crashes matter here, and the tuner state and tuner command
// types share one decoder.
void DecodePayload(const qm::TSvcFrame& f) {
    using namespace qm;
    const std::span<const uint8_t> d = f.data;
    switch (f.type) {
        case svcLogin:
            (void)DecodeLoginRequest(d);
            break;
        case svcReceiveMask:
            (void)DecodeReceiveMask(d);
            break;
        case svcFanState:
            (void)DecodeFanState(d);
            break;
        case svcPowerLine:
            (void)DecodeVoltLine(d);
            break;
        case svcPowerLines:
            (void)DecodeVoltLines(d);
            break;
        case svcParameter: {
            // The decoded record is also turned into a double, so the reading of the value bytes
            // by parameter type is fuzzed as well.
            const auto p = DecodeParamRecord(d);
            (void)ParamValueAsDouble(p);
            break;
        }
        case svcTunerState:
        case svcTunerCommand:
            (void)DecodeTunerInfo(d);
            break;
        case svcHwError:
            (void)DecodeHwError(d);
            break;
        case svcSpectrum:
            (void)DecodeSpectrum(d);
            break;
        case svcPsuFlags:
            (void)DecodePsuFlags(d);
            break;
        case svcExtensionData:
            (void)DecodeExtensionData(d);
            break;
        case svcAdcChunk: {
            const auto c = DecodeAdcChunk(d);
            // A small capture is transformed as the client would once it is complete.
            if (c.fifo_len <= 4096 && c.data_offset + c.fdata.size() == c.fifo_len)
                (void)SpectrumFromAdc(c.fdata, c.fadc_clock_freq, c.tuner_mf_centerfreq,
                                      c.tuner_mf_bandwidth);
            break;
        }
        case svcCommand:
            (void)DecodeCommand(d);
            break;
        case svcStationParams:
            (void)DecodeStationParams(d);
            break;
        case svcRsPortData:
            (void)DecodeRsPortData(d);
            break;
        default:
            break;
    }
}

}  // namespace

// Each input is cut into pieces for the frame parser, and every complete frame is decoded.
// FormatError is caught because it is how decoders refuse bad input, so any other exception or
// crash is a finding. The whole input is then also read as a serial-port control request.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qm;
    const std::span<const uint8_t> in(data, size);
    // Fed in uneven pieces, as a socket delivers them.
    TSvcFrameParser parser;
    size_t off = 0, piece = 1;
    while (off < size) {
        // The last piece is clipped to the bytes that are left, so a subspan never runs past the
        // input.
        const size_t n = std::min(piece, size - off);
        parser.Feed(in.subspan(off, n));
        off += n;
        // Piece sizes run 1, 4, 13, 40, 121, 364, 1093, 3280, then 9840 % 4099 + 1 = 1643, and
        // they always stay within 1..4099.
        piece = piece * 3 % 4099 + 1;
        TSvcFrame f;
        // Every frame finished by this piece is drained before the next Feed, including several
        // frames that end in the same piece.
        while (parser.Next(f)) {
            try {
                DecodePayload(f);
            } catch (const FormatError&) {
            }
        }
    }
    // The unsplit input goes to this decoder with no framing.
    try {
        (void)DecodeComCtlRequest(in);
    } catch (const FormatError&) {
    }
    return 0;
}
