// qmeteo-synth: the telemetry signal of a sonde type, from a synthetic flight or a QMDF sounding, written
// as a raw stream of 48 kHz signed 8-bit samples.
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
#include "meteocore/base/DateTime.h"
#include "meteocore/formats/QmdfFormat.h"
#include "meteocore/sounding/records/MeteoDataRecords.h"
#include "tools/flightgen/FlightGenerator.h"

namespace {

using namespace qm;

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

constexpr const char* kUsage =
    "usage: qmeteo-synth --type N --out FILE [--seed S] [--seconds T] [--clean] [--qmdf FILE]\n"
    "                    [--snr DB] [--clock-error REL] [--dc OFFSET] [--invert] [--dropout "
    "START:LENGTH]...\n"
    "  --type N        sonde type 1..5\n"
    "  --seconds T     length of the synthetic flight (default 600), or the first T seconds of a sounding\n"
    "  --clean         a flight without gaps, fix losses or sensor noise\n"
    "  --qmdf FILE     send the samples of a QMDF sounding instead of a synthetic flight\n";

struct Args {
    TSynthOptions synth;
    std::string out;
    std::optional<std::string> qmdf;
    double seconds = 600;
    bool secondsGiven = false;
    bool clean = false;
};

double Number(const std::string& name, const char* text) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(v))
        throw UsageError(name + " needs a number, not \"" + text + "\"");
    return v;
}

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
            if (t < 1 || t > 5 || t != std::floor(t)) throw UsageError("--type must be 1..5");
            a.synth.type = static_cast<uint8_t>(t);
            typeGiven = true;
        } else if (k == "--out") {
            a.out = value();
        } else if (k == "--seed") {
            a.synth.seed = static_cast<uint64_t>(Number(k, value()));
        } else if (k == "--seconds") {
            a.seconds = Number(k, value());
            a.secondsGiven = true;
            if (a.seconds < 1) throw UsageError("--seconds must be at least 1");
        } else if (k == "--clean") {
            a.clean = true;
        } else if (k == "--qmdf") {
            a.qmdf = value();
        } else if (k == "--snr") {
            a.synth.snrDb = Number(k, value());
        } else if (k == "--clock-error") {
            a.synth.clockError = Number(k, value());
            if (std::abs(a.synth.clockError) > 0.01)
                throw UsageError("--clock-error is relative: at most 0.01");
        } else if (k == "--dc") {
            a.synth.dcOffset = Number(k, value());
        } else if (k == "--invert") {
            a.synth.inverted = true;
        } else if (k == "--dropout") {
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
    if (a.out.empty()) throw UsageError("--out is required");
    return a;
}

// The samples of a sounding file; with `seconds`, only its first seconds.
std::vector<TSondeSample> SamplesOfQmdf(const std::string& file, std::optional<double> seconds) {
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
    return SondeSamplesFromRecords(records, 1);
}

std::vector<TSondeSample> SamplesOfFlight(const Args& a) {
    TFlightGenParams p;
    p.seed = a.synth.seed;
    p.maxDurationSeconds = a.seconds;
    if (a.clean) p.noise = TFlightNoise::None();
    const TSyntheticFlight flight(p);
    const int day = DecodeDateTime(p.launchTimeUtc).day;
    return SondeSamplesFromRecords(flight.Packets(), day);
}

int Run(const Args& a) {
    const std::vector<TSondeSample> samples =
        a.qmdf ? SamplesOfQmdf(*a.qmdf, a.secondsGiven ? std::optional<double>(a.seconds) : std::nullopt)
               : SamplesOfFlight(a);
    TSignalSynthesizer synth(a.synth, samples);
    std::ofstream out(a.out, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write \"" + a.out + "\"");
    std::vector<int8_t> chunk;
    double t = 0;
    while (synth.NextChunk(chunk, 48000, t))
        out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write \"" + a.out + "\"");
    std::cout << fmt::format("type {} packets {} seconds {:.1f} samples {} written to {}\n",
                             int(a.synth.type), synth.SentPackets().size(), synth.DurationSeconds(),
                             synth.TotalSamples(), a.out);
    return 0;
}

}  // namespace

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
