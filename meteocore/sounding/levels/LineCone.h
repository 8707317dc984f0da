// The band of slopes that keeps a straight line from a base sample within a criterion of every sample since.
#pragma once

#include <cstdint>

namespace qm {

class TFinderView;
struct TSpecSearchMemo;

// A pass that checks a straight line from a fixed base to each new sample would re-read every sample since
// the base each time. Each sample i above the base admits the slopes from the base that pass it by less
// than the criterion; the band of slopes admitted by all of them grows one sample at a time, so a line whose
// slope lies well inside the band misses nothing. The band only ever answers "cannot miss"; near its edges,
// and where a sample is not above the base, the caller checks the samples one by one with the exact
// deviation, so the result is exactly that of the full check.
class TLineCone {
  public:
    // `kind` is the list whose value is judged against HeightCorrected; the band lives in `memo`.
    TLineCone(const TFinderView& view, int kind, TSpecSearchMemo& memo)
        : view_(view), kind_(kind), memo_(memo) {}

    // False when no sample strictly between base and s can miss the line through them by crit or more.
    bool MayMiss(int32_t base, int32_t s, double crit);

  private:
    const TFinderView& view_;
    int kind_;
    TSpecSearchMemo& memo_;
};

}  // namespace qm
