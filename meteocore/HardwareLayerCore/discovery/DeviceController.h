// TDeviceController and TNWDevice: the network base stations found by discovery, pairing and the
// stations' authenticated management commands.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "meteocore/HardwareLayerCore/discovery/DiscoveryProtocol.h"
#include "meteocore/HardwareLayerCore/discovery/UdpEndpoint.h"

namespace qm {

class TOptions;
class ITickClock;
class TSimpleThread;
class TDeviceController;
class TNWDevice;

// Option key prefixes of the two secrets a station hands over (kept protected by the options store).
inline constexpr std::string_view kOptPairingKeyPrefix = "Eth.SK.";
inline constexpr std::string_view kOptCpKeyPrefix = "Eth.CPK.";

inline constexpr int64_t kDeviceLiveMs = 7000;
inline constexpr int64_t kDeviceReprobeMs = 4000;
inline constexpr int64_t kSaRequestExpireMs = 15000;
inline constexpr uint8_t kSaRetcodeTimeout = 255;
inline constexpr uint16_t kDefaultServicePort = 8063;
// Devices are never removed, so answers from ever new identifiers cannot grow the list without end.
inline constexpr int32_t kMaxDevices = 1024;

// Version number of a firmware version text ("1.2.3", "FW 1.2.3"): parts from the right weigh 1, 2^24,
// 2^40, 2^56; a malformed text gives 0.
uint64_t FWVerStrToUint(std::string_view text);

enum class TDeviceType { dtUnknown, dtNVZ_QM, dtOther };

// Completion of an authenticated command: return code (255 on time-out) and the answer bytes.
using TSARequestComplete =
    std::function<void(TNWDevice& Item, uint8_t retcode, std::span<const uint8_t> Ack)>;

// A pending authenticated command.
struct TSARequest {
    std::vector<uint8_t> Ptr;  // parameter bytes, at most 255
    uint32_t Req = 0;          // command id
    int32_t Retry = 3;
    uint32_t UID = 0;  // request id
    std::array<uint8_t, 16> Nonce{};
    bool NonceSet = false;
    int64_t Time = 0;  // creation ticks
    TSARequestComplete OnComplete;
};

// Where the controller binds, sends and broadcasts; tests choose loopback ports.
struct TDeviceControllerSettings {
    TIPv4 BindAddress = 0;                                   // any
    uint16_t FirstProgramPort = kDiscoveryProgramPortFirst;  // 0: any free port at once
    uint16_t StationPort = kDiscoveryStationPort;
    TIPv4 BroadcastAddress = 0xFFFFFFFF;  // 255.255.255.255
    bool Broadcast = true;                // BroadcastEnabled at start
    bool StartThread = true;
};

// One station that answered discovery. Fields are read and written under the device's lock.
class TNWDevice {
  public:
    explicit TNWDevice(TDeviceController& owner) : owner_(owner) {}
    TNWDevice(const TNWDevice&) = delete;
    TNWDevice& operator=(const TNWDevice&) = delete;

    std::string UID() const;
    std::string InternalName() const;
    std::string DeviceName() const { return InternalName(); }
    std::string OperatorName() const;
    std::string SerialAsStr() const;
    std::string MacAsStr() const;
    std::string IPv4AsString() const;
    TIPv4 IPv4() const;
    TIPv4 Mask() const;
    std::string ManufDate() const;
    std::string FWVersion() const;
    uint64_t FWVerUint64() const;
    uint64_t Uptime() const;
    uint16_t QMPort() const;  // the service port; 0 announced means 8063
    TDeviceType DevType() const;
    bool isLive() const;
    bool isSaKeyValid() const;
    bool isCPKeyValid() const;
    bool isInBootloaderMode() const;
    uint16_t FWUpdPort() const;
    std::string FWUpdCmdVer() const;
    bool WaitSAuthreq() const;

    // Starts pairing: a fresh challenge goes to the station, which asks its operator to confirm.
    void SimpleAuthSendRequest();
    // Forgets the pairing: the stored key becomes one zero byte.
    void SAKeyDeleteRecord();
    // Queues an authenticated command; false (nothing sent) when the device is not paired.
    bool SirtalSArequest(uint32_t CmdID, std::span<const uint8_t> Param, TSARequestComplete OnComplete);
    bool SirtalSA_GetNetworkParams();
    bool SirtalSA_SetNetworkParams(const TIPv4NWBasicNWParams& p);
    bool SirtalSA_GenerateNewCPKey();
    bool SirtalSA_GoToBootl(TSARequestComplete OnComplete);
    // On the interface tick: completes requests older than 15 s with 255.
    void GuiProcessingThread();

    size_t PendingRequests() const;
    std::vector<uint32_t> PendingRequestIds() const;
    // The network settings read last (valid when NPRReceived) and the flags of the exchanges.
    TIPv4NWBasicNWParams NPRRD() const;
    bool NPRWait() const;
    bool NPRReceived() const;
    bool NPRSWait() const;
    uint8_t NPRSResult() const;
    bool CPKeyWait() const;

  private:
    friend class TDeviceController;
    // Applies one accepted answer (called by the controller with the answer's records).
    void ApplyAnswer(const TDiscoveryAnswer& a, int64_t now);
    void HandleSaRecords(const TAdditionalInfoRecords& r);
    std::vector<uint8_t> BuildSaDatagram(const TSARequest& r, const TKey16& key) const;
    std::optional<TKey16> StoredKey(std::string_view prefix) const;
    void SendPending(uint32_t requestId);

    TDeviceController& owner_;
    mutable std::recursive_mutex cs_;
    std::array<uint8_t, 6> FMACAddr{};
    std::string FUID;
    std::string FSerial;
    std::string FDeviceType;
    std::string FInternalName;
    std::string FDevOperName;
    std::string FDeviceMfgDate;
    TIPv4 FIPv4ADDR = 0;
    TIPv4 FMaskv4ADDR = 0;
    uint16_t FQMPort = 0;
    std::string FFWVersion;
    uint64_t FFWVerUint64 = 0;
    uint64_t FUpTime = 0;
    bool FisInBootloaderMode = false;
    uint16_t FFWUpdPort = 0;
    std::string FFWUpdCmdVer;
    int64_t LastAckTicks = 0;
    int64_t LastRescanTry = 0;
    TDeviceType FDevType = TDeviceType::dtUnknown;
    std::vector<uint8_t> UidBin;
    TKey16 SARKey{};
    bool FWaitSAuthreq = false;
    uint32_t SAKeyCRC = 0;
    uint16_t COMCRC = 0;
    std::vector<TSARequest> SARequests;
    TIPv4NWBasicNWParams FNPRRD;
    bool FNPRWait = false;
    bool FNPRReceived = false;
    bool FNPRSWait = false;
    uint8_t FNPRSResult = 0;
    bool FCPKeyWait = false;
};

// The process's station finder. Answers are believed only from the address they announce.
class TDeviceController {
  public:
    // Starts the scanner thread "Device controller [TDeviceController]" unless settings say otherwise.
    TDeviceController(TOptions& options, ITickClock& clock, TDeviceControllerSettings settings = {});
    ~TDeviceController();
    TDeviceController(const TDeviceController&) = delete;
    TDeviceController& operator=(const TDeviceController&) = delete;

    int32_t DevicesCount() const;
    // Null out of range.
    TNWDevice* Devices(int32_t index) const;
    TNWDevice* DeviceByUID(std::string_view key) const;
    TNWDevice* DeviceAdd(std::unique_ptr<TNWDevice> d);
    // Devices are never removed while the controller runs; deleting is for the owner alone.
    void DeviceDelete(TNWDevice* d);
    // Queues one unicast probe (an address already queued is not added again).
    void ScanByADDR(TIPv4 address);
    // Queues the 256 addresses of a mask such as "10.10.1.*"; false when the mask is malformed.
    bool ScanByMask(std::string_view mask);
    size_t ScanRequestsRemain() const;
    bool BroadcastEnabled() const { return broadcastEnabled_.load(); }
    void SetBroadcastEnabled(bool on) { broadcastEnabled_.store(on); }
    uint32_t GetNextUid();

    // One received datagram from `from`; returns true when it was accepted as a station's answer.
    bool HandleDatagram(std::span<const uint8_t> data, TIPv4 from);
    // The port the endpoint is bound to (0 while closed).
    uint16_t ProgramPort() const { return programPort_.load(); }
    // Answers refused because they came from another address than the one they announce, or named a
    // live station from another address.
    uint64_t SpoofedAnswers() const { return spoofed_.load(); }

    TOptions& Options() const { return options_; }
    ITickClock& Clock() const { return clock_; }

  private:
    friend class TNWDevice;
    // Queues an authenticated (or pairing) datagram for the station at `target`.
    void QueueAuthDatagram(TIPv4 target, std::vector<uint8_t> datagram);
    uint32_t Run(std::atomic<bool>& running);
    bool OpenEndpoint(std::atomic<bool>& running);
    void ReceiveFor(int ms);
    void SendOneAuth();
    void ReprobeSilent();
    std::vector<uint8_t> SearchRequest() const;

    TOptions& options_;
    ITickClock& clock_;
    const TDeviceControllerSettings settings_;
    mutable std::mutex listCs_;
    std::vector<std::unique_ptr<TNWDevice>> devices_;
    mutable std::mutex queueCs_;
    std::deque<TIPv4> probes_;
    std::deque<std::pair<TIPv4, std::vector<uint8_t>>> authQueue_;
    std::mutex uidCs_;
    uint32_t uidCounter_ = 0;
    std::atomic<bool> broadcastEnabled_;
    std::atomic<bool> destroying_{false};
    std::atomic<uint16_t> programPort_{0};
    std::atomic<uint64_t> spoofed_{0};
    TUdpEndpoint endpoint_;
    std::mutex sendCs_;
    std::unique_ptr<TSimpleThread> thread_;
};

}  // namespace qm
