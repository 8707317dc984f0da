// TEthernetSirtalHw2: the hardware source of the compact base station reached over Ethernet, on top of
// the service client; its settings, the automatic low-noise amplifier rule and station power upkeep.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "meteocore/HardwareLayerCore/HardwareCtrlBaseClass.h"
#include "meteocore/HardwareLayerCore/station/QSVCClient.h"
#include "meteocore/config/DynOptionRecord.h"
#include "meteocore/sounding/records/SoundingEnums.h"

namespace qm {

class TOptions;

// ---- the conversions between the client's records and the hardware layer's (halves round to even) ----
// round((RSSILevel - 0.85) * 2 * 4096 / 3.95) + 840, negative results 0.
int32_t RssiLevelFromTunerRssi(float RSSILevel);
// round(AFCLevel) + 2024, clamped to 1537 ... 2511.
int32_t AfcLevelFromTunerAfc(float AFCLevel);
// The automatic rule: the amplifier on (tafAutoOn) when the sonde is low and far, else tafAutoOff.
TrsTunerAutomatedFlag AutoLnaMode(double elevationDeg, double slantRangeM, double elevationBelowDeg,
                                  double rangeAboveM);
// The spectrum record of the hardware layer from the client's; at most kFFTMaxDataBytes samples.
THWFFTDataRecord HardwareSpectrumFromClient(const TOscFftData& f);
// The power-line record, named by its nominal voltage ("12 В").
THWVOLT_CTRL_LINE_RECORD HardwarePowerLineFromClient(const TVoltCtrlLineRecord& l, int32_t index);

// A station found by discovery: its address and service port (0: the default).
struct TStationAddress {
    std::string Address;
    uint16_t Port = 0;
};

struct TEthernetSirtalHw2Env {
    TOptions* Options = nullptr;  // required
    ITickClock* Clock = nullptr;  // the worker's and the client's clock; steady when null
    // Elevation (degrees) and slant range (m) of the collector's newest navigated sample; zeros when none.
    std::function<std::pair<double, double>()> NewestNavigatedSample;
    std::function<TDataCollectorState()> CollectorState;
    // The station of an identifier as the device controller knows it; none without discovery.
    std::function<std::optional<TStationAddress>(const std::string& uid)> FindStation;
    // The client's UDP ports and the station's serial-port request port (tests move them).
    TQSVCClientEnv Client;
    int64_t WorkerPassMs = 100;
};

// Option keys the source reads besides its descriptors.
inline constexpr const char* kOptStationUid = "$rc.uid";
inline constexpr const char* kOptStationAddress = "$rc.addr";
// Without discovery the station's port and login password come from these (port 0: 8063).
inline constexpr const char* kOptStationPort = "$rc.port";
inline constexpr const char* kOptStationPassword = "$rc.pwd";

class TEthernetSirtalHw2 final : public THardwareCtrlBaseClass {
  public:
    explicit TEthernetSirtalHw2(TEthernetSirtalHw2Env env);
    ~TEthernetSirtalHw2() override;
    TEthernetSirtalHw2(const TEthernetSirtalHw2&) = delete;
    TEthernetSirtalHw2& operator=(const TEthernetSirtalHw2&) = delete;

    // Registers the source under its name in the registry with the environment each instance gets.
    static bool Register(THardwareSourceRegistry& registry, std::function<TEthernetSirtalHw2Env()> makeEnv);

    int64_t GetTunerFrequency() override;
    void SetTunerFrequency(int64_t Hz) override;
    int32_t GetTunerRSSILevel() override;
    int32_t GetTunerAFCLevel() override;
    void SetTunerConnected(bool) override {}
    void SetTunerFarFieldMode(bool on) override;
    void SetTunerSyncState(bool) override {}
    bool GetTunerConnected() override;
    bool GetTunerFarFieldMode() override;
    bool GetTunerSyncState() override;
    bool GetTunerAFCEnabled() override;
    void SetTunerAFCEnabled(bool on) override;
    TTunerChangeStateEvent GetOnTunerChangeState() override;
    void SetOnTunerChangeState(TTunerChangeStateEvent handler) override;
    double GetTunerDBM() override;
    void SetTunerAttState(TrsTunerAutomatedFlag flag) override;
    void SetOnRSPortDataReceive(TOnRsPortDataReceive handler) override;
    TOnRsPortDataReceive GetOnRSPortDataReceive() override;
    THWStreamDataEvent GetOnTelemetryReceived() override;
    void SetOnTelemetryReceived(THWStreamDataEvent handler) override;
    TDSFFTCallback GetFFTCallBack() override;
    void SetFFTCallBack(TDSFFTCallback handler) override;
    std::string GetOSCInitialized() override { return {}; }
    THWPSUINFCBLineCallback GetPSULineCllBack() override;
    void SetPSULineCllBack(THWPSUINFCBLineCallback handler) override;
    bool GetPSUisBackupPower() override;
    bool GetPSUisAlertPower() override;
    bool GetTunerFFModeAuto() override { return fIsFFAuto.load(); }
    void SetTunerFFModeAuto(bool on) override;
    THWOscParamsRecord GetOSCParams() override { return {}; }
    void SetOSCParams(const THWOscParamsRecord&) override {}
    TrsTunerAutomatedFlag GetTunerAttState() override;
    bool GetTunerAttAuto() override;
    void TelemetryReceived() override;
    void AddStationInformation(std::vector<std::string>& List) override;

    // The text of "virtual.$bsid".
    std::string Value_GetBSConnectionUID();
    // Applies the automatic amplifier rule once (the worker does it every pass).
    void ApplyAutoLna();

    TQSVCClient& Client() { return *Client_; }

  private:
    void DeclareOptions();
    void WorkerLoop();
    void UpdateConnectionTarget();
    void PowerManagement();
    std::string StationParamText(const std::optional<uint32_t>& v) const;
    void SetStationParam(int which, const std::string& text);

    TEthernetSirtalHw2Env env_;
    ITickClock& clock_;
    std::unique_ptr<TQSVCClient> Client_;

    std::mutex handlersMutex_;
    TTunerChangeStateEvent FOnTunerOnChangeState;
    THWStreamDataEvent FOnTelemetryReceived;
    TDSFFTCallback FOnFFTDataReady;
    THWPSUINFCBLineCallback FOnPsuLineInfoRcv;
    TOnRsPortDataReceive FOnRSPortDataReceive;

    std::atomic<bool> fIsFFAuto{false};
    std::atomic<double> ffauto_dr{40000};
    std::atomic<double> ffauto_ea{30};
    std::atomic<bool> pwrctrl_auto_on{true}, pwrctrl_auto_off{true}, pwrctrl_allow_manual{true};
    std::atomic<uint32_t> rsport_1_iotype{0}, rsport_2_iotype{0};
    struct TECCS {
        std::string Conn_ip;
        uint16_t Conn_Port = 0;
        std::string pwd;
        bool set = false;
    } CSS;
    int32_t LastAuthCounter = 0;

    std::vector<std::unique_ptr<TDynOptionRecord>> descriptors_;

    std::atomic<bool> isdestroying{false};
    std::mutex workerMutex_;
    std::condition_variable workerCv_;
    std::thread TimerThread;
};

}  // namespace qm
