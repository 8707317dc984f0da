// qmeteo-discosim: virtual base stations answering discovery on loopback, for manual runs of the finder.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "meteocore/HardwareLayerCore/discovery/DiscoveryResponder.h"

namespace {

// Cleared by the signal handler; the main loop checks it between polls.
std::atomic<bool> gRunning{true};
void Stop(int) {
    gRunning = false;
}

// Returns 2, so every parsing failure can end main with "return Usage()".
int Usage() {
    std::fputs(
        "usage: qmeteo-discosim [--port N] [--stations N] [--service-port N] [--spoof-from A.B.C.D] "
        "[--seconds N]\n"
        "  Stations answer from 127.0.0.1, 127.0.0.3, 127.0.0.4 ...; every received request is logged.\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace qm;
    TDiscoveryResponderSettings settings;
    int stations = 1;
    int seconds = 0;
    // The service port each virtual station advertises, unless --service-port is given.
    uint16_t servicePort = 8063;
    std::optional<TIPv4> spoofFrom;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--port" && hasValue) {
            settings.Port = static_cast<uint16_t>(std::atoi(argv[++i]));
        } else if (a == "--stations" && hasValue) {
            stations = std::atoi(argv[++i]);
        } else if (a == "--service-port" && hasValue) {
            servicePort = static_cast<uint16_t>(std::atoi(argv[++i]));
        } else if (a == "--seconds" && hasValue) {
            seconds = std::atoi(argv[++i]);
        } else if (a == "--spoof-from" && hasValue) {
            // An unparsable address ends with the usage text.
            spoofFrom = IPv4FromString(argv[++i]);
            if (!spoofFrom) return Usage();
        } else {
            return Usage();
        }
    }
    // The station count is limited to 1..200, which keeps the host byte (i + 2) at most 201.
    if (stations < 1 || stations > 200) return Usage();
    TDiscoveryResponder responder(settings, [](const std::string& line) { fmt::print("{}\n", line); });
    for (int i = 0; i < stations; ++i) {
        TVirtualStation s;
        // The second station and on take 127.0.0.3 upward: 127.0.0.2 is left for the spoofer.
        const uint32_t host = i == 0 ? 1u : static_cast<uint32_t>(i + 2);
        s.Address = 0x7Fu | host << 24;
        // The last byte of the uid is the 1-based station number, matching the operator name.
        s.Uid = {0x51, 0x4D, 0x00, static_cast<uint8_t>(i + 1)};
        s.OperatorName = fmt::format("Станция {}", i + 1);
        s.QMPort = servicePort;
        responder.AddStation(std::move(s));
    }
    // Start fails when the discovery port cannot be opened; the tool then exits with 1.
    if (!responder.Start()) {
        std::fputs("qmeteo-discosim: cannot open the discovery port\n", stderr);
        return 1;
    }
    responder.SetSpoofFrom(spoofFrom);
    fmt::print("listening on UDP port {} with {} station(s)\n", responder.Port(), stations);
    std::fflush(stdout);
    // Ctrl-C or a termination signal only clears the flag, so the loop ends and the served count
    // is still printed.
    std::signal(SIGINT, Stop);
    std::signal(SIGTERM, Stop);
    // When seconds is 0 the deadline is "now", but the loop condition ignores it and runs until a
    // signal.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (gRunning.load() && (seconds == 0 || std::chrono::steady_clock::now() < end)) {
        responder.Poll(100);
        // Flushing after each poll makes logged requests appear at once when the output is piped.
        std::fflush(stdout);
    }
    fmt::print("served {} request(s)\n", responder.RequestsServed());
    return 0;
}
