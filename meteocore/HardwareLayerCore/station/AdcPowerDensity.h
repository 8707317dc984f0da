// The client-side spectrum: a Hann-weighted FFT of a captured ADC buffer cut to the receiver's band.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "meteocore/HardwareLayerCore/station/ServiceProtocol.h"

namespace qm {

// The band centre ± bandwidth/2 of the buffer's spectrum, magnitudes scaled to 0 ... 255. Nullopt when the
// buffer has fewer than 2 samples, the clock is 0 or the band lies outside the transform; a flat band
// (maximum equal to minimum) scales to zeros.
std::optional<TOscFftData> SpectrumFromAdc(std::span<const uint8_t> samples, uint32_t fadcClockHz,
                                           uint32_t centreHz, uint32_t bandwidthHz);

}  // namespace qm
