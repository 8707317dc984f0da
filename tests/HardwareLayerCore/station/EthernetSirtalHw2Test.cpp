// The network base-station source: its conversions, settings and worker, and the source chosen by name in
// the hardware layer taking a simulated station's telemetry over loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "meteocore/HardwareLayerCore/HardwareController.h"
#include "meteocore/HardwareLayerCore/decoders/DataDecoderLinein.h"
#include "meteocore/HardwareLayerCore/decoders/DecodedRecordList.h"
#include "meteocore/HardwareLayerCore/station/EthernetSirtalHw2.h"
#include "meteocore/HardwareLayerCore/synth/SignalSynthesizer.h"
#include "meteocore/base/DateTime.h"
#include "meteocore/config/OptionDescriptorList.h"
#include "meteocore/config/Options.h"
#include "tools/flightgen/FlightGenerator.h"
#include "tools/stationsim/StationSimulator.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

// Polls pred every 10 ms until it holds or the timeout passes, then checks once more, so a
// condition met right at the deadline still counts.
template <typename P>
bool WaitFor(P pred, std::chrono::milliseconds timeout = 8s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return pred();
}

// Each case pairs a tuner RSSI with the level the conversion must give. 0.4 reads 0 just like 0.0,
// so small readings floor at zero. The pair 1.7 → 2603 is the one the hardware-layer test below
// expects from the simulated station.
TEST(StationConversions, RssiLevel) {
    struct Case {
        float rssi;
        int32_t level;
    };
    for (const Case c :
         {Case{0.85f, 840}, Case{0.0f, 0}, Case{0.4f, 0}, Case{2.8f, 4884}, Case{1.7f, 2603}}) {
        SCOPED_TRACE(c.rssi);
        EXPECT_EQ(RssiLevelFromTunerRssi(c.rssi), c.level);
    }
}

TEST(StationConversions, AfcLevelRoundsHalvesToEvenAndClamps) {
    struct Case {
        float afc;
        int32_t level;
    };
    for (const Case c :
         {Case{-600, 1537}, Case{600, 2511}, Case{0, 2024}, Case{0.5f, 2024}, Case{1.5f, 2026},
          Case{2.5f, 2026}, Case{-486, 1538}, Case{-487, 1537}, Case{487, 2511}, Case{486.4f, 2510}}) {
        SCOPED_TRACE(c.afc);
        EXPECT_EQ(AfcLevelFromTunerAfc(c.afc), c.level);
    }
}

TEST(StationConversions, AutomaticAmplifierRule) {
    struct Case {
        double elevation, range;
        TrsTunerAutomatedFlag mode;
    };
    // Thresholds 30° and 40 000 m: on only when the sonde is low and far.
    for (const Case c : {Case{10, 50000, tafAutoOn}, Case{35, 50000, tafAutoOff}, Case{10, 30000, tafAutoOff},
                         Case{0, 0, tafAutoOff}, Case{30, 50000, tafAutoOff}, Case{10, 40000, tafAutoOff}}) {
        SCOPED_TRACE(testing::Message() << c.elevation << "° " << c.range << " m");
        // Both comparisons are strict. Elevation exactly 30 or range exactly 40 000 m leaves the
        // amplifier off, and (0, 0) is off because a range of 0 is not beyond 40 000.
        EXPECT_EQ(AutoLnaMode(c.elevation, c.range, 30, 40000), c.mode);
    }
}

// The header frequencies sit on or near half-way values, so the rounding checked after the loop is
// half to even rather than truncation.
TEST(StationConversions, SpectrumRecordIsCutToWhatItHolds) {
    TOscFftData f;
    f.FreqFrom = 402999999.5;
    f.FreqTo = 403000001.5;
    f.CentrFreq = 403000000.4;
    f.AmplMax = 90;
    f.AmplMin = 2;
    struct Case {
        int32_t count;
        size_t samples;
        int32_t kept;
    };
    // A count above the cap is cut to 262145 points. A count larger than the samples present keeps
    // the count and zero-fills the rest, as with 10 over 4. A negative count gives an empty
    // record.
    for (const Case c : {Case{300000, 300000, 262145}, Case{10, 10, 10}, Case{10, 4, 10}, Case{-5, 0, 0}}) {
        SCOPED_TRACE(c.count);
        f.Count = c.count;
        f.samples.assign(c.samples, 200);
        const auto r = HardwareSpectrumFromClient(f);
        EXPECT_EQ(r.FFTHDR.FFTCount, c.kept);
        EXPECT_EQ(r.FFTData.size(), static_cast<size_t>(c.kept));
        if (c.kept > 0) {
            EXPECT_EQ(r.FFTData[0], 200);
        }
        // Samples the frame did not carry read zero rather than memory beyond it.
        if (static_cast<size_t>(c.kept) > c.samples) {
            EXPECT_EQ(r.FFTData.back(), 0);
        }
    }
    // This runs after the loop, so f still holds Count -5: the header is filled even when no
    // points are kept. 402999999.5 goes to the even 403000000, 403000001.5 to 403000002, and
    // 403000000.4 rounds down.
    const auto r = HardwareSpectrumFromClient(f);
    EXPECT_EQ(r.FFTHDR.FFTStartFreq, 403000000.0);  // half to even
    EXPECT_EQ(r.FFTHDR.FFTEndFreq, 403000002.0);
    EXPECT_EQ(r.FFTHDR.CentralFreq, 403000000.0);
    EXPECT_EQ(r.FFTHDR.FFTMaxValue, 90);
}

// The name is formatted from the nominal voltage without trailing zeros, so 12 gives "12 В" and
// 3.3 gives "3.3 В". The index argument is copied into the record unchanged.
TEST(StationConversions, PowerLineIsNamedByItsNominalVoltage) {
    TVoltCtrlLineRecord l{12, 12.2f, 12.1f, 0.5f, 0.4f, 1.0f, 0.9f, 1, 2};
    const auto r = HardwarePowerLineFromClient(l, 2);
    EXPECT_EQ(r.Name, "12 В");
    EXPECT_EQ(r.index, 2);
    EXPECT_FLOAT_EQ(r.Value, 12.2f);
    EXPECT_FLOAT_EQ(r.MinFaultDelta, 0.9f);
    l.Nominal = 3.3f;
    EXPECT_EQ(HardwarePowerLineFromClient(l, 0).Name, "3.3 В");
}

class StationSourceTest : public ::testing::Test {
  protected:
    // Each test gets its own folder named after the process id and test name, so concurrent runs
    // never share a key file or options.
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("qm-src-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        options_ =
            std::make_unique<TOptions>("meteo", dir_, std::make_shared<SodiumSecretBox>(dir_ / "secret.key"));
    }
    // The source goes first because it holds a raw pointer to options_ and Env lambdas that
    // capture this. The simulators are then stopped before the options are dropped, and the folder
    // is removed last.
    void TearDown() override {
        source_.reset();
        sims_.clear();
        options_.reset();
        std::filesystem::remove_all(dir_);
    }

    // Ports of 0 let the system pick free ones, which the simulator reports back through TcpPort.
    // Each simulator lives on the heap, so the returned reference stays valid as more are pushed.
    TStationSimulator& StartSim(TStationSimOptions o) {
        o.TcpPort = 0;
        o.ComCtlPort = 0;
        sims_.push_back(std::make_unique<TStationSimulator>(std::move(o)));
        sims_.back()->Start();
        return *sims_.back();
    }

    // The fixed seed makes the stream the same on every run. stream_ keeps a copy so arrivals can
    // be compared byte for byte.
    std::filesystem::path WriteStream(size_t bytes) {
        stream_.resize(bytes);
        std::mt19937 rng(11);
        for (auto& b : stream_) b = static_cast<uint8_t>(rng());
        const auto p = dir_ / "stream.raw";
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(stream_.data()),
                   static_cast<std::streamsize>(stream_.size()));
        return p;
    }

    // Options go to the source by raw pointer. The sample reader takes sampleMutex_ because the
    // source's worker reads sample_ while the test changes it. The collector state is fixed at
    // dcsPrepare.
    TEthernetSirtalHw2Env Env() {
        TEthernetSirtalHw2Env env;
        env.Options = options_.get();
        env.NewestNavigatedSample = [this] {
            std::lock_guard lk(sampleMutex_);
            return sample_;
        };
        env.CollectorState = [] { return dcsPrepare; };
        return env;
    }

    // Linear search over the descriptor list. It returns nullptr when no descriptor has the name,
    // and callers assert against that before use.
    TDynOptionRecord* Descriptor(const std::string& name) {
        for (TDynOptionRecord* d : options_->DorList().Items)
            if (d->OptionName == name) return d;
        return nullptr;
    }

    std::filesystem::path dir_;
    std::unique_ptr<TOptions> options_;
    std::vector<std::unique_ptr<TStationSimulator>> sims_;
    std::unique_ptr<TEthernetSirtalHw2> source_;
    std::vector<uint8_t> stream_;
    std::mutex sampleMutex_;
    // Read by the source as (elevation, range). {10, 50000} and {35, 50000} here give the same on
    // and off results as AutoLnaMode in the conversion test.
    std::pair<double, double> sample_{0, 0};
};

TEST_F(StationSourceTest, ChosenByNameItTakesTheStationsTelemetryThroughTheHardwareLayer) {
    TStationSimOptions o;
    o.Password = "станция";
    // 60 × 1024 = 61440 bytes is exactly 30 blocks of 2048, so rounding down to whole blocks keeps
    // the whole stream.
    o.RawStream = WriteStream(60 * 1024);
    o.Speed = 0;
    auto& sim = StartSim(o);
    // Address, port and password are set before the controller exists, so the source it creates
    // connects with them from the start.
    options_->setstr(kOptStationAddress, "127.0.0.1");
    options_->setint(kOptStationPort, sim.TcpPort());
    options_->setstr(kOptStationPassword, "станция");

    THardwareSourceRegistry registry;
    // The registry gets a factory rather than a source. The controller builds the source by name,
    // so the test never holds the source directly here.
    ASSERT_TRUE(TEthernetSirtalHw2::Register(registry, [this] { return Env(); }));
    THardwareControllerEnv henv;
    henv.Registry = &registry;
    henv.Options = options_.get();
    THardwareController hw(henv, std::string(kEthernetSirtalHw2Name));
    EXPECT_EQ(hw.HardwareSource(), kEthernetSirtalHw2Name);

    std::mutex m;
    std::vector<uint8_t> got;
    std::vector<std::string> lineNames;
    std::atomic<int> spectra{0};
    hw.SetOnTelemetryReceived([&](const uint8_t* d, size_t n) {
        std::lock_guard lk(m);
        got.insert(got.end(), d, d + n);
    });
    hw.SetPSULineCllBack([&](const THWVOLT_CTRL_LINE_RECORD& l) {
        std::lock_guard lk(m);
        lineNames.push_back(l.Name);
    });
    hw.SetFFTCallBack([&](const THWFFTDataRecord& f) {
        if (f.FFTHDR.FFTCount > 0) ++spectra;
    });
    // Only whole telemetry blocks reach the owner, so the expected count is rounded down to a
    // multiple of the block size.
    const size_t whole = stream_.size() / kSvcTelemetryBlock * kSvcTelemetryBlock;
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard lk(m);
        return got.size() == whole;
    }));
    {
        std::lock_guard lk(m);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), stream_.begin()));
    }
    // The callback counts only records with points, while FFTChangeCounter shows the controller
    // itself registered the change.
    ASSERT_TRUE(WaitFor([&] { return spectra.load() > 0 && hw.FFTChangeCounter() > 0; }));
    EXPECT_TRUE(hw.TunerConnected());
    EXPECT_EQ(hw.TunerFrequency(), 403000000);
    EXPECT_EQ(hw.TunerRSSILevel(), 2603);  // the simulated station's RSSI level 1.7
    EXPECT_TRUE(hw.TunerSyncState());
    EXPECT_DOUBLE_EQ(hw.TunerDBMLevel(), -72.5);
    std::lock_guard lk(m);
    ASSERT_FALSE(lineNames.empty());
    // The first power line reported is the 12 V one, named by the same conversion as in the
    // power-line test.
    EXPECT_EQ(lineNames[0], "12 В");
}

TEST_F(StationSourceTest, AutomaticAmplifierAndPowerCommandsReachTheStation) {
    auto& sim = StartSim({});
    options_->setstr(kOptStationAddress, "127.0.0.1");
    options_->setint(kOptStationPort, sim.TcpPort());
    {
        std::lock_guard lk(sampleMutex_);
        sample_ = {10, 50000};
    }
    auto env = Env();
    // Short worker passes let the amplifier rule react to each sample change well within WaitFor's
    // 8 s.
    env.WorkerPassMs = 20;
    source_ = std::make_unique<TEthernetSirtalHw2>(env);
    ASSERT_TRUE(WaitFor([&] { return source_->GetTunerConnected(); }));
    source_->SetTunerFFModeAuto(true);
    EXPECT_TRUE(options_->getBoolean("Tuner.LNAAuto"));
    // Sample (10, 50000) is low and far, giving tafAutoOn, so the station must see both auto mode
    // and the amplifier enabled.
    ASSERT_TRUE(WaitFor([&] { return sim.Tuner().isLNAAuto == 1 && sim.Tuner().isLNAEn == 1; }));
    {
        std::lock_guard lk(sampleMutex_);
        sample_ = {35, 50000};
    }
    // Elevation 35 is above the 30° threshold, so the worker switches the amplifier off while auto
    // stays on.
    ASSERT_TRUE(WaitFor([&] { return sim.Tuner().isLNAEn == 0; }));
    EXPECT_EQ(sim.Tuner().isLNAAuto, 1);
    // The station's next state report carries the switched amplifier back to the client.
    ASSERT_TRUE(WaitFor([&] {
        const auto t = source_->Client().GetTunerState();
        return t.isLNAEn == 0 && t.isLNAAuto == 1;
    }));
    // Ending automatic switching keeps the present state as a manual one.
    source_->SetTunerFFModeAuto(false);
    ASSERT_TRUE(WaitFor([&] { return sim.Tuner().isLNAAuto == 0; }));
    EXPECT_EQ(sim.Tuner().isLNAEn, 0);

    // Both flags must arrive with argument 1, matching the default checked in the descriptor test
    // where the power switches are on.
    ASSERT_TRUE(WaitFor([&] {
        bool on = false, autoOff = false, canShutdown = false;
        for (const auto& c : sim.CommandsReceived()) {
            on = on || c.Name == "PowerOn";
            autoOff = autoOff || (c.Name == "PowerAutoOffFlag" && c.args == std::vector<uint8_t>{1});
            canShutdown =
                canShutdown || (c.Name == "PowerSetCanShutdown" && c.args == std::vector<uint8_t>{1});
        }
        return on && autoOff && canShutdown;
    }));
    // The count is taken after the wait, so a PowerOn repeated on a later worker pass would make
    // it more than one.
    size_t powerOns = 0;
    for (const auto& c : sim.CommandsReceived()) powerOns += c.Name == "PowerOn";
    EXPECT_EQ(powerOns, 1u) << "power on once per granted login";
}

TEST_F(StationSourceTest, StationParameterEditsSendOnlyPositiveValues) {
    auto& sim = StartSim({});
    options_->setstr(kOptStationAddress, "127.0.0.1");
    options_->setint(kOptStationPort, sim.TcpPort());
    source_ = std::make_unique<TEthernetSirtalHw2>(Env());
    TDynOptionRecord* leds = Descriptor("virtual.$briss");
    TDynOptionRecord* apoto = Descriptor("virtual.$brisa");
    ASSERT_NE(leds, nullptr);
    ASSERT_NE(apoto, nullptr);
    // The value 8 comes from the station's own report. Waiting for it makes sure the descriptors
    // hold station values before they are edited.
    ASSERT_TRUE(WaitFor([&] { return leds->ValueAsString(nullptr, false) == "8"; }));
    EXPECT_EQ(apoto->ValueAsString(nullptr, false), "600000");
    // Zero, negative and non-numeric texts must send nothing, so only the next two edits may reach
    // the station.
    for (const char* text : {"0", "-5", "abc", "12x"}) leds->SetValueAsString(text, true, false);
    leds->SetValueAsString("40", true, false);
    apoto->SetValueAsString("120000", true, false);
    ASSERT_TRUE(WaitFor([&] { return sim.CommandsReceived().size() >= 2; }));
    // Extra time lets any late stray command arrive and break the exact count below.
    std::this_thread::sleep_for(200ms);
    std::vector<std::pair<std::string, std::vector<uint8_t>>> params;
    for (const auto& c : sim.CommandsReceived())
        if (c.Name == "LedBright" || c.Name == "APOTO") params.emplace_back(c.Name, c.args);
    ASSERT_EQ(params.size(), 2u);
    // The command carries 16 for the typed 40, so the LED value is converted before sending,
    // whereas APOTO's 120000 goes out as typed.
    EXPECT_EQ(params[0], std::make_pair(std::string("LedBright"), EncodeU32(16)));
    EXPECT_EQ(params[1], std::make_pair(std::string("APOTO"), EncodeU32(120000)));
    EXPECT_EQ(source_->Value_GetBSConnectionUID(), "127.0.0.1 (Устройство ещё не выбрано)");
}

TEST_F(StationSourceTest, DescriptorsOfTheSourceOnTheirPages) {
    source_ = std::make_unique<TEthernetSirtalHw2>(Env());
    struct Case {
        const char* name;
        const char* page;
        TDynOptType type;
        const char* caption;
    };
    // Each case checks the page path, value type and caption of one descriptor the constructor
    // adds to the options.
    for (const Case c :
         {Case{"virtual.$bsid", "Система/Аппаратная часть", dotStr, "00|Идентификатор БС:"},
          Case{"Tuner.AutoLNAangle", "Система/Аппаратная часть", dotFloat, "05|Угол места, менее (град):"},
          Case{"Tuner.AutoLNADistance", "Система/Аппаратная часть", dotFloat,
               "06|Наклонная дальность, более (м):"},
          Case{"nvz.pwr.auto_on", "Система/Аппаратная часть", dotBoolean,
               "00|Автоматическое включение питания при запуске ПО"},
          Case{"hw.ethsirtal.rsport2.type", "Система/Аппаратная часть/Порты I\\O", dotIntU,
               "Подключенное оборудование:"},
          Case{"virtual.$brisb", "Система/Аппаратная часть/Параметры", dotStr,
               "01|Время блокировки АПЧ на прогрев (мс):"}}) {
        SCOPED_TRACE(c.name);
        TDynOptionRecord* d = Descriptor(c.name);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->PositionKey, c.page);
        EXPECT_EQ(d->ValueType, c.type);
        EXPECT_EQ(d->caption, c.caption);
    }
    // Defaults: power switches on, thresholds 30° and 40 000 m, no device on the ports.
    EXPECT_TRUE(options_->getBoolean("nvz.pwr.auto_off"));
    EXPECT_DOUBLE_EQ(options_->getflo("Tuner.AutoLNAangle"), 30);
    EXPECT_DOUBLE_EQ(options_->getflo("Tuner.AutoLNADistance"), 40000);
    EXPECT_EQ(options_->getint("hw.ethsirtal.rsport1.type"), 0);
    // Station parameters read "-" until the station has sent them.
    EXPECT_EQ(Descriptor("virtual.$briss")->ValueAsString(nullptr, false), "-");
    EXPECT_TRUE(options_->IsSecretKey(kOptStationPassword));
}

TEST_F(StationSourceTest, ChangedAddressRepointsTheClientWithoutRecreatingIt) {
    auto& a = StartSim({});
    auto& b = StartSim({});
    options_->setstr(kOptStationAddress, "127.0.0.1");
    options_->setint(kOptStationPort, a.TcpPort());
    source_ = std::make_unique<TEthernetSirtalHw2>(Env());
    TQSVCClient* client = &source_->Client();
    ASSERT_TRUE(WaitFor([&] { return a.Logins() == 1; }));
    // Only the option changes here. The source must notice the new port and move its existing
    // client to station b.
    options_->setint(kOptStationPort, b.TcpPort());
    ASSERT_TRUE(WaitFor([&] { return b.Logins() == 1 && source_->GetTunerConnected(); }));
    EXPECT_EQ(&source_->Client(), client);
    EXPECT_EQ(client->GetPort(), b.TcpPort());
    // Station a still counts a single connection, so the client did not dial it again after the
    // change.
    EXPECT_EQ(a.Connections(), 1);
}

// The simulated station streams a synthesised flight through a 6 s silence; the network source in the
// hardware layer feeds the decoder, which gives the same records as the same stream replayed in the
// recording's 4 800-sample chunks.
TEST_F(StationSourceTest, SynthesisedFlightThroughTheStationDecodesAsItsRecording) {
    TFlightGenParams fp;
    fp.seed = 4;
    fp.groundSeconds = 10;
    fp.maxDurationSeconds = 40;
    fp.noise = TFlightNoise::None();
    const TSyntheticFlight flight(fp);
    // The records are reduced to the sonde's samples for the launch day, and the synthesiser turns
    // them into one signed byte per sample.
    const auto samples = SondeSamplesFromRecords(flight.Packets(), DecodeDateTime(fp.launchTimeUtc).day);
    TSynthOptions so;
    so.type = kSondeTypeN1Ublox;
    TSignalSynthesizer synth(so, samples);
    const std::vector<int8_t> signal = synth.All();
    const auto raw = dir_ / "flight.raw";
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(signal.data()), static_cast<std::streamsize>(signal.size()));

    // As from a recording: the stream in its chunks, straight into a decoder.
    TDecodedRecordList replayed;
    {
        TDataDecoderEnv env;
        env.Collector = &replayed;
        // Without a thread the decoder works only when DecodeAvailable is called. So each
        // 4800-byte chunk is decoded as it arrives, and the call with true flushes what remains.
        env.StartThread = false;
        auto d = TDataDecoderLinein::Create(so.type, env);
        for (size_t at = 0; at < signal.size(); at += 4800) {
            d->DataReceive(reinterpret_cast<const uint8_t*>(signal.data() + at),
                           std::min<size_t>(4800, signal.size() - at));
            d->DecodeAvailable();
        }
        d->DecodeAvailable(true);
    }
    // The replay must decode every synthesised packet, which makes it the reference for the live
    // run.
    ASSERT_EQ(replayed.Records.size(), samples.size());

    TStationSimOptions o;
    o.RawStream = raw;
    o.Speed = 0;
    // Silence begins 20 s into the stream and lasts 6 s, the length the client test shows ends the
    // connection once.
    o.SilenceAtStreamSecond = 20;
    o.SilenceSeconds = 6;
    auto& sim = StartSim(o);
    options_->setstr(kOptStationAddress, "127.0.0.1");
    options_->setint(kOptStationPort, sim.TcpPort());
    THardwareSourceRegistry registry;
    ASSERT_TRUE(TEthernetSirtalHw2::Register(registry, [this] { return Env(); }));
    THardwareControllerEnv henv;
    henv.Registry = &registry;
    henv.Options = options_.get();
    THardwareController hw(henv, "");  // no name: the network base station
    TDecodedRecordList live;
    TDataDecoderEnv env;
    env.Collector = &live;
    env.StartThread = false;
    auto d = TDataDecoderLinein::Create(so.type, env);
    std::atomic<size_t> bytes{0};
    // The callback runs on the source's thread and feeds the decoder directly. bytes is atomic
    // because the test thread reads it while waiting.
    hw.SetOnTelemetryReceived([&](const uint8_t* b, size_t n) {
        d->DataReceive(b, n);
        bytes += n;
    });
    const size_t whole = signal.size() / kSvcTelemetryBlock * kSvcTelemetryBlock;
    // The 40 s bound covers the silence and the reconnect as well as the transfer.
    ASSERT_TRUE(WaitFor([&] { return bytes.load() == whole; }, 40s)) << bytes.load() << " of " << whole;
    EXPECT_EQ(sim.Connections(), 2) << "one reconnect after the silence";
    // Releasing the source stops further callbacks, so the final flush does not run alongside
    // DataReceive.
    hw.ReleaseSource();
    d->DecodeAvailable(true);
    // The last partial block never left the client: at most the packet it held is missing.
    ASSERT_GE(live.Records.size() + 1, replayed.Records.size());
    ASSERT_LE(live.Records.size(), replayed.Records.size());
    for (size_t i = 0; i < live.Records.size(); ++i) {
        SCOPED_TRACE(i);
        const zpUniPacket& a = live.Records[i].Puni;
        const zpUniPacket& b = replayed.Records[i].Puni;
        // Packed fields are compared by value.
        const double liveTime = a.SRC.SpecTime, replayedTime = b.SRC.SpecTime;
        const double liveTemp = a.SRC.valTEMPgrad_src, replayedTemp = b.SRC.valTEMPgrad_src;
        EXPECT_EQ(liveTime, replayedTime);
        EXPECT_EQ(liveTemp, replayedTemp);
        EXPECT_EQ(live.Records[i].Navigation, replayed.Records[i].Navigation);
    }
}

}  // namespace
}  // namespace qm
