// TMeteoDataCollector: creation, packet intake, the flight states, launch and end detection.
#include "meteocore/sounding/collector/MeteoDataCollector.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <utility>

#include "meteocore/base/Numbers.h"
#include "meteocore/config/NotifySink.h"
#include "meteocore/config/Options.h"
#include "meteocore/config/SoundEvents.h"
#include "meteocore/runtime/CommandLine.h"
#include "meteocore/runtime/Log.h"
#include "meteocore/sounding/levels/PointFinder.h"
#include "meteocore/sounding/levels/Tropopauses.h"
#include "meteocore/sounding/math/MathConstants.h"
#include "meteocore/sounding/math/Mathematics.h"

namespace qm {

namespace {

// Launch detection: ascent speeds (m/s) the newest four samples must exceed, newest first.
constexpr double kLaunchUp[4] = {3.3, 2.2, 2.0, 1.5};
// A dropsonde's descent speeds they must fall below, newest first.
constexpr double kLaunchDown[4] = {-3.3, -3.3, -2.6, -2.0};
// Fall detection: vertical speeds of samples n-3, n-2, n-1 must be below these.
constexpr double kFallUp[3] = {-8.0, -15.0, -25.0};
// The floating and slow-fall tests look only at samples this high (WGS-84 m).
constexpr double kBalloonEndMinHeight = 4000.0;
// Single-sample spikes: temperature (K) and humidity (%) beyond both neighbours.
constexpr double kTempSpike = 0.8;
// As a worked case, a humidity of 52 between neighbours of 50 and 50.5 exceeds both by more than
// 1.1, so RemoveSingleSpikes replaces it with their mean, 50.25.
constexpr double kHumiSpike = 1.1;
// A coordinate jumping this fast (m/s) one way and back is a position spike.
constexpr double kPositionSpikeSpeed = 10.0;
// Notification of the receiver switched to manual frequency control: 10 minutes.
constexpr int64_t kAfcNotifyMs = 10 * 60 * 1000;

// The constructor's member list passes through this check, so a collector built without an options
// store fails with invalid_argument and never dereferences a null pointer.
TOptions& RequireOptions(TOptions* o) {
    if (o == nullptr) throw std::invalid_argument("TMeteoDataCollector: no options store");
    return *o;
}

// Returns -1, 0 or +1. NaN yields 0 because both comparisons are false.
int Sign(double v) {
    return (v > 0) - (v < 0);
}

std::string AddressText(const void* p) {
    return fmt::format("0x{:x}", reinterpret_cast<uintptr_t>(p));
}

// The value after the last occurrence of a switch in an argument list.
std::optional<std::string> SwitchIn(const std::vector<std::string>& args, std::string_view name) {
    // The scan runs backwards so the last occurrence wins: {"-probeA","1","-probeA","2"} gives
    // "2". A switch that is the final argument, with no value after it, gives nullopt, the same as
    // an absent one.
    for (size_t i = args.size(); i-- > 0;)
        if (args[i] == name)
            return i + 1 < args.size() ? std::optional<std::string>(args[i + 1]) : std::nullopt;
    return std::nullopt;
}

}  // namespace

// What a state change or a packet decided that must be done after the locks are released.
struct TMeteoDataCollector::TPostActions {
    // counters holds a copy of FlyCntr taken at the moment of launch, so the save writes the
    // values of that moment even if the counters change before the locks are released.
    bool saveCounters = false;
    TFlyCounterRecord counters;
    // Asks the peers to write the start data once the state lock is no longer held.
    bool writeStartData = false;
    // afcOff switches the receiver to manual frequency control. afcNotify adds the closable notice
    // only when the setting asks for one and AFC was on before the switch.
    bool afcOff = false;
    bool afcNotify = false;
    // The completed flight as the archive files it: a copy, so a new flight may start meanwhile.
    std::unique_ptr<TMeteoDataRecords> archive;
    // Set at completion, so the height-sampled profile is rebuilt outside the locks.
    bool recalcHData = false;
    // Set only when no replay simulator is running at completion.
    bool sendReport = false;
    // Sound event ids, played in the order they were pushed.
    std::vector<int32_t> sounds;
};

// ---- creation ----

TMeteoDataCollector::TMeteoDataCollector(TMeteoDataCollectorEnv env)
    : env_(std::move(env)),
      options_(&RequireOptions(env_.Options)),
      peers_(env_.Peers != nullptr ? env_.Peers : &defaultPeers_),
      sink_(env_.Sink),
      processor_(*options_),
      recordsEnv_(env_.RecordsEnv != nullptr ? *env_.RecordsEnv : TMeteoRecordsEnv{}),
      Data(&recordsEnv_),
      HData(&recordsEnv_),
      MultiData(
          &recordsEnv_, env_.QmdfImporter ? env_.QmdfImporter
                                          : [](const std::string&, TMeteoDataRecords&) { return false; }) {
    // The construction order matters. Settings and the state come first, then the height profile
    // and the processor's height-selection parameters, then the preflight and mean-wind values,
    // the option descriptors and the command-line presets.
    WorkLog("DataCollector.Create " + AddressText(this));
    // Data, HData and MultiData were already given the address of recordsEnv_ in the initialiser
    // list; the options, clock and processor are filled in here, so the records reach them through
    // that environment.
    recordsEnv_.Options = options_;
    recordsEnv_.Clock = env_.Clock;
    recordsEnv_.Processor = &processor_;
    TProfileServices services;
    services.WindLayers = env_.WindLayers;
    // geoidCorrection returns 0 when no correction function was supplied, so heights then stay on
    // the ellipsoid.
    services.GeoidCorrection = [this](double lon, double lat) { return geoidCorrection(lon, lat); };
    UsePointFinder(services);
    // Only declareOptions creates DOR_HSelTable. Without descriptors, a row-count change skips the
    // resize and only an open options page is refreshed.
    services.HSelTableChanged = [this](int32_t rows) {
        if (DOR_HSelTable != nullptr) DOR_HSelTable->SetTableSizes(rows, 2);
        if (WindowExists()) peers().RefreshOptionsPage();
    };
    processor_.SetServices(std::move(services));
    // An explicit NoGui in the environment overrides the "-nogui" switch on the command line.
    noGui_ = env_.NoGui.has_value() ? *env_.NoGui : FindSwitch("-nogui") > 0;
    FLastForGui = ZeroRecord<zpUniPacket>();

    Data.Init();
    Data.SetOwner(this);
    MultiData.deleteall();
    ReloadSettings();
    FState.store(dcsPrepare);
    OnStartPreparing();
    processor_.Params.Tust = 5.0;
    HData.Init();
    processor_.ReloadHSelectionParams();
    prefly.LoadFromOptions(options());
    {
        // MidWindCalc belongs to the profile, so it is loaded under the profile lock like every
        // other change to Data.
        ProfileHold hold(*this);
        Data.MidWindCalc.LoadFromOptions(options());
    }
    OptionsReload();
    SetOnEarthWindParams();

    UniFields.ReadRawTxtPrecisions(options());
    InitMeteoParamsAttrs(MetParams);
    // The presets come from the supplied argument list; failing that, they come from the process
    // arguments 1 to ParamCount.
    if (env_.CommandLine.has_value()) {
        applyCommandLinePresets(*env_.CommandLine);
    } else {
        std::vector<std::string> args;
        for (int i = 1; i <= ParamCount(); ++i) args.push_back(ParamStr(i));
        applyCommandLinePresets(args);
    }
    // When descriptors are not requested, every DOR_ pointer stays null and the callbacks that use
    // them check for that.
    if (env_.DeclareOptions) declareOptions();
    WorkLog("DataCollector created " + AddressText(this));
}

// Teardown order is descriptors first, then the raw DOR_ pointers into them, then the processor's
// running state for both profiles, then the profile's back-pointer to this collector.
TMeteoDataCollector::~TMeteoDataCollector() {
    // The descriptors call back into this object: withdraw them first.
    dors_.clear();
    DOR_EolExp = DOR_MWB = DOR_MWT = DOR_HSelTable = nullptr;
    processor_.Forget(Data);
    processor_.Forget(HData);
    Data.SetOwner(nullptr);
}

// The probe is part of Data, so the presets are applied under the profile lock.
void TMeteoDataCollector::applyCommandLinePresets(const std::vector<std::string>& args) {
    ProfileHold hold(*this);
    // Fields of the packed record are assigned, never bound by reference.
    auto number = [&](std::string_view name) -> std::optional<double> {
        const auto v = SwitchIn(args, name);
        if (!v) return std::nullopt;
        double d = 0;
        // A switch that is present but does not parse sets the value to 0, whereas an absent
        // switch leaves it alone: "-probeA x" zeroes A, while no "-probeA" keeps it.
        return TryParseDouble(*v, d) ? d : 0.0;
    };
    if (const auto v = number("-probeA")) Data.FProbe.A = *v;
    if (const auto v = number("-probeB")) Data.FProbe.B = *v;
    if (const auto v = number("-probeC")) Data.FProbe.C = *v;
    if (const auto v = SwitchIn(args, "-probeS")) Data.FProbe.SetSerial(*v);
    if (const auto v = SwitchIn(args, "-probeL")) Data.FProbe.SetSensorSerial(*v);
    if (const auto v = SwitchIn(args, "-probeJ")) Data.FProbe.SetDate(*v);
}

void TMeteoDataCollector::declareOptions() {
    // dors_ owns every descriptor. The returned raw pointer stays valid until the destructor
    // clears dors_.
    auto add = [this](std::unique_ptr<TDynOptionRecord> d) {
        TDynOptionRecord* p = d.get();
        dors_.push_back(std::move(d));
        return p;
    };
    DOR_EolExp = add(TDynOptionRecord::Create(
        "Система/Архив/Каталоги", dotStr, eolExportPath_, this, std::string(kOptEolExportPath),
        "05|Каталог архивации в форматах *.tu,*.crd:", "0|Архивные файлы", options_));
    // A cancelled folder dialog returns nothing and leaves the export path unchanged.
    DOR_EolExp->DefaultStrVal(kEolExportPathDefault).AddButton("Выбрать...", [this](TDynOptionRecord& d) {
        if (const auto folder = peers().SelectFolder("Выбор каталога экспорта...", GetEOLExportPath()))
            d.SetValueAsString(*folder, true, false);
    });
    DOR_EolExp->UpdatePtrValue();

    TDynOptionRecord* fall = add(TDynOptionRecord::Create(
        "Математика/Телеметрия", dotBoolean, processor_.Params.FUseFallData, this,
        std::string(kOptUseFallData), "4|Использование данных падения зонда в некоторых случаях",
        "Обработка профилей", options_));
    fall->UpdatePtrValue();
    // Switching the use of fall data changes which samples feed the height-sampled profile, so
    // that profile is recomputed.
    fall->SetOnChange([this](TDynOptionRecord&) { RecalcHData(false); });

    // The preflight limits: each descriptor keeps its variable, and `prefly` follows every edit.
    static constexpr const char* kLimitCaptions[10] = {
        "01|Температура, минимум (°C)",      "02|Температура, максимум (°C)",
        "03|Влажность, минимум (%)",         "04|Влажность, максимум (%)",
        "05|Скорость ветра, минимум (м/с)",  "06|Скорость ветра, максимум (м/с)",
        "07|Направление ветра, минимум (°)", "08|Направление ветра, максимум (°)",
        "09|Давление, минимум (гПа)",        "10|Давление, максимум (гПа)"};
    // The loop indexes kLimitCaptions and kPreflyLimitOptions by the same i, so preflyLimitVars_
    // may hold at most ten entries. Each variable is seeded from prefly and bound to its
    // descriptor, and whatever the descriptor leaves in it is copied back into prefly at the end
    // of the iteration. Later edits reach prefly through SetOnChange.
    for (size_t i = 0; i < preflyLimitVars_.size(); ++i) {
        const TPreflyLimitOption& o = kPreflyLimitOptions[i];
        preflyLimitVars_[i].store(prefly.*o.field);
        TDynOptionRecord* d = add(TDynOptionRecord::Create(
            std::string(kPreflyLimitsSection), dotFloat, preflyLimitVars_[i], this, std::string(o.key),
            kLimitCaptions[i], std::string(kPreflyLimitsGroup), options_));
        d->UpdatePtrValue();
        d->SetOnChange([this, i](TDynOptionRecord&) {
            prefly.*kPreflyLimitOptions[i].field = preflyLimitVars_[i].load();
        });
        prefly.*o.field = preflyLimitVars_[i].load();
    }

    // The layer mean-wind calculator's values.
    struct MidWindOption {
        std::string_view key;
        const char* caption;
        double TMidWindCalculator::*field;
    };
    static constexpr MidWindOption kMidWind[3] = {
        {kMidWindBottomKey, "1|Нижняя граница слоя (м)", &TMidWindCalculator::DstBottomHeight},
        {kMidWindTopKey, "2|Верхняя граница слоя (м)", &TMidWindCalculator::DstTopHeight},
        {kMidWindStepKey, "3|Шаг графической привязки (м)", &TMidWindCalculator::GraphicalBindingStep}};
    // The value is read under the profile lock, since MidWindCalc is in Data. apply runs once
    // right away, so Data takes the descriptor's value at once and not only on the next edit. The
    // bottom and top descriptors are also kept as DOR_MWB and DOR_MWT.
    for (size_t i = 0; i < midWindVars_.size(); ++i) {
        {
            ProfileHold hold(*this);
            midWindVars_[i].store(Data.MidWindCalc.*kMidWind[i].field);
        }
        TDynOptionRecord* d = add(TDynOptionRecord::Create(
            std::string(kMidWindSection), dotFloat, midWindVars_[i], this, std::string(kMidWind[i].key),
            kMidWind[i].caption, std::string(kMidWindGroup), options_));
        d->UpdatePtrValue();
        auto apply = [this, i](TDynOptionRecord&) {
            ProfileHold hold(*this);
            Data.MidWindCalc.*kMidWind[i].field = midWindVars_[i].load();
        };
        d->SetOnChange(apply);
        apply(*d);
        if (i == 0) DOR_MWB = d;
        if (i == 1) DOR_MWT = d;
    }

    DOR_HSelTable = add(TDynOptionRecord::Create(
        "Математика/Выборка", dotTable, TDorBinding{}, this, std::string(kOptHSelTable),
        "3|Таблица критериев построения выборки", "0|Выборка", options_));
    // The table has the processor's row count, two columns and one fixed row. Cells are read and
    // written through the processor, and a write is given both profiles so each can be rebuilt.
    DOR_HSelTable->SetTableSizes(processor_.HSelRowCount(), 2)
        .SetTableFixes(1, 0)
        .SetTableGetDataProc(
            [this](TDynOptionRecord&, int32_t col, int32_t row) { return processor_.HSelCellText(col, row); })
        .SetTableSetDataProc([this](TDynOptionRecord&, int32_t col, int32_t row, const std::string& text) {
            processor_.SetHSelCell(Data, HData, col, row, text);
        });
}

// ---- environment ----

TDateTime TMeteoDataCollector::now() const {
    // An injected clock takes precedence over the system's local time, which keeps replays and
    // tests deterministic.
    return env_.Clock != nullptr ? env_.Clock->nowLocal() : NowLocal();
}

// The sink is an atomic pointer, so post silently drops messages while no sink is set.
IMessageSink* TMeteoDataCollector::sink() const {
    return sink_.load();
}

void TMeteoDataCollector::post(uint32_t message, int64_t wParam) const {
    if (IMessageSink* s = sink()) s->PostMessage(message, wParam, 0);
}

double TMeteoDataCollector::geoidCorrection(double lon, double lat) const {
    return env_.GeoidCorrection ? env_.GeoidCorrection(lon, lat) : 0.0;
}

double TMeteoDataCollector::zoneOffsetHoursNow() const {
    return zoneOffsetHoursAt(now());
}

// The local date-time is converted to a system time to find the zone offset in force at that
// moment. If the conversion throws, the current time is used instead. tm_gmtoff counts seconds
// east of UTC: 10800 gives 3.0 hours. A failed localtime_r yields 0.
double TMeteoDataCollector::zoneOffsetHoursAt(TDateTime local) const {
    std::time_t tt = 0;
    try {
        tt = std::chrono::system_clock::to_time_t(LocalToSystemTime(local));
    } catch (const std::exception&) {
        tt = std::time(nullptr);
    }
    std::tm t{};
    if (localtime_r(&tt, &t) == nullptr) return 0.0;
    return static_cast<double>(t.tm_gmtoff) / 3600.0;
}

// This is the number of newest samples the smoothing window can still move, which the point
// searches stay clear of.
int32_t TMeteoDataCollector::SmoothingWindowLag() const {
    return processor_.Params.ECEFSplineLength - processor_.Params.SplineNCW;
}

// The store is read with no lock held. The copy is then published under settingsMutex_, which also
// restarts the packet count, and the smoothing values are applied under the profile lock. The two
// locks are never held together here.
void TMeteoDataCollector::ReloadSettings() {
    const TCollectorSettings s = TCollectorSettings::Read(options());
    {
        std::lock_guard lock(settingsMutex_);
        settings_ = s;
        packetsSinceRefresh_ = 0;
    }
    {
        ProfileHold hold(*this);
        applySettingsLocked(s);
    }
    processor_.ReloadSettings();
}

// Callers must hold the profile lock. The window length goes through SetSplineLength rather than a
// plain assignment.
void TMeteoDataCollector::applySettingsLocked(const TCollectorSettings& s) {
    TProfileParams& p = processor_.Params;
    p.ECEFSplineCoeff = s.ECEFSplineCoeff;
    p.HUM_FILTER_COEFF = s.HUM_FILTER_COEFF;
    p.TEMP_FILTER_COEFF = s.TEMP_FILTER_COEFF;
    p.SetSplineLength(s.ECEFSplineLength);
}

// A copy is returned, so one packet's decisions all see the same settings without keeping the
// mutex held.
TCollectorSettings TMeteoDataCollector::Settings() const {
    std::lock_guard lock(settingsMutex_);
    return settings_;
}

// The reload runs after the mutex is released, because ReloadSettings locks the same mutex again.
// With the counter reset on each reload, the store is re-read once every
// kCollectorSettingsRefreshPackets packets.
void TMeteoDataCollector::refreshSettingsSometimes() {
    bool due = false;
    {
        std::lock_guard lock(settingsMutex_);
        due = ++packetsSinceRefresh_ >= kCollectorSettingsRefreshPackets;
    }
    if (due) ReloadSettings();
}

TCollectorLockStats TMeteoDataCollector::LockStats() const {
    TCollectorLockStats s;
    s.LongestProfileHold = std::chrono::nanoseconds(longestHoldNs_.load());
    s.ProfileHolds = holds_.load();
    return s;
}

// compare_exchange_weak reloads prev on failure, so the loop stops either when the store succeeds
// or when another thread has recorded a longer hold. If prev is 5 ms, 8 ms is stored; if a
// concurrent 9 ms lands first, 8 ms is dropped.
void TMeteoDataCollector::noteHold(int64_t ns) {
    holds_.fetch_add(1, std::memory_order_relaxed);
    int64_t prev = longestHoldNs_.load(std::memory_order_relaxed);
    while (ns > prev && !longestHoldNs_.compare_exchange_weak(prev, ns, std::memory_order_relaxed)) {
    }
}

// The two counters are reset separately, so a hold noted in between can leave them momentarily out
// of step.
void TMeteoDataCollector::ResetLockStats() {
    longestHoldNs_.store(0);
    holds_.store(0);
}

// ---- plausibility filter ----

bool TMeteoDataCollector::LogicFilterForNewIsOk(zpUniPacket& packet) {
    // The cheap rejections come first and need no lock: a height outside -190..55000, clock fields
    // out of range, or NaN temperature or humidity.
    TSrcUniData& src = packet.SRC;
    if (packet.HeightWgs84 < -190 || packet.HeightWgs84 > 55000 || src.Time[0] > 24 || src.Time[1] >= 60 ||
        src.Time[2] >= 60 || std::isnan(src.valTEMPgrad_src) || std::isnan(src.valHUMpers_src))
        return false;
    // The newest stored sample is copied under the lock, and every comparison afterwards works on
    // that copy.
    int32_t count = 0;
    zpUniPacket last;
    {
        ProfileHold hold(*this);
        count = Data.Count();
        if (count >= 3) last = Data.Data.back();
    }
    // With fewer than three stored samples, every packet that passed the range checks is accepted,
    // and the midnight offset starts again from 0.
    if (count < 3) {
        AdditionalDecoderTime.store(0);
        return true;
    }
    // The time is shifted in the caller's packet. The offset is raised only after this packet was
    // shifted with the old one: at 30 s after 86350 s, this packet keeps 30, its dt is negative
    // and it is refused, while the packets after it gain 86400.
    src.SpecTime += AdditionalDecoderTime.load();
    if (src.SpecTime < 60 && last.SRC.SpecTime > 86340) AdditionalDecoderTime.store(86400);

    const double dt = src.SpecTime - last.SRC.SpecTime;
    // At least one second must separate the packet from the newest sample; NaN also fails. A wind
    // above 130 is refused.
    if (!(dt >= 1) || packet.Vwind > 130) return false;
    // Like with like: both heights on the ellipsoid (the stored one may carry a geoid correction).
    const double v = (packet.HeightWgs84 - last.HeightWgs84) / dt;
    // Ascent faster than 15 m/s is refused. Descent is refused beyond 65 m/s while the newest
    // stored height is below 15000 m, and beyond 115 m/s anywhere. From 10000 m to 9900 m in 1 s
    // is -100 m/s, which is refused; from 20000 m it is accepted.
    if (v > 15 || (v < -65 && last.HeightWgs84 < 15000) || v < -115) return false;
    // Humidity changing faster than 10 %/s, or temperature faster than 15 K/s, is refused.
    if (std::fabs(src.valHUMpers_src - last.SRC.valHUMpers_src) / dt > 10 ||
        std::fabs(src.valTEMPgrad_radc - last.SRC.valTEMPgrad_radc) / dt > 15)
        return false;
    // The last checks are absolute. Humidity must lie within 0..155, height is held to the tighter
    // 45000 m, and temperature must lie within the configured limits; the negated tests also
    // refuse NaN.
    const TCollectorSettings s = Settings();
    if (src.valHUMpers_src < 0 || src.valHUMpers_src > 155 || packet.HeightWgs84 < -190 ||
        packet.HeightWgs84 > 45000 || !(src.valTEMPgrad_radc >= s.telefilterTempMin) ||
        !(src.valTEMPgrad_radc <= s.telefilterTempMax))
        return false;
    return true;
}

// ---- intake ----

void TMeteoDataCollector::CollectDataPuni(const zpUniPacket& packet, bool isNavigationProbe) {
    // Any exception from collectUnsafe is reported and swallowed, yet the post actions recorded
    // before the throw still run. Exceptions from runPostActions itself reach the caller.
    TPostActions after;
    try {
        collectUnsafe(packet, isNavigationProbe, after);
    } catch (const std::exception& e) {
        QM_REPORT(std::string("Work::CollectDataPuni: ") + e.what());
    } catch (...) {
        QM_REPORT("Work::CollectDataPuni: unknown exception");
    }
    runPostActions(after);
}

void TMeteoDataCollector::collectUnsafe(const zpUniPacket& packet, bool isNavigationProbe,
                                        TPostActions& after) {
    // State changes made by this packet are serialised with the operator's; statecs comes first.
    TrackedLock stateLock(statecs, kCollectorStateLockId);
    // The settings are refreshed before the snapshot is taken, so this packet already uses any new
    // values.
    refreshSettingsSometimes();
    const TCollectorSettings s = Settings();

    // This flag is set when a fall is detected; the full search is repeated on the next packet and
    // the flag is then cleared.
    if (NeedRefindSpecpoints.load()) {
        ProfileHold hold(*this);
        refindAllSpecPoints();
        NeedRefindSpecpoints.store(false);
    }

    zpUniPacket p = packet;
    const double rawHumi = p.SRC.valHUMpers_src;
    // Stored humidity is clamped to 0..100 and NaN becomes 0, so 104 is stored as 100.
    p.SRC.valHUMpers_src = std::isnan(rawHumi) ? 0.0 : std::clamp(rawHumi, 0.0, 100.0);

    // Once the flight is completed, only the display copy is updated: coordinates are taken
    // unsmoothed and heights get the geoid correction.
    if (GetState() == dcsCompleted) {
        // After the flight the display still follows the sonde, but nothing is stored.
        if (p.SRC.isZeroECEF()) {
            // Without a position, the displayed height is the ellipsoid height with no geoid
            // correction.
            p.HeightCorrected = p.HeightWgs84;
        } else {
            p.filtECEF_X_m = p.SRC.srcECEF_X_m;
            p.filtECEF_Y_m = p.SRC.srcECEF_Y_m;
            p.filtECEF_Z_m = p.SRC.srcECEF_Z_m;
            {
                ProfileHold hold(*this);
                // The navigation recomputation takes Data, so it runs under the profile lock.
                processor_.RecalcNaviInfoSingle(Data, p);
            }
            p.HeightCorrected = p.HeightWgs84 + geoidCorrection(p.Longitude, p.Latitude);
        }
        SetLastForGui(p);
        return;
    }

    const TProfileParams& prm = processor_.Params;
    {
        ProfileHold hold(*this);
        std::vector<zpUniPacket>& d = Data.Data;
        // The first sample defines flight time 0, and the reception-time shift starts again from
        // 0.
        if (d.empty()) {
            p.SRC.flytime = 0;
            Data.time2_specshift = 0;
        } else {
            // The sonde clock is taken to have wrapped when adding a day puts the packet 0..3600 s
            // after the newest sample. After 86390, a time of 5 gives 15 and is stored as 86405.
            // After 100, a time of 101 gives 86401, so it is not shifted.
            const double passed = p.SRC.SpecTime + 86400 - d.back().SRC.SpecTime;
            if (passed > 0 && passed < 3600) p.SRC.SpecTime += 86400;  // the sonde clock passed midnight
            p.SRC.flytime = p.SRC.SpecTime - d.front().SRC.SpecTime;
            // A negative or NaN flight time drops the packet before anything is stored.
            if (!(p.SRC.flytime >= 0)) return;
        }
        // This holds only in prepare and only with reception stamps: the shift is the reception
        // date-time minus the sonde time in days. Adding it to a later sonde time, in days, yields
        // that sample's date-time, and later code treats a shift above 3000 as set.
        if (p.time2_SysTick != 0 && p.time2_RcvdDTime > 0 && GetState() == dcsPrepare)
            Data.time2_specshift = p.time2_RcvdDTime - p.SRC.SpecTime / 86400;

        p.filtHUMpers = p.SRC.valHUMpers_src;
        // Both RSSI1 and RSSI2 are filled from the same signal-level call.
        if (peers().HasReceiver()) {
            p.tunerFreq = peers().ReceiverFrequency();
            p.tunerRSSI1 = peers().ReceiverSignalLevel();
            p.tunerRSSIDBM = peers().ReceiverSignalLevelDbm();
            p.tunerRSSI2 = peers().ReceiverSignalLevel();
        }
        // All later steps use the index b that AddElemData returns, not Count() - 1.
        const int32_t b = Data.AddElemData(p);
        Data.DewPointsRecalc(b, 1, false);

        // Only sondes with navigation are checked, and only the sample before b is repaired, since
        // detection needs the sample after it.
        if (isNavigationProbe) RepairPositionSpike(Data.Data, b);
        // The filtered temperature starts as the raw value before any filtering.
        d[static_cast<size_t>(b)].filtTEMPgrad_src = d[static_cast<size_t>(b)].SRC.valTEMPgrad_src;
        const int32_t n = Data.Count();
        // With three or more samples, only the last ECEFSplineLength samples are filtered again.
        // With n = 100 and a length of 54, filtering starts at 46 and covers 54 samples; with n =
        // 20, it covers all 20 from 0.
        if (n >= 3) {
            const int32_t from = std::max(0, n - prm.ECEFSplineLength);
            processor_.DoFilterECEFsrc(Data, from, n - from, false);
            processor_.DoFilterTelemetryProceed(Data, from, false, n - from);
        }
        processor_.CorrentTempRadioactive(Data, b);
        // Navigation values are recomputed from b + SplineNCW - ECEFSplineLength through b,
        // clamped at 0.
        for (int32_t i = std::max(0, b + prm.SplineNCW - prm.ECEFSplineLength); i <= b; ++i)
            processor_.RecalcNaviInfo(Data, i, false);

        // Storm wind, judged where the smoothing has settled.
        if (b > prm.SplineNCW && !Data.StormFinded && s.storm_enabled) {
            const int32_t si = b - prm.SplineNCW;
            zpUniPacket& sp = d[static_cast<size_t>(si)];
            if (sp.HeightTelegram() < s.storm_topheight && sp.Vwind >= s.storm_speed) {
                Data.StormFinded = true;
                post(WM_QM_STORM_WIND, si);
            }
        }

        SetLastForGui(d[static_cast<size_t>(b)]);
        peers().ResetNoNavigationCounter();
        FNewCollected.store(true);
        // The 1 km wind flag is cleared while the displayed height is not above 1000 m, including
        // when it is NaN.
        if (!(GetLastForGui().HeightCorrected > 1000)) Data.wind1km_iscalc = false;
        if (WindowExists()) {
            // The indicator uses the third-newest sample, or sample 0 while fewer than three
            // exist.
            const zpUniPacket& w = d[static_cast<size_t>(std::max(0, Data.Count() - 3))];
            peers().PublishWindIndicator(w.VaRad + kPi7, w.Vwind);
        }

        // b - 1 needs a neighbour on each side, hence b > 1. A temperature repair reruns the
        // radiation correction and the dew point. PuniChanged and the calls below take the profile
        // lock again while it is held here, so ProfileHold must allow re-entry on the same thread.
        if (b > 1 && (RemoveSingleSpikes(Data.Data, b - 1) & kSpikeTemperature) != 0) {
            processor_.CorrentTempRadioactive(Data, b - 1);
            Data.DewPointsRecalc(b - 1, 1, false);
            if (noGui()) PuniChanged(b - 1);
        }
        // Sample b - 3 needs three samples on each side, hence b > 6.
        if (b > 6 && (RemoveTrendSpikes(Data.Data, b - 3) & kSpikeTemperature) != 0)
            Data.DewPointsRecalc(b - 3, 1, false);
        Data.DewPointsRecalc(b - 5, 5, false);

        if (s.fly_type == sftBaloonSonde) {
            zpUniPacket& nb = d[static_cast<size_t>(b)];
            // The launch correction runs once: in flight, while the flag is set, on the first new
            // sample above startup_correcth. The next statement sets the flag again whenever the
            // newest sample is below that height. With 700 m, a sample at 650 sets it and a later
            // one at 720 triggers the correction.
            if (Data.FNeedStartCorrection && Data.Count() > 3 && nb.HeightCorrected > s.startup_correcth &&
                GetState() == dcsFly) {
                Data.FNeedStartCorrection = false;
                CheckFlyBeginningCorrection();
            }
            if (s.startup_correcthen && !Data.Data.empty() &&
                Data.Data.back().HeightCorrected < s.startup_correcth)
                Data.FNeedStartCorrection = true;
        }

        // A launch needs four things at once: operator permission, the prepare state, more than
        // five samples, and the ascent test.
        if (FStartRequired.load() && GetState() == dcsPrepare && Data.Count() > 5 &&
            LaunchDetected(Data.Data, static_cast<TSondeFlyType>(s.fly_type)))
            setStateLocked(dcsFly, after);

        FNewCollected.store(true);

        // Fall tests apply only to a balloon flight in the fly state.
        const TFallDecision fall = s.fly_type == sftBaloonSonde && GetState() == dcsFly
                                       ? FallDetected(Data.Data, s)
                                       : TFallDecision{};
        // Reason 3 overwrites the 1 that storeFlightAttributes writes at launch.
        if (fall.BalloonEnded) Data.AttrSet_VAR_int64(kAttTerminateReason, 3);
        // A falling packet skips the height profile and tropopause steps. The completion check at
        // the end is reached only from the next packet on.
        if (fall.Falling) {
            setStateLocked(dcsFalling, after);
            NeedRefindSpecpoints.store(true);
            refindAllSpecPoints();
            return;
        }

        // The tropopause search stops SplineNCW samples short of the end, where smoothing is still
        // moving values.
        processor_.RecalcHData(Data, HData, false);
        Data.RefindTropopauses(Data.Count() - prm.SplineNCW - 1);
        if (GetState() == dcsFly) {
            refindAllSpecPoints();
            if (!Data.FirstHalfCompleted && Data.CalculateCompleteFirstHalfAllowing(false)) {
                Data.FirstHalfCompleted = true;
                CompletedFirstHalfFlag.store(true);
            }
        }
    }

    // statecs is still held here, but the profile lock is not. With a window, a fall is only
    // reported. Without one, in end-at-height mode, the flight completes once the newest height
    // falls below flyend_height: with 10000 m, a sample at 9800 m completes it.
    if (GetState() == dcsFalling) {
        if (WindowExists()) {
            post(WM_QM_FALLING_DETECTED, 1);
        } else if (s.flyend_type == kFlyEndAtHeight) {
            bool low = false;
            {
                ProfileHold hold(*this);
                low = Data.Count() > 2 && Data.Data.back().HeightCorrected < s.flyend_height;
            }
            if (low) setStateLocked(dcsCompleted, after);
        }
    }
}

// ---- the rules of a packet, on plain sample arrays ----

bool TMeteoDataCollector::RepairPositionSpike(std::span<zpUniPacket> d, int32_t b) {
    // The check needs the two samples before b.
    if (b < 2 || b >= static_cast<int32_t>(d.size())) return false;
    TSrcUniData& s0 = d[static_cast<size_t>(b) - 2].SRC;
    TSrcUniData& s1 = d[static_cast<size_t>(b) - 1].SRC;
    TSrcUniData& s2 = d[static_cast<size_t>(b)].SRC;
    // Only across gaps: at the usual one packet a second the sonde itself moves faster than the 10 m/s
    // below along an axis in strong wind, and a jump at b would be taken for one at b-1.
    if (!(s2.SpecTime - s1.SpecTime > 1 && s1.SpecTime - s0.SpecTime > 1)) return false;
    // The first gap divides both differences. With times 0, 2, 4 and x of 0, 50, 0, the speeds are
    // +25 and -25, beyond ±10, so the middle x is replaced by interpolating between its neighbours
    // at its own time.
    const double c = s1.SpecTime - s0.SpecTime;
    // The packed coordinates are copied out and back, never referred to in place.
    const double x0[3] = {s0.srcECEF_X_m, s0.srcECEF_Y_m, s0.srcECEF_Z_m};
    double x1[3] = {s1.srcECEF_X_m, s1.srcECEF_Y_m, s1.srcECEF_Z_m};
    const double x2[3] = {s2.srcECEF_X_m, s2.srcECEF_Y_m, s2.srcECEF_Z_m};
    bool repaired = false;
    for (size_t k = 0; k < 3; ++k) {
        const double first = (x1[k] - x0[k]) / c;
        const double second = (x2[k] - x1[k]) / c;
        if ((first > kPositionSpikeSpeed && second < -kPositionSpikeSpeed) ||
            (first < -kPositionSpikeSpeed && second > kPositionSpikeSpeed)) {
            x1[k] = LinearInterpolation(s1.SpecTime, x2[k], x0[k], s2.SpecTime, s0.SpecTime);
            repaired = true;
        }
    }
    // All three coordinates are written back, unchanged axes included.
    s1.srcECEF_X_m = x1[0];
    s1.srcECEF_Y_m = x1[1];
    s1.srcECEF_Z_m = x1[2];
    return repaired;
}

uint32_t TMeteoDataCollector::RemoveSingleSpikes(std::span<zpUniPacket> d, int32_t i) {
    // Sample i needs a neighbour on each side.
    if (i < 1 || i + 1 >= static_cast<int32_t>(d.size())) return 0;
    TSrcUniData& prev = d[static_cast<size_t>(i) - 1].SRC;
    TSrcUniData& cur = d[static_cast<size_t>(i)].SRC;
    TSrcUniData& next = d[static_cast<size_t>(i) + 1].SRC;
    auto spike = [](double before, double v, double after, double limit) {
        return (v - before > limit && v - after > limit) || (before - v > limit && after - v > limit);
    };
    uint32_t fixed = 0;
    // A temperature spike replaces both temperatures and also the humidity with the neighbours'
    // mean, so the humidity test that follows sees the averaged value. Neighbours 10 and 10.2
    // around 11 give 1 and 0.8; since 0.8 is not above the threshold, nothing is changed.
    if (spike(prev.valTEMPgrad_radc, cur.valTEMPgrad_radc, next.valTEMPgrad_radc, kTempSpike)) {
        cur.valTEMPgrad_radc = (prev.valTEMPgrad_radc + next.valTEMPgrad_radc) / 2;
        cur.valHUMpers_src = (prev.valHUMpers_src + next.valHUMpers_src) / 2;
        cur.valTEMPgrad_src = (prev.valTEMPgrad_src + next.valTEMPgrad_src) / 2;
        fixed |= kSpikeTemperature;
    }
    if (spike(prev.valHUMpers_src, cur.valHUMpers_src, next.valHUMpers_src, kHumiSpike)) {
        cur.valHUMpers_src = (prev.valHUMpers_src + next.valHUMpers_src) / 2;
        fixed |= kSpikeHumidity;
    }
    return fixed;
}

uint32_t TMeteoDataCollector::RemoveTrendSpikes(std::span<zpUniPacket> d, int32_t i) {
    // The test needs three samples on each side of i.
    if (i < 3 || i + 3 >= static_cast<int32_t>(d.size())) return 0;
    auto at = [&](int32_t k) -> zpUniPacket& { return d[static_cast<size_t>(k)]; };
    // A lone extremum inside an otherwise steady trend, larger than the change across it.
    auto isSpike = [&](auto value) {
        // The trend across i-3..i-2 and i+2..i+3 must have the same sign, i must reverse the
        // direction on either side, the larger step h must exceed 1, and i-2 to i+2 must differ by
        // less than h. For 1, 2, 3, 6, 4, 4.5, 5.5, h is 3 and the span is 2.5, so 6 becomes (1 +
        // 5.5) / 2 = 3.25.
        if (Sign(value(i - 2) - value(i - 3)) != Sign(value(i + 3) - value(i + 2))) return false;
        if (Sign(value(i) - value(i - 1)) == Sign(value(i + 1) - value(i))) return false;
        const double h = std::max(std::fabs(value(i) - value(i - 1)), std::fabs(value(i) - value(i + 1)));
        return h > 1 && std::fabs(value(i - 2) - value(i + 2)) < h;
    };
    zpUniPacket& p = at(i);
    const zpUniPacket& a = at(i - 3);
    const zpUniPacket& c = at(i + 3);
    uint32_t fixed = 0;
    if (isSpike([&](int32_t k) { return at(k).SRC.valTEMPgrad_src; })) {
        p.SRC.valTEMPgrad_src = (a.SRC.valTEMPgrad_src + c.SRC.valTEMPgrad_src) / 2;
        p.filtHUMpers = (a.filtHUMpers + c.filtHUMpers) / 2;
        p.SRC.valTEMPgrad_radc = (a.SRC.valTEMPgrad_radc + c.SRC.valTEMPgrad_radc) / 2;
        fixed |= kSpikeTemperature;
    }
    if (isSpike([&](int32_t k) { return at(k).filtHUMpers; })) {
        p.filtHUMpers = (a.filtHUMpers + c.filtHUMpers) / 2;
        fixed |= kSpikeHumidity;
    }
    return fixed;
}

bool TMeteoDataCollector::LaunchDetected(std::span<const zpUniPacket> d, TSondeFlyType type) {
    // The four newest vertical speeds are compared, newest first, and NaN fails every comparison.
    // For a balloon, 4.0, 3.0, 2.5 and 1.6 mean a launch, but 4.0 followed by 2.0 does not, since
    // the second must exceed 2.2.
    if (d.size() <= 5) return false;
    const size_t n = d.size();
    for (size_t k = 0; k < 4; ++k) {
        const double up = d[n - 1 - k].Vup;
        if (type == sftDropSonde ? !(up < kLaunchDown[k]) : !(up > kLaunchUp[k])) return false;
    }
    return true;
}

TFallDecision TMeteoDataCollector::FallDetected(std::span<const zpUniPacket> d, const TCollectorSettings& s) {
    TFallDecision r;
    const auto n = static_cast<int32_t>(d.size());
    // With ten or more samples, the newest three speeds must get steadily faster downward, and the
    // newest height must exceed startup_minupheight. At 1500 m with speeds of -10, -20 and -30, a
    // fall is detected.
    if (n <= 9) return r;
    auto at = [&](int32_t k) -> const zpUniPacket& { return d[static_cast<size_t>(k)]; };
    r.Falling = at(n - 1).HeightCorrected > s.startup_minupheight && at(n - 3).Vup < kFallUp[0] &&
                at(n - 2).Vup < kFallUp[1] && at(n - 1).Vup < kFallUp[2];
    if (!s.flyBaloonEnd_en) return r;
    // A leaking balloon: no ascent at all for a while, high up.
    for (int32_t i = n - 3; i > 0 && at(i).HeightWgs84 >= kBalloonEndMinHeight; --i) {
        if (at(i).Vup > 0) break;
        if (at(n - 2).SRC.SpecTime - at(i).SRC.SpecTime >= s.flyBaloonEnd_SlowFallTimeSec) {
            r.BalloonEnded = true;
            break;
        }
    }
    // A floating balloon: hardly any height gained over a while, and no real descent either.
    if (!r.BalloonEnded) {
        // This looks for the newest sample at least flyBaloonEnd_TimeSec before n-2. Between that
        // sample and n-2, no sample may descend faster than 2 m/s, and the height gain must stay
        // below flyBaloonEnd_UpHeight. With 60 s and 50 m, a gain of 30 m ends the flight.
        for (int32_t j = n - 3; j > 0; --j) {
            if (at(j).HeightWgs84 < kBalloonEndMinHeight) break;
            if (at(n - 2).SRC.SpecTime - at(j).SRC.SpecTime >= s.flyBaloonEnd_TimeSec) {
                bool noDescent = true;
                for (int32_t k = j; k <= n - 2 && noDescent; ++k) noDescent = at(k).Vup >= -2;
                r.BalloonEnded =
                    noDescent && at(n - 2).HeightWgs84 - at(j).HeightWgs84 < s.flyBaloonEnd_UpHeight;
                break;
            }
        }
    }
    // A balloon end counts as a fall, so the caller switches to dcsFalling either way.
    r.Falling = r.Falling || r.BalloonEnded;
    return r;
}

// The walk runs back from the second-newest sample. A drop in height to the next sample raises the
// cut to i-2, and a geopotential height below ground raises it to i-4, or to i-2 when i < 6, never
// below 0. The walk stops once i is more than four below the cut, and -1 means nothing to cut.
// With only sample 10 below ground, the result is 6, so samples 0..5 go.
int32_t TMeteoDataCollector::LaunchCorrectionCut(std::span<zpUniPacket> d, double groundHeight) {
    int32_t c = -1;
    for (auto i = static_cast<int32_t>(d.size()) - 2; i >= 0; --i) {
        zpUniPacket& p = d[static_cast<size_t>(i)];
        if (d[static_cast<size_t>(i) + 1].HeightCorrected < p.HeightCorrected) c = std::max({c, i - 2, 0});
        if (p.Height_Geopotential() < groundHeight) c = i >= 6 ? std::max(c, i - 4) : std::max({c, i - 2, 0});
        if (i + 4 < c) break;
    }
    return c;
}

// In flight, the search stops ECEFSplineLength samples short of the end; in other states,
// kWholeAscent removes that bound.
void TMeteoDataCollector::DoSearchAutoSpecpoints(int id) {
    ProfileHold hold(*this);
    constexpr int32_t kWholeAscent = 268435455;
    const int32_t maxi =
        GetState() == dcsFly ? Data.Count() - processor_.Params.ECEFSplineLength : kWholeAscent;
    SearchSpecPoints(Data, id, maxi);
}

void TMeteoDataCollector::refindAllSpecPoints() {
    SearchAllSpecPoints(Data, kSearchToEnd);
}

// Flight times are measured from the first sample that remains, so they must be recomputed after
// leading samples are removed.
void TMeteoDataCollector::recomputeFlyTimes() {
    std::vector<zpUniPacket>& d = Data.Data;
    if (d.empty()) return;
    const double first = d.front().SRC.SpecTime;
    for (zpUniPacket& p : d) p.SRC.flytime = p.SRC.SpecTime - first;
}

// ---- launch correction ----

void TMeteoDataCollector::CheckFlyBeginningCorrection() {
    // The whole correction runs under the profile lock. Each pass removes the leading samples that
    // LaunchCorrectionCut returns, and a cut of 0 removes nothing but still rebuilds the derived
    // data. ModifyID is bumped so the recovery mark changes.
    ProfileHold hold(*this);
    const double g = Data.AttrGet_OngroundInfoHeight();
    for (int pass = 0; pass < kLaunchCorrectionPasses; ++pass) {
        std::vector<zpUniPacket>& d = Data.Data;
        const int32_t c = LaunchCorrectionCut(d, g);
        if (c < 0) break;
        d.erase(d.begin(), d.begin() + c);
        Data.HeightsChanged(0);
        processor_.Forget(Data);
        Data.ModifyID.fetch_add(1);
        recomputeFlyTimes();
        // With a shift set, the start time is the date-time of the first remaining sample.
        // Otherwise it is now minus the newest flight time in days, so 600 s gives now -
        // 600/86400.
        if (Data.time2_specshift > 3000 && !d.empty())
            Data.FCollectStartTime = Data.time2_specshift + d.front().SRC.SpecTime / 86400;
        else
            Data.FCollectStartTime = now() - (d.empty() ? 0.0 : d.back().SRC.flytime) / 86400;
        HData.Zero();
        processor_.Forget(HData);
        Data.ClearTropopauses();
        for (int id = 0; id < kSpecPointListCount; ++id) Data.DeleteSpecPointsAll(id);
        processor_.RecalcAll(Data);
    }
    // After the passes, dew points are recomputed for every sample, and tropopauses are refound up
    // to the settled part.
    Data.DewPointsRecalc(0, Data.Count(), false);
    Data.RefindTropopauses(Data.Count() - processor_.Params.SplineNCW - 1);
    // The point finder stops short of the samples the smoothing window will still move.
    if (GetState() == dcsFly) SearchAllSpecPoints(Data, Data.Count() - processor_.Params.ECEFSplineLength);
}

// ---- the display copy ----

void TMeteoDataCollector::SetLastForGui(const zpUniPacket& packet) {
    // A packet with a position replaces the display copy and restarts the count of packets without
    // one.
    std::lock_guard lock(guiMutex_);
    if (!packet.SRC.isZeroECEF()) {
        FLastForGui = packet;
        skipguisetcount.store(0);
        return;
    }
    // Without navigation the display keeps the last known position for a while, with fresh telemetry.
    const int32_t skipped = skipguisetcount.fetch_add(1) + 1;
    // The sample is shown as it is when no position has ever been shown, or once more than
    // kGuiKeepNavigationSamples consecutive packets lacked one. The count keeps growing until a
    // position arrives.
    if (FLastForGui.SRC.isZeroECEF() || skipped > kGuiKeepNavigationSamples) {
        FLastForGui = packet;
        return;
    }
    // The last position and navigation are kept, while time, telemetry, satellite counts and
    // receiver values come from the new packet.
    zpUniPacket shown = FLastForGui;
    shown.SRC.SpecTime = packet.SRC.SpecTime;
    shown.SRC.flytime = packet.SRC.flytime;
    std::memcpy(shown.SRC.Time, packet.SRC.Time, sizeof(shown.SRC.Time));
    shown.SRC.valTEMPgrad_src = packet.SRC.valTEMPgrad_src;
    shown.SRC.valTEMPgrad_radc = packet.SRC.valTEMPgrad_radc;
    shown.SRC.valTEMPradcorr = packet.SRC.valTEMPradcorr;
    shown.SRC.valHUMpers_src = packet.SRC.valHUMpers_src;
    shown.filtTEMPgrad_src = packet.filtTEMPgrad_src;
    shown.filtTEMPgrad_radc = packet.filtTEMPgrad_radc;
    shown.filtHUMpers = packet.filtHUMpers;
    shown.DewPoint = packet.DewPoint;
    shown.SatCount = packet.SatCount;
    shown.SatCountGL = packet.SatCountGL;
    shown.gpsFix = packet.gpsFix;
    shown.tunerFreq = packet.tunerFreq;
    shown.tunerRSSI1 = packet.tunerRSSI1;
    shown.tunerRSSI2 = packet.tunerRSSI2;
    shown.tunerRSSIDBM = packet.tunerRSSIDBM;
    FLastForGui = shown;
}

// Unlike SetLastForGui, the sample is taken whole, with no merging, and a full display refresh is
// requested.
void TMeteoDataCollector::RestoreDisplaySample(const zpUniPacket& packet) {
    {
        std::lock_guard lock(guiMutex_);
        FLastForGui = packet;
    }
    FNeedRefreshAllGui.store(true);
    FNewCollected.store(true);
}

zpUniPacket TMeteoDataCollector::GetLastForGui() {
    std::lock_guard lock(guiMutex_);
    return FLastForGui;
}

int32_t TMeteoDataCollector::GetSkipGuiSetCount() {
    return skipguisetcount.load();
}

// ---- states ----

void TMeteoDataCollector::SetState(TDataCollectorState state) {
    // The post actions run after statecs is released, so the peers' work never runs under the
    // state lock.
    TPostActions after;
    {
        TrackedLock stateLock(statecs, kCollectorStateLockId);
        setStateLocked(state, after);
    }
    runPostActions(after);
}

// The first steps run on every call, even when the transition is then ignored: the just-ended flag
// is cleared, the telegram notice closed, the archive mark and file name cleared, and the settings
// reloaded. Only Completed→Prepare, Prepare→Fly, Fly→Falling and Fly or Falling→Completed change
// state; dcsPrepare from any other state only reruns OnStartPreparing.
void TMeteoDataCollector::setStateLocked(TDataCollectorState state, TPostActions& after) {
    FFlyJustEnded.store(false);
    peers().CloseTelegramNotify();
    {
        ProfileHold hold(*this);
        Data.ArchiveAttributSet(false);
        Data.FileName.clear();
    }
    ReloadSettings();
    const TDataCollectorState from = GetState();
    switch (state) {
        case dcsPrepare:
            if (from == dcsCompleted) toPrepare(after);
            OnStartPreparing();
            break;
        case dcsFly:
            if (from == dcsPrepare) toFly(after);
            break;
        case dcsFalling:
            if (from == dcsFly) toFalling(after);
            break;
        case dcsCompleted:
            if (from == dcsFly || from == dcsFalling) toCompleted(after);
            break;
    }
}

// Both profiles are emptied together with their attributes, and the state is stored while the lock
// is still held, so readers see the empty data and Prepare at the same moment.
void TMeteoDataCollector::toPrepare(TPostActions&) {
    WorkLog("State changed: Completed->Prepare");
    {
        ProfileHold hold(*this);
        Data.Zero(true, true);
        HData.Zero(true, true);
        processor_.Forget(Data);
        processor_.Forget(HData);
        FState.store(dcsPrepare, std::memory_order_release);
    }
    // The next launch needs the operator's permission again.
    FStartRequired.store(false);
    OptionsReload();
    if (WindowExists()) peers().ResetWindIndicator();
    post(WM_QM_OPTIONS_CHANGED, 1);
}

// The caller holds the profile lock. Each option is copied into the flight's attributes under its
// own key, as a string, float or integer as listed, and the terminate reason starts at 1.
void TMeteoDataCollector::storeFlightAttributes() {
    TOptions& o = options();
    const TProbeParams probe = Data.FProbe;
    Data.Att_Str_Set(kAttProbeSerial, probe.GetSerial());
    Data.Att_Str_Set(kAttProbeSensorSerial, probe.GetSensorSerial());
    Data.Att_Str_Set(kAttProbeMfd, probe.GetDate());
    Data.Att_Str_Set(kAttSondeType, peers().SondeTypeName());
    const int32_t counters[2] = {FlyCntr.MeteoDateCounter, FlyCntr.MeteoRetryCounter};
    Data.Att_Ptr_Set(kAttFlyCounter, &counters[0], 4, udtInt32);
    Data.Att_Ptr_Set(kAttFlyRetryCounter, &counters[1], 4, udtInt32);
    for (const std::string_view key : {"st:hor_vdist", "st:forecevnt", "fly:observer_id"})
        Data.Att_Str_Set(key, o.getstr(key));
    Data.Att_Str_Set("st:descript", o.getstr("station.descript"));
    for (const std::string_view key : {"fly:trail_len", "fly:GasVolume", "fly:BaloonWeight"})
        Data.AttrSet_VAR_Float(key, o.getflo(key));
    for (const std::string_view key :
         {"fly:BalloonManufacturer", "fly:Typeofballoon", "fly:BalloonShelter", "fly:GasInBaloon"})
        Data.AttrSet_VAR_int64(key, o.getint(key));
    Data.AttrSet_VAR_int64(kAttTerminateReason, 1);
}

void TMeteoDataCollector::toFly(TPostActions& after) {
    WorkLog("State changed: Prepare->fly");
    const TCollectorSettings s = Settings();
    // The AFC state is read before anything changes, so the notice reflects whether AFC was really
    // switched off.
    const bool afcWasOn = s.prefly_afc_off && peers().ReceiverAfcEnabled();
    ProfileHold hold(*this);
    Data.FlyStart();
    storeFlightAttributes();
    after.saveCounters = true;
    after.counters = FlyCntr;
    // The zone offset of now is used when there is no reception shift or no sample; with a shift,
    // it is replaced below by the offset at the start time.
    if (Data.time2_specshift < 3000 || Data.Count() == 0)
        Data.AttrSet_VAR_Float(kAttGmt, zoneOffsetHoursNow());
    after.writeStartData = true;
    if (peers().HasReceiver()) Data.FStartTunerFreq = peers().ReceiverFrequency();
    Data.DORoptExtMake();
    Data.AfterLoadDorExtensionsProcessing(false);
    Data.StormFinded = false;

    FNeedRefreshAllGui.store(true);
    std::vector<zpUniPacket>& d = Data.Data;
    if (Data.time2_specshift > 3000 && !d.empty()) {
        Data.FCollectStartTime = Data.time2_specshift + d.back().SRC.SpecTime / 86400;
        // The reception stamps are the workstation's local date-times, so this start is local too.
        Data.AttrSet_VAR_Float(kAttGmt, zoneOffsetHoursAt(Data.FCollectStartTime));
    } else {
        Data.FCollectStartTime = now();
    }
    CompletedFirstHalfFlag.store(false);
    Data.FNeedStartCorrection = s.startup_correcthen;
    for (int id = 0; id < kSpecPointListCount; ++id) Data.DeleteSpecPointsAll(id);
    Data.ClearTropopauses();
    // Only the newest kSamplesKeptAtLaunch samples are kept. ModifyID is bumped so the recovery
    // mark sees the change.
    if (d.size() > static_cast<size_t>(kSamplesKeptAtLaunch)) {
        d.erase(d.begin(), d.end() - kSamplesKeptAtLaunch);
        Data.HeightsChanged(0);
        processor_.Forget(Data);
        Data.ModifyID.fetch_add(1);
    }
    recomputeFlyTimes();
    HData.Zero();
    processor_.Forget(HData);
    // The state is stored only after the profile is trimmed and reset, with the lock still held.
    FState.store(dcsFly, std::memory_order_release);
    after.sounds.push_back(seid_FLY_START);
    if (s.prefly_afc_off) {
        after.afcOff = true;
        after.afcNotify = s.prefly_afc_offmsg && afcWasOn;
    }
    post(WM_QM_OPTIONS_CHANGED, 1);
}

void TMeteoDataCollector::toFalling(TPostActions& after) {
    WorkLog("State changed: Fly->Falling");
    FState.store(dcsFalling, std::memory_order_release);
    // End-at-falling mode stays quiet here; other modes play the falling sound and, with a GUI,
    // post a message carrying a value derived from this object's address.
    if (Settings().flyend_type != kFlyEndAtFalling) {
        after.sounds.push_back(seid_FLY_FALLING);
        if (!noGui())
            post(WM_QM_BALLOON_BURST,
                 static_cast<int64_t>(reinterpret_cast<uintptr_t>(this)) - kCollectorIdentityBias);
    }
}

void TMeteoDataCollector::toCompleted(TPostActions& after) {
    WorkLog("State changed: Fly->Completed");
    FFlyJustEnded.store(true);
    {
        ProfileHold hold(*this);
        // A dropsonde's samples are inverted, so the radiation correction is recomputed and the
        // special points are cleared before the final search.
        if (Settings().fly_type == sftDropSonde) {
            Data.InverseDropDataAndClearSubDatas();
            processor_.Forget(Data);
            processor_.RecalcRadiationCorrections(Data);
            for (int id = 0; id < kSpecPointListCount; ++id) Data.DeleteSpecPointsAll(id);
        }
        FState.store(dcsCompleted, std::memory_order_release);
        refindAllSpecPoints();
        const int32_t up = Data.GetUpCount(false);
        if (up > 0)
            Data.AttrSet_VAR_Float("fly:DownRange", Data.Data[static_cast<size_t>(up) - 1].pdDownRange);
        // CalcResultsInfoForData: the height range of the whole flight.
        if (!Data.Data.empty()) {
            auto [lo, hi] = std::minmax_element(Data.Data.begin(), Data.Data.end(),
                                                [](const zpUniPacket& a, const zpUniPacket& b) {
                                                    return a.HeightCorrected < b.HeightCorrected;
                                                });
            Data.MinHeight = lo->HeightCorrected;
            Data.MaxHeight = hi->HeightCorrected;
        }
        if (Data.time2_specshift > 3000 && !Data.Data.empty())
            Data.FCollectStopTime = Data.time2_specshift + Data.Data.back().SRC.SpecTime / 86400;
        else
            Data.FCollectStopTime = now();
        Data.RecalcAllAfrerFlyComplete();
        HData.RecalcAllAfrerFlyComplete();
        refindAllSpecPoints();
        // The archive copy shares recordsEnv_ and is filed after the locks are released, so a new
        // flight may start while it is processed.
        after.archive = std::make_unique<TMeteoDataRecords>(&recordsEnv_);
        after.archive->Init();
        Data.CopyTo(*after.archive);
    }
    post(WM_QM_FLY_COMPLETED, 1);
    after.sounds.push_back(seid_FLY_COMPLETE);
    after.recalcHData = true;
    after.sendReport = !peers().ReplaySimulatorRunning();
}

// The actions run in a fixed order: counters, start data, sounds, the AFC notice and switch, the
// archive, the height profile, the report.
void TMeteoDataCollector::runPostActions(TPostActions& after) {
    if (after.saveCounters) SaveCurrentFlyCounters(after.counters);
    if (after.writeStartData) peers().WriteStartData();
    for (const int32_t sound : after.sounds) peers().PlaySound(sound);
    if (after.afcOff) {
        INotifySink* notifications = after.afcNotify ? peers().Notifications() : nullptr;
        if (notifications != nullptr) {
            const int32_t uid = notifications->AddNotify("Приемник -> РПЧ", "Приемник переключен в режим РПЧ",
                                                         "info.png", 0, kNotifyClosable);
            notifications->SetCloseTimeout(uid, kAfcNotifyMs, true);
        }
        peers().SetReceiverAfc(false);
    }
    if (after.archive) {
        // The processor forgets the copy's running state however the archive ends.
        struct ForgetCopy {
            TProfileProcessor& processor;
            const TMeteoDataRecords& copy;
            // The destructor also runs if DoCompleteArchive throws, so the copy's processor state
            // is always released.
            ~ForgetCopy() { processor.Forget(copy); }
        } forget{processor_, *after.archive};
        peers().DoCompleteArchive(*after.archive);
    }
    if (after.recalcHData) processor_.RecalcHData(Data, HData, false);
    if (after.sendReport) peers().SendDeveloperReport();
}

// ---- launch permission and the sonde's decision ----

void TMeteoDataCollector::SetStartRequired(bool value) {
    // Only the false-to-true change does work. The newest temperature and humidity are captured,
    // the humidity taken from the filtered value unless that is 0, in which case the raw one is
    // used. The samples may then be cleared with attributes kept, so the ready values stored
    // afterwards remain.
    const bool was = FStartRequired.load();
    if (value && !was) {
        const bool reset = Settings().reset_data_on_start_premit;
        ProfileHold hold(*this);
        if (!Data.Data.empty()) {
            const zpUniPacket& last = Data.Data.back();
            const double temp = last.SRC.valTEMPgrad_radc;
            const double humi = last.filtHUMpers != 0 ? last.filtHUMpers : last.SRC.valHUMpers_src;
            if (reset) {
                Data.Zero(true, false);
                HData.Zero(true, false);
                processor_.Forget(Data);
                processor_.Forget(HData);
            }
            Data.AttrSet_VAR_Float(kAttReadyTemp, temp);
            Data.AttrSet_VAR_Float(kAttReadyHumi, humi);
        }
    }
    FStartRequired.store(value);
}

// The first report to end the flight records its time. A later one more than
// sondeCompleteDecisionRegPeriod after that allows completion: with 120 s, reports at 1000 and
// 1121 allow it. Any report to continue resets both.
void TMeteoDataCollector::setSondeEndDecision(bool endFly, double time) {
    if (endFly) {
        const double begin = sondeEndDecisionBeginTime.load();
        if (begin < 0)
            sondeEndDecisionBeginTime.store(time);
        else if (time - begin > Settings().sondeCompleteDecisionRegPeriod)
            canCompleteFlyBySondeCmd.store(true);
    } else {
        sondeEndDecisionBeginTime.store(-1);
        canCompleteFlyBySondeCmd.store(false);
    }
    // exchange makes the message go out once per stretch of allowance; losing the allowance
    // re-arms it.
    if (GetcanCompleteFlyBySondeDecision()) {
        if (!sondeDecisionMsgHasBeenSent.exchange(true)) post(WM_QM_SONDE_ENDED_FLIGHT, 1);
    } else {
        sondeDecisionMsgHasBeenSent.store(false);
    }
}

// Three conditions must all hold: the sonde's request has stood long enough, the flight is in fly
// or falling, and the setting permits it.
bool TMeteoDataCollector::GetcanCompleteFlyBySondeDecision() {
    const TDataCollectorState st = GetState();
    return canCompleteFlyBySondeCmd.load() && (st == dcsFly || st == dcsFalling) &&
           Settings().canCompleteBySondeDecision;
}

// The flag is stored, persisted under its option key, and the height profile recomputed.
void TMeteoDataCollector::SetUseFallData(bool value) {
    processor_.Params.FUseFallData.store(value);
    options().setBoolean(kOptUseFallData, value);
    RecalcHData(false);
}

// ---- sonde, station and ground ----

void TMeteoDataCollector::SetMeteoParam(uint8_t id, TUniParam32 value, bool manual) {
    MetParams[id].SetValue(manual, value);
    // In prepare, a coefficient received from the sonde fills the probe only when that coefficient
    // is still 0, so values from presets or SetProbe take precedence.
    if (id >= kMeteoParamProbeA && id <= kMeteoParamProbeC && GetState() == dcsPrepare) {
        ProfileHold hold(*this);
        const double v = value.asSingle();
        TProbeParams& probe = Data.FProbe;
        if (id == kMeteoParamProbeA && probe.A == 0) probe.A = v;
        if (id == kMeteoParamProbeB && probe.B == 0) probe.B = v;
        if (id == kMeteoParamProbeC && probe.C == 0) probe.C = v;
    }
    isGuiMeteoPoaramsNeedChange.store(true);
}

// The probe cannot be changed during flight. Afterwards, only the coefficients that differ from
// the old probe are pushed to MetParams as manual values.
void TMeteoDataCollector::SetProbe(const TProbeParams& probe) {
    const TDataCollectorState st = GetState();
    if (st == dcsFly || st == dcsFalling) return;
    TProbeParams old;
    {
        ProfileHold hold(*this);
        old = Data.FProbe;
        Data.FProbe = probe;
    }
    const std::pair<double, uint8_t> coefficients[3] = {{probe.A - old.A, kMeteoParamProbeA},
                                                        {probe.B - old.B, kMeteoParamProbeB},
                                                        {probe.C - old.C, kMeteoParamProbeC}};
    const double values[3] = {probe.A, probe.B, probe.C};
    for (size_t i = 0; i < 3; ++i)
        if (coefficients[i].first != 0)
            MetParams[coefficients[i].second].SetValue(
                true, TUniParam32::FromSingle(static_cast<float>(values[i])));
}

TProbeParams TMeteoDataCollector::GetProbe() {
    ProfileHold hold(*this);
    return Data.FProbe;
}

// A loaded flight is treated as completed, its height profile rebuilt from scratch, and its newest
// sample shown.
void TMeteoDataCollector::FlightLoadedFromFile() {
    SetCollectorState(dcsCompleted);
    HData.Zero(true, false);
    processor_.Forget(HData);
    RecalcHData(true);
    zpUniPacket last{};
    bool haveLast = false;
    {
        ProfileHold hold(*this);
        haveLast = !Data.Data.empty();
        if (haveLast) last = Data.Data.back();
    }
    if (haveLast) SetLastForGui(last);
    FNewCollected.store(true);
    SetProbeByAtt();
}

void TMeteoDataCollector::SetProbeByAtt() {
    peers().SetSondeTypeByName(Data.Att_Str_Get(kAttSondeType));
}

// The filtered coordinates of the newest sample with a position become the station's. With no such
// sample, nothing is written.
void TMeteoDataCollector::SetStationCoordinatesByCurrentProbe() {
    const zpUniPacket p = GetLastNoZeroECEF();
    if (p.SRC.isZeroECEF()) return;
    options().setflo(kOptStationEcefX, p.filtECEF_X_m);
    options().setflo(kOptStationEcefY, p.filtECEF_Y_m);
    options().setflo(kOptStationEcefZ, p.filtECEF_Z_m);
    processor_.ReloadSettings();
}

void TMeteoDataCollector::SetOnEarthPressure(double value) {
    ProfileHold hold(*this);
    Data.FStation.valPressure = value;
}

double TMeteoDataCollector::GetOnEarthPressure() {
    ProfileHold hold(*this);
    return Data.FStation.valPressure;
}

void TMeteoDataCollector::SetOnEarthWindSpeed(double value) {
    {
        ProfileHold hold(*this);
        Data.FStation.Vwind = value;
    }
    SetOnEarthWindParams();
}

void TMeteoDataCollector::SetOnEarthWindDirection(double valueRad) {
    {
        ProfileHold hold(*this);
        Data.FStation.VaRad = valueRad;
        // The degrees are kept next to the radians so both stay consistent.
        Data.FStation.VaGrad = valueRad * 180.0 / kPi7;
    }
    SetOnEarthWindParams();
}

// The north and east components are derived from speed and direction, so both ground wind setters
// call this after storing.
void TMeteoDataCollector::SetOnEarthWindParams() {
    ProfileHold hold(*this);
    zpUniPStationRec& st = Data.FStation;
    st.Vnorth = std::cos(st.VaRad + kPi7) * st.Vwind;
    st.Veast = std::sin(st.VaRad + kPi7) * st.Vwind;
}

void TMeteoDataCollector::SetOnEarthTemperature(double value) {
    ProfileHold hold(*this);
    Data.FStation.valTEMPgrad_radc = value;
    Data.FStation.valTEMPgrad_src = value;
}

void TMeteoDataCollector::SetOnEarthHumidity(double value) {
    ProfileHold hold(*this);
    Data.FStation.filtHUMpers = value;
    Data.FStation.valHUMpers_src = value;
}

zpUniPStationRec TMeteoDataCollector::GetStationpuni() {
    ProfileHold hold(*this);
    return Data.FStation;
}

// ---- samples ----

void TMeteoDataCollector::CorrectPuniHeight(int32_t id, double correction) {
    {
        ProfileHold hold(*this);
        if (id < 0 || id >= Data.Count()) return;
        zpUniPacket& p = Data.Data[static_cast<size_t>(id)];
        p.HeightCorrected = p.HeightWgs84 + correction;
        p.HeightCorrection = correction;
        Data.HeightsChanged(id);
        processor_.HeightsChanged(Data, id);
    }
    PuniChanged(id);
}

void TMeteoDataCollector::PuniChanged(int32_t id) {
    {
        ProfileHold hold(*this);
        // The index is checked again, since the profile may have changed since the caller last
        // looked.
        if (id < 0 || id >= Data.Count()) return;
        Data.DewPointsRecalc(id, 1, false);
    }
    if (!noGui()) post(WM_QM_DATA_CHANGED, id);
}

// ResetAttributes decides whether the flight attributes are cleared along with the samples.
void TMeteoDataCollector::ClearData(bool ResetAttributes) {
    ProfileHold hold(*this);
    Data.Zero(true, ResetAttributes);
    HData.Zero(true, ResetAttributes);
    processor_.Forget(Data);
    processor_.Forget(HData);
}

// An out-of-range index returns a zeroed record instead of throwing.
zpUniPacket TMeteoDataCollector::dataget(int32_t index) {
    ProfileHold hold(*this);
    if (index < 0 || index >= Data.Count()) return ZeroRecord<zpUniPacket>();
    return Data.Data[static_cast<size_t>(index)];
}

int32_t TMeteoDataCollector::dlen() {
    ProfileHold hold(*this);
    return Data.Count();
}

zpUniPacket TMeteoDataCollector::LastCollectedDataRec() {
    return Data.pLastRecord();
}

// The search runs from the newest sample back; a zeroed record means no sample has a position.
zpUniPacket TMeteoDataCollector::GetLastNoZeroECEF() {
    ProfileHold hold(*this);
    for (auto it = Data.Data.rbegin(); it != Data.Data.rend(); ++it)
        if (!it->SRC.isZeroECEF()) return *it;
    return ZeroRecord<zpUniPacket>();
}

// An out-of-range index is ignored, and the processor is told from which index the heights
// changed.
void TMeteoDataCollector::DeleteitemIndex(int32_t index) {
    ProfileHold hold(*this);
    if (index < 0 || index >= Data.Count()) return;
    Data.DelElem(index);
    processor_.HeightsChanged(Data, index);
}

// The result is 0 outside fly and falling. Otherwise it is the span of sonde time, which already
// includes the midnight shifts applied on intake.
double TMeteoDataCollector::FlyTime() {
    const TDataCollectorState st = GetState();
    if (st != dcsFly && st != dcsFalling) return 0;
    ProfileHold hold(*this);
    if (Data.Data.empty()) return 0;
    return Data.Data.back().SRC.SpecTime - Data.Data.front().SRC.SpecTime;
}

}  // namespace qm
