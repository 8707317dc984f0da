// TDataDecoderLinein: ring buffer, decode thread, type selection and hand-over of decoded records.
#include "meteocore/HardwareLayerCore/decoders/DataDecoderLinein.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <string>

#include <fmt/format.h>

#include "meteocore/runtime/SimpleThread.h"
#include "meteocore/runtime/UBuffer.h"

namespace qm {

namespace {

// The decode thread naps this long when a pass leaves less than a packet buffered.
constexpr size_t kDecoderBusyBytes = 12000;

}  // namespace

// The ring buffer seen through the read marker the demodulators move.
class TDataDecoderLinein::Window final : public ISampleWindow {
  public:
    // Holds a reference, so the TUBuffer must outlive the Window. Create builds the buffer first.
    explicit Window(TUBuffer& buffer) : buffer_(buffer) {}
    size_t Available() override { return buffer_.GetDataSize(); }
    size_t Peek(int8_t* dst, size_t n) override { return buffer_.ReadData(dst, n, false); }
    // The marker grows by the count ReadMarkermove returns, not by the requested n.
    void Advance(size_t n) override { marker_ += static_cast<int64_t>(buffer_.ReadMarkermove(n)); }
    int64_t Marker() const override { return marker_; }
    // Drops everything buffered by advancing over the whole current data size.
    void Discard() { Advance(buffer_.GetDataSize()); }

  private:
    TUBuffer& buffer_;
    int64_t marker_ = 0;
};

// The steps run in a fixed order: buffer, then the window over it, then the demodulator, and only
// then the thread. The decode loop dereferences all of them from its first pass.
std::unique_ptr<TDataDecoderLinein> TDataDecoderLinein::Create(uint8_t type, TDataDecoderEnv env) {
    std::unique_ptr<TDataDecoderLinein> d(new TDataDecoderLinein(std::move(env)));
    d->log(fmt::format("DataDecoder.Create 0x{:x}", reinterpret_cast<uintptr_t>(d.get())));
    // kDecoderBufferBytes is 4 << 20 = 4194304 bytes.
    d->Buffer = std::make_unique<TUBuffer>(kDecoderBufferBytes);
    d->window_ = std::make_unique<Window>(*d->Buffer);
    // Other types (neither selectable nor TCP/IP) leave no demodulator, so RunOnce discards
    // incoming samples.
    if (IsSelectableSondeType(type) || type == kSondeTypeTcpIp) d->SelectDemodulator(type);
    if (d->env_.StartThread) {
        // The lambda captures a raw pointer. This holds only because the destructor's Shutdown
        // joins the thread before any member is destroyed.
        TDataDecoderLinein* self = d.get();
        d->Thread = TSimpleThread::CreateWT(
            [self](std::atomic<bool>& running) {
                self->DecodeThreadLoop(running);
                return 0U;
            },
            "TDataDecoderLinein");
    }
    d->log(fmt::format("DataDecoder.Create done 0x{:x}", reinterpret_cast<uintptr_t>(d.get())));
    return d;
}

TDataDecoderLinein::TDataDecoderLinein(TDataDecoderEnv env) : env_(std::move(env)) {
    lastpuni = ZeroRecord<zpUniPacket>();
}

TDataDecoderLinein::~TDataDecoderLinein() {
    // Shutdown runs in the destructor body, so the thread has stopped before Buffer, window_ and
    // the demodulators are released.
    Shutdown();
}

void TDataDecoderLinein::Shutdown() {
    // The flag is set first so that DataReceive drops new chunks and the loop's condition fails
    // even before Terminate is seen.
    shuttingDown_.store(true);
    // Once Thread is reset, a repeated call only sets the flag again.
    if (Thread) {
        Thread->Terminate();
        Thread->WaitFinished();
        Thread.reset();
    }
}

void TDataDecoderLinein::log(std::string_view text) const {
    if (env_.Log) env_.Log(text);
}

void TDataDecoderLinein::DataReceive(const uint8_t* buf, size_t dLen) {
    // Null, empty and post-shutdown chunks are ignored without touching the buffer.
    if (shuttingDown_.load() || buf == nullptr || dLen == 0) return;
    Buffer->WriteData(buf, dLen);
    // Chunks 0, 4, 8 and so on refresh the snapshot. A 4000-byte chunk copies its first 1500
    // bytes, a 600-byte chunk all 600.
    if (DataReceiverDivider++ % 4 == 0) {
        const std::lock_guard<std::mutex> g(snapshotMutex_);
        SavedPacketDataLen = std::min(dLen, kSignalSnapshotSamples);
        std::memcpy(SavedPacketData.data(), buf, SavedPacketDataLen);
    }
}

std::vector<int8_t> TDataDecoderLinein::SignalSnapshot() const {
    const std::lock_guard<std::mutex> g(snapshotMutex_);
    // Returns a copy made under the snapshot lock, so a concurrent DataReceive cannot tear it.
    return {SavedPacketData.begin(),
            SavedPacketData.begin() + static_cast<std::ptrdiff_t>(SavedPacketDataLen)};
}

size_t TDataDecoderLinein::BufferedBytes() const {
    return Buffer->GetDataSize();
}

void TDataDecoderLinein::SelectDemodulator(uint8_t type) {
    // Both demodulators are released first, so at most one exists afterwards, and none for types
    // without a case.
    sirtal_.reset();
    manchester_.reset();
    ISondePacketOutput& out = *this;
    switch (type) {
        case kSondeTypeN1Ublox:
        case kSondeTypeN1Navis:
            sirtal_ = std::make_unique<TSirtalDemodulator>(type, out);
            break;
        case kSondeTypeKvorvan:
            manchester_ = std::make_unique<TKZRN1DecodeClass>(out);
            break;
        case kSondeTypeDropsonde:
            manchester_ = std::make_unique<TDropsondeDecodeClass>(out);
            break;
        case kSondeTypeKvorvanNmea:
            manchester_ = std::make_unique<TKZRN1NMEADecodeClass>(out);
            break;
        default:
            break;
    }
    // The Manchester decoders need Create() after construction. The Sirtal one does not.
    if (manchester_) manchester_->Create();
    // -1 makes the watchdog's first comparison see a changed tick and restart its silence timer.
    lastStackedTick_ = -1;
    Sondetype.store(type);
}

TSetSondeTypeResult TDataDecoderLinein::SetSondeType(uint8_t type) {
    const TSondeTypeInfo* info = SondeTypeInfo(type);
    // Types without info, or not selectable, are reported Unknown before any state is read.
    if (info == nullptr || !IsSelectableSondeType(type)) return TSetSondeTypeResult::Unknown;
    // With no collector the state counts as preparation, so the change is allowed.
    const TDataCollectorState state =
        env_.Collector != nullptr ? env_.Collector->CollectorState() : dcsPrepare;
    // During flight or descent the type is locked: the operator is told and nothing changes.
    if (state == dcsFly || state == dcsFalling) {
        if (env_.OperatorMessage) env_.OperatorMessage(kSondeTypeLockedText);
        return TSetSondeTypeResult::Refused;
    }
    log("Set sonde type: " + std::string(info->Name));
    {
        // Only the swap itself is under decodeMutex_, which waits for the current demodulator pass
        // to finish.
        const std::lock_guard<std::mutex> g(decodeMutex_);
        SelectDemodulator(type);
    }
    // Only in preparation is the collector told, after the lock is released.
    if (env_.Collector != nullptr && state == dcsPrepare) env_.Collector->SondeTypeSelected(info->Name);
    return TSetSondeTypeResult::Done;
}

double TDataDecoderLinein::FrameTicks() const {
    const std::lock_guard<std::mutex> g(decodeMutex_);
    // The Sirtal demodulator takes precedence. With neither demodulator, the nominal value is
    // returned.
    if (sirtal_) return sirtal_->FrameTicks();
    if (manchester_) return manchester_->FrameTicks();
    return kNominalFrameTicks;
}

size_t TDataDecoderLinein::StackedPckts() const {
    const std::lock_guard<std::mutex> g(decodeMutex_);
    if (sirtal_) return sirtal_->StackedPckts();
    if (manchester_) return manchester_->StackedPckts();
    return 0;
}

TDemodCounters TDataDecoderLinein::Counters() const {
    const std::lock_guard<std::mutex> g(decodeMutex_);
    if (sirtal_) return sirtal_->Counters();
    if (manchester_) return manchester_->Counters();
    return {};
}

zpUniPacket TDataDecoderLinein::LastPuni() const {
    const std::lock_guard<std::mutex> g(decodeMutex_);
    return lastpuni;
}

// Runs under decodeMutex_ from RunOnce and only when sirtal_ exists. Any change of the stacked
// tick resets LastStackedTime to now.
void TDataDecoderLinein::FlightEndWatchdog() {
    if (env_.Collector == nullptr || !env_.FlyEndRule) return;
    const TDateTime now = env_.Clock != nullptr ? env_.Clock->nowLocal() : NowLocal();
    if (sirtal_->LastStackedTick() != lastStackedTick_) {
        lastStackedTick_ = sirtal_->LastStackedTick();
        LastStackedTime = now;
    }
    const TDataCollectorState state = env_.Collector->CollectorState();
    if (state != dcsFly && state != dcsFalling) return;
    const TFlyEndRule rule = env_.FlyEndRule();
    if (rule.type != 2 && rule.type != 3) return;
    // Zero means no time was set yet, so the silence count starts at the first check in flight.
    if (LastStackedTime == 0) LastStackedTime = now;
    // The difference is scaled by 1440 minutes per day. With 0.01 day of silence that is 14.4
    // minutes, which exceeds a 10-minute rule, so the flight is completed.
    if ((now - LastStackedTime) * 1440.0 > rule.minutes) env_.Collector->CompleteFlight();
}

TDemodStep TDataDecoderLinein::RunOnce() {
    if (sirtal_) {
        FlightEndWatchdog();
        return sirtal_->SirtalProcessNextPart(*window_);
    }
    // The Manchester path has no flight-end watchdog.
    if (manchester_) return manchester_->InputData(*window_);
    // No demodulator (the network sonde): the samples are not needed.
    window_->Discard();
    return TDemodStep::NeedSamples;
}

size_t TDataDecoderLinein::DecodeAvailable(bool flush) {
    // Records are counted as the difference of delivered_ across the loop, which PacketCombined
    // raises once per record.
    const uint64_t before = delivered_.load();
    const std::lock_guard<std::mutex> g(decodeMutex_);
    for (;;) {
        // Without flush, the loop stops at 1024 or fewer buffered bytes. With flush, it runs until
        // the demodulator asks for samples.
        if (!flush && Buffer->GetDataSize() <= kDecoderIdleBytes) break;
        TDemodStep step = TDemodStep::NeedSamples;
        try {
            step = RunOnce();
        } catch (const std::exception& e) {
            const std::string_view name = manchester_ ? manchester_->getRecorderName() : getRecorderName();
            log("Part process error in " + std::string(name) + ": " + e.what());
            break;
        }
        // Here the telemetry notice is made while decodeMutex_ is still held.
        if (step == TDemodStep::Packet && env_.TelemetryReceived) env_.TelemetryReceived();
        if (step == TDemodStep::NeedSamples) break;
    }
    return static_cast<size_t>(delivered_.load() - before);
}

void TDataDecoderLinein::DecodeThreadLoop(std::atomic<bool>& running) {
    running.store(true);
    TSimpleThread* self = TSimpleThread::Current();
    const auto nap = [self](int ms) { return self->WaitFor(std::chrono::milliseconds(ms)); };
    // A false return from WaitFor ends the loop, as does Shutdown's flag.
    while (running.load() && !shuttingDown_.load()) {
        // With 1024 bytes or fewer, or while acquisition is disabled, the thread polls every 10 ms
        // without locking.
        if (Buffer->GetDataSize() <= kDecoderIdleBytes ||
            (env_.AcquisitionEnabled && !env_.AcquisitionEnabled())) {
            if (!nap(10)) break;
            continue;
        }
        const uint64_t before = delivered_.load();
        TDemodStep step = TDemodStep::NeedSamples;
        {
            // One part per lock, so SetSondeType and the getters can take decodeMutex_ between
            // parts.
            const std::lock_guard<std::mutex> g(decodeMutex_);
            try {
                step = RunOnce();
            } catch (const std::exception& e) {
                const std::string_view name =
                    manchester_ ? manchester_->getRecorderName() : getRecorderName();
                log("Part process error in " + std::string(name) + ": " + e.what());
            }
        }
        if (step == TDemodStep::Packet && env_.TelemetryReceived) env_.TelemetryReceived();
        const bool decoded = delivered_.load() != before;
        // With 12000 or more bytes buffered and no wait for samples, the next pass starts at once.
        // Otherwise it naps 100 ms after delivering a record and 5 ms if not.
        if (Buffer->GetDataSize() < kDecoderBusyBytes || step == TDemodStep::NeedSamples) {
            if (!nap(decoded ? 100 : 5)) break;
        }
    }
}

// Reached from the demodulator inside RunOnce, so decodeMutex_ is held, which guards lastpuni for
// LastPuni.
void TDataDecoderLinein::PacketCombined(uint8_t type, std::span<const uint8_t> packet, int64_t tick,
                                        double errorStat) {
    ErrorStat_.store(errorStat);
    IDecoderCollector* c = env_.Collector;
    TSondeConvertContext ctx;
    if (env_.UtcOffsetHours) ctx.utcOffsetHours = env_.UtcOffsetHours();
    // Probe coefficients are passed only for the two Sirtal types.
    if (c != nullptr && (type == kSondeTypeN1Ublox || type == kSondeTypeN1Navis)) {
        const TProbeParams probe = c->GetProbe();
        ctx.probeA = probe.A;
        ctx.probeB = probe.B;
        ctx.probeC = probe.C;
    }
    TConvertedSondePacket conv = ConvertSondePacket(type, packet, ctx);
    zpUniPacket& p = conv.Puni;
    // The demodulator's error statistic and tick overwrite whatever the conversion set.
    p.SRC.dataquality = errorStat;
    p.SRC.Ticks = tick;
    if (c != nullptr) {
        if (conv.CarriesEndDecision) c->setSondeEndDecision(conv.EndOfFlight, conv.SpecTime);
        if (conv.Param.Kind != TSondeParamKind::None) {
            TProbeParams probe = c->GetProbe();
            // The probe is written back only when ApplySondeParameter reports a change.
            if (ApplySondeParameter(probe, conv.Param)) c->SetProbe(probe);
        }
        if (conv.PositionUsed) c->RecalcNaviInfoSingle(p);
        // Records that fail the filter or lack a position are shown but not collected. With no
        // collector, the record is only kept and counted.
        if (c->LogicFilterForNewIsOk(p) && HasPosition(p))
            c->CollectDataPuni(p, conv.PositionUsed);
        else
            c->SetLastForGui(p);
    }
    lastpuni = p;
    // The count is raised last, after lastpuni is stored, so a caller that sees it grow finds the
    // new record.
    delivered_.fetch_add(1);
}

}  // namespace qm
