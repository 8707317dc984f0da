// The texts the main window shows for the flight: the state widgets, the floor values, the flight time,
// the telemetry indicator and the satellite count, as plain functions the window and tests share.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "meteocore/sounding/records/UniPacket.h"

namespace qm {

// What the state widgets show for a collector state.
struct TStateView {
    bool Known = false;  // an unknown state changes only the label ("????????")
    std::string Label;
    bool ButtonVisible = false;
    std::string ButtonText;
    bool FlyTimeVisible = false;
    bool OptionsEnabled = false;
    bool PermitVisible = false;
};
TStateView StateViewOf(int32_t state);

// "hh-nn-ss" for 0 < t < 36000 s; empty otherwise (not shown).
std::string FlightTimeText(double seconds);

// Telemetry arrives while its newest packet is at most this old (days, about 1.56 s).
inline constexpr double kTelemetryFreshDays = 1.8e-5;
bool TelemetryFresh(double ageDays);
// "Не поступает 12.5 сек": the age in seconds (a day is 86 400 s).
std::string TelemetryAgeText(double ageDays);

// A satellite count the header shows green.
bool SatelliteCountGood(int32_t count);

// The floor's values of one packet.
struct TFloorTexts {
    std::string Latitude, Longitude, Height, Temperature, WindSpeed, Humidity, AscentRate, Pressure,
        SlantRange, Azimuth, Elevation, WindLayer;
};
// `layerSpeed`, `layerDirectionRad`: the mean wind of the 1 km layer below the packet.
TFloorTexts FloorTextsOf(const zpUniPacket& p, double layerSpeed, double layerDirectionRad);

// The vector mean wind of the samples within `layerM` metres below sample `top`: speed (m/s) and the
// direction it blows from (radians); zero without samples.
struct TMeanWindBelow {
    double Speed = 0;
    double DirectionRad = 0;
};
TMeanWindBelow MeanWindBelow(std::span<const zpUniPacket> samples, size_t top, double layerM);

// Receiver frequency "%.1f KHz" from Hz.
std::string ReceiverFrequencyText(int64_t hz);

}  // namespace qm
