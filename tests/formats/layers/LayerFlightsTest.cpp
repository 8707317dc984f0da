// The five messages of the generated flights against reviewed golden files.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "meteocore/formats/LayerFormats.h"
#include "meteocore/formats/LevelTable.h"
#include "meteocore/formats/Meteo11Format.h"
#include "meteocore/formats/ProductText.h"
#include "tests/formats/products/ProductFlights.h"

namespace qm::test {
namespace {

// The storm the warning is due for, found the plain way: an ascending sample above the speed limit
// before the first one above the height limit.
bool HasStorm(TMeteoDataRecords& mdr, const TStormSettings& s) {
    const int32_t up = std::min(mdr.GetUpCount(), mdr.Count());
    for (int32_t i = 0; i < up; ++i) {
        zpUniPacket p = mdr.Data[static_cast<size_t>(i)];
        if (p.HeightTelegram() > s.topHeight) return false;
        if (p.Vwind > s.speed) return true;
    }
    return false;
}

// The station's METEO tables from the standard atmosphere: virtual temperature (°C) and air density
// (kg/m³) at each height of both variants, heights above the station.
void StandardMeteoTables(TOptions& o, double stationHeight) {
    for (const TMeteo11Kind kind : {TMeteo11Kind::Averaged, TMeteo11Kind::Actual})
        for (const double h : Meteo11Heights(kind)) {
            const double z = stationHeight + h;
            const double t = z <= 11000 ? 15 - 0.0065 * z : -56.5;
            const double p = z <= 11000 ? 1013.25 * std::pow(1 - 2.25577e-5 * z, 5.25588)
                                        : 226.32 * std::exp(-(z - 11000) / 6341.6);
            o.setflo(Meteo11TableKey(Meteo11Variant(kind), true, h), t);
            o.setflo(Meteo11TableKey(Meteo11Variant(kind), false, h), p * 100 / (287.05 * (t + 273.15)));
        }
}

class LayerFlightsTest : public ::testing::TestWithParam<TProductFlightCase> {};

TEST_P(LayerFlightsTest, MessagesMatchTheirGoldenFiles) {
    const TProductFlightCase& fc = GetParam();
    CollectedFlight f(fc);
    if (HasFatalFailure()) return;
    TOptions* o = &f.options();
    const double hs = f.mdr().AttrGet_OngroundInfoHeight();
    o->setflo(kOptStationHeightAboveSea, hs);
    StandardMeteoTables(*o, hs);

    std::vector<uint8_t> glay;
    ASSERT_TRUE(LayerWindExportToStream(&f.mdr(), glay, TLayerWindSettings::Read(o)));
    ExpectGolden(fc.name + ".LAYERS", glay);
    EXPECT_EQ(Cp1251StreamLines(glay).size(), 2u);

    std::vector<uint8_t> lay;
    ASSERT_TRUE(GroundLayerExportToStream(&f.mdr(), lay, TGroundLayerSettings::Read(o)));
    ExpectGolden(fc.name + ".GROUND", lay);
    // Every height above the station up to 4000 m has its row under the title.
    EXPECT_EQ(Cp1251StreamLines(lay).size(), 1u + kStationHeightCount);

    const TStormSettings storm = TStormSettings::Read(o);
    std::vector<uint8_t> warning;
    const bool due = HasStorm(f.mdr(), storm);
    EXPECT_EQ(StormExportToStream(&f.mdr(), warning, storm), due);
    if (due)
        ExpectGolden(fc.name + ".STORM", warning);
    else
        EXPECT_TRUE(warning.empty());
    // With a limit no wind reaches the warning is refused and nothing is written.
    TStormSettings calm = storm;
    calm.speed = 150;
    std::vector<uint8_t> none;
    EXPECT_FALSE(StormExportToStream(&f.mdr(), none, calm));
    EXPECT_TRUE(none.empty());

    for (const TMeteo11Kind kind : {TMeteo11Kind::Averaged, TMeteo11Kind::Actual}) {
        std::vector<uint8_t> m;
        ASSERT_TRUE(Meteo11ExportToStream(&f.mdr(), m, kind, TMeteo11Settings::Read(o, kind)));
        ExpectGolden(fc.name + (kind == TMeteo11Kind::Averaged ? ".MS" : ".MD"), m);
    }
}

INSTANTIATE_TEST_SUITE_P(Flights, LayerFlightsTest, ::testing::ValuesIn(ProductFlightCases()),
                         [](const auto& flightCase) { return flightCase.param.name; });

}  // namespace
}  // namespace qm::test
