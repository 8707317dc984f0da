// The nesting rule of a sounding record's locks, checked per thread: the profile lock comes first.
#pragma once

#include <cstdint>

namespace qm {

// A sounding record has an outer lock (the profile lock `cs`) and inner locks (the attribute lock and
// the significant-point list locks). A thread that holds an inner lock of a record and then takes that
// record's outer lock without already holding it breaks the order and can deadlock against a thread
// that nests them the right way. Each such entry is reported once per occurrence and counted.
class TRecordsLockOrder {
  public:
    // `key` identifies the record (its address); calls must pair per thread.
    static void OuterEnter(const void* key);
    static void OuterLeave(const void* key);
    static void InnerEnter(const void* key);
    static void InnerLeave(const void* key);
    // Order violations seen in this process so far.
    static uint64_t Violations();
};

}  // namespace qm
