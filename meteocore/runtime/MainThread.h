// Per-thread state: the main-thread marker, the thread-name slot, the thread id, and the long-operation
// hooks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace qm {

// The value that only the main thread holds in its marker.
inline constexpr uint32_t kMainThreadMarker = 0x44551100;
// The thread-name slot holds at most this many UTF-16 code units (one more for the terminator).
inline constexpr size_t kThreadNameSlotUnits = 1024;

// Marks the calling thread as the main thread and names it "Main thread".
void MarkMainThread();
bool IsMainThread();

// Sets the thread-name slot (cut to 1023 UTF-16 code units) and the OS thread name (cut to 15 bytes,
// never inside a UTF-8 sequence).
void SetCurrentThreadName(std::string_view name);
// Sets only the thread-name slot; for short-lived notes such as "Delete from threads watching".
void SetThreadNameSlot(std::string_view name);
std::string CurrentThreadName();
// The slot as a shared immutable text, so lock records can keep it without copying.
std::shared_ptr<const std::string> CurrentThreadNameShared();

// The Linux thread id of the calling thread (what logs and lock traces print).
uint32_t CurrentThreadId();

// Opens/closes the small long-operation window; the interface installs the hooks. Both do nothing off
// the main thread or when no hook is installed.
void SetLongProcessHooks(std::function<void(const std::string& caption, const std::string& text)> show,
                         std::function<void()> hide);
void ShowLongProcess(const std::string& caption, const std::string& text);
void HideLongProcess();

}  // namespace qm
