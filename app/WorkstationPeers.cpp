// The data collector's outside calls as the workstation answers them.
#include "app/WorkstationPeers.h"

#include "meteocore/formats/FormatController.h"
#include "meteocore/formats/QmdfFormat.h"
#include "meteocore/sounding/FlyArchive.h"

namespace qm {

void TWorkstationPeers::DoCompleteArchive(TMeteoDataRecords& data) {
    if (TFlyArchiveClass* archive = gFlyArchive) archive->CompleteCollectorFlight(data);
}

bool ImportComparisonFlight(const std::string& fileName, TMeteoDataRecords& into) {
    if (gFormatController == nullptr) return false;
    TMakeTelegrammParams params = gFormatController->InitMakeTelegrammParams();
    return gFormatController->Format_ImportFile(&into, kQmdfFormatID, fileName, params);
}

}  // namespace qm
