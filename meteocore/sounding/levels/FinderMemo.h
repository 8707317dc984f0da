// What the significant-point finder keeps with a record between runs, so that the run after each new sample
// of a flight resumes where the last one stopped instead of starting over.
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "meteocore/sounding/levels/DeviationIndex.h"
#include "meteocore/sounding/records/MeteoDataRecords.h"

namespace qm {

class TFinderView;

// The minimal method's restoration of one list. The split of a segment depends only on its two end samples
// (with the criteria and the tropopause height), so every segment whose ends are both final keeps its split;
// only the segments ending at the moving end of the search are decided again on the next run.
struct TSplitMemo {
    // One step down the right edge of the split tree: segment (a, end) splits at `split`; `left` holds the
    // splits of (a, split) and `split` itself, ascending.
    struct TSpineLevel {
        int32_t a = 0;
        int32_t split = 0;
        std::vector<int32_t> left;
    };

    bool decided = false;  // the splits below were decided with these criteria and tropopause height
    double critBelow = 0, critAbove = 0, trop = 0;
    int32_t end = -1;  // the end sample the spine leads to
    std::vector<TSpineLevel> spine;
    std::vector<TDeviationIndex::TSpan> spans;     // the searches of each spine level's (a, end)
    std::unordered_map<uint64_t, int32_t> splits;  // (a << 32 | b) → split sample, -1 when none

    // The points the last run left in the list, and the list as it left it.
    bool written = false;
    int32_t changeIndex = 0;
    int32_t listCount = 0;
    std::vector<int32_t> placed;
};

// The gradient-change sweep of one list: the sweep looks only at the points from the last automatic one up,
// and each of their segments was found clean; the top segment (that of the last point at or below the end)
// was found clean up to `cleanThrough`.
struct TSweepMemo {
    bool valid = false;
    double limit = 0;  // the criterion (lists 1 to 3) and the tropopause height (list 0) it was found with
    double trop = 0;
    int32_t topSample = -1;
    int32_t cleanThrough = -1;
    std::vector<std::pair<int32_t, uint8_t>> suffix;  // (DataIndex, PointType) from the last automatic point
    TDeviationIndex::TSpan span;                      // the searches of the segment being swept
};

// The gradient-change pre-pass of list 0 or 1. What it finds at a sample depends on that sample alone (and
// on final samples around it), so it is kept per sample; the walk from a start sample is kept too, to go on
// from where it stopped while the start stays the same.
struct TPrepassMemo {
    static constexpr int32_t kUnknown = -2;
    std::vector<int32_t> below;         // the window's lower end d, -1 when none
    std::vector<int32_t> above;         // the window's upper end e once found
    std::vector<int32_t> aboveScanned;  // the last sample looked at for e without finding it
    std::vector<int32_t> best;          // the candidate of largest change, -1 when none
    std::vector<double> change;

    struct TWalk {
        bool valid = false;
        int32_t start = -1;        // the start sample the walk began from
        int32_t changeIndex = -1;  // the list as the run that made the walk left it
        bool seeking = true;       // looking for the first sample `step` hPa above sample `from`
        int32_t from = 0;
        int32_t next = 0;         // seeking: the next sample to look at; else the sample the walk is at
        bool afterPoint = false;  // seeking from a placed point: the walk goes on after the sample found
        int32_t floor = 0;        // seeking from a placed point: the walk goes on at this sample at least
    } walk;
};

// The minimal method's maximum-wind scan: how far the pressure scan and the two fastest-wind searches got.
struct TMaxWindMemo {
    int32_t next = 1;  // the next sample of the pressure scan
    bool stopped = false;
    int32_t i500 = -1;                              // the first sample at or above 500 hPa
    int32_t at100 = -1;                             // the first sample at or above 100 hPa
    int32_t ktop = -1;                              // the first sample above 100 hPa
    int32_t fastLayer = -1, fastLayerThrough = -1;  // the fastest sample from i500 through ...Through
    int32_t fastTop = -1, fastTopThrough = -1;      // the fastest sample from ktop through ...Through
    int32_t end = -1;                               // the end sample of the run that left this
};

// The thinning pass's verdicts on lines between two final samples: whether every sample between stays under
// the criterion. They depend on those samples and the criterion alone, so a pass that thins a whole list
// again after each new sample reads the old lines' verdicts instead of their samples.
struct TThinVerdicts {
    struct TVerdict {
        double crit = 0;
        bool within = false;
    };
    std::unordered_map<uint64_t, TVerdict> lines;  // (left << 32 | right) → verdict
};

// The finder's state kept with a record. It describes the samples the finder has treated as final (those
// below FinderSampleCount); a rewrite among them that the record reports, a shorter profile, or a first or
// last of them that no longer matches the record on a run starts everything afresh.
class TFinderMemo final : public TRecordsWorkState {
  public:
    void SamplesChanged(int32_t fromIndex) override;
    // How many times the memo has started afresh.
    int32_t Restarts() const { return restarts_; }

    // The record's memo, made or renewed as needed; valid until the record's samples change.
    static TFinderMemo& Of(const TFinderView& view);
    // The index of list kind `kind`, holding the samples through `last` (which must be final).
    TDeviationIndex& Index(const TFinderView& view, int kind, int32_t last);

    std::array<TDeviationIndex, kSpecPointListCount> index;
    std::array<TSplitMemo, 2> minimal;
    std::array<TSweepMemo, kSpecPointListCount> sweep;
    std::array<TPrepassMemo, 2> prepass;
    TMaxWindMemo maxWind;
    std::array<TThinVerdicts, kSpecPointListCount> thin;

  private:
    using TFingerprint = std::array<uint64_t, 6>;
    static TFingerprint FingerprintOf(const TFinderView& view, int32_t i);
    void Clear();

    int32_t seen_ = 0;  // samples 0 .. seen_-1 were final when seen
    int32_t restarts_ = 0;
    TFingerprint first_{}, last_{};
};

}  // namespace qm
