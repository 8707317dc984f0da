// The upper-air message "kn04": parts A to D composed from the level table, with the structured view, the
// sub-streams, and the registry's procedures.
#include "meteocore/formats/Kn04Format.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>

#include "meteocore/base/AtomicFile.h"
#include "meteocore/base/Cp1251.h"
#include "meteocore/base/DateTime.h"
#include "meteocore/config/Options.h"
#include "meteocore/formats/GuiTextTelegramm.h"
#include "meteocore/formats/Kn04Coders.h"
#include "meteocore/formats/ProductText.h"
#include "meteocore/runtime/Log.h"
#include "meteocore/sounding/math/Mathematics.h"
#include "meteocore/sounding/records/MeteoDataRecords.h"

namespace qm {

namespace {

// Parts of the message in the order they are written.
enum Part : int { kPartA = 0, kPartB = 1, kPartC = 2, kPartD = 3 };

// The part's letters after the station-type indicator, and the sub-stream key every station type files
// the part under.
constexpr std::array<std::string_view, 4> kPartLetters = {"AA", "BB", "CC", "DD"};
// MessageSink matches these keys as substrings of each sub-stream name, so a stream named
// "TTAA+TTBB" receives both parts A and B.
constexpr std::array<std::string_view, 4> kPartStreamKeys = {"TTAA", "TTBB", "TTCC", "TTDD"};
// Section names of the view: parts A and C take Cyrillic letters, B and D Latin ones.
constexpr std::array<std::string_view, 4> kSectionNames = {"Часть А", "Часть B", "Часть С", "Часть D"};

// A level with any of these flags is a significant point of parts B and D. A level with such a
// flag above 100 hPa sets M_, which decides what parts C and D carry.
constexpr uint32_t kSignificantTU = kLevelHumidity | kLevelTemperature | kLevelTropopause;
constexpr double kLowerPartTop = 100.0;  // hPa: parts A and B end here, C and D begin above

// View groups.
constexpr std::string_view kGrPlaceTime = "Место и время";
constexpr std::string_view kGrSurface = "Данные у поверхности";
constexpr std::string_view kGrStandard = "Изобарические поверхности";
constexpr std::string_view kGrTropopauses = "Тропопаузы";
constexpr std::string_view kGrMaxWind = "Максимальный ветер";
constexpr std::string_view kGrPosition = "Координаты т. выпуска";
constexpr std::string_view kGrSigTemperature = "Особые точки температуры";
constexpr std::string_view kGrSigWind = "Особые точки ветра";
constexpr std::string_view kGrRadiation = "Рад. поправки";
constexpr std::string_view kGrClouds = "Данные об облачности";
constexpr std::string_view kGrRegional = "Региональные данные";
constexpr std::string_view kGrData = "Данные";

// stationType comes clamped to 0..3 by TKn04Settings::Read. Any value other than the three named
// types gives "TT".
std::string_view StationPrefix(int32_t type) {
    switch (type) {
        case kn04Mobile:
            return "II";
        case kn04Ship:
            return "UU";
        case kn04Other:
            return "XX";
        default:
            return "TT";
    }
}

// Pads only and never cuts: a longer string is returned whole.
std::string PadRight(std::string s, size_t n, char c) {
    if (s.size() < n) s.append(n - s.size(), c);
    return s;
}

// Values of one level as the groups take them.
struct LevelValues {
    double H = 0;
    double P = 0;
    // The defaults code as missing: the no-temperature mark fails Kn04HasTemperature, U = −1 fails
    // Kn04HasHumidity, and V = −1 fails Kn04HasWind.
    double T = kLevelNoTemperature;
    double U = -1;
    double TD = 0;
    double D = 0;
    double V = -1;
};

LevelValues FromRow(const TAE3EXPREcord& r) {
    // The initialiser is positional, so it must follow the field order H, P, T, U, TD, D, V.
    return {r.H, r.P, r.T, r.U, r.TD, r.D, r.V};
}

// One part being composed: its text and, alongside, the view's pieces.
class PartText {
  public:
    // The view may be null, in which case only text_ is built. newLine_ starts true, so the first
    // piece of a part starts a view line.
    explicit PartText(TGuiTextTelegramm* view) : view_(view) {}

    void Group(std::string_view name) {
        if (view_ != nullptr) view_->AddGroup(name);
    }
    void Sub(std::string_view name) {
        if (view_ != nullptr) view_->AddSubGroup(name);
    }
    // A line of its own (header or end line).
    void Line(std::string_view text, std::string_view hint) {
        // The '\n' makes Kn04CutLines end the output line here, whatever the group count.
        text_ += text;
        text_ += '\n';
        if (view_ != nullptr) view_->AddText(text, hint, true);
        newLine_ = true;
    }
    // The start of a group; End finishes it.
    void Piece(std::string_view text, std::string_view hint) {
        text_ += text;
        if (view_ != nullptr) view_->AddText(text, hint, newLine_);
        newLine_ = false;
    }
    void End(std::string_view text, std::string_view hint) {
        // The trailing space is what separates groups for Kn04CutLines and SplitLines_kn. A Piece
        // before it joins the same group, so Piece("99") with End("013") gives "99013 ".
        std::string t(text);
        t += ' ';
        Piece(t, hint);
    }
    // "=" ends the last group.
    std::string Finish() {
        while (!text_.empty() && text_.back() == ' ') text_.pop_back();
        // Trailing spaces go first, so the "=" is attached to the last group, for example
        // "77999=".
        text_ += '=';
        return text_;
    }

  private:
    TGuiTextTelegramm* view_;
    std::string text_;
    bool newLine_ = true;
};

class Composer {
  public:
    Composer(TMeteoDataRecords& mdr, const TAE3EXPREcords& table, const TKn04Settings& s,
             TGuiTextTelegramm* view, int32_t upCount, int d, int n)
        : mdr_(mdr), t_(table), s_(s), view_(view), N_(upCount), d_(d), n_(n) {
        // The term (day and hour) and the release time come from two different clock readings of
        // the record. The station index set on the record takes precedence over the one in the
        // settings.
        const DateParts term = DecodeDateTime(mdr_.FCollectStartTime_TLGTIME_kn());
        day_ = term.day;
        hour_ = term.hour;
        const DateParts release = DecodeDateTime(mdr_.FCollectStartTime_TLGTIME());
        releaseHour_ = release.hour;
        releaseMinute_ = release.minute;
        synoptTime_ = mdr_.FCollectStartTime_TLGTIME_SynoptTimeFmt1();
        stationIndex_ = mdr_.GetOptionalDOREAsString(kOptKn04StationIndex);
        if (stationIndex_.empty()) stationIndex_ = s_.stationIndex;
        reason_ = mdr_.AttrGet_FlyTermReasonID();
        M_ = HasLevelAbove(t_, kSignificantTU, kLowerPartTop);
    }

    std::string PartA();
    std::string PartB();
    std::string PartC();
    std::string PartD();

  private:
    bool mobileOrShip() const { return s_.stationType == kn04Mobile || s_.stationType == kn04Ship; }
    void Headers(PartText& pt, int part);
    void Indicator(PartText& pt, int part);
    void DateGroup(PartText& pt, std::string_view last, std::string_view lastHint);
    void StationGroups(PartText& pt);
    void PositionGroups(PartText& pt);
    void TemperatureGroup(PartText& pt, const LevelValues& v);
    void WindGroup(PartText& pt, double V, double D);
    void StandardSurfaces(PartText& pt, int from, int to);
    void Tropopauses(PartText& pt, bool above);
    void MaxWinds(PartText& pt, const MaxWindSortedindexesArray& list, int64_t mvLimit, int64_t nvLimit);
    void SignificantTU(PartText& pt, bool above);
    void SignificantWind(PartText& pt, bool above);
    std::string Pressure(double p, bool reduced) const {
        return p >= kLowerPartTop ? CodePressureLow(p, reduced) : CodePressureHigh(p, reduced);
    }
    bool SampleHeightAt(double p, double& h) const;
    std::string SpeedHint(double v) const {
        const double units = s_.knots ? v * kKnotsPerMetreSecond : v;
        return fmt::format("Скорость {:.1f} {}", units, s_.knots ? "уз" : "м/с");
    }

    TMeteoDataRecords& mdr_;
    const TAE3EXPREcords& t_;
    const TKn04Settings& s_;
    TGuiTextTelegramm* view_;
    int32_t N_;
    int d_;
    int n_;
    int day_ = 0;
    int hour_ = 0;
    int releaseHour_ = 0;
    int releaseMinute_ = 0;
    std::string synoptTime_;
    std::string stationIndex_;
    int64_t reason_ = -1;
    bool M_ = false;
};

void Composer::Headers(PartText& pt, int part) {
    // The section is added even without header lines, so every piece of the part carries its
    // section id.
    if (view_ != nullptr) view_->AddSection(kSectionNames[static_cast<size_t>(part)]);
    if (!s_.header1 && !s_.header2) return;
    pt.Group(kGrData);
    pt.Sub("");
    if (s_.header1) pt.Line(s_.header1Text[static_cast<size_t>(part)], "Строка данных");
    if (s_.header2) pt.Line(s_.header2Text[static_cast<size_t>(part)] + " " + synoptTime_, "Строка данных");
}

void Composer::Indicator(PartText& pt, int part) {
    pt.Group(kGrPlaceTime);
    pt.Sub("Указатель части");
    // The indicator text already ends in a space and End adds another. Kn04CutLines counts this as
    // one group, since the second space finds no group open.
    pt.End(std::string(StationPrefix(s_.stationType)) + std::string(kPartLetters[static_cast<size_t>(part)]) +
               " ",
           "Строка указателя");
    if (mobileOrShip()) {
        pt.Sub("ИД станции");
        // The call sign is padded with spaces to 5 characters; without one, "EMPTY" is sent.
        std::string call = s_.callSign.empty() ? std::string("EMPTY") : s_.callSign;
        pt.End(PadRight(call, 5, ' '), "DDDD параметр");
    }
}

void Composer::DateGroup(PartText& pt, std::string_view last, std::string_view lastHint) {
    pt.Sub("Срок наблюдения");
    // The day gets 50 added when winds are in knots, so the 7th at hour 12 gives "5712". The last
    // character then follows in the same group.
    const int yy = day_ + (s_.knots ? 50 : 0);
    pt.Piece(PadDigits(yy, 2) + PadDigits(hour_, 2), fmt::format("день {:02d}, час {:02d}", day_, hour_));
    pt.End(last, lastHint);
}

void Composer::StationGroups(PartText& pt) {
    if (mobileOrShip()) {
        PositionGroups(pt);
        return;
    }
    pt.Sub("Индекс станции");
    // The index is padded to five characters and split two and three. An index longer than five
    // keeps all its tail in the second piece.
    const std::string idx = PadRight(stationIndex_, 5, ' ');
    pt.Piece(idx.substr(0, 2), "Номер района");
    pt.End(idx.substr(2), "Номер станции");
}

void Composer::PositionGroups(PartText& pt) {
    // Reads the first sample. Kn04ExportToStream has checked Count() > 4 before any part is
    // composed.
    const zpUniPacket& first = mdr_.Data.front();
    const double lat = first.Latitude;
    const double lon = first.Longitude;
    const double alat = std::fabs(lat);
    const double alon = std::fabs(lon);
    pt.Group(kGrPosition);
    pt.Sub("Широта и долгота");
    pt.Piece("99", "Отличительные цифры");
    // Tenths of degrees are cut, not rounded. For example, 55.75 N, 37.62 E gives "99557", then Qc
    // 1 with "0376", then the Marsden square 213 with the unit degrees "57".
    pt.End(PadDigits(static_cast<int64_t>(std::trunc(alat * 10.0)), 3), fmt::format("Широта {:.5f}", lat));
    pt.Piece(PadDigits(QuadrantQc(lat, lon), 1), "Qc - октант");
    pt.End(PadDigits(static_cast<int64_t>(std::trunc(alon * 10.0)), 4), fmt::format("Долгота {:.5f}", lon));
    pt.Sub("Прочие координаты");
    pt.Piece(PadDigits(MarsdenSquare(lat, lon), 3), "# квадрата Марсдена");
    pt.End(PadDigits(static_cast<int64_t>(std::trunc(alat)) % 10, 1) +
               PadDigits(static_cast<int64_t>(std::trunc(alon)) % 10, 1),
           "Единицы градусов");
    if (s_.stationType == kn04Mobile) {
        pt.Sub("Высота станции");
        const double h = mdr_.AttrGet_OngroundInfoHeight();
        const double r = Kn04RoundHalfEven(h);
        // Four digits carry 0 to 9999 m; any other height is sent as unknown.
        const std::string hhhh = std::isfinite(r) && r >= 0 && r <= 9999
                                     ? PadDigits(static_cast<int64_t>(r), 4)
                                     : std::string("////");
        pt.End(hhhh + "1", fmt::format("Высота: {:.1f}", h));
    }
    // Returns the view to the place-and-time group that the part was in before the position
    // groups.
    pt.Group(kGrPlaceTime);
}

void Composer::TemperatureGroup(PartText& pt, const LevelValues& v) {
    pt.Sub("Группа температуры");
    // Without a temperature the whole group is slashes, even if the humidity is known. With one,
    // the depression is only coded when Kn04HumidityFlag holds.
    if (!Kn04HasTemperature(v.T)) {
        pt.End("/////", "Нет данных о температуре");
        return;
    }
    pt.Piece(CodeTemperatureTTTa(v.T), fmt::format("Температура: {:.1f}C", v.T));
    pt.End(CodeDepressionDD(v.TD, Kn04HumidityFlag(v.U)), fmt::format("Дефицит т. росы: {:.1f}C", v.TD));
}

void Composer::WindGroup(PartText& pt, double V, double D) {
    pt.Sub("Группа ветра");
    const std::string w = CodeWindDddff(V, D, s_.knots);
    if (w == "/////") {
        pt.End(w, "Нет данных о ветре");
        return;
    }
    // Splits dddff as two and three digits, so "27012" shows as "27" and "012 ", while the text
    // stays one group.
    pt.Piece(w.substr(0, 2), fmt::format("Направление {:.0f}", D));
    pt.End(w.substr(2), SpeedHint(V));
}

bool Composer::SampleHeightAt(double p, double& h) const {
    // Finds the first of the first N_ samples whose pressure is below p and interpolates the
    // geopotential height between it and the sample before. It gives false when no sample lies
    // above p or when the result is not finite.
    for (int32_t i = 1; i < N_; ++i) {
        if (mdr_.Data[static_cast<size_t>(i)].valPressure < p) {
            zpUniPacket upper = mdr_.Data[static_cast<size_t>(i)];
            zpUniPacket lower = mdr_.Data[static_cast<size_t>(i - 1)];
            h = LinearInterpolation(p, upper.Height_Geopotential(), lower.Height_Geopotential(),
                                    upper.valPressure, lower.valPressure);
            return std::isfinite(h);
        }
    }
    return false;
}

void Composer::StandardSurfaces(PartText& pt, int from, int to) {
    pt.Group(kGrStandard);
    for (int k = from; k <= to; ++k) {
        const double p = kStandardSurfaces[k];
        TAE3EXPREcord row;
        if (!FindStandardLevel(t_, row, p)) continue;
        const bool extrapolated =
            (row.flg & kLevelKeptBelowGround) != 0 || row.srcindex == kLevelExtrapolatedSource;
        double h = 0;
        const bool interpolated = !extrapolated && SampleHeightAt(p, h);
        // A surface that is neither below ground nor between samples is left out. The exception is
        // the first one (k == 0), which falls back to the table's height.
        if (!interpolated && k != 0 && !extrapolated) continue;
        if (!interpolated) h = row.H;
        pt.Sub(fmt::format("ИП {:.0f} гПа", p));
        pt.Piece(CodeStandardIndicatorPP(p), "Код ИП");
        pt.End(CodeStandardHeightHhh(p, h), fmt::format("Высота: {:.1f}м", h));
        if (extrapolated) {
            // The surface lies under the ground: its height only; Id puts it among the surfaces with wind.
            pt.Sub("Группа температуры");
            pt.End("/////", "Нет данных о температуре");
            pt.Sub("Группа ветра");
            pt.End("/////", "Нет данных о ветре");
            continue;
        }
        TemperatureGroup(pt, FromRow(row));
        WindGroup(pt, row.V, row.D);
    }
}

void Composer::Tropopauses(PartText& pt, bool above) {
    pt.Group(kGrTropopauses);
    int written = 0;
    // The count is clamped to the slots, and rows that are unset or point outside the first N_
    // samples are skipped.
    const int32_t count = std::clamp<int32_t>(mdr_.TropopausesCount, 0, kTropopauseSlots);
    for (int32_t i = 0; i < count; ++i) {
        const TTropopauseRec tr = mdr_.Tropopauses[static_cast<size_t>(i)];
        const int32_t idx = tr.DataIndex;
        if (!tr.isSet || idx < 0 || idx >= N_) continue;
        zpUniPacket sample = mdr_.Data[static_cast<size_t>(idx)];
        const double ps = sample.valPressure;
        // Part A takes the tropopauses at or below 100 hPa and part C those above.
        if ((ps < kLowerPartTop) != above) continue;
        LevelValues v;
        TAE3EXPREcord row;
        // A level-table row at the tropopause pressure takes precedence. Otherwise the values come
        // straight from the sample, with the depression 0 at 99.5 % humidity and above.
        if (FindTropopauseLevel(t_, row, ps)) {
            v = FromRow(row);
        } else {
            v.H = sample.Height_Geopotential();
            v.P = ps;
            v.T = sample.filtTEMPgrad_radc;
            v.U = sample.filtHUMpers;
            v.TD = v.U >= 99.5 ? 0.0 : v.T - sample.DewPoint;
            v.D = sample.VaGrad;
            v.V = sample.Vwind;
        }
        ++written;
        pt.Sub(fmt::format("Тропопауза {:.1f}м {:.1f}гПа", v.H, v.P));
        pt.Piece("88", above ? fmt::format("tropopause #{}", i + 1) : std::string("Отличительные цифры"));
        pt.End(Pressure(v.P, false), fmt::format("Давление: {:.1f}гПа", v.P));
        TemperatureGroup(pt, v);
        WindGroup(pt, v.V, v.D);
    }
    // Without any tropopause in its range, a part still carries the group "88999".
    if (written == 0) {
        pt.Sub("");
        pt.End("88999", "Нет данных");
    }
}

void Composer::MaxWinds(PartText& pt, const MaxWindSortedindexesArray& list, int64_t mvLimit,
                        int64_t nvLimit) {
    pt.Group(kGrMaxWind);
    int64_t mv = 0;
    int64_t nv = 0;
    int written = 0;
    for (size_t i = 0; i < list.elements.size(); ++i) {
        const MaxWindSortedindexesArrayRec& e = list.elements[i];
        if (e.T3ExpPointIndex < 0 || e.T3ExpPointIndex >= t_.count()) continue;
        const TAE3EXPREcord& row = t_.Data[static_cast<size_t>(e.T3ExpPointIndex)];
        const bool maximal = (row.flg & kLevelMaxWind) != 0;
        // Maximal and other winds are counted apart, and the counting goes on past the limits.
        // With mvLimit 2, the third maximal row is skipped, but later rows of the other kind are
        // still sent up to nvLimit. Indexes outside the table are skipped without being counted.
        const int64_t counted = maximal ? ++mv : ++nv;
        if (counted > (maximal ? mvLimit : nvLimit)) continue;
        // Only the list's first element can take "66", and only when the list marks it as the last
        // wind point. Every other element takes "77".
        const bool top = i == 0 && list.FirstPoint_LastWindPoint;
        ++written;
        pt.Sub(fmt::format("Точка МВ/НВ {:.1f}м", row.H));
        pt.Piece(top ? "66" : "77", top ? "Отличительные цифры (ВТ)" : "Отличительные цифры");
        pt.End(Pressure(row.P, false), fmt::format("Давление: {:.1f}гПа", row.P));
        WindGroup(pt, row.V, row.D);
        if (!maximal) continue;
        pt.Sub("Вертикальный сдвиг");
        pt.Piece("4", "Начало кодовой группы");
        // The shears go in the unit of the wind groups, at most 99.
        auto shear = [&](double v) {
            const int units = Kn04WindSpeedUnits(v, s_.knots);
            // The shear is converted like the speeds and clamped to 0..99. For example, 60 m/s in
            // knots → 117 → "99".
            return PadDigits(std::clamp(units, 0, 99), 2);
        };
        if (e.HaveWindShift_down && std::isfinite(e.WindShift_down))
            pt.Piece(shear(e.WindShift_down), fmt::format("Сдвиг вниз: {:.1f}", e.WindShift_down));
        else
            pt.Piece("//", "Нет данных о сдвиге вниз");
        if (e.HaveWindShift_up && std::isfinite(e.WindShift_Up))
            pt.End(shear(e.WindShift_Up), fmt::format("Сдвиг вверх: {:.1f}", e.WindShift_Up));
        else
            pt.End("//", "Нет данных о сдвиге вверх");
    }
    if (written == 0) {
        pt.Sub("");
        pt.End("77999", "Нет данных");
    }
}

void Composer::SignificantTU(PartText& pt, bool above) {
    pt.Group(kGrSigTemperature);
    int nn = 0;
    for (const TAE3EXPREcord& row : t_.Data) {
        // Rows are taken in table order, and surface rows are excluded. For part B the loop stops
        // at the first row above 100 hPa, so only rows before it are sent. For part D the rows at
        // or below 100 hPa are skipped.
        if ((row.flg & kSignificantTU) == 0 || (row.flg & kLevelSurface) != 0) continue;
        const bool rowAbove = row.P < kLowerPartTop;
        if (!above && rowAbove) break;
        if (above && !rowAbove) continue;
        // The numbers run 11, 22, … 99 and then start at 11 again; nn goes 0→1 and 9→1.
        nn = nn % 9 + 1;
        pt.Sub(fmt::format("Особая точка, высота {:.1f}м", row.H));
        pt.Piece(PadDigits(nn * 11, 2), "Номер точки");
        pt.End(Pressure(row.P, true), fmt::format("Давление: {:.2f} гПа", row.P));
        TemperatureGroup(pt, FromRow(row));
    }
}

void Composer::SignificantWind(PartText& pt, bool above) {
    pt.Group(kGrSigWind);
    int nn = 0;
    for (const TAE3EXPREcord& row : t_.Data) {
        const bool wind =
            (row.flg & kLevelWind) != 0 || ((row.flg & kLevelWindDirection) != 0 && row.V >= 2.0);
        if (!wind || (row.flg & kLevelSurface) != 0) continue;
        const bool rowAbove = row.P < kLowerPartTop;
        if (!above && rowAbove) break;
        if (above && !rowAbove) continue;
        nn = nn % 9 + 1;
        pt.Sub(fmt::format("Особая точка, высота {:.1f}м", row.H));
        pt.Piece(PadDigits(nn * 11, 2), "Номер точки");
        pt.End(Pressure(row.P, true), fmt::format("Давление: {:.2f} гПа", row.P));
        WindGroup(pt, row.V, row.D);
    }
}

std::string Composer::PartA() {
    PartText pt(view_);
    Headers(pt, kPartA);
    Indicator(pt, kPartA);
    const double pd = kStandardSurfaces[d_];
    // The Id is taken from the highest of the standard surfaces up to 100 hPa that the top
    // reaches, and d_ is its index.
    DateGroup(pt, PartAId(pd), fmt::format("Последняя ИП: {:.0f}ГПа", pd));
    StationGroups(pt);

    const zpUniPStationRec st = mdr_.FStation;
    const double stationP = st.valPressure;  // a copy: the record is packed
    pt.Group(kGrSurface);
    pt.Sub("Группа давления");
    pt.Piece("99", "Отличительные цифры");
    pt.End(CodePressureLow(st.valPressure, true), fmt::format("Давление: {:.2f} hPa", stationP));
    LevelValues sv;
    sv.P = st.valPressure;
    sv.T = st.valTEMPgrad_radc;
    sv.U = st.filtHUMpers;
    // FStation.DewPoint is set by Kn04ExportToStream before any part is composed. The depression
    // here depends on that order.
    sv.TD = st.DewPoint - st.valTEMPgrad_radc;
    TemperatureGroup(pt, sv);
    WindGroup(pt, st.Vwind, st.VaGrad);

    // Sends the surfaces from the first up to the Id's surface d_.
    StandardSurfaces(pt, 0, d_);
    Tropopauses(pt, false);
    MaxWinds(pt, t_.MaxWindsSorted_near100hpa, s_.maxWindNear100, s_.strongWindNear100);
    return pt.Finish();
}

std::string Composer::PartB() {
    PartText pt(view_);
    Headers(pt, kPartB);
    Indicator(pt, kPartB);
    // a4 is the first character of the setting, or "/" without one.
    const std::string a4 = s_.a4.empty() ? std::string("/") : s_.a4.substr(0, 1);
    DateGroup(pt, a4, "Тип оборудования");
    StationGroups(pt);

    const zpUniPStationRec st = mdr_.FStation;
    const double stationP = st.valPressure;  // a copy: the record is packed
    pt.Group(kGrSurface);
    pt.Sub("Группа давления");
    pt.Piece("00", "Номер точки");
    pt.End(CodePressureLow(st.valPressure, true), fmt::format("Давление: {:.2f} hPa", stationP));
    LevelValues sv;
    sv.P = st.valPressure;
    sv.T = st.valTEMPgrad_radc;
    sv.U = st.filtHUMpers;
    sv.TD = st.DewPoint - st.valTEMPgrad_radc;
    TemperatureGroup(pt, sv);

    SignificantTU(pt, false);

    pt.Group(kGrSigWind);
    pt.Sub("");
    pt.End("21212", "Отличительная группа ");
    pt.Sub("Группа давления");
    pt.Piece("00", "Номер точки");
    pt.End(CodePressureLow(st.valPressure, true), fmt::format("Давление: {:.2f} hPa", stationP));
    WindGroup(pt, st.Vwind, st.VaGrad);
    SignificantWind(pt, false);

    pt.Group(kGrRadiation);
    pt.Sub("");
    pt.End("31313", "Отличительная группа");
    pt.Sub("Информация о зонде");
    const std::string sr =
        s_.radiationCorrection.empty() ? std::string("/") : s_.radiationCorrection.substr(0, 1);
    // The sonde type is padded with leading zeros or cut to two: "7" gives "07" and "123" gives
    // "12".
    std::string rara = s_.sondeType.size() < 2 ? std::string(2 - s_.sondeType.size(), '0') + s_.sondeType
                                               : s_.sondeType.substr(0, 2);
    // The tracking code is cut to two and padded on the right with "/": "" gives "//" and "A"
    // gives "A/".
    std::string sasa = PadRight(s_.tracking.substr(0, std::min<size_t>(2, s_.tracking.size())), 2, '/');
    pt.Piece(sr, "Сведения о поправке");
    pt.Piece(rara, "Вид зонда");
    pt.End(sasa, "Метод слежения");
    pt.Sub("Время выпуска");
    pt.Piece("8", "Отличительные цифры");
    pt.End(PadDigits(releaseHour_, 2) + PadDigits(releaseMinute_, 2),
           fmt::format("{:02d}ч. {:02d}мин.", releaseHour_, releaseMinute_));
    if (s_.stationType == kn04Ship) {
        pt.Sub("Температура воды");
        pt.Piece("9", "Отличительные цифры");
        // A missing sea temperature is sent as 0. For example, −1.25 → "9", "1", then 12.5 → 12 →
        // "012", which makes "91012"; values past 99.9 are held at "999".
        const double tw = std::isfinite(s_.seaTemperature) ? s_.seaTemperature : 0.0;
        pt.Piece(tw >= 0 ? "0" : "1", "Отличительные цифры");
        const auto code = static_cast<int64_t>(Kn04RoundHalfEven(std::fabs(tw) * 10.0));
        pt.End(PadDigits(std::min<int64_t>(code, 999), 3), fmt::format("Температуры воды, {:.1f}град", tw));
    }

    pt.Group(kGrClouds);
    pt.Sub("");
    pt.End("41414", "Отличительная группа");
    pt.Sub("Облачность");
    // Five characters always: a shorter code is padded with "/" on the left, a longer one cut.
    std::string clouds = mdr_.Overcast.substr(0, std::min<size_t>(5, mdr_.Overcast.size()));
    // For example, "85" becomes "///85".
    clouds = std::string(5 - clouds.size(), '/') + clouds;
    static constexpr std::array<std::string_view, 5> kCloudHints = {"Кол-во облаков", "Нижний ярус", "Высота",
                                                                    "Сред. ярус", "Верх. ярус"};
    for (size_t i = 0; i < 5; ++i) {
        const std::string c(1, clouds[i]);
        if (i < 4)
            pt.Piece(c, kCloudHints[i]);
        else
            pt.End(c, kCloudHints[i]);
    }

    // The text is sent as it stands after the "61616" group and may hold several groups. A text of
    // one character or less leaves the section out.
    if (s_.use61616 && s_.text61616.size() > 1) {
        pt.Group(kGrRegional);
        pt.Sub("");
        pt.End("61616", "Отличительная группа");
        pt.End(s_.text61616, "Строка данных");
    }
    return pt.Finish();
}

std::string Composer::PartC() {
    PartText pt(view_);
    Headers(pt, kPartC);
    Indicator(pt, kPartC);
    // O holds when a surface above 100 hPa was reached. Only then does part C carry data;
    // otherwise it is "NIL", even when M_ holds.
    const bool O = n_ > kStandardSurface100;
    if (O)
        DateGroup(pt, PartCId(kStandardSurfaces[n_]),
                  fmt::format("Последняя ИП: {:.0f}ГПа", kStandardSurfaces[n_]));
    else if (M_)
        DateGroup(pt, "/", "Пропуск кодпа последней ИП");
    else
        DateGroup(pt, TerminationReasonDigit(reason_), "Код причины прекращения полета");
    StationGroups(pt);
    if (O) {
        // Continues from the surface after part A's last one up to the highest one reached.
        StandardSurfaces(pt, d_ + 1, n_);
        Tropopauses(pt, true);
        MaxWinds(pt, t_.MaxWindsSorted_above100hpa, s_.maxWindAbove100, s_.strongWindAbove100);
    } else {
        pt.Group(kGrData);
        pt.Sub("");
        pt.End("NIL", "Нет данных");
    }
    return pt.Finish();
}

std::string Composer::PartD() {
    PartText pt(view_);
    Headers(pt, kPartD);
    Indicator(pt, kPartD);
    // When M_ holds, the Id place is "/"; otherwise the termination reason is given, or "/" when
    // it has no single digit.
    if (M_)
        DateGroup(pt, "/", "Пропуск");
    else
        DateGroup(pt, TerminationReasonDigit(reason_), "Код причины прекращения полета");
    if (!mobileOrShip()) StationGroups(pt);
    if (M_) {
        // Mobile and ship stations send their position only when there are significant points
        // above 100 hPa. Fixed stations send their index before that check.
        if (mobileOrShip()) PositionGroups(pt);
        SignificantTU(pt, true);
        pt.Group(kGrSigWind);
        pt.Sub("");
        pt.End("21212", "Отличительная группа ");
        SignificantWind(pt, true);
    } else {
        pt.Group(kGrData);
        pt.Sub("");
        pt.End("NIL", "Нет данных");
    }
    return pt.Finish();
}

// The message's sinks: the main stream and, when made, the sub-streams.
class MessageSink {
  public:
    MessageSink(std::vector<uint8_t>& out, TMakeTelegrammParams& params) : out_(out), params_(params) {}

    void WriteCut(std::string_view text, int part) {
        // Lines of two characters or less are dropped by Kn04CutLines, so an empty end text writes
        // nothing. Each line goes to the main stream and to every sub-stream whose name holds the
        // part's key.
        for (const std::string& line : Kn04CutLines(text)) {
            std::string bytes = Utf8ToCp1251(line);
            bytes += "\r\n";
            append(out_, bytes);
            if (!params_.isMakeSubstreams) continue;
            for (TMakeTelegrammSubstreamRecord& sub : params_.Substreams.Items)
                if (sub.StreamName.find(kPartStreamKeys[static_cast<size_t>(part)]) != std::string::npos)
                    append(sub.Stream, bytes);
        }
    }

  private:
    static void append(std::vector<uint8_t>& to, const std::string& bytes) {
        to.insert(to.end(), bytes.begin(), bytes.end());
    }
    std::vector<uint8_t>& out_;
    TMakeTelegrammParams& params_;
};

// Index of the highest standard surface among the first `count` that the top pressure reaches; −1 none.
int HighestSurfaceReached(double ptop, int count) {
    // Keeps the last index whose surface pressure is not below ptop among the first count
    // surfaces. The result is −1 when ptop is higher than all of them, and then Kn04ExportToStream
    // gives no message.
    int found = -1;
    for (int k = 0; k < count; ++k)
        if (ptop <= kStandardSurfaces[k]) found = k;
    return found;
}

// Holds the view's lock for the whole export, so the painter never draws a half-made message.
class ViewHold {
  public:
    explicit ViewHold(TGuiTextTelegramm* v) : v_(v) {
        // Unlocks on every way out of the export, exceptions included. The view's own calls made
        // meanwhile still go through because its mutex is recursive.
        if (v_ != nullptr) v_->GlobalLock();
    }
    ~ViewHold() {
        if (v_ != nullptr) v_->GlobalUnlock();
    }
    ViewHold(const ViewHold&) = delete;
    ViewHold& operator=(const ViewHold&) = delete;

  private:
    TGuiTextTelegramm* v_;
};

}  // namespace

TKn04Settings TKn04Settings::Read(TOptions* o) {
    TKn04Settings s;
    s.levels = TLevelTableSettings::Read(o);
    // Without options, only the level settings are read and the other fields keep their defaults.
    // The station type is clamped to 0..3, and the sea temperature, header2Text and endText
    // default to 0 and empty rather than to the prior values.
    if (o == nullptr) return s;
    s.stationType = static_cast<int32_t>(std::clamp<int64_t>(o->Getinteger(kOptKn04StationType, 0), 0, 3));
    s.knots = o->getBooleanDef(kOptKn04Knots, false);
    s.a4 = o->GetString(kOptKn04A4, s.a4);
    s.sondeType = o->GetString(kOptKn04SondeType, s.sondeType);
    s.radiationCorrection = o->GetString(kOptKn04RadiationCorrection, s.radiationCorrection);
    s.tracking = o->GetString(kOptKn04Tracking, s.tracking);
    s.use61616 = o->getBooleanDef(kOptKn04Use61616, true);
    s.text61616 = o->GetString(kOptKn04Text61616, s.text61616);
    s.header1 = o->getBooleanDef(kOptKn04Header1, false);
    s.header2 = o->getBooleanDef(kOptKn04Header2, false);
    s.endLine = o->getBooleanDef(kOptKn04EndLine, false);
    for (size_t i = 0; i < 4; ++i) {
        s.header1Text[i] = o->GetString(kOptKn04Header1Text[i], s.header1Text[i]);
        s.header2Text[i] = o->GetString(kOptKn04Header2Text[i], "");
        s.endText[i] = o->GetString(kOptKn04EndText[i], "");
    }
    s.maxWindNear100 = o->Getinteger(kOptKn04MaxWindNear100, s.maxWindNear100);
    s.maxWindAbove100 = o->Getinteger(kOptKn04MaxWindAbove100, s.maxWindAbove100);
    s.strongWindNear100 = o->Getinteger(kOptKn04StrongWindNear100, s.strongWindNear100);
    s.strongWindAbove100 = o->Getinteger(kOptKn04StrongWindAbove100, s.strongWindAbove100);
    s.callSign = o->GetString(kOptKn04CallSign, s.callSign);
    s.seaTemperature = o->getflodef(kOptKn04SeaTemperature, 0.0);
    s.stationIndex = o->GetString(kOptKn04StationIndex, s.stationIndex);
    return s;
}

bool Kn04LevelTable(TMeteoDataRecords& mdr, const TKn04Settings& settings, TAE3EXPREcords& table) {
    // The steps are kept in order: the table is built first, then levels are merged by coded
    // pressure, then the maximum-wind lists are made from the merged table.
    if (!BuildLevelTable(mdr, table, true, settings.levels)) return false;
    MergeByCodedPressure(table);
    BuildMaxWindLists(table, mdr, false, settings.levels);
    return true;
}

std::vector<std::string> Kn04CutLines(std::string_view text) {
    std::vector<std::string> lines;
    std::string line;
    int groups = 0;
    bool inGroup = false;
    auto flush = [&] {
        // Drops lines of two characters or less, which also covers blank lines and lines of stray
        // spaces.
        if (line.size() > 2) lines.push_back(line);
        line.clear();
        groups = 0;
        inGroup = false;
    };
    for (const char c : text) {
        if (c == '\r') continue;
        if (c == '\n') {
            flush();
            continue;
        }
        line += c;
        if (c == ' ') {
            // The line ends with the space that closes its tenth or later group, and that space
            // stays on the line. A second space finds no group open, so "TTAA  " causes no extra
            // break.
            if (inGroup && groups >= 10) flush();
            inGroup = false;
        } else if (!inGroup) {
            inGroup = true;
            ++groups;
        }
    }
    flush();
    return lines;
}

bool Kn04ExportToStream(TMeteoDataRecords* MDR, std::vector<uint8_t>& Stream, TMakeTelegrammParams& params,
                        const TKn04Settings& settings) {
    if (MDR == nullptr) return false;
    TMeteoDataRecords& mdr = *MDR;
    // Holds the record's lock for the whole export. There must be more than four records, and N is
    // capped by Count() so later indexing into Data stays within it.
    TMeteoDataRecordsLock lock(mdr);
    if (mdr.Count() <= 4) return false;
    const int32_t N = std::min(mdr.GetUpCount(false), mdr.Count());
    if (N <= 0) return false;
    const double ptop = mdr.Data[static_cast<size_t>(N - 1)].valPressure;
    const int d = HighestSurfaceReached(ptop, kStandardSurface100 + 1);
    if (d < 0) return false;
    TAE3EXPREcords table;
    if (!Kn04LevelTable(mdr, settings, table)) return false;
    const int n = HighestSurfaceReached(ptop, kStandardSurfaceCount);

    if (params.isMakeSubstreams) {
        // The sub-streams are rebuilt on each call from the registry's variants, so streams left
        // from an earlier export are discarded.
        params.Substreams.Items.clear();
        for (const TTelegramMakeVariants& v : FormatTableRecord(kKn04FormatID).SubstreamVariants)
            params.Substreams.Items.push_back({{}, v.Name, v.ID});
    }
    TGuiTextTelegramm* view = params.GuiTlgStream;
    const ViewHold hold(view);
    if (view != nullptr) {
        view->Clear();
        // Splitting by spaces gives the view one piece per group, which SplitLines_kn needs at the
        // end to mark line starts.
        view->SplitTextBySpaces = true;
    }
    // This writes the station dew point into the record itself, before the Composer reads it for
    // parts A and B.
    mdr.FStation.DewPoint =
        DewPoint(mdr.FStation.valTEMPgrad_radc, mdr.FStation.filtHUMpers, settings.levels.dewPointType);

    Composer c(mdr, table, settings, view, N, d, n);
    MessageSink sink(Stream, params);
    auto write = [&](int part, const std::string& text) {
        sink.WriteCut(text, part);
        // The "=" piece is added after each part. The end text follows as its own line only when
        // endLine is set and the text is not empty.
        if (view != nullptr) view->AppendTlgEnd();
        if (settings.endLine) {
            const std::string& end = settings.endText[static_cast<size_t>(part)];
            sink.WriteCut(end, part);
            if (view != nullptr && !end.empty()) {
                view->AddGroup(kGrData);
                view->AddSubGroup("");
                view->AddText(end, "Строка данных", true);
            }
        }
    };
    write(kPartA, c.PartA());
    write(kPartB, c.PartB());
    // Parts C and D are left out when only the message below 100 hPa is asked for.
    if (!params.isOnlyBelow100hpaTelegramms) {
        write(kPartC, c.PartC());
        write(kPartD, c.PartD());
    }
    if (view != nullptr) view->SplitLines_kn();
    return true;
}

bool Kn04ExportToStrings(TMeteoDataRecords* MDR, std::vector<std::string>& Strings,
                         TMakeTelegrammParams& params, const TKn04Settings& settings) {
    std::vector<uint8_t> bytes;
    if (!Kn04ExportToStream(MDR, bytes, params, settings)) return false;
    // The lines are split from the finished CP1251 bytes, so they match what the stream holds.
    Strings = Cp1251StreamLines(bytes);
    return true;
}

bool Kn04ExportToFile(TMeteoDataRecords* MDR, const std::string& FileName, TMakeTelegrammParams& params,
                      const TKn04Settings& settings) {
    try {
        std::vector<uint8_t> bytes;
        // Both a sounding that gives no message and a thrown error are logged and return false.
        // The file is written only from a complete stream.
        if (!Kn04ExportToStream(MDR, bytes, params, settings)) {
            WorkLog("KN-04 export to " + FileName + ": the sounding gives no message");
            return false;
        }
        WriteFileAtomic(std::filesystem::path(FileName), bytes);
        return true;
    } catch (const std::exception& e) {
        WorkLog("KN-04 export to " + FileName + " failed: " + e.what());
        return false;
    }
}

TFormatRegisterRecord Kn04FormatRecord(const TFormatController& controller) {
    const TFormatController* c = &controller;
    TFormatRegisterRecord rec = FormatTableRecord(kKn04FormatID);
    // The lambdas keep the controller's address, so the controller must outlive the record.
    // Settings are read again on every call, so option changes apply without registering the
    // format again.
    rec.Proc_ExportToStrings = [c](TMeteoDataRecords* MDR, std::vector<std::string>& Strings,
                                   TMakeTelegrammParams& params) {
        return Kn04ExportToStrings(MDR, Strings, params, TKn04Settings::Read(c->Options()));
    };
    rec.Proc_ExportToStream = [c](TMeteoDataRecords* MDR, std::vector<uint8_t>& Stream,
                                  TMakeTelegrammParams& params) {
        return Kn04ExportToStream(MDR, Stream, params, TKn04Settings::Read(c->Options()));
    };
    rec.Proc_ExportToFile = [c](TMeteoDataRecords* MDR, const std::string& FileName,
                                TMakeTelegrammParams& params) {
        return Kn04ExportToFile(MDR, FileName, params, TKn04Settings::Read(c->Options()));
    };
    return rec;
}

void RegisterKn04Format(TFormatController* controller) {
    // A null controller is ignored.
    if (controller != nullptr) controller->RegisterFormat(Kn04FormatRecord(*controller));
}

}  // namespace qm
