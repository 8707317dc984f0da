// The file-name mask tags, their values from the flight, the station and the clock, and mask expansion.
#include "meteocore/formats/FilesMasksController.h"

#include <ctime>
#include <exception>
#include <optional>

#include "meteocore/base/Paths.h"
#include "meteocore/config/Options.h"
#include "meteocore/sounding/records/MeteoDataRecords.h"

namespace qm {
namespace {

// "%dd%.%mm%.%yyyy%_%hh%-%nn%." + the type name when no mask is stored.
constexpr std::string_view kDefaultMaskStem = "%dd%.%mm%.%yyyy%_%hh%-%nn%.";
// Read by the "statid" tag; the default stands when no options store is attached or the key is
// absent from it.
constexpr std::string_view kOptStationSynIndex = "station.synindex";
constexpr std::string_view kDefaultStationSynIndex = "12346";
// The heading key chosen when the parameters ask for telegrams below 100 hPa only;
// kOptBufrHeadingFull otherwise.
constexpr std::string_view kOptBufrHeading100hPa = "bufr.hdr.T1T2A1A2ii.1";
constexpr std::string_view kOptBufrHeadingFull = "bufr.hdr.T1T2A1A2ii.2";
// The key the "CCCC" tag reads, whatever the parameters say.
constexpr std::string_view kOptBufrCentre = "bufr.hdr.cccc";

// The group names are the categories the mask constructor shows and go into
// TMaskFormatRecord::Group unchanged.
constexpr std::string_view kGroupMeteoTerm = "Метео срок";
constexpr std::string_view kGroupSpecial = "Спецсимволы";
constexpr std::string_view kGroupStation = "Аттрибуты станции";
constexpr std::string_view kGroupRelease = "Время выпуска факт";
constexpr std::string_view kGroupBufr = "BUFR";

// The meteo term tags and the date-time pattern each one formats.
struct TermTag {
    std::string_view tag;
    std::string_view pattern;
    std::string_view text;
};
// Each tag here turns the synoptic hour from MeteoTerm into text with its pattern, so the minutes
// and seconds tags always give "00".
constexpr TermTag kTermTags[] = {
    {"mtime.hh", "hh", "Час метео срока (2 разряда)"},
    {"mtime.mm", "nn", "Минуты метео срока (2 разряда)"},
    {"mtime.ss", "ss", "Секунды метео срока (2 разряда)"},
};

struct SpecialTag {
    std::string_view tag;
    char value;
    std::string_view text;
};
// The special tags insert a single control byte into the expanded text, so masks for message
// bodies and headings can carry framing characters.
constexpr SpecialTag kSpecialTags[] = {
    {"SOH", '\x01', "Ascii SOH (01h)"},
    {"STX", '\x02', "Ascii STX (02h)"},
    {"ETX", '\x03', "Ascii ETX (03h)"},
    {"LF", '\x0A', "Ascii Line Feed (0Ah)"},
    {"CR", '\x0D', "Ascii Carriage return (0Dh)"},
    {"ESC", '\x1B', "Ascii Escape (1Bh)"},
};

// The release time tags are date-time patterns themselves.
struct PlainTag {
    std::string_view tag;
    std::string_view text;
};
// Each tag is passed to FormatDateTime as its own pattern, so "%yyyy%" gives the four-digit year
// and "%h%" the hour without a leading zero.
constexpr PlainTag kReleaseTags[] = {
    {"h", "Час выпуска факт (1-2 разряда)"},   {"hh", "Час выпуска факт (2 разряда)"},
    {"n", "Мин выпуска факт (1-2 разряда)"},   {"nn", "Мин выпуска факт (2 разряда)"},
    {"s", "Сек выпуска факт (1-2 разряда)"},   {"ss", "Сек выпуска факт (2 разряда)"},
    {"d", "День выпуска факт (1-2 разряда)"},  {"dd", "День выпуска факт (2 разряда)"},
    {"m", "Месяц выпуска факт (1-2 разряда)"}, {"mm", "Месяц выпуска факт (2 разряда)"},
    {"yy", "Год выпуска факт (2 разряда)"},    {"yyyy", "Год выпуска факт (4 разряда)"},
};

// The heading tag's description spells CCCC in Cyrillic letters; the tag itself is Latin.
constexpr PlainTag kBufrTags[] = {
    {"T1T2A1A2ii", "Заголовок T1T2A1A2ii"},
    {"CCCC", "Заголовок \u0421\u0421\u0421\u0421"},
};

}  // namespace

// Refuses the empty name, the two dot names and any name with a separator before the relative-path
// check, so a mask can never name a subfolder or a parent.
bool IsSafeFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    if (name.find_first_of("/\\") != std::string_view::npos) return false;
    return IsSafeRelativePath(name);
}

UnsafeFileNameError::UnsafeFileNameError(const std::string& mask, const std::string& name)
    : std::runtime_error("file name mask \"" + mask + "\" gives an unsafe file name \"" + name + "\""),
      name_(name) {}

// The table order is the order the constructor shows the tags in.
TFilesMasksController::TFilesMasksController(TFilesMasksEnv env) : env_(std::move(env)) {
    // Wraps a member procedure in a lambda that calls it on this controller, which is why copying
    // is deleted: a copy would keep procedures bound to the original.
    auto bind = [this](
                    std::string (TFilesMasksController::*proc)(const TMaskTagSource&, const std::string&)) {
        return
            [this, proc](const TMaskTagSource& s, const std::string& tag) { return (this->*proc)(s, tag); };
    };
    for (const TermTag& t : kTermTags)
        add(kGroupMeteoTerm, t.tag, t.text, bind(&TFilesMasksController::meteoTermValue));
    // specialCharValue is static and reads no state, so it fits TMaskFormatGetTagValue without
    // binding.
    for (const SpecialTag& t : kSpecialTags)
        add(kGroupSpecial, t.tag, t.text, &TFilesMasksController::specialCharValue);
    add(kGroupStation, "statid", "Синоптический индекс станции", bind(&TFilesMasksController::stationValue));
    for (const PlainTag& t : kReleaseTags)
        add(kGroupRelease, t.tag, t.text, bind(&TFilesMasksController::releaseTimeValue));
    for (const PlainTag& t : kBufrTags)
        add(kGroupBufr, t.tag, t.text, bind(&TFilesMasksController::bufrHeadingValue));
}

// Appends without checking for duplicates; when tags repeat, tagValue lets the last matching
// record win.
void TFilesMasksController::add(std::string_view group, std::string_view tag, std::string_view text,
                                TMaskFormatGetTagValue proc) {
    FmtRecs.Items.push_back({std::move(proc), std::string(tag), std::string(text), std::string(group)});
}

TMaskFormatRecord TFilesMasksController::GetFmtItem(int32_t Index) const {
    // Negative or too large indexes give a record with an empty procedure rather than throwing.
    if (Index < 0 || Index >= Count()) return {};
    return FmtRecs.Items[static_cast<size_t>(Index)];
}

TOptions* TFilesMasksController::options() const {
    return env_.Options;
}

TDateTime TFilesMasksController::now() const {
    // An injected clock takes precedence, which lets the time tags be tested against a fixed time.
    return env_.Clock != nullptr ? env_.Clock->nowLocal() : NowLocal();
}

int32_t TFilesMasksController::zoneOffsetMinutes() const {
    if (env_.ZoneOffsetMinutes) return env_.ZoneOffsetMinutes();
    // Falls back to the process's local zone now; tm_gmtoff is in seconds east of UTC, so 10800
    // becomes 180 minutes.
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    return static_cast<int32_t>(local.tm_gmtoff / 60);
}

// ---- stored masks ----

std::string TFilesMasksController::GetMask(std::string_view TypeName) {
    // With no options store every type falls through to its default mask.
    TOptions* opt = options();
    std::string mask =
        opt != nullptr ? opt->getstr(std::string(kMaskOptionPrefix) + std::string(TypeName)) : "";
    if (!mask.empty()) return mask;
    if (TypeName == kClimatMaskTypeName) return std::string(kClimatDefaultMask);
    // With type "TAE03" this gives "%dd%.%mm%.%yyyy%_%hh%-%nn%.TAE03".
    return std::string(kDefaultMaskStem) + std::string(TypeName);
}

void TFilesMasksController::SetMask(std::string_view TypeName, std::string_view Mask) {
    // Without a store the call does nothing, so a later GetMask still returns the default.
    if (TOptions* opt = options()) opt->setstr(std::string(kMaskOptionPrefix) + std::string(TypeName), Mask);
}

// ---- times ----

TDateTime TFilesMasksController::ReleaseTime(TMeteoDataRecords* MDR) {
    TDateTime start = 0;
    double offsetHours = 0;
    bool haveOffset = false;
    if (MDR != nullptr) {
        {
            // The lock is held only to copy the start time; the zone attribute is read after it is
            // released.
            TMeteoDataRecordsLock lock(*MDR);
            start = MDR->FCollectStartTime;
        }
        // Read as the records read it: the collector writes hours with their fraction (half-hour zones).
        if (const std::optional<double> gmt = MDR->AttrGet_GmtHours()) {
            offsetHours = *gmt;
            haveOffset = true;
        }
    }
    // A flight not yet started, with a zero start, is named after the current time.
    if (start <= 0) start = now();
    // Whole hours, cut toward zero as the zone bias was always divided.
    if (!haveOffset) offsetHours = static_cast<double>(zoneOffsetMinutes() / 60);
    TOptions* opt = options();
    const double tlgGmt = opt != nullptr ? opt->getflo(kOptTlgGmt) : 0.0;
    // Worked example: a start of 10:00 with gmt 3 and tlg.gmt 0 gives 07:00; with tlg.gmt 1 it
    // gives 08:00.
    return start - offsetHours / 24.0 + tlgGmt / 24.0;
}

TDateTime TFilesMasksController::MeteoTerm(TDateTime release) {
    // 10:20 stays in hour 10 and becomes 10:00; 10:21 adds 40 minutes to reach 11:01 and becomes
    // 11:00, so the date rolls over too when 23:25 is passed.
    DateParts p = DecodeDateTime(release);
    if (p.minute > 20) p = DecodeDateTime(release + 40.0 / 1440.0);
    p.minute = p.second = p.millisecond = 0;
    return EncodeDateTime(p);
}

TDateTime TFilesMasksController::releaseOf(const TMaskTagSource& source) {
    // A time the caller fixed, set only when no records were given, takes precedence over the
    // records and the clock.
    return source.ReleaseTime.has_value() ? *source.ReleaseTime : ReleaseTime(source.MDR);
}

// ---- value procedures ----

std::string TFilesMasksController::meteoTermValue(const TMaskTagSource& source, const std::string& tag) {
    for (const TermTag& t : kTermTags)
        if (t.tag == tag) return FormatDateTime(t.pattern, MeteoTerm(releaseOf(source)));
    // Not reached for the registered tags; an unmatched tag yields its own name, as in expansion.
    return tag;
}

std::string TFilesMasksController::specialCharValue(const TMaskTagSource&, const std::string& tag) {
    for (const SpecialTag& t : kSpecialTags)
        if (t.tag == tag) return std::string(1, t.value);
    return tag;
}

// One tag uses this procedure, so the tag name is not needed.
std::string TFilesMasksController::stationValue(const TMaskTagSource&, const std::string& tag) {
    TOptions* opt = options();
    (void)tag;
    return opt != nullptr ? opt->GetString(kOptStationSynIndex, kDefaultStationSynIndex)
                          : std::string(kDefaultStationSynIndex);
}

std::string TFilesMasksController::releaseTimeValue(const TMaskTagSource& source, const std::string& tag) {
    return FormatDateTime(tag, releaseOf(source));
}

std::string TFilesMasksController::bufrHeadingValue(const TMaskTagSource& source, const std::string& tag) {
    // Without parameters the full-sounding heading is used.
    const bool below100 = source.params != nullptr && source.params->isOnlyBelow100hpaTelegramms;
    const std::string_view key =
        tag == "CCCC" ? kOptBufrCentre : (below100 ? kOptBufrHeading100hPa : kOptBufrHeadingFull);
    TOptions* opt = options();
    // Without a store, or with the key unset, the tag expands to nothing.
    return opt != nullptr ? opt->GetString(key, "") : std::string();
}

// ---- expansion ----

std::string TFilesMasksController::tagValue(const TMaskTagSource& source, const std::string& tag) const {
    // A name no record matches, or whose record has no procedure, expands to the name itself:
    // "%foo%" gives "foo".
    std::string value = tag;
    for (const TMaskFormatRecord& r : FmtRecs.Items) {
        if (r.tag != tag || !r.FormatProc) continue;
        try {
            value = r.FormatProc(source, tag);
        } catch (const std::exception&) {
            break;  // the value stays as it stood
        }
    }
    return value;
}

// Trace: "%dd%_50%%_a%b" gives the day, "_50%_a" and then "b", since the last "%" has no closing
// partner and is dropped.
std::string TFilesMasksController::expand(const TMaskTagSource& source, std::string_view Mask) {
    std::string out;
    out.reserve(Mask.size() + 16);
    size_t i = 0;
    while (i < Mask.size()) {
        if (Mask[i] != '%') {
            out += Mask[i++];
            continue;
        }
        // Tags are not nested: the next "%" always closes the current tag.
        const size_t close = Mask.find('%', i + 1);
        if (close == std::string_view::npos) {
            ++i;  // an opening "%" that is never closed is dropped; the rest is copied
            continue;
        }
        const std::string name(Mask.substr(i + 1, close - i - 1));
        out += name.empty() ? std::string("%") : tagValue(source, name);
        i = close + 1;
    }
    return out;
}

std::string TFilesMasksController::FormatMask(std::string_view TypeName, std::string_view Mask,
                                              const TMakeTelegrammParams& params, TMeteoDataRecords* MDR) {
    // No release time is fixed here, so time tags come from the records or, with MDR null, from
    // the current time.
    return expand({.TypeName = TypeName, .MDR = MDR, .params = &params, .ReleaseTime = std::nullopt}, Mask);
}

std::string TFilesMasksController::GetFileName(std::string_view TypeName, TDateTime DateTime,
                                               const TMakeTelegrammParams& params, TMeteoDataRecords* MDR) {
    const std::string mask = GetMask(TypeName);
    std::optional<TDateTime> release;
    // DateTime is used only without records; with records the flight's own release time wins.
    if (MDR == nullptr) release = DateTime;
    const std::string name =
        expand({.TypeName = TypeName, .MDR = MDR, .params = &params, .ReleaseTime = release}, mask);
    // Checked after expansion because tag values such as headings may hold "/" or control bytes.
    if (!IsSafeFileName(name)) throw UnsafeFileNameError(mask, name);
    return name;
}

}  // namespace qm
