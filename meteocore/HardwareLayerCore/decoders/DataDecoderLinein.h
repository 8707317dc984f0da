// TDataDecoderLinein: the telemetry handler that turns the 48 kHz sample stream into sonde records.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "meteocore/HardwareLayerCore/decoders/ManchesterDecodeClass.h"
#include "meteocore/HardwareLayerCore/decoders/PacketConversion.h"
#include "meteocore/HardwareLayerCore/decoders/SirtalDemodulator.h"
#include "meteocore/base/DateTime.h"
#include "meteocore/sounding/records/SoundingEnums.h"
#include "meteocore/sounding/records/UniPacket.h"

namespace qm {

class TSimpleThread;
class TUBuffer;

// Refusal of a type change during the flight.
inline constexpr std::string_view kSondeTypeLockedText =
    "Невозможно изменить параметр в процессе сбора данных";
// The flight attribute that names the sonde type.
inline constexpr std::string_view kSondeTypeAttribute = "sonde:type";
// The ring buffer between the hardware source and the decode thread.
inline constexpr size_t kDecoderBufferBytes = size_t{4} << 20;
// The decode thread waits while the buffer holds no more than this.
inline constexpr size_t kDecoderIdleBytes = 1024;
// Samples copied for the signal display.
inline constexpr size_t kSignalSnapshotSamples = 1500;

// The data collector as the decoder reaches it; each call has the meaning of the collector's method of
// the same name. The decode thread makes every call except CollectorState and SondeTypeSelected.
class IDecoderCollector {
  public:
    virtual ~IDecoderCollector() = default;
    virtual TDataCollectorState CollectorState() const = 0;
    virtual void RecalcNaviInfoSingle(zpUniPacket& packet) = 0;
    virtual bool LogicFilterForNewIsOk(zpUniPacket& packet) = 0;
    virtual void CollectDataPuni(const zpUniPacket& packet, bool isNavigationProbe) = 0;
    // Shows a record that is not collected (geoid-corrected height) as the newest one.
    virtual void SetLastForGui(const zpUniPacket& packet) = 0;
    virtual void setSondeEndDecision(bool endFly, double time) = 0;
    virtual TProbeParams GetProbe() = 0;
    virtual void SetProbe(const TProbeParams& probe) = 0;
    // In preparation a new type is stored as the flight attribute "sonde:type", the attributes saved,
    // and the collected data cleared.
    virtual void SondeTypeSelected(std::string_view typeName) = 0;
    // The flight-end watchdog found the telemetry silent too long.
    virtual void CompleteFlight() = 0;
};

// The flight-end watchdog of types 1–2: "flyend.type" 2 or 3 completes the flight when no packet was
// stacked for "flyend.time" minutes.
struct TFlyEndRule {
    int type = 0;
    double minutes = 0;
};

struct TDataDecoderEnv {
    IDecoderCollector* Collector = nullptr;     // null: packets are decoded and counted only
    const IClock* Clock = nullptr;              // null: the system clock
    std::function<void(std::string_view)> Log;  // the work log; empty: nothing logged
    std::function<void()> TelemetryReceived;    // the hardware controller's notice after each packet
    std::function<bool()> AcquisitionEnabled;   // empty: always enabled
    std::function<double()> UtcOffsetHours;     // the workstation zone, east positive; empty: UTC
    std::function<TFlyEndRule()> FlyEndRule;    // empty: no watchdog
    std::function<void(std::string_view)> OperatorMessage;  // refusals shown to the operator
    bool StartThread = true;  // false: the owner drives DecodeAvailable itself (tools, tests)
};

enum class TSetSondeTypeResult : uint8_t { Done, Refused, Unknown };

class TDataDecoderLinein final : private ISondePacketOutput {
  public:
    // Creates the buffer, selects the type, allocates the stack and starts the decode thread.
    static std::unique_ptr<TDataDecoderLinein> Create(uint8_t type, TDataDecoderEnv env);
    ~TDataDecoderLinein() override;
    TDataDecoderLinein(const TDataDecoderLinein&) = delete;
    TDataDecoderLinein& operator=(const TDataDecoderLinein&) = delete;

    // The telemetry handler: raw signed 8-bit samples in chunks of any size, on the source's thread.
    void DataReceive(const uint8_t* buf, size_t dLen);
    TSetSondeTypeResult SetSondeType(uint8_t type);
    uint8_t GetSondeType() const { return Sondetype.load(); }
    // Runs the demodulator until it waits for samples; with `flush` also below the idle threshold (the
    // end of a file). Returns the number of records handed on. The decode thread calls it.
    size_t DecodeAvailable(bool flush = false);
    // Stops the decode thread; later samples are ignored.
    void Shutdown();

    static std::string_view getRecorderName() { return "Base decoder class"; }
    double ErrorStat() const { return ErrorStat_.load(); }
    double FrameTicks() const;
    size_t StackedPckts() const;
    uint64_t RecordsDelivered() const { return delivered_.load(); }
    TDemodCounters Counters() const;
    zpUniPacket LastPuni() const;
    // The samples of the signal display (a copy of the start of every fourth chunk).
    std::vector<int8_t> SignalSnapshot() const;
    size_t BufferedBytes() const;

  private:
    class Window;
    explicit TDataDecoderLinein(TDataDecoderEnv env);
    void SelectDemodulator(uint8_t type);
    TDemodStep RunOnce();
    void FlightEndWatchdog();
    void PacketCombined(uint8_t type, std::span<const uint8_t> packet, int64_t tick,
                        double errorStat) override;
    void log(std::string_view text) const;
    void DecodeThreadLoop(std::atomic<bool>& running);

    TDataDecoderEnv env_;
    std::atomic<uint8_t> Sondetype{0};
    std::atomic<double> ErrorStat_{0};
    std::unique_ptr<TUBuffer> Buffer;
    std::unique_ptr<Window> window_;
    std::unique_ptr<TSirtalDemodulator> sirtal_;
    std::unique_ptr<TManchesterDecodeClass> manchester_;
    mutable std::mutex decodeMutex_;  // the demodulator and everything it writes
    zpUniPacket lastpuni{};
    std::atomic<uint64_t> delivered_{0};
    std::atomic<bool> shuttingDown_{false};
    TDateTime LastStackedTime = 0;
    int64_t lastStackedTick_ = -1;
    uint32_t DataReceiverDivider = 0;
    mutable std::mutex snapshotMutex_;
    std::array<int8_t, kSignalSnapshotSamples> SavedPacketData{};
    size_t SavedPacketDataLen = 0;
    std::unique_ptr<TSimpleThread> Thread;
};

}  // namespace qm
