// Normalising a flight read from a file: reversal of dropsonde files, option overrides, old-file repairs and
// the recomputations run afterwards.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "RecordsTestSupport.h"
#include "meteocore/base/Utf16.h"

namespace qm {
namespace {

// Fixture that adds a fake owner, so tests can attach it with SetOwner and then check how
// AfterLoad changes its state and whether it cleared the just-ended flag; every test that attaches
// it detaches it again before the record goes out of scope.
class AfterLoad : public test::RecordsFixture {
  protected:
    // n samples with smoothed values present, descending when `descending`.
    std::unique_ptr<TMeteoDataRecords> Flight(int n, bool descending) {
        // Heights run 100*i upward or 100*(n-i) downward, so with n = 12 descending the first
        // sample is at 1200 and the last at 100; pressure falls by 10 per sample in both cases.
        auto r = NewRecord();
        for (int i = 0; i < n; ++i) {
            zpUniPacket s = test::Sample(descending ? 100.0 * (n - i) : 100.0 * i, 1000 - 10.0 * i);
            // Raw, radiation-corrected and filtered temperatures are equal and non-zero, and
            // filtered humidity is 70, so a default flight triggers none of the old-file repairs
            // tested in SmoothingOfOldFiles.
            s.SRC.valTEMPgrad_src = 15 - 0.5 * i;
            s.SRC.valTEMPgrad_radc = 15 - 0.5 * i;
            s.filtTEMPgrad_radc = 15 - 0.5 * i;
            s.filtHUMpers = 70;
            s.Vwind = 10;
            // Flights going down get a negative vertical speed, which the reversal test expects to
            // come out with its sign flipped.
            s.VaRad = 0;  // from the north
            s.Vup = descending ? -8 : 5;
            r->AddElemData(s);
        }
        // Clears the processor calls made while the samples were added, so each test's expected
        // call list starts at AfterLoad.
        processor_.calls.clear();
        return r;
    }

    // Linear search by exact name that returns the first match or nullptr; the pointer is into
    // ext.Items and is only good while that list is unchanged.
    static const TDORExtension* Find(const TDORExtensionS& ext, const std::string& name) {
        for (const TDORExtension& e : ext.Items)
            if (e.Name == name) return &e;
        return nullptr;
    }

    test::FakeOwner owner_;
};

TEST_F(AfterLoad, DropsondeFileInDescendingOrderIsReversedForTheCollector) {
    // fly.type 1 marks a dropsonde flight; the next test shows reversal needs both this and a true
    // file flag.
    opts().setint("fly.type", 1);
    auto r = Flight(12, true);
    r->SetOwner(&owner_);
    owner_.state = dcsPrepare;
    // A special point placed before the reversal; after AfterLoad every list is expected to be
    // empty, so it does not survive.
    r->SpecPoints[0].AddSpecPointIndex(4, sptAutomatic, true);
    // Captured so the test can check that AfterLoad changes the modification id.
    const uint32_t before = r->ModifyID.load();
    r->AfterLoad(true, TAfterLoadParams{true});

    // The 12 samples came in from 1200 down to 100; after reversal they run from 100 up to 1200.
    EXPECT_EQ(test::Val(r->Data.front().HeightCorrected), 100);
    EXPECT_EQ(test::Val(r->Data.back().HeightCorrected), 1200);
    EXPECT_EQ(test::Val(r->Data.front().Vup), 8);
    EXPECT_EQ(owner_.state, dcsCompleted);
    EXPECT_TRUE(owner_.flyJustEndedCleared);
    EXPECT_NE(r->ModifyID.load(), before);
    // The first two entries come only from the reversal; the rest start with the three common
    // steps that the no-owner test also sees, then a point search for each of the four lists, then
    // radiation and mean wind, which appear here with 12 samples but not with the 5 used in the
    // last test.
    const std::vector<std::string> expected = {
        "trop:11",    // the reversal finds tropopauses again
        "radiation",  // and recomputes the radiation corrections
        "gradients", "trop:11",  "unwrap",   "points:0",
        "points:1",  "points:2", "points:3",  // every list has fewer than 3 points
        "radiation", "meanwind",
    };
    EXPECT_EQ(processor_.calls, expected);
    for (const auto& l : r->SpecPoints) EXPECT_EQ(l.Count(), 0);
    r->SetOwner(nullptr);
}

TEST_F(AfterLoad, ReversalNeedsBothTheFileFlagAndADropsondeFlight) {
    auto r = Flight(12, true);
    r->SetOwner(&owner_);
    // fly.type has not been set yet, so this call runs with the file flag but without a dropsonde
    // flight.
    r->AfterLoad(true, TAfterLoadParams{true});
    EXPECT_EQ(test::Val(r->Data.front().HeightCorrected), 1200) << "fly.type is 0";
    EXPECT_EQ(owner_.state, dcsPrepare);

    opts().setint("fly.type", 1);
    // The same record goes through AfterLoad a second time, now with the dropsonde flight but a
    // false file flag, and it is still not reversed.
    r->AfterLoad(true, TAfterLoadParams{false});
    EXPECT_EQ(test::Val(r->Data.front().HeightCorrected), 1200) << "the file is in time order";
    r->SetOwner(nullptr);
}

// With no owner attached, AfterLoad runs only the three common steps, leaves the overrides
// untouched and does not clear the owner's just-ended flag.
TEST_F(AfterLoad, ARecordOfAnotherFlightRunsOnlyTheCommonSteps) {
    auto r = Flight(12, false);
    r->AfterLoad(true, TAfterLoadParams{true});
    EXPECT_EQ(processor_.calls, (std::vector<std::string>{"gradients", "trop:11", "unwrap"}));
    EXPECT_EQ(overrides_.attachCount + overrides_.detachCount + overrides_.made, 0);
    EXPECT_FALSE(owner_.flyJustEndedCleared);
}

TEST_F(AfterLoad, CommonStepsRecomputeComponentsAndDewPoints) {
    auto r = Flight(5, false);
    // The components and dew points are filled with wrong values so the test can show that
    // AfterLoad overwrites them.
    for (auto& s : r->Data) {
        s.Vnorth = s.Veast = 123;
        s.DewPoint = 99;
    }
    r->Data[2].VaRad = 3.1415926 / 2;  // from the east
    r->AfterLoad(true, TAfterLoadParams{});
    // Speed 10 at direction 0 gives a north component of -10 and an east component of 0; at
    // direction pi/2 on sample 2 the east component becomes -10 instead.
    EXPECT_NEAR(test::Val(r->Data[0].Vnorth), -10, 1e-6);
    EXPECT_NEAR(test::Val(r->Data[0].Veast), 0, 1e-6);
    EXPECT_NEAR(test::Val(r->Data[2].Vnorth), 0, 1e-6);
    EXPECT_NEAR(test::Val(r->Data[2].Veast), -10, 1e-6);
    // With humidity 70 the recomputed dew point has to come out below the filtered temperature.
    for (const auto& s : r->Data) EXPECT_LT(test::Val(s.DewPoint), test::Val(s.filtTEMPgrad_radc));
    // The cached count has to match the sample count after loading.
    EXPECT_EQ(r->UpCntCacheForCount, r->Count());
}

TEST_F(AfterLoad, SmoothingOfOldFiles) {
    struct Case {
        const char* what;
        int n;
        int zeroFrom, zeroCount;  // smoothed humidity 0 over this run
        bool rawTemperatureMissing;
        bool smooth;
    };
    // In a 30-sample flight, 10 smoothed-humidity zeros in a row leave the file alone and 11 make
    // it smooth again; a 3-sample flight smooths with a run of only 2, and a flight whose raw
    // temperatures are all zero is smoothed too.
    const Case cases[] = {
        {"complete file", 30, 0, 0, false, false},
        {"10 zero samples in a row", 30, 5, 10, false, false},
        {"11 zero samples in a row", 30, 5, 11, false, true},
        {"all samples but one", 3, 1, 2, false, true},
        {"no uncorrected temperature", 30, 0, 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = Flight(c.n, false);
        for (int i = c.zeroFrom; i < c.zeroFrom + c.zeroCount; ++i)
            r->Data[static_cast<size_t>(i)].filtHUMpers = 0;
        if (c.rawTemperatureMissing)
            for (auto& s : r->Data) s.SRC.valTEMPgrad_src = 0;
        r->AfterLoad(true, TAfterLoadParams{});
        // Called reports whether the fake processor saw the smooth step during this AfterLoad.
        EXPECT_EQ(processor_.Called("smooth"), c.smooth);
        if (c.rawTemperatureMissing) {
            // The missing raw temperature is filled in from the radiation-corrected value; sample
            // 3 is checked.
            EXPECT_EQ(test::Val(r->Data[3].SRC.valTEMPgrad_src), test::Val(r->Data[3].SRC.valTEMPgrad_radc));
        }
    }
}

TEST_F(AfterLoad, AFileWithoutOverridesGetsTheCurrentOptionsAndItsOldAttributes) {
    TDORExtension spps;
    spps.Name = "st:spps";
    spps.optType = dotStr;
    spps.optData = Utf8ToUtf16LeBytes("current");
    TDORExtension gmt;
    gmt.Name = "tlg.gmt";
    gmt.optType = dotIntS;
    // An integer override with four zero bytes, which should reach the attached list unchanged
    // because no attribute replaces it.
    gmt.optData = {0, 0, 0, 0};
    // The snapshot is what the fake returns when a record with no overrides asks for them to be
    // made from the current options.
    overrides_.snapshot.Items = {spps, gmt};

    auto r = Flight(3, false);
    r->SetOwner(&owner_);
    // This attribute should replace the snapshot's "current" value for the same name.
    r->Att_Str_Set("st:spps", "ПП-1");
    r->Att_Str_Set("station.descript", "Долгопрудный");
    r->AttrSet_VAR_Float("st:msuid", 5);  // not a wide string: ignored
    r->AttrSet_VAR_Float("station.ecef_x", 2850000.5);
    r->AttrSet_VAR_Float("station.ecef_y", 2200000.25);
    r->AfterLoad(true, TAfterLoadParams{});

    // Exactly one snapshot made and one attach; the attached list is the snapshot with wide-string
    // and ecef attributes written over it or added to it.
    EXPECT_EQ(overrides_.made, 1);
    EXPECT_GE(overrides_.detachCount, 1);
    ASSERT_EQ(overrides_.attachCount, 1);
    const TDORExtensionS& a = overrides_.attached;
    ASSERT_NE(Find(a, "st:spps"), nullptr);
    EXPECT_EQ(Find(a, "st:spps")->optType, dotStr);
    EXPECT_EQ(Utf16LeBytesToUtf8(Find(a, "st:spps")->optData), "ПП-1");
    ASSERT_NE(Find(a, "station.descript"), nullptr);
    EXPECT_EQ(Utf16LeBytesToUtf8(Find(a, "station.descript")->optData), "Долгопрудный");
    EXPECT_EQ(Find(a, "st:msuid"), nullptr);
    EXPECT_NE(Find(a, "tlg.gmt"), nullptr);
    ASSERT_NE(Find(a, "station.ecef_x"), nullptr);
    EXPECT_EQ(Find(a, "station.ecef_x")->AsDouble(), 2850000.5);
    EXPECT_EQ(Find(a, "station.ecef_y")->AsDouble(), 2200000.25);
    // With ecef_z missing, x and y are still attached but the fake counts no ecef change.
    EXPECT_EQ(overrides_.ecefChanged, 0) << "ecef_z is missing";
    EXPECT_EQ(r->DORoptExtensions.Count(), a.Count()) << "the record keeps what it attached";
    r->SetOwner(nullptr);
}

TEST_F(AfterLoad, EcefOverridesStopAtTheFirstMissingCoordinate) {
    struct Case {
        bool x, y, z;
        std::vector<std::string> expected;
        int changed;
    };
    // Attributes are only copied up to the first missing coordinate: x present but y missing gives
    // only x, even when z is there, and a missing x gives nothing; the change counter moves only
    // when all three are present.
    const Case cases[] = {
        {true, true, true, {"station.ecef_x", "station.ecef_y", "station.ecef_z"}, 1},
        {true, false, true, {"station.ecef_x"}, 0},
        {false, true, true, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << c.y << c.z);
        // The fake is shared by every iteration, so it is reset each time to keep counts and lists
        // from leaking between cases.
        overrides_ = test::FakeOverrides{};
        auto r = Flight(3, false);
        r->SetOwner(&owner_);
        if (c.x) r->AttrSet_VAR_Float("station.ecef_x", 1);
        if (c.y) r->AttrSet_VAR_Float("station.ecef_y", 2);
        if (c.z) r->AttrSet_VAR_Float("station.ecef_z", 3);
        r->AfterLoad(true, TAfterLoadParams{});
        std::vector<std::string> names;
        for (const auto& e : overrides_.attached.Items) names.push_back(e.Name);
        EXPECT_EQ(names, c.expected);
        EXPECT_EQ(overrides_.ecefChanged, c.changed);
        r->SetOwner(nullptr);
    }
}

TEST_F(AfterLoad, AFileWithOverridesKeepsThemAndIgnoresOldAttributes) {
    auto r = Flight(3, false);
    r->SetOwner(&owner_);
    TDORExtension e;
    e.Name = "st:spps";
    e.optType = dotStr;
    e.optData = Utf8ToUtf16LeBytes("from file");
    // The file already has overrides, so none are made from options and the old attribute of the
    // same name is not copied in.
    r->DORoptExtensions.Items = {e};
    r->Att_Str_Set("st:spps", "old attribute");
    r->AfterLoad(true, TAfterLoadParams{});
    EXPECT_EQ(overrides_.made, 0);
    ASSERT_EQ(overrides_.attachCount, 1);
    ASSERT_EQ(overrides_.attached.Count(), 1u);
    EXPECT_EQ(Utf16LeBytesToUtf8(overrides_.attached.Items[0].optData), "from file");
    r->SetOwner(nullptr);
}

TEST_F(AfterLoad, ListsWithThreePointsAreNotSearchedAgain) {
    auto r = Flight(5, false);
    r->SetOwner(&owner_);
    // List 1 gets three points at samples 0, 2 and 4, so AfterLoad should skip the search for it
    // but still search the empty list 0.
    for (const int32_t i : {0, 2, 4}) r->SpecPoints[1].AddSpecPointIndex(i, sptAutomatic, true);
    r->AfterLoad(true, TAfterLoadParams{});
    EXPECT_TRUE(processor_.Called("points:0"));
    EXPECT_FALSE(processor_.Called("points:1"));
    EXPECT_FALSE(processor_.Called("meanwind")) << "5 samples";
    r->SetOwner(nullptr);
}

}  // namespace
}  // namespace qm
