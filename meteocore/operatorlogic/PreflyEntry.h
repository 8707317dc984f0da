// What the operator enters before a launch, read from and written to the data collector and the options
// in the order the wizard saves it, and the in-place editing of single values.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "meteocore/operatorlogic/PreflyRules.h"

namespace qm {

class IPrompt;
class TMeteoDataCollector;
class TOptions;

// The line-in decoder's sonde type as the entry sees it.
class ISondeTypeAccess {
  public:
    virtual ~ISondeTypeAccess() = default;
    // The codes the decoder offers, in its order.
    virtual std::vector<int> ValidCodes() = 0;
    virtual int Current() = 0;
    // "" when set, else the decoder's refusal.
    virtual std::string Set(int code) = 0;
};

// Without a decoder: every known type, the option "decoder" holds the choice.
class TOptionsSondeTypeAccess final : public ISondeTypeAccess {
  public:
    explicit TOptionsSondeTypeAccess(TOptions& options) : o_(options) {}
    std::vector<int> ValidCodes() override;
    int Current() override;
    std::string Set(int code) override;

  private:
    TOptions& o_;
};

// Set when the wizard saved from its last page; the in-place editing may require it.
std::atomic<bool>& PreflyDataConfirmed();

// The wizard's fields as the operator sees them: numbers as texts, so a text that does not convert
// keeps the stored value.
struct TPreflyEntry {
    int sondeType = -1;
    std::string coefA, coefB, coefC;
    std::string serial, sensorSerial, date;
    std::string windSpeed, windDirection, temperature, humidity, pressure;  // m/s, degrees, °C, %, hPa
    std::string overcast;
    std::string horVisibility, weatherEvents, seaTemperature;
    std::string balloonManufacturer, balloonType, balloonShelter, fillingGas;  // item text or typed code
    std::string balloonWeight, gasVolume, trainLength;
    std::string observerId;
    std::string termNumber;
    bool repeatedLaunch = false;
    double groundHeight = 0;  // shown only
};

// The entry as stored now, numbers shown with `separator`. An empty stored observer identifier becomes
// "XXX" and is stored.
TPreflyEntry LoadPreflyEntry(TMeteoDataCollector& c, TOptions& o, ISondeTypeAccess& types, char separator);

// The surface values the entry would store (a text that does not convert keeps the stored value).
TSurfaceValues EntrySurfaceValues(TMeteoDataCollector& c, const TPreflyEntry& e);

enum class TPreflySaveOutcome { Saved, NotInPrepare, SurfaceRefused };

struct TPreflySaveResult {
    TPreflySaveOutcome outcome = TPreflySaveOutcome::Saved;
    std::string message;  // the operator's message when not saved
};

// Saves the entry as "ОК" does: only in preparation, only with surface values within the limits (checked
// whatever page shows), then the observer, launch data, counters, sonde type, calibration and surface
// values, the options file. `fromLastPage` sets the confirmed flag.
TPreflySaveResult SavePreflyEntry(TMeteoDataCollector& c, TOptions& o, ISondeTypeAccess& types,
                                  IPrompt& prompt, const TPreflyEntry& e, bool fromLastPage);

// The fields of the in-place editing on the preparation page, by their number.
enum TPreflyField : int {
    pfCoefA = 1,
    pfCoefB = 2,
    pfCoefC = 3,
    pfSerial = 4,
    pfDate = 5,
    pfSensorSerial = 6,
    pfPressure = 7,
    pfWindSpeed = 8,
    pfWindDirection = 9,
    pfTemperature = 10,
    pfHumidity = 11,
    pfOvercast = 12,
};

// "" when a click on the field may open its editor, else the message to show instead.
std::string InPlaceEditAllowed(TMeteoDataCollector& c, TOptions& o, int field, int sondeType);
// Whether the field is edited with "." typed as ",".
bool InPlaceFieldIsNumeric(int field);

struct TInPlaceResult {
    bool applied = false;  // false: the editor stays open (limits) or the text was refused
    std::string message;
};

// Enter in the in-place editor: converts, checks the limits (fields 7–11), stores, re-saves the preflight
// information and clears the collected data. A number that does not convert keeps the stored value.
TInPlaceResult ApplyInPlaceField(TMeteoDataCollector& c, int field, const std::string& text);
// The text the field shows now.
std::string InPlaceFieldText(TMeteoDataCollector& c, int field, char separator);

}  // namespace qm
