// The base-station discovery datagram codec and the schemes shared with the station.
#include "meteocore/HardwareLayerCore/discovery/DiscoveryProtocol.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "meteocore/base/ByteStream.h"
#include "meteocore/base/Cp1251.h"
#include "meteocore/base/Crc16.h"
#include "meteocore/base/Md5.h"

namespace qm {
namespace {

// The station's constants (chosen once, used alike by the program and the station stand-in).
constexpr uint16_t kSaCrcInit = 0x5A3C;
// Starting value of the XOR over odd-index key bytes in SaKeyCheckValue; it stays the check's top
// byte when the key has fewer than two bytes.
constexpr uint8_t kSaOddSeed = 0xA7;
// Returned by CpKeyCheckValue in place of a zero byte sum, so a computed check is never 0.
constexpr uint16_t kCpZeroSubstitute = 0x5AA5;
constexpr std::array<uint8_t, 3> kShortTie{0x5C, 0xA3, 0x3E};  // p2 = p0^.., p5 = p1^.., p7 = p4^..
constexpr uint32_t kBlockTie = 0x6A5B3C2D;                     // w17 = w0 ^ this

// Answer layout: the name spans bytes 8..39, so Address at 40 and Mask at 44 follow it directly;
// byte 58 carries the records flag, 59 the record count, and records begin at 60.
constexpr size_t kNameOffset = 8;
constexpr size_t kNameSize = 32;
constexpr size_t kRecordsOffset = 60;

// Little-endian store: v = 0x11223344 writes 44 33 22 11, the order GetU32 reads back.
void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// One FNV-1a 64-bit pass over b continuing from h, so calls chain to hash several buffers as one
// stream.
uint64_t Fnv1a64(uint64_t h, std::span<const uint8_t> b) {
    for (uint8_t c : b) {
        h ^= c;
        h *= 0x100000001B3ull;
    }
    return h;
}

// FNV-1a 64 over Uid, then UpTime as 8 little-endian bytes and SaKeyCheck as 4, then Challenge.
// Both sides need identical context fields: one differing byte gives another seed, and
// PairingKeyFromHash then returns a wrong key without any error.
uint64_t ScheduleSeed(const TPairingContext& c) {
    uint64_t h = 0xCBF29CE484222325ull;
    h = Fnv1a64(h, c.Uid);
    std::array<uint8_t, 12> w{};
    for (int i = 0; i < 8; ++i) w[i] = static_cast<uint8_t>(c.UpTime >> (8 * i));
    PutU32(w.data() + 8, c.SaKeyCheck);
    h = Fnv1a64(h, w);
    return Fnv1a64(h, c.Challenge);
}

// The count is taken mod 8; for example Rotl8(0x81, 1) = 0x03.
uint8_t Rotl8(uint8_t v, unsigned n) {
    n &= 7;
    return n == 0 ? v : static_cast<uint8_t>((v << n) | (v >> (8 - n)));
}
uint8_t Rotr8(uint8_t v, unsigned n) {
    return Rotl8(v, (8 - (n & 7)) & 7);
}

constexpr int kScrambleRounds = 8;
// Each round uses one seed byte: its low nibble (0..15) is the byte rotation, while RoundBitShift
// takes a 3-bit count per byte from bit (r*8+i) mod 61, so the bits read stay inside the 64-bit
// seed.
unsigned RoundByteShift(uint64_t s, int r) {
    return static_cast<unsigned>((s >> (r * 8)) & 15);
}
unsigned RoundBitShift(uint64_t s, int r, int i) {
    return static_cast<unsigned>((s >> ((r * 8 + i) % 61)) & 7);
}

// Each of 8 rounds rotates the 16 bytes left by RoundByteShift places, then rotates each byte's
// bits left. Descramble must run the rounds in reverse and, within a round, undo the bit rotations
// before the byte rotation; changing either order breaks the inverse.
TKey16 Scramble(TKey16 b, uint64_t s) {
    for (int r = 0; r < kScrambleRounds; ++r) {
        std::rotate(b.begin(), b.begin() + RoundByteShift(s, r), b.end());
        for (int i = 0; i < 16; ++i) b[i] = Rotl8(b[i], RoundBitShift(s, r, i));
    }
    return b;
}
TKey16 Descramble(TKey16 b, uint64_t s) {
    for (int r = kScrambleRounds - 1; r >= 0; --r) {
        for (int i = 0; i < 16; ++i) b[i] = Rotr8(b[i], RoundBitShift(s, r, i));
        // Using end() - shift as the new first element rotates right by shift places, undoing the
        // left rotation in Scramble; a shift of 0 changes nothing.
        std::rotate(b.begin(), b.end() - RoundByteShift(s, r), b.end());
    }
    return b;
}

// Uppercase hex joined by colons: {0x0A, 0xFF} gives "0A:FF"; empty input gives an empty string.
std::string HexPairs(std::span<const uint8_t> b) {
    std::string s;
    for (size_t i = 0; i < b.size(); ++i) {
        if (i) s += ':';
        s += fmt::format("{:02X}", b[i]);
    }
    return s;
}

}  // namespace

std::string IPv4ToString(TIPv4 a) {
    return fmt::format("{}.{}.{}.{}", a & 0xFF, (a >> 8) & 0xFF, (a >> 16) & 0xFF, (a >> 24) & 0xFF);
}

// The loop runs one past the end so the last part is closed like the others. Rejected: empty parts
// such as "1..2.3", values over 255, more than 3 digits in a part, any other character, and any
// number of parts other than 4.
std::optional<TIPv4> IPv4FromString(std::string_view text) {
    TIPv4 v = 0;
    int part = 0;
    int digits = 0;
    uint32_t cur = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '.') {
            if (digits == 0 || cur > 255 || part > 3) return std::nullopt;
            v |= cur << (8 * part);
            ++part;
            cur = 0;
            digits = 0;
        } else if (text[i] >= '0' && text[i] <= '9' && digits < 3) {
            cur = cur * 10 + static_cast<uint32_t>(text[i] - '0');
            ++digits;
        } else {
            return std::nullopt;
        }
    }
    if (part != 4) return std::nullopt;
    return v;
}

// The first program port is sent as the default magic with ProgramPort 0; any other port uses the
// own-port magic and travels in the request, and RequestAnswerPort maps both back.
void SetRequestProgramPort(TDiscoveryRequest& r, uint16_t programPort) {
    r.Magic = programPort == kDiscoveryProgramPortFirst ? kDiscoveryMagicDefaultPort : kDiscoveryMagicOwnPort;
    r.ProgramPort = r.Magic == kDiscoveryMagicOwnPort ? programPort : 0;
}

// Little-endian layout: magic, header size, 16 payload bytes, 16 zero bytes, ProgramPort at 40,
// Kind at 44, two zero bytes, Code at 50, Target at 54, then Tail. DecodeDiscoveryRequest reads
// the same offsets, so both must change together.
std::vector<uint8_t> EncodeDiscoveryRequest(const TDiscoveryRequest& r) {
    ByteWriter w;
    w.u32(r.Magic);
    w.u32(kDiscoveryHeaderSize);
    w.bytes(r.Payload);
    w.zeros(16);
    w.u32(r.ProgramPort);
    w.u32(r.Kind);
    w.u16(0);
    w.u32(r.Code);
    w.u32(r.Target);
    w.bytes(r.Tail);
    return w.take();
}

// Needs a known magic and exactly the header size in word 1; bytes 24..39 and 48..49 are skipped,
// and everything past the header becomes Tail.
std::optional<TDiscoveryRequest> DecodeDiscoveryRequest(std::span<const uint8_t> d) {
    if (d.size() < kDiscoveryHeaderSize) return std::nullopt;
    TDiscoveryRequest r;
    r.Magic = GetU32(d.data());
    if (r.Magic != kDiscoveryMagicDefaultPort && r.Magic != kDiscoveryMagicOwnPort) return std::nullopt;
    if (GetU32(d.data() + 4) != kDiscoveryHeaderSize) return std::nullopt;
    std::copy_n(d.data() + 8, 16, r.Payload.begin());
    r.ProgramPort = GetU32(d.data() + 40);
    r.Kind = GetU32(d.data() + 44);
    r.Code = GetU32(d.data() + 50);
    r.Target = GetU32(d.data() + 54);
    r.Tail.assign(d.begin() + kDiscoveryHeaderSize, d.end());
    return r;
}

// The announced port is used only with the own-port magic and a value of 1..65535; otherwise,
// including ProgramPort 0, the answer goes to the first program port.
uint16_t RequestAnswerPort(const TDiscoveryRequest& r) {
    if (r.Magic == kDiscoveryMagicOwnPort && r.ProgramPort > 0 && r.ProgramPort <= 0xFFFF)
        return static_cast<uint16_t>(r.ProgramPort);
    return kDiscoveryProgramPortFirst;
}

std::string TAdditionalInfoRecord::AsText() const {
    const auto b = Bytes();
    // Reads up to n bytes little-endian but stops at the record's end, so a short record gives a
    // zero-extended value.
    auto le = [&](size_t n) {
        uint64_t v = 0;
        for (size_t i = 0; i < n && i < b.size(); ++i) v |= uint64_t(b[i]) << (8 * i);
        return v;
    };
    switch (dtype) {
        case aitGroup:
            return "[group]";
        case aitInt8:
            return std::to_string(static_cast<int8_t>(le(1)));
        case aitUInt8:
            return std::to_string(static_cast<uint8_t>(le(1)));
        case aitInt16:
            return std::to_string(static_cast<int16_t>(le(2)));
        case aitUInt16:
            return std::to_string(static_cast<uint16_t>(le(2)));
        case aitInt32:
            return std::to_string(static_cast<int32_t>(le(4)));
        case aitUInt32:
            return std::to_string(static_cast<uint32_t>(le(4)));
        case aitBoolean:
            return le(1) != 0 ? "1" : "0";
        case aitText: {
            // Text ends at the first zero byte, or at the record's end when there is none, before
            // the CP1251 conversion.
            const auto end = std::find(b.begin(), b.end(), uint8_t{0});
            return Cp1251ToUtf8(std::string(b.begin(), end));
        }
        case aitList:
            return "List";
        case aitFloat: {
            // The four bytes are reinterpreted as a float bit pattern, not converted from an
            // integer.
            const uint32_t u = static_cast<uint32_t>(le(4));
            float f;
            std::memcpy(&f, &u, 4);
            return fmt::format("{}", f);
        }
        case aitInt64:
            return std::to_string(static_cast<int64_t>(le(8)));
        case aitBytes:
            return HexPairs(b);
        default:
            return HexPairs(b);
    }
}

uint64_t TAdditionalInfoRecord::AsUInt() const {
    uint64_t v = 0;
    // At most 8 bytes, little-endian, bounded by Dlen; data past byte 7 is ignored.
    for (size_t i = 0; i < Dlen && i < 8; ++i) v |= uint64_t(Data[i]) << (8 * i);
    return v;
}

// Returns the first record with that name or null, so a later duplicate is never found.
const TAdditionalInfoRecord* TAdditionalInfoRecords::Find(std::string_view name) const {
    for (const auto& r : Items)
        if (r.recname == name) return &r;
    return nullptr;
}

// Gives nothing for a datagram shorter than the header, an unknown magic, a header-size word below
// the header size, or a zero address or mask. The name is cut at its first zero within 32 bytes.
// Records are read only when the datagram reaches byte 60 and bit 0 of byte 58 is set.
std::optional<TDiscoveryAnswer> ParseDiscoveryAnswer(std::span<const uint8_t> d) {
    if (d.size() < kDiscoveryHeaderSize) return std::nullopt;
    TDiscoveryAnswer a;
    a.Magic = GetU32(d.data());
    if (a.Magic != kDiscoveryMagicDefaultPort && a.Magic != kDiscoveryMagicOwnPort) return std::nullopt;
    if (GetU32(d.data() + 4) < kDiscoveryHeaderSize) return std::nullopt;
    a.Address = GetU32(d.data() + 40);
    a.Mask = GetU32(d.data() + 44);
    if (a.Address == 0 || a.Mask == 0) return std::nullopt;
    const auto* name = d.data() + kNameOffset;
    const size_t nameLen = std::find(name, name + kNameSize, uint8_t{0}) - name;
    a.InternalName = Cp1251ToUtf8(std::string(reinterpret_cast<const char*>(name), nameLen));
    if (d.size() < kRecordsOffset || (d[58] & 1) == 0) return a;
    const size_t count = d[59];
    size_t pos = kRecordsOffset;
    // A record is a name length L, L name bytes, a type byte, a data length and the data: name
    // "FW" with 2 data bytes takes 1 + 2 + 1 + 1 + 2 = 7 bytes.
    for (size_t i = 0; i < count; ++i) {
        // Each length is checked against what remains before it is used.
        if (pos + 1 > d.size()) break;
        const size_t L = d[pos];
        if (pos + 1 + L + 2 > d.size()) break;
        TAdditionalInfoRecord r;
        r.recname.assign(reinterpret_cast<const char*>(d.data() + pos + 1), L);
        r.dtype = d[pos + 1 + L];
        r.Dlen = d[pos + 2 + L];
        if (pos + 3 + L + r.Dlen > d.size()) break;
        std::copy_n(d.data() + pos + 3 + L, r.Dlen, r.Data.begin());
        a.Records.Items.push_back(std::move(r));
        pos += 3 + L + a.Records.Items.back().Dlen;
    }
    // A record that overruns the datagram ends parsing; the records read so far are kept, and
    // Truncated is set when fewer than the announced count were read.
    a.Truncated = a.Records.Count() < count;
    return a;
}

TDiscoveryAnswerBuilder::TDiscoveryAnswerBuilder(std::string_view internalNameUtf8, TIPv4 address,
                                                 TIPv4 mask) {
    // Writes the 58-byte head ParseDiscoveryAnswer reads: own-port magic, header size, the name in
    // CP1251 padded or cut to 32 bytes, address, mask and 10 zero bytes.
    ByteWriter w;
    w.u32(kDiscoveryMagicOwnPort);
    w.u32(kDiscoveryHeaderSize);
    std::string name = Utf8ToCp1251(internalNameUtf8);
    name.resize(kNameSize, '\0');
    w.bytes(std::span(reinterpret_cast<const uint8_t*>(name.data()), kNameSize));
    w.u32(address);
    w.u32(mask);
    w.zeros(10);
    head_ = w.take();
}

TDiscoveryAnswerBuilder& TDiscoveryAnswerBuilder::Add(std::string_view name, uint8_t dtype,
                                                      std::span<const uint8_t> data) {
    // Names and data over 255 bytes are cut to 255, since each length is a single byte.
    const size_t L = std::min<size_t>(name.size(), 255);
    const size_t D = std::min<size_t>(data.size(), 255);
    records_.push_back(static_cast<uint8_t>(L));
    records_.insert(records_.end(), name.begin(), name.begin() + static_cast<std::ptrdiff_t>(L));
    records_.push_back(dtype);
    records_.push_back(static_cast<uint8_t>(D));
    records_.insert(records_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(D));
    ++count_;
    return *this;
}

TDiscoveryAnswerBuilder& TDiscoveryAnswerBuilder::AddText(std::string_view name, std::string_view textUtf8) {
    std::string t = Utf8ToCp1251(textUtf8);
    // The terminating zero is stored with the text, so AsText stops there.
    t.push_back('\0');
    return Add(name, aitText, std::span(reinterpret_cast<const uint8_t*>(t.data()), t.size()));
}

TDiscoveryAnswerBuilder& TDiscoveryAnswerBuilder::AddU16(std::string_view name, uint16_t v) {
    const std::array<uint8_t, 2> b{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    return Add(name, aitUInt16, b);
}

TDiscoveryAnswerBuilder& TDiscoveryAnswerBuilder::AddU32(std::string_view name, uint32_t v) {
    std::array<uint8_t, 4> b{};
    PutU32(b.data(), v);
    return Add(name, aitUInt32, b);
}

TDiscoveryAnswerBuilder& TDiscoveryAnswerBuilder::AddU64(std::string_view name, uint64_t v) {
    std::array<uint8_t, 8> b{};
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    // Eight little-endian bytes under the aitInt64 type, which AsText prints as a signed number.
    return Add(name, aitInt64, b);
}

std::vector<uint8_t> TDiscoveryAnswerBuilder::Build() const {
    std::vector<uint8_t> out = head_;
    // The flag is 1 only when a record was added, so without records ParseDiscoveryAnswer reads
    // none.
    out.push_back(count_ > 0 ? 1 : 0);
    out.push_back(count_);
    out.insert(out.end(), records_.begin(), records_.end());
    return out;
}

// Low 16 bits are a CRC-16/Modbus from a fixed start value, with 0 replaced by 1; bits 16..23 are
// the XOR of all bytes; bits 24..31 are the seed XOR the odd-index bytes. For key {0x01, 0x02}:
// all = 0x03, odd = 0xA7 ^ 0x02 = 0xA5.
uint32_t SaKeyCheckValue(std::span<const uint8_t> key) {
    uint16_t crc = Crc16Modbus(key, kSaCrcInit);
    if (crc == 0) crc = 1;
    uint8_t all = 0;
    uint8_t odd = kSaOddSeed;
    for (size_t i = 0; i < key.size(); ++i) {
        all ^= key[i];
        if (i % 2 == 1) odd ^= key[i];
    }
    return uint32_t(crc) | uint32_t(all) << 16 | uint32_t(odd) << 24;
}

// Byte sum modulo 65536; a sum of 0, as for an empty key, returns the substitute.
uint16_t CpKeyCheckValue(std::span<const uint8_t> key) {
    uint16_t sum = 0;
    for (uint8_t b : key) sum = static_cast<uint16_t>(sum + b);
    return sum == 0 ? kCpZeroSubstitute : sum;
}

// The hash is the mask in bytes 0..15, followed by key XOR mask scrambled with the context's seed;
// PairingKeyFromHash undoes both steps.
std::array<uint8_t, 32> MakePairingHash(const TKey16& key, const TKey16& mask, const TPairingContext& c) {
    TKey16 mixed{};
    for (int i = 0; i < 16; ++i) mixed[i] = key[i] ^ mask[i];
    const TKey16 tail = Scramble(mixed, ScheduleSeed(c));
    std::array<uint8_t, 32> out{};
    std::copy(mask.begin(), mask.end(), out.begin());
    std::copy(tail.begin(), tail.end(), out.begin() + 16);
    return out;
}

// Descrambles bytes 16..31 and XORs them with bytes 0..15; a different context yields a different
// key, not a failure.
TKey16 PairingKeyFromHash(std::span<const uint8_t, 32> hash, const TPairingContext& c) {
    TKey16 tail{};
    std::copy_n(hash.begin() + 16, 16, tail.begin());
    const TKey16 mixed = Descramble(tail, ScheduleSeed(c));
    TKey16 key{};
    for (int i = 0; i < 16; ++i) key[i] = hash[i] ^ mixed[i];
    return key;
}

// FNV-1a 32-bit over the parameter bytes; empty parameters give 0x811C9DC5.
uint32_t ParamsCheck32(std::span<const uint8_t> params) {
    uint32_t h = 0x811C9DC5u;
    for (uint8_t b : params) {
        h ^= b;
        h *= 0x01000193u;
    }
    return h;
}

// RequestId, CommandId and Check are little-endian words at 0, 4 and 8, with ParamLen at 12 and
// NonceSet at 13; bytes 14 and 15 stay zero, and decoding ignores them.
std::array<uint8_t, 16> EncodeSaCommandWords(const TSaCommandWords& w) {
    std::array<uint8_t, 16> p{};
    PutU32(p.data(), w.RequestId);
    PutU32(p.data() + 4, w.CommandId);
    PutU32(p.data() + 8, w.Check);
    p[12] = w.ParamLen;
    p[13] = w.NonceSet;
    return p;
}

TSaCommandWords DecodeSaCommandWords(std::span<const uint8_t, 16> p) {
    TSaCommandWords w;
    w.RequestId = GetU32(p.data());
    w.CommandId = GetU32(p.data() + 4);
    w.Check = GetU32(p.data() + 8);
    w.ParamLen = p[12];
    w.NonceSet = p[13];
    return w;
}

// Block n's keystream is the MD5 of key, uid, salt and n as a 4-byte little-endian counter, XORed
// into the data, so the same call encrypts and decrypts. A 20-byte input uses block 0 for bytes
// 0..15 and the first 4 digest bytes of block 1 for 16..19; empty data returns empty.
std::vector<uint8_t> SaCipher(std::span<const uint8_t> data, const TKey16& key, std::span<const uint8_t> uid,
                              std::span<const uint8_t> salt) {
    std::vector<uint8_t> out(data.begin(), data.end());
    std::vector<uint8_t> seed;
    seed.insert(seed.end(), key.begin(), key.end());
    seed.insert(seed.end(), uid.begin(), uid.end());
    seed.insert(seed.end(), salt.begin(), salt.end());
    const size_t counterAt = seed.size();
    seed.resize(counterAt + 4);
    for (size_t block = 0; block * 16 < out.size(); ++block) {
        PutU32(seed.data() + counterAt, static_cast<uint32_t>(block));
        const auto ks = Md5(seed);
        for (size_t i = 0; i < 16 && block * 16 + i < out.size(); ++i) out[block * 16 + i] ^= ks[i];
    }
    return out;
}

std::array<uint8_t, 8> UpTimeSalt(uint64_t upTime) {
    std::array<uint8_t, 8> s{};
    for (int i = 0; i < 8; ++i) s[i] = static_cast<uint8_t>(upTime >> (8 * i));
    return s;
}

// Keeps random bytes 0, 1, 3, 4 and 6 and overwrites 2, 5 and 7 with their ties, so any 8 random
// bytes give a set that ShortCommandParamsValid accepts.
std::array<uint8_t, 8> MakeShortCommandParams(std::span<const uint8_t, 8> random) {
    std::array<uint8_t, 8> p{};
    std::copy(random.begin(), random.end(), p.begin());
    p[2] = p[0] ^ kShortTie[0];
    p[5] = p[1] ^ kShortTie[1];
    p[7] = p[4] ^ kShortTie[2];
    return p;
}

bool ShortCommandParamsValid(std::span<const uint8_t> p) {
    return p.size() == 8 && p[2] == (p[0] ^ kShortTie[0]) && p[5] == (p[1] ^ kShortTie[1]) &&
           p[7] == (p[4] ^ kShortTie[2]);
}

// Only 0..2 have a text; any other value gives an empty one.
std::string_view DhcpFallbackText(uint8_t DHCPFT) {
    switch (DHCPFT) {
        case 0:
            return "Бесконечный повтор попыток ";
        case 1:
            return "Использование статического адреса";
        case 2:
            return "Использование последнего удачного адреса";
        default:
            return "";
    }
}

// Block words: w1..w5 hold static address, mask, gateway, DNS and nwType + DHCPFT*65536, each XOR the
// word eight places on (w9..w13); w17 = w0 ^ a fixed word.
std::array<uint8_t, 72> MakeNetworkParamsBlock(const TIPv4NWBasicNWParams& p,
                                               std::span<const uint32_t, 18> random) {
    // Words 9..13 serve as masks for words 1..5, and words 0, 6..8 and 14..16 stay as given.
    // Example: nwType 1 and DHCPFT 2 hide the word 0x00020001.
    std::array<uint32_t, 18> w{};
    std::copy(random.begin(), random.end(), w.begin());
    const uint32_t hidden[5] = {p.StaticIP, p.StaticMask, p.StaticGW, p.StaticDNS,
                                uint32_t(p.nwType) + uint32_t(p.DHCPFT) * 65536u};
    for (int i = 0; i < 5; ++i) w[1 + i] = hidden[i] ^ w[9 + i];
    w[17] = w[0] ^ kBlockTie;
    std::array<uint8_t, 72> out{};
    for (int i = 0; i < 18; ++i) PutU32(out.data() + 4 * i, w[i]);
    return out;
}

// Needs exactly 72 bytes and the w17 tie, then unmasks words 1..5 and refuses nwType above 1 or
// DHCPFT above 2. The LastDHCP fields are not in the block and keep their defaults.
std::optional<TIPv4NWBasicNWParams> NetworkParamsFromBlock(std::span<const uint8_t> block) {
    if (block.size() != 72) return std::nullopt;
    auto w = [&](int i) { return GetU32(block.data() + 4 * i); };
    if (w(17) != (w(0) ^ kBlockTie)) return std::nullopt;
    TIPv4NWBasicNWParams p;
    p.StaticIP = w(1) ^ w(9);
    p.StaticMask = w(2) ^ w(10);
    p.StaticGW = w(3) ^ w(11);
    p.StaticDNS = w(4) ^ w(12);
    const uint32_t t = w(5) ^ w(13);
    if ((t & 0xFFFF) > 1 || (t >> 16) > 2) return std::nullopt;
    p.nwType = static_cast<uint8_t>(t & 0xFFFF);
    p.DHCPFT = static_cast<uint8_t>(t >> 16);
    return p;
}

// Network settings answer (40 bytes): u32 signature, then mask, static address, gateway, DNS, DHCP mask,
// DHCP address, DHCP gateway, DHCP DNS, and at 36 a word: bits 0-7 DHCPFT, 8-15 nwType, 16-23 write result.
std::vector<uint8_t> EncodeNetworkParamsAnswer(uint32_t signature, const TIPv4NWBasicNWParams& p,
                                               uint8_t writeResult) {
    ByteWriter w;
    // The mask comes before the static address here, unlike in the block;
    // DecodeNetworkParamsAnswer reads this same order.
    for (uint32_t v : {signature, p.StaticMask, p.StaticIP, p.StaticGW, p.StaticDNS, p.LastDHCPMask,
                       p.LastDHCPIP, p.LastDHCPGW, p.LastDHCPDNS})
        w.u32(v);
    w.u32(uint32_t(p.DHCPFT) | uint32_t(p.nwType) << 8 | uint32_t(writeResult) << 16);
    return w.take();
}

std::optional<TIPv4NWBasicNWParams> DecodeNetworkParamsAnswer(std::span<const uint8_t> a, uint32_t signature,
                                                              uint8_t* writeResult) {
    // Bytes past the first 40 are ignored.
    if (a.size() < 40 || GetU32(a.data()) != signature) return std::nullopt;
    TIPv4NWBasicNWParams p;
    p.StaticMask = GetU32(a.data() + 4);
    p.StaticIP = GetU32(a.data() + 8);
    p.StaticGW = GetU32(a.data() + 12);
    p.StaticDNS = GetU32(a.data() + 16);
    p.LastDHCPMask = GetU32(a.data() + 20);
    p.LastDHCPIP = GetU32(a.data() + 24);
    p.LastDHCPGW = GetU32(a.data() + 28);
    p.LastDHCPDNS = GetU32(a.data() + 32);
    const uint32_t word = GetU32(a.data() + 36);
    // Here nwType is in bits 8..15 and the fallback in bits 0..7; writeResult is written only
    // after both pass their range checks, and only when it is non-null.
    const uint32_t type = (word >> 8) & 0xFF;
    const uint32_t fallback = word & 0xFF;
    if (type > 1 || fallback > 2) return std::nullopt;
    p.nwType = static_cast<uint8_t>(type);
    p.DHCPFT = static_cast<uint8_t>(fallback);
    if (writeResult) *writeResult = static_cast<uint8_t>((word >> 16) & 0xFF);
    return p;
}

}  // namespace qm
