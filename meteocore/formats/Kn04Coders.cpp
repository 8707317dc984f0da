// The group coders of the upper-air message.
#include "meteocore/formats/Kn04Coders.h"

#include <cmath>
#include <cstdlib>

#include "meteocore/formats/LevelTable.h"
#include "meteocore/sounding/math/Mathematics.h"

namespace qm {

namespace {

// Temperatures beyond this are no measurement (the "no temperature" mark is −1000).
constexpr double kTemperatureLimit = 150.0;

}  // namespace

// kTemperatureLimit keeps out magnitudes of 150 and more, so only |t| < 150 counts as a
// measurement.
bool Kn04HasTemperature(double t) {
    return std::isfinite(t) && t != kLevelNoTemperature && std::fabs(t) < kTemperatureLimit;
}

bool Kn04HasHumidity(double u) {
    return std::isfinite(u) && u >= 0.0;
}

bool Kn04HasWind(double speed, double direction) {
    return std::isfinite(speed) && speed >= 0.0 && std::isfinite(direction);
}

// Works only from floor and the fraction, so the result does not depend on the rounding mode. For
// example, 2.5 gives 2, 3.5 gives 4 and −2.5 gives −2 (floor −3, fmod −1, so f + 1).
double Kn04RoundHalfEven(double x) {
    const double f = std::floor(x);
    const double diff = x - f;
    if (diff > 0.5) return f + 1.0;
    if (diff < 0.5) return f;
    return std::fmod(f, 2.0) == 0.0 ? f : f + 1.0;
}

// Fills from the right with the last n digits of |v|. For example, (12345, 3) gives "345" and (−7,
// 2) gives "07"; n of 0 gives "".
std::string PadDigits(int64_t v, int n) {
    int64_t m = v < 0 ? -v : v;
    std::string s(static_cast<size_t>(n), '0');
    for (int i = n - 1; i >= 0; --i) {
        s[static_cast<size_t>(i)] = static_cast<char>('0' + m % 10);
        m /= 10;
    }
    return s;
}

// Takes the parity of the tenths digit as the sign. For example, 12.34 → 123.4 → 123 → "122",
// −12.34 → "123", −12.0 → 120 → "121". A value that rounds past 99.9, such as 99.95 → 1000, has no
// code.
std::string CodeTemperatureTTTa(double t) {
    if (!Kn04HasTemperature(t)) return "///";
    auto n = static_cast<int64_t>(Kn04RoundHalfEven(std::fabs(t) * 10.0));
    if (t >= 0 && n % 2 != 0) n -= 1;
    if (t < 0 && n % 2 == 0) n += 1;
    if (n > 999) return "///";
    return PadDigits(n, 3);
}

bool Kn04HumidityFlag(double u) {
    return Kn04HasHumidity(u) && Kn04RoundHalfEven(u) != 0.0;
}

// Up to 5.0 the code is tenths, so 3.46 → 34.6 → "35". From 5.0 to below 5.5 the code is 50, and
// below 6.0 it is 56. From 6.0 up to kDepressionLimit the code is RoundHalfEvenTenths of a + 50.
std::string CodeDepressionDD(double depression, bool humidityKnown) {
    if (!humidityKnown || !std::isfinite(depression)) return "//";
    const double a = std::fabs(depression);
    int64_t code = 0;
    if (a <= 5.0)
        code = static_cast<int64_t>(Kn04RoundHalfEven(a * 10.0));
    else if (a < 5.5)
        code = 50;
    else if (a < 6.0)
        code = 56;
    else if (a < kDepressionLimit)
        code = RoundHalfEvenTenths(a + 50.0);
    else
        return "//";
    return PadDigits(code, 2);
}

// In knots, for example, 10 m/s → 19.438 → 19.
int Kn04WindSpeedUnits(double speedMs, bool knots) {
    const double v = knots ? speedMs * kKnotsPerMetreSecond : speedMs;
    return static_cast<int>(Kn04RoundHalfEven(v));
}

// For example, 270.3°, 12 m/s → q = 54 → "270" + "12" = "27012". At 105 m/s, 105 / 100 adds 1 to
// the last direction digit, so 270 gives "271" and then "05". Direction 358 → q = 72 → 360. A calm
// wind codes direction 0, giving "00000". With the last digit at most 5 plus 4 hundreds, 499 is
// the largest speed that fits.
std::string CodeWindDddff(double speedMs, double directionDeg, bool knots) {
    if (!Kn04HasWind(speedMs, directionDeg)) return "/////";
    const int speed = Kn04WindSpeedUnits(speedMs, knots);
    // A speed the group cannot carry even with the hundreds in the direction is no wind to send.
    if (speed > 499) return "/////";
    double d = std::fmod(directionDeg, 360.0);
    if (d < 0) d += 360.0;
    // A positive whole turn, such as 720°, is kept as 360 rather than 0.
    if (d == 0.0 && directionDeg > 0.0) d = 360.0;
    d = Kn04RoundHalfEven(d * 10.0) / 10.0;
    if (speed == 0)
        d = 0.0;
    else if (d == 0.0)
        d = 360.0;
    const auto q = static_cast<int64_t>(Kn04RoundHalfEven(d / 5.0));
    int64_t ddd = q * 5;
    if (q == 0 && speed != 0) ddd = 360;
    std::string dir = PadDigits(ddd, 3);
    const char last = dir[2];
    dir[2] = (last >= '3' && last <= '7') ? '5' : '0';
    dir[2] = static_cast<char>(dir[2] + speed / 100);
    return dir + PadDigits(speed % 100, 2);
}

// From 700 hPa down, metres: for example, 850 hPa at 1457.4 m → 1457 → "457". A height of −30 m is
// coded as 530 → "530". Above 700 hPa, RoundHalfEvenTenths of h / 10 is taken, modulo 1000.
std::string CodeStandardHeightHhh(double p, double h) {
    if (!std::isfinite(h)) return "///";
    const double v = h < 0 ? std::fabs(h) + 500.0 : h;
    int64_t code = 0;
    if (p >= 700.0)
        code = static_cast<int64_t>(Kn04RoundHalfEven(v));
    else
        code = RoundHalfEvenTenths(v / 10.0);
    return PadDigits(code % 1000, 3);
}

// When reduced, the hundreds are dropped, so 1013 hPa is coded "013".
std::string CodePressureLow(double p, bool reduced) {
    int64_t code = RoundHalfEvenTenths(p);
    // Unreduced pressures are those of tropopauses and wind maxima, always below 1000 hPa; the modulo only
    // keeps a wild value from breaking the group.
    if (reduced || code > 999) code %= 1000;
    return PadDigits(code, 3);
}

std::string CodePressureHigh(double p, bool reduced) {
    int64_t code = RoundHalfEvenTenths(p * 10.0);
    if (reduced || code > 999) code %= 1000;
    return PadDigits(code, 3);
}

std::string CodeStandardIndicatorPP(double p) {
    const auto whole = static_cast<int64_t>(std::trunc(p));
    // Surfaces above 100 hPa name themselves in whole hPa (70 → "70"); tens of hPa would give "07".
    if (whole < 100) return PadDigits(whole, 2);
    return PadDigits((whole % 1000) / 10, 2);
}

std::string PartAId(double p) {
    const auto whole = static_cast<int64_t>(std::trunc(p));
    if (whole == 100 || whole == 150) return "1";
    if (whole == 200 || whole == 250) return "2";
    if (whole == 1000) return "0";
    return PadDigits((whole / 100) % 10, 1);
}

std::string PartCId(double p) {
    const auto whole = static_cast<int64_t>(std::trunc(p));
    return PadDigits((whole / 10) % 10, 1);
}

std::string TerminationReasonDigit(int64_t reason) {
    if (reason < 0 || reason > 9) return "/";
    return PadDigits(reason, 1);
}

// Degrees are cut to tens: a = |lat| / 10 and b = |lon| / 10. For example, 55.7 N, 37.6 E gives a
// = 5, b = 3 and 36·5 + 36 − 3 = 213. A latitude of 0 counts as north and a longitude of 0 as
// west.
int MarsdenSquare(double lat, double lon) {
    const int a = static_cast<int>(std::trunc(std::fabs(lat))) / 10;
    const int b = static_cast<int>(std::trunc(std::fabs(lon))) / 10;
    if (lat >= 0) return lon <= 0 ? 36 * a + b + 1 : 36 * a + 36 - b;
    return lon <= 0 ? 36 * a + b + 300 : 36 * a + 335 - b;
}

// A latitude of exactly 0 goes to the southern quadrants (3 or 5), and a longitude of exactly 0 to
// the western ones (5 or 7).
int QuadrantQc(double lat, double lon) {
    if (lon > 0) return lat > 0 ? 1 : 3;
    return lat > 0 ? 7 : 5;
}

}  // namespace qm
