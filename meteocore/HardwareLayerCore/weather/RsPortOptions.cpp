// The RS-485 port descriptors and the choice of port controller.
#include "meteocore/HardwareLayerCore/weather/RsPortOptions.h"

#include "meteocore/config/DynOptionRecord.h"
#include "meteocore/config/Options.h"

namespace qm {

// For each of the two ports, this registers one unsigned-integer option on the ports page and
// binds it to that port's atomic. The keys, group labels and target atomics are parallel arrays
// indexed by port. Each option offers two choices, none (0) and UMB (1).
TRsPortOptions::TRsPortOptions(TOptions& options) {
    const std::string page(kRsPortsOptionsPage);
    const std::string_view keys[2] = {kOptRsPort1Type, kOptRsPort2Type};
    const char* groups[2] = {"0|RS-485 порт №1", "1|RS-485 порт №2"};
    std::atomic<uint32_t>* vars[2] = {&rsport_1_iotype, &rsport_2_iotype};
    for (size_t i = 0; i < 2; ++i) {
        dors_[i] = TDynOptionRecord::Create(page, dotIntU, *vars[i], this, std::string(keys[i]),
                                            "Подключенное оборудование:", groups[i], &options);
        dors_[i]
            ->AddIntSelector(kRsPortTypeNone, "- НЕ ИСПОЛЬЗОВАТЬ -")
            .AddIntSelector(kRsPortTypeUmb, "WS-500 UMB метеостанция");
        dors_[i]->UpdatePtrValue();
    }
}

TRsPortOptions::~TRsPortOptions() = default;

// Any PortID other than 0 reads port 2's setting, so PortID 5 gets port 2's type. Descriptor
// instead returns null outside 0 and 1.
uint32_t TRsPortOptions::PortType(int32_t PortID) const {
    return PortID == 0 ? rsport_1_iotype.load() : rsport_2_iotype.load();
}

// The stored uint32 type widens to the factory's int64 parameter. The controller is built from
// whatever value the option holds at this moment.
std::unique_ptr<TIOPortDeviceController_Base> TRsPortOptions::CreateController(
    int32_t PortID, TSharedVariablesManager& vars) const {
    return CreatePortDeviceController(PortType(PortID), PortID, vars);
}

TDynOptionRecord* TRsPortOptions::Descriptor(int32_t PortID) const {
    return PortID >= 0 && PortID < 2 ? dors_[static_cast<size_t>(PortID)].get() : nullptr;
}

}  // namespace qm
