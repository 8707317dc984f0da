// The METEO-11 layer calculation from a sounding record and the variant's tables.
#include "meteocore/sounding/levels/MeteoLayers.h"

#include <fmt/format.h>

#include <cmath>

#include "meteocore/config/Options.h"
#include "meteocore/runtime/DetailLog.h"
#include "meteocore/sounding/records/MeteoDataRecords.h"

namespace qm {

namespace {

// g / R for dry air in the barometric formula, 1/58.54 (K per metre).
constexpr double kBarometric = 0.017082336863682951828;
constexpr double kZeroCelsius = 273.15;
constexpr double kDryAirGasConstant = 287.05287;  // J/(kg·K)
constexpr double kDegreesPerRadian = 180 / 3.1415926;
constexpr double kDegreesPerLargeDivision = 6;

// Means of the samples of one layer; the sample nearest the layer's top stands in for an empty layer.
struct TLayerMeans {
    double t = 0, p = 0, east = 0, north = 0;
};

TLayerMeans MeansOf(const TMeteoDataRecords& mdr, int32_t up, double lower, double upper, int32_t nearest) {
    TLayerMeans m;
    int32_t n = 0;
    for (int32_t i = 0; i < up; ++i) {
        const zpUniPacket& s = mdr.Data[static_cast<size_t>(i)];
        const double h = s.HeightCorrected;
        if (!(h > lower && h <= upper)) continue;
        m.t += s.filtTEMPgrad_radc;
        m.p += s.valPressure;
        m.east += s.Veast;
        m.north += s.Vnorth;
        ++n;
    }
    if (n == 0) {
        const zpUniPacket& s = mdr.Data[static_cast<size_t>(nearest)];
        return {s.filtTEMPgrad_radc, s.valPressure, s.Veast, s.Vnorth};
    }
    const double k = n;
    return {m.t / k, m.p / k, m.east / k, m.north / k};
}

// The first of the ascending samples whose height is nearest to h.
int32_t NearestByHeight(const TMeteoDataRecords& mdr, int32_t up, double h) {
    int32_t best = 0;
    double bestGap = std::abs(mdr.Data[0].HeightCorrected - h);
    for (int32_t i = 1; i < up; ++i) {
        const double gap = std::abs(mdr.Data[static_cast<size_t>(i)].HeightCorrected - h);
        if (gap < bestGap) {
            bestGap = gap;
            best = i;
        }
    }
    return best;
}

// The mean of a quantity from the ground up to x km, from its mean up to the previous height (xPrev km) and
// its value in the layer between.
double MeanFromGround(double meanBelow, double xPrev, double layerValue, double x) {
    // A height list with a zero after its first height has no layer to weigh.
    if (x == 0) return layerValue;
    return (meanBelow * xPrev + (x - xPrev) * layerValue) / x;
}

}  // namespace

std::string Meteo11TableKey(std::string_view variant, bool temperature, double height) {
    return fmt::format("{}{}{}", variant, temperature ? ".t." : ".p.", height);
}

void CalculateMeteoLayers(std::span<const double> heights, TMeteoDataRecords& records,
                          std::string_view variant, TMeteoDeystCalcArray& out) {
    out.assign(heights.size(), TMeteoDeystCalcRec{});
    TMeteoDataRecordsLock lock(records);
    const int32_t up = std::min(records.GetUpCount(false), records.Count());
    int32_t top = up - 1;
    const IMeteoRecordsOwner* owner = records.Owner();
    if (owner != nullptr && owner->CollectorState() == dcsFly) top -= owner->SplineNCW();
    if (top <= 0) return;
    const zpUniPStationRec station = records.FStation;
    const double T0 = station.valTEMPgrad_radc;
    const double U0 = station.filtHUMpers;
    const double P0 = station.valPressure;
    // Without a ground pressure there is no pressure to start the layers from.
    if (!(P0 > 0)) {
        out.clear();
        return;
    }
    TOptions* options = records.Env().Options;
    const auto option = [options](const std::string& key) {
        return options != nullptr ? options->getflo(key) : 0.0;
    };
    const double Hst = options != nullptr ? options->getflo(kOptStationHeightAboveSea) : 0.0;
    const double topHeight = records.Data[static_cast<size_t>(top)].HeightCorrected;

    DetailLog("   +++++ Вычисление МЕТЕО +++++ ");
    double lower = 0;
    double hp = records.AttrGet_OngroundInfoHeight();
    double hpp = hp;
    for (size_t i = 0; i < heights.size(); ++i) {
        const double H = heights[i];
        DetailLog(fmt::format("=== Вычисление параметров для стандартной высоты над станцией {:.2f}", H));
        const double hs = H + Hst;
        DetailLog(fmt::format("=== Высота поиска данных {:.2f}", hs));
        if (hs > topHeight) {
            out.resize(i);
            return;
        }
        TMeteoDeystCalcRec& r = out[i];
        r.TableHeight = r.STDHeight = H;
        const int32_t c = NearestByHeight(records, up, hs);
        const double hc = records.Data[static_cast<size_t>(c)].HeightCorrected;
        const TLayerMeans means = MeansOf(records, up, lower, hs, c);

        r.Tni = means.t;
        DetailLog(fmt::format("Вычисление средней темп..ры в слое {:f} ... {:f} = {:.2f}", lower, hs, r.Tni));
        const double x = H / 1000;
        r.Tbp = 2.3 * (r.Tni + kZeroCelsius) * U0 * std::exp((310 * T0 - T0 * T0) / 4300) / (100 * P0) *
                std::exp(-2.3 * (0.0947 * x + 0.0138 * x * x));
        DetailLog(fmt::format("Виртуальная поправка температуры: {:.2f}", r.Tbp));
        r.Tbpni = r.Tni + r.Tbp;
        DetailLog(fmt::format("Температура в слое с учетом поправки: {:.2f}", r.Tbpni));
        r.TTi = r.Tbpni - option(Meteo11TableKey(variant, true, H));
        DetailLog(fmt::format("Отклонение температуры от табличной: {:.2f}", r.TTi));

        const TMeteoDeystCalcRec* prev = i > 0 ? &out[i - 1] : nullptr;
        const double xPrev = prev != nullptr ? prev->STDHeight / 1000 : 0;
        r.TTSi = prev == nullptr ? r.TTi : MeanFromGround(prev->TTSi, xPrev, r.TTi, x);
        DetailLog(fmt::format("Среднее отклонение температуры: {:.2f}", r.TTSi));

        const double tv = r.Tbpni + kZeroCelsius;
        if (prev == nullptr)
            r.Pri = P0 * std::exp(-kBarometric * (hc - hp) / tv);
        else
            r.Pri = prev->Pri *
                    std::exp(-kBarometric * ((hc - hp) / tv + (hp - hpp) / (prev->Tbpni + kZeroCelsius)));
        r.Priv2 = r.Pri;
        DetailLog(fmt::format("Давление среднее в слое (СреднееПоДаннымКМ): {:.2f}", means.p));
        DetailLog(fmt::format("Давление в середине слоя (ВычислПоФормуле): {:.2f}", r.Pri));

        r.PLi = r.Pri * 100 / (tv * kDryAirGasConstant);
        DetailLog(fmt::format("Плотность возуха в середине слоя: {:.2f}", r.PLi));
        const double tabled = option(Meteo11TableKey(variant, false, H));
        r.PiTable = tabled != 0 ? tabled : r.PLi;
        DetailLog(fmt::format(">> Плотность: {:.4f}   Табличная плотность: {:.4f}", r.PLi, r.PiTable));
        // A density of 0 on both sides (no table, no air) deviates by nothing.
        r.PPi = r.PiTable != 0 ? (r.PLi - r.PiTable) * 100 / r.PiTable : 0;
        DetailLog(fmt::format("> Действительное отклонение плотности: {:.2f}", r.PPi));
        r.PPcp = prev == nullptr ? r.PPi : MeanFromGround(prev->PPcp, xPrev, r.PPi, x);
        DetailLog(fmt::format("Среднее отклонение плотности: {:.2f}", r.PPcp));

        r.WXi = means.east;
        r.WYi = means.north;
        DetailLog(fmt::format("Вычисление средней скорости в слое {:f} ... {:f} = Sx:{:.2f} Sy:{:.2f}", lower,
                              hs, r.WXi, r.WYi));
        r.Vi = std::sqrt(r.WXi * r.WXi + r.WYi * r.WYi);
        DetailLog(fmt::format("Скорость в слое: {:.2f}", r.Vi));
        // Clockwise from north, towards where the wind comes from.
        r.AVi = std::atan2(r.WXi, r.WYi) * kDegreesPerRadian + 180;
        if (r.AVi < 0) r.AVi += 360;
        DetailLog(fmt::format("Направление в слое: {:.2f}", r.AVi));
        r.AVidb = r.AVi / kDegreesPerLargeDivision;
        DetailLog(fmt::format("Направление в больших делениях угломера: {:.2f}", r.AVidb));

        hpp = hp;
        hp = hc;
        lower = hs;
    }
}

}  // namespace qm
