// Operations of one sample: ECEF marks, Doppler limits, wind direction, cached heights, air density and
// the copy of the station's ground values.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "PackedValue.h"
#include "meteocore/sounding/math/Mathematics.h"
#include "meteocore/sounding/records/UniPacket.h"

namespace qm {
namespace {

TEST(UniPacket, EcefMarks) {
    TSrcUniData s = ZeroRecord<zpUniPacket>().SRC;
    EXPECT_TRUE(s.isZeroECEF());
    // A real position with every coordinate negative (Tahiti is near X -5.2e6, Y -2.8e6, Z -1.9e6) has
    // navigation; only the all-zero mark (or a value that is no number) means none.
    s.srcECEF_X_m = -5.2e6;
    s.srcECEF_Y_m = -2.8e6;
    s.srcECEF_Z_m = -1.9e6;
    EXPECT_FALSE(s.isZeroECEF());
    s.srcECEF_Y_m = std::nan("");
    EXPECT_TRUE(s.isZeroECEF());
    s.srcECEF_Y_m = 0.0;
    s.srcECEF_X_m = 0.0;
    s.srcECEF_Z_m = 0.5;
    EXPECT_FALSE(s.isZeroECEF());
    s.resetECEF();
    EXPECT_EQ(test::Val(s.srcECEF_X_m), 0.0);
    EXPECT_EQ(test::Val(s.srcECEF_Z_m), 0.0);

    s.srcECEF_X_m = s.srcECEF_Y_m = s.srcECEF_Z_m = 4294967295.0;
    EXPECT_TRUE(s.isFFFECEF());
    s.srcECEF_Y_m = 4294967294.0;
    EXPECT_FALSE(s.isFFFECEF());
}

TEST(UniPacket, DopplerComponentsAreLimitedTo90) {
    struct Case {
        double in, out;
    };
    for (const Case c : {Case{0, 0},
                         {89.9, 89.9},
                         {90, 90},
                         {90.1, 90},
                         {1e9, 90},
                         {-89.9, -89.9},
                         {-90, -90},
                         {-90.5, -90},
                         {-1e9, -90}}) {
        SCOPED_TRACE(c.in);
        TSrcUniData s = ZeroRecord<TSrcUniData>();
        s.srcspdECEF_X_m = c.in;
        s.srcspdECEF_Y_m = -c.in;
        s.srcspdECEF_Z_m = c.in;
        s.srcspd_check_ranges();
        EXPECT_EQ(test::Val(s.srcspdECEF_X_m), c.out);
        EXPECT_EQ(test::Val(s.srcspdECEF_Y_m), -c.out);
        EXPECT_EQ(test::Val(s.srcspdECEF_Z_m), c.out);
    }
}

TEST(UniPacket, DirectionInDegreesUsesTheProgramsPi) {
    zpUniPacket p = ZeroRecord<zpUniPacket>();
    p.VaSetRad(3.1415926);
    EXPECT_EQ(test::Val(p.VaRad), 3.1415926);
    EXPECT_DOUBLE_EQ(test::Val(p.VaGrad), 180.0);
    // With the exact pi the degrees come out a little above 180.
    p.VaSetRad(std::numbers::pi);
    EXPECT_GT(test::Val(p.VaGrad), 180.0);
    EXPECT_NEAR(test::Val(p.VaGrad), 180.0, 1e-5);
}

TEST(UniPacket, GeopotentialHeightIsCachedPerCorrectedHeight) {
    zpUniPacket p = ZeroRecord<zpUniPacket>();
    p.Latitude = 55.75;
    p.HeightCorrected = 16000;
    p._hgp_cache_scrheight = -9999;
    const double gp = p.Height_Geopotential();
    // Geopotential metres lie below geometric ones at these heights.
    EXPECT_LT(gp, 16000);
    EXPECT_GT(gp, 15900);
    EXPECT_EQ(test::Val(p._hgp_cache_scrheight), 16000);
    EXPECT_EQ(test::Val(p._hgp_cache_value), gp);

    // The cache answers while the height is unchanged, even when the latitude moved.
    p._hgp_cache_value = 1234;
    EXPECT_EQ(p.Height_Geopotential(), 1234);
    EXPECT_EQ(p.HeightTelegram(), 1234);
    EXPECT_EQ(p.CalculateUniField(1), 1234);
    EXPECT_EQ(p.CalculateUniField(2), 0);
    EXPECT_EQ(p.HeightForGraph(false), 1234);
    EXPECT_EQ(p.HeightForGraph(true), 16000);
    EXPECT_EQ(p.HDataHeigh(true), 1234);
    EXPECT_EQ(p.HDataHeigh(false), 16000);

    p.HeightCorrected = 16001;
    EXPECT_DOUBLE_EQ(p.Height_Geopotential(), GeopotentialHeight(55.75 * std::numbers::pi / 180, 16001));
}

TEST(UniPacket, AirDensityOfSaturatedAir) {
    struct Case {
        double t, p, rho;  // °C, hPa, kg/m3 of saturated air
    };
    // rho = (p - e)/(287.047 T) + e/(461.523 T) with e the Goff-Gratch saturation pressure over water
    // (6.10 hPa at 0 °C, 17.03 hPa at 15 °C, 0.19 hPa at -40 °C), worked out by hand.
    for (const Case c : {Case{0, 1000, 1.27245}, {15, 1013.25, 1.21724}, {-40, 500, 0.74700}}) {
        SCOPED_TRACE(c.t);
        zpUniPacket pk = ZeroRecord<zpUniPacket>();
        pk.SRC.valTEMPgrad_radc = c.t;
        pk.valPressure = c.p;
        EXPECT_NEAR(pk.CalculateAirDensity(), c.rho, 2e-4);
    }
}

TEST(UniPacket, CopyFromStationTakesGroundValuesAndDerivesComponents) {
    zpUniPStationRec s = ZeroRecord<zpUniPStationRec>();
    s.valTEMPgrad_src = 12.5;
    s.valHUMpers_src = 81;
    s.valPressure = 1002.4;
    s.Vwind = 10;
    s.VaRad = std::numbers::pi / 2;  // from the east
    s.Vnorth = 99;                   // stale components are not kept
    s.SatCount = 7;
    s.isTimeValid = true;
    s.DeltaTimeOrig = 0.25;
    s._hgp_cache_scrheight = 100;

    zpUniPacket p = ZeroRecord<zpUniPacket>();
    p.HeightCorrected = 150;
    p.SRC.flytime = 3;
    p.CopyFromStationPuni(s);
    EXPECT_EQ(test::Val(p.SRC.valTEMPgrad_src), 12.5);
    EXPECT_EQ(test::Val(p.SRC.valHUMpers_src), 81);
    EXPECT_EQ(test::Val(p.valPressure), 1002.4);
    EXPECT_EQ(test::Val(p.SatCount), 7);
    EXPECT_TRUE(p.isTimeValid);
    EXPECT_EQ(test::Val(p.DeltaTimeOrig), 0.25);
    // Wind from the east blows to the west.
    EXPECT_NEAR(test::Val(p.Veast), -10, 1e-6);
    EXPECT_NEAR(test::Val(p.Vnorth), 0, 1e-6);
    EXPECT_EQ(test::Val(p._hgp_cache_scrheight), -9999);
    // Fields the station does not carry stay.
    EXPECT_EQ(test::Val(p.HeightCorrected), 150);
    EXPECT_EQ(test::Val(p.SRC.flytime), 3);
}

}  // namespace
}  // namespace qm
