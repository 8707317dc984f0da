// The collector's state as the three recovery records ("dc.datarecs", "dc.atts", "dc.mdrr"): taken in
// one pass under the collector's locks and applied back after a crash.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "meteocore/runtime/RecoveryFile.h"

namespace qm {

class TMeteoDataCollector;

// Receiver settings carried by "dc.mdrr" (16 bytes):
//   0  u64 frequency, Hz     8  u8 AFCEnabled   9  u8 FFModeAuto   10  u8 FarFieldMode   11  5 zero bytes
struct TTunerRecoveryStruct {
    uint64_t freq = 0;
    bool AFCEnabled = false;
    bool FFModeAuto = false;
    bool FarFieldMode = false;
    bool operator==(const TTunerRecoveryStruct&) const = default;
};

// What "dc.mdrr" carries besides the collector: filled by the workstation when taking a snapshot,
// handed back when applying one.
struct TRecoveryExtras {
    std::string GuiPanelName;  // at most 127 UTF-16 units
    uint8_t LineInSondeType = 0;
    TTunerRecoveryStruct Tuner;
    bool operator==(const TRecoveryExtras&) const = default;
};

// Fixed part of "dc.mdrr"; the point lists and overrides follow.
inline constexpr size_t kMdrrFixedBytes = 3153;

// A cheap mark of the profile: changes whenever a sample is added, removed or edited through the
// records' own calls. Read under the profile lock.
struct TProfileMark {
    uint32_t ModifyID = 0;
    int32_t Count = 0;
    uint64_t TailHash = 0;  // the newest samples' bytes
    bool operator==(const TProfileMark&) const = default;
};

// One consistent set of the three records: the profile, attributes and the rest are read during a
// single hold of the profile lock (attribute and point-list locks taken inside it in order).
struct TCollectorSnapshot {
    TProfileMark Mark;
    std::vector<TRecordData> Records;
};
TCollectorSnapshot TakeCollectorSnapshot(TMeteoDataCollector& c, const TRecoveryExtras& extras);

// What the last snapshot saw, so an unchanged flight costs no copy of its profile.
struct TCollectorSnapshotMemo {
    bool Taken = false;
    TProfileMark Mark;
    std::vector<uint8_t> Atts, Mdrr;
};
// As TakeCollectorSnapshot, but nothing when the profile mark and the two small records are as the
// memo has them; the memo is updated when a snapshot is returned.
std::optional<std::vector<TRecordData>> TakeCollectorSnapshotIfChanged(TMeteoDataCollector& c,
                                                                       const TRecoveryExtras& extras,
                                                                       TCollectorSnapshotMemo& memo);

// Applies one record by name; a record that does not parse throws FormatError and changes nothing.
// "dc.mdrr" fills `extras` and ends with the height-sampled profile rebuilt. Unknown names are ignored
// (false).
bool ApplyCollectorRecord(TMeteoDataCollector& c, const TRecordData& record, TRecoveryExtras& extras);

}  // namespace qm
