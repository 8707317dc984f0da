// The UMB port controller: polling, frame search in its receive buffer, the published ground values, and
// the whole path from a simulated weather station over a serial loopback to the collector.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "meteocore/HardwareLayerCore/weather/IOPortDeviceController.h"
#include "meteocore/HardwareLayerCore/weather/RsPortOptions.h"
#include "meteocore/HardwareLayerCore/weather/SerialPortChannel.h"
#include "meteocore/HardwareLayerCore/weather/UmbStationSimulator.h"
#include "meteocore/config/DynOptionRecord.h"
#include "meteocore/config/Options.h"
#include "meteocore/config/SharedVariablesManager.h"
#include "meteocore/sounding/collector/GroundAutoData.h"
#include "meteocore/sounding/collector/MeteoDataCollector.h"
#include "tests/support/TempDir.h"

namespace qm {
namespace {

// Builds an online-data answer with the given status and channel values and encodes it as a whole
// frame, the bytes a station would put on the line.
std::vector<uint8_t> AnswerBytes(uint8_t status, std::vector<TUmbChannelValue> v) {
    return EncodeUmbFrame(MakeUmbOnlineDataAnswer(status, v));
}

// A controller on port 1 that writes into its own shared variables; vars is declared before umb,
// so it is constructed before the controller that is given it.
struct Polled {
    TSharedVariablesManager vars;
    TIOPortDeviceController_UMB umb{1, vars, {}, false};
    // Read only buffers the bytes; the tests call ParseReceived afterwards to decode them.
    void Feed(const std::vector<uint8_t>& b) { umb.Read(b.data(), b.size()); }
};

// Type 1 makes the UMB controller; 0, 2 and -1 all give the empty one, whatever the port.
TEST(UmbController, IdentifiersOfTheControllers) {
    TSharedVariablesManager vars;
    EXPECT_EQ(CreatePortDeviceController(1, 0, vars)->ComFuncStrId(), "umb_x");
    for (int64_t other : {0, 2, -1})
        EXPECT_EQ(CreatePortDeviceController(other, 1, vars)->ComFuncStrId(), "empty_none_null");
}

TEST(UmbController, PortDataReachOnlyAControllerOfTheirKind) {
    const auto frame = AnswerBytes(0, {{100, 0, umbFloat, 21.5}});
    struct Case {
        const char* tag;
        bool delivered;
    };
    // Untagged data and data tagged "umb_x" reach the UMB controller; any other tag is refused and
    // leaves its buffer empty.
    for (const Case c : {Case{"", true}, {"umb_x", true}, {"empty_none_null", false}, {"none", false}}) {
        SCOPED_TRACE(c.tag);
        Polled p;
        EXPECT_EQ(DeliverPortData(p.umb, c.tag, frame.data(), frame.size()), c.delivered);
        EXPECT_EQ(p.umb.Buffered(), c.delivered ? frame.size() : 0u);
    }
    // The empty controller takes untagged data but refuses data tagged for UMB.
    TIOPortDeviceController_Empty empty(0);
    EXPECT_FALSE(DeliverPortData(empty, "umb_x", frame.data(), frame.size()));
    EXPECT_TRUE(DeliverPortData(empty, "", frame.data(), frame.size()));
}

TEST(UmbController, TemperatureAnswerSetsTheSharedVariables) {
    Polled p;
    // Channel 100 lands in groundauto_TMP and channel 200 in groundauto_HUM; channel 999 is
    // ignored.
    p.Feed(AnswerBytes(0, {{100, 0, umbFloat, 21.5}, {200, 0, umbFloat, 48}, {999, 0, umbFloat, 7}}));
    ASSERT_TRUE(p.umb.ParseReceived());
    EXPECT_DOUBLE_EQ(p.vars.GetVarValueTyped__Double("groundauto_TMP"), 21.5);
    EXPECT_DOUBLE_EQ(p.vars.GetVarValueTyped__Double("groundauto_HUM"), 48);
    EXPECT_GT(p.vars.GetVarUpdTime("groundauto_settime"), 0);
    // Pressure was not in the answer, so its variable was never written and its update time stays
    // 0.
    EXPECT_EQ(p.vars.GetVarUpdTime("groundauto_PRE"), 0);
}

// A status-1 answer and an entry with sub-status 0x28 are both consumed as frames, yet neither
// writes a value or the settime stamp.
TEST(UmbController, FailedAnswerSetsNothing) {
    Polled p;
    p.Feed(AnswerBytes(1, {{100, 0, umbFloat, 21.5}}));
    ASSERT_TRUE(p.umb.ParseReceived());
    p.Feed(AnswerBytes(0, {{100, 0x28, umbFloat, 21.5}}));
    ASSERT_TRUE(p.umb.ParseReceived());
    EXPECT_EQ(p.vars.GetVarUpdTime("groundauto_TMP"), 0);
    EXPECT_EQ(p.vars.GetVarUpdTime("groundauto_settime"), 0);
}

TEST(UmbController, FramesFoundBehindGarbageAndInPieces) {
    const auto frame = AnswerBytes(0, {{100, 0, umbFloat, 21.5}});
    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> chunks;
    };
    std::vector<uint8_t> garbage{0x55, 0x01, 0x10, 0x00, 0x01, 0x02, 0x03, 0xFF, 0x01};
    std::vector<uint8_t> fakeHeader{0x01, 0x10, 0x01, 0xF0, 0x01, 0x70, 0xF0, 0x02};  // promises 252 bytes
    // Flips the second-to-last byte, one of the checksum bytes, so the frame fails its check while
    // keeping its length.
    auto badCrc = frame;
    badCrc[badCrc.size() - 2] ^= 0xFF;
    auto cat = [](std::vector<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> all;
        for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const Case cases[] = {
        {"garbage before", {cat({garbage, frame})}},
        {"bad CRC frame before", {cat({badCrc, frame})}},
        {"a header that lies about its length before", {cat({fakeHeader, frame})}},
        {"split in two reads",
         {std::vector<uint8_t>(frame.begin(), frame.begin() + 9),
          std::vector<uint8_t>(frame.begin() + 9, frame.end())}},
        {"split after garbage",
         {cat({garbage, std::vector<uint8_t>(frame.begin(), frame.begin() + 16)}),
          std::vector<uint8_t>(frame.begin() + 16, frame.end())}},
    };
    // Each case feeds its chunks in order and drains the parser after each one, so a frame split
    // across reads must stay buffered until its rest arrives.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Polled p;
        for (const auto& chunk : c.chunks) {
            p.Feed(chunk);
            // Loops until ParseReceived has nothing more to consume, so a bad candidate in front
            // does not stop the search for the good frame behind it.
            while (p.umb.ParseReceived()) {
            }
        }
        EXPECT_DOUBLE_EQ(p.vars.GetVarValueTyped__Double("groundauto_TMP"), 21.5);
    }
}

TEST(UmbController, PollsOnItsScheduleAtNineteenThousandTwoHundredBaud) {
    TSharedVariablesManager vars;
    TIOPortDeviceController_UMB umb(0, vars, {}, false);
    std::vector<std::vector<uint8_t>> written;
    std::vector<uint32_t> bauds;
    umb.SetOnWrite([&](const uint8_t* d, size_t n, int32_t port) {
        EXPECT_EQ(port, 0);
        written.emplace_back(d, d + n);
        return n;
    });
    // The port is set to 19200 baud, 8 data bits, one stop bit and parity 0, and only once by the
    // time of the first request.
    umb.SetOnConfigure([&](int32_t, uint32_t baud, uint8_t bits, uint8_t stop, uint8_t parity) {
        EXPECT_EQ(bits, 8);
        EXPECT_EQ(stop, 1);
        EXPECT_EQ(parity, 0);
        bauds.push_back(baud);
        return true;
    });
    // By the test's counts a pass stands for 100 ms: ten passes send nothing, the eleventh sends
    // the first request, and fifty passes later comes the second.
    for (int pass = 0; pass < 10; ++pass) umb.Pass();
    EXPECT_TRUE(written.empty());  // the first request comes after 1 s
    umb.Pass();
    ASSERT_EQ(written.size(), 1u);
    // 25 bytes, the size of the five-channel request frame.
    EXPECT_EQ(written[0].size(), 25u);
    EXPECT_EQ(bauds, std::vector<uint32_t>{19200});
    for (int pass = 0; pass < 49; ++pass) umb.Pass();
    EXPECT_EQ(written.size(), 1u);
    umb.Pass();
    EXPECT_EQ(written.size(), 2u);  // every 5 s after
}

// A simulated station runs on its own thread at one end of a serial loopback while the controller
// and connector use the other end, until the settime stamp appears or 5 s pass.
TEST(UmbController, StationOverSerialLoopbackReachesTheCollectorsGroundValues) {
    auto [portEnd, stationEnd] = MakeSerialLoopback();
    TUmbStationSimulator station;
    // Channel 300 is set to 998.4, which later shows up as groundauto_PRE; the other values
    // checked below were not set by the test, so they are the station's own.
    station.SetValue(300, 998.4);
    std::atomic<bool> running{true};
    // The thread gets a raw pointer to its end; stationEnd lives in this scope until after the
    // join.
    std::thread stationThread([&, end = stationEnd.get()] {
        while (running.load()) station.Poll(*end, 20);
    });

    TSharedVariablesManager vars;
    {
        TIOPortDeviceController_UMB umb(0, vars, TUmbPollTiming{10, 20, 1});
        // Declared after umb, so it is destroyed first, before the controller it drives, and both
        // go before the station thread stops.
        TSerialPortConnector connector(umb, *portEnd);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Checks every 10 ms until the first answer is applied or the deadline passes; the
        // assertions below catch a timeout.
        while (vars.GetVarUpdTime("groundauto_settime") == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    running = false;
    stationThread.join();
    ASSERT_GT(station.RequestsAnswered(), 0u);
    EXPECT_DOUBLE_EQ(vars.GetVarValueTyped__Double("groundauto_TMP"), 21.5);
    EXPECT_NEAR(vars.GetVarValueTyped__Double("groundauto_PRE"), 998.4, 1e-4);

    test::TempDir dir("qm_umb");
    TOptions options("meteo", dir.path(), nullptr);
    TMeteoDataCollectorEnv env;
    env.Options = &options;
    env.NoGui = true;
    env.FlyCounterFile = dir.path() / "flycounter.dat";
    env.CommandLine = std::vector<std::string>{};
    TMeteoDataCollector collector(env);
    // ApplyAutoGroundData returns a mask of the ground values it took; all five were written, so
    // all five flags come back.
    EXPECT_EQ(ApplyAutoGroundData(vars, collector),
              gafTemperature | gafHumidity | gafPressure | gafWindSpeed | gafWindDirection);
    const zpUniPStationRec st = collector.GetStationpuni();
    EXPECT_DOUBLE_EQ(st.valTEMPgrad_radc, 21.5);
    EXPECT_DOUBLE_EQ(st.filtHUMpers, 55.0);
    EXPECT_NEAR(st.valPressure, 998.4, 1e-4);
    EXPECT_NEAR(st.Vwind, 3.4, 1e-6);
    EXPECT_NEAR(st.VaGrad, 270.0, 1e-4);
}

TEST(UmbController, GroundValuesNeverWrittenAreNotTaken) {
    TSharedVariablesManager vars;
    vars.SetDouble(kSharedGroundTemperature, -3.5);
    test::TempDir dir("qm_umb");
    TOptions options("meteo", dir.path(), nullptr);
    TMeteoDataCollectorEnv env;
    env.Options = &options;
    env.NoGui = true;
    env.FlyCounterFile = dir.path() / "flycounter.dat";
    env.CommandLine = std::vector<std::string>{};
    TMeteoDataCollector collector(env);
    collector.SetOnEarthPressure(1001.0);
    // Only temperature was ever written, so only its flag returns and the collector's pressure of
    // 1001 is left alone.
    EXPECT_EQ(ApplyAutoGroundData(vars, collector), uint32_t{gafTemperature});
    EXPECT_DOUBLE_EQ(collector.GetStationpuni().valTEMPgrad_radc, -3.5);
    EXPECT_DOUBLE_EQ(collector.GetOnEarthPressure(), 1001.0);
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

TEST(RsPortOptions, PortTypesChooseTheControllers) {
    test::TempDir dir("qm_ports");
    TOptions options("meteo", dir.path(), nullptr);
    // The key rsport2 belongs to port index 1: the keys count from 1, the indices from 0.
    options.setint("hw.ethsirtal.rsport2.type", 1);
    TRsPortOptions ports(options);
    TSharedVariablesManager vars;
    EXPECT_EQ(ports.CreateController(0, vars)->ComFuncStrId(), "empty_none_null");
    const auto second = ports.CreateController(1, vars);
    EXPECT_EQ(second->ComFuncStrId(), "umb_x");
    EXPECT_EQ(second->PortID(), 1);
    TDynOptionRecord* d = ports.Descriptor(0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->PositionKey, "Система/Аппаратная часть/Порты I\\O");
    EXPECT_EQ(d->GroupNameWOL(), "RS-485 порт №1");
    // Choosing selector 1 in the first port's descriptor changes that port's type and writes it
    // back to hw.ethsirtal.rsport1.type.
    d->ChooseSelector(1);
    EXPECT_EQ(ports.PortType(0), 1u);
    EXPECT_EQ(options.getint("hw.ethsirtal.rsport1.type"), 1);
    // Index 2 has no descriptor.
    EXPECT_EQ(ports.Descriptor(2), nullptr);
}

}  // namespace
}  // namespace qm
