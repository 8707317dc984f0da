// The level table of a sounding: building it from the samples, the station and the point lists, the
// merge by coded pressure and the maximum-wind selections.
#include "meteocore/formats/LevelTable.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <limits>

#include "meteocore/config/Options.h"
#include "meteocore/sounding/math/MathConstants.h"
#include "meteocore/sounding/math/Mathematics.h"
#include "meteocore/sounding/records/MeteoDataRecords.h"
#include "meteocore/sounding/records/SoundingEnums.h"
#include "meteocore/sounding/records/SpecPoints.h"

namespace qm {

namespace {

// The point lists by their place in the records.
constexpr int kTemperatureList = 0;
// Each list's index is its slot in mdr_.SpecPoints; AddListPoints walks them in the order
// temperature, humidity, wind, direction, and that order decides how merged labels read.
constexpr int kHumidityList = 1;
constexpr int kWindList = 2;
constexpr int kDirectionList = 3;
// Wind points of calmer samples are left out of the table.
constexpr double kLeastWindPointSpeed = 2.0;
// A 100 hPa row with no maximum-wind kind still counts as one from this speed on.
constexpr double kLeast100hpaMaxWind = 30.5;
// Shears are taken over a kilometre below and above a maximum-wind level.
constexpr double kWindShiftDepth = 1000.0;
// A fixed height this close above a reference does not start a gradient of its own.
constexpr double kGradientLeastDepth = 200.0;
// Rows at or above this humidity get a dew-point depression of 0 at the end of Build, in both the
// main rows and the above-station rows.
constexpr double kSaturatedHumidity = 99.5;

// The kind of point a row was made for; it only picks the row's label, while the row's meaning is
// carried by its flag bits.
enum class RowKind {
    Surface,
    LowerPartEnd,
    Standard,
    FixedHeight,
    Tropopause,
    Temperature,
    Humidity,
    MaxWind,
    Wind,
    Direction,
    AboveStation
};

// The row's label for a kind: a digit code when digits is set, else a short text. FixedHeight has
// an empty text label and AboveStation is empty in both modes, so MergeInto leaves a text label
// unchanged for them.
const char* Label(RowKind kind, bool digits) {
    switch (kind) {
        case RowKind::Surface:
            return digits ? "0" : "TUVD";
        case RowKind::LowerPartEnd:
            return digits ? "34" : "TUDV";
        case RowKind::Standard:
            return digits ? "1" : "ИП";
        case RowKind::FixedHeight:
            return digits ? "2" : "";
        case RowKind::Tropopause:
            return digits ? "53" : "НГ";
        case RowKind::Temperature:
            return digits ? "3" : "T";
        case RowKind::Humidity:
            return digits ? "3" : " U";
        case RowKind::MaxWind:
            return digits ? "6" : "V";
        case RowKind::Wind:
            return digits ? "4" : "V";
        case RowKind::Direction:
            return digits ? "4" : "D";
        case RowKind::AboveStation:
            return "";
    }
    return "";
}

// The digit label of the 100 hPa row that ends the lower part.
constexpr const char* kDigit100hpaEndLabel = "134";

// The values a row takes from a sample, or from two samples interpolated.
struct LevelValues {
    // H is the telegram height and P the pressure, the coordinates by which rows are placed,
    // merged and interpolated.
    double H = 0;
    double P = 0;
    double T = 0;     // smoothed temperature with its radiation correction
    double Traw = 0;  // the measured one, which the ground layer uses
    double U = 0;
    double Vnorth = 0;
    double Veast = 0;
    double V = 0;
    double D = 0;  // degrees
    double DewPoint = 0;
    double FlyTime = 0;
    double Lat = 0;
    double Lon = 0;
};

// Copies one sample's values into a row's values, with H taken as the telegram height.
LevelValues FromSample(zpUniPacket& s) {
    LevelValues v;
    v.H = s.HeightTelegram();
    v.P = s.valPressure;
    v.T = s.filtTEMPgrad_radc;
    v.Traw = s.SRC.valTEMPgrad_radc;
    v.U = s.filtHUMpers;
    v.Vnorth = s.Vnorth;
    v.Veast = s.Veast;
    v.V = s.Vwind;
    v.D = s.VaGrad;
    v.DewPoint = s.DewPoint;
    v.FlyTime = s.SRC.flytime;
    v.Lat = s.Latitude;
    v.Lon = s.Longitude;
    return v;
}

// Straight-line interpolation at x; equal coordinates give the mean of the two values rather than
// a division by zero. Example: x = 1500 between 1000 and 2000 with values 10 and 20 gives 15.
double Lerp(double x, double xl, double xu, double vl, double vu) {
    if (xu == xl) return (vl + vu) / 2;
    return vl + (x - xl) / (xu - xl) * (vu - vl);
}

// Values at x between lo and hi in the coordinate `coord` gives; the coordinate itself is set to x exactly
// so a standard surface or fixed height carries its own value, not a rounding of it.
template <class Coord>
LevelValues Interpolate(const LevelValues& lo, const LevelValues& hi, double x, Coord coord) {
    const double xl = coord(lo);
    const double xu = coord(hi);
    // Interpolates one field, chosen by a pointer to member, at x between lo and hi.
    auto at = [&](double LevelValues::*f) { return Lerp(x, xl, xu, lo.*f, hi.*f); };
    LevelValues v;
    v.H = at(&LevelValues::H);
    v.P = at(&LevelValues::P);
    v.T = at(&LevelValues::T);
    v.Traw = at(&LevelValues::Traw);
    v.U = at(&LevelValues::U);
    v.Vnorth = at(&LevelValues::Vnorth);
    v.Veast = at(&LevelValues::Veast);
    v.DewPoint = at(&LevelValues::DewPoint);
    v.FlyTime = at(&LevelValues::FlyTime);
    v.Lat = at(&LevelValues::Lat);
    v.Lon = at(&LevelValues::Lon);
    // The wind is the interpolated vector; the direction it blows from is opposite to its motion.
    v.V = std::hypot(v.Vnorth, v.Veast);
    double dir = std::atan2(v.Veast, v.Vnorth) - kPi7;
    if (dir < 0) dir += 2 * kPi7;
    v.D = dir * 180.0 / kPi;
    return v;
}

// CoordH and CoordP are the height and pressure coordinates passed to Interpolate.
double CoordH(const LevelValues& v) {
    return v.H;
}
double CoordP(const LevelValues& v) {
    return v.P;
}

// Builds the table's rows from a sounding. Main rows go to t_.Data and rows at heights above the
// station go to t_.GlayData. The cursors m_, o_ and l_ only move forward, so each fixed height,
// station height and standard surface is added at most once.
class TableBuilder {
  public:
    TableBuilder(TMeteoDataRecords& mdr, TAE3EXPREcords& table, bool digits, const TLevelTableSettings& s)
        : mdr_(mdr), t_(table), digits_(digits), s_(s) {}

    bool Build();

  private:
    // Indexes the records' samples without a check; callers keep i within the ascending samples.
    zpUniPacket& Sample(int32_t i) { return mdr_.Data[static_cast<size_t>(i)]; }
    void Add(const LevelValues& v, uint32_t flg, RowKind kind, int32_t srcindex);
    void MergeInto(TAE3EXPREcord& row, uint32_t flg, RowKind kind);
    LevelValues SurfaceValues();
    void AddExtrapolated1000(const LevelValues& surface);
    void AddCrossings(int32_t N);
    void AddListPoints(int32_t N);
    void MarkLowerPartEnd();
    void ComputeGradients();
    void SortByHeight();

    TMeteoDataRecords& mdr_;
    TAE3EXPREcords& t_;
    bool digits_;
    const TLevelTableSettings& s_;
    // The ground height: rows below it are dropped unless they carry kLevelKeptBelowGround.
    double hs_ = 0;
    int m_ = 0;  // next fixed height
    int o_ = 0;  // next height above the station
    int l_ = 0;  // next standard surface
};

// Folds a new point into an existing row at the same height or pressure. Flags are OR'd, and
// surface and lower-part-end labels outrank all others. With digit labels the label is otherwise
// left as it is. With text labels, a row from sample 0 becomes a plain wind row "V" and loses its
// other flags; "T" replaces the label; any other label is appended.
void TableBuilder::MergeInto(TAE3EXPREcord& row, uint32_t flg, RowKind kind) {
    const std::string label = Label(kind, digits_);
    row.flg |= flg;
    if ((row.flg & kLevelSurface) != 0) {
        row.s = Label(RowKind::Surface, digits_);
    } else if ((row.flg & kLevelLowerPartEnd) != 0) {
        row.s = Label(RowKind::LowerPartEnd, digits_);
    } else if (!digits_ && !label.empty()) {
        if (row.srcindex == 0) {
            row.flg = kLevelWind;
            row.s = "V";
        } else if (label == "T") {
            row.s = label;
        } else if (kind == RowKind::Humidity) {
            // Letters of coinciding points run together ("TU"); a humidity point alone keeps its space.
            if (row.s.empty()) row.s = " ";
            // Example: a temperature row "T" that meets a humidity point reads "TU".
            row.s += "U";
        } else {
            row.s += label;
        }
    }
}

// Adds a row or merges it into one already present. Above-station rows always go to GlayData as
// their own rows, with the depression taken from the raw temperature. Other rows merge into the
// first row whose height or pressure is exactly equal; rows kept below the ground never merge and
// are never merged into.
void TableBuilder::Add(const LevelValues& v, uint32_t flg, RowKind kind, int32_t srcindex) {
    if (v.H < hs_ && (flg & kLevelKeptBelowGround) == 0) return;
    TAE3EXPREcord row;
    row.s = Label(kind, digits_);
    row.H = v.H;
    row.P = v.P;
    row.T = v.T;
    row.U = v.U;
    row.D = v.D;
    row.V = v.V;
    row.TD = v.T - v.DewPoint;
    row.Lat = v.Lat;
    row.Lon = v.Lon;
    row.FlyTime = v.FlyTime;
    row.flg = flg;
    row.srcindex = srcindex;
    if ((flg & kLevelAboveStation) != 0) {
        row.TD = v.Traw - v.DewPoint;
        t_.GlayData.push_back(std::move(row));
        return;
    }
    if ((flg & kLevelKeptBelowGround) == 0) {
        for (TAE3EXPREcord& r : t_.Data) {
            if (r.H != v.H && r.P != v.P) continue;
            if ((r.flg & kLevelKeptBelowGround) != 0) continue;
            MergeInto(r, flg, kind);
            return;
        }
    }
    t_.Data.push_back(std::move(row));
}

// The surface row: flight time and position come from the sample at StartInd, the weather values
// from the station record, and the height is the ground height.
LevelValues TableBuilder::SurfaceValues() {
    const zpUniPStationRec st = mdr_.FStation;
    LevelValues v = FromSample(Sample(t_.StartInd));
    v.H = hs_;
    v.P = st.valPressure;
    v.T = st.valTEMPgrad_radc;
    v.Traw = st.valTEMPgrad_radc;
    v.U = st.filtHUMpers;
    v.V = st.Vwind;
    v.D = st.VaRad * 180.0 / kPi;
    // The wind's motion is opposite to where it blows from.
    v.Vnorth = -st.Vwind * std::cos(st.VaRad);
    v.Veast = -st.Vwind * std::sin(st.VaRad);
    v.DewPoint = DewPoint(v.T, v.U, s_.dewPointType);
    return v;
}

// Adds a 1000 row below the ground only when the station pressure lies in [900, 1000). Its height
// comes from the logarithm of pst/1000, which is negative there, so the row lies below hs_. A
// height that is not finite leaves the row out.
void TableBuilder::AddExtrapolated1000(const LevelValues& surface) {
    const double pst = surface.P;
    if (!(pst >= 900 && pst < 1000)) return;
    const double e = SaturationVaporPressure(surface.T) * surface.U / 100.0;
    const double tv = (e * 0.00378 / pst + 1.0) * (surface.T + 273.15);
    LevelValues v = surface;
    v.H = hs_ + std::log(pst / 1000.0) * (hs_ * 0.00325 + tv) / 0.0341632;
    if (!std::isfinite(v.H)) return;
    v.P = 1000;
    v.T = kLevelNoTemperature;
    // The row has no temperature, and the dew point is chosen so that T − DewPoint equals the
    // surface's depression.
    v.DewPoint = surface.DewPoint - surface.T + kLevelNoTemperature;  // the surface's depression
    Add(v, kLevelStandard | kLevelKeptBelowGround, RowKind::Standard, kLevelExtrapolatedSource);
}

// Walks pairs of neighbouring ascending samples from StartInd and adds a row wherever a fixed
// height, a height above the station or a standard surface lies between them. The while loops
// allow several levels in one pair: lower at 900 m and upper at 1600 m give both 1000 and 1500. At
// h = 0 no lower sample exists, so levels there are passed over without a row.
void TableBuilder::AddCrossings(int32_t N) {
    LevelValues lower;
    if (t_.StartInd > 0) lower = FromSample(Sample(t_.StartInd - 1));
    for (int32_t h = t_.StartInd; h < N; ++h) {
        const LevelValues upper = FromSample(Sample(h));
        while (m_ < kFixedHeightCount && upper.H >= FixedHeight(m_)) {
            const double x = FixedHeight(m_);
            if (h > 0) {
                LevelValues v = Interpolate(lower, upper, x, CoordH);
                v.H = x;
                Add(v, kLevelFixedHeight, RowKind::FixedHeight, h);
            }
            ++m_;
        }
        // Station heights are measured from hs_, so the interpolation coordinate is H − hs_ and
        // the row's height is put back as hs_ + x.
        while (o_ < kStationHeightCount && upper.H - hs_ >= kStationHeights[o_]) {
            const double x = kStationHeights[o_];
            if (h > 0) {
                LevelValues v =
                    Interpolate(lower, upper, x, [this](const LevelValues& lv) { return lv.H - hs_; });
                v.H = hs_ + x;
                Add(v, kLevelAboveStation, RowKind::AboveStation, h);
            }
            ++o_;
        }
        while (l_ < kStandardSurfaceCount && upper.P <= kStandardSurfaces[l_]) {
            const double x = kStandardSurfaces[l_];
            if (h > 0) {
                LevelValues v = Interpolate(lower, upper, x, CoordP);
                v.P = x;
                Add(v, kLevelStandard, RowKind::Standard, h);
            }
            ++l_;
        }
        lower = upper;
    }
}

// Adds the samples named by the four point lists. Each list stays locked while it is walked and is
// unlocked again if an add throws. Points at sample 0 or at or past N are skipped.
void TableBuilder::AddListPoints(int32_t N) {
    auto each = [&](int list, auto&& add) {
        TSpecPointsRecords& points = mdr_.SpecPoints[static_cast<size_t>(list)];
        points.Lock();
        try {
            for (const TSpecPoint p : points.Data) {
                const int32_t e = p.DataIndex;
                if (e <= 0 || e > N - 1) continue;
                add(e, p.PointType);
            }
        } catch (...) {
            points.Unlock();
            throw;
        }
        points.Unlock();
    };
    each(kTemperatureList, [&](int32_t e, TSpecPointType type) {
        const LevelValues v = FromSample(Sample(e));
        if (type == sptTropopause)
            Add(v, kLevelTemperature | kLevelTropopause, RowKind::Tropopause, e);
        else
            Add(v, kLevelTemperature, RowKind::Temperature, e);
    });
    each(kHumidityList, [&](int32_t e, TSpecPointType) {
        Add(FromSample(Sample(e)), kLevelHumidity, RowKind::Humidity, e);
    });
    each(kWindList, [&](int32_t e, TSpecPointType type) {
        const LevelValues v = FromSample(Sample(e));
        // Wind and direction points calmer than kLeastWindPointSpeed are left out. Secondary winds
        // keep the maximum-wind label but carry kLevelSecondaryWind instead of kLevelMaxWind.
        if (v.V < kLeastWindPointSpeed) return;
        if (type == sptWindMW)
            Add(v, kLevelWind | kLevelMaxWind, RowKind::MaxWind, e);
        else if (type == sptWindNW)
            Add(v, kLevelWind | kLevelSecondaryWind, RowKind::MaxWind, e);
        else
            Add(v, kLevelWind, RowKind::Wind, e);
    });
    each(kDirectionList, [&](int32_t e, TSpecPointType) {
        const LevelValues v = FromSample(Sample(e));
        if (v.V < kLeastWindPointSpeed) return;
        Add(v, kLevelWindDirection, RowKind::Direction, e);
    });
}

// Stable, so rows at one height keep the order in which they were added.
void TableBuilder::SortByHeight() {
    std::stable_sort(t_.Data.begin(), t_.Data.end(),
                     [](const TAE3EXPREcord& a, const TAE3EXPREcord& b) { return a.H < b.H; });
}

// Marks only the first row whose pressure is exactly 100. It either inserts a copy right after it,
// carrying only the lower-part-end flags and label, or it ORs those flags into the row itself and,
// with digit labels, relabels it "134".
void TableBuilder::MarkLowerPartEnd() {
    for (size_t i = 0; i < t_.Data.size(); ++i) {
        if (t_.Data[i].P != 100) continue;
        if (s_.additional100hpaLine) {
            TAE3EXPREcord copy = t_.Data[i];
            copy.flg = kLevelLowerPartEndKind;
            copy.s = Label(RowKind::LowerPartEnd, digits_);
            t_.Data.insert(t_.Data.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(copy));
        } else {
            t_.Data[i].flg |= kLevelLowerPartEndKind;
            if (digits_) t_.Data[i].s = kDigit100hpaEndLabel;
        }
        return;
    }
}

// Fills TG for temperature rows going up from the surface row, each taken against the previous
// reference row. Example: reference at 0 m and 15, row at 1000 m and 9: depth is −1000 and TG = (9
// − 15)·100/−1000 = 0.6. A row without a temperature gets no TG but still becomes the reference.
// Without a surface row nothing is computed.
void TableBuilder::ComputeGradients() {
    std::vector<TAE3EXPREcord>& d = t_.Data;
    const size_t n = d.size();
    size_t r = n;
    for (size_t i = 0; i < n; ++i) {
        if ((d[i].flg & kLevelSurface) != 0) {
            r = i;
            break;
        }
    }
    if (r == n) return;
    // A gradient over no depth (two rows at one height) is left uncomputed.
    auto gradient = [&](size_t ref, size_t i) {
        const double depth = d[ref].H - d[i].H;
        if (depth == 0 || d[i].T == kLevelNoTemperature || d[ref].T == kLevelNoTemperature) return;
        d[i].TG = (d[i].T - d[ref].T) * 100.0 / depth;
    };
    size_t i = r + 1;
    while (i < n) {
        if ((d[i].flg & kLevelTemperature) != 0) {
            gradient(r, i);
            r = i++;
            continue;
        }
        // A fixed height more than kGradientLeastDepth above the reference yields to a temperature
        // row within that depth above it. That temperature row takes the gradient and becomes the
        // reference; if there is none, the fixed height takes both.
        if ((d[i].flg & kLevelFixedHeight) != 0 && d[i].H - d[r].H > kGradientLeastDepth) {
            size_t j = i + 1;
            while (j < n && d[j].H - d[i].H <= kGradientLeastDepth && (d[j].flg & kLevelTemperature) == 0)
                ++j;
            if (j < n && d[j].H - d[i].H <= kGradientLeastDepth) {
                gradient(r, j);
                r = j;
                i = j + 1;
            } else {
                gradient(r, i);
                r = i++;
            }
            continue;
        }
        ++i;
    }
}

// Needs more than four samples. StartInd becomes the first ascending sample at or above the
// rounded ground height, or the last one when none reaches it. The cursors skip levels already
// passed at sample 0, and the build fails when no fixed height or standard surface is left.
bool TableBuilder::Build() {
    if (mdr_.Count() <= 4) return false;
    const int32_t N = std::min(mdr_.GetUpCount(false), mdr_.Count());
    if (N < 1) return false;
    hs_ = mdr_.AttrGet_OngroundInfoHeight();
    const double hsRounded = std::nearbyint(hs_);
    t_.StartInd = N - 1;
    for (int32_t i = 0; i < N; ++i) {
        if (Sample(i).HeightTelegram() >= hsRounded) {
            t_.StartInd = i;
            break;
        }
    }
    const double h0 = Sample(0).HeightTelegram();
    const double p0 = Sample(0).valPressure;
    m_ = 0;
    while (m_ < kFixedHeightCount && FixedHeight(m_) < h0) ++m_;
    o_ = 0;
    while (o_ < kStationHeightCount && kStationHeights[o_] < h0 - hs_) ++o_;
    l_ = 0;
    while (l_ < kStandardSurfaceCount && kStandardSurfaces[l_] > p0) ++l_;
    if (l_ >= kStandardSurfaceCount || m_ >= kFixedHeightCount) return false;

    const LevelValues surface = SurfaceValues();
    // The surface row is added first, so later points at its height merge into it and it keeps the
    // surface label; the last ascending sample closes the lower part.
    Add(surface, kLevelSurfaceKind, RowKind::Surface, kLevelSurfaceSource);
    Add(FromSample(Sample(N - 1)), kLevelLowerPartEndKind, RowKind::LowerPartEnd, N - 1);
    try {
        AddExtrapolated1000(surface);
    } catch (const std::exception&) {
        // The row below the ground is a courtesy: a failure to make it leaves it out.
    }
    // When exactly one standard surface lies below the first sample's pressure and the station
    // pressure is above 1000, a 1000 row is interpolated between the station and sample 0.
    if (l_ == 1 && surface.P > 1000) {
        LevelValues v = Interpolate(surface, FromSample(Sample(0)), 1000.0, CoordP);
        v.P = 1000;
        Add(v, kLevelStandard, RowKind::Standard, 0);
    }
    AddCrossings(N);
    AddListPoints(N);
    SortByHeight();
    MarkLowerPartEnd();
    ComputeGradients();
    SortByHeight();
    for (TAE3EXPREcord& r : t_.Data)
        if (r.U >= kSaturatedHumidity) r.TD = 0;
    for (TAE3EXPREcord& r : t_.GlayData)
        if (r.U >= kSaturatedHumidity) r.TD = 0;
    return true;
}

// Returns the first row with the bit set whose pressure differs from p by an amount that rounds
// below 2. Example: p = 850 matches a row at 848.6 (difference 1.4) but not one at 847.4.
bool FindLevelOfKind(const TAE3EXPREcords& table, TAE3EXPREcord& row, double p, uint32_t bit) {
    for (const TAE3EXPREcord& r : table.Data) {
        if ((r.flg & bit) == 0) continue;
        if (RoundHalfEven(std::fabs(p - r.P)) < 2) {
            row = r;
            return true;
        }
    }
    return false;
}

// The rounded speed and height of an entry's row make nearly equal speeds tie and then order by
// height.
double WindRoundedSpeed(const TAE3EXPREcords& t, const MaxWindSortedindexesArrayRec& e) {
    return RoundHalfEven(t.Data[static_cast<size_t>(e.T3ExpPointIndex)].V);
}

double RowHeightRounded(const TAE3EXPREcords& t, const MaxWindSortedindexesArrayRec& e) {
    return RoundHalfEven(t.Data[static_cast<size_t>(e.T3ExpPointIndex)].H);
}

// Maximum winds first, then the stronger, then the lower.
void SortByStrength(const TAE3EXPREcords& t, std::vector<MaxWindSortedindexesArrayRec>& v) {
    // Rows flagged as maximum wind come before secondary ones, whatever their speed.
    std::stable_sort(v.begin(), v.end(), [&](const auto& a, const auto& b) {
        if (a.isMaximalWind != b.isMaximalWind) return a.isMaximalWind;
        const double sa = WindRoundedSpeed(t, a);
        const double sb = WindRoundedSpeed(t, b);
        if (sa != sb) return sa > sb;
        return RowHeightRounded(t, a) < RowHeightRounded(t, b);
    });
}

// Ties the entry to the ascending sample nearest its row's pressure; on equal distances the lowest
// index wins. The down shift is taken against the highest sample at least a kilometre below the
// row, the up shift against the lowest sample at least a kilometre above it. Each is the size of
// the wind vector difference, and its Have flag stays false when no such sample exists.
void FillWindShifts(const TAE3EXPREcords& t, TMeteoDataRecords& mdr, int32_t N,
                    MaxWindSortedindexesArrayRec& e) {
    const TAE3EXPREcord& row = t.Data[static_cast<size_t>(e.T3ExpPointIndex)];
    int32_t nearest = 0;
    double best = std::numeric_limits<double>::infinity();
    for (int32_t i = 0; i < N; ++i) {
        const double d = std::fabs(mdr.Data[static_cast<size_t>(i)].valPressure - row.P);
        if (d < best) {
            best = d;
            nearest = i;
        }
    }
    e.DataIndex = nearest;
    const zpUniPacket& at = mdr.Data[static_cast<size_t>(nearest)];
    auto shift = [&](const zpUniPacket& other) {
        return std::hypot(at.Veast - other.Veast, at.Vnorth - other.Vnorth);
    };
    e.HaveWindShift_down = false;
    e.HaveWindShift_up = false;
    for (int32_t i = N - 1; i >= 0; --i) {
        zpUniPacket& s = mdr.Data[static_cast<size_t>(i)];
        if (s.HeightTelegram() <= row.H - kWindShiftDepth) {
            e.WindShift_down = shift(s);
            e.HaveWindShift_down = true;
            break;
        }
    }
    for (int32_t i = 0; i < N; ++i) {
        zpUniPacket& s = mdr.Data[static_cast<size_t>(i)];
        if (s.HeightTelegram() >= row.H + kWindShiftDepth) {
            e.WindShift_Up = shift(s);
            e.HaveWindShift_up = true;
            break;
        }
    }
}

}  // namespace

// The first seven indexes give the listed heights and later ones go on every 1000 from 4000.
// Example: index 7 gives 4000 and index 9 gives 6000.
double FixedHeight(int index) {
    constexpr double kLow[] = {200, 500, 1000, 1500, 2000, 2500, 3000};
    constexpr int kLowCount = static_cast<int>(std::size(kLow));
    if (index < kLowCount) return kLow[index];
    return 4000.0 + 1000.0 * (index - kLowCount);
}

// Null options give the defaults; the maximum-wind count is clamped to 0..1000.
TLevelTableSettings TLevelTableSettings::Read(TOptions* options) {
    TLevelTableSettings s;
    if (options == nullptr) return s;
    s.additional100hpaLine = options->getBooleanDef(kOptAdditional100hpaLine, s.additional100hpaLine);
    s.maxWindLevels = static_cast<int32_t>(
        std::clamp<int64_t>(options->Getinteger(kOptMaxWindLevelCount, s.maxWindLevels), 0, 1000));
    s.dewPointType = DewPointType(*options);
    return s;
}

// The records stay locked for the whole build, and a failed build leaves the table empty rather
// than partly filled.
bool BuildLevelTable(TMeteoDataRecords& MDR, TAE3EXPREcords& table, bool digitLabels,
                     const TLevelTableSettings& settings) {
    table = TAE3EXPREcords{};
    table.Data.reserve(1000);
    TMeteoDataRecordsLock lock(MDR);
    TableBuilder builder(MDR, table, digitLabels, settings);
    if (builder.Build()) return true;
    table = TAE3EXPREcords{};
    return false;
}

bool FindStandardLevel(const TAE3EXPREcords& table, TAE3EXPREcord& row, double p) {
    return FindLevelOfKind(table, row, p, kLevelStandard);
}

bool FindTropopauseLevel(const TAE3EXPREcords& table, TAE3EXPREcord& row, double p) {
    return FindLevelOfKind(table, row, p, kLevelTropopause);
}

// True when a row with lower pressure than p, that is higher up, has any of the mask's bits.
bool HasLevelAbove(const TAE3EXPREcords& table, uint32_t mask, double p) {
    return std::any_of(table.Data.begin(), table.Data.end(),
                       [&](const TAE3EXPREcord& r) { return r.P < p && (r.flg & mask) != 0; });
}

// Codes each row's pressure, using tenths of a unit below 100. A row whose code equals the last
// kept row's code is folded into that row and dropped, and the rows are compacted in place in
// their order. Only neighbours are compared, so rows must already be sorted; rows kept below the
// ground never merge.
void MergeByCodedPressure(TAE3EXPREcords& table) {
    std::vector<TAE3EXPREcord>& d = table.Data;
    for (TAE3EXPREcord& r : d) r.P_KN = r.P >= 100 ? RoundHalfEvenTenths(r.P) : RoundHalfEvenTenths(r.P * 10);
    size_t kept = 0;
    for (size_t i = 0; i < d.size(); ++i) {
        if (i > 0 && (d[i].flg & kLevelKeptBelowGround) == 0) {
            TAE3EXPREcord& last = d[kept - 1];
            if ((last.flg & kLevelKeptBelowGround) == 0 && d[i].P_KN == last.P_KN) {
                // A tropopause coded at a standard surface's pressure reports the surface's values.
                if ((d[i].flg & kLevelStandard) != 0 && (last.flg & kLevelTropopause) != 0) {
                    last.P = d[i].P;
                    last.T = d[i].T;
                    last.U = d[i].U;
                    last.D = d[i].D;
                    last.V = d[i].V;
                    last.TD = d[i].TD;
                }
                last.flg |= d[i].flg;
                continue;
            }
        }
        if (kept != i) d[kept] = std::move(d[i]);
        ++kept;
    }
    d.resize(kept);
}

// Sorts maximum and secondary winds into a list at or below 100 (P ≥ 100) and one above it. A
// plain row at exactly 100 with a speed of at least kLeast100hpaMaxWind also joins the first list,
// but only if no sample from its own down to the first has a stronger wind.
void BuildMaxWindLists(TAE3EXPREcords& table, TMeteoDataRecords& MDR, bool reorderByHeight,
                       const TLevelTableSettings& settings) {
    TMeteoDataRecordsLock lock(MDR);
    MaxWindSortedindexesArray& near = table.MaxWindsSorted_near100hpa;
    MaxWindSortedindexesArray& above = table.MaxWindsSorted_above100hpa;
    near = {};
    above = {};
    const int32_t N = std::min(MDR.GetUpCount(false), MDR.Count());
    for (int32_t i = 0; i < table.count(); ++i) {
        const TAE3EXPREcord& r = table.Data[static_cast<size_t>(i)];
        MaxWindSortedindexesArrayRec e;
        e.T3ExpPointIndex = i;
        e.isMaximalWind = (r.flg & kLevelMaxWind) != 0;
        if ((r.flg & (kLevelMaxWind | kLevelSecondaryWind)) != 0) {
            (r.P >= 100 ? near : above).elements.push_back(e);
        } else if (r.P == 100 && r.V >= kLeast100hpaMaxWind) {
            bool strongest = true;
            for (int32_t k = std::min(r.srcindex, MDR.Count() - 1); k >= 0 && strongest; --k)
                strongest = MDR.Data[static_cast<size_t>(k)].Vwind <= r.V;
            if (strongest) near.elements.push_back(e);
        }
    }
    // A count of 0 empties both lists. After the strength sort the front entry is the strongest
    // and is marked, before any reordering by height.
    const size_t limit = static_cast<size_t>(std::max(settings.maxWindLevels, 0));
    for (MaxWindSortedindexesArray* list : {&near, &above}) {
        SortByStrength(table, list->elements);
        if (list->elements.size() > limit) list->elements.resize(limit);
        if (!list->elements.empty()) list->elements.front().isMaximalMaxWind = true;
        if (reorderByHeight) {
            std::stable_sort(list->elements.begin(), list->elements.end(), [&](const auto& a, const auto& b) {
                return table.Data[static_cast<size_t>(a.T3ExpPointIndex)].H <
                       table.Data[static_cast<size_t>(b.T3ExpPointIndex)].H;
            });
        }
        // True when the list's first entry points at the table's last row.
        list->FirstPoint_LastWindPoint =
            !list->elements.empty() && list->elements.front().T3ExpPointIndex == table.count() - 1;
    }
    if (N <= 0) return;
    // Every entry below 100 gets its shifts; above 100 only the maximal ones do.
    for (MaxWindSortedindexesArrayRec& e : near.elements) FillWindShifts(table, MDR, N, e);
    for (MaxWindSortedindexesArrayRec& e : above.elements)
        if (e.isMaximalMaxWind || e.isMaximalWind) FillWindShifts(table, MDR, N, e);
}

}  // namespace qm
