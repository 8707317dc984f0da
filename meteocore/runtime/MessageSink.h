// The window messages that worker threads post to the main window, behind one core interface.
#pragma once

#include <atomic>
#include <cstdint>

namespace qm {

// Private message numbers, counted from the platform's first user message (1024).
enum TQMessage : uint32_t {
    WM_QM_SPLASH_CLOSE = 1025,        // the splash starts fading out
    WM_QM_DATA_CHANGED = 1034,        // a stored sample changed
    WM_QM_BALLOON_BURST = 1035,       // the balloon burst and the sonde falls
    WM_QM_PSU_ALERT = 1036,           // power-supply alert
    WM_QM_SHARED_VAR_CHANGED = 1037,  // a shared variable changed
    WM_QM_FLY_COMPLETED = 1041,       // flight completed: repaint the significant points
    WM_QM_OPTIONS_CHANGED = 1046,     // options or state changed: re-show the settings group
    WM_QM_STORM_WIND = 1047,          // storm wind found (the window ignores it)
    WM_QM_UPDATE_CHECKED = 1048,      // update check finished
    WM_QM_FALLING_DETECTED = 1049,    // falling detected: automatic completion
    WM_QM_SONDE_ENDED_FLIGHT = 1050,  // the sonde decided that the flight ended
};

// Receives (message, wParam, lParam) posts from any thread; the main window implements it with queued
// calls, tests with a recorder. Posting never blocks and never touches widgets.
class IMessageSink {
  public:
    virtual ~IMessageSink() = default;
    virtual void PostMessage(uint32_t message, int64_t wParam, int64_t lParam) = 0;
};

}  // namespace qm
