// TAE-03 and TAE-16: row and block layouts on hand-made rows, and whole tables of a hand-made ascent.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TablesTestSupport.h"
#include "meteocore/formats/LevelTable.h"
#include "meteocore/formats/ResultTables.h"
#include "meteocore/sounding/math/Mathematics.h"
#include "meteocore/sounding/records/MeteoDataRecordsAttributes.h"

namespace qm::test {
namespace {

TAE3EXPREcord Row(std::string s, double H, double P, double T, double U, double D, double V, double TD,
                  double TG, uint32_t flg) {
    TAE3EXPREcord r;
    r.s = std::move(s);
    r.H = H;
    r.P = P;
    r.T = T;
    r.U = U;
    r.D = D;
    r.V = V;
    r.TD = TD;
    r.TG = TG;
    r.flg = flg;
    return r;
}

// kPoint is the base row that the other cases change one field at a time.
const TAE3EXPREcord kPoint = Row("3", 1234, 877.26, 6.43, 62.5, 271.4, 7.6, 3.21, -0.65, kLevelTemperature);

// Worked values for kPoint: H 1234 m is shown as 1.234 km, P 877.26 as 877.3 at one decimal, U
// 62.5 as 62 (half to even), D 271.4 as 271, V 7.6 as 8 and TD 3.21 as 3.2.
TEST(Tae03Row, ColumnsWidthsAndRounding) {
    struct Case {
        const char* what;
        TAE3EXPREcord row;
        int acc;
        bool grad;
        std::string line;
    };
    auto with = [](auto change) {
        TAE3EXPREcord r = kPoint;
        change(r);
        return r;
    };
    const std::vector<Case> cases = {
        {"point with gradient", kPoint, 1, true,
         std::string("   3      ") + " 1.234  " + " 877.3 " + "   6.4 " + "  " + " 62" + "   " + "-0.65" +
             "  " + " 271" + "   " + "   8" + "  " + "   3.2"},
        {"no gradient column", kPoint, 1, false,
         std::string("   3      ") + " 1.234  " + " 877.3 " + "   6.4 " + "  " + " 62" + "   " + " 271" +
             "   " + "   8" + "  " + "   3.2"},
        {"row without gradient", with([](auto& r) { r.TG = kLevelNoGradient; }), 1, true,
         std::string("   3      ") + " 1.234  " + " 877.3 " + "   6.4 " + "  " + " 62" + "   " + "     " +
             "  " + " 271" + "   " + "   8" + "  " + "   3.2"},
        {"three pressure decimals", with([](auto& r) { r.P = 877.256; }), 3, false,
         std::string("   3      ") + " 1.234  " + " 877.256 " + "   6.4 " + "  " + " 62" + "   " + " 271" +
             "   " + "   8" + "  " + "   3.2"},
        {"halves of humidity to even, negative temperature", with([](auto& r) {
             // U 63.5 rounds up to 64, while kPoint's 62.5 rounds down to 62: halves go to the
             // even neighbour.
             r.U = 63.5;
             r.T = -12.04;
         }),
         1, false,
         std::string("   3      ") + " 1.234  " + " 877.3 " + " -12.0 " + "  " + " 64" + "   " + " 271" +
             "   " + "   8" + "  " + "   3.2"},
        {"calm wind has direction 0", with([](auto& r) {
             // A speed of 0.4 rounds to 0, and a calm wind prints direction 0 whatever D holds.
             r.V = 0.4;
             r.D = 123;
         }),
         1, false,
         std::string("   3      ") + " 1.234  " + " 877.3 " + "   6.4 " + "  " + " 62" + "   " + "   0" +
             "   " + "   0" + "  " + "   3.2"},
        {"wind from the north has direction 360", with([](auto& r) {
             // With a non-zero speed, a direction that rounds to 0 prints as 360.
             r.V = 5.2;
             r.D = 0.3;
         }),
         1, false,
         std::string("   3      ") + " 1.234  " + " 877.3 " + "   6.4 " + "  " + " 62" + "   " + " 360" +
             "   " + "   5" + "  " + "   3.2"},
        {"level below sea level shown at 500 m",
         Row("TUVD", -23, 1016.4, 11.2, 80, 90, 3, 1.9, kLevelNoGradient, kLevelSurfaceKind), 1, false,
         std::string("   TUVD   ") + " 0.500  " + "1016.4 " + "  11.2 " + "  " + " 80" + "   " + "  90" +
             "   " + "   3" + "  " + "   1.9"},
        {"extrapolated 1000 hPa row: its own height, nothing after the pressure",
         Row("ИП", -35.2, 1000, kLevelNoTemperature, 80, 90, 3, 1.9, kLevelNoGradient, kLevelStandard | 1), 2,
         true, std::string("   ИП     ") + "-0.035  " + "1000.00 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Tae03RowLine(c.row, c.acc, c.grad), c.line);
    }
}

// Tae16Row gives heights in metres, pressure and temperature to one decimal, and a fixed width of
// kTae16ColumnWidth characters.
TEST(Tae16Row, ThirtySevenCharactersOrDashesForTheExtrapolatedRow) {
    EXPECT_EQ(Tae16Row(kPoint, 0),
              std::string("  1234") + "  877.3 " + "  6.4 " + " 62" + "  3.2 " + "271" + " " + "  8" + " ");
    EXPECT_EQ(TextWidth(Tae16Row(kPoint, 0)), kTae16ColumnWidth);
    // A ground-layer row counts its height from the station.
    EXPECT_EQ(Tae16Row(kPoint, 1134).substr(0, 6), "   100");
    const TAE3EXPREcord below =
        Row("1", 42.7, 1000, kLevelNoTemperature, 80, 90, 3, 1.9, 0, kLevelStandard | 1);
    // The row without temperature keeps its height (42.7 rounds to 43) and pressure, and shows
    // dashes for the rest at full width.
    EXPECT_EQ(Tae16Row(below, 0), std::string("    43") + " 1000.0 " + " -      -    -   -   - ");
    EXPECT_EQ(TextWidth(Tae16Row(below, 0)), kTae16ColumnWidth);
}

// Right entries are appended to left lines of the same index. When the right list is non-empty and
// at least as long as the left, a blank of column width ends the block. Right entries past the
// left list are padded by one blank column.
TEST(Tae16Block, RightEntriesGoBesideTheLeftOnesAndLongerRightColumnsStartWithBlanks) {
    const std::string blank(kTae16ColumnWidth, ' ');
    struct Case {
        const char* what;
        std::vector<std::string> left, right, lines;
    };
    const std::vector<Case> cases = {
        {"both empty", {}, {}, {}},
        {"left only", {"L0", "L1"}, {}, {"L0", "L1"}},
        {"left longer", {"L0", "L1", "L2"}, {"R0"}, {"L0R0", "L1", "L2"}},
        {"one each: a blank line follows", {"L0"}, {"R0"}, {"L0R0", blank}},
        {"right longer", {"L0"}, {"R0", "R1", "R2"}, {"L0R0", blank + "R1", blank + "R2", blank}},
        {"right only", {}, {"R0"}, {blank + "R0", blank}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Tae16Block(c.left, c.right), c.lines);
    }
}

class ResultTablesTest : public TableSounding {
  protected:
    std::vector<std::string> Tae03() {
        std::vector<std::string> lines;
        EXPECT_TRUE(MakeTae03Lines(rec.mdr(), Settings(), lines));
        return lines;
    }
    // digits picks numeric level labels instead of letter labels, matching "tae3.fmt".
    TAE3EXPREcords Table(bool digits) {
        TAE3EXPREcords t;
        EXPECT_TRUE(BuildLevelTable(rec.mdr(), t, digits, Settings().levels));
        return t;
    }
    // The row lines of a TAE-03 table after its header.
    static std::vector<std::string> Rows(const std::vector<std::string>& lines, size_t header) {
        return {lines.begin() + static_cast<std::ptrdiff_t>(std::min(header, lines.size())), lines.end()};
    }
};

// 74 dashes, the width of the digit headers' rule lines.
const std::string kRule(74, '-');

TEST_F(ResultTablesTest, Tae03WithDigitLabelsHasTheDecoratedHeaderAndOneLinePerLevel) {
    rec.options().setint("tae3.fmt", 1);
    MakeAscent();
    const std::vector<std::string> lines = Tae03();
    const std::vector<std::string> header = {
        "               ТАБЛИЦА РЕЗУЛЬТАТОВ ЗОНДИРОВАНИЯ ТАЭ-3",
        "                       Станция Долгопрудный",
        "                       Широта: 55° 45' 00'' С",
        "                       Долгота: 37° 30' 00'' В",
        "                       Дата: 05.03.2026",
        "                       Время: 07-09",
        "                       Код Облачности: 8/3 CL",
        "                       Средняя скорость подъема: 1500 м/мин",
        "                       Радиозонд: 90",
        kRule,
        "  Шифр      H       P        T     U      Y      D       V      TD     ",
        " уровня    км      гПа      °C     %   °C/100м  °C      м/с     °C     ",
        kRule,
    };
    ASSERT_GE(lines.size(), header.size());
    for (size_t i = 0; i < header.size(); ++i) EXPECT_EQ(lines[i], header[i]) << i;

    // Each level of the table gives exactly one line after the header, so the row and level counts
    // must match.
    const TAE3EXPREcords t = Table(true);
    const std::vector<std::string> rows = Rows(lines, header.size());
    ASSERT_EQ(rows.size(), t.Data.size());
    // The extrapolated 1000 hPa row lies below the station and comes first, cut after its pressure.
    EXPECT_EQ(rows[0].substr(0, 14), "   1       0.1");
    EXPECT_EQ(rows[0].substr(18), "1000.0 ");
    EXPECT_EQ(TextWidth(rows[0]), 25u);
    // The surface: station values, saturated air (no depression), no gradient.
    EXPECT_EQ(rows[1], std::string("   0      ") + " 0.150  " + " 995.5 " + "  14.5 " + "  " + "100" + "   " +
                           "     " + "  " + " 200" + "   " + "   2" + "  " + "   0.0");
    // Every other line keeps the columns: 66 characters, the label column, digit labels only.
    for (size_t i = 1; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i]);
        EXPECT_EQ(TextWidth(rows[i]), 66u);
        EXPECT_EQ(rows[i].substr(0, 3), "   ");
        EXPECT_EQ(t.Data[i].s.find_first_not_of("0123456789"), std::string::npos);
        EXPECT_EQ(rows[i].substr(3, 7), AlignLeft(t.Data[i].s, 7));
    }
    EXPECT_EQ(rows.back().substr(0, 10), "   34     ");
}

TEST_F(ResultTablesTest, Tae03WithLetterLabelsHasTheUpperCaseHeader) {
    MakeAscent();
    // The surface errors below come from these ready values minus the surface's 14.5 °C and 100 %:
    // 14.8 - 14.5 = 0.3 and 97 - 100 = -3.
    rec.mdr().AttrSet_VAR_Float(kAttReadyTemp, 14.8);
    rec.mdr().AttrSet_VAR_Float(kAttReadyHumi, 97);
    const std::vector<std::string> lines = Tae03();
    const std::vector<std::string> header = {
        "ТАБЛИЦА РЕЗУЛЬТАТОВ ЗОНДИРОВАНИЯ ТАЭ-3",
        "НАЧАЛО НАБЛЮДЕНИЙ : 05.03.2026 07:09",
        // The collection still runs: the end is the last sample's time (794 s after the release).
        "КОНЕЦ НАБЛЮДЕНИЙ : 05.03.2026 07:22",
        "ВЫСОТА СОЛНЦА : " + std::to_string(static_cast<int>(RoundHalfEven(rec.mdr().GetSunAngleGrad()))) +
            " ГРАД.",
        "СИНОПТИЧЕСКИЙ ИНДЕКС СТАНЦИИ : 27612",
        "КОД ОБЛАЧНОСТИ : 8/3 CL",
        "ПРИЗЕМНАЯ ОШИБКА ТЕМПЕРАТУРЫ : 0.3 ГРАД.",
        "ПРИЗЕМНАЯ ОШИБКА ВЛАЖНОСТИ   : -3 %",
        "            H       P        T     U      Y      D       V      TD",
    };
    ASSERT_GE(lines.size(), header.size());
    for (size_t i = 0; i < header.size(); ++i) EXPECT_EQ(lines[i], header[i]) << i;
    const std::vector<std::string> rows = Rows(lines, header.size());
    ASSERT_EQ(rows.size(), Table(false).Data.size());
    // The first row, the surface and the last row carry letter labels, padded to the same
    // 10-character label column as digit labels.
    EXPECT_TRUE(StartsWith(rows[0], "   ИП     ")) << rows[0];
    EXPECT_TRUE(StartsWith(rows[1], "   TUVD   ")) << rows[1];
    EXPECT_TRUE(StartsWith(rows.back(), "   TUDV   ")) << rows.back();
    // Fixed heights carry no letter label.
    EXPECT_NE(std::find_if(
                  rows.begin(), rows.end(),
                  [](const std::string& l) { return l.substr(0, 18) == std::string(11, ' ') + "0.200  "; }),
              rows.end());

    // A finished collection ends at its stop time.
    rec.mdr().FCollectStopTime = rec.mdr().FCollectStartTime + 1.5 / 24;
    EXPECT_EQ(Tae03()[2], "КОНЕЦ НАБЛЮДЕНИЙ : 05.03.2026 08:39");
}

// A higher pressure accuracy widens the P column by each extra decimal. Dropping the gradient
// removes a 7-character column. So 66 becomes 68 at acc 3, and 59 without the gradient.
TEST_F(ResultTablesTest, Tae03PressureDecimalsAndGradientColumnChangeHeaderAndRows) {
    MakeAscent();
    struct Case {
        int acc;
        bool grad;
        std::string columns;  // the letter header's column line
        size_t width;         // of every row line but the extrapolated one
    };
    const std::vector<Case> cases = {
        {1, true, "            H       P        T     U      Y      D       V      TD", 66},
        {3, true, "            H       P          T     U      Y      D       V      TD", 68},
        {1, false, "            H       P        T     U      D       V      TD", 59},
        {2, false, "            H       P         T     U      D       V      TD", 60},
    };
    for (const Case& c : cases) {
        // acc*10+grad labels each case, for example 31 for accuracy 3 with the gradient.
        SCOPED_TRACE(c.acc * 10 + c.grad);
        rec.options().setint("tae3.acc.p", c.acc);
        rec.options().setBoolean("tae.tae3_usegrad", c.grad);
        const std::vector<std::string> lines = Tae03();
        ASSERT_GT(lines.size(), 10u);
        EXPECT_EQ(lines[8], c.columns);
        for (size_t i = 10; i < lines.size(); ++i) EXPECT_EQ(TextWidth(lines[i]), c.width) << lines[i];
    }
    // The digit header's two column lines widen by the same blanks.
    rec.options().setint("tae3.fmt", 1);
    rec.options().setint("tae3.acc.p", 3);
    rec.options().setBoolean("tae.tae3_usegrad", false);
    const std::vector<std::string> lines = Tae03();
    ASSERT_GT(lines.size(), 12u);
    EXPECT_EQ(lines[10], "  Шифр      H       P          T     U      D       V      TD     ");
    EXPECT_EQ(lines[11], " уровня    км      гПа        °C     %     °C      м/с     °C     ");
}

TEST_F(ResultTablesTest, MeanAscentRateIsZeroWhenTheSamplesShareOneTime) {
    rec.options().setint("tae3.fmt", 1);
    MakeAscent(2000);
    // Every sample gets the same time, so the elapsed time is zero. The rate is reported as 0
    // rather than divided by zero.
    for (zpUniPacket& p : rec.mdr().Data) p.SRC.SpecTime = 40000;
    EXPECT_EQ(MeanAscentRate(rec.mdr()), 0);
    EXPECT_EQ(Tae03()[7], "                       Средняя скорость подъема: 0 м/мин");
}

// A loaded file may hold a longer cloud code than the workstation types: both headers show 16 characters,
// cut between characters, not inside one.
TEST_F(ResultTablesTest, CloudCodeIsCutToSixteenCharacters) {
    MakeAscent(2000);
    rec.mdr().Overcast = "ОБЛАЧНОСТЬ 8/3 CL СЛОИСТЫЕ";
    EXPECT_EQ(Tae03()[5], "КОД ОБЛАЧНОСТИ : ОБЛАЧНОСТЬ 8/3 C");
    rec.options().setint("tae3.fmt", 1);
    EXPECT_EQ(Tae03()[6], "                       Код Облачности: ОБЛАЧНОСТЬ 8/3 C");
}

TEST_F(ResultTablesTest, Tae16ColumnsSectionsAndSecondaryWinds) {
    MakeAscent();
    // A tropopause, a maximum wind and a secondary wind are added so that every section has a row.
    rec.AddPoint(0, 435, sptTropopause);
    rec.AddPoint(2, 400, sptWindMW);
    rec.AddPoint(2, 600, sptWindNW);
    auto make = [&] {
        std::vector<std::string> lines;
        EXPECT_TRUE(MakeTae16Lines(rec.mdr(), Settings(), lines));
        return lines;
    };
    const std::vector<std::string> lines = make();
    const std::vector<std::string> header = {
        "               ТАБЛИЦА РЕЗУЛЬТАТОВ ЗОНДИРОВАНИЯ ТАЭ-16",
        "                       Станция Долгопрудный",
        "                       Широта: 55° 45' 00'' С",
        "                       Долгота: 37° 30' 00'' В",
        "                       Дата: 05.03.2026",
        "                       Время: 07-09",
        "                       Код Облачности: 8/3 CL",
        "                       Средняя скорость подъема: 1500 м/мин",
        "                       Радиозонд: 90",
        kRule,
        "    H      P     T   U   Td   D    V     H      P     T   U   Td   D    V ",
        "    м     гПа   °C   %   °C  град м/с    м     гПа   °C   %   °C  град м/с",
        kRule,
        "Стандартные изобарические поверхности           Стандартные высоты       ",
    };
    ASSERT_GT(lines.size(), header.size());
    for (size_t i = 0; i < header.size(); ++i) EXPECT_EQ(lines[i], header[i]) << i;

    const TAE3EXPREcords t = Table(true);
    auto count = [&t](uint32_t bit) {
        return static_cast<size_t>(
            std::count_if(t.Data.begin(), t.Data.end(), [bit](auto& r) { return (r.flg & bit) != 0; }));
    };
    // Standard surfaces, a blank, the ground-layer title and rows, a blank: longer than the fixed heights.
    const size_t left = count(kLevelStandard) + 2 + t.GlayData.size() + 1;
    ASSERT_GT(left, count(kLevelFixedHeight) + 1);
    const auto points = std::find(lines.begin(), lines.end(),
                                  "        Особые точки температуры                Особые точки ветра ");
    ASSERT_NE(points, lines.end());
    const std::vector<std::string> block(lines.begin() + static_cast<std::ptrdiff_t>(header.size()), points);
    ASSERT_EQ(block.size(), left);
    // Lines paired with a fixed height are two 37-character columns, 74 in all. The lines after
    // that carry only the left column.
    for (size_t i = 0; i < block.size(); ++i)
        EXPECT_EQ(TextWidth(block[i]), i < count(kLevelFixedHeight) ? 74u : 37u) << i << ": " << block[i];
    // The extrapolated 1000 hPa surface with dashes beside the first fixed height.
    EXPECT_EQ(block[0].substr(14, 23), " -      -    -   -   - ");
    // The ground-layer title follows the standard surfaces and their blank line.
    const size_t glay = count(kLevelStandard) + 1;
    EXPECT_TRUE(StartsWith(block[glay], "    Приземный слой над уровнем земли ")) << block[glay];
    // Heights above the station: 100 m first.
    EXPECT_EQ(block[glay + 1].substr(0, 6), "   100");

    const auto tropo = std::find(lines.begin(), lines.end(),
                                 "             Тропопауза                         Максимальный ветер       ");
    ASSERT_NE(tropo, lines.end());
    const TAE3EXPREcord* trop = nullptr;
    const TAE3EXPREcord* maxw = nullptr;
    const TAE3EXPREcord* secw = nullptr;
    // If several rows carry a flag, the last one found is kept for the expected output.
    for (const TAE3EXPREcord& r : t.Data) {
        if ((r.flg & kLevelTropopause) != 0) trop = &r;
        if ((r.flg & kLevelMaxWind) != 0) maxw = &r;
        if ((r.flg & kLevelSecondaryWind) != 0) secw = &r;
    }
    ASSERT_TRUE(trop && maxw && secw);
    const std::string blank(37, ' ');
    EXPECT_EQ(std::vector<std::string>(tropo + 1, lines.end()),
              (std::vector<std::string>{Tae16Row(*trop, 0) + Tae16Row(*maxw, 0), blank}));

    // "tae16.output_nv" adds a section for the secondary wind after the tropopause and maximum
    // wind line.
    rec.options().setBoolean("tae16.output_nv", true);
    const std::vector<std::string> withSecondary = make();
    const auto tropo2 = std::find(withSecondary.begin(), withSecondary.end(), *tropo);
    ASSERT_NE(tropo2, withSecondary.end());
    EXPECT_EQ(std::vector<std::string>(tropo2 + 1, withSecondary.end()),
              (std::vector<std::string>{Tae16Row(*trop, 0) + Tae16Row(*maxw, 0), blank,
                                        blank + "            Наибольший ветер        ",
                                        blank + Tae16Row(*secw, 0), blank}));
}

// A sounding of four samples is too short. Both builders return false and clear the caller's stale
// lines.
TEST_F(ResultTablesTest, FourSamplesMakeNoTable) {
    rec.Station(150, 995.5, 14.5, 100, 2, 200);
    rec.Append(StandardAscent(150, 225, 25));
    ASSERT_EQ(rec.mdr().Count(), 4);
    for (bool digits : {false, true}) {
        rec.options().setint("tae3.fmt", digits ? 1 : 0);
        std::vector<std::string> lines = {"stale"};
        EXPECT_FALSE(MakeTae03Lines(rec.mdr(), Settings(), lines));
        EXPECT_TRUE(lines.empty());
        lines = {"stale"};
        EXPECT_FALSE(MakeTae16Lines(rec.mdr(), Settings(), lines));
        EXPECT_TRUE(lines.empty());
    }
    // A fifth sample is enough for the TAE-03 table to be built.
    rec.Append({250, StdPressure(250), 13, 60});
    std::vector<std::string> lines;
    EXPECT_TRUE(MakeTae03Lines(rec.mdr(), Settings(), lines));
}

}  // namespace
}  // namespace qm::test
