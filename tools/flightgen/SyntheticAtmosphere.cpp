// The synthetic atmosphere of generated flights: temperature, humidity, wind and hydrostatic pressure.
#include "tools/flightgen/SyntheticAtmosphere.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "meteocore/sounding/math/MathConstants.h"
#include "meteocore/sounding/math/Mathematics.h"

namespace qm {

namespace {

// g0/Rd of the standard atmosphere (9.80665 m/s², 287.05287 J/(kg·K)), K per gpm.
constexpr double kGravityOverRd = 9.80665 / 287.05287;
constexpr double kRd = 287.05287;
// Ratio of the gas constants of dry air and water vapour.
constexpr double kEpsilon = 0.622;
constexpr double kKelvin = 273.15;

double Lerp(double a, double b, double t) {
    return a + (b - a) * t;
}

// 0 below a, 1 above b, a smooth cubic step between.
double SmoothStep(double a, double b, double x) {
    if (b <= a) return x >= b ? 1.0 : 0.0;
    const double t = std::clamp((x - a) / (b - a), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

// Angle from a to b (degrees) the short way round, at fraction t.
double LerpAngle(double a, double b, double t) {
    const double d = std::remainder(b - a, 360.0);
    return a + d * t;
}

double Wrap360(double deg) {
    double d = std::fmod(deg, 360.0);
    if (d < 0) d += 360.0;
    return d >= 360.0 ? 0.0 : d;
}

}  // namespace

TAtmosphereParams TAtmosphereParams::Standard() {
    TAtmosphereParams p;
    p.temperatureVariation = 0;
    p.boundaryLayerHumidity = 0;
    p.cloudHumidity = 0;
    p.troposphereHumidity = 0;
    p.upperTroposphereHumidity = 0;
    p.stratosphereHumidity = 0;
    p.humidityVariation = 0;
    p.windVariation = 0;
    return p;
}

THeightWaves::THeightWaves(TFlightRandom& rng, double minWavelength, double maxWavelength) {
    double power = 0;
    for (int k = 0; k < kWaves; ++k) {
        const auto i = static_cast<size_t>(k);
        amplitude_[i] = rng.Uniform(0.5, 1.0);
        const double wavelength = std::exp(rng.Uniform(std::log(minWavelength), std::log(maxWavelength)));
        wavenumber_[i] = 2.0 * kPi / wavelength;
        phase_[i] = rng.Uniform(0.0, 2.0 * kPi);
        power += amplitude_[i] * amplitude_[i] / 2.0;
    }
    // Incommensurate sines: the rms of the sum is the root of the summed powers.
    const double norm = 1.0 / std::sqrt(power);
    for (double& a : amplitude_) a *= norm;
}

double THeightWaves::operator()(double height) const {
    double v = 0;
    for (size_t i = 0; i < amplitude_.size(); ++i)
        v += amplitude_[i] * std::sin(wavenumber_[i] * height + phase_[i]);
    return v;
}

TSyntheticAtmosphere::TSyntheticAtmosphere(const TAtmosphereParams& params, uint64_t seed,
                                           double groundHeight)
    : params_(params), groundHeight_(groundHeight) {
    TFlightRandom rng = MakeFlightRandom(seed, TFlightStream::Atmosphere);
    // Temperature wiggles only at long wavelengths, so they never make the lapse rate superadiabatic.
    temperatureWaves_ = THeightWaves(rng, 2000.0, 8000.0);
    humidityWaves_ = THeightWaves(rng, 300.0, 3000.0);
    windNorthWaves_ = THeightWaves(rng, 500.0, 5000.0);
    windEastWaves_ = THeightWaves(rng, 500.0, 5000.0);

    // Hydrostatic equation d ln p / dH = −g0 / (Rd·T) by the trapezoid rule, up and down from sea level.
    // The air temperature alone, as the workstation's hypsometric step takes it: the vapour would lift the
    // 500 hPa surface by some 20 m, a difference the collector's pressure would then show against the truth.
    const auto nodes = static_cast<size_t>(std::lround((kTop - kBottom) / kStep)) + 1;
    logPressure_.assign(nodes, 0.0);
    auto step = [&](size_t from, size_t to) {
        const double H0 = kBottom + static_cast<double>(from) * kStep;
        const double H1 = kBottom + static_cast<double>(to) * kStep;
        const double meanInverseT =
            0.5 * (1.0 / (TemperatureAt(H0) + kKelvin) + 1.0 / (TemperatureAt(H1) + kKelvin));
        logPressure_[to] = logPressure_[from] - kGravityOverRd * (H1 - H0) * meanInverseT;
    };
    const auto seaLevel = static_cast<size_t>(std::lround(-kBottom / kStep));
    logPressure_[seaLevel] = std::log(params_.seaLevelPressure);
    for (size_t i = seaLevel; i + 1 < nodes; ++i) step(i, i + 1);
    for (size_t i = seaLevel; i > 0; --i) step(i, i - 1);
}

double TSyntheticAtmosphere::StandardTemperature(double H) const {
    const double Ht = params_.tropopauseHeight;
    double t = params_.seaLevelTemperature - params_.lapseRate / 1000.0 * std::min(H, Ht);
    if (H <= Ht) return t;
    double stratosphereBase = Ht;
    const double H2 = params_.secondTropopauseHeight;
    if (H2 > Ht + 3000.0) {
        t -= params_.secondTropopauseLapse / 1000.0 * std::clamp(H - (Ht + 2000.0), 0.0, H2 - Ht - 2000.0);
        if (H <= H2) return t;
        stratosphereBase = H2;
    }
    // The standard stratosphere and mesosphere as layers of (thickness gpm, lapse K/km, ascending).
    struct Layer {
        double thickness;
        double gradient;
    };
    const double isothermTop = std::max(20000.0, stratosphereBase + 1000.0);
    const Layer layers[] = {{isothermTop - stratosphereBase, 0.0},
                            {12000.0, 1.0},
                            {15000.0, 2.8},
                            {4000.0, 0.0},
                            {20000.0, -2.8},
                            {1e9, -2.0}};
    double base = stratosphereBase;
    for (const Layer& l : layers) {
        const double dz = std::min(H - base, l.thickness);
        t += l.gradient / 1000.0 * dz;
        base += l.thickness;
        if (H <= base) break;
    }
    return t;
}

double TSyntheticAtmosphere::TemperatureAt(double H) const {
    const double Ht = params_.tropopauseHeight;
    // The wiggles fade out around the tropopause so its height and temperature stay where they were set.
    const double weight = 1.0 - SmoothStep(Ht - 1500.0, Ht - 500.0, H);
    return StandardTemperature(H) + params_.temperatureVariation * weight * temperatureWaves_(H);
}

double TSyntheticAtmosphere::HumidityAt(double H) const {
    const TAtmosphereParams& p = params_;
    const double z = H - groundHeight_;
    double rh = p.boundaryLayerHumidity - 10.0 * std::clamp(z / p.boundaryLayerTop, 0.0, 1.0);
    rh = Lerp(rh, p.troposphereHumidity, SmoothStep(p.boundaryLayerTop, p.boundaryLayerTop + 400.0, z));
    rh = Lerp(rh, p.upperTroposphereHumidity, SmoothStep(p.tropopauseHeight - 4000.0, p.tropopauseHeight, H));
    const double cloud = SmoothStep(p.cloudBase - 200.0, p.cloudBase, z) *
                         (1.0 - SmoothStep(p.cloudTop, p.cloudTop + 200.0, z));
    rh = Lerp(rh, p.cloudHumidity, cloud);
    rh = Lerp(rh, p.stratosphereHumidity, SmoothStep(p.tropopauseHeight, p.tropopauseHeight + 1500.0, H));
    // Wiggles in proportion to the moisture, so the dry stratosphere stays dry, and damped inside the
    // cloud, which stays near saturation.
    rh += p.humidityVariation * std::min(1.0, rh / 50.0) * (1.0 - 0.8 * cloud) * humidityWaves_(H);
    return std::clamp(rh, 0.0, 100.0);
}

double TSyntheticAtmosphere::PressureAt(double H) const {
    const double x = (H - kBottom) / kStep;
    const double last = static_cast<double>(logPressure_.size() - 1);
    if (x <= 0 || x >= last) {
        // Beyond the grid: isothermal extrapolation from its end.
        const double edge = x <= 0 ? kBottom : kTop;
        const double lp = x <= 0 ? logPressure_.front() : logPressure_.back();
        return std::exp(lp - kGravityOverRd * (H - edge) / (TemperatureAt(edge) + kKelvin));
    }
    const double i = std::floor(x);
    const auto k = static_cast<size_t>(i);
    return std::exp(Lerp(logPressure_[k], logPressure_[k + 1], x - i));
}

double TSyntheticAtmosphere::HeightOfPressure(double p) const {
    double lo = kBottom, hi = kTop;
    if (p >= PressureAt(lo)) return lo;
    if (p <= PressureAt(hi)) return hi;
    while (hi - lo > 1e-4) {
        const double mid = 0.5 * (lo + hi);
        (PressureAt(mid) > p ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

double TSyntheticAtmosphere::JetHeight() const {
    return params_.jetHeight >= 0 ? params_.jetHeight : params_.tropopauseHeight - 1000.0;
}

void TSyntheticAtmosphere::WindAt(double H, double& north, double& east) const {
    const TAtmosphereParams& p = params_;
    const double z = std::max(0.0, H - groundHeight_);
    const double blTop = p.boundaryLayerTop;
    const double jetH = JetHeight();
    // The stratospheric wind has taken over 9000 gpm above the tropopause.
    const double stratH = std::max(p.tropopauseHeight + 9000.0, jetH + 3.0 * p.jetDepth);
    const double blTopSpeed = p.surfaceWindSpeed + 5.0;

    // Background speed without the jet: logarithmic growth through the boundary layer, then linear to
    // the stratospheric speed.
    auto background = [&](double h) {
        const double zz = std::max(0.0, h - groundHeight_);
        if (zz < blTop) {
            return Lerp(p.surfaceWindSpeed, blTopSpeed, std::log1p(zz / 20.0) / std::log1p(blTop / 20.0));
        }
        const double from = groundHeight_ + blTop;
        return Lerp(blTopSpeed, p.stratosphereWindSpeed, std::clamp((h - from) / (stratH - from), 0.0, 1.0));
    };
    const double g = (H - jetH) / p.jetDepth;
    // The jet's tail fades out through the boundary layer so the surface wind stays as set.
    const double speed =
        background(H) + (p.jetSpeed - background(jetH)) * std::exp(-0.5 * g * g) * SmoothStep(0.0, blTop, z);

    // Direction: veering through the boundary layer towards the jet's, the jet's around it, then turning
    // to the stratospheric wind.
    double dir;
    if (z < blTop) {
        dir = LerpAngle(p.surfaceWindDirection, p.jetDirection, 0.4 * z / blTop);
    } else if (H < jetH) {
        const double from = groundHeight_ + blTop;
        const double mid = LerpAngle(p.surfaceWindDirection, p.jetDirection, 0.4);
        dir = LerpAngle(mid, p.jetDirection, std::clamp((H - from) / std::max(1.0, jetH - from), 0.0, 1.0));
    } else {
        const double from = jetH + p.jetDepth;
        dir = LerpAngle(p.jetDirection, p.stratosphereWindDirection,
                        SmoothStep(from, std::max(from + 1.0, stratH), H));
    }
    const double rad = dir * kDegToRad;
    // The wiggles grow in over the lowest 300 m so the surface wind stays as set.
    const double w = p.windVariation * SmoothStep(0.0, 300.0, z);
    north = -speed * std::cos(rad) + w * windNorthWaves_(H);
    east = -speed * std::sin(rad) + w * windEastWaves_(H);
}

TAirState TSyntheticAtmosphere::At(double H) const {
    TAirState s;
    s.temperature = TemperatureAt(H);
    s.pressure = PressureAt(H);
    s.humidity = HumidityAt(H);
    WindAt(H, s.windNorth, s.windEast);
    s.windSpeed = std::hypot(s.windNorth, s.windEast);
    // The direction the wind comes from is opposite to the air's motion.
    s.windDirection = s.windSpeed > 0 ? Wrap360(std::atan2(-s.windEast, -s.windNorth) / kDegToRad) : 0.0;
    const double e = std::min(s.humidity / 100.0 * SaturationVaporPressure(s.temperature), 0.5 * s.pressure);
    const double tv = (s.temperature + kKelvin) / (1.0 - e / s.pressure * (1.0 - kEpsilon));
    s.density = s.pressure * 100.0 / (kRd * tv);
    return s;
}

}  // namespace qm
