// The simulated UMB weather station: answers online-data requests with its current readings.
#include "meteocore/HardwareLayerCore/weather/UmbStationSimulator.h"

#include <array>

#include "meteocore/HardwareLayerCore/weather/SerialPortChannel.h"

namespace qm {

TUmbStationSimulator::TUmbStationSimulator(uint16_t address) : address_(address) {
    // The initial readings are keyed by channel number.
    values_ = {{100, 21.5}, {200, 55.0}, {300, 1013.2}, {400, 3.4}, {500, 270.0}};
}

void TUmbStationSimulator::SetValue(uint16_t channel, double value) {
    std::lock_guard l(m_);
    values_[channel] = value;
}

void TUmbStationSimulator::SetChannelStatus(uint16_t channel, uint8_t subStatus) {
    std::lock_guard l(m_);
    subStatus_[channel] = subStatus;
}

void TUmbStationSimulator::SetStatus(uint8_t status) {
    std::lock_guard l(m_);
    status_ = status;
}

void TUmbStationSimulator::SetCorruptCrc(bool on) {
    std::lock_guard l(m_);
    corrupt_ = on;
}

std::vector<uint8_t> TUmbStationSimulator::Feed(std::span<const uint8_t> in) {
    std::lock_guard l(m_);
    rx_.insert(rx_.end(), in.begin(), in.end());
    std::vector<uint8_t> out;
    size_t pos = 0;
    // Fewer than 14 remaining bytes cannot be a frame, so they wait for the next Feed.
    while (rx_.size() - pos >= kUmbMinFrame) {
        size_t size = 0;
        TUmbFrame f;
        const TUmbScan s = ScanUmbFrame(std::span(rx_).subspan(pos), size, &f);
        if (s == TUmbScan::NeedMore) break;
        // Skipping a single byte lets the scan resynchronize on the next SOH inside garbage.
        if (s == TUmbScan::NoFrame) {
            ++pos;
            continue;
        }
        pos += size;
        const auto channels = UmbRequestedChannels(f);
        // Frames for other addresses, and frames that are not online-data requests, are consumed
        // without an answer.
        if (f.To != address_ || !channels) continue;
        std::vector<TUmbChannelValue> values;
        for (uint16_t c : *channels) {
            TUmbChannelValue v;
            v.Channel = c;
            v.Type = umbFloat;
            const auto it = values_.find(c);
            v.Value = it != values_.end() ? it->second : 0;
            const auto st = subStatus_.find(c);
            // An explicit sub-status wins. Otherwise a known channel gets 0 and an unknown one
            // gets 0x28, with a value of 0.
            v.SubStatus = st != subStatus_.end() ? st->second : (it != values_.end() ? 0 : 0x28);
            values.push_back(v);
        }
        auto bytes = EncodeUmbFrame(MakeUmbOnlineDataAnswer(status_, values, f.From, address_));
        // Since the frame ends with CRC low, CRC high and EOT, size - 2 is the CRC's high byte.
        // Flipping it makes ScanUmbFrame reject the answer.
        if (corrupt_) bytes[bytes.size() - 2] ^= 0x5A;
        out.insert(out.end(), bytes.begin(), bytes.end());
        answered_.fetch_add(1);
    }
    // Consumed bytes are dropped only after the loop. An unconsumed remainder above 4096 bytes is
    // discarded entirely.
    rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(pos));
    if (rx_.size() > 4096) rx_.clear();
    return out;
}

// Poll reads at most 1024 bytes per call. It returns true whenever bytes arrived, even if they
// formed no request.
bool TUmbStationSimulator::Poll(ISerialPortChannel& port, int timeoutMs) {
    std::array<uint8_t, 1024> buf{};
    const size_t n = port.Read(buf, timeoutMs);
    if (n == 0) return false;
    const auto answer = Feed(std::span(buf).first(n));
    if (!answer.empty()) port.Write(answer);
    return true;
}

}  // namespace qm
