// Making the geoid grid on first start: the converter's arguments, its failures and a grid already there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "app/GeoidGridSetup.h"
#include "meteocore/base/Paths.h"
#include "meteocore/base/Utf16.h"
#include "meteocore/runtime/Log.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestLogs.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::ReadText;

// Each test gets its own temporary folder; the geoid grid's folder is not made here, so the tests
// that need it create it themselves.
class GeoidGridSetup : public ::testing::Test {
  protected:
    void SetUp() override {
        // Sends the work log into the temporary folder, so WorkLogText sees only what this test's
        // calls wrote.
        test::PointLogsInto(tmp_.path(), "qmeteo -nogui");
        // The source grid has to exist; its three bytes never matter, because the scripted
        // converters ignore its content.
        test::WriteBytes(source_, {'g', 't', 'x'});
    }
    // Resets the logs so that later tests do not keep writing into a folder that TempDir removes.
    void TearDown() override { ResetLogsForTest(); }

    // A stand-in converter: a shell script that leaves its arguments in a file, then runs `body`.
    fs::path Tool(const std::string& name, const std::string& body) {
        const fs::path tool = tmp_.path() / name;
        // The script writes each argument on its own line into the args file, so that file shows
        // both that the converter ran and how it was called.
        const std::string script =
            "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (tmp_.path() / "args").string() + "'\n" + body + "\n";
        test::WriteBytes(tool, std::vector<uint8_t>(script.begin(), script.end()));
        // Without the execute bit the script could not be started as a converter.
        fs::permissions(tool, fs::perms::owner_all);
        return tool;
    }
    // The work log is UTF-16LE, so it is turned into UTF-8 before it is searched for plain
    // strings.
    std::string WorkLogText() { return Utf16LeBytesToUtf8(LoadWorkLog()); }

    test::TempDir tmp_{"qm_geoid_setup"};
    fs::path source_ = tmp_.path() / "proj" / "egm96_15.gtx";
    fs::path grid_ = tmp_.path() / "root" / "qmetsysdata" / "egm2008wgs84.dat";
};

TEST_F(GeoidGridSetup, ConverterMakesTheMissingGridFromTheSource) {
    fs::create_directories(grid_.parent_path());
    const fs::path tool = Tool("converter", "echo grid > \"$2\"");
    EXPECT_TRUE(ProvideGeoidGrid(grid_, {tool, source_}));
    // One line per argument, so this proves exactly two arguments: the source first, then the grid
    // that "$2" writes.
    EXPECT_EQ(ReadText(tmp_.path() / "args"), source_.string() + "\n" + grid_.string() + "\n");
    EXPECT_EQ(ReadText(grid_), "grid\n");
    EXPECT_NE(WorkLogText().find("Geoid grid made by " + tool.string()), std::string::npos);
}

TEST_F(GeoidGridSetup, GridAlreadyThereIsLeftAlone) {
    test::WriteBytes(grid_, {'o', 'w', 'n'});
    EXPECT_TRUE(ProvideGeoidGrid(grid_, {Tool("converter", "echo grid > \"$2\""), source_}));
    // No args file means the converter was never started for a grid that already exists.
    EXPECT_FALSE(fs::exists(tmp_.path() / "args"));
    EXPECT_EQ(ReadText(grid_), "own");
}

TEST_F(GeoidGridSetup, FailuresLeaveNoGridAndSayWhy) {
    fs::create_directories(grid_.parent_path());
    struct Case {
        const char* what;
        fs::path tool;
        fs::path source;
        std::string logged;
    };
    const fs::path missingSource = tmp_.path() / "proj" / "none.gtx";
    // All cases share the one grid_ path, so a grid left behind by one case would also fail every
    // case after it.
    for (const Case& c : {
             // Here the converter would succeed, so the failure can only come from the check on
             // the source.
             Case{"no source grid", Tool("ok", "echo grid > \"$2\""), missingSource,
                  "is missing (package proj-data)"},
             {"converter fails", Tool("fails", "exit 3"), source_, "exited with code 3"},
             {"converter writes nothing", Tool("silent", "exit 0"), source_, "wrote no"},
             {"converter killed", Tool("killed", "kill -9 $$"), source_, "ended by signal 9"},
             {"no converter", tmp_.path() / "missing-tool", source_, "No such file or directory"},
         }) {
        // Labels any failed expectation with the case it came from.
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(ProvideGeoidGrid(grid_, {c.tool, c.source}));
        EXPECT_FALSE(fs::exists(grid_));
        // The log is not reset between cases, so the search also covers earlier cases' lines; on a
        // miss the whole log is printed.
        EXPECT_NE(WorkLogText().find(c.logged), std::string::npos) << WorkLogText();
    }
}

TEST(GeoidGridMaker, InstalledConverterSitsBesideTheProgram) {
    const TGeoidGridMaker maker = InstalledGeoidGridMaker();
    EXPECT_EQ(maker.Tool, ExecutableDir() / "qmeteo-geoidgrid");
    EXPECT_EQ(maker.Source.filename(), "egm96_15.gtx");
    EXPECT_TRUE(maker.Source.is_absolute());
}

}  // namespace
}  // namespace qm
