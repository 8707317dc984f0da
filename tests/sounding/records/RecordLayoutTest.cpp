// Record layouts: every record's size and field offsets printed and compared with the documented tables,
// and the byte codecs checked against hand-decoded bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "PackedValue.h"
#include "meteocore/base/ByteStream.h"
#include "meteocore/sounding/records/SpecPoints.h"
#include "meteocore/sounding/records/UniPacket.h"

namespace qm {
namespace {

// One member as printed and compared: its name, byte offset and size. Entries of the documented
// tables leave the size at 0 because only their offsets are compared.
struct FieldAt {
    std::string name;
    size_t offset;
    size_t size = 0;  // only known for the members of the struct
};

// Builds a FieldAt from offsetof and sizeof of the member. The member name is stringized so that
// it matches the documented table entry by name.
#define QM_FIELD(T, m)                   \
    FieldAt {                            \
#m, offsetof(T, m), sizeof(T::m) \
    }

// Prints the record and checks it: the documented size, each documented offset, no undocumented
// member, and no gap or overlap between consecutive members.
void CheckLayout(const char* record, size_t size, size_t expectedSize, std::vector<FieldAt> actual,
                 const std::vector<FieldAt>& expected) {
    // Attaches the record name to every failure below, since one test can check several records.
    SCOPED_TRACE(record);
    std::cout << record << ": " << size << " bytes\n";
    for (const FieldAt& f : actual)
        std::cout << "  " << f.offset << "\t" << f.name << " (" << f.size << ")\n";
    // EXPECT rather than ASSERT, so a wrong size still lets the offset checks run and show which
    // member moved.
    EXPECT_EQ(size, expectedSize);
    for (const FieldAt& e : expected) {
        // Each documented member is looked up by name. A missing one is reported and skipped, so
        // the rest of the table is still checked.
        auto it =
            std::find_if(actual.begin(), actual.end(), [&](const FieldAt& a) { return a.name == e.name; });
        if (it == actual.end()) {
            ADD_FAILURE() << "missing field " << e.name;
            continue;
        }
        EXPECT_EQ(it->offset, e.offset) << e.name;
    }
    // The reverse check: every real member must appear in the table. Together with the loop above,
    // this makes both lists name the same members.
    for (const FieldAt& a : actual) {
        const bool documented =
            std::any_of(expected.begin(), expected.end(), [&](const FieldAt& e) { return e.name == a.name; });
        EXPECT_TRUE(documented) << "undocumented field " << a.name;
    }
    // Sorting by offset makes consecutive entries neighbours in memory. Sorting is safe because
    // actual is a by-value copy, not the caller's list.
    std::sort(actual.begin(), actual.end(),
              [](const FieldAt& a, const FieldAt& b) { return a.offset < b.offset; });
    // Each member must end exactly where the next begins, e.g. ValidCRC at 104 with size 1 ends at
    // 105, where Ticks starts. A gap would be hidden padding and an overlap a wrong size. Writing
    // i + 1 < size() avoids the unsigned underflow that size() - 1 would give on an empty list.
    for (size_t i = 0; i + 1 < actual.size(); ++i)
        EXPECT_EQ(actual[i].offset + actual[i].size, actual[i + 1].offset) << "after " << actual[i].name;
    // The last member must end at sizeof, e.g. flytime at 113 plus 8 gives 121. The guard is
    // needed because back() on an empty vector is undefined.
    if (!actual.empty()) {
        EXPECT_EQ(actual.back().offset + actual.back().size, size) << "tail";
    }
}

// Ticks at 105 right after the one-byte ValidCRC is unaligned, so the record must be packed. Ticks
// takes 8 bytes (105 to 113) and flytime ends the record at 121.
TEST(RecordLayout, SrcUniData) {
    CheckLayout(
        "TSrcUniData", sizeof(TSrcUniData), 121,
        {QM_FIELD(TSrcUniData, srcECEF_X_m), QM_FIELD(TSrcUniData, srcECEF_Y_m),
         QM_FIELD(TSrcUniData, srcECEF_Z_m), QM_FIELD(TSrcUniData, srcspdECEF_X_m),
         QM_FIELD(TSrcUniData, srcspdECEF_Y_m), QM_FIELD(TSrcUniData, srcspdECEF_Z_m),
         QM_FIELD(TSrcUniData, Time), QM_FIELD(TSrcUniData, dataquality), QM_FIELD(TSrcUniData, SpecTime),
         QM_FIELD(TSrcUniData, valTEMPgrad_src), QM_FIELD(TSrcUniData, valTEMPgrad_radc),
         QM_FIELD(TSrcUniData, valTEMPradcorr), QM_FIELD(TSrcUniData, valHUMpers_src),
         QM_FIELD(TSrcUniData, ValidCRC), QM_FIELD(TSrcUniData, Ticks), QM_FIELD(TSrcUniData, flytime)},
        {{"srcECEF_X_m", 0},
         {"srcECEF_Y_m", 8},
         {"srcECEF_Z_m", 16},
         {"srcspdECEF_X_m", 24},
         {"srcspdECEF_Y_m", 32},
         {"srcspdECEF_Z_m", 40},
         {"Time", 48},
         {"dataquality", 56},
         {"SpecTime", 64},
         {"valTEMPgrad_src", 72},
         {"valTEMPgrad_radc", 80},
         {"valTEMPradcorr", 88},
         {"valHUMpers_src", 96},
         {"ValidCRC", 104},
         {"Ticks", 105},
         {"flytime", 113}});
}

// SRC embeds a whole TSrcUniData, so the next member starts at 121. WindGradients spans 481 to
// 569, which is 88 bytes or 11 doubles, and is followed by 11 one-byte flags up to 580. zMK3 fills
// 776 to 904, which is 128 bytes.
TEST(RecordLayout, UniPacket) {
    using P = zpUniPacket;
    CheckLayout("zpUniPacket", sizeof(P), 904,
                {QM_FIELD(P, SRC),
                 QM_FIELD(P, filtECEF_X_m),
                 QM_FIELD(P, filtECEF_Y_m),
                 QM_FIELD(P, filtECEF_Z_m),
                 QM_FIELD(P, filtTEMPgrad_src),
                 QM_FIELD(P, filtTEMPgrad_radc),
                 QM_FIELD(P, filtHUMpers),
                 QM_FIELD(P, Latitude),
                 QM_FIELD(P, Longitude),
                 QM_FIELD(P, HeightWgs84),
                 QM_FIELD(P, HeightCorrected),
                 QM_FIELD(P, HeightCorrection),
                 QM_FIELD(P, pdDownRange),
                 QM_FIELD(P, pdazimuth),
                 QM_FIELD(P, pdElevationAngle),
                 QM_FIELD(P, RelativeHeight),
                 QM_FIELD(P, _hgp_cache_scrheight),
                 QM_FIELD(P, _hgp_cache_value),
                 QM_FIELD(P, Vx),
                 QM_FIELD(P, Vy),
                 QM_FIELD(P, Vz),
                 QM_FIELD(P, VaRad),
                 QM_FIELD(P, VaGrad),
                 QM_FIELD(P, VaPlain),
                 QM_FIELD(P, VaPlainGrad),
                 QM_FIELD(P, Vwind),
                 QM_FIELD(P, Vup),
                 QM_FIELD(P, Vnorth),
                 QM_FIELD(P, Veast),
                 QM_FIELD(P, Voutlimit),
                 QM_FIELD(P, Vlimit),
                 QM_FIELD(P, spGradTemp),
                 QM_FIELD(P, spGradHumi),
                 QM_FIELD(P, slowattr_id),
                 QM_FIELD(P, slowattr_val),
                 QM_FIELD(P, valPressure),
                 QM_FIELD(P, valPressureMeasured),
                 QM_FIELD(P, tunerFreq),
                 QM_FIELD(P, tunerRSSI1),
                 QM_FIELD(P, tunerRSSI2),
                 QM_FIELD(P, tunerRSSIDBM),
                 QM_FIELD(P, TTemp1),
                 QM_FIELD(P, TTemp2),
                 QM_FIELD(P, Tbase),
                 QM_FIELD(P, THym1),
                 QM_FIELD(P, THym2),
                 QM_FIELD(P, SatCountGL),
                 QM_FIELD(P, isTimeValid),
                 QM_FIELD(P, gpsFix),
                 QM_FIELD(P, PrecisionXZ),
                 QM_FIELD(P, PrecisionY),
                 QM_FIELD(P, SatCount),
                 QM_FIELD(P, DewPoint),
                 QM_FIELD(P, DeltaTimeAtTicks),
                 QM_FIELD(P, DeltaTimeOrig),
                 QM_FIELD(P, WindGradients),
                 QM_FIELD(P, WindGradientsOF),
                 QM_FIELD(P, Prognoz_Wind),
                 QM_FIELD(P, Prognoz_WindD),
                 QM_FIELD(P, Prognoz_Hum),
                 QM_FIELD(P, Prognoz_Temp),
                 QM_FIELD(P, time2_SysTick),
                 QM_FIELD(P, time2_RcvdDTime),
                 QM_FIELD(P, _tempgrad),
                 QM_FIELD(P, _humgrad),
                 QM_FIELD(P, _tempgradc),
                 QM_FIELD(P, zSirtal),
                 QM_FIELD(P, zMK3)},
                {{"SRC", 0},
                 {"filtECEF_X_m", 121},
                 {"filtECEF_Y_m", 129},
                 {"filtECEF_Z_m", 137},
                 {"filtTEMPgrad_src", 145},
                 {"filtTEMPgrad_radc", 153},
                 {"filtHUMpers", 161},
                 {"Latitude", 169},
                 {"Longitude", 177},
                 {"HeightWgs84", 185},
                 {"HeightCorrected", 193},
                 {"HeightCorrection", 201},
                 {"pdDownRange", 209},
                 {"pdazimuth", 217},
                 {"pdElevationAngle", 225},
                 {"RelativeHeight", 233},
                 {"_hgp_cache_scrheight", 241},
                 {"_hgp_cache_value", 249},
                 {"Vx", 257},
                 {"Vy", 265},
                 {"Vz", 273},
                 {"VaRad", 281},
                 {"VaGrad", 289},
                 {"VaPlain", 297},
                 {"VaPlainGrad", 305},
                 {"Vwind", 313},
                 {"Vup", 321},
                 {"Vnorth", 329},
                 {"Veast", 337},
                 {"Voutlimit", 345},
                 {"Vlimit", 346},
                 {"spGradTemp", 354},
                 {"spGradHumi", 362},
                 {"slowattr_id", 370},
                 {"slowattr_val", 371},
                 {"valPressure", 379},
                 {"valPressureMeasured", 387},
                 {"tunerFreq", 395},
                 {"tunerRSSI1", 399},
                 {"tunerRSSI2", 401},
                 {"tunerRSSIDBM", 403},
                 {"TTemp1", 411},
                 {"TTemp2", 419},
                 {"Tbase", 427},
                 {"THym1", 435},
                 {"THym2", 443},
                 {"SatCountGL", 451},
                 {"isTimeValid", 452},
                 {"gpsFix", 453},
                 {"PrecisionXZ", 454},
                 {"PrecisionY", 455},
                 {"SatCount", 456},
                 {"DewPoint", 457},
                 {"DeltaTimeAtTicks", 465},
                 {"DeltaTimeOrig", 473},
                 {"WindGradients", 481},
                 {"WindGradientsOF", 569},
                 {"Prognoz_Wind", 580},
                 {"Prognoz_WindD", 588},
                 {"Prognoz_Hum", 596},
                 {"Prognoz_Temp", 604},
                 {"time2_SysTick", 612},
                 {"time2_RcvdDTime", 616},
                 {"_tempgrad", 624},
                 {"_humgrad", 632},
                 {"_tempgradc", 640},
                 {"zSirtal", 648},
                 {"zMK3", 776}});
}

// From _hgp_cache_scrheight to DeltaTimeOrig, the members have the same order and sizes as in
// zpUniPacket, shifted down by 185 bytes. For example, _hgp_cache_scrheight is at 241 in the
// packet and 56 here, and DeltaTimeOrig is at 473 and 288. The last member ends at 288 + 8 = 296.
TEST(RecordLayout, StationRec) {
    using S = zpUniPStationRec;
    CheckLayout("zpUniPStationRec", sizeof(S), 296,
                {QM_FIELD(S, valTEMPgrad_src),
                 QM_FIELD(S, valTEMPgrad_radc),
                 QM_FIELD(S, valTEMPradcorr),
                 QM_FIELD(S, valHUMpers_src),
                 QM_FIELD(S, filtTEMPgrad_src),
                 QM_FIELD(S, filtTEMPgrad_radc),
                 QM_FIELD(S, filtHUMpers),
                 QM_FIELD(S, _hgp_cache_scrheight),
                 QM_FIELD(S, _hgp_cache_value),
                 QM_FIELD(S, Vx),
                 QM_FIELD(S, Vy),
                 QM_FIELD(S, Vz),
                 QM_FIELD(S, VaRad),
                 QM_FIELD(S, VaGrad),
                 QM_FIELD(S, VaPlain),
                 QM_FIELD(S, VaPlainGrad),
                 QM_FIELD(S, Vwind),
                 QM_FIELD(S, Vup),
                 QM_FIELD(S, Vnorth),
                 QM_FIELD(S, Veast),
                 QM_FIELD(S, Voutlimit),
                 QM_FIELD(S, Vlimit),
                 QM_FIELD(S, spGradTemp),
                 QM_FIELD(S, spGradHumi),
                 QM_FIELD(S, slowattr_id),
                 QM_FIELD(S, slowattr_val),
                 QM_FIELD(S, valPressure),
                 QM_FIELD(S, valPressureMeasured),
                 QM_FIELD(S, tunerFreq),
                 QM_FIELD(S, tunerRSSI1),
                 QM_FIELD(S, tunerRSSI2),
                 QM_FIELD(S, tunerRSSIDBM),
                 QM_FIELD(S, TTemp1),
                 QM_FIELD(S, TTemp2),
                 QM_FIELD(S, Tbase),
                 QM_FIELD(S, THym1),
                 QM_FIELD(S, THym2),
                 QM_FIELD(S, SatCountGL),
                 QM_FIELD(S, isTimeValid),
                 QM_FIELD(S, gpsFix),
                 QM_FIELD(S, PrecisionXZ),
                 QM_FIELD(S, PrecisionY),
                 QM_FIELD(S, SatCount),
                 QM_FIELD(S, DewPoint),
                 QM_FIELD(S, DeltaTimeAtTicks),
                 QM_FIELD(S, DeltaTimeOrig)},
                {{"valTEMPgrad_src", 0},
                 {"valTEMPgrad_radc", 8},
                 {"valTEMPradcorr", 16},
                 {"valHUMpers_src", 24},
                 {"filtTEMPgrad_src", 32},
                 {"filtTEMPgrad_radc", 40},
                 {"filtHUMpers", 48},
                 {"_hgp_cache_scrheight", 56},
                 {"_hgp_cache_value", 64},
                 {"Vx", 72},
                 {"Vy", 80},
                 {"Vz", 88},
                 {"VaRad", 96},
                 {"VaGrad", 104},
                 {"VaPlain", 112},
                 {"VaPlainGrad", 120},
                 {"Vwind", 128},
                 {"Vup", 136},
                 {"Vnorth", 144},
                 {"Veast", 152},
                 {"Voutlimit", 160},
                 {"Vlimit", 161},
                 {"spGradTemp", 169},
                 {"spGradHumi", 177},
                 {"slowattr_id", 185},
                 {"slowattr_val", 186},
                 {"valPressure", 194},
                 {"valPressureMeasured", 202},
                 {"tunerFreq", 210},
                 {"tunerRSSI1", 214},
                 {"tunerRSSI2", 216},
                 {"tunerRSSIDBM", 218},
                 {"TTemp1", 226},
                 {"TTemp2", 234},
                 {"Tbase", 242},
                 {"THym1", 250},
                 {"THym2", 258},
                 {"SatCountGL", 266},
                 {"isTimeValid", 267},
                 {"gpsFix", 268},
                 {"PrecisionXZ", 269},
                 {"PrecisionY", 270},
                 {"SatCount", 271},
                 {"DewPoint", 272},
                 {"DeltaTimeAtTicks", 280},
                 {"DeltaTimeOrig", 288}});
}

// Serial and SensorSerial take 32 bytes each and Date takes 64. A, B and C are 8 bytes each,
// ending at 144 + 8 = 152.
TEST(RecordLayout, ProbeParams) {
    using T = TProbeParams;
    CheckLayout("TProbeParams", sizeof(T), 152,
                {QM_FIELD(T, Serial), QM_FIELD(T, SensorSerial), QM_FIELD(T, Date), QM_FIELD(T, A),
                 QM_FIELD(T, B), QM_FIELD(T, C)},
                {{"Serial", 0}, {"SensorSerial", 32}, {"Date", 64}, {"A", 128}, {"B", 136}, {"C", 144}});
}

// DataIndex takes 4 bytes, PointType 1, _pad 3, and Attribute and _adid 4 each, for 16 in total.
TEST(RecordLayout, SpecPointAndTropopause) {
    // The padding members stand for the documented zero bytes.
    CheckLayout("TSpecPoint", sizeof(TSpecPoint), 16,
                {QM_FIELD(TSpecPoint, DataIndex), QM_FIELD(TSpecPoint, PointType), QM_FIELD(TSpecPoint, _pad),
                 QM_FIELD(TSpecPoint, Attribute), QM_FIELD(TSpecPoint, _adid)},
                {{"DataIndex", 0}, {"PointType", 4}, {"_pad", 5}, {"Attribute", 8}, {"_adid", 12}});
    // isSet takes 1 byte, _pad1 7, Height 8, DataIndex 4 and _pad2 4, for 24 in total.
    CheckLayout(
        "TTropopauseRec", sizeof(TTropopauseRec), 24,
        {QM_FIELD(TTropopauseRec, isSet), QM_FIELD(TTropopauseRec, _pad1), QM_FIELD(TTropopauseRec, Height),
         QM_FIELD(TTropopauseRec, DataIndex), QM_FIELD(TTropopauseRec, _pad2)},
        {{"isSet", 0}, {"_pad1", 1}, {"Height", 8}, {"DataIndex", 16}, {"_pad2", 20}});
}

// ---- codecs ----

double F64At(const std::vector<uint8_t>& b, size_t off) {
    // Assembles a little-endian value whatever the host byte order: byte off+i supplies bits 8*i
    // to 8*i+7. memcpy then reinterprets the bits as a double without breaking aliasing rules. The
    // caller must ensure off + 8 does not exceed b.size().
    uint64_t bits = 0;
    for (size_t i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(b[off + i]) << (8 * i);
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

// The same little-endian assembly for a 32-bit unsigned value, reading b[off] to b[off+3].
uint32_t U32At(const std::vector<uint8_t>& b, size_t off) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(b[off + i]) << (8 * i);
    return v;
}

// Sets members spread over the whole packet, including one inside the embedded SRC and array
// elements. Each is then found at the offset that the layout table gives it.
TEST(RecordCodec, PacketFieldsLandAtTheirOffsets) {
    zpUniPacket p = ZeroRecord<zpUniPacket>();
    p.SRC.flytime = 1234.5;
    p.SRC.ValidCRC = true;
    p.HeightCorrected = 10234.25;
    p.Vwind = 17.75;
    p.tunerFreq = 403500000;
    p.tunerRSSIDBM = -87.5;
    p.WindGradients[1] = 0.125;
    p.WindGradientsOF[10] = true;
    p.zMK3[127] = 0xAB;
    ByteWriter w;
    WriteUniPacket(w, p);
    const std::vector<uint8_t>& b = w.data();
    // ASSERT stops the test here, so the indexed reads below never run past a shorter buffer.
    ASSERT_EQ(b.size(), 904u);
    // flytime is at 113 inside SRC, and SRC starts at 0, so the absolute offset is also 113.
    EXPECT_EQ(F64At(b, 113), 1234.5);
    EXPECT_EQ(b[104], 1);
    EXPECT_EQ(F64At(b, 193), 10234.25);
    EXPECT_EQ(F64At(b, 313), 17.75);
    EXPECT_EQ(U32At(b, 395), 403500000u);
    EXPECT_EQ(F64At(b, 403), -87.5);
    // WindGradients starts at 481, so element 1 is at 481 + 8 = 489.
    EXPECT_EQ(F64At(b, 489), 0.125);
    // WindGradientsOF starts at 569, and each flag takes one byte, so element 10 is at 579.
    EXPECT_EQ(b[579], 1);
    // zMK3 starts at 776, so element 127 is at 903, the last byte of the packet.
    EXPECT_EQ(b[903], 0xAB);
}

TEST(RecordCodec, PacketRoundTripAndBooleanNormalisation) {
    // A fixed seed makes the random bytes, and any failure, repeatable.
    std::mt19937 rng(7);
    std::vector<uint8_t> bytes(904);
    // Only the low byte of each 32-bit draw is kept.
    for (auto& x : bytes) x = static_cast<uint8_t>(rng());
    // Boolean bytes from outside may hold any value; they read as true and are written back as 1.
    const size_t boolOffsets[] = {104, 345, 452, 569, 575, 579};
    // The offsets are ValidCRC (104), Voutlimit (345), isTimeValid (452) and WindGradientsOF
    // elements 0, 6 and 10. Setting them to 0x5A, a value other than 0 or 1, tests that any
    // nonzero byte reads as true.
    for (const size_t off : boolOffsets) bytes[off] = 0x5A;
    // WindGradientsOF[1] is set to zero, so the false case is covered too.
    bytes[570] = 0;

    ByteReader r(bytes, "test");
    const zpUniPacket p = ReadUniPacket(r);
    // The reader must have consumed exactly 904 bytes, no more and no fewer.
    EXPECT_TRUE(r.atEnd());
    EXPECT_TRUE(p.SRC.ValidCRC);
    EXPECT_TRUE(p.Voutlimit);
    EXPECT_TRUE(p.isTimeValid);
    EXPECT_TRUE(p.WindGradientsOF[0]);
    EXPECT_FALSE(p.WindGradientsOF[1]);

    ByteWriter w;
    WriteUniPacket(w, p);
    // Every non-Boolean byte must come back exactly as read. Only the Boolean bytes are rewritten
    // in the expected image.
    std::vector<uint8_t> expected = bytes;
    // Every Boolean byte: the three flags and the eleven gradient flags.
    for (const size_t off : {size_t{104}, size_t{345}, size_t{452}}) expected[off] = 1;
    // Gradient flags other than those set above still hold random bytes, so each becomes 1 unless
    // it happened to be zero.
    for (size_t off = 569; off < 580; ++off) expected[off] = bytes[off] != 0 ? 1 : 0;
    EXPECT_EQ(w.data(), expected);
}

TEST(RecordCodec, ShortInputIsAFormatErrorNamingTheRecord) {
    // Each reader is wrapped in a captureless lambda, which converts to this plain function
    // pointer. The record it returns is discarded.
    struct Case {
        const char* record;
        size_t size;
        void (*read)(ByteReader&);
    };
    const Case cases[] = {
        {"TSrcUniData", 121, [](ByteReader& r) { ReadSrcUniData(r); }},
        {"zpUniPacket", 904, [](ByteReader& r) { ReadUniPacket(r); }},
        {"zpUniPStationRec", 296, [](ByteReader& r) { ReadStationRec(r); }},
        {"TProbeParams", 152, [](ByteReader& r) { ReadProbeParams(r); }},
        {"TSpecPoint", 16, [](ByteReader& r) { ReadSpecPoint(r); }},
        {"TTropopauseRec", 24, [](ByteReader& r) { ReadTropopause(r); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        // A buffer of all zeros of the exact size must read without error and leave nothing
        // unread.
        const std::vector<uint8_t> exact(c.size, 0);
        ByteReader ok(exact, "test");
        EXPECT_NO_THROW(c.read(ok));
        EXPECT_TRUE(ok.atEnd());
        // All sizes here are at least 16, so c.size - 1 never wraps around.
        const std::vector<uint8_t> shortInput(c.size - 1, 0);
        ByteReader bad(shortInput, "test");
        EXPECT_THROW(c.read(bad), FormatError);
    }
}

TEST(RecordCodec, StationAndProbe) {
    zpUniPStationRec s = ZeroRecord<zpUniPStationRec>();
    s.valPressure = 1013.25;
    s.Voutlimit = true;
    s.SatCount = 9;
    ByteWriter w;
    WriteStationRec(w, s);
    ASSERT_EQ(w.size(), 296u);
    EXPECT_EQ(F64At(w.data(), 194), 1013.25);
    // Voutlimit is at 160 and SatCount at 271 in the station layout.
    EXPECT_EQ(w.data()[160], 1);
    EXPECT_EQ(w.data()[271], 9);
    ByteReader r(w.data(), "test");
    const zpUniPStationRec back = ReadStationRec(r);
    // The layout test shows no gaps between members, so every byte of the struct belongs to a
    // member. Comparing whole objects with memcmp therefore compares only member values.
    EXPECT_EQ(std::memcmp(&back, &s, sizeof(s)), 0);

    TProbeParams probe = ZeroRecord<TProbeParams>();
    // A serial with non-ASCII letters checks that the text is stored as 16-bit code units, not as
    // bytes.
    probe.SetSerial("МРЗ-12345678");
    probe.SetSensorSerial("S-0001");
    probe.SetDate("2024-03-15");
    probe.B = -0.5;
    ByteWriter pw;
    WriteProbeParams(pw, probe);
    ASSERT_EQ(pw.size(), 152u);
    // "М" is U+041C, written little-endian at the start of the serial.
    EXPECT_EQ(pw.data()[0], 0x1C);
    EXPECT_EQ(pw.data()[1], 0x04);
    // SensorSerial begins at offset 32, and its first unit is ASCII, so the low byte is 'S'.
    EXPECT_EQ(pw.data()[32], 'S');
    // B is at offset 136.
    EXPECT_EQ(F64At(pw.data(), 136), -0.5);
    ByteReader pr(pw.data(), "test");
    const TProbeParams pb = ReadProbeParams(pr);
    // Reading the record back must give the same text that was set.
    EXPECT_EQ(pb.GetSerial(), "МРЗ-12345678");
    EXPECT_EQ(pb.GetSensorSerial(), "S-0001");
    EXPECT_EQ(pb.GetDate(), "2024-03-15");
}

TEST(RecordCodec, ProbeTextsAreCutToTheirFieldWithATerminator) {
    TProbeParams probe = ZeroRecord<TProbeParams>();
    // Serial holds 16 units. Of the 26 letters only 15 fit, because the last unit is kept for the
    // terminator.
    probe.SetSerial("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    EXPECT_EQ(probe.GetSerial(), "ABCDEFGHIJKLMNO");
    // Val copies the packed member, so the assertion never binds a reference to a possibly
    // unaligned address.
    EXPECT_EQ(test::Val(probe.Serial[15]), u'\0');
    // A stale tail after an early terminator never leaves the record.
    probe.Serial[14] = u'Z';
    // The terminator at unit 3 leaves the earlier 'Z' at unit 14 as stale text past the end of the
    // string.
    probe.Serial[3] = u'\0';
    ByteWriter w;
    WriteProbeParams(w, probe);
    // Unit 14 occupies bytes 28 and 29, so both must be written as zero.
    EXPECT_EQ(w.data()[28], 0);
    EXPECT_EQ(w.data()[29], 0);
}

TEST(RecordCodec, SpecPointAndTropopausePaddingIsZero) {
    TSpecPoint p{};
    p.DataIndex = 1234;
    p.PointType = sptWindMW;
    p._pad[0] = 0xEE;  // junk in memory must not reach the bytes
    p.Attribute = -7;
    p._adid = 3;
    ByteWriter w;
    WriteSpecPoint(w, p);
    // Little-endian integers: DataIndex 1234, then PointType's single byte and three zero padding
    // bytes. The padding is zero even though _pad[0] held 0xEE. Then Attribute -7 in two's
    // complement and _adid 3.
    const std::vector<uint8_t> expected = {0xD2, 0x04, 0, 0, 4, 0, 0, 0, 0xF9, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0};
    EXPECT_EQ(w.data(), expected);
    ByteReader r(w.data(), "test");
    const TSpecPoint back = ReadSpecPoint(r);
    // The read-back compares only the named members; the padding was already checked in the
    // written bytes.
    EXPECT_EQ(test::Val(back.DataIndex), 1234);
    EXPECT_EQ(test::Val(back.PointType), sptWindMW);
    EXPECT_EQ(test::Val(back.Attribute), -7);
    EXPECT_EQ(test::Val(back._adid), 3);

    TTropopauseRec t{};
    t.isSet = true;
    t.Height = 11250.5;
    t.DataIndex = 2048;
    // Junk in the padding that follows DataIndex must be written as zeros.
    t._pad2[1] = 0x77;
    ByteWriter tw;
    WriteTropopause(tw, t);
    ASSERT_EQ(tw.size(), 24u);
    EXPECT_EQ(tw.data()[0], 1);
    // Bytes 1 to 7 are _pad1 and must all be zero.
    for (size_t i = 1; i < 8; ++i) EXPECT_EQ(tw.data()[i], 0) << i;
    EXPECT_EQ(F64At(tw.data(), 8), 11250.5);
    EXPECT_EQ(U32At(tw.data(), 16), 2048u);
    // The four _pad2 bytes must be zero even though _pad2[1] held 0x77.
    EXPECT_EQ(U32At(tw.data(), 20), 0u);
}

}  // namespace
}  // namespace qm
