// The decoder's calls into the data collector, and the decoder type chosen at start-up.
#include "app/CollectorDecoderLink.h"

#include "meteocore/sounding/collector/MeteoDataCollector.h"
#include "meteocore/sounding/records/MeteoDataRecordsAttributes.h"

namespace qm {

TDataCollectorState TCollectorDecoderLink::CollectorState() const {
    return c_.GetState();
}

void TCollectorDecoderLink::RecalcNaviInfoSingle(zpUniPacket& packet) {
    c_.RecalcNaviInfoSingle(packet);
}

bool TCollectorDecoderLink::LogicFilterForNewIsOk(zpUniPacket& packet) {
    return c_.LogicFilterForNewIsOk(packet);
}

void TCollectorDecoderLink::CollectDataPuni(const zpUniPacket& packet, bool isNavigationProbe) {
    c_.CollectDataPuni(packet, isNavigationProbe);
}

void TCollectorDecoderLink::SetLastForGui(const zpUniPacket& packet) {
    // Takes only the display copy's own lock, so it is safe from the decode thread.
    c_.ShowLoadedSample(packet);
}

void TCollectorDecoderLink::setSondeEndDecision(bool endFly, double time) {
    c_.setSondeEndDecision(endFly, time);
}

TProbeParams TCollectorDecoderLink::GetProbe() {
    return c_.GetProbe();
}

void TCollectorDecoderLink::SetProbe(const TProbeParams& probe) {
    c_.SetProbe(probe);
}

void TCollectorDecoderLink::SondeTypeSelected(std::string_view typeName) {
    c_.Data.Att_Str_Set(kAttSondeType, typeName);
    c_.SaveAttsToOptions();
    // The samples of the other type's sonde are not this flight's.
    c_.ClearData(false);
}

void TCollectorDecoderLink::CompleteFlight() {
    c_.SetState(dcsCompleted);
}

uint8_t StartupDecoderType(bool neoSwitch, bool navisSwitch, int64_t optionValue) {
    if (neoSwitch) return kSondeTypeN1Ublox;
    if (navisSwitch) return kSondeTypeN1Navis;
    return optionValue >= 0 && optionValue <= 255 ? static_cast<uint8_t>(optionValue) : kSondeTypeTcpIp;
}

}  // namespace qm
