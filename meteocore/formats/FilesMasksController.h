// File-name masks `TFilesMasksController`: the "%tag%" table, one stored mask per format, and expansion.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "meteocore/base/DateTime.h"
#include "meteocore/formats/FormatController.h"

namespace qm {

class TMeteoDataRecords;
class TOptions;

// The mask of the monthly CLIMAT TEMP report when none is stored.
inline constexpr std::string_view kClimatMaskTypeName = "CLIMAT";
inline constexpr std::string_view kClimatDefaultMask = "CLIMATTEMP_%mm%-%yyyy%.CLIMAT";
// The option key of a mask is this + the type name (a format's ArchMaskOptionName or "CLIMAT").
inline constexpr std::string_view kMaskOptionPrefix = "arfnmsk$";

// A single file name inside a folder: not empty, not "." or "..", no "/" or "\", no control characters.
bool IsSafeFileName(std::string_view name);

// A mask that expanded to a name which would leave its folder (or name none).
class UnsafeFileNameError : public std::runtime_error {
  public:
    UnsafeFileNameError(const std::string& mask, const std::string& name);
    const std::string& name() const { return name_; }

  private:
    std::string name_;
};

// What a tag's value procedure reads: the mask's type name, the records (null for reports of no single
// flight), the parameters, and the release time the caller fixed when no records are given.
struct TMaskTagSource {
    std::string_view TypeName;
    TMeteoDataRecords* MDR = nullptr;
    const TMakeTelegrammParams* params = nullptr;
    std::optional<TDateTime> ReleaseTime;
};

using TMaskFormatGetTagValue =
    std::function<std::string(const TMaskTagSource& source, const std::string& Tag)>;

// One tag of the table.
struct TMaskFormatRecord {
    TMaskFormatGetTagValue FormatProc;
    std::string tag;    // the text between the percent signs
    std::string Text;   // what the mask constructor shows for it
    std::string Group;  // the constructor's category
};

struct TMaskFormatRecords {
    std::vector<TMaskFormatRecord> Items;
    int32_t Count() const { return static_cast<int32_t>(Items.size()); }
};

// Where the masks read their settings and the clock; every member may stay empty.
struct TFilesMasksEnv {
    TOptions* Options = nullptr;    // null: no store, every option at its default
    const IClock* Clock = nullptr;  // null: the system clock
    // The computer's current offset from UTC in minutes; null: the system zone now.
    std::function<int32_t()> ZoneOffsetMinutes;
};

class TFilesMasksController {
  public:
    // Fills the tag table.
    explicit TFilesMasksController(TFilesMasksEnv env = {});
    TFilesMasksController(const TFilesMasksController&) = delete;
    TFilesMasksController& operator=(const TFilesMasksController&) = delete;

    int32_t Count() const { return FmtRecs.Count(); }
    // A copy of the tag record; an empty record outside 0..Count-1.
    TMaskFormatRecord GetFmtItem(int32_t Index) const;

    // The stored mask ("arfnmsk$" + TypeName); when empty, the CLIMAT default or
    // "%dd%.%mm%.%yyyy%_%hh%-%nn%." + TypeName.
    std::string GetMask(std::string_view TypeName);
    void SetMask(std::string_view TypeName, std::string_view Mask);

    // Replaces each "%tag%" by its value, "%%" by "%"; an unknown tag gives its own name and a "%" that
    // is never closed is dropped. The result may hold any character (subjects, bodies, headings).
    std::string FormatMask(std::string_view TypeName, std::string_view Mask,
                           const TMakeTelegrammParams& params, TMeteoDataRecords* MDR);
    // The file name of the type's mask. Time tags take their time from the records; DateTime is the
    // release time only when MDR is null. Throws UnsafeFileNameError when the name would not be a single
    // file name inside its folder.
    std::string GetFileName(std::string_view TypeName, TDateTime DateTime, const TMakeTelegrammParams& params,
                            TMeteoDataRecords* MDR);

    // The UTC release time of a flight: its start (now when not started) less its zone offset (attribute
    // "gmt" as the records read it, else the computer's offset in whole hours) plus "tlg.gmt" hours.
    TDateTime ReleaseTime(TMeteoDataRecords* MDR);
    // The synoptic hour: minutes and below cleared, the next hour when the minutes exceed 20.
    static TDateTime MeteoTerm(TDateTime release);

  private:
    std::string expand(const TMaskTagSource& source, std::string_view Mask);
    std::string tagValue(const TMaskTagSource& source, const std::string& tag) const;
    TDateTime releaseOf(const TMaskTagSource& source);
    TOptions* options() const;
    TDateTime now() const;
    int32_t zoneOffsetMinutes() const;
    void add(std::string_view group, std::string_view tag, std::string_view text,
             TMaskFormatGetTagValue proc);

    // The value procedures, one per group.
    std::string meteoTermValue(const TMaskTagSource& source, const std::string& tag);
    static std::string specialCharValue(const TMaskTagSource& source, const std::string& tag);
    std::string stationValue(const TMaskTagSource& source, const std::string& tag);
    std::string releaseTimeValue(const TMaskTagSource& source, const std::string& tag);
    std::string bufrHeadingValue(const TMaskTagSource& source, const std::string& tag);

    TFilesMasksEnv env_;
    TMaskFormatRecords FmtRecs;
};

}  // namespace qm
