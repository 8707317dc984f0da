// The settings of what is attached to the station's two RS-485 ports, and the controllers they choose.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "meteocore/HardwareLayerCore/weather/IOPortDeviceController.h"

namespace qm {

class TOptions;
class TDynOptionRecord;
class TSharedVariablesManager;

inline constexpr std::string_view kOptRsPort1Type = "hw.ethsirtal.rsport1.type";
inline constexpr std::string_view kOptRsPort2Type = "hw.ethsirtal.rsport2.type";
inline constexpr std::string_view kRsPortsOptionsPage = "Система/Аппаратная часть/Порты I\\O";
inline constexpr uint32_t kRsPortTypeNone = 0;
inline constexpr uint32_t kRsPortTypeUmb = 1;

// Declares the two port descriptors (page "Порты I\O") and makes the controllers they select.
class TRsPortOptions {
  public:
    explicit TRsPortOptions(TOptions& options);
    ~TRsPortOptions();
    TRsPortOptions(const TRsPortOptions&) = delete;
    TRsPortOptions& operator=(const TRsPortOptions&) = delete;

    // The stored type of port 0 or 1.
    uint32_t PortType(int32_t PortID) const;
    // A controller for the port by its type: UMB for 1, the empty one otherwise.
    std::unique_ptr<TIOPortDeviceController_Base> CreateController(int32_t PortID,
                                                                   TSharedVariablesManager& vars) const;
    TDynOptionRecord* Descriptor(int32_t PortID) const;

  private:
    std::atomic<uint32_t> rsport_1_iotype{0};
    std::atomic<uint32_t> rsport_2_iotype{0};
    std::array<std::unique_ptr<TDynOptionRecord>, 2> dors_;
};

}  // namespace qm
