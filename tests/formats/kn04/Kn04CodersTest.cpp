// The group coders of the upper-air message against the worked values of the code.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "meteocore/formats/Kn04Coders.h"
#include "meteocore/formats/LevelTable.h"

namespace qm::test {
namespace {

// The digits carry the magnitude and the sign goes into the parity of the tenths. For example,
// 12.3 and 12.25 give 122 and 12.4 stays 124, while -12.3 stays 123 and -12.4 and -12.5 give 125.
// Even -0.04 gives odd 001.
TEST(Kn04Coders, TemperatureTenthsEvenAboveZeroOddBelow) {
    struct Case {
        double t;
        const char* out;
    };
    for (const Case c : {Case{12.3, "122"},
                         {-12.3, "123"},
                         {-12.4, "125"},
                         {0.0, "000"},
                         {12.4, "124"},
                         {12.25, "122"},
                         {-0.04, "001"},
                         {-56.75, "569"},
                         {35.0, "350"},
                         {-12.5, "125"},
                         {99.9, "998"}}) {
        SCOPED_TRACE(c.t);
        EXPECT_EQ(CodeTemperatureTTTa(c.t), c.out);
    }
}

TEST(Kn04Coders, MissingTemperatureIsSolidi) {
    // A missing marker, a NaN and the out-of-range 1e9 all give solidi.
    for (const double t : {kLevelNoTemperature, std::numeric_limits<double>::quiet_NaN(), 1e9}) {
        SCOPED_TRACE(t);
        EXPECT_EQ(CodeTemperatureTTTa(t), "///");
    }
}

TEST(Kn04Coders, DewPointDepression) {
    struct Case {
        double x;
        const char* out;
    };
    // Below 5.5 the code is in tenths, with 0.6 giving 06, 0.25 giving 02, and 5.0 to 5.4999 all
    // capped at 50. From 5.5 the code is whole degrees plus 50: 5.5, 6.0 and 6.45 give 56, 6.6
    // gives 57 and 12.4 gives 62. The value 49.4 is the last that fits at 99. Sign is dropped, so
    // -3.1 gives 31.
    for (const Case c : {Case{5.2, "50"},
                         {5.7, "56"},
                         {12.4, "62"},
                         {0.6, "06"},
                         {0.0, "00"},
                         {5.0, "50"},
                         {4.96, "50"},
                         {0.25, "02"},
                         {5.4999, "50"},
                         {5.5, "56"},
                         {6.0, "56"},
                         {6.45, "56"},
                         {6.6, "57"},
                         {-3.1, "31"},
                         {49.4, "99"},
                         {49.5, "//"},
                         {80.0, "//"}}) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(CodeDepressionDD(c.x, true), c.out);
    }
    EXPECT_EQ(CodeDepressionDD(std::nan(""), true), "//");
}

TEST(Kn04Coders, HumidityRoundingToZeroHidesTheDepression) {
    struct Case {
        double u;
        bool flag;
    };
    // The flag is set only above 0.5, so 0.5 is false and 0.51 true. Negative and NaN humidities
    // are false.
    for (const Case c : {Case{0.0, false},
                         {0.4, false},
                         {0.5, false},
                         {0.51, true},
                         {1.0, true},
                         {-1.0, false},
                         {std::nan(""), false},
                         {100.0, true}}) {
        SCOPED_TRACE(c.u);
        EXPECT_EQ(Kn04HumidityFlag(c.u), c.flag);
    }
    // A false flag makes the depression solidi whatever its value.
    EXPECT_EQ(CodeDepressionDD(5.2, Kn04HumidityFlag(0.3)), "//");
}

TEST(Kn04Coders, Wind) {
    struct Case {
        double v;
        double d;
        bool knots;
        const char* out;
    };
    // Speeds under 0.5 give calm 00000 whatever the direction. Directions round to 5 degrees with
    // half steps to the even ten, so 2.5 gives 360 and 7.5 and 12.5 give 010. Both 0 and 360 are
    // written 360, and -90 and 450 wrap to 270 and 090. A speed of 100 or more adds its hundreds
    // to the direction's last digit, so 123 at 275 gives 27623, and 51.5 m/s in knots is 100
    // units, giving 10100.
    for (const Case c : {Case{0.0, 123.0, false, "00000"},
                         {0.4, 250.0, false, "00000"},
                         {12.0, 358.0, false, "36012"},
                         {12.0, 0.0, false, "36012"},
                         {5.0, 1.0, false, "36005"},
                         {5.0, 2.5, false, "36005"},
                         {5.0, 7.5, false, "01005"},
                         {5.0, 12.5, false, "01005"},
                         {5.0, 17.5, false, "02005"},
                         {10.0, 270.0, false, "27010"},
                         {10.0, 90.0, true, "09019"},
                         {123.0, 275.0, false, "27623"},
                         {100.0, 270.0, false, "27100"},
                         {7.0, -90.0, false, "27007"},
                         {7.0, 450.0, false, "09007"},
                         {2.5, 180.0, false, "18002"},
                         {3.5, 180.0, false, "18004"},
                         {51.5, 100.0, true, "10100"}}) {
        SCOPED_TRACE(testing::Message() << c.v << " m/s " << c.d << " deg knots " << c.knots);
        EXPECT_EQ(CodeWindDddff(c.v, c.d, c.knots), c.out);
    }
}

TEST(Kn04Coders, KnotsAndMissingWind) {
    // 10 m/s converts to 19 knots.
    EXPECT_EQ(Kn04WindSpeedUnits(10.0, true), 19);
    EXPECT_EQ(Kn04WindSpeedUnits(10.0, false), 10);
    EXPECT_EQ(CodeWindDddff(std::nan(""), 10.0, false), "/////");
    EXPECT_EQ(CodeWindDddff(-1.0, 10.0, false), "/////");
    EXPECT_EQ(CodeWindDddff(5.0, std::nan(""), false), "/////");
    // 500 units would carry a hundreds digit of 5 into a direction already ending in 5.
    EXPECT_EQ(CodeWindDddff(500.0, 275.0, false), "/////");
}

TEST(Kn04Coders, StandardSurfaceHeight) {
    struct Case {
        double p;
        double h;
        const char* out;
    };
    // At 1000, 925, 850 and 700 hPa the code is the last three digits of whole metres: 1457.6
    // gives 458 and 3012.4 gives 012. A negative height adds 500, so -12 gives 512. From 500 hPa
    // up it is decametres, so 5574.96 gives 558 and 10365 gives 036. Ties go to even, so 112.5
    // gives 112 and 9165 gives 916.
    for (const Case c : {Case{500, 5574.96, "558"},
                         {850, 1457.6, "458"},
                         {1000, -12, "512"},
                         {1000, 112.5, "112"},
                         {700, 3012.4, "012"},
                         {925, 760.5, "760"},
                         {300, 9165.0, "916"},
                         {250, 10365.0, "036"},
                         {100, 16180.0, "618"},
                         {50, 20630.0, "063"},
                         {10, 31050.0, "105"}}) {
        SCOPED_TRACE(testing::Message() << c.p << " hPa at " << c.h);
        EXPECT_EQ(CodeStandardHeightHhh(c.p, c.h), c.out);
    }
}

TEST(Kn04Coders, Pressures) {
    // With either flag the first call keeps the last three digits of whole hPa, so 1012.4 gives
    // 012. Half steps go to even, so 998.5 gives 998 and 999.5 rounds to 1000, giving 000.
    EXPECT_EQ(CodePressureLow(1012.4, true), "012");
    EXPECT_EQ(CodePressureLow(998.5, true), "998");
    EXPECT_EQ(CodePressureLow(999.5, true), "000");
    // Rounded to tenths first: 215.5, then to the even neighbour.
    EXPECT_EQ(CodePressureLow(215.46, false), "216");
    EXPECT_EQ(CodePressureLow(100.0, false), "100");
    // The second coder writes tenths of hPa, so 85.44 gives 854 and 7.25 ties to 072.
    EXPECT_EQ(CodePressureHigh(85.44, true), "854");
    EXPECT_EQ(CodePressureHigh(85.44, false), "854");
    EXPECT_EQ(CodePressureHigh(7.25, true), "072");
}

TEST(Kn04Coders, StandardSurfaceIndicators) {
    struct Case {
        double p;
        const char* pp;
        const char* idA;
    };
    // PP is the first two digits of the pressure, with 1000 giving 00. The part A indicator is its
    // hundreds digit, so 250 and 200 share 2 and 150 and 100 share 1.
    for (const Case c : {Case{1000, "00", "0"},
                         {925, "92", "9"},
                         {850, "85", "8"},
                         {700, "70", "7"},
                         {500, "50", "5"},
                         {400, "40", "4"},
                         {300, "30", "3"},
                         {250, "25", "2"},
                         {200, "20", "2"},
                         {150, "15", "1"},
                         {100, "10", "1"}}) {
        SCOPED_TRACE(c.p);
        EXPECT_EQ(CodeStandardIndicatorPP(c.p), c.pp);
        EXPECT_EQ(PartAId(c.p), c.idA);
    }
    struct CaseC {
        double p;
        const char* pp;
        const char* idC;
    };
    // For the part C surfaces, the indicator is the tens digit of the pressure.
    for (const CaseC c :
         {CaseC{70, "70", "7"}, {50, "50", "5"}, {30, "30", "3"}, {20, "20", "2"}, {10, "10", "1"}}) {
        SCOPED_TRACE(c.p);
        EXPECT_EQ(CodeStandardIndicatorPP(c.p), c.pp);
        EXPECT_EQ(PartCId(c.p), c.idC);
    }
}

TEST(Kn04Coders, TerminationReasonHasOneDigitPlace) {
    struct Case {
        int64_t r;
        const char* out;
    };
    // Only 0 to 9 fit the single place; negative values and values of 10 or more give a solidus.
    for (const Case c : {Case{1, "1"}, {9, "9"}, {0, "0"}, {-1, "/"}, {10, "/"}, {13, "/"}, {30, "/"}}) {
        SCOPED_TRACE(c.r);
        EXPECT_EQ(TerminationReasonDigit(c.r), c.out);
    }
}

TEST(Kn04Coders, MarsdenSquaresAndQuadrants) {
    struct Case {
        double lat;
        double lon;
        int square;
        int qc;
    };
    // Quadrants follow the standard code: 1 for north-east, 3 for south-east, 5 for south-west and
    // 7 for north-west. The point 0,0 counts as south-west in quadrant 5 but lies in square 1.
    // North of the equator the squares number westward, so 5 degrees east gives 36 and 15 degrees
    // east gives 35.
    for (const Case c : {Case{5, -5, 1, 7},
                         {5, 5, 36, 1},
                         {5, 15, 35, 1},
                         {15, -25, 39, 7},
                         {55.75, 37.62, 213, 1},
                         {-5, -5, 300, 5},
                         {-5, 5, 335, 3},
                         {-35.2, 18.4, 442, 3},
                         {-15.0, -25.0, 338, 5},
                         {0.0, 0.0, 1, 5},
                         {59.9, -179.9, 198, 7}}) {
        SCOPED_TRACE(testing::Message() << c.lat << "," << c.lon);
        EXPECT_EQ(MarsdenSquare(c.lat, c.lon), c.square);
        EXPECT_EQ(QuadrantQc(c.lat, c.lon), c.qc);
    }
}

TEST(Kn04Coders, PadDigitsKeepsTheLastDigits) {
    // The magnitude is zero-padded, and only its last n digits are kept: 1234 gives 234 and -42
    // gives 042.
    EXPECT_EQ(PadDigits(7, 3), "007");
    EXPECT_EQ(PadDigits(1234, 3), "234");
    EXPECT_EQ(PadDigits(-42, 3), "042");
    EXPECT_EQ(PadDigits(0, 1), "0");
}

}  // namespace
}  // namespace qm::test
