// The group coders of the layer, storm and METEO-11 messages against the worked values of their layouts.
#include <gtest/gtest.h>

#include <string>

#include "meteocore/formats/LayerFormats.h"
#include "meteocore/formats/Meteo11Format.h"

namespace qm::test {
namespace {

TEST(LayerWindGroups, MetresPerSecondAndKilometresPerHourWithTheHundredsCarried) {
    struct Case {
        double speed, direction;
        const char* ms;
        const char* kmh;
    };
    for (const Case c : {Case{30, 250, "2530", "7508"},   // 108 km/h: three digits carried
                         Case{20, 270, "2720", "2772"},   // 72 km/h fits
                         Case{0, 0, "3600", "3600"},      // calm prints north
                         Case{5, 360, "3605", "3618"},    // north is 36, never 00
                         Case{8, 3, "3608", "3629"},      // 3° rounds to north
                         Case{27.5, 90, "0928", "0999"},  // 99 km/h is the last of two digits
                         Case{27.8, 90, "0928", "5900"},
                         Case{30, 2, "3630", "8608"}}) {  // north with its hundreds carried: 36 + 50
        SCOPED_TRACE(testing::Message() << c.speed << " m/s from " << c.direction);
        const TLayerWind w{c.speed, c.direction};
        EXPECT_EQ(CodeLayerWindMs(w), c.ms);
        EXPECT_EQ(CodeLayerWindKmh(w), c.kmh);
    }
}

TEST(StormGroups, HeightInDecametresAndWindWithItsHundredsCarried) {
    struct Case {
        double h, speed, direction;
        const char* height;
        const char* wind;
    };
    for (const Case c : {Case{5230, 35, 250, "60523", "62535"}, Case{5230, 105, 250, "60523", "67505"},
                         Case{15990, 41, 10, "61599", "60141"}, Case{800, 45.5, 355, "60080", "63646"},
                         Case{900, 102, 3, "60090", "68602"}}) {  // north is 36 before the carry
        SCOPED_TRACE(testing::Message() << c.h << " m, " << c.speed << " m/s from " << c.direction);
        EXPECT_EQ(CodeStormHeight(c.h), c.height);
        EXPECT_EQ(CodeStormWind(c.speed, c.direction), c.wind);
    }
}

TEST(Meteo11Numbers, CodeAndFoldAsTheLayoutsGiveThem) {
    struct CodeCase {
        int n;
        double k, x;
        const char* out;
    };
    for (const CodeCase c : {CodeCase{2, 1, -3, "53"},
                             {2, 1, -7, "57"},
                             {2, 1, 7, "07"},
                             {3, 1, -12, "512"},
                             {3, 1, 503.75, "504"},
                             {2, 0.01, 200, "02"},
                             {2, 0.001, 12000, "12"},
                             {2, 0.1, 150, "15"},
                             {2, 1, 2.5, "02"},
                             {2, 1, 3.5, "04"},
                             {4, 1, -150, "5150"},
                             {2, 1, -65, "65"},  // first digit 6 is not raised
                             {2, 1, 123, "123"}}) {
        SCOPED_TRACE(testing::Message() << "Code(" << c.n << ", " << c.k << ", " << c.x << ")");
        EXPECT_EQ(meteo11::Code(c.n, c.k, c.x), c.out);
    }
    struct FoldCase {
        double x, out;
    };
    for (const FoldCase c : {FoldCase{4, 4}, {0, 0}, {-3, 53}, {-49.5, 99.5}, {-50, 50}, {-62, 62}}) {
        SCOPED_TRACE(c.x);
        EXPECT_DOUBLE_EQ(meteo11::Fold(c.x), c.out);
    }
}

TEST(Meteo11Numbers, GroundGroupCodesPressureAndVirtualTemperatureDeviations) {
    TMeteo11Settings s;
    // 5 hPa below the reference: 500 + 3.75. Dry air at 0 °C has no virtual correction.
    EXPECT_EQ(Meteo11GroundGroup(995, 0, 0, s), "50400");
    // Above the reference: 12 hPa is 9 mm; −3 °C folds to 53.
    EXPECT_EQ(Meteo11GroundGroup(1012, -3, 0, s), "00953");
    // Moist air is warmer by its vapour: 20 °C, 100 % at 1000 hPa comes to about 22.6 °C.
    EXPECT_EQ(Meteo11GroundGroup(1000, 20, 100, s), "00023");
    s.refTemperature = 15.9;
    EXPECT_EQ(Meteo11GroundGroup(1000, 15, 0, s), "00051");  // −0.9 folds to 50.9
    EXPECT_EQ(Meteo11GroundGroup(0, 15, 50, s), "");         // no ground pressure, no group
}

TEST(Meteo11Numbers, HeightCodesCarryTheDensityDeviationOnlyInTheLowLayers) {
    struct Case {
        TMeteo11Kind kind;
        double h;
        const char* out;
    };
    for (const Case c : {Case{TMeteo11Kind::Averaged, 200, "0253"},
                         {TMeteo11Kind::Averaged, 10000, "1053"},
                         {TMeteo11Kind::Averaged, 12000, "12"},
                         {TMeteo11Kind::Averaged, 30000, "30"},
                         {TMeteo11Kind::Actual, 4, "0453"},
                         {TMeteo11Kind::Actual, 150, "1553"},
                         {TMeteo11Kind::Actual, 2700, "2753"},
                         {TMeteo11Kind::Actual, 9000, "9053"},
                         {TMeteo11Kind::Actual, 11000, "11"}}) {
        SCOPED_TRACE(c.h);
        TMeteoDeystCalcRec layer{};
        layer.TableHeight = c.h;
        layer.PPcp = -3;
        EXPECT_EQ(Meteo11LayerHeightCode(c.kind, layer), c.out);
    }
}

TEST(Meteo11Numbers, LinesBreakBeforeAGroupOnceTheLineIsLongEnough) {
    const std::string text = "Meteo 1155 - 05111 - 0150 - 50400 - 0253 - 532204 - 0453 - 542306 - 2121";
    const std::vector<uint8_t> out = Meteo11BreakLines(text, 20);
    const std::string got(out.begin(), out.end());
    EXPECT_EQ(got, "Meteo 1155 - 05111 - \r\n0150 - 50400 - 0253 - \r\n532204 - 0453 - 542306 - \r\n2121");
    // A line of the full length keeps everything on one line.
    const std::vector<uint8_t> whole = Meteo11BreakLines(text, 200);
    EXPECT_EQ(std::string(whole.begin(), whole.end()), text);
}

}  // namespace
}  // namespace qm::test
