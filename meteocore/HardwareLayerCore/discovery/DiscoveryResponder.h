// The station's side of discovery for the station simulator: virtual stations that answer searches,
// pair and obey authenticated commands, and a fault switch that sends spoofed answers.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "meteocore/HardwareLayerCore/discovery/DiscoveryProtocol.h"
#include "meteocore/HardwareLayerCore/discovery/UdpEndpoint.h"

namespace qm {

// One station as it announces itself, with the secrets it holds.
struct TVirtualStation {
    std::string InternalName = "NVZ-SIM";
    TIPv4 Address = 0x0100007F;  // 127.0.0.1
    TIPv4 Mask = 0x000000FF;     // 255.0.0.0
    std::vector<uint8_t> Uid{0x51, 0x4D, 0x00, 0x01};
    std::string DevType{kDeviceTypeNvzQm};
    std::array<uint8_t, 6> Mac{0x02, 0x51, 0x4D, 0x00, 0x00, 0x01};
    std::string OperatorName = "Станция 1";
    std::string Serial = "00001";
    std::string MfgDate = "2026-01-15";
    std::string BuildVer = "1.4.2";
    uint16_t QMPort = 8063;  // announced in the "QMPort" record (this system's own record)
    uint16_t FWUpdPort = 7730;
    bool Bootloader = false;
    bool ConfirmPairing = true;  // the operator confirms on the station
    std::optional<TKey16> PairingKey;
    TKey16 LastChallenge{};  // the pairing challenge answered last
    std::optional<TKey16> CpKey;
    TIPv4NWBasicNWParams Net{};
};

struct TDiscoveryResponderSettings {
    TIPv4 ListenAddress = 0;  // any: broadcasts reach only a socket bound to any or the broadcast address
    uint16_t Port = kDiscoveryStationPort;  // 0: any free port
};

class TDiscoveryResponder {
  public:
    using TLogFunc = std::function<void(const std::string&)>;
    explicit TDiscoveryResponder(TDiscoveryResponderSettings settings = {}, TLogFunc log = {});

    // Adds a station before Start; returns its index.
    size_t AddStation(TVirtualStation s);
    // Opens the listening endpoint and one sending endpoint per station on the station's address.
    bool Start();
    uint16_t Port() const { return listen_.LocalPort(); }
    // Serves one datagram if one arrives within timeoutMs; true when one was handled.
    bool Poll(int timeoutMs);
    // Serves until `running` is cleared.
    void Run(const std::atomic<bool>& running);

    // Fault switch: after each answer of the station, an answer naming it is also sent from `from`
    // (another address), announcing the station's address with a changed operator name and port.
    void SetSpoofFrom(std::optional<TIPv4> from);
    // A copy of the station as it stands now (keys included), for checks.
    TVirtualStation Station(size_t index) const;
    uint64_t RequestsServed() const { return served_.load(); }

  private:
    // The station's announcement records; commands and pairing add theirs.
    static TDiscoveryAnswerBuilder BaseAnswer(const TVirtualStation& s, uint64_t upTime);
    void Serve(const TUdpDatagram& d);
    void SendAnswer(size_t index, TIPv4 to, uint16_t port, const std::vector<uint8_t>& answer);
    // Runs a command on the station; the return code goes to `ret`, the answer bytes are returned.
    static std::vector<uint8_t> Command(TVirtualStation& s, uint32_t commandId,
                                        std::span<const uint8_t> params, uint8_t& ret);
    uint64_t UpTimeMs() const;

    TDiscoveryResponderSettings settings_;
    TLogFunc log_;
    mutable std::mutex m_;
    std::vector<TVirtualStation> stations_;
    std::vector<std::unique_ptr<TUdpEndpoint>> senders_;
    std::map<uint32_t, std::array<uint8_t, 16>> nonces_;  // request id -> nonce handed out
    TUdpEndpoint listen_;
    std::unique_ptr<TUdpEndpoint> spoofer_;
    std::atomic<uint64_t> served_{0};
    const int64_t startMs_;
};

}  // namespace qm
