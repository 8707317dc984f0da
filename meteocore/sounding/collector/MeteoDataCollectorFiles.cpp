// TMeteoDataCollector: the fly counter file, preflight values in the options store, end-of-flight exports.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "meteocore/base/AtomicFile.h"
#include "meteocore/base/Cp1251.h"
#include "meteocore/base/IniFile.h"
#include "meteocore/base/Paths.h"
#include "meteocore/config/Options.h"
#include "meteocore/runtime/Log.h"
#include "meteocore/sounding/collector/MeteoDataCollector.h"
#include "meteocore/sounding/math/MathConstants.h"

namespace qm {

namespace {

// Default counter file values: a file that never existed starts the count.
constexpr int64_t kFlyCounterYearDefault = 2016;

// Calendar year of a date-time, as DecodeDateTime splits it.
int YearOf(TDateTime t) {
    return DecodeDateTime(t).year;
}

// An ANSI text file of the end-of-flight export: CR LF line ends, points for commas.
std::string ExportText(const std::vector<std::string>& lines) {
    // CR LF follows every line, the last one too, and an empty list gives empty text. Every comma
    // in the text becomes a point, including commas inside option strings such as the station
    // index, and only then is the whole text converted to the Cp1251 code page.
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += "\r\n";
    }
    std::replace(text.begin(), text.end(), ',', '.');
    return Utf8ToCp1251(text);
}

bool WriteExportFile(const std::filesystem::path& file, const std::vector<std::string>& lines) {
    try {
        // Any std::exception from the conversion or the atomic write becomes false. The caller
        // reports it and stops writing further files.
        WriteFileAtomic(file, ExportText(lines));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

// ---- fly counters ----

TDateTime RoundTermToHour(TDateTime term) {
    // Only minutes decide the rounding: seconds are cleared without being looked at. For example,
    // 10:21 gives 11:00 and 10:20:59 gives 10:00. A term of 23:30 on the last day of a year rounds
    // into the next year.
    DateParts p = DecodeDateTime(term);
    const bool nextHour = p.minute > 20;
    p.minute = p.second = p.millisecond = 0;
    TDateTime t = EncodeDateTime(p);
    if (nextHour) t += 1.0 / 24.0;
    return t;
}

TFlyCounterRecord FlyCountersForTerm(int64_t fileYear, int64_t fileMDC, int64_t fileMRC, double fileRRT,
                                     TDateTime term) {
    // Clamps to the int32 range, so MDC+1 or MRC+1 on a counter already at INT32_MAX stays at
    // INT32_MAX instead of wrapping.
    auto to32 = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    TFlyCounterRecord r;
    // The year is compared on the rounded term, the same one SaveCurrentFlyCounters writes. A new
    // year starts both counters at 1. A missing "Year" key reads as the 2016 default and is
    // handled the same way.
    if (fileYear != YearOf(RoundTermToHour(term))) {
        r.MeteoDateCounter = 1;
        r.MeteoRetryCounter = 1;
    } else if (fileRRT + kFlyCounterRetryDays >= term) {
        r.MeteoDateCounter = to32(fileMDC);
        r.MeteoRetryCounter = to32(fileMRC + 1);
    } else {
        r.MeteoDateCounter = to32(fileMDC + 1);
        r.MeteoRetryCounter = 1;
    }
    return r;
}

std::filesystem::path TMeteoDataCollector::FlyCounterFile() const {
    // An empty path in the environment falls back to the counter file in the system data
    // directory.
    return env_.FlyCounterFile.empty() ? SysDataDir() / kFlyCounterFileName : env_.FlyCounterFile;
}

void TMeteoDataCollector::GetCurrentFlyCounters(TFlyCounterRecord& rec) {
    // The term time: now in the telegram's zone.
    const TDateTime term = now() - zoneOffsetHoursNow() / 24.0 + Settings().tlg_gmt / 24.0;
    try {
        // rec is only assigned once all four keys are read. If reading throws, rec keeps whatever
        // it held before, and the error is only logged.
        const IniFile ini(FlyCounterFile());
        const int64_t year = ini.ReadInteger(kFlyCounterSection, "Year", kFlyCounterYearDefault);
        const int64_t mdc = ini.ReadInteger(kFlyCounterSection, "MDC", 1);
        const int64_t mrc = ini.ReadInteger(kFlyCounterSection, "MRC", 1);
        const double rrt = ini.ReadFloat(kFlyCounterSection, "RRT", 0);
        rec = FlyCountersForTerm(year, mdc, mrc, rrt, term);
    } catch (const std::exception& e) {
        WorkLog(std::string("Fly counters not read: ") + e.what());
    }
}

void TMeteoDataCollector::SaveCurrentFlyCounters(const TFlyCounterRecord& rec) {
    // This must be the same term formula as GetCurrentFlyCounters, because the RRT written here is
    // compared against the next start's term.
    const TDateTime term = now() - zoneOffsetHoursNow() / 24.0 + Settings().tlg_gmt / 24.0;
    try {
        const std::filesystem::path file = FlyCounterFile();
        std::error_code ec;
        // A failure to create the folder is ignored here. The IniFile write that follows then
        // throws and is logged.
        if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
        IniFile ini(file);
        ini.WriteInteger(kFlyCounterSection, "Year", YearOf(RoundTermToHour(term)));
        ini.WriteInteger(kFlyCounterSection, "MDC", rec.MeteoDateCounter);
        ini.WriteInteger(kFlyCounterSection, "MRC", rec.MeteoRetryCounter);
        ini.WriteFloat(kFlyCounterSection, "RRT", term);
        ini.UpdateFile();
    } catch (const std::exception& e) {
        WorkLog(std::string("Fly counters not saved: ") + e.what());
    }
}

// ---- preflight values ----

void TMeteoDataCollector::OptionsReload() {
    TOptions& o = options();
    {
        // Station and probe values are written under the profile lock. The calls after the block
        // run with it released.
        ProfileHold hold(*this);
        std::string overcast = o.GetString(kOptOvercast, kOvercastDefault);
        // Keeps at most kOvercastUnits - 1 characters of the stored overcast text.
        Data.Overcast = overcast.substr(0, std::min<size_t>(overcast.size(), kOvercastUnits - 1));
        zpUniPStationRec& st = Data.FStation;
        st.filtHUMpers = o.getflo(kOptGroundHumidity);
        st.valTEMPgrad_radc = o.getflo(kOptGroundTemperature);
        st.valPressure = o.getflo(kOptGroundPressure);
        st.Vwind = o.getflo(kOptGroundWindSpeed);
        st.VaRad = o.getflo(kOptGroundWindDirection);
        // The degree form of the direction is derived from the radians just read, so the two
        // always agree after a reload.
        st.VaGrad = st.VaRad * 180.0 / kPi7;
        TProbeParams& probe = Data.FProbe;
        probe.A = o.getflo(kOptProbeA);
        probe.B = o.getflo(kOptProbeB);
        probe.C = o.getflo(kOptProbeC);
        probe.SetSerial(o.getstr(kOptProbeSerial));
        probe.SetSensorSerial(o.getstr(kOptProbeSensorSerial));
        probe.SetDate(o.getstr(kOptProbeDate));
    }
    // Attributes are loaded before SetProbeByAtt, so it sees them. SetOnEarthWindParams runs last,
    // after the ground speed and direction have been read.
    LoadAttsFromOptions();
    SetProbeByAtt();
    processor_.ReloadHSelectionParams();
    SetOnEarthWindParams();
}

void TMeteoDataCollector::OptionsResavePreFlyInfo() {
    // Outside the prepare state nothing is saved and the profiles are not cleared.
    if (GetState() != dcsPrepare) return;
    TOptions& o = options();
    {
        ProfileHold hold(*this);
        o.setstr(kOptOvercast, Data.Overcast);
        const zpUniPStationRec& st = Data.FStation;
        o.setflo(kOptGroundHumidity, st.filtHUMpers);
        o.setflo(kOptGroundTemperature, st.valTEMPgrad_radc);
        o.setflo(kOptGroundPressure, st.valPressure);
        o.setflo(kOptGroundWindSpeed, st.Vwind);
        o.setflo(kOptGroundWindDirection, st.VaRad);
        const TProbeParams& probe = Data.FProbe;
        o.setflo(kOptProbeA, probe.A);
        o.setflo(kOptProbeB, probe.B);
        o.setflo(kOptProbeC, probe.C);
        o.setstr(kOptProbeSerial, probe.GetSerial());
        o.setstr(kOptProbeSensorSerial, probe.GetSensorSerial());
        o.setstr(kOptProbeDate, probe.GetDate());
    }
    // Stamped before SaveAttsToOptions so it is stored with the other attributes.
    // LoadAttsFromOptions deletes it again on the next load.
    Data.AttrSet_VAR_Float(kAttPreflyTime, now());
    SaveAttsToOptions();
    // This hold lasts to the end of the method. HData is zeroed while Data's lock is held, which
    // keeps the documented lock order.
    ProfileHold hold(*this);
    Data.Zero(true, false);
    HData.Zero(true, false);
    processor_.Forget(Data);
    processor_.Forget(HData);
}

void TMeteoDataCollector::SaveAttsToOptions() {
    // Returns at once outside the prepare state.
    if (GetState() != dcsPrepare) return;
    TOptions& o = options();
    int32_t saved = 0;
    const int32_t n = Data.AttsCount();
    for (int32_t i = 0; i < n; ++i) {
        const TMeteoDataRecordsAttribute a = Data.AttsByIndex(i);
        // Keys are numbered by the count of saved attributes, not by index, so skipped types leave
        // no gaps. For example, attributes [string, integer, double] become att0 (string) and att1
        // (double), with a count of 2.
        const std::string key = "att" + std::to_string(saved);
        if (a.DataType == udtWideString) {
            o.setstr(key + ":name", a.AttMnemonic);
            o.setstr(key + ":type", "str");
            o.setstr(key + ":val", Data.Att_Str_Get(a.AttMnemonic));
        } else if (a.DataType == udtDouble) {
            o.setstr(key + ":name", a.AttMnemonic);
            o.setstr(key + ":type", "db");
            o.setflo(key + ":val", Data.AttrGet_VAR_Float(a.AttMnemonic, 0));
        } else {
            continue;
        }
        ++saved;
    }
    // The count is written last. Stale keys above it stay in the store but are never read, because
    // loading stops at the count.
    o.setint(kOptAttsCount, saved);
}

void TMeteoDataCollector::LoadAttsFromOptions() {
    TOptions& o = options();
    // Clamped so that a negative or corrupted count gives 0 iterations and a huge one is capped at
    // 100000.
    const int64_t n = std::clamp<int64_t>(o.getint(kOptAttsCount), 0, 100000);
    for (int64_t i = 0; i < n; ++i) {
        const std::string key = "att" + std::to_string(i);
        const std::string name = o.getstr(key + ":name");
        const std::string type = o.getstr(key + ":type");
        // Entries with an empty name are skipped, and types other than "str" and "db" are ignored.
        if (name.empty()) continue;
        if (type == "str")
            Data.Att_Str_Set(name, o.getstr(key + ":val"));
        else if (type == "db")
            Data.AttrSet_VAR_Float(name, o.getflo(key + ":val"));
    }
    // Values of the last readiness check belong to that flight only.
    for (const std::string_view id : {kAttReadyTemp, kAttReadyHumi, kAttGroundHeight, kAttPreflyTime})
        Data.Att_Delete(id);
}

std::string TMeteoDataCollector::GetEOLExportPath() {
    return options().GetString(kOptEolExportPath, kEolExportPathDefault);
}

void TMeteoDataCollector::SetEOLExportPath(std::string_view value) {
    // Goes through the declared option record when there is one; otherwise it writes the store
    // directly.
    if (DOR_EolExp != nullptr)
        DOR_EolExp->SetValueAsString(value, true, false);
    else
        options().setstr(kOptEolExportPath, value);
}

// ---- end-of-flight export ----

bool TMeteoDataCollector::ExportEOLtelegramm(TMeteoDataRecords& data, std::string name) {
    // Everything the files need, copied under the record's locks; the files are written after.
    std::vector<zpUniPacket> samples;
    zpUniPStationRec station;
    std::string overcast;
    TDateTime start = 0;
    {
        // Only the copying happens under the record's lock. Formatting and file writes work on the
        // copies.
        TMeteoDataRecordsLock lock(data);
        samples = data.Data;
        station = data.FStation;
        overcast = data.Overcast;
        start = data.GetCollectStartTime();
    }
    // The default name is the export folder followed by the flight's start time, formatted by the
    // pattern.
    if (name.empty()) name = GetEOLExportPath() + FormatDateTime("yyyy-mm-dd\\d.m.yyyy-hh.nn", start);
    // A relative folder (the default ".\\eolexport\\") lives in the data root, wherever the process runs.
    const std::filesystem::path base = ResolveStoredPath(name);
    if (base.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(base.parent_path(), ec);
        // A folder that cannot be created is only reported. The writes below then fail and return
        // false.
        if (ec) QM_REPORT("Work::Checking dir: " + base.parent_path().string());
    }
    // The suffix is appended to the whole name, not swapped for an extension, giving "name.info",
    // "name.tu" and "name.crd".
    auto withSuffix = [&](std::string_view suffix) {
        std::filesystem::path p = base;
        p += std::string(suffix);
        return p;
    };

    std::vector<std::string> info;
    info.push_back("StationSynopticIndex:\t" + data.GetOptionalDOREAsString("station.synindex"));
    info.push_back(fmt::format("StationLongitude:\t{:.2f}", data.GetOptionalDOREAsDouble("station.lon")));
    info.push_back(fmt::format("StationLattitude:\t{:.2f}", data.GetOptionalDOREAsDouble("station.lat")));
    info.push_back(
        fmt::format("StationHeightAboveSeaLevel:\t{:.0f}", data.GetOptionalDOREAsDouble("station.height")));
    // Packed fields are copied out before formatting (the formatter binds references).
    const double groundPressure = station.valPressure, groundDirection = station.VaGrad;
    const double groundSpeed = station.Vwind;
    info.push_back(fmt::format("OnGroundPressure:\t{:.1f}", groundPressure));
    info.push_back(fmt::format("OnGroundWindDirection:\t{:.0f}", groundDirection));
    info.push_back(fmt::format("OnGroundWindVelocity:\t{:.1f}", groundSpeed));
    info.push_back(fmt::format("OnGroundHumidityError:\t{:.0f}", data.GetGrounErrorHymi()));
    info.push_back(fmt::format("OnGroundTemperatureError:\t{:.1f}", data.GetGrounErrorTemp()));
    info.push_back("StartYear:\t" + FormatDateTime("yyyy", start));
    info.push_back("StartMonth:\t" + FormatDateTime("m", start));
    info.push_back("StartDay:\t" + FormatDateTime("d", start));
    info.push_back("StartHour:\t" + FormatDateTime("h", start));
    info.push_back("StartMinute:\t" + FormatDateTime("n", start));
    info.push_back("NebulosityCode:\t" + overcast);
    info.push_back("RadioZondType:\t" + data.GetOptionalDOREAsString(".info.RadioZondType"));
    // Files are written in the order .info, .tu, .crd and stop at the first failure. Files already
    // written stay.
    if (!WriteExportFile(withSuffix(".info"), info)) {
        QM_REPORT("Work::Error save eol INFO file to " + name);
        return false;
    }

    // Times are seconds from the first sample. With no samples, the .tu and .crd files are written
    // empty.
    const double t0 = samples.empty() ? 0.0 : samples.front().SRC.SpecTime;
    std::vector<std::string> tu;
    std::vector<std::string> crd;
    tu.reserve(samples.size());
    crd.reserve(samples.size());
    for (const zpUniPacket& p : samples) {
        const double t = p.SRC.SpecTime - t0;
        const double temperature = p.SRC.valTEMPgrad_src, humidity = p.filtHUMpers, range = p.pdDownRange;
        // Azimuth and elevation are stored in degrees and written in radians.
        const double azimuth = p.pdazimuth * kPi7 / 180.0, elevation = p.pdElevationAngle * kPi7 / 180.0;
        tu.push_back(fmt::format("{:.1f}\t{:.2f}\t{:.1f}", t, temperature, humidity));
        crd.push_back(fmt::format("{:.1f}\t{:.3f}\t{:.6f}\t{:.7f}", t, range, azimuth, elevation));
    }
    if (!WriteExportFile(withSuffix(".tu"), tu)) {
        QM_REPORT("Work::Error save eol TU file to " + name);
        return false;
    }
    if (!WriteExportFile(withSuffix(".crd"), crd)) {
        QM_REPORT("Work::Error save eol CDR file to " + name);
        return false;
    }
    return true;
}

void TMeteoDataCollector::REWRITE_DEBUG_TXT(std::string_view postfix) {
    // The atomic increment gives each call its own number, starting at 1: a postfix "end" gives
    // "0001_end". Past 9999 the number simply has more digits.
    const int32_t n = reqr_dbg_cntr.fetch_add(1) + 1;
    const std::string name = fmt::format("{:04d}_{}", n, postfix);
    // A failed export is only logged; the counter is not rolled back.
    if (!peers().ExportRaw(Data, name)) WorkLog("Debug export not written: " + name);
}

}  // namespace qm
