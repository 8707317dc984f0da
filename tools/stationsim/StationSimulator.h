// TStationSimulator: the network base station's side of the service protocol over real sockets, with
// telemetry paced from a synthesiser's raw stream and switches for the faults a real station shows.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "meteocore/HardwareLayerCore/station/ServiceProtocol.h"

namespace qm {

struct TStationSimOptions {
    std::string BindAddress = "127.0.0.1";
    uint16_t TcpPort = kSvcDefaultTcpPort;  // 0: any free port
    uint16_t ComCtlPort = kComCtlUdpPort;   // 0: any free port
    std::string Password;                   // empty: every login is granted
    std::filesystem::path RawStream;        // 48 kHz signed 8-bit telemetry; none: no telemetry
    double Speed = 1.0;                     // times real speed; 0: as fast as the client takes it
    uint32_t StreamBytesPerSecond = 48000;
    bool Loop = false;                      // start the stream again at its end
    std::optional<TPairingKey> PairingKey;  // serial-port requests are checked against it
    uint32_t Frequency = 403000000;
    // Faults.
    bool Garbage = false;                         // random bytes between frames every second
    bool BadCrc = false;                          // a frame with a wrong CRC every second
    bool RefuseLogin = false;                     // every login gets the refused level
    double SilenceAtStreamSecond = -1;            // at this stream second the station falls silent ...
    double SilenceSeconds = 6;                    // ... for this long
    std::function<void(const std::string&)> Log;  // what the station received and did
};

class TStationSimulator {
  public:
    explicit TStationSimulator(TStationSimOptions options);
    ~TStationSimulator();
    TStationSimulator(const TStationSimulator&) = delete;
    TStationSimulator& operator=(const TStationSimulator&) = delete;

    // Binds the ports and starts serving; throws std::runtime_error when a port cannot be bound.
    void Start();
    void Stop();
    uint16_t TcpPort() const { return tcpPort_.load(); }
    uint16_t ComCtlPort() const { return comCtlPort_.load(); }

    // Faults switched while running.
    void Silence(std::chrono::milliseconds howLong);
    void SetRefuseLogin(bool on);
    // A frame to the client's UDP receiver from the station's address.
    void SendUdpToClient(uint16_t type, std::vector<uint8_t> payload);
    // Raw bytes on the TCP connection (to test the client's resynchronisation).
    void SendRawTcp(std::vector<uint8_t> bytes);

    // What happened.
    uint64_t TelemetryBytesSent() const { return telemetrySent_.load(); }
    uint64_t StreamBytes() const { return streamSize_.load(); }
    bool StreamFinished() const { return streamFinished_.load(); }
    int Connections() const { return connections_.load(); }
    int Logins() const { return logins_.load(); }
    int RefusedLogins() const { return refused_.load(); }
    uint8_t LastGrantedLevel() const { return lastLevel_.load(); }
    uint16_t ClientUdpPort() const { return clientUdpPort_.load(); }
    std::map<uint16_t, uint64_t> ReceivedCounts() const;
    std::vector<TSvcCommand> CommandsReceived() const;
    std::vector<TComCtlRequest> ComCtlReceived() const;  // those that passed every check
    uint64_t ComCtlRefused() const { return comCtlRefused_.load(); }
    TQsvcTunerInfoRecord Tuner() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> d_;
    std::atomic<uint16_t> tcpPort_{0}, comCtlPort_{0}, clientUdpPort_{0};
    std::atomic<uint64_t> telemetrySent_{0}, streamSize_{0}, comCtlRefused_{0};
    std::atomic<bool> streamFinished_{false};
    std::atomic<int> connections_{0}, logins_{0}, refused_{0};
    std::atomic<uint8_t> lastLevel_{0};
};

}  // namespace qm
