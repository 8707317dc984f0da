// Per-thread book of the sounding-record locks held, to catch an outer lock taken inside an inner one.
#include "meteocore/sounding/records/RecordsLockOrder.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "meteocore/runtime/Log.h"

namespace qm {

namespace {

struct HeldLocks {
    const void* key;
    int outer;
    int inner;
};

// A thread holds the locks of very few records at once, so a short vector searched linearly is enough.
thread_local std::vector<HeldLocks> tHeld;
std::atomic<uint64_t> gViolations{0};

HeldLocks& Entry(const void* key) {
    for (auto& h : tHeld)
        if (h.key == key) return h;
    tHeld.push_back(HeldLocks{key, 0, 0});
    return tHeld.back();
}

void DropIfFree(const void* key) {
    std::erase_if(tHeld, [key](const HeldLocks& h) { return h.key == key && h.outer <= 0 && h.inner <= 0; });
}

}  // namespace

void TRecordsLockOrder::OuterEnter(const void* key) {
    HeldLocks& h = Entry(key);
    if (h.inner > 0 && h.outer == 0) {
        gViolations.fetch_add(1, std::memory_order_relaxed);
        QM_REPORT("Sounding record: profile lock taken while its attribute or point-list lock is held");
    }
    ++h.outer;
}

void TRecordsLockOrder::OuterLeave(const void* key) {
    HeldLocks& h = Entry(key);
    if (h.outer > 0) --h.outer;
    DropIfFree(key);
}

void TRecordsLockOrder::InnerEnter(const void* key) {
    ++Entry(key).inner;
}

void TRecordsLockOrder::InnerLeave(const void* key) {
    HeldLocks& h = Entry(key);
    if (h.inner > 0) --h.inner;
    DropIfFree(key);
}

uint64_t TRecordsLockOrder::Violations() {
    return gViolations.load(std::memory_order_relaxed);
}

}  // namespace qm
