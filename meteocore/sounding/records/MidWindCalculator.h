// The layer mean-wind calculator's settings and results, and the small wind value records.
#pragma once

#include <cstdint>
#include <string_view>

namespace qm {

class TOptions;

// A wind as speed and direction.
struct TWindComplexvalue {
    double Speed = 0;
    double Direction = 0;
};

// A wind speed drawn as barbs.
struct TWindModel {
    uint8_t halfs = 0;      // half barbs
    uint8_t normals = 0;    // full barbs
    uint8_t triangles = 0;  // pennants
};

struct VectorDouble {
    double Value = 0;
    double Angle = 0;
};

// Settings of the calculator: section "Оператор/Инструменты/КСВ", group "Значения калькулятора".
inline constexpr std::string_view kMidWindSection = "Оператор/Инструменты/КСВ";
inline constexpr std::string_view kMidWindGroup = "Значения калькулятора";
inline constexpr std::string_view kMidWindBottomKey = "mwindcalc.DstBottomHeight";
inline constexpr std::string_view kMidWindTopKey = "mwindcalc.DstTopHeight";
inline constexpr std::string_view kMidWindStepKey = "mwindcalc.GraphicalBindingStep";
inline constexpr double kMidWindBottomDefault = 5000;
inline constexpr double kMidWindTopDefault = 10000;
inline constexpr double kMidWindStepDefault = 100;

// The mean wind of a layer: the layer the operator asked for, the layer actually covered and the results.
struct TMidWindCalculator {
    double DstBottomHeight = kMidWindBottomDefault;
    double DstTopHeight = kMidWindTopDefault;
    double CurrentBottomHeight = 0;
    double CurrentTopHeight = 0;
    TWindComplexvalue Calculated;
    TWindComplexvalue Calculated1;
    TWindComplexvalue Calculated2;
    double GraphicalBindingStep = kMidWindStepDefault;

    // Reads the three settings, each keeping its default when the key is absent.
    void LoadFromOptions(TOptions& options);
    void SaveToOptions(TOptions& options) const;
};

}  // namespace qm
