// The main window's flight texts.
#include "meteocore/workflow/MainWindowTexts.h"

#include <fmt/format.h>

#include <cmath>
#include <numbers>

#include "meteocore/base/Numbers.h"
#include "meteocore/sounding/collector/MeteoDataCollector.h"

namespace qm {

namespace {

constexpr double kSecondsPerDay = 86400.0;
constexpr double kFlightTimeShownBelowS = 36000.0;
// The window's degree conversion keeps the short pi of the flight displays.
constexpr double kDisplayPi = 3.1415926;

// One decimal with the workstation's separator.
std::string Fixed1(double v) {
    // fmt always writes "." whatever the locale, so the workstation's separator is substituted
    // afterwards.
    std::string s = fmt::format("{:.1f}", v);
    const char sep = DecimalSeparator();
    if (sep != '.')
        for (char& c : s)
            if (c == '.') c = sep;
    return s;
}

}  // namespace

TStateView StateViewOf(int32_t state) {
    TStateView v;
    v.Known = true;
    switch (state) {
        case dcsPrepare:
            v.Label = "Подготовка";
            v.OptionsEnabled = true;
            v.PermitVisible = true;
            return v;
        // Fly and Falling break out to the shared ending below, which shows the button with its
        // finishing text and the flight time. Prepare and Completed return their own settings.
        case dcsFly:
            v.Label = "Полет";
            break;
        case dcsFalling:
            v.Label = "Падение";
            break;
        case dcsCompleted:
            v.Label = "Завершен";
            v.ButtonVisible = true;
            v.ButtonText = "Подготовка";
            v.FlyTimeVisible = true;
            return v;
        default:
            // A freshly built view is returned rather than `v`, so the Known set above does not
            // carry over to an unknown state.
            TStateView unknown;
            unknown.Label = "????????";
            return unknown;
    }
    v.ButtonVisible = true;
    v.ButtonText = "Завершить";
    v.FlyTimeVisible = true;
    return v;
}

std::string FlightTimeText(double seconds) {
    // The negated test also returns empty text for NaN. Only times strictly between 0 and 36000 s
    // (10 h) are shown.
    if (!(seconds > 0 && seconds < kFlightTimeShownBelowS)) return {};
    // The seconds are truncated: 3725.9 becomes 3725, shown as "01-02-05".
    const auto t = static_cast<int64_t>(seconds);
    return fmt::format("{:02d}-{:02d}-{:02d}", t / 3600, t / 60 % 60, t % 60);
}

bool TelemetryFresh(double ageDays) {
    return ageDays <= kTelemetryFreshDays;
}

std::string TelemetryAgeText(double ageDays) {
    // The age arrives in days and is shown in seconds: 0.0005 days gives "43.2" with a "."
    // separator.
    return "Не поступает " + Fixed1(ageDays * kSecondsPerDay) + " сек";
}

bool SatelliteCountGood(int32_t count) {
    return count >= 4 && count <= 60;
}

TFloorTexts FloorTextsOf(const zpUniPacket& p, double layerSpeed, double layerDirectionRad) {
    TFloorTexts f;
    f.Latitude = FormatLat(p.Latitude);
    f.Longitude = FormatLon(p.Longitude);
    f.Height = Fixed1(p.HeightCorrected) + " м";
    const double tRad = p.SRC.valTEMPgrad_radc, tSrc = p.SRC.valTEMPgrad_src;
    f.Temperature = Fixed1(tRad) + "°C (" + Fixed1(tSrc) + "°C)";
    f.WindSpeed = Fixed1(p.Vwind) + " м/с";
    f.Humidity = Fixed1(p.SRC.valHUMpers_src) + "%";
    f.AscentRate = Fixed1(p.Vup) + " м/с";
    f.Pressure = Fixed1(p.valPressure) + " гПа";
    f.SlantRange = Fixed1(p.pdDownRange) + " м";
    f.Azimuth = FormatAngle(true, p.pdazimuth);
    f.Elevation = FormatAngle(false, p.pdElevationAngle);
    f.WindLayer =
        Fixed1(layerSpeed) + " м/с, " + fmt::format("{:.0f}°", layerDirectionRad * 180.0 / kDisplayPi);
    return f;
}

TMeanWindBelow MeanWindBelow(std::span<const zpUniPacket> samples, size_t top, double layerM) {
    if (top >= samples.size()) return {};
    const double topHeight = samples[top].HeightCorrected;
    double north = 0, east = 0;
    int n = 0;
    // This counts i down from top to 0 inclusive without wrapping the unsigned index.
    for (size_t i = top + 1; i-- > 0;) {
        const double h = samples[i].HeightCorrected;
        // The walk stops at the first sample lying more than layerM below the top one, so samples
        // before it are not visited even if they are higher. With a negative layerM even the top
        // sample breaks, and n stays 0.
        if (topHeight - h > layerM) break;
        north += samples[i].Vnorth;
        east += samples[i].Veast;
        ++n;
    }
    if (n == 0) return {};
    north /= n;
    east /= n;
    TMeanWindBelow w;
    w.Speed = std::hypot(north, east);
    // The wind's own motion points downwind; it blows from the opposite direction.
    double from = std::atan2(-east, -north);
    // atan2's range (-pi, pi] is mapped to [0, 2pi).
    if (from < 0) from += 2 * std::numbers::pi;
    w.DirectionRad = from;
    return w;
}

std::string ReceiverFrequencyText(int64_t hz) {
    // 1234567 Hz is shown as "1234.6 KHz" with a "." separator.
    return Fixed1(static_cast<double>(hz) / 1000.0) + " KHz";
}

}  // namespace qm
