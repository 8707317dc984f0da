// The height-step table: the sampling step of the height data in each height band.
#pragma once

#include <vector>

#include "meteocore/runtime/TrackedLock.h"

namespace qm {

inline constexpr int kHdataParamsLockId = 38;

// One band: the step applies below HeightTo.
struct THeightStepParams {
    double HeightTo = 0;
    double Step = 0;
};

// Bands kept sorted by HeightTo, under their own tracked lock.
class THdataParamsRecords {
  public:
    // Inserts a band at its sorted place (after bands of equal HeightTo).
    void Add(double HeightTo, double Step);
    void Clear();
    // The Step of the first band with h < HeightTo; 10 when none.
    double StepForHeight(double h);
    int HSelectCount();
    std::vector<THeightStepParams> Records();

  private:
    TTrackedSection cs;
    std::vector<THeightStepParams> HSelectRecords;
};

}  // namespace qm
