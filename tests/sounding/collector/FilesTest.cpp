// The fly counter file, the preflight values kept in the options store, and the end-of-flight export files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "CollectorTestSupport.h"
#include "meteocore/base/Cp1251.h"
#include "meteocore/base/IniFile.h"
#include "meteocore/base/Numbers.h"
#include "tests/support/ProcessScopes.h"

namespace qm::test {
namespace {

// Splits text at each CRLF pair. A final CRLF adds no empty line, because the loop ends once pos
// reaches the size. A bare LF stays inside a line, so a file written with LF endings comes back as
// one long line and fails the comparisons below. Empty text gives an empty vector.
std::vector<std::string> CrLfLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) {
            lines.push_back(text.substr(pos));
            break;
        }
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

// Times are TDateTime day fractions, so hour h is h/24 after the date. Minute 20 stays on the hour
// and minute 21 goes up. 23:45 becomes 24/24, which is midnight of the next day.
TEST(FlyCounters, TheTermIsRoundedToTheHourAfterTwentyMinutes) {
    const TDateTime day = EncodeDate(2024, 3, 20);
    struct Case {
        int h, m;
        int expectH;
    };
    for (const Case k : {Case{11, 20, 11}, Case{11, 21, 12}, Case{11, 0, 11}, Case{23, 45, 24}}) {
        SCOPED_TRACE(::testing::Message() << k.h << ":" << k.m);
        EXPECT_NEAR(RoundTermToHour(day + EncodeTime(k.h, k.m, 0, 0)), day + k.expectH / 24.0, 1e-9);
    }
}

// Each case gives the stored year, date counter (MDC), retry counter (MRC) and last start (RRT, in
// days), and the counters expected for the term. For example, 0.06 day is 86.4 minutes, under the
// 90 minutes (0.0625 day) of "an hour and a half", so the retry goes from 2 to 3 and the date
// counter stays at 17. At 0.07 day (100.8 minutes) the start counts as a new term: 18 and retry 1.
// A stored year other than the term's year restarts the date counter at 1.
TEST(FlyCounters, ANewYearANewTermAndARetryCountDifferently) {
    const TDateTime term = EncodeDate(2024, 3, 20) + EncodeTime(11, 10, 0, 0);
    struct Case {
        const char* what;
        int64_t year, mdc, mrc;
        double rrt;
        TDateTime term;
        int32_t date, retry;
    };
    const Case cases[] = {
        {"a file that never existed", 2016, 1, 1, 0, term, 1, 1},
        {"another term of the year", 2024, 17, 2, term - 0.5, term, 18, 1},
        {"again within an hour and a half", 2024, 17, 2, term - 0.06, term, 17, 3},
        {"just past an hour and a half", 2024, 17, 2, term - 0.07, term, 18, 1},
        {"the last term of the year", 2023, 700, 1, term - 0.01, term, 1, 1},
        // 31 December 23:30 belongs to the first term of the next year.
        {"a term rounded into the next year", 2024, 700, 1, 0, EncodeDate(2024, 12, 31) + 23.5 / 24, 1, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const TFlyCounterRecord r = FlyCountersForTerm(k.year, k.mdc, k.mrc, k.rrt, k.term);
        EXPECT_EQ(r.MeteoDateCounter, k.date);
        EXPECT_EQ(r.MeteoRetryCounter, k.retry);
    }
}

// Fixture for collector tests that read and write the fly counter file and the options store.
class FilesTest : public CollectorFixture {
  protected:
    // Telegram time equal to the workstation's time, so the file's values read as written.
    void TelegramZoneIsLocal() { opts().setflo("tlg.gmt", MachineZoneHours(clock_.now)); }
    // Writes the four keys of the counter section and flushes with UpdateFile. The folder is
    // created first so the file can be placed in it.
    void WriteCounters(int64_t year, int64_t mdc, int64_t mrc, double rrt) {
        std::filesystem::create_directories(env_.FlyCounterFile.parent_path());
        IniFile ini(env_.FlyCounterFile);
        ini.WriteInteger(kFlyCounterSection, "Year", year);
        ini.WriteInteger(kFlyCounterSection, "MDC", mdc);
        ini.WriteInteger(kFlyCounterSection, "MRC", mrc);
        ini.WriteFloat(kFlyCounterSection, "RRT", rrt);
        ini.UpdateFile();
    }
};

// RRT a day before now makes a new term: MDC 9 becomes 10 and retry 1. Each collector_.reset()
// before Make() makes the next collector read the file again.
TEST_F(FilesTest, ASecondFlightOfTheSameTermIsARetry) {
    TelegramZoneIsLocal();
    WriteCounters(2024, 9, 1, clock_.now - 1);
    Make();
    EXPECT_EQ(c().FlyCntr.MeteoDateCounter, 10);
    EXPECT_EQ(c().FlyCntr.MeteoRetryCounter, 1);
    c().SetState(dcsFly);

    // The first flight failed; the operator prepares another one an hour later.
    clock_.now += 1.0 / 24;
    collector_.reset();
    Make();
    EXPECT_EQ(c().FlyCntr.MeteoDateCounter, 10);
    EXPECT_EQ(c().FlyCntr.MeteoRetryCounter, 2);
    c().SetState(dcsFly);
    // Read after the second SetState(dcsFly): by then the file holds the second start, with RRT
    // equal to the current clock.
    const IniFile ini(env_.FlyCounterFile);
    EXPECT_EQ(ini.ReadInteger(kFlyCounterSection, "Year", 0), 2024);
    EXPECT_EQ(ini.ReadInteger(kFlyCounterSection, "MDC", 0), 10);
    EXPECT_EQ(ini.ReadInteger(kFlyCounterSection, "MRC", 0), 2);
    EXPECT_NEAR(ini.ReadFloat(kFlyCounterSection, "RRT", 0), clock_.now, 1e-6);

    // The next day's flight is a new sounding.
    clock_.now += 1;
    collector_.reset();
    Make();
    EXPECT_EQ(c().FlyCntr.MeteoDateCounter, 11);
    EXPECT_EQ(c().FlyCntr.MeteoRetryCounter, 1);
}

// The stored start lies 2.5 hours before now. With the telegram zone two hours behind the
// workstation's, the expected counters (MDC 5 kept, retry 1 to 2) show the start is counted as the
// same term.
TEST_F(FilesTest, TheTelegramZoneMovesTheTerm) {
    // A start two hours after the last one on the workstation's clock, but the telegram zone is
    // two hours behind: the term of the last start recorded in telegram time is the same as now.
    opts().setflo("tlg.gmt", MachineZoneHours(clock_.now) - 2);
    WriteCounters(2024, 5, 1, clock_.now - 2.0 / 24 - 0.5 / 24);
    Make();
    EXPECT_EQ(c().FlyCntr.MeteoDateCounter, 5);
    EXPECT_EQ(c().FlyCntr.MeteoRetryCounter, 2);
}

TEST_F(FilesTest, AnUnreadableCounterFileLeavesTheCountersAlone) {
    // A folder in place of the file makes both reading and writing fail.
    std::filesystem::create_directories(env_.FlyCounterFile);  // a folder where the file should be
    Make();
    // Counters set by hand must survive OnStartPreparing when the file cannot be read.
    c().FlyCntr = {7, 3};
    c().OnStartPreparing();
    EXPECT_EQ(c().FlyCntr.MeteoDateCounter, 7);
    EXPECT_EQ(c().FlyCntr.MeteoRetryCounter, 3);
    // Must not throw. The folder stays where it is.
    c().SaveCurrentFlyCounters({8, 1});  // swallowed
    EXPECT_TRUE(std::filesystem::is_directory(env_.FlyCounterFile));
}

// Sets ground values, cloud code, probe data and attributes, then saves them and builds a new
// collector to check which ones come back.
TEST_F(FilesTest, PreflightValuesAndAttributesSurviveInTheOptionsStore) {
    Make();
    c().SetOnEarthPressure(1003.5);
    c().SetOnEarthWindSpeed(4);
    c().SetOnEarthWindDirection(1.5);
    c().Data.Overcast = "8/5//";
    TProbeParams probe = c().GetProbe();
    probe.SetSerial("S-77");
    probe.SetDate("2024-01-02");
    probe.A = 1.25;
    c().SetProbe(probe);
    c().Data.Att_Str_Set("fly:observer_id", "Иванов");
    c().Data.AttrSet_VAR_Float("st:seatemp", 4.5);
    c().Data.AttrSet_VAR_int64("fly:BalloonShelter", 2);  // neither text nor Double: not kept
    c().Data.AttrSet_VAR_Float(kAttReadyTemp, 11);        // belongs to this flight only
    c().Data.Att_Str_Set("sonde:type", "TestSonde");
    for (int i = 0; i < 3; ++i) c().CollectDataPuni(MakePacket(1000 + i, 55.75, 37.62, 160, 10, 50), true);

    c().OptionsResavePreFlyInfo();
    // Saving the preflight values also empties the collected data: the three packets above are
    // gone.
    EXPECT_EQ(c().dlen(), 0);
    EXPECT_EQ(opts().getint(kOptAttsCount), 5);

    collector_.reset();
    // Cleared so that the check at the end shows the reload itself passed the stored sonde type
    // on.
    peers_.sondeTypeSet.clear();
    Make();
    const zpUniPStationRec st = c().GetStationpuni();
    EXPECT_EQ(Val(st.valPressure), 1003.5);
    EXPECT_EQ(Val(st.Vwind), 4);
    EXPECT_EQ(Val(st.VaRad), 1.5);
    // The north component is cos(direction + pi) times the speed. With direction 1.5 rad and speed
    // 4 that is about -0.28.
    EXPECT_NEAR(Val(st.Vnorth), std::cos(1.5 + 3.1415926) * 4, 1e-12);
    EXPECT_EQ(c().Data.Overcast, "8/5//");
    EXPECT_EQ(c().GetProbe().GetSerial(), "S-77");
    EXPECT_EQ(c().GetProbe().GetDate(), "2024-01-02");
    EXPECT_EQ(Val(c().GetProbe().A), 1.25);
    EXPECT_EQ(c().Data.Att_Str_Get("fly:observer_id"), "Иванов");
    EXPECT_EQ(c().Data.AttrGet_VAR_Float("st:seatemp", 0), 4.5);
    // The int64 attribute, the readiness temperature and the preflight time are not restored.
    EXPECT_EQ(c().Data.AttsFind("fly:BalloonShelter"), -1);
    EXPECT_EQ(c().Data.AttsFind(kAttReadyTemp), -1);
    EXPECT_EQ(c().Data.AttsFind(kAttPreflyTime), -1);
    EXPECT_EQ(peers_.sondeTypeSet, "TestSonde");
}

// Regression: the cloud code of a store that never held one carried eight backslashes, not four.
TEST_F(FilesTest, ACloudCodeNeverStoredReadsAsZeroAndFourBackslashes) {
    // A collector built on an options store that never held a cloud code.
    Make();
    EXPECT_EQ(c().Data.Overcast, std::string("0") + std::string(4, '\\'));
}

// Once the state is dcsFly, resaving must not write the ground pressure to the store.
TEST_F(FilesTest, PreflightValuesAreOnlySavedBeforeTheFlight) {
    Make();
    c().SetState(dcsFly);
    c().SetOnEarthPressure(990);
    c().OptionsResavePreFlyInfo();
    EXPECT_FALSE(opts().FindRecord(kOptGroundPressure).has_value());
}

class EolExportTest : public CollectorFixture {
  protected:
    // Sets a start time of 5 March 2024 07:04, ground values, readiness readings and station
    // options. It also adds three packets 1.5 s apart, with temperature falling by 1, humidity
    // rising by 1, down range rising by 100 and azimuth rising by 90 degrees.
    void Fill() {
        TMeteoDataRecords& d = c().Data;
        d.FCollectStartTime = EncodeDate(2024, 3, 5) + EncodeTime(7, 4, 0, 0);
        d.Overcast = "7/6//";
        d.FStation.valPressure = 1001.27;
        d.FStation.VaGrad = 215.4;
        d.FStation.Vwind = 3.26;
        // The ground humidity and temperature where the operator's entries go.
        d.FStation.filtHUMpers = 60;
        d.FStation.valTEMPgrad_radc = 4.5;
        d.AttrSet_VAR_Float(kAttReadyHumi, 62);
        d.AttrSet_VAR_Float(kAttReadyTemp, 4.3);
        d.Att_Str_Set("station.synindex", "27612");
        opts().setflo("station.lon", 37.618);
        opts().setflo("station.lat", 55.752);
        opts().setflo("station.height", 187.4);
        opts().setstr(".info.RadioZondType", "19");
        for (int i = 0; i < 3; ++i) {
            zpUniPacket p = ZeroRecord<zpUniPacket>();
            p.SRC.SpecTime = 40000 + 1.5 * i;
            p.SRC.valTEMPgrad_src = 4.25 - i;
            p.filtHUMpers = 61.04 + i;
            p.pdDownRange = 10.5 + 100 * i;
            p.pdazimuth = 90 * i;
            p.pdElevationAngle = 30;
            d.AddElemData(p);
        }
    }
};

TEST_F(EolExportTest, WritesTheThreeFilesWithPointsAndCrLf) {
    // The operator's decimal comma must not reach the files.
    const char separator = DecimalSeparator();
    SetDecimalSeparator(',');
    // The destructor puts the separator back even when an ASSERT below leaves the test early.
    struct Restore {
        char c;
        ~Restore() { SetDecimalSeparator(c); }
    } restore{separator};
    Make();
    Fill();
    const std::filesystem::path base = dir_.path() / "eol" / "flight";
    ASSERT_TRUE(c().ExportEOLtelegramm(c().Data, base.string()));

    const std::vector<std::string> info = CrLfLines(ReadText(base.string() + ".info"));
    const std::vector<std::string> expectedInfo = {"StationSynopticIndex:\t27612",
                                                   "StationLongitude:\t37.62",
                                                   "StationLattitude:\t55.75",
                                                   "StationHeightAboveSeaLevel:\t187",
                                                   "OnGroundPressure:\t1001.3",
                                                   "OnGroundWindDirection:\t215",
                                                   "OnGroundWindVelocity:\t3.3",
                                                   "OnGroundHumidityError:\t2",
                                                   "OnGroundTemperatureError:\t-0.2",
                                                   "StartYear:\t2024",
                                                   "StartMonth:\t3",
                                                   "StartDay:\t5",
                                                   "StartHour:\t7",
                                                   "StartMinute:\t4",
                                                   "NebulosityCode:\t7/6//",
                                                   "RadioZondType:\t19"};
    EXPECT_EQ(info, expectedInfo);
    // Times count from the first packet. Humidity 61.04 is written with one decimal as 61.0.
    EXPECT_EQ(CrLfLines(ReadText(base.string() + ".tu")),
              (std::vector<std::string>{"0.0\t4.25\t61.0", "1.5\t3.25\t62.0", "3.0\t2.25\t63.0"}));
    // Angles are written in radians: 90 degrees is 1.570796 and the 30 degree elevation is
    // 0.5235988.
    EXPECT_EQ(
        CrLfLines(ReadText(base.string() + ".crd")),
        (std::vector<std::string>{"0.0\t10.500\t0.000000\t0.5235988", "1.5\t110.500\t1.570796\t0.5235988",
                                  "3.0\t210.500\t3.141593\t0.5235988"}));
}

// Regression: the ground errors subtracted station fields that nothing fills, so they were the readiness
// readings themselves.
TEST_F(EolExportTest, GroundErrorsAreTheReadinessReadingsLessTheOperatorsGroundValues) {
    // The operator's ground values are set in the options before Make() so the collector picks
    // them up.
    opts().setflo(kOptGroundTemperature, 4.5);
    opts().setflo(kOptGroundHumidity, 60);
    Make();
    // Ten packets at 4.3 degrees and 62 percent. After SetStartRequired these are the readiness
    // readings the errors are taken from.
    for (int i = 0; i < 10; ++i) c().CollectDataPuni(MakePacket(1000 + i, 55.75, 37.62, 160, 4.3, 62), true);
    c().SetStartRequired(true);
    EXPECT_NEAR(c().Data.GetGrounErrorTemp(), -0.2, 1e-9);
    EXPECT_NEAR(c().Data.GetGrounErrorHymi(), 2, 1e-9);

    const std::filesystem::path base = dir_.path() / "ground";
    ASSERT_TRUE(c().ExportEOLtelegramm(c().Data, base.string()));
    const std::vector<std::string> info = CrLfLines(ReadText(base.string() + ".info"));
    EXPECT_NE(std::find(info.begin(), info.end(), "OnGroundHumidityError:\t2"), info.end());
    EXPECT_NE(std::find(info.begin(), info.end(), "OnGroundTemperatureError:\t-0.2"), info.end());
}

TEST_F(EolExportTest, WithoutANameTheFolderAndStartTimeNameTheFiles) {
    Make();
    Fill();
    // The export path is given with a trailing backslash.
    c().SetEOLExportPath((dir_.path() / "eolexport").string() + "\\");
    ASSERT_TRUE(c().ExportEOLtelegramm(c().Data));
    // Without a name, the folder is the start date as yyyy-mm-dd and the file names are
    // d.m.yyyy-hh.mm.
    const std::filesystem::path folder = dir_.path() / "eolexport" / "2024-03-05";
    for (const char* ext : {".info", ".tu", ".crd"})
        EXPECT_TRUE(std::filesystem::exists(folder / (std::string("5.3.2024-07.04") + ext))) << ext;
}

// Regression: the default export folder ".\\eolexport\\" was taken from the current folder, not the data
// root.
TEST_F(EolExportTest, ARelativeFolderIsTakenFromTheDataRoot) {
    const std::filesystem::path root = dir_.path() / "root";
    const std::filesystem::path elsewhere = dir_.path() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    // Both scopes point away from the temp folder. The files must land under the data root, and
    // the current folder must stay empty.
    const ScopedDataRoot dataRoot(root);
    const ScopedCurrentPath cwd(elsewhere);
    Make();
    Fill();
    EXPECT_EQ(c().GetEOLExportPath(), kEolExportPathDefault);
    ASSERT_TRUE(c().ExportEOLtelegramm(c().Data));
    for (const char* ext : {".info", ".tu", ".crd"})
        EXPECT_TRUE(std::filesystem::exists(root / "eolexport" / "2024-03-05" /
                                            (std::string("5.3.2024-07.04") + ext)))
            << ext;
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

TEST_F(EolExportTest, TextsAreWrittenInTheAnsiCodePage) {
    Make();
    Fill();
    c().Data.Overcast = "ясно";
    const std::filesystem::path base = dir_.path() / "flight";
    ASSERT_TRUE(c().ExportEOLtelegramm(c().Data, base.string()));
    // The UTF-8 literal must reach the file as CP1251 bytes, followed by CRLF.
    EXPECT_NE(ReadText(base.string() + ".info").find("NebulosityCode:\t" + Utf8ToCp1251("ясно") + "\r\n"),
              std::string::npos);
}

TEST_F(EolExportTest, AFileThatCannotBeWrittenEndsTheExport) {
    Make();
    Fill();
    // The .tu name is taken by a folder: the info file is written, the rest is not.
    const std::filesystem::path base = dir_.path() / "flight";
    // The export writes .info, then .tu, then .crd. It returns false at the first file it cannot
    // write, so .crd is never created.
    std::filesystem::create_directories(base.string() + ".tu");
    EXPECT_FALSE(c().ExportEOLtelegramm(c().Data, base.string()));
    EXPECT_TRUE(std::filesystem::exists(base.string() + ".info"));
    EXPECT_FALSE(std::filesystem::exists(base.string() + ".crd"));
}

}  // namespace
}  // namespace qm::test
