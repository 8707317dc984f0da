// Hann-weighted complex FFT (kissfft, any length) of an ADC buffer and its band as amplitude bytes.
#include "meteocore/HardwareLayerCore/station/AdcSpectrum.h"

#include <kiss_fft.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace qm {

std::optional<TOscFftData> SpectrumFromAdc(std::span<const uint8_t> samples, uint32_t fadcClockHz,
                                           uint32_t centreHz, uint32_t bandwidthHz) {
    const size_t n = samples.size();
    // The window divides by n - 1 and the bins by the clock: both must be non-zero.
    if (n < 2 || fadcClockHz == 0) return std::nullopt;
    const double b = static_cast<double>(fadcClockHz) / static_cast<double>(n);
    const double c = centreHz;
    const double halfB = bandwidthHz / 2.0;
    const long first = std::lround((c - halfB) / b);
    const long last = std::lround((c + halfB) / b);
    const long span = last - first;
    if (span < 0 || first < 0 || last >= static_cast<long>(n)) return std::nullopt;

    std::unique_ptr<std::remove_pointer_t<kiss_fft_cfg>, void (*)(void*)> cfg(
        kiss_fft_alloc(static_cast<int>(n), 0, nullptr, nullptr), kiss_fft_free);
    if (!cfg) return std::nullopt;
    std::vector<kiss_fft_cpx> in(n), out(n);
    for (size_t i = 0; i < n; ++i) {
        // The window's constant 6.2832 is the station's, kept so both sides draw the same spectrum.
        const double w = 0.5 + 0.5 * std::cos(6.2832 * static_cast<double>(i) / static_cast<double>(n - 1));
        in[i].r = static_cast<float>(samples[i] * w);
        in[i].i = 0;
    }
    kiss_fft(cfg.get(), in.data(), out.data());

    std::vector<double> mags(static_cast<size_t>(span));
    double mx = -1000, mn = 1000;
    for (long k = 0; k < span; ++k) {
        const kiss_fft_cpx v = out[static_cast<size_t>(first + k)];
        const double m = std::hypot(static_cast<double>(v.r), static_cast<double>(v.i));
        mags[static_cast<size_t>(k)] = m;
        mx = std::max(mx, m);
        mn = std::min(mn, m);
    }
    TOscFftData r;
    r.FreqFrom = c - halfB;
    r.FreqTo = c + halfB;
    r.CentrFreq = c;
    r.Count = static_cast<int32_t>(span);
    r.AmplMax = mx;
    r.AmplMin = mn;
    r.samples.resize(static_cast<size_t>(span));
    const double range = mx - mn;
    for (long k = 0; k < span; ++k) {
        const double s = range > 0 ? std::round((mags[static_cast<size_t>(k)] - mn) * 255.0 / range) : 0.0;
        r.samples[static_cast<size_t>(k)] = static_cast<uint8_t>(std::clamp(s, 0.0, 255.0));
    }
    return r;
}

}  // namespace qm
