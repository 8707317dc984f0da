// The ground readings of the weather station, taken from the shared variables into the collector's
// ground values (the preparation form's "Авто приземные данные").
#pragma once

#include <cstdint>

namespace qm {

class TSharedVariablesManager;
class TMeteoDataCollector;

// Which readings were taken (bit per reading).
enum TGroundAutoField : uint32_t {
    gafTemperature = 1,
    gafHumidity = 2,
    gafPressure = 4,
    gafWindSpeed = 8,
    gafWindDirection = 16,
};

// Copies each reading that was written at least once into the collector's ground values: temperature
// (°C), humidity (%), pressure (hPa), wind speed (m/s) and direction (degrees, stored as radians).
// Returns the mask of the readings taken.
uint32_t ApplyAutoGroundData(TSharedVariablesManager& vars, TMeteoDataCollector& collector);

}  // namespace qm
