// qmeteo-synth's recordings read back by the recording log's own indexer: the system and flight-start
// records first, then the telemetry of the synthesised stream sample for sample at its times.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "meteocore/HardwareLayerCore/synth/SignalSynthesizer.h"
#include "meteocore/base/DateTime.h"
#include "meteocore/runtime/WorkLogRecords.h"
#include "tests/support/TempDir.h"
#include "tools/flightgen/FlightGenerator.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// The stream the tool sends for `--type 1 --seed 5 --seconds 40 --ground 10 --clean`.
std::vector<int8_t> ExpectedStream() {
    TFlightGenParams p;
    p.seed = 5;
    p.maxDurationSeconds = 40;
    p.groundSeconds = 10;
    p.noise = TFlightNoise::None();
    const TSyntheticFlight flight(p);
    TSynthOptions o;
    o.type = 1;
    o.seed = 5;
    TSignalSynthesizer synth(o,
                             SondeSamplesFromRecords(flight.Packets(), DecodeDateTime(p.launchTimeUtc).day));
    return synth.All();
}

struct ReadBack {
    TWorkLogIndex index;
    std::vector<std::vector<uint8_t>> data;  // each record's data
};

ReadBack MakeAndRead(const fs::path& file, const std::string& extra) {
    const std::string cmd = std::string(QM_SYNTH_TOOL) +
                            " --type 1 --seed 5 --seconds 40 --ground 10 --clean --qmsl \"" + file.string() +
                            "\" " + extra + " > /dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    TFileRecordingSource source(file);
    ReadBack r;
    r.index = IndexRecording(source);
    for (const TWorkLogIndexEntry& e : r.index.Records)
        r.data.push_back(DecompressRecordData(ReadRecordBody(source, e), e.Header.unzipLen));
    return r;
}

TEST(SynthRecording, RawAndPackedTelemetryReadBackAsTheSynthesisedStream) {
    test::TempDir dir("qm_synth_qmsl");
    const std::vector<int8_t> expected = ExpectedStream();
    ASSERT_GT(expected.size(), 48000u * 40);

    for (const bool packed : {false, true}) {
        SCOPED_TRACE(packed ? "packed" : "raw");
        const ReadBack r =
            MakeAndRead(dir.path() / (packed ? "packed.qmsl" : "raw.qmsl"), packed ? "--packed" : "");
        ASSERT_FALSE(r.index.Refused);
        EXPECT_EQ(r.index.Errors, 0);
        EXPECT_FALSE(r.index.TruncatedTail);
        ASSERT_GT(r.index.Records.size(), 3u);

        EXPECT_EQ(r.index.Records[0].Header.wlType, wlSysInfo);
        ASSERT_EQ(r.index.Records[1].Header.wlType, wlStartData);
        const TWLFlightStartData start = DecodeFlightStart(r.data[1]);
        const TSynthOptions defaults;
        EXPECT_EQ(start.SondeSerial, "123456");
        EXPECT_EQ(start.SensorSerial, "654321");
        EXPECT_EQ(start.MakeDate, "15.03.24");
        EXPECT_DOUBLE_EQ(start.A, defaults.calibration.A);
        EXPECT_DOUBLE_EQ(start.B, defaults.calibration.B);
        EXPECT_DOUBLE_EQ(start.C, defaults.calibration.C);
        // The ground at the default launch site: a plausible surface pressure, the station on the Earth.
        EXPECT_GT(start.GroundPressure, 900);
        EXPECT_LT(start.GroundPressure, 1050);
        const double r2 = start.StationEcefX * start.StationEcefX + start.StationEcefY * start.StationEcefY +
                          start.StationEcefZ * start.StationEcefZ;
        EXPECT_NEAR(std::sqrt(r2), 6.36e6, 0.03e6);

        // The telemetry, joined, is the stream; a packed record keeps each sample's sign.
        std::vector<int8_t> stream;
        uint32_t lastTicks = 0;
        for (size_t i = 2; i < r.index.Records.size(); ++i) {
            const TWorkerLogRecordHeader& h = r.index.Records[i].Header;
            ASSERT_EQ(h.wlType, packed ? wlPackedTelemetry : wlTelemetry) << i;
            // Each record is stamped with the time of its first sample.
            EXPECT_NEAR(h.Ticks, static_cast<double>(stream.size()) / 48.0, 1.0) << i;
            EXPECT_GE(h.Ticks, lastTicks);
            lastTicks = h.Ticks;
            const std::vector<uint8_t> bytes = packed ? UnpackTelemetryBits(r.data[i]) : r.data[i];
            for (uint8_t b : bytes) stream.push_back(static_cast<int8_t>(b));
        }
        if (!packed) {
            EXPECT_EQ(stream, expected);
            continue;
        }
        // Packing works in whole bytes: at most the last 7 samples are not in the file.
        ASSERT_LE(stream.size(), expected.size());
        EXPECT_GE(stream.size() + 7, expected.size());
        size_t sameSign = 0;
        for (size_t i = 0; i < stream.size(); ++i) sameSign += (stream[i] > 0) == (expected[i] > 0);
        EXPECT_EQ(sameSign, stream.size());
    }
}

TEST(SynthRecording, RecordingNeedsAFileName) {
    EXPECT_NE(std::system((std::string(QM_SYNTH_TOOL) + " --type 1 --qmsl 2> /dev/null").c_str()), 0);
    EXPECT_NE(std::system((std::string(QM_SYNTH_TOOL) + " --type 1 2> /dev/null").c_str()), 0);
}

}  // namespace
}  // namespace qm
