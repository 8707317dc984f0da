// Hann-weighted complex FFT (kissfft, any length) of an ADC buffer and its band as amplitude bytes.
#include "meteocore/HardwareLayerCore/station/AdcPowerDensity.h"

#include <kiss_fft.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <type_traits>
#include <vector>

namespace qm {

namespace {

using TKissCfg = std::unique_ptr<std::remove_pointer_t<kiss_fft_cfg>, void (*)(void*)>;

TKissCfg MakeCfg(size_t n, bool inverse) {
    return TKissCfg(kiss_fft_alloc(static_cast<int>(n), inverse ? 1 : 0, nullptr, nullptr), kiss_fft_free);
}

size_t LargestPrimeFactor(size_t n) {
    size_t largest = 1;
    for (size_t d = 2; d * d <= n; ++d)
        while (n % d == 0) {
            largest = d;
            n /= d;
        }
    return n > 1 ? n : largest;
}

// kissfft's butterfly for a prime factor p costs n * p: beyond this factor the chirp-z route is faster.
constexpr size_t kDirectPrimeLimit = 61;

// The n-point forward DFT as a convolution of power-of-two transforms (Bluestein), so that a capture of
// a large prime length costs no more than one of a round length.
bool ChirpZFft(const std::vector<kiss_fft_cpx>& in, std::vector<kiss_fft_cpx>& out) {
    const size_t n = in.size();
    size_t m = 1;
    while (m < 2 * n - 1) m <<= 1;
    const TKissCfg fwd = MakeCfg(m, false), inv = MakeCfg(m, true);
    if (!fwd || !inv) return false;
    // w(k) = exp(-i pi k^2 / n), with k^2 taken modulo 2n to keep the angle exact.
    std::vector<std::complex<double>> w(n);
    for (size_t k = 0; k < n; ++k) {
        const double angle =
            M_PI * static_cast<double>((static_cast<uint64_t>(k) * k) % (2 * n)) / static_cast<double>(n);
        w[k] = std::polar(1.0, -angle);
    }
    std::vector<kiss_fft_cpx> a(m, kiss_fft_cpx{0, 0}), b(m, kiss_fft_cpx{0, 0}), fa(m), fb(m);
    for (size_t k = 0; k < n; ++k) {
        const std::complex<double> v = std::complex<double>(in[k].r, in[k].i) * w[k];
        a[k] = {static_cast<float>(v.real()), static_cast<float>(v.imag())};
        const std::complex<double> c = std::conj(w[k]);
        b[k] = {static_cast<float>(c.real()), static_cast<float>(c.imag())};
        if (k > 0) b[m - k] = b[k];
    }
    kiss_fft(fwd.get(), a.data(), fa.data());
    kiss_fft(fwd.get(), b.data(), fb.data());
    for (size_t k = 0; k < m; ++k) {
        const std::complex<float> p =
            std::complex<float>(fa[k].r, fa[k].i) * std::complex<float>(fb[k].r, fb[k].i);
        fa[k] = {p.real(), p.imag()};
    }
    kiss_fft(inv.get(), fa.data(), a.data());
    out.resize(n);
    for (size_t k = 0; k < n; ++k) {
        const std::complex<double> v = std::complex<double>(a[k].r, a[k].i) / static_cast<double>(m) * w[k];
        out[k] = {static_cast<float>(v.real()), static_cast<float>(v.imag())};
    }
    return true;
}

}  // namespace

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

    std::vector<kiss_fft_cpx> in(n), out(n);
    for (size_t i = 0; i < n; ++i) {
        // The window's constant 6.2832 is the station's, kept so both sides draw the same spectrum.
        const double w = 0.5 + 0.5 * std::cos(6.2832 * static_cast<double>(i) / static_cast<double>(n - 1));
        in[i].r = static_cast<float>(samples[i] * w);
        in[i].i = 0;
    }
    if (LargestPrimeFactor(n) > kDirectPrimeLimit) {
        if (!ChirpZFft(in, out)) return std::nullopt;
    } else {
        const TKissCfg cfg = MakeCfg(n, false);
        if (!cfg) return std::nullopt;
        kiss_fft(cfg.get(), in.data(), out.data());
    }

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
