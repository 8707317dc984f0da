// The telemetry signal synthesiser.
#include "meteocore/HardwareLayerCore/synth/SignalSynthesizer.h"

#include <algorithm>
#include <cmath>

#include "meteocore/sounding/math/Mathematics.h"

namespace qm {

TSignalSynthesizer::TSignalSynthesizer(TSynthOptions options, std::vector<TSondeSample> samples)
    : o_(std::move(options)), samples_(std::move(samples)), rng_(o_.seed) {
    const TSondeTypeInfo* info = SondeTypeInfo(o_.type);
    if (info == nullptr || info->Coding == TSondeCoding::None) {
        o_.type = kSondeTypeKvorvan;
        info = SondeTypeInfo(o_.type);
    }
    packetBytes_ = info->PacketBytes;
    manchester_ = info->Coding == TSondeCoding::Manchester;
    lsbFirst_ = info->LsbFirst;
    symbolSamples_ = kNominalFrameTicks * (1.0 + o_.clockError);
    symbolsPerPacket_ = packetBytes_ * 8 * (manchester_ ? 2 : 1);
    packetSamples_ = symbolSamples_ * static_cast<double>(symbolsPerPacket_);
    // Noise sigma is amplitude over the SNR as an amplitude ratio: amplitude 90 at 20 dB gives 90
    // / 10 = 9.
    if (o_.snrDb > 0) noiseSigma_ = o_.amplitude / std::pow(10.0, o_.snrDb / 20.0);

    // The lookup table gets one slot per whole second up to the latest sample. With no samples
    // `lastSecond` stays −1 and the table is empty.
    double lastSecond = -1;
    for (const TSondeSample& s : samples_) lastSecond = std::max(lastSecond, std::floor(s.time));
    sentIndexOfSecond_.assign(static_cast<size_t>(lastSecond + 1), -1);
    uint8_t counter = 0;
    // Samples with negative time send nothing. Two samples in the same second both build packets,
    // but the table keeps only the later one, so the earlier packet is never sent. The counter
    // wraps at 256.
    for (const TSondeSample& s : samples_) {
        if (s.time < 0) continue;
        const auto second = static_cast<int64_t>(std::floor(s.time));
        TSentPacket p;
        p.second = static_cast<double>(second);
        p.bytes = BuildSondePacket(o_.type, s, counter++, ParameterOfSecond(second), o_.calibration);
        sentIndexOfSecond_[static_cast<size_t>(second)] = static_cast<int64_t>(sent_.size());
        sent_.push_back(p);
    }
    // Whole packets until the last second is over, then the quiet tail.
    const double end = (lastSecond + 1) * kTelemetrySampleRate;
    // Packets are rounded up so that the packet running when the last second ends finishes whole,
    // then the tail is added. With no samples, `end` is 0 and the stream is only the tail.
    const double packets = std::ceil(end / packetSamples_);
    total_ = static_cast<size_t>(packets * packetSamples_ + o_.tailSeconds * kTelemetrySampleRate);
}

// Cycles through an 8-second rota for the Kvorvan types only: calibration A, B, C, then serial,
// sensor and the date twice. Second 0 of each cycle, and any negative second (whose remainder is
// negative), carries no parameter.
TSondeAddParam TSignalSynthesizer::ParameterOfSecond(int64_t second) const {
    if (o_.type != kSondeTypeKvorvan && o_.type != kSondeTypeKvorvanNmea) return {};
    switch (second % 8) {
        case 1:
            return TSondeAddParam::Single(1, static_cast<float>(o_.calibration.A));
        case 2:
            return TSondeAddParam::Single(2, static_cast<float>(o_.calibration.B));
        case 3:
            return TSondeAddParam::Single(3, static_cast<float>(o_.calibration.C));
        case 4:
            return TSondeAddParam::Number(13, o_.serialNumber);
        case 5:
            return TSondeAddParam::Number(14, o_.sensorNumber);
        case 6:
            return TSondeAddParam::Number(15, o_.sondeDate);
        case 7:
            return TSondeAddParam::Number(16, o_.sondeDate);
        default:
            return {};
    }
}

double TSignalSynthesizer::DurationSeconds() const {
    return static_cast<double>(total_) / kTelemetrySampleRate;
}

// Each gap is half-open, so a sample exactly at `start + length` is outside it.
bool TSignalSynthesizer::InDropout(double t) const {
    for (const TSignalGap& g : o_.dropouts)
        if (t >= g.start && t < g.start + g.length) return true;
    return false;
}

// The packet lookup is cached and redone only when `n` crosses into a new packet, so sequential
// calls are cheap. A packet is chosen by the second its first sample falls in, and a second
// without a measurement yields level 0.
int TSignalSynthesizer::LevelAt(size_t n) {
    const double pos = static_cast<double>(n);
    const auto packet = static_cast<int64_t>(std::floor(pos / packetSamples_));
    if (packet != currentPacket_) {
        currentPacket_ = packet;
        // The packet sent is the one of the second its start falls in.
        const double startSeconds = static_cast<double>(packet) * packetSamples_ / kTelemetrySampleRate;
        const auto second = static_cast<size_t>(std::floor(startSeconds));
        currentSent_ = second < sentIndexOfSecond_.size() ? sentIndexOfSecond_[second] : -1;
    }
    if (currentSent_ < 0) return 0;
    const double inPacket = pos - static_cast<double>(packet) * packetSamples_;
    // The clamp keeps floating rounding at the very end of a packet from indexing one symbol past
    // it.
    const auto symbol = std::min(static_cast<size_t>(inPacket / symbolSamples_), symbolsPerPacket_ - 1);
    const size_t bitIndex = manchester_ ? symbol / 2 : symbol;
    const uint8_t byte = sent_[static_cast<size_t>(currentSent_)].bytes[bitIndex / 8];
    // MSB-first bit 10 reads byte 1 with shift 7 − 2 = 5. LSB-first uses shift 2.
    const size_t shift = lsbFirst_ ? bitIndex % 8 : 7 - bitIndex % 8;
    const bool one = ((byte >> shift) & 1U) != 0;
    if (!manchester_) return one ? 1 : -1;
    // Manchester: a one is high then low.
    const bool firstHalf = symbol % 2 == 0;
    // A one gives +1 then −1 and a zero gives −1 then +1, since the level is high exactly when the
    // bit value matches "first half".
    return (one == firstHalf) ? 1 : -1;
}

// Resumes from `next_`, which persists between calls, so consecutive chunks join without gaps. It
// returns false with an empty `out` once all `total_` samples are out, or when `maxSamples` is 0.
bool TSignalSynthesizer::NextChunk(std::vector<int8_t>& out, size_t maxSamples, double& startSeconds) {
    out.clear();
    if (next_ >= total_ || maxSamples == 0) return false;
    startSeconds = static_cast<double>(next_) / kTelemetrySampleRate;
    const size_t n = std::min(maxSamples, total_ - next_);
    out.resize(n);
    for (size_t i = 0; i < n; ++i, ++next_) {
        const double t = static_cast<double>(next_) / kTelemetrySampleRate;
        // The level is computed even inside a dropout so the packet cache keeps following the
        // sample position.
        int level = LevelAt(next_);
        double v = 0;
        if (InDropout(t)) {
            // No carrier: the receiver's audio is noise.
            const double sigma = noiseSigma_ > 0 ? std::max(noiseSigma_, o_.amplitude / 2) : o_.amplitude / 2;
            v = sigma * normal_(rng_);
            level = 0;
        } else {
            v = level * o_.amplitude;
            if (noiseSigma_ > 0) v += noiseSigma_ * normal_(rng_);
        }
        // Inversion comes before the DC offset, so the offset keeps its sign in inverted audio.
        // The clamp means −128 is never produced.
        if (o_.inverted) v = -v;
        v += o_.dcOffset;
        out[i] = static_cast<int8_t>(std::clamp(std::lround(v), -127L, 127L));
    }
    return true;
}

std::vector<int8_t> TSignalSynthesizer::All() {
    std::vector<int8_t> all;
    // Reserves only what remains, since earlier `NextChunk` calls may already have consumed part
    // of the stream. A fresh object yields the whole stream.
    all.reserve(total_ - std::min(next_, total_));
    std::vector<int8_t> chunk;
    double t = 0;
    while (NextChunk(chunk, 1 << 20, t)) all.insert(all.end(), chunk.begin(), chunk.end());
    return all;
}

std::vector<TSondeSample> SondeSamplesFromRecords(std::span<const zpUniPacket> records, int dayOfMonth) {
    std::vector<TSondeSample> out;
    out.reserve(records.size());
    double lastSecond = -1;
    for (const zpUniPacket& r : records) {
        TSondeSample s;
        s.time = std::floor(r.SRC.flytime);
        // Only the first record of each whole flight second is kept. Any record whose floored time
        // is not later than the last kept one, including out-of-order ones, is dropped.
        if (s.time <= lastSecond) continue;  // one packet a second
        lastSecond = s.time;
        s.secondOfDayUtc = r.SRC.SpecTime;
        s.timeValid = true;
        s.day = dayOfMonth;
        s.ecefX = r.SRC.srcECEF_X_m;
        s.ecefY = r.SRC.srcECEF_Y_m;
        s.ecefZ = r.SRC.srcECEF_Z_m;
        // All-zero ECEF counts as no fix, and latitude, longitude and height are then left at
        // their defaults.
        s.hasFix = s.ecefX != 0 || s.ecefY != 0 || s.ecefZ != 0;
        s.speedX = r.SRC.srcspdECEF_X_m;
        s.speedY = r.SRC.srcspdECEF_Y_m;
        s.speedZ = r.SRC.srcspdECEF_Z_m;
        if (s.hasFix) {
            const TGeodeticPoint g = EcefToGeodetic(s.ecefX, s.ecefY, s.ecefZ);
            s.latitude = g.lat;
            s.longitude = g.lon;
            s.heightEllipsoid = EcefToGeodeticHeight(s.ecefX, s.ecefY, s.ecefZ);
        }
        // A record with a fix but no satellite count reports 10 satellites, and one without a fix
        // reports 0.
        s.satellites = r.SatCount > 0 ? r.SatCount : (s.hasFix ? 10 : 0);
        s.temperature = r.SRC.valTEMPgrad_src;
        s.humidity = r.SRC.valHUMpers_src;
        s.pressure = r.valPressureMeasured;
        out.push_back(s);
    }
    return out;
}

}  // namespace qm
