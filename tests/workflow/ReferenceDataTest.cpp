// The reference tables: the text format's settings, row padding and skipping, encodings, the catalogue's
// order, and the nearest-station rule of the workflow on the first GPS fix.
#include <gtest/gtest.h>

#include <fstream>

#include "meteocore/base/Cp1251.h"
#include "meteocore/config/Options.h"
#include "meteocore/runtime/Prompt.h"
#include "meteocore/sounding/math/Mathematics.h"
#include "meteocore/workflow/ReferenceData.h"
#include "meteocore/workflow/SoundingWorkflow.h"
#include "tests/sounding/collector/CollectorTestSupport.h"

namespace qm::test {
namespace {

// Writes the bytes as given after creating the folders; the temporary stream closes the file at
// the end of the statement.
void WriteFile(const std::filesystem::path& f, const std::string& bytes) {
    std::filesystem::create_directories(f.parent_path());
    std::ofstream(f, std::ios::binary) << bytes;
}

// Lines starting with ';' are comments, '#KEY=value' lines are settings, the '$' line names the
// columns, and blank lines are skipped. DSEP=, lets "1,5" read as 1.5, and VTABLE=1 makes the
// table numeric.
TEST(ReferenceData, NumericTableWithACommaSeparator) {
    TReferenceData t;
    ASSERT_TRUE(t.LoadFromText("; comment\n#NAME = Numbers\n#VTABLE=1\n#DSEP=,\n$A B C\n\n1,5 2 3\nx 4\n"));
    EXPECT_TRUE(t.isVTable);
    EXPECT_EQ(t.TableName, "Numbers");
    ASSERT_EQ(t.VTable.size(), 2u);
    EXPECT_EQ(t.VTable[0], (std::vector<double>{1.5, 2, 3}));
    // A cell that does not convert is 0; a short row is padded.
    EXPECT_EQ(t.VTable[1], (std::vector<double>{0, 4, 0}));
    // Column lookup is exact and case-sensitive, counting from 0; an unknown name gives -1.
    EXPECT_EQ(t.Index("B"), 1);
    EXPECT_EQ(t.Index("b"), -1);
}

// By default a short row is padded with empty text and extra fields past the header's three are
// dropped, and tabs separate fields like spaces. SKIPNCOLW=1 skips short rows instead. A table
// with no data rows or no '$' header fails to load.
TEST(ReferenceData, ShortRowsPaddedOrSkippedAndEmptyTables) {
    TReferenceData padded;
    ASSERT_TRUE(padded.LoadFromText("$ID Name Lat\n27612\tMoscow\n1 2 3 4\n"));
    ASSERT_EQ(padded.STable.size(), 2u);
    EXPECT_EQ(padded.STable[0], (std::vector<std::string>{"27612", "Moscow", ""}));
    EXPECT_EQ(padded.STable[1], (std::vector<std::string>{"1", "2", "3"}));
    TReferenceData skipped;
    ASSERT_TRUE(skipped.LoadFromText("#SKIPNCOLW=1\n$ID Name Lat\n27612 Moscow\n1 2 3\n"));
    ASSERT_EQ(skipped.STable.size(), 1u);
    TReferenceData headerOnly;
    EXPECT_FALSE(headerOnly.LoadFromText("#NAME=x\n$A B\n"));
    TReferenceData noHeader;
    EXPECT_FALSE(noHeader.LoadFromText("1 2 3\n"));
    // Settings with two "=" or an empty value are ignored.
    TReferenceData settings;
    ASSERT_TRUE(settings.LoadFromText("#NAME=a=b\n#NAMETEXT=\n$A\n1\n"));
    EXPECT_EQ(settings.TableName, "");
}

// The text is passed in Windows-1251 and the names and cells come back as UTF-8.
TEST(ReferenceData, Cp1251FileIsReadAsCyrillic) {
    TReferenceData t;
    ASSERT_TRUE(t.LoadFromText(Utf8ToCp1251("#NAMETEXT=Станции\n$ID Name\n27612 Москва\n")));
    EXPECT_EQ(t.TableNameText, "Станции");
    EXPECT_EQ(t.CellText(0, 1), "Москва");
}

// BeginScan starts the scan and WaitScanned waits up to ten seconds for it. Both "Stations" files
// load, but lookup by name returns the one first in file-name order. ".TXT" matches regardless of
// case, ".dat" is ignored, and the table with no rows is not loaded.
TEST(ReferenceDataList, FileNameOrderDecidesBetweenTablesOfOneName) {
    TempDir dir("qm_refdata");
    WriteFile(dir.path() / "b.txt", "#NAME=Stations\n$ID\nsecond\n");
    WriteFile(dir.path() / "a.txt", "#NAME=Stations\n$ID\nfirst\n");
    WriteFile(dir.path() / "c.TXT", "#NAME=Other\n$ID\n1\n");
    WriteFile(dir.path() / "d.txt", "#NAME=Empty\n$ID\n");
    WriteFile(dir.path() / "e.dat", "#NAME=NotATable\n$ID\n1\n");
    std::vector<std::string> log;
    TReferenceDataList list(dir.path(), [&](const std::string& l) { log.push_back(l); });
    list.BeginScan();
    ASSERT_TRUE(list.WaitScanned(std::chrono::seconds(10)));
    EXPECT_EQ(list.Count(), 3);
    ASSERT_NE(list.GetDir("Stations"), nullptr);
    EXPECT_EQ(list.GetDir("Stations")->CellText(0, 0), "first");
    EXPECT_NE(list.GetDir("Other"), nullptr);
    EXPECT_EQ(list.GetDir("Empty"), nullptr);
    EXPECT_EQ(list.GetItems(3), nullptr);
    EXPECT_EQ(list.GetItems(-1), nullptr);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "End of scanning for reference data files. Loaded: 3");
}

// Row 1's latitude "x" does not convert, and that row is skipped rather than read as 0,0, so row 2
// wins with the distance DistanceAzimuth gives, in km.
TEST(NearestStation, UnparsedCoordinatesAreNeverNearest) {
    TReferenceData t;
    ASSERT_TRUE(t.LoadFromText("$ID Name Lat Lon\n1 Far 10 10\n2 Bad x 37.6\n3 Near 55.8 37.7\n"));
    const TNearestStation n = FindNearestStation(t, 55.75, 37.62);
    EXPECT_EQ(n.Row, 2);
    const double km = DistanceAzimuth({55.75, 37.62, 0}, {55.8, 37.7, 0}).distance / 1000;
    EXPECT_NEAR(n.DistanceKm, km, 1e-9);
}

// Records each confirmation question and answers it with `yes`; plain messages are dropped.
class RecordingPrompt final : public IPrompt {
  public:
    void ShowMessage(const std::string&, const std::string&, PromptIcon) override {}
    bool Confirm(const std::string& text, const std::string&) override {
        asked.push_back(text);
        return yes;
    }
    std::vector<std::string> asked;
    bool yes = true;
};

// Run writes the table, scans it synchronously, feeds one packet with valid time and 9 satellites,
// then refreshes preparation twice, so any offer made more than once would show up in the recorded
// questions.
class NearestStationFixture : public CollectorFixture {
  protected:
    void Run(const std::string& table) {
        WriteFile(dir_.path() / "ref" / "stations.txt", table);
        list_ = std::make_unique<TReferenceDataList>(dir_.path() / "ref", [](const std::string&) {});
        list_->ScanNow();
        TMeteoDataCollector& col = Make(false);
        zpUniPacket p = MakePacket(43200, 55.75, 37.62, 200, 15, 60);
        p.isTimeValid = true;
        p.SatCount = 9;
        col.CollectDataPuni(p, true);
        TSoundingWorkflowEnv env;
        env.Collector = &col;
        env.Options = &opts();
        env.Prompt = &prompt_;
        env.RefData = list_.get();
        env.Clock = &clock_;
        env.WindowVisible = [] { return false; };  // no clock question here
        env.CheckOptions = [this] { ++checks_; };
        env.Log = [](const std::string&) {};
        TSoundingWorkflow wf(env);
        wf.PreparationRefresh(0);
        EXPECT_TRUE(wf.GpsFirstFind());
        wf.PreparationRefresh(1);  // once per run
    }
    std::unique_ptr<TReferenceDataList> list_;
    RecordingPrompt prompt_;
    int checks_ = 0;
};

// The nearest station is offered once. Accepting it sets the station index and the suggested
// station from the ID column, fills both header options with the first six characters of the
// identifier columns, takes the centre "RUMA", and runs the option check once.
TEST_F(NearestStationFixture, NearStationIsOfferedOnceAndSetsTheIdentifiers) {
    Run("#NAME=Stations\n$ID Name Lat Lon IUK IUS\n00001 First 0 0\n27612 Moscow 55.8 37.7 IUSD01RUMS "
        "IUKD01RUMA\n");
    ASSERT_EQ(prompt_.asked.size(), 1u);
    EXPECT_NE(prompt_.asked[0].find("Ближайшая станция в справочнике: Moscow"), std::string::npos);
    EXPECT_EQ(opts().getstr(kOptStationIndex), "27612");
    EXPECT_EQ(opts().getstr(kOptSuggestedStation), "27612");
    EXPECT_EQ(opts().getstr(kOptBufrHeader100), "IUSD01");
    EXPECT_EQ(opts().getstr(kOptBufrHeaderFull), "IUKD01");
    EXPECT_EQ(opts().getstr(kOptBufrCentre), "RUMA");
    EXPECT_EQ(checks_, 1);
}

// No question in three cases: the nearest station is on the first row, the only candidate is 57.0°
// N (well away from the fix), or the nearest station is already the suggested one.
TEST_F(NearestStationFixture, FirstRowAFarStationAndAnOfferedOneAreNotAsked) {
    struct Case {
        const char* table;
        const char* suggested;
    };
    for (const Case c : {Case{"#NAME=Stations\n$ID Name Lat Lon\n27612 Moscow 55.8 37.7\n2 Far 10 10\n", ""},
                         {"#NAME=Stations\n$ID Name Lat Lon\n1 A 0 0\n27612 Far 57.0 37.7\n", ""},
                         {"#NAME=Stations\n$ID Name Lat Lon\n1 A 0 0\n27612 Moscow 55.8 37.7\n", "27612"}}) {
        SCOPED_TRACE(c.table);
        // Set before each run so that only the third case starts with the station already
        // suggested.
        opts().setstr(kOptSuggestedStation, c.suggested);
        prompt_.asked.clear();
        Run(c.table);
        EXPECT_TRUE(prompt_.asked.empty());
    }
}

}  // namespace
}  // namespace qm::test
