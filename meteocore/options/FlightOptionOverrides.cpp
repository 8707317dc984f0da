// The per-flight option overrides over the options store's snapshot of its exportable descriptors.
#include "meteocore/options/FlightOptionOverrides.h"

#include "meteocore/config/Options.h"
#include "meteocore/options/OptionsRecords.h"

namespace qm {

void TStoreFlightOptionOverrides::Make(TDORExtensionS& into) {
    store_.DorExtensionsOverrideMake(into);
}

void TStoreFlightOptionOverrides::Attach(const TDORExtensionS& overrides) {
    // A flight replaces whatever the flight before it left in force.
    store_.DorExtensionsOverrideSet(nullptr);
    store_.DorExtensionsOverrideSet(&overrides);
}

void TStoreFlightOptionOverrides::Detach() {
    store_.DorExtensionsOverrideSet(nullptr);
}

void TStoreFlightOptionOverrides::StationEcefChanged() {
    records_.SetStationCoordsFromECEF(true);
}

}  // namespace qm
