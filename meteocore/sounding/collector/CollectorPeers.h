// ICollectorPeers: the workstation parts outside the sounding library that the data collector calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

class INotifySink;
class TMeteoDataRecords;

// Every method has a harmless default, so the collector runs headless and in tests with nothing wired;
// start-up passes an implementation that reaches the receiver, the decoders, the archive, the recording
// log, the report sender and the main window as they come to exist. Receiver, decoder and display calls
// may come with the collector's locks held, so they must not wait for the collector; the end-of-flight ones
// (archive, recording log, report) come after the locks are released.
class ICollectorPeers {
  public:
    virtual ~ICollectorPeers() = default;

    // ---- receiver ----
    // False: the packets keep the tuner values the decoder put in them.
    virtual bool HasReceiver() { return false; }
    virtual uint32_t ReceiverFrequency() { return 0; }  // Hz
    virtual uint16_t ReceiverSignalLevel() { return 0; }
    virtual double ReceiverSignalLevelDbm() { return 0; }
    virtual bool ReceiverAfcEnabled() { return false; }
    virtual void SetReceiverAfc(bool /*enabled*/) {}

    // ---- decoders ----
    // The type name of the current sonde decoder ("" when unknown).
    virtual std::string SondeTypeName() { return {}; }
    virtual void SetSondeTypeByName(std::string_view /*name*/) {}
    // A packet was taken: the decoder's count of samples without navigation starts again.
    virtual void ResetNoNavigationCounter() {}

    // ---- end of flight ----
    // Seals the completed flight in the archive (default telegram parameters that set the archive mark).
    // `data` is the collector's copy of the flight as it completed, valid for the call only.
    virtual void DoCompleteArchive(TMeteoDataRecords& /*data*/) {}
    // The flight-start record of the recording log.
    virtual void WriteStartData() {}
    // True while a recorded session is being replayed (no reports are sent for replayed flights).
    virtual bool ReplaySimulatorRunning() { return false; }
    virtual void SendDeveloperReport() {}
    // Closes the notification of a telegram waiting to be sent.
    virtual void CloseTelegramNotify() {}
    // Writes the flight in the RAW text format; false when it could not.
    virtual bool ExportRaw(TMeteoDataRecords& /*data*/, const std::filesystem::path& /*file*/) {
        return false;
    }

    // ---- sounds and notifications (called after the collector's locks are released) ----
    // Plays the sound of a flight event (`TSNDEventID`).
    virtual void PlaySound(int32_t /*soundEventId*/) {}
    // The notification strip; null when there is none.
    virtual INotifySink* Notifications() { return nullptr; }

    // ---- operator interface (called only while the main window exists) ----
    // The wind arrow: direction in radians the wind blows to, speed in m/s; then a redraw.
    virtual void PublishWindIndicator(double /*directionRad*/, double /*speed*/) {}
    virtual void ResetWindIndicator() {}
    // The options page shows a changed table option.
    virtual void RefreshOptionsPage() {}
    // The folder dialog of the export folder option; nothing when cancelled or without an interface.
    virtual std::optional<std::string> SelectFolder(std::string_view /*caption*/,
                                                    std::string_view /*current*/) {
        return std::nullopt;
    }
};

}  // namespace qm
