// The mathematical and physical constants of the sounding, defined once.
#pragma once

#include <numbers>

namespace qm {

constexpr double kPi = std::numbers::pi;
constexpr double kDegToRad = kPi / 180.0;
constexpr double kRadToDeg = 180.0 / kPi;

// The program's seven-digit pi of wind directions and wind components. Stored flights and products were
// made with it, so it stays wherever a direction is turned into components or back.
constexpr double kPi7 = 3.1415926;
constexpr double kDegToRad7 = kPi7 / 180.0;
constexpr double kRadToDeg7 = 180.0 / kPi7;

// Standard gravity, m/s² (WMO).
constexpr double kStandardGravity = 9.80665;
// Specific gas constants of dry air and of water vapour, J/(kg·K).
constexpr double kGasConstantDryAir = 287.0474730938159;
constexpr double kGasConstantVapour = 461.5227795515807;
// WGS-84 semi-major axis, m.
constexpr double kWgs84SemiMajorAxis = 6378137.0;

}  // namespace qm
