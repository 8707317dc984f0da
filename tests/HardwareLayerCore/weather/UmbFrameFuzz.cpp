// Fuzz target: outside bytes fed to the UMB controller's receive buffer and to the simulated station.
#include <cstddef>
#include <cstdint>
#include <span>

#include "meteocore/HardwareLayerCore/weather/IOPortDeviceController.h"
#include "meteocore/HardwareLayerCore/weather/UmbProtocol.h"
#include "meteocore/HardwareLayerCore/weather/UmbStationSimulator.h"
#include "meteocore/config/SharedVariablesManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qm;
    // Static, so variables written by one input remain for the next; the controller is new for
    // each input.
    static TSharedVariablesManager vars;
    TIOPortDeviceController_UMB umb(0, vars, {}, false);
    umb.Read(data, size);
    // Drains the buffer as the tests do; the input only has to pass through the parser without a
    // crash.
    while (umb.ParseReceived()) {
    }
    size_t frameSize = 0;
    TUmbFrame f;
    // The frame parsers run only when the input scans as one whole frame.
    if (ScanUmbFrame(std::span(data, size), frameSize, &f) == TUmbScan::Frame) {
        (void)ParseUmbOnlineDataAnswer(f);
        (void)UmbRequestedChannels(f);
    }
    TUmbStationSimulator station;
    (void)station.Feed(std::span(data, size));
    return 0;
}
