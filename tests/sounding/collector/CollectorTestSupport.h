// Shared helpers of the data collector tests: a temporary options store, a fixed clock, a recording
// message sink, recording peers, and packets made from a position and telemetry.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "meteocore/config/NotifySink.h"
#include "meteocore/config/Options.h"
#include "meteocore/runtime/Log.h"
#include "meteocore/runtime/MessageSink.h"
#include "meteocore/sounding/collector/MeteoDataCollector.h"
#include "meteocore/sounding/math/Mathematics.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestLogs.h"

namespace qm::test {

class FixedClock : public IClock {
  public:
    TDateTime nowLocal() const override { return now; }
    TDateTime now = EncodeDate(2024, 3, 20) + EncodeTime(11, 15, 0, 0);
};

struct PostedMessage {
    uint32_t message = 0;
    int64_t wParam = 0;
    bool operator==(const PostedMessage&) const = default;
};

inline void PrintTo(const PostedMessage& m, std::ostream* os) {
    *os << "{" << m.message << ", " << m.wParam << "}";
}

// The main window as the collector sees it: every post recorded.
class RecordingSink : public IMessageSink {
  public:
    void PostMessage(uint32_t message, int64_t wParam, int64_t) override {
        std::lock_guard lock(m_);
        posted_.push_back({message, wParam});
    }
    std::vector<PostedMessage> Take() {
        std::lock_guard lock(m_);
        return std::exchange(posted_, {});
    }
    int CountOf(uint32_t message) {
        std::lock_guard lock(m_);
        int n = 0;
        for (const PostedMessage& p : posted_) n += p.message == message ? 1 : 0;
        return n;
    }

  private:
    std::mutex m_;
    std::vector<PostedMessage> posted_;
};

// Counts every call that reaches the rest of the workstation.
class RecordingPeers : public ICollectorPeers {
  public:
    bool HasReceiver() override { return receiver; }
    uint32_t ReceiverFrequency() override { return 403500000; }
    uint16_t ReceiverSignalLevel() override { return 1234; }
    double ReceiverSignalLevelDbm() override { return -87.5; }
    bool ReceiverAfcEnabled() override { return afc; }
    void SetReceiverAfc(bool enabled) override { afc = enabled; }
    std::string SondeTypeName() override { return "TestSonde"; }
    void SetSondeTypeByName(std::string_view name) override { sondeTypeSet = std::string(name); }
    void DoCompleteArchive(TMeteoDataRecords& data) override {
        ++archived;
        if (watched != nullptr) archiveRanUnlocked = LocksFreeForOthers(*watched);
        if (onArchive) onArchive(data);
    }
    void WriteStartData() override { ++startData; }
    bool ReplaySimulatorRunning() override { return replay; }
    void SendDeveloperReport() override { ++reports; }
    void CloseTelegramNotify() override { ++telegramClosed; }
    void PlaySound(int32_t soundEventId) override { sounds.push_back(soundEventId); }
    INotifySink* Notifications() override { return notifications; }

    // True when another thread can take the collector's state and profile locks at once.
    static bool LocksFreeForOthers(TMeteoDataCollector& c) {
        return std::async(std::launch::async,
                          [&c] {
                              if (!TrackedTryEnter(c.statecs, kCollectorStateLockId)) return false;
                              TrackedLeave(c.statecs, kCollectorStateLockId);
                              if (!c.Data.LockTry()) return false;
                              c.Data.Unlock();
                              return true;
                          })
            .get();
    }

    TMeteoDataCollector* watched = nullptr;
    bool archiveRanUnlocked = false;
    // What the rest of the workstation does as the archive gets the flight.
    std::function<void(TMeteoDataRecords&)> onArchive;
    bool receiver = false;
    bool afc = true;
    bool replay = false;
    std::string sondeTypeSet;
    std::vector<int32_t> sounds;
    INotifySink* notifications = nullptr;
    int archived = 0, startData = 0, reports = 0, telegramClosed = 0;
};

// A copy of a packed record's field: gtest binds its arguments by reference, which a packed member cannot
// take.
template <typename T>
T Val(T v) {
    return v;
}

// The machine's zone offset (hours) at a local date-time, as the C library reports it.
inline double MachineZoneHours(TDateTime local) {
    std::time_t tt = std::chrono::system_clock::to_time_t(LocalToSystemTime(local));
    std::tm t{};
    localtime_r(&tt, &t);
    return static_cast<double>(t.tm_gmtoff) / 3600.0;
}

// An options store in a temporary data root, logs in the same folder, and a collector environment
// without a main window unless a test gives it the recording sink.
class CollectorFixture : public ::testing::Test {
  protected:
    CollectorFixture() {
        PointLogsInto(dir_.path(), "test_collector");
        options_ = std::make_unique<TOptions>("meteo", dir_.path() / "root", nullptr);
        env_.Options = options_.get();
        env_.Clock = &clock_;
        env_.Peers = &peers_;
        env_.NoGui = false;
        env_.FlyCounterFile = dir_.path() / "qmetsysdata" / "flycounter.dat";
        env_.GeoidCorrection = [](double, double) { return 0.0; };
        env_.CommandLine = std::vector<std::string>{};
    }
    ~CollectorFixture() override {
        collector_.reset();
        ResetLogsForTest();
    }

    TOptions& opts() { return *options_; }
    TMeteoDataCollector& Make(bool withWindow = true) {
        env_.Sink = withWindow ? &sink_ : nullptr;
        collector_ = std::make_unique<TMeteoDataCollector>(env_);
        return *collector_;
    }
    TMeteoDataCollector& c() { return *collector_; }

    TempDir dir_{"qm_collector"};
    std::unique_ptr<TOptions> options_;
    FixedClock clock_;
    RecordingSink sink_;
    RecordingPeers peers_;
    TMeteoDataCollectorEnv env_;
    std::unique_ptr<TMeteoDataCollector> collector_;
};

// A decoded packet at time t (seconds of the day) at a geodetic position (height on the ellipsoid),
// with the decoder's own navigation filled in as the decoders do.
inline zpUniPacket MakePacket(double t, double lat, double lon, double hWgs, double temperature,
                              double humidity) {
    zpUniPacket p = ZeroRecord<zpUniPacket>();
    const double tod = std::fmod(t, 86400.0);
    const auto whole = static_cast<int>(tod);
    p.SRC.Time[0] = static_cast<uint16_t>(whole / 3600);
    p.SRC.Time[1] = static_cast<uint16_t>(whole / 60 % 60);
    p.SRC.Time[2] = static_cast<uint16_t>(whole % 60);
    p.SRC.SpecTime = t;
    const TEcefPoint e = latlontoXYZ(hWgs, lon, lat);
    p.SRC.srcECEF_X_m = p.filtECEF_X_m = e.X;
    p.SRC.srcECEF_Y_m = p.filtECEF_Y_m = e.Y;
    p.SRC.srcECEF_Z_m = p.filtECEF_Z_m = e.Z;
    const TGeodeticPoint g = EcefToGeodetic(e.X, e.Y, e.Z);
    p.Latitude = g.lat;
    p.Longitude = g.lon;
    p.HeightWgs84 = EcefToGeodeticHeight(e.X, e.Y, e.Z);
    p.HeightCorrected = p.HeightWgs84;
    p.SRC.valTEMPgrad_src = p.SRC.valTEMPgrad_radc = temperature;
    p.SRC.valHUMpers_src = humidity;
    p.SRC.ValidCRC = true;
    p._hgp_cache_scrheight = -9999;
    return p;
}

// A sample with only the fields the detection rules read.
inline zpUniPacket RuleSample(double t, double height, double vup) {
    zpUniPacket p = ZeroRecord<zpUniPacket>();
    p.SRC.SpecTime = t;
    p.HeightWgs84 = p.HeightCorrected = height;
    p.Vup = vup;
    p._hgp_cache_scrheight = -9999;
    return p;
}

}  // namespace qm::test
