// The blocking UDP endpoint on POSIX sockets.
#include "meteocore/HardwareLayerCore/discovery/UdpEndpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace qm {
namespace {

sockaddr_in Sockaddr(TIPv4 address, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    // htons gives the port in network order.
    sa.sin_port = htons(port);
    // TIPv4 keeps the first octet in the lowest byte: its memory image is already network order on
    // little-endian hosts; build it byte by byte so the host order does not matter.
    const uint8_t b[4] = {static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8),
                          static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 24)};
    std::memcpy(&sa.sin_addr.s_addr, b, 4);
    return sa;
}

// Undoes Sockaddr: bytes 7F 00 00 01 give back 0x0100007F.
TIPv4 FromSockaddr(const sockaddr_in& sa) {
    uint8_t b[4];
    std::memcpy(b, &sa.sin_addr.s_addr, 4);
    return TIPv4(b[0]) | TIPv4(b[1]) << 8 | TIPv4(b[2]) << 16 | TIPv4(b[3]) << 24;
}

}  // namespace

TUdpEndpoint::~TUdpEndpoint() {
    Close();
}

bool TUdpEndpoint::Open(TIPv4 address, uint16_t port, bool broadcast, bool shared) {
    // Reopening first closes the old socket.
    Close();
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    const int one = 1;
    // The results of these options are not checked. Shared sets SO_REUSEADDR and SO_REUSEPORT
    // before bind, so several endpoints can take one port.
    if (broadcast) ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    if (shared) {
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    }
    const sockaddr_in sa = Sockaddr(address, port);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        Close();
        return false;
    }
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &len);
    // Reads back the bound port, which is the system's choice when 0 was asked.
    port_ = ntohs(bound.sin_port);
    return true;
}

void TUdpEndpoint::Close() {
    // On a closed endpoint this only resets fd_ and port_.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    port_ = 0;
}

bool TUdpEndpoint::SendTo(TIPv4 address, uint16_t port, std::span<const uint8_t> data) {
    if (fd_ < 0) return false;
    const sockaddr_in sa = Sockaddr(address, port);
    // MSG_NOSIGNAL stops the call from raising SIGPIPE. The result is true only when the whole
    // datagram went out.
    const ssize_t n = ::sendto(fd_, data.data(), data.size(), MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    return n == static_cast<ssize_t>(data.size());
}

std::optional<TUdpDatagram> TUdpEndpoint::Receive(int timeoutMs) {
    if (fd_ < 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    // poll waits up to timeoutMs and returns on time-out, error or no readable data.
    if (::poll(&p, 1, timeoutMs) <= 0 || (p.revents & POLLIN) == 0) return std::nullopt;
    TUdpDatagram d;
    // The buffer holds any IPv4 UDP payload and is cut to the received length afterwards.
    d.Data.resize(65536);
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n =
        ::recvfrom(fd_, d.Data.data(), d.Data.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return std::nullopt;
    d.Data.resize(static_cast<size_t>(n));
    d.From = FromSockaddr(from);
    d.FromPort = ntohs(from.sin_port);
    return d;
}

}  // namespace qm
