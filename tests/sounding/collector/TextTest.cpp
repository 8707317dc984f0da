// Text forms of sample values: angles, coordinates, automatic decimals, slow parameters, wind barbs,
// satellite counts, and catalogue fields by their display format.
#include <gtest/gtest.h>

#include <string>

#include "CollectorTestSupport.h"
#include "meteocore/base/Numbers.h"
#include "meteocore/sounding/math/Mathematics.h"

namespace qm::test {
namespace {

TEST(SampleText, AnglesAndCoordinatesInDegreesMinutesSeconds) {
    // Each part is truncated, not rounded, and padded to two digits: 5.9 shows as "05". Wider
    // values keep all their digits, so 123.2 shows as "123".
    EXPECT_EQ(Sstr2(5.9), "05");
    EXPECT_EQ(Sstr2(123.2), "123");
    // The arithmetic: 0.5125° × 60 = 30.75', and 0.75' × 60 = 45". With the flag set (next line),
    // -10.25° is shown as 349.75°.
    EXPECT_EQ(FormatAngle(false, 37.5125), "37.30'45\"");
    EXPECT_EQ(FormatAngle(true, -10.25), "349.45'00\"");
    // The sign picks the letter and the magnitude is printed, so 55.75 and -34.5 both show as
    // plain degree-minute-second values.
    EXPECT_EQ(FormatLat(55.75), "С 55.45'00\"");
    EXPECT_EQ(FormatLat(-34.5), "Ю 34.30'00\"");
    EXPECT_EQ(FormatLon(37.625), "В 37.37'30\"");
    // Each part is floored: 37.62° is 37°37'11.99…" in binary and shows 11.
    EXPECT_EQ(FormatLon(37.62), "В 37.37'11\"");
    EXPECT_EQ(FormatLon(-58.25), "З 58.15'00\"");
    EXPECT_EQ(FormatLat2(-34.5), "34° 30' 00'' Ю");
    EXPECT_EQ(FormatLon2(120.5), "120° 30' 00'' В");
    // The input is in radians. 3.1415926 rad is 179.99999…°, yet it shows as 180, unlike the
    // truncated coordinate seconds above.
    EXPECT_EQ(FormatWindDirection(3.1415926), "180 °");
}

TEST(SampleText, AutomaticDecimalsShrinkAsTheValueGrows) {
    struct Case {
        double x;
        const char* text;
    };
    // Values below 1 keep two significant digits (0.00005 gives six decimals). From 1 to 10 there
    // is one decimal, and from 10 there are none. The exact ties 5.25 and 12.5 go to the even
    // digit.
    for (const Case k : {Case{0.00005, "0.000050"}, Case{0.0005, "0.00050"}, Case{0.005, "0.0050"},
                         Case{0.05, "0.050"}, Case{0.5, "0.50"}, Case{5.25, "5.2"}, Case{-5.26, "-5.3"},
                         Case{12.5, "12"}, Case{1234.6, "1235"}}) {
        SCOPED_TRACE(k.x);
        EXPECT_EQ(FormatFloatAuto(k.x), k.text);
    }
}

TEST(SampleText, WindBarbsAndKnots) {
    // 10 m/s × 3600 / 1852 = 19.4384 knots.
    EXPECT_NEAR(Windmstoknots(10), 19.4384, 1e-4);
    struct Case {
        double knots;
        int triangles, normals, halfs;
    };
    // 65 knots is 50 + 10 + 5, so one of each symbol. 14.6 knots is shown as 15: one normal barb
    // and one half barb.
    for (const Case k : {Case{0, 0, 0, 0}, Case{5, 0, 0, 1}, Case{14.6, 0, 1, 1}, Case{65, 1, 1, 1},
                         Case{137, 2, 3, 1}, Case{160, 2, 1, 0}}) {
        SCOPED_TRACE(k.knots);
        const TWindModel m = WindKnotsToModel(k.knots);
        EXPECT_EQ(m.triangles, k.triangles);
        EXPECT_EQ(m.normals, k.normals);
        EXPECT_EQ(m.halfs, k.halfs);
    }
}

TEST(SampleText, SatelliteCountsBySystem) {
    zpUniPacket p = ZeroRecord<zpUniPacket>();
    EXPECT_EQ(satfmtstr(p, 0), "0");
    p.SatCount = 8;
    // With only the first count set, mode 0 leaves a trailing space. Mode 4 merges both systems
    // into one number.
    EXPECT_EQ(satfmtstr(p, 0), "8[gps] ");
    p.SatCountGL = 5;
    EXPECT_EQ(satfmtstr(p, 1), "8[gps] 5[gl]");
    EXPECT_EQ(satfmtstr(p, 4), "8[gps+gl]");
    p.SatCount = 0;
    EXPECT_EQ(satfmtstr(p, 0), "5[gl]");
    // The square root of 2² + 3² + 6² = 49 is 7.
    EXPECT_EQ(VectorLen(2, 3, 6), 7);
}

TEST(SampleText, TheFindersFixedCriteria) {
    EXPECT_EQ(GemErrorCriteriaByIndex_RD(0, false), 1);
    EXPECT_EQ(GemErrorCriteriaByIndex_RD(0, true), 2);
    EXPECT_EQ(GemErrorCriteriaByIndex_RD(1, true), 15);
    EXPECT_EQ(GemErrorCriteriaByIndex_RD(2, false), 5);
    EXPECT_EQ(GemErrorCriteriaByIndex_RD(3, false), 10);
    EXPECT_EQ(GemErrorCriteriaByIndex_RD(4, false), 9999);
}

class FieldTextTest : public CollectorFixture {};

TEST_F(FieldTextTest, CatalogueFieldsFollowTheirDisplayFormat) {
    // The old separator is restored before the checks below, so later tests see the usual
    // separator.
    const char separator = DecimalSeparator();
    SetDecimalSeparator(',');
    Make();
    zpUniPacket p = ZeroRecord<zpUniPacket>();
    p.Latitude = 55.75;
    p.HeightCorrected = 1234.5678;
    p.SatCount = 9;
    const TUniFieldRecords& f = c().UniFields;
    bool sawLatitude = false, sawFloat = false, sawInteger = false;
    for (int32_t i = 0; i < f.Count(); ++i) {
        const TUniFieldRecord& r = f.Records[static_cast<size_t>(i)];
        SCOPED_TRACE(r.Name);
        const std::string text = c().GetPuniFieldAsString(p, i);
        // Entries are found by offset and format, not by name, so every catalogue entry on that
        // field is checked.
        if (!r.isCalculated && r.Offset == static_cast<int32_t>(offsetof(zpUniPacket, Latitude)) &&
            r.OutFormat == sfLatitude) {
            EXPECT_EQ(text, "С 55.45'00\"");
            sawLatitude = true;
        }
        if (!r.isCalculated && r.Offset == static_cast<int32_t>(offsetof(zpUniPacket, HeightCorrected)) &&
            r.OutFormat == sfNormal) {
            // Indexed by the entry's accuracy. Accuracy 0 prints the value in full, 1 keeps two
            // decimals, 2 keeps one, and 3 and 4 keep none.
            const char* expected[] = {"1234,5678", "1234,57", "1234,6", "1235", "1235"};
            EXPECT_EQ(text, expected[r.Accuracy]);
            // The simple value keeps the dot and the full value, whatever the display separator
            // is.
            EXPECT_EQ(c().GetPuniFieldAsSimpleVal(p, i), "1234.5678");
            sawFloat = true;
        }
        if (!r.isCalculated && r.Offset == static_cast<int32_t>(offsetof(zpUniPacket, SatCount))) {
            EXPECT_EQ(text, "9");
            sawInteger = true;
        }
    }
    SetDecimalSeparator(separator);
    EXPECT_TRUE(sawLatitude);
    EXPECT_TRUE(sawFloat);
    EXPECT_TRUE(sawInteger);
    // An index one past the end gives an empty string, and -1 gives zero.
    EXPECT_EQ(c().GetPuniFieldAsString(p, f.Count()), "");
    EXPECT_EQ(c().GetPuniFieldAsDouble(p, -1), 0);
}

}  // namespace
}  // namespace qm::test
