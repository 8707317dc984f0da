// Tests of the table text helpers: encodings, line and field splitting, fixed formatting, header matching.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "meteocore/sounding/windtables/WindTableText.h"

namespace qm {
namespace {

// Copies each char into a byte, so the raw encoded test strings reach the decoder unchanged.
std::vector<uint8_t> Bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

// The decoder turns raw file bytes into UTF-8 text. A byte order mark is dropped, text that is
// already UTF-8 or ASCII passes through, and no bytes give empty text.
TEST(WindTableText, DecodesTheEncodingsTableFilesComeIn) {
    struct Case {
        std::string bytes;
        const char* text;
        const char* what;
    };
    for (const Case& c : {
             Case{"\xC2\xFB\xF1\xEE\xF2\xE0\t45\xB1\x32\x32,5\xB0", "Высота\t45±22,5°", "Windows-1251"},
             {"Высота\t45±22.5°", "Высота\t45±22.5°", "UTF-8"},
             {"\xEF\xBB\xBFВысота", "Высота", "UTF-8 with a byte order mark"},
             {std::string("\xFF\xFE\x12\x04\x4B\x04\x09\x00\x31\x00", 10), "Вы\t1",
              "UTF-16LE with a byte order mark"},
             {"plain\t1.5", "plain\t1.5", "ASCII"},
             {"", "", "nothing"},
         }) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DecodeWindTableText(Bytes(c.bytes)), c.text);
    }
}

// CRLF, LF and a lone CR each end a line. Runs of tabs make no empty fields, a final line break
// adds no row, a blank line in between keeps an empty row, and empty text gives no rows.
TEST(WindTableText, SplitsLinesAndSkipsEmptyFields) {
    using Rows = std::vector<std::vector<std::string>>;
    struct Case {
        const char* text;
        Rows rows;
    };
    for (const Case& c : {
             Case{"a\tb\r\nc\r\n", Rows{{"a", "b"}, {"c"}}},
             {"a\tb\nc", Rows{{"a", "b"}, {"c"}}},
             {"a\rb\r", Rows{{"a"}, {"b"}}},
             {"\t\ta\t\t\tb\t", Rows{{"a", "b"}}},
             {"a\n\nb\n", Rows{{"a"}, {}, {"b"}}},
             {"a\n\r\nb", Rows{{"a"}, {}, {"b"}}},
             {"", Rows{}},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SplitWindTableText(c.text), c.rows);
    }
}

// Fields are joined by tabs, and every row, the last included, ends with CRLF after encoding.
TEST(WindTableText, EncodesRowsInWindows1251WithCrLf) {
    EXPECT_EQ(EncodeWindTableText({{"Высота", "1,5"}, {"°"}}), "\xC2\xFB\xF1\xEE\xF2\xE0\t1,5\r\n\xB0\r\n");
}

// Ties round away from zero (22.5 to 23, -22.5 to -23, 11.25 to 11.3). A negative value that
// rounds to zero prints with no sign, and 1e20 prints in full digits.
TEST(WindTableText, FixedTextRoundsTiesAwayFromZero) {
    struct Case {
        double v;
        int decimals;
        char sep;
        const char* text;
    };
    for (const Case c : {Case{22.5, 0, ',', "23"},
                         {-22.5, 0, ',', "-23"},
                         {11.25, 1, ',', "11,3"},
                         {11.25, 1, '.', "11.3"},
                         {45, 1, ',', "45,0"},
                         {-0.4, 0, ',', "0"},
                         {-0.0, 1, ',', "0,0"},
                         {20000, 0, ',', "20000"},
                         {1e20, 0, ',', "100000000000000000000"}}) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(FormatFixedHalfAway(c.v, c.decimals, c.sep), c.text);
    }
}

// Headers compare as text with surrounding spaces trimmed and ',' and '.' taken as equal; "1000"
// and "1000,0" differ because they are not compared as numbers.
TEST(WindTableText, HeadersMatchUnderEitherSeparator) {
    EXPECT_TRUE(SameWindTableHeader("45±22,5°", "45±22.5°"));
    EXPECT_TRUE(SameWindTableHeader("1000", " 1000 "));
    EXPECT_FALSE(SameWindTableHeader("45±22,5°", "45±20,0°"));
    EXPECT_FALSE(SameWindTableHeader("1000", "1000,0"));
}

// The header lambda expects "h<col>.<row>". In the first call "x" does not convert, so its cell
// keeps 9 while "4,5" is read. Any field in row 3 or column 3 of a 3 x 3 table reports
// kWindTableTooMuchData.
TEST(WindTableText, ReaderStopsAtTheFirstCellOutsideTheTable) {
    const auto header = [](int32_t col, int32_t row) {
        return "h" + std::to_string(col) + "." + std::to_string(row);
    };
    std::vector<std::vector<double>> values(2, std::vector<double>(2, 9));
    // A row past the table with no fields is no cell at all.
    EXPECT_EQ(ReadWindTableText({{"h0.0", "h1.0", "h2.0"}, {"h0.1", "1", "2"}, {"h0.2", "x", "4,5"}, {}}, 3,
                                3, header, values),
              std::nullopt);
    EXPECT_EQ(values, (std::vector<std::vector<double>>{{1, 2}, {9, 4.5}}));
    EXPECT_EQ(ReadWindTableText({{"h0.0"}, {}, {}, {"h0.3"}}, 3, 3, header, values),
              std::optional<std::string>(kWindTableTooMuchData));
    EXPECT_EQ(ReadWindTableText({{"h0.0", "h1.0", "h2.0", "h3.0"}}, 3, 3, header, values),
              std::optional<std::string>(kWindTableTooMuchData));
}

}  // namespace
}  // namespace qm
