// The data collector as the sonde decoder reaches it, and the choice of the decoder's type at start-up.
#pragma once

#include <cstdint>

#include "meteocore/HardwareLayerCore/decoders/DataDecoderLinein.h"

namespace qm {

class TMeteoDataCollector;

// Answers the decoder's calls with the collector's methods of the same names.
class TCollectorDecoderLink final : public IDecoderCollector {
  public:
    explicit TCollectorDecoderLink(TMeteoDataCollector& collector) : c_(collector) {}

    TDataCollectorState CollectorState() const override;
    void RecalcNaviInfoSingle(zpUniPacket& packet) override;
    bool LogicFilterForNewIsOk(zpUniPacket& packet) override;
    void CollectDataPuni(const zpUniPacket& packet, bool isNavigationProbe) override;
    void SetLastForGui(const zpUniPacket& packet) override;
    void setSondeEndDecision(bool endFly, double time) override;
    TProbeParams GetProbe() override;
    void SetProbe(const TProbeParams& probe) override;
    void SondeTypeSelected(std::string_view typeName) override;
    void CompleteFlight() override;

  private:
    TMeteoDataCollector& c_;
};

// The decoder's type at start-up: 1 with "-decoderN1-Neo", else 2 with "-decoderN1-Navis", else the
// option "decoder" (absent reads 0, the network sonde without a demodulator); a value outside a byte is 0.
uint8_t StartupDecoderType(bool neoSwitch, bool navisSwitch, int64_t optionValue);

}  // namespace qm
