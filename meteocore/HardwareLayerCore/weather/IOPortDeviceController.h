// Controllers of the devices on the base station's serial ports: the empty one and the UMB weather station.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "meteocore/HardwareLayerCore/weather/UmbProtocol.h"

namespace qm {

class TSharedVariablesManager;
class TSimpleThread;

// Bytes written to the port; returns the count written, 0 on failure.
using TIOPortOnDataWriteFunc = std::function<size_t(const uint8_t* data, size_t dlen, int32_t PortID)>;
// Sets the port's line parameters (parity 0 none); false on failure.
using TIOPortConfigure =
    std::function<bool(int32_t comID, uint32_t BaudRate, uint8_t databits, uint8_t stopbits, uint8_t parity)>;

class TIOPortDeviceController_Base {
  public:
    explicit TIOPortDeviceController_Base(int32_t PortID) : FPortID(PortID) {}
    virtual ~TIOPortDeviceController_Base() = default;
    TIOPortDeviceController_Base(const TIOPortDeviceController_Base&) = delete;
    TIOPortDeviceController_Base& operator=(const TIOPortDeviceController_Base&) = delete;

    // The function identifier that tags port data for this kind of device.
    virtual std::string ComFuncStrId() const { return "none"; }
    // Data received from the port.
    virtual void Read(const uint8_t* /*data*/, size_t /*dlen*/) {}

    int32_t PortID() const { return FPortID; }
    void SetOnWrite(TIOPortOnDataWriteFunc f);
    void SetOnConfigure(TIOPortConfigure f);
    bool isDestroying() const { return FisDestroying.load(); }

  protected:
    size_t Write(std::span<const uint8_t> data);
    bool Configure(uint32_t baud, uint8_t databits, uint8_t stopbits, uint8_t parity);

    const int32_t FPortID;
    std::atomic<bool> FisDestroying{false};

  private:
    std::mutex cbCs_;
    TIOPortOnDataWriteFunc FOnWrite;
    TIOPortConfigure FOnConfigure;
};

// Nothing attached: ignores data and sends nothing.
class TIOPortDeviceController_Empty final : public TIOPortDeviceController_Base {
  public:
    using TIOPortDeviceController_Base::TIOPortDeviceController_Base;
    std::string ComFuncStrId() const override { return "empty_none_null"; }
};

struct TUMBChannelRec {
    std::string Name;
    uint16_t Addr = 0;
};
// The channels polled, in request order.
const std::vector<TUMBChannelRec>& UmbGroundChannels();

// The worker's pace: a pass every PassMs, the request every RequestEveryPasses passes, the first at
// pass FirstRequestPass (100 ms, 50 and 10 give a request every 5 s, the first after 1 s).
struct TUmbPollTiming {
    int PassMs = 100;
    int RequestEveryPasses = 50;
    int FirstRequestPass = 10;
};

// Polls a WS-500 weather station and publishes its readings as the "groundauto_" shared variables.
class TIOPortDeviceController_UMB final : public TIOPortDeviceController_Base {
  public:
    // Starts the worker "UMB i/o connector" unless startWorker is false (then Pass drives it).
    TIOPortDeviceController_UMB(int32_t PortID, TSharedVariablesManager& vars, TUmbPollTiming timing = {},
                                bool startWorker = true);
    ~TIOPortDeviceController_UMB() override;

    std::string ComFuncStrId() const override { return "umb_x"; }
    void Read(const uint8_t* data, size_t dlen) override;

    // One worker pass: the request when due, then at most one frame taken from the receive buffer.
    void Pass();
    // Takes at most one accepted frame from the receive buffer and publishes its values; true when a
    // frame was consumed.
    bool ParseReceived();
    size_t Buffered() const;

    uint16_t AddrTo = kUmbAddrStation;
    uint16_t AddrFrom = kUmbAddrProgram;

  private:
    void SendRequest();
    void Publish(const TUmbOnlineData& d);

    TSharedVariablesManager& vars_;
    const TUmbPollTiming timing_;
    int pass_ = 0;
    mutable std::mutex bufCs_;
    std::vector<uint8_t> ComRdBuf;
    std::unique_ptr<TSimpleThread> Worker;
};

inline constexpr size_t kUmbReceiveBufferSize = 65536;

// Port data tagged with a function identifier (empty: untagged) go to the port's controller. Untagged data
// take the controller's identifier; tagged data reach it only when the identifiers match, so recorded
// port data replay only into a controller of the same kind. True when delivered.
bool DeliverPortData(TIOPortDeviceController_Base& controller, std::string_view ComFuncID,
                     const uint8_t* data, size_t dlen);

// The controller of a port's type option ("hw.ethsirtal.rsport1.type"/"...rsport2.type"): 1 UMB, else empty.
std::unique_ptr<TIOPortDeviceController_Base> CreatePortDeviceController(int64_t type, int32_t PortID,
                                                                         TSharedVariablesManager& vars);

}  // namespace qm
