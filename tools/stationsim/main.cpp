// qmeteo-stationsim: a network base station on this machine, serving the service protocol with telemetry
// from a synthesiser's raw stream, and logging what it receives.
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "tools/stationsim/StationSimulator.h"

namespace {

using namespace qm;

// Thrown only while the arguments are read. main catches it apart from other errors, so that it
// can print the usage text and exit with status 2 instead of 1.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Goes to stdout on --help and exit 0. After any usage error it goes to stderr, following the
// error message.
constexpr const char* kUsage =
    "usage: qmeteo-stationsim [--raw FILE] [--speed X|max] [--loop] [--bind ADDR] [--port P]\n"
    "                         [--comctl-port P] [--password TEXT] [--pair-key HEX32] [--frequency HZ]\n"
    "                         [--garbage] [--bad-crc] [--refuse-login] [--silence-at S] [--silence-for S]\n"
    "                         [--exit-after-stream S] [--quiet]\n"
    "  --raw FILE       telemetry: a raw stream of 48 kHz signed 8-bit samples (qmeteo-synth --out)\n"
    "  --speed X|max    pace the stream at X times real speed (default 1), or as fast as it is taken\n"
    "  --loop           start the stream again at its end\n"
    "  --bind ADDR      listening address (default 127.0.0.1)\n"
    "  --port P         service protocol TCP port (default 8063; 0: any, printed)\n"
    "  --comctl-port P  serial-port request UDP port (default 7742; 0: any)\n"
    "  --password TEXT  logins must carry this password's hash (default: every login is granted)\n"
    "  --pair-key HEX32 the pairing key serial-port requests are checked against\n"
    "  --garbage        random bytes between frames every second\n"
    "  --bad-crc        a frame with a wrong CRC every second\n"
    "  --refuse-login   every login gets the refused level and no telemetry\n"
    "  --silence-at S   fall silent at second S of the stream ...\n"
    "  --silence-for S  ... for S seconds (default 6)\n"
    "  --exit-after-stream S  exit S seconds after the stream has been sent (default: run until stopped)\n";

// Set by the handler for SIGINT and SIGTERM and read by main's wait loop every 100 ms. A signal
// therefore ends the run within about that time, and Stop and the final report still happen.
std::atomic<bool> g_stop{false};
void OnSignal(int) {
    g_stop = true;
}

// strtod must use up the whole text: "1e3" gives 1000, but "" (nothing read, end == text) and
// "12x" (characters left over) both throw.
double ParseNumber(const std::string& name, const char* text) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0') throw UsageError(name + " needs a number");
    return v;
}

uint16_t ParsePort(const std::string& name, const char* text) {
    const double v = ParseNumber(name, text);
    // The range test runs first, so the cast to uint32_t only sees values in range. The round trip
    // then rejects fractions: "80.5" casts to 80, which differs from 80.5, so it throws.
    if (v < 0 || v > 65535 || v != static_cast<double>(static_cast<uint32_t>(v)))
        throw UsageError(name + " must be 0..65535");
    return static_cast<uint16_t>(v);
}

// Each pair of hex digits becomes one byte in order, so a key starting "a1b2" gives k[0] = 0xa1
// and k[1] = 0xb2. strtol must stop at the end of the two-character piece, or the key is refused.
TPairingKey ParseKey(const std::string& hex) {
    if (hex.size() != 32) throw UsageError("--pair-key needs 32 hexadecimal digits");
    TPairingKey k{};
    for (size_t i = 0; i < 16; ++i) {
        const std::string byte = hex.substr(2 * i, 2);
        char* end = nullptr;
        const long v = std::strtol(byte.c_str(), &end, 16);
        if (*end != '\0') throw UsageError("--pair-key needs 32 hexadecimal digits");
        k[i] = static_cast<uint8_t>(v);
    }
    return k;
}

}  // namespace

int main(int argc, char** argv) {
    TStationSimOptions o;
    double exitAfterStream = -1;
    bool quiet = false;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            // Moves i past the value so the loop does not read it again as an option. Throws when
            // the option is the last argument.
            auto value = [&]() -> const char* {
                if (i + 1 >= argc) throw UsageError(a + " needs a value");
                return argv[++i];
            };
            if (a == "--raw")
                o.RawStream = value();
            else if (a == "--speed") {
                const std::string v = value();
                // "max" becomes Speed 0, which the options read as pacing as fast as the client
                // takes it. A typed 0 means the same, and only negative numbers are refused.
                o.Speed = v == "max" ? 0 : ParseNumber(a, v.c_str());
                if (o.Speed < 0) throw UsageError("--speed must be positive or max");
            } else if (a == "--loop")
                o.Loop = true;
            else if (a == "--bind")
                o.BindAddress = value();
            else if (a == "--port")
                o.TcpPort = ParsePort(a, value());
            else if (a == "--comctl-port")
                o.ComCtlPort = ParsePort(a, value());
            else if (a == "--password")
                o.Password = value();
            else if (a == "--pair-key")
                o.PairingKey = ParseKey(value());
            else if (a == "--frequency")
                o.Frequency = static_cast<uint32_t>(ParseNumber(a, value()));
            else if (a == "--garbage")
                o.Garbage = true;
            else if (a == "--bad-crc")
                o.BadCrc = true;
            else if (a == "--refuse-login")
                o.RefuseLogin = true;
            else if (a == "--silence-at")
                o.SilenceAtStreamSecond = ParseNumber(a, value());
            else if (a == "--silence-for")
                o.SilenceSeconds = ParseNumber(a, value());
            else if (a == "--exit-after-stream")
                exitAfterStream = ParseNumber(a, value());
            else if (a == "--quiet")
                quiet = true;
            else if (a == "--help" || a == "-h") {
                // Returns at once, so arguments after --help are never checked.
                std::fputs(kUsage, stdout);
                return 0;
            } else
                throw UsageError("unknown argument " + a);
        }
    } catch (const UsageError& e) {
        std::fprintf(stderr, "qmeteo-stationsim: %s\n%s", e.what(), kUsage);
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    // Captures quiet and the start time by value. Each line is stamped with the seconds since
    // parsing ended, in a field 9 wide with 3 decimals, e.g. "[    1.250]". The flush makes lines
    // appear at once when the output is piped.
    o.Log = [quiet, start](const std::string& text) {
        if (quiet) return;
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::cout << fmt::format("[{:9.3f}] {}\n", t, text) << std::flush;
    };
    // The handlers are installed before the simulator starts. A signal that arrives during Start
    // then makes the wait loop end on its first pass.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    try {
        // Start throws std::runtime_error when a port cannot be bound. The catch below reports it
        // and exits with 1.
        TStationSimulator sim(o);
        sim.Start();
        // The chosen ports on one line of their own, for scripts that asked for any port.
        std::cout << fmt::format("ports tcp {} comctl {}\n", sim.TcpPort(), sim.ComCtlPort()) << std::flush;
        // A default time_point means "finish not yet seen". The first poll that finds the stream
        // finished records its time there.
        std::chrono::steady_clock::time_point finishedAt{};
        while (!g_stop.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // The default -1 skips this test, so only a signal ends the loop. With
            // --exit-after-stream 2, the loop breaks on the first poll at least 2 s after the
            // finish was seen, up to about 100 ms late.
            if (exitAfterStream >= 0 && sim.StreamFinished()) {
                const auto now = std::chrono::steady_clock::now();
                if (finishedAt == std::chrono::steady_clock::time_point{}) finishedAt = now;
                if (now - finishedAt >= std::chrono::duration<double>(exitAfterStream)) break;
            }
        }
        // Stopped before the counters are read, so the report covers the whole run.
        sim.Stop();
        std::cout << fmt::format("sent {} telemetry bytes over {} connections\n", sim.TelemetryBytesSent(),
                                 sim.Connections());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qmeteo-stationsim: %s\n", e.what());
        return 1;
    }
    return 0;
}
