// The plausibility filter the decoders run before a packet is handed over.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "CollectorTestSupport.h"

namespace qm::test {
namespace {

// Fixture whose tests start from a collector with a known last sample, so each case differs from
// it by one field only.
class FilterTest : public CollectorFixture {
  protected:
    // Three stored samples a second apart, the last at `t`, 1000 m on the ellipsoid and 14 m lower above
    // the geoid; 10 °C and 50 %.
    void StoreHistory(double t, double hWgs = 1000) {
        // Counting i down from 2 stores samples at t-2, t-1 and t with heights hWgs-10, hWgs-5 and
        // hWgs. For t=1000 that is 998, 999 and 1000 s at 990, 995 and 1000 m.
        for (int i = 2; i >= 0; --i) {
            zpUniPacket p = MakePacket(t - i, 55.75, 37.62, hWgs - 5 * i, 10, 50);
            // Both heights are set so that the ellipsoid and geoid values differ by 14 m. An
            // ascent computed from the wrong pair then shows up as a wrong rate.
            p.HeightWgs84 = hWgs - 5 * i;
            p.HeightCorrected = p.HeightWgs84 - 14;
            // Samples go straight into the records, not through LogicFilterForNewIsOk, so the
            // history itself is never filtered.
            c().Data.AddElemData(p);
        }
    }
    // The next packet one second later, 5 m higher, otherwise alike.
    static zpUniPacket Next(double t, double hWgs = 1005) {
        // The default 1005 m is 5 m above the last stored 1000 m. One second later, that is the
        // same 5 m/s as the history.
        zpUniPacket p = MakePacket(t, 55.75, 37.62, hWgs, 10, 50);
        p.HeightWgs84 = hWgs;
        return p;
    }
};

TEST_F(FilterTest, EachRuleRefusesWhatItShould) {
    struct Case {
        const char* what;
        bool history;  // three samples stored before; without them only the first rule applies
        std::function<void(zpUniPacket&)> change;
        bool accepted;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Refused and accepted cases come in pairs on either side of each limit. Against the last
    // sample at 1000 m, 50 % and 10 °C one second earlier: 1016 m is 16 m/s up, 934 m is 66 m/s
    // down, 61 % is 11 %/s and 26 °C is 16 K/s.
    const Case cases[] = {
        {"a first packet", false, [](zpUniPacket&) {}, true},
        {"height below -190", false, [](zpUniPacket& p) { p.HeightWgs84 = -191; }, false},
        {"height above 55000", false, [](zpUniPacket& p) { p.HeightWgs84 = 55001; }, false},
        {"height just below 55000", false, [](zpUniPacket& p) { p.HeightWgs84 = 54999; }, true},
        {"clock hour 25", false, [](zpUniPacket& p) { p.SRC.Time[0] = 25; }, false},
        {"clock hour 24", false, [](zpUniPacket& p) { p.SRC.Time[0] = 24; }, true},
        {"clock minute 60", false, [](zpUniPacket& p) { p.SRC.Time[1] = 60; }, false},
        {"clock second 60", false, [](zpUniPacket& p) { p.SRC.Time[2] = 60; }, false},
        {"temperature not a number", false, [nan](zpUniPacket& p) { p.SRC.valTEMPgrad_src = nan; }, false},
        {"humidity not a number", false, [nan](zpUniPacket& p) { p.SRC.valHUMpers_src = nan; }, false},
        {"a packet a second after the last", true, [](zpUniPacket&) {}, true},
        {"half a second after the last", true, [](zpUniPacket& p) { p.SRC.SpecTime -= 0.5; }, false},
        {"wind 131 m/s", true, [](zpUniPacket& p) { p.Vwind = 131; }, false},
        {"wind 129 m/s", true, [](zpUniPacket& p) { p.Vwind = 129; }, true},
        {"rising 16 m/s", true, [](zpUniPacket& p) { p.HeightWgs84 = 1016; }, false},
        {"rising 15 m/s", true, [](zpUniPacket& p) { p.HeightWgs84 = 1015; }, true},
        {"falling 66 m/s low down", true, [](zpUniPacket& p) { p.HeightWgs84 = 1000 - 66; }, false},
        {"falling 64 m/s low down", true, [](zpUniPacket& p) { p.HeightWgs84 = 1000 - 64; }, true},
        {"humidity changing 11 %/s", true, [](zpUniPacket& p) { p.SRC.valHUMpers_src = 61; }, false},
        {"humidity changing 9 %/s", true, [](zpUniPacket& p) { p.SRC.valHUMpers_src = 59; }, true},
        {"temperature changing 16 K/s", true, [](zpUniPacket& p) { p.SRC.valTEMPgrad_radc = 26; }, false},
        {"temperature changing 14 K/s", true, [](zpUniPacket& p) { p.SRC.valTEMPgrad_radc = 24; }, true},
        {"a slow change over a gap", true,
         [](zpUniPacket& p) {
             // The packet lands at 1010 s, ten seconds after the last. Humidity going from 50 to
             // 95 % is then 4.5 %/s, under the 9 %/s that passes above.
             p.SRC.SpecTime += 9;
             p.SRC.valHUMpers_src = 95;
         },
         true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A new collector for every case, so no case sees packets or shifts left by another.
        Make();
        if (k.history) StoreHistory(1000);
        zpUniPacket p = Next(1001);
        // The change runs after Next, so it overrides only the one field it names.
        k.change(p);
        EXPECT_EQ(c().LogicFilterForNewIsOk(p), k.accepted);
    }
}

TEST_F(FilterTest, HumidityAbove155IsRefusedEvenWhenItRoseSlowly) {
    Make();
    StoreHistory(1000);
    // Starting the history at 150 % makes 156 a rise of 6 %/s, well under the rate that is
    // refused. Only the absolute ceiling can refuse it.
    c().Data.Data.back().SRC.valHUMpers_src = 150;
    zpUniPacket p = Next(1001);
    p.SRC.valHUMpers_src = 156;
    EXPECT_FALSE(c().LogicFilterForNewIsOk(p));
    p.SRC.valHUMpers_src = 154;
    EXPECT_TRUE(c().LogicFilterForNewIsOk(p));
}

TEST_F(FilterTest, TemperaturesOutsideTheLimitsAreRefused) {
    struct Case {
        double optionMin;  // NaN: the default
        double temperature;
        bool accepted;
    };
    const double none = std::numeric_limits<double>::quiet_NaN();
    // Cases with the default limits come before those that set the option, because nothing in the
    // loop clears kOptTeleFilterTempMin once set.
    for (const Case k : {Case{none, -90.5, false}, Case{none, -89.5, true}, Case{none, 110.5, false},
                         Case{none, 109.5, true}, Case{-50, -55, false}, Case{-50, -45, true}}) {
        SCOPED_TRACE(::testing::Message() << k.optionMin << " " << k.temperature);
        if (!std::isnan(k.optionMin)) opts().setflo(kOptTeleFilterTempMin, k.optionMin);
        Make();
        StoreHistory(1000);
        // The last sample as cold or warm, so only the limit can refuse it.
        c().Data.Data.back().SRC.valTEMPgrad_radc = k.temperature;
        zpUniPacket p = Next(1001);
        p.SRC.valTEMPgrad_radc = k.temperature;
        EXPECT_EQ(c().LogicFilterForNewIsOk(p), k.accepted);
    }
}

// Regression: the new ellipsoid height was compared with the stored geoid height, so a geoid 14 m below the
// ellipsoid made an ordinary 5 m/s ascent look like 19 m/s and every packet was refused.
TEST_F(FilterTest, TheAscentIsMeasuredBetweenEllipsoidHeights) {
    Make();
    StoreHistory(1000);
    // Between ellipsoid heights 1000 and 1005 the rate is 5 m/s. Against the stored geoid height
    // of 986 m it would be 19 m/s and refused.
    zpUniPacket p = Next(1001, 1005);
    EXPECT_TRUE(c().LogicFilterForNewIsOk(p));
}

TEST_F(FilterTest, TheFastFallLimitDependsOnTheLastHeight) {
    Make();
    StoreHistory(1000, 20000);
    // At 20000 m a fall of 100 m in one second passes, and 116 m fails. At 1000 m, 66 m already
    // fails.
    zpUniPacket p = Next(1001, 20000 - 100);
    EXPECT_TRUE(c().LogicFilterForNewIsOk(p));
    p = Next(1001, 20000 - 116);
    EXPECT_FALSE(c().LogicFilterForNewIsOk(p));
}

TEST_F(FilterTest, TheFirstPacketsPassAndForgetTheDayShift) {
    Make();
    // A whole-day shift is set before any history exists.
    c().AdditionalDecoderTime.store(86400);
    zpUniPacket p = Next(5);
    EXPECT_TRUE(c().LogicFilterForNewIsOk(p));
    EXPECT_EQ(c().AdditionalDecoderTime.load(), 0);
    // The shift was dropped, so the time stays 5 rather than 86405.
    EXPECT_EQ(Val(p.SRC.SpecTime), 5);
}

TEST_F(FilterTest, AfterMidnightTheFirstPacketIsRefusedAndLaterOnesCarryADayMore) {
    Make();
    StoreHistory(86390);
    zpUniPacket first = Next(5);
    // 5 s after a last sample at 86390 s is taken as past midnight. This packet is refused but
    // leaves a shift of 86400 s for the ones after it.
    EXPECT_FALSE(c().LogicFilterForNewIsOk(first));
    EXPECT_EQ(c().AdditionalDecoderTime.load(), 86400);
    zpUniPacket second = Next(6);
    EXPECT_TRUE(c().LogicFilterForNewIsOk(second));
    // 6 + 86400 = 86406, which is 16 s after the last stored sample.
    EXPECT_EQ(Val(second.SRC.SpecTime), 86406);
}

TEST_F(FilterTest, TakingAPacketAfterMidnightKeepsTimeIncreasing) {
    Make();
    c().CollectDataPuni(MakePacket(86398, 55.75, 37.62, 160, 10, 50), true);
    c().CollectDataPuni(MakePacket(86399, 55.75, 37.62, 160, 10, 50), true);
    c().CollectDataPuni(MakePacket(0, 55.75, 37.62, 160, 10, 50), true);
    ASSERT_EQ(c().dlen(), 3);
    // The packet at 0 s is stored as 86400, one second after 86399. Its flight time of 2 s is
    // counted from the first sample at 86398.
    EXPECT_EQ(Val(c().dataget(2).SRC.SpecTime), 86400);
    EXPECT_EQ(Val(c().dataget(2).SRC.flytime), 2);
}

TEST_F(FilterTest, APacketOlderThanTheFirstIsDropped) {
    Make();
    // With 50000 stored, 49990 is ten seconds earlier and is not stored, so the count stays 1.
    c().CollectDataPuni(MakePacket(50000, 55.75, 37.62, 160, 10, 50), true);
    c().CollectDataPuni(MakePacket(49990, 55.75, 37.62, 160, 10, 50), true);
    EXPECT_EQ(c().dlen(), 1);
}

}  // namespace
}  // namespace qm::test
