// The after-load processing of flights read outside the data collector (the archive, exports, comparison
// flights), one processor shared by every thread that reads such a flight.
#pragma once

#include <mutex>

#include "meteocore/sounding/derived/ProfileProcessor.h"

namespace qm {

// A profile processor whose calls are taken one at a time: it keeps running state per record, and the
// records it serves are read on the archive's thread, the main thread and the export thread alike.
class TSharedRecordsProcessor final : public IMeteoRecordsProcessor {
  public:
    explicit TSharedRecordsProcessor(TOptions& options, TProfileServices services = {})
        : processor_(options, std::move(services)) {}

    void RefindTropopauses(TMeteoDataRecords& mdr, int32_t maxi) override;
    void CorrentTempRadioactive(TMeteoDataRecords& mdr, int32_t index) override;
    void RecalcRadiationCorrections(TMeteoDataRecords& mdr) override;
    void SmoothWholeProfile(TMeteoDataRecords& mdr) override;
    void RecalcWindGradients(TMeteoDataRecords& mdr) override;
    void RecalcUnwrappedDirections(TMeteoDataRecords& mdr) override;
    void RefindSpecPoints(TMeteoDataRecords& mdr, int listIndex) override;
    void RecalcLayerMeanWind(TMeteoDataRecords& mdr) override;

  private:
    std::mutex m_;
    TProfileProcessor processor_;
};

}  // namespace qm
