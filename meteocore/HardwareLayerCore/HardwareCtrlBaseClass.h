// THardwareCtrlBaseClass: the abstract hardware source, its event types and the registry of source classes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "meteocore/HardwareLayerCore/HardwareRecords.h"

namespace qm {

class THardwareCtrlBaseClass;

// Raw telemetry bytes as the source delivers them.
using THWStreamDataEvent = std::function<void(const uint8_t* buf, size_t dLen)>;
// The receiver's state changed; the sender is the source.
using TTunerChangeStateEvent = std::function<void(THardwareCtrlBaseClass* Sender)>;
using TDSFFTCallback = std::function<void(const THWFFTDataRecord& FFTData)>;
using THWPSUINFCBLineCallback = std::function<void(const THWVOLT_CTRL_LINE_RECORD& LineInfo)>;
using TOnRsPortDataReceive =
    std::function<void(int32_t ComID, const std::string& ComFuncID, const uint8_t* Data, size_t DataLen)>;

// One kind of station hardware. Events are called on the source's own threads; a source must have
// stopped calling them when its destructor returns.
class THardwareCtrlBaseClass {
  public:
    virtual ~THardwareCtrlBaseClass() = default;

    virtual int64_t GetTunerFrequency() = 0;  // Hz
    virtual void SetTunerFrequency(int64_t Hz) = 0;
    virtual int32_t GetTunerRSSILevel() = 0;
    virtual int32_t GetTunerAFCLevel() = 0;
    virtual void SetTunerConnected(bool on) = 0;
    virtual void SetTunerFarFieldMode(bool on) = 0;
    virtual void SetTunerSyncState(bool on) = 0;
    virtual bool GetTunerConnected() = 0;
    virtual bool GetTunerFarFieldMode() = 0;
    virtual bool GetTunerSyncState() = 0;
    virtual bool GetTunerAFCEnabled() = 0;
    virtual void SetTunerAFCEnabled(bool on) = 0;
    virtual TTunerChangeStateEvent GetOnTunerChangeState() = 0;
    virtual void SetOnTunerChangeState(TTunerChangeStateEvent handler) = 0;
    virtual double GetTunerDBM() = 0;
    virtual void SetTunerAttState(TrsTunerAutomatedFlag flag) = 0;
    virtual void SetOnRSPortDataReceive(TOnRsPortDataReceive handler) = 0;
    virtual TOnRsPortDataReceive GetOnRSPortDataReceive() = 0;
    virtual THWStreamDataEvent GetOnTelemetryReceived() = 0;
    virtual void SetOnTelemetryReceived(THWStreamDataEvent handler) = 0;
    virtual TDSFFTCallback GetFFTCallBack() = 0;
    virtual void SetFFTCallBack(TDSFFTCallback handler) = 0;
    virtual std::string GetOSCInitialized() = 0;
    virtual THWPSUINFCBLineCallback GetPSULineCllBack() = 0;
    virtual void SetPSULineCllBack(THWPSUINFCBLineCallback handler) = 0;
    virtual bool GetPSUisBackupPower() = 0;
    virtual bool GetPSUisAlertPower() = 0;
    virtual bool GetTunerFFModeAuto() = 0;
    virtual void SetTunerFFModeAuto(bool on) = 0;
    virtual THWOscParamsRecord GetOSCParams() = 0;
    virtual void SetOSCParams(const THWOscParamsRecord& p) = 0;
    virtual TrsTunerAutomatedFlag GetTunerAttState() = 0;
    virtual bool GetTunerAttAuto() = 0;

    // Called periodically on the interface thread.
    virtual void GuiThreadProcessingCall() {}
    // Called by the decoder after each processed telemetry part.
    virtual void TelemetryReceived() {}
    // Lines about this hardware for the developer report ("HW.Type: ..."); none by default.
    virtual void AddStationInformation(std::vector<std::string>& /*List*/) {}
};

// The names of the station's three sources, which are also the texts of the source selector.
inline constexpr std::string_view kEthernetSirtalHw2Name =
    "Компактный вариант БС СР \"Сиртал\" с интерфейсом Ethernet";
inline constexpr std::string_view kPP2TCPDCConnectionName =
    "TCP/IP соединение с сервисом поддержки аппаратной части БС СР \"Сиртал\"";
inline constexpr std::string_view kSirtal1HardWareName =
    "Локальный аппаратный комплекс БС СР \"Сиртал\" версия 1";

// One source class: its name (`HwCtrlName`) and its constructor.
struct THardwareSourceClass {
    std::string HwCtrlName;
    std::function<std::unique_ptr<THardwareCtrlBaseClass>()> Create;
};

// The source classes in registration order, which is the order of the selector's values. Each source
// unit registers its class at start-up; the controller selects among what registered.
class THardwareSourceRegistry {
  public:
    // A second class of the same name is refused (false).
    bool Register(std::string HwCtrlName, std::function<std::unique_ptr<THardwareCtrlBaseClass>()> create);
    std::vector<THardwareSourceClass> Classes() const;
    // Null when no class has that exact name.
    const THardwareSourceClass* Find(std::string_view HwCtrlName) const;
    // Position of the class of that name; -1 when none.
    int32_t IndexOf(std::string_view HwCtrlName) const;

  private:
    mutable std::mutex m_;
    std::vector<std::unique_ptr<THardwareSourceClass>> classes_;
};

}  // namespace qm
