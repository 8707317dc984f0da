// TMeteoDataCollector: the owner of the sounding in progress — intake, flight states, launch and end.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "meteocore/base/DateTime.h"
#include "meteocore/config/DynOptionRecord.h"
#include "meteocore/runtime/MessageSink.h"
#include "meteocore/runtime/TrackedLock.h"
#include "meteocore/sounding/collector/CollectorPeers.h"
#include "meteocore/sounding/collector/CollectorSettings.h"
#include "meteocore/sounding/derived/ProfileProcessor.h"
#include "meteocore/sounding/records/MeteoDataRecords.h"
#include "meteocore/sounding/records/MeteoParamsAttr.h"
#include "meteocore/sounding/records/MultiMeteoData.h"
#include "meteocore/sounding/records/OperatorPreflyLimits.h"
#include "meteocore/sounding/records/UniFieldRecords.h"

namespace qm {

// Lock id of the state-change lock `statecs`.
inline constexpr int kCollectorStateLockId = 33;
// The main window recognises the collector that posted WM_QM_BALLOON_BURST by wParam + this.
inline constexpr int64_t kCollectorIdentityBias = 1223;
// Pre-launch samples kept when the flight starts.
inline constexpr int32_t kSamplesKeptAtLaunch = 8;
// Passes of the launch correction.
inline constexpr int kLaunchCorrectionPasses = 10;
// The settings snapshot is read again after this many packets (and at every state change).
inline constexpr int32_t kCollectorSettingsRefreshPackets = 16;
// Samples without navigation that the display keeps showing the last known position for.
inline constexpr int32_t kGuiKeepNavigationSamples = 10;

// The fly counter file and its keys.
inline constexpr std::string_view kFlyCounterFileName = "flycounter.dat";
inline constexpr std::string_view kFlyCounterSection = "FlyCounter";
// A start within this many days (1.5 h) of the last one is another attempt at the same sounding.
inline constexpr double kFlyCounterRetryDays = 0.0625;

// Options the collector declares.
inline constexpr std::string_view kOptEolExportPath = "EolExportPath";
inline constexpr std::string_view kOptUseFallData = "use.fall.data";
inline constexpr std::string_view kOptHSelTable = "math.table_hsel";
inline constexpr std::string_view kEolExportPathDefault = ".\\eolexport\\";
// Preflight values kept in the options store between flights.
inline constexpr std::string_view kOptOvercast = "fly.overcast";
inline constexpr std::string_view kOvercastDefault = "0\\\\\\\\";
inline constexpr std::string_view kOptGroundHumidity = "station.hym";
inline constexpr std::string_view kOptGroundTemperature = "station.tmp";
inline constexpr std::string_view kOptGroundPressure = "groundpressure";
inline constexpr std::string_view kOptGroundWindSpeed = "groundWindSpeed";
inline constexpr std::string_view kOptGroundWindDirection = "groundWindDirection";
inline constexpr std::string_view kOptProbeA = "Probe.const_A";
inline constexpr std::string_view kOptProbeB = "Probe.const_B";
inline constexpr std::string_view kOptProbeC = "Probe.const_C";
inline constexpr std::string_view kOptProbeSerial = "Probe.const_S";
inline constexpr std::string_view kOptProbeSensorSerial = "Probe.const_L";
inline constexpr std::string_view kOptProbeDate = "Probe.const_J";
inline constexpr std::string_view kOptAttsCount = "atts:count";

// Slow parameter ids of the temperature sensor coefficients A, B, C.
inline constexpr uint8_t kMeteoParamProbeA = 42;
inline constexpr uint8_t kMeteoParamProbeB = 43;
inline constexpr uint8_t kMeteoParamProbeC = 44;

// Where the collector reaches the rest of the process. The options store is required; every other member
// may stay empty, and then that part of the workstation is simply not reached.
struct TMeteoDataCollectorEnv {
    TOptions* Options = nullptr;       // required
    const IClock* Clock = nullptr;     // null: the system clock
    IMessageSink* Sink = nullptr;      // the main window (also SetMessageSink); null: no window yet
    ICollectorPeers* Peers = nullptr;  // null: nothing beyond the sounding library is reached
    // Wind limit tables and the forecast line; null: limits and forecasts stay as they are.
    TWindLayerPerformer* WindLayers = nullptr;
    // The "-nogui" switch; unset: read from the command line.
    std::optional<bool> NoGui;
    // The fly counter file; empty: SysDataDir()/"flycounter.dat".
    std::filesystem::path FlyCounterFile;
    // Geoid correction (m) at a position in degrees, 0 meaning none; empty: no correction.
    std::function<double(double lon, double lat)> GeoidCorrection;
    // Base of the records' environment (overrides table, decoder type names); null: none of those.
    const TMeteoRecordsEnv* RecordsEnv = nullptr;
    // Reads an archive file into a comparison flight (the "qmdf" format); empty: such reads fail.
    TQmdfImporter QmdfImporter;
    // Command-line presets of the sonde identity ("-probeA" ...); unset: read from the command line.
    std::optional<std::vector<std::string>> CommandLine;
    // Declare the collector's options in the store (the settings pages show them).
    bool DeclareOptions = true;
};

// What the fall detection found.
struct TFallDecision {
    bool Falling = false;
    bool BalloonEnded = false;  // the leaking or floating balloon tests fired
};

// What the collector measured of its own use of the profile lock.
struct TCollectorLockStats {
    std::chrono::nanoseconds LongestProfileHold{0};
    uint64_t ProfileHolds = 0;
};

// The process-wide owner of the sounding. The decoder thread hands it packets; the main window, the
// pipe API, the watchdog and exporters read it from their threads. Lock order: `statecs` (state
// changes), then the profile lock of Data, then that of HData, then attribute and point-list locks.
// The state is an atomic byte read without locks. Completion work that writes files (archive, report,
// recording log, counters) runs after the locks are released.
class TMeteoDataCollector final : public IMeteoRecordsOwner {
  public:
    explicit TMeteoDataCollector(TMeteoDataCollectorEnv env = {});
    ~TMeteoDataCollector() override;
    TMeteoDataCollector(const TMeteoDataCollector&) = delete;
    TMeteoDataCollector& operator=(const TMeteoDataCollector&) = delete;

    // ---- intake (decoder thread) ----
    // Plausibility check before a packet is handed over; may add AdditionalDecoderTime to its SpecTime.
    bool LogicFilterForNewIsOk(zpUniPacket& packet);
    // Takes one packet; an exception inside loses the packet and leaves the state as it was.
    void CollectDataPuni(const zpUniPacket& packet, bool isNavigationProbe);
    // The sonde's end-of-flight flag and the sample time, from every decoded packet.
    void setSondeEndDecision(bool endFly, double time);
    bool GetcanCompleteFlyBySondeDecision();
    // A slow parameter from the decoder (or the operator when manual).
    void SetMeteoParam(uint8_t id, TUniParam32 value, bool manual);

    // ---- state ----
    TDataCollectorState GetState() const { return FState.load(std::memory_order_acquire); }
    // A manual or automatic state change with its side effects; other requests change nothing.
    void SetState(TDataCollectorState state);
    // Launch permission: arms the automatic launch detection.
    void SetStartRequired(bool value);
    bool GetStartRequired() const { return FStartRequired.load(); }
    void SetFlyJustEnded(bool value) { FFlyJustEnded.store(value); }
    bool GetFlyJustEnded() const { return FFlyJustEnded.load(); }
    // Stores "use.fall.data" and extends the height-selected profile accordingly.
    void SetUseFallData(bool value);
    bool GetUseFallData() const { return processor_.Params.FUseFallData.load(); }

    // ---- a flight read from an archive file into Data ----
    // The loaded flight's last sample becomes the display point (the reader calls it with Data locked).
    void ShowLoadedSample(const zpUniPacket& packet) { SetLastForGui(packet); }
    // A recovered flight's display sample, shown as it was; the display redraws everything.
    void RestoreDisplaySample(const zpUniPacket& packet);
    // After a good load, with no lock held: the flight counts as completed, its height-sampled profile is
    // rebuilt, its last sample shown, the display told of new data and the sonde type taken from the
    // attributes.
    void FlightLoadedFromFile();

    // ---- sonde and station ----
    void SetProbe(const TProbeParams& probe);
    TProbeParams GetProbe();
    void SetProbeByAtt();
    // Stores the smoothed position of the newest sample with navigation as the station position options.
    void SetStationCoordinatesByCurrentProbe();
    void SetOnEarthPressure(double value);
    double GetOnEarthPressure();
    void SetOnEarthWindSpeed(double value);
    // Radians the wind blows from.
    void SetOnEarthWindDirection(double valueRad);
    // Vnorth/Veast of the ground wind from its speed and direction.
    void SetOnEarthWindParams();
    // The ground observation's temperature (°C) and humidity (%), also as the station's source values.
    void SetOnEarthTemperature(double value);
    void SetOnEarthHumidity(double value);
    zpUniPStationRec GetStationpuni();

    // ---- preflight data in the options store ----
    void OptionsReload();
    void OptionsResavePreFlyInfo();
    void LoadAttsFromOptions();
    void SaveAttsToOptions();
    std::string GetEOLExportPath();
    void SetEOLExportPath(std::string_view value);
    // Re-reads the settings snapshot (and the processor's); done by itself every few packets.
    void ReloadSettings();
    TCollectorSettings Settings() const;

    // ---- fly counters ----
    // The counters of a flight starting now, from the counter file; read errors keep what was read so far.
    void GetCurrentFlyCounters(TFlyCounterRecord& rec);
    // Writes the counters and the term time of now; errors are swallowed.
    void SaveCurrentFlyCounters(const TFlyCounterRecord& rec);
    void OnStartPreparing() { GetCurrentFlyCounters(FlyCntr); }
    std::filesystem::path FlyCounterFile() const;

    // ---- samples ----
    // The geoid corrector's final value for a sample.
    void CorrectPuniHeight(int32_t id, double correction);
    // Dew point of that sample again, and the main window told.
    void PuniChanged(int32_t id);
    void ClearData(bool ResetAttributes);
    zpUniPacket dataget(int32_t index);
    int32_t dlen();
    zpUniPacket LastCollectedDataRec();
    zpUniPacket GetLastNoZeroECEF();
    void DeleteitemIndex(int32_t index);
    double FlyTime();
    bool GetisNewCollected() { return FNewCollected.exchange(false); }
    zpUniPacket GetLastForGui();
    int32_t GetSkipGuiSetCount();
    bool GetNeedRefreshAllGui() { return FNeedRefreshAllGui.exchange(false); }

    // ---- field catalogue ----
    double GetPuniFieldAsDouble(zpUniPacket& packet, int32_t index);
    double GetDataFieldAsDouble(int32_t index, int32_t sample);
    std::string GetPuniFieldAsString(zpUniPacket& packet, int32_t field);
    // The plain value RAW TXT writes: shortest text with a point, integers as integers.
    std::string GetPuniFieldAsSimpleVal(zpUniPacket& packet, int32_t field);
    // The value RAW TXT writes of a field (UniFieldRawTxtText); empty for an index outside the catalogue.
    std::string GetPuniFieldAsSimpleValRAWPrecision(zpUniPacket& packet, int32_t field);

    // ---- end-of-flight export ----
    // Writes name + ".info", ".tu" and ".crd" (name from the export folder and the start time when empty;
    // a relative name is taken from the data root).
    bool ExportEOLtelegramm(TMeteoDataRecords& data, std::string name = {});
    // Exports the flight in RAW TXT as "<counter>_<postfix>" (four-digit counter) beside the work files.
    void REWRITE_DEBUG_TXT(std::string_view postfix);

    // ---- derived quantities: forwards to the processor (profile lock as the processor documents) ----
    void DoFilterECEFsrc(int32_t From, int32_t count, bool entercs) {
        processor_.DoFilterECEFsrc(Data, From, count, entercs);
    }
    void DoReFilterECEFsrc(int32_t From, int32_t count, bool entercs) {
        processor_.DoReFilterECEFsrc(Data, From, count, entercs);
    }
    void DoFilterTelemetryProceed(TMeteoDataRecords& mdr, int32_t From, bool entercs, int32_t count) {
        processor_.DoFilterTelemetryProceed(mdr, From, entercs, count);
    }
    void DoReFilterTelemetry(TMeteoDataRecords& mdr, int32_t From, bool entercs, int32_t count) {
        processor_.DoReFilterTelemetry(mdr, From, entercs, count);
    }
    void RecalcNaviInfoSingle(zpUniPacket& packet) { processor_.RecalcNaviInfoSingle(Data, packet); }
    void RecalcNaviInfo(int32_t index, bool needlock) { processor_.RecalcNaviInfo(Data, index, needlock); }
    void RecalculatePressure(int32_t index, bool needlock) {
        processor_.RecalculatePressure(Data, index, needlock);
    }
    void RecalcWindLimit(zpUniPacket& packet) { processor_.RecalcWindLimit(packet); }
    void RecalcWindLimitToAll() { processor_.RecalcWindLimitToAll(Data, HData); }
    void RecalcPlainAngleAtIndexAndUp(TMeteoDataRecords& mdr, int32_t index) {
        processor_.RecalcPlainAngleAtIndexAndUp(mdr, index);
    }
    void RecalcGradientsForArray(TMeteoDataRecords& mdr, int32_t From, int32_t count) {
        processor_.RecalcGradientsForArray(mdr, From, count);
    }
    void RecalcHData(bool FullRecalc) { processor_.RecalcHData(Data, HData, FullRecalc); }
    void RecalcTempRadiactive_and_ependencies() { processor_.RecalcTempRadiactive_and_ependencies(Data); }
    void ReloadHSelectionParams() { processor_.ReloadHSelectionParams(); }
    void ResaveHSelectionParams() { processor_.ResaveHSelectionParams(); }
    void ResortHSelectionParams() { processor_.ResortHSelectionParams(); }
    TProfileProcessor& Processor() { return processor_; }
    // The operator's search of one significant-point list: during the flight up to the samples the
    // smoothing window no longer moves, otherwise over the whole ascent.
    void DoSearchAutoSpecpoints(int id);

    // ---- IMeteoRecordsOwner ----
    TDataCollectorState CollectorState() const override { return GetState(); }
    int32_t SmoothingWindowLag() const override;
    int32_t SplineNCW() const override { return processor_.Params.SplineNCW; }
    // Sets the state directly, without the actions of SetState (a loaded file, a recovery record).
    void SetCollectorState(TDataCollectorState state) override {
        FState.store(state, std::memory_order_release);
    }
    void ClearFlyJustEnded() override { FFlyJustEnded.store(false); }

    // ---- the rules applied to each packet, on plain sample arrays ----
    // Replaces a coordinate of sample b-1 that jumps out and back faster than 10 m/s (samples more than 1 s
    // apart) by interpolation between b-2 and b; true when one was replaced.
    static bool RepairPositionSpike(std::span<zpUniPacket> d, int32_t b);
    // Sample i against its neighbours: a corrected temperature more than 0.8 beyond both (temperatures and
    // humidity take the neighbours' means), a raw humidity more than 1.1 beyond both (humidity only).
    static uint32_t RemoveSingleSpikes(std::span<zpUniPacket> d, int32_t i);
    // Sample i against i-3 .. i+3: a lone extremum of raw temperature, then of smoothed humidity, inside a
    // steady trend and larger than 1 takes the mean of samples i-3 and i+3.
    static uint32_t RemoveTrendSpikes(std::span<zpUniPacket> d, int32_t i);
    static constexpr uint32_t kSpikeTemperature = 1;
    static constexpr uint32_t kSpikeHumidity = 2;
    // The newest four vertical speeds past the launch thresholds (more than five samples).
    static bool LaunchDetected(std::span<const zpUniPacket> d, TSondeFlyType type);
    // The burst of an ascending sonde, or (with "flyBaloonEnd.en") a leaking or floating balloon.
    static TFallDecision FallDetected(std::span<const zpUniPacket> d, const TCollectorSettings& s);
    // The first sample the launch correction keeps (samples before it are dropped); -1 for none to drop.
    static int32_t LaunchCorrectionCut(std::span<zpUniPacket> d, double groundHeight);

    // ---- diagnostics ----
    TCollectorLockStats LockStats() const;
    void ResetLockStats();
    bool WindowExists() const { return sink() != nullptr; }
    // The main window's sink once it exists; null when it goes.
    void SetMessageSink(IMessageSink* sink) { sink_.store(sink); }

    // ---- fields ----
    std::atomic<int32_t> reqr_dbg_cntr{0};
    std::atomic<int32_t> skipguisetcount{0};
    std::atomic<double> sondeEndDecisionBeginTime{-1};  // -1: no report yet
    std::atomic<bool> canCompleteFlyBySondeCmd{false};
    std::atomic<bool> sondeDecisionMsgHasBeenSent{false};
    TDynOptionRecord* DOR_EolExp = nullptr;
    TDynOptionRecord* DOR_MWB = nullptr;
    TDynOptionRecord* DOR_MWT = nullptr;
    TDynOptionRecord* DOR_HSelTable = nullptr;
    std::atomic<bool> isGuiMeteoPoaramsNeedChange{false};
    std::atomic<double> AdditionalDecoderTime{0};
    TOperatorPreflyLimits prefly;
    std::atomic<bool> NeedRefindSpecpoints{false};
    TFlyCounterRecord FlyCntr;
    std::atomic<bool> CompletedFirstHalfFlag{false};

  private:
    // Work decided under the locks and done after they are released.
    struct TPostActions;

    // The collector's own holds of the profile lock, timed so the longest one can be reported.
    class ProfileHold {
      public:
        explicit ProfileHold(TMeteoDataCollector& c) : c_(c) {
            c_.Data.Lock();
            start_ = std::chrono::steady_clock::now();
        }
        ~ProfileHold() {
            const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now() - start_)
                                   .count();
            c_.Data.Unlock();
            c_.noteHold(ns);
        }
        ProfileHold(const ProfileHold&) = delete;
        ProfileHold& operator=(const ProfileHold&) = delete;

      private:
        TMeteoDataCollector& c_;
        std::chrono::steady_clock::time_point start_;
    };
    void noteHold(int64_t ns);

    TOptions& options() const { return *options_; }
    TDateTime now() const;
    IMessageSink* sink() const;
    void post(uint32_t message, int64_t wParam) const;
    bool noGui() const { return noGui_; }
    ICollectorPeers& peers() const { return *peers_; }
    double geoidCorrection(double lon, double lat) const;
    void declareOptions();
    void applyCommandLinePresets(const std::vector<std::string>& args);
    void applySettingsLocked(const TCollectorSettings& s);
    void refreshSettingsSometimes();

    void collectUnsafe(const zpUniPacket& packet, bool isNavigationProbe, TPostActions& after);
    void setStateLocked(TDataCollectorState state, TPostActions& after);
    void toPrepare(TPostActions& after);
    void toFly(TPostActions& after);
    void toFalling(TPostActions& after);
    void toCompleted(TPostActions& after);
    void runPostActions(TPostActions& after);

    void SetLastForGui(const zpUniPacket& packet);
    void refindAllSpecPoints();
    void CheckFlyBeginningCorrection();
    void recomputeFlyTimes();
    void storeFlightAttributes();
    double zoneOffsetHoursNow() const;
    // The workstation zone's offset from UTC (hours) at a local date-time.
    double zoneOffsetHoursAt(TDateTime local) const;

    // ---- environment (declared first: everything below uses it) ----
    TMeteoDataCollectorEnv env_;
    TOptions* options_;
    ICollectorPeers defaultPeers_;
    ICollectorPeers* peers_;
    std::atomic<IMessageSink*> sink_;
    bool noGui_ = false;
    TProfileProcessor processor_;
    TMeteoRecordsEnv recordsEnv_;

  public:
    // ---- the records (after their environment) ----
    TTrackedSection statecs;
    TMeteoDataRecords Data;
    TMeteoDataRecords HData;
    TMultiMeteoData MultiData;
    TUniFieldRecords UniFields;
    TMeteoParamsAttrs MetParams;

  private:
    std::atomic<TDataCollectorState> FState{dcsPrepare};
    std::atomic<bool> FStartRequired{false};
    std::atomic<bool> FFlyJustEnded{false};
    std::atomic<bool> FNeedRefreshAllGui{false};
    std::atomic<bool> FNewCollected{false};
    mutable std::mutex guiMutex_;
    zpUniPacket FLastForGui;

    mutable std::mutex settingsMutex_;
    TCollectorSettings settings_;  // the snapshot; copied out through Settings()
    int32_t packetsSinceRefresh_ = 0;

    std::atomic<int64_t> longestHoldNs_{0};
    std::atomic<uint64_t> holds_{0};

    // Bound variables of the declared options, then the descriptors (which go first).
    TBoundString eolExportPath_;
    std::array<std::atomic<double>, 10> preflyLimitVars_{};
    std::array<std::atomic<double>, 3> midWindVars_{};
    std::vector<std::unique_ptr<TDynOptionRecord>> dors_;
};

// ---- text forms of sample values ----

// Floor of x as an integer, at least two digits ("05").
std::string Sstr2(double x);
// Degrees, minutes and seconds as "dd.mm'ss\"" (x plus 360 when negative and alwayspositive).
std::string FormatAngle(bool alwayspositive, double x);
// "С dd.mm'ss\"" / "Ю ..." and "В ..." / "З ..." of |x|.
std::string FormatLat(double x);
std::string FormatLon(double x);
// "dd° mm' ss'' С" with the letter last.
std::string FormatLat2(double x);
std::string FormatLon2(double x);
// "%.0f °" of radians in degrees.
std::string FormatWindDirection(double radians);
// Fewer decimals the larger |x| is: 6 below 0.0001 down to 0 from 10 on.
std::string FormatFloatAuto(double x);
// "-" by default; ids 1 to 9 as a Single with a point; other ids as an unsigned integer.
std::string FormatSlowParam(uint8_t id, double value);
// A catalogue field's value as RAW TXT writes it, always with a point: integers whole; floating-point
// values by the field's output format, its RAW TXT precision (0..10), or else by its name and accuracy.
// The form is worked out once, so a table of many samples writes each value without looking again.
class TUniFieldRawTxtWriter {
  public:
    // The field must outlive the writer.
    explicit TUniFieldRawTxtWriter(const TUniFieldRecord& field);
    void Append(std::string& out, zpUniPacket& packet) const;

  private:
    enum class Kind {
        Empty,
        Integer,
        Date,
        Time,
        DateTime,
        Fixed,
        RadiansAsDegrees,
        SlowParam,
        Auto,
        Shortest
    };
    struct Form {
        Kind kind;
        int decimals;
    };
    static Form FormOf(const TUniFieldRecord& field);
    const TUniFieldRecord* field_;
    Kind kind_ = Kind::Empty;
    int decimals_ = 0;
};
// The text TUniFieldRawTxtWriter writes for one value.
std::string UniFieldRawTxtText(zpUniPacket& packet, const TUniFieldRecord& field);
double Windmstoknots(double v);
TWindModel WindKnotsToModel(double knots);
// Satellite counts: "0", "N[gps+gl]" (modes 3 to 5), or "N[gps] M[gl]".
std::string satfmtstr(const zpUniPacket& packet, int mode);
// The finder's fixed quality criteria by kind (0 temperature below/above the tropopause, 1 humidity,
// 2 wind speed, 3 direction); 9999 for others.
double GemErrorCriteriaByIndex_RD(int kind, bool aboveTropopause);

// The counters of a flight starting at the unrounded term time `term` given the counter file's
// values (year, sounding count, attempt count, last start term time).
TFlyCounterRecord FlyCountersForTerm(int64_t fileYear, int64_t fileMDC, int64_t fileMRC, double fileRRT,
                                     TDateTime term);
// The term time rounded to the hour: the next hour when its minutes exceed 20.
TDateTime RoundTermToHour(TDateTime term);

}  // namespace qm
