// TWorkLogger: the recording log of everything the hardware layer delivers (".qmsl" files) and its
// replay at the recorded pace.
#include "meteocore/runtime/WorkLogger.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "meteocore/base/ByteStream.h"
#include "meteocore/base/Paths.h"
#include "meteocore/runtime/Log.h"
#include "meteocore/runtime/SimpleThread.h"
#include "meteocore/runtime/WorkLogRotation.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

// Replayed records taken in one step, so a fast replay still lets the panel and a cancel in.
constexpr size_t kReplayBatch = 256;
// The longest real-time sleep of the simulator, so a change of speed takes effect soon.
constexpr int64_t kReplayMaxSleepMs = 250;

// A folder that exists (made when missing) and may be written.
bool ValidateFolder(const fs::path& folder) {
    if (folder.empty()) return false;
    std::error_code ec;
    // A failed creation is not reported: the directory and write checks that follow decide.
    fs::create_directories(folder, ec);
    return fs::is_directory(folder, ec) && ::access(folder.c_str(), W_OK) == 0;
}

// Runs one shutdown step and reports a std::exception instead of letting it escape, so the later
// steps still run.
template <typename F>
void FreeStep(const char* step, F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        QM_REPORT(fmt::format("Logger free exception: {}: {}", step, e.what()));
    }
}

}  // namespace

TWorkLogger::TWorkLogger(TWorkLoggerEnv env)
    : env_(std::move(env)),
      ticks_(env_.Ticks != nullptr ? *env_.Ticks : DefaultTickClock()),
      FStartTick(ticks_.NowMs()) {
    // `ApplyRootDir` opens the first file and queues the system information before any writer
    // thread exists, so that record waits in the ring buffer until `BeginWork`.
    if (env_.Settings == nullptr) throw std::invalid_argument("TWorkLogger needs its settings");
    ApplyRootDir(env_.Settings->RootDir());
    // Started after the first file exists, which the pass leaves alone.
    if (env_.Settings->RotationEnabled())
        RThread = TSimpleThread::Create([this](void*) { RunRotation(); }, nullptr, "Rotation logs scan");
}

TWorkLogger::~TWorkLogger() {
    Shutdown();
}

void TWorkLogger::BeginWork() {
    // Calling it again creates no second thread, and after `Shutdown` it does nothing.
    if (shutDown_) return;
    if (!Thread)
        Thread = TSimpleThread::CreateWT(
            [this](std::atomic<bool>& running) {
                WriterLoop(running);
                return 0u;
            },
            "TWorkLogger.WorkLogWriter");
    if (!SThread)
        SThread = TSimpleThread::CreateWT(
            [this](std::atomic<bool>& running) {
                SimulatorLoop(running);
                return 0u;
            },
            "TWorkLogger.SimulatorThread");
}

void TWorkLogger::Shutdown() {
    if (shutDown_) return;
    shutDown_ = true;
    FreeStep("RTh free", [&] { RThread.reset(); });
    {
        std::lock_guard lk(wakeMutex_);
        // Set under `wakeMutex_`, so a thread between checking its wait predicate and sleeping
        // cannot miss the stop.
        stopThreads_ = true;
    }
    writerCv_.notify_all();
    simCv_.notify_all();
    FreeStep("STh free", [&] { SThread.reset(); });
    // Packed telemetry short of a whole record would be lost otherwise.
    FreeStep("NTh free", [&] {
        std::vector<uint8_t> rest;
        {
            std::lock_guard lk(packMutex_);
            rest = packer_.Take();
        }
        // `Enqueue` drops this when no file is open, like any other record.
        if (!rest.empty()) Enqueue(rest.data(), rest.size(), wlPackedTelemetry);
    });
    FreeStep("WTh free", [&] { Thread.reset(); });
    // The tail still in the buffer goes to the file before it is finished.
    FreeStep("WBuf free", [&] { DrainBuffer(); });
    FreeStep("Finalize hdd stream", [&] { FinalizeHDDStream(); });
    FreeStep("SIM free", [&] {
        TrackedLock lk(simCs_, kReplayLockId);
        sim = TSimulCtrlrec{};
        SimulationActive_ = false;
    });
}

// ---- recording ----

void TWorkLogger::LogData(const void* Data, size_t Size, uint8_t type) {
    // Nothing is logged before a file is open or after it has been finalized.
    if (!fileOpen_.load(std::memory_order_acquire)) return;
    if (type == wlTelemetry && env_.Settings->TelemetryCompress()) {
        std::lock_guard lk(packMutex_);
        packer_.Add(std::span(static_cast<const uint8_t*>(Data), Size));
        // One bit per telemetry byte, so a record of 2048 packed bytes holds about 16384 telemetry
        // bytes.
        if (packer_.PackedBytes() < TTelemetryBitPacker::kRecordBytes) return;
        const std::vector<uint8_t> packed = packer_.Take();
        Enqueue(packed.data(), packed.size(), wlPackedTelemetry);
        return;
    }
    if (type == wlFft && env_.Settings->FftDecim()) {
        std::lock_guard lk(packMutex_);
        const int64_t now = ticks_.NowMs();
        // The first frame is always kept; later ones only once the step has passed since the last
        // kept frame. Example with a 1000 ms step: frames at 0, 400 and 1100 ms give records at 0
        // and 1100.
        if (fftRecorded_ && now - fft_decim_lstk < static_cast<int64_t>(env_.Settings->FftDecimStepMs()))
            return;
        fftRecorded_ = true;
        fft_decim_lstk = now;
    }
    Enqueue(Data, Size, type);
}

void TWorkLogger::Enqueue(const void* data, size_t size, uint8_t type) {
    if (!fileOpen_.load(std::memory_order_acquire)) return;
    TWorkerLogRecordHeader h;
    // Milliseconds since this logger was built, cut to 32 bits, so the count wraps after about
    // 49.7 days.
    h.Ticks = static_cast<uint32_t>(ticks_.NowMs() - FStartTick);
    h.wlType = type;
    h.zipLen = 0;
    h.unzipLen = static_cast<int32_t>(std::min<size_t>(size, INT32_MAX));
    const auto head = EncodeWorkLogHeader(h);
    {
        // Header and data go in together, so records of several producers never interleave.
        Writebuffer.lock();
        // The record goes in whole or not at all, so the reader never meets half a record.
        const bool fits = Writebuffer.GetFreeSpace() >= kWorkLogHeaderSize + size;
        if (fits) {
            Writebuffer.WriteData(head.data(), head.size());
            Writebuffer.WriteData(data, size);
        }
        Writebuffer.unlock();
        if (!fits) {
            // One report per run of lost records: a stalled disk would flood the error log otherwise.
            if (!overflowReported_.exchange(true)) QM_REPORT("Logging buffer overflow");
            return;
        }
    }
    // A record that fits re-arms the overflow report for the next run of losses.
    overflowReported_.store(false, std::memory_order_relaxed);
    {
        std::lock_guard lk(wakeMutex_);
        // Set under the mutex so the writer's wait predicate sees it even if it is just about to
        // sleep.
        writerWake_ = true;
    }
    writerCv_.notify_one();
}

void TWorkLogger::SystemInfo() {
    const TWLRecordSysInfo info = GatherSysInfo(env_.Clock != nullptr ? env_.Clock->nowLocal() : NowLocal());
    const std::vector<uint8_t> bytes = EncodeSysInfo(info);
    Enqueue(bytes.data(), bytes.size(), wlSysInfo);
}

void TWorkLogger::WriteStartData(const TWLFlightStartData& d) {
    const std::vector<uint8_t> bytes = EncodeFlightStart(d);
    Enqueue(bytes.data(), bytes.size(), wlStartData);
}

bool TWorkLogger::WriteOneRecord() {
    // `consumerMutex_` makes the writer thread, `DrainBuffer` and `OpenNewFile` take turns reading
    // the ring buffer.
    std::lock_guard consumer(consumerMutex_);
    return WriteOneRecordLocked();
}

bool TWorkLogger::WriteOneRecordLocked() {
    // Returns false when no whole record is waiting, so the caller may sleep. Returns true when a
    // record was consumed or the buffer was reset. Fewer than 17 bytes cannot hold a header.
    if (Writebuffer.GetDataSize() <= 16) return false;
    std::array<uint8_t, kWorkLogHeaderSize> head{};
    // Peeks at the header; the read marker moves only once the whole record is known to be
    // present.
    if (Writebuffer.ReadData(head.data(), head.size(), false) != head.size()) return false;
    TWorkerLogRecordHeader h = DecodeWorkLogHeader(head);
    // After a bad header the record boundaries cannot be found again, so the buffer is emptied. A
    // length above the buffer's capacity could never complete and would stall the writer forever.
    if (h.Magic != kWorkLogMagic || h.unzipLen < 0 ||
        static_cast<size_t>(h.unzipLen) > kWorkLogBufferBytes - kWorkLogHeaderSize) {
        Writebuffer.ResetMarkers();
        QM_REPORT("Worker log magic error");
        return true;
    }
    const size_t len = static_cast<size_t>(h.unzipLen);
    // The data has not all arrived; the header stays where it is for the next call.
    if (Writebuffer.GetDataSize() < kWorkLogHeaderSize + len) return false;
    Writebuffer.ReadMarkermove(kWorkLogHeaderSize);
    // `HddWRBuf` only grows and is reused for every record.
    if (HddWRBuf.size() < len) HddWRBuf.resize(len);
    Writebuffer.ReadData(HddWRBuf.data(), len, true);
    try {
        // Compressed outside the replay lock: a replay step never waits for zlib.
        const std::vector<uint8_t> record =
            EncodeWorkLogRecord(h.wlType, h.Ticks, std::span(HddWRBuf.data(), len));
        TrackedLock lk(simCs_, kReplayLockId);
        // With no file open the record is consumed and dropped.
        if (HDDStream == nullptr) return true;
        if (std::fwrite(record.data(), 1, record.size(), HDDStream) != record.size())
            throw std::runtime_error(std::strerror(errno));
        // One bit per record type below 32; `FinalizeLocked` checks the `wlStartData` bit to learn
        // whether a flight started.
        if (h.wlType < 32) WrittenSet_.fetch_or(1u << h.wlType);
    } catch (const std::exception& e) {
        QM_REPORT(std::string("Worker log write error ") + e.what());
    }
    return true;
}

void TWorkLogger::DrainBuffer() {
    while (WriteOneRecord()) {
    }
    TrackedLock lk(simCs_, kReplayLockId);
    // `HDDStream` is guarded by `simCs_`, so flushing takes that lock.
    if (HDDStream != nullptr) std::fflush(HDDStream);
}

void TWorkLogger::Flush() {
    DrainBuffer();
}

void TWorkLogger::WriterLoop(std::atomic<bool>& running) {
    // The lowest priority: compression must never take the processor from the decoders.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
    running = true;
    while (running && !stopThreads_) {
        try {
            // Records are written back to back. When none is waiting, the file is flushed and the
            // thread sleeps up to 500 ms. A wake sent during writing leaves `writerWake_` set, so
            // the next wait returns at once.
            if (WriteOneRecord()) continue;
            {
                TrackedLock lk(simCs_, kReplayLockId);
                if (HDDStream != nullptr) std::fflush(HDDStream);
            }
            std::unique_lock lk(wakeMutex_);
            writerCv_.wait_for(lk, std::chrono::milliseconds(500),
                               [&] { return writerWake_ || stopThreads_; });
            writerWake_ = false;
        } catch (const std::exception& e) {
            QM_REPORT(std::string("Worker log write error ") + e.what());
        }
    }
}

// ---- files ----

void TWorkLogger::ApplyRootDir(const std::string& stored) {
    std::string text = NormalizeStoredPath(stored);
    // A folder that fails validation is replaced by the fallback (from `env_` or
    // DataRoot/systemlogs). The folder actually used is stored back into the settings. Its new
    // file gets the system information as its first record.
    if (!text.empty() && text.back() != '/') text += '/';
    fs::path folder = text.empty() ? fs::path() : ResolveStoredPath(text);
    if (!ValidateFolder(folder)) {
        folder = env_.FallbackRootDir.empty() ? DataRoot() / "systemlogs" : env_.FallbackRootDir;
        text = folder.string() + "/";
    }
    if (!ValidateFolder(folder)) {
        QM_REPORT("Can't validate system log dir: " + text);
        return;
    }
    env_.Settings->StoreRootDir(text);
    OpenNewFile(folder);
    SystemInfo();
}

void TWorkLogger::OpenNewFile(const fs::path& folder) {
    // Records queued for the old file are written to it before it is finished.
    std::lock_guard consumer(consumerMutex_);
    // Holding `consumerMutex_` for the whole switch makes records queued for the old file go to
    // it, never to the new one.
    while (WriteOneRecordLocked()) {
    }
    TrackedLock lk(simCs_, kReplayLockId);
    FinalizeLocked();
    // The start-record check in `FinalizeLocked` must see only the new file's records.
    WrittenSet_ = 0;
    const std::string stamp =
        FormatDateTime("yyyy.mm.dd_hh-nn-ss", env_.Clock != nullptr ? env_.Clock->nowLocal() : NowLocal());
    fs::path file = folder / (stamp + ".qmsl");
    std::FILE* f = nullptr;
    // Tries the stamp name, then the stamp followed by _2 to _99. "x" fails on an existing file
    // and "e" sets close-on-exec. Any error other than "exists" ends the tries.
    for (int n = 2; n < 100; ++n) {
        // Exclusive creation: a second file in the same second never overwrites the first.
        f = std::fopen(file.c_str(), "wbxe");
        if (f != nullptr || errno != EEXIST) break;
        file = folder / fmt::format("{}_{}.qmsl", stamp, n);
    }
    if (f == nullptr) {
        QM_REPORT(std::string("Working log file stream not assigned. Error: ") + std::strerror(errno));
        return;
    }
    HDDStream = f;
    hddPath_ = file;
    fileOpen_ = true;
}

fs::path TWorkLogger::CurrentFile() const {
    // The lock is taken through a const_cast because this method is const.
    TrackedLock lk(const_cast<TTrackedSection&>(simCs_), kReplayLockId);
    return HDDStream != nullptr ? hddPath_ : fs::path();
}

void TWorkLogger::FinalizeHDDStream() {
    TrackedLock lk(simCs_, kReplayLockId);
    FinalizeLocked();
}

void TWorkLogger::FinalizeLocked() {
    if (HDDStream == nullptr) return;
    // Cleared first, so `Enqueue` stops adding records for a file that is closing.
    fileOpen_ = false;
    std::fflush(HDDStream);
    const long size = std::ftell(HDDStream);
    std::fclose(HDDStream);
    HDDStream = nullptr;
    const bool flown = (WrittenSet_.load() & (1u << wlStartData)) != 0;
    // The file is kept only when it is at least 1024 bytes and either deletion without a start is
    // off or a start record was written. A 900-byte file goes even with a start record, and so
    // does one whose ftell failed with -1.
    if ((!env_.Settings->DeleteIfNoStart() || flown) && size > 1023) return;
    WorkLog("Sonde not flown. Log file will be deleted", 2);
    std::error_code ec;
    fs::remove(hddPath_, ec);
}

// ---- rotation ----

void TWorkLogger::RunRotation() {
    std::vector<fs::path> deleted;
    try {
        TRotationRules rules;
        // The size limit is given in MiB with a floor of 50: a setting of 20 gives 50 MiB, and 200
        // gives 200 MiB.
        rules.SizeLimitBytes = uint64_t{std::max<uint32_t>(env_.Settings->RotationSizeMb(), 50)} << 20;
        rules.MaxAgeDays = env_.Settings->RotationDays();
        rules.DeleteSmall = true;
        const fs::path current = CurrentFile();
        if (!current.empty()) {
            // Only the folder of the current recording is scanned, and the current file itself is
            // spared.
            auto d = RotateFolder(current.parent_path(), ".qmsl", rules, {current});
            deleted.insert(deleted.end(), d.begin(), d.end());
        }
        if (!env_.WorkLogsDir.empty()) {
            // Work logs use a fixed 30 MiB limit and keep small files; the log being written is
            // spared.
            rules.SizeLimitBytes = uint64_t{30} << 20;
            rules.DeleteSmall = false;
            auto d = RotateFolder(env_.WorkLogsDir, ".log", rules, {WorkLogFileName()});
            deleted.insert(deleted.end(), d.begin(), d.end());
        }
    } catch (const std::exception& e) {
        QM_REPORT(std::string("Rotation logs scan error: ") + e.what());
    }
    std::lock_guard lk(rotationMutex_);
    // Whatever was deleted before an error is still published.
    FindedLogs = std::move(deleted);
}

std::vector<fs::path> TWorkLogger::WaitRotationDone() {
    // Blocks until the pass ends. Without a rotation thread, the list is whatever was last stored.
    if (RThread) RThread->WaitFinished();
    std::lock_guard lk(rotationMutex_);
    return FindedLogs;
}

// ---- replay ----

void TWorkLogger::SelectSimulatorFile(const fs::path& FileName) {
    // Playback stops at once. The file is opened outside the lock, and an absent or unopenable
    // file leaves no stream, so the simulator goes idle. An empty name cancels the replay.
    SimulationActive_ = false;
    std::shared_ptr<IRecordingSource> stream;
    if (!FileName.empty()) {
        try {
            std::error_code ec;
            if (fs::exists(FileName, ec)) stream = std::make_shared<TFileRecordingSource>(FileName);
        } catch (const std::exception& e) {
            QM_REPORT(std::string("SSF ERROR: ") + e.what());
        }
    }
    {
        TrackedLock lk(simCs_, kReplayLockId);
        const double speed = sim.speed;
        const bool unpaced = sim.unpaced;
        // The new generation makes an index still running for the previous file discard its
        // result. Speed and pacing outlive the change of file.
        const uint64_t generation = sim.Generation + 1;
        sim = TSimulCtrlrec{};
        sim.speed = speed;
        sim.unpaced = unpaced;
        sim.Generation = generation;
        sim.Stream = std::move(stream);
    }
    {
        std::lock_guard lk(wakeMutex_);
        // Wakes the simulator from its idle wait or cuts a paced sleep short.
        simWake_ = true;
    }
    simCv_.notify_all();
}

bool TWorkLogger::SimLoadStartParamsData(const std::function<void(const TWLFlightStartData&)>& apply) {
    TQueuedReplayRecord rec;
    {
        TrackedLock lk(simCs_, kReplayLockId);
        // Before indexing ends `Records` is empty, so this returns false.
        if (!sim.Stream) return false;
        auto it = std::find_if(sim.Records.begin(), sim.Records.end(),
                               [](const TWorkLogIndexEntry& e) { return e.Header.wlType == wlStartData; });
        if (it == sim.Records.end()) return false;
        try {
            // The body is read under the lock because the source is shared with the simulator.
            // Decompressing and `apply` happen after the lock is released, and `apply` runs only
            // when decoding succeeds.
            rec = {wlStartData, it->Header.unzipLen, ReadRecordBody(*sim.Stream, *it)};
        } catch (const std::exception& e) {
            QM_REPORT(std::string("Simulator format error: ") + e.what());
            return false;
        }
    }
    try {
        const TWLFlightStartData d = DecodeFlightStart(DecompressRecordData(rec.Body, rec.UnzipLen));
        apply(d);
        return true;
    } catch (const std::exception& e) {
        QM_REPORT(std::string("Simulator format error: ") + e.what());
        return false;
    }
}

TReplayPosition TWorkLogger::ReplayPosition() {
    TrackedLock lk(simCs_, kReplayLockId);
    TReplayPosition p;
    p.Index = sim.index;
    p.Count = sim.Count;
    p.Ticks = sim.Ticks;
    p.Speed = sim.speed;
    p.Unpaced = sim.unpaced;
    p.LoadProgress = sim.LoadProgress;
    p.Loaded = sim.isLoaded;
    // Finished once the last record has been handed over, not merely taken from the queue.
    p.Finished = sim.isLoaded && sim.Count > 0 && sim.handedOver >= sim.Count;
    p.LastTicks = sim.Records.empty() ? 0 : static_cast<int64_t>(sim.Records.back().Header.Ticks);
    return p;
}

void TWorkLogger::SetReplaySpeed(double speed) {
    TrackedLock lk(simCs_, kReplayLockId);
    // Example: 80 becomes 50 and 0 becomes 0.1; the panel buttons keep to 0.5 and above.
    sim.speed = std::clamp(speed, 0.1, 50.0);
}

void TWorkLogger::SetReplayUnpaced(bool unpaced) {
    TrackedLock lk(simCs_, kReplayLockId);
    sim.unpaced = unpaced;
    // The clock restarts from now, so time spent before the switch is not added at once.
    sim.LastTisk = ticks_.NowMs();
}

void TWorkLogger::SetOnReplayLoaded(std::function<void()> hook) {
    std::lock_guard lk(loadedHookMutex_);
    onReplayLoaded_ = std::move(hook);
}

void TWorkLogger::SeekReplay(int64_t index) {
    TrackedLock lk(simCs_, kReplayLockId);
    if (sim.Records.empty()) return;
    // Example with 100 records: a seek to 500 lands on 99. `handedOver` follows the index, so the
    // replay is no longer finished, and the clock moves to that record's time.
    sim.index = std::clamp<int64_t>(index, 0, sim.Count - 1);
    sim.handedOver = sim.index;
    sim.Ticks = sim.Records[static_cast<size_t>(sim.index)].Header.Ticks;
    sim.LastTisk = ticks_.NowMs();
}

void TWorkLogger::SimulatorLoop(std::atomic<bool>& running) {
    running = true;
    bool noticeShown = false, actionsShown = false, finishNoticeShown = false;
    auto realWait = [this](std::chrono::milliseconds d) {
        std::unique_lock lk(wakeMutex_);
        simCv_.wait_for(lk, d, [&] { return simWake_ || stopThreads_; });
        simWake_ = false;
        return !stopThreads_.load();
    };
    while (running && !stopThreads_) {
        int64_t wait = 40;
        try {
            // A step that throws leaves the 40 ms wait.
            wait = SimulatorStep(noticeShown, actionsShown, finishNoticeShown);
        } catch (const std::exception& e) {
            QM_REPORT(std::string("Simulator format error: ") + e.what());
        }
        // A negative wait means nothing to play: sleep until a file is selected or shutdown.
        if (wait < 0) {
            // Idle until a file is selected.
            std::unique_lock lk(wakeMutex_);
            simCv_.wait(lk, [&] { return simWake_ || stopThreads_; });
            simWake_ = false;
            continue;
        }
        // `realWait` returns false on shutdown, which ends the loop.
        if (!ticks_.WaitMs(wait, realWait)) break;
    }
}

// Either indexes a newly selected file or plays the records that are due. Returns the milliseconds
// to wait, 0 to go on at once, or -1 to idle.
int64_t TWorkLogger::SimulatorStep(bool& noticeShown, bool& actionsShown, bool& finishNoticeShown) {
    std::shared_ptr<IRecordingSource> toIndex;
    uint64_t generation = 0;
    {
        TrackedLock lk(simCs_, kReplayLockId);
        if (sim.Stream && !sim.isLoaded) {
            toIndex = sim.Stream;
            generation = sim.Generation;
        }
    }
    if (toIndex) {
        // Indexed outside the lock: the panel and the writer go on meanwhile.
        if (IReplayNotices* n = Notices())
            n->ShowReplayNotice("Симуляция", "Откытие файла...", "info.png", 30);
        noticeShown = true;
        actionsShown = finishNoticeShown = false;
        TWorkLogIndex index;
        bool failed = false;
        try {
            index = IndexRecording(*toIndex, [&](double p) {
                TrackedLock lk(simCs_, kReplayLockId);
                // Progress of an index that a newer selection has superseded is dropped.
                if (sim.Generation == generation) sim.LoadProgress = p;
            });
        } catch (const std::exception& e) {
            QM_REPORT(std::string("Simulator format error: ") + e.what());
            failed = true;
        }
        if (index.Refused) {
            QM_REPORT(fmt::format("Simulator format error: {} damaged record headers, recording refused",
                                  index.Errors));
            failed = true;
        }
        bool active = false;
        {
            TrackedLock lk(simCs_, kReplayLockId);
            if (sim.Generation != generation) return 0;  // another file was chosen meanwhile
            sim.isLoaded = true;
            // A failed or refused file loads as empty, and dropping its stream makes the next step
            // idle.
            sim.Records = failed ? std::vector<TWorkLogIndexEntry>{} : std::move(index.Records);
            sim.Count = static_cast<int64_t>(sim.Records.size());
            sim.index = sim.handedOver = 0;
            if (sim.Records.empty()) sim.Stream.reset();
            // The clock starts at the first record, whenever in the recorder's run it was made.
            sim.Ticks = sim.Records.empty() ? 0 : sim.Records.front().Header.Ticks;
            // At least two records are needed to play: a one-record file loads but never starts.
            SimulationActive_ = sim.Count > 1;
            active = SimulationActive_;
        }
        if (failed) {
            if (IReplayNotices* n = Notices())
                n->ShowReplayNotice("Симуляция", "Ошибка открытия файла симуляции!!!", "error.png", 100);
            noticeShown = false;  // the error stays until another file is chosen
        }
        if (active) {
            std::function<void()> hook;
            {
                std::lock_guard lk(loadedHookMutex_);
                hook = onReplayLoaded_;
            }
            // Run with no lock held, so the hook may call back into this logger.
            if (hook) hook();
        }
        // The clock runs from here: the time the hook took is not played through at once.
        TrackedLock lk(simCs_, kReplayLockId);
        if (sim.Generation == generation) sim.LastTisk = ticks_.NowMs();
        return 0;
    }

    std::vector<TQueuedReplayRecord> batch;
    bool finished = false;
    double progress = 0, speed = 1;
    int64_t wait = 40, reached = 0;
    uint64_t playing = 0;
    {
        TrackedLock lk(simCs_, kReplayLockId);
        playing = sim.Generation;
        if (!SimulationActive_ || !sim.Stream) {
            if (noticeShown) {
                noticeShown = false;
                actionsShown = false;
                if (IReplayNotices* n = Notices()) n->CloseReplayNotice();
            }
            return -1;
        }
        // Unpaced, the clock jumps to the next record: every step plays a batch.
        if (sim.unpaced && sim.index < sim.Count)
            sim.Ticks = std::max<double>(sim.Ticks, sim.Records[static_cast<size_t>(sim.index)].Header.Ticks);
        // Takes up to 256 records whose time is at or before the clock.
        while (sim.index < sim.Count && batch.size() < kReplayBatch &&
               sim.Records[static_cast<size_t>(sim.index)].Header.Ticks <= sim.Ticks) {
            const TWorkLogIndexEntry& e = sim.Records[static_cast<size_t>(sim.index++)];
            // A record with a negative or over-long length is skipped, but the index still moves
            // past it.
            if (e.Header.unzipLen < 0 || e.Header.unzipLen > kWorkLogMaxReplayLen) continue;
            try {
                batch.push_back({e.Header.wlType, e.Header.unzipLen, ReadRecordBody(*sim.Stream, e)});
            } catch (const std::exception& ex) {
                QM_REPORT(std::string("Simulator format error: ") + ex.what());
            }
        }
        const int64_t now = ticks_.NowMs();
        // Real elapsed time scaled by speed: 100 ms at speed 2 advances the recording clock 200
        // ms.
        sim.Ticks += static_cast<double>(now - sim.LastTisk) * sim.speed;
        sim.LastTisk = now;
        finished = sim.index >= sim.Count;
        reached = sim.index;
        speed = sim.speed;
        progress =
            sim.Count < 2 ? 0.0 : static_cast<double>(sim.index) / static_cast<double>(sim.Count - 1) * 100.0;
        if (!finished && sim.unpaced) {
            wait = 0;
        } else if (!finished) {
            const double ahead = sim.Records[static_cast<size_t>(sim.index)].Header.Ticks - sim.Ticks;
            // The gap to the next record in recording time, divided by speed and rounded up, at
            // least 1 ms. Example: next record at 1000, clock at 900, speed 2 gives 50 ms.
            wait = ahead <= 0 ? 0 : std::max<int64_t>(1, static_cast<int64_t>(std::ceil(ahead / speed)));
        }
    }
    // Decompressed and handed over outside the lock: a handler may take its time.
    if (IWorkLogReplayTarget* target = target_.load()) {
        for (const TQueuedReplayRecord& r : batch) {
            try {
                const std::vector<uint8_t> data = DecompressRecordData(r.Body, r.UnzipLen);
                DispatchReplayedRecord(r.Type, data, *target);
            } catch (const std::exception& e) {
                QM_REPORT(std::string("Simulator format error: ") + e.what());
            }
        }
    }
    {
        TrackedLock lk(simCs_, kReplayLockId);
        // Skipped when another file was chosen, or when a seek meanwhile moved the index back
        // below what was dispatched.
        if (sim.Generation == playing && sim.index >= reached)
            sim.handedOver = std::max(sim.handedOver, reached);
    }
    if (IReplayNotices* n = Notices()) {
        if (!finished) {
            n->ShowReplayNotice("Симуляция", fmt::format("Выполняется {:.1f}%, x{:.1f}", progress, speed),
                                "simul.png", 30);
            noticeShown = true;
            // The actions are installed once per playback; going idle or loading a file clears the
            // flag.
            if (!actionsShown) {
                actionsShown = true;
                n->SetReplayActions({
                    {"Медленнее",
                     [this] {
                         TrackedLock lk(simCs_, kReplayLockId);
                         // Slower stops at 0.5 and Faster stops at 50.
                         sim.speed = std::max(0.5, sim.speed - 0.5);
                     }},
                    {"Быстрее",
                     [this] {
                         TrackedLock lk(simCs_, kReplayLockId);
                         sim.speed = std::min(50.0, sim.speed + 0.5);
                     }},
                    {"Отменить", [this] { SelectSimulatorFile({}); }},
                });
            }
        } else if (!finishNoticeShown) {
            finishNoticeShown = true;
            n->ShowReplayNotice("Симуляция", "Симуляция завершена", "simul.png", 30);
            noticeShown = true;
        }
    }
    // Long waits are capped, so a change of speed or a seek takes effect within 250 ms.
    return std::min(wait, kReplayMaxSleepMs);
}

}  // namespace qm
