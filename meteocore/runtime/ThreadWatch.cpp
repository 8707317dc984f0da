// The watched-thread registry with per-thread and process-wide processor load, and its sampler thread.
#include "meteocore/runtime/ThreadWatch.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "meteocore/runtime/Log.h"
#include "meteocore/runtime/ProcessFlags.h"
#include "meteocore/runtime/SimpleThread.h"

namespace qm {
namespace {

// Pairs a registered thread name with its display caption; both views point into string literals,
// so the table needs no storage of its own.
struct Caption {
    std::string_view name, caption;
};

// Looked up by exact, case-sensitive match on the registered name; a name not listed here gets an
// empty caption.
constexpr Caption kCaptions[] = {
    {"TWorkLogger.WorkLogWriter", "Протоколирование"},
    {"TWorkLogger.ThreadWatch", "Самодиагностика"},
    {"TWorkLogger.SimulatorThread", "Симулятор"},
    {"Main process thread", "Интерфейс ПО"},
    {"TOscillController", "Спектроанализ"},
    {"TSoundController", "Воспр. звука"},
    {"TWGS84EGMCorrector", "Корректор EGM"},
    {"TTunerControl", "Приемник УКВ"},
    {"TFlyArchiveClass", "Архивирование"},
    {"TPSUControl", "Контроллер БП"},
    {"TDataDecoderLinein", "Декодер ТМ"},
};

// Steady-clock milliseconds as a double; the epoch is arbitrary, so only the difference between
// two readings means anything, and that difference is all TCpuLoad uses.
double SteadyNowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The registry that CreateWT reads; while it is null, new threads are registered nowhere.
std::atomic<TThreadWatchArray*> processRegistry{nullptr};

}  // namespace

// Worked example: after a first call with cpuMs 1000 and nowMs 5000, a call with cpuMs 1500, nowMs
// 7000 and divisor 4 gives 500 * 100 / 2000 / 4 = 6.25; a call at nowMs 5800 would instead return
// the cached value and keep the old baseline.
double TCpuLoad::Update(double cpuMs, double nowMs, double divisor) {
    if (!started_) {
        started_ = true;
        lastCpuMs_ = cpuMs;
        lastNowMs_ = nowMs;
        cached_ = 0;
        return 0;
    }
    const double elapsed = nowMs - lastNowMs_;
    // A short interval gives a noisy ratio, so the baseline is kept until at least a second has
    // passed.
    if (elapsed < 1000.0) return cached_;
    // A divisor below 1, including 0, counts as 1, so there is no division by zero; the clamp
    // absorbs processor time that moves backwards or overshoots.
    const double load = (cpuMs - lastCpuMs_) * 100.0 / elapsed / std::max(divisor, 1.0);
    cached_ = std::clamp(load, 0.0, 100.0);
    lastCpuMs_ = cpuMs;
    lastNowMs_ = nowMs;
    return cached_;
}

std::string FriendlyThreadCaption(std::string_view name) {
    for (const Caption& c : kCaptions)
        if (c.name == name) return std::string(c.caption);
    return {};
}

std::optional<double> ThreadCpuTimeMs(uint64_t tid) {
    // Only threads of this process are readable here; a thread that has exited has no task
    // directory, so the open fails and the result is empty.
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    if (!in) return std::nullopt;
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name in parentheses may hold blanks and parentheses: the fields start after the last ')'.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    std::string skip;
    // The fields after the name begin with field 3; skipping eleven tokens (fields 3 to 13) makes
    // the next two reads utime and stime, fields 14 and 15, both in clock ticks.
    for (int i = 3; i < 14; ++i) fields >> skip;  // state .. cmajflt
    unsigned long long utime = 0, stime = 0;
    if (!(fields >> utime >> stime)) return std::nullopt;
    // Ticks become milliseconds: 250 ticks at 100 per second give 2500 ms; 100 per second is
    // assumed when sysconf reports no value.
    const long ticks = sysconf(_SC_CLK_TCK);
    return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(ticks > 0 ? ticks : 100);
}

double ProcessCpuTimeMs() {
    timespec ts{};
    // Returns 0 ms when the process clock cannot be read.
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0) return 0;
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

int ProcessorCount() {
    // At least 1, so the result can serve as a divisor even when sysconf fails.
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

// The default sources read /proc, the steady clock and the process clock; the other constructor
// lets tests drive time and processor time directly.
TThreadWatchArray::TThreadWatchArray() : TThreadWatchArray(ThreadCpuTimeMs, SteadyNowMs, ProcessCpuTimeMs) {}

TThreadWatchArray::TThreadWatchArray(CpuTimeSource cpuTime, ClockMs clock,
                                     std::function<double()> processCpuTime)
    : cpuTime_(std::move(cpuTime)), clock_(std::move(clock)), processCpuTime_(std::move(processCpuTime)) {}

// A handle already present is left as it is, so registering a thread twice keeps its load history
// and its first name.
void TThreadWatchArray::BeginWathThread(uint64_t Handle, std::string_view Name) {
    TrackedLock lk(CS, kThreadWatchLockId);
    for (const auto& e : Elements)
        if (e.Handle == Handle) return;
    // Grows by a third plus 3, as the registry always has.
    if (Elements.size() == Elements.capacity()) Elements.reserve(Elements.size() + Elements.size() / 3 + 3);
    TThreadWatchStruct e;
    e.Description = Name;
    // The caption is looked up once here, so Snapshot and the display need no lookup of their own.
    e.FriendlyName = FriendlyThreadCaption(Name);
    e.Handle = Handle;
    Elements.push_back(std::move(e));
}

void TThreadWatchArray::EndWathThread(uint64_t Handle) {
    TrackedLock lk(CS, kThreadWatchLockId);
    // An unknown handle erases nothing.
    std::erase_if(Elements, [Handle](const TThreadWatchStruct& e) { return e.Handle == Handle; });
}

int TThreadWatchArray::Count() {
    TrackedLock lk(CS, kThreadWatchLockId);
    return static_cast<int>(Elements.size());
}

// Returned by value under the lock, so the caller can read the histories after the lock is
// released while the sampler keeps updating.
std::vector<TThreadWatchStruct> TThreadWatchArray::Snapshot() {
    TrackedLock lk(CS, kThreadWatchLockId);
    return Elements;
}

void TThreadWatchArray::SampleLoads() {
    // The outside callback runs before the registry lock is taken, so it never nests inside it.
    std::function<double()> spectrumLoad;
    {
        TrackedLock lk(CS, kThreadWatchLockId);
        // Copied so the callback can run with the lock released.
        spectrumLoad = spectrumLoad_;
    }
    const double spectrum = spectrumLoad ? spectrumLoad() : 0.0;
    TrackedLock lk(CS, kThreadWatchLockId);
    // One clock reading serves every thread and the process load of this pass, so all loads of a
    // pass end at the same moment.
    const double now = clock_();
    for (auto& e : Elements) {
        // A thread whose times cannot be read (gone, or no /proc) shows 0.
        const std::optional<double> cpu = cpuTime_(e.Handle);
        // Each element's TCpuLoad keeps its own baseline, so a newly registered thread shows 0 on
        // its first pass.
        double load = cpu ? e.cpuload.Update(*cpu, now) : 0.0;
        // Added only when a callback is set: 30 plus 85 is capped at 100.
        if (e.Description == "TOscillController" && spectrumLoad) load = std::min(100.0, load + spectrum);
        // Inserting at the front shifts the whole history, up to 1023 values per thread on every
        // pass.
        e.ProcLoadHist.insert(e.ProcLoadHist.begin(), load);
        // When the history reaches 1024 values, the oldest, at the back, is dropped, which keeps
        // it at 1023.
        if (e.ProcLoadHist.size() > kLoadHistoryLength) e.ProcLoadHist.pop_back();
        e.ProcLoadHistL = static_cast<int>(e.ProcLoadHist.size());
    }
    // Processor time of all threads divided by the number of online processors, so a fully busy
    // four-processor machine reads 100, not 400.
    processLoad_.Update(processCpuTime_(), now, ProcessorCount());
}

double TThreadWatchArray::ProcessLoad() {
    TrackedLock lk(CS, kThreadWatchLockId);
    return processLoad_.Last();
}

void TThreadWatchArray::SetSpectrumCallbackLoad(std::function<double()> load) {
    TrackedLock lk(CS, kThreadWatchLockId);
    spectrumLoad_ = std::move(load);
}

// Atomic, so CreateWT can read it without taking the registry lock.
void SetThreadWatchRegistry(TThreadWatchArray* registry) {
    processRegistry.store(registry);
}
TThreadWatchArray* GetThreadWatchRegistry() {
    return processRegistry.load();
}

TThreadWatchSampler::TThreadWatchSampler(TThreadWatchArray& registry, std::chrono::milliseconds period)
    : registry_(registry), period_(period) {}

TThreadWatchSampler::~TThreadWatchSampler() {
    Stop();
}

void TThreadWatchSampler::Start() {
    // A second Start does nothing while the thread object exists, even after the worker has ended.
    if (thread_) return;
    thread_ = TSimpleThread::CreateWT(
        [this](std::atomic<bool>& running) -> uint32_t {
            // The CreateWT worker contract: the worker sets the flag on entry and Terminate clears
            // it.
            running = true;
            // Called on the worker thread, so it yields this worker's own TSimpleThread, whose
            // WaitFor reacts to Stop.
            TSimpleThread* self = TSimpleThread::Current();
            while (running && !AppTerminating) {
                FlushWorkLog();
                registry_.SampleLoads();
                ++passes_;
                // WaitFor returns false on a stop request or AppTerminating, which ends the loop
                // without waiting out the rest of the period.
                if (!self->WaitFor(period_)) break;
            }
            return 0;
        },
        "TWorkLogger.ThreadWatch");
}

void TThreadWatchSampler::Stop() {
    // Destroying the thread object requests a stop and joins, so Stop returns only after the
    // worker has left its loop; a second Stop finds null and does nothing.
    thread_.reset();
}

bool TThreadWatchSampler::Running() const {
    // False before Start, after Stop, and once the callable has returned.
    return thread_ && !thread_->Finished();
}

}  // namespace qm
