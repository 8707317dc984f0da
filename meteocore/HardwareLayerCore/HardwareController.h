// THardwareController: owns the selected hardware source, hands its events to the rest of the
// workstation and to the recording log, and plays recorded events back while a recording is replayed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "meteocore/HardwareLayerCore/HardwareCtrlBaseClass.h"
#include "meteocore/runtime/WorkLogRecords.h"

namespace qm {

class TOptions;
class TDynOptionRecord;
class TWorkLogger;

// The receiver's frequency range; requests outside it are moved to its nearer end.
inline constexpr int64_t kTunerMinFrequencyHz = 400000000;
inline constexpr int64_t kTunerMaxFrequencyHz = 406000000;
int64_t ClampTunerFrequency(int64_t Hz);

struct THardwareControllerEnv {
    const THardwareSourceRegistry* Registry = nullptr;  // required
    TWorkLogger* Recorder = nullptr;                    // every live event is recorded here
    TOptions* Options = nullptr;                        // the selector "hwcomplex.index" and "hwcomplex.name"
    // Shows the selector's "after restart" message to the operator.
    std::function<void(const std::string&)> ShowMessage;
    // How long a source switch waits for calls in progress before it keeps the old source.
    std::chrono::milliseconds SwitchTimeout{1000};
};

class THardwareController final : public IWorkLogReplayTarget {
  public:
    using TNotify = std::function<void()>;

    // Create: selects the source named ControllerClassName and declares the source selector.
    THardwareController(THardwareControllerEnv env, const std::string& ControllerClassName);
    ~THardwareController() override;
    THardwareController(const THardwareController&) = delete;
    THardwareController& operator=(const THardwareController&) = delete;

    // Frees the old source and makes the chosen one; false when calls into the old source did not
    // end in time (the old source stays). With no class of that name, nor the network base station,
    // registered, the controller is left without a source.
    bool SelectHardwareSourceClass(const std::string& ControllerClassName);
    // Frees the source, whose threads end with it (shutdown, before the controller is freed).
    void ReleaseSource();
    // The selector changed: stores the chosen class name; the switch waits for the next start.
    void OnChangeSelector();

    // ---- forwarded to the source (answered from the last replayed state during a replay) ----
    int64_t TunerFrequency();
    // Clamped to 400 000 000 ... 406 000 000 Hz.
    void SetTunerFrequency(int64_t Hz);
    int32_t TunerRSSILevel();
    double TunerDBMLevel();
    int32_t TunerAFCLevel();
    bool TunerSyncState();
    TrsTunerAutomatedFlag TunerAttenuatorEn();
    void SetTunerAttenuatorEn(TrsTunerAutomatedFlag flag);
    bool TunerAttenuatorAuto();
    bool TunerConnected();
    void SetTunerConnected(bool on);
    bool TunerFarFieldMode();
    void SetTunerFarFieldMode(bool on);
    bool TunerAFCEnabled();
    void SetTunerAFCEnabled(bool on);
    bool TunerFFModeAuto();
    void SetTunerFFModeAuto(bool on);
    std::string OSCInitialized();
    THWOscParamsRecord OSCParams();
    void SetOSCParams(const THWOscParamsRecord& p);
    bool PSUisBackupPower();
    bool PSUisAlertPower();
    // The current source's name; empty when there is none.
    std::string HardwareSource();

    // ---- handlers of the rest of the workstation ----
    // The decoder's data intake: every telemetry block (live or replayed) goes to it.
    void SetOnTelemetryReceived(THWStreamDataEvent handler);
    void SetOnTunerChangeState(TNotify handler);
    void SetFFTCallBack(TDSFFTCallback handler);
    void SetPSULineCllBack(THWPSUINFCBLineCallback handler);
    void SetOnRsPortDataReceive(TOnRsPortDataReceive handler);

    void TelemetryReceived();
    // Not during a replay.
    void GuiThreadProcessingCall();
    void AddStationInformation(std::vector<std::string>& List);

    // The last spectrum frame with more than no samples, and how many frames have come.
    THWFFTDataRecord LastFFTData();
    uint64_t FFTChangeCounter() const { return FFT_Change_Cntr.load(); }

    // ---- replay entry points ----
    void sim_TelemetryReceived(const uint8_t* buf, size_t dLen) override;
    void sim_TunerChangeState(std::span<const uint8_t> newstate) override;
    void sim_FFTCallBack(std::span<const uint8_t> FFTData) override;
    void sim_PSULineCllBack(std::span<const uint8_t> LineInfo) override;
    void sim_RSPortDataReceive(const uint8_t* buf, size_t dLen) override;

  private:
    // A call into the source: holds it against a switch until the call is done.
    class TSourceUse {
      public:
        TSourceUse(THardwareController* owner, THardwareCtrlBaseClass* src) : owner_(owner), src_(src) {}
        TSourceUse(TSourceUse&& o) noexcept : owner_(o.owner_), src_(o.src_) { o.owner_ = nullptr; }
        TSourceUse(const TSourceUse&) = delete;
        TSourceUse& operator=(const TSourceUse&) = delete;
        TSourceUse& operator=(TSourceUse&&) = delete;
        ~TSourceUse();
        THardwareCtrlBaseClass* operator->() const { return src_; }
        explicit operator bool() const { return src_ != nullptr; }

      private:
        THardwareController* owner_;
        THardwareCtrlBaseClass* src_;
    };
    // Waits while a switch is under way.
    TSourceUse UseSource();
    // Does not wait: an event arriving during a switch gets no source.
    TSourceUse TryUseSource();

    bool Replaying() const;
    void Record(std::span<const uint8_t> data, uint8_t type);
    void InstallForwarders(THardwareCtrlBaseClass& src);
    void OnSourceTelemetry(const uint8_t* buf, size_t dLen);
    void OnSourceTunerChange();
    void OnSourceFFT(const THWFFTDataRecord& f);
    void OnSourcePSU(const THWVOLT_CTRL_LINE_RECORD& l);
    void OnSourceRsPort(int32_t ComID, const std::string& ComFuncID, const uint8_t* Data, size_t DataLen);
    void DeclareSelector(const std::string& ControllerClassName);
    THardwareSSTunerState SimTunerState();

    template <typename T>
    std::shared_ptr<const T> Handler(const std::shared_ptr<const T>& slot) const {
        std::lock_guard lk(handlersMutex_);
        return slot;
    }

    THardwareControllerEnv env_;

    mutable std::mutex handlersMutex_;
    std::shared_ptr<const THWStreamDataEvent> FOnTelemetryReceived;
    std::shared_ptr<const TNotify> FOnTunerChangeState;
    std::shared_ptr<const TDSFFTCallback> FFFTCallBack;
    std::shared_ptr<const THWPSUINFCBLineCallback> FPSULineCllBack;
    std::shared_ptr<const TOnRsPortDataReceive> FOnRsPortDataReceive;

    // The source, the switch flag and the count of calls inside the source, under ChangeBaseCS.
    std::mutex ChangeBaseCS;
    std::condition_variable changeBaseCv_;
    std::mutex switchMutex_;  // one switch at a time
    std::unique_ptr<THardwareCtrlBaseClass> Ctrl;
    std::string ctrlName_;
    bool ChangeBasePending = false;
    int BaseMethBisyCnt = 0;

    std::mutex simStateMutex_;
    THardwareSSTunerState simtunerstate;

    std::mutex FFT_Last_Data_CS;
    THWFFTDataRecord FFT_Last_Data;
    std::atomic<uint64_t> FFT_Change_Cntr{0};

    std::atomic<uint32_t> hwcomplindex{0};
    std::unique_ptr<TDynOptionRecord> selector_;
};

}  // namespace qm
