// TQSVCClient: the workstation's side of the station's service protocol over TCP and UDP, on its own
// dispatcher thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "meteocore/HardwareLayerCore/station/ServiceProtocol.h"
#include "meteocore/runtime/TickClock.h"

namespace qm {

enum TClientConnectionStatus : uint8_t { ccsDisconnected = 0, ccsConnecting = 1, ccsConnected = 2 };

struct TQSVCClientEnv {
    ITickClock* Clock = nullptr;  // the timer's clock; the process's steady clock when null
    // The pairing key of a station identifier, when one is kept.
    std::function<std::optional<TPairingKey>(const std::string& uid)> PairingKey;
    // The receiver's UDP port range and the station's serial-port request port.
    uint16_t UdpPortFirst = kSvcUdpPortFirst;
    uint16_t UdpPortLast = kSvcUdpPortLast;
    uint16_t ComCtlPort = kComCtlUdpPort;
};

// Counters for the station state page and the tests.
struct TQSVCClientStats {
    uint64_t Frames = 0;        // good frames taken over TCP and UDP
    uint64_t UdpFrames = 0;     // of them from UDP
    uint64_t UdpForeign = 0;    // datagrams refused because they came from another address
    uint64_t Malformed = 0;     // frames whose payload failed its checks
    uint64_t SkippedBytes = 0;  // bytes dropped while resynchronising
    uint64_t BadCrcFrames = 0;
    uint64_t Connects = 0;        // connections established
    uint64_t TelemetryBytes = 0;  // telemetry bytes received
    uint32_t TelemetryBytesPerSecond = 0;
};

class TQSVCClient final : public IStationSerialPorts {
  public:
    using TNotify = std::function<void()>;
    using TTelemetryEvent = std::function<void(const uint8_t* Data, size_t Dlen)>;
    using TPwrLineEvent = std::function<void(int32_t index)>;
    using THwErrorEvent = std::function<void(uint16_t Code, const std::string& Msg)>;
    using TRsPortEvent =
        std::function<void(int32_t ComID, const std::string& ComFuncID, const uint8_t* Data, size_t DataLen)>;
    using TExtensionEvent = std::function<void(const TSvcExtensionData&)>;
    using TWorkingTimeEvent = std::function<void(uint32_t)>;

    // Create: opens the UDP receiver and starts the dispatcher thread; it connects once active.
    TQSVCClient(std::string Host, uint16_t port, TQSVCClientEnv env = {});
    ~TQSVCClient() override;
    TQSVCClient(const TQSVCClient&) = delete;
    TQSVCClient& operator=(const TQSVCClient&) = delete;

    // True: the next one-second tick starts a connection; false closes the connection. Once disconnected
    // the client reconnects by itself every five seconds or so.
    void SetActive(bool Value);
    bool GetActive() const;
    TClientConnectionStatus GetStatus() const { return status_.load(); }
    // Each closes the connection and sets the target; a port below 80 selects 8063.
    void SetAddress(const std::string& host);
    void SetPort(uint16_t port);
    std::string GetAddress() const;
    uint16_t GetPort() const;
    void SetUid(const std::string& uid);
    void SetUserName(const std::string& name);
    // The login's password hash (ServicePasswordHash); empty or a NUL: none, the local port is sent.
    void SetUserPwdHashLvl1(const std::string& hash);
    void SetSecurityLevel(uint8_t level);
    uint8_t GetSecurityLevel() const { return level_.load(); }
    int32_t GetAuthCounter() const { return authCounter_.load(); }
    uint32_t GetConnectionUID() const { return connUid_.load(); }
    uint16_t GetReceiveMask() const { return recvMask_.load(); }
    // The UDP receiver's port, 0 when none could be opened.
    uint16_t GetUdpPort() const { return udpPort_.load(); }
    uint16_t GetLocalTcpPort() const { return localTcpPort_.load(); }

    // ---- receiver ----
    void SetTunerFreq(uint32_t Hz);
    void SetTunerAFC(TrsTunerAutomatedFlag f);
    void SetTunerLNA(TrsTunerAutomatedFlag f);
    void SetTunerATT(TrsTunerAutomatedFlag f);
    // Within 0.5 s of a setter these return the commanded value.
    uint32_t GetTunerFreq();
    TrsTunerAutomatedFlag GetTunerAFC();
    TrsTunerAutomatedFlag GetTunerLNA();
    TrsTunerAutomatedFlag GetTunerATT();
    float GetTunerRSSIDbm();
    TQsvcTunerInfoRecord GetTunerState();
    void SetAFCDBLevel(float dB);
    void SetTunerOnChangedState(TNotify handler);

    // ---- power ----
    void NVZ_PowerOn(bool Rewrite);
    void NVZ_PowerSetAutoOffFlag(bool flag, bool Rewrite);
    void NVZ_PowerSetCanShutdownFlag(bool flag, bool Rewrite);
    TPSUFlagsUniRec GetPSUFlags();
    std::optional<TVoltCtrlLineRecord> GetPowerLine(size_t index);
    size_t GetPowerLineCount();
    std::optional<TQsvcFanState> GetFan(size_t index);
    size_t GetFanCount();
    void SetOnPwrLineRcv(TPwrLineEvent handler);
    void SetOnPsuFlagsChanged(TNotify handler);

    // ---- station parameters ----
    void SetAFCLT(uint32_t ms);
    void SetAPOTO(uint32_t value);
    void SetLedBright(uint32_t value);
    std::optional<uint32_t> LedsBright();
    std::optional<uint32_t> ApotoParam();
    std::optional<uint32_t> AfcLockTimeParam();
    std::optional<uint8_t> AfcLockedParam();
    std::vector<TPP2UnifiedParamRecordSCExtended> GetParameters();
    void SetOnWorkingTime(TWorkingTimeEvent handler);

    // ---- streams and events ----
    void SetOnTelemetryReceive(TTelemetryEvent handler);
    // Acknowledges a processed telemetry part to the station.
    void TelemetryReceived();
    void SetOnFFTReceive(TNotify handler);
    void FFTLock() { fftMutex_.lock(); }
    void FFTUnLock() { fftMutex_.unlock(); }
    // Valid between FFTLock and FFTUnLock.
    const TOscFftData* GetFFTDataPtr() const { return &fft_; }
    void SetReceiveFFT(bool on) { receiveFFT_ = on; }
    void SetOnHardwareErrorMessage(THwErrorEvent handler);
    void SetOnChangedSecurityEvent(TNotify handler);
    void SetOnRsPortDataReceive(TRsPortEvent handler);
    void SetOnExtensionData(TExtensionEvent handler);
    void SetInformationMask(uint16_t mask);

    // ---- serial ports over UDP ----
    bool Sirtalv2_RSPort_Configure(uint16_t comID, uint32_t BaudRate, uint8_t parity, uint8_t stopbits,
                                   uint8_t databits);
    bool Sirtalv2_RSPort_WriteData(uint16_t comID, const uint8_t* Data, size_t Dlen);
    bool ConfigurePort(uint16_t comID, uint32_t BaudRate, uint8_t parity, uint8_t stopbits,
                       uint8_t databits) override {
        return Sirtalv2_RSPort_Configure(comID, BaudRate, parity, stopbits, databits);
    }
    bool WritePort(uint16_t comID, std::span<const uint8_t> data) override {
        return Sirtalv2_RSPort_WriteData(comID, data.data(), data.size());
    }

    TQSVCClientStats GetStats();

  private:
    struct Impl;
    void Send(uint16_t type, std::span<const uint8_t> payload);
    void SendTunerCommand(uint8_t mask, const TQsvcTunerInfoRecord& values);
    bool SendComCtl(uint16_t cmd, uint16_t comID, std::span<const uint8_t> data);

    std::unique_ptr<Impl> d_;
    std::atomic<TClientConnectionStatus> status_{ccsDisconnected};
    std::atomic<uint8_t> level_{1};
    std::atomic<int32_t> authCounter_{0};
    std::atomic<uint32_t> connUid_{0};
    std::atomic<uint16_t> recvMask_{0};
    std::atomic<uint16_t> udpPort_{0};
    std::atomic<uint16_t> localTcpPort_{0};
    std::atomic<bool> receiveFFT_{true};
    std::mutex fftMutex_;
    TOscFftData fft_;
};

}  // namespace qm
