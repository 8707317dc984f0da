// Shared helpers of the binary message tests: what a message must hold as JSON (the level table, the
// samples), running the structural checker that decodes the message with ecCodes and wreport, and a
// reader of bit fields.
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

#include "meteocore/formats/BufrFormat.h"
#include "meteocore/formats/LevelTable.h"
#include "meteocore/sounding/records/MeteoDataRecords.h"
#include "tests/support/TempDir.h"

namespace qm::test {

inline constexpr const char* kBufrPython = "/usr/bin/python3";
inline const std::string kBufrChecker = std::string(QM_SOURCE_DIR) + "/tests/formats/bufr/bufr_check.py";

inline std::string Num(double v) {
    if (!std::isfinite(v)) return "null";
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s.precision(10);
    s << v;
    return s.str();
}

// What the message of a flight must hold: its header, the level table's rows and the ascending samples.
struct TBufrExpectation {
    std::string mode;  // "table", "samples" (every sample), "mixed" (samples with standard surfaces)
    int64_t updateSequence = 0;
    int masterVersion = 27;
    std::vector<std::string> descriptors;
    bool partial = false;
};

inline void WriteBufrExpectation(const std::filesystem::path& file, TMeteoDataRecords& mdr,
                                 const TBufrSettings& s, const TBufrExpectation& e) {
    TMeteoDataRecordsLock lock(mdr);
    TAE3EXPREcords table;
    ASSERT_TRUE(BuildLevelTable(mdr, table, true, s.levels));
    std::ofstream out(file);
    out << "{\"mode\": \"" << e.mode << "\", \"update_sequence\": " << e.updateSequence
        << ", \"master_version\": " << e.masterVersion << ", \"partial\": " << (e.partial ? "true" : "false")
        << ", \"descriptors\": [";
    for (size_t i = 0; i < e.descriptors.size(); ++i)
        out << (i ? ", " : "") << '"' << e.descriptors[i] << '"';
    const zpUniPStationRec st = mdr.FStation;
    out << "],\n \"station\": {\"P\": " << Num(st.valPressure)
        << ", \"H\": " << Num(mdr.AttrGet_OngroundInfoHeight()) << ", \"T\": " << Num(st.valTEMPgrad_radc)
        << "},\n \"rows\": [";
    for (size_t i = 0; i < table.Data.size(); ++i) {
        const TAE3EXPREcord& r = table.Data[i];
        out << (i ? ",\n  " : "\n  ") << "{\"P\": " << Num(r.P) << ", \"H\": " << Num(r.H)
            << ", \"T\": " << Num(r.T) << ", \"U\": " << Num(r.U) << ", \"TD\": " << Num(r.TD)
            << ", \"V\": " << Num(r.V) << ", \"D\": " << Num(r.D) << ", \"t\": " << Num(r.FlyTime)
            << ", \"flg\": " << r.flg << "}";
    }
    out << "\n ],\n \"start\": " << table.StartInd << ",\n \"samples\": [";
    const int32_t N = std::min(mdr.GetUpCount(false), mdr.Count());
    for (int32_t i = 0; i < N; ++i) {
        zpUniPacket& p = mdr.Data[static_cast<size_t>(i)];
        out << (i ? ",\n  " : "\n  ") << "{\"P\": " << Num(p.valPressure)
            << ", \"H\": " << Num(p.HeightTelegram()) << ", \"T\": " << Num(p.filtTEMPgrad_radc)
            << ", \"U\": " << Num(p.filtHUMpers) << ", \"Td\": " << Num(p.DewPoint)
            << ", \"V\": " << Num(p.Vwind) << ", \"D\": " << Num(p.VaGrad)
            << ", \"t\": " << Num(p.SRC.flytime) << "}";
    }
    out << "\n ]}\n";
}

// Runs the checker on a message; returns its output, failing the test when it refuses the message.
inline std::string RunBufrChecker(const std::filesystem::path& message, const std::filesystem::path& expect) {
    const std::string cmd = std::string(kBufrPython) + " '" + kBufrChecker + "' '" + message.string() +
                            "' '" + expect.string() + "' '" + QM_BUFR_WREPORT_DUMP + "' 2>&1";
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

// Reads fields back from the bytes of a bit stream, most significant bit first.
class BitReader {
  public:
    explicit BitReader(const std::vector<uint8_t>& bytes) : b_(bytes) {}
    uint64_t Read(int bits) {
        uint64_t v = 0;
        for (int i = 0; i < bits; ++i, ++pos_) {
            const size_t byte = pos_ / 8;
            const int bit = (byte < b_.size()) ? (b_[byte] >> (7 - pos_ % 8)) & 1 : 0;
            v = (v << 1) | static_cast<uint64_t>(bit);
        }
        return v;
    }
    static uint64_t Missing(int bits) { return (uint64_t{1} << bits) - 1; }

  private:
    const std::vector<uint8_t>& b_;
    size_t pos_ = 0;
};

}  // namespace qm::test
