// What the step-by-step significant-point search window reaches outside the interface.
#pragma once

#include <cstdint>
#include <functional>

namespace qm {

struct TSpecPointStepLinks {
    // The number of ascending samples of the current flight.
    std::function<int32_t()> FlyUpCount;
    // The last sample every search may reach; -1 lifts the limit.
    std::function<void(int32_t)> SetSearchLimit;
    // The operator's search of one significant-point list (0 temperature … 3 wind direction).
    std::function<void(int)> SearchList;
    // Redraws the telegram pages after a search; may be empty.
    std::function<void()> RefreshTelegrams;

    bool Complete() const { return FlyUpCount && SetSearchLimit && SearchList; }
};

}  // namespace qm
