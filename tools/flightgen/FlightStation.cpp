// The station settings of a generated flight.
#include "tools/flightgen/FlightStation.h"

#include <numbers>

#include "meteocore/config/Options.h"
#include "meteocore/sounding/collector/CollectorSettings.h"
#include "meteocore/sounding/collector/MeteoDataCollector.h"
#include "meteocore/sounding/math/MathConstants.h"
#include "meteocore/sounding/math/Mathematics.h"
#include "tools/flightgen/FlightGenerator.h"

namespace qm {

// Writes the launch site and the true state at the first sample into the options, as the operator
// would enter them before the launch.
void ApplyFlightStationOptions(TOptions& options, const TSyntheticFlight& flight) {
    const TFlightGenParams& p = flight.Params();
    const double n = flight.GeoidUndulationAt(p.stationLatitude, p.stationLongitude);
    // N is added so the geoid height becomes the height on the navigation's ellipsoid; for
    // example, 150 m above the geoid with N = 14 gives 164 m, used for both the ECEF point and
    // "station.height".
    const TEcefPoint e = latlontoXYZ(p.stationHeight + n, p.stationLongitude, p.stationLatitude);
    options.setflo("station.ecef_x", e.X);
    options.setflo("station.ecef_y", e.Y);
    options.setflo("station.ecef_z", e.Z);
    options.setflo("station.lat", p.stationLatitude);
    options.setflo("station.lon", p.stationLongitude);
    options.setflo("station.height", p.stationHeight + n);
    // The state at time 0, the first sample, supplies the ground observation.
    const TFlightTruthState g = flight.TruthAt(0);
    // A dropsonde has no ground observation of pressure at its release.
    if (!p.dropsonde) options.setflo(kOptGroundPressure, g.pressure);
    options.setflo(kOptGroundTemperature, g.temperature);
    options.setflo(kOptGroundHumidity, g.humidity);
    options.setflo(kOptGroundWindSpeed, g.windSpeed);
    // The truth gives the direction in degrees, but this option takes radians.
    options.setflo(kOptGroundWindDirection, g.windDirection * kDegToRad);
    options.setint(kOptFlyEndType, kFlyEndAtHeight);
    options.setint("fly.type", p.dropsonde ? sftDropSonde : sftBaloonSonde);
}

}  // namespace qm
