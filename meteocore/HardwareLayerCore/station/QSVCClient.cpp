// The service protocol client: connection upkeep on a 250 ms tick, frame dispatch, commands and the UDP
// receiver, all on the thread "QSVCClient.TClientMessagesDispatcher".
#include "meteocore/HardwareLayerCore/station/QSVCClient.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <asio.hpp>
#include <cstring>
#include <future>
#include <thread>

#include "meteocore/HardwareLayerCore/station/AdcPowerDensity.h"
#include "meteocore/base/ByteStream.h"
#include "meteocore/runtime/Log.h"

namespace qm {

namespace {
// Run calls OnTimer once every 250 ms, and OnTimer passes every fourth tick on to OnSecond, so
// connection upkeep runs once a second.
constexpr int64_t kTickMs = 250;
// For 500 ms after a tuner command the getters report the commanded value instead of the station's
// last report, so a report that predates the command does not show the old setting.
constexpr int64_t kHoldMs = 500;
// Size of the TCP read buffer, and the most bytes handed to one asynchronous write.
constexpr size_t kChunk = 4096;
// Parameters kept at most; a station sends a few dozen.
constexpr size_t kMaxParameters = 1024;
// A connection attempt that has not completed after this many seconds is given up.
constexpr int kConnectGiveUpSeconds = 10;

std::string ComputerUserText() {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    const char* user = getenv("USER");
    return std::string("\\\\") + host + "\\" + (user ? user : "");
}
}  // namespace

// The asio objects, the parsers and the dispatcher-only counters are used on the dispatcher
// thread, to which the public setters post their work; data read from other threads lives under
// the mutexes below.
struct TQSVCClient::Impl {
    TQSVCClient& self;
    TQSVCClientEnv env;
    ITickClock& clock;

    asio::io_context io;
    // The work guard keeps run_for from finding the context out of work between connections.
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    asio::ip::tcp::socket sock{io};
    asio::ip::tcp::resolver resolver{io};
    asio::ip::udp::socket udp{io};
    asio::ip::udp::endpoint udpFrom;
    std::array<uint8_t, 32768> udpBuf{};
    std::array<uint8_t, kChunk> readBuf{};
    // Holds the bytes of the write in flight; it is a member because async_write_some needs them
    // alive until its handler runs.
    std::vector<uint8_t> outChunk;
    // At most one write is in flight at a time; Flush checks this flag.
    bool writing = false;
    uint64_t generation = 0;  // bumps with every socket; older handlers see a stale number
    // The TCP peer's address: UDP frames are accepted only from it, and serial-port requests are
    // sent to it.
    asio::ip::address stationAddress;

    std::thread thread;
    std::atomic<bool> stop{false};

    // Target and login, under cfgMutex.
    std::mutex cfgMutex;
    std::string host;
    uint16_t port = kSvcDefaultTcpPort;
    std::string uid, userName, pwdHash;
    // Compared with the station's reported level every second; a mismatch makes the client log in
    // again.
    std::atomic<uint8_t> wantedLevel{1};
    // All bits are set until SetInformationMask is called; the mask is re-sent after every
    // accepted security level.
    std::atomic<uint16_t> sendMask{0xFFFF};

    // Dispatcher-only counters.
    int reconnectCnt = 0;
    // Counts seconds without a TCP frame while connected; five in a row close the connection.
    int rxTimeoutCnt = 0;
    // connectingSeconds counts seconds in the connecting state, and reconnectCnt counts seconds
    // since the last attempt or disconnect.
    int connectingSeconds = 0;
    uint64_t ticks = 0;
    int64_t nextTickMs = 0;
    uint64_t tlmAtLastSecond = 0;

    // Send appends from any thread and the dispatcher takes from the front, both under writeMutex.
    std::mutex writeMutex;
    std::vector<uint8_t> writeBuf;

    // Held by Dispatch for each frame, so handling of TCP and UDP frames, including tlm and adc,
    // is serialised.
    std::recursive_mutex procMutex;
    TSvcFrameParser tcpParser, udpParser;
    // Telemetry bytes not yet delivered as a whole block.
    std::vector<uint8_t> tlm;
    // The ADC buffer being assembled from chunks; its size is the announced FIFO length.
    std::vector<uint8_t> adc;

    std::mutex tunerMutex;
    TQsvcTunerInfoRecord tuner;
    // Deadlines start at INT64_MIN, so no value is held before the first command.
    int64_t freqHoldUntil = INT64_MIN, afcHoldUntil = INT64_MIN, lnaHoldUntil = INT64_MIN,
            attHoldUntil = INT64_MIN;
    // The last commanded tuner record; each command sends all of it, with the mask naming the
    // field being set.
    TQsvcTunerInfoRecord commanded;

    std::mutex stateMutex;  // power, fans, parameters, station parameters, counters
    TPSUFlagsUniRec psu;
    // Sized to the maximum up front; lineCount and fanCount say how many entries are valid, and a
    // frame's index selects its slot directly.
    std::vector<TVoltCtrlLineRecord> lines = std::vector<TVoltCtrlLineRecord>(kSvcMaxPowerLines);
    size_t lineCount = 0;
    std::vector<TQsvcFanState> fans = std::vector<TQsvcFanState>(kSvcMaxFans);
    size_t fanCount = 0;
    std::vector<TPP2UnifiedParamRecordSCExtended> params;
    TSvcStationParams stationParams;
    TQSVCClientStats stats;

    std::mutex handlerMutex;
    // Handler slots; Call copies a slot under handlerMutex before calling it.
    TNotify onTuner, onFFT, onSecurity, onPsuFlags;
    TTelemetryEvent onTelemetry;
    TPwrLineEvent onPwrLine;
    THwErrorEvent onHwError;
    TRsPortEvent onRsPort;
    TExtensionEvent onExtension;
    TWorkingTimeEvent onWorkingTime;

    // Request identifiers start at the process id times 33 and rise by one per serial-port
    // request.
    std::atomic<uint32_t> reqId{static_cast<uint32_t>(getpid()) * 33u};
    std::atomic<bool> active{false};

    Impl(TQSVCClient& s, TQSVCClientEnv e)
        : self(s), env(std::move(e)), clock(env.Clock ? *env.Clock : DefaultTickClock()) {
        // The frequency reads 403000000 until the first tuner state arrives.
        tuner.Frequency = 403000000;
    }

    // The handler is copied under handlerMutex and called without the lock, so a handler can
    // install handlers; every exception is caught and logged with errorText, so one failing
    // handler does not stop frame dispatch.
    template <typename H, typename... A>
    void Call(H TQSVCClient::Impl::*slot, const char* errorText, A&&... args) {
        H h;
        {
            std::lock_guard lk(handlerMutex);
            h = this->*slot;
        }
        if (!h) return;
        try {
            h(std::forward<A>(args)...);
        } catch (const std::exception& e) {
            QM_REPORT(std::string(errorText) + e.what());
        } catch (...) {
            QM_REPORT(std::string(errorText) + "unknown");
        }
    }

    // ---- dispatcher thread ----
    void Run() {
        pthread_setname_np(pthread_self(), "QSVCClient.Disp");
        nextTickMs = clock.NowMs() + kTickMs;
        while (!stop.load()) {
            try {
                // 20 ms slices let the tick check run about 50 times a second even when no I/O
                // completes.
                io.run_for(std::chrono::milliseconds(20));
            } catch (const std::exception& e) {
                QM_REPORT(std::string("Service client dispatcher error: ") + e.what());
            }
            // A context that returned in the stopped state must be restarted before it runs again.
            if (io.stopped()) io.restart();
            const int64_t now = clock.NowMs();
            // A clock far ahead (a test clock moved on) catches up tick by tick.
            int guardTicks = 0;
            // Each missed 250 ms tick runs once, up to 400 per slice (100 s of clock): a jump of
            // 1000 ms runs OnTimer four times, which includes exactly one OnSecond.
            while (now >= nextTickMs && guardTicks++ < 400 && !stop.load()) {
                nextTickMs += kTickMs;
                OnTimer();
            }
        }
    }

    // Runs in the constructor before the dispatcher starts; it tries each port from UdpPortFirst
    // to UdpPortLast and keeps the first that binds. A first port of 0 skips the loop, and a
    // failed open returns without the report.
    void OpenUdp() {
        for (uint32_t p = env.UdpPortFirst; p <= env.UdpPortLast && p != 0; ++p) {
            asio::error_code ec;
            udp.open(asio::ip::udp::v4(), ec);
            if (ec) return;
            udp.set_option(asio::socket_base::receive_buffer_size(32768), ec);
            udp.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), static_cast<uint16_t>(p)), ec);
            if (!ec) {
                self.udpPort_ = static_cast<uint16_t>(p);
                WorkLog("UDP telemetry receiver started on " + std::to_string(p) + " port");
                ReceiveUdp();
                return;
            }
            udp.close(ec);
        }
        QM_REPORT("Service client: no free UDP port for the receiver");
    }

    // The receive is re-armed after every completion, errors included, except operation_aborted,
    // which closing the socket produces.
    void ReceiveUdp() {
        udp.async_receive_from(asio::buffer(udpBuf), udpFrom, [this](const asio::error_code& ec, size_t n) {
            if (ec == asio::error::operation_aborted) return;
            if (!ec && n > 0) OnUdp(n);
            ReceiveUdp();
        });
    }

    void OnUdp(size_t n) {
        // Only the station we are connected to may speak on this port.
        if (self.status_.load() != ccsConnected || udpFrom.address() != stationAddress) {
            std::lock_guard lk(stateMutex);
            ++stats.UdpForeign;
            return;
        }
        // The UDP path has its own parser, so partial frames from the two transports never mix;
        // UDP frames do not reset the receive timeout, which only TCP frames do.
        udpParser.Feed(std::span(udpBuf.data(), n));
        TSvcFrame f;
        while (udpParser.Next(f)) Dispatch(f, false);
        SyncParserStats();
    }

    // The totals cover both parsers.
    void SyncParserStats() {
        std::lock_guard lk(stateMutex);
        stats.SkippedBytes = tcpParser.SkippedBytes() + udpParser.SkippedBytes();
        stats.BadCrcFrames = tcpParser.BadCrcFrames() + udpParser.BadCrcFrames();
    }

    void OnTimer() {
        ++ticks;
        if (ticks % 4 != 0) return;
        OnSecond();
    }

    void OnSecond() {
        {
            std::lock_guard lk(stateMutex);
            // Telemetry bytes since the previous second: totals of 12000 and then 15000 give 3000.
            stats.TelemetryBytesPerSecond = static_cast<uint32_t>(stats.TelemetryBytes - tlmAtLastSecond);
            tlmAtLastSecond = stats.TelemetryBytes;
        }
        const auto st = self.status_.load();
        // A socket closed under a connected status first turns the status to disconnected, so the
        // checks below see the new state in the same second.
        if (st == ccsConnected && !sock.is_open()) OnDisconnected();
        if (self.status_.load() == ccsConnected && self.level_.load() != wantedLevel.load()) SendLogin();
        ++reconnectCnt;
        // reconnectCnt rises each second and is reset at every attempt, connect and disconnect, so
        // a dropped connection is retried on the fifth second; SetActive(true) presets it to 4 so
        // the retry comes on the next second.
        if (self.status_.load() == ccsDisconnected && reconnectCnt > 4) StartConnect();
        // An attempt still connecting after 10 seconds is dropped; the new generation from
        // CloseSocket makes its late completions ignored.
        if (self.status_.load() == ccsConnecting && ++connectingSeconds > kConnectGiveUpSeconds) {
            CloseSocket();
            self.status_ = ccsDisconnected;
        }
        if (self.status_.load() == ccsConnected) {
            // The fifth consecutive second without a TCP frame closes the connection.
            if (++rxTimeoutCnt > 4) {
                WorkLog("Service client: no frame for 5 s, closing the connection");
                CloseSocket();
                OnDisconnected();
                return;
            }
            // A poll goes out each second while connected.
            self.Send(svcPoll, {});
        }
    }

    void StartConnect() {
        // Resetting first means an empty host is tried again five seconds later.
        reconnectCnt = 0;
        std::string h;
        uint16_t p;
        {
            std::lock_guard lk(cfgMutex);
            h = host;
            p = port;
        }
        if (h.empty()) return;
        // Closing first bumps the generation captured below, so completions of any earlier attempt
        // or read are ignored.
        CloseSocket();
        self.status_ = ccsConnecting;
        connectingSeconds = 0;
        {
            // LED brightness and auto-off time are cleared so they read as absent until the new
            // station reports them.
            std::lock_guard lk(stateMutex);
            stationParams.LedsBright.reset();
            stationParams.ApotoParam.reset();
        }
        const uint64_t gen = generation;
        resolver.async_resolve(
            h, std::to_string(p),
            [this, gen](const asio::error_code& ec, asio::ip::tcp::resolver::results_type res) {
                if (gen != generation) return;
                if (ec) {
                    self.status_ = ccsDisconnected;
                    return;
                }
                asio::async_connect(sock, res, [this, gen](const asio::error_code& ec2, const auto&) {
                    if (gen != generation) return;
                    if (ec2) {
                        CloseSocket();
                        self.status_ = ccsDisconnected;
                        return;
                    }
                    OnConnected();
                });
            });
    }

    void OnConnected() {
        asio::error_code ec;
        // Option errors are ignored; the connection then works with the socket's default settings.
        sock.set_option(asio::ip::tcp::no_delay(true), ec);
        sock.set_option(asio::socket_base::send_buffer_size(512 * 1024), ec);
        sock.set_option(asio::socket_base::receive_buffer_size(512 * 1024), ec);
        // The peer address filters UDP frames and addresses serial-port requests; the local port
        // is the fallback login password and travels in those requests.
        stationAddress = sock.remote_endpoint(ec).address();
        self.localTcpPort_ = sock.local_endpoint(ec).port();
        {
            std::lock_guard lk(writeMutex);
            // Bytes queued for an earlier connection are discarded.
            writeBuf.clear();
        }
        writing = false;
        tcpParser.Clear();
        rxTimeoutCnt = 0;
        reconnectCnt = 0;
        // The level falls back to 1 until the station reports one.
        self.level_ = 1;
        {
            std::lock_guard lk(stateMutex);
            ++stats.Connects;
        }
        // The status is set to connected before SendLogin, because Send drops frames in any other
        // state.
        self.status_ = ccsConnected;
        SendLogin();
        Read();
    }

    void Read() {
        const uint64_t gen = generation;
        sock.async_read_some(asio::buffer(readBuf), [this, gen](const asio::error_code& ec, size_t n) {
            if (gen != generation) return;
            if (ec) {
                // A socket error is not the operator's concern: the connection is closed and reopened.
                CloseSocket();
                OnDisconnected();
                return;
            }
            tcpParser.Feed(std::span(readBuf.data(), n));
            TSvcFrame f;
            // Every complete frame resets the receive timeout.
            while (tcpParser.Next(f)) {
                rxTimeoutCnt = 0;
                Dispatch(f, true);
            }
            SyncParserStats();
            // The read is re-armed only if the generation is unchanged, since handling a frame can
            // close the socket.
            if (gen == generation) Read();
        });
    }

    // The generation is bumped first, so every outstanding resolve, connect, read and write
    // handler sees a stale number and returns; clearing writing lets the next connection flush.
    void CloseSocket() {
        ++generation;
        asio::error_code ec;
        resolver.cancel();
        if (sock.is_open()) {
            sock.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
            sock.close(ec);
        }
        writing = false;
    }

    void OnDisconnected() {
        // The exchange makes "disconnected" logged once per drop, even though several paths call
        // this.
        const bool was = self.status_.exchange(ccsDisconnected) != ccsDisconnected;
        reconnectCnt = 0;
        self.level_ = 1;
        {
            std::lock_guard lk(stateMutex);
            // Line and fan values stay in place but their counts fall to 0, so GetPowerLine and
            // GetFan give none and PSU flags read zero until the station reports again.
            psu = {};
            fanCount = 0;
            lineCount = 0;
        }
        if (was) WorkLog("Service client: disconnected");
    }

    void Flush() {
        // Nothing is sent while a write is in flight or the client is not connected; queued bytes
        // wait.
        if (writing || !sock.is_open() || self.status_.load() != ccsConnected) return;
        {
            std::lock_guard lk(writeMutex);
            if (writeBuf.empty()) return;
            // Worked: with 10000 bytes queued and a socket that accepts whole chunks, writes of
            // 4096, 4096 and 1808 bytes go out, each erasing what it wrote before Flush runs
            // again.
            const size_t n = std::min(writeBuf.size(), kChunk);
            outChunk.assign(writeBuf.begin(), writeBuf.begin() + static_cast<std::ptrdiff_t>(n));
        }
        writing = true;
        const uint64_t gen = generation;
        sock.async_write_some(asio::buffer(outChunk), [this, gen](const asio::error_code& ec, size_t n) {
            if (gen != generation) return;
            writing = false;
            if (ec) {
                CloseSocket();
                OnDisconnected();
                return;
            }
            {
                // Only what the socket accepted is consumed.
                std::lock_guard lk(writeMutex);
                writeBuf.erase(writeBuf.begin(),
                               writeBuf.begin() + static_cast<std::ptrdiff_t>(std::min(n, writeBuf.size())));
            }
            Flush();
        });
    }

    // Name and hash are read under cfgMutex; an empty hash, or one starting with NUL, sends the
    // local TCP port number as text, and the level carries kSvcLevelAdminBit when the effective
    // user is root.
    void SendLogin() {
        TSvcLoginRequest r;
        std::string hash;
        {
            std::lock_guard lk(cfgMutex);
            r.UserName = userName;
            hash = pwdHash;
        }
        r.ComputerUser = ComputerUserText();
        r.PasswordHash = (hash.empty() || hash[0] == '\0') ? std::to_string(self.localTcpPort_.load()) : hash;
        r.Level = static_cast<uint8_t>(wantedLevel.load() | (geteuid() == 0 ? kSvcLevelAdminBit : 0));
        self.Send(svcLogin, EncodeLoginRequest(r));
    }

    // ---- frames ----
    void Dispatch(const TSvcFrame& f, bool tcp) {
        // Frames are counted before handling; a FormatError counts as malformed and is logged,
        // other exceptions are reported, and neither stops the caller's loop over frames.
        std::lock_guard lk(procMutex);
        {
            std::lock_guard sl(stateMutex);
            ++stats.Frames;
            if (!tcp) ++stats.UdpFrames;
        }
        try {
            Handle(f);
        } catch (const FormatError& e) {
            std::lock_guard sl(stateMutex);
            ++stats.Malformed;
            WorkLog(std::string("Service client: message ") + std::to_string(f.type) +
                    " refused: " + e.what());
        } catch (const std::exception& e) {
            QM_REPORT(std::string("Service client: message ") + std::to_string(f.type) + ": " + e.what());
        }
    }

    void Handle(const TSvcFrame& f) {
        const std::span<const uint8_t> d = f.data;
        switch (f.type) {
            case svcSecurityLevel: {
                // A level frame must be exactly one byte no greater than kSvcLevelMax; anything
                // else is ignored.
                if (d.size() != 1) return;
                if (d[0] > kSvcLevelMax) return;
                self.level_ = d[0];
                // Each accepted level re-sends the information mask and the UDP port, notifies,
                // and raises the counter that the source's power upkeep watches.
                self.Send(svcInfoMask, EncodeU16(sendMask.load()));
                self.Send(svcUdpPort, EncodeU16(self.udpPort_.load()));
                Call(&Impl::onSecurity, "Security level change event error: ");
                ++self.authCounter_;
                return;
            }
            case svcReceiveMask: {
                const auto r = DecodeReceiveMask(d);
                // connUid_ goes into serial-port requests and into their authentication code.
                self.recvMask_ = r.FReceiveMask;
                self.connUid_ = r.FConnectionUID;
                return;
            }
            case svcFanState: {
                const auto r = DecodeFanState(d);
                std::lock_guard lk(stateMutex);
                // The station's index picks the slot, and the count grows to the highest index
                // seen plus one: frames for 0 and 2 give 3.
                fans[r.index] = r;
                fanCount = std::max(fanCount, size_t{r.index} + 1);
                return;
            }
            case svcPowerLine:
                TakeLine(DecodeVoltLine(d));
                return;
            case svcPowerLines: {
                // Only whole records are taken: two records plus 3 extra bytes store both records,
                // then the throw makes Dispatch count the frame as malformed.
                const size_t whole = d.size() / kVoltLineLen * kVoltLineLen;
                for (const auto& l : DecodeVoltLines(d.first(whole))) TakeLine(l);
                if (whole != d.size())
                    throw FormatError("power lines", whole, "record", "partial record ignored");
                return;
            }
            case svcParameter: {
                auto r = DecodeParamRecord(d);
                std::lock_guard lk(stateMutex);
                // A parameter is keyed by owner and identifier: a repeat replaces the stored one,
                // and a new one is appended while fewer than kMaxParameters are kept and dropped
                // after that.
                auto it = std::find_if(params.begin(), params.end(), [&](const auto& p) {
                    return p.OwnerIndex == r.OwnerIndex && p.ParamID == r.ParamID;
                });
                if (it != params.end())
                    *it = std::move(r);
                else if (params.size() < kMaxParameters)
                    params.push_back(std::move(r));
                return;
            }
            case svcTunerState: {
                const auto r = DecodeTunerInfo(d);
                {
                    std::lock_guard lk(tunerMutex);
                    // The whole record is replaced; the tuner getters use it once any hold has
                    // expired.
                    tuner = r;
                }
                Call(&Impl::onTuner, "On user record event error: ");
                return;
            }
            case svcHwError: {
                const auto r = DecodeHwError(d);
                Call(&Impl::onHwError, "On HWE message processing error: ", r.Code, r.Text);
                return;
            }
            case svcTelemetry: {
                {
                    std::lock_guard lk(stateMutex);
                    stats.TelemetryBytes += d.size();
                }
                // Never more than the buffer: a burst beyond it loses its oldest bytes.
                tlm.insert(tlm.end(), d.begin(), d.end());
                if (tlm.size() > kSvcTelemetryBuffer)
                    tlm.erase(tlm.begin(), tlm.end() - static_cast<std::ptrdiff_t>(kSvcTelemetryBuffer));
                // Whole blocks go to the handler in order; two and a half blocks' worth delivers
                // two blocks and keeps the half for the next frame.
                size_t off = 0;
                while (tlm.size() - off >= kSvcTelemetryBlock) {
                    Call(&Impl::onTelemetry, "Processing telemetry event error: ", tlm.data() + off,
                         kSvcTelemetryBlock);
                    off += kSvcTelemetryBlock;
                }
                tlm.erase(tlm.begin(), tlm.begin() + static_cast<std::ptrdiff_t>(off));
                return;
            }
            case svcSpectrum: {
                // A spectrum computed by the station replaces fft_ directly, the same slot that
                // TakeAdcChunk fills.
                auto r = DecodeSpectrum(d);
                {
                    std::lock_guard lk(self.fftMutex_);
                    self.fft_ = std::move(r);
                }
                Call(&Impl::onFFT, "On FFT new data processing error: ");
                return;
            }
            case svcPsuFlags: {
                const auto r = DecodePsuFlags(d);
                {
                    std::lock_guard lk(stateMutex);
                    psu = r;
                }
                Call(&Impl::onPsuFlags, "On psu flags changed event: ");
                return;
            }
            case svcExtensionData: {
                const auto r = DecodeExtensionData(d);
                try {
                    Call(&Impl::onExtension, "STC Extension data transfer error: ", r);
                } catch (...) {
                }
                return;
            }
            case svcAdcChunk:
                TakeAdcChunk(DecodeAdcChunk(d));
                return;
            case svcStationParams: {
                const auto r = DecodeStationParams(d);
                {
                    std::lock_guard lk(stateMutex);
                    // Only fields present in the frame overwrite, so a frame with one field keeps
                    // the others; the working time is only forwarded.
                    if (r.LedsBright) stationParams.LedsBright = r.LedsBright;
                    if (r.ApotoParam) stationParams.ApotoParam = r.ApotoParam;
                    if (r.AfcLockTimeParam) stationParams.AfcLockTimeParam = r.AfcLockTimeParam;
                    if (r.AfcLockedParam) stationParams.AfcLockedParam = r.AfcLockedParam;
                }
                if (r.WorkingTime) Call(&Impl::onWorkingTime, "On user record event error: ", *r.WorkingTime);
                return;
            }
            case svcRsPortData: {
                const auto r = DecodeRsPortData(d);
                // The function name is empty on this path.
                Call(&Impl::onRsPort, "On user record event error: ", int32_t{r.Port}, std::string(),
                     r.data.data(), r.data.size());
                return;
            }
            default:
                return;
        }
    }

    void TakeLine(const TVoltCtrlLineRecord& r) {
        // Worked: Nominal 12 with Value 0, or any negative value, is dropped; Nominal 0 with Value
        // 0 is kept as a line; any positive value is kept.
        if (!(r.Value > 0 || (r.Value == 0 && r.Nominal == 0))) return;
        {
            std::lock_guard lk(stateMutex);
            lines[r.index] = r;
            lineCount = std::max(lineCount, size_t{r.index} + 1);
        }
        Call(&Impl::onPwrLine, "On user record event error: ", int32_t{r.index});
    }

    void TakeAdcChunk(const TPP2_FDAC_DATA& r) {
        // A change of FIFO length reallocates the buffer zero-filled; each chunk is copied at its
        // offset.
        if (adc.size() != r.fifo_len) adc.assign(r.fifo_len, 0);
        std::copy(r.fdata.begin(), r.fdata.end(), adc.begin() + r.data_offset);
        // Worked: fifo_len 8192 sent as 4096 bytes at offset 0 and 4096 at offset 4096: only the
        // second chunk ends the buffer and, with receiveFFT_ set, computes the spectrum; a nullopt
        // result keeps the previous spectrum and raises no event.
        if (r.data_offset + r.fdata.size() != r.fifo_len || !self.receiveFFT_.load()) return;
        try {
            auto s = SpectrumFromAdc(adc, r.fadc_clock_freq, r.tuner_mf_centerfreq, r.tuner_mf_bandwidth);
            if (!s) return;
            {
                std::lock_guard lk(self.fftMutex_);
                self.fft_ = std::move(*s);
            }
        } catch (const std::exception& e) {
            QM_REPORT(std::string("Error in client fft performing: ") + e.what());
            return;
        }
        Call(&Impl::onFFT, "On FFT new data processing error: ");
    }
};

// OpenUdp runs before the dispatcher starts, so udpPort_ is known from the start; a port below
// kSvcLowestTcpPort is replaced by the default.
TQSVCClient::TQSVCClient(std::string Host, uint16_t port, TQSVCClientEnv env)
    : d_(std::make_unique<Impl>(*this, std::move(env))) {
    d_->host = std::move(Host);
    d_->port = port < kSvcLowestTcpPort ? kSvcDefaultTcpPort : port;
    d_->OpenUdp();
    d_->thread = std::thread([this] { d_->Run(); });
}

// Sockets are closed on the dispatcher, waiting up to 2 s for that, before the loop is stopped and
// the thread joined.
TQSVCClient::~TQSVCClient() {
    std::promise<void> closed;
    asio::post(d_->io, [this, &closed] {
        d_->CloseSocket();
        asio::error_code ec;
        d_->udp.close(ec);
        closed.set_value();
    });
    closed.get_future().wait_for(std::chrono::seconds(2));
    d_->stop = true;
    d_->io.stop();
    if (d_->thread.joinable()) d_->thread.join();
}

// true only primes reconnectCnt when disconnected with no socket, so a connection starts on the
// next second; false closes the connection at once.
void TQSVCClient::SetActive(bool Value) {
    d_->active = Value;
    asio::post(d_->io, [this, Value] {
        if (Value) {
            if (!d_->sock.is_open() && status_.load() == ccsDisconnected) d_->reconnectCnt = 4;
        } else {
            d_->CloseSocket();
            d_->OnDisconnected();
        }
    });
}

bool TQSVCClient::GetActive() const {
    return status_.load() == ccsConnected;
}

// Changing the address drops the current connection; a reconnect follows after five seconds unless
// SetActive(true) primes an earlier one.
void TQSVCClient::SetAddress(const std::string& host) {
    {
        std::lock_guard lk(d_->cfgMutex);
        d_->host = host;
    }
    asio::post(d_->io, [this] {
        d_->CloseSocket();
        d_->OnDisconnected();
    });
}

void TQSVCClient::SetPort(uint16_t port) {
    {
        std::lock_guard lk(d_->cfgMutex);
        // A port below kSvcLowestTcpPort becomes the default, as in the constructor.
        d_->port = port < kSvcLowestTcpPort ? kSvcDefaultTcpPort : port;
    }
    asio::post(d_->io, [this] {
        d_->CloseSocket();
        d_->OnDisconnected();
    });
}

std::string TQSVCClient::GetAddress() const {
    std::lock_guard lk(d_->cfgMutex);
    return d_->host;
}

uint16_t TQSVCClient::GetPort() const {
    std::lock_guard lk(d_->cfgMutex);
    return d_->port;
}

void TQSVCClient::SetUid(const std::string& uid) {
    std::lock_guard lk(d_->cfgMutex);
    d_->uid = uid;
}

void TQSVCClient::SetUserName(const std::string& name) {
    std::lock_guard lk(d_->cfgMutex);
    d_->userName = name;
}

void TQSVCClient::SetUserPwdHashLvl1(const std::string& hash) {
    std::lock_guard lk(d_->cfgMutex);
    d_->pwdHash = hash;
}

void TQSVCClient::SetSecurityLevel(uint8_t level) {
    d_->wantedLevel = level;
    // A connected client logs in again at once with the new level.
    asio::post(d_->io, [this] {
        if (status_.load() == ccsConnected) d_->SendLogin();
    });
}

void TQSVCClient::Send(uint16_t type, std::span<const uint8_t> payload) {
    // Callable from any thread: frames are dropped while not connected, and a whole frame is
    // dropped, never split, when it would take the queue past 512 KiB.
    if (status_.load() != ccsConnected) return;
    const auto frame = EncodeSvcFrame(type, payload);
    {
        std::lock_guard lk(d_->writeMutex);
        // A station that stopped reading must not make the buffer grow without end.
        if (d_->writeBuf.size() + frame.size() > 512 * 1024) return;
        d_->writeBuf.insert(d_->writeBuf.end(), frame.begin(), frame.end());
    }
    // The flush is posted so that the socket is touched only on the dispatcher.
    asio::post(d_->io, [this] { d_->Flush(); });
}

// ---- receiver ----

void TQSVCClient::SendTunerCommand(uint8_t mask, const TQsvcTunerInfoRecord& values) {
    TQsvcTunerInfoRecord r = values;
    r.structsize = kTunerInfoLen;
    // Sets the record size and the mask this command carries.
    r.SetMask = mask;
    Send(svcTunerCommand, EncodeTunerInfo(r));
}

void TQSVCClient::SetTunerFreq(uint32_t Hz) {
    TQsvcTunerInfoRecord r;
    {
        std::lock_guard lk(d_->tunerMutex);
        d_->commanded.Frequency = Hz;
        // Worked: a frequency set at 1000 ms reads back as the commanded value through 1499 ms,
        // and as the station's report from 1500 ms.
        d_->freqHoldUntil = d_->clock.NowMs() + kHoldMs;
        r = d_->commanded;
    }
    SendTunerCommand(kTunerSetFrequency, r);
}

void TQSVCClient::SetTunerAFC(TrsTunerAutomatedFlag f) {
    TQsvcTunerInfoRecord r;
    {
        std::lock_guard lk(d_->tunerMutex);
        uint8_t en = 0, au = 0;
        TunerFlagToPair(f, en, au);
        // The AFC has no automatic mode: only the enabled flag travels.
        d_->commanded.isAFCEn = en;
        d_->afcHoldUntil = d_->clock.NowMs() + kHoldMs;
        r = d_->commanded;
    }
    SendTunerCommand(kTunerSetAFC, r);
}

void TQSVCClient::SetTunerLNA(TrsTunerAutomatedFlag f) {
    TQsvcTunerInfoRecord r;
    {
        std::lock_guard lk(d_->tunerMutex);
        TunerFlagToPair(f, d_->commanded.isLNAEn, d_->commanded.isLNAAuto);
        d_->lnaHoldUntil = d_->clock.NowMs() + kHoldMs;
        r = d_->commanded;
    }
    SendTunerCommand(kTunerSetLNA, r);
}

void TQSVCClient::SetTunerATT(TrsTunerAutomatedFlag f) {
    TQsvcTunerInfoRecord r;
    {
        std::lock_guard lk(d_->tunerMutex);
        TunerFlagToPair(f, d_->commanded.isAttEn, d_->commanded.isAttAuto);
        d_->attHoldUntil = d_->clock.NowMs() + kHoldMs;
        r = d_->commanded;
    }
    SendTunerCommand(kTunerSetAtt, r);
}

uint32_t TQSVCClient::GetTunerFreq() {
    std::lock_guard lk(d_->tunerMutex);
    return d_->clock.NowMs() < d_->freqHoldUntil ? d_->commanded.Frequency : d_->tuner.Frequency;
}

TrsTunerAutomatedFlag TQSVCClient::GetTunerAFC() {
    std::lock_guard lk(d_->tunerMutex);
    const bool held = d_->clock.NowMs() < d_->afcHoldUntil;
    // The automatic flag is always reported as false.
    return TunerPairToFlag(held ? d_->commanded.isAFCEn : d_->tuner.isAFCEn, false);
}

TrsTunerAutomatedFlag TQSVCClient::GetTunerLNA() {
    std::lock_guard lk(d_->tunerMutex);
    const auto& s = d_->clock.NowMs() < d_->lnaHoldUntil ? d_->commanded : d_->tuner;
    return TunerPairToFlag(s.isLNAEn, s.isLNAAuto);
}

TrsTunerAutomatedFlag TQSVCClient::GetTunerATT() {
    std::lock_guard lk(d_->tunerMutex);
    const auto& s = d_->clock.NowMs() < d_->attHoldUntil ? d_->commanded : d_->tuner;
    return TunerPairToFlag(s.isAttEn, s.isAttAuto);
}

float TQSVCClient::GetTunerRSSIDbm() {
    std::lock_guard lk(d_->tunerMutex);
    return d_->tuner.RSSIDbm;
}

TQsvcTunerInfoRecord TQSVCClient::GetTunerState() {
    std::lock_guard lk(d_->tunerMutex);
    return d_->tuner;
}

void TQSVCClient::SetAFCDBLevel(float dB) {
    Send(svcAfcDbLevel, EncodeF32(dB));
}

void TQSVCClient::SetTunerOnChangedState(TNotify handler) {
    std::lock_guard lk(d_->handlerMutex);
    d_->onTuner = std::move(handler);
}

// ---- power ----

namespace {
std::vector<uint8_t> CommandPayload(const char* name, std::span<const uint8_t> args) {
    return EncodeCommand(TSvcCommand{name, std::vector<uint8_t>(args.begin(), args.end())});
}
}  // namespace

// The Rewrite argument is ignored by all three power commands.
void TQSVCClient::NVZ_PowerOn(bool /*Rewrite*/) {
    Send(svcCommand, CommandPayload("PowerOn", {}));
}

void TQSVCClient::NVZ_PowerSetAutoOffFlag(bool flag, bool /*Rewrite*/) {
    Send(svcCommand, CommandPayload("PowerAutoOffFlag", EncodeU8(flag ? 1 : 0)));
}

void TQSVCClient::NVZ_PowerSetCanShutdownFlag(bool flag, bool /*Rewrite*/) {
    Send(svcCommand, CommandPayload("PowerSetCanShutdown", EncodeU8(flag ? 1 : 0)));
}

TPSUFlagsUniRec TQSVCClient::GetPSUFlags() {
    // Flags read as zero while not connected.
    if (status_.load() != ccsConnected) return {};
    std::lock_guard lk(d_->stateMutex);
    return d_->psu;
}

std::optional<TVoltCtrlLineRecord> TQSVCClient::GetPowerLine(size_t index) {
    std::lock_guard lk(d_->stateMutex);
    // Gives none for an index at or beyond the count, as happens after a disconnect.
    if (index >= d_->lineCount) return std::nullopt;
    return d_->lines[index];
}

size_t TQSVCClient::GetPowerLineCount() {
    std::lock_guard lk(d_->stateMutex);
    return d_->lineCount;
}

std::optional<TQsvcFanState> TQSVCClient::GetFan(size_t index) {
    std::lock_guard lk(d_->stateMutex);
    if (index >= d_->fanCount) return std::nullopt;
    return d_->fans[index];
}

size_t TQSVCClient::GetFanCount() {
    std::lock_guard lk(d_->stateMutex);
    return d_->fanCount;
}

void TQSVCClient::SetOnPwrLineRcv(TPwrLineEvent handler) {
    std::lock_guard lk(d_->handlerMutex);
    d_->onPwrLine = std::move(handler);
}

void TQSVCClient::SetOnPsuFlagsChanged(TNotify handler) {
    std::lock_guard lk(d_->handlerMutex);
    d_->onPsuFlags = std::move(handler);
}

// ---- station parameters ----

void TQSVCClient::SetAFCLT(uint32_t ms) {
    Send(svcCommand, CommandPayload("AFCLT", EncodeU32(ms)));
}
void TQSVCClient::SetAPOTO(uint32_t value) {
    Send(svcCommand, CommandPayload("APOTO", EncodeU32(value)));
}
void TQSVCClient::SetLedBright(uint32_t value) {
    Send(svcCommand, CommandPayload("LedBright", EncodeU32(value)));
}

// Each station parameter is none until the station reports it.
std::optional<uint32_t> TQSVCClient::LedsBright() {
    std::lock_guard lk(d_->stateMutex);
    return d_->stationParams.LedsBright;
}
std::optional<uint32_t> TQSVCClient::ApotoParam() {
    std::lock_guard lk(d_->stateMutex);
    return d_->stationParams.ApotoParam;
}
std::optional<uint32_t> TQSVCClient::AfcLockTimeParam() {
    std::lock_guard lk(d_->stateMutex);
    return d_->stationParams.AfcLockTimeParam;
}
std::optional<uint8_t> TQSVCClient::AfcLockedParam() {
    std::lock_guard lk(d_->stateMutex);
    return d_->stationParams.AfcLockedParam;
}

std::vector<TPP2UnifiedParamRecordSCExtended> TQSVCClient::GetParameters() {
    std::lock_guard lk(d_->stateMutex);
    return d_->params;
}

void TQSVCClient::SetOnWorkingTime(TWorkingTimeEvent handler) {
    std::lock_guard lk(d_->handlerMutex);
    d_->onWorkingTime = std::move(handler);
}

// ---- streams ----

void TQSVCClient::SetOnTelemetryReceive(TTelemetryEvent handler) {
    std::lock_guard lk(d_->handlerMutex);
    d_->onTelemetry = std::move(handler);
}

void TQSVCClient::TelemetryReceived() {
    // Acknowledges telemetry to the station; the acknowledgement is dropped when not connected.
    Send(svcTelemetryAck, {});
}

void TQSVCClient::SetOnFFTReceive(TNotify handler) {
    std::lock_guard lk(d_->handlerMutex);
    d_->onFFT = std::move(handler);
}

void TQSVCClient::SetOnHardwareErrorMessage(THwErrorEvent handler) {
    std::lock_guard lk(d_->handlerMutex);
    d_->onHwError = std::move(handler);
}

void TQSVCClient::SetOnChangedSecurityEvent(TNotify handler) {
    std::lock_guard lk(d_->handlerMutex);
    d_->onSecurity = std::move(handler);
}

void TQSVCClient::SetOnRsPortDataReceive(TRsPortEvent handler) {
    std::lock_guard lk(d_->handlerMutex);
    d_->onRsPort = std::move(handler);
}

void TQSVCClient::SetOnExtensionData(TExtensionEvent handler) {
    std::lock_guard lk(d_->handlerMutex);
    d_->onExtension = std::move(handler);
}

void TQSVCClient::SetInformationMask(uint16_t mask) {
    // The mask is stored first, so it also goes out after each security level even if this send is
    // dropped while disconnected.
    d_->sendMask = mask;
    Send(svcInfoMask, EncodeU16(mask));
}

// ---- serial ports ----

bool TQSVCClient::SendComCtl(uint16_t cmd, uint16_t comID, std::span<const uint8_t> data) {
    // Returns false when the data exceeds kComCtlMaxData, the client is not connected, no UDP port
    // is bound, or there is no key provider or no key for the identifier; true only means the
    // request was queued on the dispatcher.
    if (data.size() > kComCtlMaxData) return false;
    if (status_.load() != ccsConnected || udpPort_.load() == 0 || !d_->env.PairingKey) return false;
    std::string uid, host;
    {
        std::lock_guard lk(d_->cfgMutex);
        uid = d_->uid;
    }
    const auto key = d_->env.PairingKey(uid);
    if (!key) return false;
    TComCtlRequest r;
    r.req_id = d_->reqId++;
    r.cmd = cmd;
    r.com_id = comID;
    r.tcpportnum = localTcpPort_.load();
    r.tcpconnuid = connUid_.load();
    r.retport = udpPort_.load();
    // The authentication code covers the connection identifier, the pairing key and the data.
    r.wrauth_crc = WriteAuthCode(r.tcpconnuid, *key, data);
    r.data.assign(data.begin(), data.end());
    auto bytes = std::make_shared<std::vector<uint8_t>>(EncodeComCtlRequest(r));
    asio::post(d_->io, [this, bytes] {
        // Without a known peer address nothing is sent.
        if (d_->stationAddress.is_unspecified()) return;
        const asio::ip::udp::endpoint to(d_->stationAddress, d_->env.ComCtlPort);
        asio::error_code ec;
        // Sent twice, 1 ms apart: the request travels without acknowledgement.
        d_->udp.send_to(asio::buffer(*bytes), to, 0, ec);
        // The 1 ms pause blocks the dispatcher thread.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        d_->udp.send_to(asio::buffer(*bytes), to, 0, ec);
    });
    return true;
}

bool TQSVCClient::Sirtalv2_RSPort_Configure(uint16_t comID, uint32_t BaudRate, uint8_t parity,
                                            uint8_t stopbits, uint8_t databits) {
    // EncodeComConfig takes data bits, stop bits and parity, the reverse of this method's order
    // for its last three arguments.
    return SendComCtl(kComCtlCmdConfigure, comID, EncodeComConfig(BaudRate, databits, stopbits, parity));
}

bool TQSVCClient::Sirtalv2_RSPort_WriteData(uint16_t comID, const uint8_t* Data, size_t Dlen) {
    return SendComCtl(kComCtlCmdData, comID, std::span(Data, Dlen));
}

// Returns a copy taken under stateMutex.
TQSVCClientStats TQSVCClient::GetStats() {
    std::lock_guard lk(d_->stateMutex);
    return d_->stats;
}

}  // namespace qm
