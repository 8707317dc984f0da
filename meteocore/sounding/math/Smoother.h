// The in-process smoother of positions and telemetry: a cubic smoothing spline behind SmoothField.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace qm {

// Start-up reports this text when the smoother is not ready.
inline constexpr std::string_view kMathLibInitError = "Quorvan math dll init error";

// The method
// ----------
// A cubic smoothing spline g over the abscissae t (Reinsch 1967): g minimises
//     Σ w_k (ȳ_k − g(t_k))² + λ ∫ g''(t)² dt
// where a knot k gathers the w_k records that share one abscissa and ȳ_k is their mean. The banded
// (pentadiagonal) system of the interior second derivatives is factored by LDLᵀ, so a window of n records
// costs O(n) time and memory. A straight line is reproduced exactly (it has no curvature to penalise).
//
// The coefficient
// ---------------
// The coefficient c is the bandwidth of the spline's equivalent kernel counted in sample spacings:
//     λ = c⁴ · Δ³,   Δ = the median positive abscissa step of the window,
// so the result does not depend on the unit of the abscissa (seconds or fractions of a day). Away from the
// window's ends the spline acts as a low-pass filter with gain ≈ 1 / (1 + (2πc / P)⁴) for a sinusoid of
// period P samples: half gain at P = 2πc samples, and white noise keeps ≈ 0.265 / c of its variance.
// With one record per second, the collector's defaults 1.9 (humidity), 2.1 (temperature) and 3.4
// (coordinates) pass periods longer than about 12, 13 and 21 s and cut noise variance to 14 %, 13 % and
// 8 %. c ≤ 0 (or not a number) leaves the values unchanged; c is capped at kMaxSmoothingCoefficient
// (a bandwidth of 100 samples, far beyond any useful setting), which keeps the system well conditioned.
//
// Awkward abscissae
// -----------------
// Records are taken in their order. Equal abscissae (a repeated packet, or closer than a millionth of the
// median step) share one knot and get the same smoothed value. A step that goes back or is not a number
// (midnight in a time of day, a late packet) is replaced by the median step Δ. When no step is positive the
// record index serves as the abscissa. Records whose ordinate is not finite take no part in the fit and keep
// their raw value. Fewer than three records are copied unchanged.
inline constexpr double kMaxSmoothingCoefficient = 100.0;

// Smooths y (abscissae x) into out; all three have the same length, out may be y itself.
void SmoothSeries(std::span<const double> x, std::span<const double> y, double coefficient,
                  std::span<double> out);

// Selects the smoother (true, the default) or the raw-copy fallback for the whole process.
void SetSmootherEnabled(bool enabled);
// True while the smoother is selected.
bool IsMathLibReady();

// Smooths one field over count records of stride bytes from base: reads the Double abscissa at xOffset
// and the Double ordinate at yOffset of every record, and writes the smoothed Double at dstOffset of the
// records startIndex .. count − 1 only. With the fallback selected, the ordinate is copied to dstOffset in
// all count records. A negative count counts as 0. Fields are copied with memcpy, so records need no
// alignment. Nothing is shared between calls but the fallback switch: each thread keeps its own scratch
// buffers (about 140 bytes per record of the largest window it smoothed), so calls from several threads
// need no lock.
// Throws std::invalid_argument when stride is not positive, a field does not lie within the record
// (offset < 0 or offset + 8 > stride), or base is null while count > 0.
void SmoothField(void* base, int32_t xOffset, int32_t yOffset, int32_t dstOffset, int32_t stride,
                 double coefficient, int32_t count, int32_t startIndex);

}  // namespace qm
