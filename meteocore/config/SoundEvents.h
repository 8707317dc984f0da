// The sound events of the workstation as the core below the services sees them: their ids and the sink
// that plays them (the sound controller implements it).
#pragma once

#include <cstdint>

namespace qm {

// The sound events; the numbers index the options and the play order.
enum TSNDEventID : int32_t {
    seid_PSU_ON_BACKUP = 0,
    seid_PSU_ON_AC = 1,
    seid_PSU_BATTERYLOW = 2,
    seid_PSU_LINEALERT = 3,
    seid_FLY_START = 4,
    seid_FLY_FALLING = 5,
    seid_FLY_COMPLETE = 6,
    seid_INFORM = 7,
};
inline constexpr int32_t kSndEventCount = 8;

}  // namespace qm
