// The finder's kept state: finding it on a record and checking it against the record's samples.
#include "meteocore/sounding/levels/FinderMemo.h"

#include <bit>
#include <memory>

#include "meteocore/sounding/levels/FinderCommon.h"

namespace qm {

TFinderMemo& TFinderMemo::Of(const TFinderView& view) {
    TMeteoDataRecords& mdr = view.Records();
    // If the record's work slot is empty or holds another kind of state, a fresh memo replaces it.
    auto* memo = dynamic_cast<TFinderMemo*>(mdr.FinderWorkState.get());
    if (memo == nullptr) {
        auto fresh = std::make_unique<TFinderMemo>();
        memo = fresh.get();
        mdr.FinderWorkState = std::move(fresh);
    }
    const int32_t count = view.Count();
    // `seen_ > count` is tested first, so sample `seen_ - 1` is read only while it still exists.
    // For example, with seen_ = 40 and 30 samples left, the memo clears without reading sample 39.
    if (memo->seen_ > count || (memo->seen_ > 0 && (FingerprintOf(view, 0) != memo->first_ ||
                                                    FingerprintOf(view, memo->seen_ - 1) != memo->last_)))
        memo->Clear();
    const int32_t usable = std::min(view.FinderSampleCount(), count);
    // `seen_` only grows here. A smaller usable count keeps the old mark and fingerprints.
    if (usable > memo->seen_) {
        memo->seen_ = usable;
        memo->first_ = FingerprintOf(view, 0);
        memo->last_ = FingerprintOf(view, usable - 1);
    }
    return *memo;
}

TDeviationIndex& TFinderMemo::Index(const TFinderView& view, int kind, int32_t last) {
    TDeviationIndex& ix = index[static_cast<size_t>(kind)];
    // A slot whose kind differs from its position is reset before it is extended.
    if (ix.Kind() != kind) ix.Reset(kind);
    ix.Extend(view, last);
    return ix;
}

TFinderMemo::TFingerprint TFinderMemo::FingerprintOf(const TFinderView& view, int32_t i) {
    // Comparing bit patterns makes an unchanged NaN match itself, and it tells 0.0 from −0.0.
    return {std::bit_cast<uint64_t>(view.H(i)),
            std::bit_cast<uint64_t>(view.P(i)),
            std::bit_cast<uint64_t>(view.Value(kListTemperature, i)),
            std::bit_cast<uint64_t>(view.Value(kListHumidity, i)),
            std::bit_cast<uint64_t>(view.Value(kListWindSpeed, i)),
            std::bit_cast<uint64_t>(view.Value(kListWindDirection, i))};
}

void TFinderMemo::SamplesChanged(int32_t fromIndex) {
    // The collector keeps correcting the samples still being smoothed; those the finder has not used yet.
    if (fromIndex < seen_) Clear();
}

void TFinderMemo::Clear() {
    ++restarts_;
    // Each slot is reset to its own kind, so Index finds it ready without a second reset.
    for (int k = 0; k < kSpecPointListCount; ++k) index[static_cast<size_t>(k)].Reset(k);
    minimal = {};
    sweep = {};
    prepass = {};
    maxWind = {};
    thin = {};
    seen_ = 0;
    first_ = last_ = {};
}

}  // namespace qm
