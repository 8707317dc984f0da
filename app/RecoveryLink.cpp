// TRecoveryLink: the workstation's objects as the watchdog snapshots and restores them.
#include "app/RecoveryLink.h"

#include <algorithm>

#include "meteocore/HardwareLayerCore/HardwareController.h"
#include "meteocore/HardwareLayerCore/decoders/DataDecoderLinein.h"
#include "meteocore/base/ByteStream.h"
#include "meteocore/runtime/CommandLine.h"
#include "meteocore/runtime/Log.h"
#include "meteocore/runtime/WorkLogger.h"
#include "meteocore/sounding/collector/MeteoDataCollector.h"

namespace qm {

namespace {

// A resumed replay goes back this far on the recording's clock, for telemetry the decoder still held.
constexpr int64_t kResumeBackMs = 30000;

}  // namespace

// "-RECOVERY" and "-WDID" as parameters 1 and 2 put the first plain parameter at 4, past the id in
// 3. For example, "-RECOVERY -WDID 7 a.qmdf" gives 4; any other start gives 1.
int FirstPlainParam() {
    return ParamStr(1) == "-RECOVERY" && ParamStr(2) == "-WDID" ? 4 : 1;
}

TRecoveryLink::TRecoveryLink(TMeteoDataCollector& collector, THardwareController* hardware,
                             TDataDecoderLinein* decoder, TWorkLogger* recorder)
    : collector_(collector), hardware_(hardware), decoder_(decoder), recorder_(recorder) {}

// Gathers the tuner and decoder state into extras and lets the collector decide whether anything
// changed; when nothing changed, nullopt is returned and no replay record is added.
std::optional<std::vector<TRecordData>> TRecoveryLink::SnapshotIfChanged(std::string_view guiPanel) {
    TRecoveryExtras extras;
    extras.GuiPanelName = std::string(guiPanel);
    if (decoder_ != nullptr) extras.LineInSondeType = decoder_->GetSondeType();
    if (hardware_ != nullptr) {
        // A negative tuner frequency is clamped to 0, and ApplyReceiverSettings treats 0 as no
        // frequency.
        extras.Tuner.freq = static_cast<uint64_t>(std::max<int64_t>(0, hardware_->TunerFrequency()));
        extras.Tuner.AFCEnabled = hardware_->TunerAFCEnabled();
        extras.Tuner.FFModeAuto = hardware_->TunerFFModeAuto();
        extras.Tuner.FarFieldMode = hardware_->TunerFarFieldMode();
    }
    // The position is read before the flight: what was handed over later is not in this snapshot.
    std::optional<TReplayPosition> replay;
    if (recorder_ != nullptr && recorder_->SimulationActive()) replay = recorder_->ReplayPosition();
    // memo_ keeps what the previous snapshot held, so the result depends on earlier calls.
    auto records = TakeCollectorSnapshotIfChanged(collector_, extras, memo_);
    if (records && replay) {
        ByteWriter w;
        w.i64(replay->Index);
        w.i64(replay->Count);
        w.i64(replay->LastTicks);
        // The fields are written as three i64 values (index, count, last ticks), and ApplyRecords
        // reads them back in the same order.
        records->push_back(TRecordData{std::string(kRecReplay), w.take()});
    }
    return records;
}

std::string TRecoveryLink::ApplyRecords(const std::vector<TRecordData>& records) {
    std::string panel;
    for (const TRecordData& r : records) {
        try {
            // The replay record is only stored here for ResumeReplayIndex; a short record throws
            // from the reader and is logged below.
            if (r.Name == kRecReplay) {
                ByteReader rd(r.Data, kRecReplay.data());
                const int64_t index = rd.i64("index"), count = rd.i64("count"), last = rd.i64("last ticks");
                std::lock_guard lock(mutex_);
                replayIndex_ = index;
                replayCount_ = count;
                replayLastTicks_ = last;
                continue;
            }
            TRecoveryExtras extras;
            // Only the kRecMdrr record carries the panel, tuner and sonde type; other collector
            // records are applied and skip the rest.
            if (!ApplyCollectorRecord(collector_, r, extras) || r.Name != kRecMdrr) continue;
            panel = extras.GuiPanelName;
            {
                std::lock_guard lock(mutex_);
                tuner_ = extras.Tuner;
            }
            // A sonde type of 0 means none was saved and is ignored; a type equal to the current
            // one is not set again.
            if (decoder_ != nullptr && extras.LineInSondeType != 0 &&
                extras.LineInSondeType != decoder_->GetSondeType())
                decoder_->SetSondeType(extras.LineInSondeType);
        } catch (const std::exception& e) {
            WorkLog("Work::Recovery record " + r.Name + " refused: " + e.what());
        }
    }
    return panel;
}

bool TRecoveryLink::ApplyReceiverSettings() {
    // Without a connected tuner the stored settings are kept, so a later call can still apply
    // them.
    if (hardware_ == nullptr || !hardware_->TunerConnected()) return false;
    TTunerRecoveryStruct t;
    {
        std::lock_guard lock(mutex_);
        t = tuner_;
    }
    if (t.freq != 0) hardware_->SetTunerFrequency(static_cast<int64_t>(t.freq));
    hardware_->SetTunerAFCEnabled(t.AFCEnabled);
    hardware_->SetTunerFFModeAuto(t.FFModeAuto);
    hardware_->SetTunerFarFieldMode(t.FarFieldMode);
    return true;
}

std::optional<int64_t> TRecoveryLink::ResumeReplayIndex() const {
    std::lock_guard lock(mutex_);
    if (!replayIndex_) return std::nullopt;
    int64_t back = 0;
    // back is the number of records in kResumeBackMs, assuming they are spread evenly. For
    // example, 6000 records over 3600000 ms gives 6000*30000/3600000 = 50, so index 1000 resumes
    // at 950 and index 30 clamps to 0. A missing count or non-positive ticks give back 0.
    if (replayCount_ && replayLastTicks_ && *replayLastTicks_ > 0)
        back = *replayCount_ * kResumeBackMs / *replayLastTicks_;
    return std::max<int64_t>(0, *replayIndex_ - back);
}

}  // namespace qm
