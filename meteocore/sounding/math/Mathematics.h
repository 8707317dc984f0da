// Numeric helpers of the sounding: coordinate frames, humidity, heights, the sun, rounding and angles.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "meteocore/base/DateTime.h"

namespace qm {

class TOptions;

// Every function here is pure and reentrant. Angles are degrees unless a name or comment says radians.

struct TEcefPoint {
    double X = 0, Y = 0, Z = 0;  // metres, earth-centred earth-fixed
};

struct TGeodeticPoint {
    double lat = 0, lon = 0, h = 0;  // degrees (east and north positive), metres above the ellipsoid
};

struct TNorthEast {
    double north = 0, east = 0;  // metres
};

struct TDistanceAzimuth {
    double distance = 0;  // metres, horizontal
    double azimuth = 0;   // radians clockwise from north, in [0, 2π)
};

struct TWind {
    double speed = 0;
    double direction = 0;  // degrees the wind blows from
};

// --- Coordinates -------------------------------------------------------------------------------------

// Bowring's one-step solution: latitude and longitude on WGS-84, the height against a semi-major axis of
// 6378136.49 m (about 0.51 m above the WGS-84 height). Inputs that are exactly 0 count as 0.0001 m.
TGeodeticPoint EcefToGeodetic(double X, double Y, double Z);
// Height above the ellipsoid (semi-major axis 6378136.49 m) by iterating the geocentric-to-geodetic
// latitude difference; the navigation replaces the height of EcefToGeodetic with this one. Finite for
// every finite input, the earth's centre included.
double EcefToGeodeticHeight(double X, double Y, double Z);
// Geodetic (h in metres, lon and lat in degrees) to ECEF on WGS-84.
TEcefPoint GeodeticToEcef(double h, double lon, double lat);
// The collector's conversion: the same formula on a semi-major axis of 6378136.49 m, with degrees turned
// to radians by 3.1415926/180 (positions differ from GeodeticToEcef by about half a metre).
TEcefPoint latlontoXYZ(double h, double lon, double lat);
// An ECEF difference rotated into the local horizontal frame at lon, lat (degrees).
TNorthEast LocalNorthEast(double dX, double dY, double dZ, double lon, double lat);
// Horizontal distance and azimuth from point1 to point2: the ECEF difference (GeodeticToEcef) in the
// frame at the mean latitude and the mean longitude. The mean longitude is taken the short way round,
// so two points on both sides of the date line get a frame between them.
TDistanceAzimuth DistanceAzimuth(const TGeodeticPoint& point1, const TGeodeticPoint& point2);

// --- Humidity ----------------------------------------------------------------------------------------

// Goff–Gratch saturation vapour pressure over water, hPa, for T in °C (steam point 373.16 K).
double SaturationVaporPressure(double T);
// Magnus vapour pressure 6.1078·U·exp(17.2695·T/(T+237.3)), hPa; U is taken as given (a fraction gives hPa).
double VaporPressure(double T, double U);
// Dew point (°C) from T (°C) and relative humidity U (%), the Ural Federal University fit.
double DewPointUrfu(double T, double U);
// Dew point (°C) by the Magnus inversion of the sounding manual (formula 18.17): −99.9 for U ≤ 0, T for
// U ≥ 100.
double DewPointManual(double U, double T);

// The option that picks the dew-point formula, with its default.
inline constexpr std::string_view kDewPointTypeKey = "math.telem.dewp";
inline constexpr int kDewPointTypeDefault = 1;
inline constexpr int kDewPointUrfu = 0;
inline constexpr int kDewPointManual = 1;

// Dew point by formula type: kDewPointUrfu, kDewPointManual, any other value returns T itself.
double DewPoint(double T, double U, int64_t dewPointType);
// The formula type stored under kDewPointTypeKey, kDewPointTypeDefault when absent.
int64_t DewPointType(TOptions& options);
// Dew point with the formula the options select.
double DewPoint(double T, double U, TOptions& options);

// --- Height and pressure -----------------------------------------------------------------------------

// Geopotential height (gpm) of geometric height h (m) at latitude lat_rad (radians).
double GeopotentialHeight(double lat_rad, double h);
// Pressure at height h1 from pressure p0 at h0 (same unit as p0) for a layer of mean temperature Tm (°C)
// and mean humidity Um (as VaporPressure takes it), by the hypsometric equation.
double PressureAtHeight(double lat_rad, double Tm, double Um, double h0, double h1, double p0);

// --- The sun -----------------------------------------------------------------------------------------

// Days since 2000-01-01 12:00 UT (J2000.0) of a calendar date and UT hours.
double DaysSinceJ2000(double UT, int day, int month, int year);
// Sun elevation in degrees above the horizon at lon, lat (degrees) for a local date-time whose zone is
// gmtOffsetHours ahead of UT.
double SunElevation(double gmtOffsetHours, TDateTime dateTime, double lon, double lat);
// Reduces the magnitude to below 360 keeping the sign: 370 → 10, −370 → −10, −30 → −30.
double NormalizeAngle360(double x);

// --- Rounding, interpolation, scales, angles ---------------------------------------------------------

// The nearest whole number, ties to the even neighbour, whatever the floating-point rounding mode is.
double RoundHalfEven(double v);
// Tenths rounded ties-to-even first, then to a whole number with ties to even (12.46 → 12.5 → 12); a
// negative value rounds as its magnitude (−12.7 → −13). Saturates at the int range, NaN → 0.
int RoundHalfEvenTenths(double x);
// Brings the direction into [0, 360], rounds both values to the given decimals (half away from zero),
// then gives a calm wind direction 0 and a non-calm wind from 0 the direction 360.
TWind RoundWind(double speed, double direction, int speedDecimals, int directionDecimals);
// Euclidean length of (x, y, z).
double VectorLen(double x, double y, double z);
// Straight line through (x0, y0) and (x1, y1) at x; the mean of y0 and y1 when x1 == x0.
double LinearInterpolation(double x, double y1, double y0, double x1, double x0);
// step·round(x/step + 1) and step·round(x/step), rounding half away from zero.
double RoundUpToMultiple(double step, double x);
double RoundToMultiple(double step, double x);
// An axis step of 1, 2, 2.5 or 5 times a power of ten close to |range|/divisions; 1 when that ratio is
// not a positive finite number, so an axis loop always advances.
double NiceScaleStep(double divisions, double range);
// True when a lies in the sector running clockwise from lower to upper (degrees, any number of turns);
// a sector across north is given with upper above lower (350 .. 370).
bool AngleInSector(double a, double upper, double lower);

// --- Text --------------------------------------------------------------------------------------------

// "YYYY-MM-DDTHH:NN:SS+HH:MM" for a date-time whose zone is offsetMinutes east of UTC; offsetMinutes −1
// takes the offset of the workstation's zone at that date-time (summer time included).
std::string FormatIso8601(int offsetMinutes, TDateTime dateTime);

}  // namespace qm
