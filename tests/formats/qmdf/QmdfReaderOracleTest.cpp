// Files our writer makes, read by an independent reader (qmdf_reader.py, Python standard library only) and
// by ours: both must see the same header, items, field table, points, significant points and overrides.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "QmdfTestSupport.h"
#include "meteocore/base/Cp1251.h"
#include "meteocore/formats/QmdfCodec.h"
#include "meteocore/formats/QmdfFormat.h"

namespace qm::test {
namespace {

// Interpreter that runs the independent reader; each test skips rather than fails when this path
// does not exist.
constexpr const char* kPython = "/usr/bin/python3";
// QM_SOURCE_DIR comes from the build, so the script is found in the source tree whatever the
// working directory is.
const std::string kReader = std::string(QM_SOURCE_DIR) + "/tests/formats/qmdf/qmdf_reader.py";

// Turns pairs of hex digits into bytes, for example "0aff" gives {0x0A, 0xFF}; the reader prints
// "-" for no bytes at all. A trailing odd digit is ignored, and a non-hex pair makes std::stoi
// throw.
std::vector<uint8_t> FromHex(std::string_view hex) {
    std::vector<uint8_t> out;
    if (hex == "-") return out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

// The same bytes as a std::string, for names and texts that the reader prints as hex.
std::string FromHexText(std::string_view hex) {
    const std::vector<uint8_t> b = FromHex(hex);
    return std::string(b.begin(), b.end());
}

// The reader's output lines; empty with a failure when it did not run cleanly.
std::vector<std::string> RunReader(const std::filesystem::path& file) {
    // Both paths are wrapped in single quotes so that spaces in the source or temporary directory
    // survive the shell.
    const std::string cmd = std::string(kPython) + " '" + kReader + "' '" + file.string() + "'";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << cmd;
        return {};
    }
    // The whole output is collected before pclose, in 64 KiB reads until end of stream.
    std::string text;
    char buf[65536];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
    // pclose returns a wait status, not an exit code. A signal or a non-zero exit gives an empty
    // result, and the callers' ASSERT_FALSE(lines.empty()) then stops the test.
    const int status = ::pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << cmd << " failed with status " << status;
        return {};
    }
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops the newlines, and a final newline does not add an empty line.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Splits on any whitespace; the first word is the kind of the reader's line and the rest are its
// values.
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> w;
    std::istringstream in(line);
    for (std::string s; in >> s;) w.push_back(s);
    return w;
}

// memcpy avoids unaligned or aliased reads from the byte span and gives the value in host byte
// order. The span must hold at least sizeof(T) bytes; every caller checks the size first, and &&
// stops before Load when it is wrong.
template <class T>
T Load(std::span<const uint8_t> v) {
    T x{};
    std::memcpy(&x, v.data(), sizeof(T));
    return x;
}

// The reader's text of a value and our bytes of it say the same thing.
bool SameValue(const std::string& py, int type, std::span<const uint8_t> v) {
    // "t:" carries the reader's text as hex of UTF-8. Our bytes are converted before comparing:
    // ANSI strings from CP1251, wide strings from UTF-16LE. Text for any other type counts as a
    // mismatch.
    if (py.starts_with("t:")) {
        const std::string text = FromHexText(py.substr(2));
        if (type == udtAnsiString) return text == Cp1251ToUtf8(std::string(v.begin(), v.end()));
        return type == udtWideString && text == Utf16LeBytesToUtf8(v);
    }
    // "x:" means raw bytes, compared byte for byte whatever the type.
    if (py.starts_with("x:")) return FromHex(py.substr(2)) == std::vector<uint8_t>(v.begin(), v.end());
    // Otherwise the reader printed a decimal number. The byte count must fit the type, so a 4-byte
    // value declared as udtUint16 fails instead of being read in part.
    switch (type) {
        case udtUint8:
            return v.size() == 1 && std::stoull(py) == v[0];
        case udtUint16:
            return v.size() == 2 && std::stoull(py) == Load<uint16_t>(v);
        case udtUint32:
            return v.size() == 4 && std::stoull(py) == Load<uint32_t>(v);
        case udtInt16:
            return v.size() == 2 && std::stoll(py) == Load<int16_t>(v);
        case udtInt32:
            return v.size() == 4 && std::stoll(py) == Load<int32_t>(v);
        case udtInt64:
            return v.size() == 8 && std::stoll(py) == Load<int64_t>(v);
        case udtBoolean:
            // The reader prints 1 for true; on our side any non-zero byte is true.
            return v.size() == 1 && (py == "1") == (v[0] != 0);
        case udtReal:
        case udtDouble:
            // Compared bit for bit, so the reader must print enough digits to round-trip. For
            // example, a 0.1 printed as "0.1" parses back to the same bits, while 0.0 and -0.0
            // differ.
            return v.size() == 8 &&
                   std::bit_cast<uint64_t>(std::strtod(py.c_str(), nullptr)) == Load<uint64_t>(v);
        case udtSingle:
            // The float is widened to double, and the reader's text must parse to exactly that
            // widened value.
            return v.size() == 4 && std::strtod(py.c_str(), nullptr) == static_cast<double>(Load<float>(v));
        // Type codes not listed here never match, so a new type shows up as a failure.
        default:
            return false;
    }
}

// Gives the tests NewRecord, MakeGeneratedFlight, File and WriteAll from the shared test support.
class QmdfReaderOracle : public QmdfFixture {};

TEST_F(QmdfReaderOracle, IndependentReaderAgreesWithOurs) {
    if (!std::filesystem::exists(kPython)) GTEST_SKIP() << kPython << " is not installed";
    auto mdr = NewRecord();
    MakeGeneratedFlight(*mdr, 600, 11);
    // WriteInversedDataFlag follows compress, so the header's last value is checked both set and
    // clear.
    for (const bool compress : {true, false}) {
        SCOPED_TRACE(compress ? "compressed" : "plain");
        TMakeTelegrammParams params;
        params.WriteInversedDataFlag = compress;
        const auto path = File("oracle.qmdf");
        const std::vector<uint8_t> bytes = QmdfExportToBytes(*mdr, params, compress);
        WriteAll(path, bytes);
        // Our own decode of the very bytes the reader gets is the reference that every reader line
        // is checked against.
        const TQmdfFlight ours = QmdfDecode(bytes, false);
        const std::vector<std::string> lines = RunReader(path);
        ASSERT_FALSE(lines.empty());

        size_t at = 0;
        // Takes the reader's lines strictly in order. Past the end it returns no words, so the
        // size ASSERT that follows ends the test instead of indexing. A wrong kind is a non-fatal
        // failure, and the words are still returned.
        auto next = [&](const char* kind) {
            if (at >= lines.size()) {
                ADD_FAILURE() << "the reader's output ends before a " << kind << " line";
                return std::vector<std::string>{};
            }
            std::vector<std::string> w = Words(lines[at++]);
            if (w.empty() || w[0] != kind)
                ADD_FAILURE() << "expected a " << kind << " line: " << lines[at - 1];
            return w;
        };

        const TQmdfHeader& h = ours.Header;
        const std::vector<std::string> header = next("header");
        // The kind followed by nine values; their order here is the order the reader prints them.
        ASSERT_EQ(header.size(), 10u);
        EXPECT_EQ(std::stoi(header[1]), h.Version);
        EXPECT_EQ(std::stoi(header[2]), h.Compressed ? 1 : 0);
        EXPECT_EQ(std::stoi(header[3]), h.ItemCount);
        EXPECT_EQ(std::stoul(header[4]), ours.Fields.size());
        EXPECT_EQ(std::stoul(header[5]), ours.Points.size());
        EXPECT_EQ(std::stoi(header[6]), h.LastSpecSet);
        EXPECT_EQ(std::stoi(header[7]), h.HeaderSize);
        EXPECT_EQ(std::stoul(header[8]), ours.Extensions.size());
        EXPECT_EQ(std::stoi(header[9]), h.WriteInversedDataFlag ? 1 : 0);

        // Every item our writer makes is one our reader keeps.
        ASSERT_EQ(ours.Items.size(), static_cast<size_t>(h.ItemCount));
        for (const TQmdfNamedItem& item : ours.Items) {
            const std::vector<std::string> w = next("item");
            ASSERT_EQ(w.size(), 5u);
            // The last word lists the element types: a text name (7), then one value of the item's
            // own type.
            EXPECT_EQ(w[4], "7," + std::to_string(item.Value.Type)) << item.Name;
            EXPECT_EQ(FromHexText(w[1]), item.Name);
            EXPECT_EQ(std::stoi(w[2]), item.Value.Type) << item.Name;
            EXPECT_TRUE(SameValue(w[3], item.Value.Type, item.Value.Value)) << item.Name << " " << w[3];
        }
        for (const TQmdfFieldDescriptor& f : ours.Fields) {
            const std::vector<std::string> w = next("field");
            ASSERT_EQ(w.size(), 5u);
            // A name, then the data type and the size as 16-bit signed integers.
            EXPECT_EQ(w[4], "7,3,3") << f.Name;
            EXPECT_EQ(FromHexText(w[1]), f.Name);
            EXPECT_EQ(std::stoi(w[2]), f.DataType);
            EXPECT_EQ(std::stoi(w[3]), f.Size);
        }
        // Each point line is its kind and one more word, then one value per field, so field k is
        // at w[k + 2].
        for (size_t i = 0; i < ours.Points.size(); ++i) {
            const std::vector<std::string> w = next("point");
            ASSERT_EQ(w.size(), ours.Fields.size() + 2) << "point " << i;
            // Field offsets are byte positions inside our decoded point structure, so each value
            // is a view into that structure.
            const auto* base = reinterpret_cast<const uint8_t*>(&ours.Points[i]);
            for (size_t k = 0; k < ours.Fields.size(); ++k) {
                const TQmdfFieldDescriptor& f = ours.Fields[k];
                if (f.Offset < 0) continue;  // filler
                const std::span<const uint8_t> v(base + f.Offset, static_cast<size_t>(f.Size));
                // Only the first disagreeing value is reported, so one bad field does not repeat
                // across every point.
                if (!SameValue(w[k + 2], f.DataType, v)) {
                    ADD_FAILURE() << "point " << i << " field " << f.Name << ": reader says " << w[k + 2];
                    return;
                }
            }
        }
        // Sets run from 0 through LastSpecSet inclusive, and each set is followed by exactly as
        // many specpoint lines as its count.
        for (int set = 0; set <= h.LastSpecSet; ++set) {
            const auto& list = ours.SpecSets[static_cast<size_t>(set)];
            const std::vector<std::string> w = next("specset");
            ASSERT_EQ(w.size(), 4u);
            // "sc#" with an unsigned 32-bit count, then the unsigned 32-bit items per point.
            EXPECT_EQ(w[3], "7,2,2");
            EXPECT_EQ(std::stoi(w[1]), set);
            // The count is an ASSERT because the specpoint reads below rely on it to stay aligned
            // with the lines.
            ASSERT_EQ(std::stoul(w[2]), list.size());
            for (const TSpecPoint& sp : list) {
                const std::vector<std::string> p = next("specpoint");
                ASSERT_EQ(p.size(), 5u);
                // "id#<set>" with a signed 32-bit index, "pt#<set>" with the kind as text.
                EXPECT_EQ(p[4], "7,4,7,7");
                EXPECT_EQ(std::stoi(p[2]), Val(sp.DataIndex));
                // The reader prints the kind as its text mnemonic, so our numeric kind is mapped
                // the same way.
                EXPECT_EQ(p[3], SpecPointTypeMnemonic(Val(sp.PointType)));
            }
        }
        for (const TDORExtension& e : ours.Extensions) {
            const std::vector<std::string> w = next("override");
            ASSERT_EQ(w.size(), 5u);
            // A name, the signed 32-bit length, (the raw bytes,) the signed 32-bit type.
            EXPECT_EQ(w[4], "7,4,4") << e.Name;
            EXPECT_EQ(FromHexText(w[1]), e.Name);
            EXPECT_EQ(std::stoi(w[2]), static_cast<int>(e.optType));
            // An empty byte list on our side matches the reader's "-".
            EXPECT_EQ(FromHex(w[3]), e.optData);
        }
        // The closing line has no values, and nothing may follow it.
        EXPECT_EQ(next("end").size(), 1u);
        EXPECT_EQ(at, lines.size());
    }
}

// The fixed items of section 1 as the file layout lists them, in their order, with the value's type code
// and where the value comes from; written out here from the layout, not taken from the codec.
struct LayoutItem {
    const char* name;
    int type;
    // Both numeric type codes used below, 9 and 10, are compared through a double.
    double (*number)(const TMeteoDataRecords&);     // for numbers
    std::string (*text)(const TMeteoDataRecords&);  // for texts: left out when empty
};
// The order of the entries matters: they are checked one by one against the reader's items in file
// order.
const LayoutItem kLayoutItems[] = {
    {"probe:A", 10, [](const TMeteoDataRecords& m) { return Val(m.FProbe.A); }, nullptr},
    {"probe:B", 10, [](const TMeteoDataRecords& m) { return Val(m.FProbe.B); }, nullptr},
    {"probe:C", 10, [](const TMeteoDataRecords& m) { return Val(m.FProbe.C); }, nullptr},
    {"Fly:Correction", 10, [](const TMeteoDataRecords& m) { return m.FArchiveAttD; }, nullptr},
    {"probe:Date", 7, nullptr, [](const TMeteoDataRecords& m) { return m.FProbe.GetDate(); }},
    {"probe:Serial", 7, nullptr, [](const TMeteoDataRecords& m) { return m.FProbe.GetSerial(); }},
    {"probe:SensorSerial", 7, nullptr, [](const TMeteoDataRecords& m) { return m.FProbe.GetSensorSerial(); }},
    {"Station:Pressure", 10, [](const TMeteoDataRecords& m) { return Val(m.FStation.valPressure); }, nullptr},
    {"Station:WindVelocity", 10, [](const TMeteoDataRecords& m) { return Val(m.FStation.Vwind); }, nullptr},
    {"Station:WindDirection", 10, [](const TMeteoDataRecords& m) { return Val(m.FStation.VaRad); }, nullptr},
    {"Fly:StartTime", 10, [](const TMeteoDataRecords& m) { return m.FCollectStartTime; }, nullptr},
    {"Fly:StopTime", 10, [](const TMeteoDataRecords& m) { return m.FCollectStopTime; }, nullptr},
    {"Station:GNDtemp", 10, [](const TMeteoDataRecords& m) { return Val(m.FStation.valTEMPgrad_radc); },
     nullptr},
    {"Station:GNDhym", 10, [](const TMeteoDataRecords& m) { return Val(m.FStation.filtHUMpers); }, nullptr},
    {"Station:Overcast", 7, nullptr, [](const TMeteoDataRecords& m) { return m.Overcast; }},
    {"CDATA:MaxHeight", 9, [](const TMeteoDataRecords& m) { return m.MaxHeight; }, nullptr},
    {"CDATA:MinHeight", 9, [](const TMeteoDataRecords& m) { return m.MinHeight; }, nullptr},
    {"CDATA:ProbeFreq", 10, [](const TMeteoDataRecords& m) { return m.FStartTunerFreq; }, nullptr},
};

TEST_F(QmdfReaderOracle, WrittenSection1FollowsTheFileLayout) {
    if (!std::filesystem::exists(kPython)) GTEST_SKIP() << kPython << " is not installed";
    struct Case {
        const char* what;
        void (*change)(TMeteoDataRecords&);
    };
    // The second case empties two texts, so their items must be absent while the remaining order
    // holds.
    const Case cases[] = {
        {"every text set", [](TMeteoDataRecords&) {}},
        {"empty texts left out",
         [](TMeteoDataRecords& m) {
             m.Overcast.clear();
             m.FProbe.SetDate("");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto mdr = NewRecord();
        MakeGeneratedFlight(*mdr, 60, 5);
        c.change(*mdr);
        const auto path = File("layout.qmdf");
        // Uncompressed with default parameters, since only section 1 is checked here.
        WriteAll(path, QmdfExportToBytes(*mdr, TMakeTelegrammParams{}, false));
        std::vector<std::vector<std::string>> items;
        size_t headerItems = 0;
        for (const std::string& line : RunReader(path)) {
            std::vector<std::string> w = Words(line);
            // The header's third value is the item count the file states; it must equal the number
            // of item lines.
            if (w.size() == 10 && w[0] == "header") headerItems = std::stoul(w[3]);
            if (!w.empty() && w[0] == "item") items.push_back(std::move(w));
        }
        ASSERT_FALSE(items.empty());
        EXPECT_EQ(headerItems, items.size());

        size_t at = 0;
        // Checks the next item by position. An ASSERT inside the lambda returns only from the
        // lambda, so later items are still checked.
        auto expectItem = [&](const std::string& name, int type, auto&& sameValue) {
            if (at >= items.size()) {
                ADD_FAILURE() << "no item left for " << name;
                return;
            }
            const std::vector<std::string>& w = items[at++];
            ASSERT_EQ(w.size(), 5u);
            EXPECT_EQ(FromHexText(w[1]), name);
            EXPECT_EQ(std::stoi(w[2]), type) << name;
            // Every item is a text name and one element.
            EXPECT_EQ(w[4], "7," + std::to_string(type)) << name;
            EXPECT_TRUE(sameValue(w[3])) << name << ": " << w[3];
        };
        for (const LayoutItem& f : kLayoutItems) {
            if (f.number != nullptr) {
                const double v = f.number(*mdr);
                // The reader's number must parse to the exact bits of the layout value.
                expectItem(f.name, f.type, [&](const std::string& py) {
                    return std::bit_cast<uint64_t>(std::strtod(py.c_str(), nullptr)) ==
                           std::bit_cast<uint64_t>(v);
                });
            } else {
                const std::string v = f.text(*mdr);
                // An empty text produces no item and does not use up a position.
                if (v.empty()) continue;
                expectItem(f.name, f.type, [&](const std::string& py) {
                    return py.starts_with("t:") && FromHexText(py.substr(2)) == v;
                });
            }
        }
        // Then each attribute with a value, in list order, as "#" + mnemonic with its own type and bytes,
        // followed by "$" + mnemonic with its display name when it has one. The writer has set the sonde's
        // identity attributes by now.
        for (const TMeteoDataRecordsAttribute& a : mdr->Attributes.Items) {
            // Attributes without data write nothing. Those with data but no display name write
            // only the "#" item.
            if (a.Data.empty()) continue;
            expectItem("#" + a.AttMnemonic, a.DataType,
                       [&](const std::string& py) { return SameValue(py, a.DataType, a.Data); });
            if (a.AttName.empty()) continue;
            expectItem("$" + a.AttMnemonic, 7, [&](const std::string& py) {
                return py.starts_with("t:") && FromHexText(py.substr(2)) == a.AttName;
            });
        }
        // Every item the reader saw must be accounted for by the layout and the attributes.
        EXPECT_EQ(at, items.size());
        // The sonde's identity goes into three attributes too (upper-case mnemonics in the file).
        const std::pair<const char*, std::string> identity[] = {{"#ZND:SN", mdr->FProbe.GetSerial()},
                                                                {"#ZND:SENSN", mdr->FProbe.GetSensorSerial()},
                                                                {"#ZND:MFD", mdr->FProbe.GetDate()}};
        for (const auto& [name, text] : identity) {
            std::string written;
            // The last matching item wins. If none is found, written stays empty; in the second
            // case the date is "", so "#ZND:MFD" passes whether it was written empty or left out.
            for (const auto& w : items)
                if (FromHexText(w[1]) == name && w[3].starts_with("t:"))
                    written = FromHexText(w[3].substr(2));
            EXPECT_EQ(written, text) << name;
        }
    }
}

TEST_F(QmdfReaderOracle, IndependentReaderRefusesWhatOursRefuses) {
    if (!std::filesystem::exists(kPython)) GTEST_SKIP() << kPython << " is not installed";
    auto mdr = NewRecord();
    MakeGeneratedFlight(*mdr, 60);
    // Compressed, so the header carries a stated length for the body.
    std::vector<uint8_t> bytes = QmdfExportToBytes(*mdr, TMakeTelegrammParams{}, true);
    // A compressed body whose stated length is one byte short.
    uint32_t length = 0;
    // The length is read and written back in host byte order at the same position, so only its
    // value drops by one.
    std::memcpy(&length, bytes.data() + 33, 4);
    --length;
    std::memcpy(bytes.data() + 33, &length, 4);
    const auto path = File("short.qmdf");
    WriteAll(path, bytes);
    // Our decoder must refuse the cut file with FormatError before the reader is asked.
    EXPECT_THROW(QmdfDecode(bytes, false), FormatError);
    // The reader's error message is expected here, so stderr is discarded to keep the test output
    // quiet.
    const std::string cmd = std::string(kPython) + " '" + kReader + "' '" + path.string() + "' 2>/dev/null";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buf[4096];
    // The output is drained so the reader cannot block on a full pipe before pclose waits for it.
    while (std::fread(buf, 1, sizeof buf, pipe) > 0) {
    }
    const int status = ::pclose(pipe);
    // Only exit code 1 counts as the reader refusing; exit 0 would mean it accepted the file.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
}

}  // namespace
}  // namespace qm::test
