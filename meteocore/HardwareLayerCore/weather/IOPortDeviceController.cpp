// The serial-port device controllers and the UMB weather station's polling worker.
#include "meteocore/HardwareLayerCore/weather/IOPortDeviceController.h"

#include <chrono>
#include <cstdint>

#include "meteocore/base/DateTime.h"
#include "meteocore/config/SharedVariablesManager.h"
#include "meteocore/runtime/Log.h"
#include "meteocore/runtime/SimpleThread.h"

namespace qm {

void TIOPortDeviceController_Base::SetOnWrite(TIOPortOnDataWriteFunc f) {
    std::lock_guard l(cbCs_);
    FOnWrite = std::move(f);
}

void TIOPortDeviceController_Base::SetOnConfigure(TIOPortConfigure f) {
    std::lock_guard l(cbCs_);
    FOnConfigure = std::move(f);
}

// The callback is copied under the lock and called after it is released, so the lock is held only
// for the copy. With no callback set, 0 bytes are written.
size_t TIOPortDeviceController_Base::Write(std::span<const uint8_t> data) {
    TIOPortOnDataWriteFunc f;
    {
        std::lock_guard l(cbCs_);
        f = FOnWrite;
    }
    return f ? f(data.data(), data.size(), FPortID) : 0;
}

bool TIOPortDeviceController_Base::Configure(uint32_t baud, uint8_t databits, uint8_t stopbits,
                                             uint8_t parity) {
    TIOPortConfigure f;
    {
        std::lock_guard l(cbCs_);
        f = FOnConfigure;
    }
    // With no callback set, configuration reports failure.
    return f ? f(FPortID, baud, databits, stopbits, parity) : false;
}

const std::vector<TUMBChannelRec>& UmbGroundChannels() {
    // Built once on first use. Each name becomes the shared variable `groundauto_<name>`, and the
    // number is the UMB channel address.
    static const std::vector<TUMBChannelRec> channels{
        {"TMP", 100}, {"HUM", 200}, {"PRE", 300}, {"SPD", 400}, {"DIR", 500}};
    return channels;
}

TIOPortDeviceController_UMB::TIOPortDeviceController_UMB(int32_t PortID, TSharedVariablesManager& vars,
                                                         TUmbPollTiming timing, bool startWorker)
    : TIOPortDeviceController_Base(PortID), vars_(vars), timing_(timing) {
    // Without the worker, passes run only when the caller drives `Pass`.
    if (!startWorker) return;
    Worker = TSimpleThread::CreateWT(
        [this](std::atomic<bool>& running) {
            running.store(true);
            while (running.load() && !FisDestroying.load()) {
                // Each loop waits `PassMs` between passes, but only 500 ms after a pass that
                // threw. The loop ends when `WaitFor` returns false or destruction begins.
                int pause = timing_.PassMs;
                try {
                    Pass();
                } catch (const std::exception& e) {
                    WorkLog(std::string("UMB i/o connector: ") + e.what());
                    pause = 500;
                }
                TSimpleThread* self = TSimpleThread::Current();
                if (!self || !self->WaitFor(std::chrono::milliseconds(pause))) break;
            }
            return 0u;
        },
        "UMB i/o connector");
}

TIOPortDeviceController_UMB::~TIOPortDeviceController_UMB() {
    // The flag is set before the worker is released, so the loop's next check stops it.
    FisDestroying.store(true);
    Worker.reset();
}

void TIOPortDeviceController_UMB::Read(const uint8_t* data, size_t dlen) {
    std::lock_guard l(bufCs_);
    // A station that floods the port cannot grow the buffer past its size: the oldest bytes go.
    ComRdBuf.insert(ComRdBuf.end(), data, data + dlen);
    // Only the newest `kUmbReceiveBufferSize` bytes are kept.
    if (ComRdBuf.size() > kUmbReceiveBufferSize)
        ComRdBuf.erase(ComRdBuf.begin(), ComRdBuf.end() - static_cast<std::ptrdiff_t>(kUmbReceiveBufferSize));
}

size_t TIOPortDeviceController_UMB::Buffered() const {
    std::lock_guard l(bufCs_);
    return ComRdBuf.size();
}

void TIOPortDeviceController_UMB::SendRequest() {
    std::vector<uint16_t> channels;
    for (const auto& c : UmbGroundChannels()) channels.push_back(c.Addr);
    const auto frame = EncodeUmbFrame(MakeUmbOnlineDataRequest(channels, AddrTo, AddrFrom));
    {
        std::lock_guard l(bufCs_);
        // Stale bytes are dropped before the request goes out, so the next parse sees only bytes
        // received after it. The port is set to 19200 baud, 8 data bits, 1 stop bit, parity 0 on
        // each request.
        ComRdBuf.clear();
    }
    Configure(19200, 8, 1, 0);
    Write(frame);
}

void TIOPortDeviceController_UMB::Pass() {
    // A request goes out on pass `FirstRequestPass` and every `RequestEveryPasses` passes after
    // it: with 2 and 5, passes 2, 7, 12 and so on. Parsing runs on every pass.
    if (pass_ >= timing_.FirstRequestPass &&
        (pass_ - timing_.FirstRequestPass) % timing_.RequestEveryPasses == 0)
        SendRequest();
    ++pass_;
    ParseReceived();
}

bool TIOPortDeviceController_UMB::ParseReceived() {
    TUmbFrame frame;
    {
        std::lock_guard l(bufCs_);
        size_t pos = 0;
        size_t keepFrom = SIZE_MAX;  // the first frame start still arriving
        bool found = false;
        // Scanning moves one byte at a time until a whole frame is found. Bytes before the frame
        // are discarded, and bytes after it stay in the buffer for the next pass.
        while (ComRdBuf.size() - pos >= kUmbMinFrame) {
            size_t size = 0;
            const TUmbScan s = ScanUmbFrame(std::span(ComRdBuf).subspan(pos), size, &frame);
            if (s == TUmbScan::Frame) {
                pos += size;
                found = true;
                break;
            }
            // A frame still arriving is kept for the next pass, unless a whole frame follows it (then
            // the start was garbage that looked like a header).
            if (s == TUmbScan::NeedMore && keepFrom == SIZE_MAX) keepFrom = pos;
            ++pos;
        }
        // With no whole frame, everything before the first incomplete frame start is discarded.
        // With no such start, every scanned position is dropped, leaving fewer than `kUmbMinFrame`
        // bytes.
        if (!found && keepFrom != SIZE_MAX) pos = keepFrom;
        ComRdBuf.erase(ComRdBuf.begin(), ComRdBuf.begin() + static_cast<std::ptrdiff_t>(pos));
        if (!found) return false;
    }
    // A frame counts as consumed even when its answer fails to parse or has a nonzero status. Only
    // status 0 is published.
    if (const auto d = ParseUmbOnlineDataAnswer(frame); d && d->Status == 0) Publish(*d);
    return true;
}

void TIOPortDeviceController_UMB::Publish(const TUmbOnlineData& d) {
    // An empty answer leaves the timestamp alone. Otherwise the timestamp is written after the
    // values. Channels not in the ground list are ignored.
    if (d.Values.empty()) return;
    for (const auto& v : d.Values)
        for (const auto& c : UmbGroundChannels())
            if (c.Addr == v.Channel) vars_.SetDouble("groundauto_" + c.Name, v.Value);
    vars_.SetDouble(kSharedGroundSetTime, NowLocal());
}

bool DeliverPortData(TIOPortDeviceController_Base& controller, std::string_view ComFuncID,
                     const uint8_t* data, size_t dlen) {
    // An empty function id delivers to any controller.
    if (!ComFuncID.empty() && ComFuncID != controller.ComFuncStrId()) return false;
    controller.Read(data, dlen);
    return true;
}

std::unique_ptr<TIOPortDeviceController_Base> CreatePortDeviceController(int64_t type, int32_t PortID,
                                                                         TSharedVariablesManager& vars) {
    // Only type 1 gets a UMB controller with a running worker. Every other type gets the empty
    // controller.
    if (type == 1) return std::make_unique<TIOPortDeviceController_UMB>(PortID, vars);
    return std::make_unique<TIOPortDeviceController_Empty>(PortID);
}

}  // namespace qm
