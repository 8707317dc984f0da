// Shared helpers of the QMDF tests: temporary folders and logs, a generated flight with every stored
// value set, a field-by-field comparison of two soundings, and a file builder independent of the codec.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "meteocore/base/ByteStream.h"
#include "meteocore/base/Utf16.h"
#include "meteocore/runtime/Log.h"
#include "meteocore/sounding/records/MeteoDataRecords.h"
#include "meteocore/sounding/records/UniFieldRecords.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestLogs.h"
#include "tools/flightgen/FlightGenerator.h"

namespace qm::test {

// Reads a member of a packed record by value, so assertions never bind a reference to it.
template <class T>
T Val(T v) {
    // Taking the argument by value copies the member, so the EXPECT macros, which bind references,
    // get a temporary instead of a packed member.
    return v;
}

inline std::vector<uint8_t> ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    // The extra parentheses around the first iterator stop the line from being parsed as a
    // function declaration; a file that cannot be opened yields an empty vector.
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
    // trunc drops older content, so a shorter file written over a longer one leaves no tail
    // behind.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Logs in a temporary folder, and records that call nothing outside themselves.
class QmdfFixture : public ::testing::Test {
  protected:
    // Logs go into the test's temporary folder under the name test_qmdf, and the destructor resets
    // them, so each test sees only its own log lines.
    QmdfFixture() { PointLogsInto(dir_.path(), "test_qmdf"); }
    ~QmdfFixture() override { ResetLogsForTest(); }

    std::unique_ptr<TMeteoDataRecords> NewRecord() {
        // Every record shares the fixture's env_ and is initialized before it is handed out.
        auto r = std::make_unique<TMeteoDataRecords>(&env_);
        r->Init();
        return r;
    }
    // The work log is UTF-16LE.
    std::string WorkLogText() { return Utf16LeBytesToUtf8(LoadWorkLog()); }
    // All files of a test live in that test's own temporary folder.
    std::filesystem::path File(std::string_view name) const { return dir_.path() / name; }

    TempDir dir_;
    TMeteoRecordsEnv env_;
};

// Writes a value of the field's size into a packet field: 8 bytes as a Double, narrower ones as
// unsigned integers (never zero).
inline void FillField(zpUniPacket& p, const TUniFieldRecord& f, double seed) {
    // Field positions come from the catalogue as byte offsets, so the packet is written as raw
    // bytes.
    auto* base = reinterpret_cast<uint8_t*>(&p);
    // n is at least 1 for a non-negative seed; for example, seed 2 gives n = 15, so a 2-byte field
    // gets 16 and a 1-byte field gets 16.
    const auto n = static_cast<uint64_t>(seed * 7.0) + 1;
    switch (f.Size) {
        case 8: {
            // Seed 2 gives 0.865, and the +0.125 keeps a zero seed from storing zero.
            const double v = seed * 0.37 + 0.125;
            std::memcpy(base + f.Offset, &v, 8);
            break;
        }
        case 4: {
            const auto v = static_cast<uint32_t>(n * 2654435761u);
            std::memcpy(base + f.Offset, &v, 4);
            break;
        }
        case 2: {
            // n % 65535 + 1 lies in 1..65535, so it is never zero.
            const auto v = static_cast<uint16_t>(n % 65535 + 1);
            std::memcpy(base + f.Offset, &v, 2);
            break;
        }
        case 1:
            // n % 255 + 1 lies in 1..255, so it is never zero.
            base[f.Offset] = static_cast<uint8_t>(n % 255 + 1);
            break;
        // Fields of any other size are left as the generator wrote them.
        default:
            break;
    }
}

// True when every byte of the field is zero, meaning the generator left it unset.
inline bool AllZero(const zpUniPacket& p, const TUniFieldRecord& f) {
    const auto* base = reinterpret_cast<const uint8_t*>(&p);
    for (int32_t i = 0; i < f.Size; ++i)
        if (base[f.Offset + i] != 0) return false;
    return true;
}

// A generated flight of about `seconds` samples with every stored value set: the generator's packets
// (catalogue fields it leaves zero filled in), station, sonde, times, attributes of several types, points
// in all four lists and option overrides. Dew points are computed as loading computes them.
inline void MakeGeneratedFlight(TMeteoDataRecords& mdr, double seconds, uint64_t seed = 7) {
    TFlightGenParams params;
    params.seed = seed;
    params.maxDurationSeconds = seconds;
    const TSyntheticFlight flight(params);
    const TUniFieldRecords catalogue;
    // The generator's packets replace any data the record already held.
    mdr.Data = flight.Packets();
    for (size_t i = 0; i < mdr.Data.size(); ++i) {
        zpUniPacket& p = mdr.Data[i];
        for (size_t k = 0; k < catalogue.Records.size(); ++k) {
            const TUniFieldRecord& f = catalogue.Records[k];
            // Calculated fields are skipped because loading derives them, and only fields the
            // generator left wholly zero are filled; the seed mixes sample i and field k, so
            // sample 3 with field 32 gets seed 3.5.
            if (!f.isCalculated && AllZero(p, f))
                FillField(p, f, static_cast<double>(i) + static_cast<double>(k) / 64.0);
        }
        // Values outside the catalogue are not stored; the tests expect them back as zero.
        p.zSirtal[5] = 0x5A;
        // Both of these values are set non-zero so that ExpectSameFlight can see a load does not
        // bring them back.
        p.Voutlimit = true;
    }
    // Heights and then dew points are recomputed over the whole flight from index 0, so the record
    // matches what a load produces.
    mdr.HeightsChanged(0);
    mdr.DewPointsRecalc(0, mdr.Count(), true);

    mdr.FStation.valPressure = 1003.25;
    mdr.FStation.Vwind = 4.5;
    mdr.FStation.VaRad = 1.25;
    mdr.FStation.valTEMPgrad_radc = 12.75;
    mdr.FStation.filtHUMpers = 81.5;
    mdr.FProbe.A = 1.5e-3;
    mdr.FProbe.B = -2.25;
    mdr.FProbe.C = 3.0e7;
    mdr.FProbe.SetSerial("МРЗ-2401234");
    mdr.FProbe.SetSensorSerial("S-998877");
    mdr.FProbe.SetDate("03.2024");
    mdr.FCollectStartTime = flight.Params().launchTimeUtc;
    // The stop time is the launch plus the duration in days: 900 s / 86400 ≈ 0.0104 days.
    mdr.FCollectStopTime = flight.Params().launchTimeUtc + seconds / 86400.0;
    mdr.FStartTunerFreq = 403.5e6;
    mdr.MinHeight = 150.5;
    mdr.MaxHeight = 23456.75;
    mdr.Overcast = "8/7Cb";
    mdr.ArchiveAttributSet(true);

    mdr.Att_Str_Set("sonde:type", "МРЗ-3МК");
    mdr.AttrSet_VAR_int64("fly:TerminateReason", 3);
    mdr.AttrSet_VAR_Float("GI::Height", 151.25);
    const int32_t counter = 42;
    // An integer attribute given as a 4-byte buffer, alongside the string, int64 and float
    // attributes above.
    mdr.Att_Ptr_Set("fly:cntrs", &counter, 4, udtInt32);
    const uint8_t blob[] = {0, 1, 2, 250, 251};
    mdr.Att_Ptr_Set("blob", blob, sizeof blob, udtBinary);
    // The display name is set directly in the item list, and the round trip must keep it.
    mdr.Attributes.Items[static_cast<size_t>(mdr.AttsFind("blob"))].AttName = "Двоичные данные";
    mdr.Att_Ptr_Set("empty", nullptr, 0, udtDouble);  // no value: not stored

    const TSpecPointType kinds[] = {sptManual, sptAutomatic, sptTropopause, sptGround, sptWindMW, sptWindNW};
    // Lists 0..3 get 6, 7, 8 and 9 points; for example, list 1 with k = 2 gives index (194 + 13) %
    // Count = 207 on a flight longer than 207 samples, with kind kinds[3], sptGround.
    for (int list = 0; list < 4; ++list) {
        for (int k = 0; k < 6 + list; ++k) {
            const int32_t index = (k * 97 + list * 13) % mdr.Count();
            mdr.SpecPoints[static_cast<size_t>(list)].AddSpecPointIndex(index, kinds[(k + list) % 6], true);
        }
    }

    TDORExtension text;
    text.optType = dotStr;
    text.Name = "st:vpoint";
    // String overrides hold UTF-16LE bytes.
    text.optData = Utf8ToUtf16LeBytes("Долгопрудный");
    TDORExtension number;
    number.optType = dotFloat;
    number.Name = "station.ecef_x";
    const double x = 2850123.5;
    // The override stores the 8 raw bytes of the double.
    number.optData.assign(reinterpret_cast<const uint8_t*>(&x), reinterpret_cast<const uint8_t*>(&x) + 8);
    TDORExtension empty;
    empty.optType = dotBin;
    empty.Name = "empty.bin";
    // The override with no data is kept in the expectation too, because ExpectSameFlight expects
    // every override back, empty ones included, unlike attributes.
    mdr.DORoptExtensions.Items = {text, number, empty};
}

// The sounding `actual` holds what a file of `expected` carries, field by field.
inline void ExpectSameFlight(TMeteoDataRecords& expected, TMeteoDataRecords& actual) {
    // Only fields the catalogue lists as stored are compared; calculated ones are checked by rule
    // further down.
    const TUniFieldRecords catalogue;
    ASSERT_EQ(actual.Count(), expected.Count());
    for (size_t i = 0; i < expected.Data.size(); ++i) {
        const auto* e = reinterpret_cast<const uint8_t*>(&expected.Data[i]);
        const auto* a = reinterpret_cast<const uint8_t*>(&actual.Data[i]);
        for (const TUniFieldRecord& f : catalogue.Records) {
            if (f.isCalculated) continue;
            if (std::memcmp(e + f.Offset, a + f.Offset, static_cast<size_t>(f.Size)) != 0) {
                // The comparison stops at the first differing field, so a broken file gives one
                // failure instead of thousands.
                ADD_FAILURE() << "point " << i << " field " << f.Name;
                return;
            }
        }
        const zpUniPacket& p = actual.Data[i];
        // Values outside the catalogue must come back as zero: the generator set zSirtal[5] and
        // Voutlimit, and Ticks is expected to be zero as well.
        if (Val(p.zSirtal[5]) != 0 || Val(p.Voutlimit) || Val(p.SRC.Ticks) != 0) {
            ADD_FAILURE() << "point " << i << " has values the file does not carry";
            return;
        }
        // The direction in degrees must equal radians times 180 / 3.1415926 exactly, so loading
        // has to compute it with this same expression.
        if (Val(p.VaGrad) != Val(p.VaRad) * 180.0 / 3.1415926) {
            ADD_FAILURE() << "point " << i << " direction in degrees not derived";
            return;
        }
    }
    EXPECT_EQ(Val(actual.FStation.valPressure), Val(expected.FStation.valPressure));
    EXPECT_EQ(Val(actual.FStation.Vwind), Val(expected.FStation.Vwind));
    EXPECT_EQ(Val(actual.FStation.VaRad), Val(expected.FStation.VaRad));
    EXPECT_EQ(Val(actual.FStation.valTEMPgrad_radc), Val(expected.FStation.valTEMPgrad_radc));
    EXPECT_EQ(Val(actual.FStation.filtHUMpers), Val(expected.FStation.filtHUMpers));
    EXPECT_EQ(Val(actual.FProbe.A), Val(expected.FProbe.A));
    EXPECT_EQ(Val(actual.FProbe.B), Val(expected.FProbe.B));
    EXPECT_EQ(Val(actual.FProbe.C), Val(expected.FProbe.C));
    EXPECT_EQ(actual.FProbe.GetSerial(), expected.FProbe.GetSerial());
    EXPECT_EQ(actual.FProbe.GetSensorSerial(), expected.FProbe.GetSensorSerial());
    EXPECT_EQ(actual.FProbe.GetDate(), expected.FProbe.GetDate());
    EXPECT_EQ(actual.FCollectStartTime, expected.FCollectStartTime);
    EXPECT_EQ(actual.FCollectStopTime, expected.FCollectStopTime);
    EXPECT_EQ(actual.FStartTunerFreq, expected.FStartTunerFreq);
    EXPECT_EQ(actual.MinHeight, expected.MinHeight);
    EXPECT_EQ(actual.MaxHeight, expected.MaxHeight);
    EXPECT_EQ(actual.Overcast, expected.Overcast);
    EXPECT_EQ(actual.FArchiveAttD, expected.FArchiveAttD);

    // Attributes without a value are not stored.
    std::vector<TMeteoDataRecordsAttribute> stored;
    // Attributes with empty data, such as "empty" from MakeGeneratedFlight, are left out of the
    // expectation, and the rest must come back in the same order.
    for (const TMeteoDataRecordsAttribute& a : expected.Attributes.Items)
        if (!a.Data.empty()) stored.push_back(a);
    ASSERT_EQ(actual.Attributes.Items.size(), stored.size());
    for (size_t i = 0; i < stored.size(); ++i) {
        const TMeteoDataRecordsAttribute& a = actual.Attributes.Items[i];
        SCOPED_TRACE(stored[i].AttMnemonic);
        EXPECT_EQ(a.AttMnemonic, stored[i].AttMnemonic);
        EXPECT_EQ(a.AttName, stored[i].AttName);
        EXPECT_EQ(a.DataType, stored[i].DataType);
        EXPECT_EQ(a.Data, stored[i].Data);
    }
    // The four special-point lists are compared by index and by kind.
    for (size_t list = 0; list < 4; ++list) {
        const auto& e = expected.SpecPoints[list].Data;
        const auto& a = actual.SpecPoints[list].Data;
        ASSERT_EQ(a.size(), e.size()) << "list " << list;
        for (size_t i = 0; i < e.size(); ++i) {
            EXPECT_EQ(Val(a[i].DataIndex), Val(e[i].DataIndex)) << "list " << list << " point " << i;
            EXPECT_EQ(Val(a[i].PointType), Val(e[i].PointType)) << "list " << list << " point " << i;
        }
    }
    ASSERT_EQ(actual.DORoptExtensions.Items.size(), expected.DORoptExtensions.Items.size());
    for (size_t i = 0; i < expected.DORoptExtensions.Items.size(); ++i) {
        const TDORExtension& e = expected.DORoptExtensions.Items[i];
        const TDORExtension& a = actual.DORoptExtensions.Items[i];
        EXPECT_EQ(a.Name, e.Name);
        EXPECT_EQ(a.optType, e.optType);
        EXPECT_EQ(a.optData, e.optData);
    }
}

// Two soundings in memory are the same in everything a file could change.
inline void ExpectIdenticalFlight(TMeteoDataRecords& a, TMeteoDataRecords& b) {
    // Unlike ExpectSameFlight, this compares whole packets and structures byte for byte, padding
    // included, and it also compares FileName.
    ASSERT_EQ(a.Count(), b.Count());
    EXPECT_EQ(std::memcmp(a.Data.data(), b.Data.data(), a.Data.size() * sizeof(zpUniPacket)), 0);
    EXPECT_EQ(std::memcmp(&a.FStation, &b.FStation, sizeof(zpUniPStationRec)), 0);
    EXPECT_EQ(std::memcmp(&a.FProbe, &b.FProbe, sizeof(TProbeParams)), 0);
    EXPECT_EQ(a.FCollectStartTime, b.FCollectStartTime);
    EXPECT_EQ(a.FCollectStopTime, b.FCollectStopTime);
    EXPECT_EQ(a.FStartTunerFreq, b.FStartTunerFreq);
    EXPECT_EQ(a.MinHeight, b.MinHeight);
    EXPECT_EQ(a.MaxHeight, b.MaxHeight);
    EXPECT_EQ(a.Overcast, b.Overcast);
    EXPECT_EQ(a.FArchiveAttD, b.FArchiveAttD);
    EXPECT_EQ(a.FileName, b.FileName);
    ASSERT_EQ(a.Attributes.Items.size(), b.Attributes.Items.size());
    for (size_t i = 0; i < a.Attributes.Items.size(); ++i) {
        EXPECT_EQ(a.Attributes.Items[i].AttMnemonic, b.Attributes.Items[i].AttMnemonic);
        EXPECT_EQ(a.Attributes.Items[i].AttName, b.Attributes.Items[i].AttName);
        EXPECT_EQ(a.Attributes.Items[i].DataType, b.Attributes.Items[i].DataType);
        EXPECT_EQ(a.Attributes.Items[i].Data, b.Attributes.Items[i].Data);
    }
    for (size_t list = 0; list < 4; ++list) {
        const auto& x = a.SpecPoints[list].Data;
        const auto& y = b.SpecPoints[list].Data;
        ASSERT_EQ(x.size(), y.size());
        EXPECT_EQ(std::memcmp(x.data(), y.data(), x.size() * sizeof(TSpecPoint)), 0);
    }
    ASSERT_EQ(a.DORoptExtensions.Items.size(), b.DORoptExtensions.Items.size());
    for (size_t i = 0; i < a.DORoptExtensions.Items.size(); ++i) {
        EXPECT_EQ(a.DORoptExtensions.Items[i].Name, b.DORoptExtensions.Items[i].Name);
        EXPECT_EQ(a.DORoptExtensions.Items[i].optData, b.DORoptExtensions.Items[i].optData);
    }
}

// Builds QMDF files byte by byte for cases our writer never produces (older versions, foreign fields,
// odd values). Written from the file layout alone, not from the codec.
class QmdfFileBuilder {
  public:
    // Each element is a type byte, a length written as 16 bits, and then the value bytes.
    void Element(uint8_t type, const std::vector<uint8_t>& value) {
        body_.u8(type);
        body_.u16(static_cast<uint16_t>(value.size()));
        body_.bytes(value);
    }
    // Type 7 is text, stored as UTF-16LE.
    void Text(std::string_view utf8) { Element(7, Utf8ToUtf16LeBytes(utf8)); }
    void Double(double v) {
        std::vector<uint8_t> b(8);
        std::memcpy(b.data(), &v, 8);
        // Type 10 is an 8-byte double.
        Element(10, b);
    }
    void Int(uint8_t type, int64_t v) {
        // The value width follows the element type: 0 gives 1 byte, 1 or 3 give 2, 5 gives 8 and
        // any other gives 4; the first size bytes of v's memory are copied, so Int(3, 300) writes
        // 2 bytes.
        const size_t size = type == 0 ? 1 : type == 1 || type == 3 ? 2 : type == 5 ? 8 : 4;
        std::vector<uint8_t> b(size);
        std::memcpy(b.data(), &v, size);
        Element(type, b);
    }
    // Writes raw bytes with no element header, for bodies of unusual shape.
    void Raw(const std::vector<uint8_t>& b) { body_.bytes(b); }

    // Section 1 items.
    void ItemDouble(std::string_view name, double v) {
        Text(name);
        Double(v);
        // Each Item helper adds one to the matching header count, so counts and body stay in step
        // unless a test sets the counters itself.
        ++items;
    }
    void ItemText(std::string_view name, std::string_view v) {
        Text(name);
        Text(v);
        ++items;
    }
    void ItemElement(std::string_view name, uint8_t type, const std::vector<uint8_t>& v) {
        Text(name);
        Element(type, v);
        ++items;
    }
    // Section 2.
    void Field(std::string_view name, int16_t type, int16_t size) {
        Text(name);
        // Type and size are each written as a type-3 element of 2 bytes.
        Int(3, type);
        Int(3, size);
        ++fields;
    }
    // Section 4: one set with (index, kind) points.
    void SpecSet(int set, const std::vector<std::pair<int32_t, std::string>>& pts) {
        // A set is a marker text, the point count and the value 2, followed by id#/pt# pairs named
        // after the set; the header's points and lastSet are not changed here.
        Text("sc#");
        Int(2, static_cast<int64_t>(pts.size()));
        Int(2, 2);
        for (const auto& [index, kind] : pts) {
            Text("id#" + std::to_string(set));
            Int(4, index);
            Text("pt#" + std::to_string(set));
            Text(kind);
        }
    }
    // Section 5.
    void Override(std::string_view name, uint8_t optType, const std::vector<uint8_t>& data) {
        Text(name);
        // An override is its name, a 4-byte data length, the raw data with no element header, and
        // then the option type as a 4-byte element.
        Int(4, static_cast<int64_t>(data.size()));
        body_.bytes(data);
        Int(4, optType);
        ++overrides;
    }

    // The whole file: version 0x20 has the 21-byte header; 0x11 `headerSize` bytes of the 33-byte one.
    std::vector<uint8_t> Build(uint8_t version, bool compressed, int32_t headerSize = 33) const {
        ByteWriter h;
        for (const char c : std::string_view("QMDF")) h.u8(static_cast<uint8_t>(c));
        // The top bit marks compression, so 0x11 | 0x80 = 0x91.
        h.u8(static_cast<uint8_t>(version | (compressed ? 0x80 : 0)));
        h.i32(items);
        h.i32(fields);
        h.i32(points);
        h.i32(lastSet);
        h.i32(headerSize);
        h.i32(overrides);
        h.i32(inverted);
        std::vector<uint8_t> out = h.take();
        // The seven counts fill 33 bytes; version 0x20 keeps the first 21 (through lastSet), and
        // other versions keep headerSize bytes but never fewer than 21, so a headerSize of 40 adds
        // 7 zero bytes.
        out.resize(version == 0x20 ? 21 : static_cast<size_t>(std::max(headerSize, 21)));
        const std::vector<uint8_t>& body = body_.data();
        if (!compressed) {
            out.insert(out.end(), body.begin(), body.end());
            return out;
        }
        // compressBound gives the largest possible zlib output, and size is then cut down to what
        // compress2 actually wrote.
        uLongf size = compressBound(static_cast<uLong>(body.size()));
        std::vector<uint8_t> z(size);
        if (compress2(z.data(), &size, body.data(), static_cast<uLong>(body.size()), 9) != Z_OK)
            throw std::runtime_error("compress2");
        z.resize(size);
        // The uncompressed body length comes before the zlib stream as 4 bytes in the machine's
        // byte order.
        const auto len = static_cast<uint32_t>(body.size());
        const auto* l = reinterpret_cast<const uint8_t*>(&len);
        out.insert(out.end(), l, l + 4);
        out.insert(out.end(), z.begin(), z.end());
        return out;
    }

    // The header counts are public so tests can set values that disagree with the body.
    int32_t items = 0, fields = 0, points = 0, lastSet = -1, overrides = 0, inverted = 0;

  private:
    ByteWriter body_;
};

}  // namespace qm::test
