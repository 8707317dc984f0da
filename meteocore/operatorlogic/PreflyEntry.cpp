// Loading and saving the operator's preflight entry, and the in-place editing of single values.
#include "meteocore/operatorlogic/PreflyEntry.h"

#include <cmath>

#include "meteocore/config/Options.h"
#include "meteocore/runtime/Prompt.h"
#include "meteocore/sounding/collector/MeteoDataCollector.h"
#include "meteocore/sounding/records/MeteoDataRecords.h"

namespace qm {

namespace {

// The ground wind direction is given to the collector in radians with this π.
constexpr double kDirectionPi = 3.1415926;
// Limits for the probe's serials and date, counted in UTF-16 units as CutUtf8 counts them.
constexpr size_t kSerialUnits = 15;
constexpr size_t kDateUnits = 31;

double NumberOr(const std::string& text, double current) {
    // Text the operator parser does not accept leaves the current value, so a bad field changes
    // nothing.
    return ParseOperatorNumber(text).value_or(current);
}

std::string Fmt(double v, int decimals, char sep) {
    return FormatOperatorNumber(v, decimals, sep);
}

// The first `units` characters of a UTF-8 text, counted as the UTF-16 field counts them.
std::string CutUtf8(const std::string& s, size_t units) {
    size_t count = 0, i = 0;
    while (i < s.size()) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        // The lead byte sets the sequence length: below 0x80 one byte, 110xxxxx two, 1110xxxx
        // three, anything else four; only four-byte characters take two UTF-16 units. Example:
        // with units 1, "Жx" gives "Ж", and a lone four-byte character gives an empty text. The
        // cut falls between whole sequences, and min keeps a final sequence that runs past the end
        // from reaching beyond the text.
        const size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : 4;
        const size_t need = len == 4 ? 2 : 1;
        if (count + need > units) break;
        count += need;
        i += len;
    }
    return s.substr(0, std::min(i, s.size()));
}

std::string CodeText(TOptions& o, std::string_view key, std::span<const std::string_view> items,
                     int fallbackIndex) {
    // The stored code, or when the store lacks the key the leading code of the fallback item (0
    // with a negative index); a code matching no item is shown as its bare number, e.g. "7".
    const int64_t code =
        o.Getinteger(key, fallbackIndex >= 0 ? LeadingCode(items[fallbackIndex]).value_or(0) : 0);
    const int index = FindCodeItem(items, code);
    return index >= 0 ? std::string(items[index]) : std::to_string(code);
}

std::string OvercastOf(TMeteoDataCollector& c) {
    // The cloud code is read and written under the records' lock.
    TMeteoDataRecordsLock lock(c.Data);
    return c.Data.Overcast;
}

void SetOvercast(TMeteoDataCollector& c, const std::string& text) {
    TMeteoDataRecordsLock lock(c.Data);
    // Cut to one unit less than kOvercastUnits.
    c.Data.Overcast = CutUtf8(text, kOvercastUnits - 1);
}

}  // namespace

std::vector<int> TOptionsSondeTypeAccess::ValidCodes() {
    // Every code of kSondeTypeNames, in table order.
    std::vector<int> codes;
    for (const TSondeTypeName& t : kSondeTypeNames) codes.push_back(t.code);
    return codes;
}

int TOptionsSondeTypeAccess::Current() {
    return static_cast<int>(o_.getint(kOptDecoder));
}

std::string TOptionsSondeTypeAccess::Set(int code) {
    // Writes the decoder option and always reports no error.
    o_.setint(kOptDecoder, code);
    return {};
}

std::atomic<bool>& PreflyDataConfirmed() {
    // One flag for the whole process, set by a save from the last page and read by
    // InPlaceEditAllowed when input locking is on.
    static std::atomic<bool> confirmed{false};
    return confirmed;
}

TPreflyEntry LoadPreflyEntry(TMeteoDataCollector& c, TOptions& o, ISondeTypeAccess& types, char sep) {
    TPreflyEntry e;
    const std::vector<int> codes = types.ValidCodes();
    const int current = types.Current();
    // The current type is kept only when it is among the valid codes; otherwise sondeType keeps
    // its default.
    for (const int code : codes)
        if (code == current) e.sondeType = current;
    const TProbeParams probe = c.GetProbe();
    // Coefficients get six decimals, weight and volume three, the other numbers one, each with the
    // caller's separator.
    e.coefA = Fmt(probe.A, 6, sep);
    e.coefB = Fmt(probe.B, 6, sep);
    e.coefC = Fmt(probe.C, 6, sep);
    e.serial = probe.GetSerial();
    e.sensorSerial = probe.GetSensorSerial();
    e.date = probe.GetDate();
    const zpUniPStationRec st = c.GetStationpuni();
    e.windSpeed = Fmt(st.Vwind, 1, sep);
    e.windDirection = Fmt(st.VaGrad, 1, sep);
    e.temperature = Fmt(st.valTEMPgrad_radc, 1, sep);
    e.humidity = Fmt(st.filtHUMpers, 1, sep);
    e.pressure = Fmt(st.valPressure, 1, sep);
    e.overcast = OvercastOf(c);
    e.horVisibility = o.getstr(kOptHorVisibility);
    e.weatherEvents = o.getstr(kOptWeatherEvents);
    e.seaTemperature = Fmt(o.getflodef(kOptSeaTemperature, kSeaTemperatureMissing), 1, sep);
    e.balloonManufacturer = CodeText(o, kOptBalloonManufacturer, kBalloonManufacturerItems, 0);
    e.balloonType = CodeText(o, kOptBalloonType, kBalloonTypeItems, 0);
    e.balloonShelter = CodeText(o, kOptBalloonShelter, kBalloonShelterItems, kBalloonShelterDefaultIndex);
    e.fillingGas = CodeText(o, kOptGasInBalloon, kFillingGasItems, kFillingGasDefaultIndex);
    e.balloonWeight = Fmt(o.getflo(kOptBalloonWeight), 3, sep);
    e.gasVolume = Fmt(o.getflo(kOptGasVolume), 3, sep);
    e.trainLength = Fmt(o.getflo(kOptTrainLength), 1, sep);
    e.observerId = o.getstr(kOptObserverId);
    // Loading has a side effect: an empty observer id is replaced by the default and written back
    // to the options.
    if (e.observerId.empty()) {
        e.observerId = std::string(kObserverIdDefault);
        o.setstr(kOptObserverId, e.observerId);
    }
    e.termNumber = std::to_string(c.FlyCntr.MeteoDateCounter);
    // A retry counter above 1 marks a repeated launch; saving writes back 2 for it and 1
    // otherwise.
    e.repeatedLaunch = c.FlyCntr.MeteoRetryCounter > 1;
    e.groundHeight = c.Data.AttrGet_OngroundInfoHeight();
    return e;
}

// Each surface field as typed, or the station's current value when the text does not parse.
TSurfaceValues EntrySurfaceValues(TMeteoDataCollector& c, const TPreflyEntry& e) {
    const zpUniPStationRec st = c.GetStationpuni();
    TSurfaceValues v;
    v.temperature = NumberOr(e.temperature, st.valTEMPgrad_radc);
    v.windSpeed = NumberOr(e.windSpeed, st.Vwind);
    v.windDirection = NumberOr(e.windDirection, st.VaGrad);
    v.humidity = NumberOr(e.humidity, st.filtHUMpers);
    v.pressure = NumberOr(e.pressure, st.valPressure);
    return v;
}

TPreflySaveResult SavePreflyEntry(TMeteoDataCollector& c, TOptions& o, ISondeTypeAccess& types,
                                  IPrompt& prompt, const TPreflyEntry& e, bool fromLastPage) {
    // Nothing is stored outside preparation or when a surface value is refused, since both checks
    // come before the first write.
    if (c.GetState() != dcsPrepare)
        return {TPreflySaveOutcome::NotInPrepare, std::string(kPreflyMsgSaveOnlyInPrepare)};
    // "ОК" is enabled only on the last page, so the check the surface page would make on "ОК" is made
    // here for every page: values outside the limits are never stored.
    const TSurfaceValues surface = EntrySurfaceValues(c, e);
    if (std::string m = CheckSurfaceValues(surface, c.prefly); !m.empty())
        return {TPreflySaveOutcome::SurfaceRefused, std::move(m)};
    // Only a save from the last page that has passed both checks confirms the entry for in-place
    // editing.
    if (fromLastPage) PreflyDataConfirmed().store(true);

    // 1. observer
    const std::string id = CleanObserverId(e.observerId);
    const std::string list = o.getstr(kOptObserverIdList);
    // The operator is asked only for a nonempty id missing from the quick list; declining still
    // stores the id.
    if (!id.empty() && !CommaTextContains(list, id) &&
        prompt.Confirm("Идентификатор наблюдателя " + id +
                           " отсутствует в списке быстрого выбора. Добавить идентификатор в список быстрого "
                           "выбора?",
                       "Вопрос"))
        o.setstr(kOptObserverIdList, CommaTextAdd(list, id));
    o.setstr(kOptObserverId, id);

    // 2. launch quantities
    o.setflo(kOptTrainLength, NumberOr(e.trainLength, o.getflo(kOptTrainLength)));
    o.setflo(kOptGasVolume, NumberOr(e.gasVolume, o.getflo(kOptGasVolume)));
    o.setflo(kOptBalloonWeight, NumberOr(e.balloonWeight, o.getflo(kOptBalloonWeight)));
    o.setflo(kOptSeaTemperature,
             NumberOr(e.seaTemperature, o.getflodef(kOptSeaTemperature, kSeaTemperatureMissing)));

    // 3. launch codes
    const std::pair<std::string_view, const std::string*> codes[] = {
        {kOptBalloonManufacturer, &e.balloonManufacturer},
        {kOptBalloonType, &e.balloonType},
        {kOptBalloonShelter, &e.balloonShelter},
        {kOptGasInBalloon, &e.fillingGas}};
    // Each code is looked up from its item text, with the stored code as the fallback.
    for (const auto& [key, text] : codes) o.setint(key, CodeOfItemText(*text, o.getint(key)));

    // 4. counters
    if (const auto term = ParseOperatorInteger(e.termNumber))
        c.FlyCntr.MeteoDateCounter = static_cast<int32_t>(*term);
    c.FlyCntr.MeteoRetryCounter = e.repeatedLaunch ? 2 : 1;

    // 5. sonde type
    int type = e.sondeType;
    // No type chosen: the first valid code, or 0 when there is none.
    if (type < 0) {
        const std::vector<int> valid = types.ValidCodes();
        type = valid.empty() ? 0 : valid.front();
    }
    o.setint(kOptDecoder, type);
    types.Set(type);

    // 6. calibration
    TProbeParams probe = c.GetProbe();
    probe.A = NumberOr(e.coefA, probe.A);
    probe.B = NumberOr(e.coefB, probe.B);
    probe.C = NumberOr(e.coefC, probe.C);
    // Longer serials and dates are cut between characters, never inside one.
    probe.SetSerial(CutUtf8(e.serial, kSerialUnits));
    probe.SetSensorSerial(CutUtf8(e.sensorSerial, kSerialUnits));
    probe.SetDate(CutUtf8(e.date, kDateUnits));

    // 7. surface values
    c.SetOnEarthWindSpeed(surface.windSpeed);
    // Degrees to radians with the rounded π: 90° gives 1.5707963.
    c.SetOnEarthWindDirection(surface.windDirection * kDirectionPi / 180.0);
    c.SetOnEarthTemperature(surface.temperature);
    c.SetOnEarthPressure(surface.pressure);
    c.SetOnEarthHumidity(surface.humidity);
    SetOvercast(c, e.overcast);

    // 8. store
    c.SetProbe(probe);
    o.setstr(kOptHorVisibility, e.horVisibility);
    o.setstr(kOptWeatherEvents, e.weatherEvents);
    // The preflight info and attributes go to the options before ClearData so that the reload
    // after it brings them back; clearing first would lose them.
    c.OptionsResavePreFlyInfo();
    c.SaveAttsToOptions();
    c.ClearData(true);
    // Clearing empties the cloud code and the attributes; they were just written to the options.
    c.OptionsReload();
    o.Resaveoptions();
    return {};
}

std::string InPlaceEditAllowed(TMeteoDataCollector& c, TOptions& o, int field, int sondeType) {
    // Checks run in order: state, input lock, then coefficient fields of a type without
    // coefficients, which give "-"; an empty text means editable.
    if (c.GetState() != dcsPrepare) return std::string(kPreflyMsgOnlyInPrepare);
    if (o.getBoolean(kOptPreflyLockInput) && !PreflyDataConfirmed().load())
        return std::string(kPreflyMsgLockedInput);
    if (field >= pfCoefA && field <= pfCoefC && !SondeTypeHasCoefficients(sondeType)) return "-";
    return {};
}

bool InPlaceFieldIsNumeric(int field) {
    // Relies on the coefficient fields and the surface fields each forming a contiguous range of
    // pf values.
    return (field >= pfCoefA && field <= pfCoefC) || (field >= pfPressure && field <= pfHumidity);
}

// Same formats as LoadPreflyEntry; an unknown field gives an empty text.
std::string InPlaceFieldText(TMeteoDataCollector& c, int field, char sep) {
    const TProbeParams probe = c.GetProbe();
    const zpUniPStationRec st = c.GetStationpuni();
    switch (field) {
        case pfCoefA:
            return Fmt(probe.A, 6, sep);
        case pfCoefB:
            return Fmt(probe.B, 6, sep);
        case pfCoefC:
            return Fmt(probe.C, 6, sep);
        case pfSerial:
            return probe.GetSerial();
        case pfDate:
            return probe.GetDate();
        case pfSensorSerial:
            return probe.GetSensorSerial();
        case pfPressure:
            return Fmt(st.valPressure, 1, sep);
        case pfWindSpeed:
            return Fmt(st.Vwind, 1, sep);
        case pfWindDirection:
            return Fmt(st.VaGrad, 1, sep);
        case pfTemperature:
            return Fmt(st.valTEMPgrad_radc, 1, sep);
        case pfHumidity:
            return Fmt(st.filtHUMpers, 1, sep);
        case pfOvercast:
            return OvercastOf(c);
        default:
            return {};
    }
}

TInPlaceResult ApplyInPlaceField(TMeteoDataCollector& c, int field, const std::string& text) {
    if (c.GetState() != dcsPrepare) return {false, std::string(kPreflyMsgOnlyInPrepare)};
    // Probe edits go into this copy, which is written back below whichever field changed.
    TProbeParams probe = c.GetProbe();
    const zpUniPStationRec st = c.GetStationpuni();
    // Each surface field pairs its current value, the fallback for unparsable text, with the
    // setter that stores it.
    struct Surface {
        int field;
        TSurfaceField which;
        double current;
        void (*store)(TMeteoDataCollector&, double);
    };
    const Surface surface[] = {
        {pfPressure, TSurfaceField::Pressure, st.valPressure,
         [](TMeteoDataCollector& m, double v) { m.SetOnEarthPressure(v); }},
        {pfWindSpeed, TSurfaceField::WindSpeed, st.Vwind,
         [](TMeteoDataCollector& m, double v) { m.SetOnEarthWindSpeed(v); }},
        {pfWindDirection, TSurfaceField::WindDirection, st.VaGrad,
         [](TMeteoDataCollector& m, double v) { m.SetOnEarthWindDirection(v * kDirectionPi / 180.0); }},
        {pfTemperature, TSurfaceField::Temperature, st.valTEMPgrad_radc,
         [](TMeteoDataCollector& m, double v) { m.SetOnEarthTemperature(v); }},
        {pfHumidity, TSurfaceField::Humidity, st.filtHUMpers,
         [](TMeteoDataCollector& m, double v) { m.SetOnEarthHumidity(v); }},
    };
    switch (field) {
        case pfCoefA:
            probe.A = NumberOr(text, probe.A);
            break;
        case pfCoefB:
            probe.B = NumberOr(text, probe.B);
            break;
        case pfCoefC:
            probe.C = NumberOr(text, probe.C);
            break;
        case pfSerial:
            probe.SetSerial(CutUtf8(text, kSerialUnits));
            break;
        case pfDate:
            probe.SetDate(CutUtf8(text, kDateUnits));
            break;
        case pfSensorSerial:
            probe.SetSensorSerial(CutUtf8(text, kSerialUnits));
            break;
        case pfOvercast:
            SetOvercast(c, text);
            break;
        default: {
            bool found = false;
            // A refused value returns its message before anything is stored or the samples
            // cleared.
            for (const Surface& s : surface) {
                if (s.field != field) continue;
                found = true;
                const double v = NumberOr(text, s.current);
                if (std::string m = CheckSurfaceValue(s.which, v, c.prefly); !m.empty())
                    return {false, std::move(m)};
                s.store(c, v);
            }
            // An unknown field is refused with no message.
            if (!found) return {false, {}};
        }
    }
    c.SetProbe(probe);
    c.OptionsResavePreFlyInfo();
    // Read after the edit, so a new cloud code survives the clear below.
    const std::string overcast = OvercastOf(c);
    // Only the samples are cleared here, where the full save passes true.
    c.ClearData(false);
    // Clearing the samples empties the cloud code too: it belongs to the flight being prepared.
    SetOvercast(c, overcast);
    return {true, {}};
}

}  // namespace qm
