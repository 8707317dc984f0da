// The synthetic flight generator: a seeded sonde flight, its true profile and its decoded packets.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "meteocore/base/DateTime.h"
#include "meteocore/sounding/records/UniPacket.h"
#include "tools/flightgen/SyntheticAtmosphere.h"

namespace qm {

// Imperfections of a flight. The first two move the sonde itself (they are part of the true flight); the
// rest are what the receiver makes of it. `None()` gives a clean flight.
struct TFlightNoise {
    double turbulence = 0.5;  // m/s, rms of the vertical-speed turbulence (doubled in the boundary layer)
    double pendulumAmplitude = 1.5;  // m, the sonde's swing on its line below the balloon or parachute

    double gpsHorizontal = 2.0;        // m, rms of the slowly wandering position error, each horizontal axis
    double gpsVertical = 4.0;          // m, the same vertically
    double gpsCorrelationTime = 60.0;  // s, how long the wandering error takes to forget itself
    double gpsJitter = 0.3;            // m, white position noise on each axis on top
    double velocityNoise = 0.1;        // m/s, white noise on each Doppler velocity component
    bool satelliteVariation = true;    // the satellite count wanders within 6..12; off: 10 throughout
    double satelliteDropsPerHour = 3;  // spells of 4–5 satellites for 5–40 s, position error doubled
    double fixLossesPerHour = 1;       // spells of 2–8 s without a fix: no position (zero ECEF)
    double dropoutsPerHour = 4;        // telemetry gaps: seconds with no packet at all
    int maxDropoutSeconds = 20;        // each gap lasts 1..this many seconds

    double temperatureNoise = 0.1;  // K, white sensor noise
    double humidityNoise = 0.8;     // %, white sensor noise
    double pressureNoise = 0.3;     // hPa at 1000 hPa, in proportion to the pressure
    int temperatureSpikes = 2;      // single-sample outliers of 4–12 K
    int humiditySpikes = 2;         // single-sample outliers of 15–40 %
    int positionSpikes = 2;         // single-sample position jumps of 300–3000 m

    static TFlightNoise None();
};

// A parameter set that cannot make a flight (names the parameter and why).
class FlightParamsError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// Everything that makes a flight; the same parameters (seed included) make byte-identical packets.
// Heights are metres above the geoid unless a name says otherwise.
struct TFlightGenParams {
    uint64_t seed = 1;

    double stationLatitude = 55.75;   // degrees, north positive
    double stationLongitude = 37.62;  // degrees, east positive
    double stationHeight = 150.0;     // the launch site and the ground where the sonde lands
    // Height of the geoid above the ellipsoid (N, m); the workstation's geoid correction is −N. A function,
    // when set, gives it by position (latitude, longitude in degrees) instead.
    double geoidUndulation = 14.0;
    std::function<double(double lat, double lon)> geoidUndulationAt;

    TDateTime launchTimeUtc = DefaultLaunchTime();  // the release, UTC day count
    double groundSeconds = 90.0;      // samples on the ground before the release (none for a dropsonde)
    double maxDurationSeconds = 0.0;  // the recording stops after this long (0: at landing)
    double workstationUtcOffsetHours = 0.0;  // zone of the workstation's reception date-times

    bool dropsonde = false;  // released from an aircraft at dropHeight, falling under a parachute at once
    double dropHeight = 10000.0;
    double ascentRate = 5.0;             // m/s near the ground
    double ascentRateGrowth = 0.04;      // relative increase of the ascent rate per 10 km
    double burstHeight = 30000.0;        // requested burst height
    double burstHeightSpread = 150.0;    // m, rms of the actual burst about it (cut at 2.5 times this)
    double parachuteDescentRate = 5.5;   // m/s at sea-level density, growing as 1/sqrt(density)
    double dropsondeDescentRate = 11.0;  // the same for a dropsonde's parachute

    uint32_t frequencyHz = 403000000;
    bool pressureSensor = true;  // off: the sonde sends no pressure (0)

    TAtmosphereParams atmosphere;
    TFlightNoise noise;

    // 2024-03-20 11:15:00 UTC, a little before the 12 UTC observation term.
    static TDateTime DefaultLaunchTime();
};

enum class TFlightPhase : uint8_t { Ground, Ascent, Descent, Landed };

// The true state of the flight at one moment.
struct TFlightTruthState {
    double time = 0;    // seconds since the first sample
    TDateTime utc = 0;  // day count, UTC
    TFlightPhase phase = TFlightPhase::Ground;
    double latitude = 0;   // degrees
    double longitude = 0;  // degrees, −180 … 180
    double heightAboveGeoid = 0;
    double heightAboveEllipsoid = 0;  // on the ellipsoid of the workstation's navigation (latlontoXYZ)
    double geopotentialHeight = 0;    // gpm
    double pressure = 0;              // hPa
    double temperature = 0;           // °C
    double humidity = 0;              // % relative humidity over water
    double windSpeed = 0;             // m/s
    double windDirection = 0;         // degrees the wind blows from
    double windNorth = 0;             // m/s, the air's motion
    double windEast = 0;
    double velocityNorth = 0;  // m/s, the sonde's own motion (wind plus its swing; 0 on the ground)
    double velocityEast = 0;
    double velocityUp = 0;
};

// Moments of the flight, seconds since the first sample.
struct TFlightEvents {
    double launch = 0;
    double burst = 0;    // the highest point: the burst, or the release of a dropsonde
    double landing = 0;  // reaching the ground again
    double end = 0;      // the last sample of the recording
};

struct TFlightSpike {
    enum class Kind : uint8_t { Temperature, Humidity, Position };
    double time = 0;  // seconds since the first sample
    Kind kind = Kind::Temperature;
};

// A run of seconds [start, start + length) in which something is missing.
struct TFlightGap {
    double start = 0;
    double length = 0;
};

// One generated flight. The constructor simulates it (throwing FlightParamsError for unusable
// parameters); afterwards the object is immutable.
class TSyntheticFlight {
  public:
    explicit TSyntheticFlight(TFlightGenParams params);

    const TFlightGenParams& Params() const { return params_; }
    const TSyntheticAtmosphere& Atmosphere() const { return atmosphere_; }

    // The true state at any time, interpolated between whole seconds; held at the ends outside the flight.
    TFlightTruthState TruthAt(double time) const;
    // The true state at every whole second from the first sample to the landing.
    std::vector<TFlightTruthState> TruthPerSecond() const;
    TFlightEvents TrueEvents() const { return events_; }
    double TrueBurstHeight() const { return burstHeight_; }  // the highest point, above the geoid
    TDateTime DateTimeAt(double time) const;                 // UTC
    double GeoidUndulationAt(double lat, double lon) const;

    // The samples as the decoder delivers them, one a second with the gaps of Dropouts(): sonde clock in
    // `SRC.Time` and `SRC.SpecTime` (seconds of the UTC day, starting again from 0 after midnight),
    // positions and Doppler velocities in ECEF on the ellipsoid of latlontoXYZ, zero during fix losses.
    const std::vector<zpUniPacket>& Packets() const { return packets_; }
    const std::vector<TFlightSpike>& Spikes() const { return spikes_; }
    const std::vector<TFlightGap>& Dropouts() const { return dropouts_; }
    const std::vector<TFlightGap>& FixLosses() const { return fixLosses_; }

  private:
    // The flight at one whole second.
    struct TNode {
        TFlightPhase phase = TFlightPhase::Ground;
        double lat = 0, lon = 0, h = 0;  // with the swing
        double vn = 0, ve = 0, vu = 0;
    };

    static TFlightGenParams Validated(TFlightGenParams params);
    void Simulate();
    void MakePackets();
    TFlightTruthState StateFrom(double time, const TNode& node) const;

    TFlightGenParams params_;
    double groundGeopotential_;
    TSyntheticAtmosphere atmosphere_;
    double firstDay_ = 0;          // whole day of the first sample
    double firstSecondOfDay_ = 0;  // its second of that day (UTC)
    double burstHeight_ = 0;
    TFlightEvents events_;
    std::vector<TNode> nodes_;  // index = whole second since the first sample
    // The whole seconds and the exact moments of burst and landing, in time order, for TruthAt.
    std::vector<std::pair<double, TNode>> timeline_;
    std::vector<zpUniPacket> packets_;
    std::vector<TFlightSpike> spikes_;
    std::vector<TFlightGap> dropouts_;
    std::vector<TFlightGap> fixLosses_;
};

}  // namespace qm
