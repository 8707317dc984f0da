// The field catalogue with its stored declarations, the RAW TXT precision settings, the slow parameter
// table and the small settings records.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "RecordsTestSupport.h"
#include "meteocore/base/Numbers.h"
#include "meteocore/sounding/records/HdataParamsRecords.h"
#include "meteocore/sounding/records/MeteoParamsAttr.h"
#include "meteocore/sounding/records/MidWindCalculator.h"
#include "meteocore/sounding/records/OperatorPreflyLimits.h"
#include "meteocore/sounding/records/UniFieldRecords.h"

namespace qm {
namespace {

using Catalogue = test::RecordsFixture;

// One expected catalogue entry: field name, declared data type, byte offset and size inside
// zpUniPacket, output format, accuracy and GUI use. The position in kRows is also the expected
// record index, so the tests below that name records 11, 23 or 43–47 depend on this order.
struct Row {
    const char* name;
    // Declared type. RawTxtPrecisionSettings counts the udtDouble, udtReal and udtSingle rows here
    // to get the number of precision options it expects.
    tudtfr type;
    // Declared byte offset. HeGP declares 0 with size 1 because its value is computed, not read
    // from the packet.
    int32_t offset;
    int32_t size;
    TSpecFormatType format;
    TAccuracyState accuracy;
    bool gui;
};

// The stored catalogue, row by row.
const Row kRows[] = {
    {"Sct", udtDouble, 64, 8, sfNormal, asNormal, false},
    {"-eX", udtDouble, 0, 8, sfNormal, asNormal, false},
    {"-eY", udtDouble, 8, 8, sfNormal, asNormal, false},
    {"-eZ", udtDouble, 16, 8, sfNormal, asNormal, false},
    {"-fX", udtDouble, 121, 8, sfNormal, asNormal, false},
    {"-fY", udtDouble, 129, 8, sfNormal, asNormal, false},
    {"-fZ", udtDouble, 137, 8, sfNormal, asNormal, false},
    {"-sX", udtDouble, 24, 8, sfNormal, asNormal, false},
    {"-sY", udtDouble, 32, 8, sfNormal, asNormal, false},
    {"-sZ", udtDouble, 40, 8, sfNormal, asNormal, false},
    {"drt", udtDouble, 113, 8, sfNormal, asFp1, true},
    {"tmp1", udtDouble, 80, 8, sfNormal, asFp1, true},
    {"tsrc", udtDouble, 72, 8, sfNormal, asFp1, true},
    {"tmp1f", udtDouble, 153, 8, sfNormal, asFp1, true},
    {"tsrcf", udtDouble, 145, 8, sfNormal, asFp1, true},
    {"hym1", udtDouble, 96, 8, sfNormal, asfp0, true},
    {"hymf", udtDouble, 161, 8, sfNormal, asfp0, true},
    {"rc_t", udtReal, 88, 8, sfNormal, asFp1, true},
    {"slwi", udtUint8, 370, 1, sfNormal, asAuto, true},
    {"slwd", udtDouble, 371, 8, sfSlowAttrData, asFp1, true},
    {"Lat", udtReal, 169, 8, sfLatitude, asNormal, true},
    {"Lon", udtReal, 177, 8, sfLongitude, asNormal, true},
    {"He", udtReal, 193, 8, sfNormal, asfp0, true},
    {"HeGP", udtDouble, 0, 1, sfNormal, asfp0, true},
    {"FHe", udtReal, 185, 8, sfNormal, asNormal, false},
    {"sats", udtUint8, 456, 1, sfNormal, asAuto, true},
    {"gats", udtUint8, 451, 1, sfNormal, asAuto, true},
    {"hsp", udtDouble, 313, 8, sfNormal, asfp0, true},
    {"lsp", udtDouble, 346, 8, sfNormal, asFp2, true},
    {"vspd", udtDouble, 321, 8, sfNormal, asFp2, true},
    {"g50", udtDouble, 481, 8, sfNormal, asFp1, true},
    {"g52", udtDouble, 489, 8, sfNormal, asFp1, true},
    {"wpr", udtDouble, 580, 8, sfNormal, asFp1, true},
    {"wdpr", udtDouble, 588, 8, sfNormal, asFp1, true},
    {"hpr", udtDouble, 596, 8, sfNormal, asFp1, true},
    {"tpr", udtDouble, 604, 8, sfNormal, asFp1, true},
    {":tg", udtDouble, 624, 8, sfNormal, asFp1, true},
    {":tc", udtDouble, 640, 8, sfNormal, asFp1, true},
    {"pddr", udtDouble, 209, 8, sfNormal, asfp0, true},
    {"pdaz", udtDouble, 217, 8, sfGrad, asFp1, true},
    {"pdea", udtDouble, 225, 8, sfGrad, asFp1, true},
    {"dpt", udtDouble, 457, 8, sfNormal, asFp1, true},
    {"vspa", udtDouble, 281, 8, sfWindDirection, asAuto, true},
    {"prsr", udtDouble, 379, 8, sfNormal, asFp1, true},
    {"prsrm", udtDouble, 387, 8, sfNormal, asFp1, true},
    {"tuf", udtUint32, 395, 4, sfNormal, asNormal, true},
    {"rssi1", udtUint16, 399, 2, sfNormal, asNormal, true},
    {"rssdb", udtUint16, 403, 8, sfNormal, asNormal, true},
    {"rssi2", udtUint16, 401, 2, sfNormal, asNormal, true},
    {"prz", udtUint8, 454, 1, sfNormal, asNormal, true},
    {"pry", udtUint8, 455, 1, sfNormal, asNormal, true},
    {"gpsfx", udtUint8, 453, 1, sfNormal, asNormal, false},
};

// Every record is compared field by field with kRows, and IndexOf must return the same position.
// Inserting or reordering a row therefore shifts the indices that the other tests use.
TEST_F(Catalogue, RowsInTheirStoredOrderWithTheirDeclarations) {
    const TUniFieldRecords c;
    ASSERT_EQ(c.Count(), static_cast<int32_t>(std::size(kRows)));
    for (size_t i = 0; i < std::size(kRows); ++i) {
        const Row& e = kRows[i];
        const TUniFieldRecord& f = c.Records[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(f.Name, e.name);
        EXPECT_EQ(f.DataType, e.type);
        EXPECT_EQ(f.Offset, e.offset);
        EXPECT_EQ(f.Size, e.size);
        EXPECT_EQ(f.OutFormat, e.format);
        EXPECT_EQ(f.Accuracy, e.accuracy);
        EXPECT_EQ(f.guiuse, e.gui);
        // HeGP is the only calculated row, and the only one expected to carry CalcID 1.
        EXPECT_EQ(f.isCalculated, std::string(e.name) == "HeGP");
        EXPECT_EQ(f.CalcID, f.isCalculated ? 1u : 0u);
        // A freshly built catalogue holds -1 in every RawExportPrecision; only
        // ReadRawTxtPrecisions changes it.
        EXPECT_EQ(f.RawExportPrecision, -1);
        EXPECT_EQ(c.IndexOf(e.name), static_cast<int32_t>(i));
    }
    // Indices 11, 47 and 43 are tmp1, rssdb and prsr in kRows. Captions and units are checked only
    // on these samples.
    EXPECT_EQ(c.Records[11].Caption, "Температура");
    EXPECT_EQ(c.Records[11].OutUnit, "Град");
    EXPECT_EQ(c.Records[47].Caption, "RSSI dbm");
    EXPECT_EQ(c.Records[43].OutUnit, "гПа");
    // An unknown name gives -1 rather than an error.
    EXPECT_EQ(c.IndexOf("nope"), -1);
}

// GetUniFieldValue reads whole values by field. rssdb is declared as uint16 over 8 bytes, yet it
// returns the stored double -87.25, and the 32-bit tuner frequency comes back intact.
TEST_F(Catalogue, DisplayReadsWholeValuesWhereTheDeclarationIsOdd) {
    const TUniFieldRecords c;
    // The packet starts all zero, so every field not set below reads 0.
    zpUniPacket p = ZeroRecord<zpUniPacket>();
    p.tunerRSSIDBM = -87.25;
    p.tunerRSSI1 = 1200;
    p.tunerRSSI2 = 65535;
    p.tunerFreq = 403500000;
    p.SatCount = 11;
    p.slowattr_id = 42;
    p.HeightCorrected = 10000;
    p.Latitude = 60;
    p._hgp_cache_scrheight = -9999;
    p.Voutlimit = true;
    struct Case {
        const char* name;
        double value;
    };
    // Each lookup goes through IndexOf by name. 65535 and 403500000 show that unsigned fields come
    // back at full width without a sign.
    for (const Case k : {Case{"rssdb", -87.25},
                         {"rssi1", 1200},
                         {"rssi2", 65535},
                         {"tuf", 403500000},
                         {"sats", 11},
                         {"slwi", 42},
                         {"He", 10000},
                         {"Lat", 60}}) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(GetUniFieldValue(p, c.Records[static_cast<size_t>(c.IndexOf(k.name))]), k.value);
    }
    // The calculated height is the geopotential height, not one byte at offset 0.
    zpUniPacket q = p;
    // The expected geopotential height is taken from a copy, q, so p itself is passed unchanged to
    // GetUniFieldValue.
    const double gp = q.Height_Geopotential();
    EXPECT_DOUBLE_EQ(GetUniFieldValue(p, c.Records[23]), gp);
    // At a corrected height of 10000 the test expects a geopotential value below 10000. That
    // result shows the calculated path was used, not a raw read.
    EXPECT_LT(gp, 10000);
    // The display type of rssdb (index 47) is double, not its declared uint16, while rssi1 (index
    // 46) keeps uint16.
    EXPECT_EQ(UniFieldDisplayType(c.Records[47]), udtDouble);
    EXPECT_EQ(UniFieldDisplayType(c.Records[46]), udtUint16);

    // A hand-built record at offset 900 is expected to read 0 rather than packet bytes.
    TUniFieldRecord outside;
    outside.DataType = udtDouble;
    outside.Offset = 900;
    outside.Size = 8;
    EXPECT_EQ(GetUniFieldValue(p, outside), 0);
}

// There is one option per floating-point field, in catalogue order: 42 of the 52 rows. The caption
// prefix is the record index in two hex digits, so drt at index 10 gets 0A and prsrm at index 44
// gets 2C.
TEST_F(Catalogue, RawTxtPrecisionSettings) {
    TUniFieldRecords c;
    const std::vector<TRawTxtPrecOption> o = RawTxtPrecisionOptions(c);
    size_t floats = 0;
    for (const Row& r : kRows)
        if (r.type == udtDouble || r.type == udtReal || r.type == udtSingle) ++floats;
    ASSERT_EQ(o.size(), floats);
    EXPECT_EQ(o[0].Key, "RawTxtPrec.Sct");
    EXPECT_EQ(o[0].Caption, "00|Время отсчетов (Sct)");
    EXPECT_EQ(o[10].Key, "RawTxtPrec.drt");
    EXPECT_EQ(o[10].Caption, "0A|Время полета (drt)");
    EXPECT_EQ(o.back().Key, "RawTxtPrec.prsrm");
    EXPECT_EQ(o.back().Caption, "2C|Давление (измеренное) (prsrm)");
    for (const auto& x : o) {
        // rssdb displays as a double but has no option, because the list follows the declared
        // type.
        EXPECT_NE(x.Key, "RawTxtPrec.rssdb") << "declared as an integer";
        EXPECT_EQ(x.Default, -1);
    }

    // tmp1 is set to 2, which is accepted. hym1 is set to 11, which is out of range, and tuf gets
    // 3 although it is an integer field.
    opts().setint("RawTxtPrec.tmp1", 2);
    opts().setint("RawTxtPrec.hym1", 11);
    opts().setint("RawTxtPrec.tuf", 3);  // not a floating-point field
    // ReadRawTxtPrecisions updates only floating-point records whose option is present and in
    // range. tmp1 gets 2, while hym1, tuf and the absent Sct keep -1.
    c.ReadRawTxtPrecisions(opts());
    EXPECT_EQ(c.Records[11].RawExportPrecision, 2);
    EXPECT_EQ(c.Records[15].RawExportPrecision, -1) << "out of range";
    EXPECT_EQ(c.Records[45].RawExportPrecision, -1);
    EXPECT_EQ(c.Records[0].RawExportPrecision, -1) << "absent";
}

// The slow parameter table is indexed by parameter id: id 1 is a smallint, 52 a cardinal and 255 a
// byte. Id 13 has no type and renders as an empty string.
TEST_F(Catalogue, SlowParameters) {
    TMeteoParamsAttrs attrs;
    InitMeteoParamsAttrs(attrs);
    EXPECT_EQ(attrs[1].Name, "Температура 1");
    EXPECT_EQ(attrs[1].ptype, mtSmallint);
    EXPECT_EQ(attrs[52].ptype, mtCardinal);
    EXPECT_EQ(attrs[48].Name, "Коэффициенты R01 измерительного преобразователя для рас-чета на зонде\tr_01");
    EXPECT_EQ(attrs[255].ptype, mtbyte);
    EXPECT_EQ(attrs[13].ptype, mtunknown);
    EXPECT_EQ(attrs[13].GetAsString(), "");

    TMeteoParamsAttr& t = attrs[1];
    // SetValue with false stores an automatic value: it sets isAutoSet and AutoValue and leaves
    // isManual clear.
    t.SetValue(false, TUniParam32::FromSmallint(-123));
    EXPECT_TRUE(t.isAutoSet);
    EXPECT_FALSE(t.isManual);
    EXPECT_EQ(t.GetAsString(), "-123");
    // SetValue with true stores the operator's value alongside the automatic one. GetValue then
    // returns 45, while AutoValue still holds -123.
    t.SetValue(true, TUniParam32::FromSmallint(45));
    EXPECT_EQ(t.GetValue().asSmallint(), 45) << "the operator's value wins";
    EXPECT_EQ(t.AutoValue.asSmallint(), -123);

    struct Case {
        TMeteoParamsAttrType type;
        TUniParam32 v;
        const char* text;
    };
    // The float cases pick up the comma set here ("0,1", "-273,15"); the integer cases have no
    // fractional part.
    SetDecimalSeparator(',');
    // Each value would break a narrower or signed read: 200 for a byte, 65000 for a word, -70000
    // for an integer and 4000000000 for a cardinal.
    for (const Case c : {Case{mtbyte, TUniParam32::FromByte(200), "200"},
                         {mtWord, TUniParam32::FromWord(65000), "65000"},
                         {mtInteger, TUniParam32::FromInteger(-70000), "-70000"},
                         {mtCardinal, TUniParam32::FromCardinal(4000000000u), "4000000000"},
                         {mtFloat, TUniParam32::FromSingle(0.1f), "0,1"},
                         {mtFloat, TUniParam32::FromSingle(-273.15f), "-273,15"}}) {
        SCOPED_TRACE(c.text);
        TMeteoParamsAttr a;
        a.ptype = c.type;
        a.SetValue(false, c.v);
        EXPECT_EQ(a.GetAsString(), c.text);
    }

    // SlowAttrDataText prints the value with only the digits it needs and uses a point even after
    // the comma setting above. It prints "-" when its last argument is false.
    EXPECT_EQ(SlowAttrDataText(5, 1013.5, true), "1013.5");
    EXPECT_EQ(SlowAttrDataText(9, -2.25, true), "-2.25");
    EXPECT_EQ(SlowAttrDataText(10, 812, true), "812");
    EXPECT_EQ(SlowAttrDataText(52, 1234567, true), "1234567");
    EXPECT_EQ(SlowAttrDataText(42, 0, false), "-");
}

// With nothing stored, LoadFromOptions gives the defaults checked here. A later load changes only
// the options that were set; temp_min stays at -55.
TEST_F(Catalogue, PreflightLimitsDefaultsAndOptions) {
    TOperatorPreflyLimits l;
    l.LoadFromOptions(opts());
    EXPECT_EQ(l.temp_min, -55);
    EXPECT_EQ(l.temp_max, 55);
    EXPECT_EQ(l.hum_max, 99);
    EXPECT_EQ(l.spd_max, 30);
    EXPECT_EQ(l.dir_max, 360);
    EXPECT_EQ(l.pressure_min, 900);
    EXPECT_EQ(l.pressure_max, 1100);
    opts().setflo("oper.preflylimit.press.min", 850);
    opts().setflo("oper.preflylimit.temp.max", 45);
    TOperatorPreflyLimits m;
    m.LoadFromOptions(opts());
    EXPECT_EQ(m.pressure_min, 850);
    EXPECT_EQ(m.temp_max, 45);
    EXPECT_EQ(m.temp_min, -55);
}

// An empty table gives a step of 10. Add keeps the rows sorted by HeightTo whatever the insertion
// order. A height takes the step of the first row whose HeightTo is strictly above it, so 1000
// gets 50 rather than 20. At or above the top row's 10000 the step falls back to 10.
TEST_F(Catalogue, HeightStepTable) {
    THdataParamsRecords t;
    EXPECT_EQ(t.StepForHeight(500), 10) << "empty table";
    t.Add(10000, 100);
    t.Add(1000, 20);
    t.Add(3000, 50);
    EXPECT_EQ(t.HSelectCount(), 3);
    EXPECT_EQ(t.Records().front().HeightTo, 1000);
    struct Case {
        double h, step;
    };
    for (const Case c :
         {Case{0, 20}, {999.9, 20}, {1000, 50}, {2999, 50}, {3000, 100}, {9999, 100}, {10000, 10}}) {
        SCOPED_TRACE(c.h);
        EXPECT_EQ(t.StepForHeight(c.h), c.step);
    }
}

// The defaults are 5000, 10000 and 100. Reloading after setting only DstTopHeight changes only
// that field.
TEST_F(Catalogue, MeanWindCalculatorSettings) {
    TMidWindCalculator m;
    m.LoadFromOptions(opts());
    EXPECT_EQ(m.DstBottomHeight, 5000);
    EXPECT_EQ(m.DstTopHeight, 10000);
    EXPECT_EQ(m.GraphicalBindingStep, 100);
    opts().setflo("mwindcalc.DstTopHeight", 12000);
    m.LoadFromOptions(opts());
    EXPECT_EQ(m.DstTopHeight, 12000);
    EXPECT_EQ(m.DstBottomHeight, 5000);
}

}  // namespace
}  // namespace qm
