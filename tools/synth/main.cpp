// qmeteo-synth: the telemetry signal of a sonde type, from a synthetic flight or a QMDF sounding, written
// as a raw stream of 48 kHz signed 8-bit samples and/or as a recording the workstation replays.
#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "meteocore/HardwareLayerCore/synth/SignalSynthesizer.h"
#include "meteocore/base/AtomicFile.h"
#include "meteocore/base/DateTime.h"
#include "meteocore/formats/QmdfFormat.h"
#include "meteocore/runtime/WorkLogRecords.h"
#include "meteocore/sounding/math/MathConstants.h"
#include "meteocore/sounding/math/Mathematics.h"
#include "meteocore/sounding/records/MeteoDataRecords.h"
#include "tools/flightgen/FlightGenerator.h"

namespace {

using namespace qm;

// Thrown by Parse and Number. main prints it with the usage text and returns 2; other exceptions,
// such as file errors, return 1.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

constexpr const char* kUsage =
    "usage: qmeteo-synth --type N (--out FILE | --qmsl FILE) [--seed S] [--seconds T] [--clean]\n"
    "                    [--qmdf FILE] [--ground S] [--burst M] [--snr DB] [--clock-error REL] [--dc "
    "OFFSET]\n"
    "                    [--invert] [--dropout START:LENGTH]...\n"
    "  --type N        sonde type 1..5\n"
    "  --out FILE      the raw stream of 48 kHz signed 8-bit samples\n"
    "  --qmsl FILE     a recording: the flight-start record (station, ground and sonde), then the telemetry\n"
    "  --packed        the recording's telemetry packed to one bit a sample, as the recorder packs it\n"
    "  --seconds T     length of the synthetic flight (default 600; 0: to the landing), or the first T\n"
    "                  seconds of a sounding\n"
    "  --ground S      seconds on the ground before the release (default 90)\n"
    "  --burst M       burst height of the synthetic flight, m above the geoid (default 30000)\n"
    "  --after-burst S the synthetic flight ends S seconds after the burst (instead of --seconds)\n"
    "  --ascent V      ascent rate near the ground, 1.5..12 m/s (default 5)\n"
    "  --clean         a flight without gaps, fix losses or sensor noise\n"
    "  --qmdf FILE     send the samples of a QMDF sounding instead of a synthetic flight\n";

// Telemetry records of a recording hold this much of the stream each, as a receiver delivers it.
constexpr size_t kRecordingChunkSamples = 4800;
// Packed, a record holds as many samples as the recorder packs into one.
constexpr size_t kPackedChunkSamples = TTelemetryBitPacker::kRecordBytes * 8;

// seconds keeps its default of 600 even when not given. secondsGiven records whether the user set
// it, because only an explicit --seconds trims a QMDF sounding or clashes with --after-burst.
struct Args {
    TSynthOptions synth;
    std::string out;
    std::string qmsl;
    std::optional<std::string> qmdf;
    double seconds = 600;
    bool secondsGiven = false;
    bool clean = false;
    bool packed = false;
    // Left unset, these keep the flight generator's own defaults. Set together with --qmdf, Parse
    // refuses them.
    std::optional<double> groundSeconds;
    std::optional<double> burstHeight;
    std::optional<double> ascentRate;
    std::optional<double> afterBurst;
};

// The sonde samples and the flight-start record of the station, ground and sonde they come with.
struct Source {
    std::vector<TSondeSample> samples;
    TWLFlightStartData start;
};

// Like a whole-string strtod check, but "inf", "nan" and "1e999" (which overflows to infinity) are
// also refused.
double Number(const std::string& name, const char* text) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(v))
        throw UsageError(name + " needs a number, not \"" + text + "\"");
    return v;
}

// Reads argv once, and each option with a value uses up the next argument. A repeated option
// overrides the earlier one, except --dropout, which adds up. The checks between options run after
// the loop, so the order of options does not matter.
Args Parse(int argc, char** argv) {
    Args a;
    bool typeGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string k = argv[i];
        const auto value = [&]() -> const char* {
            if (i + 1 >= argc) throw UsageError(k + " needs a value");
            return argv[++i];
        };
        if (k == "--type") {
            const double t = Number(k, value());
            // "2.0" passes, but "2.5" fails the floor test and 0 or 6 fail the range.
            if (t < 1 || t > 5 || t != std::floor(t)) throw UsageError("--type must be 1..5");
            a.synth.type = static_cast<uint8_t>(t);
            typeGiven = true;
        } else if (k == "--out") {
            a.out = value();
        } else if (k == "--qmsl") {
            a.qmsl = value();
        } else if (k == "--packed") {
            a.packed = true;
        } else if (k == "--ground") {
            a.groundSeconds = Number(k, value());
            if (*a.groundSeconds < 0) throw UsageError("--ground must not be negative");
        } else if (k == "--burst") {
            a.burstHeight = Number(k, value());
        } else if (k == "--ascent") {
            a.ascentRate = Number(k, value());
            if (*a.ascentRate <= 0) throw UsageError("--ascent must be positive");
        } else if (k == "--after-burst") {
            a.afterBurst = Number(k, value());
            if (*a.afterBurst < 0) throw UsageError("--after-burst must not be negative");
        } else if (k == "--seed") {
            // The cast drops fractions: "42.9" seeds with 42.
            a.synth.seed = static_cast<uint64_t>(Number(k, value()));
        } else if (k == "--seconds") {
            a.seconds = Number(k, value());
            a.secondsGiven = true;
            // 0 is allowed, meaning a flight to the landing. Values such as 0.5 and any negative
            // number are refused.
            if (a.seconds < 1 && a.seconds != 0) throw UsageError("--seconds must be 0 or at least 1");
        } else if (k == "--clean") {
            a.clean = true;
        } else if (k == "--qmdf") {
            a.qmdf = value();
        } else if (k == "--snr") {
            a.synth.snrDb = Number(k, value());
        } else if (k == "--clock-error") {
            a.synth.clockError = Number(k, value());
            // Relative, so 0.01 is a clock 1% off.
            if (std::abs(a.synth.clockError) > 0.01)
                throw UsageError("--clock-error is relative: at most 0.01");
        } else if (k == "--dc") {
            a.synth.dcOffset = Number(k, value());
        } else if (k == "--invert") {
            a.synth.inverted = true;
        } else if (k == "--dropout") {
            // "30:5" is split at its first colon and pushed as {30, 5}. "30:5:1" fails, because
            // "5:1" is not a number.
            const std::string v = value();
            const size_t colon = v.find(':');
            if (colon == std::string::npos) throw UsageError("--dropout needs START:LENGTH in seconds");
            a.synth.dropouts.push_back(
                {Number(k, v.substr(0, colon).c_str()), Number(k, v.substr(colon + 1).c_str())});
        } else {
            throw UsageError("unknown option \"" + k + "\"");
        }
    }
    if (!typeGiven) throw UsageError("--type is required");
    if (a.out.empty() && a.qmsl.empty()) throw UsageError("--out or --qmsl is required");
    if (a.qmdf && (a.groundSeconds || a.burstHeight || a.afterBurst || a.ascentRate))
        throw UsageError("--ground, --burst and --after-burst shape a synthetic flight, not a sounding file");
    // --after-burst alone is fine even though seconds still holds 600, because SourceOfFlight
    // replaces the duration.
    if (a.afterBurst && a.secondsGiven) throw UsageError("--after-burst and --seconds both set the length");
    return a;
}

// The sonde identity the synthesiser sends, as the flight-start record holds it (at most 6 characters).
void SetSondeOf(TWLFlightStartData& d, const TSynthOptions& o) {
    // Modulo 1000000 keeps the last six digits and {:06d} pads with zeros: serial 1234567 gives
    // "234567" and 42 gives "000042". A date of 123456 becomes "12.34.56".
    d.SondeSerial = fmt::format("{:06d}", o.serialNumber % 1000000);
    d.SensorSerial = fmt::format("{:06d}", o.sensorNumber % 1000000);
    const std::string date = fmt::format("{:06d}", o.sondeDate % 1000000);
    d.MakeDate = date.substr(0, 2) + "." + date.substr(2, 2) + "." + date.substr(4, 2);
    d.A = o.calibration.A;
    d.B = o.calibration.B;
    d.C = o.calibration.C;
}

// The samples of a sounding file; with `seconds`, only its first seconds.
Source SourceOfQmdf(const std::string& file, std::optional<double> seconds) {
    // Init runs before the import. A failed import throws with the import's own error text, and an
    // import with no samples also throws.
    TMeteoDataRecords mdr;
    mdr.Init();
    TMakeTelegrammParams params;
    const TQmdfImportResult r = QmdfImportFile(mdr, file, params);
    if (!r.Ok) throw std::runtime_error("\"" + file + "\" is not a readable sounding file: " + r.Error);
    if (mdr.Data.empty()) throw std::runtime_error("\"" + file + "\" holds no samples");
    // Flight times from the first sample, so the stream starts with the sounding.
    std::vector<zpUniPacket> records = mdr.Data;
    const double first = records.front().SRC.flytime;
    for (zpUniPacket& p : records) p.SRC.flytime -= first;
    if (seconds)
        std::erase_if(records, [limit = *seconds](const zpUniPacket& p) { return p.SRC.flytime >= limit; });
    Source src;
    src.samples = SondeSamplesFromRecords(records, 1);
    const zpUniPStationRec st = mdr.FStation;
    src.start.GroundWindSpeed = st.Vwind;
    src.start.GroundWindDirection = st.VaRad;
    src.start.GroundPressure = st.valPressure;
    src.start.GroundTemperature = st.valTEMPgrad_radc;
    src.start.GroundHumidity = st.filtHUMpers;
    // The station stood where the sounding's first sample with a position was taken.
    for (const zpUniPacket& p : mdr.Data)
        if (!p.SRC.isZeroECEF()) {
            src.start.StationEcefX = p.SRC.srcECEF_X_m;
            src.start.StationEcefY = p.SRC.srcECEF_Y_m;
            src.start.StationEcefZ = p.SRC.srcECEF_Z_m;
            break;
        }
    return src;
}

// Maps Args onto TFlightGenParams; a field whose optional is unset keeps the generator's default.
Source SourceOfFlight(const Args& a) {
    TFlightGenParams p;
    p.seed = a.synth.seed;
    p.maxDurationSeconds = a.seconds;
    if (a.groundSeconds) p.groundSeconds = *a.groundSeconds;
    if (a.burstHeight) p.burstHeight = *a.burstHeight;
    if (a.ascentRate) p.ascentRate = *a.ascentRate;
    if (a.clean) p.noise = TFlightNoise::None();
    if (a.afterBurst) {
        // The same seed flies the same flight: the first run only finds when the balloon bursts.
        p.maxDurationSeconds = 0;
        p.maxDurationSeconds = TSyntheticFlight(p).TrueEvents().burst + *a.afterBurst;
    }
    const TSyntheticFlight flight(p);
    // The launch day from the parameters' launch time is passed on with the packets.
    const int day = DecodeDateTime(p.launchTimeUtc).day;
    Source src;
    src.samples = SondeSamplesFromRecords(flight.Packets(), day);
    // The operator's entries before the release: the launch site and the ground observation there.
    const double n = flight.GeoidUndulationAt(p.stationLatitude, p.stationLongitude);
    // The undulation is added to stationHeight before conversion: 100 m with n = 40 m passes 140
    // m. Arguments go in the order height, longitude, latitude.
    const TEcefPoint station = latlontoXYZ(p.stationHeight + n, p.stationLongitude, p.stationLatitude);
    src.start.StationEcefX = station.X;
    src.start.StationEcefY = station.Y;
    src.start.StationEcefZ = station.Z;
    // The ground observation is the flight's true state at time 0.
    const TFlightTruthState g = flight.TruthAt(0);
    src.start.GroundWindSpeed = g.windSpeed;
    // Radians, as the collector keeps the ground wind direction.
    src.start.GroundWindDirection = g.windDirection * kDegToRad;
    // For a dropsonde the ground pressure is written as 0 instead of the true value.
    src.start.GroundPressure = p.dropsonde ? 0.0 : g.pressure;
    src.start.GroundTemperature = g.temperature;
    src.start.GroundHumidity = g.humidity;
    return src;
}

// The recording, record by record through the recording log's own codec: the system record and the
// flight-start record at its start, then one telemetry record per chunk at the chunk's time.
std::vector<uint8_t> RecordingOf(TSignalSynthesizer& synth, const TWLFlightStartData& start, bool packed) {
    std::vector<uint8_t> file;
    // Each record is encoded whole and appended, so the file is the records back to back with
    // nothing in between.
    const auto append = [&file](uint8_t type, uint32_t ticks, std::span<const uint8_t> data) {
        const std::vector<uint8_t> record = EncodeWorkLogRecord(type, ticks, data);
        file.insert(file.end(), record.begin(), record.end());
    };
    // The system record is taken from this machine at the time of writing.
    append(wlSysInfo, 0, EncodeSysInfo(GatherSysInfo(NowLocal())));
    append(wlStartData, 0, EncodeFlightStart(start));
    std::vector<int8_t> chunk;
    double t = 0;
    TTelemetryBitPacker packer;
    // Unpacked, each record holds 4800 samples, 0.1 s at 48 kHz. Ticks are the chunk time in
    // milliseconds, rounded: t = 0.1 gives 100.
    while (synth.NextChunk(chunk, packed ? kPackedChunkSamples : kRecordingChunkSamples, t)) {
        const auto ticks = static_cast<uint32_t>(std::llround(t * 1000.0));
        // The int8 samples are viewed as bytes without conversion, so -1 is stored as 0xFF.
        const std::span samples(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size());
        if (!packed) {
            append(wlTelemetry, ticks, samples);
            continue;
        }
        packer.Add(samples);
        // The packer may hold bits back. A packed record is written only when Take returns some,
        // stamped with the ticks of the chunk that completed it.
        const std::vector<uint8_t> bits = packer.Take();
        if (!bits.empty()) append(wlPackedTelemetry, ticks, bits);
    }
    return file;
}

// Each chunk is 48000 samples, one second at 48 kHz. trunc replaces any existing file. The state
// is checked again after close, because a failed write shows up only in the stream's state.
void WriteRawStream(TSignalSynthesizer& synth, const std::string& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write \"" + path + "\"");
    std::vector<int8_t> chunk;
    double t = 0;
    while (synth.NextChunk(chunk, 48000, t))
        out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write \"" + path + "\"");
}

int Run(const Args& a) {
    // The seconds limit reaches the QMDF reader only when given, so the default of 600 never trims
    // a sounding.
    Source src = a.qmdf
                     ? SourceOfQmdf(*a.qmdf, a.secondsGiven ? std::optional<double>(a.seconds) : std::nullopt)
                     : SourceOfFlight(a);
    SetSondeOf(src.start, a.synth);
    if (!a.out.empty()) {
        // Each output drives its own synthesiser, built from the same options and samples.
        TSignalSynthesizer synth(a.synth, src.samples);
        WriteRawStream(synth, a.out);
        std::cout << fmt::format("type {} packets {} seconds {:.1f} samples {} written to {}\n",
                                 int(a.synth.type), synth.SentPackets().size(), synth.DurationSeconds(),
                                 synth.TotalSamples(), a.out);
    }
    if (!a.qmsl.empty()) {
        TSignalSynthesizer synth(a.synth, src.samples);
        const std::vector<uint8_t> recording = RecordingOf(synth, src.start, a.packed);
        // The recording goes through WriteFileAtomic, while the raw stream is written straight to
        // its path.
        WriteFileAtomic(a.qmsl, recording);
        std::cout << fmt::format("type {} packets {} seconds {:.1f} recording of {} bytes written to {}\n",
                                 int(a.synth.type), synth.SentPackets().size(), synth.DurationSeconds(),
                                 recording.size(), a.qmsl);
    }
    return 0;
}

}  // namespace

// Exit codes: 0 on success, 2 for a usage error and 1 for any other exception.
int main(int argc, char** argv) {
    try {
        return Run(Parse(argc, argv));
    } catch (const UsageError& e) {
        std::cerr << "qmeteo-synth: " << e.what() << '\n' << kUsage;
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "qmeteo-synth: " << e.what() << '\n';
        return 1;
    }
}
