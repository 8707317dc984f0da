// The weather station's shared readings copied into the collector's ground values.
#include "meteocore/sounding/collector/GroundAutoData.h"

#include "meteocore/config/SharedVariablesManager.h"
#include "meteocore/sounding/collector/MeteoDataCollector.h"
#include "meteocore/sounding/math/MathConstants.h"

namespace qm {

// A reading counts as present when its update time is non-zero, meaning it was written at least
// once; only then is its value applied and its bit set. If only pressure and wind speed were ever
// written, the result is 4 | 8 = 12.
uint32_t ApplyAutoGroundData(TSharedVariablesManager& vars, TMeteoDataCollector& collector) {
    uint32_t taken = 0;
    auto take = [&](std::string_view name, uint32_t bit, auto&& apply) {
        if (vars.GetVarUpdTime(name) == 0) return;
        apply(vars.GetVarValueTyped__Double(name));
        taken |= bit;
    };
    take(kSharedGroundTemperature, gafTemperature, [&](double v) { collector.SetOnEarthTemperature(v); });
    take(kSharedGroundHumidity, gafHumidity, [&](double v) { collector.SetOnEarthHumidity(v); });
    take(kSharedGroundPressure, gafPressure, [&](double v) { collector.SetOnEarthPressure(v); });
    take(kSharedGroundWindSpeed, gafWindSpeed, [&](double v) { collector.SetOnEarthWindSpeed(v); });
    // The station gives the direction in degrees, and the setter stores radians, so the value is
    // multiplied by kPi7 / 180 on the way in.
    take(kSharedGroundWindDirection, gafWindDirection,
         [&](double v) { collector.SetOnEarthWindDirection(v * kPi7 / 180.0); });
    return taken;
}

}  // namespace qm
