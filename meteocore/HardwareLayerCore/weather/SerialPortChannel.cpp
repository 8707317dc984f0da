// The socket-pair serial loopback and the controller-to-channel connector.
#include "meteocore/HardwareLayerCore/weather/SerialPortChannel.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <stdexcept>

#include "meteocore/HardwareLayerCore/weather/IOPortDeviceController.h"
#include "meteocore/runtime/SimpleThread.h"

namespace qm {
namespace {

class TSocketSerialEnd final : public ISerialPortChannel {
  public:
    explicit TSocketSerialEnd(int fd) : fd_(fd) {}
    ~TSocketSerialEnd() override { ::close(fd_); }
    bool Configure(uint32_t, uint8_t, uint8_t, uint8_t) override { return true; }
    size_t Write(std::span<const uint8_t> data) override {
        // MSG_NOSIGNAL keeps a send to a closed peer from raising SIGPIPE, so the error comes back
        // as -1 and is reported as 0 bytes. A short send returns its partial count.
        const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        return n > 0 ? static_cast<size_t>(n) : 0;
    }
    size_t Read(std::span<uint8_t> buf, int timeoutMs) override {
        pollfd p{fd_, POLLIN, 0};
        // A timeout, a poll error, or an event without POLLIN (such as a hang-up) all count as
        // nothing read. A recv of 0 at end of stream also yields 0.
        if (::poll(&p, 1, timeoutMs) <= 0 || (p.revents & POLLIN) == 0) return 0;
        const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
        return n > 0 ? static_cast<size_t>(n) : 0;
    }

  private:
    int fd_;
};

}  // namespace

std::pair<std::unique_ptr<ISerialPortChannel>, std::unique_ptr<ISerialPortChannel>> MakeSerialLoopback() {
    int fds[2];
    // SOCK_CLOEXEC keeps both descriptors out of any child process. Each descriptor is then owned
    // by its end and closed in that end's destructor.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        throw std::runtime_error("serial loopback: socketpair failed");
    return {std::make_unique<TSocketSerialEnd>(fds[0]), std::make_unique<TSocketSerialEnd>(fds[1])};
}

TSerialPortConnector::TSerialPortConnector(TIOPortDeviceController_Base& controller,
                                           ISerialPortChannel& channel)
    : controller_(controller) {
    // Both lambdas capture the channel by reference, so the channel must outlive the connector.
    // The destructor clears them again.
    controller.SetOnWrite([&channel](const uint8_t* d, size_t n, int32_t) { return channel.Write({d, n}); });
    controller.SetOnConfigure([&channel](int32_t, uint32_t baud, uint8_t bits, uint8_t stop, uint8_t parity) {
        return channel.Configure(baud, bits, stop, parity);
    });
    reader_ = TSimpleThread::CreateWT(
        [&channel, &controller](std::atomic<bool>& running) {
            running.store(true);
            std::array<uint8_t, 4096> buf{};
            while (running.load()) {
                const size_t n = channel.Read(buf, 50);
                if (n > 0) controller.Read(buf.data(), n);
            }
            return 0u;
        },
        "Serial port reader");
}

TSerialPortConnector::~TSerialPortConnector() {
    // The reader is destroyed first, then the callbacks are cleared. This leaves the controller
    // holding no reference to the channel once the connector is gone.
    reader_.reset();
    controller_.SetOnWrite({});
    controller_.SetOnConfigure({});
}

}  // namespace qm
