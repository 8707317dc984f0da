// qmeteo-export run as a program: the format list in display order and its refusals.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <sstream>

#include "RegistryTestSupport.h"
#include "meteocore/formats/QmdfFormat.h"

namespace qm::test {
namespace {

struct ToolRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs the tool in a temporary folder that is also its data root and home.
ToolRun RunTool(const TempDir& dir, const std::string& args) {
    // Every path the tool could use (working folder, QMETEO_ROOT, HOME and the XDG config, data
    // and runtime folders) points into the test's folder. Whatever the tool writes therefore shows
    // up in FolderEntries, which is why the tests can assert on that listing.
    const std::string d = dir.path().string();
    const std::string errFile = d + "/stderr.txt";
    // Standard error goes to stderr.txt in the same folder because popen captures only standard
    // output. That is why every folder listing expects "stderr.txt". The arguments are appended
    // without quotes, so the shell splits them into words: "--format qmdf" arrives as two
    // arguments.
    const std::string cmd = "cd '" + d + "' && env QMETEO_ROOT='" + d + "' HOME='" + d +
                            "' XDG_CONFIG_HOME='" + d + "/config' XDG_DATA_HOME='" + d +
                            "/data' XDG_RUNTIME_DIR='" + d + "' '" + QM_EXPORT_TOOL + "' " + args + " 2>'" +
                            errFile + "'";
    ToolRun run;
    FILE* p = ::popen(cmd.c_str(), "r");
    // If popen fails, exitCode stays -1, so any test expecting 0, 1 or 2 fails instead of passing
    // on a default.
    if (p == nullptr) return run;
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) run.out.append(buf, n);
    // pclose waits for the shell and returns its wait status. A child killed by a signal is not
    // WIFEXITED, so it is reported as -1.
    const int status = ::pclose(p);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The file is read only after pclose, when the shell has finished writing to it.
    run.err = ReadText(errFile);
    return run;
}

// Splits the output into rows on newlines and into columns on tabs. getline drops an empty last
// field, so "raw\tRAW Data\t" gives two columns, not three. The 3-column check therefore also
// requires a non-empty flags column.
std::vector<std::vector<std::string>> Rows(const std::string& out) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> cols;
        std::istringstream l(line);
        std::string col;
        while (std::getline(l, col, '\t')) cols.push_back(col);
        rows.push_back(cols);
    }
    return rows;
}

TEST(ExportTool, ListsTheFormatsInDisplayOrder) {
    // Identifier and short name of each format in the order the operator sees them.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"raw", "RAW Data"},   {"txt", "Текст"},          {"bufr", "BUFR"},
        {"bufrhr", "BUFR HR"}, {"qmdf", "QMDF"},          {"kml", "KML"},
        {"t3", "ТАЭ-03"},      {"adpemf", "ТАЭ-03"},      {"t16", "ТАЭ-16"},
        {"glay", "Слой"},      {"lay", "Приземный слой"}, {"kn04", "FM-35-38"},
        {"storm", "Шторм"},    {"m11", "Метеосредний"},   {"mdey", "Метеодействительный"},
        {"rkns", "Союз"},      {"xkns", "Союз Excel"},
    };
    TempDir dir;
    const ToolRun run = RunTool(dir, "--list-formats");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto rows = Rows(run.out);
    // The row count must match exactly, so an extra or missing format fails here, before the
    // per-row checks.
    ASSERT_EQ(rows.size(), expected.size()) << run.out;
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        // ASSERT rather than EXPECT, because the lines below index rows[i][0] and rows[i][1].
        ASSERT_EQ(rows[i].size(), 3u);
        EXPECT_EQ(rows[i][0], expected[i].first);
        EXPECT_EQ(rows[i][1], expected[i].second);
    }
    // The flags column: archive and e-mail for the archive format, nothing for the Excel table.
    EXPECT_EQ(rows[4][2].rfind("Archive,Email-able", 0), 0u) << rows[4][2];
    EXPECT_EQ(rows[16][2].find("Archive"), std::string::npos);
    // The tool reads nothing it could change: the folder holds only what the test put there.
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"stderr.txt"});
}

TEST(ExportTool, MakesAProductFromAnArchivedSounding) {
    TempDir dir;
    TMeteoRecordsEnv env;
    TMeteoDataRecords flight(&env);
    flight.Init();
    flight.FCollectStartTime = EncodeDate(2026, 3, 5) + EncodeTime(7, 9, 0, 0);
    // AddElem returns the new element's index, so the three samples get SpecTime 100, 101 and 102.
    // The re-import checks the last one, 102.
    for (int i = 0; i < 3; ++i) flight.Data[static_cast<size_t>(flight.AddElem())].SRC.SpecTime = 100.0 + i;
    TMakeTelegrammParams params;
    ASSERT_TRUE(QmdfExportToFile(&flight, (dir.path() / "flight.qmdf").string(), params, nullptr));

    const ToolRun toFile = RunTool(dir, "flight.qmdf --format qmdf --out copy.qmdf");
    ASSERT_EQ(toFile.exitCode, 0) << toFile.err;
    // With --out the product goes only to the named file and nothing is printed.
    EXPECT_TRUE(toFile.out.empty());
    // A name without the format's extension is still the name written.
    const ToolRun bare = RunTool(dir, "flight.qmdf --format qmdf --out bare");
    ASSERT_EQ(bare.exitCode, 0) << bare.err;
    // Without --out the product comes out on standard output. It is saved to a file so that it can
    // be re-imported like the other two.
    const ToolRun toStdout = RunTool(dir, "flight.qmdf --partial --format qmdf");
    ASSERT_EQ(toStdout.exitCode, 0) << toStdout.err;
    WriteText(dir.path() / "stdout.qmdf", toStdout.out);
    // The listing shows the tool made only the two named outputs and left nothing else behind.
    EXPECT_EQ(FolderEntries(dir.path()),
              (std::vector<std::string>{"bare", "copy.qmdf", "flight.qmdf", "stderr.txt", "stdout.qmdf"}));

    for (const char* name : {"copy.qmdf", "bare", "stdout.qmdf"}) {
        SCOPED_TRACE(name);
        TMeteoDataRecords loaded(&env);
        loaded.Init();
        TMakeTelegrammParams p;
        // Each of the three outputs must load back with the same sample count, start time and last
        // SpecTime as the flight written above.
        const TQmdfImportResult r = QmdfImportFile(loaded, dir.path() / name, p, nullptr);
        ASSERT_TRUE(r.Ok) << r.Error;
        ASSERT_EQ(loaded.Count(), 3);
        EXPECT_EQ(loaded.FCollectStartTime, flight.FCollectStartTime);
        EXPECT_EQ(loaded.Data[2].SRC.SpecTime, 102.0);
        loaded.Finalize();
    }
    flight.Finalize();

    WriteText(dir.path() / "garbage.qmdf", "this is not a sounding");
    const ToolRun bad = RunTool(dir, "garbage.qmdf --format qmdf");
    // An unreadable input gives exit code 1, not the usage code 2, and nothing is printed on
    // standard output.
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.err.find("\"garbage.qmdf\" is not a readable sounding file: "), std::string::npos)
        << bad.err;
    EXPECT_TRUE(bad.out.empty());
}

TEST(ExportTool, RefusesWhatItCannotDo) {
    TempDir dir;
    WriteText(dir.path() / "garbage.qmdf", "this is not a sounding");
    struct Case {
        std::string args;
        int exitCode;
        std::string message;
    };
    // Exit code 2 marks argument errors, which are reported with the usage text. Exit code 1 marks
    // refusals after the arguments were parsed. "nope" is refused before the missing file is
    // looked at, because the message names the format, not the file. "Kn04" is refused, so
    // identifiers are case-sensitive.
    std::vector<Case> cases = {
        {"", 2, "usage:"},
        {"--list-formats extra", 2, "usage:"},
        {"missing.qmdf", 2, "usage:"},
        {"missing.qmdf --format", 2, "usage:"},
        {"missing.qmdf --format kn04 --bogus", 2, "usage:"},
        {"missing.qmdf --format nope", 1, "unknown format \"nope\""},
        {"garbage.qmdf --format Kn04", 1, "unknown format \"Kn04\""},
    };
    // What else is refused depends on which format modules this build has.
    std::string unavailable, available;
    // The live format list decides which extra cases run. It picks the first format flagged "not
    // available" and the first available one whose flags mention "ProcExport".
    for (const auto& row : Rows(RunTool(dir, "--list-formats").out)) {
        // Skips rows without a flags column, so row[2] is never read out of range.
        if (row.size() < 3) continue;
        const bool missing = row[2].find("not available") != std::string::npos;
        if (missing && unavailable.empty()) unavailable = row[0];
        if (!missing && available.empty() && row[2].find("ProcExport") != std::string::npos)
            available = row[0];
    }
    if (!unavailable.empty())
        cases.push_back({"garbage.qmdf --format " + unavailable, 1,
                         "format \"" + unavailable + "\" is not available in this build"});
    if (!available.empty()) {
        cases.push_back(
            {"missing.qmdf --format " + available, 1, "cannot read \"missing.qmdf\": no such file"});
        // The failed conversion must name the input, and the final listing shows x.bin was never
        // created.
        cases.push_back({"garbage.qmdf --format " + available + " --out x.bin", 1, "garbage.qmdf"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const ToolRun run = RunTool(dir, c.args);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty());
    }
    // Nothing written: no product, no work log in the data root.
    EXPECT_EQ(FolderEntries(dir.path()), (std::vector<std::string>{"garbage.qmdf", "stderr.txt"}));
}

// A flight saved before smoothed values were kept has them all zero: the tool processes it after loading as
// the workstation does, so its products are made from smoothed temperatures, not from zeros.
TEST(ExportTool, ProcessesAnOldFlightAfterLoading) {
    TempDir dir;
    TMeteoRecordsEnv env;
    TMeteoDataRecords old(&env);
    old.Init();
    old.FCollectStartTime = EncodeDate(2026, 3, 5) + EncodeTime(7, 9, 0, 0);
    constexpr int kSamples = 40;
    for (int i = 0; i < kSamples; ++i) {
        zpUniPacket& p = old.Data[static_cast<size_t>(old.AddElem())];
        p.SRC.SpecTime = 100.0 + i;
        // The temperature falls 0.2 per sample from 15.0, so sample 20 is 11.0. The raw and
        // radiation-corrected values are kept equal.
        p.SRC.valTEMPgrad_src = 15.0 - 0.2 * i;
        p.SRC.valTEMPgrad_radc = 15.0 - 0.2 * i;
        p.SRC.valHUMpers_src = 60.0;
    }
    TMakeTelegrammParams params;
    // Only the raw values are set, so the saved smoothed values are all zero.
    ASSERT_TRUE(QmdfExportToFile(&old, (dir.path() / "old.qmdf").string(), params, nullptr));
    old.Finalize();

    const ToolRun run = RunTool(dir, "old.qmdf --format qmdf --out processed.qmdf");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    TMeteoDataRecords processed(&env);
    processed.Init();
    TMakeTelegrammParams p;
    ASSERT_TRUE(QmdfImportFile(processed, dir.path() / "processed.qmdf", p, nullptr).Ok);
    ASSERT_EQ(processed.Count(), kSamples);
    // Samples 5, 20 and 35 must carry smoothed values within 0.5 of the raw line (for sample 20,
    // 11.0), and humidity within 1.0 of 60.
    for (const int i : {5, 20, 35}) {
        SCOPED_TRACE(i);
        const zpUniPacket& q = processed.Data[static_cast<size_t>(i)];
        EXPECT_NEAR(q.filtTEMPgrad_src, 15.0 - 0.2 * i, 0.5);
        EXPECT_NEAR(q.filtHUMpers, 60.0, 1.0);
    }
    processed.Finalize();
}

}  // namespace
}  // namespace qm::test
