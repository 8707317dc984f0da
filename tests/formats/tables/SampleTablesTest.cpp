// TXT and RAW TXT: the lines of a hand-made ascent, the RAW TXT value of each kind of catalogue field, and
// the column counts.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TablesTestSupport.h"
#include "meteocore/formats/SampleTables.h"
#include "meteocore/sounding/collector/MeteoDataCollector.h"

namespace qm::test {
namespace {

class SampleTablesTest : public TableSounding {};

TEST_F(SampleTablesTest, TxtHasTheHeaderTheGroundLineAndALinePerSample) {
    MakeAscent();
    // A calm wind and a wind from the north.
    rec.mdr().Data[1].Vwind = 0.4;
    rec.mdr().Data[1].VaRad = 1.0;
    rec.mdr().Data[2].Vwind = 5.2;
    rec.mdr().Data[2].VaRad = 0.003;
    const std::vector<std::string> lines = MakeSampleTableLines(rec.mdr(), Settings());
    ASSERT_EQ(lines.size(), 7u + 795u);
    const std::vector<std::string> head = {
        "ТАБЛИЦА РЕЗУЛЬТАТОВ ЗОНДИРОВАНИЯ",
        "НАЧАЛО НАБЛЮДЕНИЙ: 05.03.2026 07:09:00",
        // Still collecting: the end is the last sample's time, 794 s after the release.
        "КОНЕЦ НАБЛЮДЕНИЙ: 05.03.2026 07:22:14",
        "СИНОПТИЧЕСКИЙ ИНДЕКС СТАНЦИИ: 27612",
        "КОД ОБЛАЧНОСТИ: 8/3 CL",
        "t\tH\tP\tT\tU\tD\tV",
        "0.000\t0.15\t995.5\t14.5\t100\t200\t2",
    };
    for (size_t i = 0; i < head.size(); ++i) EXPECT_EQ(lines[i], head[i]) << i;
    EXPECT_EQ(lines[7], fmt::format("0.000\t0.15\t{:.1f}\t14.0\t60\t270\t3", StdPressure(150)));
    EXPECT_EQ(lines[8], fmt::format("1.000\t0.17\t{:.1f}\t13.9\t60\t0\t0", StdPressure(175)));
    EXPECT_EQ(lines[9], fmt::format("2.000\t0.20\t{:.1f}\t13.7\t60\t360\t5", StdPressure(200)));
    EXPECT_EQ(lines.back(),
              "794.000\t20.00\t" + fmt::format("{:.1f}", StdPressure(20000)) + "\t-56.5\t60\t270\t23");
    for (size_t i = 6; i < lines.size(); ++i) EXPECT_EQ(SplitTabs(lines[i]).size(), 7u) << i;

    rec.mdr().FCollectStopTime = rec.mdr().FCollectStartTime + 2.0 / 24;
    EXPECT_EQ(MakeSampleTableLines(rec.mdr(), Settings())[2], "КОНЕЦ НАБЛЮДЕНИЙ: 05.03.2026 09:09:00");
}

TEST_F(SampleTablesTest, TxtOfASoundingWithoutSamplesIsTheHeaderAndTheGroundLine) {
    rec.Station(-23, 1016.4, -3.5, 80);
    const std::vector<std::string> lines = MakeSampleTableLines(rec.mdr(), Settings());
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[2], "КОНЕЦ НАБЛЮДЕНИЙ: 05.03.2026 07:09:00");
    EXPECT_EQ(lines[6], "0.000\t-0.02\t1016.4\t-3.5\t80\t0\t0");
}

TEST_F(SampleTablesTest, RawHasTheStationBlockTheColumnsAndTheLegend) {
    MakeAscent(2000);
    const int32_t samples = rec.mdr().Count();
    ASSERT_EQ(samples, 75);
    std::vector<std::string> lines;
    ASSERT_TRUE(MakeRawTableLines(rec.mdr(), Settings(), lines));
    const TUniFieldRecords fields;
    const size_t n = fields.Records.size();
    ASSERT_EQ(lines.size(), 17u + 1 + 1 + static_cast<size_t>(samples) + 1 + n + 1);
    const std::vector<std::string> head = {
        "StationSynopticIndex:\t27612",
        "StationLongitude:\t37.500000",
        "StationLatitude:\t55.750000",
        "StationHeightAboveSeaLevel:\t150.0",
        "OnGroundPressure:\t995.5",
        "OnGroundWindDirection:\t200.0",
        "OnGroundWindVelocity:\t2.0",
        "OnGroundHumidityError:\t40.0",
        "OnGroundTemperatureError:\t0.5",
        "StartYear:\t2026",
        "StartMonth:\t03",
        "StartDay:\t05",
        "StartHour:\t07",
        "StartMinute:\t09",
        "StartSecond:\t00",
        "NebulosityCode:\t8/3 CL",
        "",
    };
    for (size_t i = 0; i < head.size(); ++i) EXPECT_EQ(lines[i], head[i]) << i;

    // n + 1 names, n ground values, n + 1 values a sample.
    const std::vector<std::string> names = SplitTabs(lines[17]);
    ASSERT_EQ(names.size(), n + 1);
    EXPECT_EQ(names.front(), "Sct");
    EXPECT_EQ(names.back(), "hpth");
    const std::vector<std::string> ground = SplitTabs(lines[18]);
    ASSERT_EQ(ground.size(), n);
    for (int32_t i = 0; i < samples; ++i)
        ASSERT_EQ(SplitTabs(lines[19 + static_cast<size_t>(i)]).size(), n + 1) << i;

    auto column = [&](const std::vector<std::string>& values, const char* name) {
        return values[static_cast<size_t>(fields.IndexOf(name))];
    };
    // The ground line is sample 0 standing on the station.
    EXPECT_EQ(column(ground, "He"), "150");
    EXPECT_EQ(column(ground, "HeGP"), "150");
    EXPECT_EQ(column(ground, "prsr"), "995.5");
    EXPECT_EQ(column(ground, "tmp1"), "14.500");
    EXPECT_EQ(column(ground, "hymf"), "100.000");
    EXPECT_EQ(column(ground, "hsp"), "2.0");
    EXPECT_EQ(column(ground, "vspa"), "200.0");
    EXPECT_EQ(column(ground, "Sct"), "40000");
    const std::vector<std::string> first = SplitTabs(lines[19]);
    EXPECT_EQ(column(first, "tmp1"), "14.025");
    EXPECT_EQ(column(first, "hsp"), "3.1");
    EXPECT_EQ(first.back(), "150.0");
    EXPECT_EQ(SplitTabs(lines[19 + 74]).back(), "2000.0");

    EXPECT_EQ(lines[19 + static_cast<size_t>(samples)], "");
    EXPECT_EQ(lines[20 + static_cast<size_t>(samples)], "Sct\tВремя отсчетов");
    EXPECT_EQ(lines.back(), "hpth\tГеопотенциальная высота");

    // A precision option of the store replaces the automatic one.
    rec.options().setint("RawTxtPrec.tmp1", 1);
    rec.options().setint("RawTxtPrec.hsp", 0);
    ASSERT_TRUE(MakeRawTableLines(rec.mdr(), Settings(), lines));
    EXPECT_EQ(column(SplitTabs(lines[19]), "tmp1"), "14.0");
    EXPECT_EQ(column(SplitTabs(lines[19]), "hsp"), "3");
}

TEST_F(SampleTablesTest, RawNeedsOneSample) {
    rec.Station(150, 995.5, 14.5, 100, 2, 200);
    std::vector<std::string> lines = {"stale"};
    EXPECT_FALSE(MakeRawTableLines(rec.mdr(), Settings(), lines));
    EXPECT_TRUE(lines.empty());
    rec.Append({150, 995.5, 14.5, 60});
    EXPECT_TRUE(MakeRawTableLines(rec.mdr(), Settings(), lines));
}

TEST(RawFieldText, EveryKindOfCatalogueField) {
    zpUniPacket p = ZeroRecord<zpUniPacket>();
    p.SRC.SpecTime = 40000.25;
    p.SRC.flytime = 12.34;
    p.SRC.valTEMPradcorr = 0.123456;
    p.filtHUMpers = 61.23456;
    p.filtTEMPgrad_radc = 1.23456;
    p.Latitude = 55.123456789;
    p.VaRad = 1.5;
    p.Vwind = 7.26;
    p.Vlimit = 12.3456;
    p.HeightCorrected = 1234.6;
    p._hgp_cache_scrheight = 1234.6;
    p._hgp_cache_value = 1230.2;
    p.SatCount = 7;
    p.pdazimuth = 123.456;
    p.tunerRSSIDBM = -95.5;
    p.tunerFreq = 403500000;
    p.slowattr_id = 0;
    TUniFieldRecords fields;
    struct Case {
        const char* name;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"Sct", "40000.25"},   // shortest exact form
        {"drt", "12.3"},       // one decimal
        {"rc_t", "0.1235"},    // radiation correction by its name
        {"hymf", "61.235"},    // humidity by its name
        {"tmp1f", "1.235"},    // temperature by its name
        {"hsp", "7.3"},        // wind speed by its name
        {"lsp", "12.35"},      // two decimals
        {"He", "1235"},        // whole metres
        {"HeGP", "1230"},      // calculated: the geopotential height
        {"Lat", "55.123457"},  // six decimals
        {"vspa", "85.9"},      // radians shown in degrees
        {"pdaz", "123.5"},     // degrees with one decimal
        {"sats", "7"},         // integer
        {"tuf", "403500000"},  // integer
        {"rssdb", "-95.5"},    // declared as a 16-bit integer over a Double: read as the Double
        {"slwd", "-"},         // no slow parameter
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t i = fields.IndexOf(c.name);
        ASSERT_GE(i, 0);
        EXPECT_EQ(UniFieldRawTxtText(p, fields.Records[static_cast<size_t>(i)]), c.text);
    }
    // A set precision wins over the name.
    TUniFieldRecord hym = fields.Records[static_cast<size_t>(fields.IndexOf("hymf"))];
    hym.RawExportPrecision = 0;
    EXPECT_EQ(UniFieldRawTxtText(p, hym), "61");
    hym.RawExportPrecision = 10;
    EXPECT_EQ(UniFieldRawTxtText(p, hym), "61.2345600000");
}

}  // namespace
}  // namespace qm::test
