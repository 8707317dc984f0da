// The station simulator's sessions: login check, state every second, paced telemetry, spectrum from a
// synthetic ADC capture, serial-port requests and the fault switches.
#include "tools/stationsim/StationSimulator.h"

#include <algorithm>
#include <asio.hpp>
#include <cmath>
#include <deque>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include "meteocore/base/Crc16.h"

namespace qm {

namespace {
// Every 50 ms tick drives both the once-a-second state and the pacing of telemetry.
constexpr auto kTick = std::chrono::milliseconds(50);
// The largest number of telemetry bytes placed in one svcTelemetry frame.
constexpr size_t kTelemetryMessage = 4800;
// At unlimited speed, how much may wait unsent before the stream pauses.
constexpr size_t kMaxQueued = 256 * 1024;
// One capture is 4096 samples at a 2 MHz clock, which spans 2.048 ms. The 250 kHz tone below
// therefore repeats every 8 samples.
constexpr uint32_t kAdcFifo = 4096;
constexpr uint32_t kAdcClock = 2000000;
}  // namespace

// All socket, timer and session work runs on the single io thread. The public control calls post
// their work there. obsMutex guards only the fields read from other threads: received, commands,
// comCtlOk and tuner.
struct TStationSimulator::Impl {
    TStationSimulator& self;
    TStationSimOptions opt;
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor{io};
    asio::ip::udp::socket comctl{io};
    asio::ip::udp::socket udpOut{io};
    asio::steady_timer timer{io};
    std::thread thread;
    // The fixed seed makes the garbage bytes, connection ids and ADC noise repeat from run to run.
    std::mt19937 rng{12345};

    // The one session: a new connection replaces the old one.
    std::shared_ptr<asio::ip::tcp::socket> sock;
    // Bumped on every new or closed session. Read and write handlers capture the value they
    // started with and return when it differs, so a replaced socket's late completions never touch
    // the current session.
    uint64_t sessionGen = 0;
    // Frames waiting to be written, sent one at a time. queuedBytes is the sum of their sizes, and
    // writing is true while an async_write is in flight.
    std::deque<std::vector<uint8_t>> queue;
    size_t queuedBytes = 0;
    bool writing = false;
    std::array<uint8_t, 8192> readBuf{};
    TSvcFrameParser parser;
    // The security level granted to the session. It is reset to 1 on every new connection.
    uint8_t level = 1;
    bool loggedIn = false;
    // A random value per connection. It is sent to the client in the receive mask, and a
    // serial-port request is accepted only if it carries the same value.
    uint32_t connUid = 0;
    asio::ip::address clientAddress;

    std::ifstream stream;
    double streamDue = 0;  // bytes owed to the client by the pacing clock
    // lastTick gives each tick's dt, lastSecond spaces the state updates, and silentUntil ends a
    // silence.
    std::chrono::steady_clock::time_point lastTick, lastSecond, silentUntil;
    // The scheduled stream silence happens at most once per simulator run. It is not reset for a
    // new session.
    bool silenceDone = false;
    uint32_t adcPhase = 0;

    mutable std::mutex obsMutex;
    std::map<uint16_t, uint64_t> received;
    std::vector<TSvcCommand> commands;
    std::vector<TComCtlRequest> comCtlOk;
    TQsvcTunerInfoRecord tuner;
    std::array<uint8_t, 2048> comBuf{};
    asio::ip::udp::endpoint comFrom;

    // The tuner starts with these values and keeps them until a tuner command changes fields
    // through its SetMask.
    Impl(TStationSimulator& s, TStationSimOptions o) : self(s), opt(std::move(o)) {
        tuner.Frequency = opt.Frequency;
        tuner.isAFCEn = 1;
        tuner.RSSILevel = 1.7f;
        tuner.RSSIDbm = -72.5f;
        tuner.isSynchron = 1;
    }

    void Log(const std::string& text) {
        if (opt.Log) opt.Log(text);
    }

    // Port 0 in the options picks a free port, and the bound ports are stored for callers. A bind
    // failure or an unreadable raw stream throws here, before the io thread exists. With no
    // stream, streamFinished_ is set so no telemetry is ever sent.
    void Start() {
        const auto addr = asio::ip::make_address(opt.BindAddress);
        asio::ip::tcp::endpoint ep(addr, opt.TcpPort);
        acceptor.open(ep.protocol());
        acceptor.set_option(asio::socket_base::reuse_address(true));
        acceptor.bind(ep);
        acceptor.listen();
        self.tcpPort_ = acceptor.local_endpoint().port();
        comctl.open(asio::ip::udp::v4());
        comctl.bind(asio::ip::udp::endpoint(addr, opt.ComCtlPort));
        self.comCtlPort_ = comctl.local_endpoint().port();
        // Frames to the client's UDP receiver leave from the station's own address.
        udpOut.open(asio::ip::udp::v4());
        udpOut.bind(asio::ip::udp::endpoint(addr, 0));
        if (!opt.RawStream.empty()) {
            stream.open(opt.RawStream, std::ios::binary);
            if (!stream) throw std::runtime_error("cannot read " + opt.RawStream.string());
            self.streamSize_ = std::filesystem::file_size(opt.RawStream);
        } else {
            self.streamFinished_ = true;
        }
        Log("station listening on " + opt.BindAddress + " tcp " + std::to_string(self.tcpPort_.load()) +
            ", serial-port requests on udp " + std::to_string(self.comCtlPort_.load()));
        // The accept, receive and timer operations are queued before io.run starts, so run has
        // work and does not return at once.
        Accept();
        ReceiveComCtl();
        lastTick = lastSecond = std::chrono::steady_clock::now();
        ArmTimer();
        thread = std::thread([this] { io.run(); });
    }

    // Closing is done on the io thread. The pending accept, receive and timer handlers then
    // complete with an error and do not re-arm, the session closes through its read error, and run
    // returns so join can finish.
    void Stop() {
        asio::post(io, [this] {
            asio::error_code ec;
            acceptor.close(ec);
            comctl.close(ec);
            udpOut.close(ec);
            timer.cancel();
            if (sock) sock->close(ec);
        });
        if (thread.joinable()) thread.join();
    }

    // Listening is re-armed after each connection and after any error other than cancellation.
    void Accept() {
        acceptor.async_accept([this](const asio::error_code& ec, asio::ip::tcp::socket s) {
            if (ec == asio::error::operation_aborted) return;
            if (!ec) NewSession(std::move(s));
            Accept();
        });
    }

    // Only one client is served at a time. The old socket is closed and the generation bumped, so
    // its pending handlers are dropped. Then all per-session state is reset: queue, parser, level,
    // login, client UDP port, and a new connection id.
    void NewSession(asio::ip::tcp::socket s) {
        asio::error_code ec;
        if (sock) {
            Log("a new connection replaces the old one");
            sock->close(ec);
        }
        ++sessionGen;
        sock = std::make_shared<asio::ip::tcp::socket>(std::move(s));
        sock->set_option(asio::ip::tcp::no_delay(true), ec);
        clientAddress = sock->remote_endpoint(ec).address();
        queue.clear();
        queuedBytes = 0;
        writing = false;
        parser.Clear();
        level = 1;
        loggedIn = false;
        self.clientUdpPort_ = 0;
        connUid = static_cast<uint32_t>(rng());
        ++self.connections_;
        Log("connection from " + clientAddress.to_string() + ":" +
            std::to_string(sock->remote_endpoint(ec).port()));
        Read(sessionGen);
    }

    // Does nothing without a session. Otherwise it bumps the generation so pending handlers of the
    // closed socket are ignored.
    void CloseSession(const std::string& why) {
        if (!sock) return;
        asio::error_code ec;
        sock->close(ec);
        sock.reset();
        ++sessionGen;
        loggedIn = false;
        queue.clear();
        queuedBytes = 0;
        Log("connection closed: " + why);
    }

    // Reads up to 8192 bytes. One read may hold several frames, and the loop stops early if
    // handling a frame closed or replaced the session.
    void Read(uint64_t gen) {
        sock->async_read_some(asio::buffer(readBuf), [this, gen](const asio::error_code& ec, size_t n) {
            if (gen != sessionGen) return;
            if (ec) {
                CloseSession(ec.message());
                return;
            }
            parser.Feed(std::span(readBuf.data(), n));
            TSvcFrame f;
            while (gen == sessionGen && parser.Next(f)) OnFrame(f);
            if (gen == sessionGen) Read(gen);
        });
    }

    // Bytes are dropped when there is no session.
    void Queue(std::vector<uint8_t> bytes) {
        if (!sock) return;
        queuedBytes += bytes.size();
        queue.push_back(std::move(bytes));
        Pump();
    }
    void SendFrame(uint16_t type, std::span<const uint8_t> payload) { Queue(EncodeSvcFrame(type, payload)); }

    // Only one write is in flight at a time, which keeps frames in order. Each completion removes
    // the sent buffer and starts the next one.
    void Pump() {
        if (writing || queue.empty() || !sock) return;
        writing = true;
        const uint64_t gen = sessionGen;
        asio::async_write(*sock, asio::buffer(queue.front()),
                          [this, gen](const asio::error_code& ec, size_t) {
                              if (gen != sessionGen) return;
                              writing = false;
                              if (ec) {
                                  CloseSession(ec.message());
                                  return;
                              }
                              queuedBytes -= queue.front().size();
                              queue.pop_front();
                              Pump();
                          });
    }

    // Every frame type is counted, polls included. Polls and telemetry acks are the only types
    // left out of the log.
    void OnFrame(const TSvcFrame& f) {
        {
            std::lock_guard lk(obsMutex);
            ++received[f.type];
        }
        if (f.type != svcPoll && f.type != svcTelemetryAck)
            Log("received message " + std::to_string(f.type) + ", " + std::to_string(f.data.size()) +
                " bytes");
        // A frame that fails to decode is logged as refused and the session carries on.
        try {
            switch (f.type) {
                case svcLogin:
                    OnLogin(DecodeLoginRequest(f.data));
                    break;
                case svcUdpPort:
                    // The port comes as two bytes, low byte first: 0x39 0x30 gives 0x3039 = 12345.
                    // Any other length is ignored.
                    if (f.data.size() == 2)
                        self.clientUdpPort_ = static_cast<uint16_t>(f.data[0] | f.data[1] << 8);
                    break;
                case svcTunerCommand:
                    OnTunerCommand(DecodeTunerInfo(f.data));
                    break;
                case svcCommand: {
                    auto c = DecodeCommand(f.data);
                    Log("command " + c.Name + " with " + std::to_string(c.args.size()) + " argument bytes");
                    std::lock_guard lk(obsMutex);
                    commands.push_back(std::move(c));
                    break;
                }
                default:
                    break;
            }
        } catch (const std::exception& e) {
            Log(std::string("refused message: ") + e.what());
        }
    }

    void OnLogin(const TSvcLoginRequest& r) {
        // The admin bit is masked off the requested level. RefuseLogin refuses regardless of
        // password, and the password hash is checked only when a password is configured. A granted
        // level is capped at kSvcLevelMax.
        const uint8_t wanted = static_cast<uint8_t>(r.Level & ~kSvcLevelAdminBit);
        bool ok = !opt.RefuseLogin;
        if (ok && !opt.Password.empty()) ok = r.PasswordHash == ServicePasswordHash(opt.Password);
        level = ok ? std::min(wanted, kSvcLevelMax) : kSvcLevelRefused;
        self.lastLevel_ = level;
        Log("login of \"" + r.UserName + "\" for level " + std::to_string(wanted) + ": " +
            (ok ? "granted " + std::to_string(level) : std::string("refused")));
        // The level frame is sent for both a grant and a refusal. Only after a grant do the
        // receive mask, with the connection id, and an immediate state report follow.
        SendFrame(svcSecurityLevel, EncodeU8(level));
        if (!ok) {
            ++self.refused_;
            loggedIn = false;
            return;
        }
        ++self.logins_;
        loggedIn = true;
        SendFrame(svcReceiveMask, EncodeReceiveMask({0x000F, connUid}));
        SendState();
    }

    // Only fields whose SetMask bit is set change. LNA and attenuator each take their enable and
    // auto flags together.
    void OnTunerCommand(const TQsvcTunerInfoRecord& c) {
        std::lock_guard lk(obsMutex);
        if (c.SetMask & kTunerSetFrequency) tuner.Frequency = c.Frequency;
        if (c.SetMask & kTunerSetAFC) tuner.isAFCEn = c.isAFCEn;
        if (c.SetMask & kTunerSetLNA) {
            tuner.isLNAEn = c.isLNAEn;
            tuner.isLNAAuto = c.isLNAAuto;
        }
        if (c.SetMask & kTunerSetAtt) {
            tuner.isAttEn = c.isAttEn;
            tuner.isAttAuto = c.isAttAuto;
        }
    }

    // ---- serial-port requests ----
    void ReceiveComCtl() {
        // One receive at a time into comBuf. comFrom is overwritten by each datagram and is not
        // otherwise used here.
        comctl.async_receive_from(asio::buffer(comBuf), comFrom,
                                  [this](const asio::error_code& ec, size_t n) {
                                      if (ec == asio::error::operation_aborted) return;
                                      if (!ec) OnComCtl(std::span(comBuf.data(), n));
                                      ReceiveComCtl();
                                  });
    }

    // Checks run in order: the request must decode, a pairing key must be configured, the id must
    // match the current TCP connection, and the write code over id, key and data must match. Any
    // failure is counted and logged.
    void OnComCtl(std::span<const uint8_t> bytes) {
        try {
            const auto r = DecodeComCtlRequest(bytes);
            if (!opt.PairingKey) throw std::runtime_error("no pairing key");
            if (r.tcpconnuid != connUid) throw std::runtime_error("not this connection");
            if (r.wrauth_crc != WriteAuthCode(r.tcpconnuid, *opt.PairingKey, r.data))
                throw std::runtime_error("authorisation code wrong");
            std::lock_guard lk(obsMutex);
            // The request comes twice; one copy is enough.
            if (!comCtlOk.empty() && comCtlOk.back().req_id == r.req_id) return;
            comCtlOk.push_back(r);
            Log("serial-port request " + std::to_string(r.cmd) + " for port " + std::to_string(r.com_id) +
                ", " + std::to_string(r.data.size()) + " bytes");
        } catch (const std::exception& e) {
            ++self.comCtlRefused_;
            Log(std::string("serial-port request refused: ") + e.what());
        }
    }

    // ---- time ----
    void ArmTimer() {
        // Re-armed after every tick. Cancelling it in Stop ends the chain.
        timer.expires_after(kTick);
        timer.async_wait([this](const asio::error_code& ec) {
            if (ec) return;
            OnTick();
            ArmTimer();
        });
    }

    bool Silent(std::chrono::steady_clock::time_point now) const { return now < silentUntil; }

    // lastTick is updated before the early return, so after a silence or without a session the
    // next dt is a single tick, not the whole pause.
    void OnTick() {
        const auto now = std::chrono::steady_clock::now();
        const double dt = std::chrono::duration<double>(now - lastTick).count();
        lastTick = now;
        // While silent, no new state, garbage or telemetry is generated, though frames already
        // queued are still written.
        if (!sock || Silent(now)) return;
        // lastSecond is set to now rather than advanced by a second, so the once-a-second work can
        // drift by up to a tick.
        if (now - lastSecond >= std::chrono::seconds(1)) {
            lastSecond = now;
            OnSecond();
        }
        if (loggedIn) StreamTelemetry(dt);
    }

    void OnSecond() {
        // With Garbage on, 61 random bytes go out every second, even before login.
        if (opt.Garbage) {
            std::vector<uint8_t> junk(61);
            for (auto& b : junk) b = static_cast<uint8_t>(rng());
            // A magic inside the garbage, so the client must reject a false start too.
            junk[10] = 0x47, junk[11] = 0x5A, junk[12] = 0xAA, junk[13] = 0x0F;
            Queue(std::move(junk));
        }
        // With BadCrc on, a well-formed tuner-state frame is built and then its last byte is
        // flipped, once per second.
        if (opt.BadCrc) {
            TQsvcTunerInfoRecord bad;
            bad.Frequency = 1;
            auto frame = EncodeSvcFrame(svcTunerState, EncodeTunerInfo(bad));
            frame.back() ^= 0x5A;
            Queue(std::move(frame));
        }
        if (loggedIn) SendState();
    }

    // The state bundle goes out in this order: tuner, three power lines, PSU flags, two fans,
    // station parameters, then an ADC capture.
    void SendState() {
        TQsvcTunerInfoRecord t;
        {
            std::lock_guard lk(obsMutex);
            t = tuner;
        }
        SendFrame(svcTunerState, EncodeTunerInfo(t));
        std::vector<uint8_t> lines;
        // Each line reads 1% above nominal, with warning margins of 5% and fault margins of 10%.
        // For example, 12 gives a value of 12.12, warning deltas of 0.6 and fault deltas of 1.2.
        const float nominal[] = {12, 5, 3.3f};
        for (uint8_t i = 0; i < 3; ++i) {
            TVoltCtrlLineRecord l;
            l.Nominal = nominal[i];
            l.Value = nominal[i] * 1.01f;
            l.Lastvalue = l.Value;
            l.MaxWarnDelta = l.MinWarnDelta = nominal[i] * 0.05f;
            l.MaxFaultDelta = l.MinFaultDelta = nominal[i] * 0.1f;
            l.index = i;
            const auto b = EncodeVoltLine(l);
            lines.insert(lines.end(), b.begin(), b.end());
        }
        SendFrame(svcPowerLines, lines);
        SendFrame(svcPsuFlags, EncodePsuFlags({0, 0}));
        for (uint16_t i = 0; i < 2; ++i)
            SendFrame(svcFanState, EncodeFanState({9, i, 0, 3000, uint16_t(2950 + i)}));
        TSvcStationParams p;
        p.WorkingTime = 3600;
        p.LedsBright = 8;
        p.ApotoParam = 600000;
        p.AfcLockTimeParam = 30000;
        p.AfcLockedParam = 1;
        const auto pb = EncodeStationParams(p);
        // Station parameters travel on UDP once the client has told its port.
        if (self.clientUdpPort_.load() != 0)
            SendUdp(svcStationParams, pb);
        else
            SendFrame(svcStationParams, pb);
        SendAdcCapture();
    }

    // A tone in noise, captured and sent in chunks for the client's spectrum.
    void SendAdcCapture() {
        // Each sample is 128 + 60·sin(...) plus Gaussian noise with σ = 4, clamped to 0..255.
        // adcPhase adds one more radian to the phase with each capture.
        std::vector<uint8_t> fifo(kAdcFifo);
        std::normal_distribution<double> noise(0, 4);
        ++adcPhase;
        for (uint32_t i = 0; i < kAdcFifo; ++i)
            fifo[i] = static_cast<uint8_t>(
                std::clamp(128 + 60 * std::sin(2 * M_PI * 250000.0 * i / kAdcClock + adcPhase) + noise(rng),
                           0.0, 255.0));
        // Each chunk carries the total length and its offset so the capture can be reassembled.
        // The last chunk may be shorter than kSvcAdcChunkMax.
        for (uint32_t off = 0; off < kAdcFifo; off += kSvcAdcChunkMax) {
            TPP2_FDAC_DATA c;
            c.fifo_len = kAdcFifo;
            c.data_offset = off;
            c.fadc_clock_freq = kAdcClock;
            c.tuner_mf_centerfreq = 250000;
            c.tuner_mf_bandwidth = 200000;
            const uint32_t n = std::min<uint32_t>(kSvcAdcChunkMax, kAdcFifo - off);
            c.fdata.assign(fifo.begin() + off, fifo.begin() + off + n);
            SendFrame(svcAdcChunk, EncodeAdcChunk(c));
        }
    }

    // Nothing is sent until the client has given its UDP port and its address is known. Send
    // errors are ignored.
    void SendUdp(uint16_t type, std::span<const uint8_t> payload) {
        const uint16_t port = self.clientUdpPort_.load();
        if (port == 0 || clientAddress.is_unspecified()) return;
        asio::error_code ec;
        const auto frame = EncodeSvcFrame(type, payload);
        udpOut.send_to(asio::buffer(frame), asio::ip::udp::endpoint(clientAddress, port), 0, ec);
    }

    void StreamTelemetry(double dt) {
        if (self.streamFinished_.load()) return;
        // The stream position in seconds is the bytes sent divided by the byte rate. The silence
        // triggers once it passes SilenceAtStreamSecond, and a negative setting disables it.
        const double pos = static_cast<double>(self.telemetrySent_.load()) / opt.StreamBytesPerSecond;
        if (!silenceDone && opt.SilenceAtStreamSecond >= 0 && pos >= opt.SilenceAtStreamSecond) {
            silenceDone = true;
            silentUntil = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int64_t>(opt.SilenceSeconds * 1000));
            Log("falling silent for " + std::to_string(opt.SilenceSeconds) + " s");
            return;
        }
        size_t budget;
        // At unlimited speed, the queue is filled up to 256 KiB and waits for writes to drain
        // before more is read.
        if (opt.Speed <= 0) {
            budget = queuedBytes < kMaxQueued ? kMaxQueued - queuedBytes : 0;
        } else {
            // A station does not catch up a long pause in one burst: the debt is capped at a second.
            streamDue = std::min(streamDue + dt * opt.StreamBytesPerSecond * opt.Speed,
                                 static_cast<double>(opt.StreamBytesPerSecond) * opt.Speed);
            budget = static_cast<size_t>(streamDue);
        }
        std::vector<uint8_t> chunk(kTelemetryMessage);
        // Reads at most 4800 bytes per frame. A short read means end of file: without Loop the
        // stream is finished for good, and with Loop it rewinds and uses the rest of the budget.
        while (budget > 0) {
            const size_t want = std::min(budget, kTelemetryMessage);
            stream.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(want));
            const size_t got = static_cast<size_t>(stream.gcount());
            if (got > 0) {
                SendFrame(svcTelemetry, std::span(chunk.data(), got));
                self.telemetrySent_ += got;
                budget -= got;
                streamDue = std::max(0.0, streamDue - static_cast<double>(got));
            }
            if (got < want) {
                if (!opt.Loop) {
                    self.streamFinished_ = true;
                    Log("telemetry stream ended after " + std::to_string(self.telemetrySent_.load()) +
                        " bytes");
                    return;
                }
                stream.clear();
                stream.seekg(0);
            }
        }
    }
};

// Impl keeps a reference back to this object to update its counters and ports.
TStationSimulator::TStationSimulator(TStationSimOptions options)
    : d_(std::make_unique<Impl>(*this, std::move(options))) {}

// Stopping first joins the io thread before Impl and its sockets are destroyed.
TStationSimulator::~TStationSimulator() {
    Stop();
}

void TStationSimulator::Start() {
    d_->Start();
}

void TStationSimulator::Stop() {
    if (d_) d_->Stop();
}

// Like the other control calls, this posts its change onto the io thread, so the session state is
// only ever touched there.
void TStationSimulator::Silence(std::chrono::milliseconds howLong) {
    asio::post(d_->io, [this, howLong] {
        d_->silentUntil = std::chrono::steady_clock::now() + howLong;
        d_->Log("falling silent for " + std::to_string(howLong.count()) + " ms");
    });
}

void TStationSimulator::SetRefuseLogin(bool on) {
    asio::post(d_->io, [this, on] { d_->opt.RefuseLogin = on; });
}

void TStationSimulator::SendUdpToClient(uint16_t type, std::vector<uint8_t> payload) {
    asio::post(d_->io, [this, type, p = std::move(payload)] { d_->SendUdp(type, p); });
}

void TStationSimulator::SendRawTcp(std::vector<uint8_t> bytes) {
    asio::post(d_->io, [this, b = std::move(bytes)]() mutable { d_->Queue(std::move(b)); });
}

// Returns a copy taken under obsMutex, so the caller gets a consistent snapshot while the io
// thread keeps counting.
std::map<uint16_t, uint64_t> TStationSimulator::ReceivedCounts() const {
    std::lock_guard lk(d_->obsMutex);
    return d_->received;
}

std::vector<TSvcCommand> TStationSimulator::CommandsReceived() const {
    std::lock_guard lk(d_->obsMutex);
    return d_->commands;
}

std::vector<TComCtlRequest> TStationSimulator::ComCtlReceived() const {
    std::lock_guard lk(d_->obsMutex);
    return d_->comCtlOk;
}

TQsvcTunerInfoRecord TStationSimulator::Tuner() const {
    std::lock_guard lk(d_->obsMutex);
    return d_->tuner;
}

}  // namespace qm
