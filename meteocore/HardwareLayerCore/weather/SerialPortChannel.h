// A station serial port as a byte channel, a socket-pair loopback of two ends, and the connector that
// joins a port device controller to a channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

namespace qm {

class TIOPortDeviceController_Base;
class TSimpleThread;

// One serial port of the station, however it is reached (the service protocol's serial-port requests,
// a local tty, a test loopback).
class ISerialPortChannel {
  public:
    virtual ~ISerialPortChannel() = default;
    // Sets the line parameters (parity 0 none); false when refused.
    virtual bool Configure(uint32_t baud, uint8_t databits, uint8_t stopbits, uint8_t parity) = 0;
    // Bytes written, 0 on failure.
    virtual size_t Write(std::span<const uint8_t> data) = 0;
    // Up to buf.size() bytes that arrived within timeoutMs; 0 when none.
    virtual size_t Read(std::span<uint8_t> buf, int timeoutMs) = 0;
};

// Both ends of a connected local stream socket pair: what one end writes the other reads.
std::pair<std::unique_ptr<ISerialPortChannel>, std::unique_ptr<ISerialPortChannel>> MakeSerialLoopback();

// Joins a controller to a channel: the controller's writes and configuration go to the channel, and a
// reader thread hands what the channel delivers to the controller's Read. Stops before it is freed.
class TSerialPortConnector {
  public:
    TSerialPortConnector(TIOPortDeviceController_Base& controller, ISerialPortChannel& channel);
    ~TSerialPortConnector();
    TSerialPortConnector(const TSerialPortConnector&) = delete;
    TSerialPortConnector& operator=(const TSerialPortConnector&) = delete;

  private:
    TIOPortDeviceController_Base& controller_;
    std::unique_ptr<TSimpleThread> reader_;
};

}  // namespace qm
