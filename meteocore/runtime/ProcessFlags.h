// Process-wide flags: written once by the main thread, polled by every worker.
#pragma once

#include <atomic>

namespace qm {

inline std::atomic<bool> EngineerMode{false};       // detail log and engineering pages
inline std::atomic<bool> CheckRecoveryMode{false};  // started only to restore a crashed sounding
inline std::atomic<bool> FormsCreated{false};       // the main window exists; decoding may start
inline std::atomic<bool> AppStarted{false};         // the message loop is about to run
inline std::atomic<bool> AppTerminating{false};     // the message loop ended; every worker loop ends

}  // namespace qm
