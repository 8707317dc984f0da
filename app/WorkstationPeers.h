// The workstation's side of the data collector's outside calls, answered by the objects start-up made.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "meteocore/formats/QmdfFormat.h"
#include "meteocore/sounding/collector/CollectorPeers.h"
#include "meteocore/sounding/records/MultiMeteoData.h"

namespace qm {

class INotifySink;
class IOptionsRecordsHost;
class TDataDecoderLinein;
class TFlyArchiveClass;
class TFormatController;
class TMeteoDataCollector;
class TOptions;
class TSoundController;
class TWorkLogger;
struct TWLFlightStartData;

// Start-up hands each object over as it is made; shutdown takes it back before freeing it.
class TWorkstationPeers final : public ICollectorPeers {
  public:
    void SetSounds(TSoundController* sounds) { sounds_ = sounds; }
    void SetNotifications(INotifySink* notifications) { notifications_ = notifications; }
    void SetArchive(TFlyArchiveClass* archive) { archive_ = archive; }
    // The interface's dialogs and settings page, once the main window exists.
    void SetOptionsHost(IOptionsRecordsHost* host) { optionsHost_ = host; }
    // The recording log, and the flight and station its flight-start record is made of.
    void SetRecording(TWorkLogger* recorder, TMeteoDataCollector* collector, TOptions* options);
    void SetDecoder(TDataDecoderLinein* decoder) { decoder_ = decoder; }
    // Told the files of every flight filed at its end (on the thread that completed it).
    void SetOnFlightFiled(std::function<void(const std::vector<std::string>&)> handler);

    // The completed flight is filed by the flight archive, when there is one.
    void DoCompleteArchive(TMeteoDataRecords& data) override;
    void WriteStartData() override;
    bool ReplaySimulatorRunning() override;
    std::string SondeTypeName() override;
    void PlaySound(int32_t soundEventId) override;
    INotifySink* Notifications() override { return notifications_.load(); }
    void RefreshOptionsPage() override;
    std::optional<std::string> SelectFolder(std::string_view caption, std::string_view current) override;

  private:
    std::atomic<TSoundController*> sounds_{nullptr};
    std::atomic<INotifySink*> notifications_{nullptr};
    std::atomic<TFlyArchiveClass*> archive_{nullptr};
    std::atomic<IOptionsRecordsHost*> optionsHost_{nullptr};
    std::atomic<TWorkLogger*> recorder_{nullptr};
    std::atomic<TMeteoDataCollector*> collector_{nullptr};
    std::atomic<TOptions*> options_{nullptr};
    std::atomic<TDataDecoderLinein*> decoder_{nullptr};
    std::mutex filedMutex_;
    std::function<void(const std::vector<std::string>&)> onFiled_;
};

// The flight-start record of the recording log: the sonde of the collector's flight, the station
// position options and the flight's ground observation.
TWLFlightStartData FlightStartDataOf(TMeteoDataCollector& collector, TOptions& options);
// A replayed recording's flight-start record put into the collector's flight in preparation: ground
// wind, humidity, temperature, the pressure when above 0, and the sonde (serials, date, A, B, C).
void ApplyFlightStartData(TMeteoDataCollector& collector, const TWLFlightStartData& d);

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
