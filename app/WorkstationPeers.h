// The workstation's side of the data collector's outside calls: the parts that exist so far are reached
// through their process-wide objects.
#pragma once

#include <string>

#include "meteocore/formats/QmdfFormat.h"
#include "meteocore/sounding/CollectorPeers.h"
#include "meteocore/sounding/MultiMeteoData.h"

namespace qm {

class TWorkstationPeers final : public ICollectorPeers {
  public:
    // The completed flight is filed by the flight archive, when there is one.
    void DoCompleteArchive(TMeteoDataRecords& data) override;
};

class TMeteoDataCollector;

// A flight file read into the data collector's own records becomes the collector's flight.
class TCollectorQmdfLink final : public IQmdfLiveCollector {
  public:
    explicit TCollectorQmdfLink(TMeteoDataCollector& collector) : c_(collector) {}
    bool IsLiveRecords(const TMeteoDataRecords& mdr) const override;
    void SetLastForGui(const zpUniPacket& packet) override;
    void QmdfLoaded() override;

  private:
    TMeteoDataCollector& c_;
};

// Reads an archive file into a comparison flight through the format registry ("qmdf").
bool ImportComparisonFlight(const std::string& fileName, TMeteoDataRecords& into);

}  // namespace qm
