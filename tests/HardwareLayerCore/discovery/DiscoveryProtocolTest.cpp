// The discovery datagram codec: header rules, answer records and their text forms, the shared schemes.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "meteocore/HardwareLayerCore/discovery/DeviceController.h"
#include "meteocore/HardwareLayerCore/discovery/DiscoveryProtocol.h"

namespace qm {
namespace {

constexpr TIPv4 kAddr = 0x0A01000A;  // 10.0.1.10
constexpr TIPv4 kMask = 0x00FFFFFF;  // 255.255.255.0

std::vector<uint8_t> ValidAnswer() {
    const std::vector<uint8_t> uid{0xDE, 0xAD, 0x01};
    return TDiscoveryAnswerBuilder("NVZ-7", kAddr, kMask)
        .Add("DevUID", aitBytes, uid)
        .AddText("DevType", "QM-NVZ")
        .AddText("BuildVer", "2.1.7")
        .Build();
}

// Writes v lowest byte first at offset at; callers pass offsets inside the header.
void PutU32(std::vector<uint8_t>& d, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) d[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

TEST(DiscoveryAnswer, HeaderRulesRefuseBadDatagrams) {
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> spoil;
        bool accepted;
    };
    // From the cases: a foreign magic in the first four bytes, a header size of 57 at offset 4, a
    // zero address at 40 or zero mask at 44, or fewer than 58 bytes are refused, while a
    // request-port magic, a header size of 64, and exactly 58 bytes with no records are accepted.
    const Case cases[] = {
        {"valid", [](std::vector<uint8_t>&) {}, true},
        {"magic of a request port", [](std::vector<uint8_t>& d) { PutU32(d, 0, kDiscoveryMagicDefaultPort); },
         true},
        {"foreign magic", [](std::vector<uint8_t>& d) { PutU32(d, 0, 0x12345678); }, false},
        {"header size 57", [](std::vector<uint8_t>& d) { PutU32(d, 4, 57); }, false},
        {"header size 64", [](std::vector<uint8_t>& d) { PutU32(d, 4, 64); }, true},
        {"address 0", [](std::vector<uint8_t>& d) { PutU32(d, 40, 0); }, false},
        {"mask 0", [](std::vector<uint8_t>& d) { PutU32(d, 44, 0); }, false},
        {"57 bytes", [](std::vector<uint8_t>& d) { d.resize(57); }, false},
        {"header only", [](std::vector<uint8_t>& d) { d.resize(58); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = ValidAnswer();
        c.spoil(d);
        EXPECT_EQ(ParseDiscoveryAnswer(d).has_value(), c.accepted);
    }
}

TEST(DiscoveryAnswer, HeaderFieldsAndRecords) {
    const auto a = ParseDiscoveryAnswer(ValidAnswer());
    ASSERT_TRUE(a);
    EXPECT_EQ(a->InternalName, "NVZ-7");
    EXPECT_EQ(IPv4ToString(a->Address), "10.0.1.10");
    EXPECT_EQ(IPv4ToString(a->Mask), "255.255.255.0");
    ASSERT_EQ(a->Records.Count(), 3u);
    // DevUID bytes read back as hex joined by colons.
    EXPECT_EQ(a->Records.Find("DevUID")->AsText(), "DE:AD:01");
    EXPECT_EQ(a->Records.Find("DevType")->AsText(), "QM-NVZ");
    EXPECT_EQ(a->Records.Find("BuildVer")->AsText(), "2.1.7");
    EXPECT_FALSE(a->Truncated);
}

TEST(DiscoveryAnswer, TruncatedRecordKeepsTheOnesBefore) {
    const auto full = ValidAnswer();
    // Cutting anywhere inside the third record keeps the first two; inside the second keeps one.
    const size_t third = full.size() - (1 + 8 + 2 + 6);
    for (size_t cut = third; cut < full.size(); ++cut) {
        SCOPED_TRACE(cut);
        const std::vector<uint8_t> d(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
        const auto a = ParseDiscoveryAnswer(d);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->Records.Count(), 2u);
        EXPECT_TRUE(a->Truncated);
        EXPECT_EQ(a->Records.Items[1].AsText(), "QM-NVZ");
    }
    // A count that promises more records than the datagram holds.
    auto d = full;
    // Byte 59 is the record count; 200 promises more than the datagram holds, so parsing keeps the
    // three present records and marks the answer truncated.
    d[59] = 200;
    const auto a = ParseDiscoveryAnswer(d);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Records.Count(), 3u);
    EXPECT_TRUE(a->Truncated);
    // A data length running past the end of the datagram.
    d = full;
    // The byte seven from the end is the last record's data length; 250 runs past the end, so that
    // record is dropped and two remain.
    d[d.size() - 7] = 250;
    EXPECT_EQ(ParseDiscoveryAnswer(d)->Records.Count(), 2u);
}

TEST(DiscoveryAnswer, NoRecordsWithoutTheFlag) {
    auto d = ValidAnswer();
    // Byte 58 is the flag that says records follow; with it zero none are read even though their
    // bytes are present.
    d[58] = 0;
    EXPECT_EQ(ParseDiscoveryAnswer(d)->Records.Count(), 0u);
}

TEST(DiscoveryAnswer, RecordTextForms) {
    struct Case {
        uint8_t type;
        std::vector<uint8_t> data;
        const char* text;
    };
    // Group and list types show fixed words rather than their data, text stops at the first zero
    // byte, bytes show as colon-joined hex, and signed and unsigned types read the same bytes
    // differently.
    const Case cases[] = {
        {aitGroup, {}, "[group]"},
        {aitInt8, {0xFE}, "-2"},
        {aitUInt8, {0xFE}, "254"},
        {aitInt16, {0x18, 0xFC}, "-1000"},
        {aitUInt16, {0x18, 0xFC}, "64536"},
        {aitInt32, {0xFF, 0xFF, 0xFF, 0xFF}, "-1"},
        {aitUInt32, {0x40, 0x42, 0x0F, 0x00}, "1000000"},
        {aitBoolean, {1}, "1"},
        {aitBoolean, {0}, "0"},
        {aitText, {'Q', 'M', 0, 'x'}, "QM"},
        {aitText, {0xCF, 0xF0, 0xE8}, "При"},
        {aitList, {1, 2}, "List"},
        {aitFloat, {0x00, 0x00, 0xAC, 0x41}, "21.5"},
        {aitInt64, {0x00, 0xE4, 0x0B, 0x54, 0x02, 0, 0, 0}, "10000000000"},
        {aitBytes, {0x0A, 0xB0, 0xFF}, "0A:B0:FF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TAdditionalInfoRecord r;
        r.dtype = c.type;
        r.Dlen = static_cast<uint8_t>(c.data.size());
        std::copy(c.data.begin(), c.data.end(), r.Data.begin());
        EXPECT_EQ(r.AsText(), c.text);
    }
}

TEST(DiscoveryRequest, SearchLayoutAndProgramPort) {
    TDiscoveryRequest r;
    // The program port changes the first byte of the encoded request, for 7725 it is also written
    // at bytes 40 and 41 lowest byte first, and in both cases RequestAnswerPort recovers it.
    SetRequestProgramPort(r, 7720);
    auto d = EncodeDiscoveryRequest(r);
    ASSERT_EQ(d.size(), 58u);
    EXPECT_EQ(d[0], 0x0A);
    EXPECT_EQ(d[3], 0x03);
    EXPECT_EQ(d[4], 58);
    EXPECT_EQ(RequestAnswerPort(*DecodeDiscoveryRequest(d)), 7720);
    SetRequestProgramPort(r, 7725);
    d = EncodeDiscoveryRequest(r);
    EXPECT_EQ(d[0], 0x0B);
    EXPECT_EQ(d[40] | d[41] << 8, 7725);
    EXPECT_EQ(RequestAnswerPort(*DecodeDiscoveryRequest(d)), 7725);
}

TEST(DiscoveryAddresses, DottedQuads) {
    for (const char* ok : {"0.0.0.0", "127.0.0.1", "255.255.255.255", "10.10.1.200"}) {
        SCOPED_TRACE(ok);
        ASSERT_TRUE(IPv4FromString(ok));
        EXPECT_EQ(IPv4ToString(*IPv4FromString(ok)), ok);
    }
    // Refused: too few or too many parts, an octet over 255, an empty part, letters, and a
    // trailing space.
    for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1..2.3", "a.b.c.d", "1.2.3.4 "}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(IPv4FromString(bad));
    }
}

TEST(DiscoverySchemes, KeyCheckValues) {
    TKey16 key{};
    for (int i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(i * 17 + 3);
    const uint32_t v = SaKeyCheckValue(key);
    uint8_t all = 0;
    // Bits 16 to 23 of the check value are the XOR of all 16 key bytes, and for this key the low
    // 16 bits are nonzero.
    for (uint8_t b : key) all ^= b;
    EXPECT_EQ((v >> 16) & 0xFF, all);
    EXPECT_NE(v & 0xFFFF, 0u);
    // One changed bit changes the check value.
    TKey16 other = key;
    other[5] ^= 0x01;
    EXPECT_NE(SaKeyCheckValue(other), v);
    // The serial-port key's sum, with its substitute for zero.
    std::array<uint8_t, 16> cp{};
    cp[0] = 0xFF;
    cp[1] = 0x02;
    // 0xFF + 0x02 gives 0x101, the plain sum of the bytes.
    EXPECT_EQ(CpKeyCheckValue(cp), 0x101);
    EXPECT_NE(CpKeyCheckValue(std::array<uint8_t, 16>{}), 0);
}

TEST(DiscoverySchemes, PairingHashCarriesTheKeyOnlyInItsContext) {
    TKey16 key{};
    TKey16 mask{};
    for (int i = 0; i < 16; ++i) {
        key[i] = static_cast<uint8_t>(0xA0 + i);
        mask[i] = static_cast<uint8_t>(0x31 * i);
    }
    // The context holds UID bytes, an uptime of 123456 and the key's check value; the challenge is
    // filled next.
    TPairingContext c{{1, 2, 3, 4}, 123456, SaKeyCheckValue(key), {}};
    c.Challenge.fill(0x5E);
    const auto hash = MakePairingHash(key, mask, c);
    // The key comes back only with the same context; one more in the uptime or one flipped
    // challenge bit yields another key.
    EXPECT_EQ(PairingKeyFromHash(hash, c), key);
    TPairingContext otherUptime = c;
    otherUptime.UpTime += 1;
    EXPECT_NE(PairingKeyFromHash(hash, otherUptime), key);
    TPairingContext otherChallenge = c;
    otherChallenge.Challenge[0] ^= 1;
    EXPECT_NE(PairingKeyFromHash(hash, otherChallenge), key);
}

TEST(DiscoverySchemes, CommandParametersAndCipher) {
    const std::array<uint8_t, 8> random{9, 8, 7, 6, 5, 4, 3, 2};
    // Eight random bytes become parameters that carry their own check, so flipping one bit of the
    // last byte makes them invalid.
    auto p = MakeShortCommandParams(random);
    EXPECT_TRUE(ShortCommandParamsValid(p));
    p[7] ^= 1;
    EXPECT_FALSE(ShortCommandParamsValid(p));

    TKey16 key{};
    key.fill(7);
    const std::vector<uint8_t> uid{1, 2};
    const std::array<uint8_t, 16> nonce{3};
    std::vector<uint8_t> data(40);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    // Applying SaCipher twice with the same key, UID and nonce gives back the original data.
    const auto sealed = SaCipher(data, key, uid, nonce);
    EXPECT_NE(sealed, data);
    EXPECT_EQ(SaCipher(sealed, key, uid, nonce), data);
}

TEST(DiscoverySchemes, NetworkParameterBlockAndAnswers) {
    TIPv4NWBasicNWParams p;
    p.StaticIP = *IPv4FromString("192.168.5.20");
    p.StaticMask = *IPv4FromString("255.255.255.0");
    p.StaticGW = *IPv4FromString("192.168.5.1");
    p.StaticDNS = *IPv4FromString("8.8.4.4");
    p.nwType = 1;
    p.DHCPFT = 2;
    std::array<uint32_t, 18> random{};
    for (uint32_t i = 0; i < 18; ++i) random[i] = 0x9E3779B9u * (i + 1);
    // The round trip must restore the parameters whatever random words fill the rest of the block.
    auto block = MakeNetworkParamsBlock(p, random);
    const auto back = NetworkParamsFromBlock(block);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->StaticIP, p.StaticIP);
    EXPECT_EQ(back->StaticDNS, p.StaticDNS);
    EXPECT_EQ(back->nwType, 1);
    EXPECT_EQ(back->DHCPFT, 2);
    block[68] ^= 1;  // the tied word no longer matches
    EXPECT_FALSE(NetworkParamsFromBlock(block));

    struct Case {
        const char* name;
        uint32_t signature;
        size_t size;
        uint8_t nwType;
        uint8_t fallback;
        bool accepted;
    };
    // Refused: another signature, 39 bytes, network type 2, fallback 3; the accepted case decodes
    // to exactly the parameters encoded.
    for (const Case c : {Case{"read", kNetParamsReadSignature, 40, 1, 2, true},
                         Case{"other signature", kNetParamsWriteSignature, 40, 1, 2, false},
                         Case{"39 bytes", kNetParamsReadSignature, 39, 1, 2, false},
                         Case{"type 2", kNetParamsReadSignature, 40, 2, 0, false},
                         Case{"fallback 3", kNetParamsReadSignature, 40, 0, 3, false}}) {
        SCOPED_TRACE(c.name);
        TIPv4NWBasicNWParams q = p;
        q.nwType = c.nwType;
        q.DHCPFT = c.fallback;
        auto a = EncodeNetworkParamsAnswer(kNetParamsReadSignature, q, 0);
        // Flipping the first byte spoils the signature, which sits at the start of the answer.
        if (c.signature != kNetParamsReadSignature) a[0] ^= 0xFF;
        a.resize(c.size);
        const auto got = DecodeNetworkParamsAnswer(a, kNetParamsReadSignature, nullptr);
        EXPECT_EQ(got.has_value(), c.accepted);
        if (got) {
            EXPECT_EQ(*got, q);
        }
    }
    uint8_t result = 0;
    // For a write answer, the result code given to the encoder comes back through the out pointer.
    ASSERT_TRUE(DecodeNetworkParamsAnswer(EncodeNetworkParamsAnswer(kNetParamsWriteSignature, p, 2),
                                          kNetParamsWriteSignature, &result));
    EXPECT_EQ(result, 2);
    EXPECT_EQ(DhcpFallbackText(1), "Использование статического адреса");
}

TEST(FirmwareVersion, NumberFromText) {
    struct Case {
        const char* text;
        uint64_t number;
    };
    // With three parts they land at bits 40, 24 and 0; with four, at 56, 40, 24 and 0; a single
    // number is taken as it is.
    const uint64_t v123 = (1ull << 40) + (2ull << 24) + 3;
    // A leading word or dot and trailing text are skipped, while five parts, an empty part, a
    // trailing dot or empty text give 0.
    for (const Case c : {Case{"1.2.3", v123},
                         {"FW 1.2.3", v123},
                         {"1.2.3 beta", v123},
                         {".1.2.3", v123},
                         {"1.2.3.4", (1ull << 56) + (2ull << 40) + (3ull << 24) + 4},
                         {"7", 7},
                         {"1.2.3.4.5", 0},
                         {"1..2", 0},
                         {"1.2.", 0},
                         {"", 0}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FWVerStrToUint(c.text), c.number);
    }
}

}  // namespace
}  // namespace qm
