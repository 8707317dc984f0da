// The type 1–2 NRZ demodulator.
#include "meteocore/HardwareLayerCore/decoders/SirtalDemodulator.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <span>

namespace qm {

namespace {

// Clock tracking accepts a packet spacing this close to the current and to the nominal bit length.
constexpr double kClockFollowTolerance = 0.003;
constexpr double kClockNominalTolerance = 0.005;
// A copy one packet length after the newest stacked one, within this share, continues a run.
constexpr double kRunSpacingTolerance = 0.007;
// Combined packets whose copies agree less than this (weighted, %) are not trusted.
constexpr double kMinAgreementPercent = 30.0;
constexpr int kGoodSyncBits = 29;

size_t RoundTicks(double v) {
    return static_cast<size_t>(std::lround(v));
}

}  // namespace

TSirtalDemodulator::TSirtalDemodulator(uint8_t type, ISondePacketOutput& output)
    : type_(type), P_(SondeTypeInfo(type)->PacketBytes), output_(output) {
    const std::array<uint8_t, 32> bits = SyncBitsOnAir(*SondeTypeInfo(type));
    for (size_t i = 0; i < 32; ++i) syncLevels_[i] = static_cast<int8_t>(bits[i] ? 1 : 0);
}

void TSirtalDemodulator::ClearStack() {
    PacketStack_.clear();
    recent_.clear();
}

int64_t TSirtalDemodulator::FindSync(const int8_t* x, size_t count) const {
    std::array<size_t, 33> edge{};
    for (size_t i = 0; i <= 32; ++i) edge[i] = RoundTicks(static_cast<double>(i) * FrameTicks_);
    int64_t best = -1;
    int bestTotal = 0;
    for (size_t s = 0; s + kSirtalMinSamples <= count; s += 2) {
        int good = 0;
        int bad = 0;
        int total = 0;
        bool abandoned = false;
        for (size_t i = 0; i < 32; ++i) {
            int sum = 0;
            const bool one = syncLevels_[i] != 0;
            for (size_t k = s + edge[i]; k < s + edge[i + 1]; k += 2) sum += ((x[k] > 0) == one) ? 1 : -1;
            if (sum > 0)
                ++good;
            else
                ++bad;
            total += sum;
            if (i >= 3 && bad > 2) {
                abandoned = true;
                break;
            }
        }
        if (!abandoned && good >= kGoodSyncBits) {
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

void TSirtalDemodulator::SliceBits(const int8_t* x, uint8_t* packet) const {
    std::memset(packet, 0, P_);
    for (size_t bit = 0; bit < 8 * P_; ++bit) {
        const size_t from = RoundTicks(static_cast<double>(bit) * FrameTicks_);
        const size_t to = RoundTicks(static_cast<double>(bit + 1) * FrameTicks_);
        int sum = 0;
        // The first sample of a period may still carry the previous bit's edge.
        for (size_t k = from + 1; k < to; k += 2) sum += x[k] >= 1 ? 1 : -1;
        if (sum > 0) packet[bit / 8] = static_cast<uint8_t>(packet[bit / 8] | (1U << (bit % 8)));
    }
}

TDemodStep TSirtalDemodulator::SirtalProcessNextPart(ISampleWindow& window) {
    const size_t count = window.Peek(m2kbuf.data(), m2kbuf.size());
    if (count < kSirtalMinSamples) return TDemodStep::NeedSamples;
    const int64_t found = FindSync(m2kbuf.data(), count);
    if (found < 0) {
        const size_t searched = count - kSirtalMinSamples;
        if (searched == 0) return TDemodStep::NeedSamples;
        window.Advance(searched);
        return TDemodStep::Consumed;
    }
    const auto pos = static_cast<size_t>(found);
    const size_t lead = std::min<size_t>(pos, 2);
    window.Advance(pos - lead);
    const int64_t tick = window.Marker() + static_cast<int64_t>(lead);
    const size_t need = lead + RoundTicks(PacketTicks() + 1.0);
    if (window.Available() < need) return TDemodStep::NeedSamples;
    window.Peek(n1buf.data(), need);
    ++counters_.syncs;

    std::array<uint8_t, kMaxSondePacketBytes> packet{};
    SliceBits(n1buf.data() + lead, packet.data());
    const bool valid = SondePacketCheckOk(type_, std::span<const uint8_t>(packet.data(), P_));
    if (valid) {
        ++counters_.checkedCopies;
        window.Advance(lead + RoundTicks(PacketTicks()) - 30);
    } else {
        ++counters_.failedCopies;
        window.Advance(lead + 60);
    }
    SirtalPacketStack(packet.data(), valid, tick);
    return TDemodStep::Packet;
}

void TSirtalDemodulator::SirtalPacketStack(const uint8_t* packet, bool valid, int64_t tick) {
    if (previousTick_ >= 0) {
        const double l = static_cast<double>(tick - previousTick_) / (8.0 * static_cast<double>(P_));
        if (std::abs(l - FrameTicks_) < kClockFollowTolerance * FrameTicks_ &&
            std::abs(l - kNominalFrameTicks) < kClockNominalTolerance * kNominalFrameTicks)
            FrameTicks_ = (3.0 * FrameTicks_ + l) / 4.0;
    }
    previousTick_ = tick;

    const double packetTicks = PacketTicks();
    if (PacketStack_.size() <= 2) {
        const bool continuesRun = PacketStack_.size() == 0 ||
                                  std::abs(static_cast<double>(tick - PacketStack_[0].tick) - packetTicks) <=
                                      kRunSpacingTolerance * packetTicks;
        if (!valid || !continuesRun) {
            PacketStack_.clear();
            return;
        }
    }
    TStackRecord& r = PacketStack_.Push();
    std::memcpy(r.packet.data(), packet, P_);
    r.crcvalid = valid;
    r.tick = tick;
    lastStackedTick_ = tick;
    if (PacketStack_.size() <= 4) return;

    // Only copies of this very packet vote: the sonde changes its packet every second, and a vote across
    // two packets gives neither.
    const std::span<const uint8_t> current(r.packet.data(), P_);
    const double window = 4.0 * packetTicks + 100.0;
    size_t n = 0;
    for (size_t i = 0; i < PacketStack_.size(); ++i) {
        const TStackRecord& c = PacketStack_[i];
        if (static_cast<double>(tick - c.tick) > window) break;
        if (SamePacketIdentity(type_, current, std::span<const uint8_t>(c.packet.data(), P_)))
            selection_[n++] = i;
    }
    std::array<uint8_t, kMaxSondePacketBytes> combined{};
    const TBitVote vote = VoteCopies(
        PacketStack_, std::span<const size_t>(selection_.data(), n), P_,
        [](const TStackRecord& c, size_t, int) { return c.crcvalid ? 2.0 : 1.0; }, combined.data());
    ErrorStat_ = vote.agreement;
    const std::span<const uint8_t> out(combined.data(), P_);
    if (vote.agreement <= kMinAgreementPercent || !SondePacketCheckOk(type_, out)) return;
    // An even split is a guess the check cannot vouch for.
    if (vote.ties > 0) return;
    // The type 1 sum check passes two flips of the same high bit at an even distance: one copy alone is
    // not trusted, a second copy has to agree.
    if (type_ == kSondeTypeN1Ublox && n < 2) return;
    if (recent_.Contains(out)) return;
    recent_.Add(out);
    ++counters_.combined;
    output_.PacketCombined(type_, out, tick, ErrorStat_);
}

}  // namespace qm
