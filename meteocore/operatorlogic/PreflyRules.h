// The rules of the operator's preflight entry: numbers with either decimal mark, the surface limits in
// their order, the observer identifier, the leading-digit codes of the launch lists and the wizard's
// page skipping. Plain functions, reached by tests without a display.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "meteocore/sounding/records/OperatorPreflyLimits.h"

namespace qm {

inline constexpr std::string_view kPreflyMsgOnlyInPrepare = "Доступно только в режиме подготовки к пуску";
inline constexpr std::string_view kPreflyMsgSaveOnlyInPrepare =
    "Сохранение параметров доступно только в режиме подготовки к пуску";
inline constexpr std::string_view kPreflyMsgLockedInput =
    "Пожалуйста, сначала установите все параметры в окне ввода предполетных данных";
inline constexpr std::string_view kPreflyMsgCancelQuestion =
    "Закрыть окно предполетной подготовки без сохранения данных?";
inline constexpr std::string_view kPreflyMsgCancelCaption = "Отменить ввод?";
inline constexpr std::string_view kPreflyMsgNoParameters =
    "Данный тип зонда/источника данных не имеет настраиваемых параметров";

// Options of the entry.
inline constexpr std::string_view kOptObserverId = "fly:observer_id";
inline constexpr std::string_view kOptObserverIdList = "ObserverIDList";
inline constexpr std::string_view kObserverIdDefault = "XXX";
inline constexpr std::string_view kOptHorVisibility = "st:hor_vdist";
inline constexpr std::string_view kOptWeatherEvents = "st:forecevnt";
inline constexpr std::string_view kOptSeaTemperature = "st:seatemp";
inline constexpr double kSeaTemperatureMissing = 999;
inline constexpr std::string_view kOptBalloonManufacturer = "fly:BalloonManufacturer";
inline constexpr std::string_view kOptBalloonType = "fly:Typeofballoon";
inline constexpr std::string_view kOptBalloonWeight = "fly:BaloonWeight";
inline constexpr std::string_view kOptBalloonShelter = "fly:BalloonShelter";
inline constexpr std::string_view kOptGasInBalloon = "fly:GasInBaloon";
inline constexpr std::string_view kOptGasVolume = "fly:GasVolume";
inline constexpr std::string_view kOptTrainLength = "fly:trail_len";
inline constexpr std::string_view kOptDecoder = "decoder";
inline constexpr std::string_view kOptShowStationCoordsPage = "prefly.panel_station_coords";
inline constexpr std::string_view kOptPreflyShowForm = "prefly.showform";
inline constexpr std::string_view kOptPreflyLockInput = "prefly.lock_psinput";
inline constexpr std::string_view kOptShowOnscreenKeypad = "gui.ShowOnscreenKeypad";

// ---- numbers ----

// The value of an operator's number with "," or "." as decimal mark (spaces around allowed); empty when
// the whole text is not one number.
std::optional<double> ParseOperatorNumber(std::string_view text);
std::optional<int64_t> ParseOperatorInteger(std::string_view text);
// The text a numeric field keeps on leaving: the typed text with either mark shown as `separator` when it
// converts, else the text remembered on entering.
std::string LeaveNumericText(std::string_view remembered, std::string_view typed, char separator);
// "%.<decimals>f" with the given decimal mark.
std::string FormatOperatorNumber(double value, int decimals, char separator);

// ---- surface values ----

enum class TSurfaceField { Temperature, WindSpeed, WindDirection, Humidity, Pressure };

struct TSurfaceValues {
    double temperature = 0;    // °C
    double windSpeed = 0;      // m/s
    double windDirection = 0;  // degrees
    double humidity = 0;       // %
    double pressure = 0;       // hPa
};

// The refusal of one value ("" when min <= value <= max), with the limits in the message.
std::string CheckSurfaceValue(TSurfaceField field, double value, const TOperatorPreflyLimits& limits);
// The first refusal in the order temperature, speed, direction, humidity, pressure; "" when all pass.
std::string CheckSurfaceValues(const TSurfaceValues& v, const TOperatorPreflyLimits& limits);

// ---- observer identifier ----

inline constexpr size_t kObserverIdMaxLength = 4;
// Whether a typed character reaches the identifier box: Latin letters and backspace (8).
bool ObserverIdKeyAccepted(char32_t c);
// The identifier kept on leaving the box: Latin letters only, at most four.
std::string CleanObserverId(std::string_view text);
std::vector<std::string> SplitCommaText(std::string_view text);
std::string JoinCommaText(const std::vector<std::string>& items);
bool CommaTextContains(std::string_view list, std::string_view id);
// The list with id appended unless it is there already.
std::string CommaTextAdd(std::string_view list, std::string_view id);
// The list without id (every occurrence); an empty id changes nothing.
std::string CommaTextRemove(std::string_view list, std::string_view id);

// ---- leading-digit codes ----

// The decimal digits a text starts with, as a number; empty when it starts with none.
std::optional<int64_t> LeadingCode(std::string_view text);
// The code a chosen or typed item stores: its leading number, else the current value.
int64_t CodeOfItemText(std::string_view text, int64_t current);
// The index of the item whose leading number is code, -1 when none.
int FindCodeItem(std::span<const std::string_view> items, int64_t code);

inline constexpr std::string_view kBalloonManufacturerItems[] = {
    "0 Kaysam  ", "1 Totex  ", "2 KKS  ", "3 Guangzhou Shuangyi (China)  ", "4 ChemChina Zhuzhou (China)  ",
    "62 Другое"};
inline constexpr std::string_view kBalloonTypeItems[] = {"0 GP26  ",
                                                         "1 GP28  ",
                                                         "2 GP30  ",
                                                         "3 HM26  ",
                                                         "4 HM28  ",
                                                         "5 HM30  ",
                                                         "6 SV16  ",
                                                         "7 Totex TA type balloons  ",
                                                         "8 Totex TX type balloons  ",
                                                         "30 Другие  ",
                                                         " "};
inline constexpr std::string_view kBalloonShelterItems[] = {"0 High bay  ",
                                                            "1 Low bay  ",
                                                            "2 Balloon-inflated launch system (BILS)  ",
                                                            "3 Roof-top BILS  ",
                                                            "4 Automated unmanned sounding system  ",
                                                            "14 Другое  "};
inline constexpr int kBalloonShelterDefaultIndex = 5;
inline constexpr std::string_view kFillingGasItems[] = {"0 Водород  ", "1 Гелий", "2 Природный газ  ",
                                                        "14 Другое"};
inline constexpr int kFillingGasDefaultIndex = 1;

// ---- sonde types and wizard pages ----

struct TSondeTypeName {
    int code;
    std::string_view name;
};
inline constexpr TSondeTypeName kSondeTypeNames[] = {{0, "Tcp/Ip sonde"}, {1, "КЗР-Н1 U-blox"},
                                                     {2, "КЗР-Н1 Navis"}, {3, "КЗР-Н1 Кворван"},
                                                     {4, "Дропзонд"},     {5, "КЗР-Н1 Кворван(N)"}};
// The name of a type code (its low 7 bits); "" when unknown.
std::string_view SondeTypeName(int code);
// Whether the sonde type has calibration coefficients to enter (codes 1 and 2).
bool SondeTypeHasCoefficients(int code);

inline constexpr int kWizardPageCount = 5;
inline constexpr std::string_view kWizardPageCaptions[kWizardPageCount] = {
    "Параметры радиозонда", "Калибровочные коэффициенты", "Приземные данные", "Координаты мобильной станции",
    "Данные о выпуске"};
inline constexpr int kWizardSurfacePage = 2;

struct TWizardRules {
    int sondeType = -1;  // -1: none selected
    bool stationCoordsPage = false;
};

bool WizardPageShown(int page, const TWizardRules& rules);

struct TWizardNav {
    int page = 0;
    bool backEnabled = false;
    bool forwardEnabled = false;
    bool okEnabled = false;
};

// Showing page p going in direction d (+1, -1, 0): the page reached after skipping hidden ones and the
// buttons; empty while no sonde type is selected or when no shown page lies that way.
std::optional<TWizardNav> WizardShowPage(int p, int d, const TWizardRules& rules);

}  // namespace qm
