// The sounding record: profile growth, ascending count, level searches, copies, reversal, locks, times.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

#include "RecordsTestSupport.h"
#include "meteocore/sounding/math/Mathematics.h"
#include "meteocore/sounding/records/MultiMeteoData.h"
#include "meteocore/sounding/records/RecordsLockOrder.h"

namespace qm {
namespace {

using Records = test::RecordsFixture;
using test::Sample;

// The ascending count exactly as the rule reads, scanning the whole profile.
int32_t NaiveUpCount(const std::vector<double>& h, double minUp) {
    // This is the reference rule for GetUpCount. Empty and single-sample profiles give 0.
    const auto n = static_cast<int32_t>(h.size());
    if (n == 0) return 0;
    // Drops among the first ten samples are never tested. Capping the start at n-1 lets short
    // profiles go straight to the fallback.
    for (int32_t i = std::min(10, n - 1); i <= n - 2; ++i) {
        const auto u = static_cast<size_t>(i);
        // A candidate end is a sample at or above minUp that is higher than the sample after it.
        if (!(h[u] >= minUp && h[u] > h[u + 1])) continue;
        bool higherLater = false;
        // The drop ends the ascent only if no later sample climbs back above the lower value. The
        // search stops at n-2, so the newest sample plays no part.
        for (int32_t j = i + 2; j <= n - 2 && !higherLater; ++j)
            if (h[static_cast<size_t>(j)] > h[u + 1]) higherLater = true;
        // Samples 0..i form the ascent, so the count is i+1.
        if (!higherLater) return i + 1;
    }
    // With no ending drop, every sample except the newest counts as ascending.
    return n - 1;
}

// Appends one Sample per height through AddElemData.
void Fill(TMeteoDataRecords& r, const std::vector<double>& heights) {
    for (const double h : heights) r.AddElemData(Sample(h));
}

// The first AddElem reserves 50 slots. Growth adds a third plus 50: 50 + 50/3 + 50 = 116. Each
// call returns the new index and appends an all-zero packet.
TEST_F(Records, AddElemGrowsByAThirdPlus50AndAppendsZeros) {
    auto r = NewRecord();
    EXPECT_EQ(r->AddElem(), 0);
    EXPECT_EQ(r->Data.capacity(), 50u);
    for (int i = 1; i < 50; ++i) r->AddElem();
    EXPECT_EQ(r->Data.capacity(), 50u);
    r->AddElem();
    EXPECT_EQ(r->Data.capacity(), 116u);
    EXPECT_EQ(r->Count(), 51);
    const zpUniPacket last = r->pLastRecord();
    EXPECT_EQ(std::memcmp(&last, &r->Data[50], sizeof(zpUniPacket)), 0);
    EXPECT_EQ(test::Val(last.HeightCorrected), 0);

    // pLastRecord on an empty record returns an all-zero packet.
    auto empty = NewRecord();
    const zpUniPacket none = empty->pLastRecord();
    const zpUniPacket zero = ZeroRecord<zpUniPacket>();
    EXPECT_EQ(std::memcmp(&none, &zero, sizeof(zpUniPacket)), 0);
}

// DelElem shifts the later samples down, keeping their order, and changes ModifyID. Indices
// outside 0..Count()-1, such as 3 and -1 here, leave the record as it was.
TEST_F(Records, DelElemKeepsOrder) {
    auto r = NewRecord();
    Fill(*r, {1, 2, 3, 4});
    const uint32_t before = r->ModifyID.load();
    r->DelElem(1);
    ASSERT_EQ(r->Count(), 3);
    EXPECT_EQ(test::Val(r->Data[0].HeightCorrected), 1);
    EXPECT_EQ(test::Val(r->Data[1].HeightCorrected), 3);
    EXPECT_EQ(test::Val(r->Data[2].HeightCorrected), 4);
    EXPECT_NE(r->ModifyID.load(), before);
    r->DelElem(3);
    r->DelElem(-1);
    EXPECT_EQ(r->Count(), 3);
}

// For a rising profile the count is Count()-1 after every append, because the newest sample is not
// counted.
TEST_F(Records, UpCountOfAProfileThatNeverDescendsIsCountMinusOne) {
    auto r = NewRecord();
    EXPECT_EQ(r->GetUpCount(), 0);
    r->AddElemData(Sample(100));
    EXPECT_EQ(r->GetUpCount(), 0);
    for (int i = 1; i < 40; ++i) {
        r->AddElemData(Sample(100 + 5.0 * i));
        EXPECT_EQ(r->GetUpCount(), r->Count() - 1);
    }
}

// Heights run 0..2900 at indices 0..29, then 2950, 3100, 3200 at 32 and 3000 at 33. The dip at
// 1100 -> 1000 is not an end because 1300 follows. 3200 -> 3000 is the end, since 2800, 2500 and
// 2000 never pass 3000, so the count is 32 + 1 = 33.
TEST_F(Records, UpCountEndsWhereTheFinalDescentBegins) {
    opts().setflo("stu.minuph", 500);
    auto r = NewRecord();
    // Ascent to 3000 m with a dip at 1200 m that climbs again, then burst and descent.
    std::vector<double> h;
    for (int i = 0; i < 30; ++i) h.push_back(100.0 * i);
    h.insert(h.end(), {2950, 3100, 3200, 3000, 2800, 2500, 2000, 1500});
    h[12] = 1000;  // dip: 1100 -> 1000 -> 1300 is not the end
    Fill(*r, h);
    EXPECT_EQ(r->GetUpCount(), 33) << "the first sample lower than its predecessor, 3200 -> 3000";
    EXPECT_EQ(r->GetUpCount(), NaiveUpCount(h, 500));
    // GetDownCount covers the whole record, descent included.
    EXPECT_EQ(r->GetDownCount(), r->Count());

    // Below startup_minupheight a drop does not count.
    opts().setflo("stu.minuph", 4000);
    // With minUp 4000 no sample reaches the threshold, so every drop is ignored and the count
    // falls back to Count()-1.
    r->AddElemData(Sample(1000));
    EXPECT_EQ(r->GetUpCount(), r->Count() - 1);
}

// After each of 900 appends, the incremental count must equal the full scan, for minUp 0 and 800.
// The fixed seed makes a failure repeatable.
TEST_F(Records, UpCountMatchesTheFullScanAfterEveryAppendedSample) {
    std::mt19937 rng(12345);
    std::normal_distribution<double> noise(0, 3);
    for (const double minUp : {0.0, 800.0}) {
        SCOPED_TRACE(minUp);
        opts().setflo("stu.minuph", minUp);
        auto r = NewRecord();
        std::vector<double> h;
        // For the first 10 of every 97 samples the height is pulled down by 20 m per sample,
        // giving short descents during the ascent. From sample 600 the height falls 12 m per
        // sample from 3000.
        for (int i = 0; i < 900; ++i) {
            // Ascent at 5 m/s with noise and a few level stretches, burst at 600, then descent.
            double v = i < 600 ? 5.0 * i + (i % 97 < 10 ? -20.0 * (i % 97) : 0.0) : 3000 - 12.0 * (i - 600);
            v += noise(rng);
            h.push_back(v);
            r->AddElemData(Sample(v));
            ASSERT_EQ(r->GetUpCount(), NaiveUpCount(h, minUp)) << "after sample " << i;
        }
    }
}

// Rising at 10 m per sample, 400 samples give 399.
TEST_F(Records, UpCountFollowsCorrectionsOfRecentAndOldHeights) {
    auto r = NewRecord();
    std::vector<double> h;
    for (int i = 0; i < 400; ++i) h.push_back(10.0 * i);
    Fill(*r, h);
    EXPECT_EQ(r->GetUpCount(), 399);

    // The collector corrects the newest samples after appending them: the burst shows on the next count.
    for (size_t i = 396; i < 400; ++i)
        r->Data[i].HeightCorrected = h[i] = 3950 - 50.0 * static_cast<double>(i - 395);
    r->AddElemData(Sample(3500));
    h.push_back(3500);
    // 3950 -> 3900 at index 395 is the end, since no later sample passes 3900, so the count is
    // 396.
    EXPECT_EQ(r->GetUpCount(), 396);
    EXPECT_EQ(r->GetUpCount(), NaiveUpCount(h, 0));

    // A burst at sample 30 followed by a long descent.
    auto b = NewRecord();
    std::vector<double> g;
    // The profile peaks at 3000 at index 30 and then falls 5 m per sample, so 3000 -> 2995 gives
    // 31.
    for (int i = 0; i < 430; ++i) g.push_back(i <= 30 ? 100.0 * i : 3000 - 5.0 * (i - 30));
    Fill(*b, g);
    EXPECT_EQ(b->GetUpCount(), 31);
    // An old sample lowered by a writer that says so: the descent now starts a sample later.
    b->Data[30].HeightCorrected = g[30] = 1000;
    // With index 30 lowered to 1000, 2995 follows above it, so that drop no longer ends the
    // ascent. The end moves to 2995 -> 2990 at index 31, giving 32. HeightsChanged reports the
    // edit to a sample far behind the newest one.
    b->HeightsChanged(30);
    b->AddElemData(Sample(800));
    g.push_back(800);
    EXPECT_EQ(b->GetUpCount(), NaiveUpCount(g, 0));
    EXPECT_EQ(b->GetUpCount(), 32);
}

// The profile peaks at 1900 at index 19, so the up count is 20. GetUpDownCount returns the up
// count, or Count() (30) when fly.type is 1.
TEST_F(Records, UpDownAndCollectingCounts) {
    auto r = NewRecord();
    std::vector<double> h;
    for (int i = 0; i < 30; ++i) h.push_back(i < 20 ? 100.0 * i : 1900 - 50.0 * (i - 19));
    Fill(*r, h);
    EXPECT_EQ(r->GetUpCount(), 20);
    EXPECT_EQ(r->GetUpDownCount(), 20);
    opts().setint("fly.type", 1);
    EXPECT_EQ(r->GetUpDownCount(), 30);

    // GetCollectingUpCount gives the plain up count unless the owner is flying or falling. In
    // those states it subtracts the owner's lag: 20 - 6 = 14, and with lag 50 it gives 0 rather
    // than a negative value.
    test::FakeOwner owner;
    owner.lag = 6;
    EXPECT_EQ(r->GetCollectingUpCount(), 20) << "not the collector's record";
    r->SetOwner(&owner);
    EXPECT_EQ(r->GetCollectingUpCount(), 20) << "in preparation";
    owner.state = dcsFly;
    EXPECT_EQ(r->GetCollectingUpCount(), 14);
    owner.state = dcsFalling;
    owner.lag = 50;
    EXPECT_EQ(r->GetCollectingUpCount(), 0);
    owner.state = dcsCompleted;
    EXPECT_EQ(r->GetCollectingUpCount(), 20);
    r->SetOwner(nullptr);
}

// Empty records give -1 and a zero packet. On a tie the first sample wins: 90 and 110 are both 10
// from 100, so the answer is index 1, and 111 picks the first 110 at index 2.
TEST_F(Records, NearestGeoidHeight) {
    auto r = NewRecord();
    EXPECT_EQ(r->GetRecordIndexByNearestGeoidHeight(100), -1);
    const zpUniPacket none = r->GetRecordByNearestGeoidHeight(100);
    EXPECT_EQ(test::Val(none.HeightCorrected), 0);
    Fill(*r, {0, 90, 110, 300, 110});
    EXPECT_EQ(r->GetRecordIndexByNearestGeoidHeight(100), 1) << "first of two at equal distance";
    EXPECT_EQ(r->GetRecordIndexByNearestGeoidHeight(111), 2);
    EXPECT_EQ(r->GetRecordIndexByNearestGeoidHeight(1e6), 3);
    EXPECT_EQ(test::Val(r->GetRecordByNearestGeoidHeight(280).HeightCorrected), 300);
}

// The pair (12, 13) crosses 100 hPa, but it is found only once sample 14 arrives, in line with an
// ascending count that leaves out the newest sample.
TEST_F(Records, HeightOfLevelsIsInterpolatedLinearlyInPressure) {
    opts().setBoolean("gui.height.teleg", true);  // plots use HeightCorrected
    auto r = NewRecord();
    // 12 samples below 100 hPa ... the last ascending pair crosses it.
    const double p[] = {1000, 900, 800, 700, 600, 520, 480, 400, 300, 200, 120, 110, 104, 90, 70, 50};
    for (int i = 0; i < 14; ++i) {
        r->AddElemData(Sample(1000.0 * i, p[i]));
        EXPECT_EQ(r->CalculateHeightOf100hpa(), -1) << "sample " << i;
    }
    r->AddElemData(Sample(14000, p[14]));
    // Pair (12, 13): 104 -> 90 hPa, 12000 -> 13000 m; 100 hPa lies 4/14 of the way.
    EXPECT_NEAR(r->CalculateHeightOf100hpa(), 12000 + 1000.0 * 4 / 14, 1e-9);
    // 520 -> 480 hPa between 5000 and 6000 m.
    EXPECT_NEAR(r->CalculateHeightOf500hpa(), 5500, 1e-9);
    // The result is cached together with the sample count it was computed at.
    EXPECT_EQ(r->hp500_Height_cachecnt, r->Count());
}

// Without gui.height.teleg, level heights come from Height_Geopotential. Pressures are 600, 550,
// 500, 450 and 400 hPa, so 500 hPa falls exactly on sample 2.
TEST_F(Records, HeightOfLevelUsesGeopotentialHeightsUnlessPlotsUseMeasuredOnes) {
    auto r = NewRecord();
    for (int i = 0; i < 5; ++i) {
        zpUniPacket s = Sample(4000.0 + 1000.0 * i, 600 - 50.0 * i);
        s.Latitude = 45;
        s._hgp_cache_scrheight = -9999;
        r->AddElemData(s);
    }
    // Pair (1, 2): 550 -> 500 hPa, the level sits exactly on sample 2.
    const double gp = r->Data[2].Height_Geopotential();
    EXPECT_LT(gp, 6000);
    EXPECT_DOUBLE_EQ(r->CalculateHeightOf500hpa(), gp);
}

// Completion needs every SpecPoints list to allow it and the profile to reach telegram.msgheight.
// The pressures here fall only to 72 hPa, so 100 is reached and 50 is not.
TEST_F(Records, FirstHalfCompleteNeedsPressureAndEveryList) {
    opts().setflo("telegram.msgheight", 100);
    auto r = NewRecord();
    for (int i = 0; i < 20; ++i) r->AddElemData(Sample(1000.0 * i, 300 - 12.0 * i));
    EXPECT_FALSE(r->CalculateCompleteFirstHalfAllowing());
    for (auto& l : r->SpecPoints) l.Allow100hpComplete = true;
    EXPECT_TRUE(r->CalculateCompleteFirstHalfAllowing());
    r->SpecPoints[3].Allow100hpComplete = false;
    EXPECT_FALSE(r->CalculateCompleteFirstHalfAllowing());
    r->SpecPoints[3].Allow100hpComplete = true;
    opts().setflo("telegram.msgheight", 50);
    EXPECT_FALSE(r->CalculateCompleteFirstHalfAllowing());
}

// The samples are reordered, not recomputed: heights 5000..1000 become 1000..5000, and SpecTime
// and flytime travel with their samples.
TEST_F(Records, InverseDropDataReversesSamplesAndClearsDerivedLists) {
    auto r = NewRecord();
    for (int i = 0; i < 5; ++i) {
        zpUniPacket s = Sample(5000 - 1000.0 * i);
        s.SRC.SpecTime = 100 + i;
        s.SRC.flytime = i;
        s.Vup = -10 - i;
        r->AddElemData(s);
    }
    r->SpecPoints[0].AddSpecPointIndex(1, sptTropopause, true);
    r->SpecPoints[2].AddSpecPointIndex(3, sptManual, true);
    r->SomeSessionDatas = 1;
    r->TropopausesCount = 2;
    processor_.calls.clear();
    r->InverseDropDataAndClearSubDatas();
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const zpUniPacket& s = r->Data[static_cast<size_t>(i)];
        EXPECT_EQ(test::Val(s.HeightCorrected), 1000.0 * (i + 1));
        EXPECT_EQ(test::Val(s.SRC.SpecTime), 104 - i) << "times move with their samples";
        EXPECT_EQ(test::Val(s.SRC.flytime), 4 - i);
        // The vertical speed is negated as well as moved: -14 at the old index 4 becomes 14 at
        // index 0.
        EXPECT_EQ(test::Val(s.Vup), 14 - i);
    }
    // The derived state is cleared: every list, SomeSessionDatas and TropopausesCount. The
    // processor then receives one tropopause call.
    for (const auto& l : r->SpecPoints) EXPECT_EQ(l.Count(), 0);
    EXPECT_EQ(r->SomeSessionDatas, 0);
    EXPECT_EQ(r->TropopausesCount, 0);
    EXPECT_EQ(processor_.calls, (std::vector<std::string>{"trop:4"}));
}

// Ground and manual points (indices 0 and 5) survive; the automatic, tropopause and wind points
// are removed. WPIIndex and HighHumiIndex reset to -1.
TEST_F(Records, DeleteSpecPointsAutoKeepsManualAndGround) {
    auto r = NewRecord();
    auto& l = r->SpecPoints[2];
    l.AddSpecPointIndex(0, sptGround, true);
    l.AddSpecPointIndex(3, sptAutomatic, true);
    l.AddSpecPointIndex(5, sptManual, true);
    l.AddSpecPointIndex(7, sptTropopause, true);
    l.AddSpecPointIndex(9, sptWindMW, true);
    l.WPIIndex = 4;
    l.HighHumiIndex = 6;
    r->SomeSessionDatas = 3;
    r->DeleteSpecPointsAuto(2);
    ASSERT_EQ(l.Count(), 2);
    EXPECT_EQ(test::Val(l.Data[0].DataIndex), 0);
    EXPECT_EQ(test::Val(l.Data[1].DataIndex), 5);
    EXPECT_EQ(l.WPIIndex, -1);
    EXPECT_EQ(l.HighHumiIndex, -1);
    // Clearing list 2 also resets SomeSessionDatas; clearing another list leaves it alone.
    EXPECT_EQ(r->SomeSessionDatas, 0);

    r->SomeSessionDatas = 3;
    r->DeleteSpecPointsAll(1);
    EXPECT_EQ(r->SomeSessionDatas, 3) << "only list 2 owns that flag";
    r->DeleteSpecPointsAll(2);
    EXPECT_EQ(l.Count(), 0);
    EXPECT_EQ(r->SomeSessionDatas, 0);
}

// FlyStart clears FirstHalfCompleted and empties every list. List 2 also resets LEWPIIndex and
// ChangeIndex to 0, while the other lists end with ChangeIndex 2.
TEST_F(Records, FlyStartEmptiesListsAndResetsListTwoCounters) {
    auto r = NewRecord();
    r->FirstHalfCompleted = true;
    for (auto& l : r->SpecPoints) l.AddSpecPointIndex(1, sptManual, true);
    r->SpecPoints[2].LEWPIIndex = 8;
    r->FlyStart();
    EXPECT_FALSE(r->FirstHalfCompleted);
    for (const auto& l : r->SpecPoints) EXPECT_EQ(l.Count(), 0);
    EXPECT_EQ(r->SpecPoints[2].LEWPIIndex, 0);
    EXPECT_EQ(r->SpecPoints[2].ChangeIndex, 0);
    EXPECT_EQ(r->SpecPoints[1].ChangeIndex, 2) << "other lists count the change";
}

// CopyTo replaces the destination's whole content, so its own "old" attribute disappears. The
// processor sees one tropopause call for the copy.
TEST_F(Records, CopyToIsDeepAndRunsAfterMoveOnTheCopy) {
    auto src = NewRecord();
    Fill(*src, {10, 20, 30});
    src->FStation.valPressure = 1001;
    src->FProbe.SetSerial("N1-77");
    src->FCollectStartTime = 45000.25;
    src->SpecPoints[1].AddSpecPointIndex(2, sptManual, true);
    src->SpecPoints[1].WPIIndex = 9;
    src->Tropopauses[0].isSet = true;
    src->Tropopauses[0].DataIndex = 2;
    src->TropopausesCount = 1;
    src->Att_Str_Set("znd:sn", "N1-77");
    src->Overcast = "8/8";
    TDORExtension e;
    e.Name = "tlg.gmt";
    src->DORoptExtensions.Items.push_back(e);

    auto dst = NewRecord();
    dst->AttrSet_VAR_Float("old", 1);
    processor_.calls.clear();
    src->CopyTo(*dst);
    EXPECT_EQ(dst->Count(), 3);
    EXPECT_EQ(test::Val(dst->Data[2].HeightCorrected), 30);
    EXPECT_EQ(test::Val(dst->FStation.valPressure), 1001);
    EXPECT_EQ(dst->FProbe.GetSerial(), "N1-77");
    EXPECT_EQ(dst->FCollectStartTime, 45000.25);
    EXPECT_EQ(dst->SpecPoints[1].Count(), 1);
    EXPECT_EQ(dst->SpecPoints[1].WPIIndex, 9);
    EXPECT_EQ(dst->TropopausesCount, 1);
    EXPECT_TRUE(dst->Tropopauses[0].isSet);
    EXPECT_EQ(dst->Overcast, "8/8");
    EXPECT_EQ(dst->DORoptExtensions.Count(), 1u);
    EXPECT_EQ(dst->AttsFind("old"), -1);
    EXPECT_EQ(processor_.calls, (std::vector<std::string>{"trop:2"}));

    // Nothing is shared: changing the source leaves the copy alone.
    src->Att_Str_Set("znd:sn", "changed");
    src->Data[0].HeightCorrected = -1;
    src->SpecPoints[1].AddSpecPointIndex(5, sptManual, true);
    EXPECT_EQ(dst->Att_Str_Get("znd:sn"), "N1-77");
    EXPECT_EQ(test::Val(dst->Data[0].HeightCorrected), 10);
    EXPECT_EQ(dst->SpecPoints[1].Count(), 1);
}

// Zero clears the samples, flags, lists, extensions and cached results, so the 100 hPa height
// returns -1 and the up count 0. FStation and FProbe are kept.
TEST_F(Records, ZeroKeepsStationAndIdentity) {
    test::FakeOwner owner;
    auto r = NewRecord();
    Fill(*r, {1, 2});
    r->FStation.valPressure = 990;
    r->FProbe.A = 1.5;
    r->StormFinded = true;
    r->wind1km_iscalc = true;
    r->Overcast = "1/3";
    r->TropopausesCount = 1;
    r->DORoptExtensions.Items.resize(2);
    r->SpecPoints[0].AddSpecPointIndex(1, sptManual, true);
    r->GetUpCount();
    r->CalculateHeightOf100hpa();
    const int detachBefore = overrides_.detachCount;
    r->Zero();
    EXPECT_EQ(overrides_.detachCount, detachBefore) << "not the collector's record";
    EXPECT_EQ(r->Count(), 0);
    EXPECT_EQ(test::Val(r->FStation.valPressure), 990);
    EXPECT_EQ(test::Val(r->FProbe.A), 1.5);
    EXPECT_FALSE(r->StormFinded);
    EXPECT_FALSE(r->wind1km_iscalc);
    EXPECT_EQ(r->Overcast, "");
    EXPECT_EQ(r->TropopausesCount, 0);
    EXPECT_EQ(r->DORoptExtensions.Count(), 0u);
    EXPECT_EQ(r->SpecPoints[0].Count(), 0);
    EXPECT_EQ(r->CalculateHeightOf100hpa(), -1);
    EXPECT_EQ(r->GetUpCount(), 0);

    // Only a record that has an owner detaches the overrides when zeroed.
    r->SetOwner(&owner);
    r->Zero();
    EXPECT_EQ(overrides_.detachCount, detachBefore + 1) << "the collector's record detaches the overrides";
    r->SetOwner(nullptr);
}

// The 32 m/s wind at sample 12 (12 × 500 = 6000 m) exceeds storm.speed 30. It counts only when
// storm.enabled is on and the wind lies below storm.topheight: 5000 rejects it, 8000 accepts it.
TEST_F(Records, StormNeedsTheOptionAndAWindBelowTheTopHeight) {
    auto r = NewRecord();
    for (int i = 0; i < 30; ++i) {
        zpUniPacket s = Sample(500.0 * i);
        s._hgp_cache_scrheight = -9999;
        s.Vwind = i == 12 ? 32 : 10;  // about 6000 m
        r->AddElemData(s);
    }
    r->TryFindStorm(0);
    EXPECT_FALSE(r->StormFinded) << "storm.enabled is off";
    opts().setBoolean("storm.enabled", true);
    opts().setflo("storm.speed", 30);
    opts().setflo("storm.topheight", 5000);
    r->TryFindStorm(0);
    EXPECT_FALSE(r->StormFinded) << "the strong wind is above the top height";
    opts().setflo("storm.topheight", 8000);
    r->TryFindStorm(0);
    EXPECT_TRUE(r->StormFinded) << "maxi does not limit the scan";
}

TEST_F(Records, DewPointsFollowTheSelectedFormula) {
    auto r = NewRecord();
    for (int i = 0; i < 4; ++i) {
        zpUniPacket s = Sample(100.0 * i);
        s.filtTEMPgrad_radc = 20 - 5.0 * i;
        s.filtHUMpers = 80 - 10.0 * i;
        r->AddElemData(s);
    }
    // Formula 1 is chosen. DewPointsRecalc(1, 2) recomputes only indices 1 and 2 from
    // filtTEMPgrad_radc and filtHUMpers, so sample 1 uses 15 and 70.
    opts().setint("math.telem.dewp", 1);
    r->DewPointsRecalc(1, 2);
    EXPECT_EQ(test::Val(r->Data[0].DewPoint), 0) << "before FromIndex";
    EXPECT_EQ(test::Val(r->Data[3].DewPoint), 0) << "after FromIndex + Count";
    EXPECT_DOUBLE_EQ(test::Val(r->Data[1].DewPoint), DewPoint(15, 70, int64_t{1}));
    EXPECT_DOUBLE_EQ(test::Val(r->Data[2].DewPoint), DewPoint(10, 60, int64_t{1}));
    // Dew point below the temperature for air that is not saturated.
    EXPECT_LT(test::Val(r->Data[1].DewPoint), 15);
    EXPECT_GT(test::Val(r->Data[1].DewPoint), 5);
    // RecalcAllAfrerFlyComplete recomputes every sample, including indices 0 and 3.
    r->RecalcAllAfrerFlyComplete();
    EXPECT_DOUBLE_EQ(test::Val(r->Data[0].DewPoint), DewPoint(20, 80, int64_t{1}));
    EXPECT_DOUBLE_EQ(test::Val(r->Data[3].DewPoint), DewPoint(5, 50, int64_t{1}));
}

// With no start time stored, the start is the clock's now. With no samples, the stop time equals
// the start. Otherwise the stop is the start plus the newest flytime in days: 4320 / 86400 = 0.05,
// giving 45500.3. A stored FCollectStopTime takes precedence.
TEST_F(Records, CollectTimes) {
    auto r = NewRecord();
    clock_.now = 45500.75;
    EXPECT_EQ(r->GetCollectStartTime(), 45500.75);
    r->FCollectStartTime = 45500.25;
    EXPECT_EQ(r->GetCollectStartTime(), 45500.25);
    EXPECT_EQ(r->GetCollectStopTime(), 45500.25) << "no samples yet";
    zpUniPacket s = Sample(0);
    s.SRC.flytime = 4320;  // 0.05 day
    r->AddElemData(s);
    EXPECT_DOUBLE_EQ(r->GetCollectStopTime(), 45500.3);
    r->FCollectStopTime = 45500.5;
    EXPECT_EQ(r->GetCollectStopTime(), 45500.5);
}

// The gmt attribute 3 gives a telegram time of local minus 3 h, snapped to an hour. 14:20:30
// becomes 11:00 and 14:21:30 becomes 12:00, so the switch lies between those minutes. Early local
// hours wrap back to the previous day: 01:05:30 gives 132200.
TEST_F(Records, TelegramTimeIsUtcPlusTheOptionRoundedToTheHour) {
    auto r = NewRecord();
    const int32_t gmt = 3;
    r->Att_Ptr_Set("gmt", &gmt, 4, udtInt32);
    EXPECT_EQ(r->GetGMT(), 3);
    opts().setint("tlg.gmt", 0);
    struct Case {
        int hour, minute;
        int tlgDay, tlgHour;
        const char* synop;
    };
    // Local 14 March 2024 at hh:mm, three hours ahead of UTC.
    for (const Case c : {Case{14, 20, 14, 11, "141100"},
                         {14, 21, 14, 12, "141200"},
                         {2, 40, 14, 0, "140000"},
                         {1, 5, 13, 22, "132200"}}) {
        SCOPED_TRACE(testing::Message() << c.hour << ":" << c.minute);
        r->FCollectStartTime = EncodeDate(2024, 3, 14) + EncodeTime(c.hour, c.minute, 30, 0);
        const DateParts p = DecodeDateTime(r->FCollectStartTime_TLGTIME_kn());
        EXPECT_EQ(p.day, c.tlgDay);
        EXPECT_EQ(p.hour, c.tlgHour);
        EXPECT_EQ(p.minute, 0);
        EXPECT_EQ(p.second, 0);
        EXPECT_EQ(r->FCollectStartTime_TLGTIME_SynoptTimeFmt1(), c.synop);
        EXPECT_EQ(r->TlgMonth(), 3);
        EXPECT_EQ(r->TlgYear(), 2024);
    }
    r->FCollectStartTime = EncodeDate(2024, 3, 14) + EncodeTime(12, 0, 0, 0);
    // FCollectStartTime_GMTCorrected(k) shifts by k minus the GMT offset: 12:00 - 3 + 5 = 14:00.
    EXPECT_NEAR(r->FCollectStartTime_GMTCorrected(5), EncodeDate(2024, 3, 14) + EncodeTime(14, 0, 0, 0),
                1e-9);
    r->FCollectStopTime = EncodeDate(2024, 3, 14) + EncodeTime(14, 0, 0, 0);
    EXPECT_NEAR(r->FCollectStopTime_GMTCorrected(0), EncodeDate(2024, 3, 14) + EncodeTime(11, 0, 0, 0), 1e-9);
}

// Without the attribute, GetGMT is the workstation's offset at the start time. mktime with
// tm_isdst -1 gives the expected offset for that same local noon, daylight saving included.
TEST_F(Records, WithoutTheAttributeGmtIsTheZoneOfTheWorkstation) {
    auto r = NewRecord();
    r->FCollectStartTime = EncodeDate(2024, 1, 15) + 0.5;
    std::tm t{};
    t.tm_year = 124;
    t.tm_mon = 0;
    t.tm_mday = 15;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    const std::time_t tt = std::mktime(&t);
    std::tm local{};
    localtime_r(&tt, &local);
    EXPECT_DOUBLE_EQ(r->GetGMT(), static_cast<double>(local.tm_gmtoff) / 3600.0);
}

// The mark is derived from the start time and stored in FArchiveAttD. Clearing it stores a nonzero
// value that reads false.
TEST_F(Records, ArchiveMark) {
    auto r = NewRecord();
    EXPECT_FALSE(r->ArchiveAttributGet());
    r->FCollectStartTime = 45321.4;
    r->ArchiveAttributSet(true);
    EXPECT_TRUE(r->ArchiveAttributGet());
    r->ArchiveAttributSet(false);
    EXPECT_NE(r->FArchiveAttD, 0);
    EXPECT_FALSE(r->ArchiveAttributGet());
    r->ArchiveAttributSet(true);
    // A shift of 0.009 still reads as set, and 0.011 in total does not, so the tolerance lies
    // between the two.
    r->FArchiveAttD += 0.009;
    EXPECT_TRUE(r->ArchiveAttributGet());
    r->FArchiveAttD += 0.002;
    EXPECT_FALSE(r->ArchiveAttributGet());
    // A mark taken from another flight's start time does not seal this one.
    r->ArchiveAttributSet(true);
    r->FCollectStartTime += 1;
    EXPECT_FALSE(r->ArchiveAttributGet());
}

TEST_F(Records, SunAngleAtTheLaunchPoint) {
    auto r = NewRecord();
    const int32_t gmt = 0;
    r->Att_Ptr_Set("gmt", &gmt, 4, udtInt32);
    r->FCollectStartTime = EncodeDate(2024, 6, 21) + 0.5;  // noon UTC, solstice
    zpUniPacket s = Sample(0);
    s.Latitude = 51.5;
    s.Longitude = 0;
    r->AddElemData(s);
    // Noon sun at the June solstice: 90 - 51.5 + 23.44.
    EXPECT_NEAR(r->GetSunAngleGrad(), 61.94, 0.5);

    // Without samples the launch point is the station's ECEF position: here the equator at 30 E.
    auto station = NewRecord();
    auto launched = NewRecord();
    for (auto* rec : {station.get(), launched.get()}) {
        rec->Att_Ptr_Set("gmt", &gmt, 4, udtInt32);
        rec->FCollectStartTime = EncodeDate(2024, 3, 20) + 0.4;
    }
    // A radius of 6378137 at an angle of pi/6 in the equatorial plane puts the station at latitude
    // 0, longitude 30. That matches the launched record's first sample to within 1e-6.
    opts().setflo("station.ecef_x", 6378137 * std::cos(std::numbers::pi / 6));
    opts().setflo("station.ecef_y", 6378137 * std::sin(std::numbers::pi / 6));
    opts().setflo("station.ecef_z", 0);
    zpUniPacket at = Sample(0);
    at.Latitude = 0;
    at.Longitude = 30;
    launched->AddElemData(at);
    EXPECT_NEAR(station->GetSunAngleGrad(), launched->GetSunAngleGrad(), 1e-6);
    // 0.4 day UTC is about 11:36 local solar time at 30 E.
    EXPECT_GT(station->GetSunAngleGrad(), 60) << "late morning near the equator";
}

// Before Init, Lock and Unlock do nothing, so the second thread passes Lock while the main thread
// "holds" it. Finalize makes them inert again.
TEST_F(Records, LocksAreInertBeforeInitAndAfterFinalize) {
    TMeteoDataRecords r(&env_);
    EXPECT_FALSE(r.iscsinit());
    r.Lock();  // does nothing, so another thread is not blocked
    std::atomic<bool> done{false};
    std::thread t([&] {
        r.Lock();
        r.Unlock();
        done = true;
    });
    t.join();
    EXPECT_TRUE(done);
    r.Unlock();
    r.Init();
    EXPECT_TRUE(r.iscsinit());
    r.Finalize();
    EXPECT_FALSE(r.iscsinit());
}

// After NewRecord the profile lock excludes other threads: the waiting thread enters only after
// Unlock.
TEST_F(Records, ProfileLockExcludesOtherThreads) {
    auto r = NewRecord();
    r->Lock();
    std::atomic<bool> entered{false};
    std::thread t([&] {
        r->Lock();
        entered = true;
        r->Unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered);
    r->Unlock();
    t.join();
    EXPECT_TRUE(entered);
}

// Violations is a running total, so each check compares against the value read before.
TEST_F(Records, LockOrderViolationsAreCounted) {
    auto r = NewRecord();
    const uint64_t before = TRecordsLockOrder::Violations();
    // Right order: profile, then attributes or a list; re-entering the profile lock inside is fine.
    r->Lock();
    r->AttsLock();
    r->SpecPoints[0].Lock();
    r->Lock();
    r->Unlock();
    r->SpecPoints[0].Unlock();
    r->AttsUnlock();
    r->Unlock();
    r->AttrGet_OnReadyinfo_Humi();
    EXPECT_EQ(TRecordsLockOrder::Violations(), before);

    // Taking the profile lock after the attribute lock counts one violation.
    r->AttsLock();
    r->Lock();
    r->Unlock();
    r->AttsUnlock();
    EXPECT_EQ(TRecordsLockOrder::Violations(), before + 1);
    // Taking the profile lock after a list lock counts another one.
    r->SpecPoints[3].Lock();
    r->Lock();
    r->Unlock();
    r->SpecPoints[3].Unlock();
    EXPECT_EQ(TRecordsLockOrder::Violations(), before + 2);

    // Another record's locks are not this record's order.
    auto other = NewRecord();
    // Order is tracked per record, so another record's profile lock taken under this record's
    // attribute lock is not counted.
    r->AttsLock();
    other->Lock();
    other->Unlock();
    r->AttsUnlock();
    EXPECT_EQ(TRecordsLockOrder::Violations(), before + 2);
}

// Each name is read through the callback at most once; a repeat import returns the existing index.
// A failed read returns -1 and adds nothing. New records come back initialised.
TEST_F(Records, ComparisonSetImportsEachFileOnce) {
    int reads = 0;
    TMultiMeteoData set(&env_, [&](const std::string& name, TMeteoDataRecords& into) {
        ++reads;
        if (name == "bad.qmdf") return false;
        into.AddElemData(Sample(123));
        return true;
    });
    const int32_t a = set.ImportFromQMDFfile("a.qmdf");
    EXPECT_EQ(a, 0);
    EXPECT_EQ(set.ImportFromQMDFfile("a.qmdf"), 0);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(set.ImportFromQMDFfile("bad.qmdf"), -1);
    EXPECT_EQ(set.Count(), 1);
    EXPECT_EQ(set.ImportFromQMDFfile("b.qmdf"), 1);
    ASSERT_NE(set.GetPMDR(1), nullptr);
    EXPECT_TRUE(set.GetPMDR(1)->iscsinit());
    EXPECT_EQ(test::Val(set.GetPMDR(1)->Data[0].HeightCorrected), 123);
    EXPECT_EQ(*set.GetFilename(1), "b.qmdf");
    EXPECT_EQ(set.GetPMDR(2), nullptr);
    // Deleting index 0 shifts later entries down, so b.qmdf moves to 0.
    set.deleteMeteoDataRecordsSet(0);
    EXPECT_EQ(*set.GetFilename(0), "b.qmdf");
    // The new empty set takes the next index, 1.
    EXPECT_EQ(set.initNewMeteoDataRecordsSet(), 1);
    set.deleteall();
    EXPECT_EQ(set.Count(), 0);
}

}  // namespace
}  // namespace qm
