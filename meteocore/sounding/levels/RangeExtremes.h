// The first lowest and highest values of a growing range of samples.
#pragma once

#include <cstdint>

namespace qm {

// The passes ask for the lowest and highest samples between two points again and again as the later
// point moves up; kept from the last question, the answer for a longer range costs only the new samples.
// A Values gives Y(i), and its samples must not change while this is kept.
class TRangeExtremes {
  public:
    // Makes Lowest() and Highest() the first samples with the lowest and highest value from a to b.
    template <class Values>
    void Cover(const Values& v, int32_t a, int32_t b) {
        if (from_ != a || to_ > b) from_ = to_ = lowest_ = highest_ = a;
        for (; to_ < b; ++to_) {
            const int32_t k = to_ + 1;
            if (v.Y(k) < v.Y(lowest_)) lowest_ = k;
            if (v.Y(k) > v.Y(highest_)) highest_ = k;
        }
    }
    int32_t Lowest() const { return lowest_; }
    int32_t Highest() const { return highest_; }

  private:
    int32_t from_ = -1;
    int32_t to_ = -1;
    int32_t lowest_ = -1;
    int32_t highest_ = -1;
};

}  // namespace qm
