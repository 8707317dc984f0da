// Shared helpers of the upper-air message tests: a small hand-built flight, the message as lines, the
// level-table dump the Python checker compares the groups with, and running that checker.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "meteocore/base/Cp1251.h"
#include "meteocore/base/DateTime.h"
#include "meteocore/formats/Kn04Format.h"
#include "meteocore/formats/LevelTable.h"
#include "meteocore/sounding/records/MeteoDataRecords.h"
#include "tests/formats/products/ProductsTestSupport.h"

namespace qm::test {

inline constexpr const char* kPython = "/usr/bin/python3";
inline const std::string kTempChecker = std::string(QM_SOURCE_DIR) + "/tests/formats/kn04/temp_check.py";

// The message bytes split at CR LF; a line end of any other form fails the test.
inline std::vector<std::string> MessageLines(const std::vector<uint8_t>& bytes) {
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = static_cast<char>(bytes[i]);
        if (c == '\r') {
            EXPECT_TRUE(i + 1 < bytes.size() && bytes[i + 1] == '\n') << "CR without LF at " << i;
            lines.push_back(Cp1251ToUtf8(line));
            line.clear();
            ++i;
        } else {
            EXPECT_NE(c, '\n') << "LF without CR at " << i;
            line += c;
        }
    }
    EXPECT_TRUE(line.empty()) << "the message does not end with CR LF";
    return lines;
}

inline std::vector<std::string> Groups(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> g;
    for (std::string s; in >> s;) g.push_back(s);
    return g;
}

// A small flight of 36 samples every 600 m from a station at 150 m to 21 150 m (about 46 hPa): standard
// atmosphere, a tropopause at sample 18, a jet of 45 m/s at sample 20, significant points in all four
// lists; released 2024-03-20 11:15 UTC, the workstation's zone kept out by the flight's own "gmt".
class Kn04Flight {
  public:
    explicit Kn04Flight(double top = 21150, double step = 600) {
        rec.Station(150, 995.0, 14.5, 100, 2, 200);
        std::vector<TProductRow> rows = StandardAscent(150, top, step);
        for (size_t i = 0; i < rows.size(); ++i) {
            // A jet around sample 20, from the west-south-west.
            const double k = std::fabs(static_cast<double>(i) - 20.0);
            if (k < 4) {
                rows[i].v = 45.0 - 8.0 * k;
                rows[i].d = 250;
            }
        }
        rec.Append(rows);
        TMeteoDataRecords& m = rec.mdr();
        m.FCollectStartTime = EncodeDate(2024, 3, 20) + EncodeTime(11, 15, 0, 0);
        m.AttrSet_VAR_Float(kAttGmt, 0.0);
        m.Overcast = "32750";
        const int32_t n = m.Count();
        if (n > 18) {
            m.Tropopauses[0].isSet = true;
            m.Tropopauses[0].DataIndex = 18;
            m.Tropopauses[0].Height = rows[18].h;
            m.TropopausesCount = 1;
            rec.AddPoint(0, 18, sptTropopause);
        }
        for (const int32_t i : {5, 12, 26, 31})
            if (i < n) rec.AddPoint(0, i, sptAutomatic);
        for (const int32_t i : {3, 9, 29})
            if (i < n) rec.AddPoint(1, i, sptAutomatic);
        if (n > 20) rec.AddPoint(2, 20, sptWindMW);
        for (const int32_t i : {7, 15, 33})
            if (i < n) rec.AddPoint(2, i, sptAutomatic);
        for (const int32_t i : {11, 28})
            if (i < n) rec.AddPoint(3, i, sptAutomatic);
    }

    TKn04Settings Settings() { return TKn04Settings::Read(&rec.options()); }

    ProductRecord rec;
};

inline std::string JsonNumber(double v) {
    if (!std::isfinite(v)) return "null";
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s.precision(10);
    s << v;
    return s.str();
}

// The rows the message codes, and the station, as JSON for the checker.
inline void WriteLevelDump(const std::filesystem::path& file, TMeteoDataRecords& mdr,
                           const TKn04Settings& s) {
    TAE3EXPREcords table;
    ASSERT_TRUE(Kn04LevelTable(mdr, s, table));
    std::ofstream out(file);
    const zpUniPStationRec st = mdr.FStation;
    out << "{\"knots\": " << (s.knots ? "true" : "false")
        << ",\n \"station\": {\"P\": " << JsonNumber(st.valPressure)
        << ", \"T\": " << JsonNumber(st.valTEMPgrad_radc) << ", \"U\": " << JsonNumber(st.filtHUMpers)
        << ", \"TD\": " << JsonNumber(st.valTEMPgrad_radc - st.DewPoint)
        << ", \"V\": " << JsonNumber(st.Vwind) << ", \"D\": " << JsonNumber(st.VaGrad) << "},\n \"rows\": [";
    for (size_t i = 0; i < table.Data.size(); ++i) {
        const TAE3EXPREcord& r = table.Data[i];
        out << (i ? ",\n  " : "\n  ") << "{\"P\": " << JsonNumber(r.P) << ", \"H\": " << JsonNumber(r.H)
            << ", \"T\": " << JsonNumber(r.T) << ", \"U\": " << JsonNumber(r.U)
            << ", \"TD\": " << JsonNumber(r.TD) << ", \"V\": " << JsonNumber(r.V)
            << ", \"D\": " << JsonNumber(r.D) << ", \"flg\": " << r.flg << "}";
    }
    out << "\n ]}\n";
}

// Runs the structural checker on a message and its dump; returns its output, failing the test when it
// does not pass.
inline std::string RunTempChecker(const std::filesystem::path& message, const std::filesystem::path& dump) {
    const std::string cmd = std::string(kPython) + " '" + kTempChecker + "' '" + message.string() + "' '" +
                            dump.string() + "' 2>&1";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << cmd;
        return {};
    }
    std::string text;
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
    const int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "checker refused " << message << ":\n"
                                                               << text;
    return text;
}

inline void WriteString(const std::filesystem::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace qm::test
