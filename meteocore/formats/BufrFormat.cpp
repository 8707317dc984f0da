// The binary upper-air message: levels from the level table or the samples, the sections of the message
// and its bulletin heading, and the registry's procedures of "bufr" and "bufrhr".
#include "meteocore/formats/BufrFormat.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <utility>

#include "meteocore/base/AtomicFile.h"
#include "meteocore/base/DateTime.h"
#include "meteocore/config/Options.h"
#include "meteocore/formats/BufrCounters.h"
#include "meteocore/runtime/Log.h"
#include "meteocore/sounding/math/Mathematics.h"
#include "meteocore/sounding/records/MeteoDataRecords.h"

namespace qm {
namespace {

// A NaN here makes WriteScaled write the field as missing.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPartialTop = 100.0;
// Celsius values are turned into kelvin before scaling by 100.
constexpr double kKelvin = 273.15;

// Descriptors as F (2 bits), X (6 bits), Y (8 bits).
constexpr uint16_t Desc(int f, int x, int y) {
    // For example, Desc(3, 1, 128) packs to 0xC000 | 0x100 | 0x80 = 0xC180.
    return static_cast<uint16_t>((f << 14) | (x << 8) | y);
}

// The message of the level table: the sonde's details, the launch height, the antenna's height and
// orientation corrections (widened by 5 bits), then the TEMP sequence.
constexpr uint16_t kTempDescriptors[] = {Desc(3, 1, 128), Desc(0, 7, 7),   Desc(0, 2, 102), Desc(2, 1, 133),
                                         Desc(0, 25, 65), Desc(0, 25, 66), Desc(2, 1, 0),   Desc(3, 9, 52)};
// This is appended to the TEMP list only for the ordinary message when use61616 is on, together
// with the Regional body text and the extra section-1 byte.
constexpr uint16_t kRegionalDescriptor = Desc(2, 5, 11);
// The high-resolution message: one sequence with the WIGOS identifier and levels of finer pressure and
// height.
constexpr uint16_t kHighResDescriptors[] = {Desc(3, 9, 57)};

// Written into section 1 of the ordinary message; the high-resolution message writes 31 instead.
constexpr uint8_t kMasterTableVersion = 27;
// The first master table version that has the high-resolution sequence.
constexpr uint8_t kHighResMasterTableVersion = 31;

// Writes big-endian and keeps only the low bytes: Put(v, 0x0102, 3) appends 00 01 02.
void Put(std::vector<uint8_t>& v, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) v.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A non-finite value gives −1, so two non-finite heights compare equal in the height merges.
int64_t Round(double x) {
    return std::isfinite(x) ? static_cast<int64_t>(std::llround(x)) : -1;
}

// Leading spaces are skipped and trailing text is ignored: " 119x" gives 119, while "" or "abc"
// gives def.
int64_t ParseIntOr(const std::string& text, int64_t def) {
    int64_t v = 0;
    const char* b = text.data();
    const char* e = b + text.size();
    while (b < e && *b == ' ') ++b;
    const auto r = std::from_chars(b, e, v);
    return r.ec == std::errc{} && r.ptr != b ? v : def;
}

// Zero-padded to at least width: Digits(7, 5) is "00007"; wider values are not cut.
std::string Digits(int64_t v, int width) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*lld", width, static_cast<long long>(v));
    return buf;
}

// A level from a row of the level table.
TBufrLevel FromRow(const TAE3EXPREcord& r, int64_t dewPointType) {
    TBufrLevel l;
    l.flyTime = r.FlyTime;
    l.significance = BufrSignificance(r.flg);
    l.P = r.P;
    l.H = r.H;
    l.lat = r.Lat;
    l.lon = r.Lon;
    l.atLaunch = (r.flg & kLevelSurface) != 0;
    const bool hasT = r.T != kLevelNoTemperature;
    l.T = hasT ? r.T : kNaN;
    l.Td = hasT && r.U > 0 ? DewPoint(r.T, r.U, dewPointType) : kNaN;
    l.D = r.D;
    l.V = r.V;
    l.noData = (r.flg & kLevelKeptBelowGround) != 0;
    if (l.noData) l.significance = kBufrSigStandard;
    return l;
}

// Significance stays 0 here; callers set it. Direction is converted from radians to degrees.
TBufrLevel FromSample(zpUniPacket& s, int64_t dewPointType) {
    TBufrLevel l;
    l.flyTime = s.SRC.flytime;
    l.P = s.valPressure;
    l.H = s.HeightTelegram();
    l.lat = s.Latitude;
    l.lon = s.Longitude;
    l.T = s.filtTEMPgrad_radc;
    l.Td = s.filtHUMpers > 0 ? DewPoint(s.filtTEMPgrad_radc, s.filtHUMpers, dewPointType) : kNaN;
    l.D = s.VaRad * 180.0 / 3.14159;
    l.V = s.Vwind;
    return l;
}

// Level-table modes 0 and 1: samples with the standard surfaces between them.
void SampleModeLevels(TMeteoDataRecords& mdr, const TAE3EXPREcords& table, const TBufrSettings& s,
                      bool partial, std::vector<TBufrLevel>& out) {
    const bool all = s.tableType == bufrAllData;
    // A step under 2 is raised to 2.
    const double step = s.skipTimeStep < 2 ? 2.0 : s.skipTimeStep;
    // Only ascending samples count, capped by the record count.
    const int32_t N = std::min(mdr.GetUpCount(false), mdr.Count());
    const int64_t dpt = s.levels.dewPointType;
    // Significance of the rows of exactly a sample's pressure, looked up by pressure.
    std::vector<std::pair<double, uint32_t>> sigByP;
    // Rows kept below ground contribute no significance.
    for (const TAE3EXPREcord& r : table.Data)
        if ((r.flg & kLevelKeptBelowGround) == 0) sigByP.emplace_back(r.P, BufrSignificance(r.flg));
    // Sorting by pressure lets lower_bound find the run of rows with equal pressure.
    std::sort(sigByP.begin(), sigByP.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    auto sigAt = [&](double p) {
        uint32_t sig = 0;
        auto it = std::lower_bound(sigByP.begin(), sigByP.end(), p,
                                   [](const auto& e, double v) { return e.first < v; });
        // Pressures must match exactly; every row at that pressure ORs in its flags.
        for (; it != sigByP.end() && it->first == p; ++it) sig |= it->second;
        return sig;
    };
    // Standard-surface rows, inserted between the samples whose heights bracket them.
    std::vector<const TAE3EXPREcord*> standard;
    for (const TAE3EXPREcord& r : table.Data)
        if ((r.flg & kLevelStandard) != 0) standard.push_back(&r);
    std::vector<TBufrLevel> entries;
    // With the start value this low, the step test cannot hold back the first sample.
    double lastTaken = -1e300;
    // StartInd is clamped into range; with no samples first is 0 and the loop does not run.
    const int32_t first = std::clamp<int32_t>(table.StartInd, 0, std::max(0, N - 1));
    for (int32_t i = first; i < N; ++i) {
        zpUniPacket& cur = mdr.Data[static_cast<size_t>(i)];
        // In all-data mode the bracket includes both ends and the level is marked standard. In
        // decimated mode a surface exactly at a sample height is left out here.
        if (i > 0) {
            const double h0 = mdr.Data[static_cast<size_t>(i - 1)].HeightTelegram();
            const double h1 = cur.HeightTelegram();
            for (const TAE3EXPREcord* r : standard) {
                const bool between = all ? (h0 <= r->H && r->H <= h1) : (h0 < r->H && r->H < h1);
                if (!between) continue;
                TBufrLevel l = FromRow(*r, dpt);
                if (all) l.significance |= kBufrSigStandard;
                entries.push_back(l);
                // After a no-data row, the remaining standard rows of this interval are skipped.
                if (l.noData) break;
            }
        }
        TBufrLevel l = FromSample(cur, dpt);
        l.significance = sigAt(cur.valPressure);
        // With step 10 and samples at 0, 4, 8 and 12, times 0 and 12 are taken and 4 and 8 are
        // dropped, unless they are significant or the last sample.
        const bool take =
            all || l.significance != 0 || i == first || i == N - 1 || l.flyTime - lastTaken >= step;
        if (!take) continue;
        lastTaken = l.flyTime;
        entries.push_back(l);
    }
    // Entries at one metre are one: a later one with a significance replaces an earlier one without.
    std::vector<TBufrLevel> merged;
    for (const TBufrLevel& e : entries) {
        // Heights of 1500.4 and 1499.6 both round to 1500 and merge into one entry, whose
        // significance is the OR of both.
        if (!merged.empty() && Round(merged.back().H) == Round(e.H)) {
            TBufrLevel& m = merged.back();
            const uint32_t sig = m.significance | e.significance;
            if (m.significance == 0 && e.significance != 0) m = e;
            m.significance = sig;
            continue;
        }
        merged.push_back(e);
    }
    // Pressure falls with height, so only trailing entries below 99.99 hPa are cut; 100 hPa itself
    // stays.
    if (partial)
        while (!merged.empty() && merged.back().P < 99.99) merged.pop_back();
    // A leading entry with flight time 0 is dropped; the ground level inserted below takes the
    // front.
    if (!merged.empty() && merged.front().flyTime == 0) merged.erase(merged.begin());
    const zpUniPStationRec st = mdr.FStation;
    TBufrLevel ground;
    ground.flyTime = merged.empty() ? 0 : merged.front().flyTime;
    // The ground level takes the first sample's time when there are samples; otherwise it takes
    // the first entry's time, or 0.
    if (first < N) ground.flyTime = mdr.Data[static_cast<size_t>(first)].SRC.flytime;
    // The ground level carries all four marks, with values from the station record and height from
    // the on-ground info.
    ground.significance = kBufrSigSurface | kBufrSigTemperature | kBufrSigHumidity | kBufrSigWind;
    ground.P = st.valPressure;
    ground.H = mdr.AttrGet_OngroundInfoHeight();
    ground.atLaunch = true;
    ground.T = st.valTEMPgrad_radc;
    ground.Td = st.filtHUMpers > 0 ? DewPoint(st.valTEMPgrad_radc, st.filtHUMpers, dpt) : kNaN;
    ground.D = st.VaGrad;
    ground.V = st.Vwind;
    merged.insert(merged.begin(), ground);
    // Sorted by falling pressure; the stable sort keeps ground ahead of any entry at the same
    // pressure.
    std::stable_sort(merged.begin(), merged.end(),
                     [](const TBufrLevel& a, const TBufrLevel& b) { return a.P > b.P; });
    // Only a full message marks its highest wind level as the wind top.
    if (!partial)
        for (auto it = merged.rbegin(); it != merged.rend(); ++it)
            if ((it->significance & kBufrSigWind) != 0) {
                it->significance |= kBufrSigWindTop;
                break;
            }
    out = std::move(merged);
}

// Level-table mode 2: the table's rows, coinciding heights merged.
void TableLevels(const TAE3EXPREcords& table, const TBufrSettings& s, std::vector<TBufrLevel>& out) {
    std::vector<TAE3EXPREcord> rows;
    for (const TAE3EXPREcord& r : table.Data) {
        const bool kept = (r.flg & kLevelKeptBelowGround) != 0;
        // Neighbouring rows whose heights agree to 0.1 m are merged: 1200.04 and 1199.96 both give
        // 12000. The later row's flags are ORed in and its values dropped. Rows kept below ground
        // never merge.
        if (!rows.empty() && !kept && (rows.back().flg & kLevelKeptBelowGround) == 0 &&
            Round(rows.back().H * 10) == Round(r.H * 10)) {
            rows.back().flg |= r.flg;
            continue;
        }
        rows.push_back(r);
    }
    int lastWind = -1;
    for (size_t i = 0; i < rows.size(); ++i)
        if ((rows[i].flg & (kLevelWind | kLevelWindDirection)) != 0) lastWind = static_cast<int>(i);
    if (lastWind < 0) lastWind = static_cast<int>(rows.size()) - 1;
    bool surfaceGiven = false;
    for (size_t i = 0; i < rows.size(); ++i) {
        TBufrLevel l = FromRow(rows[i], s.levels.dewPointType);
        // The surface mark goes to the lowest real level, not to the 1000 hPa level under the ground.
        if (!surfaceGiven && !l.noData) {
            l.significance |= kBufrSigSurface;
            l.atLaunch = true;
            surfaceGiven = true;
        }
        if (static_cast<int>(i) == lastWind) l.significance |= kBufrSigWindTop;
        out.push_back(l);
    }
}

// Wind rounded as the message carries it: speed to 0.1 m/s, direction to degrees, calm from 0, a wind
// from the north as 360.
void RoundedWind(double D, double V, double& dir, double& speed) {
    speed = std::round(V * 10.0) / 10.0;
    dir = std::round(D);
    // Non-finite values stay non-finite, so they are written as missing.
    if (!std::isfinite(speed) || !std::isfinite(dir)) return;
    if (speed == 0)
        dir = 0;
    else if (dir == 0)
        dir = 360;
}

// Cloud base code from the figure h.
int64_t CloudBase(char h) {
    static constexpr int64_t kBase[10] = {40, 45, 50, 60, 70, 100, 140, 190, 240, 290};
    // Any character other than a digit (for example '/') gives 2047, above the 11-bit maximum of
    // 2046, so WriteValue writes it as missing.
    return h >= '0' && h <= '9' ? kBase[h - '0'] : 2047;
}

int64_t CloudType(char c, int64_t offset) {
    // For example, '3' with offset 30 gives 33; anything else gives 63, which is missing in a
    // 6-bit field.
    if (c >= '0' && c <= '9') return (c - '0') + offset;
    return 63;
}

// Writes the parts of section 4. MakeBufr calls them in the order of the descriptor list, so a
// change of order or widths must match the descriptors. It keeps references, so the records and
// settings must outlive it, and the caller holds the records' lock.
class BodyWriter {
  public:
    BodyWriter(TMeteoDataRecords& mdr, const TBufrSettings& s, const TMakeTelegrammParams& params,
               double lat0, double lon0)
        : mdr_(mdr), s_(s), partial_(params.isOnlyBelow100hpaTelegramms), lat0_(lat0), lon0_(lon0) {}

    void SondeDetails(TBitStream& b);
    void LaunchAndAntenna(TBitStream& b);
    void Wigos(TBitStream& b);
    void Identification(TBitStream& b);
    void TimeAndPlace(TBitStream& b);
    void CloudsAndSea(TBitStream& b);
    void Levels(TBitStream& b, const std::vector<TBufrLevel>& levels, bool highRes);
    void Shears(TBitStream& b, const std::vector<TBufrShear>& shears);
    void Regional(TBitStream& b);

  private:
    // The configured height when set, else the on-ground info height.
    double HeightOption(const std::optional<double>& v) { return v ? *v : mdr_.AttrGet_OngroundInfoHeight(); }
    TMeteoDataRecords& mdr_;
    const TBufrSettings& s_;
    bool partial_;
    double lat0_;
    double lon0_;
};

void BodyWriter::SondeDetails(TBitStream& b) {
    // The serial is transliterated to Latin, then NUL-padded or cut to 20 bytes.
    std::string serial = BufrTransliterate(mdr_.FProbe.GetSerial() + "/" + mdr_.FProbe.GetSensorSerial());
    b.WriteSymbolsCL(serial, 20, '\0');
    const TFlyCounterRecord fc = mdr_.GetCurrentFlyCounters();
    b.WriteValue(fc.MeteoDateCounter, 14);
    b.WriteValue(fc.MeteoRetryCounter, 3);
    b.WriteSymbolsCL(mdr_.Att_Str_Get_Opt_Def("fly:observer_id", "XXX"), 4, '\0');
    b.WriteValue(s_.completeness002015, 4);
    b.WriteValue(0, 5);
    b.WriteValue(s_.humCorrection, 5);
    b.WriteValue(s_.groundSystem, 6);
    // The frequency comes from the first sample; without samples it is missing. With scale 1e-5,
    // 403000000 becomes 4030.
    const double freq = mdr_.Data.empty() ? kNaN : static_cast<double>(mdr_.Data.front().tunerFreq);
    b.WriteScaled(freq, 1e-5, 0, 15);
    b.WriteScaled(mdr_.Att_Flo_Get("fly:BalloonManufacturer", 62), 1, 0, 6);
    b.WriteScaled(mdr_.Att_Flo_Get("fly:Typeofballoon", 0), 1, 0, 5);
    // Scaled by 1000, so 0.5 is written as 500.
    b.WriteScaled(mdr_.Att_Flo_Get("fly:BaloonWeight", 0), 1000, 0, 12);
    b.WriteScaled(mdr_.Att_Flo_Get("fly:BalloonShelter", 0), 1, 0, 4);
    b.WriteScaled(mdr_.Att_Flo_Get("fly:GasInBaloon", 1), 1, 0, 4);
    b.WriteScaled(mdr_.Att_Flo_Get("fly:GasVolume", 0), 1000, 0, 13);
    b.WriteScaled(mdr_.Att_Flo_Get("fly:trail_len", 0), 10, 0, 10);
    const int type = mdr_.AttGetSondeType();
    // Sonde types 1, 2, 3 and 5 get three fixed 5-bit values; any other type gets 15 missing bits.
    if (type == 1 || type == 2 || type == 3 || type == 5) {
        b.WriteValue(1, 5);
        b.WriteValue(1, 5);
        b.WriteValue(4, 5);
    } else {
        b.WriteMissing(15);
    }
    b.WriteValue(s_.radome002103, 2);
    b.WriteValue(1, 4);
    b.WriteSymbolsCL(GetVersionText(), 12, '\0');
    // A partial message writes the termination reason as missing.
    if (partial_)
        b.WriteMissing(5);
    else
        b.WriteValue(mdr_.AttrGet_FlyTermReasonID(), 5);
}

void BodyWriter::LaunchAndAntenna(TBitStream& b) {
    // Reference 1000 lets heights down to −1000 fit: 150 becomes 1150.
    b.WriteScaled(s_.height007007, 1, 1000, 17);
    b.WriteScaled(s_.antenna002102, 1, 0, 8);
    b.WriteMissing(16);
    b.WriteMissing(16);
}

void BodyWriter::Wigos(TBitStream& b) {
    // "series-issuer-issue-local"; without one, the identifier of the station's block and number.
    std::string id = s_.wigosId;
    // Without an identifier, block 27 and station 612 give "0-20000-0-27612".
    if (id.empty() && s_.block >= 0 && s_.block < 100 && s_.station >= 0 && s_.station < 1000)
        id = "0-20000-0-" + Digits(s_.block, 2) + Digits(s_.station, 3);
    int64_t parts[3] = {-1, -1, -1};
    std::string local;
    size_t pos = 0;
    bool ok = !id.empty();
    // Three dash-separated numbers come first, and the rest is the local identifier. A part that
    // is not a number becomes −1, which WriteValue writes as missing.
    for (int k = 0; k < 3 && ok; ++k) {
        const size_t dash = id.find('-', pos);
        if (dash == std::string::npos) {
            ok = false;
            break;
        }
        parts[k] = ParseIntOr(id.substr(pos, dash - pos), -1);
        pos = dash + 1;
    }
    if (ok) local = id.substr(pos);
    // Without a usable identifier, the 36 numeric bits are ones and the 16 text bytes are 0xff.
    if (!ok || local.empty()) {
        b.WriteMissing(4 + 16 + 16);
        b.WriteSymbols(std::string(16, '\xff'));
        return;
    }
    b.WriteValue(parts[0], 4);
    b.WriteValue(parts[1], 16);
    b.WriteValue(parts[2], 16);
    // Text fields are padded with spaces here: receivers compare the identifier as text.
    b.WriteSymbolsCL(local, 16, ' ');
}

void BodyWriter::Identification(TBitStream& b) {
    b.WriteValue(s_.block, 7);
    b.WriteValue(s_.station, 10);
    // The call sign is written only when expMobileId is set; otherwise nine all-ones bytes are
    // written.
    if (s_.expMobileId)
        b.WriteSymbolsCL(s_.callSign, 9, '\0');
    else
        b.WriteSymbols(std::string(9, '\xff'));
    // These option texts fall back to the defaults shown when they do not start with a number.
    b.WriteValue(ParseIntOr(s_.sondeType, 119), 8);
    b.WriteValue(ParseIntOr(s_.radiationCorrection, 15), 4);
    b.WriteValue(ParseIntOr(s_.tracking, 127), 7);
    b.WriteValue(s_.equipment, 4);
}

void BodyWriter::TimeAndPlace(TBitStream& b) {
    b.WriteValue(18, 5);
    const DateParts t = DecodeDateTime(mdr_.FCollectStartTime_TLGTIME());
    b.WriteValue(t.year, 12);
    b.WriteValue(t.month, 4);
    b.WriteValue(t.day, 6);
    b.WriteValue(t.hour, 5);
    b.WriteValue(t.minute, 6);
    b.WriteValue(t.second, 6);
    // Latitude 55.75 gives 5575000 + 9000000 = 14575000.
    b.WriteScaled(lat0_, 1e5, 9000000, 25);
    b.WriteScaled(lon0_, 1e5, 18000000, 26);
    // Scaled by 10 with reference 4000: 120.3 m gives 1203 + 4000 = 5203.
    b.WriteScaled(HeightOption(s_.stationHeight), 10, 4000, 17);
    b.WriteScaled(HeightOption(s_.barometerHeight), 10, 4000, 17);
    b.WriteScaled(HeightOption(s_.releaseHeight), 1, 1000, 17);
    b.WriteValue(15, 4);
}

void BodyWriter::CloudsAndSea(TBitStream& b) {
    // Overcast is cut or '/'-padded to five figures. For "82650": amount 8, base from '6', and
    // types '2'+30 = 32, '5'+20 = 25, '0'+10 = 10.
    std::string c = mdr_.Overcast.substr(0, std::min<size_t>(5, mdr_.Overcast.size()));
    c.resize(5, '/');
    b.WriteValue(7, 6);
    b.WriteValue(c[0] >= '0' && c[0] <= '9' ? c[0] - '0' : 15, 4);
    b.WriteValue(CloudBase(c[2]), 11);
    b.WriteValue(CloudType(c[1], 30), 6);
    b.WriteValue(CloudType(c[3], 20), 6);
    b.WriteValue(CloudType(c[4], 10), 6);
    b.WriteValue(63, 6);
    // 10 °C is written as 28315.
    b.WriteScaled(s_.seaTemperature + kKelvin, 100, 0, 15);
}

void BodyWriter::Levels(TBitStream& b, const std::vector<TBufrLevel>& levels, bool highRes) {
    WriteBufrLevels(b, levels, lat0_, lon0_, highRes);
}

void BodyWriter::Shears(TBitStream& b, const std::vector<TBufrShear>& shears) {
    WriteBufrShears(b, shears, lat0_, lon0_);
}

void BodyWriter::Regional(TBitStream& b) {
    // Exactly 11 bytes: "61616 AB" gets three 0xff bytes added, and a longer text is cut.
    std::string text = "61616 " + s_.text61616;
    text.resize(11, '\xff');
    b.WriteSymbols(text);
}

}  // namespace

// Maximum and secondary wind share one bit, as do wind and wind direction.
uint32_t BufrSignificance(uint32_t flg) {
    uint32_t s = 0;
    if ((flg & kLevelSurface) != 0) s |= kBufrSigSurface;
    if ((flg & kLevelStandard) != 0) s |= kBufrSigStandard;
    if ((flg & kLevelTropopause) != 0) s |= kBufrSigTropopause;
    if ((flg & (kLevelMaxWind | kLevelSecondaryWind)) != 0) s |= kBufrSigMaxWind;
    if ((flg & kLevelTemperature) != 0) s |= kBufrSigTemperature;
    if ((flg & kLevelHumidity) != 0) s |= kBufrSigHumidity;
    if ((flg & (kLevelWind | kLevelWindDirection)) != 0) s |= kBufrSigWind;
    return s;
}

// Levels are cleared first; an unknown table type returns false with no levels.
bool BufrLevels(TMeteoDataRecords& mdr, const TAE3EXPREcords& table, const TBufrSettings& s, bool partial,
                std::vector<TBufrLevel>& levels) {
    levels.clear();
    switch (s.tableType) {
        case bufrLevelTable:
            TableLevels(table, s, levels);
            return true;
        case bufrAllData:
        case bufrDecimated:
            SampleModeLevels(mdr, table, s, partial, levels);
            return true;
        default:
            return false;
    }
}

// Every ascending sample from StartInd becomes a level. A sample gets a significance only from
// rows whose srcindex points at it and whose pressure matches exactly. The surface mark is
// stripped from all levels and given to the first alone.
std::vector<TBufrLevel> BufrSampleLevels(TMeteoDataRecords& mdr, const TAE3EXPREcords& table,
                                         const TBufrSettings& s) {
    const int32_t N = std::min(mdr.GetUpCount(false), mdr.Count());
    std::vector<TBufrLevel> out;
    const int32_t first = std::clamp<int32_t>(table.StartInd, 0, std::max(0, N - 1));
    out.reserve(static_cast<size_t>(std::max(0, N - first)));
    // Significances of the rows that come straight from a sample.
    std::vector<uint32_t> sig(static_cast<size_t>(std::max(N, 0)), 0);
    for (const TAE3EXPREcord& r : table.Data)
        if (r.srcindex >= 0 && r.srcindex < N && r.P == mdr.Data[static_cast<size_t>(r.srcindex)].valPressure)
            sig[static_cast<size_t>(r.srcindex)] |= BufrSignificance(r.flg);
    for (int32_t i = first; i < N; ++i) {
        TBufrLevel l = FromSample(mdr.Data[static_cast<size_t>(i)], s.levels.dewPointType);
        l.significance = sig[static_cast<size_t>(i)] & ~kBufrSigSurface;
        if (i == first) {
            l.significance |= kBufrSigSurface;
            l.atLaunch = true;
        }
        out.push_back(l);
    }
    return out;
}

// Only maximal-wind entries with an index in range are used. The list above 100 hPa is used only
// in a full message. A missing shear is NaN and is written as missing.
std::vector<TBufrShear> BufrShears(TMeteoDataRecords& mdr, const TAE3EXPREcords& table, bool partial) {
    std::vector<TBufrShear> out;
    auto add = [&](const MaxWindSortedindexesArray& list) {
        for (const MaxWindSortedindexesArrayRec& e : list.elements) {
            if (!e.isMaximalWind || e.DataIndex < 0 || e.DataIndex >= mdr.Count()) continue;
            const zpUniPacket& s = mdr.Data[static_cast<size_t>(e.DataIndex)];
            out.push_back({s.SRC.flytime, s.valPressure, s.Latitude, s.Longitude,
                           e.HaveWindShift_down ? e.WindShift_down : kNaN,
                           e.HaveWindShift_up ? e.WindShift_Up : kNaN});
        }
    };
    add(table.MaxWindsSorted_near100hpa);
    if (!partial) add(table.MaxWindsSorted_above100hpa);
    return out;
}

void WriteBufrLevel(TBitStream& b, const TBufrLevel& l, double lat0, double lon0, bool highRes) {
    // Reference 8192: 35 s gives 8227; a no-data level has a missing time.
    b.WriteScaled(l.noData ? kNaN : l.flyTime, 1, 8192, 15);
    b.WriteValue(l.significance, 18);
    // High resolution keeps hundredths of pressure and tenths of height (reference 10000). The
    // ordinary message gives 850 hPa as 8500 in 14 bits.
    if (highRes) {
        b.WriteScaled(l.P, 100, 0, 18);
        b.WriteScaled(l.H, 10, 10000, 21);
    } else {
        b.WriteScaled(l.P, 10, 0, 14);
        b.WriteScaled(l.H, 1, 1000, 17);
    }
    // The fields that follow (25+26+16+16+9+12 = 104 bits) are written as missing in one call.
    if (l.noData) {
        b.WriteMissing(25 + 26 + 16 + 16 + 9 + 12);
        return;
    }
    // Positions are offsets from the launch position; launch levels write offset 0, which is the
    // reference value.
    b.WriteScaled(l.atLaunch ? 0.0 : l.lat - lat0, 1e5, 9000000, 25);
    b.WriteScaled(l.atLaunch ? 0.0 : l.lon - lon0, 1e5, 18000000, 26);
    b.WriteScaled(l.T + kKelvin, 100, 0, 16);
    b.WriteScaled(l.Td + kKelvin, 100, 0, 16);
    double dir = 0;
    double speed = 0;
    // The wind is rounded before it is written, so calm and north rules apply to the written
    // values.
    RoundedWind(l.D, l.V, dir, speed);
    b.WriteScaled(dir, 1, 0, 9);
    b.WriteScaled(speed, 10, 0, 12);
}

void WriteBufrShear(TBitStream& b, const TBufrShear& s, double lat0, double lon0) {
    b.WriteScaled(s.flyTime, 1, 8192, 15);
    // Every shear carries the fixed max-wind and wind significance.
    b.WriteValue(kBufrSigMaxWind | kBufrSigWind, 18);
    b.WriteScaled(s.P, 10, 0, 14);
    b.WriteScaled(s.lat - lat0, 1e5, 9000000, 25);
    b.WriteScaled(s.lon - lon0, 1e5, 18000000, 26);
    b.WriteScaled(s.below, 10, 0, 12);
    b.WriteScaled(s.above, 10, 0, 12);
}

void WriteBufrLevels(TBitStream& b, const std::vector<TBufrLevel>& levels, double lat0, double lon0,
                     bool highRes) {
    // At most kBufrMaxLevels are written, with the count in 16 bits; extra levels are dropped.
    const size_t n = std::min(levels.size(), kBufrMaxLevels);
    b.WriteValue(static_cast<int64_t>(n), 16);
    for (size_t i = 0; i < n; ++i) WriteBufrLevel(b, levels[i], lat0, lon0, highRes);
}

void WriteBufrShears(TBitStream& b, const std::vector<TBufrShear>& shears, double lat0, double lon0) {
    // At most kBufrMaxShears are written, with the count in 8 bits.
    const size_t n = std::min(shears.size(), kBufrMaxShears);
    b.WriteValue(static_cast<int64_t>(n), 8);
    for (size_t i = 0; i < n; ++i) WriteBufrShear(b, shears[i], lat0, lon0);
}

// Two-byte UTF-8 Cyrillic letters become Latin, so "Шар" gives "Shar"; other bytes are copied.
std::string BufrTransliterate(std::string_view utf8) {
    static constexpr std::string_view kUpper[] = {"A", "B",  "V",  "G",   "D", "E", "Zh", "Z", "I",  "Y", "K",
                                                  "L", "M",  "N",  "O",   "P", "R", "S",  "T", "U",  "F", "H",
                                                  "C", "Ch", "Sh", "Sch", "'", "I", "'",  "E", "Yu", "Ya"};
    static constexpr std::string_view kLower[] = {"a", "b",  "v",  "g",   "d", "e", "zh", "z", "i",  "y", "k",
                                                  "l", "m",  "n",  "o",   "p", "r", "s",  "t", "u",  "f", "h",
                                                  "c", "ch", "sh", "sch", "'", "i", "'",  "e", "yu", "ya"};
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const auto c0 = static_cast<unsigned char>(utf8[i]);
        if ((c0 == 0xD0 || c0 == 0xD1) && i + 1 < utf8.size()) {
            // For example, bytes D0 90 give (0x10 << 6) | 0x10 = 0x410, the first uppercase entry.
            const unsigned cp = ((c0 & 0x1FU) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3FU);
            if (cp >= 0x410 && cp <= 0x42F) {
                out += kUpper[cp - 0x410];
                i += 2;
                continue;
            }
            if (cp >= 0x430 && cp <= 0x44F) {
                out += kLower[cp - 0x430];
                i += 2;
                continue;
            }
            if (cp == 0x401 || cp == 0x451) {
                out += cp == 0x401 ? "Yo" : "yo";
                i += 2;
                continue;
            }
        }
        // Everything else, including a lead byte at the very end, is copied byte by byte.
        out += utf8[i++];
    }
    return out;
}

TBufrSettings TBufrSettings::Read(TOptions* o) {
    TBufrSettings s;
    s.levels = TLevelTableSettings::Read(o);
    // Without options, only the level-table settings are read and the rest keep their defaults.
    if (o == nullptr) return s;
    s.tableType = o->Getinteger(kOptBufrTableType, s.tableType);
    s.skipTimeStep = o->getflodef(kOptBufrSkipTimeStep, s.skipTimeStep);
    s.expMobileId = o->getBooleanDef(kOptBufrExpMobileId, s.expMobileId);
    s.prehdrUse = o->getBooleanDef(kOptBufrPrehdrUse, s.prehdrUse);
    s.prehdr = o->GetString(kOptBufrPrehdr, s.prehdr);
    s.headingPartial = o->GetString(kOptBufrHeadingPartial, s.headingPartial);
    s.headingFull = o->GetString(kOptBufrHeadingFull, s.headingFull);
    s.cccc = o->GetString(kOptBufrCccc, s.cccc);
    s.centre = o->Getinteger(kOptBufrCentre, s.centre);
    s.subCentre = o->Getinteger(kOptBufrSubCentre, s.subCentre);
    s.humCorrection = o->Getinteger(kOptBufrHumCorrection, s.humCorrection);
    s.groundSystem = o->Getinteger(kOptBufrGroundSystem, s.groundSystem);
    s.height007007 = o->getflodef(kOptBufrHeight007007, s.height007007);
    s.antenna002102 = o->getflodef(kOptBufrAntenna002102, s.antenna002102);
    s.radome002103 = o->Getinteger(kOptBufrRadome002103, s.radome002103);
    s.completeness002015 = o->Getinteger(kOptBufrCompleteness002015, s.completeness002015);
    s.sondeType = o->GetString(kOptBufrSondeType, s.sondeType);
    s.radiationCorrection = o->GetString(kOptBufrRadiationCorrection, s.radiationCorrection);
    s.tracking = o->GetString(kOptBufrTracking, s.tracking);
    s.use61616 = o->getBooleanDef(kOptBufrUse61616, s.use61616);
    s.text61616 = o->GetString(kOptBufrText61616, s.text61616);
    // A missing or non-finite height becomes nullopt, so HeightOption falls back to the on-ground
    // height.
    auto optHeight = [&](std::string_view key) -> std::optional<double> {
        const double v = o->getflodef(key, kNaN);
        return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
    };
    s.stationHeight = optHeight(kOptBufrStationHeight);
    s.barometerHeight = optHeight(kOptBufrBarometerHeight);
    s.releaseHeight = optHeight(kOptBufrReleaseHeight);
    s.block = o->Getinteger(kOptBufrBlock, s.block);
    s.station = o->Getinteger(kOptBufrStation, s.station);
    s.equipment = o->Getinteger(kOptBufrEquipment, s.equipment);
    s.callSign = o->GetString(kOptBufrCallSign, s.callSign);
    s.seaTemperature = o->getflodef(kOptBufrSeaTemperature, s.seaTemperature);
    s.stationLat = o->getflodef(kOptBufrStationLat, s.stationLat);
    s.stationLon = o->getflodef(kOptBufrStationLon, s.stationLon);
    s.hrEnabled = o->getBooleanDef(kOptBufrHrEnabled, s.hrEnabled);
    s.wigosId = o->GetString(kOptBufrHrWigosId, s.wigosId);
    return s;
}

TBufrConstructor::TBufrConstructor(TBufrSettings settings)
    : s_(std::move(settings)),
      counters_(s_.countersFile.empty() ? TBufrCounters::DefaultFile() : s_.countersFile) {}

int64_t TBufrConstructor::GetUpdateSequence(TMeteoDataRecords& MDR, const TMakeTelegrammParams& params) {
    // The records stay locked through the counter update too.
    TMeteoDataRecordsLock lock(MDR);
    const bool partial = params.isOnlyBelow100hpaTelegramms;
    TBufrFingerprint fp;
    try {
        fp = BufrFingerprint(MDR, partial);
    } catch (const std::exception&) {
        // A flight that cannot be fingerprinted gets sequence 0.
        return 0;
    }
    return TBufrCounters(counters_).UpdateSequence(BufrCounterSection(MDR.FCollectStartTime, partial), fp);
}

int64_t TBufrConstructor::GetBufrExportCounterValue() {
    // Each call increments and stores the counter.
    return TBufrCounters(counters_).NextExportCounter();
}

bool TBufrConstructor::MakeBufr(TMeteoDataRecords& mdr, std::vector<uint8_t>& out,
                                const TMakeTelegrammParams& params, bool highRes) {
    out.clear();
    // Reset first so a failed call leaves both sizes at 0.
    BufrPreheaderSize = 0;
    TotalMessageSize = 0;
    const bool partial = params.isOnlyBelow100hpaTelegramms;
    std::vector<TBufrLevel> levels;
    std::vector<TBufrShear> shears;
    TBufrFingerprint fp;
    bool fingerprinted = false;
    double start = 0;
    {
        TMeteoDataRecordsLock lock(mdr);
        // Fewer than five records give no message.
        if (mdr.Count() < 5) return false;
        TAE3EXPREcords table;
        if (!BuildLevelTable(mdr, table, true, s_.levels)) return false;
        BuildMaxWindLists(table, mdr, true, s_.levels);
        // High resolution takes every sample; otherwise the table type chooses the levels, and an
        // unknown type fails.
        if (highRes)
            levels = BufrSampleLevels(mdr, table, s_);
        else if (!BufrLevels(mdr, table, s_, partial, levels))
            return false;
        shears = BufrShears(mdr, table, partial);
        try {
            fp = BufrFingerprint(mdr, partial);
            fingerprinted = true;
        } catch (const std::exception&) {
            // A flight that cannot be fingerprinted keeps the first update sequence.
        }
        // Copied so the unlocked counter update below needs no records.
        start = mdr.FCollectStartTime;
    }
    // The counters file is rewritten and flushed with the records unlocked, so the slow write never holds
    // up the collector's intake.
    const int64_t updSeq =
        fingerprinted ? TBufrCounters(counters_).UpdateSequence(BufrCounterSection(start, partial), fp) : 0;
    // The export counter advances only for messages that got this far.
    const int64_t counter = GetBufrExportCounterValue();
    TMeteoDataRecordsLock lock(mdr);

    double lat0 = s_.stationLat;
    double lon0 = s_.stationLon;
    // The launch position is the first sample with nonzero latitude and longitude, else the
    // configured station position.
    for (const zpUniPacket& p : mdr.Data)
        if (p.Latitude != 0 && p.Longitude != 0) {
            lat0 = p.Latitude;
            lon0 = p.Longitude;
            break;
        }

    // Bulletin heading.
    const DateParts term = DecodeDateTime(mdr.FCollectStartTime_TLGTIME_kn());
    // Counter 42 gives "00042". Day 5, 12:00 gives "051200".
    std::string heading = "\x01\r\r\n";
    if (s_.prehdrUse) heading += s_.prehdr + " ";
    heading += Digits(counter, 5) + "\r\r\n";
    heading += (partial ? s_.headingPartial : s_.headingFull) + " " + s_.cccc + " " + Digits(term.day, 2) +
               Digits(term.hour, 2) + Digits(term.minute, 2);
    // Sequence 1 gives " CCA" and 3 gives " CCC"; anything from 26 up gives " CCZ".
    if (updSeq > 0) heading += std::string(" CC") + static_cast<char>(64 + std::min<int64_t>(updSeq, 26));
    heading += "\r\r\n";

    // Section 1.
    std::vector<uint8_t> s1;
    // 22 bytes, or 23 with the extra byte of the 61616 ordinary message.
    const size_t s1Len = 22 + (s_.use61616 && !highRes ? 1 : 0);
    Put(s1, s1Len, 3);
    Put(s1, 0, 1);
    Put(s1, static_cast<uint64_t>(s_.centre), 2);
    Put(s1, static_cast<uint64_t>(s_.subCentre), 2);
    // Only the low byte of the sequence is kept: 256 is written as 0.
    Put(s1, static_cast<uint64_t>(updSeq) & 0xFF, 1);
    Put(s1, 0, 1);
    Put(s1, 2, 1);
    Put(s1, 4, 1);
    Put(s1, 255, 1);
    Put(s1, highRes ? kHighResMasterTableVersion : kMasterTableVersion, 1);
    Put(s1, 0, 1);
    Put(s1, static_cast<uint64_t>(term.year), 2);
    for (const int v : {term.month, term.day, term.hour, term.minute, term.second})
        Put(s1, static_cast<uint64_t>(v), 1);
    if (s1Len > 22) s1.push_back(0xA5);

    // Section 3.
    std::vector<uint16_t> desc;
    if (highRes) {
        desc.assign(std::begin(kHighResDescriptors), std::end(kHighResDescriptors));
    } else {
        desc.assign(std::begin(kTempDescriptors), std::end(kTempDescriptors));
        if (s_.use61616) desc.push_back(kRegionalDescriptor);
    }
    std::vector<uint8_t> s3;
    // 7 header bytes plus 2 per descriptor: 8 descriptors give 23, and 9 give 25.
    Put(s3, 7 + 2 * desc.size(), 3);
    Put(s3, 0, 1);
    Put(s3, 1, 2);
    Put(s3, 128, 1);
    for (const uint16_t d : desc) Put(s3, d, 2);

    // Section 4.
    TBitStream bits;
    // Each ordinary level is 168 bits (21 bytes) and each high-resolution level 176 bits (22
    // bytes). The extra 256 covers the fixed parts.
    bits.Reserve(levels.size() * (highRes ? 22 : 21) + 256);
    BodyWriter w(mdr, s_, params, lat0, lon0);
    if (highRes) {
        w.Wigos(bits);
        w.Identification(bits);
        w.SondeDetails(bits);
    } else {
        w.SondeDetails(bits);
        w.LaunchAndAntenna(bits);
        w.Identification(bits);
    }
    w.TimeAndPlace(bits);
    w.CloudsAndSea(bits);
    w.Levels(bits, levels, highRes);
    w.Shears(bits, shears);
    if (s_.use61616 && !highRes) w.Regional(bits);
    // Bytes returns only complete bytes, so the last one is padded first.
    bits.CompleteOctet();
    const std::vector<uint8_t>& data = bits.Bytes();

    // Section 0 takes 8 bytes, section 4 has a 4-byte header, and the "7777" end takes 4.
    TotalMessageSize = 8 + s1.size() + s3.size() + 4 + data.size() + 4;
    std::vector<uint8_t> body;
    body.reserve(heading.size() + TotalMessageSize + 4);
    body.insert(body.end(), heading.begin(), heading.end());
    body.insert(body.end(), {'B', 'U', 'F', 'R'});
    Put(body, TotalMessageSize, 3);
    // Edition number 4.
    Put(body, 4, 1);
    body.insert(body.end(), s1.begin(), s1.end());
    body.insert(body.end(), s3.begin(), s3.end());
    Put(body, 4 + data.size(), 3);
    Put(body, 0, 1);
    body.insert(body.end(), data.begin(), data.end());
    // "7777" ends the message, then CR CR LF and ETX close the bulletin.
    body.insert(body.end(), {'7', '7', '7', '7', '\r', '\r', '\n', '\x03'});

    if (params.Header_AddFtpSizeHdr) {
        // The size of what follows the 10 characters, then the format "00".
        const std::string ftp = Digits(static_cast<int64_t>(body.size()), 8) + "00";
        out.assign(ftp.begin(), ftp.end());
    }
    // Counts every byte before "BUFR": the size prefix and the heading.
    BufrPreheaderSize = out.size() + heading.size();
    out.insert(out.end(), body.begin(), body.end());
    return true;
}

bool BufrExportToStream(TMeteoDataRecords* MDR, std::vector<uint8_t>& Stream, TMakeTelegrammParams& params,
                        const TBufrSettings& settings, bool highRes) {
    // Null records give false. Each call builds a new constructor, which uses the counters file.
    if (MDR == nullptr) return false;
    TBufrConstructor c(settings);
    return c.MakeBufr(*MDR, Stream, params, highRes);
}

bool BufrExportToFile(TMeteoDataRecords* MDR, const std::string& FileName, TMakeTelegrammParams& params,
                      const TBufrSettings& settings, bool highRes) {
    try {
        std::vector<uint8_t> bytes;
        if (!BufrExportToStream(MDR, bytes, params, settings, highRes)) {
            WorkLog("BUFR export to " + FileName + ": the sounding gives no message");
            return false;
        }
        // The file is written atomically; failures are logged and give false.
        WriteFileAtomic(std::filesystem::path(FileName), bytes);
        return true;
    } catch (const std::exception& e) {
        WorkLog("BUFR export to " + FileName + " failed: " + e.what());
        return false;
    }
}

TFormatRegisterRecord BufrFormatRecord(const TFormatController& controller, bool highRes) {
    const TFormatController* c = &controller;
    TFormatRegisterRecord rec = FormatTableRecord(highRes ? kBufrHrFormatID : kBufrFormatID);
    // The high-resolution message is made only when its option is on.
    auto settings = [c, highRes]() -> std::optional<TBufrSettings> {
        TBufrSettings s = TBufrSettings::Read(c->Options());
        if (highRes && !s.hrEnabled) return std::nullopt;
        return s;
    };
    rec.Proc_ExportToStream = [settings, highRes](TMeteoDataRecords* MDR, std::vector<uint8_t>& Stream,
                                                  TMakeTelegrammParams& params) {
        const std::optional<TBufrSettings> s = settings();
        return s && BufrExportToStream(MDR, Stream, params, *s, highRes);
    };
    rec.Proc_ExportToFile = [settings, highRes](TMeteoDataRecords* MDR, const std::string& FileName,
                                                TMakeTelegrammParams& params) {
        const std::optional<TBufrSettings> s = settings();
        return s && BufrExportToFile(MDR, FileName, params, *s, highRes);
    };
    if (highRes)
        rec.Proc_FormatCanExport = [settings](TMeteoDataRecords*, int32_t) { return settings().has_value(); };
    return rec;
}

void RegisterBufrFormats(TFormatController* controller) {
    // Both records are registered; a null controller does nothing.
    if (controller == nullptr) return;
    controller->RegisterFormat(BufrFormatRecord(*controller, false));
    controller->RegisterFormat(BufrFormatRecord(*controller, true));
}

}  // namespace qm
