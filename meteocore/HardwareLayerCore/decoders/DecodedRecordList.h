// A stand-alone receiver of decoded records for the offline tools, tests and benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "meteocore/HardwareLayerCore/decoders/DataDecoderLinein.h"

namespace qm {

// One record as the decoder handed it on.
struct TDecodedRecord {
    zpUniPacket Puni;
    bool Collected = false;   // with a position (CollectDataPuni); otherwise shown only
    bool Navigation = false;  // the position was usable
};

// Keeps the decoded records (up to a limit) and the sonde identity, and answers as a collector in
// preparation that accepts every record.
class TDecodedRecordList final : public IDecoderCollector {
  public:
    explicit TDecodedRecordList(size_t keepLimit = 1000000) : keepLimit_(keepLimit) {}

    TDataCollectorState CollectorState() const override { return State; }
    // Latitude, longitude and height above the ellipsoid from the source position.
    void RecalcNaviInfoSingle(zpUniPacket& packet) override;
    bool LogicFilterForNewIsOk(zpUniPacket&) override { return true; }
    void CollectDataPuni(const zpUniPacket& packet, bool isNavigationProbe) override;
    void SetLastForGui(const zpUniPacket& packet) override;
    void setSondeEndDecision(bool endFly, double time) override;
    TProbeParams GetProbe() override { return Probe; }
    void SetProbe(const TProbeParams& probe) override { Probe = probe; }
    void SondeTypeSelected(std::string_view) override { ++TypeSelections; }
    void CompleteFlight() override { State = dcsCompleted; }

    std::vector<TDecodedRecord> Records;
    size_t Count = 0;  // all records, kept or not
    TProbeParams Probe = ZeroRecord<TProbeParams>();
    TDataCollectorState State = dcsPrepare;
    size_t EndDecisions = 0;  // packets that said the flight has ended
    double LastEndTime = -1;
    size_t TypeSelections = 0;

  private:
    void keep(const zpUniPacket& packet, bool collected, bool navigation);
    size_t keepLimit_;
};

}  // namespace qm
