// The outputs of qmeteo-flightgen (truth CSV, packet dump, event report) and its command line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/flightgen/FlightGenerator.h"

namespace qm {

// The true profile, one row a second from the first sample to the landing, after the header line
// "time_s,height_m,pressure_hPa,temperature_C,humidity_pct,wind_speed_ms,wind_direction_deg": seconds since
// the first sample, height above the geoid, and the air there. A point is the decimal separator.
std::string TruthCsv(const TSyntheticFlight& flight);
inline constexpr const char* kTruthCsvHeader =
    "time_s,height_m,pressure_hPa,temperature_C,humidity_pct,wind_speed_ms,wind_direction_deg";

// The packets back to back, each as its 904-byte record (WriteUniPacket), nothing else.
std::vector<uint8_t> PacketDump(const TSyntheticFlight& flight);

// The event lines of the report: launch, burst, landing and end of recording, true times beside the
// ones a sounding processor detected when one ran.
std::string EventReport(const TSyntheticFlight& flight, const std::optional<TFlightEvents>& detected);

// The step that runs a generated flight through sounding processing and returns the events it detected;
// none yet, so the tool reports the true events alone.
using TFlightProcessor = std::function<std::optional<TFlightEvents>(const TSyntheticFlight&)>;

// The whole program: parses args (without the program name), generates, writes the files asked for, prints
// the report to out and problems to err. Returns the exit code: 0 done, 1 failure, 2 bad command line.
int RunFlightGen(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                 const TFlightProcessor& processor = {});

}  // namespace qm
