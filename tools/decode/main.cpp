// qmeteo-decode: decodes a raw telemetry stream file (48 kHz signed 8-bit samples) offline and prints
// one line per decoded record and then "records N".
#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "meteocore/HardwareLayerCore/decoders/DataDecoderLinein.h"
#include "meteocore/HardwareLayerCore/decoders/DecodedRecordList.h"

namespace {

using namespace qm;

// Sent to standard error after any UsageError, together with the reason.
constexpr const char* kUsage =
    "usage: qmeteo-decode --type N [--probe A,B,C] FILE\n"
    "  --type N        sonde type 1..5\n"
    "  --probe A,B,C   temperature sensor calibration of types 1-2 (without it they give no temperature)\n";

// A separate type lets main tell command-line mistakes (exit 2, with usage) from read or decode
// failures (exit 1).
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Prints each record as it arrives, so memory stays flat on long files.
class PrintingCollector final : public IDecoderCollector {
  public:
    // The decoder is always told the collector is in preparation.
    TDataCollectorState CollectorState() const override { return dcsPrepare; }
    // Navigation recalculation goes to the record list, which also keeps the probe calibration set
    // by main.
    void RecalcNaviInfoSingle(zpUniPacket& packet) override { list_.RecalcNaviInfoSingle(packet); }
    // Every new packet is accepted; nothing is filtered out here.
    bool LogicFilterForNewIsOk(zpUniPacket&) override { return true; }
    // Collected packets print as "pos" and GUI updates as "nopos". Both count toward the final
    // "records N", so one packet may be counted twice.
    void CollectDataPuni(const zpUniPacket& packet, bool) override { Print(packet, true); }
    void SetLastForGui(const zpUniPacket& packet) override { Print(packet, false); }
    // Only a decision to end the flight is printed; a decision to continue prints nothing.
    void setSondeEndDecision(bool endFly, double time) override {
        if (endFly) std::cout << fmt::format("end-of-flight {:.3f}\n", time);
    }
    TProbeParams GetProbe() override { return list_.Probe; }
    void SetProbe(const TProbeParams& probe) override { list_.Probe = probe; }
    void SondeTypeSelected(std::string_view) override {}
    void CompleteFlight() override {}
    size_t Records() const { return records_; }

  private:
    // SpecTime is in seconds. For example, 3723.5 prints as 01:02:03.500. Hours are not wrapped at
    // 24, and the seconds keep their fraction, padded to six characters.
    void Print(const zpUniPacket& p, bool position) {
        ++records_;
        const double t = p.SRC.SpecTime;
        const auto whole = static_cast<int>(std::floor(t));
        const TSrcUniData& s = p.SRC;
        std::cout << fmt::format(
            "{:02d}:{:02d}:{:06.3f} {} lat {:.6f} lon {:.6f} h {:.1f} sat {} T {:.2f} U {:.2f} P {:.1f} q "
            "{:.0f}\n",
            whole / 3600, whole / 60 % 60, std::fmod(t, 60.0), position ? "pos" : "nopos", double(p.Latitude),
            double(p.Longitude), double(p.HeightWgs84), int(p.SatCount), double(s.valTEMPgrad_src),
            double(s.valHUMpers_src), double(p.valPressureMeasured), double(s.dataquality));
    }
    TDecodedRecordList list_{0};
    size_t records_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    try {
        int type = -1;
        std::string file;
        // With no --probe, all three coefficients stay zero, so types 1 and 2 give no temperature.
        TProbeParams probe = ZeroRecord<TProbeParams>();
        for (int i = 1; i < argc; ++i) {
            const std::string k = argv[i];
            if (k == "--type" && i + 1 < argc) {
                char* end = nullptr;
                // end must reach the string's terminator, so "3x" or an empty value is rejected,
                // as is any type outside 1..5.
                const long t = std::strtol(argv[++i], &end, 10);
                if (*end != '\0' || t < 1 || t > 5) throw UsageError("--type must be 1..5");
                type = static_cast<int>(t);
            } else if (k == "--probe" && i + 1 < argc) {
                // Exactly three comma-separated numbers are required; fewer make a usage error.
                if (std::sscanf(argv[++i], "%lf,%lf,%lf", &probe.A, &probe.B, &probe.C) != 3)
                    throw UsageError("--probe needs A,B,C");
            } else if (!k.empty() && k[0] != '-' && file.empty()) {
                file = k;
            } else {
                throw UsageError("unknown argument \"" + k + "\"");
            }
        }
        // type stays -1 when --type was never given.
        if (type < 0 || file.empty()) throw UsageError("--type and a FILE are required");
        std::ifstream in(file, std::ios::binary);
        if (!in) throw std::runtime_error("cannot read \"" + file + "\"");

        PrintingCollector collector;
        TDataDecoderEnv env;
        env.Collector = &collector;
        // No decoder thread is started: decoding happens only on this thread, inside the
        // DecodeAvailable calls below.
        env.StartThread = false;
        // The calibration is stored before the decoder is created, so it is in place when records
        // start arriving.
        collector.SetProbe(probe);
        const auto decoder = TDataDecoderLinein::Create(static_cast<uint8_t>(type), env);
        // The file is read in 64 KiB chunks; decoding after each chunk keeps output flowing
        // instead of waiting for the whole file.
        std::vector<char> chunk(1 << 16);
        while (in) {
            in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            const auto n = static_cast<size_t>(in.gcount());
            if (n == 0) break;
            decoder->DataReceive(reinterpret_cast<const uint8_t*>(chunk.data()), n);
            decoder->DecodeAvailable();
        }
        // A last call, with true, after the file is exhausted; the record count is printed only
        // after it.
        decoder->DecodeAvailable(true);
        std::cout << "records " << collector.Records() << '\n';
        return 0;
    } catch (const UsageError& e) {
        std::cerr << "qmeteo-decode: " << e.what() << '\n' << kUsage;
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "qmeteo-decode: " << e.what() << '\n';
        return 1;
    }
}
