// Tests of the GTX conversion: parsing, coverage checks, resampling, the written grid read back by the
// corrector, and the command line of qmeteo-geoidgrid.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include "GeoidTestSupport.h"
#include "meteocore/base/AtomicFile.h"
#include "meteocore/base/ByteStream.h"
#include "meteocore/sounding/geoid/WGS84EGMCorrector.h"
#include "tests/runtime/RuntimeTestSupport.h"
#include "tools/geoidgrid/GeoidGrid.h"

namespace qm::test {
namespace {

using ::testing::HasSubstr;

// The synthetic global grid: 30° steps, nodes at latitudes −90 … 90 and longitudes −180 … 150, holding
// N = 3 + lat/2 + (lon + 180)/4, linear so that bilinear interpolation reproduces it inside every cell.
constexpr double kStep = 30.0;
// Example: lat 60, lon 30 gives 3 + 30 + 52.5 = 85.5, the value the command-line test expects
// negated.
double SyntheticN(double lat, double lon) {
    return 3.0 + 0.5 * lat + 0.25 * (lon + 180.0);
}
// Seven rows from −90 in 30° steps reach 90; twelve columns from −180 stop at 150, so the grid has
// no column at 180.
std::vector<uint8_t> SyntheticGtx() {
    return GlobalGtx(-90, -180, kStep, 7, 12,
                     [](double lat, double lon) { return float(SyntheticN(lat, lon)); });
}
// The undulation the converted grid should hold at a position (longitude east 0 … 360): the linear
// function, except in the cell between the last column (150°) and the first (−180° = 180°).
double ExpectedN(double lat, double lonEast) {
    // Callers pass longitudes in 0 … 360, so east is non-negative; for example 200.25 gives 20.25,
    // the linear value at −159.75.
    const double east = std::fmod(lonEast + 180.0, 360.0);  // degrees east of the grid's first column
    if (east <= 330.0) return SyntheticN(lat, east - 180.0);
    // Beyond 330° the point lies in the cell closing the turn, where the grid holds no linear
    // values; for 179.999 east, t ≈ 0.99997 blends the 150° and −180° columns.
    const double t = (east - 330.0) / kStep;
    return (1 - t) * SyntheticN(lat, 150.0) + t * SyntheticN(lat, -180.0);
}

// Writes through a temporary stream and checks nothing; a failed write shows up later as a parse
// or coverage error.
void WriteBytes(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
// Returns the whole file as text, or an empty string when it cannot be opened.
std::string ReadText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The arguments are lower latitude, lower longitude, the two steps, rows, columns and values;
// at(1, 0) = 4 shows values run row by row, row 0 at the lower latitude.
TEST(GtxParse, ReadsTheBigEndianHeaderAndRowsFromTheSouth) {
    const auto grid = ParseGtx(GtxBytes(-90, -180, 90, 120, 3, 3, {1, 2, 3, 4, 5, 6, 7, 8, -9.5f}));
    EXPECT_EQ(grid.LowerLat, -90);
    EXPECT_EQ(grid.LowerLon, -180);
    EXPECT_EQ(grid.DeltaLat, 90);
    EXPECT_EQ(grid.DeltaLon, 120);
    EXPECT_EQ(grid.Rows, 3);
    EXPECT_EQ(grid.Cols, 3);
    EXPECT_EQ(grid.at(0, 0), 1.0f);
    EXPECT_EQ(grid.at(0, 2), 3.0f);
    EXPECT_EQ(grid.at(1, 0), 4.0f);
    EXPECT_EQ(grid.at(2, 2), -9.5f);
}

// Each case must throw FormatError naming the first header field or the value block that fails.
TEST(GtxParse, RefusesBytesThatDoNotFitTheLayout) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<float> four = {1, 2, 3, 4};
    // Both helpers take the bytes by value and change only the copy's length: cut drops n bytes
    // from the end, grow appends n zeros.
    auto cut = [](std::vector<uint8_t> b, size_t n) {
        b.resize(b.size() - n);
        return b;
    };
    auto grow = [](std::vector<uint8_t> b, size_t n) {
        b.resize(b.size() + n, 0);
        return b;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* field;
    };
    for (const Case& c : {
             // Cutting 4 × 4 + 1 bytes removes the 16 value bytes and the last header byte, which
             // falls in the column count.
             Case{"empty", {}, "lower latitude"},
             Case{"header cut short", cut(GtxBytes(-90, 0, 90, 90, 2, 2, four), 4 * 4 + 1), "columns"},
             Case{"latitude beyond a pole", GtxBytes(-91, 0, 90, 90, 2, 2, four), "lower latitude"},
             Case{"longitude not a number", GtxBytes(-90, nan, 90, 90, 2, 2, four), "lower longitude"},
             Case{"zero latitude step", GtxBytes(-90, 0, 0, 90, 2, 2, four), "latitude step"},
             Case{"negative longitude step", GtxBytes(-90, 0, 90, -90, 2, 2, four), "longitude step"},
             Case{"no rows", GtxBytes(-90, 0, 90, 90, 0, 2, {}), "rows"},
             Case{"negative rows", GtxBytes(-90, 0, 90, 90, -2, 2, four), "rows"},
             Case{"no columns", GtxBytes(-90, 0, 90, 90, 2, 0, {}), "columns"},
             Case{"a value short", cut(GtxBytes(-90, 0, 90, 90, 2, 2, four), 4), "values"},
             Case{"a byte short", cut(GtxBytes(-90, 0, 90, 90, 2, 2, four), 1), "values"},
             Case{"a byte too many", grow(GtxBytes(-90, 0, 90, 90, 2, 2, four), 1), "values"},
             // Refused before anything is allocated for 4.6 × 10^18 values.
             Case{"huge counts", GtxBytes(-90, 0, 90, 90, 2147483647, 2147483647, four), "values"},
         }) {
        SCOPED_TRACE(c.what);
        // Returning normally fails the case; any exception other than FormatError escapes and
        // fails the test.
        try {
            ParseGtx(c.bytes);
            ADD_FAILURE() << "parsed";
        } catch (const FormatError& e) {
            EXPECT_EQ(e.field(), c.field) << e.what();
        }
    }
}

// The message text names the first coverage rule broken; every case builds its grid with all
// values 1.0 unless changed.
TEST(GtxCoverage, RefusesGridsThatAreNotGlobalOrHaveHoles) {
    auto grid = [](double lat0, double lon0, double step, int32_t rows, int32_t cols) {
        return ParseGtx(GlobalGtx(lat0, lon0, step, rows, cols, [](double, double) { return 1.0f; }));
    };
    // Index 25 in a 12-column grid is row 2, column 1, and index 83 is row 6, column 11, as the
    // expected messages read.
    auto withValue = [&](size_t index, float v) {
        auto g = grid(-90, -180, 30, 7, 12);
        g.Values[index] = v;
        return g;
    };
    struct Case {
        const char* what;
        TGtxGrid grid;
        const char* message;
    };
    for (const Case& c : {
             // Eleven 35° steps span 385°, not 360°, so that case fails the whole-turn check like
             // eleven 30° steps.
             Case{"nodes at cell centres", grid(-75, -180, 30, 6, 12), "latitudes -75 to 75"},
             Case{"short of the North Pole", grid(-90, -180, 30, 6, 12), "latitudes -90 to 60"},
             Case{"short of a whole turn", grid(-90, -180, 30, 7, 11), "whole turn"},
             Case{"a step that does not divide 360", grid(-90, -180, 35, 7, 11), "whole turn"},
             Case{"one row", ParseGtx(GtxBytes(-90, 0, 180, 90, 1, 4, {1, 2, 3, 4})), "at least 2 rows"},
             Case{"no-data mark", withValue(25, -88.8888f), "no value at row 2, column 1"},
             Case{"not a number", withValue(83, std::numeric_limits<float>::quiet_NaN()),
                  "no value at row 6, column 11"},
         }) {
        SCOPED_TRACE(c.what);
        try {
            CheckGlobalGeoidGrid(c.grid);
            ADD_FAILURE() << "accepted";
        } catch (const GeoidConversionError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.message));
        }
    }
    // Thirteen columns from 0 in 30° steps end at 360°, a repeat of the first meridian, which the
    // check accepts.
    EXPECT_NO_THROW(CheckGlobalGeoidGrid(grid(-90, -180, 30, 7, 12)));
    // A grid that repeats its first column at the end of the turn is global too.
    EXPECT_NO_THROW(CheckGlobalGeoidGrid(grid(-90, 0, 30, 7, 13)));
}

// Rows step 1/24° south from 90 (row 4320 is −90) and columns step 1/24° east from 0; each value
// is the undulation negated.
TEST(GeoidResampler, RowsHoldMinusTheUndulationInterpolatedBilinearlyAroundTheGlobe) {
    const TGtxGrid gtx = ParseGtx(SyntheticGtx());
    const TGeoidResampler resampler(gtx);
    std::array<float, kGeoidRowValues> row{};
    for (const int32_t r : {0, 100, 720, 2160, 3001, 4319, 4320}) {
        SCOPED_TRACE(testing::Message() << "row " << r);
        resampler.Row(r, row);
        const double lat = 90.0 - r / 24.0;
        for (int32_t k = 0; k < kGeoidRowValues; ++k) {
            const double lon = k / 24.0;
            ASSERT_NEAR(row[static_cast<size_t>(k)], -ExpectedN(lat, lon), 1e-4) << "column " << k;
        }
        // Where a workstation node falls on a GTX node the value is that node's, exactly.
        if (r % 720 == 0) {
            for (int32_t k = 0; k < kGeoidRowValues; k += 720) {
                EXPECT_EQ(row[static_cast<size_t>(k)],
                          -float(SyntheticN(lat, std::fmod(k / 24.0 + 180, 360) - 180)))
                    << "column " << k;
            }
        }
    }
    // Column 8640 is 360°, the same meridian as column 0.
    resampler.Row(1234, row);
    // Column 8640 is 8640 / 24 = 360°, so it must repeat column 0 exactly.
    EXPECT_EQ(row[8640], row[0]);
}

// Matching ignores case and reads both egm08 and egm2008 as EGM2008; unknown models, EGM84 among
// them, give no model.
TEST(GeoidModelName, FromTheGtxFileName) {
    struct Case {
        const char* name;
        std::optional<std::string> model;
    };
    for (const Case& c : {Case{"egm96_15.gtx", "EGM96"}, Case{"EGM96.GTX", "EGM96"},
                          Case{"egm08_25.gtx", "EGM2008"}, Case{"us_nga_egm2008_25.gtx", "EGM2008"},
                          Case{"geoid.gtx", std::nullopt}, Case{"egm84_30.gtx", std::nullopt}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GeoidModelFromFileName(c.name), c.model);
    }
}

using GeoidConversionTest = RuntimeTest;

// With no model given the name comes from the input file name and the source is that file name;
// the output has a fixed size.
TEST_F(GeoidConversionTest, TheWrittenGridGivesTheCorrectorExactValuesAtNodesAndBilinearOnesBetween) {
    const auto in = tmp_.path() / "egm96_synthetic.gtx";
    const auto out = tmp_.path() / "qmetsysdata" / "egm2008wgs84.dat";
    WriteBytes(in, SyntheticGtx());
    const TGeoidModelTag tag = ConvertGtxToGeoidGrid(in, out, std::nullopt);
    EXPECT_EQ(tag, (TGeoidModelTag{"EGM96", "egm96_synthetic.gtx"}));
    ASSERT_EQ(std::filesystem::file_size(out), kGeoidFileBytes);

    const TWGS84EGMCorrector corrector(out);
    ASSERT_TRUE(corrector.Available());
    EXPECT_EQ(corrector.ModelName(), "EGM96");
    // Loading the grid writes its model name to the work log.
    EXPECT_THAT(WorkLogText(), HasSubstr("geoid model EGM96"));

    struct Node {
        double lat, lon;
    };
    // The corrector takes longitude before latitude; lon 330 maps to gtxLon −30 and lon 360 to 0,
    // so out-of-range meridians land on GTX nodes.
    for (const Node n :
         {Node{90, 0}, {60, 30}, {0, 0}, {-30, 150}, {-90, 330}, {30, 180}, {30, 360}, {-60, -90}}) {
        SCOPED_TRACE(testing::Message() << "lat " << n.lat << " lon " << n.lon);
        const double gtxLon = std::fmod(n.lon + 540.0, 360.0) - 180.0;
        EXPECT_EQ(corrector.GetHeightCorrection(n.lon, n.lat), -float(SyntheticN(n.lat, gtxLon)));
    }
    // Between nodes the value is bilinear to within 1e-4; negative longitudes are shifted into 0 …
    // 360 first, as ExpectedN needs.
    for (const Node p : {Node{12.345, 67.89},
                         {-45.5, 200.25},
                         {89.99, 10},
                         {-89.99, 359.99},
                         {0.01, 165},
                         {-33.3, -5.5},
                         {71.1, 179.999}}) {
        SCOPED_TRACE(testing::Message() << "lat " << p.lat << " lon " << p.lon);
        EXPECT_NEAR(corrector.GetHeightCorrection(p.lon, p.lat),
                    -ExpectedN(p.lat, p.lon < 0 ? p.lon + 360 : p.lon), 1e-4);
    }
}

// Each bad input must throw before the existing output is touched, so its text stays "old grid".
TEST_F(GeoidConversionTest, AFailedConversionLeavesTheOldGridInPlace) {
    const auto out = tmp_.path() / "egm2008wgs84.dat";
    WriteFileAtomic(out, std::string_view("old grid"));
    const auto unnamed = tmp_.path() / "geoid.gtx";
    WriteBytes(unnamed, SyntheticGtx());
    const auto regional = tmp_.path() / "egm96_europe.gtx";
    // A grid of 9 rows from 30° in 5° steps covers only 30 … 70° and 60° of longitude, so it fails
    // the coverage check.
    WriteBytes(regional, GlobalGtx(30, -10, 5, 9, 12, [](double, double) { return 40.0f; }));
    const auto cutShort = tmp_.path() / "egm96_cut.gtx";
    auto bytes = SyntheticGtx();
    // Dropping the last byte leaves the value block a byte short, so parsing throws FormatError.
    bytes.pop_back();
    WriteBytes(cutShort, bytes);

    EXPECT_THROW(ConvertGtxToGeoidGrid(unnamed, out, std::nullopt), GeoidConversionError);
    EXPECT_THROW(ConvertGtxToGeoidGrid(regional, out, std::nullopt), GeoidConversionError);
    EXPECT_THROW(ConvertGtxToGeoidGrid(cutShort, out, std::nullopt), FormatError);
    EXPECT_THROW(ConvertGtxToGeoidGrid(tmp_.path() / "egm96_missing.gtx", out, std::nullopt), FileError);
    // geoid.gtx names no model, so the given "EG;96" is used and tag encoding rejects its ';'.
    EXPECT_THROW(ConvertGtxToGeoidGrid(unnamed, out, "EGM;96"), std::invalid_argument);
    EXPECT_EQ(ReadText(out), "old grid");
    // The four regular files are the old grid and the three inputs; the missing input is never
    // created, so any fifth file is a leftover temporary.
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(tmp_.path()))
        files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 4u) << "no temporary file may be left behind";
}

// Runs the tool with arguments through the shell; returns the exit status.
int RunTool(const std::string& args, const std::filesystem::path& dir) {
    // The tool path and both redirect targets are single-quoted for the shell; args are inserted
    // unquoted, so callers quote their own paths.
    const std::string cmd = fmt::format("'{}' {} >'{}' 2>'{}'", QM_GEOIDGRID_TOOL, args,
                                        (dir / "stdout").string(), (dir / "stderr").string());
    const int rc = std::system(cmd.c_str());
    // Yields −1 when the tool did not exit normally, for example when killed by a signal.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

TEST_F(GeoidConversionTest, CommandLineNamesTheModelAndFailsClearly) {
    const auto dir = tmp_.path();
    const auto in = dir / "geoid.gtx";
    WriteBytes(in, SyntheticGtx());
    const auto out = dir / "out" / "egm2008wgs84.dat";

    // Exit 2 means a usage error (no arguments or an unknown option); exit 1 means a conversion
    // failure, here because geoid.gtx names no model.
    EXPECT_EQ(RunTool("", dir), 2);
    EXPECT_THAT(ReadText(dir / "stderr"), HasSubstr("usage: qmeteo-geoidgrid"));
    EXPECT_EQ(RunTool(fmt::format("--bogus '{}' '{}'", in.string(), out.string()), dir), 2);
    EXPECT_EQ(RunTool(fmt::format("'{}' '{}'", in.string(), out.string()), dir), 1);
    EXPECT_THAT(ReadText(dir / "stderr"), HasSubstr("give it with --model"));
    // The failed run must not create the output file or its directory.
    EXPECT_FALSE(std::filesystem::exists(out));

    ASSERT_EQ(RunTool(fmt::format("--model XGM1 '{}' '{}'", in.string(), out.string()), dir), 0)
        << ReadText(dir / "stderr");
    EXPECT_THAT(ReadText(dir / "stdout"), HasSubstr("geoid model XGM1 from geoid.gtx"));
    const TWGS84EGMCorrector corrector(out);
    EXPECT_EQ(corrector.ModelName(), "XGM1");
    EXPECT_EQ(corrector.ModelSource(), "geoid.gtx");
    // At lon 30, lat 60 the node value is 85.5, so the corrector returns −85.5.
    EXPECT_EQ(corrector.GetHeightCorrection(30, 60), -float(SyntheticN(60, 30)));
}

}  // namespace
}  // namespace qm::test
