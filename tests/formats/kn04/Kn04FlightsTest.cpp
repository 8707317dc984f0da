// The upper-air message of generated soundings flown through the collector: reviewed golden files, and
// every message passes the structural checker against its level table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kn04TestSupport.h"
#include "meteocore/formats/FormatController.h"
#include "tests/formats/products/ProductFlights.h"

namespace qm::test {
namespace {

class Kn04FlightsTest : public ::testing::TestWithParam<TProductFlightCase> {};

TEST_P(Kn04FlightsTest, MessageMatchesItsGoldenFileAndPassesTheChecker) {
    const TProductFlightCase& fc = GetParam();
    CollectedFlight f(fc);
    if (HasFatalFailure()) return;
    const TKn04Settings s = TKn04Settings::Read(&f.options());

    TMakeTelegrammParams whole;
    std::vector<uint8_t> message;
    ASSERT_TRUE(Kn04ExportToStream(&f.mdr(), message, whole, s));
    ExpectGolden(fc.name + ".KN04", message);
    const std::filesystem::path file = f.dir() / (fc.name + ".KN04");
    const std::filesystem::path dump = f.dir() / (fc.name + ".levels.json");
    WriteString(file, std::string(message.begin(), message.end()));
    WriteLevelDump(dump, f.mdr(), s);
    RunTempChecker(file, dump);

    // The message made during the ascent is its first two parts exactly.
    TMakeTelegrammParams partial;
    partial.isOnlyBelow100hpaTelegramms = true;
    std::vector<uint8_t> firstHalf;
    ASSERT_TRUE(Kn04ExportToStream(&f.mdr(), firstHalf, partial, s));
    const std::string text(message.begin(), message.end());
    const std::string head(firstHalf.begin(), firstHalf.end());
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_EQ(head.find("TTCC"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Flights, Kn04FlightsTest, ::testing::ValuesIn(ProductFlightCases()),
                         [](const auto& flightCase) { return flightCase.param.name; });

}  // namespace
}  // namespace qm::test
