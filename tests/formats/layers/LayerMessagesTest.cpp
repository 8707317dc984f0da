// The layer-wind, ground-layer, storm and METEO-11 messages of hand-built soundings, line by line, and the
// registry's procedures around them.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <locale>
#include <string>
#include <vector>

#include "meteocore/base/Cp1251.h"
#include "meteocore/base/DateTime.h"
#include "meteocore/formats/FormatController.h"
#include "meteocore/formats/LayerFormats.h"
#include "meteocore/formats/Meteo11Format.h"
#include "meteocore/formats/ProductText.h"
#include "meteocore/sounding/math/Mathematics.h"
#include "tests/formats/products/ProductsTestSupport.h"
#include "tests/support/ProcessScopes.h"

namespace qm::test {
namespace {

// Latitude and longitude in degrees of the point that DriftWithWind uses as the origin of every
// drifting track.
constexpr double kLat = 55.75;
constexpr double kLon = 37.62;

// Gives every sample a smoothed track drifting with a steady wind (m/s, blowing from `fromDeg`).
void DriftWithWind(TMeteoDataRecords& mdr, double speed, double fromDeg) {
    // The track's origin in ECEF at zero height. Each sample's east, north and up offsets are
    // rotated into ECEF and added to it.
    const TEcefPoint o = GeodeticToEcef(0, kLon, kLat);
    const double phi = kLat * kDegToRad;
    const double lam = kLon * kDegToRad;
    // Wind is reported by where it blows from, but the sonde moves the other way. For example,
    // fromDeg 270 gives towards 90°: cos is 0 and sin is 1, so the whole drift goes east at speed
    // × t.
    const double towards = (fromDeg + 180) * kDegToRad;
    for (zpUniPacket& p : mdr.Data) {
        // Time counts from the first sample, so the first sample sits straight above the origin
        // and later ones move away in proportion to their elapsed seconds.
        const double t = p.SRC.SpecTime - mdr.Data.front().SRC.SpecTime;
        const double north = speed * std::cos(towards) * t;
        const double east = speed * std::sin(towards) * t;
        const double up = p.HeightCorrected;
        // This is the local east-north-up to ECEF rotation at latitude phi and longitude lam. The
        // vertical offset is the sample's corrected height, so the track climbs with the ascent as
        // well as drifting.
        p.filtECEF_X_m = o.X - std::sin(lam) * east - std::sin(phi) * std::cos(lam) * north +
                         std::cos(phi) * std::cos(lam) * up;
        p.filtECEF_Y_m = o.Y + std::cos(lam) * east - std::sin(phi) * std::sin(lam) * north +
                         std::cos(phi) * std::sin(lam) * up;
        p.filtECEF_Z_m = o.Z + std::cos(phi) * north + std::sin(phi) * up;
    }
}

// Splits a CP1251 message into its lines without the line endings, so the tests compare whole
// lines as text.
std::vector<std::string> Lines(const std::vector<uint8_t>& bytes) {
    return Cp1251StreamLines(bytes);
}

// A sounding released 2026-03-05 11:10 (the observation term 11 h) at station 27612, 150 m high.
class LayerMessagesTest : public ::testing::Test {
  protected:
    // The station arguments are height, pressure, temperature, humidity, wind speed and wind
    // direction. The collection start time is encoded after utc_ exists, so it is read as UTC.
    LayerMessagesTest() {
        rec.mdr().FCollectStartTime = EncodeDateTime({2026, 3, 5, 11, 10, 0, 0});
        rec.options().setstr("station.synindex", "27612");
        rec.Station(150, StdPressure(150), 14, 70, 2, 200);
    }
    // The settings are read again on each call, so option changes made earlier in a test apply to
    // the next export.
    TLayerWindSettings Glay() { return TLayerWindSettings::Read(&rec.options()); }

    // This is declared before rec, so the time zone is set before the record is built and restored
    // only after the record is destroyed.
    ScopedTimeZone utc_{"UTC0"};
    ProductRecord rec;
};

TEST_F(LayerMessagesTest, LayerWindOfAFlightEndingAt10KmHasThreeLayersAndSlashesForTheRest) {
    // Samples every 50 m from 150 m to 10000 m. The top sample has none above it, so it is not yet
    // part of the ascent.
    rec.Append(StandardAscent(150, 10000, 50));
    DriftWithWind(rec.mdr(), 20, 270);
    std::vector<uint8_t> out;
    ASSERT_TRUE(LayerWindExportToStream(&rec.mdr(), out, Glay()));
    // Both lines carry the same three layers. The second gives the speed in km/h: 20 m/s × 3.6 =
    // 72.
    EXPECT_EQ(Lines(out), (std::vector<std::string>{
                              "СЛОЙ 27612 05110 12720 22720 32720 ///// ///// ///// /////=",
                              "СЛОЙ 27612 05110 12772 22772 32772 ///// ///// ///// /////=",
                          }));
    // Lines drops the line endings, so the closing sign and the CRLF are checked on the raw bytes.
    EXPECT_EQ(std::string(out.end() - 3, out.end()), "=\r\n");

    // This switches to letters instead of slashes, drops the km/h line, puts the data under its
    // own title line, adds the header line, and adds a closing line with the top height and the
    // terminate reason.
    rec.options().setBoolean(kOptLayerUseSlash, false);
    rec.options().setBoolean(kOptLayerLineKmh, false);
    rec.options().setBoolean(kOptLayerDataOnNewLine, true);
    rec.options().setBoolean(kOptLayerHeader1, true);
    rec.options().setBoolean(kOptLayerHeightAndReason, true);
    rec.mdr().AttrSet_VAR_int64("fly:TerminateReason", 1);
    out.clear();
    ASSERT_TRUE(LayerWindExportToStream(&rec.mdr(), out, Glay()));
    // 9950 is the highest ascending sample: the 10000 m sample is left out because no sample
    // follows above it.
    EXPECT_EQ(Lines(out), (std::vector<std::string>{"ZCZC", "СЛОЙ", "27612 05110 12720 22720 32720=",
                                                    "максимальная высота 9950 1="}));
}

TEST_F(LayerMessagesTest, LayerWindOfTheWorkedExampleCarriesTheKilometresPerHour) {
    rec.Append(StandardAscent(150, 2000, 50));
    // 30 m/s from 250° is 108 km/h, a three-digit speed. The expected km/h group writes it as 75
    // and 08: the direction 25 plus 50, and the speed less 100.
    DriftWithWind(rec.mdr(), 30, 250);
    rec.options().setBoolean(kOptLayerUseSlash, false);
    std::vector<uint8_t> out;
    ASSERT_TRUE(LayerWindExportToStream(&rec.mdr(), out, Glay()));
    EXPECT_EQ(Lines(out), (std::vector<std::string>{"СЛОЙ 27612 05110 12530=", "СЛОЙ 27612 05110 17508="}));
}

TEST_F(LayerMessagesTest, ProductsDoNotFollowTheProcessLocale) {
    rec.Append(StandardAscent(150, 6000, 50));
    DriftWithWind(rec.mdr(), 20, 270);
    std::vector<uint8_t> plain;
    // The reference output, made under whatever locale the process starts with.
    ASSERT_TRUE(GroundLayerExportToStream(&rec.mdr(), plain, TGroundLayerSettings{}));
    // A locale whose numbers use a decimal comma and digit groups.
    struct CommaPunct : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return ' '; }
        std::string do_grouping() const override { return "\3"; }
    };
    // std::locale::global returns the locale it replaces. The new locale takes ownership of the
    // facet allocated with new.
    const std::locale before = std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
    std::vector<uint8_t> local;
    const bool made = GroundLayerExportToStream(&rec.mdr(), local, TGroundLayerSettings{});
    // The old global locale is restored before any assertion, because a failing ASSERT returns at
    // once and would otherwise leave every later test under the comma locale.
    std::locale::global(before);
    ASSERT_TRUE(made);
    EXPECT_EQ(local, plain);
    // The pressure keeps its decimal point. Under the comma locale it would have come out as
    // 983,6.
    EXPECT_NE(std::string(plain.begin(), plain.end()).find(" 983.6 "), std::string::npos);
}

TEST_F(LayerMessagesTest, LayerWindIsRefusedWithoutLinesOrSamples) {
    // Heights 150, 200, 250, 300 and 350: five samples, which is still enough for the message.
    rec.Append(StandardAscent(150, 350, 50));  // 5 samples
    DriftWithWind(rec.mdr(), 20, 270);
    std::vector<uint8_t> out;
    EXPECT_TRUE(LayerWindExportToStream(&rec.mdr(), out, Glay()));
    // With neither the m/s line nor the km/h line enabled, there is nothing to write.
    rec.options().setBoolean(kOptLayerLineMs, false);
    rec.options().setBoolean(kOptLayerLineKmh, false);
    out.clear();
    EXPECT_FALSE(LayerWindExportToStream(&rec.mdr(), out, Glay()));
    EXPECT_TRUE(out.empty());
    // Heights 150 to 300 give four samples. That is refused even with default settings.
    ProductRecord four;
    four.Station(150, StdPressure(150), 14, 70);
    four.Append(StandardAscent(150, 300, 50));
    EXPECT_FALSE(LayerWindExportToStream(&four.mdr(), out, TLayerWindSettings{}));
    EXPECT_TRUE(out.empty());
}

// The drift is computed first from real times, so the samples still move apart; only the time
// between them becomes zero afterwards.
TEST_F(LayerMessagesTest, LayerPassedInNoTimeIsSentAsMissingNotAsADivisionByZero) {
    rec.Append(StandardAscent(150, 4000, 50));
    DriftWithWind(rec.mdr(), 20, 270);
    // A damaged clock: every sample carries the first sample's time.
    for (zpUniPacket& p : rec.mdr().Data) p.SRC.SpecTime = 40000;
    std::vector<uint8_t> out;
    ASSERT_TRUE(LayerWindExportToStream(&rec.mdr(), out, Glay()));
    // Every layer group is slashes, because no speed can be formed over a layer passed in zero
    // seconds.
    EXPECT_EQ(Lines(out).front(), "СЛОЙ 27612 05110 ///// ///// ///// ///// ///// ///// /////=");
}

TEST_F(LayerMessagesTest, GroundLayerRowsFrom100To4000MetresWithTheLastEndedByTheSign) {
    rec.Append(StandardAscent(150, 6000, 50));
    std::vector<uint8_t> out;
    // The ground-layer settings are read from the fixture's options, so the station and time
    // groups match the fixture.
    ASSERT_TRUE(GroundLayerExportToStream(&rec.mdr(), out, TGroundLayerSettings::Read(&rec.options())));
    const std::vector<std::string> lines = Lines(out);
    // The title plus one row per height from 100 m to 4000 m above the station.
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[0], "ПРИЗЕМНЫЙ СЛОЙ  27612 05111");
    EXPECT_EQ(lines[1], " 10  983.6  3 270  13.4  60  5.0");
    EXPECT_EQ(lines[10].substr(0, 4), "100 ");
    EXPECT_EQ(lines[11].substr(0, 4), "200 ");
    EXPECT_EQ(lines[12], "400  604.4  7 270 -12.0  60  5.0=");
    // Only the last row ends with "=", and the bytes end with "=" followed by CRLF.
    EXPECT_EQ(std::string(out.end() - 3, out.end()), "=\r\n");
}

TEST_F(LayerMessagesTest, GroundLayerWithoutRowsEndsItsTitleAndIsRefusedWithoutALevelTable) {
    // The header line, plus a closing line whose text comes from kOptGroundEndText.
    rec.options().setBoolean(kOptGroundHeader1, true);
    rec.options().setBoolean(kOptGroundEndLine, true);
    rec.options().setstr(kOptGroundEndText, "NNNN");
    // Released above 4000 m over the station: no row is due.
    rec.Append(StandardAscent(4200, 6000, 50));
    std::vector<uint8_t> out;
    ASSERT_TRUE(GroundLayerExportToStream(&rec.mdr(), out, TGroundLayerSettings::Read(&rec.options())));
    // With no rows, the "=" goes on the title itself, between the header and the closing line.
    EXPECT_EQ(Lines(out), (std::vector<std::string>{"ZCZC", "ПРИЗЕМНЫЙ СЛОЙ  27612 05111=", "NNNN"}));

    // Above every standard surface from the first sample on there is no level table: nothing at all.
    ProductRecord high;
    high.Station(150, StdPressure(150), 14, 70);
    high.options().setBoolean(kOptGroundHeader1, true);
    // The first sample is at 33000 m.
    high.Append(StandardAscent(33000, 33500, 50));
    out.clear();
    EXPECT_FALSE(GroundLayerExportToStream(&high.mdr(), out, TGroundLayerSettings::Read(&high.options())));
    EXPECT_TRUE(out.empty());
}

// Heights 150 m up by 50 m, a calm but for a storm wind at 5230 m (sample 97).
class StormTest : public LayerMessagesTest {
  protected:
    void Ascent(double top) {
        // Samples here are 40 m apart, in a calm of 5 m/s.
        std::vector<TProductRow> rows = StandardAscent(150, top, 40);
        for (TProductRow& r : rows) r.v = 5;
        rec.Append(rows);
    }
    // Sets the wind speed and direction of one sample after the ascent has been appended.
    void StormAt(int32_t i, double speed, double dir) {
        rec.mdr().Data[static_cast<size_t>(i)].Vwind = speed;
        rec.mdr().Data[static_cast<size_t>(i)].VaGrad = dir;
    }
    TStormSettings Settings() { return TStormSettings::Read(&rec.options()); }
};

TEST_F(StormTest, MessageCarriesTheFirstStormSampleBelowTheLimit) {
    Ascent(8000);
    // 150 + 127 × 40 = 5230 m.
    ASSERT_EQ(rec.mdr().Data[127].HeightTelegram(), 5230);
    StormAt(127, 41, 250);
    // A stronger wind at 150 + 150 × 40 = 6150 m. It is not the one the message carries.
    StormAt(150, 60, 100);
    std::vector<uint8_t> out;
    ASSERT_TRUE(StormExportToStream(&rec.mdr(), out, Settings()));
    EXPECT_EQ(Cp1251ToUtf8(std::string(out.begin(), out.end())), "ШТОРМ 27612 05113 11111 60523 62541");

    // Above the height limit nothing counts, and a stop there refuses the message.
    rec.options().setflo(kOptStormTopHeight, 5000);
    out.clear();
    EXPECT_FALSE(StormExportToStream(&rec.mdr(), out, Settings()));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(StormCanExport(&rec.mdr(), Settings(), nullptr));
}

TEST_F(StormTest, CheckLeavesTheNewest19SamplesAloneButTheMessageDoesNot) {
    Ascent(4000);
    // The checks below count back from the newest ascending sample.
    const int32_t n = rec.mdr().GetUpCount();
    // This storm is among the newest 19 samples, so StormCanExport ignores it while the message
    // still finds it.
    StormAt(n - 19, 45, 90);
    std::vector<uint8_t> out;
    EXPECT_FALSE(StormCanExport(&rec.mdr(), Settings(), nullptr));
    EXPECT_TRUE(StormExportToStream(&rec.mdr(), out, Settings()));
    // n − 20 is the newest sample that StormCanExport looks at.
    StormAt(n - 20, 45, 90);
    EXPECT_TRUE(StormCanExport(&rec.mdr(), Settings(), nullptr));
    // Switching storm messages off makes the check false even with a storm present.
    rec.options().setBoolean(kOptStormEnabled, false);
    EXPECT_FALSE(StormCanExport(&rec.mdr(), Settings(), nullptr));
}

TEST_F(StormTest, WindAtTheLimitIsNoStormAndNoStormRefusesTheMessage) {
    Ascent(4000);
    // This sample is at 1350 m. The wind must be strictly above the limit to count as a storm.
    StormAt(30, 40, 90);  // not above 40 m/s
    std::vector<uint8_t> out;
    EXPECT_FALSE(StormExportToStream(&rec.mdr(), out, Settings()));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(StormCanExport(&rec.mdr(), Settings(), nullptr));
}

// The collector as its own flight's records see it.
class FlyingOwner final : public IMeteoRecordsOwner {
  public:
    // With this owner the records count as collected in flight, with no smoothing lag.
    TDataCollectorState CollectorState() const override { return dcsFly; }
    int32_t SmoothingWindowLag() const override { return 0; }
    int32_t SplineNCW() const override { return 5; }
    void SetCollectorState(TDataCollectorState) override {}
    void ClearFlyJustEnded() override {}
};

TEST_F(StormTest, CachedCheckDuringAFlightAgreesWithAFullScanAtEverySample) {
    FlyingOwner owner;
    // The owner is a local variable, so it is detached at the end of the test before it goes out
    // of scope.
    rec.mdr().SetOwner(&owner);
    std::vector<TProductRow> rows = StandardAscent(150, 9000, 40);
    for (TProductRow& r : rows) r.v = 5;
    // 150 + 120 × 40 = 4950 m. The stronger wind at rows[170] is at 6950 m.
    rows[120].v = 44;  // a storm at 4950 m
    rows[170].v = 50;  // a later, stronger one
    // The limit starts high enough that both storms count.
    rec.options().setflo(kOptStormTopHeight, 20000);
    TStormScanCache cache;
    int changes = 0;
    bool last = false;
    for (size_t k = 0; k < rows.size(); ++k) {
        rec.Append(rows[k]);
        // 4000 m is below the storm at 4950 m, so the cached answer has to turn false when the
        // limit drops.
        if (k == 150) rec.options().setflo(kOptStormTopHeight, 4000);  // the limit lowered mid-flight
        // The cached check and a scan without a cache must agree after every sample, including
        // after the limit changes.
        const bool cached = StormCanExport(&rec.mdr(), Settings(), &cache);
        const bool full = StormCanExport(&rec.mdr(), Settings(), nullptr);
        ASSERT_EQ(cached, full) << "after sample " << k;
        // Counts the switches between true and false across the flight.
        changes += cached != last ? 1 : 0;
        last = cached;
    }
    EXPECT_EQ(changes, 2);  // found at 120 + 19, lost when the limit fell below it
    // The message during the flight stops at the last settled sample: a storm in the five newest
    // samples, still being smoothed, is not sent yet.
    rec.options().setflo(kOptStormTopHeight, 20000);
    // Every stored storm is cleared so that only the samples set below decide the message.
    for (zpUniPacket& p : rec.mdr().Data) p.Vwind = 5;
    const int32_t n = rec.mdr().GetUpCount();
    rec.mdr().Data[static_cast<size_t>(n - 5)].Vwind = 45;
    std::vector<uint8_t> out;
    EXPECT_FALSE(StormExportToStream(&rec.mdr(), out, Settings()));
    // The sixth newest sample is settled, so a storm there is sent.
    rec.mdr().Data[static_cast<size_t>(n - 6)].Vwind = 45;
    EXPECT_TRUE(StormExportToStream(&rec.mdr(), out, Settings()));
    rec.mdr().SetOwner(nullptr);
}

TEST_F(LayerMessagesTest, Meteo11DuringAFlightDatesTheMessageByItsNewestSampleAndEndsWithTheTop) {
    rec.Append(StandardAscent(150, 5000, 50));
    // The station height correction used by the METEO-11 export.
    rec.options().setflo("station.heightcorr", 150);
    ASSERT_EQ(rec.mdr().FCollectStopTime, 0);  // still flying: no stop time yet
    std::vector<uint8_t> out;
    TMeteo11Settings s = TMeteo11Settings::Read(&rec.options(), TMeteo11Kind::Averaged);
    // The line limit is far above the 60-byte lines checked for the actual message.
    s.lineSymbols = 1000;
    ASSERT_TRUE(Meteo11ExportToStream(&rec.mdr(), out, TMeteo11Kind::Averaged, s));
    const std::string text = Cp1251ToUtf8(std::string(out.begin(), out.end()));
    // Released 11:10:00, the last of 98 samples 97 s later: 11:11, tens of minutes "1".
    EXPECT_EQ(text.substr(0, text.find(" – 50")), "Метео 1155 – 05111 – 0150");
    // Layers 200 … 4000 m (the 5000 m layer lies above the top sample 5000 − 150 m over the station).
    size_t layers = 0;
    // The header separators are en dashes, so only the hyphen separators between layer groups are
    // counted. The search restarts past each match.
    for (size_t at = text.find(" - "); at != std::string::npos; at = text.find(" - ", at + 3)) ++layers;
    EXPECT_EQ(layers, 2 * 9 + 1u);
    EXPECT_EQ(text.substr(text.size() - 7), " - 0505");

    // The actual message has its placeholders and finer heights.
    out.clear();
    TMeteo11Settings d = TMeteo11Settings::Read(&rec.options(), TMeteo11Kind::Actual);
    ASSERT_TRUE(Meteo11ExportToStream(&rec.mdr(), out, TMeteo11Kind::Actual, d));
    const std::string actual = Cp1251ToUtf8(std::string(out.begin(), out.end()));
    // The actual message is checked with its default settings.
    EXPECT_EQ(actual.substr(0, actual.find(" – 0150")), "МЕТЕОDD 55 – КККККККК – КККККККК – 05111");
    for (const std::string& line : Cp1251StreamLines(out))
        EXPECT_LE(Utf8ToCp1251(line).size(), 60u + 8u) << line;

    // Without a ground pressure nothing is made.
    rec.mdr().FStation.valPressure = 0;
    out.clear();
    EXPECT_FALSE(Meteo11ExportToStream(&rec.mdr(), out, TMeteo11Kind::Averaged, s));
    EXPECT_TRUE(out.empty());
}

TEST_F(LayerMessagesTest, RegistryMakesTheFiveMessagesAsStreamsLinesAndFiles) {
    rec.Append(StandardAscent(150, 12000, 50));
    DriftWithWind(rec.mdr(), 20, 270);
    // 150 + 40 × 50 = 2150 m. This makes a storm, so the storm message can be made.
    rec.mdr().Data[40].Vwind = 45;
    TFormatControllerEnv env;
    env.Options = &rec.options();
    env.SeedRegistryTable = true;
    // The format modules are added after the controller is built on the fixture's options.
    TFormatController fc(env);
    RegisterFormatModules(fc);
    for (const char* id : {"glay", "lay", "storm", "m11", "mdey"}) {
        SCOPED_TRACE(id);
        TFormatRegisterRecord* r = fc.FormatGetFromId(id);
        ASSERT_NE(r, nullptr);
        TMakeTelegrammParams params;
        std::vector<uint8_t> stream;
        ASSERT_TRUE(fc.Format_ExportToStream(&rec.mdr(), id, stream, params));
        std::vector<std::string> lines;
        ASSERT_TRUE(fc.Format_ExportToStrings(&rec.mdr(), id, lines, params));
        // The lines must match the stream split into lines.
        EXPECT_EQ(lines, Cp1251StreamLines(stream));
        const std::filesystem::path file = rec.dir() / (std::string("product.") + id);
        std::string written;
        // The file is read back from the path the export reports in written.
        ASSERT_TRUE(fc.Format_ExportToFile(&rec.mdr(), id, file.string(), params, &written));
        std::ifstream in(written, std::ios::binary);
        const std::vector<uint8_t> onDisk{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
        EXPECT_EQ(onDisk, stream);
    }
    // The METEO messages are offered only when the station makes them.
    EXPECT_FALSE(CanExport(*fc.FormatGetFromId("m11"), &rec.mdr(), -1));
    // Turning on the averaged message makes m11 available, while mdey stays unavailable.
    rec.options().setBoolean(kOptMeteo11Averaged, true);
    EXPECT_TRUE(CanExport(*fc.FormatGetFromId("m11"), &rec.mdr(), -1));
    EXPECT_FALSE(CanExport(*fc.FormatGetFromId("mdey"), &rec.mdr(), -1));
    EXPECT_TRUE(CanExport(*fc.FormatGetFromId("storm"), &rec.mdr(), -1));

    // A storm message that cannot be made leaves no file, and an old one untouched.
    rec.mdr().Data[40].Vwind = 10;
    const std::filesystem::path old = rec.dir() / "old.STORM";
    std::ofstream(old) << "previous";
    TMakeTelegrammParams params;
    EXPECT_FALSE(fc.Format_ExportToFile(&rec.mdr(), "storm", old.string(), params));
    std::ifstream in(old);
    std::string kept;
    std::getline(in, kept);
    // The refused export left the previous content in place.
    EXPECT_EQ(kept, "previous");
}

}  // namespace
}  // namespace qm::test
