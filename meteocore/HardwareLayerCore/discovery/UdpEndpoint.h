// A small blocking UDP endpoint: bind, send to an IPv4 address, receive with a time-out.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "meteocore/HardwareLayerCore/discovery/DiscoveryProtocol.h"

namespace qm {

struct TUdpDatagram {
    std::vector<uint8_t> Data;
    TIPv4 From = 0;
    uint16_t FromPort = 0;
};

class TUdpEndpoint {
  public:
    TUdpEndpoint() = default;
    ~TUdpEndpoint();
    TUdpEndpoint(const TUdpEndpoint&) = delete;
    TUdpEndpoint& operator=(const TUdpEndpoint&) = delete;

    // Binds address:port (port 0: any free one); `shared` lets several endpoints take the same port.
    // False (and closed) on failure.
    bool Open(TIPv4 address, uint16_t port, bool broadcast, bool shared = false);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    uint16_t LocalPort() const { return port_; }
    bool SendTo(TIPv4 address, uint16_t port, std::span<const uint8_t> data);
    // Null when nothing arrived within timeoutMs or the endpoint failed.
    std::optional<TUdpDatagram> Receive(int timeoutMs);

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

}  // namespace qm
