// The data collector's outside calls as the workstation answers them.
#include "app/WorkstationPeers.h"

#include "meteocore/HardwareLayerCore/decoders/DataDecoderLinein.h"
#include "meteocore/HardwareLayerCore/decoders/SondePackets.h"
#include "meteocore/config/Options.h"
#include "meteocore/formats/FormatController.h"
#include "meteocore/formats/QmdfFormat.h"
#include "meteocore/options/OptionsRecordsHost.h"
#include "meteocore/runtime/WorkLogger.h"
#include "meteocore/services/SoundController.h"
#include "meteocore/sounding/archive/FlyArchive.h"
#include "meteocore/sounding/collector/MeteoDataCollector.h"

namespace qm {

// The three pointers are stored one after another, each in its own atomic. A thread reading them
// meanwhile may see some set and others still null. WriteStartData checks all three and does
// nothing until each is in place.
void TWorkstationPeers::SetRecording(TWorkLogger* recorder, TMeteoDataCollector* collector,
                                     TOptions* options) {
    recorder_ = recorder;
    collector_ = collector;
    options_ = options;
}

// The handler is replaced under the same mutex that DoCompleteArchive holds while copying it. A
// swap during a flight's completion therefore never tears the std::function being read.
void TWorkstationPeers::SetOnFlightFiled(std::function<void(const std::vector<std::string>&)> handler) {
    std::lock_guard lk(filedMutex_);
    onFiled_ = std::move(handler);
}

// The archive pointer is loaded once into a local, so the whole call uses one value even if
// SetArchive changes it meanwhile. With no archive, nothing is filed and the handler is not
// called.
void TWorkstationPeers::DoCompleteArchive(TMeteoDataRecords& data) {
    TFlyArchiveClass* archive = archive_.load();
    if (archive == nullptr) return;
    const std::vector<std::string> files = archive->CompleteCollectorFlight(data);
    // The handler is copied under the lock and invoked after it is released. A handler that calls
    // SetOnFlightFiled therefore cannot deadlock on the non-recursive std::mutex.
    std::function<void(const std::vector<std::string>&)> handler;
    {
        std::lock_guard lk(filedMutex_);
        handler = onFiled_;
    }
    if (handler) handler(files);
}

// Each pointer is loaded once, so the null checks and the use apply to the same objects.
void TWorkstationPeers::WriteStartData() {
    TWorkLogger* recorder = recorder_.load();
    TMeteoDataCollector* collector = collector_.load();
    TOptions* options = options_.load();
    if (recorder == nullptr || collector == nullptr || options == nullptr) return;
    recorder->WriteStartData(FlightStartDataOf(*collector, *options));
}

// Reports false when no recorder has been handed over.
bool TWorkstationPeers::ReplaySimulatorRunning() {
    TWorkLogger* recorder = recorder_.load();
    return recorder != nullptr && recorder->SimulationActive();
}

// Gives an empty name both when no decoder is set and when SondeTypeInfo returns null for the
// decoder's sonde type.
std::string TWorkstationPeers::SondeTypeName() {
    TDataDecoderLinein* decoder = decoder_.load();
    if (decoder == nullptr) return {};
    const TSondeTypeInfo* info = SondeTypeInfo(decoder->GetSondeType());
    return info != nullptr ? std::string(info->Name) : std::string();
}

// Takes value copies of the collector's probe and station record, so the record is a snapshot.
// ApplyFlightStartData later writes the same fields back in the opposite direction. The station
// position comes from the three "station.ecef_*" options, not from the collector.
TWLFlightStartData FlightStartDataOf(TMeteoDataCollector& collector, TOptions& options) {
    const TProbeParams probe = collector.GetProbe();
    const zpUniPStationRec st = collector.GetStationpuni();
    TWLFlightStartData d;
    d.SondeSerial = probe.GetSerial();
    d.SensorSerial = probe.GetSensorSerial();
    d.MakeDate = probe.GetDate();
    d.A = probe.A;
    d.B = probe.B;
    d.C = probe.C;
    d.StationEcefX = options.getflo("station.ecef_x");
    d.StationEcefY = options.getflo("station.ecef_y");
    d.StationEcefZ = options.getflo("station.ecef_z");
    d.GroundWindSpeed = st.Vwind;
    d.GroundWindDirection = st.VaRad;
    d.GroundPressure = st.valPressure;
    d.GroundTemperature = st.valTEMPgrad_radc;
    d.GroundHumidity = st.filtHUMpers;
    return d;
}

// A ground pressure of 0 or below is skipped, so a record without pressure leaves the collector's
// current value in place. The probe is fetched as a copy, edited and stored back whole with
// SetProbe. SetOnEarthWindParams runs last, after the wind speed and direction have been set.
void ApplyFlightStartData(TMeteoDataCollector& collector, const TWLFlightStartData& d) {
    collector.SetOnEarthWindSpeed(d.GroundWindSpeed);
    collector.SetOnEarthWindDirection(d.GroundWindDirection);
    collector.SetOnEarthHumidity(d.GroundHumidity);
    collector.SetOnEarthTemperature(d.GroundTemperature);
    if (d.GroundPressure > 0) collector.SetOnEarthPressure(d.GroundPressure);
    TProbeParams probe = collector.GetProbe();
    probe.SetSerial(d.SondeSerial);
    probe.SetSensorSerial(d.SensorSerial);
    probe.SetDate(d.MakeDate);
    probe.A = d.A;
    probe.B = d.B;
    probe.C = d.C;
    collector.SetProbe(probe);
    collector.SetOnEarthWindParams();
}

// Does nothing when no sound controller has been handed over.
void TWorkstationPeers::PlaySound(int32_t soundEventId) {
    if (TSoundController* sounds = sounds_.load()) sounds->SndEvent(soundEventId);
}

void TWorkstationPeers::RefreshOptionsPage() {
    if (IOptionsRecordsHost* host = optionsHost_.load()) host->RefreshOptionsPage();
}

// Returns nullopt when no options host exists yet, without opening a dialog. The string_views are
// copied into strings because the host takes std::string.
std::optional<std::string> TWorkstationPeers::SelectFolder(std::string_view caption,
                                                           std::string_view current) {
    IOptionsRecordsHost* host = optionsHost_.load();
    if (host == nullptr) return std::nullopt;
    return host->SelectFolder(std::string(caption), std::string(current));
}

// Compares addresses, not contents. Only the collector's own Data object counts as live; an equal
// copy does not.
bool TCollectorQmdfLink::IsLiveRecords(const TMeteoDataRecords& mdr) const {
    return &mdr == &c_.Data;
}

void TCollectorQmdfLink::SetLastForGui(const zpUniPacket& packet) {
    c_.ShowLoadedSample(packet);
}

void TCollectorQmdfLink::QmdfLoaded() {
    c_.FlightLoadedFromFile();
}

// Must be paired with EndLoad. Both pass the same lock id to the tracked enter and leave calls on
// the collector's state lock.
void TCollectorQmdfLink::BeginLoad() {
    TrackedEnter(c_.statecs, kCollectorStateLockId);
}

void TCollectorQmdfLink::EndLoad() {
    TrackedLeave(c_.statecs, kCollectorStateLockId);
}

// Uses the controller's default telegram parameters, fixes the format to QMDF and returns whatever
// the import reports.
bool ImportComparisonFlight(TFormatController& formats, const std::string& fileName,
                            TMeteoDataRecords& into) {
    TMakeTelegrammParams params = formats.InitMakeTelegrammParams();
    return formats.Format_ImportFile(&into, kQmdfFormatID, fileName, params);
}

}  // namespace qm
