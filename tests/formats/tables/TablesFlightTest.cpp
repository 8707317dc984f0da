// The four tables of generated soundings flown through the collector, against their golden files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "meteocore/formats/ResultTables.h"
#include "meteocore/formats/SampleTables.h"
#include "tests/formats/products/ProductFlights.h"

namespace qm::test {
namespace {

// RAW TXT of a flight runs to megabytes: its golden file holds the station block, the column and ground
// lines, every 50th sample line with the last one, and the legend, once the product has a line per sample.
std::vector<std::string> RawExcerpt(const std::vector<std::string>& lines, size_t samples) {
    constexpr size_t kHead = 19;  // the station block, an empty line, the names and the ground line
    const size_t fields = TUniFieldRecords().Records.size();
    EXPECT_EQ(lines.size(), kHead + samples + 1 + fields + 1);
    if (lines.size() != kHead + samples + 1 + fields + 1) return lines;
    std::vector<std::string> out(lines.begin(), lines.begin() + kHead);
    for (size_t i = 0; i < samples; ++i)
        if (i % 50 == 0 || i + 1 == samples) out.push_back(lines[kHead + i]);
    out.insert(out.end(), lines.begin() + static_cast<std::ptrdiff_t>(kHead + samples), lines.end());
    return out;
}

class TablesFlightTest : public ::testing::TestWithParam<TProductFlightCase> {};

TEST_P(TablesFlightTest, TablesMatchTheirGoldenFiles) {
    const TProductFlightCase& fc = GetParam();
    CollectedFlight f(fc);
    if (HasFatalFailure()) return;
    TMeteoDataRecords& mdr = f.mdr();
    TOptions& o = f.options();
    o.setstr(".info.RadioZondType", "90");
    std::vector<std::string> lines;

    for (const bool digits : {false, true}) {
        o.setint("tae3.fmt", digits ? 1 : 0);
        ASSERT_TRUE(MakeTae03Lines(mdr, TTextProductSettings::Read(&o), lines));
        ExpectGolden("tables/" + fc.name + (digits ? ".digits.TAE03" : ".TAE03"), ProductLinesToBytes(lines));
    }
    // Three pressure decimals without gradients, and the secondary maximum winds of TAE-16.
    o.setint("tae3.fmt", 0);
    o.setint("tae3.acc.p", 3);
    o.setBoolean("tae.tae3_usegrad", false);
    ASSERT_TRUE(MakeTae03Lines(mdr, TTextProductSettings::Read(&o), lines));
    ExpectGolden("tables/" + fc.name + ".p3.TAE03", ProductLinesToBytes(lines));
    o.setBoolean("tae16.output_nv", true);
    ASSERT_TRUE(MakeTae16Lines(mdr, TTextProductSettings::Read(&o), lines));
    ExpectGolden("tables/" + fc.name + ".TAE16", ProductLinesToBytes(lines));

    ExpectGolden("tables/" + fc.name + ".txt",
                 ProductLinesToBytes(MakeSampleTableLines(mdr, TTextProductSettings::Read(&o))));
    ASSERT_TRUE(MakeRawTableLines(mdr, TTextProductSettings::Read(&o), lines));
    ExpectGolden("tables/" + fc.name + ".excerpt.RAW.TXT",
                 ProductLinesToBytes(RawExcerpt(lines, static_cast<size_t>(mdr.Count()))));
}

INSTANTIATE_TEST_SUITE_P(Flights, TablesFlightTest, ::testing::ValuesIn(ProductFlightCases()),
                         [](const auto& flightCase) { return flightCase.param.name; });

}  // namespace
}  // namespace qm::test
