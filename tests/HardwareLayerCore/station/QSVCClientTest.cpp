// The service client against the station simulator over loopback sockets on ports the test chooses:
// login levels, telemetry blocks, state, faults of the station and the address check of the UDP receiver.
#include <gtest/gtest.h>

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "meteocore/HardwareLayerCore/station/QSVCClient.h"
#include "tools/stationsim/StationSimulator.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

// Same polling helper as above: 10 ms steps, then one last check after the deadline.
template <typename P>
bool WaitFor(P pred, std::chrono::milliseconds timeout = 8s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return pred();
}

// A clock the test moves by hand.
class ManualClock final : public ITickClock {
  public:
    int64_t NowMs() const override { return now_.load(); }
    // Moves time on by the asked amount and returns true at once without calling the real wait, so
    // hold periods pass without sleeping.
    bool WaitMs(int64_t ms, const std::function<bool(std::chrono::milliseconds)>&) override {
        now_ += ms;
        return true;
    }
    void Advance(int64_t ms) { now_ += ms; }

  private:
    std::atomic<int64_t> now_{1000000};
};

class QSVCClientTest : public ::testing::Test {
  protected:
    // The folder is named after the process id and test name, so tests and runs never share a
    // stream file.
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("qm-svc-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        client_.reset();
        sim_.reset();
        std::filesystem::remove_all(dir_);
    }

    std::filesystem::path WriteStream(size_t bytes) {
        stream_.resize(bytes);
        std::mt19937 rng(7);
        for (auto& b : stream_) b = static_cast<uint8_t>(rng());
        const auto p = dir_ / "stream.raw";
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(stream_.data()),
                   static_cast<std::streamsize>(stream_.size()));
        return p;
    }

    // Ports of 0 let the system pick free ones. The simulator's log lines arrive from its own
    // threads, hence logMutex_.
    void StartSim(TStationSimOptions o) {
        o.TcpPort = 0;
        o.ComCtlPort = 0;
        o.Log = [this](const std::string& t) {
            std::lock_guard lk(logMutex_);
            simLog_.push_back(t);
        };
        sim_ = std::make_unique<TStationSimulator>(std::move(o));
        sim_->Start();
    }

    // An empty password is sent as a single NUL byte rather than as a hash of the empty text.
    // Level 4 is the level asked for, which the tests wait to see granted. Each block's size is
    // recorded so block boundaries can be checked.
    void StartClient(const std::string& password, TQSVCClientEnv env = {}) {
        env.ComCtlPort = sim_->ComCtlPort();
        client_ = std::make_unique<TQSVCClient>("127.0.0.1", sim_->TcpPort(), std::move(env));
        client_->SetUserName("\\local\\TEthernetSirtalHw2");
        client_->SetUserPwdHashLvl1(password.empty() ? std::string(1, '\0') : ServicePasswordHash(password));
        client_->SetSecurityLevel(4);
        client_->SetOnTelemetryReceive([this](const uint8_t* d, size_t n) {
            std::lock_guard lk(tlmMutex_);
            blockSizes_.push_back(n);
            received_.insert(received_.end(), d, d + n);
        });
        // Activation comes last so every setting above is in place before the first login.
        client_->SetActive(true);
    }

    size_t ReceivedBytes() {
        std::lock_guard lk(tlmMutex_);
        return received_.size();
    }

    std::filesystem::path dir_;
    std::vector<uint8_t> stream_;
    std::unique_ptr<TStationSimulator> sim_;
    std::unique_ptr<TQSVCClient> client_;
    std::mutex tlmMutex_, logMutex_;
    std::vector<uint8_t> received_;
    std::vector<size_t> blockSizes_;
    std::vector<std::string> simLog_;
};

TEST_F(QSVCClientTest, LogsInAndTakesTelemetryStateAndSpectrum) {
    TStationSimOptions o;
    o.Password = "пароль";
    // 102500 bytes give 50 whole blocks (102400 bytes); the last 100 bytes stay with the client
    // and are never delivered.
    o.RawStream = WriteStream(100 * 1024 + 100);
    o.Speed = 0;
    StartSim(o);
    std::atomic<int> spectra{0}, lineEvents{0}, securityEvents{0};
    StartClient("пароль");
    client_->SetOnFFTReceive([&] { ++spectra; });
    client_->SetOnPwrLineRcv([&](int32_t) { ++lineEvents; });
    client_->SetOnChangedSecurityEvent([&] { ++securityEvents; });

    ASSERT_TRUE(WaitFor([&] { return client_->GetSecurityLevel() == 4; }));
    EXPECT_EQ(client_->GetStatus(), ccsConnected);
    EXPECT_TRUE(client_->GetActive());
    // The whole stream arrives, in blocks of exactly 2048 bytes, byte for byte.
    const size_t whole = stream_.size() / kSvcTelemetryBlock * kSvcTelemetryBlock;
    ASSERT_TRUE(WaitFor([&] { return ReceivedBytes() == whole; }));
    {
        std::lock_guard lk(tlmMutex_);
        EXPECT_TRUE(std::equal(received_.begin(), received_.end(), stream_.begin()));
        for (size_t n : blockSizes_) EXPECT_EQ(n, kSvcTelemetryBlock);
    }
    ASSERT_TRUE(WaitFor([&] {
        // Spectrum, LED brightness and fan state come by different paths, so all three are waited
        // for before the state is read.
        return spectra.load() > 0 && client_->LedsBright().has_value() && client_->GetFanCount() == 2;
    }));
    EXPECT_EQ(client_->GetTunerFreq(), 403000000u);
    EXPECT_FLOAT_EQ(client_->GetTunerRSSIDbm(), -72.5f);
    EXPECT_EQ(client_->GetPowerLineCount(), 3u);
    EXPECT_FLOAT_EQ(client_->GetPowerLine(0)->Nominal, 12.0f);
    EXPECT_GE(lineEvents.load(), 3);
    EXPECT_EQ(client_->GetFan(1)->CurrentRPM, 2951);
    EXPECT_EQ(client_->LedsBright(), 8u);  // came over UDP from the station's address
    EXPECT_EQ(client_->ApotoParam(), 600000u);
    EXPECT_GT(client_->GetStats().UdpFrames, 0u);
    EXPECT_NE(client_->GetConnectionUID(), 0u);
    // One login and one security event: the granted level matched the wanted one, so the client
    // did not ask again.
    EXPECT_EQ(client_->GetAuthCounter(), 1);
    EXPECT_EQ(securityEvents.load(), 1);
    // The spectrum is copied out under FFTLock so it is read whole, not while being replaced.
    client_->FFTLock();
    const TOscFftData fft = *client_->GetFFTDataPtr();
    client_->FFTUnLock();
    EXPECT_GT(fft.Count, 0);
    EXPECT_DOUBLE_EQ(fft.CentrFreq, 250000);
    // The station heard the login, the mask, the UDP port and the polls.
    ASSERT_TRUE(WaitFor([&] { return sim_->ReceivedCounts()[svcPoll] > 0; }));
    const auto counts = sim_->ReceivedCounts();
    // Exactly one login and one info mask for the single connection.
    EXPECT_EQ(counts.at(svcLogin), 1u);
    EXPECT_EQ(counts.at(svcInfoMask), 1u);
    // The UDP port the client announced is the one the station sends its UDP frames to.
    EXPECT_EQ(sim_->ClientUdpPort(), client_->GetUdpPort());
}

TEST_F(QSVCClientTest, WrongPasswordGetsTheRefusedLevelAndNoTelemetry) {
    TStationSimOptions o;
    o.Password = "right";
    o.RawStream = WriteStream(50000);
    o.Speed = 0;
    StartSim(o);
    StartClient("wrong");
    // The client asks again a second later, since the level differs from the wanted one.
    ASSERT_TRUE(WaitFor([&] { return client_->GetAuthCounter() >= 2; }));
    EXPECT_EQ(client_->GetSecurityLevel(), kSvcLevelRefused);
    EXPECT_GE(sim_->RefusedLogins(), 2);
    // With the refused level the station sends no telemetry at all, and no login counts as
    // granted.
    EXPECT_EQ(ReceivedBytes(), 0u);
    EXPECT_EQ(sim_->TelemetryBytesSent(), 0u);
    EXPECT_EQ(sim_->Logins(), 0);
}

TEST_F(QSVCClientTest, SilenceOfSixSecondsGivesOneReconnectAndTheStreamGoesOn) {
    TStationSimOptions o;
    // 432000 bytes sent at Speed 1, going silent at second 2 for 6 s. 210 whole blocks (430080
    // bytes) must still arrive across the reconnect.
    o.RawStream = WriteStream(48000 * 9);
    o.Speed = 1;
    o.SilenceAtStreamSecond = 2;
    o.SilenceSeconds = 6;
    StartSim(o);
    StartClient("");
    // First the simulator must finish sending, then the client must deliver every whole block.
    ASSERT_TRUE(WaitFor([&] { return sim_->StreamFinished(); }, 40s));
    const size_t whole = stream_.size() / kSvcTelemetryBlock * kSvcTelemetryBlock;
    ASSERT_TRUE(WaitFor([&] { return ReceivedBytes() == whole; }));
    // Both sides count exactly two connections: the silence ends the first and the client makes
    // one more.
    EXPECT_EQ(sim_->Connections(), 2);
    EXPECT_EQ(client_->GetStats().Connects, 2u);
    std::lock_guard lk(tlmMutex_);
    EXPECT_TRUE(std::equal(received_.begin(), received_.end(), stream_.begin()));
}

TEST_F(QSVCClientTest, GarbageAndBadCrcFramesAreSkipped) {
    TStationSimOptions o;
    o.Garbage = true;
    o.BadCrc = true;
    o.RawStream = WriteStream(30000);
    o.Speed = 0;
    StartSim(o);
    StartClient("");
    // At least two bad-CRC frames must be seen, and the one connection at the end shows they were
    // skipped without reconnecting.
    ASSERT_TRUE(WaitFor([&] { return client_->GetStats().BadCrcFrames >= 2; }));
    const size_t whole = stream_.size() / kSvcTelemetryBlock * kSvcTelemetryBlock;
    ASSERT_TRUE(WaitFor([&] { return ReceivedBytes() == whole; }));
    EXPECT_GT(client_->GetStats().SkippedBytes, 60u);
    // The corrupted tuner frame carried frequency 1; it never reached the state.
    EXPECT_EQ(client_->GetTunerFreq(), 403000000u);
    EXPECT_EQ(sim_->Connections(), 1);
}

TEST_F(QSVCClientTest, UdpFramesOnlyFromTheStationsAddress) {
    StartSim({});
    StartClient("");
    ASSERT_TRUE(WaitFor([&] { return client_->LedsBright() == 8u && sim_->ClientUdpPort() != 0; }));

    TSvcStationParams spoof;
    spoof.WorkingTime = 1;
    spoof.LedsBright = 99;
    const auto frame = EncodeSvcFrame(svcStationParams, EncodeStationParams(spoof));
    asio::io_context io;
    asio::ip::udp::socket other(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.2"), 0));
    const auto before = client_->GetStats().UdpForeign;
    other.send_to(asio::buffer(frame),
                  asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), client_->GetUdpPort()));
    // The foreign frame is counted and dropped, so brightness stays at 8.
    ASSERT_TRUE(WaitFor([&] { return client_->GetStats().UdpForeign > before; }));
    EXPECT_EQ(client_->LedsBright(), 8u);

    // The same frame from the station's address is taken. Sent on every look: the station's own report
    // each second puts its brightness back, and a loaded machine may look only after that.
    spoof.LedsBright = 77;
    EXPECT_TRUE(WaitFor(
        [&] {
            sim_->SendUdpToClient(svcStationParams, EncodeStationParams(spoof));
            return client_->LedsBright() == 77u;
        },
        3s));
}

TEST_F(QSVCClientTest, MessagesWithTheWrongSizeAreIgnored) {
    StartSim({});
    StartClient("");
    ASSERT_TRUE(WaitFor([&] { return client_->GetSecurityLevel() == 4; }));
    const auto malformedBefore = client_->GetStats().Malformed;
    std::vector<uint8_t> raw;
    // Appends one framed message to a single TCP byte run; each payload below has a size or
    // content the client must reject.
    auto add = [&](uint16_t type, std::vector<uint8_t> payload) {
        const auto f = EncodeSvcFrame(type, payload);
        raw.insert(raw.end(), f.begin(), f.end());
    };
    add(svcSecurityLevel, {2, 2});                                      // level with 2 bytes: ignored
    add(svcSecurityLevel, {9});                                         // level above 7: ignored
    add(svcFanState, EncodeFanState({9, 500, 0, 0, 0}));                // fan index far beyond
    add(svcPowerLine, std::vector<uint8_t>(29, 0));                     // short power line
    add(svcPowerLines, std::vector<uint8_t>(31, 0));                    // one line and a partial one
    add(svcAdcChunk, std::vector<uint8_t>(100, 0));                     // short ADC chunk
    add(svcExtensionData, {1, 0, 0, 0, 2, 0, 0, 0, 0xFF, 0xFF, 0, 0});  // length beyond the payload
    add(svcHwError, {1});                                               // code cut
    sim_->SendRawTcp(raw);
    // Eight bad frames go out, but the wait only requires six more malformed counts.
    ASSERT_TRUE(WaitFor([&] { return client_->GetStats().Malformed >= malformedBefore + 6; }));
    // None of them disturbs the session: level, login count and connection count stay as they
    // were.
    EXPECT_EQ(client_->GetSecurityLevel(), 4);
    EXPECT_EQ(client_->GetAuthCounter(), 1);
    EXPECT_EQ(sim_->Connections(), 1);
}

TEST_F(QSVCClientTest, TelemetryInThousandByteMessagesReachesTheOwnerIn2048ByteBlocks) {
    StartSim({});
    StartClient("");
    ASSERT_TRUE(WaitFor([&] { return client_->GetSecurityLevel() == 4; }));
    std::vector<uint8_t> raw, sent;
    // Seven 1000-byte messages make 7000 bytes: three 2048-byte blocks (6144) go out and 856 bytes
    // stay buffered.
    for (int i = 0; i < 7; ++i) {
        std::vector<uint8_t> part(1000, static_cast<uint8_t>(i));
        sent.insert(sent.end(), part.begin(), part.end());
        const auto f = EncodeSvcFrame(svcTelemetry, part);
        raw.insert(raw.end(), f.begin(), f.end());
    }
    sim_->SendRawTcp(raw);
    ASSERT_TRUE(WaitFor([&] { return ReceivedBytes() == 3 * 2048; }));
    std::lock_guard lk(tlmMutex_);
    EXPECT_EQ(blockSizes_, (std::vector<size_t>{2048, 2048, 2048}));
    EXPECT_TRUE(std::equal(received_.begin(), received_.end(), sent.begin()));
}

TEST_F(QSVCClientTest, SerialPortRequestsNeedThePairingKey) {
    TPairingKey key{};
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0xA0 + i);
    TStationSimOptions o;
    o.PairingKey = key;
    StartSim(o);
    std::atomic<bool> haveKey{false};
    TQSVCClientEnv env;
    // The key is given only once haveKey is set and only for station id NVZ-0001, so the first
    // request below finds none.
    env.PairingKey = [&](const std::string& uid) -> std::optional<TPairingKey> {
        if (!haveKey.load() || uid != "NVZ-0001") return std::nullopt;
        return key;
    };
    StartClient("", env);
    client_->SetUid("NVZ-0001");
    ASSERT_TRUE(
        WaitFor([&] { return client_->GetSecurityLevel() == 4 && client_->GetConnectionUID() != 0; }));

    const uint8_t bytes[] = {0x01, 0x10, 0x20, 0x30};
    // Without a key the request fails in the client and never reaches the station, as
    // ComCtlRefused of 0 confirms below.
    EXPECT_FALSE(client_->Sirtalv2_RSPort_WriteData(1, bytes, sizeof bytes));
    haveKey = true;
    IStationSerialPorts& channel = *client_;
    // ConfigurePort takes 19200, 0, 1, 8, but the station receives EncodeComConfig(19200, 8, 1,
    // 0), so the arguments are reordered on the way.
    EXPECT_TRUE(channel.ConfigurePort(0, 19200, 0, 1, 8));
    EXPECT_TRUE(channel.WritePort(1, bytes));
    ASSERT_TRUE(WaitFor([&] { return sim_->ComCtlReceived().size() == 2; }));
    const auto got = sim_->ComCtlReceived();
    EXPECT_EQ(got[0].cmd, kComCtlCmdConfigure);
    EXPECT_EQ(got[0].data, EncodeComConfig(19200, 8, 1, 0));
    EXPECT_EQ(got[1].cmd, kComCtlCmdData);
    EXPECT_EQ(got[1].com_id, 1);
    EXPECT_EQ(got[1].data, std::vector<uint8_t>(bytes, bytes + 4));
    // Each serial request carries the client's UDP port and local TCP port from the live
    // connection.
    EXPECT_EQ(got[1].retport, client_->GetUdpPort());
    EXPECT_EQ(got[1].tcpportnum, client_->GetLocalTcpPort());
    // Nothing before the key arrived, and nothing refused.
    EXPECT_EQ(sim_->ComCtlRefused(), 0u);
}

TEST_F(QSVCClientTest, CommandsReachTheStation) {
    StartSim({});
    StartClient("");
    ASSERT_TRUE(WaitFor([&] { return client_->GetSecurityLevel() == 4; }));
    // Only two commands are expected. Tuner frequency, amplifier and attenuator show up in the
    // simulator's tuner state instead, while power and LED arrive as commands in call order.
    client_->SetTunerFreq(405500000);
    client_->SetTunerLNA(tafAutoOn);
    client_->SetTunerATT(tafManualOff);
    client_->NVZ_PowerOn(true);
    client_->SetLedBright(12);
    ASSERT_TRUE(
        WaitFor([&] { return sim_->CommandsReceived().size() == 2 && sim_->Tuner().isLNAAuto == 1; }));
    const auto t = sim_->Tuner();
    EXPECT_EQ(t.Frequency, 405500000u);
    // tafAutoOn sets the amplifier enabled as well as auto mode.
    EXPECT_EQ(t.isLNAEn, 1);
    const auto cmds = sim_->CommandsReceived();
    EXPECT_EQ(cmds[0].Name, "PowerOn");
    EXPECT_EQ(cmds[1].Name, "LedBright");
    EXPECT_EQ(cmds[1].args, EncodeU32(12));
    // The station's next state confirms the command.
    EXPECT_TRUE(WaitFor([&] { return client_->GetTunerState().Frequency == 405500000u; }, 3s));
}

// Within half a second of a setter the getters show the commanded value, then the received state.
TEST(QSVCClientHold, SettersHoldTheCommandedValueForHalfASecond) {
    ManualClock clock;
    TQSVCClientEnv env;
    env.Clock = &clock;
    // Never activated, so only its held and default values are read.
    TQSVCClient client("", 8063, env);
    EXPECT_EQ(client.GetTunerFreq(), 403000000u);
    client.SetTunerFreq(404000000);
    client.SetTunerLNA(tafAutoOn);
    client.SetTunerAFC(tafManualOn);
    EXPECT_EQ(client.GetTunerFreq(), 404000000u);
    EXPECT_EQ(client.GetTunerLNA(), tafAutoOn);
    EXPECT_EQ(client.GetTunerAFC(), tafManualOn);
    // At 499 ms the commanded values still show; at 501 ms they are gone, so the hold ends in
    // between. The defaults read tafManualOff.
    clock.Advance(499);
    EXPECT_EQ(client.GetTunerFreq(), 404000000u);
    clock.Advance(2);
    EXPECT_EQ(client.GetTunerFreq(), 403000000u);
    EXPECT_EQ(client.GetTunerLNA(), tafManualOff);
    EXPECT_EQ(client.GetTunerAFC(), tafManualOff);
    // Not connected: the power flags read zero and a serial request is not sent.
    EXPECT_EQ(client.GetPSUFlags(), TPSUFlagsUniRec{});
    const uint8_t b = 1;
    // Port 0 and one byte; with no connection the request returns false.
    EXPECT_FALSE(client.Sirtalv2_RSPort_WriteData(0, &b, 1));
}

}  // namespace
}  // namespace qm
