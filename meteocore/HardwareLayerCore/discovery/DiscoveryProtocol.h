// The base-station discovery datagram: header and answer-record codec, key check values and the
// pairing and command schemes that the workstation and whatever plays the station share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// Ports and fixed words of the discovery protocol.
inline constexpr uint16_t kDiscoveryStationPort = 7719;       // every request goes here
inline constexpr uint16_t kDiscoveryProgramPortFirst = 7720;  // the program binds from here upward
inline constexpr uint16_t kDiscoveryProgramPortLast = 64999;
inline constexpr uint32_t kDiscoveryMagicDefaultPort = 0x03301F0A;  // the program listens on 7720
inline constexpr uint32_t kDiscoveryMagicOwnPort = 0x03301F0B;      // the program's port is in the header
inline constexpr uint32_t kDiscoveryHeaderSize = 58;
inline constexpr uint32_t kDiscoveryAuthKind = 0x0223232F;
inline constexpr uint32_t kDiscoveryCodePairing = 0xFFFFFF01;
inline constexpr uint32_t kDiscoveryCodeAuthCommand = 0xFFAAFF01;
inline constexpr std::string_view kDeviceTypeNvzQm = "QM-NVZ";
inline constexpr std::string_view kDeviceUidPrefix = "uid://";

// Authenticated command ids.
inline constexpr uint32_t kSaCmdIssueCpKey = 0x0AB3A100;
inline constexpr uint32_t kSaCmdGetNetworkParams = 0x3A11;
inline constexpr uint32_t kSaCmdSetNetworkParams = 0x3A21;
inline constexpr uint32_t kSaCmdGoToBootloader = 0x3A01;
inline constexpr uint32_t kNetParamsReadSignature = 0x3F89012A;
inline constexpr uint32_t kNetParamsWriteSignature = 0x3F8BEBEC;

using TIPv4 = uint32_t;  // an address as its four bytes in wire order: the first octet in bits 0-7
std::string IPv4ToString(TIPv4 a);
// Null when the text is not a dotted quad.
std::optional<TIPv4> IPv4FromString(std::string_view text);

// Discovery header (58 bytes, little-endian):
//   0 u32 magic          0x03301F0A (answers to 7720) or 0x03301F0B (answers to the port at 40)
//   4 u32 header size    58 (answers: at least 58)
//   8 [16] payload area  request: pairing challenge / command words; answer: start of the name
//   8 [32] name          answer: station name, ANSI, zero-padded, bytes 8..39
//  40 u32 port/address   request: the program's port (magic ...0B); answer: station IPv4 (not 0)
//  44 u32 kind/mask      request: 0 or 0x0223232F (authenticated); answer: network mask (not 0)
//  48 u16 zero
//  50 u32 request code   0 search, 0xFFFFFF01 pairing, 0xFFAAFF01 authenticated command
//  54 u32 target         IPv4 of the addressed station
// An answer continues: 58 u8 flags (bit 0: records follow), 59 u8 record count, 60 records of
//   u8 name length L, L bytes name (ANSI), u8 data type, u8 data length D, D bytes data.
struct TDiscoveryRequest {
    uint32_t Magic = kDiscoveryMagicDefaultPort;
    std::array<uint8_t, 16> Payload{};
    uint32_t ProgramPort = 0;
    uint32_t Kind = 0;
    uint32_t Code = 0;
    TIPv4 Target = 0;
    std::vector<uint8_t> Tail;  // bytes after the header (encrypted command parameters)
};

// The magic and port words that tell the station where to answer.
void SetRequestProgramPort(TDiscoveryRequest& r, uint16_t programPort);
std::vector<uint8_t> EncodeDiscoveryRequest(const TDiscoveryRequest& r);
// Null when the datagram is not a request (short, wrong magic or header size).
std::optional<TDiscoveryRequest> DecodeDiscoveryRequest(std::span<const uint8_t> datagram);
// The port the station answers to.
uint16_t RequestAnswerPort(const TDiscoveryRequest& r);

// Record data types.
enum TAdditionalInfoType : uint8_t {
    aitGroup = 0,
    aitInt8 = 1,
    aitUInt8 = 2,
    aitInt16 = 3,
    aitUInt16 = 4,
    aitInt32 = 5,
    aitUInt32 = 6,
    aitBoolean = 7,
    aitText = 8,
    aitList = 9,
    aitFloat = 10,
    aitInt64 = 11,
    aitBytes = 12,
};

// One parsed answer record.
struct TAdditionalInfoRecord {
    std::string recname;  // as sent (ANSI), at most 255 bytes
    uint8_t Dlen = 0;
    uint8_t dtype = 0;
    std::array<uint8_t, 256> Data{};

    std::span<const uint8_t> Bytes() const { return {Data.data(), Dlen}; }
    // The text form of the value by its data type ("[group]", numbers, "1"/"0", text, "List", hex pairs).
    std::string AsText() const;
    // The value read as an unsigned little-endian number of up to 8 bytes (shorter data zero-extended).
    uint64_t AsUInt() const;
};

struct TAdditionalInfoRecords {
    std::vector<TAdditionalInfoRecord> Items;
    size_t Count() const { return Items.size(); }
    // The first record of that name, null when none.
    const TAdditionalInfoRecord* Find(std::string_view name) const;
};

// A parsed answer: the header fields it carries and its records.
struct TDiscoveryAnswer {
    uint32_t Magic = 0;
    std::string InternalName;  // UTF-8
    TIPv4 Address = 0;
    TIPv4 Mask = 0;
    TAdditionalInfoRecords Records;
    bool Truncated = false;  // a record ran past the datagram; the ones before it are kept
};

// Null when the header rules refuse the datagram (short, magic, header size below 58, address or mask 0).
std::optional<TDiscoveryAnswer> ParseDiscoveryAnswer(std::span<const uint8_t> datagram);

// Builds an answer datagram record by record (the station's side).
class TDiscoveryAnswerBuilder {
  public:
    TDiscoveryAnswerBuilder(std::string_view internalNameUtf8, TIPv4 address, TIPv4 mask);
    TDiscoveryAnswerBuilder& Add(std::string_view name, uint8_t dtype, std::span<const uint8_t> data);
    TDiscoveryAnswerBuilder& AddText(std::string_view name, std::string_view textUtf8);
    TDiscoveryAnswerBuilder& AddU16(std::string_view name, uint16_t v);
    TDiscoveryAnswerBuilder& AddU32(std::string_view name, uint32_t v);
    TDiscoveryAnswerBuilder& AddU64(std::string_view name, uint64_t v);
    std::vector<uint8_t> Build() const;

  private:
    std::vector<uint8_t> head_;
    std::vector<uint8_t> records_;
    uint8_t count_ = 0;
};

// ---- shared secrets: check values, pairing, command words and payload protection ----
using TKey16 = std::array<uint8_t, 16>;

// 32-bit check value of a pairing key: CRC-16 (0xA001, fixed start; 1 instead of 0) in bits 0-15, XOR of
// the bytes in 16-23, a fixed seed XOR the odd-position bytes in 24-31.
uint32_t SaKeyCheckValue(std::span<const uint8_t> key);
// 16-bit sum of the serial-port key's bytes, a fixed substitute for 0.
uint16_t CpKeyCheckValue(std::span<const uint8_t> key);

// What drives the pairing answer's scrambling schedule.
struct TPairingContext {
    std::vector<uint8_t> Uid;
    uint64_t UpTime = 0;
    uint32_t SaKeyCheck = 0;
    TKey16 Challenge{};  // the program's SARKey
};
// Station side: the 32-byte "SAHash" record handing over `key`; `mask` is the station's random half.
std::array<uint8_t, 32> MakePairingHash(const TKey16& key, const TKey16& mask, const TPairingContext& c);
// Program side: the key carried by a "SAHash" record.
TKey16 PairingKeyFromHash(std::span<const uint8_t, 32> hash, const TPairingContext& c);

// Payload area of an authenticated command: u32 request id, u32 command id, u32 check word
// (id ^ command ^ ParamsCheck32), u8 parameter length, u8 nonce present.
struct TSaCommandWords {
    uint32_t RequestId = 0;
    uint32_t CommandId = 0;
    uint32_t Check = 0;
    uint8_t ParamLen = 0;
    uint8_t NonceSet = 0;
};
uint32_t ParamsCheck32(std::span<const uint8_t> params);
std::array<uint8_t, 16> EncodeSaCommandWords(const TSaCommandWords& w);
TSaCommandWords DecodeSaCommandWords(std::span<const uint8_t, 16> payload);

// XOR stream from MD5 of key, identifier, a salt (command nonce, or the uptime for answers) and a
// counter; applying it twice gives the input back.
std::vector<uint8_t> SaCipher(std::span<const uint8_t> data, const TKey16& key, std::span<const uint8_t> uid,
                              std::span<const uint8_t> salt);
std::array<uint8_t, 8> UpTimeSalt(uint64_t upTime);

// 8-byte command parameters: random bytes with three tied by fixed XOR relations.
std::array<uint8_t, 8> MakeShortCommandParams(std::span<const uint8_t, 8> random);
bool ShortCommandParamsValid(std::span<const uint8_t> p);

// The network settings of a station.
struct TIPv4NWBasicNWParams {
    TIPv4 StaticIP = 0;
    TIPv4 StaticMask = 0;
    TIPv4 StaticGW = 0;
    TIPv4 StaticDNS = 0;
    TIPv4 LastDHCPIP = 0;
    TIPv4 LastDHCPMask = 0;
    TIPv4 LastDHCPGW = 0;
    TIPv4 LastDHCPDNS = 0;
    uint8_t nwType = 0;  // 1 static, 0 DHCP
    uint8_t DHCPFT = 0;  // DHCP fallback 0..2
    bool operator==(const TIPv4NWBasicNWParams&) const = default;
};
// The operator texts of the DHCP fallback choices.
std::string_view DhcpFallbackText(uint8_t DHCPFT);

// 72-byte write parameter: 18 random words, the settings hidden by XOR with other words of the block.
std::array<uint8_t, 72> MakeNetworkParamsBlock(const TIPv4NWBasicNWParams& p,
                                               std::span<const uint32_t, 18> random);
// Station side: the settings of a block, null when its relations do not hold.
std::optional<TIPv4NWBasicNWParams> NetworkParamsFromBlock(std::span<const uint8_t> block);
// The 40-byte answer of a read (signature 0x3F89012A) or write (0x3F8BEBEC, `writeResult` in bits 16-23).
std::vector<uint8_t> EncodeNetworkParamsAnswer(uint32_t signature, const TIPv4NWBasicNWParams& p,
                                               uint8_t writeResult);
// Null when the answer is short, has another signature or out-of-range type or fallback.
std::optional<TIPv4NWBasicNWParams> DecodeNetworkParamsAnswer(std::span<const uint8_t> a, uint32_t signature,
                                                              uint8_t* writeResult);

}  // namespace qm
