// The options store's table of per-flight overrides as a flight's records see it: the values a flight
// carries are made from the current options, and a loaded flight's values are applied back as overrides.
#pragma once

#include "meteocore/sounding/records/MeteoDataRecords.h"

namespace qm {

class TOptions;
class TOptionsRecords;

class TStoreFlightOptionOverrides final : public IFlightOptionOverrides {
  public:
    // `records` derives the station's geodetic coordinates when a flight overrides its ECEF options.
    TStoreFlightOptionOverrides(TOptions& store, TOptionsRecords& records)
        : store_(store), records_(records) {}

    void Make(TDORExtensionS& into) override;
    void Attach(const TDORExtensionS& overrides) override;
    void Detach() override;
    void StationEcefChanged() override;

  private:
    TOptions& store_;
    TOptionsRecords& records_;
};

}  // namespace qm
