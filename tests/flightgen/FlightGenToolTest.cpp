// Tests of qmeteo-flightgen: truth CSV, packet dump, event report and command line.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "meteocore/base/ByteStream.h"
#include "meteocore/formats/QmdfFormat.h"
#include "meteocore/sounding/records/MeteoDataRecords.h"
#include "tests/support/TempDir.h"
#include "tools/flightgen/FlightGenTool.h"

namespace qm::test {
namespace {

// The path of `name` inside the temporary folder, as the tool's command line takes it.
std::string FileIn(const TempDir& dir, const char* name) {
    return (dir.path() / name).string();
}

// Splits with getline, so a trailing separator adds no empty last part: "a\nb\n" gives two parts
// and "" gives none. The line counts below rely on this.
std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::string cur;
    std::istringstream in(text);
    while (std::getline(in, cur, sep)) parts.push_back(cur);
    return parts;
}

// Decodes a dump with the record codec; every byte must belong to a whole record.
std::vector<zpUniPacket> ReadDump(const std::string& bytes) {
    // Reads whole packets with the record codec until the reader is at the end.
    ByteReader r(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), "dump");
    std::vector<zpUniPacket> out;
    while (!r.atEnd()) out.push_back(ReadUniPacket(r));
    return out;
}

// Compares packet by packet as raw bytes, so a change in any field, or in the count, fails.
void ExpectSamePackets(const std::vector<zpUniPacket>& got, const std::vector<zpUniPacket>& expected) {
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(std::memcmp(&got[i], &expected[i], sizeof(zpUniPacket)), 0) << "packet " << i;
    }
}

struct TRun {
    int code;
    std::string out, err;
};

// Runs the tool in process, capturing its standard and error output; an empty processor means no
// detected events are reported.
TRun RunTool(const std::vector<std::string>& args, const TFlightProcessor& processor = {}) {
    std::ostringstream out, err;
    const int code = RunFlightGen(args, out, err, processor);
    return {code, out.str(), err.str()};
}

TEST(FlightGenTool, TruthCsvHasItsHeaderAndOneRowASecond) {
    TFlightGenParams p;
    p.noise = TFlightNoise::None();
    // A lower burst keeps the flight and the CSV short.
    p.burstHeight = 8000;
    const TSyntheticFlight f(p);
    const std::vector<std::string> lines = Split(TruthCsv(f), '\n');
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0],
              "time_s,height_m,pressure_hPa,temperature_C,humidity_pct,wind_speed_ms,wind_direction_deg");
    const std::vector<TFlightTruthState> truth = f.TruthPerSecond();
    // One row per whole second from 0 to the landing, plus the header: a landing at 2345.6 gives
    // 2347 lines.
    ASSERT_EQ(lines.size(), static_cast<size_t>(std::floor(f.TrueEvents().landing)) + 2);
    ASSERT_EQ(truth.size() + 1, lines.size());
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> cells = Split(lines[i], ',');
        ASSERT_EQ(cells.size(), 7u) << lines[i];
        const TFlightTruthState& s = truth[i - 1];
        // The first column counts whole seconds from 0, matching the index into TruthPerSecond.
        EXPECT_EQ(std::stod(cells[0]), static_cast<double>(i - 1));
        // The tolerances allow rounding to two decimals for most columns, four for pressure and
        // one for the wind direction.
        EXPECT_NEAR(std::stod(cells[1]), s.heightAboveGeoid, 0.005);
        EXPECT_NEAR(std::stod(cells[2]), s.pressure, 0.00005);
        EXPECT_NEAR(std::stod(cells[3]), s.temperature, 0.005);
        EXPECT_NEAR(std::stod(cells[4]), s.humidity, 0.005);
        EXPECT_NEAR(std::stod(cells[5]), s.windSpeed, 0.005);
        EXPECT_NEAR(std::stod(cells[6]), s.windDirection, 0.05);
    }
}

TEST(FlightGenTool, WritesTheTruthAndThePacketsAndReportsTheTrueEvents) {
    const TempDir dir("qm_flightgen");
    const std::string csv = FileIn(dir, "truth.csv"), bin = FileIn(dir, "packets.bin");
    // --hours 2 is mirrored below as maxDurationSeconds 7200, with the seed the only other change
    // from the defaults.
    const TRun run = RunTool({"--seed", "7", "--hours", "2", "--truth", csv, "--packets", bin});
    ASSERT_EQ(run.code, 0) << run.err;

    TFlightGenParams p;
    p.seed = 7;
    p.maxDurationSeconds = 7200;
    const TSyntheticFlight f(p);
    // The same parameters rebuild the same flight, so the files must equal what the generator
    // gives directly.
    EXPECT_EQ(ReadText(csv), TruthCsv(f));
    ExpectSamePackets(ReadDump(ReadText(bin)), f.Packets());

    // One line per event with its true UTC time, flight time and height; no detected column yet.
    const TFlightEvents ev = f.TrueEvents();
    // The flight outlasts two hours, so its end is the recording limit.
    EXPECT_EQ(ev.end, 7200.0);
    // Each name carries a trailing blank and is searched after a newline, so only the event's own
    // row matches.
    for (const auto& [name, t] : {std::pair{"launch ", ev.launch},
                                  {"burst ", ev.burst},
                                  {"landing ", ev.landing},
                                  {"end ", ev.end}}) {
        SCOPED_TRACE(name);
        const std::string when = FormatDateTime("yyyy-mm-dd hh:nn:ss", f.DateTimeAt(t)) + " UTC";
        const size_t line = run.out.find(std::string("\n") + name);
        ASSERT_NE(line, std::string::npos) << run.out;
        // The event's whole row, from just after the newline up to the next one.
        const std::string text = run.out.substr(line + 1, run.out.find('\n', line + 1) - line - 1);
        EXPECT_NE(text.find(when), std::string::npos) << text;
        // The flight time is printed with one decimal.
        EXPECT_NE(text.find(fmt::format("{:.1f}", t)), std::string::npos) << text;
    }
    // The default launch moment appears in the report.
    EXPECT_NE(run.out.find("2024-03-20 11:15:00 UTC"), std::string::npos);
    // Without a processor no detected column is printed.
    EXPECT_EQ(run.out.find("detected"), std::string::npos);
}

TEST(FlightGenTool, OptionsReachTheGenerator) {
    const TempDir dir("qm_flightgen");
    const std::string bin = FileIn(dir, "drop.bin");
    // Mixes "--name value" and "--name=value" forms. --clean turns all noise off, and
    // --across-midnight sets the launch to 23:55 on the --launch date, replacing its 06:00.
    const TRun run = RunTool({"--dropsonde", "--across-midnight", "--lat", "-33.4", "--lon=-70.6", "--height",
                              "500", "--drop-height", "8000", "--geoid", "25", "--clean", "--seed", "3",
                              "--launch", "2024-07-01T06:00:00", "--packets", bin});
    ASSERT_EQ(run.code, 0) << run.err;
    TFlightGenParams p;
    p.dropsonde = true;
    p.stationLatitude = -33.4;
    p.stationLongitude = -70.6;
    p.stationHeight = 500;
    p.dropHeight = 8000;
    p.geoidUndulation = 25;
    p.noise = TFlightNoise::None();
    p.seed = 3;
    p.launchTimeUtc = EncodeDate(2024, 7, 1) + EncodeTime(23, 55, 0, 0);
    ExpectSamePackets(ReadDump(ReadText(bin)), TSyntheticFlight(p).Packets());

    const std::string other = FileIn(dir, "sonde.bin");
    // All other parameters keep their defaults in this second run.
    ASSERT_EQ(RunTool({"--burst=21000", "--ascent", "6", "--tropopause", "12500", "--ground", "30",
                       "--packets", other})
                  .code,
              0);
    TFlightGenParams q;
    q.burstHeight = 21000;
    q.ascentRate = 6;
    q.atmosphere.tropopauseHeight = 12500;
    q.groundSeconds = 30;
    ExpectSamePackets(ReadDump(ReadText(other)), TSyntheticFlight(q).Packets());
}

TEST(FlightGenTool, RefusesBadCommandLines) {
    const TempDir dir("qm_flightgen");
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* message;
    };
    // Exit code 2 marks a bad command line; a truth file in a missing folder gives 1 and names the
    // path.
    const Case cases[] = {
        {{"--seed"}, 2, "--seed needs"},
        {{"--seed", "-4"}, 2, "--seed needs"},
        {{"--hours", "0"}, 2, "--hours needs"},
        {{"--lat", "north"}, 2, "--lat needs a number"},
        {{"--launch", "2024-13-01T00:00:00"}, 2, "--launch needs"},
        {{"--launch", "2024-03-01"}, 2, "--launch needs"},
        {{"--clean=1"}, 2, "takes no value"},
        {{"--wind", "3"}, 2, "unknown option --wind"},
        {{"--burst", "100"}, 2, "burst height"},
        {{"--truth"}, 2, "--truth needs a file name"},
        {{"--truth", FileIn(dir, "missing/t.csv")}, 1, "missing"},
    };
    for (const Case& c : cases) {
        // Traced by the first argument, the option under test.
        SCOPED_TRACE(c.args.front());
        const TRun run = RunTool(c.args);
        EXPECT_EQ(run.code, c.code);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    // --help prints the usage on standard output and exits with 0.
    const TRun help = RunTool({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("usage: qmeteo-flightgen"), std::string::npos);
}

TEST(FlightGenTool, DetectedEventsAppearBesideTheTrueOnes) {
    // The place where sounding processing will plug in: its events are reported next to the truth.
    TFlightEvents seen;
    // The processor stands for sounding processing: it gets the flight and returns its own events,
    // here the true ones with the launch 12 s late.
    const TRun run = RunTool({"--clean", "--burst", "9000"}, [&](const TSyntheticFlight& f) {
        seen = f.TrueEvents();
        seen.launch += 12;
        return std::optional<TFlightEvents>(seen);
    });
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("detected time"), std::string::npos);
    const size_t line = run.out.find("\nlaunch ");
    ASSERT_NE(line, std::string::npos);
    const std::string text = run.out.substr(line + 1, run.out.find('\n', line + 1) - line - 1);
    // The detected launch is reported 12 s after the true one.
    EXPECT_NE(text.find("2024-03-20 11:15:12 UTC"), std::string::npos) << text;
    // The detected launch's flight time: the 90 s default ground time plus 12.
    EXPECT_NE(text.find("102.0"), std::string::npos) << text;
}

TEST(FlightGenTool, TheProgramRuns) {
    const TempDir dir("qm_flightgen");
    const std::string csv = FileIn(dir, "t.csv");
    // QM_FLIGHTGEN_TOOL names the built program; its output goes to a file through the shell.
    const std::string command = std::string(QM_FLIGHTGEN_TOOL) + " --seed 7 --hours 0.5 --truth " + csv +
                                " > " + FileIn(dir, "out.txt") + " 2>&1";
    const int status = std::system(command.c_str());
    // std::system gives a wait status; the exit code is read only once a normal exit is confirmed.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << ReadText(FileIn(dir, "out.txt"));
    // rfind at position 0 tests that the CSV begins with the header.
    EXPECT_EQ(ReadText(csv).rfind(kTruthCsvHeader, 0), 0u);
    EXPECT_NE(ReadText(FileIn(dir, "out.txt")).find("\nburst "), std::string::npos);
    // The real program also exits with 2 on an unknown option.
    const int bad = std::system((std::string(QM_FLIGHTGEN_TOOL) + " --nonsense > /dev/null 2>&1").c_str());
    ASSERT_TRUE(WIFEXITED(bad));
    EXPECT_EQ(WEXITSTATUS(bad), 2);
}

// What the independent reader of archive files finds in one: the header's inverted-data flag and the
// numeric items of section 1 by name.
struct TArchiveFileFacts {
    // Stays −1 unless the reader printed a header line.
    int inverted = -1;
    std::map<std::string, double> numbers;
};

// Turns pairs of hex digits into bytes; an odd last digit is dropped.
std::string FromHex(const std::string& hex) {
    std::string text;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return text;
}

// Runs the Python reader from the source tree on the file and parses its lines: a "header" line of
// ten fields gives the inverted flag from its last field, and "item" lines whose third field is 10
// give a value keyed by the hex-decoded name.
TArchiveFileFacts ReadArchiveFile(const TempDir& dir, const std::string& file) {
    const std::string facts = FileIn(dir, "facts.txt");
    const std::string command = std::string("/usr/bin/python3 '") + QM_SOURCE_DIR +
                                "/tests/formats/qmdf/qmdf_reader.py' '" + file + "' > '" + facts + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << file;
    TArchiveFileFacts out;
    for (const std::string& line : Split(ReadText(facts), '\n')) {
        const std::vector<std::string> f = Split(line, ' ');
        if (f.size() == 10 && f[0] == "header") out.inverted = std::stoi(f[9]);
        if (f.size() >= 4 && f[0] == "item" && f[2] == "10") out.numbers[FromHex(f[1])] = std::stod(f[3]);
    }
    return out;
}

// Regression: --out wrote every flight as a completed one, and a dropsonde's descending profile without
// the inverted-data flag.
TEST(FlightGenTool, TheArchiveFileTellsAnUnfinishedFlightAndADescent) {
    const TempDir dir("qm_flightgen_out");
    struct Case {
        const char* what;
        const char* args;
        bool unfinished;
        int inverted;
    };
    const Case cases[] = {
        {"an ascent whose recording stops after twelve minutes", "--seed 3 --hours 0.2", true, 0},
        {"a dropsonde, still falling when its recording ends", "--seed 3 --dropsonde", true, 1},
        {"an ascent through the burst down to flyend.height", "--seed 3 --burst 6000", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = FileIn(dir, "flight.qmdf");
        // Removed first so a run that writes nothing cannot pass on the previous case's file.
        std::filesystem::remove(file);
        const std::string command = std::string(QM_FLIGHTGEN_TOOL) + " " + c.args + " --out " + file + " > " +
                                    FileIn(dir, "out.txt") + " 2>&1";
        const int status = std::system(command.c_str());
        const std::string report = ReadText(FileIn(dir, "out.txt"));
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0) << report;
        // Whether the tool calls the flight unfinished or completed is read from its report.
        const std::string written =
            std::string(c.unfinished ? "unfinished" : "completed") + " sounding written to " + file;
        EXPECT_NE(report.find(written), std::string::npos) << report;

        const TArchiveFileFacts facts = ReadArchiveFile(dir, file);
        // Only the dropsonde, whose profile runs downward, sets the inverted flag.
        EXPECT_EQ(facts.inverted, c.inverted);
        ASSERT_TRUE(facts.numbers.contains("Fly:StartTime"));
        ASSERT_TRUE(facts.numbers.contains("Fly:StopTime"));
        ASSERT_TRUE(facts.numbers.contains("Fly:Correction"));
        const double start = facts.numbers.at("Fly:StartTime");
        const double stop = facts.numbers.at("Fly:StopTime");
        EXPECT_GT(start, 0);
        // A flight still going has no stop time and the open archive mark.
        if (c.unfinished) {
            EXPECT_EQ(stop, 0.0);
            // The correction item then holds the start time multiplied by kArchiveMarkOpen.
            EXPECT_NEAR(facts.numbers.at("Fly:Correction"), start * kArchiveMarkOpen, 1e-6);
        } else {
            EXPECT_GT(stop, start);
        }
    }
}

// A two-hour flight's archive file carries the four lists the finder filled during the flight, and its
// tropopause point lies within one significant temperature level of the generator's true tropopause.
TEST(FlightGenTool, TheArchiveFileCarriesSignificantLevelsAndTheTropopause) {
    const TempDir dir("qm_flightgen_levels");
    for (const int seed : {3, 9}) {
        SCOPED_TRACE(seed);
        const std::string file = FileIn(dir, "levels.qmdf");
        // The same run for two seeds; the output goes to out.txt, which is shown on failure.
        const std::string command = fmt::format("{} --seed {} --hours 2 --out {} > {} 2>&1",
                                                QM_FLIGHTGEN_TOOL, seed, file, FileIn(dir, "out.txt"));
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0) << ReadText(FileIn(dir, "out.txt"));

        TMeteoDataRecords mdr;
        // The records are initialized before the import fills them.
        mdr.Init();
        TMakeTelegrammParams params;
        const TQmdfImportResult read = QmdfImportFile(mdr, file, params);
        ASSERT_TRUE(read.Ok) << read.Error;
        // Each of the kSpecPointListCount lists must hold at least five points.
        for (int id = 0; id < kSpecPointListCount; ++id)
            EXPECT_GE(mdr.SpecPoints[static_cast<size_t>(id)].Count(), 5) << "list " << id;

        // List 0 is searched as the temperature list.
        const std::vector<TSpecPoint>& temperature = mdr.SpecPoints[0].Data;
        const auto trop = std::find_if(temperature.begin(), temperature.end(),
                                       [](const TSpecPoint& p) { return p.PointType == sptTropopause; });
        // The tropopause point must have a neighbour on each side for the height comparison.
        ASSERT_NE(trop, temperature.end());
        ASSERT_NE(trop, temperature.begin());
        ASSERT_NE(trop + 1, temperature.end());
        // The default atmosphere's tropopause, in geopotential metres.
        constexpr double kTrueTropopause = 11000;
        // A point's geopotential height is read from the data record its DataIndex names.
        const auto gpm = [&mdr](const TSpecPoint& p) {
            return mdr.Data[static_cast<size_t>(p.DataIndex)].Height_Geopotential();
        };
        // The true tropopause lies between the levels just below and just above the reported
        // point.
        EXPECT_LE(gpm(*(trop - 1)), kTrueTropopause);
        EXPECT_GE(gpm(*(trop + 1)), kTrueTropopause);
    }
}

}  // namespace
}  // namespace qm::test
