// Tests of locale-free number text: shortest round-trip output and tolerant parsing.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "meteocore/base/Numbers.h"

namespace qm {
namespace {

TEST(Numbers, FloatToTextTable) {
    struct Case {
        double value;
        char separator;
        const char* text;
    };
    // Whole numbers below 1e15 print in full and from 1e15 in E form; small values stay fixed down
    // to 0.00001 and switch at 1e-6; the exponent has an uppercase E with no plus sign or leading
    // zeros; the digits are the fewest that read back to the same double, so 0.1 + 0.2 needs 17;
    // -0.0 prints as "0", and NaN and infinity print in capitals.
    for (const Case& c : {
             Case{2.5, ',', "2,5"},
             {-0.001, ',', "-0,001"},
             {1e20, ',', "1E20"},
             {2.5, '.', "2.5"},
             {0.1, ',', "0,1"},
             {0.1 + 0.2, ',', "0,30000000000000004"},
             {100, ',', "100"},
             {-7, ',', "-7"},
             {1e14, ',', "100000000000000"},
             {123456789012345.0, ',', "123456789012345"},
             {1e15, ',', "1E15"},
             {1234567890123456.0, ',', "1,234567890123456E15"},
             {0.00001, ',', "0,00001"},
             {0.000001, ',', "1E-6"},
             {-1.5e-7, '.', "-1.5E-7"},
             {std::numeric_limits<double>::max(), ',', "1,7976931348623157E308"},
             {std::numeric_limits<double>::denorm_min(), ',', "5E-324"},
             {0.0, ',', "0"},
             {-0.0, ',', "0"},
             {std::numeric_limits<double>::quiet_NaN(), ',', "NAN"},
             {-std::numeric_limits<double>::infinity(), ',', "-INF"},
         }) {
        SCOPED_TRACE(c.text);
        // The separator passed here is used whatever the process-wide setting is.
        EXPECT_EQ(FloatToText(c.value, c.separator), c.text);
    }
}

TEST(Numbers, FloatTextReadsBackToTheSameDouble) {
    // A fixed seed keeps the 20000 random values the same on every run.
    std::mt19937_64 rng(20240305);
    for (int i = 0; i < 20000; ++i) {
        // Reinterpreting random 64-bit patterns as doubles reaches subnormals, extreme exponents
        // and both signs, which random real values would rarely produce.
        const double v = std::bit_cast<double>(rng());
        // Infinities and NaN are skipped because TryParseDouble rejects "inf" and "nan", as the
        // table below shows.
        if (!std::isfinite(v)) continue;
        for (const char sep : {',', '.'}) {
            const std::string text = FloatToText(v, sep);
            double back = 0;
            ASSERT_TRUE(TryParseDouble(text, back)) << text;
            // Exact equality is required: the text must carry enough digits to restore every bit.
            ASSERT_EQ(back, v) << text;
        }
    }
}

TEST(Numbers, DecimalSeparatorSetting) {
    // The default separator is a comma; the test puts it back at the end so later tests see that
    // default again.
    EXPECT_EQ(DecimalSeparator(), ',');
    EXPECT_EQ(FloatToText(0.25), "0,25");
    SetDecimalSeparator('.');
    EXPECT_EQ(FloatToText(0.25), "0.25");
    SetDecimalSeparator(',');
}

TEST(Numbers, TryParseDoubleTable) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    // Either separator is accepted but only one per number, and a number may begin or end with it;
    // outer whitespace is trimmed but inner space is refused; hex, "inf", "nan", doubled signs and
    // a bare exponent fail; "1e400" overflows and fails rather than giving infinity.
    for (const Case& c : {
             Case{"2,5", true, 2.5}, {" 2.5\t", true, 2.5}, {"-0,001", true, -0.001}, {"+3", true, 3},
             {"1E20", true, 1e20},   {"1e-3", true, 0.001}, {"1,5E3", true, 1500},    {".5", true, 0.5},
             {"5,", true, 5},        {"-0", true, 0},       {"", false, 0},           {"  ", false, 0},
             {",", false, 0},        {"1,2.3", false, 0},   {"1.2.3", false, 0},      {"1 2", false, 0},
             {"abc", false, 0},      {"12abc", false, 0},   {"inf", false, 0},        {"nan", false, 0},
             {"0x10", false, 0},     {"1e", false, 0},      {"e5", false, 0},         {"+-1", false, 0},
             {"--1", false, 0},      {"1-", false, 0},      {"1e400", false, 0},
         }) {
        SCOPED_TRACE(c.text);
        // v starts at -123 so that a success that wrote nothing would show up as a wrong value.
        double v = -123;
        EXPECT_EQ(TryParseDouble(c.text, v), c.ok);
        if (c.ok) {
            EXPECT_EQ(v, c.value);
        }
    }
}

TEST(Numbers, TryParseIntegersTable) {
    struct Case {
        const char* text;
        bool ok32;
        bool ok64;
        int64_t value;
    };
    // The 32-bit parse refuses anything outside -2147483648 to 2147483647 while the 64-bit parse
    // still takes it, and one past the 64-bit maximum fails both; leading zeros and a plus sign
    // are allowed, while a decimal point, hex and inner spaces are refused.
    for (const Case& c : {
             Case{"42", true, true, 42},
             {" -17 ", true, true, -17},
             {"+5", true, true, 5},
             {"007", true, true, 7},
             {"2147483647", true, true, 2147483647},
             {"-2147483648", true, true, -2147483648LL},
             {"2147483648", false, true, 2147483648LL},
             {"9223372036854775807", false, true, std::numeric_limits<int64_t>::max()},
             {"-9223372036854775808", false, true, std::numeric_limits<int64_t>::min()},
             {"9223372036854775808", false, false, 0},
             {"", false, false, 0},
             {"+", false, false, 0},
             {"-", false, false, 0},
             {"+-1", false, false, 0},
             {"1.0", false, false, 0},
             {"12a", false, false, 0},
             {"0x1", false, false, 0},
             {"1 2", false, false, 0},
         }) {
        SCOPED_TRACE(c.text);
        int32_t v32 = 0;
        int64_t v64 = 0;
        EXPECT_EQ(TryParseInt32(c.text, v32), c.ok32);
        EXPECT_EQ(TryParseInt64(c.text, v64), c.ok64);
        if (c.ok32) {
            EXPECT_EQ(v32, c.value);
        }
        if (c.ok64) {
            EXPECT_EQ(v64, c.value);
        }
    }
}

}  // namespace
}  // namespace qm
