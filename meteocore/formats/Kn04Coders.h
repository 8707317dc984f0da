// The group coders of the upper-air message: each value of a level to the digits of its group.
#pragma once

#include <cstdint>
#include <string>

namespace qm {

// Knots per metre a second.
inline constexpr double kKnotsPerMetreSecond = 1.943844494;
// Depressions from here on have no code of their own.
inline constexpr double kDepressionLimit = 49.5;

// True for a temperature the level really has (not the "no temperature" mark, finite, not absurd).
bool Kn04HasTemperature(double t);
// True for a humidity that was measured (finite and not negative).
bool Kn04HasHumidity(double u);
// True for a wind that was measured (finite speed not negative, finite direction).
bool Kn04HasWind(double speed, double direction);

// Half to even, to a whole number (independent of the process's rounding mode).
double Kn04RoundHalfEven(double x);

// TTTa: tenths of a degree, the tenths digit even above zero and odd below it; "///" without a value.
std::string CodeTemperatureTTTa(double t);
// DD of a dew-point depression; "//" when humidityKnown is false (humidity rounding to 0 % or missing)
// and for depressions the code cannot carry (from 49.5 on, or not finite).
std::string CodeDepressionDD(double depression, bool humidityKnown);
// The humidity flag of the depression: false when the humidity is missing or rounds to 0 %.
bool Kn04HumidityFlag(double u);

// dddff of a wind given in m/s: knots when asked, direction to 5°, speeds of 100 and more carried into
// the direction's last digit; "/////" for a missing wind.
std::string CodeWindDddff(double speedMs, double directionDeg, bool knots);
// The speed as the group carries it (m/s or knots), rounded half to even.
int Kn04WindSpeedUnits(double speedMs, bool knots);

// hhh of a standard surface p (hPa) at geopotential height h: metres (mod 1000) from 700 hPa down,
// decametres (mod 1000) above; a negative height is |h| + 500.
std::string CodeStandardHeightHhh(double p, double h);
// PPP of a level at or below 100 hPa: whole hPa, modulo 1000 when reduced.
std::string CodePressureLow(double p, bool reduced);
// PPP of a level above 100 hPa: tenths of hPa, modulo 1000 when reduced.
std::string CodePressureHigh(double p, bool reduced);
// PP of a standard surface: at or below 100 hPa whole hPa modulo 1000 divided by 10 (1000 → "00",
// 925 → "92"), above it whole hPa (70 → "70").
std::string CodeStandardIndicatorPP(double p);

// Id of part A for the highest standard surface reached (hPa): 100/150 → "1", 200/250 → "2", 1000 → "0",
// else the hundreds digit.
std::string PartAId(double p);
// Id of part C for the highest standard surface reached: tens of hPa (70 → "7" ... 10 → "1").
std::string PartCId(double p);
// The one-character place of a termination reason: its digit for 0..9, "/" otherwise (none is −1, and
// reasons of two digits have no place there).
std::string TerminationReasonDigit(int64_t reason);

// Marsden square of a position in degrees (north and east positive).
int MarsdenSquare(double lat, double lon);
// Qc of a position: 1 north-east, 3 south-east, 5 south-west, 7 north-west.
int QuadrantQc(double lat, double lon);

// n digits of v with leading zeros (v is cut to its last n digits; a negative v is coded by its magnitude).
std::string PadDigits(int64_t v, int n);

}  // namespace qm
