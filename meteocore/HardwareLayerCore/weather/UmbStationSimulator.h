// A simulated WS-500 weather station on the UMB bus, for the station simulator and the tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <vector>

#include "meteocore/HardwareLayerCore/weather/UmbProtocol.h"

namespace qm {

class ISerialPortChannel;

class TUmbStationSimulator {
  public:
    // Starts with the ground readings 21.5 °C, 55 %, 1013.2 hPa, 3.4 m/s from 270°.
    explicit TUmbStationSimulator(uint16_t address = kUmbAddrStation);

    void SetValue(uint16_t channel, double value);
    // A channel answered with this sub-status (0 valid).
    void SetChannelStatus(uint16_t channel, uint8_t subStatus);
    // The answer's overall status (0 success).
    void SetStatus(uint8_t status);
    // Fault switch: answers carry a wrong CRC.
    void SetCorruptCrc(bool on);

    // Bytes arriving on the station's port; returns the bytes it sends back (answers to whole requests
    // addressed to it). Partial requests wait for the rest.
    std::vector<uint8_t> Feed(std::span<const uint8_t> in);
    // Reads from the channel for up to timeoutMs and writes any answer back; true when bytes arrived.
    bool Poll(ISerialPortChannel& port, int timeoutMs);
    uint64_t RequestsAnswered() const { return answered_.load(); }

  private:
    const uint16_t address_;
    std::mutex m_;
    std::map<uint16_t, double> values_;
    std::map<uint16_t, uint8_t> subStatus_;
    uint8_t status_ = 0;
    bool corrupt_ = false;
    std::vector<uint8_t> rx_;
    std::atomic<uint64_t> answered_{0};
};

}  // namespace qm
