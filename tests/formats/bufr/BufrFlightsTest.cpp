// The binary messages of the generated flights, decoded by ecCodes and wreport and compared with the level
// table and the samples, for each level source and the high-resolution message; and a seven-hour ascent
// whose late flight times no longer fit their field.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BufrTestSupport.h"
#include "tests/formats/products/ProductFlights.h"

namespace qm::test {
namespace {

const std::vector<std::string> kTempDescriptors = {"301128", "007007", "002102", "201133",
                                                   "025065", "025066", "201000", "309052"};

struct Variant {
    const char* name;
    int64_t tableType;
    bool highRes;
    const char* mode;
};
constexpr Variant kVariants[] = {{"table", bufrLevelTable, false, "table"},
                                 {"all", bufrAllData, false, "mixed"},
                                 {"decimated", bufrDecimated, false, "mixed"},
                                 {"highres", bufrLevelTable, true, "samples"}};

// Makes each message of the flight and has the checker decode it.
void CheckFlightMessages(CollectedFlight& f, const std::string& name, bool mobile) {
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(name + " " + v.name);
        TBufrSettings s = TBufrSettings::Read(&f.options());
        s.countersFile = f.dir() / (std::string("counters-") + v.name + ".ini");
        s.tableType = v.tableType;
        s.skipTimeStep = 30;
        s.expMobileId = mobile;
        std::vector<uint8_t> bytes;
        TBufrConstructor c(s);
        ASSERT_TRUE(c.MakeBufr(f.mdr(), bytes, TMakeTelegrammParams{}, v.highRes));
        const std::filesystem::path msg = f.dir() / (name + "-" + v.name + ".bin");
        const std::filesystem::path expect = f.dir() / (name + "-" + v.name + ".json");
        WriteBytes(msg, bytes);
        TBufrExpectation e;
        e.mode = v.mode;
        e.updateSequence = 0;
        e.masterVersion = v.highRes ? 31 : 27;
        e.descriptors = v.highRes ? std::vector<std::string>{"309057"} : kTempDescriptors;
        WriteBufrExpectation(expect, f.mdr(), s, e);
        RunBufrChecker(msg, expect);
    }
}

class BufrFlightsTest : public ::testing::TestWithParam<TProductFlightCase> {};

TEST_P(BufrFlightsTest, EveryMessageDecodesToTheLevelsAndSamples) {
    const TProductFlightCase& fc = GetParam();
    CollectedFlight f(fc);
    CheckFlightMessages(f, fc.name, fc.name == "ship");
}

INSTANTIATE_TEST_SUITE_P(Flights, BufrFlightsTest, ::testing::ValuesIn(ProductFlightCases()),
                         [](const ::testing::TestParamInfo<TProductFlightCase>& i) { return i.param.name; });

// An ascent of over seven hours: the plain flight with its clock slowed 9.5 times, so flight times past
// 24 574 s, which no longer fit their field, must decode as missing.
TEST(BufrLongFlight, SevenHourAscentWritesLateFlightTimesAsMissing) {
    TProductFlightCase fc = ProductFlightCases().front();
    fc.name = "bufr_seven_hours";
    fc.adjust = [](TMeteoDataRecords& mdr) {
        for (zpUniPacket& p : mdr.Data) p.SRC.flytime = p.SRC.flytime * 9.5;
    };
    CollectedFlight f(fc);
    {
        TMeteoDataRecordsLock lock(f.mdr());
        const int32_t n = f.mdr().GetUpCount(false);
        ASSERT_GT(n, 0);
        const double top = f.mdr().Data[static_cast<size_t>(n - 1)].SRC.flytime;  // packed: read by value
        ASSERT_GT(top, 24575.0) << "the ascent is too short";
    }
    CheckFlightMessages(f, fc.name, false);
}

}  // namespace
}  // namespace qm::test
