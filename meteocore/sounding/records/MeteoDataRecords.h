// TMeteoDataRecords: one sounding — profile, station, sonde, significant points, tropopauses, attributes.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meteocore/base/DateTime.h"
#include "meteocore/config/DynOptionRecord.h"
#include "meteocore/runtime/TrackedLock.h"
#include "meteocore/sounding/records/MeteoDataRecordsAttributes.h"
#include "meteocore/sounding/records/MidWindCalculator.h"
#include "meteocore/sounding/records/SoundingEnums.h"
#include "meteocore/sounding/records/SpecPoints.h"
#include "meteocore/sounding/records/UniPacket.h"

namespace qm {

class TOptions;
class TMeteoDataRecords;

// Lock id of the profile lock in the lock trace.
inline constexpr int kMeteoDataRecordsLockId = 36;
inline constexpr int kSpecPointListCount = 4;
// Fixed text fields of the record, in UTF-16 units including the terminator.
inline constexpr size_t kOvercastUnits = 16;
inline constexpr size_t kFileNameUnits = 601;

// Options the records read.
inline constexpr std::string_view kOptStartupMinUpHeight = "stu.minuph";
inline constexpr std::string_view kOptHeightTelegGraphics = "gui.height.teleg";
inline constexpr std::string_view kOptGpmForHdata = "math.agp_hdata";
inline constexpr std::string_view kOptStormEnabled = "storm.enabled";
inline constexpr std::string_view kOptStormTopHeight = "storm.topheight";
inline constexpr std::string_view kOptStormSpeed = "storm.speed";
inline constexpr std::string_view kOptFirstHalfCompleteHeight = "telegram.msgheight";
inline constexpr std::string_view kOptFlyType = "fly.type";
inline constexpr std::string_view kOptTlgGmt = "tlg.gmt";
inline constexpr std::string_view kOptGroundDataHeight = "bufr.h0-07-031";
inline constexpr std::string_view kOptStationEcefX = "station.ecef_x";
inline constexpr std::string_view kOptStationEcefY = "station.ecef_y";
inline constexpr std::string_view kOptStationEcefZ = "station.ecef_z";

// The archive mark: FCollectStartTime times one of these factors.
inline constexpr double kArchiveMarkSealed = 1.75;
inline constexpr double kArchiveMarkOpen = 1.25;

// The window an old file's re-smoothing shows while it runs on the main thread.
inline constexpr std::string_view kLegacySmoothCaption = "Подождите";
inline constexpr std::string_view kLegacySmoothText = "Пост-обработка устаревшего файла...";

// How far the tropopause search of a live flight got, so each new sample resumes it instead of starting
// again from the ground. Only decisions drawn from samples up to UsedUpTo are kept; a change of those
// samples' heights, a clearing of the tropopauses or a search outside the flight forgets it. Not saved.
struct TTropopauseSearchMemo {
    int32_t Entry = -1;              // the tropopause entry being searched for
    int32_t PreviousIndex = -1;      // DataIndex of the entry before it when the memo was made
    int32_t NextCandidate = 0;       // first candidate of the tropopause search not yet ruled out
    int32_t NextStartCandidate = 0;  // first candidate for the start of a higher tropopause not ruled out
    int32_t Start = -1;              // the start of the higher-tropopause search once found
    int32_t UsedUpTo = -1;           // the highest sample the kept decisions rest on
};

// Sounding counters of a flight.
struct TFlyCounterRecord {
    int32_t MeteoDateCounter = 0;
    int32_t MeteoRetryCounter = 0;
};

// What the archive reader tells AfterLoad about the file.
struct TAfterLoadParams {
    bool WriteInversedDataFlag = false;  // a dropsonde file stored in descending order
};

// The processing built on top of the records (derived quantities, point finder, smoothing) that the
// records' own operations run. Every call is made with the record's profile lock held.
class IMeteoRecordsProcessor {
  public:
    virtual ~IMeteoRecordsProcessor() = default;
    virtual void RefindTropopauses(TMeteoDataRecords& mdr, int32_t maxi) = 0;
    // The radiation correction of one sample.
    virtual void CorrentTempRadioactive(TMeteoDataRecords& mdr, int32_t index) = 0;
    // Every sample's radiation correction and the values that depend on it.
    virtual void RecalcRadiationCorrections(TMeteoDataRecords& mdr) = 0;
    // Smooths the whole profile again (an old file without usable smoothed values); on the main thread
    // it shows kLegacySmoothCaption / kLegacySmoothText meanwhile.
    virtual void SmoothWholeProfile(TMeteoDataRecords& mdr) = 0;
    virtual void RecalcWindGradients(TMeteoDataRecords& mdr) = 0;
    virtual void RecalcUnwrappedDirections(TMeteoDataRecords& mdr) = 0;
    // Runs the point finder's pass of one list over the whole profile.
    virtual void RefindSpecPoints(TMeteoDataRecords& mdr, int listIndex) = 0;
    virtual void RecalcLayerMeanWind(TMeteoDataRecords& mdr) = 0;
};

// The data collector, as its own record sees it; only that record has an owner.
class IMeteoRecordsOwner {
  public:
    virtual ~IMeteoRecordsOwner() = default;
    virtual TDataCollectorState CollectorState() const = 0;
    // Samples still inside the smoothing window (ECEFSplineLength - SplineNCW).
    virtual int32_t SmoothingWindowLag() const = 0;
    // Half the smoothing window: the newest samples whose smoothed values are not final yet.
    virtual int32_t SplineNCW() const = 0;
    virtual void SetCollectorState(TDataCollectorState state) = 0;
    virtual void ClearFlyJustEnded() = 0;
};

// What a processing stage keeps with a record between its runs so that it can resume instead of starting
// over (the significant-point finder's searches during a flight). It describes the samples as the stage saw
// them, so the record tells it whenever samples may have been rewritten (see HeightsChanged).
class TRecordsWorkState {
  public:
    virtual ~TRecordsWorkState() = default;
    // Samples from `fromIndex` on may have changed.
    virtual void SamplesChanged(int32_t fromIndex) = 0;
};

// The options store's table of per-flight overrides, so that option reads during a flight see the
// flight's values.
class IFlightOptionOverrides {
  public:
    virtual ~IFlightOptionOverrides() = default;
    // Fills `into` with the current values of every option a flight carries.
    virtual void Make(TDORExtensionS& into) = 0;
    virtual void Attach(const TDORExtensionS& overrides) = 0;
    virtual void Detach() = 0;
    // The station's ECEF options were overridden: derive its geodetic coordinates from them.
    virtual void StationEcefChanged() = 0;
};

// What a record calls outside itself. A record keeps a pointer to it: the data collector makes one for its
// own records, start-up one for every record read outside the collector (archive, exports); a record
// made without one works alone, with every option at its default.
struct TMeteoRecordsEnv {
    TOptions* Options = nullptr;                  // null: no store, every option at its default
    const IClock* Clock = nullptr;                // null: the system clock
    IMeteoRecordsProcessor* Processor = nullptr;  // null: those stages do nothing
    IFlightOptionOverrides* Overrides = nullptr;  // null: no overrides are made or attached
    // The line-in decoder's list of sonde type names; empty when there is no such decoder.
    std::function<std::vector<std::string>()> SondeTypeNames;
};
// The environment of a record made without one: nothing outside it.
const TMeteoRecordsEnv& StandaloneRecordsEnv();

// One sounding. Samples are read and written under the profile lock (Lock/Unlock), attributes under
// the attribute lock (AttsLock/AttsUnlock); when both are needed the profile lock is taken first, and
// before any significant-point list lock. Both locks are re-entrant and do nothing before Init or
// after Finalize.
class TMeteoDataRecords {
  public:
    explicit TMeteoDataRecords(const TMeteoRecordsEnv* env = nullptr);
    ~TMeteoDataRecords();
    TMeteoDataRecords(const TMeteoDataRecords&) = delete;
    TMeteoDataRecords& operator=(const TMeteoDataRecords&) = delete;

    // ---- life cycle ----
    // Zeroes everything, turns the locks on, then Zero and AfterMove.
    void Init();
    // Zero, locks off, attributes freed.
    void Finalize();
    // Empties the profile, caches, tropopauses, overrides, cloud code and the four lists; station and
    // sonde identity stay. Attributes are freed only with ResetAttributes.
    void Zero(bool uselocks = true, bool ResetAttributes = false);
    // The collector marks its own record with itself.
    void SetOwner(IMeteoRecordsOwner* owner) { owner_ = owner; }
    IMeteoRecordsOwner* Owner() const { return owner_; }
    const TMeteoRecordsEnv& Env() const { return *env_; }

    // ---- locks ----
    void Lock();
    void Unlock();
    // The tracked try-enter of the profile lock; true (and held) on success, true at once before Init.
    bool LockTry();
    void AttsLock();
    void AttsUnlock();

    // ---- profile ----
    int32_t Count() const { return static_cast<int32_t>(Data.size()); }
    // Appends a zeroed packet and returns its index (locked).
    int32_t AddElem();
    int32_t AddElemData(const zpUniPacket& packet);
    // Removes one packet keeping order (locked); an index out of range is ignored.
    void DelElem(int32_t index);
    // A copy of the last packet, zeros when empty (locked).
    zpUniPacket pLastRecord();
    // Deep copy of everything but the locks and the owner into MDR, then MDR.AfterMove.
    void CopyTo(TMeteoDataRecords& MDR, bool uselocks = true);
    void AfterMove();
    // Writers that change HeightCorrected of samples older than the newest kUpCountRecheckWindow
    // samples call this, so the ascending count is recomputed from that sample on; it also tells the point
    // finder's kept state, which every rewrite of samples the finder has passed must do.
    void HeightsChanged(int32_t fromIndex);

    // Number of samples of the ascending part (see the .cpp for the rule); cached per Count and
    // maintained incrementally, so a call after each appended sample costs amortised constant time.
    int32_t GetUpCount(bool UseLocks = true);
    int32_t GetDownCount() const { return Count(); }
    // GetDownCount for a dropsonde flight (option "fly.type" 1), GetUpCount otherwise.
    int32_t GetUpDownCount(bool UseLocks = true);
    // GetUpCount less the samples still inside the collector's smoothing window while the collector's
    // own record is flying or falling; never below 0.
    int32_t GetCollectingUpCount(bool UseLocks = true);

    // DewPoint of `count` samples from FromIndex from their smoothed temperature and humidity.
    void DewPointsRecalc(int32_t FromIndex, int32_t count, bool uselocks = true);
    void CorrentTempRadioactive(int32_t index);
    void RefindTropopauses(int32_t maxi);
    // Forgets every tropopause (entries, count and the search memo).
    void ClearTropopauses();
    // With option "storm.enabled", marks StormFinded at the first ascending sample below
    // "storm.topheight" (telegram height) whose wind reaches "storm.speed".
    void TryFindStorm(int32_t maxi);
    TMidWindCalculator MidWindCalcGet();
    void RecalcAllAfrerFlyComplete();
    void InverseDropDataAndClearSubDatas();
    void AfterLoad(bool uselocks, const TAfterLoadParams& params);
    void DORoptExtMake();
    void AfterLoadDorExtensionsProcessing(bool OldSupport);
    void FlyStart();

    // ---- searches ----
    // Height (HeightForGraph) where the ascending part first passes the level, interpolated linearly in
    // pressure; -1 when not reached. Cached per Count.
    double CalculateHeightOf500hpa();
    double CalculateHeightOf100hpa();
    bool CalculateCompleteFirstHalfAllowing(bool UseLocks = true);
    int32_t GetRecordIndexByNearestGeoidHeight(double height);
    zpUniPacket GetRecordByNearestGeoidHeight(double height);
    // kind 0 filtTEMPgrad_radc, 1 filtHUMpers, 2 Vwind, 3 VaPlainGrad, else 0.
    static double GetSPRDataRecord(const zpUniPacket& packet, int kind);

    // ---- significant points ----
    void DeleteSpecPointsAll(int id);
    // Keeps only the manual and ground points of list id.
    void DeleteSpecPointsAuto(int id);

    // ---- times ----
    bool isHaveDataStarts() const { return FCollectStartTime > 0; }
    TDateTime GetCollectStartTime();
    TDateTime GetCollectStopTime();
    // Hours to add to UTC for local time: attribute "gmt", else the workstation's zone at the start time.
    double GetGMT();
    // The attribute "gmt" in hours as the collector writes it (fractions kept; any numeric type of a
    // matching size); nullopt when it is absent or not a number. Every reader of the attribute uses it.
    std::optional<double> AttrGet_GmtHours();
    TDateTime FCollectStartTime_GMTCorrected(double h);
    TDateTime FCollectStartTime_TLGTIME();
    // The telegram time rounded to the hour, the next hour when its minutes exceed 20.
    TDateTime FCollectStartTime_TLGTIME_kn();
    std::string FCollectStartTime_TLGTIME_SynoptTimeFmt1();
    TDateTime FCollectStopTime_GMTCorrected(double h);
    int TlgMonth();
    int TlgYear();
    double GetSunAngleGrad();

    // ---- ground and readiness ----
    // The readiness reading less the ground value (FStation.filtHUMpers, FStation.valTEMPgrad_radc).
    double GetGrounErrorHymi();
    double GetGrounErrorTemp();
    TFlyCounterRecord GetCurrentFlyCounters();

    // ---- attributes (under AttsCS) ----
    int32_t AttsCount();
    // A copy of the attribute at a position; an empty attribute when out of range.
    TMeteoDataRecordsAttribute AttsByIndex(int32_t index);
    // Position of the attribute (case-insensitive, mnemonic cut to 31 units); -1 when none.
    int32_t AttsFind(std::string_view mnemo);
    void Att_Ptr_Set(std::string_view mnemo, const void* ptr, int32_t size, tudtfr dtype);
    // A wide string: type 7, two bytes per UTF-16 unit, no terminator.
    void Att_Str_Set(std::string_view mnemo, std::string_view utf8);
    // The text of a type-7 attribute of even size; "" otherwise.
    std::string Att_Str_Get(std::string_view mnemo);
    // Types 0 to 5 and 10 whose size matches the type (1, 2, 4, 2, 4, 8, 8); def otherwise.
    double Att_Flo_Get(std::string_view mnemo, double def);
    // As Att_Flo_Get, a Double rounded to the nearest integer (ties to even).
    int64_t Att_Int_Get(std::string_view mnemo, int64_t def);
    void AttrSet_VAR_Float(std::string_view mnemo, double value);
    void AttrSet_VAR_int64(std::string_view mnemo, int64_t value);
    // Type 5 with 8 bytes only; defval otherwise.
    int64_t AttrGet_VAR_int64(std::string_view id, int64_t defval);
    // The first 8 bytes as a Double when there are at least 8; defval otherwise.
    double AttrGet_VAR_Float(std::string_view id, double defval);
    // As AttrGet_VAR_Float, falling back to the option of the same key (defval when absent).
    double AttrGet_VAR_Float_Opt_Def(std::string_view id, double defval);
    // A type-7 attribute with data gives its text ("" when its size is odd); otherwise the option of
    // the same key as text, Def when absent.
    std::string Att_Str_Get_Opt_Def(std::string_view Mnemo, std::string_view Def);
    void Att_Delete(std::string_view id);
    // True when "SSA$"+id already holds hash; otherwise stores it and returns false.
    bool SetOrCheckSuccessHash(std::string_view id, std::string_view hash);
    // True when "SSA$"+id already holds hash; stores nothing.
    bool HasSuccessHash(std::string_view id, std::string_view hash);
    // Attribute, then the flight's option overrides, then the options store.
    double GetOptionalDOREAsDouble(std::string_view name);
    std::string GetOptionalDOREAsString(std::string_view name);

    double AttrGet_OngroundInfoHeight();
    // Stores "GI::Height" and sets option bufr_height_0_07_031 to the same value.
    void AttrSet_OngroundInfoHeight(double Value);
    double AttrGet_OnReadyinfo_Humi();
    double AttrGet_OnReadyinfo_Temp();
    TDateTime AttrGet_PreFlyInputTime();
    int64_t AttrGet_FlyTermReasonID();
    int AttGetSondeType();

    // The archive mark: sealed flights are never saved back over their file.
    bool ArchiveAttributGet() const;
    void ArchiveAttributSet(bool sealed);

    // ---- fields ----
    int32_t UpCntCache = 0;
    int32_t UpCntCacheForCount = -1;
    std::vector<zpUniPacket> Data;  // the profile in time order
    double MinHeight = 0;
    double MaxHeight = 0;
    double NextHeight = 0;
    double CurrentHeight = 0;
    int32_t PrevIndex = 0;
    zpUniPStationRec FStation;
    TProbeParams FProbe;
    TDateTime FCollectStartTime = 0;
    TDateTime FCollectStopTime = 0;
    double FStartTunerFreq = 0;
    double hp100_Height_cache = 0;
    int32_t hp100_Height_cachecnt = -1;
    double hp500_Height_cache = 0;
    int32_t hp500_Height_cachecnt = -1;
    std::string Overcast;  // cloud code, at most kOvercastUnits - 1 UTF-16 units
    bool wind1km_iscalc = false;
    bool StormFinded = false;
    double wind1km_value = 0;
    double wind1km_angle = 0;
    std::array<TSpecPointsRecords, kSpecPointListCount> SpecPoints;
    uint8_t SomeSessionDatas = 0;
    std::array<TTropopauseRec, kTropopauseSlots> Tropopauses;
    int32_t TropopausesCount = 0;
    TTropopauseSearchMemo TropopauseMemo;
    TMeteoDataRecordsAttributes Attributes;
    std::string FileName;  // at most kFileNameUnits - 1 UTF-16 units
    double FArchiveAttD = 0;
    bool FNeedStartCorrection = false;
    TDORExtensionS DORoptExtensions;
    TMidWindCalculator MidWindCalc;
    std::atomic<uint32_t> ModifyID{0};
    bool FirstHalfCompleted = false;
    double time2_specshift = 0;  // workstation date-time minus sample time of day, days
    // The point finder's kept state, under the profile lock; never copied, told by HeightsChanged.
    std::unique_ptr<TRecordsWorkState> FinderWorkState;

    bool iscsinit() const { return iscsinit_.load(std::memory_order_acquire); }

  private:
    class ProfileLock;
    class AttsGuard;

    TOptions* options() const;
    TDateTime now() const;
    void zeroLocked(bool ResetAttributes);
    void clearList(int id, bool keepManualAndGround);
    int32_t computeUpCount(int32_t n);
    void extendUpCount(int32_t lastPosition, double minUp);
    double heightOfLevel(double level, double& cache, int32_t& cachecnt);
    const TMeteoDataRecordsAttribute* findAtt(std::string_view mnemo) const;
    void setAtt(std::string_view mnemo, const void* ptr, size_t size, tudtfr dtype);
    double attFloLocked(std::string_view mnemo, double def, bool& found) const;

    const TMeteoRecordsEnv* env_;
    IMeteoRecordsOwner* owner_ = nullptr;
    TTrackedSection cs;
    std::recursive_mutex AttsCS;
    std::atomic<bool> iscsinit_{false};

    // Incremental state of GetUpCount over positions 0..upH_.size()-1: the heights used, for each
    // position the nearest earlier one at least as high (-1 none), and the first position in that
    // chain that can start the descent (-1 none).
    std::vector<double> upH_;
    std::vector<int32_t> upPrevGE_;
    std::vector<int32_t> upFirstStart_;
    double upMinUp_ = 0;
};

// Newest samples whose heights GetUpCount re-checks on every new Count; older changes need HeightsChanged.
inline constexpr int32_t kUpCountRecheckWindow = 256;

// Holds a record's profile lock for a scope (or nothing when `use` is false).
class TMeteoDataRecordsLock {
  public:
    explicit TMeteoDataRecordsLock(TMeteoDataRecords& mdr, bool use = true) : mdr_(mdr), use_(use) {
        if (use_) mdr_.Lock();
    }
    ~TMeteoDataRecordsLock() {
        if (use_) mdr_.Unlock();
    }
    TMeteoDataRecordsLock(const TMeteoDataRecordsLock&) = delete;
    TMeteoDataRecordsLock& operator=(const TMeteoDataRecordsLock&) = delete;

  private:
    TMeteoDataRecords& mdr_;
    bool use_;
};

}  // namespace qm
