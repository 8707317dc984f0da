// The telemetry signal synthesiser: sonde packets sent back to back as a 48 kHz signed 8-bit stream.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "meteocore/HardwareLayerCore/synth/SondePacketBuilder.h"

namespace qm {

// A run of seconds of the stream, [start, start + length), in which the receiver hears no sonde.
struct TSignalGap {
    double start = 0;
    double length = 0;
};

struct TSynthOptions {
    uint8_t type = kSondeTypeKvorvan;
    uint64_t seed = 1;
    double amplitude = 90.0;           // level of the data signal, sample units
    double snrDb = 0;                  // signal to noise power ratio; 0 or less: no noise
    double clockError = 0;             // relative: 0.001 makes every bit 0.1 % longer
    double dcOffset = 0;               // added to every sample
    bool inverted = false;             // the receiver's audio polarity reversed
    std::vector<TSignalGap> dropouts;  // no signal, only noise (full-scale when noise is off)
    double tailSeconds = 0.05;         // quiet after the last packet, so its last copy is complete
    TSondeCalibration calibration;
    // The sonde identity sent in the additional parameters of types 3 and 5, one per second in turn.
    uint32_t serialNumber = 123456;
    uint32_t sensorNumber = 654321;
    uint32_t sondeDate = 150324;  // DDMMYY
};

// One packet as sent: the measurement second and the bytes (repeated until the next second).
struct TSentPacket {
    double second = 0;  // seconds since the first sample
    std::array<uint8_t, kMaxSondePacketBytes> bytes{};
};

// Makes the stream chunk by chunk. The sonde sends its current packet back to back; the packet changes
// when the measurement second changes. A second without a measurement sends nothing (silence with noise).
class TSignalSynthesizer {
  public:
    TSignalSynthesizer(TSynthOptions options, std::vector<TSondeSample> samples);

    // Next chunk of at most `maxSamples` samples; false at the end. `startSeconds` is the chunk's time.
    bool NextChunk(std::vector<int8_t>& out, size_t maxSamples, double& startSeconds);
    // The whole stream at once.
    std::vector<int8_t> All();
    size_t TotalSamples() const { return total_; }
    double DurationSeconds() const;
    // Every distinct packet of the stream, in order.
    const std::vector<TSentPacket>& SentPackets() const { return sent_; }
    // The additional parameter sent in the packet of a measurement second.
    TSondeAddParam ParameterOfSecond(int64_t second) const;

  private:
    // The sample level of stream sample n (before noise and impairments): +1, −1 or 0 for no signal.
    int LevelAt(size_t n);
    bool InDropout(double t) const;

    TSynthOptions o_;
    std::vector<TSondeSample> samples_;
    std::vector<TSentPacket> sent_;
    std::vector<int64_t> sentIndexOfSecond_;  // per whole second: index into sent_, −1 none
    size_t packetBytes_;
    bool manchester_;
    bool lsbFirst_;
    double symbolSamples_;  // per bit (NRZ) or half-bit (Manchester)
    size_t symbolsPerPacket_;
    double packetSamples_;
    size_t total_ = 0;
    size_t next_ = 0;
    // The packet whose symbols are being sent.
    int64_t currentPacket_ = -1;
    int64_t currentSent_ = -1;
    std::mt19937_64 rng_;
    std::normal_distribution<double> normal_{0.0, 1.0};
    double noiseSigma_ = 0;
};

// Measurements for the synthesiser from decoded-style records, one a second (records' SRC.flytime).
std::vector<TSondeSample> SondeSamplesFromRecords(std::span<const zpUniPacket> records, int dayOfMonth);

}  // namespace qm
