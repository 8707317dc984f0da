// TUBuffer: the locked ring byte buffer that logs, decoders and recorders move bytes through.
#include "meteocore/runtime/UBuffer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace qm {

TUBuffer::TUBuffer(size_t BufSize_Bytes, bool WriteResetMarkers)
    : BufSize_(BufSize_Bytes),
      buf(std::make_unique<uint8_t[]>(BufSize_Bytes)),
      FReSetMarkers(WriteResetMarkers) {
    // A zero capacity would make every position a modulo by zero, so it is refused; the storage
    // allocated above is freed as the exception unwinds.
    if (BufSize_Bytes == 0) throw std::invalid_argument("TUBuffer: capacity must not be 0");
}

size_t TUBuffer::WriteData(const void* Data, size_t Size) {
    TrackedLock lk(wcs, kUBufferLockId);
    // Resetting only when the buffer is empty loses no data and lets the next write start at
    // position 0 without wrapping.
    if (Written == Readed && FReSetMarkers.load(std::memory_order_relaxed)) Readed = Written = 0;
    // Unread bytes are never overwritten: a write larger than the free space is cut short, and the
    // return value tells the caller how much went in.
    const size_t n = std::min(Size, BufSize_ - StoredLocked());
    if (n == 0) return 0;
    const size_t pos = static_cast<size_t>(Written % BufSize_);
    // Worked example with capacity 8, Written 14, Readed 10: 4 bytes stored, 4 free, pos 6, so 2
    // bytes go to positions 6 and 7 and 2 to positions 0 and 1, leaving Written at 18.
    const size_t first = std::min(n, BufSize_ - pos);
    const auto* src = static_cast<const uint8_t*>(Data);
    std::memcpy(buf.get() + pos, src, first);
    if (first < n) std::memcpy(buf.get(), src + first, n - first);
    Written += n;
    TransferredDataSize_ += n;
    return n;
}

size_t TUBuffer::ReadData(void* Data, size_t Size, bool MoveReaded) {
    TrackedLock lk(wcs, kUBufferLockId);
    // While reads are locked, peeks and consuming reads both return 0, but ReadMarkermove still
    // consumes.
    if (_BufferReadLocked.load(std::memory_order_relaxed)) return 0;
    const size_t n = std::min(Size, StoredLocked());
    if (n == 0) return 0;
    const size_t pos = static_cast<size_t>(Readed % BufSize_);
    const size_t first = std::min(n, BufSize_ - pos);
    auto* dst = static_cast<uint8_t*>(Data);
    std::memcpy(dst, buf.get() + pos, first);
    if (first < n) std::memcpy(dst + first, buf.get(), n - first);
    // A peek leaves Readed and the consumed total untouched, so the next read returns the same
    // bytes again.
    if (MoveReaded) {
        Readed += n;
        TransferredDataSize2_ += n;
    }
    return n;
}

size_t TUBuffer::ReadMarkermove(size_t Size) {
    TrackedLock lk(wcs, kUBufferLockId);
    // Clamped to the stored count so Readed never passes Written, which keeps Written - Readed a
    // valid count.
    const size_t n = std::min(Size, StoredLocked());
    Readed += n;
    TransferredDataSize2_ += n;
    return n;
}

void TUBuffer::ResetMarkers() {
    TrackedLock lk(wcs, kUBufferLockId);
    Readed = Written = 0;
    // The stored total TransferredDataSize_ is kept, so after a reset the two totals no longer
    // differ by the stored count.
    TransferredDataSize2_ = 0;
}

size_t TUBuffer::GetDataSize() {
    TrackedLock lk(wcs, kUBufferLockId);
    return StoredLocked();
}

size_t TUBuffer::GetFreeSpace() {
    TrackedLock lk(wcs, kUBufferLockId);
    return BufSize_ - StoredLocked();
}

size_t TUBuffer::GetReadedPos() {
    TrackedLock lk(wcs, kUBufferLockId);
    return static_cast<size_t>(Readed % BufSize_);
}

size_t TUBuffer::GetWrittenPos() {
    TrackedLock lk(wcs, kUBufferLockId);
    return static_cast<size_t>(Written % BufSize_);
}

uint64_t TUBuffer::TransferredDataSize() {
    TrackedLock lk(wcs, kUBufferLockId);
    return TransferredDataSize_;
}

uint64_t TUBuffer::TransferredDataSize2() {
    TrackedLock lk(wcs, kUBufferLockId);
    return TransferredDataSize2_;
}

void TUBuffer::SetMarkersForTest(uint64_t counter) {
    TrackedLock lk(wcs, kUBufferLockId);
    // Lets tests start at any counter value, for example just below a multiple of the capacity, to
    // exercise wrapping.
    Readed = Written = counter;
}

}  // namespace qm
