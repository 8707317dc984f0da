// Numeric helpers of the sounding: coordinate frames, humidity, heights, the sun, rounding and angles.
#include "meteocore/sounding/math/Mathematics.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <numbers>

#include "meteocore/config/Options.h"
#include "meteocore/sounding/math/MathConstants.h"

namespace qm {

namespace {

// ECEF → geodetic (Bowring 1985, one step). kBowringE2A is e²·a of WGS-84, kBowringBOverA is 1 − f.
constexpr double kBowringE2A = 42697.669292144835;
constexpr double kBowringBOverA = 0.996647189;
constexpr double kBowringE2 = 0.00669437999;
// The height of both ECEF → geodetic conversions uses this semi-major axis, 0.51 m short of WGS-84.
constexpr double kHeightA = 6378136.49;
// The iterative height: e²·a and e² of WGS-84 at full precision.
constexpr double kIterE2A = 42697.669293046176;
constexpr double kIterE2 = 0.006694379990141317;
constexpr int kIterMaxSteps = 40;
constexpr double kIterTolerance = 0.0001;  // radians
// Inputs exactly on an axis plane would divide by zero.
constexpr double kZeroCoordinate = 0.0001;

// GeodeticToEcef: a of WGS-84 with an e² rounded in the tenth digit; kEcefOneMinusE2 = 1 − kEcefE2.
constexpr double kEcefA = kWgs84SemiMajorAxis;
constexpr double kEcefE2 = 0.006694379983166804;
constexpr double kEcefOneMinusE2 = 0.9933056200168332;
// latlontoXYZ: the collector's ellipsoid and its short value of π.
constexpr double kCollectorA = 6378136.49;
constexpr double kCollectorE2 = 0.0066943799901414;
constexpr double kCollectorOneMinusE2 = 0.9933056200098586;
constexpr double kCollectorDegToRad = kDegToRad7;

double NonZero(double v) {
    return v == 0.0 ? kZeroCoordinate : v;
}

double Square(double v) {
    return v * v;
}

int SaturateToInt(double v) {
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (v <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

double RoundToDecimals(double v, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return std::round(v * scale) / scale;
}

}  // namespace

// --- Coordinates -------------------------------------------------------------------------------------

TGeodeticPoint EcefToGeodetic(double X, double Y, double Z) {
    X = NonZero(X);
    Y = NonZero(Y);
    Z = NonZero(Z);
    const double p = std::sqrt(X * X + Y * Y);
    const double u = std::atan((Z / p) * (kBowringE2A / std::sqrt(p * p + Z * Z) + kBowringBOverA));
    const double sinU = std::sin(u);
    const double cosU = std::cos(u);
    const double lat = std::atan((Z * kBowringBOverA + kBowringE2A * sinU * sinU * sinU) /
                                 ((p - kBowringE2A * cosU * cosU * cosU) * kBowringBOverA));
    const double sinLat = std::sin(lat);
    TGeodeticPoint g;
    g.h = p * std::cos(lat) + Z * sinLat - kHeightA * std::sqrt(1.0 - kBowringE2 * sinLat * sinLat);
    g.lat = lat * kRadToDeg;
    g.lon = std::atan(Y / X) * kRadToDeg;
    if (X < 0) g.lon += 180.0;
    if (g.lon > 180.0) g.lon -= 360.0;
    return g;
}

double EcefToGeodeticHeight(double X, double Y, double Z) {
    X = NonZero(X);
    Y = NonZero(Y);
    Z = NonZero(Z);
    const double r = std::sqrt(X * X + Y * Y + Z * Z);
    const double geocentricLat = std::asin(Z / r);
    double delta = 0.0;
    for (int step = 0; step < kIterMaxSteps; ++step) {
        const double phi = geocentricLat + delta;
        // Limited to [−1, 1]: only points deep inside the earth (a receiver without a fix reports 0, 0, 0)
        // reach beyond it, and they get a finite height rather than NaN.
        const double next = std::asin(std::clamp(
            std::sin(2.0 * phi) * (kIterE2A / (2.0 * r)) / std::sqrt(1.0 - kIterE2 * Square(std::sin(phi))),
            -1.0, 1.0));
        const bool settled = std::fabs(next - delta) < kIterTolerance;
        delta = next;
        if (settled) break;
    }
    const double phi = geocentricLat + delta;
    const double sinPhi = std::sin(phi);
    return std::cos(phi) * std::sqrt(X * X + Y * Y) + Z * sinPhi -
           kHeightA * std::sqrt(1.0 - kIterE2 * sinPhi * sinPhi);
}

TEcefPoint GeodeticToEcef(double h, double lon, double lat) {
    const double phi = lat * kDegToRad;
    const double lambda = lon * kDegToRad;
    const double n = kEcefA / std::sqrt(1.0 - kEcefE2 * Square(std::sin(phi)));
    return {(n + h) * std::cos(phi) * std::cos(lambda), (n + h) * std::cos(phi) * std::sin(lambda),
            std::sin(phi) * (h + n * kEcefOneMinusE2)};
}

TEcefPoint latlontoXYZ(double h, double lon, double lat) {
    const double phi = lat * kCollectorDegToRad;
    const double lambda = lon * kCollectorDegToRad;
    const double n = kCollectorA / std::sqrt(1.0 - kCollectorE2 * Square(std::sin(phi)));
    return {(n + h) * std::cos(phi) * std::cos(lambda), (n + h) * std::cos(phi) * std::sin(lambda),
            std::sin(phi) * (h + n * kCollectorOneMinusE2)};
}

TNorthEast LocalNorthEast(double dX, double dY, double dZ, double lon, double lat) {
    const double sinLat = std::sin(lat * kDegToRad);
    const double cosLat = std::cos(lat * kDegToRad);
    const double sinLon = std::sin(lon * kDegToRad);
    const double cosLon = std::cos(lon * kDegToRad);
    return {-sinLat * cosLon * dX - sinLat * sinLon * dY + cosLat * dZ, -sinLon * dX + cosLon * dY};
}

TDistanceAzimuth DistanceAzimuth(const TGeodeticPoint& point1, const TGeodeticPoint& point2) {
    const TEcefPoint a = GeodeticToEcef(point1.h, point1.lon, point1.lat);
    const TEcefPoint b = GeodeticToEcef(point2.h, point2.lon, point2.lat);
    // Half the longitude difference taken the short way: the plain mean of 179.9 and −179.9 would put
    // the frame on the far side of the earth.
    double dLon = std::remainder(point2.lon - point1.lon, 360.0);
    if (!std::isfinite(dLon)) dLon = point2.lon - point1.lon;
    const double meanLon = point1.lon + dLon / 2.0;
    const double meanLat = (point1.lat + point2.lat) / 2.0;
    const TNorthEast ne = LocalNorthEast(b.X - a.X, b.Y - a.Y, b.Z - a.Z, meanLon, meanLat);
    TDistanceAzimuth r;
    r.distance = std::sqrt(ne.north * ne.north + ne.east * ne.east);
    r.azimuth = std::atan2(ne.east, ne.north);
    if (r.azimuth < 0) r.azimuth += 2.0 * kPi;
    return r;
}

// --- Humidity ----------------------------------------------------------------------------------------

double SaturationVaporPressure(double T) {
    // Goff and Gratch (1946) over plane water; 1013.246 hPa is the pressure at the steam point.
    constexpr double kSteamPoint = 373.16;
    const double tk = T + 273.15;
    const double ratio = kSteamPoint / tk;
    const double log10e = -7.90298 * (ratio - 1.0) + 5.02808 * std::log10(ratio) -
                          1.3816e-7 * (std::pow(10.0, 11.344 * (1.0 - tk / kSteamPoint)) - 1.0) +
                          8.1328e-3 * (std::pow(10.0, -3.49149 * (ratio - 1.0)) - 1.0) + std::log10(1013.246);
    return std::pow(10.0, log10e);
}

double VaporPressure(double T, double U) {
    return 6.1078 * U * std::exp(17.2695 * T / (T + 237.3));
}

double DewPointUrfu(double T, double U) {
    const double u = std::clamp(U / 100.0, 0.01, 1.0);
    // Two Magnus-type fits, above 4 °C and below −4 °C, blended linearly between them.
    double g = 16.57;
    double h = 0.997;
    if (T < -4.0) {
        g = 18.74;
        h = 0.881;
    } else if (T <= 4.0) {
        const double w = (T + 4.0) / 8.0;  // 0 at −4 °C, 1 at +4 °C
        g = 18.74 + (16.57 - 18.74) * w;
        h = 0.881 + (0.997 - 0.881) * w;
    }
    // ln(E·u) with E = exp(x) taken as x + ln u, which cannot overflow for very cold T.
    const double L = (g * T - 115.72) / (h * T + 233.77) + std::log(u);
    return (233.77 * L + 115.72) / (g - h * L);
}

double DewPointManual(double U, double T) {
    if (U <= 0) return -99.9;
    if (U >= 100) return T;
    const double d = std::log10(U / 100.0);
    return 237.3 * (d * (T + 237.3) + 7.5 * T) / (1779.75 - (T + 237.3) * d);
}

double DewPoint(double T, double U, int64_t dewPointType) {
    switch (dewPointType) {
        case kDewPointUrfu:
            return DewPointUrfu(T, U);
        case kDewPointManual:
            return DewPointManual(U, T);
        default:
            return T;
    }
}

int64_t DewPointType(TOptions& options) {
    return options.Getinteger(kDewPointTypeKey, kDewPointTypeDefault);
}

double DewPoint(double T, double U, TOptions& options) {
    return DewPoint(T, U, DewPointType(options));
}

// --- Height and pressure -----------------------------------------------------------------------------

double GeopotentialHeight(double lat_rad, double h) {
    // Normal gravity at sea level by latitude, and the earth radius of the geopotential metre.
    constexpr double kEarthRadius = 6356767.0;
    const double c = std::cos(2.0 * lat_rad);
    const double g = 9.80616 * (1.0 - 0.0026373 * c + 5.9e-6 * c * c);
    return kEarthRadius * g * h / ((h + kEarthRadius) * kStandardGravity);
}

double PressureAtHeight(double lat_rad, double Tm, double Um, double h0, double h1, double p0) {
    // 0.0341632 K/gpm is g0/Rd; the vapour term keeps the moist part of the pressure out of the decay.
    const double dz = GeopotentialHeight(lat_rad, h1) - GeopotentialHeight(lat_rad, h0);
    const double l = 0.00378 * VaporPressure(Tm, Um);
    return l + std::exp(-0.0341632 * dz / (Tm + 273.15)) * (p0 - l);
}

// --- The sun -----------------------------------------------------------------------------------------

double DaysSinceJ2000(double UT, int day, int month, int year) {
    const int yearsTerm = (month + 9) / 12 + year;
    return 367.0 * year - std::floor(1.75 * yearsTerm) + std::floor(275.0 * month / 9.0) + day - 730531.5 +
           UT / 24.0;
}

double NormalizeAngle360(double x) {
    const double s = x < 0 ? -1.0 : 1.0;
    const double a = std::fabs(x);
    const double whole = std::floor(a);
    return s * (std::fmod(whole, 360.0) + (a - whole));
}

double SunElevation(double gmtOffsetHours, TDateTime dateTime, double lon, double lat) {
    // Low-precision solar coordinates (about 0.01°): mean anomaly, equation of centre, obliquity and
    // Greenwich mean sidereal time, all in degrees.
    const DateParts p = DecodeDateTime(dateTime);
    const double ut = p.hour - gmtOffsetHours + (p.minute + p.second / 60.0) / 60.0;
    const double D = DaysSinceJ2000(ut, p.day, p.month, p.year);
    const double T = D / 36525.0;
    const double M = NormalizeAngle360(357.5291 + 35999.0503 * T - 1.559e-4 * T * T - 4.5e-7 * T * T * T);
    const double L0 = NormalizeAngle360(280.46645 + 36000.76983 * T + 3.032e-4 * T * T);
    const double eps = 23.43999 - 0.013 * T;
    const double Mr = M * kDegToRad;
    const double C = (1.9146 - 0.004817 * T - 1.4e-5 * T * T) * std::sin(Mr) +
                     (0.019993 - 1.01e-4 * T) * std::sin(2.0 * Mr) + 2.9e-4 * std::sin(3.0 * Mr);
    const double lambda = (L0 + C) * kDegToRad;
    const double epsR = eps * kDegToRad;
    const double decl = std::asin(std::sin(lambda) * std::sin(epsR));
    const double alpha = NormalizeAngle360(
        std::atan2(std::cos(epsR) * std::sin(lambda), std::cos(lambda)) * kRadToDeg + 360.0);
    const double theta = NormalizeAngle360(280.46061837 + 360.98564736629 * D + 3.87933e-4 * T * T -
                                           T * T * T / 3.871e7 + 360.0);
    const double latR = lat * kDegToRad;
    const double hourAngle = (lon + theta - alpha) * kDegToRad;
    return std::asin(std::sin(latR) * std::sin(decl) +
                     std::cos(latR) * std::cos(decl) * std::cos(hourAngle)) *
           kRadToDeg;
}

// --- Rounding, interpolation, scales, angles ---------------------------------------------------------

double RoundHalfEven(double v) {
    const double lower = std::floor(v);
    const double diff = v - lower;
    if (diff < 0.5) return lower;
    if (diff > 0.5) return lower + 1.0;
    return std::fmod(lower, 2.0) == 0.0 ? lower : lower + 1.0;
}

int RoundHalfEvenTenths(double x) {
    // A negative value rounds as its magnitude does, so a coded value never depends on its sign.
    if (x < 0) return -RoundHalfEvenTenths(-x);
    const double a = RoundHalfEven(x * 10.0);
    const double r = std::trunc(a / 10.0);
    const double last = std::fmod(a, 10.0);  // the sign of a, as integer remainder has
    double result = r;
    if (last > 5.0) {
        result += 1.0;
    } else if (last == 5.0 && std::fmod(r, 2.0) != 0.0) {
        result += 1.0;
    }
    return SaturateToInt(result);
}

TWind RoundWind(double speed, double direction, int speedDecimals, int directionDecimals) {
    if (direction < 0) direction += 360.0;
    if (direction > 360.0) direction -= 360.0;
    TWind w{RoundToDecimals(speed, speedDecimals), RoundToDecimals(direction, directionDecimals)};
    if (w.speed == 0.0) {
        w.direction = 0.0;
    } else if (w.direction == 0.0) {
        w.direction = 360.0;
    }
    return w;
}

double VectorLen(double x, double y, double z) {
    return std::sqrt(x * x + y * y + z * z);
}

double LinearInterpolation(double x, double y1, double y0, double x1, double x0) {
    if (x1 == x0) return (y0 + y1) / 2.0;
    return y0 + (x - x0) / (x1 - x0) * (y1 - y0);
}

double RoundUpToMultiple(double step, double x) {
    return step * std::round(x / step + 1.0);
}

double RoundToMultiple(double step, double x) {
    return step * std::round(x / step);
}

double NiceScaleStep(double divisions, double range) {
    const double r = std::fabs(range) / divisions;
    if (!(r > 0.0) || !std::isfinite(r)) return 1.0;
    const double k = std::floor(std::log10(r));
    const double power = std::pow(10.0, k);
    double best = power;
    for (const double factor : {2.0, 2.5, 5.0}) {
        const double candidate = factor * power;
        if (std::fabs(candidate - r) < std::fabs(best - r)) best = candidate;
    }
    const double next = 10.0 * power;
    return std::fabs(next - r) < std::fabs(best - r) ? next : best;
}

bool AngleInSector(double a, double upper, double lower) {
    if (!std::isfinite(a) || !std::isfinite(upper) || !std::isfinite(lower)) return false;
    // Whole turns at once rather than a loop of 360° steps, so huge inputs cost nothing.
    if (lower < 0) {
        const double turns = std::ceil(-lower / 360.0);
        lower += 360.0 * turns;
        upper += 360.0 * turns;
    }
    if (upper > 360.0) {
        const double turns = std::ceil((upper - 360.0) / 360.0);
        lower -= 360.0 * turns;
        upper -= 360.0 * turns;
    }
    double below = std::fmod(upper - a, 360.0);
    if (below < 0) below += 360.0;
    return upper - below >= lower;
}

// --- Text --------------------------------------------------------------------------------------------

std::string FormatIso8601(int offsetMinutes, TDateTime dateTime) {
    if (offsetMinutes == -1) {
        // The zone's offset at this local time: its UTC instant against the local day count.
        using namespace std::chrono;
        constexpr double kUnixEpochDays = 25569.0;  // 1970-01-01 as a day count
        const auto utc = LocalToSystemTime(dateTime);
        const double utcDays =
            static_cast<double>(duration_cast<milliseconds>(utc.time_since_epoch()).count()) / 86400000.0 +
            kUnixEpochDays;
        offsetMinutes = static_cast<int>(std::lround((dateTime - utcDays) * 1440.0));
    }
    const long long magnitude = std::llabs(static_cast<long long>(offsetMinutes));
    char zone[32];
    std::snprintf(zone, sizeof zone, "%c%02lld:%02lld", offsetMinutes < 0 ? '-' : '+', magnitude / 60,
                  magnitude % 60);
    return FormatDateTime("yyyy-mm-dd'T'hh:nn:ss", dateTime) + zone;
}

}  // namespace qm
