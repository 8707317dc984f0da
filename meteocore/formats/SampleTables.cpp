// TXT and RAW TXT: the samples of a sounding as text, with the station's ground values first.
#include "meteocore/formats/SampleTables.h"

#include <fmt/format.h>

#include <exception>
#include <filesystem>
#include <iterator>

#include "meteocore/base/DateTime.h"
#include "meteocore/runtime/Log.h"
#include "meteocore/sounding/collector/MeteoDataCollector.h"
#include "meteocore/sounding/math/MathConstants.h"
#include "meteocore/sounding/math/Mathematics.h"
#include "meteocore/sounding/records/MeteoDataRecords.h"

namespace qm {

namespace {

// One TXT line: flight time s, height km, pressure, temperature, humidity and the rounded wind.
std::string SampleLine(double t, double hKm, double p, double temp, double u, double speed, double radians) {
    // The direction arrives in radians and is turned into degrees before rounding. Time is printed
    // with 3 decimals, height in km with 2, pressure and temperature with 1; humidity, direction
    // and speed are whole numbers.
    const TWind w = RoundWind(speed, radians * kRadToDeg7, 0, 0);
    return fmt::format("{:.3f}\t{:.2f}\t{:.1f}\t{:.1f}\t{:.0f}\t{:.0f}\t{:.0f}", t, hKm, p, temp, u,
                       w.direction, w.speed);
}

// Every catalogue field's value, tab-separated.
std::string FieldValues(zpUniPacket& packet, const std::vector<TUniFieldRawTxtWriter>& writers) {
    // The writers are called in catalogue order with a tab between values and none after the last,
    // so the columns match the name line that MakeRawTableLines builds.
    std::string line;
    line.reserve(512);
    for (size_t i = 0; i < writers.size(); ++i) {
        if (i > 0) line += '\t';
        writers[i].Append(line, packet);
    }
    return line;
}

// Sample 0 standing on the station: its heights, pressure, temperature, humidity and wind are the
// station's.
zpUniPacket GroundSample(TMeteoDataRecords& MDR) {
    // Needs at least one sample (MakeRawTableLines checks this). The two height caches are set
    // along with the height fields, so every height read from this copy gives the station height.
    zpUniPacket g = MDR.Data.front();
    const zpUniPStationRec& st = MDR.FStation;
    const double hs = MDR.AttrGet_OngroundInfoHeight();
    g.HeightWgs84 = hs;
    g.HeightCorrected = hs;
    g._hgp_cache_scrheight = hs;
    g._hgp_cache_value = hs;
    g.valPressure = st.valPressure;
    g.SRC.valTEMPgrad_radc = st.valTEMPgrad_radc;
    g.filtHUMpers = st.filtHUMpers;
    // Both direction fields, so the line never shows the station's direction beside sample 0's.
    g.VaSetRad(st.VaRad);
    g.Vwind = st.Vwind;
    return g;
}

}  // namespace

// Six header lines, then the station's ground line at flight time 0, then one line per sample;
// there is no minimum, and an empty sounding gives the header and the ground line.
std::vector<std::string> MakeSampleTableLines(TMeteoDataRecords& MDR, const TTextProductSettings& s) {
    TMeteoDataRecordsLock lock(MDR);
    const TDateTime start = MDR.FCollectStartTime_GMTCorrected(s.tlgGmt);
    // While the collection runs the stop time is that of the last sample so far, never the empty date.
    const TDateTime stop = start + (MDR.GetCollectStopTime() - MDR.GetCollectStartTime());
    std::vector<std::string> lines = {
        "ТАБЛИЦА РЕЗУЛЬТАТОВ ЗОНДИРОВАНИЯ",
        "НАЧАЛО НАБЛЮДЕНИЙ: " + FormatDateTime("dd.mm.yyyy hh:nn:ss", start),
        "КОНЕЦ НАБЛЮДЕНИЙ: " + FormatDateTime("dd.mm.yyyy hh:nn:ss", stop),
        "СИНОПТИЧЕСКИЙ ИНДЕКС СТАНЦИИ: " + MDR.GetOptionalDOREAsString(kOptStationSynopticIndex),
        "КОД ОБЛАЧНОСТИ: " + MDR.Overcast,
        "t\tH\tP\tT\tU\tD\tV",
    };
    // Room for the ground line and one line per sample.
    lines.reserve(lines.size() + 1 + MDR.Data.size());
    const zpUniPStationRec& st = MDR.FStation;
    lines.push_back(SampleLine(0, MDR.AttrGet_OngroundInfoHeight() / 1000, st.valPressure,
                               st.valTEMPgrad_radc, st.filtHUMpers, st.Vwind, st.VaRad));
    for (const zpUniPacket& sample : MDR.Data) {
        zpUniPacket p = sample;
        lines.push_back(SampleLine(p.SRC.flytime, p.HeightTelegram() / 1000, p.valPressure,
                                   p.SRC.valTEMPgrad_radc, p.filtHUMpers, p.Vwind, p.VaRad));
    }
    return lines;
}

bool MakeRawTableLines(TMeteoDataRecords& MDR, const TTextProductSettings& s,
                       std::vector<std::string>& lines) {
    lines.clear();
    TMeteoDataRecordsLock lock(MDR);
    // No samples means no table; the check comes before GroundSample reads the first sample.
    if (MDR.Data.empty()) return false;
    const TUniFieldRecords& fields = s.fields;
    const zpUniPStationRec& st = MDR.FStation;
    const zpUniPacket& first = MDR.Data.front();
    const TDateTime start = MDR.FCollectStartTime_GMTCorrected(s.tlgGmt);
    // The ground errors are station value minus first sample's value, e.g. station humidity 65 %
    // with first sample 62 % gives 3.0.
    lines = {
        "StationSynopticIndex:\t" + MDR.GetOptionalDOREAsString(kOptStationSynopticIndex),
        fmt::format("StationLongitude:\t{:.6f}", s.stationLon),
        fmt::format("StationLatitude:\t{:.6f}", s.stationLat),
        fmt::format("StationHeightAboveSeaLevel:\t{:.1f}", MDR.AttrGet_OngroundInfoHeight()),
        // Packed fields are copied out (+ 0.0) before fmt binds them to references.
        fmt::format("OnGroundPressure:\t{:.1f}", st.valPressure + 0.0),
        fmt::format("OnGroundWindDirection:\t{:.1f}", st.VaGrad + 0.0),
        fmt::format("OnGroundWindVelocity:\t{:.1f}", st.Vwind + 0.0),
        fmt::format("OnGroundHumidityError:\t{:.1f}", st.filtHUMpers - first.filtHUMpers),
        fmt::format("OnGroundTemperatureError:\t{:.1f}", st.valTEMPgrad_src - first.SRC.valTEMPgrad_src),
        "StartYear:\t" + FormatDateTime("yyyy", start),
        "StartMonth:\t" + FormatDateTime("mm", start),
        "StartDay:\t" + FormatDateTime("dd", start),
        "StartHour:\t" + FormatDateTime("hh", start),
        "StartMinute:\t" + FormatDateTime("nn", start),
        "StartSecond:\t" + FormatDateTime("ss", start),
        "NebulosityCode:\t" + MDR.Overcast,
        "",
    };
    // The name line ends with the geopotential column, matching the extra value appended to each
    // sample line; the ground line gets no geopotential value and so is one column shorter.
    std::string names;
    for (const TUniFieldRecord& f : fields.Records) names += f.Name + "\t";
    lines.push_back(names + std::string(kRawGeopotentialName));

    std::vector<TUniFieldRawTxtWriter> writers;
    writers.reserve(fields.Records.size());
    for (const TUniFieldRecord& f : fields.Records) writers.emplace_back(f);
    zpUniPacket ground = GroundSample(MDR);
    lines.push_back(FieldValues(ground, writers));
    lines.reserve(lines.size() + MDR.Data.size() + fields.Records.size() + 2);
    for (const zpUniPacket& sample : MDR.Data) {
        zpUniPacket p = sample;
        std::string line = FieldValues(p, writers);
        fmt::format_to(std::back_inserter(line), "\t{:.1f}", p.Height_Geopotential());
        lines.push_back(std::move(line));
    }

    // After an empty line comes a legend: each field name with its caption, then the geopotential
    // column's name and caption.
    lines.emplace_back();
    for (const TUniFieldRecord& f : fields.Records) lines.push_back(f.Name + "\t" + f.Caption);
    lines.push_back(std::string(kRawGeopotentialName) + "\t" + std::string(kRawGeopotentialCaption));
    return true;
}

// TXT gets strings, stream and file procedures, each reading the options at the call; only the
// file procedure catches exceptions and logs them.
TFormatRegisterRecord SampleTableFormatRecord(const TFormatController& controller) {
    const TFormatController* c = &controller;
    TFormatRegisterRecord rec = FormatTableRecord(kSampleTableFormatID);
    rec.Proc_ExportToStrings = [c](TMeteoDataRecords* MDR, std::vector<std::string>& Strings,
                                   TMakeTelegrammParams&) {
        if (MDR == nullptr) return false;
        Strings = MakeSampleTableLines(*MDR, TTextProductSettings::Read(c->Options()));
        return true;
    };
    rec.Proc_ExportToStream = [c](TMeteoDataRecords* MDR, std::vector<uint8_t>& Stream,
                                  TMakeTelegrammParams&) {
        if (MDR == nullptr) return false;
        Stream = ProductLinesToBytes(MakeSampleTableLines(*MDR, TTextProductSettings::Read(c->Options())));
        return true;
    };
    rec.Proc_ExportToFile = [c](TMeteoDataRecords* MDR, const std::string& FileName, TMakeTelegrammParams&) {
        if (MDR == nullptr) return false;
        std::filesystem::path path(FileName);
        // An extension is added only when the name has none, so a name with any other extension is
        // kept as given.
        if (!path.has_extension()) path += kSampleTableExtension;
        try {
            const std::vector<uint8_t> bytes =
                ProductLinesToBytes(MakeSampleTableLines(*MDR, TTextProductSettings::Read(c->Options())));
            return WriteProductFile("TXT table", path.string(), bytes);
        } catch (const std::exception& e) {
            WorkLog(std::string("TXT table not made: ") + e.what());
            return false;
        }
    };
    return rec;
}

// RAW TXT is file-only; a sounding without samples returns false with nothing written and nothing
// logged.
TFormatRegisterRecord RawTableFormatRecord(const TFormatController& controller) {
    const TFormatController* c = &controller;
    TFormatRegisterRecord rec = FormatTableRecord(kRawTableFormatID);
    rec.Proc_ExportToFile = [c](TMeteoDataRecords* MDR, const std::string& FileName, TMakeTelegrammParams&) {
        if (MDR == nullptr) return false;
        std::filesystem::path path(FileName);
        if (!path.has_extension()) path += kRawTableExtension;
        try {
            std::vector<std::string> lines;
            if (!MakeRawTableLines(*MDR, TTextProductSettings::Read(c->Options()), lines)) return false;
            return WriteProductFile("RAW TXT table", path.string(), ProductLinesToBytes(lines));
        } catch (const std::exception& e) {
            WorkLog(std::string("RAW TXT table not made: ") + e.what());
            return false;
        }
    };
    return rec;
}

// Registers TXT before RAW TXT.
void RegisterSampleTableFormats(TFormatController* controller) {
    controller->RegisterFormat(SampleTableFormatRecord(*controller));
    controller->RegisterFormat(RawTableFormatRecord(*controller));
}

}  // namespace qm
