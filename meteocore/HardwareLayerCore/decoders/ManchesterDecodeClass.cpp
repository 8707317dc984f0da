// The Manchester decoder classes of types 3–5.
#include "meteocore/HardwareLayerCore/decoders/ManchesterDecodeClass.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <span>

namespace qm {

namespace {

constexpr int kGoodSyncHalfBits = 59;
// A start spacing this close to one packet at the nominal clock moves the clock.
constexpr double kClockNominalTolerance = 0.005;
// The packet buffer: the longest Manchester packet at the slowest clock the tracking accepts.
constexpr size_t kPacketBufferSamples = 16600;

int Sign(int8_t v) {
    return v > 0 ? 1 : (v < 0 ? -1 : 0);
}

size_t Floor(double v) {
    return static_cast<size_t>(std::floor(v));
}

}  // namespace

TManchesterDecodeClass::TManchesterDecodeClass(uint8_t type, ISondePacketOutput& output)
    : type_(type), L_(SondeTypeInfo(type)->PacketBytes), output_(output) {
    const std::array<uint8_t, 32> bits = SyncBitsOnAir(*SondeTypeInfo(type));
    // A one is sent high then low.
    for (size_t i = 0; i < 32; ++i) {
        halfLevels_[2 * i] = static_cast<int8_t>(bits[i] ? 1 : -1);
        halfLevels_[2 * i + 1] = static_cast<int8_t>(bits[i] ? -1 : 1);
    }
}

void TManchesterDecodeClass::Create() {
    FrameTicks_ = kNominalFrameTicks;
    headerPending_ = false;
    previousStart_ = -1;
    stack_.clear();
    recent_.clear();
}

void TManchesterDecodeClass::Destroy() {
    Create();
}

size_t TManchesterDecodeClass::PacketSamples() const {
    return static_cast<size_t>(std::lround(2.0 * FrameTicks_ * static_cast<double>(L_) * 8.0 + 1.0));
}

int64_t TManchesterDecodeClass::FindSync(const int8_t* x, size_t count) const {
    std::array<size_t, 65> edge{};
    for (size_t j = 0; j <= 64; ++j) edge[j] = Floor(static_cast<double>(j) * FrameTicks_);
    int64_t best = -1;
    int bestTotal = 0;
    for (size_t s = 0; s + kManchesterMinSamples <= count; s += 2) {
        int good = 0;
        int bad = 0;
        int total = 0;
        bool abandoned = false;
        for (size_t j = 0; j < 64; ++j) {
            int sum = 0;
            const bool high = halfLevels_[j] > 0;
            for (size_t k = s + edge[j]; k < s + edge[j + 1]; k += 2) sum += ((x[k] > 0) == high) ? 1 : -1;
            total += sum;
            // The first half-bit follows whatever was sent before the packet.
            if (j == 0) continue;
            if (sum > 0)
                ++good;
            else
                ++bad;
            if (j >= 5 && bad > 3) {
                abandoned = true;
                break;
            }
        }
        if (!abandoned && good >= kGoodSyncHalfBits) {
            if (best < 0 || total > bestTotal) {
                best = static_cast<int64_t>(s);
                bestTotal = total;
            }
        } else if (best >= 0) {
            break;
        }
    }
    return best;
}

void TManchesterDecodeClass::DecodeBits(const int8_t* x, TStackRecord& r) {
    const size_t halfBit = Floor(FrameTicks_);
    for (size_t i = 0; i < 8 * L_; ++i) {
        const size_t b = Floor(2.0 * static_cast<double>(i) * FrameTicks_);
        int c = 0;
        int d = 0;
        // Four samples after each edge are left out: the receiver's filter rounds the transitions.
        for (size_t k = b + 4; k < b + halfBit; k += 2) c += Sign(x[k]);
        for (size_t k = b + halfBit + 4; k < b + 2 * halfBit; k += 2) d += Sign(x[k]);
        const size_t byte = i / 8;
        const auto mask = static_cast<uint8_t>(0x80U >> (i % 8));
        if (d < c) r.packet[byte] = static_cast<uint8_t>(r.packet[byte] | mask);
        // Equal halves (silence gives two zero sums) decide nothing either.
        if ((c > 0 && d > 0) || (c < 0 && d < 0) || c == d) {
            r.errmask[byte] = static_cast<uint8_t>(r.errmask[byte] | mask);
            ++r.errcnt;
        } else {
            ++r.normcnt;
        }
    }
    ErrorBitCounters_ += static_cast<uint64_t>(r.errcnt);
    NormalBitCounters_ += static_cast<uint64_t>(r.normcnt);
}

TDemodStep TManchesterDecodeClass::InputData(ISampleWindow& window) {
    if (!headerPending_) {
        const size_t count = window.Peek(work_.data(), work_.size());
        if (count < kManchesterMinSamples) return TDemodStep::NeedSamples;
        const int64_t found = FindSync(work_.data(), count);
        if (found < 0) {
            window.Advance(count - kManchesterMinSamples + 1);
            return TDemodStep::Consumed;
        }
        const auto pos = static_cast<size_t>(found);
        const int64_t start = window.Marker() + found;
        if (previousStart_ >= 0) {
            const double h =
                static_cast<double>(start - previousStart_) / (8.0 * static_cast<double>(L_)) / 2.0;
            if (std::abs(h - kNominalFrameTicks) < kClockNominalTolerance * kNominalFrameTicks)
                FrameTicks_ = (6.0 * FrameTicks_ + h) / 7.0;
        }
        previousStart_ = start;
        pendingLead_ = std::min<size_t>(pos, 2);
        window.Advance(pos - pendingLead_);
        pendingTick_ = start;
        headerPending_ = true;
        ++counters_.syncs;
    }
    const size_t samples = PacketSamples();
    const size_t need = pendingLead_ + samples;
    if (need > kPacketBufferSamples) {
        headerPending_ = false;
        window.Advance(pendingLead_ + 1);
        return TDemodStep::Consumed;
    }
    if (window.Available() < need) return TDemodStep::NeedSamples;
    std::array<int8_t, kPacketBufferSamples> x;
    window.Peek(x.data(), need);
    headerPending_ = false;
    window.Advance(pendingLead_ + samples - 32);

    TStackRecord& r = stack_.Push();
    r.tick = pendingTick_;
    DecodeBits(x.data() + pendingLead_, r);
    r.crcvalid = SondePacketCheckOk(type_, std::span<const uint8_t>(r.packet.data(), L_));
    if (r.crcvalid)
        ++counters_.checkedCopies;
    else
        ++counters_.failedCopies;
    StackAndVote(r);
    return TDemodStep::Packet;
}

void TManchesterDecodeClass::StackAndVote(TStackRecord& r) {
    // Only copies of this very packet within the stacking window vote: the sonde changes its packet every
    // second, and a vote across packets gives none of them.
    const std::span<const uint8_t> current(r.packet.data(), L_);
    const double window = PacketInerval * kTelemetrySampleRate;
    size_t n = 0;
    for (size_t i = 0; i < stack_.size(); ++i) {
        const TStackRecord& c = stack_[i];
        if (static_cast<double>(r.tick - c.tick) > window) break;
        if (SamePacketIdentity(type_, current, std::span<const uint8_t>(c.packet.data(), L_)))
            selection_[n++] = i;
    }
    std::array<uint8_t, kMaxSondePacketBytes> combined{};
    const TBitVote vote = VoteCopies(
        stack_, std::span<const size_t>(selection_.data(), n), L_,
        [](const TStackRecord& c, size_t byte, int bit) {
            const bool marked = ((c.errmask[byte] >> bit) & 1U) != 0;
            return !marked && c.crcvalid && c.errcnt == 0 ? 3.0 : 1.0;
        },
        combined.data());
    const double errorStat = vote.unmarkedShare;
    const std::span<const uint8_t> out(combined.data(), L_);
    // A bit that no copy could decide, or that the copies split on evenly, is a guess, and a check word
    // cannot vouch for guesses: silence after a packet decodes as zeros, which the CRC passes right after
    // a shorter packet's own CRC.
    if (vote.ties > 0) return;
    for (size_t byte = 0; byte < L_; ++byte) {
        uint8_t decided = 0;
        for (size_t i = 0; i < n; ++i)
            decided = static_cast<uint8_t>(decided | ~stack_[selection_[i]].errmask[byte]);
        if (decided != 0xFF) return;
    }
    if (!SondePacketCheckOk(type_, out)) return;
    if (recent_.Contains(out)) return;
    recent_.Add(out);
    std::memcpy(LastValidPckt.data(), combined.data(), L_);
    ErrorStat_ = errorStat;
    ++counters_.combined;
    output_.PacketCombined(type_, out, r.tick, ErrorStat_);
}

}  // namespace qm
