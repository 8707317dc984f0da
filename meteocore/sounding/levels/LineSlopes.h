// The slopes that keep a straight line from one sample within a criterion of every later sample taken in.
#pragma once

namespace qm {

// What the slope band can tell of a line without looking at the samples one by one.
enum class TLineVerdict { Passes, Misses, Unsure };

// A pass that draws lines from one sample to ever later ones and asks whether every sample between stays
// within a criterion would scan all of them for every line. Each sample between allows the line only a
// band of slopes; the bands' common part, kept up to date one sample at a time, answers for all of them
// at once. Two such parts are kept, a margin inside and a margin outside the criterion, so a slope
// inside the inner one passes and a slope outside the outer one misses even as LineDeviation computes
// the deviation, rounding and all; a slope between them is left to a scan of the samples.
class TLineSlopes {
  public:
    // Starts over with lines from (h0, y0) and criterion `crit`, no sample taken in.
    void Reset(double h0, double y0, double crit);
    // Takes in one more sample that a line must pass.
    void Add(double h, double y);
    // Whether the line from the start to (h, y) keeps every sample taken in within the criterion
    // (a deviation of at most `crit`).
    TLineVerdict Judge(double h, double y) const;

    double Crit() const { return crit_; }

  private:
    double h0_ = 0;
    double y0_ = 0;
    double crit_ = 0;
    double low_ = 0;  // the inner part
    double high_ = 0;
    double lowOut_ = 0;  // the outer part
    double highOut_ = 0;
    bool usable_ = false;    // every sample taken in was readable
    bool canPass_ = false;   // no sample at the start's height near or past the criterion
    bool sureMiss_ = false;  // a sample at the start's height past the criterion whatever the slope
};

}  // namespace qm
