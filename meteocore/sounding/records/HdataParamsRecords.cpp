// The height-step table operations.
#include "meteocore/sounding/records/HdataParamsRecords.h"

#include <algorithm>

namespace qm {

// Ties go after the existing band: upper_bound with this comparator finds the first band whose
// HeightTo is strictly greater. For example, adding 2000 to bands 1000 and 2000 inserts it at
// index 2.
void THdataParamsRecords::Add(double HeightTo, double Step) {
    TrackedLock lock(cs, kHdataParamsLockId);
    auto it = std::upper_bound(HSelectRecords.begin(), HSelectRecords.end(), HeightTo,
                               [](double h, const THeightStepParams& r) { return h < r.HeightTo; });
    HSelectRecords.insert(it, THeightStepParams{HeightTo, Step});
}

void THdataParamsRecords::Clear() {
    TrackedLock lock(cs, kHdataParamsLockId);
    HSelectRecords.clear();
}

double THdataParamsRecords::StepForHeight(double h) {
    TrackedLock lock(cs, kHdataParamsLockId);
    // The first band strictly above h wins because the bands are sorted. With bands {1000: 5,
    // 3000: 20}, h = 1000 gives 20 and h = 5000 gives 10.
    for (const THeightStepParams& r : HSelectRecords)
        if (h < r.HeightTo) return r.Step;
    return 10.0;
}

int THdataParamsRecords::HSelectCount() {
    TrackedLock lock(cs, kHdataParamsLockId);
    return static_cast<int>(HSelectRecords.size());
}

std::vector<THeightStepParams> THdataParamsRecords::Records() {
    TrackedLock lock(cs, kHdataParamsLockId);
    // Returns a copy made under the lock, so the caller can iterate it without holding the lock.
    return HSelectRecords;
}

}  // namespace qm
