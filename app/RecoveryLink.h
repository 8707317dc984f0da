// TRecoveryLink: what the watchdog protects in the assembled workstation: the collector's flight, the
// receiver settings, the line-in sonde type and the replay position of a recording.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "meteocore/runtime/WDController.h"
#include "meteocore/sounding/collector/CollectorRecovery.h"

namespace qm {

class TMeteoDataCollector;
class THardwareController;
class TDataDecoderLinein;
class TWorkLogger;

// The record of the replay position: i64 next record to play, i64 records in the recording,
// i64 ticks of the last record (ms).
inline constexpr std::string_view kRecReplay = "wl.replay";

// The position of the parameter that is the program's "first" one: after a leading
// "-RECOVERY -WDID id" the parameters of the crashed instance follow.
int FirstPlainParam();

class TRecoveryLink final : public IRecoverySubject {
  public:
    TRecoveryLink(TMeteoDataCollector& collector, THardwareController* hardware, TDataDecoderLinein* decoder,
                  TWorkLogger* recorder);

    std::optional<std::vector<TRecordData>> SnapshotIfChanged(std::string_view guiPanel) override;
    std::string ApplyRecords(const std::vector<TRecordData>& records) override;
    bool ApplyReceiverSettings() override;

    // The record a resumed replay starts from: a few seconds before the recovered position (samples
    // the flight already holds are refused by the collector as not newer); nothing when no replay
    // position was recovered.
    std::optional<int64_t> ResumeReplayIndex() const;

  private:
    TMeteoDataCollector& collector_;
    THardwareController* hardware_;
    TDataDecoderLinein* decoder_;
    TWorkLogger* recorder_;
    TCollectorSnapshotMemo memo_;
    mutable std::mutex mutex_;
    TTunerRecoveryStruct tuner_;
    std::optional<int64_t> replayIndex_, replayCount_, replayLastTicks_;
};

}  // namespace qm
