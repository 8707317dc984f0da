// TMeteoDataRecords: life cycle, locks, profile operations, searches, times and named attributes.
#include "meteocore/sounding/records/MeteoDataRecords.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>

#include "meteocore/base/Utf16.h"
#include "meteocore/config/Options.h"
#include "meteocore/runtime/Log.h"
#include "meteocore/sounding/math/MathConstants.h"
#include "meteocore/sounding/math/Mathematics.h"
#include "meteocore/sounding/records/RecordsLockOrder.h"

namespace qm {

namespace {

// Options whose values old files kept as wide-string attributes.
constexpr std::string_view kOldStringOverrideKeys[] = {"st:spps",     "st:msuid",         "st:vpoint",
                                                       "st:district", "station.synindex", "station.descript"};
// AfterLoadDorExtensionsProcessing treats these three as one group and reports a station change
// only when all three are present.
constexpr std::string_view kOldEcefOverrideKeys[] = {kOptStationEcefX, kOptStationEcefY, kOptStationEcefZ};

// Only the low 32 bits of the steady clock's milliseconds are kept, so the value wraps about every
// 49.7 days.
uint32_t MillisecondTick() {
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Compares bit patterns, so a NaN height equals itself and 0.0 differs from -0.0. With ==, a NaN
// would look changed on every check and keep invalidating the up-count arrays.
bool SameBits(double a, double b) {
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// The zone's offset from UTC in hours at a local date-time (summer time included).
double ZoneOffsetHours(TDateTime local) {
    std::time_t tt = 0;
    // If the local date-time cannot be converted, the zone offset is taken at the current time
    // instead.
    try {
        tt = std::chrono::system_clock::to_time_t(LocalToSystemTime(local));
    } catch (const std::exception&) {
        tt = std::time(nullptr);
    }
    std::tm t{};
    if (localtime_r(&tt, &t) == nullptr) return 0.0;
    // tm_gmtoff is in seconds east of UTC. For example, 10800 gives 3.0 hours. If localtime_r
    // fails, the offset is 0.
    return static_cast<double>(t.tm_gmtoff) / 3600.0;
}

// A numeric attribute whose size matches its type, as a double.
bool AttNumber(const TMeteoDataRecordsAttribute& a, double& out, bool roundDouble, int64_t* asInt) {
    // Returns false for a missing match or an unknown type, so each caller falls back to its
    // default. The value goes to out, and also to asInt when that is given.
    const auto size = a.Data.size();
    const uint8_t* d = a.Data.data();
    // Copies the bytes into a value of the argument's type, so an unaligned buffer is read
    // correctly.
    auto load = [d](auto v) {
        std::memcpy(&v, d, sizeof(v));
        return v;
    };
    int64_t i = 0;
    // Each integer type is accepted only when the byte count matches its size exactly. A 3-byte
    // udtUint32 is rejected, not padded.
    switch (a.DataType) {
        case udtUint8:
            if (size != 1) return false;
            i = load(uint8_t{});
            break;
        case udtUint16:
            if (size != 2) return false;
            i = load(uint16_t{});
            break;
        case udtUint32:
            if (size != 4) return false;
            i = load(uint32_t{});
            break;
        case udtInt16:
            if (size != 2) return false;
            i = load(int16_t{});
            break;
        case udtInt32:
            if (size != 4) return false;
            i = load(int32_t{});
            break;
        case udtInt64:
            if (size != 8) return false;
            i = load(int64_t{});
            break;
        case udtDouble: {
            if (size != 8) return false;
            const double v = load(double{});
            out = v;
            if (asInt != nullptr) {
                // With roundDouble, the default rounding mode turns 2.5 into 2 and 3.7 into 4.
                // Without it, the cast truncates 3.7 to 3. A NaN fails the range check below.
                const double r = roundDouble ? std::nearbyint(v) : v;
                // A Double outside the 64-bit range has no integer value.
                if (!(r >= -9.2e18 && r <= 9.2e18)) return false;
                *asInt = static_cast<int64_t>(r);
            }
            return true;
        }
        default:
            return false;
    }
    // Every accepted integer type also comes back as a double. A uint32 value converts exactly.
    out = static_cast<double>(i);
    if (asInt != nullptr) *asInt = i;
    return true;
}

void SetOverride(TDORExtensionS& ext, std::string_view name, TDynOptType type, std::vector<uint8_t> data) {
    // The key is converted by DorExtensionName, the same conversion GetOptionalDOREAsDouble and
    // GetOptionalDOREAsString use when they look a name up.
    const std::string key = DorExtensionName(name);
    for (TDORExtension& e : ext.Items) {
        if (e.Name == key) {
            e.optType = type;
            e.optData = std::move(data);
            return;
        }
    }
    TDORExtension e;
    e.optType = type;
    e.optData = std::move(data);
    e.Name = key;
    ext.Items.push_back(std::move(e));
}

}  // namespace

// Holds the attribute lock for a scope.
class TMeteoDataRecords::AttsGuard {
  public:
    // AttsLock and AttsUnlock do nothing before Init, so a guard on an uninitialised object takes
    // no lock.
    explicit AttsGuard(TMeteoDataRecords& m) : m_(m) { m_.AttsLock(); }
    ~AttsGuard() { m_.AttsUnlock(); }
    AttsGuard(const AttsGuard&) = delete;
    AttsGuard& operator=(const AttsGuard&) = delete;

  private:
    TMeteoDataRecords& m_;
};

// A function-local static, built once on first use and shared by every object constructed with a
// null environment.
const TMeteoRecordsEnv& StandaloneRecordsEnv() {
    static const TMeteoRecordsEnv standalone;
    return standalone;
}

// The constructor does not call Init. iscsinit stays false until Init runs, so Lock, Unlock and
// AttsLock do nothing until then.
TMeteoDataRecords::TMeteoDataRecords(const TMeteoRecordsEnv* env)
    : env_(env != nullptr ? env : &StandaloneRecordsEnv()) {
    FStation = ZeroRecord<zpUniPStationRec>();
    FProbe = ZeroRecord<TProbeParams>();
    Tropopauses.fill(ZeroRecord<TTropopauseRec>());
    // Each significant-point list is keyed to this object, so its lock takes part in the same
    // lock-order checks.
    for (TSpecPointsRecords& l : SpecPoints) l.SetLockOrderKey(this);
}

TMeteoDataRecords::~TMeteoDataRecords() {
    if (iscsinit()) {
        // Finalize runs only after Init. Its exceptions are reported rather than let out of the
        // destructor.
        try {
            Finalize();
        } catch (const std::exception& e) {
            QM_REPORT(std::string("TMeteoDataRecords finalize: ") + e.what());
        }
    }
}

TOptions* TMeteoDataRecords::options() const {
    return env_->Options;
}

// Uses the environment's clock when one is given, otherwise the local system time.
TDateTime TMeteoDataRecords::now() const {
    return env_->Clock != nullptr ? env_->Clock->nowLocal() : NowLocal();
}

// ---- life cycle ----

void TMeteoDataRecords::Init() {
    UpCntCache = 0;
    UpCntCacheForCount = -1;
    Data.clear();
    Data.shrink_to_fit();
    MinHeight = MaxHeight = NextHeight = CurrentHeight = 0;
    PrevIndex = 0;
    FStation = ZeroRecord<zpUniPStationRec>();
    FProbe = ZeroRecord<TProbeParams>();
    FCollectStartTime = FCollectStopTime = 0;
    FStartTunerFreq = 0;
    hp100_Height_cache = hp500_Height_cache = 0;
    hp100_Height_cachecnt = hp500_Height_cachecnt = -1;
    Overcast.clear();
    wind1km_iscalc = StormFinded = false;
    wind1km_value = wind1km_angle = 0;
    for (TSpecPointsRecords& l : SpecPoints) l.initialize();
    SomeSessionDatas = 0;
    ClearTropopauses();
    Attributes.Clear();
    FileName.clear();
    FArchiveAttD = 0;
    FNeedStartCorrection = false;
    DORoptExtensions.Items.clear();
    MidWindCalc = TMidWindCalculator{};
    ModifyID.store(0);
    FirstHalfCompleted = false;
    time2_specshift = 0;
    HeightsChanged(0);
    // The flag is set only after the fields are reset, so the Zero and AfterMove calls that follow
    // take the real locks.
    iscsinit_.store(true, std::memory_order_release);
    Zero(true, false);
    // With an empty profile, Count() - 1 is -1, so the tropopause search has no samples to use.
    AfterMove();
}

void TMeteoDataRecords::Finalize() {
    Zero(true, false);
    // Zero runs while the object still counts as initialised. After the flag is cleared, later
    // Lock calls become no-ops.
    iscsinit_.store(false, std::memory_order_release);
    Attributes.Clear();
}

// With uselocks false, the caller must already hold the profile lock; zeroLocked assumes it is
// held.
void TMeteoDataRecords::Zero(bool uselocks, bool ResetAttributes) {
    TMeteoDataRecordsLock lock(*this, uselocks);
    zeroLocked(ResetAttributes);
}

void TMeteoDataRecords::zeroLocked(bool ResetAttributes) {
    Data.clear();
    Data.shrink_to_fit();
    UpCntCache = 0;
    UpCntCacheForCount = -1;
    HeightsChanged(0);
    MinHeight = MaxHeight = NextHeight = CurrentHeight = 0;
    PrevIndex = 0;
    // An empty profile must search again rather than return a cached 0 for its count of 0.
    hp100_Height_cache = hp500_Height_cache = 0;
    hp100_Height_cachecnt = hp500_Height_cachecnt = -1;
    wind1km_iscalc = false;
    StormFinded = false;
    DORoptExtensions.Items.clear();
    // Overrides are detached only for an object with an owner.
    if (owner_ != nullptr && env_->Overrides != nullptr) env_->Overrides->Detach();
    Overcast.clear();
    ClearTropopauses();
    for (int id = 0; id < kSpecPointListCount; ++id) clearList(id, false);
    // The attribute lock is taken while the profile lock is held, in the same outer-then-inner
    // order as elsewhere.
    if (ResetAttributes) {
        AttsGuard atts(*this);
        Attributes.Clear();
    }
    // Incremented rather than reset, so an observer holding an earlier value sees that the content
    // changed.
    ModifyID.fetch_add(1);
}

// ---- locks ----

void TMeteoDataRecords::Lock() {
    if (!iscsinit()) return;
    // The lock-order record is entered before the section and left after it, the reverse of
    // Unlock.
    TRecordsLockOrder::OuterEnter(this);
    TrackedEnter(cs, kMeteoDataRecordsLockId);
}

void TMeteoDataRecords::Unlock() {
    if (!iscsinit()) return;
    TrackedLeave(cs, kMeteoDataRecordsLockId);
    TRecordsLockOrder::OuterLeave(this);
}

// Before Init there is no lock to take, so the attempt counts as a success.
bool TMeteoDataRecords::LockTry() {
    if (!iscsinit()) return true;
    TRecordsLockOrder::OuterEnter(this);
    if (TrackedTryEnter(cs, kMeteoDataRecordsLockId)) return true;
    // A failed attempt undoes its lock-order record, so it leaves no trace.
    TRecordsLockOrder::OuterLeave(this);
    return false;
}

// The mutex is taken before the order record is entered, and AttsUnlock releases them in the
// reverse order.
void TMeteoDataRecords::AttsLock() {
    if (!iscsinit()) return;
    AttsCS.lock();
    TRecordsLockOrder::InnerEnter(this);
}

void TMeteoDataRecords::AttsUnlock() {
    if (!iscsinit()) return;
    TRecordsLockOrder::InnerLeave(this);
    AttsCS.unlock();
}

// ---- profile ----

int32_t TMeteoDataRecords::AddElem() {
    TMeteoDataRecordsLock lock(*this);
    // CheckCount: the array grows by a third plus 50 samples when full.
    const size_t n = Data.size();
    // Capacity grows from 0 to 50, and from 150 to 150 + 50 + 50 = 250. It is raised only when
    // full, so one reserve covers many appends.
    if (n == Data.capacity()) Data.reserve(n + n / 3 + 50);
    Data.push_back(ZeroRecord<zpUniPacket>());
    ModifyID.fetch_add(1);
    return Count() - 1;
}

int32_t TMeteoDataRecords::AddElemData(const zpUniPacket& packet) {
    // The lock spans both the append and the copy, so no other thread can read the new slot while
    // it is still zeroed.
    TMeteoDataRecordsLock lock(*this);
    const int32_t i = AddElem();
    Data[static_cast<size_t>(i)] = packet;
    return i;
}

// An index outside [0, Count) is ignored.
void TMeteoDataRecords::DelElem(int32_t index) {
    TMeteoDataRecordsLock lock(*this);
    if (index < 0 || index >= Count()) return;
    Data.erase(Data.begin() + index);
    // Later samples move down one place, so cached up-count data from index onward no longer
    // matches.
    HeightsChanged(index);
    ModifyID.fetch_add(1);
}

// Returns a copy, or a zeroed packet when the profile is empty.
zpUniPacket TMeteoDataRecords::pLastRecord() {
    TMeteoDataRecordsLock lock(*this);
    return Data.empty() ? ZeroRecord<zpUniPacket>() : Data.back();
}

void TMeteoDataRecords::CopyTo(TMeteoDataRecords& MDR, bool uselocks) {
    if (&MDR == this) return;
    // Both profile locks in address order, then both attribute locks, so opposite copies cannot deadlock.
    TMeteoDataRecords* first = std::less<>()(this, &MDR) ? this : &MDR;
    // std::less<> gives a total order on pointers even for unrelated objects. Two threads copying
    // in opposite directions therefore lock in the same order.
    TMeteoDataRecords* second = first == this ? &MDR : this;
    TMeteoDataRecordsLock l1(*first, uselocks);
    TMeteoDataRecordsLock l2(*second, uselocks);
    {
        // The attribute locks are taken inside both profile locks, matching the outer-then-inner
        // order used elsewhere.
        if (uselocks) {
            first->AttsLock();
            second->AttsLock();
        }
        MDR.UpCntCache = UpCntCache;
        MDR.UpCntCacheForCount = UpCntCacheForCount;
        MDR.Data = Data;
        MDR.MinHeight = MinHeight;
        MDR.MaxHeight = MaxHeight;
        MDR.NextHeight = NextHeight;
        MDR.CurrentHeight = CurrentHeight;
        MDR.PrevIndex = PrevIndex;
        MDR.FStation = FStation;
        MDR.FProbe = FProbe;
        MDR.FCollectStartTime = FCollectStartTime;
        MDR.FCollectStopTime = FCollectStopTime;
        MDR.FStartTunerFreq = FStartTunerFreq;
        MDR.hp100_Height_cache = hp100_Height_cache;
        MDR.hp100_Height_cachecnt = hp100_Height_cachecnt;
        MDR.hp500_Height_cache = hp500_Height_cache;
        MDR.hp500_Height_cachecnt = hp500_Height_cachecnt;
        MDR.Overcast = Overcast;
        MDR.wind1km_iscalc = wind1km_iscalc;
        MDR.StormFinded = StormFinded;
        MDR.wind1km_value = wind1km_value;
        MDR.wind1km_angle = wind1km_angle;
        for (int id = 0; id < kSpecPointListCount; ++id) {
            TSpecPointsRecords& src = SpecPoints[static_cast<size_t>(id)];
            TSpecPointsRecords& dst = MDR.SpecPoints[static_cast<size_t>(id)];
            src.CopyTo(dst);
            dst.Allow100hpComplete = src.Allow100hpComplete;
            dst.WPIIndex = src.WPIIndex;
            dst.LEWPIIndex = src.LEWPIIndex;
            dst.ChangeIndex = src.ChangeIndex;
            dst.LATpi = src.LATpi;
            dst.HighHumiIndex = src.HighHumiIndex;
        }
        MDR.SomeSessionDatas = SomeSessionDatas;
        MDR.Tropopauses = Tropopauses;
        MDR.TropopausesCount = TropopausesCount;
        MDR.Attributes = Attributes;
        MDR.FileName = FileName;
        MDR.FArchiveAttD = FArchiveAttD;
        MDR.FNeedStartCorrection = FNeedStartCorrection;
        MDR.DORoptExtensions = DORoptExtensions;
        MDR.MidWindCalc = MidWindCalc;
        // The destination's counter is incremented rather than copied, so its observers see a
        // change even if the source's value matched theirs.
        MDR.ModifyID.fetch_add(1);
        MDR.FirstHalfCompleted = FirstHalfCompleted;
        MDR.time2_specshift = time2_specshift;
        // The destination's own up-count arrays are not copied. This call discards them and the
        // copied count cache, so the up count is recomputed for the new data.
        MDR.HeightsChanged(0);
        if (uselocks) {
            second->AttsUnlock();
            first->AttsUnlock();
        }
    }
    // Runs after the attribute locks are released but while both profile locks are still held,
    // since l1 and l2 live to the end of the function.
    MDR.AfterMove();
}

void TMeteoDataRecords::AfterMove() {
    RefindTropopauses(Count() - 1);
}

// Every height change must come here. Otherwise the up-count arrays and the tropopause memo keep
// results for old heights.
void TMeteoDataRecords::HeightsChanged(int32_t fromIndex) {
    if (FinderWorkState != nullptr) FinderWorkState->SamplesChanged(fromIndex);
    // A negative fromIndex counts as 0. With fromIndex 5 and 20 entries, positions 0 to 4 are kept
    // and the rest are rebuilt by extendUpCount.
    const auto keep = static_cast<size_t>(std::max<int32_t>(fromIndex, 0));
    if (upH_.size() > keep) {
        upH_.resize(keep);
        upPrevGE_.resize(keep);
        upFirstStart_.resize(keep);
    }
    UpCntCacheForCount = -1;
    // The tropopause memo is dropped only if it used a sample at or after fromIndex.
    if (fromIndex <= TropopauseMemo.UsedUpTo) TropopauseMemo = TTropopauseSearchMemo{};
}

void TMeteoDataRecords::ClearTropopauses() {
    TMeteoDataRecordsLock lock(*this);
    Tropopauses.fill(ZeroRecord<TTropopauseRec>());
    TropopausesCount = 0;
    TropopauseMemo = TTropopauseSearchMemo{};
}

// The ascending part ends where the sonde starts its final descent. Scanning i from min(10, Count-1)
// to Count-2, the first i whose HeightCorrected is at least option startup_minupheight and higher
// than sample i+1, such that no later sample up to Count-2 is higher than sample i+1, gives i+1;
// without one the result is Count-1 (0 for an empty profile).
//
// Candidates k = i+1 <= Count-2 are exactly the positions of the "previous higher-or-equal" chain
// from Count-2, so keeping for each position its nearest earlier position at least as high and the
// first position of its chain that can start the descent answers the scan in constant time per
// appended sample.
int32_t TMeteoDataRecords::GetUpCount(bool UseLocks) {
    // The cache is keyed by Count alone. A height change that keeps the count is caught only
    // through HeightsChanged or the recheck in computeUpCount.
    TMeteoDataRecordsLock lock(*this, UseLocks);
    const int32_t n = Count();
    if (UpCntCacheForCount == n) return UpCntCache;
    const int32_t r = computeUpCount(n);
    UpCntCache = r;
    UpCntCacheForCount = n;
    return r;
}

// Example: n = 11 gives a scan from min(10, 10) = 10 to 9, which is empty, so the result is 10.
int32_t TMeteoDataRecords::computeUpCount(int32_t n) {
    // Up to 11 samples the scan range is empty.
    if (n <= 11) return std::max(n - 1, 0);
    TOptions* opts = options();
    const double minUp = opts != nullptr ? opts->getflo(kOptStartupMinUpHeight) : 0.0;
    // Whether a position can start depends on the option, so a new value rebuilds every position.
    if (!SameBits(minUp, upMinUp_)) {
        HeightsChanged(0);
        upMinUp_ = minUp;
    }
    const int32_t m = n - 2;
    // If the profile shrank, entries beyond the last candidate position m are dropped.
    if (upH_.size() > static_cast<size_t>(m) + 1) HeightsChanged(m + 1);
    // Recent samples are still being corrected by the collector: re-check their heights.
    const size_t done = upH_.size();
    // Only the last kUpCountRecheckWindow positions are compared. Code that changes an older
    // height must call HeightsChanged itself.
    const size_t from = done > static_cast<size_t>(kUpCountRecheckWindow) ? done - kUpCountRecheckWindow : 0;
    for (size_t i = from; i < done; ++i) {
        if (!SameBits(upH_[i], Data[i].HeightCorrected)) {
            HeightsChanged(static_cast<int32_t>(i));
            break;
        }
    }
    extendUpCount(m, minUp);
    // -1 means no position on the chain from m can start the descent, so the whole profile counts
    // as ascending.
    const int32_t k = upFirstStart_[static_cast<size_t>(m)];
    return k >= 0 ? k : n - 1;
}

void TMeteoDataRecords::extendUpCount(int32_t lastPosition, double minUp) {
    for (auto j = static_cast<int32_t>(upH_.size()); j <= lastPosition; ++j) {
        const double h = Data[static_cast<size_t>(j)].HeightCorrected;
        // Walks back along the previous-higher-or-equal links, skipping lower positions. Each
        // position is skipped at most once over all appends, so the cost per sample is constant on
        // average.
        int32_t p = j - 1;
        while (p >= 0 && upH_[static_cast<size_t>(p)] < h) p = upPrevGE_[static_cast<size_t>(p)];
        const double before = j > 0 ? upH_[static_cast<size_t>(j) - 1] : 0.0;
        // j >= 11 matches the scan's i = j - 1 >= 10. The sample before j must reach the option's
        // height and be strictly higher than j.
        const bool canStart = j >= 11 && before >= minUp && before > h;
        const int32_t inherited = p >= 0 ? upFirstStart_[static_cast<size_t>(p)] : -1;
        upH_.push_back(h);
        upPrevGE_.push_back(p);
        // An earlier start on the chain wins. Example with option 0 and heights 100, 90, 95, 80 at
        // positions 10 to 13: the chain from 13 is 13, 12, 10. Position 12 cannot start (90 is not
        // above 95), but 13 can (95 is above 80), so the result is 13.
        upFirstStart_.push_back(inherited >= 0 ? inherited : (canStart ? j : -1));
    }
}

// A drop sonde uses the descending count; every other flight type uses the ascending one.
int32_t TMeteoDataRecords::GetUpDownCount(bool UseLocks) {
    TOptions* opts = options();
    const bool drop = opts != nullptr && opts->getint(kOptFlyType) == sftDropSonde;
    if (drop) {
        TMeteoDataRecordsLock lock(*this, UseLocks);
        return GetDownCount();
    }
    return GetUpCount(UseLocks);
}

int32_t TMeteoDataRecords::GetCollectingUpCount(bool UseLocks) {
    int32_t up = GetUpCount(UseLocks);
    if (owner_ != nullptr) {
        const TDataCollectorState st = owner_->CollectorState();
        // While flying or falling, the last samples still inside the smoothing window are left
        // out. The result never goes below 0.
        if (st == dcsFly || st == dcsFalling) up -= owner_->SmoothingWindowLag();
    }
    return std::max(up, 0);
}

void TMeteoDataRecords::DewPointsRecalc(int32_t FromIndex, int32_t count, bool uselocks) {
    TMeteoDataRecordsLock lock(*this, uselocks);
    TOptions* opts = options();
    const int64_t type = opts != nullptr ? DewPointType(*opts) : kDewPointTypeDefault;
    // The bounds are computed in 64 bits, so FromIndex + count cannot overflow. For example,
    // FromIndex -5 with count 10 covers indexes 0 to 4.
    const int64_t from = std::max<int64_t>(FromIndex, 0);
    const int64_t to = std::min<int64_t>(Count(), static_cast<int64_t>(FromIndex) + count);
    for (int64_t i = from; i < to; ++i) {
        zpUniPacket& p = Data[static_cast<size_t>(i)];
        p.DewPoint = DewPoint(p.filtTEMPgrad_radc, p.filtHUMpers, type);
    }
    // The counter is bumped even when the range was empty.
    ModifyID.fetch_add(1);
}

void TMeteoDataRecords::CorrentTempRadioactive(int32_t index) {
    TMeteoDataRecordsLock lock(*this);
    if (env_->Processor != nullptr) env_->Processor->CorrentTempRadioactive(*this, index);
}

void TMeteoDataRecords::RefindTropopauses(int32_t maxi) {
    TMeteoDataRecordsLock lock(*this);
    if (env_->Processor != nullptr) env_->Processor->RefindTropopauses(*this, maxi);
}

// maxi is not used.
void TMeteoDataRecords::TryFindStorm(int32_t /*maxi*/) {
    TOptions* opts = options();
    if (opts == nullptr || !opts->getBoolean(kOptStormEnabled)) return;
    const double top = opts->getflo(kOptStormTopHeight);
    const double speed = opts->getflo(kOptStormSpeed);
    TMeteoDataRecordsLock lock(*this);
    // The whole ascending part is scanned whatever maxi says.
    const int32_t up = GetUpCount(false);
    // This only ever sets StormFinded. It is cleared again only by Init or zeroLocked.
    for (int32_t i = 0; i < up; ++i) {
        zpUniPacket& p = Data[static_cast<size_t>(i)];
        // The scan stops at the first sample not below the top height, a NaN height included.
        if (!(p.HeightTelegram() < top)) break;
        if (p.Vwind >= speed) {
            StormFinded = true;
            break;
        }
    }
}

TMidWindCalculator TMeteoDataRecords::MidWindCalcGet() {
    TMeteoDataRecordsLock lock(*this);
    return MidWindCalc;
}

void TMeteoDataRecords::RecalcAllAfrerFlyComplete() {
    TMeteoDataRecordsLock lock(*this);
    DewPointsRecalc(0, Count(), false);
    ModifyID.fetch_add(1);
}

// Reverses the samples and negates the vertical speed so it matches the new order. The significant
// points and tropopauses are dropped and the tropopauses are searched again.
void TMeteoDataRecords::InverseDropDataAndClearSubDatas() {
    TMeteoDataRecordsLock lock(*this);
    std::reverse(Data.begin(), Data.end());
    for (zpUniPacket& p : Data) p.Vup = -p.Vup;
    for (int id = 0; id < kSpecPointListCount; ++id) DeleteSpecPointsAll(id);
    ClearTropopauses();
    // The order changed under the same Count: drop what was cached for it.
    HeightsChanged(0);
    // HeightsChanged does not touch these caches, and Count is unchanged, so they would otherwise
    // keep their old answers.
    hp100_Height_cachecnt = hp500_Height_cachecnt = -1;
    ModifyID.fetch_add(1);
    RefindTropopauses(Count() - 1);
}

void TMeteoDataRecords::DORoptExtMake() {
    TMeteoDataRecordsLock lock(*this);
    DORoptExtensions.Items.clear();
    if (env_->Overrides != nullptr) env_->Overrides->Make(DORoptExtensions);
}

void TMeteoDataRecords::AfterLoadDorExtensionsProcessing(bool OldSupport) {
    TMeteoDataRecordsLock lock(*this);
    IFlightOptionOverrides* ov = env_->Overrides;
    // The overrides are detached while the extension list is rewritten and attached again
    // afterwards.
    if (ov != nullptr) ov->Detach();
    bool ecefComplete = false;
    if (OldSupport) {
        AttsGuard atts(*this);
        for (const std::string_view key : kOldStringOverrideKeys) {
            const TMeteoDataRecordsAttribute* a = findAtt(key);
            if (a != nullptr && a->DataType == udtWideString)
                SetOverride(DORoptExtensions, key, dotStr, a->Data);
        }
        // Set only if all three coordinates pass the checks. A coordinate added before a missing
        // one stays in the list, but no station change is reported.
        ecefComplete = true;
        for (const std::string_view key : kOldEcefOverrideKeys) {
            const TMeteoDataRecordsAttribute* a = findAtt(key);
            if (a == nullptr || a->DataType != udtDouble || a->Data.size() < 8) {
                ecefComplete = false;
                break;
            }
            // Only the first 8 bytes are kept, even when the attribute holds more.
            SetOverride(DORoptExtensions, key, dotFloat,
                        std::vector<uint8_t>(a->Data.begin(), a->Data.begin() + 8));
        }
    }
    // The overrides are attached again, with or without the old-file conversion.
    if (ov != nullptr) {
        ov->Attach(DORoptExtensions);
        if (ecefComplete) ov->StationEcefChanged();
    }
}

// Clears every list fully. List 2 also has its LEWPIIndex and ChangeIndex reset under that list's
// own lock.
void TMeteoDataRecords::FlyStart() {
    TMeteoDataRecordsLock lock(*this);
    FirstHalfCompleted = false;
    for (int id = 0; id < kSpecPointListCount; ++id) clearList(id, false);
    TSpecPointsRecords& l2 = SpecPoints[2];
    l2.Lock();
    l2.LEWPIIndex = 0;
    l2.ChangeIndex = 0;
    l2.Unlock();
}

void TMeteoDataRecords::AfterLoad(bool uselocks, const TAfterLoadParams& params) {
    TMeteoDataRecordsLock lock(*this, uselocks);
    // A loaded profile takes a time-based counter value instead of an increment.
    ModifyID.store(MillisecondTick());
    IMeteoRecordsProcessor* proc = env_->Processor;
    TOptions* opts = options();
    const bool own = owner_ != nullptr;
    if (own && Count() > 1) {
        // The inversion runs only with an owner, more than one sample, the flag set and the
        // drop-sonde flight type. Afterwards the collector is marked completed.
        if (params.WriteInversedDataFlag && opts != nullptr && opts->getint(kOptFlyType) == sftDropSonde) {
            InverseDropDataAndClearSubDatas();
            if (proc != nullptr) proc->RecalcRadiationCorrections(*this);
            for (int id = 0; id < kSpecPointListCount; ++id) DeleteSpecPointsAll(id);
            owner_->SetCollectorState(dcsCompleted);
        }
        if (DORoptExtensions.Items.empty()) {
            DORoptExtMake();
            AfterLoadDorExtensionsProcessing(true);
        } else {
            AfterLoadDorExtensionsProcessing(false);
        }
    }
    for (zpUniPacket& p : Data) {
        // The north and east components are rebuilt from wind speed and direction for every
        // sample, with the direction offset by kPi7.
        p.Vnorth = std::cos(p.VaRad + kPi7) * p.Vwind;
        p.Veast = std::sin(p.VaRad + kPi7) * p.Vwind;
    }
    const int32_t n = Count();
    DewPointsRecalc(0, n, false);

    // True only when the profile has samples and every raw temperature is exactly 0.
    const bool noRawTemperature = n > 0 && std::all_of(Data.begin(), Data.end(), [](const zpUniPacket& p) {
                                      return p.SRC.valTEMPgrad_src == 0;
                                  });
    if (noRawTemperature) {
        // Files without the uncorrected temperature: take the corrected one and smooth everything again.
        for (zpUniPacket& p : Data) p.SRC.valTEMPgrad_src = p.SRC.valTEMPgrad_radc;
        if (proc != nullptr) proc->SmoothWholeProfile(*this);
    } else {
        // Measures the longest run of zero filtered temperature or zero humidity.
        int32_t runT = 0, runH = 0, longestT = 0, longestH = 0;
        for (const zpUniPacket& p : Data) {
            runT = p.filtTEMPgrad_radc == 0 ? runT + 1 : 0;
            runH = p.filtHUMpers == 0 ? runH + 1 : 0;
            longestT = std::max(longestT, runT);
            longestH = std::max(longestH, runH);
        }
        const int32_t longest = std::max(longestT, longestH);
        // Example: with n = 5 and four zero humidities in a row, longest is 4, which is at least n
        // - 1, so the profile is smoothed again.
        const bool unsmoothed = longest > 10 || (n >= 2 && longest >= n - 1);
        if (unsmoothed && proc != nullptr) proc->SmoothWholeProfile(*this);
    }

    DewPointsRecalc(0, n, false);
    HeightsChanged(0);
    // Heights may have changed during smoothing, so the caches are dropped and the up count is
    // rebuilt before the steps below use it.
    GetUpCount(false);
    TryFindStorm(n - 1);
    if (proc != nullptr) proc->RecalcWindGradients(*this);
    RefindTropopauses(n - 1);
    if (proc != nullptr) proc->RecalcUnwrappedDirections(*this);
    if (own) {
        owner_->ClearFlyJustEnded();
        if (proc != nullptr) {
            // Only lists with fewer than three points are searched again; fuller lists are kept.
            for (int id = 0; id < kSpecPointListCount; ++id)
                if (SpecPoints[static_cast<size_t>(id)].Count() < 3) proc->RefindSpecPoints(*this, id);
            proc->RecalcRadiationCorrections(*this);
            // Layer mean wind is recalculated only for more than 10 samples.
            if (n > 10) proc->RecalcLayerMeanWind(*this);
        }
    }
}

// ---- searches ----

double TMeteoDataRecords::heightOfLevel(double level, double& cache, int32_t& cachecnt) {
    // The result is cached per Count, including -1 when the level is not crossed. Only the
    // ascending part is searched.
    TMeteoDataRecordsLock lock(*this);
    const int32_t n = Count();
    if (cachecnt == n) return cache;
    TOptions* opts = options();
    const bool telegGraphics = opts != nullptr && opts->getBoolean(kOptHeightTelegGraphics);
    const int32_t up = GetUpCount(false);
    double result = -1;
    for (int32_t i = 0; i + 1 < up; ++i) {
        zpUniPacket& a = Data[static_cast<size_t>(i)];
        zpUniPacket& b = Data[static_cast<size_t>(i) + 1];
        const double p0 = a.valPressure;
        const double p1 = b.valPressure;
        // Finds the first pair whose pressure falls through the level, with the upper bound
        // included. A NaN pressure never matches.
        if (p0 > level && p1 <= level) {
            const double h0 = a.HeightForGraph(telegGraphics);
            const double h1 = b.HeightForGraph(telegGraphics);
            // Interpolates linearly in pressure. Example: p0 510, h0 5500, p1 495, h1 5650 and
            // level 500 give 5500 + 150 × 10/15 = 5600.
            result = h0 + (h1 - h0) * (p0 - level) / (p0 - p1);
            break;
        }
    }
    cache = result;
    cachecnt = n;
    return result;
}

double TMeteoDataRecords::CalculateHeightOf500hpa() {
    return heightOfLevel(500.0, hp500_Height_cache, hp500_Height_cachecnt);
}

double TMeteoDataRecords::CalculateHeightOf100hpa() {
    return heightOfLevel(100.0, hp100_Height_cache, hp100_Height_cachecnt);
}

bool TMeteoDataRecords::CalculateCompleteFirstHalfAllowing(bool UseLocks) {
    TMeteoDataRecordsLock lock(*this, UseLocks);
    const int32_t up = GetUpCount(false);
    if (up <= 0) return false;
    TOptions* opts = options();
    const double limit = opts != nullptr ? opts->getflo(kOptFirstHalfCompleteHeight) : 0.0;
    // Uses the last ascending sample. A NaN pressure or option value makes this false.
    if (!(Data[static_cast<size_t>(up) - 1].valPressure < limit)) return false;
    // Each list is locked only while its flag is read.
    for (TSpecPointsRecords& l : SpecPoints) {
        l.Lock();
        const bool allow = l.Allow100hpComplete;
        l.Unlock();
        if (!allow) return false;
    }
    return true;
}

int32_t TMeteoDataRecords::GetRecordIndexByNearestGeoidHeight(double height) {
    TMeteoDataRecordsLock lock(*this);
    int32_t best = -1;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (int32_t i = 0; i < Count(); ++i) {
        const double d = std::fabs(Data[static_cast<size_t>(i)].HeightCorrected - height);
        // A strict < keeps the first of equally near samples. The second clause lets an infinite
        // distance still pick the first such sample. NaN distances are never picked, so the result
        // is -1 when the profile is empty or every distance is NaN.
        if (d < bestDistance || (best < 0 && d == bestDistance)) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

zpUniPacket TMeteoDataRecords::GetRecordByNearestGeoidHeight(double height) {
    TMeteoDataRecordsLock lock(*this);
    const int32_t i = GetRecordIndexByNearestGeoidHeight(height);
    return i < 0 ? ZeroRecord<zpUniPacket>() : Data[static_cast<size_t>(i)];
}

// Kinds 0 to 3 select temperature, humidity, wind speed and direction; any other kind gives 0.
double TMeteoDataRecords::GetSPRDataRecord(const zpUniPacket& packet, int kind) {
    switch (kind) {
        case 0:
            return packet.filtTEMPgrad_radc;
        case 1:
            return packet.filtHUMpers;
        case 2:
            return packet.Vwind;
        case 3:
            return packet.VaPlainGrad;
        default:
            return 0.0;
    }
}

// ---- significant points ----

void TMeteoDataRecords::clearList(int id, bool keepManualAndGround) {
    // An id outside the lists is ignored.
    if (id < 0 || id >= kSpecPointListCount) return;
    TSpecPointsRecords& l = SpecPoints[static_cast<size_t>(id)];
    l.Lock();
    // Keeps manual and ground points. ChangeIndex moves only if something was removed, but the
    // pass note is reset either way.
    if (keepManualAndGround) {
        const auto before = l.Data.size();
        std::erase_if(
            l.Data, [](const TSpecPoint& p) { return p.PointType != sptManual && p.PointType != sptGround; });
        if (l.Data.size() != before) ++l.ChangeIndex;
        l.PassNote.reset();
    } else {
        l.Clear(false);
    }
    l.Unlock();
}

void TMeteoDataRecords::DeleteSpecPointsAll(int id) {
    if (id < 0 || id >= kSpecPointListCount) return;
    TMeteoDataRecordsLock lock(*this);
    clearList(id, false);
    TSpecPointsRecords& l = SpecPoints[static_cast<size_t>(id)];
    l.Lock();
    l.WPIIndex = -1;
    l.HighHumiIndex = -1;
    l.Unlock();
    // Only list 2 also resets SomeSessionDatas.
    if (id == 2) SomeSessionDatas = 0;
}

void TMeteoDataRecords::DeleteSpecPointsAuto(int id) {
    if (id < 0 || id >= kSpecPointListCount) return;
    TMeteoDataRecordsLock lock(*this);
    // Unlike DeleteSpecPointsAll, this keeps manual and ground points.
    clearList(id, true);
    TSpecPointsRecords& l = SpecPoints[static_cast<size_t>(id)];
    l.Lock();
    l.WPIIndex = -1;
    l.HighHumiIndex = -1;
    l.Unlock();
    if (id == 2) SomeSessionDatas = 0;
}

// ---- times ----

TDateTime TMeteoDataRecords::GetCollectStartTime() {
    // A start time of 0 or less counts as unset, so the current time is used.
    return FCollectStartTime > 0 ? FCollectStartTime : now();
}

TDateTime TMeteoDataRecords::GetCollectStopTime() {
    if (FCollectStopTime > 0) return FCollectStopTime;
    // TDateTime counts days, so a flight time of 5400 s adds 5400 / 86400 = 0.0625 days, which is
    // 1.5 h.
    double flytime = 0;
    {
        TMeteoDataRecordsLock lock(*this);
        if (!Data.empty()) flytime = Data.back().SRC.flytime;
    }
    // The profile lock is already released when the start time is read.
    return GetCollectStartTime() + flytime / 86400.0;
}

double TMeteoDataRecords::GetGMT() {
    if (const std::optional<double> gmt = AttrGet_GmtHours()) return *gmt;
    // A stored GMT attribute wins. Otherwise the zone offset at the start time is used.
    return ZoneOffsetHours(GetCollectStartTime());
}

std::optional<double> TMeteoDataRecords::AttrGet_GmtHours() {
    AttsGuard atts(*this);
    const TMeteoDataRecordsAttribute* a = findAtt(kAttGmt);
    double v = 0;
    if (a != nullptr && AttNumber(*a, v, false, nullptr)) return v;
    return std::nullopt;
}

TDateTime TMeteoDataRecords::FCollectStartTime_GMTCorrected(double h) {
    // Converts local to UTC and then shifts by h hours. Example: local 12:00 with GMT 3 and h = 0
    // gives 09:00.
    return GetCollectStartTime() - GetGMT() / 24.0 + h / 24.0;
}

TDateTime TMeteoDataRecords::FCollectStartTime_TLGTIME() {
    TOptions* opts = options();
    return FCollectStartTime_GMTCorrected(opts != nullptr ? opts->getflo(kOptTlgGmt) : 0.0);
}

TDateTime TMeteoDataRecords::FCollectStartTime_TLGTIME_kn() {
    DateParts p = DecodeDateTime(FCollectStartTime_TLGTIME());
    // Rounds to the hour, with anything past minute 20 going up. 11:21 becomes 12:00, but 11:20:59
    // stays 11:00 because minute 20 is not above 20.
    const bool nextHour = p.minute > 20;
    p.minute = p.second = p.millisecond = 0;
    TDateTime t = EncodeDateTime(p);
    if (nextHour) t += 1.0 / 24.0;
    return t;
}

std::string TMeteoDataRecords::FCollectStartTime_TLGTIME_SynoptTimeFmt1() {
    // Day, hour and "00" from the rounded telegram time.
    return FormatDateTime("ddhh00", FCollectStartTime_TLGTIME_kn());
}

TDateTime TMeteoDataRecords::FCollectStopTime_GMTCorrected(double h) {
    return GetCollectStopTime() - GetGMT() / 24.0 + h / 24.0;
}

int TMeteoDataRecords::TlgMonth() {
    return DecodeDateTime(FCollectStartTime_TLGTIME()).month;
}

int TMeteoDataRecords::TlgYear() {
    return DecodeDateTime(FCollectStartTime_TLGTIME()).year;
}

double TMeteoDataRecords::GetSunAngleGrad() {
    double lat = 0, lon = 0;
    {
        TMeteoDataRecordsLock lock(*this);
        if (!Data.empty()) {
            lat = Data.front().Latitude;
            lon = Data.front().Longitude;
        } else {
            // Before the first sample the launch point is the station.
            TOptions* opts = options();
            const double x = opts != nullptr ? opts->getflo(kOptStationEcefX) : 0.0;
            const double y = opts != nullptr ? opts->getflo(kOptStationEcefY) : 0.0;
            const double z = opts != nullptr ? opts->getflo(kOptStationEcefZ) : 0.0;
            // The station's ECEF coordinates from the options are converted to latitude and
            // longitude.
            const TGeodeticPoint g = EcefToGeodetic(x, y, z);
            lat = g.lat;
            lon = g.lon;
        }
    }
    return SunElevation(GetGMT(), GetCollectStartTime(), lon, lat);
}

// ---- ground and readiness ----

// The ground values are read where the operator's entries and flight files put them (the smoothed
// humidity and corrected temperature of the station record); the raw fields stay unfilled.
double TMeteoDataRecords::GetGrounErrorHymi() {
    TMeteoDataRecordsLock lock(*this);
    // The difference between the ready-check humidity and the station record's smoothed humidity.
    return AttrGet_OnReadyinfo_Humi() - FStation.filtHUMpers;
}

double TMeteoDataRecords::GetGrounErrorTemp() {
    TMeteoDataRecordsLock lock(*this);
    return AttrGet_OnReadyinfo_Temp() - FStation.valTEMPgrad_radc;
}

TFlyCounterRecord TMeteoDataRecords::GetCurrentFlyCounters() {
    // Clamps to the int32 range instead of wrapping, so 3000000000 becomes 2147483647.
    auto clamp32 = [](int64_t v) {
        return static_cast<int32_t>(
            std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    };
    TFlyCounterRecord r;
    // Both counters default to 1 when the attribute is missing or not numeric.
    r.MeteoDateCounter = clamp32(Att_Int_Get(kAttFlyCounter, 1));
    r.MeteoRetryCounter = clamp32(Att_Int_Get(kAttFlyRetryCounter, 1));
    return r;
}

// ---- attributes ----

const TMeteoDataRecordsAttribute* TMeteoDataRecords::findAtt(std::string_view mnemo) const {
    // The caller must hold the attribute lock. The pointer is valid only while that lock is held
    // and the list is unchanged.
    const int32_t i = Attributes.Find(mnemo);
    return i < 0 ? nullptr : &Attributes.Items[static_cast<size_t>(i)];
}

void TMeteoDataRecords::setAtt(std::string_view mnemo, const void* ptr, size_t size, tudtfr dtype) {
    // Creates the attribute if missing, otherwise overwrites it.
    int32_t i = Attributes.Find(mnemo);
    if (i < 0) i = Attributes.AddElement(mnemo);
    TMeteoDataRecordsAttribute& a = Attributes.Items[static_cast<size_t>(i)];
    const auto* bytes = static_cast<const uint8_t*>(ptr);
    // A size of 0 or a null pointer stores empty data but still sets the type.
    if (size == 0 || bytes == nullptr)
        a.Data.clear();
    else
        a.Data.assign(bytes, bytes + size);
    a.DataType = dtype;
}

double TMeteoDataRecords::attFloLocked(std::string_view mnemo, double def, bool& found) const {
    const TMeteoDataRecordsAttribute* a = findAtt(mnemo);
    double v = 0;
    // found is false for a missing attribute, a non-numeric type or a mismatched size.
    found = a != nullptr && AttNumber(*a, v, false, nullptr);
    return found ? v : def;
}

int32_t TMeteoDataRecords::AttsCount() {
    AttsGuard atts(*this);
    return Attributes.Count();
}

TMeteoDataRecordsAttribute TMeteoDataRecords::AttsByIndex(int32_t index) {
    AttsGuard atts(*this);
    // Out of range gives an initialised empty attribute, not an error.
    if (index < 0 || index >= Attributes.Count()) {
        TMeteoDataRecordsAttribute empty;
        empty.Init();
        return empty;
    }
    return Attributes.Items[static_cast<size_t>(index)];
}

int32_t TMeteoDataRecords::AttsFind(std::string_view mnemo) {
    AttsGuard atts(*this);
    return Attributes.Find(mnemo);
}

void TMeteoDataRecords::Att_Ptr_Set(std::string_view mnemo, const void* ptr, int32_t size, tudtfr dtype) {
    AttsGuard atts(*this);
    // A negative size is stored as empty data.
    setAtt(mnemo, ptr, size > 0 ? static_cast<size_t>(size) : 0, dtype);
}

void TMeteoDataRecords::Att_Str_Set(std::string_view mnemo, std::string_view utf8) {
    // The text is converted before the lock is taken, so the lock is held only for the store.
    const std::vector<uint8_t> bytes = Utf8ToUtf16LeBytes(utf8);
    AttsGuard atts(*this);
    setAtt(mnemo, bytes.data(), bytes.size(), udtWideString);
}

std::string TMeteoDataRecords::Att_Str_Get(std::string_view mnemo) {
    AttsGuard atts(*this);
    const TMeteoDataRecordsAttribute* a = findAtt(mnemo);
    // An odd byte count cannot be UTF-16LE, so it reads as an empty string.
    if (a == nullptr || a->DataType != udtWideString || a->Data.size() % 2 != 0) return "";
    return Utf16LeBytesToUtf8(a->Data);
}

double TMeteoDataRecords::Att_Flo_Get(std::string_view mnemo, double def) {
    AttsGuard atts(*this);
    bool found = false;
    return attFloLocked(mnemo, def, found);
}

int64_t TMeteoDataRecords::Att_Int_Get(std::string_view mnemo, int64_t def) {
    AttsGuard atts(*this);
    const TMeteoDataRecordsAttribute* a = findAtt(mnemo);
    double v = 0;
    int64_t i = 0;
    // A Double attribute is rounded to the nearest integer. One outside the 64-bit range gives the
    // default.
    if (a == nullptr || !AttNumber(*a, v, true, &i)) return def;
    return i;
}

void TMeteoDataRecords::AttrSet_VAR_Float(std::string_view mnemo, double value) {
    AttsGuard atts(*this);
    setAtt(mnemo, &value, sizeof(value), udtDouble);
}

void TMeteoDataRecords::AttrSet_VAR_int64(std::string_view mnemo, int64_t value) {
    AttsGuard atts(*this);
    setAtt(mnemo, &value, sizeof(value), udtInt64);
}

int64_t TMeteoDataRecords::AttrGet_VAR_int64(std::string_view id, int64_t defval) {
    AttsGuard atts(*this);
    const TMeteoDataRecordsAttribute* a = findAtt(id);
    // Stricter than Att_Int_Get: only an exact 8-byte udtInt64 attribute is read.
    if (a == nullptr || a->DataType != udtInt64 || a->Data.size() != 8) return defval;
    int64_t v = 0;
    std::memcpy(&v, a->Data.data(), 8);
    return v;
}

double TMeteoDataRecords::AttrGet_VAR_Float(std::string_view id, double defval) {
    AttsGuard atts(*this);
    const TMeteoDataRecordsAttribute* a = findAtt(id);
    // The type is not checked: the first 8 bytes of any attribute of 8 or more bytes are read as a
    // double.
    if (a == nullptr || a->Data.size() < 8) return defval;
    double v = 0;
    std::memcpy(&v, a->Data.data(), 8);
    return v;
}

double TMeteoDataRecords::AttrGet_VAR_Float_Opt_Def(std::string_view id, double defval) {
    {
        // The attribute lock is released before the options are asked.
        AttsGuard atts(*this);
        const TMeteoDataRecordsAttribute* a = findAtt(id);
        if (a != nullptr && a->Data.size() >= 8) {
            double v = 0;
            std::memcpy(&v, a->Data.data(), 8);
            return v;
        }
    }
    // Falls back to the option under the same name, or defval when there are no options.
    TOptions* opts = options();
    return opts != nullptr ? opts->getflodef(id, defval) : defval;
}

std::string TMeteoDataRecords::Att_Str_Get_Opt_Def(std::string_view Mnemo, std::string_view Def) {
    {
        AttsGuard atts(*this);
        const TMeteoDataRecordsAttribute* a = findAtt(Mnemo);
        // An empty wide string falls through to the option. A non-empty one of odd length gives an
        // empty string and does not fall through.
        if (a != nullptr && a->DataType == udtWideString && !a->Data.empty())
            return a->Data.size() % 2 != 0 ? std::string() : Utf16LeBytesToUtf8(a->Data);
    }
    TOptions* opts = options();
    return opts != nullptr ? opts->GetString(Mnemo, Def) : std::string(Def);
}

void TMeteoDataRecords::Att_Delete(std::string_view id) {
    AttsGuard atts(*this);
    // Find gives the index of the attribute or a negative value.
    Attributes.DeleteAt(Attributes.Find(id));
}

// Returns true when the stored hash matches. Otherwise it stores the new hash and returns false,
// so the first call for a hash gives false and a repeat gives true.
bool TMeteoDataRecords::SetOrCheckSuccessHash(std::string_view id, std::string_view hash) {
    const std::string key = std::string(kAttSuccessHashPrefix) + std::string(id);
    AttsGuard atts(*this);
    const TMeteoDataRecordsAttribute* a = findAtt(key);
    // A stored value of another type or odd length counts as no match and is overwritten below.
    if (a != nullptr && a->DataType == udtWideString && a->Data.size() % 2 == 0 &&
        Utf16LeBytesToUtf8(a->Data) == hash)
        return true;
    const std::vector<uint8_t> bytes = Utf8ToUtf16LeBytes(hash);
    setAtt(key, bytes.data(), bytes.size(), udtWideString);
    return false;
}

// Like SetOrCheckSuccessHash but never stores anything.
bool TMeteoDataRecords::HasSuccessHash(std::string_view id, std::string_view hash) {
    const std::string key = std::string(kAttSuccessHashPrefix) + std::string(id);
    AttsGuard atts(*this);
    const TMeteoDataRecordsAttribute* a = findAtt(key);
    return a != nullptr && a->DataType == udtWideString && a->Data.size() % 2 == 0 &&
           Utf16LeBytesToUtf8(a->Data) == hash;
}

// Looks in the attributes first, then the extension list, then the options; the first source that
// has the name wins.
double TMeteoDataRecords::GetOptionalDOREAsDouble(std::string_view name) {
    {
        // The attribute lock is released before the profile lock is taken, so the
        // profile-then-attribute order used elsewhere is kept.
        AttsGuard atts(*this);
        bool found = false;
        const double v = attFloLocked(name, 0, found);
        if (found) return v;
    }
    {
        // The name is converted the same way SetOverride converts it when storing.
        TMeteoDataRecordsLock lock(*this);
        const std::string key = DorExtensionName(name);
        for (const TDORExtension& e : DORoptExtensions.Items)
            if (e.Name == key) return e.AsDouble();
    }
    TOptions* opts = options();
    return opts != nullptr ? opts->getflo(name) : 0.0;
}

std::string TMeteoDataRecords::GetOptionalDOREAsString(std::string_view name) {
    {
        AttsGuard atts(*this);
        const TMeteoDataRecordsAttribute* a = findAtt(name);
        if (a != nullptr && a->DataType == udtWideString && a->Data.size() % 2 == 0)
            return Utf16LeBytesToUtf8(a->Data);
    }
    {
        TMeteoDataRecordsLock lock(*this);
        const std::string key = DorExtensionName(name);
        for (const TDORExtension& e : DORoptExtensions.Items)
            if (e.Name == key) return e.AsString();
    }
    TOptions* opts = options();
    return opts != nullptr ? opts->getstr(name) : std::string();
}

double TMeteoDataRecords::AttrGet_OngroundInfoHeight() {
    {
        AttsGuard atts(*this);
        const TMeteoDataRecordsAttribute* a = findAtt(kAttGroundHeight);
        if (a != nullptr && a->Data.size() >= 8) {
            double v = 0;
            std::memcpy(&v, a->Data.data(), 8);
            return v;
        }
    }
    TOptions* opts = options();
    return opts != nullptr ? opts->getflo(kOptGroundDataHeight) : 0.0;
}

// The attribute is stored first and the option then updated.
void TMeteoDataRecords::AttrSet_OngroundInfoHeight(double Value) {
    AttrSet_VAR_Float(kAttGroundHeight, Value);
    // The option follows, so a later flight without this attribute inherits the last value set.
    if (TOptions* opts = options()) opts->setflo(kOptGroundDataHeight, Value);
}

// The profile lock is taken before the attribute lock, the same outer-then-inner order as
// elsewhere.
double TMeteoDataRecords::AttrGet_OnReadyinfo_Humi() {
    TMeteoDataRecordsLock lock(*this);
    {
        AttsGuard atts(*this);
        const TMeteoDataRecordsAttribute* a = findAtt(kAttReadyHumi);
        if (a != nullptr && a->Data.size() >= 8) {
            double v = 0;
            std::memcpy(&v, a->Data.data(), 8);
            // A humidity of 0 means the check did not record one.
            if (v != 0) return v;
        }
    }
    // Without a non-zero attribute, the first sample's raw humidity is used, or 0 for an empty
    // profile.
    return Data.empty() ? 0.0 : Data.front().SRC.valHUMpers_src;
}

double TMeteoDataRecords::AttrGet_OnReadyinfo_Temp() {
    TMeteoDataRecordsLock lock(*this);
    {
        AttsGuard atts(*this);
        // Unlike humidity, a stored temperature of 0 is returned as it is.
        const TMeteoDataRecordsAttribute* a = findAtt(kAttReadyTemp);
        if (a != nullptr && a->Data.size() >= 8) {
            double v = 0;
            std::memcpy(&v, a->Data.data(), 8);
            return v;
        }
    }
    // Without the attribute, the first sample's corrected temperature is used, or 0 when there are
    // no samples.
    return Data.empty() ? 0.0 : Data.front().SRC.valTEMPgrad_radc;
}

TDateTime TMeteoDataRecords::AttrGet_PreFlyInputTime() {
    // The collection start time is the default. When both are 0, the current time is used.
    const TDateTime t = AttrGet_VAR_Float(kAttPreflyTime, FCollectStartTime);
    return t == 0 ? now() : t;
}

int64_t TMeteoDataRecords::AttrGet_FlyTermReasonID() {
    return AttrGet_VAR_int64(kAttTerminateReason, -1);
}

int TMeteoDataRecords::AttGetSondeType() {
    // Without a name list this gives 0, as do an empty type and a type not found. Those cases
    // cannot be told apart from a match at index 0.
    if (!env_->SondeTypeNames) return 0;
    const std::string type = Att_Str_Get(kAttSondeType);
    if (type.empty()) return 0;
    const std::vector<std::string> names = env_->SondeTypeNames();
    // Only the first six names are compared.
    const size_t n = std::min<size_t>(names.size(), 6);
    for (size_t i = 0; i < n; ++i)
        if (names[i] == type) return static_cast<int>(i);
    return 0;
}

bool TMeteoDataRecords::ArchiveAttributGet() const {
    // The mark is the start time times kArchiveMarkSealed, accepted within 0.01. A zero start time
    // or mark always reads as not sealed.
    if (FCollectStartTime == 0 || FArchiveAttD == 0) return false;
    return std::fabs(FArchiveAttD - FCollectStartTime * kArchiveMarkSealed) <= 0.01;
}

// Stores the start time times the sealed or the open factor, so a later change of start time
// invalidates the mark.
void TMeteoDataRecords::ArchiveAttributSet(bool sealed) {
    FArchiveAttD = FCollectStartTime * (sealed ? kArchiveMarkSealed : kArchiveMarkOpen);
}

}  // namespace qm
