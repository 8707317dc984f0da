// Virtual stations answering discovery, pairing and authenticated commands on real sockets.
#include "meteocore/HardwareLayerCore/discovery/DiscoveryResponder.h"

#include <chrono>
#include <random>

#include <fmt/format.h>

namespace qm {
namespace {

// Each byte keeps only the low 8 bits of one draw. The device is per thread, so threads serving in
// parallel never share one.
template <size_t N>
std::array<uint8_t, N> RandomBytes() {
    static thread_local std::random_device rd;
    std::array<uint8_t, N> out{};
    for (auto& b : out) b = static_cast<uint8_t>(rd());
    return out;
}

// The monotonic clock, so the announced uptime does not jump when the wall clock is set.
int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Appends x little-endian: 0x3A11 becomes 11 3A 00 00.
void PutU32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

}  // namespace

// Uptime counts from construction, not from Start.
TDiscoveryResponder::TDiscoveryResponder(TDiscoveryResponderSettings settings, TLogFunc log)
    : settings_(settings), log_(std::move(log)), startMs_(SteadyMs()) {}

// Start builds senders_ in this same order, so the returned index also picks the station's sending
// endpoint.
size_t TDiscoveryResponder::AddStation(TVirtualStation s) {
    std::lock_guard l(m_);
    stations_.push_back(std::move(s));
    return stations_.size() - 1;
}

// The listener takes broadcasts and shares its port. Each station gets a sender bound to its own
// address on a free port, so its answers leave from that address. If any bind fails, the result is
// false and the senders opened so far are kept.
bool TDiscoveryResponder::Start() {
    if (!listen_.Open(settings_.ListenAddress, settings_.Port, true, true)) return false;
    std::lock_guard l(m_);
    senders_.clear();
    for (const auto& s : stations_) {
        auto e = std::make_unique<TUdpEndpoint>();
        if (!e->Open(s.Address, 0, false)) return false;
        senders_.push_back(std::move(e));
    }
    return true;
}

// The old spoofer is always dropped first. Null turns the switch off, and a failed bind on `from`
// also leaves it off.
void TDiscoveryResponder::SetSpoofFrom(std::optional<TIPv4> from) {
    std::lock_guard l(m_);
    spoofer_.reset();
    if (!from) return;
    auto e = std::make_unique<TUdpEndpoint>();
    if (e->Open(*from, 0, false)) spoofer_ = std::move(e);
}

// at() throws std::out_of_range for an unknown index. The copy is taken under the lock.
TVirtualStation TDiscoveryResponder::Station(size_t index) const {
    std::lock_guard l(m_);
    return stations_.at(index);
}

// The +1 keeps the uptime at 1 or more even at construction; 250 ms later it reads 251.
uint64_t TDiscoveryResponder::UpTimeMs() const {
    return static_cast<uint64_t>(SteadyMs() - startMs_ + 1);
}

TDiscoveryAnswerBuilder TDiscoveryResponder::BaseAnswer(const TVirtualStation& s, uint64_t upTime) {
    TDiscoveryAnswerBuilder b(s.InternalName, s.Address, s.Mask);
    b.Add("DevUID", aitBytes, s.Uid)
        .AddText("DevType", s.DevType)
        .Add("EthMAC", aitBytes, s.Mac)
        .AddText("DeviceName", s.OperatorName)
        .AddText("DeviceMFGD", s.MfgDate)
        .AddText("DevSerial", s.Serial)
        .AddText("BuildVer", s.BuildVer)
        .AddU64("UpTime", upTime)
        .AddText("ISBOOTLOADER", s.Bootloader ? "YES" : "NO")
        .AddU16("FWUpdPort", s.FWUpdPort)
        .AddU16("QMPort", s.QMPort);
    // SAKey appears only once a pairing key exists, and CPCRC only after a serial-port key was
    // issued, so the announcement shows the pairing state.
    if (s.PairingKey) b.AddU32("SAKey", SaKeyCheckValue(*s.PairingKey));
    if (s.CpKey) b.AddU16("CPCRC", CpKeyCheckValue(*s.CpKey));
    return b;
}

// Runs with m_ held by Serve, which guards stations_ and spoofer_. Send results are ignored, and
// the forged copy takes the current uptime.
void TDiscoveryResponder::SendAnswer(size_t index, TIPv4 to, uint16_t port,
                                     const std::vector<uint8_t>& answer) {
    senders_[index]->SendTo(to, port, answer);
    if (spoofer_) {
        // The forged answer claims the station's address but comes from elsewhere.
        TVirtualStation forged = stations_[index];
        forged.OperatorName = "SPOOFED";
        forged.QMPort = static_cast<uint16_t>(forged.QMPort + 1);
        spoofer_->SendTo(to, port, BaseAnswer(forged, UpTimeMs()).Build());
        if (log_) log_(fmt::format("spoofed answer for {} sent", IPv4ToString(forged.Address)));
    }
}

std::vector<uint8_t> TDiscoveryResponder::Command(TVirtualStation& s, uint32_t commandId,
                                                  std::span<const uint8_t> params, uint8_t& ret) {
    // Starts as failure. A command sets 0 only when it accepts its parameters; unknown commands
    // and invalid short parameters return no bytes with 1.
    ret = 1;
    switch (commandId) {
        case kSaCmdIssueCpKey:
            if (!ShortCommandParamsValid(params)) return {};
            // The new key goes back in the answer, and later announcements carry its CPCRC.
            s.CpKey = RandomBytes<16>();
            ret = 0;
            return {s.CpKey->begin(), s.CpKey->end()};
        case kSaCmdGetNetworkParams:
            if (!ShortCommandParamsValid(params)) return {};
            ret = 0;
            return EncodeNetworkParamsAnswer(kNetParamsReadSignature, s.Net, 0);
        case kSaCmdSetNetworkParams: {
            // This command always reports 0 and puts its outcome in the answer's write result: 1
            // applied, 2 block refused. Only static settings, type and fallback are copied; the
            // last DHCP values stay.
            ret = 0;
            const auto p = NetworkParamsFromBlock(params);
            if (!p) return EncodeNetworkParamsAnswer(kNetParamsWriteSignature, s.Net, 2);
            s.Net.StaticIP = p->StaticIP;
            s.Net.StaticMask = p->StaticMask;
            s.Net.StaticGW = p->StaticGW;
            s.Net.StaticDNS = p->StaticDNS;
            s.Net.nwType = p->nwType;
            s.Net.DHCPFT = p->DHCPFT;
            return EncodeNetworkParamsAnswer(kNetParamsWriteSignature, s.Net, 1);
        }
        case kSaCmdGoToBootloader:
            if (!ShortCommandParamsValid(params)) return {};
            s.Bootloader = true;
            ret = 0;
            return {};
        default:
            return {};
    }
}

void TDiscoveryResponder::Serve(const TUdpDatagram& d) {
    const auto r = DecodeDiscoveryRequest(d.Data);
    if (!r) {
        if (log_)
            log_(fmt::format("discovery: {} foreign bytes from {}", d.Data.size(), IPv4ToString(d.From)));
        return;
    }
    // Counted for every decodable request, even one that no station answers.
    served_.fetch_add(1);
    const uint16_t port = RequestAnswerPort(*r);
    // Port and uptime are taken before the lock, so every answer to this request carries the same
    // uptime.
    const uint64_t up = UpTimeMs();
    std::lock_guard l(m_);
    if (log_)
        log_(fmt::format("discovery: code {:08X} from {}:{} target {}", r->Code, IPv4ToString(d.From),
                         d.FromPort, IPv4ToString(r->Target)));
    // A search gets an answer from every station, whatever the target.
    if (r->Code == 0) {
        for (size_t i = 0; i < stations_.size(); ++i)
            SendAnswer(i, d.From, port, BaseAnswer(stations_[i], up).Build());
        return;
    }
    for (size_t i = 0; i < stations_.size(); ++i) {
        TVirtualStation& s = stations_[i];
        // Pairing and commands are answered only by the station whose address equals the target.
        if (s.Address != r->Target) continue;
        if (r->Code == kDiscoveryCodePairing) {
            if (!s.ConfirmPairing) {
                auto b = BaseAnswer(s, up);
                // Without operator confirmation the answer holds only an empty SAAE group and no
                // key.
                b.Add("SAAE", aitGroup, {});
                SendAnswer(i, d.From, port, b.Build());
                continue;
            }
            // The request comes twice (broadcast and unicast): the same challenge gets the same key.
            if (!s.PairingKey || s.LastChallenge != r->Payload) s.PairingKey = RandomBytes<16>();
            s.LastChallenge = r->Payload;
            const TKey16 key = *s.PairingKey;
            // The context ties the hash to this answer's uptime and to the key's check value,
            // which the same answer announces as SAKey.
            const TPairingContext c{s.Uid, up, SaKeyCheckValue(key), r->Payload};
            auto b = BaseAnswer(s, up);
            // A fresh random mask each time, so a repeat gets a different hash for the same key.
            b.Add("SAHash", aitBytes, MakePairingHash(key, RandomBytes<16>(), c));
            SendAnswer(i, d.From, port, b.Build());
        } else if (r->Code == kDiscoveryCodeAuthCommand && r->Kind == kDiscoveryAuthKind && s.PairingKey) {
            const TSaCommandWords w =
                DecodeSaCommandWords(std::span<const uint8_t, 16>(r->Payload.data(), 16));
            auto b = BaseAnswer(s, up);
            // First step of two: a request without nonce gets a nonce in SARN. The second step
            // sets NonceSet and sends parameters encrypted with it.
            if (!w.NonceSet) {
                // A repeated request (broadcast and unicast) gets the nonce handed out before.
                const auto known = nonces_.find(w.RequestId);
                const auto nonce = known != nonces_.end() ? known->second : RandomBytes<16>();
                nonces_[w.RequestId] = nonce;
                b.AddU32("SARUID", w.RequestId).AddU32("SARCMDID", w.CommandId).Add("SARN", aitBytes, nonce);
                SendAnswer(i, d.From, port, b.Build());
                continue;
            }
            // An unknown request id or a tail shorter than ParamLen gets no answer. The nonce is
            // erased before the check, so each one is used for one attempt only.
            const auto it = nonces_.find(w.RequestId);
            if (it == nonces_.end() || r->Tail.size() < w.ParamLen) continue;
            const auto params =
                SaCipher(std::span(r->Tail).first(w.ParamLen), *s.PairingKey, s.Uid, it->second);
            nonces_.erase(it);
            // With id 5, command 0x3A11 and a parameter check C, Check must equal 5 ^ 0x3A11 ^ C;
            // otherwise no answer is sent.
            if ((w.RequestId ^ w.CommandId ^ ParamsCheck32(params)) != w.Check) continue;
            uint8_t ret = 1;
            const auto result = Command(s, w.CommandId, params, ret);
            // The plain answer is the return byte, then the request id and the command id
            // little-endian, then the result. It is salted with the uptime that this same answer
            // announces.
            std::vector<uint8_t> plain{ret};
            PutU32(plain, w.RequestId);
            PutU32(plain, w.CommandId);
            plain.insert(plain.end(), result.begin(), result.end());
            // The answer carries the station's state after the command.
            auto after = BaseAnswer(s, up);
            after.Add("SAACK", aitBytes, SaCipher(plain, *s.PairingKey, s.Uid, UpTimeSalt(up)));
            SendAnswer(i, d.From, port, after.Build());
        }
    }
}

// False on time-out or a failed receive.
bool TDiscoveryResponder::Poll(int timeoutMs) {
    const auto d = listen_.Receive(timeoutMs);
    if (!d) return false;
    Serve(*d);
    return true;
}

// A cleared flag is seen within about 100 ms plus the time to serve one datagram.
void TDiscoveryResponder::Run(const std::atomic<bool>& running) {
    while (running.load()) Poll(100);
}

}  // namespace qm
