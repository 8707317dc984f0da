// Per-thread state: the main-thread marker, the thread-name slot, the thread id, and the long-operation
// hooks.
#include "meteocore/runtime/MainThread.h"

#include <pthread.h>
#include <unistd.h>

#include <mutex>

namespace qm {
namespace {

struct ThreadState {
    uint32_t marker = 0;
    uint32_t tid = 0;
    std::shared_ptr<const std::string> name;
};

thread_local ThreadState tls;

// Bytes of the UTF-8 sequence that starts with `lead` (1 for stray continuation bytes).
size_t Utf8SequenceLength(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// The longest prefix that fits `maxUnits` UTF-16 code units, or `maxBytes` bytes, cut between characters.
std::string_view CutUtf8(std::string_view s, size_t maxUnits, size_t maxBytes) {
    size_t pos = 0, units = 0;
    while (pos < s.size()) {
        const size_t len = Utf8SequenceLength(static_cast<unsigned char>(s[pos]));
        const size_t u = len == 4 ? 2 : 1;
        if (units + u > maxUnits || pos + len > maxBytes || pos + len > s.size()) break;
        pos += len;
        units += u;
    }
    return s.substr(0, pos);
}

struct LongProcessHooks {
    std::mutex m;
    std::function<void(const std::string&, const std::string&)> show;
    std::function<void()> hide;
};

LongProcessHooks& Hooks() {
    static auto* h = new LongProcessHooks;  // leaked on purpose: usable during static destruction
    return *h;
}

}  // namespace

void MarkMainThread() {
    tls.marker = kMainThreadMarker;
    SetCurrentThreadName("Main thread");
}

bool IsMainThread() {
    return tls.marker == kMainThreadMarker;
}

void SetThreadNameSlot(std::string_view name) {
    tls.name = std::make_shared<const std::string>(CutUtf8(name, kThreadNameSlotUnits - 1, name.size()));
}

void SetCurrentThreadName(std::string_view name) {
    SetThreadNameSlot(name);
    // The kernel keeps 15 bytes plus the terminator; a longer name makes the call fail outright.
    const std::string osName(CutUtf8(name, 15, 15));
    pthread_setname_np(pthread_self(), osName.c_str());
}

std::string CurrentThreadName() {
    return tls.name ? *tls.name : std::string();
}

std::shared_ptr<const std::string> CurrentThreadNameShared() {
    if (!tls.name) tls.name = std::make_shared<const std::string>();
    return tls.name;
}

uint32_t CurrentThreadId() {
    if (tls.tid == 0) tls.tid = static_cast<uint32_t>(gettid());
    return tls.tid;
}

void SetLongProcessHooks(std::function<void(const std::string&, const std::string&)> show,
                         std::function<void()> hide) {
    auto& h = Hooks();
    std::lock_guard lk(h.m);
    h.show = std::move(show);
    h.hide = std::move(hide);
}

void ShowLongProcess(const std::string& caption, const std::string& text) {
    if (!IsMainThread()) return;
    std::function<void(const std::string&, const std::string&)> show;
    {
        std::lock_guard lk(Hooks().m);
        show = Hooks().show;
    }
    if (show) show(caption, text);
}

void HideLongProcess() {
    if (!IsMainThread()) return;
    std::function<void()> hide;
    {
        std::lock_guard lk(Hooks().m);
        hide = Hooks().hide;
    }
    if (hide) hide();
}

}  // namespace qm
