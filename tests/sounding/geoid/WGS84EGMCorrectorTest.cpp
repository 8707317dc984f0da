// Tests of the geoid corrector on synthetic grid files: grid points, interpolation, edges, bad files, model
// tag.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "GeoidTestSupport.h"
#include "meteocore/sounding/geoid/WGS84EGMCorrector.h"
#include "tests/runtime/RuntimeTestSupport.h"

namespace qm::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Non-finite positions are fed in below to check that they give a correction of 0.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr float kIgnored360 = -999.0f;  // stored at 360°, which the corrector must read as 0°

// Every test has its own data root with its own logs.
class GeoidCorrectorTest : public RuntimeTest {
  protected:
    std::filesystem::path GridPath() const { return tmp_.path() / "egm2008wgs84.dat"; }
};

// A value that tells row and column apart and is exact in binary32.
float RowColValue(int32_t row, int32_t col) {
    // Values step 0.5 per row and 0.25 per column, so every one is a multiple of 0.25; the
    // largest, at row 4320 and column 8640, is 1 + 2160 + 2160 = 4321, i.e. 17284 quarters, far
    // below 2^24, so binary32 stores each exactly.
    return 1.0f + 0.5f * static_cast<float>(row) + 0.25f * static_cast<float>(col);
}

// The grid has 24 nodes per degree, counted south from 90° and east from 0°: latitude 45 is row
// (90 − 45)·24 = 1080, and longitude 15.5 is column 15.5·24 = 372.
TEST_F(GeoidCorrectorTest, PositionOnAGridPointGivesThatPointsValue) {
    {
        SparseGeoidGrid grid(GridPath());
        // Each checked row is set together with the row south of it, so any use of the neighbour
        // would read real values and not the sparse file's zeros.
        for (const int32_t row : {0, 1, 1080, 1081, 2160, 2161, 4319, 4320}) {
            grid.SetRow(row, [row](int32_t col) { return RowColValue(row, col); });
            grid.Set(row, kGeoidRowValues - 1, kIgnored360);
        }
    }
    const TWGS84EGMCorrector corrector(GridPath());
    ASSERT_TRUE(corrector.Available());

    struct Case {
        double lat, lon;
        int32_t row, col;
    };
    for (const Case c : {Case{90, 0, 0, 0},
                         {90, 10, 0, 240},
                         {45, 15.5, 1080, 372},
                         {0, 180, 2160, 4320},
                         {-90, 100, 4320, 2400},
                         {-90, 0, 4320, 0},
                         {45, 360, 1080, 0},    // 360° is 0°, not the value stored at 360°
                         {0, -10, 2160, 8400},  // negative longitudes are raised by 360
                         {0, 370, 2160, 240},   // longitudes above 360 are reduced by 360
                         {0, 720, 2160, 0},
                         {0, -360, 2160, 0}}) {
        SCOPED_TRACE(testing::Message() << "lat " << c.lat << " lon " << c.lon);
        // EXPECT_EQ, not EXPECT_NEAR: a position on a node must return that node's stored float
        // unchanged.
        EXPECT_EQ(corrector.GetHeightCorrection(c.lon, c.lat), RowColValue(c.row, c.col));
    }
}

TEST_F(GeoidCorrectorTest, InterpolatesBilinearlyInsideACellAndAcrossTheZeroMeridian) {
    // A bilinear function of (row, column) is reproduced exactly by bilinear interpolation.
    auto f = [](double row, double col) {
        // The corner values are written from f, so any point inside the cell must reproduce f at
        // its fractional row and column.
        return 2.0 + 0.75 * (row - 1080) + 0.125 * (col - 1000) + 0.0625 * (row - 1080) * (col - 1000);
    };
    {
        SparseGeoidGrid grid(GridPath());
        for (const int32_t row : {1080, 1081})
            for (const int32_t col : {1000, 1001}) grid.Set(row, col, static_cast<float>(f(row, col)));
        // The last cell of a row closes on column 0; column 8640 holds a value that must not be used.
        for (const int32_t row : {1080, 1081, 4319, 4320}) {
            // Columns 0 and 8639 of each row get 10 and 20; the cell between them spans the zero
            // meridian, and −999 in column 8640 would show up if that column were read.
            grid.Set(row, 0, 10.0f);
            grid.Set(row, 8639, 20.0f);
            grid.Set(row, 8640, kIgnored360);
        }
    }
    const TWGS84EGMCorrector corrector(GridPath());

    struct Case {
        double t, s;  // fraction of the cell south of row 1080 and east of column 1000
    };
    for (const Case c : {Case{0.5, 0.5}, {0.25, 0.75}, {0.9, 0.1}, {0, 0.5}, {0.5, 0}}) {
        SCOPED_TRACE(testing::Message() << "t " << c.t << " s " << c.s);
        // One row is 1/24°, so t of a row south of 45° is 45 − t/24.
        const double lat = 45.0 - c.t / 24.0;
        const double lon = (1000.0 + c.s) / 24.0;
        EXPECT_NEAR(corrector.GetHeightCorrection(lon, lat), f(1080 + c.t, 1000 + c.s), 1e-9);
    }

    struct EdgeCase {
        double lat, lon, expected;
    };
    // Column 8639.25 lies a quarter of the way from 20 (column 8639) to 10 (column 0): 20 +
    // 0.25·(10 − 20) = 17.5; −0.5/24 wraps to column 8639.5 and gives 15.
    for (const EdgeCase c :
         {EdgeCase{45, (8639 + 0.25) / 24.0, 17.5},
          {45, -0.5 / 24.0, 15.0},
          {45, std::nextafter(360.0, 0.0), 10.0},
          // The South Pole row with the largest longitude below 360: no read past the grid.
          {-90, std::nextafter(360.0, 0.0), 10.0},
          {-90, 359.99, 20.0 + (359.99 * 24 - 8639) * (10.0 - 20.0)}}) {
        SCOPED_TRACE(testing::Message() << "lat " << c.lat << " lon " << c.lon);
        EXPECT_NEAR(corrector.GetHeightCorrection(c.lon, c.lat), c.expected, 1e-6);
    }
}

// Row 4319 holds 4 and row 4320, the pole, holds 8. A quarter row north of the pole is 0.75 of the
// way from row 4319, giving 4 + 0.75·4 = 7.
TEST_F(GeoidCorrectorTest, BetweenTheLastTwoRowsInterpolatesTowardsTheSouthPole) {
    {
        SparseGeoidGrid grid(GridPath());
        grid.SetRow(4319, [](int32_t) { return 4.0f; });
        grid.SetRow(4320, [](int32_t) { return 8.0f; });
    }
    const TWGS84EGMCorrector corrector(GridPath());
    EXPECT_NEAR(corrector.GetHeightCorrection(30, -90.0 + 0.25 / 24.0), 7.0, 1e-9);
    EXPECT_NEAR(corrector.GetHeightCorrection(30, -90.0 + 1.0 / 24.0), 4.0, 1e-9);
    EXPECT_EQ(corrector.GetHeightCorrection(30, -90.0), 8.0);
}

TEST_F(GeoidCorrectorTest, AZeroCorrectionStillReadsAsAvailable) {
    {
        SparseGeoidGrid grid(GridPath());
        grid.Set(1080, 10, 1.0f);
        grid.Set(1080, 11, -1.0f);
    }
    const TWGS84EGMCorrector corrector(GridPath());
    // An unset row holds 0, and +1 and -1 meet at 0 halfway between columns 10 and 11.
    EXPECT_EQ(corrector.GetHeightCorrection(100, 10), 0.0000001);
    EXPECT_EQ(corrector.GetHeightCorrection(10.5 / 24.0, 45), 0.0000001);
    EXPECT_EQ(corrector.GetHeightCorrection(10.0 / 24.0, 45), 1.0);
}

TEST_F(GeoidCorrectorTest, PositionsOffTheGlobeAndHolesInTheGridGiveZero) {
    {
        SparseGeoidGrid grid(GridPath());
        for (const int32_t row : {0, 1, 2160, 2161, 4319, 4320})
            grid.SetRow(row, [](int32_t) { return 5.0f; });
        // NaN at column 240 (longitude 10) and infinity at column 480 (longitude 20) on the
        // equator row make the last two cases holes in the grid.
        grid.Set(2160, 240, std::numeric_limits<float>::quiet_NaN());
        grid.Set(2160, 480, std::numeric_limits<float>::infinity());
    }
    const TWGS84EGMCorrector corrector(GridPath());
    // This confirms that the grid is read, so the zeros below come from rejecting the position or
    // the value and not from unset rows.
    ASSERT_EQ(corrector.GetHeightCorrection(0, 0), 5.0);

    struct Case {
        double lat, lon;
    };
    // Latitudes just past ±90° by one ulp are refused, as are longitudes 721 and −361, which lie
    // beyond the 720 and −360 accepted in the grid-point test.
    for (const Case c : {Case{91, 0},
                         {-91, 0},
                         {std::nextafter(90.0, 91.0), 0},
                         {std::nextafter(-90.0, -91.0), 0},
                         {0, 721},
                         {0, -361},
                         {kNaN, 0},
                         {0, kNaN},
                         {kInf, 0},
                         {0, -kInf},
                         {0, 10},
                         {0, 20}}) {
        SCOPED_TRACE(testing::Message() << "lat " << c.lat << " lon " << c.lon);
        EXPECT_EQ(corrector.GetHeightCorrection(c.lon, c.lat), 0.0);
    }
}

TEST_F(GeoidCorrectorTest, WithoutTheFileEveryCorrectionIsZeroAndTheFailureIsReported) {
    // The directory does not exist, so the file cannot be opened.
    const TWGS84EGMCorrector corrector(tmp_.path() / "missing" / "egm2008wgs84.dat");
    EXPECT_FALSE(corrector.Available());
    EXPECT_EQ(corrector.ModelName(), "");
    // The corrector still answers every call, with 0.
    for (const double lat : {-90.0, 0.0, 45.0, 90.0}) EXPECT_EQ(corrector.GetHeightCorrection(10, lat), 0.0);
    EXPECT_THAT(WorkLogText(), HasSubstr("Cant open wgs84 correction file!"));
    EXPECT_THAT(ErrorLogText(), HasSubstr("Cant open wgs84 correction file!"));
}

// Only the exact size is accepted: 4321 rows of 8641 four-byte values plus 4 spare bytes each,
// i.e. 4321 · 34568 = 149368328 bytes.
TEST_F(GeoidCorrectorTest, AFileOfAnyOtherSizeIsRefusedWithAClearMessage) {
    struct Case {
        const char* what;
        uint64_t size;
    };
    for (const Case c : {Case{"empty", 0},
                         {"one byte short", kGeoidFileBytes - 1},
                         {"one row short", kGeoidFileBytes - kGeoidRowBytes},
                         {"without the last spare bytes", kGeoidFileBytes - 4},
                         {"one byte long", kGeoidFileBytes + 1},
                         {"one row long", kGeoidFileBytes + kGeoidRowBytes}}) {
        SCOPED_TRACE(c.what);
        const auto path = tmp_.path() / (std::string(c.what) + ".dat");
        {
            SparseGeoidGrid grid(path, c.size);
            // Writing a row into a smaller file would make it grow past the size being tested, so
            // the row is only written when it fits.
            if (c.size >= kGeoidRowBytes) grid.SetRow(0, [](int32_t) { return 3.0f; });
        }
        const TWGS84EGMCorrector corrector(path);
        EXPECT_FALSE(corrector.Available());
        // Row 0 holds 3 wherever it was written, yet the refused file still gives 0 at latitude
        // 90.
        EXPECT_EQ(corrector.GetHeightCorrection(0, 90), 0.0);
        EXPECT_THAT(ErrorLogText(),
                    HasSubstr(fmt::format("Wrong wgs84 correction file {}: {} bytes, expected "
                                          "149368328",
                                          path.string(), c.size)));
    }
    // A directory is also refused, with the same message prefix.
    const TWGS84EGMCorrector folder(tmp_.path());
    EXPECT_FALSE(folder.Available());
    EXPECT_THAT(ErrorLogText(),
                HasSubstr(fmt::format("Wrong wgs84 correction file {}:", tmp_.path().string())));
}

TEST_F(GeoidCorrectorTest, LogsTheModelThatTheConvertersTagNames) {
    const auto tag = EncodeGeoidModelTag({"EGM96", "egm96_15.gtx"});
    {
        SparseGeoidGrid grid(GridPath());
        // The encoded tag is split into 4-byte pieces and placed in the spare bytes of the first
        // kGeoidTagRows rows.
        for (int32_t row = 0; row < static_cast<int32_t>(kGeoidTagRows); ++row) {
            const uint8_t spare[4] = {tag[4 * row], tag[4 * row + 1], tag[4 * row + 2], tag[4 * row + 3]};
            grid.SetSpare(row, spare);
        }
        // Node (0, 0) sits right next to row 0's spare bytes in the file layout, so checking it
        // below shows that the tag did not spill into the values.
        grid.Set(0, 0, 1.5f);
    }
    const TWGS84EGMCorrector corrector(GridPath());
    EXPECT_EQ(corrector.ModelName(), "EGM96");
    EXPECT_EQ(corrector.ModelSource(), "egm96_15.gtx");
    // The spare bytes carry the tag and nothing of it leaks into the values.
    EXPECT_EQ(corrector.GetHeightCorrection(0, 90), 1.5);
    EXPECT_THAT(WorkLogText(), HasSubstr("geoid model EGM96 (grid " + GridPath().string() +
                                         " converted from egm96_15.gtx)"));
}

TEST_F(GeoidCorrectorTest, AGridWithoutATagIsTakenToBeEgm2008) {
    {
        SparseGeoidGrid grid(GridPath());
        // Spare bytes as a grid from elsewhere may have them: not a tag.
        grid.SetSpare(0, {'Q', 'M', 'G', 'X'});
        grid.SetSpare(1, {0x90, 0x87, 0, 0});
    }
    const TWGS84EGMCorrector corrector(GridPath());
    EXPECT_TRUE(corrector.Available());
    EXPECT_EQ(corrector.ModelName(), "EGM2008");
    EXPECT_EQ(corrector.ModelSource(), "");
    const std::string log = WorkLogText();
    EXPECT_THAT(log, HasSubstr("geoid model EGM2008 (grid " + GridPath().string() + ")"));
    EXPECT_THAT(log, Not(HasSubstr("Cant open")));
}

TEST(GeoidGridIndex, RowsAndColumnsOfPositions) {
    struct Case {
        double lat;
        int32_t row;
    };
    // Row indices are truncated: 44.99 gives (90 − 44.99)·24 = 1080.24, which becomes 1080, and
    // −89.99 gives 4319.76, which becomes 4319.
    for (const Case c : {Case{90, 0}, {45, 1080}, {44.99, 1080}, {0, 2160}, {-89.99, 4319}, {-90, 4320}}) {
        SCOPED_TRACE(c.lat);
        EXPECT_EQ(TWGS84EGMCorrector::LatitudeToId(c.lat), c.row);
    }
    struct LonCase {
        double lon;
        int32_t col;
    };
    // Columns truncate the same way: 0.05 gives 1.2, which becomes 1. Longitude 360 wraps to
    // column 0 and not to 8640.
    for (const LonCase c : {LonCase{0, 0}, {0.05, 1}, {15, 360}, {359.99, 8639}, {360, 0}}) {
        SCOPED_TRACE(c.lon);
        EXPECT_EQ(TWGS84EGMCorrector::LongitudeToIndex(c.lon), c.col);
    }
    // 2.5 lies halfway between 3 and 2, and 20 lies halfway between 30 and 10.
    EXPECT_DOUBLE_EQ(TWGS84EGMCorrector::LinearInterpolation(2.5, 30.0, 10.0, 3.0, 2.0), 20.0);
}

}  // namespace
}  // namespace qm::test
