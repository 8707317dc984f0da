// Fuzz target: outside bytes read as a discovery answer, then handed to a controller as from its announced
// address.
#include <cstddef>
#include <cstdint>
#include <span>

#include "meteocore/HardwareLayerCore/discovery/DeviceController.h"
#include "meteocore/HardwareLayerCore/discovery/DiscoveryProtocol.h"
#include "meteocore/config/Options.h"
#include "meteocore/runtime/TickClock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qm;
    // The options and controller are created once and kept for all inputs, so devices added by
    // earlier inputs stay for later ones.
    static TOptions* options = new TOptions("meteo", "/nonexistent-qm-fuzz-root", nullptr);
    static TDeviceController* dc = [] {
        TDeviceControllerSettings s;
        s.StartThread = false;
        return new TDeviceController(*options, DefaultTickClock(), s);
    }();
    const std::span<const uint8_t> bytes(data, size);
    const auto a = ParseDiscoveryAnswer(bytes);
    if (a) {
        size_t sink = 0;
        // Every record's text and number forms are read so that their conversions run; the sum is
        // discarded.
        for (const auto& r : a->Records.Items) sink += r.AsText().size() + r.AsUInt();
        (void)sink;
        // The datagram is passed as coming from the address in its own header, so the sender check
        // passes and record handling is reached.
        dc->HandleDatagram(bytes, a->Address);
        for (int32_t i = 0; i < dc->DevicesCount(); ++i) dc->Devices(i)->GuiProcessingThread();
    }
    (void)DecodeDiscoveryRequest(bytes);
    return 0;
}
