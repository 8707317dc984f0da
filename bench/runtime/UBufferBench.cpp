// Benchmarks of TUBuffer throughput (one producer, one consumer) and of the tracked lock it takes.
#include <benchmark/benchmark.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "meteocore/runtime/TrackedLock.h"
#include "meteocore/runtime/UBuffer.h"

namespace {

using qm::TUBuffer;

// The producer (the benchmark thread) writes chunks; a consumer thread drains with reads of the same
// size. Arguments: chunk bytes, capacity bytes.
void BM_UBufferProducerConsumer(benchmark::State& state) {
    const auto chunk = static_cast<size_t>(state.range(0));
    const auto capacity = static_cast<size_t>(state.range(1));
    constexpr size_t kBytesPerIteration = size_t{4} << 20;
    TUBuffer buffer(capacity);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> consumed{0};
    std::thread consumer([&] {
        std::vector<uint8_t> in(chunk);
        uint64_t total = 0;
        for (;;) {
            const size_t n = buffer.ReadData(in.data(), in.size(), true);
            total += n;
            if (n == 0) {
                if (stop.load(std::memory_order_acquire) && buffer.GetDataSize() == 0) break;
                std::this_thread::yield();
            }
        }
        consumed = total;
    });

    std::vector<uint8_t> out(chunk, 0x5A);
    uint64_t produced = 0;
    for (auto _ : state) {
        size_t left = kBytesPerIteration;
        while (left > 0) {
            const size_t want = std::min(chunk, left);
            size_t done = 0;
            while (done < want) {
                const size_t w = buffer.WriteData(out.data() + done, want - done);
                if (w == 0) std::this_thread::yield();
                done += w;
            }
            left -= want;
        }
        produced += kBytesPerIteration;
    }
    stop.store(true, std::memory_order_release);
    consumer.join();
    if (consumed.load() != produced) state.SkipWithError("bytes lost or duplicated");
    state.SetBytesProcessed(static_cast<int64_t>(produced));
}
BENCHMARK(BM_UBufferProducerConsumer)
    ->ArgNames({"chunk", "capacity"})
    ->ArgsProduct({{64, 1024, 16384}, {65521, 1000000, 2097152}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// One thread writes and reads back a chunk: the cost of one operation pair without contention.
void BM_UBufferWriteReadSingleThread(benchmark::State& state) {
    const auto chunk = static_cast<size_t>(state.range(0));
    TUBuffer buffer(1000000);
    std::vector<uint8_t> out(chunk, 1), in(chunk);
    for (auto _ : state) {
        benchmark::DoNotOptimize(buffer.WriteData(out.data(), chunk));
        benchmark::DoNotOptimize(buffer.ReadData(in.data(), chunk, true));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(chunk));
}
BENCHMARK(BM_UBufferWriteReadSingleThread)->Arg(16)->Arg(1024)->Arg(16384);

// The tracked enter/leave pair every TUBuffer operation makes, against the bare recursive lock.
void BM_TrackedEnterLeave(benchmark::State& state) {
    qm::TTrackedSection section;
    for (auto _ : state) {
        qm::TrackedEnter(section, qm::kUBufferLockId);
        qm::TrackedLeave(section, qm::kUBufferLockId);
    }
}
BENCHMARK(BM_TrackedEnterLeave);

void BM_PlainRecursiveLock(benchmark::State& state) {
    std::recursive_timed_mutex m;
    for (auto _ : state) {
        m.lock();
        m.unlock();
    }
}
BENCHMARK(BM_PlainRecursiveLock);

}  // namespace

BENCHMARK_MAIN();
