// The plausibility limits of the operator's preflight entries.
#pragma once

#include <string_view>

namespace qm {

class TOptions;

// Settings of the limits: section "Оператор/Ограничения", group "Ввод предполетных значений".
inline constexpr std::string_view kPreflyLimitsSection = "Оператор/Ограничения";
inline constexpr std::string_view kPreflyLimitsGroup = "Ввод предполетных значений";

struct TOperatorPreflyLimits {
    double temp_min = -55;
    double temp_max = 55;
    double hum_min = 0;
    double hum_max = 99;
    double spd_min = 0;
    double spd_max = 30;
    double dir_min = 0;
    double dir_max = 360;
    double pressure_min = 900;
    double pressure_max = 1100;

    // Reads every limit from its option ("oper.preflylimit.temp.min", ...), keeping the default of a
    // limit whose key is absent.
    void LoadFromOptions(TOptions& options);
    void SaveToOptions(TOptions& options) const;
};

// One limit's option key and where the limits record keeps it.
struct TPreflyLimitOption {
    std::string_view key;
    double TOperatorPreflyLimits::*field;
};

inline constexpr TPreflyLimitOption kPreflyLimitOptions[] = {
    {"oper.preflylimit.temp.min", &TOperatorPreflyLimits::temp_min},
    {"oper.preflylimit.temp.max", &TOperatorPreflyLimits::temp_max},
    {"oper.preflylimit.hum.min", &TOperatorPreflyLimits::hum_min},
    {"oper.preflylimit.hum.max", &TOperatorPreflyLimits::hum_max},
    {"oper.preflylimit.spd.min", &TOperatorPreflyLimits::spd_min},
    {"oper.preflylimit.spd.max", &TOperatorPreflyLimits::spd_max},
    {"oper.preflylimit.dir.min", &TOperatorPreflyLimits::dir_min},
    {"oper.preflylimit.dir.max", &TOperatorPreflyLimits::dir_max},
    {"oper.preflylimit.press.min", &TOperatorPreflyLimits::pressure_min},
    {"oper.preflylimit.press.max", &TOperatorPreflyLimits::pressure_max},
};

}  // namespace qm
