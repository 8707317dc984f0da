// The data collector's outside calls as the workstation answers them.
#include "app/WorkstationPeers.h"

#include "meteocore/formats/FormatController.h"
#include "meteocore/formats/QmdfFormat.h"
#include "meteocore/options/OptionsRecordsHost.h"
#include "meteocore/services/SoundController.h"
#include "meteocore/sounding/archive/FlyArchive.h"
#include "meteocore/sounding/collector/MeteoDataCollector.h"

namespace qm {

void TWorkstationPeers::DoCompleteArchive(TMeteoDataRecords& data) {
    if (TFlyArchiveClass* archive = archive_.load()) archive->CompleteCollectorFlight(data);
}

void TWorkstationPeers::PlaySound(int32_t soundEventId) {
    if (TSoundController* sounds = sounds_.load()) sounds->SndEvent(soundEventId);
}

void TWorkstationPeers::RefreshOptionsPage() {
    if (IOptionsRecordsHost* host = optionsHost_.load()) host->RefreshOptionsPage();
}

std::optional<std::string> TWorkstationPeers::SelectFolder(std::string_view caption,
                                                           std::string_view current) {
    IOptionsRecordsHost* host = optionsHost_.load();
    if (host == nullptr) return std::nullopt;
    return host->SelectFolder(std::string(caption), std::string(current));
}

bool TCollectorQmdfLink::IsLiveRecords(const TMeteoDataRecords& mdr) const {
    return &mdr == &c_.Data;
}

void TCollectorQmdfLink::SetLastForGui(const zpUniPacket& packet) {
    c_.ShowLoadedSample(packet);
}

void TCollectorQmdfLink::QmdfLoaded() {
    c_.FlightLoadedFromFile();
}

void TCollectorQmdfLink::BeginLoad() {
    TrackedEnter(c_.statecs, kCollectorStateLockId);
}

void TCollectorQmdfLink::EndLoad() {
    TrackedLeave(c_.statecs, kCollectorStateLockId);
}

bool ImportComparisonFlight(TFormatController& formats, const std::string& fileName,
                            TMeteoDataRecords& into) {
    TMakeTelegrammParams params = formats.InitMakeTelegrammParams();
    return formats.Format_ImportFile(&into, kQmdfFormatID, fileName, params);
}

}  // namespace qm
