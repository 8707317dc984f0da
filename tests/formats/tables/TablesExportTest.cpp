// The four tables through the format registry (stream, strings and file forms, failures) and qmeteo-export
// making TAE-03 and RAW TXT from an archived generated flight.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "TablesTestSupport.h"
#include "meteocore/base/AtomicFile.h"
#include "meteocore/base/Cp1251.h"
#include "meteocore/formats/FormatController.h"
#include "meteocore/formats/QmdfFormat.h"
#include "meteocore/formats/ResultTables.h"
#include "meteocore/formats/SampleTables.h"
#include "tests/formats/products/ProductFlights.h"

namespace qm::test {
namespace {

// Directory iteration order is unspecified, so the names are sorted to let tests compare the
// folder's contents with a fixed, sorted list.
std::vector<std::string> Entries(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Copies the bytes unchanged into a std::string, so streams and files are compared with expected
// text byte for byte and nothing is decoded.
std::string Text(const std::vector<uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Each test gets a controller bound to this sounding's option store, an empty output folder and
// default telegram parameters.
class TablesExportTest : public TableSounding {
  protected:
    TablesExportTest() {
        TFormatControllerEnv env;
        // The controller reads the same store the test writes to, so options such as tae3.fmt
        // reach exports made through the registry as well as direct builder calls.
        env.Options = &rec.options();
        env.Log = [](std::string_view) {};
        fc = std::make_unique<TFormatController>(std::move(env));
        // The formats must be registered before any export looks up an id such as "t3", "txt" or
        // "raw".
        RegisterFormatModules(*fc);
    }
    std::unique_ptr<TFormatController> fc;
    TempDir out{"qm_tables_out"};
    TMakeTelegrammParams params;
};

TEST_F(TablesExportTest, FormsOfTheTablesThroughTheRegistry) {
    MakeAscent();
    rec.options().setint("tae3.fmt", 1);
    for (const char* id : {"t3", "t16"}) {
        SCOPED_TRACE(id);
        std::vector<std::string> lines;
        // The direct builder is the reference; the stream, strings and file forms must all
        // reproduce its lines.
        ASSERT_TRUE(std::string_view(id) == "t3" ? MakeTae03Lines(rec.mdr(), Settings(), lines)
                                                 : MakeTae16Lines(rec.mdr(), Settings(), lines));
        std::vector<uint8_t> stream;
        ASSERT_TRUE(fc->Format_ExportToStream(&rec.mdr(), id, stream, params));
        // Windows-1251 with CR LF after every line.
        std::string expected;
        for (const std::string& l : lines) expected += Utf8ToCp1251(l) + "\r\n";
        EXPECT_EQ(Text(stream), expected);
        std::vector<std::string> strings;
        ASSERT_TRUE(fc->Format_ExportToStrings(&rec.mdr(), id, strings, params));
        EXPECT_EQ(strings, lines);
        // The file is the stream under the name given, without an extension added.
        std::string written;
        // The written name is reported through the last argument, so the test can check that no
        // extension was added.
        ASSERT_TRUE(fc->Format_ExportToFile(&rec.mdr(), id, (out.path() / id).string(), params, &written));
        EXPECT_EQ(written, (out.path() / id).string());
        EXPECT_EQ(Text(ReadFileBytes(written)), expected);
    }

    std::vector<std::string> txt;
    ASSERT_TRUE(fc->Format_ExportToStrings(&rec.mdr(), "txt", txt, params));
    EXPECT_EQ(txt, MakeSampleTableLines(rec.mdr(), Settings()));
    std::vector<uint8_t> stream;
    ASSERT_TRUE(fc->Format_ExportToStream(&rec.mdr(), "txt", stream, params));
    EXPECT_EQ(stream, ProductLinesToBytes(txt));
    std::string written;
    ASSERT_TRUE(
        fc->Format_ExportToFile(&rec.mdr(), "txt", (out.path() / "samples").string(), params, &written));
    // Unlike t3 and t16, TXT appends its extension: "samples" becomes "samples.txt".
    EXPECT_EQ(written, (out.path() / "samples.txt").string());
    EXPECT_EQ(ReadFileBytes(written), stream);

    // RAW TXT has a file form only; a name without an extension gets the format's.
    EXPECT_FALSE(fc->Format_ExportToStream(&rec.mdr(), "raw", stream, params));
    ASSERT_TRUE(fc->Format_ExportToFile(&rec.mdr(), "raw", (out.path() / "all").string(), params, &written));
    EXPECT_EQ(written, (out.path() / "all.RAW.TXT").string());
    std::vector<std::string> raw;
    ASSERT_TRUE(MakeRawTableLines(rec.mdr(), Settings(), raw));
    EXPECT_EQ(ReadFileBytes(written), ProductLinesToBytes(raw));
    // Exactly four files exist, so none of the exports above left an extra or temporary file
    // behind.
    EXPECT_EQ(Entries(out.path()), (std::vector<std::string>{"all.RAW.TXT", "samples.txt", "t16", "t3"}));
}

TEST_F(TablesExportTest, ATableThatCannotBeMadeWritesNothing) {
    // The station has no samples yet, so RAW TXT cannot be made, while TXT still gives its header
    // and ground line.
    rec.Station(150, 995.5, 14.5, 100, 2, 200);
    // No sample: no RAW TXT; TXT is still made.
    EXPECT_FALSE(fc->Format_ExportToFile(&rec.mdr(), "raw", (out.path() / "r.RAW.TXT").string(), params));
    EXPECT_TRUE(fc->Format_ExportToFile(&rec.mdr(), "txt", (out.path() / "s.txt").string(), params));
    // Even with these samples appended, every form of both TAE tables must return false.
    rec.Append(StandardAscent(150, 225, 25));
    for (const char* id : {"t3", "t16"}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(fc->Format_ExportToFile(&rec.mdr(), id, (out.path() / "table").string(), params));
        std::vector<uint8_t> stream;
        EXPECT_FALSE(fc->Format_ExportToStream(&rec.mdr(), id, stream, params));
        std::vector<std::string> strings;
        EXPECT_FALSE(fc->Format_ExportToStrings(&rec.mdr(), id, strings, params));
    }
    // Only the TXT file exists, so each failed export left no file, not even an empty or partial
    // one.
    EXPECT_EQ(Entries(out.path()), std::vector<std::string>{"s.txt"});

    // A folder that does not exist: the file procedures give false and throw nothing.
    MakeAscent(2000);
    // The parent folder "missing" does not exist, so creating the file must fail.
    const std::string nowhere = (out.path() / "missing" / "table").string();
    // The records are taken straight from their builders, so Proc_ExportToFile is called without
    // the registry's lookup in between.
    TFormatRegisterRecord t3 = Tae03FormatRecord(*fc);
    EXPECT_FALSE(t3.Proc_ExportToFile(&rec.mdr(), nowhere, params));
    TFormatRegisterRecord rawRec = RawTableFormatRecord(*fc);
    EXPECT_FALSE(rawRec.Proc_ExportToFile(&rec.mdr(), nowhere, params));
    TFormatRegisterRecord txtRec = SampleTableFormatRecord(*fc);
    EXPECT_FALSE(txtRec.Proc_ExportToFile(&rec.mdr(), nowhere, params));
    // The same record succeeds in an existing folder, which ties the earlier failure to the path
    // alone.
    EXPECT_TRUE(t3.Proc_ExportToFile(&rec.mdr(), (out.path() / "ok").string(), params));
}

// exitCode stays -1 when popen fails or the tool does not exit normally.
struct ToolRun {
    int exitCode = -1;
    std::string out;
};

// Runs qmeteo-export in a temporary folder that is its data root and home (no station settings there).
ToolRun RunTool(const TempDir& dir, const std::string& args) {
    const std::string d = dir.path().string();
    // Every variable points into the temporary folder, so the tool finds no user settings. Stderr
    // is discarded, so out holds only what the tool writes to stdout.
    const std::string cmd = "cd '" + d + "' && env QMETEO_ROOT='" + d + "' HOME='" + d +
                            "' XDG_CONFIG_HOME='" + d + "/config' XDG_DATA_HOME='" + d +
                            "/data' XDG_RUNTIME_DIR='" + d + "' '" + QM_EXPORT_TOOL + "' " + args +
                            " 2>/dev/null";
    ToolRun run;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return run;
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) run.out.append(buf, n);
    const int status = ::pclose(p);
    // A tool killed by a signal has no exit status, so it is reported as -1.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(TablesExportTool, MakesTae03AndRawTxtFromAnArchivedFlight) {
    // An empty tool path is how the build says the tool is absent, so the test is skipped instead
    // of failed.
    if (std::string(QM_EXPORT_TOOL).empty()) GTEST_SKIP() << "qmeteo-export is not built";
    CollectedFlight f(ProductFlightCases().front());
    // Building the flight can raise a fatal assertion inside the constructor, and ASSERT only
    // returns from that constructor, so the test stops here.
    if (HasFatalFailure()) return;
    TempDir dir{"qm_tables_tool"};
    TMakeTelegrammParams params;
    // The archive goes into the folder the command changes into, so the tool can use the relative
    // name "flight.qmdf".
    ASSERT_TRUE(QmdfExportToFile(&f.mdr(), (dir.path() / "flight.qmdf").string(), params, nullptr));

    const ToolRun t3 = RunTool(dir, "flight.qmdf --format t3");
    ASSERT_EQ(t3.exitCode, 0);
    // The tool writes Windows-1251, so the output is decoded before it is compared with the UTF-8
    // literals.
    const std::string text = Cp1251ToUtf8(t3.out);
    // Letter labels by default: the upper-case header, then one line per level, each ending CR LF.
    EXPECT_EQ(text.rfind("ТАБЛИЦА РЕЗУЛЬТАТОВ ЗОНДИРОВАНИЯ ТАЭ-3\r\nНАЧАЛО НАБЛЮДЕНИЙ : ", 0), 0u) << text;
    const std::vector<std::string> lines =
        Cp1251StreamLines(std::vector<uint8_t>(t3.out.begin(), t3.out.end()));
    ASSERT_GT(lines.size(), 40u);
    // Each line ending must be CR LF, so the counts of '\n' and of '\r' must each equal the line
    // count.
    EXPECT_EQ(std::count(t3.out.begin(), t3.out.end(), '\n'), static_cast<long>(lines.size()));
    EXPECT_EQ(std::count(t3.out.begin(), t3.out.end(), '\r'), static_cast<long>(lines.size()));
    EXPECT_NE(std::find_if(lines.begin(), lines.end(), [](auto& l) { return l.rfind("   TUVD   ", 0) == 0; }),
              lines.end());
    // Full rows are 66 characters; an extrapolated 1000 hPa row stops after its pressure.
    for (size_t i = 9; i < lines.size(); ++i) {
        const size_t w = TextWidth(lines[i]);
        EXPECT_TRUE(w == 66 || (w == 25 && lines[i].find("1000.0") != std::string::npos)) << lines[i];
    }

    const ToolRun raw = RunTool(dir, "flight.qmdf --format raw --out flight.RAW.TXT");
    ASSERT_EQ(raw.exitCode, 0);
    const std::vector<std::string> rawLines = Cp1251StreamLines(ReadFileBytes(dir.path() / "flight.RAW.TXT"));
    // There must be more lines than samples plus the 19 lines of the station block, column names
    // and ground line.
    ASSERT_GT(rawLines.size(), static_cast<size_t>(f.mdr().Count()) + 18);
    EXPECT_EQ(rawLines[0].rfind("StationSynopticIndex:\t", 0), 0u);
    EXPECT_EQ(rawLines[19 + static_cast<size_t>(f.mdr().Count())], "");
}

}  // namespace
}  // namespace qm::test
