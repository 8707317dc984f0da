// THardwareController: owns the selected hardware source, hands its events to the rest of the
// workstation and to the recording log, and plays recorded events back while a recording is replayed.
#include "meteocore/HardwareLayerCore/HardwareController.h"

#include <algorithm>

#include <fmt/format.h>

#include "meteocore/config/DynOptionRecord.h"
#include "meteocore/config/Options.h"
#include "meteocore/runtime/Log.h"
#include "meteocore/runtime/WorkLogger.h"

namespace qm {

namespace {

// Class name put into every handler-exception report, so a report names where the handler was
// called from.
constexpr const char* kClassName = "THardwareController";

// Turns the controller's own address into an integer so the work log can show it in hex, letting
// lines from one controller be matched together.
uintptr_t Addr(const void* p) {
    return reinterpret_cast<uintptr_t>(p);
}

// Runs a handler; what it throws is logged with the event's name and goes no further.
template <typename F>
void GuardHandler(const char* event, F&& f) {
    // Exceptions stop here, so a failing handler never unwinds into the source's thread or the
    // replay loop that called it.
    try {
        f();
    } catch (const std::exception& e) {
        QM_REPORT(fmt::format("Exception in {} on event {}: {}", kClassName, event, e.what()));
    } catch (...) {
        QM_REPORT(fmt::format("Exception in {} on event {}: unknown exception", kClassName, event));
    }
}

// The nominal voltage as the workstation shows numbers: shortest form, decimal comma.
std::string NominalText(float volts) {
    // fmt's default float form is the shortest that reads back exactly: 12.5f gives "12.5", which
    // becomes "12,5 В".
    std::string s = fmt::format("{}", volts);
    std::replace(s.begin(), s.end(), '.', ',');
    return s + " В";
}

}  // namespace

// Out-of-range requests go to the nearer end. For example, 399 000 000 gives 400 000 000, 407 000
// 000 gives 406 000 000, and 403 000 000 passes unchanged.
int64_t ClampTunerFrequency(int64_t Hz) {
    if (Hz > kTunerMaxFrequencyHz) return kTunerMaxFrequencyHz;
    if (Hz <= kTunerMinFrequencyHz) return kTunerMinFrequencyHz;
    return Hz;
}

// A null owner_ marks either a moved-from use or a TryUseSource refusal; neither raised the count,
// so neither may lower it.
THardwareController::TSourceUse::~TSourceUse() {
    if (owner_ == nullptr) return;
    {
        std::lock_guard lk(owner_->ChangeBaseCS);
        --owner_->BaseMethBisyCnt;
    }
    // Wakes a switch or release waiting for the count to reach zero, and callers waiting for the
    // pending flag to clear.
    owner_->changeBaseCv_.notify_all();
}

// The use is counted even when there is no source (Ctrl null); its bool is then false but the
// destructor still lowers the count.
THardwareController::TSourceUse THardwareController::UseSource() {
    std::unique_lock lk(ChangeBaseCS);
    changeBaseCv_.wait(lk, [this] { return !ChangeBasePending; });
    ++BaseMethBisyCnt;
    return TSourceUse(this, Ctrl.get());
}

// Returns an empty use without counting during a switch, so a source-thread event cannot block
// behind a switch that is waiting for that same thread's source to be freed.
THardwareController::TSourceUse THardwareController::TryUseSource() {
    std::lock_guard lk(ChangeBaseCS);
    if (ChangeBasePending) return TSourceUse(nullptr, nullptr);
    ++BaseMethBisyCnt;
    return TSourceUse(this, Ctrl.get());
}

THardwareController::THardwareController(THardwareControllerEnv env, const std::string& ControllerClassName)
    : env_(std::move(env)) {
    // Checked first: every later step, including the selector, reads the registry.
    if (env_.Registry == nullptr)
        throw std::invalid_argument("THardwareController needs the source registry");
    WorkLog(fmt::format("HAL.Create 0x{:x}", Addr(this)));
    SelectHardwareSourceClass(ControllerClassName);
    WorkLog(fmt::format("HAL created 0x{:x}", Addr(this)));
    // The selector is declared only after a source is chosen, so its index reflects the registry
    // as it stood then.
    DeclareSelector(ControllerClassName);
}

THardwareController::~THardwareController() {
    // The selector goes first; its change callback captures this and must not outlive the
    // controller's members.
    selector_.reset();
    ReleaseSource();
}

bool THardwareController::SelectHardwareSourceClass(const std::string& ControllerClassName) {
    // An empty name means the network base station.
    const std::string wanted =
        ControllerClassName.empty() ? std::string(kEthernetSirtalHw2Name) : ControllerClassName;
    WorkLog(fmt::format("HAL.SelectHardwareSource 0x{:x} {}", Addr(this), wanted));
    // An unknown name falls back to the network base station, when that source is registered.
    const THardwareSourceClass* cls = env_.Registry->Find(wanted);
    if (cls == nullptr) cls = env_.Registry->Find(kEthernetSirtalHw2Name);
    // The class is copied before any lock is taken, so the registry is not read while callers are
    // held off.
    const THardwareSourceClass chosen = cls != nullptr ? *cls : THardwareSourceClass{};

    std::lock_guard one(switchMutex_);
    std::unique_lock lk(ChangeBaseCS);
    // Set before waiting so no new UseSource call can enter the old source while earlier calls
    // drain.
    ChangeBasePending = true;
    // On timeout the flag is cleared and waiters are woken, so blocked callers go on with the old
    // source, which is kept.
    if (!changeBaseCv_.wait_for(lk, env_.SwitchTimeout, [this] { return BaseMethBisyCnt == 0; })) {
        ChangeBasePending = false;
        lk.unlock();
        changeBaseCv_.notify_all();
        return false;
    }
    // From here until Ctrl is set again there is no source; the pending flag keeps UseSource
    // callers waiting, and TryUseSource returns empty.
    std::unique_ptr<THardwareCtrlBaseClass> old = std::move(Ctrl);
    const std::string oldName = std::exchange(ctrlName_, std::string());
    // The old source is freed and the new one made with the lock released (their threads may call
    // back into the controller); the pending flag keeps every caller out meanwhile.
    lk.unlock();
    try {
        old.reset();
    } catch (const std::exception& e) {
        QM_REPORT(fmt::format("Error on destroynig Hardware set class: {}Error: {}", oldName, e.what()));
    }
    std::unique_ptr<THardwareCtrlBaseClass> made;
    if (chosen.Create) {
        try {
            made = chosen.Create();
            // Forwarders go on before the source is published, so its first events already reach
            // the controller.
            if (made) InstallForwarders(*made);
        } catch (const std::exception& e) {
            QM_REPORT(fmt::format("HAL: hardware source \"{}\" could not be made: {}", chosen.HwCtrlName,
                                  e.what()));
            // A failed creation leaves the controller without a source rather than with a partly
            // made one.
            made.reset();
        }
    }
    lk.lock();
    Ctrl = std::move(made);
    ctrlName_ = Ctrl ? chosen.HwCtrlName : std::string();
    ChangeBasePending = false;
    lk.unlock();
    changeBaseCv_.notify_all();
    // An empty name here means no source was made; the switch itself still counts as done, so true
    // is returned.
    if (ctrlName_.empty()) {
        WorkLog(fmt::format(
            "HAL: no hardware source \"{}\" is registered; the controller runs without a source", wanted));
    } else {
        WorkLog(fmt::format("HAL selectHardwareSource successfully 0x{:x} {}", Addr(this), ctrlName_));
    }
    return true;
}

void THardwareController::ReleaseSource() {
    std::lock_guard one(switchMutex_);
    std::unique_lock lk(ChangeBaseCS);
    ChangeBasePending = true;
    // Unlike a switch this waits without a timeout: the source is freed no matter how long calls
    // take.
    changeBaseCv_.wait(lk, [this] { return BaseMethBisyCnt == 0; });
    std::unique_ptr<THardwareCtrlBaseClass> old = std::move(Ctrl);
    const std::string oldName = std::exchange(ctrlName_, std::string());
    lk.unlock();
    try {
        old.reset();
    } catch (const std::exception& e) {
        QM_REPORT(fmt::format("Error on destroynig Hardware set class: {}Error: {}", oldName, e.what()));
    }
    lk.lock();
    ChangeBasePending = false;
    lk.unlock();
    changeBaseCv_.notify_all();
}

void THardwareController::DeclareSelector(const std::string& ControllerClassName) {
    const std::vector<THardwareSourceClass> classes = env_.Registry->Classes();
    // A negative index (a name the registry does not list) is taken as 0.
    const int32_t index = std::max(0, env_.Registry->IndexOf(ControllerClassName));
    hwcomplindex = static_cast<uint32_t>(index);
    // Without options there is no selector; selector_ stays null and OnChangeSelector is never
    // triggered.
    if (env_.Options == nullptr) return;
    selector_ =
        TDynOptionRecord::Create("Система/Аппаратная часть", dotIntU, hwcomplindex, this, "hwcomplex.index",
                                 "Тип аппаратного комплекса", "0|Аппаратый комплекс", env_.Options);
    for (size_t i = 0; i < classes.size(); ++i)
        selector_->AddIntSelector(static_cast<int32_t>(i), classes[i].HwCtrlName);
    // With an empty registry no entry is chosen, since there is none to choose.
    if (!classes.empty()) selector_->ChooseSelector(index, false);
    // OnChangeSelector reads hwcomplindex once the record reports a change.
    selector_->SetOnChange([this](TDynOptionRecord&) { OnChangeSelector(); });
}

void THardwareController::OnChangeSelector() {
    const std::vector<THardwareSourceClass> classes = env_.Registry->Classes();
    const uint32_t index = hwcomplindex.load();
    // An index beyond the registry is ignored; nothing is stored and no message shown.
    if (index >= classes.size()) return;
    const std::string& name = classes[index].HwCtrlName;
    // Only the name is saved; the running source is not switched.
    if (env_.Options != nullptr) env_.Options->setstr("hwcomplex.name", name);
    if (env_.ShowMessage)
        env_.ShowMessage("Аппаратный комплекс \"" + name +
                         "\" будет задействован после перезапуска приложения.");
}

// ---- forwarded properties ----

bool THardwareController::Replaying() const {
    // With no recorder there is never a replay, so every getter goes to the source.
    return env_.Recorder != nullptr && env_.Recorder->SimulationActive();
}

THardwareSSTunerState THardwareController::SimTunerState() {
    std::lock_guard lk(simStateMutex_);
    return simtunerstate;
}

int64_t THardwareController::TunerFrequency() {
    // During a replay the getter uses the last decoded tuner state and never touches the source;
    // with no source it gives 0.
    if (Replaying()) return SimTunerState().TunerFrequency;
    auto s = UseSource();
    return s ? s->GetTunerFrequency() : 0;
}

void THardwareController::SetTunerFrequency(int64_t Hz) {
    // Setters reach the source even during a replay; the replayed state they would change is not
    // touched.
    if (auto s = UseSource()) s->SetTunerFrequency(ClampTunerFrequency(Hz));
}

int32_t THardwareController::TunerRSSILevel() {
    if (Replaying()) return SimTunerState().TunerRSSILevel;
    auto s = UseSource();
    return s ? s->GetTunerRSSILevel() : 0;
}

double THardwareController::TunerDBMLevel() {
    if (Replaying()) return SimTunerState().TunerDBMLevel;
    auto s = UseSource();
    return s ? s->GetTunerDBM() : 0;
}

int32_t THardwareController::TunerAFCLevel() {
    if (Replaying()) return SimTunerState().TunerAFCLevel;
    auto s = UseSource();
    return s ? s->GetTunerAFCLevel() : 0;
}

bool THardwareController::TunerSyncState() {
    if (Replaying()) return SimTunerState().TunerSyncState;
    auto s = UseSource();
    return s && s->GetTunerSyncState();
}

TrsTunerAutomatedFlag THardwareController::TunerAttenuatorEn() {
    // No tuner-state field holds the attenuator, so a replay always reports automatic on.
    if (Replaying()) return tafAutoOn;
    auto s = UseSource();
    return s ? s->GetTunerAttState() : tafManualOff;
}

void THardwareController::SetTunerAttenuatorEn(TrsTunerAutomatedFlag flag) {
    if (auto s = UseSource()) s->SetTunerAttState(flag);
}

bool THardwareController::TunerAttenuatorAuto() {
    // Replay reports manual attenuator control.
    if (Replaying()) return false;
    auto s = UseSource();
    return s && s->GetTunerAttAuto();
}

bool THardwareController::TunerConnected() {
    if (Replaying()) return SimTunerState().TunerConnected;
    auto s = UseSource();
    return s && s->GetTunerConnected();
}

void THardwareController::SetTunerConnected(bool on) {
    if (auto s = UseSource()) s->SetTunerConnected(on);
}

bool THardwareController::TunerFarFieldMode() {
    if (Replaying()) return SimTunerState().TunerFarFieldMode;
    auto s = UseSource();
    return s && s->GetTunerFarFieldMode();
}

void THardwareController::SetTunerFarFieldMode(bool on) {
    if (auto s = UseSource()) s->SetTunerFarFieldMode(on);
}

bool THardwareController::TunerAFCEnabled() {
    if (Replaying()) return SimTunerState().TunerAFCEnabled;
    auto s = UseSource();
    return s && s->GetTunerAFCEnabled();
}

void THardwareController::SetTunerAFCEnabled(bool on) {
    if (auto s = UseSource()) s->SetTunerAFCEnabled(on);
}

bool THardwareController::TunerFFModeAuto() {
    if (Replaying()) return SimTunerState().TunerFFModeAuto;
    auto s = UseSource();
    return s && s->GetTunerFFModeAuto();
}

void THardwareController::SetTunerFFModeAuto(bool on) {
    if (auto s = UseSource()) s->SetTunerFFModeAuto(on);
}

std::string THardwareController::OSCInitialized() {
    auto s = UseSource();
    return s ? s->GetOSCInitialized() : std::string();
}

THWOscParamsRecord THardwareController::OSCParams() {
    auto s = UseSource();
    return s ? s->GetOSCParams() : THWOscParamsRecord{};
}

void THardwareController::SetOSCParams(const THWOscParamsRecord& p) {
    if (auto s = UseSource()) s->SetOSCParams(p);
}

bool THardwareController::PSUisBackupPower() {
    auto s = UseSource();
    return s && s->GetPSUisBackupPower();
}

bool THardwareController::PSUisAlertPower() {
    auto s = UseSource();
    return s && s->GetPSUisAlertPower();
}

std::string THardwareController::HardwareSource() {
    // Read under the switch lock, so during a switch this gives an empty name rather than a
    // half-updated one.
    std::lock_guard lk(ChangeBaseCS);
    return ctrlName_;
}

// ---- handlers ----

void THardwareController::SetOnTelemetryReceived(THWStreamDataEvent handler) {
    {
        // Held as shared pointers to const: an event copies the pointer under the mutex and calls
        // outside it, so replacing a handler mid-call keeps the old one alive until it returns. An
        // empty function is stored as null.
        std::lock_guard lk(handlersMutex_);
        FOnTelemetryReceived =
            handler ? std::make_shared<const THWStreamDataEvent>(std::move(handler)) : nullptr;
    }
    // Re-registers the forwarder on the current source; waits if a switch is under way.
    if (auto s = UseSource())
        s->SetOnTelemetryReceived([this](const uint8_t* b, size_t n) { OnSourceTelemetry(b, n); });
}

void THardwareController::SetOnTunerChangeState(TNotify handler) {
    {
        std::lock_guard lk(handlersMutex_);
        FOnTunerChangeState = handler ? std::make_shared<const TNotify>(std::move(handler)) : nullptr;
    }
    if (auto s = UseSource())
        s->SetOnTunerChangeState([this](THardwareCtrlBaseClass*) { OnSourceTunerChange(); });
}

void THardwareController::SetFFTCallBack(TDSFFTCallback handler) {
    {
        std::lock_guard lk(handlersMutex_);
        FFFTCallBack = handler ? std::make_shared<const TDSFFTCallback>(std::move(handler)) : nullptr;
    }
    if (auto s = UseSource()) s->SetFFTCallBack([this](const THWFFTDataRecord& f) { OnSourceFFT(f); });
}

void THardwareController::SetPSULineCllBack(THWPSUINFCBLineCallback handler) {
    {
        std::lock_guard lk(handlersMutex_);
        FPSULineCllBack =
            handler ? std::make_shared<const THWPSUINFCBLineCallback>(std::move(handler)) : nullptr;
    }
    if (auto s = UseSource())
        s->SetPSULineCllBack([this](const THWVOLT_CTRL_LINE_RECORD& l) { OnSourcePSU(l); });
}

// Only stored: the port forwarder is installed when a source is made, in InstallForwarders.
void THardwareController::SetOnRsPortDataReceive(TOnRsPortDataReceive handler) {
    std::lock_guard lk(handlersMutex_);
    FOnRsPortDataReceive =
        handler ? std::make_shared<const TOnRsPortDataReceive>(std::move(handler)) : nullptr;
}

// Every forwarder captures this; the controller must outlive the source, which the destructor's
// ReleaseSource keeps.
void THardwareController::InstallForwarders(THardwareCtrlBaseClass& src) {
    src.SetPSULineCllBack([this](const THWVOLT_CTRL_LINE_RECORD& l) { OnSourcePSU(l); });
    src.SetFFTCallBack([this](const THWFFTDataRecord& f) { OnSourceFFT(f); });
    src.SetOnTelemetryReceived([this](const uint8_t* b, size_t n) { OnSourceTelemetry(b, n); });
    src.SetOnTunerChangeState([this](THardwareCtrlBaseClass*) { OnSourceTunerChange(); });
    src.SetOnRSPortDataReceive([this](int32_t id, const std::string& fn, const uint8_t* d, size_t n) {
        OnSourceRsPort(id, fn, d, n);
    });
}

void THardwareController::TelemetryReceived() {
    if (auto s = UseSource()) s->TelemetryReceived();
}

void THardwareController::GuiThreadProcessingCall() {
    if (Replaying()) return;
    if (auto s = UseSource()) s->GuiThreadProcessingCall();
}

void THardwareController::AddStationInformation(std::vector<std::string>& List) {
    // Only std::exception is caught; the list keeps whatever lines were added before the throw.
    try {
        if (auto s = UseSource()) s->AddStationInformation(List);
    } catch (const std::exception&) {
        // The report goes out without these lines.
    }
}

THWFFTDataRecord THardwareController::LastFFTData() {
    // A copy is returned so callers never hold the lock while reading samples.
    std::lock_guard lk(FFT_Last_Data_CS);
    return FFT_Last_Data;
}

// ---- live events ----

void THardwareController::Record(std::span<const uint8_t> data, uint8_t type) {
    // Each record carries its type tag, which the replay uses to choose the matching sim_ entry
    // point.
    if (env_.Recorder != nullptr) env_.Recorder->LogData(data.data(), data.size(), type);
}

void THardwareController::OnSourceTelemetry(const uint8_t* buf, size_t dLen) {
    // Live events are dropped during a replay so the replayed stream is not mixed with live data.
    if (Replaying()) return;
    // Recorded before the handler runs, so the log holds the block even if the handler throws.
    Record(std::span(buf, dLen), wlTelemetry);
    if (auto h = Handler(FOnTelemetryReceived)) GuardHandler("OnTelemetryReceived", [&] { (*h)(buf, dLen); });
}

void THardwareController::OnSourceTunerChange() {
    if (Replaying()) return;
    THardwareSSTunerState st;
    {
        // Called on the source's thread: during a switch the state is not asked for.
        auto s = TryUseSource();
        // The use is released at the end of this block, before the handler runs; a handler calling
        // a getter then cannot hold the count up while a pending switch blocks that getter, which
        // would hang both.
        if (!s) return;
        st.TunerFrequency = s->GetTunerFrequency();
        st.TunerRSSILevel = s->GetTunerRSSILevel();
        st.TunerDBMLevel = s->GetTunerDBM();
        st.TunerAFCLevel = s->GetTunerAFCLevel();
        st.TunerSyncState = s->GetTunerSyncState();
        st.TunerConnected = s->GetTunerConnected();
        st.TunerFarFieldMode = s->GetTunerFarFieldMode();
        st.TunerAFCEnabled = s->GetTunerAFCEnabled();
        st.TunerFFModeAuto = s->GetTunerFFModeAuto();
    }
    // The snapshot is recorded so a replay can answer getters via sim_TunerChangeState.
    Record(EncodeTunerState(st), wlTunerState);
    if (auto h = Handler(FOnTunerChangeState)) GuardHandler("OnTunerChangeState", [&] { (*h)(); });
}

void THardwareController::OnSourceFFT(const THWFFTDataRecord& f) {
    if (Replaying()) return;
    Record(EncodeFFTFrame(f), wlFft);
    const int32_t count = f.FFTHDR.FFTCount;
    // Frames are stored only when 1 ≤ FFTCount ≤ kFFTMaxDataBytes and the data holds that many
    // samples; e.g. FFTCount 256 with 200 samples is recorded and handed on but not stored, and
    // the counter does not rise.
    if (count > 0 && count <= kFFTMaxDataBytes && static_cast<size_t>(count) <= f.FFTData.size()) {
        std::lock_guard lk(FFT_Last_Data_CS);
        FFT_Last_Data.FFTHDR = f.FFTHDR;
        // Only the first FFTCount samples are kept.
        FFT_Last_Data.FFTData.assign(f.FFTData.begin(), f.FFTData.begin() + count);
        ++FFT_Change_Cntr;
    }
    if (auto h = Handler(FFFTCallBack)) GuardHandler("FFTCallBack", [&] { (*h)(f); });
}

void THardwareController::OnSourcePSU(const THWVOLT_CTRL_LINE_RECORD& l) {
    if (Replaying()) return;
    Record(EncodePsuLine(l), wlPsuLine);
    if (auto h = Handler(FPSULineCllBack)) GuardHandler("PSULineCllBack", [&] { (*h)(l); });
}

void THardwareController::OnSourceRsPort(int32_t ComID, const std::string& ComFuncID, const uint8_t* Data,
                                         size_t DataLen) {
    // The port handler runs even during a replay, unlike the other live events; only the recording
    // is skipped then.
    if (auto h = Handler(FOnRsPortDataReceive))
        GuardHandler("OnTelemetryReceived", [&] { (*h)(ComID, ComFuncID, Data, DataLen); });
    if (Replaying()) return;
    Record(EncodeSerialPortSegment(ComID, ComFuncID, Data, DataLen), wlSerialPort);
}

// ---- replay ----

void THardwareController::sim_TelemetryReceived(const uint8_t* buf, size_t dLen) {
    // Replayed blocks go straight to the handler; nothing is recorded again.
    if (auto h = Handler(FOnTelemetryReceived)) GuardHandler("OnTelemetryReceived", [&] { (*h)(buf, dLen); });
}

void THardwareController::sim_TunerChangeState(std::span<const uint8_t> newstate) {
    const THardwareSSTunerState st = DecodeTunerState(newstate);
    std::lock_guard lk(simStateMutex_);
    // Only the stored state changes; no handler is called, and the getters answer from it.
    simtunerstate = st;
}

void THardwareController::sim_FFTCallBack(std::span<const uint8_t> FFTData) {
    const THWFFTDataRecord f = DecodeFFTFrame(FFTData);
    // Only the handler sees a replayed frame; LastFFTData and the counter keep the last live one.
    if (auto h = Handler(FFFTCallBack)) GuardHandler("FFTCallBack", [&] { (*h)(f); });
}

void THardwareController::sim_PSULineCllBack(std::span<const uint8_t> LineInfo) {
    THWVOLT_CTRL_LINE_RECORD l = DecodePsuLine(LineInfo);
    // The recorded name reference meant nothing outside the recording run.
    l.Name = NominalText(l.Nominal);
    if (auto h = Handler(FPSULineCllBack)) GuardHandler("PSULineCllBack", [&] { (*h)(l); });
}

void THardwareController::sim_RSPortDataReceive(const uint8_t* buf, size_t dLen) {
    TSerialPortSegment seg;
    try {
        // A record that does not decode is dropped without a report.
        seg = DecodeSerialPortSegment(std::span(buf, dLen));
    } catch (const std::exception&) {
        return;  // not a segment this layer wrote
    }
    if (auto h = Handler(FOnRsPortDataReceive)) {
        try {
            (*h)(seg.ComID, seg.ComFuncID, seg.Data.data(), seg.Data.size());
        } catch (...) {
            // A replayed port's handler failing is not worth a report per record.
        }
    }
}

}  // namespace qm
