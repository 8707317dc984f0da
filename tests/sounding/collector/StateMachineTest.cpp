// The collector's flight states: every requested change from every state, what each change does, and the
// window messages it posts.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "CollectorTestSupport.h"
#include "meteocore/base/IniFile.h"
#include "meteocore/config/SoundEvents.h"
#include "meteocore/services/NotifyManager.h"
#include "tests/support/ProcessScopes.h"

namespace qm::test {
namespace {

class StateMachineTest : public CollectorFixture {
  protected:
    // Brings a fresh collector to a state through the operator's own requests, then forgets what that posted.
    void Reach(TDataCollectorState s) {
        if (s != dcsPrepare) c().SetState(dcsFly);
        if (s == dcsFalling) c().SetState(dcsFalling);
        if (s == dcsCompleted) c().SetState(dcsCompleted);
        ASSERT_EQ(c().GetState(), s);
        sink_.Take();
        peers_ = RecordingPeers{};
    }
    void FeedGround(int n, double t0 = 40000) {
        for (int i = 0; i < n; ++i) c().CollectDataPuni(MakePacket(t0 + i, 55.75, 37.62, 160, 10, 50), true);
    }
    int64_t Identity() {
        return static_cast<int64_t>(reinterpret_cast<uintptr_t>(&c())) - kCollectorIdentityBias;
    }
};

TEST_F(StateMachineTest, EveryRequestFromEveryStateEndsWhereTheTableSays) {
    struct Case {
        TDataCollectorState from, to, expect;
        std::vector<uint32_t> messages;  // wParam 1 for all but the falling message
    };
    const Case cases[] = {
        {dcsPrepare, dcsPrepare, dcsPrepare, {}},
        {dcsPrepare, dcsFly, dcsFly, {WM_QM_OPTIONS_CHANGED}},
        {dcsPrepare, dcsFalling, dcsPrepare, {}},
        {dcsPrepare, dcsCompleted, dcsPrepare, {}},
        {dcsFly, dcsPrepare, dcsFly, {}},
        {dcsFly, dcsFly, dcsFly, {}},
        {dcsFly, dcsFalling, dcsFalling, {WM_QM_BALLOON_BURST}},
        {dcsFly, dcsCompleted, dcsCompleted, {WM_QM_FLY_COMPLETED}},
        {dcsFalling, dcsPrepare, dcsFalling, {}},
        {dcsFalling, dcsFly, dcsFalling, {}},
        {dcsFalling, dcsFalling, dcsFalling, {}},
        {dcsFalling, dcsCompleted, dcsCompleted, {WM_QM_FLY_COMPLETED}},
        {dcsCompleted, dcsPrepare, dcsPrepare, {WM_QM_OPTIONS_CHANGED}},
        {dcsCompleted, dcsFly, dcsCompleted, {}},
        {dcsCompleted, dcsFalling, dcsCompleted, {}},
        {dcsCompleted, dcsCompleted, dcsCompleted, {}},
    };
    // "Ask the operator at the start of falling": the falling message goes out.
    opts().setint(kOptFlyEndType, 3);
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << int(k.from) << " -> " << int(k.to));
        Make();
        Reach(k.from);
        // Every request clears these, whatever it changes.
        c().SetFlyJustEnded(true);
        c().Data.FileName = "flight.qmdf";
        c().Data.FCollectStartTime = 45000;
        c().Data.ArchiveAttributSet(true);

        c().SetState(k.to);

        EXPECT_EQ(c().GetState(), k.expect);
        EXPECT_EQ(peers_.telegramClosed, 1);
        EXPECT_TRUE(c().Data.FileName.empty());
        EXPECT_FALSE(c().Data.ArchiveAttributGet());
        const bool completedNow = k.expect == dcsCompleted && k.from != dcsCompleted;
        EXPECT_EQ(c().GetFlyJustEnded(), completedNow);
        EXPECT_EQ(peers_.archived, completedNow ? 1 : 0);
        EXPECT_EQ(peers_.reports, completedNow ? 1 : 0);
        EXPECT_EQ(peers_.startData, k.to == dcsFly && k.from == dcsPrepare ? 1 : 0);
        std::vector<PostedMessage> expected;
        for (uint32_t m : k.messages) expected.push_back({m, m == WM_QM_BALLOON_BURST ? Identity() : 1});
        EXPECT_EQ(sink_.Take(), expected);
    }
}

TEST_F(StateMachineTest, FallingIsAnnouncedOnlyWhenTheEndTypeAsksAndTheInterfaceIsOn) {
    struct Case {
        int64_t flyEndType;
        bool noGui;
        bool announced;
    };
    for (const Case k :
         {Case{0, false, false}, Case{1, false, true}, Case{3, false, true}, Case{3, true, false}}) {
        SCOPED_TRACE(::testing::Message() << "flyend.type " << k.flyEndType << " nogui " << k.noGui);
        opts().setint(kOptFlyEndType, k.flyEndType);
        env_.NoGui = k.noGui;
        Make();
        Reach(dcsFly);
        c().SetState(dcsFalling);
        EXPECT_EQ(c().GetState(), dcsFalling);
        EXPECT_EQ(sink_.CountOf(WM_QM_BALLOON_BURST), k.announced ? 1 : 0);
    }
}

TEST_F(StateMachineTest, LaunchKeepsEightSamplesAndRecordsTheFlight) {
    opts().setstr("st:hor_vdist", "15");
    opts().setstr("station.descript", "Долгопрудный");
    opts().setflo("fly:GasVolume", 1.75);
    opts().setint("fly:GasInBaloon", 1);
    opts().setBoolean(kOptPreflyAfcOff, true);
    peers_.receiver = true;
    TQMETNotifyManager notes([] { return int64_t{0}; }, &clock_);
    peers_.notifications = &notes;
    Make();
    TProbeParams probe = c().GetProbe();
    probe.SetSerial("A1234567");
    c().SetProbe(probe);
    FeedGround(20);
    const zpUniPacket eighthNewest = c().dataget(12);

    c().SetState(dcsFly);

    ASSERT_EQ(c().dlen(), kSamplesKeptAtLaunch);
    EXPECT_EQ(Val(c().dataget(0).SRC.SpecTime), Val(eighthNewest.SRC.SpecTime));
    EXPECT_EQ(Val(c().dataget(0).SRC.flytime), 0);
    EXPECT_EQ(c().Data.Att_Str_Get(kAttProbeSerial), "A1234567");
    EXPECT_EQ(c().Data.Att_Str_Get(kAttSondeType), "TestSonde");
    EXPECT_EQ(c().Data.Att_Str_Get("st:hor_vdist"), "15");
    EXPECT_EQ(c().Data.Att_Str_Get("st:descript"), "Долгопрудный");
    EXPECT_EQ(c().Data.AttrGet_VAR_Float("fly:GasVolume", 0), 1.75);
    EXPECT_EQ(c().Data.AttrGet_VAR_int64("fly:GasInBaloon", 0), 1);
    EXPECT_EQ(c().Data.AttrGet_FlyTermReasonID(), 1);
    EXPECT_EQ(c().Data.Att_Int_Get(kAttFlyCounter, -1), c().FlyCntr.MeteoDateCounter);
    EXPECT_EQ(c().Data.Att_Int_Get(kAttFlyRetryCounter, -1), c().FlyCntr.MeteoRetryCounter);
    // Without the workstation's reception times the start is now, in the workstation's zone.
    EXPECT_EQ(c().Data.FCollectStartTime, clock_.now);
    EXPECT_EQ(c().Data.Att_Flo_Get(kAttGmt, -99), MachineZoneHours(clock_.now));
    EXPECT_EQ(c().Data.FStartTunerFreq, 403500000);
    EXPECT_TRUE(c().Data.FNeedStartCorrection);
    // The counters are saved, the recording log told, the receiver put to manual tuning with a notice.
    EXPECT_TRUE(std::filesystem::exists(env_.FlyCounterFile));
    EXPECT_EQ(peers_.startData, 1);
    EXPECT_EQ(peers_.sounds, std::vector<int32_t>{seid_FLY_START});
    EXPECT_FALSE(peers_.afc);
    ASSERT_EQ(notes.Count(), 1);
    notes.Lock(0);
    const TQMETNotify note = *notes.GetItem(0);
    notes.Unlock(0);
    EXPECT_EQ(note.FCaption, "Приемник -> РПЧ");
    EXPECT_EQ(note.FText, "Приемник переключен в режим РПЧ");
    EXPECT_TRUE(note.ClosePending());
}

TEST_F(StateMachineTest, LaunchTakesTheStartFromTheReceptionTimesWhenTheyAreKnown) {
    Make();
    for (int i = 0; i < 10; ++i) {
        zpUniPacket p = MakePacket(40000 + i, 55.75, 37.62, 160, 10, 50);
        p.time2_SysTick = 1000u + static_cast<uint32_t>(i) * 1000u;
        p.time2_RcvdDTime = 45371.0 + (40000.0 + i) / 86400.0;
        c().CollectDataPuni(p, true);
    }
    EXPECT_NEAR(c().Data.time2_specshift, 45371.0, 1e-9);
    c().SetState(dcsFly);
    EXPECT_NEAR(c().Data.FCollectStartTime, 45371.0 + 40009.0 / 86400.0, 1e-9);
    // The stamps are the workstation's date-times: the start is in its zone.
    EXPECT_EQ(c().Data.Att_Flo_Get(kAttGmt, -99), MachineZoneHours(c().Data.FCollectStartTime));
}

// Regression: a start taken from the reception stamps, which are the workstation's local date-times, was
// stored as if in UTC, so the release time was off by the workstation's zone.
TEST_F(StateMachineTest, AStartFromReceptionStampsGivesTheReleaseTimeInAnyZone) {
    struct Case {
        const char* zone;  // TZ of the workstation
        double hours;      // its offset from UTC
    };
    const TDateTime utcDay = EncodeDate(2024, 3, 20);
    for (const Case z : {Case{"<+05>-5", 5.0}, {"<+0530>-5:30", 5.5}, {"<-0330>3:30", -3.5}, {"UTC0", 0.0}}) {
        SCOPED_TRACE(z.zone);
        const ScopedTimeZone zone(z.zone);
        // Sonde times of day are UTC; the workstation stamps each packet with its own clock.
        clock_.now = utcDay + 40010.0 / 86400.0 + z.hours / 24.0;
        Make();
        for (int i = 0; i < 10; ++i) {
            zpUniPacket p = MakePacket(40000 + i, 55.75, 37.62, 160, 10, 50);
            p.time2_SysTick = 1000u + static_cast<uint32_t>(i) * 1000u;
            p.time2_RcvdDTime = utcDay + (40000.0 + i) / 86400.0 + z.hours / 24.0;
            c().CollectDataPuni(p, true);
        }
        c().SetState(dcsFly);
        // The release is the UTC time of the newest sample before the launch ("tlg.gmt" 0).
        EXPECT_NEAR(c().Data.FCollectStartTime_TLGTIME(), utcDay + 40009.0 / 86400.0, 1e-6);
        EXPECT_EQ(c().Data.GetGMT(), z.hours);
        EXPECT_EQ(c().Data.Att_Flo_Get(kAttGmt, -99), z.hours);
    }
}

TEST_F(StateMachineTest, CompletionSealsTheFlightOnceAndSendsTheReportUnlessReplaying) {
    for (const bool replay : {false, true}) {
        SCOPED_TRACE(replay ? "replaying" : "live");
        Make();
        Reach(dcsFly);
        peers_.replay = replay;
        peers_.watched = &c();
        FeedGround(5, 40100);
        clock_.now += 0.01;
        c().SetState(dcsCompleted);
        EXPECT_EQ(peers_.archived, 1);
        EXPECT_TRUE(peers_.archiveRanUnlocked);
        EXPECT_EQ(peers_.reports, replay ? 0 : 1);
        EXPECT_EQ(c().Data.FCollectStopTime, clock_.now);
        EXPECT_NEAR(c().Data.MinHeight, 160, 0.5);
        EXPECT_NEAR(c().Data.MaxHeight, 160, 0.5);
        // Packets after the flight only move the display.
        const int32_t stored = c().dlen();
        c().CollectDataPuni(MakePacket(40200, 55.8, 37.7, 900, 3, 40), true);
        EXPECT_EQ(c().dlen(), stored);
        EXPECT_NEAR(c().GetLastForGui().Latitude, 55.8, 1e-6);
    }
}

// Regression: the end of flight handed the archive the collector's live records after releasing the locks,
// so a new flight prepared meanwhile emptied what was filed.
TEST_F(StateMachineTest, TheArchiveFilesTheCompletedFlightWhateverHappensMeanwhile) {
    Make();
    Reach(dcsFly);
    FeedGround(12, 40100);
    const int32_t flown = c().dlen();
    const TDateTime start = c().Data.FCollectStartTime;
    clock_.now += 0.01;
    struct Filed {
        int32_t samples = -1;
        TDateTime start = 0, stop = 0;
        int64_t terminateReason = -1;
        bool live = true;
    } filed;
    peers_.onArchive = [&](TMeteoDataRecords& data) {
        // The operator prepares the next sounding before the archive gets to the flight.
        c().SetState(dcsPrepare);
        TMeteoDataRecordsLock lock(data);
        filed = {data.Count(), data.FCollectStartTime, data.FCollectStopTime, data.AttrGet_FlyTermReasonID(),
                 &data == &c().Data};
    };
    c().SetState(dcsCompleted);
    ASSERT_EQ(peers_.archived, 1);
    EXPECT_EQ(c().GetState(), dcsPrepare);
    EXPECT_EQ(c().dlen(), 0);
    EXPECT_FALSE(filed.live);
    EXPECT_EQ(filed.samples, flown);
    EXPECT_EQ(filed.start, start);
    EXPECT_EQ(filed.stop, clock_.now);
    EXPECT_EQ(filed.terminateReason, 1);
}

TEST_F(StateMachineTest, BackToPreparationClearsTheFlightAndItsAttributes) {
    Make();
    FeedGround(10);
    c().SetStartRequired(true);
    Reach(dcsFly);
    FeedGround(10, 40100);
    c().SetState(dcsCompleted);
    sink_.Take();

    c().SetState(dcsPrepare);

    EXPECT_EQ(c().dlen(), 0);
    EXPECT_EQ(c().Data.AttsFind(kAttTerminateReason), -1);
    EXPECT_FALSE(c().GetStartRequired());
    EXPECT_EQ(sink_.Take(), (std::vector<PostedMessage>{{WM_QM_OPTIONS_CHANGED, 1}}));
}

TEST_F(StateMachineTest, PreparationRequestedInFlightOnlyReloadsTheCounters) {
    Make();
    Reach(dcsFly);
    FeedGround(10, 40100);
    // Another flight of this year was started long ago: the next one is a new sounding.
    const TDateTime term = clock_.now - MachineZoneHours(clock_.now) / 24.0;
    IniFile ini(env_.FlyCounterFile);
    ini.WriteInteger(kFlyCounterSection, "Year", DecodeDateTime(RoundTermToHour(term)).year);
    ini.WriteInteger(kFlyCounterSection, "MDC", 41);
    ini.WriteInteger(kFlyCounterSection, "MRC", 3);
    ini.WriteFloat(kFlyCounterSection, "RRT", term - 1);
    ini.UpdateFile();

    c().SetState(dcsPrepare);

    EXPECT_EQ(c().GetState(), dcsFly);
    EXPECT_EQ(c().dlen(), 10);
    EXPECT_EQ(c().FlyCntr.MeteoDateCounter, 42);
    EXPECT_EQ(c().FlyCntr.MeteoRetryCounter, 1);
    EXPECT_TRUE(sink_.Take().empty());
}

TEST_F(StateMachineTest, LoadingAFileSetsTheStateWithoutTheActions) {
    Make();
    Reach(dcsFly);
    c().SetCollectorState(dcsCompleted);
    EXPECT_EQ(c().GetState(), dcsCompleted);
    EXPECT_EQ(peers_.archived, 0);
    EXPECT_TRUE(sink_.Take().empty());
}

// The decoder thread collects while the operator launches and completes the flight and the interface reads:
// nothing waits for ever, and the readers only ever see whole states.
TEST_F(StateMachineTest, PacketsStateChangesAndReadersRunTogether) {
    Make();
    std::atomic<bool> done{false}, at100{false}, at300{false};
    std::atomic<int> reads{0};
    std::atomic<double> seen{0};
    std::thread reader([&] {
        while (!done.load()) {
            const TDataCollectorState st = c().GetState();
            EXPECT_LE(static_cast<int>(st), static_cast<int>(dcsCompleted));
            const int32_t n = c().dlen();
            if (n > 0) seen.store(c().dataget(n - 1).SRC.SpecTime);
            seen.store(c().FlyTime() + c().GetLastForGui().SRC.SpecTime);
            reads.fetch_add(1);
        }
    });
    std::thread operatorThread([&] {
        while (!at100.load()) std::this_thread::yield();
        c().SetState(dcsFly);
        while (!at300.load()) std::this_thread::yield();
        c().SetState(dcsCompleted);
    });
    for (int i = 0; i < 600; ++i) {
        c().CollectDataPuni(MakePacket(40000 + i, 55.75, 37.62, 160 + i, 10, 50), true);
        if (i == 100) at100.store(true);
        if (i == 300) at300.store(true);
    }
    operatorThread.join();
    done.store(true);
    reader.join();
    EXPECT_EQ(c().GetState(), dcsCompleted);
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(peers_.archived, 1);
}

}  // namespace
}  // namespace qm::test
