// The significant-point list: sorted insertion without duplicates, deletions, searches and copies.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "PackedValue.h"
#include "meteocore/sounding/records/SpecPoints.h"

namespace qm {
namespace {

// Collects the DataIndex of each point in list order, so a comparison checks order as well as
// content.
std::vector<int32_t> Indexes(const TSpecPointsRecords& l) {
    std::vector<int32_t> out;
    for (const TSpecPoint& p : l.Data) out.push_back(p.DataIndex);
    return out;
}

TEST(SpecPointTypes, MnemonicsAndSets) {
    struct Case {
        uint8_t type;
        const char* text;
    };
    // Codes 0 to 5 have their own mnemonics, and any other code, including 6 and 255, gives "unk".
    for (const Case c : {Case{0, "man"},
                         {1, "aut"},
                         {2, "trp"},
                         {3, "gnd"},
                         {4, "maw"},
                         {5, "wnw"},
                         {6, "unk"},
                         {255, "unk"}}) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(SpecPointTypeMnemonic(c.type), c.text);
    }
    const TSpecPointTypes set{sptManual, sptGround};
    EXPECT_TRUE(set.Contains(sptManual));
    EXPECT_TRUE(set.Contains(sptGround));
    EXPECT_FALSE(set.Contains(sptAutomatic));
    // 200 is outside the named types and must not be found in the set.
    EXPECT_FALSE(set.Contains(200));
}

TEST(SpecPointsRecords, InitialState) {
    TSpecPointsRecords l;
    l.WPIIndex = 5;
    l.LATpi = 9;
    l.Allow100hpComplete = true;
    l.AddSpecPointIndex(3, sptManual, true);
    l.initialize();
    EXPECT_EQ(l.Count(), 0);
    EXPECT_FALSE(l.Allow100hpComplete);
    EXPECT_EQ(l.WPIIndex, 0);
    // After initialize, LATpi is -1 rather than 0, unlike the other counters.
    EXPECT_EQ(l.LATpi, -1);
    EXPECT_EQ(l.LEWPIIndex, 0);
}

TEST(SpecPointsRecords, InsertsSortedAndRefreshesOnlyAdidOfAnExistingIndex) {
    TSpecPointsRecords l;
    // The points are inserted out of order but must come out in ascending DataIndex. Each new
    // index adds one to ChangeIndex, giving 5 after five insertions.
    for (const int32_t i : {50, 10, 30, 70, 20}) l.AddSpecPointIndex(i, sptAutomatic, true);
    EXPECT_EQ(Indexes(l), (std::vector<int32_t>{10, 20, 30, 50, 70}));
    EXPECT_EQ(l.ChangeIndex, 5);

    const TSpecPoint added = l.AddSpecPointIndex(40, sptTropopause, true);
    EXPECT_EQ(test::Val(added.DataIndex), 40);
    EXPECT_EQ(test::Val(added.PointType), sptTropopause);
    EXPECT_EQ(test::Val(added.Attribute), 0);
    // Index 40 falls between 30 and 50, at position 3 of the list.
    EXPECT_EQ(test::Val(added._adid), 3) << "its position in the list";
    EXPECT_EQ(l.ChangeIndex, 6);

    // The existing point keeps its type and attribute; only its position tag is refreshed.
    l.Data[4].Attribute = 77;  // index 50
    // The tag is set to -1 so the test can see the duplicate insertion rewrite it to the point's
    // position, 4.
    l.Data[4]._adid = -1;
    const TSpecPoint again = l.AddSpecPointIndex(50, sptManual, true);
    EXPECT_EQ(test::Val(again.PointType), sptAutomatic);
    EXPECT_EQ(test::Val(again.Attribute), 77);
    EXPECT_EQ(test::Val(again._adid), 4);
    EXPECT_EQ(test::Val(l.Data[4]._adid), 4);
    // A duplicate index does not count as a change.
    EXPECT_EQ(l.ChangeIndex, 6);
    EXPECT_EQ(l.Count(), 6);
}

TEST(SpecPointsRecords, GrowsInStepsOfTen) {
    TSpecPointsRecords l;
    l.AddSpecPointIndex(0, sptAutomatic, true);
    // The exact capacities, 10 after one point and 20 after eleven, show growth in steps of ten.
    EXPECT_EQ(l.Data.capacity(), 10u);
    for (int32_t i = 1; i < 11; ++i) l.AddSpecPointIndex(i, sptAutomatic, true);
    EXPECT_EQ(l.Data.capacity(), 20u);
}

TEST(SpecPointsRecords, Deletions) {
    TSpecPointsRecords l;
    for (const int32_t i : {10, 20, 30, 40}) l.AddSpecPointIndex(i, sptAutomatic, true);
    const int32_t changes = l.ChangeIndex;
    l.DeleteSpecPointByDataIndex(20, true);
    EXPECT_EQ(Indexes(l), (std::vector<int32_t>{10, 30, 40}));
    l.DeleteSpecPointByDataIndex(25, true);
    EXPECT_EQ(l.Count(), 3);
    EXPECT_EQ(l.ChangeIndex, changes + 2) << "incremented even when nothing was removed";

    // DeleteSP_IndexUpper removes points whose DataIndex is at or above the argument. 31 removes
    // only 40, 30 then removes 30, and 0 empties the list.
    l.DeleteSP_IndexUpper(31, true);
    EXPECT_EQ(Indexes(l), (std::vector<int32_t>{10, 30}));
    l.DeleteSP_IndexUpper(30, true);
    EXPECT_EQ(Indexes(l), (std::vector<int32_t>{10}));
    l.DeleteSP_IndexUpper(0, true);
    EXPECT_EQ(l.Count(), 0);

    EXPECT_FALSE(l.HavePoint(10, true));
    l.AddSpecPointIndex(10, sptGround, true);
    EXPECT_TRUE(l.HavePoint(10, true));
    EXPECT_FALSE(l.HavePoint(11, true));
}

TEST(SpecPointsRecords, LastPointOfTypesSearchesBackwards) {
    TSpecPointsRecords l;
    l.AddSpecPointIndex(0, sptGround, true);
    l.AddSpecPointIndex(5, sptAutomatic, true);
    l.AddSpecPointIndex(9, sptTropopause, true);
    l.AddSpecPointIndex(12, sptAutomatic, true);
    l.AddSpecPointIndex(15, sptManual, true);
    l.Data[1].Attribute = 4;
    l.Data[3].Attribute = 8;
    struct Case {
        TSpecPointTypes types;
        int32_t start, attribute, expected;
    };
    // Positions hold: 0 gnd, 1 aut with attribute 4, 2 trp, 3 aut with attribute 8, 4 man. The
    // result is a list position, not a DataIndex. A start of -1, or one past the end such as 100,
    // searches from the last point. Start 2 searches backwards from position 2. Attribute 0
    // matches any attribute.
    const Case cases[] = {
        {{sptAutomatic}, -1, 0, 3},   {{sptAutomatic}, -1, 4, 1},
        {{sptAutomatic}, 2, 0, 1},    {{sptAutomatic, sptManual}, -1, 0, 4},
        {{sptGround}, -1, 0, 0},      {{sptWindMW}, -1, 0, -1},
        {{sptAutomatic}, -1, 99, -1}, {{sptManual}, 3, 0, -1},
        {{sptTropopause}, 100, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "types " << int(c.types.Bits()) << " start " << c.start << " attr " << c.attribute);
        EXPECT_EQ(l.GetLastSpecpointIndex(c.types, c.start, c.attribute), c.expected);
    }
    TSpecPointsRecords empty;
    EXPECT_EQ(empty.GetLastSpecpointIndex({sptManual}, -1, 0), -1);
}

TEST(SpecPointsRecords, CopyToReplacesThePointsAndSurvivesOppositeCopies) {
    TSpecPointsRecords a, b;
    for (const int32_t i : {1, 2, 3}) a.AddSpecPointIndex(i, sptAutomatic, true);
    b.AddSpecPointIndex(99, sptManual, true);
    a.CopyTo(b);
    EXPECT_EQ(Indexes(b), (std::vector<int32_t>{1, 2, 3}));
    // Copying a list into itself leaves it unchanged.
    a.CopyTo(a);
    EXPECT_EQ(a.Count(), 3);

    // Copies in both directions at once take the two locks in one order and finish.
    std::thread t1([&] {
        for (int i = 0; i < 2000; ++i) a.CopyTo(b);
    });
    // Both lists already hold the same points before the threads start. The concurrent copies
    // therefore cannot change the result, and the test checks that both loops finish.
    std::thread t2([&] {
        for (int i = 0; i < 2000; ++i) b.CopyTo(a);
    });
    t1.join();
    t2.join();
    // Every copy keeps the two lists equal, so they must match once both threads have joined.
    EXPECT_EQ(Indexes(a), Indexes(b));
}

}  // namespace
}  // namespace qm
