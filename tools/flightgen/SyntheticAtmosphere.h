// The synthetic atmosphere of generated flights: temperature, humidity, wind and pressure by height.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "tools/flightgen/FlightRandom.h"

namespace qm {

// Every height here is geopotential (gpm above the geoid): the atmosphere is a function of it alone, and
// the flight converts its geometric heights at the sonde's latitude.
struct TAtmosphereParams {
    // The ICAO standard atmosphere by default: 15 °C and 1013.25 hPa at sea level, 6.5 K/km up to the
    // tropopause at 11000 gpm, above it the standard stratosphere (isothermal up to 20000 gpm, or 1000 gpm
    // above a higher tropopause, then +1, +2.8, 0, −2.8, −2 K/km).
    double seaLevelTemperature = 15.0;  // °C
    double seaLevelPressure = 1013.25;  // hPa
    double lapseRate = 6.5;             // K/km below the tropopause
    double tropopauseHeight = 11000.0;  // gpm
    double temperatureVariation = 0.6;  // K, rms of the seeded wiggles below the tropopause
    // A double tropopause: when this lies more than 3000 gpm above the first, the air is isothermal for
    // 2000 gpm above the first (so the first keeps its 2 km layer) and then cools at secondTropopauseLapse
    // up to this height, where the standard stratosphere begins. Negative: one tropopause.
    double secondTropopauseHeight = -1.0;  // gpm
    double secondTropopauseLapse = 4.0;    // K/km

    // Relative humidity over water, %: a moist boundary layer, a cloud layer near saturation, the free
    // troposphere, drying towards the tropopause, a dry stratosphere.
    double boundaryLayerTop = 1500.0;  // gpm above the ground
    double boundaryLayerHumidity = 80.0;
    double cloudBase = 3000.0;  // gpm above the ground
    double cloudTop = 4300.0;
    double cloudHumidity = 98.0;
    double troposphereHumidity = 45.0;
    double upperTroposphereHumidity = 20.0;  // just below the tropopause
    double stratosphereHumidity = 3.0;
    double humidityVariation = 5.0;  // %, rms of the seeded wiggles

    // Wind, directions in degrees the wind blows from: the surface wind, growing through the boundary
    // layer and veering to the jet, the jet centred near the tropopause, a stratospheric wind above.
    double surfaceWindSpeed = 3.0;  // m/s
    double surfaceWindDirection = 200.0;
    double jetSpeed = 50.0;
    double jetDirection = 270.0;
    double jetHeight = -1.0;   // gpm; negative: 1000 gpm below the tropopause
    double jetDepth = 2500.0;  // gpm, the jet's Gaussian half-depth (one standard deviation)
    double stratosphereWindSpeed = 12.0;
    double stratosphereWindDirection = 90.0;
    double windVariation = 1.5;  // m/s, rms of the seeded wiggles of each component

    // The plain ICAO standard atmosphere: dry, calm of wiggles (winds as above without them).
    static TAtmosphereParams Standard();
};

// The state of the air at one geopotential height.
struct TAirState {
    double temperature = 0;    // °C
    double pressure = 0;       // hPa
    double humidity = 0;       // % relative humidity over water
    double windSpeed = 0;      // m/s
    double windDirection = 0;  // degrees the wind blows from, [0, 360)
    double windNorth = 0;      // m/s, the air's northward motion
    double windEast = 0;       // m/s, the air's eastward motion
    double density = 0;        // kg/m³ of the moist air
};

// A band of sine waves in height with seeded amplitudes, wavelengths and phases, scaled so its rms over
// height is 1: smooth small-scale structure that stays the same wherever it is evaluated.
class THeightWaves {
  public:
    THeightWaves() = default;
    // Wavelengths are drawn evenly in logarithm between the two bounds (gpm).
    THeightWaves(TFlightRandom& rng, double minWavelength, double maxWavelength);
    double operator()(double height) const;

  private:
    static constexpr int kWaves = 5;
    std::array<double, kWaves> amplitude_{};
    std::array<double, kWaves> wavenumber_{};  // radians per gpm
    std::array<double, kWaves> phase_{};
};

// The atmosphere of one flight, seeded; immutable once made. Pressure integrates the hydrostatic equation
// over the air temperature from the sea-level pressure, on a 5 gpm grid from −1000 to 60000 gpm; the
// density (for the parachute) is that of the moist air.
class TSyntheticAtmosphere {
  public:
    // groundHeight: geopotential height of the station, where the boundary layer and cloud layer start.
    TSyntheticAtmosphere(const TAtmosphereParams& params, uint64_t seed, double groundHeight);

    TAirState At(double geopotentialHeight) const;
    double TemperatureAt(double geopotentialHeight) const;  // °C
    double HumidityAt(double geopotentialHeight) const;     // %
    double PressureAt(double geopotentialHeight) const;     // hPa
    // Geopotential height (gpm) where the pressure equals p (hPa), by bisection on the pressure profile.
    double HeightOfPressure(double p) const;
    const TAtmosphereParams& Params() const { return params_; }
    double GroundHeight() const { return groundHeight_; }
    double JetHeight() const;

    // The lowest and highest geopotential heights the pressure profile covers.
    static constexpr double kBottom = -1000.0;
    static constexpr double kTop = 60000.0;

  private:
    double StandardTemperature(double H) const;
    void WindAt(double H, double& north, double& east) const;

    TAtmosphereParams params_;
    double groundHeight_;
    THeightWaves temperatureWaves_, humidityWaves_, windNorthWaves_, windEastWaves_;
    std::vector<double> logPressure_;  // ln p at kBottom + i·kStep
    static constexpr double kStep = 5.0;
};

}  // namespace qm
