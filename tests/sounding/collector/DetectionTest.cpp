// Launch, fall and end detection, the launch correction, spike removal and the sonde's own end decision,
// on small synthetic sequences.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "CollectorTestSupport.h"

namespace qm::test {
namespace {

// Builds `before` still samples at 160 m with zero vertical speed, then one sample per given
// speed. Each sample's time is its index, so the default gives eight samples a second apart, times
// 0 to 7, whose newest four carry the given speeds.
std::vector<zpUniPacket> WithNewestSpeeds(std::vector<double> oldestFirst, size_t before = 4) {
    std::vector<zpUniPacket> d;
    for (size_t i = 0; i < before; ++i) d.push_back(RuleSample(static_cast<double>(i), 160, 0));
    for (const double v : oldestFirst) d.push_back(RuleSample(static_cast<double>(d.size()), 160, v));
    return d;
}

TEST(LaunchDetection, TheNewestFourSpeedsMustPassTheirThresholds) {
    struct Case {
        std::vector<double> speeds;  // oldest first
        TSondeFlyType type;
        bool launched;
    };
    // Each failing row lowers exactly one speed of the passing row by 0.1 (or raises it for the
    // drop sonde), so the passing rows sit just above the limits. Speeds of the wrong sign for the
    // type never count, however large.
    const Case cases[] = {
        {{1.6, 2.1, 2.3, 3.4}, sftBaloonSonde, true},    {{1.5, 2.1, 2.3, 3.4}, sftBaloonSonde, false},
        {{1.6, 2.0, 2.3, 3.4}, sftBaloonSonde, false},   {{1.6, 2.1, 2.2, 3.4}, sftBaloonSonde, false},
        {{1.6, 2.1, 2.3, 3.3}, sftBaloonSonde, false},   {{5, 5, 5, 5}, sftDropSonde, false},
        {{-2.1, -2.7, -3.4, -3.4}, sftDropSonde, true},  {{-2.0, -2.7, -3.4, -3.4}, sftDropSonde, false},
        {{-2.1, -2.7, -3.3, -3.4}, sftDropSonde, false}, {{-5, -5, -5, -5}, sftBaloonSonde, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << k.speeds[0] << " " << k.speeds[1] << " " << k.speeds[2] << " "
                                          << k.speeds[3] << " type " << int(k.type));
        // LaunchDetected is static and reads only the samples and the fly type, so a temporary
        // track is enough.
        EXPECT_EQ(TMeteoDataCollector::LaunchDetected(WithNewestSpeeds(k.speeds), k.type), k.launched);
    }
    // Five samples are not enough, however fast.
    EXPECT_FALSE(TMeteoDataCollector::LaunchDetected(WithNewestSpeeds({9, 9, 9, 9}, 1), sftBaloonSonde));
    // Two still samples plus the four fast ones, six in all, are the fewest that pass.
    EXPECT_TRUE(TMeteoDataCollector::LaunchDetected(WithNewestSpeeds({9, 9, 9, 9}, 2), sftBaloonSonde));
}

// A flight of `n` samples a second apart at 5 m/s from 5000 m, then the given newest speeds and heights.
std::vector<zpUniPacket> Ascent(int n, double h0 = 5000) {
    // Sample i has time i, height h0 + 5i on both heights and Vup 5, so Ascent(20) ends at 5095 m.
    // Tests then overwrite the newest speeds or heights themselves.
    std::vector<zpUniPacket> d;
    for (int i = 0; i < n; ++i) d.push_back(RuleSample(i, h0 + 5.0 * i, 5));
    return d;
}

TEST(FallDetection, TheBurstNeedsAnAcceleratingFallHighEnough) {
    TCollectorSettings s;
    // With the balloon-end rule off, only the burst rule can set Falling, and BalloonEnded must
    // stay false in every case.
    s.flyBaloonEnd_en = false;
    struct Case {
        double h, v3, v2, v1;  // newest height, speeds of n-3, n-2, n-1
        bool falling;
    };
    // Each failing row moves one of the three speeds one unit towards ascent, or lowers the newest
    // height from 1501 m to 1500 m. The burst needs all three speeds and a height strictly above
    // 1500 m.
    for (const Case k : {Case{20000, -9, -16, -26, true}, Case{20000, -8, -16, -26, false},
                         Case{20000, -9, -15, -26, false}, Case{20000, -9, -16, -25, false},
                         Case{1500, -9, -16, -26, false}, Case{1501, -9, -16, -26, true}}) {
        SCOPED_TRACE(::testing::Message() << k.h << " " << k.v3 << " " << k.v2 << " " << k.v1);
        std::vector<zpUniPacket> d = Ascent(20);
        d[17].Vup = k.v3;
        d[18].Vup = k.v2;
        d[19].Vup = k.v1;
        // Only the newest corrected height is changed. The rest of the track stays between 5000 m
        // and 5090 m.
        d[19].HeightCorrected = k.h;
        const TFallDecision r = TMeteoDataCollector::FallDetected(d, s);
        EXPECT_EQ(r.Falling, k.falling);
        EXPECT_FALSE(r.BalloonEnded);
    }
    // Ten samples at least.
    std::vector<zpUniPacket> d = Ascent(9);
    // Nine samples with the full burst pattern are still too few.
    d[6].Vup = -9, d[7].Vup = -16, d[8].Vup = -26;
    EXPECT_FALSE(TMeteoDataCollector::FallDetected(d, s).Falling);
}

TEST(FallDetection, ALeakingBalloonEndsTheFlightAfterHalfAMinuteWithoutAscent) {
    TCollectorSettings s;
    std::vector<zpUniPacket> d = Ascent(100);
    // Only Vup sinks. The stored heights keep climbing to 5495 m, so the rule goes by the speeds.
    // Forty sinking samples are more than the half minute it waits.
    for (size_t i = 60; i < d.size(); ++i) d[i].Vup = -1;  // 40 s sinking slowly
    const TFallDecision r = TMeteoDataCollector::FallDetected(d, s);
    EXPECT_TRUE(r.Falling);
    EXPECT_TRUE(r.BalloonEnded);

    // One rising sample in the last half minute resets the wait.
    d[90].Vup = 0.5;
    EXPECT_FALSE(TMeteoDataCollector::FallDetected(d, s).Falling);
    // Below 4000 m the test does not look.
    std::vector<zpUniPacket> low = Ascent(100, 1000);
    for (size_t i = 60; i < low.size(); ++i) low[i].Vup = -1;
    EXPECT_FALSE(TMeteoDataCollector::FallDetected(low, s).Falling);
    // And it can be switched off.
    s.flyBaloonEnd_en = false;
    // Sample 90 sinks again here, so the switch is the only difference from the first case.
    d[90].Vup = -1;
    EXPECT_FALSE(TMeteoDataCollector::FallDetected(d, s).Falling);
}

TEST(FallDetection, AFloatingBalloonEndsTheFlightWhenItGainsTooLittleInAMinute) {
    TCollectorSettings s;
    struct Case {
        double climbPerSecond;
        bool ended;
    };
    // After the 5245 m top, eighty samples climb at the given rate, so a minute gains 30 m, 54 m
    // or 0 m. The limit lies somewhere between 30 m and 54 m a minute.
    for (const Case k : {Case{0.5, true}, Case{0.9, false}, Case{0.0, true}}) {
        SCOPED_TRACE(k.climbPerSecond);
        std::vector<zpUniPacket> d = Ascent(50);
        const double top = d.back().HeightWgs84;
        for (int i = 0; i < 80; ++i) {
            // The first added sample already sits one step above the top, so the track joins
            // without a flat sample.
            zpUniPacket p = RuleSample(50 + i, top + k.climbPerSecond * (i + 1), k.climbPerSecond);
            d.push_back(p);
        }
        EXPECT_EQ(TMeteoDataCollector::FallDetected(d, s).BalloonEnded, k.ended);
    }
}

TEST(LaunchCorrection, CutsBeforeTheLastDipAndTheGroundSamples) {
    auto heights = [](std::vector<double> h) {
        std::vector<zpUniPacket> d;
        for (size_t i = 0; i < h.size(); ++i) d.push_back(RuleSample(static_cast<double>(i), h[i], 0));
        return d;
    };
    std::vector<double> clean;
    for (int i = 0; i < 40; ++i) clean.push_back(200 + 5 * i);
    std::vector<zpUniPacket> d = heights(clean);
    // A track rising strictly all the way with ground height 0 needs no cut, and -1 says so.
    EXPECT_EQ(TMeteoDataCollector::LaunchCorrectionCut(d, 0), -1);

    // Six samples on the ground below the ground data height, then the ascent.
    std::vector<double> ground = {150, 150, 150, 150, 150, 150};
    ground.insert(ground.end(), clean.begin(), clean.end());
    d = heights(ground);
    // The six ground samples sit at indices 0 to 5 below the 151 m ground height. The cut comes
    // out at 3, three samples before the first one above the ground.
    EXPECT_EQ(TMeteoDataCollector::LaunchCorrectionCut(d, 151), 3);
    // A sample that drops below its predecessor high up moves the cut there.
    ground[26] = ground[25] - 1;
    d = heights(ground);
    EXPECT_EQ(TMeteoDataCollector::LaunchCorrectionCut(d, 151), 23);
}

TEST(SpikeRemoval, AnIsolatedExtremumInASteadyTrendTakesTheMeanOfItsWideNeighbours) {
    auto series = [](std::vector<double> t) {
        std::vector<zpUniPacket> d;
        for (size_t i = 0; i < t.size(); ++i) {
            zpUniPacket p = RuleSample(static_cast<double>(i), 0, 0);
            p.SRC.valTEMPgrad_src = p.SRC.valTEMPgrad_radc = t[i];
            // Humidity is held flat at 40 so it cannot trip the detector while the temperature
            // cases run.
            p.filtHUMpers = 40;
            d.push_back(p);
        }
        return d;
    };
    std::vector<zpUniPacket> d = series({10, 10.1, 10.2, 12.5, 10.4, 10.5, 10.6});
    EXPECT_EQ(TMeteoDataCollector::RemoveTrendSpikes(d, 3), TMeteoDataCollector::kSpikeTemperature);
    // 10.3 is the value the steady 0.1 per sample trend gives at index 3. Both the source and the
    // corrected temperature are replaced.
    EXPECT_DOUBLE_EQ(d[3].SRC.valTEMPgrad_src, 10.3);
    EXPECT_DOUBLE_EQ(d[3].SRC.valTEMPgrad_radc, 10.3);
    // Smaller than 1, or a step rather than a spike, or against the trend: left alone.
    for (const std::vector<double>& t : {std::vector<double>{10, 10.1, 10.2, 11.1, 10.4, 10.5, 10.6},
                                         std::vector<double>{10, 10.1, 10.2, 12.5, 12.4, 12.5, 12.6},
                                         std::vector<double>{10, 10.1, 10.2, 12.5, 10.4, 10.5, 10.4}}) {
        d = series(t);
        EXPECT_EQ(TMeteoDataCollector::RemoveTrendSpikes(d, 3), 0u);
        // The second row is a step, because the value stays high after 12.5. The third breaks the
        // rising trend at its end. The first is off the trend by only 0.8.
        EXPECT_EQ(Val(d[3].SRC.valTEMPgrad_src), t[3]);
    }
    // The smoothed humidity gets the same test of its own.
    d = series({10, 10.1, 10.2, 10.3, 10.4, 10.5, 10.6});
    const double humi[7] = {40, 41, 42, 47, 44, 45, 46};
    for (size_t i = 0; i < 7; ++i) d[i].filtHUMpers = humi[i];
    EXPECT_EQ(TMeteoDataCollector::RemoveTrendSpikes(d, 3), TMeteoDataCollector::kSpikeHumidity);
    // 47 in a 40 to 46 rise becomes 43, the trend value at index 3, and the returned flag names
    // humidity instead of temperature.
    EXPECT_DOUBLE_EQ(d[3].filtHUMpers, 43);
}

TEST(SpikeRemoval, APositionJumpingOutAndBackAcrossGapsIsInterpolated) {
    std::vector<zpUniPacket> d = {RuleSample(0, 0, 0), RuleSample(2, 0, 0), RuleSample(4, 0, 0)};
    // The X positions 1000, 1010 and 1020 lie two seconds apart, and then the middle one is pushed
    // out to 1500.
    for (size_t i = 0; i < 3; ++i) d[i].SRC.srcECEF_X_m = 1000.0 + 10.0 * static_cast<double>(i);
    d[1].SRC.srcECEF_X_m = 1500;
    EXPECT_TRUE(TMeteoDataCollector::RepairPositionSpike(d, 2));
    // The repaired middle sample is the mean of its neighbours, (1000 + 1020) / 2.
    EXPECT_DOUBLE_EQ(d[1].SRC.srcECEF_X_m, 1010);
    // A steady fast motion is no spike; neither is anything at one packet a second.
    d[1].SRC.srcECEF_X_m = 1300, d[2].SRC.srcECEF_X_m = 1600;
    // 1000, 1300 and 1600 is steady motion at 150 m/s, so nothing is repaired and false is
    // returned.
    EXPECT_FALSE(TMeteoDataCollector::RepairPositionSpike(d, 2));
    d = {RuleSample(0, 0, 0), RuleSample(1, 0, 0), RuleSample(2, 0, 0)};
    d[1].SRC.srcECEF_X_m = 500;
    // Here the samples are one second apart. Even a 500 m jump between zero positions is left
    // alone.
    EXPECT_FALSE(TMeteoDataCollector::RepairPositionSpike(d, 2));
}

class CollectorDetectionTest : public CollectorFixture {
  protected:
    void Feed(double t, double h, double temperature = 10, double humidity = 50) {
        // Every fed packet sits at the same latitude and longitude, so only height, temperature
        // and humidity change between calls.
        c().CollectDataPuni(MakePacket(t, 55.75, 37.62, h, temperature, humidity), true);
    }
};

TEST_F(CollectorDetectionTest, ALoneTemperatureSpikeOfMoreThan08IsRemovedWhenItsSuccessorArrives) {
    struct Case {
        double temperature, humidity;
        double keptTemperature, keptHumidity;
    };
    // Temperature changes of ±1 from the steady 10 are undone and 0.7 is kept. A humidity change
    // of 1.2 is undone and 1.0 is kept. Make rebuilds the collector for each case, so cases do not
    // share samples.
    for (const Case k : {Case{11, 50, 10, 50}, Case{10.7, 50, 10.7, 50}, Case{9, 50, 10, 50},
                         Case{10, 51.2, 10, 50}, Case{10, 51, 10, 51}}) {
        SCOPED_TRACE(::testing::Message() << k.temperature << " " << k.humidity);
        Make();
        for (int i = 0; i < 5; ++i) Feed(1000 + i, 160);
        Feed(1005, 160, k.temperature, k.humidity);
        Feed(1006, 160);
        // Index 5 is the packet at time 1005, the one under test. It is checked only after the
        // packet at 1006 has arrived.
        const zpUniPacket p = c().dataget(5);
        EXPECT_NEAR(p.SRC.valTEMPgrad_radc, k.keptTemperature, 1e-9);
        EXPECT_NEAR(p.SRC.valTEMPgrad_src, k.keptTemperature, 1e-9);
        EXPECT_NEAR(p.SRC.valHUMpers_src, k.keptHumidity, 1e-9);
    }
}

TEST_F(CollectorDetectionTest, AnAllowedLaunchIsDetectedFromTheTrackAndKeepsEightGroundSamples) {
    Make();
    c().SetStartRequired(true);
    // Permission is given before any sample arrives, yet thirty still samples leave the collector
    // in preparation.
    for (int i = 0; i < 30; ++i) Feed(1000 + i, 160);
    EXPECT_EQ(c().GetState(), dcsPrepare);
    int launchedAfter = -1;
    // The loop stops at the first climbing sample that switches to flight, 5 m per second up from
    // the ground height.
    for (int i = 1; i <= 30 && launchedAfter < 0; ++i) {
        Feed(1029 + i, 160 + 5.0 * i);
        if (c().GetState() == dcsFly) launchedAfter = i;
    }
    ASSERT_GT(launchedAfter, 0);
    EXPECT_LE(launchedAfter, 8);
    EXPECT_EQ(c().dlen(), kSamplesKeptAtLaunch);
    // After the launch, the kept samples end with the very packet that triggered it.
    EXPECT_EQ(Val(c().dataget(kSamplesKeptAtLaunch - 1).SRC.SpecTime), 1029 + launchedAfter);
}

TEST_F(CollectorDetectionTest, WithoutPermissionTheAscentIsNotALaunch) {
    Make();
    for (int i = 0; i < 30; ++i) Feed(1000 + i, 160);
    for (int i = 1; i <= 30; ++i) Feed(1029 + i, 160 + 5.0 * i);
    EXPECT_EQ(c().GetState(), dcsPrepare);
    // With no permission, all thirty ground samples and all thirty climbing samples stay in the
    // profile.
    EXPECT_EQ(c().dlen(), 60);
}

TEST_F(CollectorDetectionTest, PermissionKeepsTheLastReadingsAndStartsAFreshProfile) {
    struct Case {
        bool resetOnAllow;
        double smoothedHumidity;
        double expectedHumidity;
    };
    // The ready humidity comes from the newest sample's smoothed value. When that value is 0, it
    // comes from the raw 52 instead. Resetting on permission empties the profile, and the ready
    // readings are taken either way.
    for (const Case k : {Case{true, 47, 47}, Case{true, 0, 52}, Case{false, 47, 47}}) {
        SCOPED_TRACE(::testing::Message() << k.resetOnAllow << " " << k.smoothedHumidity);
        opts().setBoolean(kOptResetOnAllow, k.resetOnAllow);
        Make();
        for (int i = 0; i < 10; ++i) Feed(1000 + i, 160, 12.5, 52);
        // This writes directly to the newest stored sample, before permission is given.
        c().Data.Data.back().filtHUMpers = k.smoothedHumidity;
        c().SetStartRequired(true);
        EXPECT_TRUE(c().GetStartRequired());
        EXPECT_EQ(c().dlen(), k.resetOnAllow ? 0 : 10);
        EXPECT_EQ(c().Data.AttrGet_VAR_Float(kAttReadyTemp, -1), 12.5);
        EXPECT_EQ(c().Data.AttrGet_VAR_Float(kAttReadyHumi, -1), k.expectedHumidity);
    }
}

TEST_F(CollectorDetectionTest, StormWindIsReportedOnceWhereTheSmoothingHasSettled) {
    Make();
    // A straight track eastwards at 45 m/s, 1 km up.
    const double metresPerDegree = 111320.0 * std::cos(55.75 * 3.14159265358979 / 180.0);
    for (int i = 0; i < 60; ++i)
        c().CollectDataPuni(MakePacket(1000 + i, 55.75, 37.62 + 45.0 * i / metresPerDegree, 1000, 10, 50),
                            true);
    EXPECT_TRUE(c().Data.StormFinded);
    const std::vector<PostedMessage> posted = sink_.Take();
    std::vector<PostedMessage> storms;
    for (const PostedMessage& m : posted)
        if (m.message == WM_QM_STORM_WIND) storms.push_back(m);
    // Sixty samples at storm speed give only one post, so the report is not repeated.
    ASSERT_EQ(storms.size(), 1u);
    // The first sample past the ground-wind blending (5 s) is the first to reach the speed.
    EXPECT_EQ(storms[0].wParam, 5);
}

TEST_F(CollectorDetectionTest, FallingWithAWindowAsksItToDecideAndWithoutOneCompletesLowDown) {
    // The flight-end mode is set before Make, which reads the options when it builds the
    // collector.
    opts().setint(kOptFlyEndType, kFlyEndAtHeight);
    for (const bool window : {true, false}) {
        SCOPED_TRACE(window ? "main window" : "headless");
        Make(window);
        // The state goes to flight first and then to falling, and Take discards whatever those
        // changes posted.
        c().SetState(dcsFly);
        c().SetState(dcsFalling);
        sink_.Take();
        Feed(2000, 12000);
        Feed(2001, 11980);
        EXPECT_EQ(c().GetState(), dcsFalling);
        // The drop to 9990 m is what decides the case. The two packets before it leave the state
        // falling in both modes.
        Feed(2002, 9990);
        if (window) {
            EXPECT_EQ(c().GetState(), dcsFalling);
            // With a window, each of the three packets posts a falling message, and the window is
            // left to end the flight.
            EXPECT_EQ(sink_.CountOf(WM_QM_FALLING_DETECTED), 3);
        } else {
            EXPECT_EQ(c().GetState(), dcsCompleted);
            // Without a window, the collector completes the flight itself and archives it exactly
            // once.
            EXPECT_EQ(peers_.archived, 1);
        }
    }
}

TEST_F(CollectorDetectionTest, TheSondesEndDecisionHoldsAfterTwoMinutesAndIsAnnouncedOnce) {
    Make();
    c().SetState(dcsFly);
    sink_.Take();
    c().setSondeEndDecision(true, 1000);
    c().setSondeEndDecision(true, 1100);
    // The flag has held for 100 s here, which is not enough. At 1121 it has held 121 s, and the
    // flight may end.
    EXPECT_FALSE(c().GetcanCompleteFlyBySondeDecision());
    c().setSondeEndDecision(true, 1121);
    EXPECT_TRUE(c().GetcanCompleteFlyBySondeDecision());
    c().setSondeEndDecision(true, 1122);
    // The two qualifying packets produce one post in total, with wParam 1.
    EXPECT_EQ(sink_.Take(), (std::vector<PostedMessage>{{WM_QM_SONDE_ENDED_FLIGHT, 1}}));
    // A packet without the flag starts it all again.
    c().setSondeEndDecision(false, 1123);
    // A false flag clears the permission at once.
    EXPECT_FALSE(c().GetcanCompleteFlyBySondeDecision());
    c().setSondeEndDecision(true, 1124);
    c().setSondeEndDecision(true, 1300);
    // After the restart the flag holds from 1124 to 1300, 176 s, and the new hold is announced
    // once again.
    EXPECT_EQ(sink_.CountOf(WM_QM_SONDE_ENDED_FLIGHT), 1);
}

TEST_F(CollectorDetectionTest, TheSondesDecisionCountsOnlyInFlightAndWhenAllowed) {
    Make();
    // The collector is still preparing, so even 200 s of the flag give no permission and no post.
    c().setSondeEndDecision(true, 1000);
    c().setSondeEndDecision(true, 1200);
    EXPECT_FALSE(c().GetcanCompleteFlyBySondeDecision());
    EXPECT_EQ(sink_.CountOf(WM_QM_SONDE_ENDED_FLIGHT), 0);
    opts().setBoolean(kOptCompleteBySondeDecision, false);
    // ReloadSettings makes the collector see the cleared option, so the flag is ignored even
    // during flight.
    c().ReloadSettings();
    c().SetState(dcsFly);
    c().setSondeEndDecision(true, 1201);
    EXPECT_FALSE(c().GetcanCompleteFlyBySondeDecision());
}

TEST_F(CollectorDetectionTest, TheGeoidCorrectorsFinalHeightIsTakenAndAnnounced) {
    for (const bool noGui : {false, true}) {
        SCOPED_TRACE(noGui ? "-nogui" : "with interface");
        // NoGui is set before Make, which reads the environment when it builds the collector.
        env_.NoGui = noGui;
        Make();
        for (int i = 0; i < 4; ++i) Feed(1000 + i, 500);
        sink_.Take();
        const double wgs = c().dataget(2).HeightWgs84;
        // The corrected height is the ellipsoid height plus the given offset. Only an interface
        // run posts WM_QM_DATA_CHANGED, with the sample index 2.
        c().CorrectPuniHeight(2, -14.5);
        EXPECT_NEAR(c().dataget(2).HeightCorrected, wgs - 14.5, 1e-9);
        const std::vector<PostedMessage> expected =
            noGui ? std::vector<PostedMessage>{} : std::vector<PostedMessage>{{WM_QM_DATA_CHANGED, 2}};
        EXPECT_EQ(sink_.Take(), expected);
    }
}

TEST_F(CollectorDetectionTest, TheDisplayKeepsTheLastPositionForAWhileWithoutNavigation) {
    Make();
    Feed(1000, 500);
    const double lat = c().GetLastForGui().Latitude;
    zpUniPacket blind = MakePacket(1001, 0, 0, 0, 7, 60);
    // Zeroed ECEF makes the packet carry no navigation, while its humidity of 60 is still real.
    blind.SRC.resetECEF();
    for (int i = 0; i < kGuiKeepNavigationSamples; ++i) {
        blind.SRC.SpecTime = 1001 + i;
        c().CollectDataPuni(blind, true);
        // For kGuiKeepNavigationSamples packets, the display keeps the last latitude and still
        // takes each new humidity.
        EXPECT_EQ(Val(c().GetLastForGui().Latitude), lat);
        EXPECT_EQ(Val(c().GetLastForGui().SRC.valHUMpers_src), 60);
    }
    blind.SRC.SpecTime = 1100;
    c().CollectDataPuni(blind, true);
    // One packet more and the display drops the stale position.
    EXPECT_TRUE(c().GetLastForGui().SRC.isZeroECEF());
    Feed(1101, 500);
    // A packet with navigation restores the position and sets the skip count back to zero.
    EXPECT_EQ(c().GetSkipGuiSetCount(), 0);
    EXPECT_FALSE(c().GetLastForGui().SRC.isZeroECEF());
}

TEST_F(CollectorDetectionTest, TheSensorCoefficientsComeFromSlowParametersOnlyBeforeTheFlight) {
    Make();
    c().SetMeteoParam(kMeteoParamProbeA, TUniParam32::FromSingle(1.5f), false);
    // The first value received for a coefficient wins, so 2.5 does not replace 1.5.
    c().SetMeteoParam(kMeteoParamProbeA, TUniParam32::FromSingle(2.5f), false);  // A is set already
    c().SetMeteoParam(kMeteoParamProbeC, TUniParam32::FromSingle(-0.25f), false);
    EXPECT_EQ(Val(c().GetProbe().A), 1.5);
    EXPECT_EQ(Val(c().GetProbe().C), -0.25);
    EXPECT_TRUE(c().isGuiMeteoPoaramsNeedChange.load());
    c().SetState(dcsFly);
    c().SetMeteoParam(kMeteoParamProbeB, TUniParam32::FromSingle(3.0f), false);
    // In flight, the slow parameter is stored as 3.0 but no longer reaches the probe's
    // coefficient.
    EXPECT_EQ(Val(c().GetProbe().B), 0);
    EXPECT_EQ(c().MetParams[kMeteoParamProbeB].GetValue().asSingle(), 3.0f);
}

TEST_F(CollectorDetectionTest, TheSondeIdentityIsFixedInFlightAndItsCoefficientsBecomeManualParameters) {
    Make();
    TProbeParams p = c().GetProbe();
    p.SetSerial("K0001");
    p.B = 0.125;
    c().SetProbe(p);
    EXPECT_EQ(c().GetProbe().GetSerial(), "K0001");
    // Setting the probe turns each coefficient it changes into a manual parameter. A is left
    // unchanged and stays non-manual.
    EXPECT_TRUE(c().MetParams[kMeteoParamProbeB].isManual);
    EXPECT_EQ(c().MetParams[kMeteoParamProbeB].GetValue().asSingle(), 0.125f);
    EXPECT_FALSE(c().MetParams[kMeteoParamProbeA].isManual);
    c().SetState(dcsFly);
    p.SetSerial("K0002");
    c().SetProbe(p);
    // In flight the serial number cannot change, so K0002 is ignored.
    EXPECT_EQ(c().GetProbe().GetSerial(), "K0001");
}

}  // namespace
}  // namespace qm::test
