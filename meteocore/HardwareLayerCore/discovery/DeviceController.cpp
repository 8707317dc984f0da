// The station finder: scanner thread, answer handling, pairing and authenticated commands.
#include "meteocore/HardwareLayerCore/discovery/DeviceController.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>

#include <fmt/format.h>

#include "meteocore/config/Options.h"
#include "meteocore/runtime/Log.h"
#include "meteocore/runtime/SimpleThread.h"
#include "meteocore/runtime/TickClock.h"

namespace qm {
namespace {

// Each byte is the low 8 bits of one random_device call. The device is per thread, so concurrent
// callers do not share it.
template <size_t N>
std::array<uint8_t, N> RandomBytes() {
    static thread_local std::random_device rd;
    std::array<uint8_t, N> out{};
    for (auto& b : out) b = static_cast<uint8_t>(rd());
    return out;
}

std::string TextOf(const TAdditionalInfoRecord& r) {
    return r.AsText();
}

}  // namespace

// Takes the last run of digits and dots, after trimming trailing non-version characters. Parts are
// read from the right, with shifts 0, 24, 40 and 56. Example: "v1.2.3 beta" trims to "v1.2.3" and
// keeps "1.2.3", giving 3 + (2<<24) + (1<<40).
uint64_t FWVerStrToUint(std::string_view t) {
    std::string s(t);
    auto versionChar = [](char c) { return (c >= '0' && c <= '9') || c == '.'; };
    while (s.size() >= 2 && !versionChar(s.back())) s.pop_back();
    size_t start = s.size();
    while (start > 0 && versionChar(s[start - 1])) --start;
    s = s.substr(start);
    // One leading dot is dropped. A trailing dot, an empty part such as in "1..2", or more than
    // four parts all give 0.
    if (!s.empty() && s.front() == '.') s.erase(0, 1);
    if (s.empty() || s.back() == '.') return 0;
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        const size_t dot = s.find('.', from);
        parts.push_back(s.substr(from, dot == std::string::npos ? std::string::npos : dot - from));
        if (dot == std::string::npos) break;
        from = dot + 1;
    }
    if (parts.size() > 4) return 0;
    static constexpr int kShift[4] = {0, 24, 40, 56};
    uint64_t v = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& p = parts[parts.size() - 1 - i];
        // A part of at most 19 digits is what stoull can read without a range error.
        if (p.empty() || p.size() > 19) return 0;
        v += std::stoull(p) << kShift[i];
    }
    return v;
}

// ---------------------------------------------------------------------------------------------------
// TNWDevice

std::string TNWDevice::UID() const {
    std::lock_guard l(cs_);
    return FUID;
}
std::string TNWDevice::InternalName() const {
    std::lock_guard l(cs_);
    return FInternalName;
}
std::string TNWDevice::OperatorName() const {
    std::lock_guard l(cs_);
    return FDevOperName;
}
std::string TNWDevice::SerialAsStr() const {
    std::lock_guard l(cs_);
    return FSerial;
}
std::string TNWDevice::MacAsStr() const {
    std::lock_guard l(cs_);
    return fmt::format("{:02X}:{:02X}:{:02X}:{:02X}:{:02X}:{:02X}", FMACAddr[0], FMACAddr[1], FMACAddr[2],
                       FMACAddr[3], FMACAddr[4], FMACAddr[5]);
}
std::string TNWDevice::IPv4AsString() const {
    return IPv4ToString(IPv4());
}
TIPv4 TNWDevice::IPv4() const {
    std::lock_guard l(cs_);
    return FIPv4ADDR;
}
TIPv4 TNWDevice::Mask() const {
    std::lock_guard l(cs_);
    return FMaskv4ADDR;
}
std::string TNWDevice::ManufDate() const {
    std::lock_guard l(cs_);
    return FDeviceMfgDate;
}
std::string TNWDevice::FWVersion() const {
    std::lock_guard l(cs_);
    return FFWVersion;
}
uint64_t TNWDevice::FWVerUint64() const {
    std::lock_guard l(cs_);
    return FFWVerUint64;
}
uint64_t TNWDevice::Uptime() const {
    std::lock_guard l(cs_);
    return FUpTime;
}
uint16_t TNWDevice::QMPort() const {
    std::lock_guard l(cs_);
    // A station that never announced its own port is reached on the default service port.
    return FQMPort == 0 ? kDefaultServicePort : FQMPort;
}
TDeviceType TNWDevice::DevType() const {
    std::lock_guard l(cs_);
    return FDevType;
}
bool TNWDevice::isLive() const {
    std::lock_guard l(cs_);
    // A LastAckTicks of 0 means no answer was ever applied. After that, the station counts as live
    // until kDeviceLiveMs passes without another answer.
    return LastAckTicks != 0 && owner_.Clock().NowMs() - LastAckTicks < kDeviceLiveMs;
}
bool TNWDevice::isInBootloaderMode() const {
    std::lock_guard l(cs_);
    return FisInBootloaderMode;
}
uint16_t TNWDevice::FWUpdPort() const {
    std::lock_guard l(cs_);
    return FFWUpdPort;
}
std::string TNWDevice::FWUpdCmdVer() const {
    std::lock_guard l(cs_);
    return FFWUpdCmdVer;
}
bool TNWDevice::WaitSAuthreq() const {
    std::lock_guard l(cs_);
    return FWaitSAuthreq;
}
size_t TNWDevice::PendingRequests() const {
    std::lock_guard l(cs_);
    return SARequests.size();
}
std::vector<uint32_t> TNWDevice::PendingRequestIds() const {
    std::lock_guard l(cs_);
    std::vector<uint32_t> ids;
    for (const auto& q : SARequests) ids.push_back(q.UID);
    return ids;
}
TIPv4NWBasicNWParams TNWDevice::NPRRD() const {
    std::lock_guard l(cs_);
    return FNPRRD;
}
bool TNWDevice::NPRWait() const {
    std::lock_guard l(cs_);
    return FNPRWait;
}
bool TNWDevice::NPRReceived() const {
    std::lock_guard l(cs_);
    return FNPRReceived;
}
bool TNWDevice::NPRSWait() const {
    std::lock_guard l(cs_);
    return FNPRSWait;
}
uint8_t TNWDevice::NPRSResult() const {
    std::lock_guard l(cs_);
    return FNPRSResult;
}
bool TNWDevice::CPKeyWait() const {
    std::lock_guard l(cs_);
    return FCPKeyWait;
}

// The key is stored under the prefix plus the UID. Only a value of exactly 16 bytes counts as a
// key.
std::optional<TKey16> TNWDevice::StoredKey(std::string_view prefix) const {
    const std::vector<uint8_t> k = owner_.Options().getbinary(std::string(prefix) + UID());
    if (k.size() != 16) return std::nullopt;
    TKey16 key{};
    std::copy(k.begin(), k.end(), key.begin());
    return key;
}

// The station announces the check value of the key it holds, and 0 means it holds none. The stored
// key is valid only when its own check value matches.
bool TNWDevice::isSaKeyValid() const {
    uint32_t crc;
    {
        std::lock_guard l(cs_);
        crc = SAKeyCRC;
    }
    if (crc == 0) return false;
    const auto key = StoredKey(kOptPairingKeyPrefix);
    return key && SaKeyCheckValue(*key) == crc;
}

bool TNWDevice::isCPKeyValid() const {
    uint16_t crc;
    {
        std::lock_guard l(cs_);
        crc = COMCRC;
    }
    if (crc == 0) return false;
    const auto key = StoredKey(kOptCpKeyPrefix);
    return key && CpKeyCheckValue(*key) == crc;
}

// Starts pairing. A fresh 16-byte challenge is kept in SARKey and sent, and FWaitSAuthreq lets
// HandleSaRecords accept the next SAHash.
void TNWDevice::SimpleAuthSendRequest() {
    TDiscoveryRequest r;
    {
        std::lock_guard l(cs_);
        FWaitSAuthreq = true;
        SARKey = RandomBytes<16>();
        r.Payload = SARKey;
        r.Target = FIPv4ADDR;
    }
    r.Code = kDiscoveryCodePairing;
    SetRequestProgramPort(r, owner_.ProgramPort());
    // Queued rather than sent: the controller thread sends it in SendOneAuth.
    owner_.QueueAuthDatagram(r.Target, EncodeDiscoveryRequest(r));
}

// One zero byte replaces the key. StoredKey needs 16 bytes, so the device reads as having no
// pairing key afterwards.
void TNWDevice::SAKeyDeleteRecord() {
    const uint8_t zero = 0;
    owner_.Options().setbinary(std::string(kOptPairingKeyPrefix) + UID(), &zero, 1);
}

std::vector<uint8_t> TNWDevice::BuildSaDatagram(const TSARequest& q, const TKey16& key) const {
    TDiscoveryRequest r;
    r.Kind = kDiscoveryAuthKind;
    r.Code = kDiscoveryCodeAuthCommand;
    SetRequestProgramPort(r, owner_.ProgramPort());
    TSaCommandWords w;
    w.RequestId = q.UID;
    w.CommandId = q.Req;
    // The check word binds the request id, command id and parameters together.
    w.Check = q.UID ^ q.Req ^ ParamsCheck32(q.Ptr);
    w.ParamLen = static_cast<uint8_t>(q.Ptr.size());
    w.NonceSet = q.NonceSet ? 1 : 0;
    r.Payload = EncodeSaCommandWords(w);
    std::lock_guard l(cs_);
    r.Target = FIPv4ADDR;
    // Parameters travel encrypted only once the station has supplied a nonce. A first send carries
    // just the command words.
    if (q.NonceSet && !q.Ptr.empty()) r.Tail = SaCipher(q.Ptr, key, UidBin, q.Nonce);
    return EncodeDiscoveryRequest(r);
}

void TNWDevice::SendPending(uint32_t requestId) {
    const auto key = StoredKey(kOptPairingKeyPrefix);
    // Without a stored key nothing is sent, and the request waits in SARequests until it expires.
    if (!key) return;
    std::vector<uint8_t> datagram;
    TIPv4 target;
    {
        std::lock_guard l(cs_);
        auto it = std::find_if(SARequests.begin(), SARequests.end(),
                               [&](const TSARequest& q) { return q.UID == requestId; });
        if (it == SARequests.end()) return;
        datagram = BuildSaDatagram(*it, *key);
        target = FIPv4ADDR;
    }
    owner_.QueueAuthDatagram(target, std::move(datagram));
}

bool TNWDevice::SirtalSArequest(uint32_t CmdID, std::span<const uint8_t> Param,
                                TSARequestComplete OnComplete) {
    // Refused unless the stored pairing key matches the station's announced check value.
    if (!isSaKeyValid()) return false;
    TSARequest q;
    // At most 255 parameter bytes are kept, since the length goes into one byte of the command
    // words.
    q.Ptr.assign(Param.begin(),
                 Param.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(Param.size(), 255)));
    q.Req = CmdID;
    q.UID = owner_.GetNextUid();
    q.Time = owner_.Clock().NowMs();
    q.OnComplete = std::move(OnComplete);
    const uint32_t id = q.UID;
    {
        std::lock_guard l(cs_);
        SARequests.push_back(std::move(q));
    }
    SendPending(id);
    return true;
}

bool TNWDevice::SirtalSA_GenerateNewCPKey() {
    const auto random = RandomBytes<8>();
    const auto p = MakeShortCommandParams(random);
    {
        std::lock_guard l(cs_);
        // Raised before sending so the wait is visible at once. The callback clears it, as does a
        // refused send.
        FCPKeyWait = true;
    }
    const bool sent =
        SirtalSArequest(kSaCmdIssueCpKey, p, [](TNWDevice& d, uint8_t ret, std::span<const uint8_t> ack) {
            // The first 16 bytes of a successful answer are stored as the device's key under the
            // CP prefix. A timeout calls back with an empty answer and stores nothing.
            if (ret == 0 && ack.size() >= 16)
                d.owner_.Options().setbinary(std::string(kOptCpKeyPrefix) + d.UID(), ack.data(), 16);
            std::lock_guard l(d.cs_);
            d.FCPKeyWait = false;
        });
    if (!sent) {
        std::lock_guard l(cs_);
        FCPKeyWait = false;
    }
    return sent;
}

bool TNWDevice::SirtalSA_GetNetworkParams() {
    const auto random = RandomBytes<8>();
    const auto p = MakeShortCommandParams(random);
    {
        std::lock_guard l(cs_);
        FNPRWait = true;
        // FNPRReceived is reset, so only an answer to this request sets it.
        FNPRReceived = false;
    }
    const bool sent = SirtalSArequest(
        kSaCmdGetNetworkParams, p, [](TNWDevice& d, uint8_t ret, std::span<const uint8_t> ack) {
            const auto params =
                ret == 0 ? DecodeNetworkParamsAnswer(ack, kNetParamsReadSignature, nullptr) : std::nullopt;
            std::lock_guard l(d.cs_);
            d.FNPRWait = false;
            if (params) {
                d.FNPRRD = *params;
                d.FNPRReceived = true;
            }
        });
    if (!sent) {
        std::lock_guard l(cs_);
        FNPRWait = false;
    }
    return sent;
}

bool TNWDevice::SirtalSA_SetNetworkParams(const TIPv4NWBasicNWParams& p) {
    std::array<uint32_t, 18> random{};
    const auto bytes = RandomBytes<72>();
    // 72 random bytes fill the 18 words exactly (18 × 4).
    std::memcpy(random.data(), bytes.data(), bytes.size());
    const auto block = MakeNetworkParamsBlock(p, random);
    {
        std::lock_guard l(cs_);
        FNPRSWait = true;
        // 0 while waiting. Afterwards, 1 or 2 when the station accepted the write, else 3,
        // including on timeout.
        FNPRSResult = 0;
    }
    const bool sent = SirtalSArequest(
        kSaCmdSetNetworkParams, block, [](TNWDevice& d, uint8_t ret, std::span<const uint8_t> ack) {
            uint8_t result = 0;
            const bool ok = ret == 0 && DecodeNetworkParamsAnswer(ack, kNetParamsWriteSignature, &result) &&
                            (result == 1 || result == 2);
            std::lock_guard l(d.cs_);
            d.FNPRSWait = false;
            d.FNPRSResult = ok ? result : 3;
        });
    if (!sent) {
        std::lock_guard l(cs_);
        FNPRSWait = false;
    }
    return sent;
}

bool TNWDevice::SirtalSA_GoToBootl(TSARequestComplete OnComplete) {
    const auto random = RandomBytes<8>();
    const auto p = MakeShortCommandParams(random);
    return SirtalSArequest(kSaCmdGoToBootloader, p, std::move(OnComplete));
}

// Expired requests are moved out under cs_, and their callbacks run after it is released, because
// the callbacks take cs_ themselves.
void TNWDevice::GuiProcessingThread() {
    const int64_t now = owner_.Clock().NowMs();
    std::vector<TSARequest> expired;
    {
        std::lock_guard l(cs_);
        for (auto it = SARequests.begin(); it != SARequests.end();) {
            if (now - it->Time > kSaRequestExpireMs) {
                expired.push_back(std::move(*it));
                it = SARequests.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& q : expired)
        if (q.OnComplete) q.OnComplete(*this, kSaRetcodeTimeout, {});
}

// Every answer overwrites the address, mask and name. Records with other names are ignored, and
// LastAckTicks set to now makes the device live.
void TNWDevice::ApplyAnswer(const TDiscoveryAnswer& a, int64_t now) {
    const auto& recs = a.Records;
    {
        std::lock_guard l(cs_);
        FIPv4ADDR = a.Address;
        FMaskv4ADDR = a.Mask;
        FInternalName = a.InternalName;
        FDevType = TDeviceType::dtNVZ_QM;
        for (const auto& r : recs.Items) {
            const std::string& n = r.recname;
            if (n == "DevUID") {
                UidBin.assign(r.Bytes().begin(), r.Bytes().end());
            } else if (n == "DevType") {
                FDeviceType = TextOf(r);
            } else if (n == "EthMAC") {
                // A MAC record of any length other than 6 leaves the old address in place.
                if (r.Dlen == 6) std::copy_n(r.Data.begin(), 6, FMACAddr.begin());
            } else if (n == "DeviceName") {
                FDevOperName = TextOf(r);
            } else if (n == "DeviceMFGD") {
                FDeviceMfgDate = TextOf(r);
            } else if (n == "DevSerial") {
                FSerial = TextOf(r);
            } else if (n == "BuildVer") {
                FFWVersion = TextOf(r);
                FFWVerUint64 = FWVerStrToUint(FFWVersion);
            } else if (n == "UpTime") {
                FUpTime = r.AsUInt();
            } else if (n == "ISBOOTLOADER") {
                FisInBootloaderMode = TextOf(r) == "YES";
            } else if (n == "FWUpdPort") {
                FFWUpdPort = static_cast<uint16_t>(r.AsUInt());
            } else if (n == "FWUpdCmdVer") {
                FFWUpdCmdVer = TextOf(r);
            } else if (n == "SAKey") {
                SAKeyCRC = static_cast<uint32_t>(r.AsUInt());
            } else if (n == "CPCRC") {
                COMCRC = static_cast<uint16_t>(r.AsUInt());
            } else if (n == "QMPort") {
                FQMPort = static_cast<uint16_t>(r.AsUInt());
            }
        }
        LastAckTicks = now;
    }
    // Pairing and command records read the uptime and check value of this same answer.
    HandleSaRecords(recs);
}

// Pairing answer: the key is derived from the station's UID, uptime and check value plus the
// challenge sent. It is accepted only while a pairing request is pending, and stored only when its
// check value equals the station's.
void TNWDevice::HandleSaRecords(const TAdditionalInfoRecords& recs) {
    if (const auto* h = recs.Find("SAHash"); h && h->Dlen == 32) {
        std::optional<TKey16> key;
        uint32_t crc = 0;
        {
            std::lock_guard l(cs_);
            if (FWaitSAuthreq) {
                TPairingContext c{UidBin, FUpTime, SAKeyCRC, SARKey};
                key = PairingKeyFromHash(std::span<const uint8_t, 32>(h->Data.data(), 32), c);
                crc = SAKeyCRC;
                FWaitSAuthreq = false;
            }
        }
        if (key && crc != 0 && SaKeyCheckValue(*key) == crc)
            owner_.Options().setbinary(std::string(kOptPairingKeyPrefix) + UID(), key->data(), 16);
    }
    // The station refused pairing. Zeroing SAKeyCRC makes isSaKeyValid false until a later answer
    // announces a check value again.
    if (recs.Find("SAAE")) {
        std::lock_guard l(cs_);
        if (FWaitSAuthreq) {
            FWaitSAuthreq = false;
            SAKeyCRC = 0;
        }
    }
    const auto* ruid = recs.Find("SARUID");
    const auto* rcmd = recs.Find("SARCMDID");
    // The station asks for the request again with a nonce, and each such answer uses up one retry.
    // Once retries are exhausted, the request is dropped without its callback being run.
    if (ruid && rcmd && ruid->Dlen == 4 && rcmd->Dlen == 4) {
        const uint32_t id = static_cast<uint32_t>(ruid->AsUInt());
        const uint32_t cmd = static_cast<uint32_t>(rcmd->AsUInt());
        const auto* nonce = recs.Find("SARN");
        bool resend = false;
        {
            std::lock_guard l(cs_);
            auto it = std::find_if(SARequests.begin(), SARequests.end(),
                                   [&](const TSARequest& q) { return q.UID == id && q.Req == cmd; });
            if (it != SARequests.end()) {
                if (it->Retry > 0) {
                    --it->Retry;
                    if (nonce && nonce->Dlen == 16) {
                        std::copy_n(nonce->Data.begin(), 16, it->Nonce.begin());
                        it->NonceSet = true;
                        resend = true;
                    }
                } else {
                    SARequests.erase(it);
                }
            }
        }
        if (resend) SendPending(id);
    }
    // The command acknowledgement is decrypted with a salt taken from the uptime. Byte 0 is the
    // return code, bytes 1–4 the request id and bytes 5–8 the command id (little-endian), and the
    // rest is passed to the callback.
    if (const auto* ack = recs.Find("SAACK"); ack && ack->Dlen >= 9) {
        const auto key = StoredKey(kOptPairingKeyPrefix);
        if (!key) return;
        std::vector<uint8_t> plain;
        {
            std::lock_guard l(cs_);
            plain = SaCipher(ack->Bytes(), *key, UidBin, UpTimeSalt(FUpTime));
        }
        const uint8_t ret = plain[0];
        // Example: bytes 2A 00 00 00 give request id 42.
        const uint32_t id = uint32_t(plain[1]) | uint32_t(plain[2]) << 8 | uint32_t(plain[3]) << 16 |
                            uint32_t(plain[4]) << 24;
        const uint32_t cmd = uint32_t(plain[5]) | uint32_t(plain[6]) << 8 | uint32_t(plain[7]) << 16 |
                             uint32_t(plain[8]) << 24;
        std::optional<TSARequest> done;
        {
            std::lock_guard l(cs_);
            auto it = std::find_if(SARequests.begin(), SARequests.end(),
                                   [&](const TSARequest& q) { return q.UID == id && q.Req == cmd; });
            if (it != SARequests.end()) {
                done = std::move(*it);
                SARequests.erase(it);
            }
        }
        if (done && done->OnComplete) done->OnComplete(*this, ret, std::span(plain).subspan(9));
    }
}

// ---------------------------------------------------------------------------------------------------
// TDeviceController

TDeviceController::TDeviceController(TOptions& options, ITickClock& clock, TDeviceControllerSettings settings)
    : options_(options), clock_(clock), settings_(settings), broadcastEnabled_(settings.Broadcast) {
    // Without a thread, nothing receives or sends, and datagrams must be fed in through
    // HandleDatagram.
    if (settings_.StartThread)
        thread_ = TSimpleThread::CreateWT([this](std::atomic<bool>& running) { return Run(running); },
                                          "Device controller [TDeviceController]");
}

TDeviceController::~TDeviceController() {
    // Set first so HandleDatagram and the Run loop stop. The thread is released before the
    // endpoint it reads from is closed.
    destroying_.store(true);
    thread_.reset();
    endpoint_.Close();
}

int32_t TDeviceController::DevicesCount() const {
    std::lock_guard l(listCs_);
    return static_cast<int32_t>(devices_.size());
}

// The pointer is owned by devices_ and becomes dangling once DeviceDelete removes that device.
TNWDevice* TDeviceController::Devices(int32_t index) const {
    std::lock_guard l(listCs_);
    if (index < 0 || index >= static_cast<int32_t>(devices_.size())) return nullptr;
    return devices_[static_cast<size_t>(index)].get();
}

TNWDevice* TDeviceController::DeviceByUID(std::string_view key) const {
    std::lock_guard l(listCs_);
    for (const auto& d : devices_)
        if (d->UID() == key) return d.get();
    return nullptr;
}

TNWDevice* TDeviceController::DeviceAdd(std::unique_ptr<TNWDevice> d) {
    std::lock_guard l(listCs_);
    devices_.push_back(std::move(d));
    return devices_.back().get();
}

void TDeviceController::DeviceDelete(TNWDevice* d) {
    std::lock_guard l(listCs_);
    std::erase_if(devices_, [d](const auto& p) { return p.get() == d; });
}

void TDeviceController::ScanByADDR(TIPv4 address) {
    std::lock_guard l(queueCs_);
    // An address already queued is not queued twice.
    if (std::find(probes_.begin(), probes_.end(), address) == probes_.end()) probes_.push_back(address);
}

bool TDeviceController::ScanByMask(std::string_view mask) {
    const size_t star = mask.find('*');
    if (star == std::string_view::npos || mask.find('*', star + 1) != std::string_view::npos) return false;
    std::vector<TIPv4> all;
    for (int i = 0; i <= 255; ++i) {
        const std::string text =
            std::string(mask.substr(0, star)) + std::to_string(i) + std::string(mask.substr(star + 1));
        const auto a = IPv4FromString(text);
        if (!a) return false;
        all.push_back(*a);
    }
    for (TIPv4 a : all) ScanByADDR(a);
    return true;
}

size_t TDeviceController::ScanRequestsRemain() const {
    std::lock_guard l(queueCs_);
    return probes_.size();
}

uint32_t TDeviceController::GetNextUid() {
    std::lock_guard l(uidCs_);
    // The shifted process id keeps only its low 8 bits in 32 bits. Example: pid 0x1234 with
    // counter 1 gives 0x34000001.
    return (static_cast<uint32_t>(::getpid()) << 24) + ++uidCounter_;
}

void TDeviceController::QueueAuthDatagram(TIPv4 target, std::vector<uint8_t> datagram) {
    std::lock_guard l(queueCs_);
    authQueue_.emplace_back(target, std::move(datagram));
}

bool TDeviceController::HandleDatagram(std::span<const uint8_t> data, TIPv4 from) {
    if (destroying_.load()) return false;
    const auto a = ParseDiscoveryAnswer(data);
    if (!a) return false;
    // A station answers from the address it announces; anything else could re-point the source.
    if (a->Address != from) {
        spoofed_.fetch_add(1);
        return false;
    }
    const auto* uid = a->Records.Find("DevUID");
    const auto* type = a->Records.Find("DevType");
    // Only answers naming the expected device type and carrying a UID are taken.
    if (!uid || !type || type->AsText() != kDeviceTypeNvzQm) return false;
    const std::string key = std::string(kDeviceUidPrefix) + uid->AsText();
    TNWDevice* d = DeviceByUID(key);
    // A live station does not move: another host naming its identifier is an impostor. A station that
    // went silent may come back on a new address (its DHCP lease changed).
    if (d && d->IPv4() != a->Address && d->isLive()) {
        spoofed_.fetch_add(1);
        return false;
    }
    // Once kMaxDevices are known, unknown stations are ignored, while known ones still update.
    if (!d && DevicesCount() >= kMaxDevices) return false;
    if (!d) {
        auto fresh = std::make_unique<TNWDevice>(*this);
        // The UID is set before the device is listed, so DeviceByUID finds it from the moment it
        // appears.
        fresh->FUID = key;
        d = DeviceAdd(std::move(fresh));
    }
    d->ApplyAnswer(*a, clock_.NowMs());
    return true;
}

std::vector<uint8_t> TDeviceController::SearchRequest() const {
    TDiscoveryRequest r;
    SetRequestProgramPort(r, programPort_.load());
    return EncodeDiscoveryRequest(r);
}

bool TDeviceController::OpenEndpoint(std::atomic<bool>& running) {
    // With no first port configured, the system picks one. Otherwise ports are tried upward from
    // FirstProgramPort, with a 100 ms wait before each try, until a stop is requested.
    if (settings_.FirstProgramPort == 0) {
        if (!endpoint_.Open(settings_.BindAddress, 0, true)) return false;
        programPort_.store(endpoint_.LocalPort());
        return true;
    }
    // A 32-bit counter, so the loop cannot wrap when the last port is 65535.
    for (uint32_t port = settings_.FirstProgramPort; port <= kDiscoveryProgramPortLast && running.load();
         ++port) {
        if (TSimpleThread* t = TSimpleThread::Current(); t && !t->WaitFor(std::chrono::milliseconds(100)))
            return false;
        if (endpoint_.Open(settings_.BindAddress, static_cast<uint16_t>(port), true)) {
            programPort_.store(endpoint_.LocalPort());
            return true;
        }
    }
    return false;
}

// Datagrams are handled until the deadline, and each Receive waits at most for the time left.
void TDeviceController::ReceiveFor(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        const auto d = endpoint_.Receive(static_cast<int>(left.count()));
        if (d) HandleDatagram(d->Data, d->From);
    }
}

// At most one queued authentication datagram goes out per call.
void TDeviceController::SendOneAuth() {
    std::pair<TIPv4, std::vector<uint8_t>> item;
    {
        std::lock_guard l(queueCs_);
        if (authQueue_.empty()) return;
        item = std::move(authQueue_.front());
        authQueue_.pop_front();
    }
    // Broadcast as well: a station whose address changed still hears it.
    endpoint_.SendTo(settings_.BroadcastAddress, settings_.StationPort, item.second);
    endpoint_.SendTo(item.first, settings_.StationPort, item.second);
}

// Devices silent for kDeviceReprobeMs are probed at their last address. LastRescanTry limits this
// to one probe per interval. Addresses are queued after both locks are released.
void TDeviceController::ReprobeSilent() {
    const int64_t now = clock_.NowMs();
    std::vector<TIPv4> due;
    {
        std::lock_guard l(listCs_);
        for (const auto& d : devices_) {
            std::lock_guard dl(d->cs_);
            if (now - d->LastAckTicks >= kDeviceReprobeMs && now - d->LastRescanTry >= kDeviceReprobeMs) {
                d->LastRescanTry = now;
                due.push_back(d->FIPv4ADDR);
            }
        }
    }
    for (TIPv4 a : due) ScanByADDR(a);
}

uint32_t TDeviceController::Run(std::atomic<bool>& running) {
    running.store(true);
    int pass = 0;
    while (running.load() && !destroying_.load()) {
        try {
            // If the endpoint cannot be opened, the thread retries every 500 ms. It stops if it
            // cannot wait.
            if (!endpoint_.IsOpen() && !OpenEndpoint(running)) {
                if (TSimpleThread* t = TSimpleThread::Current();
                    !t || !t->WaitFor(std::chrono::milliseconds(500)))
                    break;
                continue;
            }
            const auto search = SearchRequest();
            std::vector<TIPv4> batch;
            {
                std::lock_guard l(queueCs_);
                // At most four direct probes per pass, with 10 ms of receiving between them.
                // Broadcast is used only when no probe is queued.
                while (!probes_.empty() && batch.size() < 4) {
                    batch.push_back(probes_.front());
                    probes_.pop_front();
                }
            }
            if (!batch.empty()) {
                for (size_t i = 0; i < batch.size(); ++i) {
                    if (i > 0) ReceiveFor(10);
                    endpoint_.SendTo(batch[i], settings_.StationPort, search);
                }
            } else if (broadcastEnabled_.load()) {
                endpoint_.SendTo(settings_.BroadcastAddress, settings_.StationPort, search);
            }
            // The first pass only listens for 20 ms. Later passes listen in up to ten 200 ms
            // slices, each followed by one authentication datagram, and break early when probes
            // are queued so they go out on the next pass.
            if (pass > 0) {
                for (int i = 0; i < 10 && running.load(); ++i) {
                    ReceiveFor(200);
                    SendOneAuth();
                    if (ScanRequestsRemain() > 0) break;
                }
            } else {
                ReceiveFor(20);
            }
            ReprobeSilent();
        } catch (const std::exception& e) {
            WorkLog(fmt::format("Device controller pass failed: {}", e.what()));
            // A failed pass closes the endpoint, and the next pass opens it again.
            endpoint_.Close();
        }
        ++pass;
    }
    return 0;
}

}  // namespace qm
