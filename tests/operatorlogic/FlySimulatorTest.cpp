// The flight simulator: profile look-up and loading, the scheduler on a test clock, and a generated
// flight's archive file flown back into a data collector with the same products.
#include <gtest/gtest.h>

#include <cmath>

#include "meteocore/base/AtomicFile.h"
#include "meteocore/formats/Kn04Format.h"
#include "meteocore/formats/LevelTable.h"
#include "meteocore/formats/QmdfFormat.h"
#include "meteocore/operatorlogic/FlySimulator.h"
#include "meteocore/sounding/math/Mathematics.h"
#include "tests/formats/products/ProductFlights.h"
#include "tests/operatorlogic/PreflyTestSupport.h"

namespace qm {
namespace {

zpUniPacket Sample(double t, double h, double temp) {
    zpUniPacket p = ZeroRecord<zpUniPacket>();
    p.SRC.SpecTime = t;
    p.HeightWgs84 = h;
    p.filtTEMPgrad_src = temp;
    p.filtHUMpers = 50 + t;
    p.Latitude = 55 + t / 1000;
    p.Longitude = 37;
    return p;
}

TEST(SimProfiles, InterpolationAndEnds) {
    TProfileRecords r("x");
    EXPECT_EQ(r.ValueAt(5), 0);  // empty
    r.Add(10, 100);
    EXPECT_EQ(r.ValueAt(-5), 100);  // one element
    r.Add(20, 200);
    r.Add(40, 100);
    struct Case {
        double t, v;
    };
    for (const Case c : {Case{0, 100},
                         {10, 100},
                         {15, 150},
                         {20, 200},
                         {30, 150},
                         {40, 100},
                         {99, 100},
                         {12, 120},
                         {39, 105},
                         {11, 110}}) {
        SCOPED_TRACE(c.t);
        EXPECT_DOUBLE_EQ(r.ValueAt(c.t), c.v);
    }
}

TEST(SimProfiles, LoadsForwardOrReversedAndRefusesTooFew) {
    std::vector<zpUniPacket> s;
    for (int i = 0; i < 3; ++i) s.push_back(Sample(43200 + i * 10, 100 + i * 50, 10 - i));
    TSimProfiles p;
    EXPECT_EQ(LoadProfilesFromSamples(s, {}, p), kSimMsgTooFewSamples);
    EXPECT_EQ(p.HeightProfile.ElementsCount(), 0u);
    s.push_back(Sample(43230, 250, 7));
    ASSERT_EQ(LoadProfilesFromSamples(s, {}, p), "");
    EXPECT_EQ(p.HeightProfile.Elements.front().Time, 0);  // counted from the first sample
    EXPECT_DOUBLE_EQ(p.HeightProfile.ValueAt(15), 175);
    EXPECT_DOUBLE_EQ(p.TemperatureProfile.ValueAt(30), 7);
    EXPECT_DOUBLE_EQ(p.HumidityProfile.ValueAt(0), 50 + 43200);

    TProfileLoadChoice back;
    back.reverse = true;
    back.temperature = false;  // stays as it was
    ASSERT_EQ(LoadProfilesFromSamples(s, back, p), "");
    EXPECT_DOUBLE_EQ(p.HeightProfile.ValueAt(0), 250);
    EXPECT_DOUBLE_EQ(p.HeightProfile.ValueAt(30), 100);
    EXPECT_DOUBLE_EQ(p.TemperatureProfile.ValueAt(0), 10);
}

TEST(SimProfiles, ArchiveFileThatCannotBeReadIsRefused) {
    test::TempDir dir("qm_simload");
    TSimProfiles p;
    EXPECT_EQ(LoadProfilesFromQmdf(dir.path() / "none.qmdf", nullptr, {}, p), kSimMsgOpenFailed);
    test::WriteBytes(dir.path() / "bad.qmdf", std::vector<uint8_t>{'Q', 'M', 'D', 'F', 1, 2});
    EXPECT_EQ(LoadProfilesFromQmdf(dir.path() / "bad.qmdf", nullptr, {}, p), kSimMsgOpenFailed);
}

class FlySimulatorTest : public ::testing::Test {
  protected:
    FlySimulatorTest()
        : c_(home_.Make()),
          sim_(
              c_, [this] { return now_; }, 7) {
        std::vector<zpUniPacket> s;
        for (int i = 0; i < 100; ++i) s.push_back(Sample(i * 10, 150 + i * 50, 15 - i * 0.3));
        EXPECT_EQ(LoadProfilesFromSamples(s, {}, sim_.Profiles()), "");
    }
    // Ticks every millisecond for ms milliseconds; the packets made.
    int Run(int ms) {
        int made = 0;
        for (int i = 0; i < ms; ++i) {
            ++now_;
            made += sim_.Tick();
        }
        return made;
    }

    test::CollectorHome home_;
    TMeteoDataCollector& c_;
    int64_t now_ = 1000000;
    TSondeFlySimulator sim_;
};

TEST_F(FlySimulatorTest, DefaultStepMakesAPacketEveryTwoSecondsAndFivePerSecondAtTenfold) {
    ASSERT_TRUE(sim_.Start(2.0, 1.0));
    EXPECT_EQ(sim_.Tick(), 1);  // simulation time 0
    EXPECT_EQ(Run(10000), 5);
    EXPECT_EQ(c_.dlen(), 6);
    sim_.SetSpeed(10);
    for (int second = 0; second < 5; ++second) EXPECT_EQ(Run(1000), 5) << second;
    EXPECT_EQ(sim_.PacketsMade(), 31);
    EXPECT_EQ(sim_.StatusText(), "Next point: 62.0 sec, data time: 62.0 sec");
}

TEST_F(FlySimulatorTest, PauseAndResumeContinueWithoutABurst) {
    sim_.SetSpeed(10);
    ASSERT_TRUE(sim_.Start(2.0, 1.0));
    EXPECT_EQ(Run(1000), 5 + 1);
    const double reached = sim_.NextSimulTime();
    sim_.Pause();
    EXPECT_EQ(Run(60000), 0);
    ASSERT_TRUE(sim_.Start(5.0, 3.0));  // resumes: the arguments are not taken
    EXPECT_EQ(sim_.StepMs(), 2000);
    EXPECT_EQ(sim_.Tick(), 0);
    EXPECT_DOUBLE_EQ(sim_.NextSimulTime(), reached);
    EXPECT_EQ(Run(1000), 5);
    sim_.Stop();
    EXPECT_EQ(sim_.NextSimulTime(), 0);
    EXPECT_EQ(Run(1000), 0);
}

TEST_F(FlySimulatorTest, PacketsCarryTheProfilesAsANavigatingSonde) {
    ASSERT_TRUE(sim_.Start(2.0, 0.5));
    EXPECT_DOUBLE_EQ(sim_.DataMultiplier(), 0.5);
    const zpUniPacket p = sim_.MakePacket(3725);  // beyond the profile's end: the last values
    EXPECT_EQ(test::Val(p.SRC.Time[0]), 1);
    EXPECT_EQ(test::Val(p.SRC.Time[1]), 2);
    EXPECT_EQ(test::Val(p.SRC.Time[2]), 5);
    EXPECT_TRUE(test::Val(p.isTimeValid));
    EXPECT_EQ(test::Val(p.PrecisionXZ), 1);
    EXPECT_EQ(test::Val(p.PrecisionY), 1);
    EXPECT_DOUBLE_EQ(test::Val(p.HeightWgs84), 150 + 99 * 50);
    EXPECT_DOUBLE_EQ(test::Val(p.SRC.valTEMPgrad_src), 15 - 99 * 0.3);
    EXPECT_DOUBLE_EQ(test::Val(p.SRC.valTEMPgrad_radc), test::Val(p.SRC.valTEMPgrad_src));
    const TEcefPoint e = latlontoXYZ(p.HeightWgs84, p.Longitude, p.Latitude);
    EXPECT_DOUBLE_EQ(test::Val(p.SRC.srcECEF_X_m), e.X);
    EXPECT_DOUBLE_EQ(test::Val(p.filtECEF_Z_m), e.Z);
    EXPECT_EQ(test::Val(p.valPressure), 0);
    // The satellite count is 5 or 6 and repeats with the seed.
    TSondeFlySimulator again(
        c_, [this] { return now_; }, 7);
    again.Profiles() = sim_.Profiles();
    TSondeFlySimulator first(
        c_, [this] { return now_; }, 7);
    first.Profiles() = sim_.Profiles();
    bool five = false, six = false;
    for (int i = 0; i < 50; ++i) {
        const uint8_t a = first.MakePacket(i).SatCount;
        EXPECT_EQ(a, again.MakePacket(i).SatCount);
        five = five || a == 5;
        six = six || a == 6;
        EXPECT_TRUE(a == 5 || a == 6);
    }
    EXPECT_TRUE(five && six);
    // The collector took the first packet with its navigation: position back from ECEF.
    EXPECT_EQ(sim_.Tick(), 1);
    const zpUniPacket got = c_.LastCollectedDataRec();
    EXPECT_NEAR(test::Val(got.Latitude), 55, 1e-6);
    EXPECT_NEAR(test::Val(got.HeightWgs84), 150, 1.0);
}

TEST_F(FlySimulatorTest, RefusedWhileARealFlightIsCollected) {
    for (const TDataCollectorState s : {dcsFly, dcsFalling}) {
        c_.SetCollectorState(s);
        std::string why;
        EXPECT_FALSE(sim_.Start(2.0, 1.0, &why));
        EXPECT_EQ(why, kSimMsgRealFlight);
        EXPECT_EQ(sim_.State(), ssStopped);
        EXPECT_EQ(Run(5000), 0);
    }
    c_.SetCollectorState(dcsCompleted);
    EXPECT_TRUE(sim_.Start(2.0, 1.0));
}

// A generated flight collected and archived, then flown from its file at step 2 s and ×10 into a
// collector of its own: the sounding completes and its level table matches the source's.
TEST(FlySimulatorFlight, ArchivedFlightFlownBackGivesTheSameProducts) {
    // Without a pressure sensor both soundings take their pressure from the same heights and temperatures:
    // the simulated sonde sends none.
    test::TProductFlightCase fc = test::ProductFlightCases().front();
    fc.name = "simulator_source_night";
    fc.params.pressureSensor = false;
    // Launched at night: the simulated sonde's clock starts at 00:00 of an unknown day, so neither flight
    // gets a radiation correction of the temperature.
    fc.params.launchTimeUtc = EncodeDate(2026, 12, 14) + EncodeTime(21, 0, 0, 0);
    test::CollectedFlight source(fc);
    TMeteoDataRecords& src = source.mdr();
    const std::filesystem::path file = source.dir() / "source.qmdf";
    WriteFileAtomic(file, QmdfExportToBytes(src, TMakeTelegrammParams{}, true));

    TMeteoDataCollectorEnv env;
    env.Options = &source.options();
    env.NoGui = true;
    env.FlyCounterFile = source.dir() / "sim-flycounter.dat";
    env.CommandLine = std::vector<std::string>{};
    env.GeoidCorrection = [&](double lon, double lat) {
        return -source.flight().GeoidUndulationAt(lat, lon);
    };
    TMeteoDataCollector c(env);
    // The operator's ground observation and the flight identity are those of the source.
    {
        TMeteoDataRecordsLock a(src);
        TMeteoDataRecordsLock b(c.Data);
        c.Data.FStation = src.FStation;
        c.Data.AttrSet_OngroundInfoHeight(src.AttrGet_OngroundInfoHeight());
    }
    c.SetStartRequired(true);

    int64_t now = 0;
    TSondeFlySimulator sim(
        c, [&] { return now; }, 1);
    ASSERT_EQ(LoadProfilesFromQmdf(file, &source.options(), {}, sim.Profiles()), "");
    sim.SetSpeed(10);
    ASSERT_TRUE(sim.Start(2.0, 1.0));
    const double end = sim.Profiles().HeightProfile.Elements.back().Time;
    int64_t made = sim.Tick();  // simulation time 0
    ASSERT_EQ(made, 1);
    // Five packets each second of the clock; after the profile's end the sonde stays where it landed.
    while (c.GetState() != dcsCompleted && sim.NextSimulTime() < end + 3600) {
        now += 1000;
        const int n = sim.Tick();
        ASSERT_EQ(n, 5) << "at " << now;
        made += n;
    }
    ASSERT_EQ(c.GetState(), dcsCompleted) << "never completed after " << made << " packets";

    const TKn04Settings settings = TKn04Settings::Read(&source.options());
    TAE3EXPREcords want, got;
    ASSERT_TRUE(Kn04LevelTable(src, settings, want));
    ASSERT_TRUE(Kn04LevelTable(c.Data, settings, got));
    int compared = 0;
    for (const TAE3EXPREcord& w : want.Data) {
        if ((w.flg & kLevelStandard) == 0) continue;
        const TAE3EXPREcord* g = nullptr;
        for (const TAE3EXPREcord& r : got.Data)
            if ((r.flg & kLevelStandard) != 0 && r.P == w.P) g = &r;
        ASSERT_NE(g, nullptr) << w.P << " hPa missing";
        SCOPED_TRACE(w.P);
        // One step of the message's coding: 1 gpm (10 above 500 hPa), 0.1 °C with the sign in the
        // tenths' parity (0.2), dew-point depressions above 5 °C in whole degrees, 5° and 1 m/s of wind.
        EXPECT_NEAR(g->H, w.H, w.P >= 500 ? 1.5 : 10);
        if (w.T != kLevelNoTemperature) {
            EXPECT_NEAR(g->T, w.T, 0.2);
        }
        EXPECT_NEAR(g->TD, w.TD, w.TD > 5 ? 1.0 : 0.2);
        EXPECT_NEAR(g->V, w.V, 1.0);
        if (w.V >= 1) {
            EXPECT_LE(std::abs(std::remainder(g->D - w.D, 360.0)), 5.0);
        }
        ++compared;
    }
    EXPECT_GE(compared, 8);
}

}  // namespace
}  // namespace qm
