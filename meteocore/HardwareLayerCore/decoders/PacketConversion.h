// Conversion of one checked sonde packet into the shared measurement record, and its additional parameters.
#pragma once

#include <cstdint>
#include <span>

#include "meteocore/base/DateTime.h"
#include "meteocore/sounding/records/UniPacket.h"

namespace qm {

// What the conversion needs beyond the packet.
struct TSondeConvertContext {
    // The workstation zone's offset from UTC in hours, east positive: sonde clocks run on UTC.
    double utcOffsetHours = 0;
    // The temperature sensor's calibration of types 1–2; all three non-zero or no temperature is derived.
    double probeA = 0;
    double probeB = 0;
    double probeC = 0;
};

// The additional parameter numbers the sondes of types 3 and 5 send.
enum class TSondeParamKind : uint8_t {
    None = 0,
    CalibrationA = 1,
    CalibrationB = 2,
    CalibrationC = 3,
    Serial = 13,
    SensorNumber = 14,
    DateText = 15,
    SondeDate = 16,
};

struct TSondeParameter {
    TSondeParamKind Kind = TSondeParamKind::None;
    double Value = 0;        // the calibration constants
    uint32_t Number = 0;     // serial, sensor number, DDMMYY
    TDateTime DateTime = 0;  // the sonde date with the packet's local time of day
};

struct TConvertedSondePacket {
    zpUniPacket Puni;
    // The satellite count makes the position usable (and it is not the end-of-flight marker).
    bool PositionUsed = false;
    // Types 3 and 5 carry the end-of-flight decision; EndOfFlight is that decision.
    bool CarriesEndDecision = false;
    bool EndOfFlight = false;
    double SpecTime = 0;  // the packet's local seconds of the day, kept when the record is zeroed
    TSondeParameter Param;
};

// Converts a packet of `type` whose check has passed (exactly the type's length).
TConvertedSondePacket ConvertSondePacket(uint8_t type, std::span<const uint8_t> packet,
                                         const TSondeConvertContext& ctx);
// The sonde date of an additional parameter DDMMYY (years after 2017) at `secondsOfDay`; false for a date
// that does not exist.
bool SondeDateFromNumber(uint32_t ddmmyy, double secondsOfDay, TDateTime& out);
// Puts an additional parameter into the sonde identity; false when the parameter changes nothing there.
bool ApplySondeParameter(TProbeParams& probe, const TSondeParameter& param);
// A position is present when any ECEF coordinate is non-zero: southern and western positions have
// negative coordinates.
bool HasPosition(const zpUniPacket& packet);
// Temperature (°C) of the type 1–2 sensor from its resistance and the calibration A, B, C; NaN when it
// cannot be computed.
double SensorTemperatureFromResistance(double tempR, double A, double B, double C);
// Relative humidity (%) from the humidity sensor output word at temperature T (°C).
double HumidityFromSensorOutput(double uOut, double temperature);

}  // namespace qm
