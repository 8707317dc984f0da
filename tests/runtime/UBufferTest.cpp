// Tests of the ring byte buffer TUBuffer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include "RuntimeTestSupport.h"
#include "meteocore/runtime/UBuffer.h"

namespace qm::test {
namespace {

using UBufferTest = RuntimeTest;

// Builds n consecutive byte values starting at first; iota steps a uint8_t, so values wrap past
// 255. For example, Bytes(4, 50) gives 50, 51, 52, 53.
std::vector<uint8_t> Bytes(size_t n, uint8_t first) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}

// With capacity 10, the first write of 7 fits whole. The second write of 7 stores only the 3 free
// bytes (20, 21, 22) and returns 3, and a full buffer takes 0. TransferredDataSize counts only
// accepted bytes, so it ends at 10, not 15.
TEST_F(UBufferTest, WritesStoreAtMostTheFreeSpace) {
    TUBuffer b(10);
    EXPECT_EQ(b.GetFreeSpace(), 10u);
    EXPECT_EQ(b.WriteData(Bytes(7, 1).data(), 7), 7u);
    EXPECT_EQ(b.WriteData(Bytes(7, 20).data(), 7), 3u);
    EXPECT_EQ(b.GetFreeSpace(), 0u);
    EXPECT_EQ(b.WriteData(Bytes(1, 99).data(), 1), 0u);
    EXPECT_EQ(b.GetDataSize(), 10u);
    EXPECT_EQ(b.TransferredDataSize(), 10u);

    // The 0xEE fill acts as a sentinel, so any write beyond the returned count would show.
    std::vector<uint8_t> out(16, 0xEE);
    EXPECT_EQ(b.ReadData(out.data(), out.size(), true), 10u);
    const std::vector<uint8_t> expected{1, 2, 3, 4, 5, 6, 7, 20, 21, 22};
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 10), expected);
    EXPECT_EQ(out[10], 0xEE);  // nothing beyond what was stored is touched
    EXPECT_EQ(b.ReadData(out.data(), out.size(), true), 0u);
}

// Random writes, peeks, reads and skips against a plain queue, at a capacity that is not a power of two
// and with counters that start just below 2^32, where a 32-bit counter would make positions jump.
TEST_F(UBufferTest, MatchesAQueueAcrossWrapsAndPast32BitCounters) {
    // A capacity that is not a power of two means positions cannot come out right by masking the
    // counters; they must be the real remainder.
    constexpr size_t kCap = 1000;
    // Three start values: zero, 500 below 2^32 so the run crosses it partway, and one below, so
    // the first written byte crosses it.
    for (const uint64_t start : {uint64_t{0}, (uint64_t{1} << 32) - 500, (uint64_t{1} << 32) - 1}) {
        SCOPED_TRACE(start);
        TUBuffer b(kCap);
        b.SetMarkersForTest(start);
        std::deque<uint8_t> model;
        // written and readed mirror the buffer's running counters in 64 bits. Positions are then
        // checked as these counters modulo kCap.
        uint64_t written = start, readed = start;
        // Seeding from start makes each case replay the same operation sequence.
        std::mt19937 rng(static_cast<uint32_t>(start));
        uint8_t next = 0;
        std::vector<uint8_t> tmp(1500);
        for (int step = 0; step < 4000; ++step) {
            // n runs from 0 to 1499 and can exceed kCap, so writes and reads meet both the clamp
            // to free space or stored data and the zero-length case.
            const size_t n = rng() % 1500;
            switch (rng() % 4) {
                case 0: {
                    for (size_t i = 0; i < n; ++i) tmp[i] = next++;
                    const size_t w = b.WriteData(tmp.data(), n);
                    ASSERT_EQ(w, std::min(n, kCap - model.size()));
                    // next is wound back by the bytes not accepted, so the next write continues
                    // the stream without a gap. For example, with next 10, n 5 and w 3, next ends
                    // at 15 and goes back to 13.
                    next = static_cast<uint8_t>(next - (n - w));
                    model.insert(model.end(), tmp.begin(), tmp.begin() + static_cast<std::ptrdiff_t>(w));
                    written += w;
                    break;
                }
                case 1:
                case 2: {
                    // Half of the reads are peeks. They must return the front bytes of the model
                    // without removing them, so the model and readed stay unchanged.
                    const bool move = rng() % 2 == 0;
                    const size_t r = b.ReadData(tmp.data(), n, move);
                    ASSERT_EQ(r, std::min(n, model.size()));
                    ASSERT_TRUE(
                        std::equal(tmp.begin(), tmp.begin() + static_cast<std::ptrdiff_t>(r), model.begin()));
                    if (move) {
                        model.erase(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(r));
                        readed += r;
                    }
                    break;
                }
                default: {
                    // ReadMarkermove skips bytes without copying, clamped like a read to the
                    // stored data size.
                    const size_t r = b.ReadMarkermove(n);
                    ASSERT_EQ(r, std::min(n, model.size()));
                    model.erase(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(r));
                    readed += r;
                }
            }
            ASSERT_EQ(b.GetDataSize(), model.size());
            ASSERT_EQ(b.GetFreeSpace(), kCap - model.size());
            // For example, with start 2^32-500 and 10 bytes written, the write position must be
            // (2^32-490) % 1000; a wrapping 32-bit counter would give a different remainder.
            ASSERT_EQ(b.GetWrittenPos(), written % kCap);
            ASSERT_EQ(b.GetReadedPos(), readed % kCap);
        }
        if (start > 0) {
            EXPECT_GT(written, uint64_t{1} << 32) << "the run must cross 2^32";
        }
        // Both transferred totals count from start, so they equal the counter differences, not the
        // raw counters.
        EXPECT_EQ(b.TransferredDataSize(), written - start);
        EXPECT_EQ(b.TransferredDataSize2(), readed - start);
    }
}

// posAfterNextWrite is 4 when the buffer is built with true as its second argument: an emptied
// buffer starts the next write at position 0. It is 14 when the write continues from position 10.
TEST_F(UBufferTest, WriteResetMarkersStartsAnEmptiedBufferAtPositionZero) {
    struct Case {
        bool resetMarkers;
        size_t posAfterNextWrite;
    };
    for (const Case c : {Case{true, 4}, Case{false, 14}}) {
        SCOPED_TRACE(c.resetMarkers);
        TUBuffer b(16, c.resetMarkers);
        std::vector<uint8_t> out(16);
        ASSERT_EQ(b.WriteData(Bytes(10, 0).data(), 10), 10u);
        ASSERT_EQ(b.ReadData(out.data(), 10, true), 10u);
        EXPECT_EQ(b.GetWrittenPos(), 10u);
        ASSERT_EQ(b.WriteData(Bytes(4, 50).data(), 4), 4u);
        EXPECT_EQ(b.GetWrittenPos(), c.posAfterNextWrite);
        // The read position trails the write position by the 4 unread bytes.
        EXPECT_EQ(b.GetReadedPos(), c.posAfterNextWrite - 4);
        ASSERT_EQ(b.ReadData(out.data(), 16, true), 4u);
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4), Bytes(4, 50));
    }
}

// After 40 bytes written and 15 consumed, ResetMarkers drops the 25 unread bytes and zeroes both
// positions and the consumed total. The written total keeps its 40.
TEST_F(UBufferTest, ResetMarkersEmptiesAndClearsTheConsumedTotal) {
    TUBuffer b(64);
    b.WriteData(Bytes(40, 0).data(), 40);
    std::vector<uint8_t> out(64);
    b.ReadData(out.data(), 15, true);
    b.ResetMarkers();
    EXPECT_EQ(b.GetDataSize(), 0u);
    EXPECT_EQ(b.GetFreeSpace(), 64u);
    EXPECT_EQ(b.GetReadedPos(), 0u);
    EXPECT_EQ(b.GetWrittenPos(), 0u);
    EXPECT_EQ(b.TransferredDataSize2(), 0u);
    EXPECT_EQ(b.TransferredDataSize(), 40u);
    EXPECT_EQ(b.ReadData(out.data(), 64, true), 0u);
}

// Two peeks of 8 bytes return identical data and change neither the stored size nor the consumed
// total.
TEST_F(UBufferTest, PeekLeavesDataAndConsumeMovesOn) {
    TUBuffer b(32);
    b.WriteData(Bytes(20, 100).data(), 20);
    std::vector<uint8_t> a(8), c(8);
    EXPECT_EQ(b.ReadData(a.data(), 8, false), 8u);
    EXPECT_EQ(b.ReadData(c.data(), 8, false), 8u);
    EXPECT_EQ(a, c);
    EXPECT_EQ(b.GetDataSize(), 20u);
    EXPECT_EQ(b.TransferredDataSize2(), 0u);

    EXPECT_EQ(b.ReadData(a.data(), 8, true), 8u);
    EXPECT_EQ(a, Bytes(8, 100));
    // Eight bytes (100..107) were consumed, and the skip drops 108..112. That leaves 20-8-5 = 7
    // bytes starting at 113.
    EXPECT_EQ(b.ReadMarkermove(5), 5u);
    EXPECT_EQ(b.ReadData(a.data(), 8, true), 7u);
    EXPECT_EQ(std::vector<uint8_t>(a.begin(), a.begin() + 7), Bytes(7, 113));
    EXPECT_EQ(b.ReadMarkermove(5), 0u);
    // The consumed total is 8 consumed plus 5 skipped plus 7 consumed.
    EXPECT_EQ(b.TransferredDataSize2(), 20u);
}

// While read-locked, both consuming reads and peeks return 0 and leave out untouched, yet
// GetDataSize still counts the stored bytes.
TEST_F(UBufferTest, ReadLockHidesDataUntilCleared) {
    TUBuffer b(32);
    b.WriteData(Bytes(6, 1).data(), 6);
    b.SetBufferReadLocked(true);
    std::vector<uint8_t> out(6, 0);
    EXPECT_EQ(b.ReadData(out.data(), 6, true), 0u);
    EXPECT_EQ(b.ReadData(out.data(), 6, false), 0u);
    EXPECT_EQ(out, std::vector<uint8_t>(6, 0));
    EXPECT_EQ(b.GetDataSize(), 6u);
    b.SetBufferReadLocked(false);
    EXPECT_EQ(b.ReadData(out.data(), 6, true), 6u);
    EXPECT_EQ(out, Bytes(6, 1));
}

// The main thread holds the lock, so the writer thread's WriteData blocks. The 50 ms sleep gives
// it time to try; wrote still being false shows it is waiting. After unlock and join, the buffer
// holds 2 + 4 bytes.
TEST_F(UBufferTest, HeldLockKeepsOtherThreadsOut) {
    TUBuffer b(32);
    std::atomic<bool> wrote{false};
    b.lock();
    std::thread writer([&] {
        b.WriteData(Bytes(4, 0).data(), 4);
        wrote = true;
    });
    b.WriteData(Bytes(2, 9).data(), 2);  // the lock is recursive for its holder
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(wrote.load());
    b.unlock();
    writer.join();
    EXPECT_TRUE(wrote.load());
    EXPECT_EQ(b.GetDataSize(), 6u);
}

// Several producers write framed records of varying length (whole records only, under the held lock),
// one consumer drains: every record arrives exactly once, in each producer's order, intact.
TEST_F(UBufferTest, ManyProducersOneConsumerDeliverEveryByteExactlyOnce) {
    constexpr int kProducers = 4;
    constexpr uint32_t kRecords = 3000;
    TUBuffer b(1009);  // prime: wraps land everywhere
    // Each payload byte is derived from producer, sequence and index, so the consumer can
    // recompute and check every byte.
    auto payloadByte = [](int p, uint32_t seq, size_t i) {
        return static_cast<uint8_t>(p * 31 + seq * 7 + i);
    };

    // Record: u8 length (header included), u8 producer, u32 sequence (LE), payload.
    std::vector<std::thread> producers;
    std::atomic<uint64_t> producedBytes{0};
    std::atomic<int> producersDone{0};
    std::atomic<bool> abort{false};
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            std::vector<uint8_t> rec;
            for (uint32_t seq = 0; seq < kRecords && !abort; ++seq) {
                // The payload is 0 to 119 bytes, so a record is 6 to 125 bytes. That fits the
                // one-byte length and is far below the 1009-byte capacity.
                const size_t payload = (seq * 13 + static_cast<uint32_t>(p)) % 120;
                rec.assign(6 + payload, 0);
                rec[0] = static_cast<uint8_t>(rec.size());
                rec[1] = static_cast<uint8_t>(p);
                // The consumer decodes the sequence with the same memcpy, so the byte order
                // matches on either side.
                std::memcpy(&rec[2], &seq, 4);
                for (size_t i = 0; i < payload; ++i) rec[6 + i] = payloadByte(p, seq, i);
                // Free space is checked and the record written under one held lock. No other
                // producer can take the space in between, so each record lands whole and unmixed.
                // If it does not fit, the producer yields and retries until the consumer drains or
                // aborts.
                while (!abort) {
                    b.lock();
                    const bool fits = b.GetFreeSpace() >= rec.size();
                    const size_t w = fits ? b.WriteData(rec.data(), rec.size()) : 0;
                    b.unlock();
                    if (fits) {
                        EXPECT_EQ(w, rec.size());
                        break;
                    }
                    std::this_thread::yield();
                }
                producedBytes += rec.size();
            }
            ++producersDone;
        });
    }

    std::vector<uint32_t> nextSeq(kProducers, 0);
    std::vector<uint8_t> stream;
    uint64_t consumed = 0;
    uint32_t done = 0;
    bool corrupt = false;
    std::vector<uint8_t> chunk(333);
    // On timeout, abort makes every producer leave its loops so the joins below can finish.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        // The flag is sampled before the read. A read of 0 after all producers finished then means
        // nothing more can arrive; sampling after the read could miss a final record.
        const bool producersFinished = producersDone == kProducers;
        const size_t n = b.ReadData(chunk.data(), chunk.size(), true);
        if (n == 0) {
            if (producersFinished) break;
            if (std::chrono::steady_clock::now() > deadline) {
                abort = true;
                break;
            }
            std::this_thread::yield();
            continue;
        }
        consumed += n;
        if (corrupt) continue;  // keep draining so the producers can finish
        stream.insert(stream.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
        size_t pos = 0;
        // Whole records are parsed while the stream holds at least the length given by a record's
        // first byte. A partial tail waits for the next chunk. A length below 6 sets p to -1,
        // which fails ok, so a zero length cannot loop forever.
        while (!corrupt && pos < stream.size() && stream.size() - pos >= stream[pos]) {
            const size_t len = stream[pos];
            const int p = len >= 6 ? stream[pos + 1] : -1;
            uint32_t seq = 0;
            if (len >= 6) std::memcpy(&seq, &stream[pos + 2], 4);
            bool ok = p >= 0 && p < kProducers && seq == nextSeq[static_cast<size_t>(p)];
            // len - 6 cannot underflow here, because ok is already false whenever len is below 6.
            for (size_t i = 0; ok && i < len - 6; ++i) ok = stream[pos + 6 + i] == payloadByte(p, seq, i);
            if (!ok) {
                corrupt = true;
                break;
            }
            ++nextSeq[static_cast<size_t>(p)];
            ++done;
            pos += len;
        }
        stream.erase(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(pos));
    }
    for (auto& t : producers) t.join();
    EXPECT_FALSE(abort.load()) << "timed out";
    EXPECT_FALSE(corrupt) << "corrupt or out-of-order record after " << done << " records";
    // Every producer's 3000 records, 12000 in all, must have been checked.
    EXPECT_EQ(done, kProducers * kRecords);
    EXPECT_TRUE(stream.empty());
    // The bytes drained, the written total and the consumed total must all equal the summed record
    // sizes.
    EXPECT_EQ(consumed, producedBytes.load());
    EXPECT_EQ(b.TransferredDataSize(), producedBytes.load());
    EXPECT_EQ(b.TransferredDataSize2(), producedBytes.load());
}

}  // namespace
}  // namespace qm::test
