// The workstation's side of the data collector's outside calls, answered by the objects start-up made.
#pragma once

#include <atomic>
#include <string>

#include "meteocore/formats/QmdfFormat.h"
#include "meteocore/sounding/collector/CollectorPeers.h"
#include "meteocore/sounding/records/MultiMeteoData.h"

namespace qm {

class INotifySink;
class IOptionsRecordsHost;
class TFlyArchiveClass;
class TFormatController;
class TSoundController;

// Start-up hands each object over as it is made; shutdown takes it back before freeing it.
class TWorkstationPeers final : public ICollectorPeers {
  public:
    void SetSounds(TSoundController* sounds) { sounds_ = sounds; }
    void SetNotifications(INotifySink* notifications) { notifications_ = notifications; }
    void SetArchive(TFlyArchiveClass* archive) { archive_ = archive; }
    // The interface's dialogs and settings page, once the main window exists.
    void SetOptionsHost(IOptionsRecordsHost* host) { optionsHost_ = host; }

    // The completed flight is filed by the flight archive, when there is one.
    void DoCompleteArchive(TMeteoDataRecords& data) override;
    void PlaySound(int32_t soundEventId) override;
    INotifySink* Notifications() override { return notifications_.load(); }
    void RefreshOptionsPage() override;
    std::optional<std::string> SelectFolder(std::string_view caption, std::string_view current) override;

  private:
    std::atomic<TSoundController*> sounds_{nullptr};
    std::atomic<INotifySink*> notifications_{nullptr};
    std::atomic<TFlyArchiveClass*> archive_{nullptr};
    std::atomic<IOptionsRecordsHost*> optionsHost_{nullptr};
};

class TMeteoDataCollector;

// A flight file read into the data collector's own records becomes the collector's flight.
class TCollectorQmdfLink final : public IQmdfLiveCollector {
  public:
    explicit TCollectorQmdfLink(TMeteoDataCollector& collector) : c_(collector) {}
    bool IsLiveRecords(const TMeteoDataRecords& mdr) const override;
    void SetLastForGui(const zpUniPacket& packet) override;
    void QmdfLoaded() override;
    // The collector's state lock, which its packet intake takes first.
    void BeginLoad() override;
    void EndLoad() override;

  private:
    TMeteoDataCollector& c_;
};

// Reads an archive file into a comparison flight through the format registry ("qmdf").
bool ImportComparisonFlight(TFormatController& formats, const std::string& fileName, TMeteoDataRecords& into);

}  // namespace qm
