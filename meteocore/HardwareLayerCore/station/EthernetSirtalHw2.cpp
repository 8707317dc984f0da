// The network base-station source: the client's records as the hardware layer's, its settings, and the
// worker that points the client at the chosen station, switches the amplifier and keeps station power.
#include "meteocore/HardwareLayerCore/station/EthernetSirtalHw2.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "meteocore/config/Options.h"
#include "meteocore/runtime/Log.h"

namespace qm {

namespace {
// Option pages and groups that DeclareOptions files its descriptors under; kPage carries the
// connection, amplifier and power groups, and the two deeper pages carry the serial-port types and
// the station parameters.
constexpr const char* kPage = "Система/Аппаратная часть";
constexpr const char* kGroupConnection = "1|Опции подключения к базовой станции";
constexpr const char* kGroupLna = "2|Параметры автопереключения зоны АФС";
constexpr const char* kGroupPower = "4|Управление питанием";
constexpr const char* kPagePorts = "Система/Аппаратная часть/Порты I\\O";
constexpr const char* kPageParams = "Система/Аппаратная часть/Параметры";
constexpr const char* kGroupParams = "5|Прочие параметры ";
// The security level that UpdateConnectionTarget asks the client for; while the station reports
// another level, the client logs in again every second.
constexpr uint8_t kWantedLevel = 4;
// Handed to SetInformationMask, which the client sends at once and again after every accepted
// security-level frame.
constexpr uint16_t kInformationMask = 15;
// Upper bound that SetStationParam puts on a typed LED brightness: 40 goes out as 16, and 5 goes
// out as 5.
constexpr uint32_t kMaxLedBrightness = 16;

// std::nearbyint follows the current rounding mode, which by default rounds to nearest with ties
// to even: 2.5 gives 2, 3.5 gives 4 and -0.5 gives 0.
int32_t RoundHalfEven(double v) {
    return static_cast<int32_t>(std::nearbyint(v));
}
}  // namespace

// Worked: RSSILevel 1.5 gives 0.65 * 8192 / 3.95 = 1348.05, rounded to 1348, plus 840 is 2188;
// RSSILevel 0.44 gives -850 + 840 = -10, which std::max lifts to 0.
int32_t RssiLevelFromTunerRssi(float RSSILevel) {
    const int32_t v = RoundHalfEven((static_cast<double>(RSSILevel) - 0.85) * 2 * 4096 / 3.95) + 840;
    return std::max(v, 0);
}

// Worked: AFCLevel 10.5 rounds to 10 (even) and gives 2034; -600 gives 1424, raised to 1537; 600
// gives 2624, lowered to 2511.
int32_t AfcLevelFromTunerAfc(float AFCLevel) {
    return std::clamp(RoundHalfEven(static_cast<double>(AFCLevel)) + 2024, 1537, 2511);
}

// Both tests are strict: with thresholds of 30° and 40000 m, 10° at 50000 m gives tafAutoOn, while
// 10° at exactly 40000 m, or 30° at any range, gives tafAutoOff.
TrsTunerAutomatedFlag AutoLnaMode(double elevationDeg, double slantRangeM, double elevationBelowDeg,
                                  double rangeAboveM) {
    return (elevationDeg < elevationBelowDeg && slantRangeM > rangeAboveM) ? tafAutoOn : tafAutoOff;
}

// Frequencies are rounded to whole values with ties to even; the amplitude limits are copied as
// they are.
THWFFTDataRecord HardwareSpectrumFromClient(const TOscFftData& f) {
    THWFFTDataRecord r;
    r.FFTHDR.CentralFreq = std::nearbyint(f.CentrFreq);
    r.FFTHDR.FFTStartFreq = std::nearbyint(f.FreqFrom);
    r.FFTHDR.FFTEndFreq = std::nearbyint(f.FreqTo);
    r.FFTHDR.FFTMaxValue = f.AmplMax;
    r.FFTHDR.FFTMinValue = f.AmplMin;
    // Never more samples than the record holds nor than the client has.
    const int32_t count = std::clamp<int32_t>(f.Count, 0, kFFTMaxDataBytes);
    r.FFTHDR.FFTCount = count;
    // assign zero-fills the record first, so when the client holds fewer samples than Count the
    // tail stays 0; a negative Count gives an empty record.
    r.FFTData.assign(static_cast<size_t>(count), 0);
    std::copy_n(f.samples.begin(), std::min(f.samples.size(), static_cast<size_t>(count)), r.FFTData.begin());
    return r;
}

// {:g} drops a zero fraction, so a nominal of 12 names the line "12 В" and 3.3 gives "3.3 В"; the
// index is narrowed to 8 bits.
THWVOLT_CTRL_LINE_RECORD HardwarePowerLineFromClient(const TVoltCtrlLineRecord& l, int32_t index) {
    THWVOLT_CTRL_LINE_RECORD r;
    r.Nominal = l.Nominal;
    r.Value = l.Value;
    r.Lastvalue = l.Lastvalue;
    r.MaxWarnDelta = l.MaxWarnDelta;
    r.MinWarnDelta = l.MinWarnDelta;
    r.MaxFaultDelta = l.MaxFaultDelta;
    r.MinFaultDelta = l.MinFaultDelta;
    r.Name = fmt::format("{:g} В", static_cast<double>(l.Nominal));
    r.index = static_cast<uint8_t>(index);
    return r;
}

// clock_ reads env_.Clock after the move, which works because env_ is declared, and so
// initialised, before clock_.
TEthernetSirtalHw2::TEthernetSirtalHw2(TEthernetSirtalHw2Env env)
    : env_(std::move(env)), clock_(env_.Clock ? *env_.Clock : DefaultTickClock()) {
    // The client gets the same clock as the worker, so hold times and tick counting follow one
    // time source.
    TQSVCClientEnv cenv = env_.Client;
    cenv.Clock = env_.Clock;
    TOptions* opt = env_.Options;
    if (opt != nullptr) {
        // The password key is registered as secret before anything reads or stores it.
        opt->RegisterSecretKey(kOptStationPassword);
        // The pairing key is the binary option "Eth.CPK." followed by the station identifier; an
        // empty identifier, or a stored value of any length other than 16 bytes, gives none, and
        // the client's serial-port requests then return false.
        cenv.PairingKey = [opt](const std::string& uid) -> std::optional<TPairingKey> {
            if (uid.empty()) return std::nullopt;
            const std::vector<uint8_t> v = opt->getbinary("Eth.CPK." + uid);
            if (v.size() != 16) return std::nullopt;
            TPairingKey k{};
            std::copy(v.begin(), v.end(), k.begin());
            return k;
        };
    }
    // The client starts at localhost on the default port; the worker's first
    // UpdateConnectionTarget points it at the configured station.
    Client_ = std::make_unique<TQSVCClient>("localhost", kSvcDefaultTcpPort, std::move(cenv));
    // Each forwarder copies its handler under handlersMutex_ and calls the copy outside the lock,
    // so a handler can call the source's setters without deadlock and a concurrent Set does not
    // race the call; all forwarders run on the client's dispatcher thread.
    Client_->SetOnTelemetryReceive([this](const uint8_t* d, size_t n) {
        THWStreamDataEvent h;
        {
            std::lock_guard lk(handlersMutex_);
            h = FOnTelemetryReceived;
        }
        if (h) h(d, n);
    });
    Client_->SetOnFFTReceive([this] {
        TDSFFTCallback h;
        {
            std::lock_guard lk(handlersMutex_);
            h = FOnFFTDataReady;
        }
        if (!h) return;
        // The client's spectrum is locked only while it is converted; the handler receives the
        // copy after the lock is released.
        Client_->FFTLock();
        const THWFFTDataRecord r = HardwareSpectrumFromClient(*Client_->GetFFTDataPtr());
        Client_->FFTUnLock();
        h(r);
    });
    Client_->SetOnPwrLineRcv([this](int32_t index) {
        THWPSUINFCBLineCallback h;
        {
            std::lock_guard lk(handlersMutex_);
            h = FOnPsuLineInfoRcv;
        }
        if (!h) return;
        // GetPowerLine gives none for an index at or beyond the known line count, as happens after
        // a disconnect, and the handler is then skipped.
        const auto line = Client_->GetPowerLine(static_cast<size_t>(index));
        if (line) h(HardwarePowerLineFromClient(*line, index));
    });
    Client_->SetOnRsPortDataReceive([this](int32_t com, const std::string& func, const uint8_t* d, size_t n) {
        TOnRsPortDataReceive h;
        {
            std::lock_guard lk(handlersMutex_);
            h = FOnRSPortDataReceive;
        }
        try {
            // The client passes an empty function name on this path.
            if (h) h(com, func, d, n);
        } catch (...) {
            // The serial-port path swallows its handler's failures.
        }
    });
    Client_->SetTunerOnChangedState([this] {
        TTunerChangeStateEvent h;
        {
            std::lock_guard lk(handlersMutex_);
            h = FOnTunerOnChangeState;
        }
        // The source itself is passed as the sender.
        if (h) h(this);
    });
    // The automatic amplifier switch is restored from its stored option before the worker's first
    // pass applies it.
    if (opt != nullptr) fIsFFAuto = opt->getBooleanDef("Tuner.LNAAuto", false);
    // The descriptors and amplifier thresholds are set up before the worker starts, since
    // ApplyAutoLna reads the thresholds and descriptors_ is not locked.
    DeclareOptions();
    TimerThread = std::thread([this] { WorkerLoop(); });
}

// isdestroying is set under workerMutex_ so the worker's wait predicate cannot miss the wake-up;
// the worker is joined before the descriptors and the client it uses are destroyed.
TEthernetSirtalHw2::~TEthernetSirtalHw2() {
    {
        std::lock_guard lk(workerMutex_);
        isdestroying = true;
    }
    workerCv_.notify_all();
    if (TimerThread.joinable()) TimerThread.join();
    descriptors_.clear();
    Client_.reset();
}

// Each instance the registry builds calls makeEnv anew.
bool TEthernetSirtalHw2::Register(THardwareSourceRegistry& registry,
                                  std::function<TEthernetSirtalHw2Env()> makeEnv) {
    return registry.Register(std::string(kEthernetSirtalHw2Name),
                             [makeEnv]() -> std::unique_ptr<THardwareCtrlBaseClass> {
                                 return std::make_unique<TEthernetSirtalHw2>(makeEnv());
                             });
}

void TEthernetSirtalHw2::DeclareOptions() {
    TOptions* opt = env_.Options;
    if (opt == nullptr) return;
    // add keeps ownership in descriptors_ and returns the stored record so that calls can be
    // chained on it.
    auto add = [&](std::unique_ptr<TDynOptionRecord> d) -> TDynOptionRecord& {
        descriptors_.push_back(std::move(d));
        return *descriptors_.back();
    };
    // A computed connection text that is left out of XML export.
    add(TDynOptionRecord::Create(kPage, dotStr, {}, this, "virtual.$bsid",
                                 "00|Идентификатор БС:", kGroupConnection, opt))
        .SetOnGetValue([this](TDorEdit, TDynOptionRecord&) { return Value_GetBSConnectionUID(); })
        .SetXmlExportable(false);
    auto onLnaChange = [this](TDynOptionRecord&) { ApplyAutoLna(); };
    // Both thresholds are bound to the atomics the worker reads; an edit applies the rule at once
    // instead of waiting for the next pass.
    for (auto [key, var, caption] :
         {std::tuple{"Tuner.AutoLNAangle", &ffauto_ea, "05|Угол места, менее (град):"},
          std::tuple{"Tuner.AutoLNADistance", &ffauto_dr, "06|Наклонная дальность, более (м):"}}) {
        auto& d = add(TDynOptionRecord::Create(kPage, dotFloat, *var, this, key, caption, kGroupLna, opt));
        d.SetOnChange(onLnaChange);
        d.UpdatePtrValue();
    }
    // The options store keeps these thresholds at least 1° and 1000 m; a smaller stored value reads as
    // the default.
    if (ffauto_ea.load() < 1) ffauto_ea = 30;
    if (ffauto_dr.load() < 1000) ffauto_dr = 40000;
    // PowerManagement reads these three flags on every tenth worker pass.
    for (auto [key, var, caption] :
         {std::tuple{"nvz.pwr.auto_on", &pwrctrl_auto_on,
                     "00|Автоматическое включение питания при запуске ПО"},
          std::tuple{"nvz.pwr.auto_off", &pwrctrl_auto_off,
                     "00|Автоматическое отключение питания при закрытии ПО"},
          std::tuple{"nvz.pwr.manual_allow", &pwrctrl_allow_manual,
                     "00|Предоставить оператору ручное управление питанием станции"}}) {
        *var = true;  // on is the default
        add(TDynOptionRecord::Create(kPage, dotBoolean, *var, this, key, caption, kGroupPower, opt))
            .UpdatePtrValue();
    }
    // Each serial port stores its equipment type as an unsigned selector with the two entries 0
    // and 1.
    for (auto [key, var, group] :
         {std::tuple{"hw.ethsirtal.rsport1.type", &rsport_1_iotype, "0|RS-485 порт №1"},
          std::tuple{"hw.ethsirtal.rsport2.type", &rsport_2_iotype, "1|RS-485 порт №2"}}) {
        auto& d = add(TDynOptionRecord::Create(kPagePorts, dotIntU, *var, this, key,
                                               "Подключенное оборудование:", group, opt));
        d.AddIntSelector(0, "- НЕ ИСПОЛЬЗОВАТЬ -").AddIntSelector(1, "WS-500 UMB метеостанция");
        d.UpdatePtrValue();
    }
    // These three values are held by the station, not in the options: reading shows the last value
    // it reported, writing sends a command, and i picks the same parameter in both directions.
    const std::tuple<const char*, const char*> params[] = {
        {"virtual.$briss", "00|Яркость светодиодов:"},
        {"virtual.$brisa", "01|Время автоотключения станции (мс):"},
        {"virtual.$brisb", "01|Время блокировки АПЧ на прогрев (мс):"}};
    for (int i = 0; i < 3; ++i) {
        auto& d = add(TDynOptionRecord::Create(kPageParams, dotStr, {}, this, std::get<0>(params[i]),
                                               std::get<1>(params[i]), kGroupParams, opt));
        // Shows "-" until the station reports the value; the client clears LED brightness and
        // auto-off time at every new connection.
        d.SetOnGetValue([this, i](TDorEdit, TDynOptionRecord&) {
             return StationParamText(i == 0   ? Client_->LedsBright()
                                     : i == 1 ? Client_->ApotoParam()
                                              : Client_->AfcLockTimeParam());
         })
            .SetOnSetValue(
                [this, i](TDorEdit, TDynOptionRecord&, const std::string& text) { SetStationParam(i, text); })
            .SetXmlExportable(false);
    }
}

std::string TEthernetSirtalHw2::StationParamText(const std::optional<uint32_t>& v) const {
    return v ? std::to_string(*v) : std::string("-");
}

// Worked: "12" sends 12; " 7" sends 7, since the count from stoll includes leading spaces; "12a",
// "7 " and "-5" send nothing; "99999999999" is capped at 4294967295 before the per-parameter
// handling.
void TEthernetSirtalHw2::SetStationParam(int which, const std::string& text) {
    // Invalid text counts as 0, and only a value above 0 is sent.
    long long v = 0;
    try {
        size_t used = 0;
        v = std::stoll(text, &used);
        if (used != text.size()) v = 0;
    } catch (...) {
        v = 0;
    }
    if (v <= 0) return;
    const uint32_t u = static_cast<uint32_t>(std::min<long long>(v, UINT32_MAX));
    // 0 is the LED brightness, 1 is the auto-off time, and any other index is the AFC lock time.
    switch (which) {
        case 0:
            Client_->SetLedBright(std::min(u, kMaxLedBrightness));
            break;
        case 1:
            Client_->SetAPOTO(u);
            break;
        default:
            Client_->SetAFCLT(u);
            break;
    }
}

// The client's host text, followed in parentheses by the stored identifier, or by a placeholder
// when none is stored.
std::string TEthernetSirtalHw2::Value_GetBSConnectionUID() {
    std::string uid = env_.Options ? env_.Options->getstr(kOptStationUid) : std::string();
    return Client_->GetAddress() + " (" + (uid.empty() ? std::string("Устройство ещё не выбрано") : uid) +
           ")";
}

void TEthernetSirtalHw2::AddStationInformation(std::vector<std::string>& List) {
    List.push_back("HW.FullUID: " + Value_GetBSConnectionUID());
}

// ---- worker ----

void TEthernetSirtalHw2::WorkerLoop() {
    uint64_t pass = 0;
    // Returns true when the full time passed and false as soon as isdestroying is set;
    // clock_.WaitMs takes this as the real wait.
    const auto realWait = [this](std::chrono::milliseconds ms) {
        std::unique_lock lk(workerMutex_);
        return !workerCv_.wait_for(lk, ms, [this] { return isdestroying.load(); });
    };
    // The first pass points the client at once, so a new source connects within a second.
    try {
        UpdateConnectionTarget();
    } catch (const std::exception& e) {
        QM_REPORT(std::string("Station source: ") + e.what());
    }
    // With WorkerPassMs at 100, the rule runs every 100 ms, the target check runs on passes 3, 6,
    // 9 … (every 300 ms) and power upkeep on passes 10, 20 … (every second); pass 30 does both.
    while (!isdestroying.load()) {
        try {
            ApplyAutoLna();
        } catch (...) {
        }
        // A false wait means destruction has begun, and the loop leaves without another pass.
        if (!clock_.WaitMs(env_.WorkerPassMs, realWait)) break;
        ++pass;
        try {
            if (pass % 3 == 0) UpdateConnectionTarget();
            if (pass % 10 == 0) PowerManagement();
        } catch (...) {
            // The worker goes on whatever one pass met.
        }
    }
}

void TEthernetSirtalHw2::ApplyAutoLna() {
    // When the switch is off nothing is sent, so the operator's manual choice stays in place.
    if (!fIsFFAuto.load()) return;
    const auto [elevation, range] =
        env_.NewestNavigatedSample ? env_.NewestNavigatedSample() : std::pair<double, double>{0, 0};
    // A command goes out on every call, whether or not the mode has changed.
    Client_->SetTunerLNA(AutoLnaMode(elevation, range, ffauto_ea.load(), ffauto_dr.load()));
}

// A station found by discovery supplies the address, and its port when nonzero; otherwise the
// stored address is used with a stored port in 1 ... 65535, or with the default port.
void TEthernetSirtalHw2::UpdateConnectionTarget() {
    TOptions* opt = env_.Options;
    if (opt == nullptr) return;
    std::string address = opt->getstr(kOptStationAddress);
    uint16_t port = kSvcDefaultTcpPort;
    const std::string uid = opt->getstr(kOptStationUid);
    std::optional<TStationAddress> dev;
    if (!uid.empty() && env_.FindStation) dev = env_.FindStation(uid);
    if (dev) {
        address = dev->Address;
        if (dev->Port != 0) port = dev->Port;
    } else {
        const int64_t p = opt->getint(kOptStationPort);
        if (p > 0 && p <= 65535) port = static_cast<uint16_t>(p);
    }
    const std::string pwd = opt->getstr(kOptStationPassword);
    // Nothing changes while address, port and password equal the last applied ones, so the call
    // every third pass costs only option reads; CSS.set being false forces the first application.
    if (CSS.set && address == CSS.Conn_ip && port == CSS.Conn_Port && pwd == CSS.pwd) return;
    // Order: the old connection is dropped and the new target and login are set; SetActive(true)
    // then posts its priming after the closes posted by SetAddress and SetPort, so the new
    // connection starts on the client's next second.
    Client_->SetActive(false);
    Client_->SetUid(uid);
    // A discovered address is stored, so it is still used later when discovery no longer knows the
    // station.
    if (dev) opt->setstr(kOptStationAddress, address);
    CSS = {address, port, pwd, true};
    Client_->SetAddress(address);
    Client_->SetPort(port);
    Client_->SetUserName("\\local\\TEthernetSirtalHw2");
    // An empty password goes out as one NUL byte, which makes the client's login send its local
    // TCP port number as the password text.
    Client_->SetUserPwdHashLvl1(pwd.empty() ? std::string(1, '\0') : ServicePasswordHash(pwd));
    Client_->SetSecurityLevel(kWantedLevel);
    Client_->SetInformationMask(kInformationMask);
    // With no address the client stays inactive.
    if (!address.empty()) Client_->SetActive(true);
    WorkLog("Station source: pointed at " + address + ":" + std::to_string(port));
}

// The client raises its counter on each accepted security level, so each new login brings exactly
// one PowerOn when auto power-on is set.
void TEthernetSirtalHw2::PowerManagement() {
    const int32_t auth = Client_->GetAuthCounter();
    if (auth != LastAuthCounter) {
        LastAuthCounter = auth;
        if (pwrctrl_auto_on.load()) Client_->NVZ_PowerOn(false);
    }
    // Both flags are sent again every second; shutdown is allowed only while the collector
    // prepares or has completed, and always when there is no state provider.
    Client_->NVZ_PowerSetAutoOffFlag(pwrctrl_auto_off.load(), false);
    const TDataCollectorState st = env_.CollectorState ? env_.CollectorState() : dcsPrepare;
    Client_->NVZ_PowerSetCanShutdownFlag(st == dcsPrepare || st == dcsCompleted, true);
}

// ---- the source's operations ----

int64_t TEthernetSirtalHw2::GetTunerFrequency() {
    return Client_->GetTunerFreq();
}

void TEthernetSirtalHw2::SetTunerFrequency(int64_t Hz) {
    // A negative frequency is sent as 0, and one above 4294967295 is sent as that maximum.
    Client_->SetTunerFreq(static_cast<uint32_t>(std::clamp<int64_t>(Hz, 0, UINT32_MAX)));
}

int32_t TEthernetSirtalHw2::GetTunerRSSILevel() {
    return RssiLevelFromTunerRssi(Client_->GetTunerState().RSSILevel);
}

int32_t TEthernetSirtalHw2::GetTunerAFCLevel() {
    return AfcLevelFromTunerAfc(Client_->GetTunerState().AFCLevel);
}

// Reports the live connection, not the requested activity.
bool TEthernetSirtalHw2::GetTunerConnected() {
    return Client_->GetActive();
}

bool TEthernetSirtalHw2::GetTunerSyncState() {
    return Client_->GetTunerState().isSynchron != 0;
}

bool TEthernetSirtalHw2::GetTunerFarFieldMode() {
    const auto m = Client_->GetTunerLNA();
    return m == tafManualOn || m == tafAutoOn;
}

// Keeps the station's automatic or manual mode and changes only on or off.
void TEthernetSirtalHw2::SetTunerFarFieldMode(bool on) {
    if (Client_->GetTunerState().isLNAAuto)
        Client_->SetTunerLNA(on ? tafAutoOn : tafAutoOff);
    else
        Client_->SetTunerLNA(on ? tafManualOn : tafManualOff);
}

bool TEthernetSirtalHw2::GetTunerAFCEnabled() {
    const auto m = Client_->GetTunerAFC();
    return m == tafManualOn || m == tafAutoOn;
}

void TEthernetSirtalHw2::SetTunerAFCEnabled(bool on) {
    // Always sends the manual pair; the client sends only the enabled flag for the AFC.
    Client_->SetTunerAFC(on ? tafManualOn : tafManualOff);
}

double TEthernetSirtalHw2::GetTunerDBM() {
    return Client_->GetTunerRSSIDbm();
}

void TEthernetSirtalHw2::SetTunerAttState(TrsTunerAutomatedFlag flag) {
    Client_->SetTunerATT(flag);
}

TrsTunerAutomatedFlag TEthernetSirtalHw2::GetTunerAttState() {
    const auto s = Client_->GetTunerState();
    return TunerPairToFlag(s.isAttEn != 0, s.isAttAuto != 0);
}

bool TEthernetSirtalHw2::GetTunerAttAuto() {
    return Client_->GetTunerState().isAttAuto != 0;
}

void TEthernetSirtalHw2::SetTunerFFModeAuto(bool on) {
    fIsFFAuto = on;
    // Stored in the options so the next construction restores it.
    if (env_.Options) env_.Options->setBoolean("Tuner.LNAAuto", on);
    if (on) {
        // When switched on, the rule applies at once rather than on the next worker pass.
        ApplyAutoLna();
    } else {
        // Keeps the present state and ends the automatic switching.
        Client_->SetTunerLNA(Client_->GetTunerState().isLNAEn ? tafManualOn : tafManualOff);
    }
}

bool TEthernetSirtalHw2::GetPSUisBackupPower() {
    return Client_->GetPSUFlags().IsPwrBackup != 0;
}

bool TEthernetSirtalHw2::GetPSUisAlertPower() {
    return Client_->GetPSUFlags().IsPwrAlert != 0;
}

void TEthernetSirtalHw2::TelemetryReceived() {
    Client_->TelemetryReceived();
}

// Every accessor takes handlersMutex_, the same lock the forwarders copy under, and Get returns a
// copy.
#define QM_HANDLER_ACCESSORS(Type, Get, Set, field) \
    Type TEthernetSirtalHw2::Get() {                \
        std::lock_guard lk(handlersMutex_);         \
        return field;                               \
    }                                               \
    void TEthernetSirtalHw2::Set(Type handler) {    \
        std::lock_guard lk(handlersMutex_);         \
        field = std::move(handler);                 \
    }
QM_HANDLER_ACCESSORS(TTunerChangeStateEvent, GetOnTunerChangeState, SetOnTunerChangeState,
                     FOnTunerOnChangeState)
QM_HANDLER_ACCESSORS(TOnRsPortDataReceive, GetOnRSPortDataReceive, SetOnRSPortDataReceive,
                     FOnRSPortDataReceive)
QM_HANDLER_ACCESSORS(THWStreamDataEvent, GetOnTelemetryReceived, SetOnTelemetryReceived, FOnTelemetryReceived)
QM_HANDLER_ACCESSORS(TDSFFTCallback, GetFFTCallBack, SetFFTCallBack, FOnFFTDataReady)
QM_HANDLER_ACCESSORS(THWPSUINFCBLineCallback, GetPSULineCllBack, SetPSULineCllBack, FOnPsuLineInfoRcv)
#undef QM_HANDLER_ACCESSORS

}  // namespace qm
