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
#include <vector>

#include "QmdfTestSupport.h"
#include "meteocore/base/Cp1251.h"
#include "meteocore/formats/QmdfCodec.h"
#include "meteocore/formats/QmdfFormat.h"

namespace qm::test {
namespace {

constexpr const char* kPython = "/usr/bin/python3";
const std::string kReader = std::string(QM_SOURCE_DIR) + "/tests/formats/qmdf/qmdf_reader.py";

std::vector<uint8_t> FromHex(std::string_view hex) {
    std::vector<uint8_t> out;
    if (hex == "-") return out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

std::string FromHexText(std::string_view hex) {
    const std::vector<uint8_t> b = FromHex(hex);
    return std::string(b.begin(), b.end());
}

// The reader's output lines; empty with a failure when it did not run cleanly.
std::vector<std::string> RunReader(const std::filesystem::path& file) {
    const std::string cmd = std::string(kPython) + " '" + kReader + "' '" + file.string() + "'";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << cmd;
        return {};
    }
    std::string text;
    char buf[65536];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
    const int status = ::pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << cmd << " failed with status " << status;
        return {};
    }
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> w;
    std::istringstream in(line);
    for (std::string s; in >> s;) w.push_back(s);
    return w;
}

template <class T>
T Load(std::span<const uint8_t> v) {
    T x{};
    std::memcpy(&x, v.data(), sizeof(T));
    return x;
}

// The reader's text of a value and our bytes of it say the same thing.
bool SameValue(const std::string& py, int type, std::span<const uint8_t> v) {
    if (py.starts_with("t:")) {
        const std::string text = FromHexText(py.substr(2));
        if (type == udtAnsiString) return text == Cp1251ToUtf8(std::string(v.begin(), v.end()));
        return type == udtWideString && text == Utf16LeBytesToUtf8(v);
    }
    if (py.starts_with("x:")) return FromHex(py.substr(2)) == std::vector<uint8_t>(v.begin(), v.end());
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
            return v.size() == 1 && (py == "1") == (v[0] != 0);
        case udtReal:
        case udtDouble:
            return v.size() == 8 &&
                   std::bit_cast<uint64_t>(std::strtod(py.c_str(), nullptr)) == Load<uint64_t>(v);
        case udtSingle:
            return v.size() == 4 && std::strtod(py.c_str(), nullptr) == static_cast<double>(Load<float>(v));
        default:
            return false;
    }
}

class QmdfReaderOracle : public QmdfFixture {};

TEST_F(QmdfReaderOracle, IndependentReaderAgreesWithOurs) {
    if (!std::filesystem::exists(kPython)) GTEST_SKIP() << kPython << " is not installed";
    auto mdr = NewRecord();
    MakeGeneratedFlight(*mdr, 600, 11);
    for (const bool compress : {true, false}) {
        SCOPED_TRACE(compress ? "compressed" : "plain");
        TMakeTelegrammParams params;
        params.WriteInversedDataFlag = compress;
        const auto path = File("oracle.qmdf");
        const std::vector<uint8_t> bytes = QmdfExportToBytes(*mdr, params, compress);
        WriteAll(path, bytes);
        const TQmdfFlight ours = QmdfDecode(bytes, false);
        const std::vector<std::string> lines = RunReader(path);
        ASSERT_FALSE(lines.empty());

        size_t at = 0;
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
            ASSERT_EQ(w.size(), 4u);
            EXPECT_EQ(FromHexText(w[1]), item.Name);
            EXPECT_EQ(std::stoi(w[2]), item.Value.Type) << item.Name;
            EXPECT_TRUE(SameValue(w[3], item.Value.Type, item.Value.Value)) << item.Name << " " << w[3];
        }
        for (const TQmdfFieldDescriptor& f : ours.Fields) {
            const std::vector<std::string> w = next("field");
            ASSERT_EQ(w.size(), 4u);
            EXPECT_EQ(FromHexText(w[1]), f.Name);
            EXPECT_EQ(std::stoi(w[2]), f.DataType);
            EXPECT_EQ(std::stoi(w[3]), f.Size);
        }
        for (size_t i = 0; i < ours.Points.size(); ++i) {
            const std::vector<std::string> w = next("point");
            ASSERT_EQ(w.size(), ours.Fields.size() + 2) << "point " << i;
            const auto* base = reinterpret_cast<const uint8_t*>(&ours.Points[i]);
            for (size_t k = 0; k < ours.Fields.size(); ++k) {
                const TQmdfFieldDescriptor& f = ours.Fields[k];
                if (f.Offset < 0) continue;  // filler
                const std::span<const uint8_t> v(base + f.Offset, static_cast<size_t>(f.Size));
                if (!SameValue(w[k + 2], f.DataType, v)) {
                    ADD_FAILURE() << "point " << i << " field " << f.Name << ": reader says " << w[k + 2];
                    return;
                }
            }
        }
        for (int set = 0; set <= h.LastSpecSet; ++set) {
            const auto& list = ours.SpecSets[static_cast<size_t>(set)];
            const std::vector<std::string> w = next("specset");
            ASSERT_EQ(w.size(), 3u);
            EXPECT_EQ(std::stoi(w[1]), set);
            ASSERT_EQ(std::stoul(w[2]), list.size());
            for (const TSpecPoint& sp : list) {
                const std::vector<std::string> p = next("specpoint");
                ASSERT_EQ(p.size(), 4u);
                EXPECT_EQ(std::stoi(p[2]), Val(sp.DataIndex));
                EXPECT_EQ(p[3], SpecPointTypeMnemonic(Val(sp.PointType)));
            }
        }
        for (const TDORExtension& e : ours.Extensions) {
            const std::vector<std::string> w = next("override");
            ASSERT_EQ(w.size(), 4u);
            EXPECT_EQ(FromHexText(w[1]), e.Name);
            EXPECT_EQ(std::stoi(w[2]), static_cast<int>(e.optType));
            EXPECT_EQ(FromHex(w[3]), e.optData);
        }
        EXPECT_EQ(next("end").size(), 1u);
        EXPECT_EQ(at, lines.size());
    }
}

TEST_F(QmdfReaderOracle, IndependentReaderRefusesWhatOursRefuses) {
    if (!std::filesystem::exists(kPython)) GTEST_SKIP() << kPython << " is not installed";
    auto mdr = NewRecord();
    MakeGeneratedFlight(*mdr, 60);
    std::vector<uint8_t> bytes = QmdfExportToBytes(*mdr, TMakeTelegrammParams{}, true);
    // A compressed body whose stated length is one byte short.
    uint32_t length = 0;
    std::memcpy(&length, bytes.data() + 33, 4);
    --length;
    std::memcpy(bytes.data() + 33, &length, 4);
    const auto path = File("short.qmdf");
    WriteAll(path, bytes);
    EXPECT_THROW(QmdfDecode(bytes, false), FormatError);
    const std::string cmd = std::string(kPython) + " '" + kReader + "' '" + path.string() + "' 2>/dev/null";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buf[4096];
    while (std::fread(buf, 1, sizeof buf, pipe) > 0) {
    }
    const int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
}

}  // namespace
}  // namespace qm::test
