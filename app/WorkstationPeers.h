// The workstation's side of the data collector's outside calls: the parts that exist so far are reached
// through their process-wide objects.
#pragma once

#include <string>

#include "meteocore/sounding/CollectorPeers.h"
#include "meteocore/sounding/MultiMeteoData.h"

namespace qm {

class TWorkstationPeers final : public ICollectorPeers {
  public:
    // The completed flight is filed by the flight archive, when there is one.
    void DoCompleteArchive(TMeteoDataRecords& data) override;
};

// Reads an archive file into a comparison flight through the format registry ("qmdf").
bool ImportComparisonFlight(const std::string& fileName, TMeteoDataRecords& into);

}  // namespace qm
