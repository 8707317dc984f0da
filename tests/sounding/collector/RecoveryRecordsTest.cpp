// The collector's three recovery records: a flight taken from one collector and applied to another comes
// back whole; a damaged record is refused and changes nothing; an unchanged flight costs no snapshot.
#include <gtest/gtest.h>

#include <cstring>

#include "CollectorTestSupport.h"
#include "meteocore/base/ByteStream.h"
#include "meteocore/sounding/collector/CollectorRecovery.h"

namespace qm::test {
namespace {

// Fixture that fills a collector with every kind of flight data the recovery records carry, and
// reads its samples back as raw bytes.
class RecoveryRecordsTest : public CollectorFixture {
  protected:
    // A collector in flight with samples, attributes, points, tropopauses and an override.
    void Fill(TMeteoDataCollector& c, int samples) {
        // The lock is held across the whole fill, so no reader sees a collector that is only half
        // filled.
        TMeteoDataRecordsLock lock(c.Data);
        for (int i = 0; i < samples; ++i)
            c.Data.AddElemData(MakePacket(40000 + i, 55.7, 37.6, 150 + 5.0 * i, 15 - 0.03 * i, 60));
        c.SetCollectorState(dcsFly);
        c.Data.FCollectStartTime = 45000.25;
        c.Data.FStartTunerFreq = 403.5e6;
        // The slash and backslash here, and the non-ASCII file name below, check that strings come
        // back byte for byte.
        c.Data.Overcast = "8/7\\5";
        c.Data.FileName = "архив/полёт.qmdf";
        c.Data.wind1km_iscalc = true;
        c.Data.wind1km_value = 7.5;
        c.Data.TropopausesCount = 1;
        c.Data.Tropopauses[0].isSet = true;
        c.Data.Tropopauses[0].Height = 11200;
        // The index points into the stored samples, half-way along.
        c.Data.Tropopauses[0].DataIndex = samples / 2;
        c.Data.SomeSessionDatas = 3;
        c.Data.SpecPoints[1].Lock();
        // Only list 1 gets points and list 0 stays empty. The counts read later at offsets 3153
        // and 3157 depend on this.
        c.Data.SpecPoints[1].Data.push_back(TSpecPoint{2, static_cast<TSpecPointType>(1), {}, 7, 0});
        c.Data.SpecPoints[1].Data.push_back(TSpecPoint{9, static_cast<TSpecPointType>(2), {}, 0, 1});
        c.Data.SpecPoints[1].Unlock();
        c.Data.Att_Str_Set("znd:sn", "K1234567");
        c.Data.AttrSet_VAR_Float("gmt", 3.0);
        TDORExtension e;
        e.Name = "telegram.msgheight";
        e.optType = dotFloat;
        e.optData = {1, 2, 3, 4, 5, 6, 7, 8};
        c.Data.DORoptExtensions.Items.push_back(e);
    }

    std::vector<uint8_t> SamplesOf(TMeteoDataCollector& c) {
        TMeteoDataRecordsLock lock(c.Data);
        std::vector<uint8_t> b(c.Data.Data.size() * sizeof(zpUniPacket));
        // The guard skips memcpy when there are no samples. Comparing two such buffers compares
        // every byte of every packet.
        if (!b.empty()) std::memcpy(b.data(), static_cast<const void*>(c.Data.Data.data()), b.size());
        return b;
    }
};

TEST_F(RecoveryRecordsTest, FlightComesBackWhole) {
    TMeteoDataCollector& a = Make(false);
    Fill(a, 40);
    // The profile as a running collector keeps it: the height-sampled profile made from it, as the
    // recovery does at its end.
    a.RecalcHData(true);
    TRecoveryExtras extras;
    extras.GuiPanelName = "Полёт";
    extras.LineInSondeType = 2;
    extras.Tuner = {403500000, true, false, true};
    const TCollectorSnapshot snap = TakeCollectorSnapshot(a, extras);
    // Record 0 holds the samples, record 1 the attributes and record 2 the fixed-layout state. The
    // record names "dc.atts" and "dc.mdrr" appear in the damaged-record test.
    ASSERT_EQ(snap.Records.size(), 3u);
    // Each sample takes 904 bytes, so 40 samples make 36160.
    EXPECT_EQ(snap.Records[0].Data.size(), 40 * 904u);
    EXPECT_GE(snap.Records[2].Data.size(), kMdrrFixedBytes);
    // The fixed offsets of the layout: the state first, the sonde type at 3136, the tuner at 3137.
    EXPECT_EQ(snap.Records[2].Data[0], dcsFly);
    EXPECT_EQ(snap.Records[2].Data[3136], 2);
    uint64_t freq = 0;
    std::memcpy(&freq, snap.Records[2].Data.data() + 3137, 8);
    EXPECT_EQ(freq, 403500000u);
    // The first point list is empty, the second holds two points.
    int32_t count0 = -1, count1 = -1;
    // The tuner fills the 16 bytes from 3137 to 3152, so the two point counts follow at 3153 and
    // 3157.
    std::memcpy(&count0, snap.Records[2].Data.data() + 3153, 4);
    std::memcpy(&count1, snap.Records[2].Data.data() + 3157, 4);
    EXPECT_EQ(count0, 0);
    EXPECT_EQ(count1, 2);

    // A second, untouched collector, so everything compared afterwards can only have come from the
    // records.
    TMeteoDataCollector b(env_);
    TRecoveryExtras back;
    // Each record must be accepted on its own. The extras come back through the out-parameter.
    for (const TRecordData& r : snap.Records) EXPECT_TRUE(ApplyCollectorRecord(b, r, back));
    EXPECT_EQ(back, extras);
    EXPECT_EQ(b.GetState(), dcsFly);
    EXPECT_EQ(SamplesOf(b), SamplesOf(a));
    EXPECT_EQ(b.Data.FCollectStartTime, 45000.25);
    EXPECT_EQ(b.Data.Overcast, "8/7\\5");
    EXPECT_EQ(b.Data.FileName, "архив/полёт.qmdf");
    EXPECT_TRUE(b.Data.wind1km_iscalc);
    EXPECT_EQ(b.Data.TropopausesCount, 1);
    EXPECT_EQ(Val(b.Data.Tropopauses[0].Height), 11200);
    EXPECT_EQ(b.Data.SomeSessionDatas, 3);
    ASSERT_EQ(b.Data.SpecPoints[1].Count(), 2);
    EXPECT_EQ(Val(b.Data.SpecPoints[1].Data[1].DataIndex), 9);
    EXPECT_EQ(b.Data.Att_Str_Get("znd:sn"), "K1234567");
    EXPECT_EQ(b.Data.AttrGet_VAR_Float("gmt", 0), 3.0);
    ASSERT_EQ(b.Data.DORoptExtensions.Items.size(), 1u);
    EXPECT_EQ(b.Data.DORoptExtensions.Items[0].Name, "telegram.msgheight");
    EXPECT_EQ(b.Data.DORoptExtensions.Items[0].optData, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    // The value shown to the interface is restored too, not only the stored samples.
    EXPECT_EQ(Val(b.GetLastForGui().SRC.SpecTime), Val(a.GetLastForGui().SRC.SpecTime));
}

TEST_F(RecoveryRecordsTest, EmptyProfileIsOneByteAndComesBackEmpty) {
    TMeteoDataCollector& a = Make(false);
    const TCollectorSnapshot snap = TakeCollectorSnapshot(a, {});
    // With no samples the profile record is a single byte.
    EXPECT_EQ(snap.Records[0].Data.size(), 1u);
    TMeteoDataCollector b(env_);
    {
        TMeteoDataRecordsLock lock(b.Data);
        // One sample is stored first, so the empty record must remove it rather than just add
        // nothing.
        b.Data.AddElemData(MakePacket(100, 55, 37, 100, 10, 50));
    }
    TRecoveryExtras x;
    ApplyCollectorRecord(b, snap.Records[0], x);
    EXPECT_EQ(b.dlen(), 0);
}

TEST_F(RecoveryRecordsTest, DamagedRecordIsRefusedAndChangesNothing) {
    TMeteoDataCollector& a = Make(false);
    Fill(a, 10);
    const TCollectorSnapshot snap = TakeCollectorSnapshot(a, {});
    const std::vector<uint8_t> atts = snap.Records[1].Data;
    const std::vector<uint8_t> mdrr = snap.Records[2].Data;
    // The vector is taken by value, so each case patches its own copy and the original records
    // stay intact for the other cases.
    auto withLe32 = [](std::vector<uint8_t> b, size_t at, uint32_t v) {
        std::memcpy(b.data() + at, &v, 4);
        return b;
    };
    struct Case {
        const char* what;
        TRecordData record;
    };
    // 2000 bytes stops before the fixed fields at 3136 and beyond. 0xFFFFFFFF read as a signed
    // count is -1, 0x10000000 is 268435456 points, and 0x80000000 is the most negative 32-bit
    // count.
    const std::vector<Case> cases = {
        {"mdrr cut in the fixed part", {"dc.mdrr", std::vector<uint8_t>(mdrr.begin(), mdrr.begin() + 2000)}},
        {"mdrr negative point count", {"dc.mdrr", withLe32(mdrr, 3153, 0xFFFFFFFFu)}},
        {"mdrr huge point count", {"dc.mdrr", withLe32(mdrr, 3153, 0x10000000u)}},
        {"mdrr unknown state",
         {"dc.mdrr",
          [&] {
              auto b = mdrr;
              b[0] = 9;
              return b;
          }()}},
        {"mdrr tropopause count 11", {"dc.mdrr", withLe32(mdrr, 522, 11)}},
        {"mdrr trailing bytes",
         {"dc.mdrr",
          [&] {
              auto b = mdrr;
              b.push_back(0);
              return b;
          }()}},
        {"atts negative count", {"dc.atts", withLe32(atts, 0, 0x80000000u)}},
        {"atts size beyond the record", {"dc.atts", withLe32(atts, 4 + 192, 100000)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new collector for each case, so a refused record cannot hide behind changes made by an
        // earlier case.
        TMeteoDataCollector b(env_);
        TRecoveryExtras x;
        EXPECT_THROW(ApplyCollectorRecord(b, c.record, x), FormatError);
        // Still preparing, with no attributes and no points: the refused record left no part of
        // itself applied.
        EXPECT_EQ(b.GetState(), dcsPrepare);
        EXPECT_EQ(b.Data.AttsCount(), 0);
        EXPECT_EQ(b.Data.SpecPoints[1].Count(), 0);
    }
}

TEST_F(RecoveryRecordsTest, SnapshotOnlyWhenTheFlightChanged) {
    TMeteoDataCollector& a = Make(false);
    Fill(a, 5);
    TCollectorSnapshotMemo memo;
    TRecoveryExtras x;
    // The first call with an empty memo takes a snapshot. An immediate repeat with nothing changed
    // does not.
    EXPECT_TRUE(TakeCollectorSnapshotIfChanged(a, x, memo));
    EXPECT_FALSE(TakeCollectorSnapshotIfChanged(a, x, memo));
    struct Change {
        const char* what;
        std::function<void()> apply;
    };
    // The changes accumulate on the same collector and extras. After each one exactly one snapshot
    // is expected.
    const std::vector<Change> changes = {
        {"a sample",
         [&] {
             TMeteoDataRecordsLock l(a.Data);
             a.Data.AddElemData(MakePacket(40010, 55.7, 37.6, 300, 14, 60));
         }},
        {"a sample edited in place",
         [&] {
             TMeteoDataRecordsLock l(a.Data);
             // The sample count stays the same, so this change is caught only by comparing the
             // content of the samples.
             a.Data.Data.back().valPressure = 900;
         }},
        {"an attribute", [&] { a.Data.Att_Str_Set("znd:sn", "K7654321"); }},
        {"the state", [&] { a.SetCollectorState(dcsFalling); }},
        {"a significant point",
         [&] {
             a.Data.SpecPoints[0].Lock();
             a.Data.SpecPoints[0].Data.push_back({});
             a.Data.SpecPoints[0].Unlock();
         }},
        {"the interface page", [&] { x.GuiPanelName = "Карта"; }},
        {"the receiver", [&] { x.Tuner.freq = 402000000; }},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        c.apply();
        EXPECT_TRUE(TakeCollectorSnapshotIfChanged(a, x, memo));
        EXPECT_FALSE(TakeCollectorSnapshotIfChanged(a, x, memo));
    }
}

}  // namespace
}  // namespace qm::test
