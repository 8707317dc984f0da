// The station settings of a generated flight, as the operator enters them before the launch.
#pragma once

namespace qm {

class TOptions;
class TSyntheticFlight;

// Sets the station options of the flight's launch site (ECEF, latitude, longitude and height on the
// navigation's ellipsoid), the ground observation (pressure for a balloon sonde, temperature, humidity,
// wind), the end of the flight at "flyend.height" and the flight type.
void ApplyFlightStationOptions(TOptions& options, const TSyntheticFlight& flight);

}  // namespace qm
