// A flight's option values over the options store: made from the current options, in force while the flight
// is shown, and the values an old file kept as attributes turned into the flight's values.
#include "meteocore/options/FlightOptionOverrides.h"

#include <gtest/gtest.h>

#include <string>

#include "meteocore/config/Options.h"
#include "meteocore/options/OptionsRecords.h"
#include "meteocore/sounding/math/Mathematics.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestLogs.h"

namespace qm {
namespace {

class FlightOverridesTest : public ::testing::Test {
  protected:
    FlightOverridesTest() {
        test::PointLogsInto(dir_.path(), "test_builtin_options");
        env_.Options = &store_;
        env_.Overrides = &overrides_;
    }
    ~FlightOverridesTest() override { ResetLogsForTest(); }

    TDynOptionRecord& Descriptor(std::string_view key) {
        for (const auto& d : records_.Descriptors())
            if (d->OptionName == key) return *d;
        throw std::runtime_error("no descriptor " + std::string(key));
    }
    std::string Shown(std::string_view key) { return Descriptor(key).ValueAsString(nullptr, false); }
    // A shown number, whatever the workstation's decimal separator.
    double ShownNumber(std::string_view key) {
        std::string text = Shown(key);
        for (char& c : text)
            if (c == ',') c = '.';
        return std::stod(text);
    }

    test::TempDir dir_{"qm_flight_overrides"};
    TOptions store_{"meteo", dir_.path(), nullptr};
    TOptionsRecords records_{&store_};
    TStoreFlightOptionOverrides overrides_{store_, records_};
    TMeteoRecordsEnv env_;
};

TEST_F(FlightOverridesTest, AFlightCarriesTheOptionsOfItsStartAndShowsThemLater) {
    Descriptor("station.descript").SetValueAsString("Долгопрудный", false, false);
    TMeteoDataRecords flight(&env_);
    flight.Init();
    flight.DORoptExtMake();
    ASSERT_FALSE(flight.DORoptExtensions.Items.empty());

    // The station is renamed after the flight; showing the flight brings its name back for a while.
    Descriptor("station.descript").SetValueAsString("Новая станция", false, false);
    flight.AfterLoadDorExtensionsProcessing(false);
    EXPECT_TRUE(Descriptor("station.descript").isOverriden());
    EXPECT_EQ(Shown("station.descript"), "Долгопрудный");
    EXPECT_EQ(store_.getstr("station.descript"), "Новая станция");

    overrides_.Detach();
    EXPECT_FALSE(Descriptor("station.descript").isOverriden());
    EXPECT_EQ(Shown("station.descript"), "Новая станция");
}

TEST_F(FlightOverridesTest, AnOldFileGivesItsStationFromItsAttributes) {
    const double stationLatitude = store_.getflo("station.lat");
    TMeteoDataRecords old(&env_);
    old.Init();
    old.Att_Str_Set("station.descript", "Станция из файла");
    const TEcefPoint e = GeodeticToEcef(150.0, 37.62, 55.75);
    old.AttrSet_VAR_Float("station.ecef_x", e.X);
    old.AttrSet_VAR_Float("station.ecef_y", e.Y);
    old.AttrSet_VAR_Float("station.ecef_z", e.Z);
    old.AfterLoadDorExtensionsProcessing(true);

    EXPECT_EQ(Shown("station.descript"), "Станция из файла");
    // The geodetic coordinates follow the file's ECEF ones, as the flight's values, not the station's.
    ASSERT_TRUE(Descriptor("station.lat").isOverriden());
    EXPECT_NEAR(ShownNumber("station.lat"), 55.75, 1e-6);
    EXPECT_NEAR(ShownNumber("station.lon"), 37.62, 1e-6);
    // The program's conversion keeps its own ellipsoid height (half a metre off the one put in).
    EXPECT_NEAR(ShownNumber("station.height"), EcefToGeodetic(e.X, e.Y, e.Z).h, 0.01);
    EXPECT_NEAR(ShownNumber("station.height"), 150.0, 1.0);
    EXPECT_DOUBLE_EQ(store_.getflo("station.lat"), stationLatitude);
    overrides_.Detach();
}

}  // namespace
}  // namespace qm
