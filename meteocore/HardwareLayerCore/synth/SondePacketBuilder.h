// Building sonde packets of every type from a measurement: the inverse of the decoders' packet layouts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "meteocore/HardwareLayerCore/decoders/PacketConversion.h"
#include "meteocore/HardwareLayerCore/decoders/SondePackets.h"

namespace qm {

// What a sonde measures and sends in one second.
struct TSondeSample {
    double time = 0;            // seconds since the first sample of the flight
    double secondOfDayUtc = 0;  // the sonde's clock
    bool timeValid = true;
    int day = 1;  // day of the month (the dropsonde sends it)
    bool hasFix = true;
    double ecefX = 0, ecefY = 0, ecefZ = 0;     // m
    double speedX = 0, speedY = 0, speedZ = 0;  // m/s, ECEF
    double latitude = 0, longitude = 0;         // degrees
    double heightEllipsoid = 0;                 // m, on the ellipsoid of latlontoXYZ
    int satellites = 10;
    double temperature = 0;  // °C
    double humidity = 0;     // %
    double pressure = 0;     // hPa
    uint8_t accuracyXYZ = 3;
    uint8_t accuracyV = 5;
    bool endOfFlight = false;
};

// The additional parameter a packet of type 3 or 5 carries.
struct TSondeAddParam {
    uint8_t number = 0;  // 0: none
    std::array<uint8_t, 4> value{};
    static TSondeAddParam Single(uint8_t number, float v);
    static TSondeAddParam Number(uint8_t number, uint32_t v);
};

// The temperature sensor calibration the type 1–2 sondes need on the ground.
struct TSondeCalibration {
    double A = 0.0125;
    double B = 3450.0;
    double C = 0.5;
};

// A packet of `type` (bytes [0, type's length) of the result), its check word filled in. `counter` is
// the packet number of the Manchester types (7 bits).
std::array<uint8_t, kMaxSondePacketBytes> BuildSondePacket(uint8_t type, const TSondeSample& sample,
                                                           uint8_t counter, const TSondeAddParam& param,
                                                           const TSondeCalibration& calibration);
// The sensor resistance of types 1–2 that gives temperature T (°C) with the calibration.
double SensorResistanceFromTemperature(double T, const TSondeCalibration& calibration);
// The humidity sensor output word of types 1–2 for relative humidity RH (%) at temperature T (°C).
double SensorOutputFromHumidity(double RH, double T);

}  // namespace qm
