// Reading QMDF files our writer never makes: foreign field tables, version 0x20, short headers, items of
// other types, attributes by mnemonic, significant points, option overrides, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "QmdfTestSupport.h"
#include "meteocore/formats/QmdfCodec.h"
#include "meteocore/formats/QmdfFormat.h"

namespace qm::test {
namespace {

// Copies the host's eight bytes of a double, so a column or item built with it reads back as the
// same value in an eight-byte double (type 10) element.
std::vector<uint8_t> DoubleBytes(double v) {
    std::vector<uint8_t> b(8);
    std::memcpy(b.data(), &v, 8);
    return b;
}

// Imports byte vectors through QmdfImportFile, the same path a file on disk takes, so each test
// covers both the decoder and how the import applies what it decoded to a flight record.
class QmdfRead : public QmdfFixture {
  protected:
    // Imports the bytes as a file into `into` (a fresh record when null).
    TQmdfImportResult Load(const std::vector<uint8_t>& file, TMakeTelegrammParams& params,
                           TMeteoDataRecords* into = nullptr) {
        // Every Load writes the same file name, so each import replaces the last one on disk. The
        // refused-file log lines are matched against this path.
        const auto path = File("in.qmdf");
        WriteAll(path, file);
        // Only a Load without a target replaces loaded_. When a record is passed in, loaded_ keeps
        // its earlier record, and the test checks the passed record instead.
        if (into == nullptr) {
            loaded_ = NewRecord();
            into = loaded_.get();
        }
        return QmdfImportFile(*into, path, params, nullptr);
    }
    // Takes default params for tests that do not look at what the import writes back into them,
    // such as WriteInversedDataFlag.
    TQmdfImportResult Load(const std::vector<uint8_t>& file) {
        TMakeTelegrammParams params;
        return Load(file, params);
    }

    // Keeps the record of the latest targetless Load alive after Load returns. The next such Load
    // replaces it, so references into its Data go stale.
    std::unique_ptr<TMeteoDataRecords> loaded_;
};

// The field table gives each stored column a name, a type and a stored size. The reader places a
// column by its name and always advances by the stored size, whatever the field's size in memory.
TEST_F(QmdfRead, FieldsArePlacedByNameAndAdvancedByTheirStoredSize) {
    QmdfFileBuilder b;
    b.Field("Sct", 10, 8);
    b.Field("xyz", 10, 5);  // unknown here: skipped
    b.Field("tmp1", 10, 8);
    b.Field("tuf", 2, 8);    // stored wider than it is now: 4 bytes taken, 8 passed
    b.Field("hym1", 10, 4);  // stored narrower: its 4 bytes land at the start of the Double
    b.Field("HeGP", 10, 1);  // calculated: filler only
    b.Field("zero", 10, 0);
    // Each row is 8+5+8+8+4+1+0 = 34 bytes, in table order. The 0xEE run is the skipped "xyz"
    // column.
    b.points = 2;
    for (int i = 0; i < 2; ++i) {
        b.Raw(DoubleBytes(100.5 + i));
        b.Raw({0xEE, 0xEE, 0xEE, 0xEE, 0xEE});
        b.Raw(DoubleBytes(-20.25 - i));
        b.Raw({0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
        b.Raw({0xAA, 0xBB, 0xCC, 0xDD});
        b.Raw({0xFF});
    }
    // Version 0x11 is built compressed and 0x20 plain, so the placement rules are checked through
    // both body forms.
    for (const uint8_t version : {uint8_t{0x11}, uint8_t{0x20}}) {
        SCOPED_TRACE(version);
        ASSERT_TRUE(Load(b.Build(version, version == 0x11)).Ok);
        ASSERT_EQ(loaded_->Count(), 2);
        for (int i = 0; i < 2; ++i) {
            const zpUniPacket& p = loaded_->Data[static_cast<size_t>(i)];
            EXPECT_EQ(Val(p.SRC.SpecTime), 100.5 + i);
            EXPECT_EQ(Val(p.SRC.valTEMPgrad_radc), -20.25 - i);
            // Of the eight stored bytes 11..88, only the first four are taken, read low byte first
            // to 0x44332211. The other four are passed over.
            EXPECT_EQ(Val(p.tunerFreq), 0x44332211u);
            uint8_t hym[8];
            // Reads the eight raw bytes where the hym1 Double lies in the packet. The four stored
            // bytes sit at its start, and the rest stays zero.
            std::memcpy(hym, reinterpret_cast<const uint8_t*>(&p) + 96, 8);
            EXPECT_EQ(std::vector<uint8_t>(hym, hym + 8),
                      (std::vector<uint8_t>{0xAA, 0xBB, 0xCC, 0xDD, 0, 0, 0, 0}));
            // Not in the file: zero; and the calculated field's filler went nowhere.
            EXPECT_EQ(Val(p.valPressure), 0.0);
            EXPECT_EQ(Val(p.SRC.srcECEF_X_m), 0.0);
        }
    }
}

// A 0x20 file's Station:X/Y/Z items become the station.ecef_* attributes as doubles. Station:index
// and Station:descr become station.synindex and station.descript.
TEST_F(QmdfRead, Version20FileReadsWithItsOldItems) {
    QmdfFileBuilder b;
    b.ItemDouble("Station:X", 2850000.5);
    b.ItemDouble("Station:Y", 2200000.25);
    b.ItemDouble("Station:Z", 5250000.75);
    b.ItemText("Station:index", "27612");
    b.ItemText("Station:descr", "Долгопрудный");
    b.ItemDouble("probe:A", 2.5);
    b.Field("Sct", 10, 8);
    b.points = 3;
    for (int i = 0; i < 3; ++i) b.Raw(DoubleBytes(i * 1.5));
    // One significant-point set, numbered 0, follows the point rows.
    b.lastSet = 0;
    // Marks sample 0 as ground and sample 2 as tropopause. The second entry is the one checked
    // below.
    b.SpecSet(0, {{0, "gnd"}, {2, "trp"}});
    // Bytes that a 0x11 reader would take for option overrides.
    b.Raw({7, 0, 0});

    TMakeTelegrammParams params;
    params.WriteInversedDataFlag = true;  // a 0x20 file has no flag: left as passed
    const TQmdfImportResult r = Load(b.Build(0x20, false), params);
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_TRUE(params.WriteInversedDataFlag);
    EXPECT_EQ(loaded_->AttrGet_VAR_Float("station.ecef_x", 0), 2850000.5);
    EXPECT_EQ(loaded_->AttrGet_VAR_Float("station.ecef_y", 0), 2200000.25);
    EXPECT_EQ(loaded_->AttrGet_VAR_Float("station.ecef_z", 0), 5250000.75);
    EXPECT_EQ(loaded_->AttsByIndex(loaded_->AttsFind("station.ecef_x")).DataType, udtDouble);
    EXPECT_EQ(loaded_->Att_Str_Get("station.synindex"), "27612");
    EXPECT_EQ(loaded_->Att_Str_Get("station.descript"), "Долгопрудный");
    EXPECT_EQ(Val(loaded_->FProbe.A), 2.5);
    ASSERT_EQ(loaded_->Count(), 3);
    // The Sct column holds i*1.5, so sample 2 reads 3.0.
    EXPECT_EQ(Val(loaded_->Data[2].SRC.SpecTime), 3.0);
    ASSERT_EQ(loaded_->SpecPoints[0].Data.size(), 2u);
    EXPECT_EQ(Val(loaded_->SpecPoints[0].Data[1].PointType), sptTropopause);
    // The trailing 7, 0, 0 bytes of the 0x20 file are not taken as overrides, so none are loaded.
    EXPECT_TRUE(loaded_->DORoptExtensions.Items.empty());

    // In a 0x11 file the station position items are read and ignored.
    QmdfFileBuilder c;
    c.ItemDouble("Station:X", 1.0);
    c.ItemText("Station:index", "27612");
    ASSERT_TRUE(Load(c.Build(0x11, false)).Ok);
    // A negative index from AttsFind means the attribute was never created.
    EXPECT_LT(loaded_->AttsFind("station.ecef_x"), 0);
    EXPECT_EQ(loaded_->Att_Str_Get("station.synindex"), "27612");
}

// Header sizes 25, 29 and 33 are read. 29 adds the override count, and 33 adds the inverted-data
// flag. Sizes 40 and 24 are refused with a "header size" error.
TEST_F(QmdfRead, ShorterHeadersReadLongerOnesAreRefused) {
    struct Case {
        int32_t headerSize;
        bool ok;
    };
    for (const Case c : {Case{25, true}, Case{29, true}, Case{33, true}, Case{40, false}, Case{24, false}}) {
        SCOPED_TRACE(c.headerSize);
        QmdfFileBuilder b;
        b.ItemDouble("probe:B", 4.25);
        // This header flag reaches WriteInversedDataFlag only when the header is 33 bytes long.
        b.inverted = 1;
        // A header without the override count leaves the override's bytes unread behind the body.
        b.Override("st:msuid", 2, Utf8ToUtf16LeBytes("7"));
        TMakeTelegrammParams params;
        // Even sizes (24 and 40) are built compressed, so the refusal is checked on a compressed
        // body too.
        const TQmdfImportResult r = Load(b.Build(0x11, c.headerSize % 2 == 0, c.headerSize), params);
        EXPECT_EQ(r.Ok, c.ok) << r.Error;
        if (c.ok) {
            EXPECT_EQ(Val(loaded_->FProbe.B), 4.25);
            EXPECT_EQ(params.WriteInversedDataFlag, c.headerSize == 33);
            EXPECT_EQ(loaded_->DORoptExtensions.Items.size(), c.headerSize >= 29 ? 1u : 0u);
        } else {
            EXPECT_NE(r.Error.find("header size"), std::string::npos) << r.Error;
        }
    }
}

// An item stored in another element type is converted to its field's type. Text parses with a
// comma or a point as the decimal mark, a nonzero Boolean gives 1, and unparsable text or binary
// gives 0.
TEST_F(QmdfRead, ItemsOfAnotherTypeAreConvertedToTheirField) {
    const auto text = [](std::string_view s) { return Utf8ToUtf16LeBytes(s); };
    const float single = 2.5f;
    std::vector<uint8_t> singleBytes(4);
    std::memcpy(singleBytes.data(), &single, 4);
    struct Case {
        const char* what;
        uint8_t type;
        std::vector<uint8_t> value;
        double pressure;
    };
    // The element type codes used here are 7 for UTF-16 text, 6 for 8-bit text, 4 for a 32-bit
    // integer, 3 for a 16-bit signed integer, 11 for a single and 12 for binary. Each case checks
    // which pressure each one yields.
    const Case cases[] = {
        {"text with a comma", 7, text("1013,5"), 1013.5},
        {"text with a point", 7, text(" 990.25 "), 990.25},
        {"text that is no number", 7, text("abc"), 0.0},
        {"8-bit text", 6, {'9', '9', '8'}, 998.0},
        {"32-bit integer", 4, {0xE8, 0x03, 0, 0}, 1000.0},
        {"16-bit signed", 3, {0xFF, 0xFF}, -1.0},
        {"single", 11, singleBytes, 2.5},
        {"boolean", 8, {5}, 1.0},
        {"binary", 12, {1, 2, 3}, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QmdfFileBuilder b;
        b.ItemElement("Station:Pressure", c.type, c.value);
        ASSERT_TRUE(Load(b.Build(0x11, false)).Ok);
        EXPECT_EQ(Val(loaded_->FStation.valPressure), c.pressure);
    }

    // The second part checks items whose fields have other types. Numbers become texts, a serial
    // is cut to its field, and a wind given as speed and direction becomes components.
    QmdfFileBuilder b;
    b.ItemDouble("Station:Overcast", 7.5);
    b.ItemElement("probe:Date", 4, {12, 0, 0, 0});
    b.ItemText("probe:Serial", "0123456789ABCDEFGHIJ");
    b.ItemDouble("Station:WindVelocity", 10.0);
    b.ItemDouble("Station:WindDirection", 3.1415926 / 2);
    b.ItemDouble("Station:GNDtemp", -3.5);
    ASSERT_TRUE(Load(b.Build(0x11, false)).Ok);
    EXPECT_EQ(loaded_->Overcast, "7.5");
    EXPECT_EQ(loaded_->FProbe.GetDate(), "12");
    // The 20-character serial keeps only its first 15 characters.
    EXPECT_EQ(loaded_->FProbe.GetSerial(), "0123456789ABCDE");
    // A direction of π/2 radians is 90 degrees. With a speed of 10 this gives an east component of
    // -10 and a north component near 0. The tolerance allows for 3.1415926 not being exactly π.
    EXPECT_DOUBLE_EQ(Val(loaded_->FStation.VaGrad), 90.0);
    EXPECT_NEAR(Val(loaded_->FStation.Veast), -10.0, 1e-9);
    EXPECT_NEAR(Val(loaded_->FStation.Vnorth), 0.0, 1e-6);
    EXPECT_EQ(Val(loaded_->FStation.valTEMPgrad_radc), -3.5);
    // GNDtemp fills both the radc and the src ground temperature.
    EXPECT_EQ(Val(loaded_->FStation.valTEMPgrad_src), -3.5);
}

// A "#" item sets an attribute's value and a "$" item sets its name, each found by mnemonic
// without regard to case. A later "#" item for the same mnemonic replaces the earlier value and
// type.
TEST_F(QmdfRead, AttributesAreFoundByMnemonicWithoutRegardToCase) {
    auto mdr = NewRecord();
    // The import leaves only the file's attributes. The count of two checked below has room only
    // for GMT and odd.
    mdr->AttrSet_VAR_Float("stale", 1.0);  // an attribute of the flight in memory before
    QmdfFileBuilder b;
    b.ItemElement("#gmt", 4, {3, 0, 0, 0});
    b.ItemElement("$GMT", 7, Utf8ToUtf16LeBytes(std::string(70, 'n')));
    b.ItemElement("#GMT", 10, DoubleBytes(5.0));  // replaces the first
    b.ItemText("$missing", "no such attribute");
    b.ItemDouble("#", 1.0);                   // no mnemonic
    b.ItemElement("", 10, DoubleBytes(1.0));  // an empty name skips its value
    b.ItemElement("#odd", 4, {1, 2});         // attributes keep whatever size they had
    b.Int(4, 7);                              // a name that is not text skips its value
    b.Double(8.0);
    ++b.items;
    b.ItemDouble("foo:bar", 9.0);
    TMakeTelegrammParams params;
    ASSERT_TRUE(Load(b.Build(0x11, true), params, mdr.get()).Ok);
    ASSERT_EQ(mdr->AttsCount(), 2);
    const TMeteoDataRecordsAttribute gmt = mdr->AttsByIndex(0);
    EXPECT_EQ(gmt.AttMnemonic, "GMT");
    EXPECT_EQ(gmt.DataType, udtDouble);
    EXPECT_EQ(mdr->GetGMT(), 5.0);
    // The 70-character name is cut to 63.
    EXPECT_EQ(gmt.AttName, std::string(63, 'n'));
    EXPECT_EQ(mdr->AttsByIndex(1).Data, (std::vector<uint8_t>{1, 2}));
    // Two bytes cannot be read as a float, so the default -1 comes back.
    EXPECT_EQ(mdr->Att_Flo_Get("odd", -1), -1);
}

// Entries of a set are sorted by sample index. A repeated index keeps its first entry, an index
// past the 10 samples is dropped, and an unknown kind becomes manual.
TEST_F(QmdfRead, SignificantPointsAreCheckedAndOrdered) {
    QmdfFileBuilder b;
    b.Field("Sct", 10, 8);
    b.points = 10;
    for (int i = 0; i < 10; ++i) b.Raw(DoubleBytes(i));
    b.lastSet = 1;
    // Set 0: items before the count are passed over; kinds by their code, unknown ones manual.
    b.Text("note");
    b.Double(1.0);
    b.SpecSet(0, {{7, "xyz"}, {3, "maw"}, {7, "aut"}, {12, "trp"}, {1, "wnw"}});
    // Set 1: three items per point, the third unknown.
    b.Text("sc#");
    b.Int(2, 1);
    b.Int(2, 3);
    b.Text("pt#1");
    b.Text("gnd");
    b.Text("zz#1");
    // The unknown "zz#1" item is passed over without spoiling the point's other items.
    b.Double(0);
    b.Text("id#1");
    b.Int(4, 0);
    ASSERT_TRUE(Load(b.Build(0x11, false)).Ok);
    const auto& set0 = loaded_->SpecPoints[0].Data;
    ASSERT_EQ(set0.size(), 3u);  // 12 is past the profile, the second 7 a repeat
    EXPECT_EQ(Val(set0[0].DataIndex), 1);
    EXPECT_EQ(Val(set0[0].PointType), sptWindNW);
    EXPECT_EQ(Val(set0[1].DataIndex), 3);
    EXPECT_EQ(Val(set0[1].PointType), sptWindMW);
    EXPECT_EQ(Val(set0[2].DataIndex), 7);
    EXPECT_EQ(Val(set0[2].PointType), sptManual);
    const auto& set1 = loaded_->SpecPoints[1].Data;
    ASSERT_EQ(set1.size(), 1u);
    EXPECT_EQ(Val(set1[0].PointType), sptGround);
    // Only sets 0 and 1 were written, so set 2 stays empty.
    EXPECT_TRUE(loaded_->SpecPoints[2].Data.empty());
}

// Each override is a name, a length element, that many data bytes, and a type element. A name
// longer than 127 characters is cut. Type 4 reads as dotFloat and type 2 as dotStr.
TEST_F(QmdfRead, OptionOverridesKeepTheirBytesNameAndTypeByte) {
    QmdfFileBuilder b;
    // No significant-point set is written, so the overrides follow the point data.
    b.lastSet = -1;
    b.Override(std::string(140, 'k'), 4, DoubleBytes(12.5));
    b.Text("st:msuid");
    b.Int(4, 0);
    // The integer 0x102 is read through its low byte, 2, which gives dotStr.
    b.Int(4, 0x102);  // only the low byte is the type
    ++b.overrides;
    ASSERT_TRUE(Load(b.Build(0x11, true)).Ok);
    const auto& items = loaded_->DORoptExtensions.Items;
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].Name, std::string(127, 'k'));
    EXPECT_EQ(items[0].optType, dotFloat);
    EXPECT_EQ(items[0].AsDouble(), 12.5);
    EXPECT_EQ(items[1].Name, "st:msuid");
    EXPECT_EQ(items[1].optType, dotStr);
    EXPECT_TRUE(items[1].optData.empty());
}

TEST_F(QmdfRead, OverridesMayUseTheSmallestIntegerElements) {
    // An override of an empty name, a one-byte length 0 and a one-byte type is 11 bytes; the count
    // check must not ask for more.
    QmdfFileBuilder b;
    b.lastSet = -1;
    b.Text("");
    b.Int(0, 0);
    b.Int(0, 2);
    ++b.overrides;
    // Length 1 means the single raw byte 0x5A that follows is the override's data.
    b.Text("a");
    b.Int(1, 1);
    b.Raw({0x5A});
    b.Int(0, 4);
    ++b.overrides;
    ASSERT_TRUE(Load(b.Build(0x11, false)).Ok);
    const auto& items = loaded_->DORoptExtensions.Items;
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].Name, "");
    EXPECT_EQ(items[0].optType, dotStr);
    EXPECT_TRUE(items[0].optData.empty());
    EXPECT_EQ(items[1].Name, "a");
    EXPECT_EQ(items[1].optType, dotFloat);
    EXPECT_EQ(items[1].optData, (std::vector<uint8_t>{0x5A}));
}

// With 10 samples, 2.6 rounds to 3, 1.4 to 1 and 4.5f to 5. "6" gives 6, the 8-bit "7.2" gives 7
// and "abc" gives 0. That leaves seven distinct kept points.
TEST_F(QmdfRead, SignificantPointIndexOfAnyTypeIsConverted) {
    // Numbers round to the nearest integer, texts parse or give 0; an index no sample has is dropped.
    auto single = [](float v) {
        std::vector<uint8_t> b(4);
        std::memcpy(b.data(), &v, 4);
        return b;
    };
    struct Case {
        uint8_t type;
        std::vector<uint8_t> value;
        const char* kind;
        int32_t index;  // -1: dropped
    };
    const Case cases[] = {
        {10, DoubleBytes(2.6), "aut", 3},
        {9, DoubleBytes(1.4), "trp", 1},
        {11, single(4.5f), "gnd", 5},
        {7, Utf8ToUtf16LeBytes("6"), "maw", 6},
        {6, {'7', '.', '2'}, "wnw", 7},
        {7, Utf8ToUtf16LeBytes("abc"), "aut", 0},
        {8, {1}, "man", -1},
        {0, {8}, "trp", 8},
        {10, DoubleBytes(1e12), "gnd", -1},
        {10, DoubleBytes(-3.0), "gnd", -1},
    };
    QmdfFileBuilder b;
    b.Field("Sct", 10, 8);
    b.points = 10;
    for (int i = 0; i < 10; ++i) b.Raw(DoubleBytes(i));
    b.lastSet = 0;
    // One set holds a point for each case, with two items per point: "id#0" carrying the case's
    // element, then "pt#0" carrying its kind.
    b.Text("sc#");
    b.Int(2, static_cast<int64_t>(std::size(cases)));
    b.Int(2, 2);
    for (const Case& c : cases) {
        b.Text("id#0");
        b.Element(c.type, c.value);
        b.Text("pt#0");
        b.Text(c.kind);
    }
    const TQmdfImportResult r = Load(b.Build(0x11, false));
    ASSERT_TRUE(r.Ok) << r.Error;
    const auto& set = loaded_->SpecPoints[0].Data;
    for (const Case& c : cases) {
        // A case marked -1 leaves no point of its own to find. The Boolean case still resolves to
        // index 1, but its point is dropped as a repeat.
        if (c.index < 0) continue;
        SCOPED_TRACE(c.index);
        const auto it = std::find_if(set.begin(), set.end(),
                                     [&](const TSpecPoint& p) { return Val(p.DataIndex) == c.index; });
        ASSERT_NE(it, set.end());
        EXPECT_EQ(SpecPointTypeMnemonic(Val(it->PointType)), c.kind);
    }
    // The Boolean true is index 1, already taken by the first point of index 1; 1e12 and -3 name no sample.
    EXPECT_EQ(set.size(), 7u);
}

// The zero-size "zero" column in the first test shows that a stored row can be far smaller than
// the point it fills. Here 4000 one-byte points are read, while 262144 are refused with the
// "points" field and the count in the message.
TEST_F(QmdfRead, PointsAreBudgetedAgainstTheBodyThatCarriesThem) {
    // One stored byte per point but hundreds in memory: a small compressed file must not make the reader
    // allocate hundreds of megabytes.
    struct Case {
        int32_t points;
        bool refused;
    };
    for (const Case c : {Case{4000, false}, Case{262144, true}}) {
        SCOPED_TRACE(c.points);
        QmdfFileBuilder b;
        b.Field("pad", 0, 1);
        b.points = c.points;
        // Zero bytes compress well, so both files stay under 2 KB. The refusal therefore comes
        // from the point count weighed against the body, not from the file's size.
        b.Raw(std::vector<uint8_t>(static_cast<size_t>(c.points), 0));
        const std::vector<uint8_t> file = b.Build(0x11, true);
        EXPECT_LT(file.size(), 2048u);
        if (!c.refused) {
            EXPECT_EQ(QmdfDecode(file, false).Points.size(), static_cast<size_t>(c.points));
            continue;
        }
        try {
            QmdfDecode(file, false);
            ADD_FAILURE() << "read";
        } catch (const FormatError& e) {
            EXPECT_EQ(e.field(), "points");
            EXPECT_NE(std::string(e.what()).find(std::to_string(c.points) + " points"), std::string::npos)
                << e.what();
        }
    }
}

// Stands in for a collector whose IsLiveRecords runs out of memory during an import. Its other
// callbacks do nothing.
class ThrowingLive : public IQmdfLiveCollector {
  public:
    bool IsLiveRecords(const TMeteoDataRecords&) const override { throw std::bad_alloc(); }
    void SetLastForGui(const zpUniPacket&) override {}
    void QmdfLoaded() override {}
};

TEST_F(QmdfRead, ExceptionsOfExportAndImportBecomeFailures) {
    // A text too long for one element cannot be framed: the export fails, it does not throw.
    auto mdr = NewRecord();
    MakeGeneratedFlight(*mdr, 30);
    // A 40000-character overcast text is too long to frame as one element.
    mdr->Overcast = std::string(40000, 'x');
    std::vector<uint8_t> stream{1, 2, 3};
    TMakeTelegrammParams params;
    EXPECT_FALSE(QmdfExportToStream(mdr.get(), stream, params, nullptr));
    // The failed export appends nothing, so the stream keeps its earlier three bytes.
    EXPECT_EQ(stream, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_NE(WorkLogText().find("QMDF export to stream failed"), std::string::npos);

    // Memory running out while importing is a failed import.
    auto source = NewRecord();
    MakeGeneratedFlight(*source, 30, 3);
    const auto path = File("good.qmdf");
    WriteAll(path, QmdfExportToBytes(*source, params, true));
    // Target and reference are generated alike, so the final comparison shows that the failed
    // import left the target's flight unchanged.
    auto target = NewRecord();
    MakeGeneratedFlight(*target, 20);
    auto reference = NewRecord();
    MakeGeneratedFlight(*reference, 20);
    ThrowingLive live;
    const TQmdfImportResult r = QmdfImportFile(*target, path, params, &live);
    EXPECT_FALSE(r.Ok);
    EXPECT_NE(r.Error.find("failed"), std::string::npos) << r.Error;
    ExpectIdenticalFlight(*reference, *target);
}

// Each refused file is imported over the same flight. After every case the flight must still match
// the reference.
TEST_F(QmdfRead, RefusedFilesAreLoggedAndLeaveTheFlightAlone) {
    auto mdr = NewRecord();
    MakeGeneratedFlight(*mdr, 120);
    auto reference = NewRecord();
    MakeGeneratedFlight(*reference, 120);
    auto source = NewRecord();
    MakeGeneratedFlight(*source, 150, 9);
    const std::vector<uint8_t> good = QmdfExportToBytes(*source, TMakeTelegrammParams{}, false);

    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        const char* log;    // work log line, or null for none
        const char* error;  // part of the error text
    };
    std::vector<uint8_t> badMagic = good;
    badMagic[0] = 'X';
    std::vector<uint8_t> badVersion = good;
    badVersion[4] = 0x12;
    // Cuts the plain file halfway through what follows its 33-byte header, and the refusal names a
    // point.
    std::vector<uint8_t> shortPoint(good.begin(), good.begin() + 33 + (good.size() - 33) / 2);
    QmdfFileBuilder emptySpecName;
    emptySpecName.lastSet = 0;
    emptySpecName.Text("");
    emptySpecName.Int(2, 0);
    QmdfFileBuilder wrongSize;
    wrongSize.ItemElement("probe:A", 10, {1, 2, 3, 4});
    // Only the bad-magic and unknown-version refusals are expected to write a work-log line naming
    // the file.
    const Case cases[] = {
        {"bad magic", badMagic, "FileImportMDRfromQMDF:Result = bad magic in ", "bad magic"},
        {"unknown version", badVersion, "FileImportMDRfromQMDF:Result = invalid version in ", "version 0x12"},
        {"short point", shortPoint, nullptr, "point"},
        {"empty name in a significant-point set", emptySpecName.Build(0x11, false), nullptr, "empty name"},
        {"fixed item of the wrong size", wrongSize.Build(0x11, false), nullptr, "needs 8 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TMakeTelegrammParams params;
        const TQmdfImportResult r = Load(c.file, params, mdr.get());
        EXPECT_FALSE(r.Ok);
        EXPECT_NE(r.Error.find(c.error), std::string::npos) << r.Error;
        if (c.log != nullptr) {
            EXPECT_NE(WorkLogText().find(std::string(c.log) + File("in.qmdf").string()), std::string::npos);
        }
        ExpectIdenticalFlight(*reference, *mdr);
    }

    TMakeTelegrammParams params;
    // A path with no file fails the import and logs "file not found" with the path.
    EXPECT_FALSE(QmdfImportFile(*mdr, File("missing.qmdf"), params, nullptr).Ok);
    EXPECT_NE(
        WorkLogText().find("FileImportMDRfromQMDF:Result = file not found " + File("missing.qmdf").string()),
        std::string::npos);
}

}  // namespace
}  // namespace qm::test
