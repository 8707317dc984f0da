// TUBuffer: the locked ring byte buffer that logs, decoders and recorders move bytes through.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "meteocore/runtime/TrackedLock.h"

namespace qm {

// The lock id every TUBuffer passes to its tracked lock.
inline constexpr int kUBufferLockId = 39;

// A fixed-capacity ring of bytes; every operation is atomic under the buffer's tracked lock, so any
// number of producers and one consumer may share it. Capacities need not be powers of two: the running
// counters are 64 bits wide, so positions (counter modulo capacity) stay consistent for the life of
// the process.
class TUBuffer {
  public:
    // A buffer of `BufSize_Bytes` zero bytes; with `WriteResetMarkers` a write into an empty buffer
    // first moves both counters back to 0, so it starts at position 0.
    explicit TUBuffer(size_t BufSize_Bytes, bool WriteResetMarkers = false);
    TUBuffer(const TUBuffer&) = delete;
    TUBuffer& operator=(const TUBuffer&) = delete;

    // Stores min(Size, free space) bytes, wrapping at the end; returns how many (0 when full).
    size_t WriteData(const void* Data, size_t Size);
    // Copies min(Size, stored) bytes, wrapping; consumes them only when `MoveReaded` (a peek otherwise).
    // Returns 0 while reads are locked or when empty.
    size_t ReadData(void* Data, size_t Size, bool MoveReaded = true);
    // Consumes min(Size, stored) bytes without copying them; returns how many.
    size_t ReadMarkermove(size_t Size);
    // Empties the buffer: both counters and the consumed total back to 0.
    void ResetMarkers();

    size_t GetDataSize();
    size_t GetFreeSpace();
    // Positions in the storage: the counters modulo the capacity.
    size_t GetReadedPos();
    size_t GetWrittenPos();

    // Holds the buffer's lock across several operations (the lock is recursive).
    void lock() { TrackedEnter(wcs, kUBufferLockId); }
    void unlock() { TrackedLeave(wcs, kUBufferLockId); }

    size_t BufSize() const { return BufSize_; }
    bool ReSetMarkers() const { return FReSetMarkers.load(std::memory_order_relaxed); }
    void SetReSetMarkers(bool on) { FReSetMarkers.store(on, std::memory_order_relaxed); }
    bool BufferReadLocked() const { return _BufferReadLocked.load(std::memory_order_relaxed); }
    void SetBufferReadLocked(bool on) { _BufferReadLocked.store(on, std::memory_order_relaxed); }
    // Totals of all bytes ever stored and ever consumed.
    uint64_t TransferredDataSize();
    uint64_t TransferredDataSize2();

    // Puts both counters at `counter` (an empty buffer), as if that many bytes had passed through.
    void SetMarkersForTest(uint64_t counter);

  private:
    size_t StoredLocked() const { return static_cast<size_t>(Written - Readed); }

    TTrackedSection wcs;
    uint64_t Readed = 0;
    uint64_t Written = 0;
    const size_t BufSize_;
    std::unique_ptr<uint8_t[]> buf;
    std::atomic<bool> FReSetMarkers;
    std::atomic<bool> _BufferReadLocked{false};
    uint64_t TransferredDataSize_ = 0;
    uint64_t TransferredDataSize2_ = 0;
};

}  // namespace qm
