// The device controller: answers taken into the device list, probes, pairing and authenticated commands,
// alone and against virtual stations over loopback sockets.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "meteocore/HardwareLayerCore/discovery/DeviceController.h"
#include "meteocore/HardwareLayerCore/discovery/DiscoveryResponder.h"
#include "meteocore/base/Utf16.h"
#include "tests/HardwareLayerCore/discovery/DiscoveryTestSupport.h"

namespace qm {
namespace {

using test::ManualTickClock;
using test::StoreWithSecrets;
using test::WaitUntil;

// Addresses are held with the first octet in the lowest byte, as the commented values show.
constexpr TIPv4 kLoopback = 0x0100007F;       // 127.0.0.1
constexpr TIPv4 kLoopback2 = 0x0200007F;      // 127.0.0.2
constexpr TIPv4 kLoopback3 = 0x0300007F;      // 127.0.0.3
constexpr TIPv4 kLoopbackBcast = 0xFFFFFF7F;  // 127.255.255.255
constexpr TIPv4 kMask8 = 0x000000FF;

// Keeps the controller from starting its own thread, so datagrams reach it only through
// HandleDatagram and time moves only when the test advances the manual clock.
TDeviceControllerSettings Offline() {
    TDeviceControllerSettings s;
    s.StartThread = false;
    return s;
}

// The header names the given address with the /8 mask, DevUID and DevType records are always
// added, and the optional callback appends further records before Build.
std::vector<uint8_t> Announce(TIPv4 address, std::vector<uint8_t> uid = {1, 2, 3},
                              std::string type = "QM-NVZ",
                              std::function<void(TDiscoveryAnswerBuilder&)> more = {}) {
    TDiscoveryAnswerBuilder b("NVZ", address, kMask8);
    b.Add("DevUID", aitBytes, uid).AddText("DevType", type);
    if (more) more(b);
    return b.Build();
}

TEST(DeviceController, AnswersCreateOrRefuseDevices) {
    StoreWithSecrets store;
    ManualTickClock clock;
    TDeviceController dc(store.options, clock, Offline());
    struct Case {
        const char* name;
        std::vector<uint8_t> datagram;
        TIPv4 from;
        bool accepted;
    };
    TDiscoveryAnswerBuilder noUid("NVZ", kLoopback, kMask8);
    noUid.AddText("DevType", "QM-NVZ");
    // Each refused case lacks one thing the controller requires: a DevUID, the expected DevType, a
    // DevType at all, a sender matching the header address, or a datagram that parses.
    const Case cases[] = {
        {"without DevUID", noUid.Build(), kLoopback, false},
        {"another device type", Announce(kLoopback, {1}, "QM-OTHER"), kLoopback, false},
        {"without DevType",
         TDiscoveryAnswerBuilder("x", kLoopback, kMask8)
             .Add("DevUID", aitBytes, std::vector<uint8_t>{1})
             .Build(),
         kLoopback, false},
        {"from another address than announced", Announce(kLoopback), kLoopback2, false},
        {"garbage", std::vector<uint8_t>(80, 0x55), kLoopback, false},
        {"a station", Announce(kLoopback), kLoopback, true},
    };
    // All cases run against one controller, so only the last one adds a device.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dc.HandleDatagram(c.datagram, c.from), c.accepted);
    }
    // An index out of range in either direction returns nullptr.
    ASSERT_EQ(dc.DevicesCount(), 1);
    EXPECT_EQ(dc.Devices(0)->UID(), "uid://01:02:03");
    EXPECT_EQ(dc.Devices(1), nullptr);
    EXPECT_EQ(dc.Devices(-1), nullptr);
    // Only the answer whose sender differs from its announced address is counted as spoofed; the
    // other refusals leave the count alone.
    EXPECT_EQ(dc.SpoofedAnswers(), 1u);
}

TEST(DeviceController, RecordsFillTheDevice) {
    StoreWithSecrets store;
    ManualTickClock clock;
    TDeviceController dc(store.options, clock, Offline());
    const std::array<uint8_t, 6> mac{0x02, 0xAB, 0, 0, 0x10, 0xFF};
    ASSERT_TRUE(dc.HandleDatagram(Announce(kLoopback, {0xC0, 0xDE}, "QM-NVZ",
                                           [&](TDiscoveryAnswerBuilder& b) {
                                               b.Add("EthMAC", aitBytes, mac)
                                                   .AddText("DeviceName", "Пункт 2")
                                                   .AddText("DeviceMFGD", "2025-11")
                                                   .AddText("DevSerial", "S-77")
                                                   .AddText("BuildVer", "FW 1.2.3")
                                                   .AddU64("UpTime", 987654)
                                                   .AddText("ISBOOTLOADER", "YES")
                                                   .AddU16("FWUpdPort", 7731)
                                                   .AddText("FWUpdCmdVer", "v2");
                                           }),
                                  kLoopback));
    const TNWDevice* d = dc.DeviceByUID("uid://C0:DE");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->InternalName(), "NVZ");
    EXPECT_EQ(d->OperatorName(), "Пункт 2");
    EXPECT_EQ(d->MacAsStr(), "02:AB:00:00:10:FF");
    EXPECT_EQ(d->IPv4AsString(), "127.0.0.1");
    EXPECT_EQ(d->ManufDate(), "2025-11");
    EXPECT_EQ(d->SerialAsStr(), "S-77");
    EXPECT_EQ(d->FWVersion(), "FW 1.2.3");
    // The version number comes from the numeric part of the BuildVer text, with the leading word
    // skipped.
    EXPECT_EQ(d->FWVerUint64(), FWVerStrToUint("1.2.3"));
    EXPECT_EQ(d->Uptime(), 987654u);
    EXPECT_TRUE(d->isInBootloaderMode());
    EXPECT_EQ(d->FWUpdPort(), 7731);
    EXPECT_EQ(d->FWUpdCmdVer(), "v2");
    // With no port record in the answer, the device uses kDefaultServicePort.
    EXPECT_EQ(d->QMPort(), kDefaultServicePort);
    EXPECT_EQ(d->DevType(), TDeviceType::dtNVZ_QM);
    // No key is stored for this UID, so neither key counts as valid.
    EXPECT_FALSE(d->isSaKeyValid());
    EXPECT_FALSE(d->isCPKeyValid());
}

TEST(DeviceController, LivenessAndReprobeFollowTheClock) {
    StoreWithSecrets store;
    ManualTickClock clock;
    TDeviceController dc(store.options, clock, Offline());
    ASSERT_TRUE(dc.HandleDatagram(Announce(kLoopback), kLoopback));
    TNWDevice* d = dc.Devices(0);
    EXPECT_TRUE(d->isLive());
    // The device is still live 6999 ms after its answer and no longer live one millisecond later.
    clock.Advance(6999);
    EXPECT_TRUE(d->isLive());
    clock.Advance(1);
    EXPECT_FALSE(d->isLive());
    // A later answer makes it live again.
    ASSERT_TRUE(dc.HandleDatagram(Announce(kLoopback), kLoopback));
    // The existing device is refreshed rather than replaced, so the pointer taken earlier stays
    // valid.
    EXPECT_TRUE(d->isLive());
}

TEST(DeviceController, LiveStationIsNotMovedByAnotherHostNamingIt) {
    StoreWithSecrets store;
    ManualTickClock clock;
    TDeviceController dc(store.options, clock, Offline());
    ASSERT_TRUE(dc.HandleDatagram(Announce(kLoopback), kLoopback));
    // An answer that is consistent in itself, from another host, naming the same station.
    EXPECT_FALSE(dc.HandleDatagram(Announce(kLoopback2), kLoopback2));
    EXPECT_EQ(dc.Devices(0)->IPv4(), kLoopback);
    EXPECT_EQ(dc.SpoofedAnswers(), 1u);
    // Once the station has gone silent, it may come back on a new address.
    clock.Advance(kDeviceLiveMs);
    EXPECT_TRUE(dc.HandleDatagram(Announce(kLoopback2), kLoopback2));
    EXPECT_EQ(dc.Devices(0)->IPv4(), kLoopback2);
    EXPECT_EQ(dc.DevicesCount(), 1);
}

TEST(DeviceController, DeviceListIsBounded) {
    StoreWithSecrets store;
    ManualTickClock clock;
    TDeviceController dc(store.options, clock, Offline());
    // Each answer carries a distinct two-byte UID taken from the low and high bytes of i, so each
    // would add a device, yet the list stops growing at kMaxDevices.
    for (int32_t i = 0; i < kMaxDevices + 5; ++i)
        dc.HandleDatagram(Announce(kLoopback, {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)}),
                          kLoopback);
    EXPECT_EQ(dc.DevicesCount(), kMaxDevices);
}

TEST(DeviceController, ProbeQueue) {
    StoreWithSecrets store;
    ManualTickClock clock;
    TDeviceController dc(store.options, clock, Offline());
    // A mask with * as the last octet queues 256 probes, one for each value 0 to 255.
    EXPECT_TRUE(dc.ScanByMask("10.10.1.*"));
    EXPECT_EQ(dc.ScanRequestsRemain(), 256u);
    // Repeating the same mask, or probing an address already inside the queued range, adds
    // nothing.
    EXPECT_TRUE(dc.ScanByMask("10.10.1.*"));
    dc.ScanByADDR(*IPv4FromString("10.10.1.77"));
    EXPECT_EQ(dc.ScanRequestsRemain(), 256u);
    // An address outside the queued range adds one probe.
    dc.ScanByADDR(*IPv4FromString("10.10.2.1"));
    EXPECT_EQ(dc.ScanRequestsRemain(), 257u);
    // Refused: no *, a * in another octet, characters after the *, an octet over 255; none of them
    // changes the queue.
    for (const char* bad : {"10.10.1.1", "10.*.1.*", "10.10.1.*5x", "300.10.1.*"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(dc.ScanByMask(bad));
    }
    EXPECT_EQ(dc.ScanRequestsRemain(), 257u);
    EXPECT_TRUE(dc.BroadcastEnabled());
}

TEST(DeviceController, RequestIdsCarryTheProcess) {
    StoreWithSecrets store;
    ManualTickClock clock;
    TDeviceController dc(store.options, clock, Offline());
    // Consecutive ids differ by one, and the top byte carries the low byte of the process id.
    const uint32_t a = dc.GetNextUid();
    const uint32_t b = dc.GetNextUid();
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(a >> 24, (static_cast<uint32_t>(::getpid()) & 0xFF));
}

// A device that is paired through the store: its announced check value matches the stored key.
struct PairedOffline {
    StoreWithSecrets store;
    ManualTickClock clock;
    TDeviceController dc{store.options, clock, Offline()};
    TKey16 key{};
    TNWDevice* device = nullptr;

    PairedOffline() {
        for (int i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(i + 1);
        // The key is stored under Eth.SK. plus the UID before the answer arrives, so the announced
        // SAKey check value matches it and the device counts as paired.
        store.options.setbinary("Eth.SK.uid://01:02:03", key.data(), 16);
        dc.HandleDatagram(Announce(kLoopback, {1, 2, 3}, "QM-NVZ",
                                   [&](TDiscoveryAnswerBuilder& b) {
                                       // UpTime 5000 is also the salt Ack uses, so
                                       // acknowledgements built there decipher with the same
                                       // value.
                                       b.AddU32("SAKey", SaKeyCheckValue(key)).AddU64("UpTime", 5000);
                                   }),
                          kLoopback);
        device = dc.Devices(0);
    }
    // The plain acknowledgement is the return code, then the request id and command as four bytes
    // each, then one answer byte 0x42, enciphered with the key, the UID and the uptime salt into
    // an SAACK record.
    std::vector<uint8_t> Ack(uint32_t id, uint32_t cmd, uint8_t ret) {
        std::vector<uint8_t> plain{ret};
        for (uint32_t w : {id, cmd})
            for (int i = 0; i < 4; ++i) plain.push_back(static_cast<uint8_t>(w >> (8 * i)));
        plain.push_back(0x42);
        const std::vector<uint8_t> uid{1, 2, 3};
        return Announce(kLoopback, uid, "QM-NVZ", [&](TDiscoveryAnswerBuilder& b) {
            b.AddU32("SAKey", SaKeyCheckValue(key))
                .AddU64("UpTime", 5000)
                .Add("SAACK", aitBytes, SaCipher(plain, key, uid, UpTimeSalt(5000)));
        });
    }
};

TEST(DeviceController, CompletingOneRequestKeepsTheOthers) {
    PairedOffline p;
    ASSERT_TRUE(p.device->isSaKeyValid());
    std::vector<std::pair<uint8_t, uint8_t>> completed;
    const std::array<uint8_t, 2> param{1, 2};
    // Three requests to different commands are queued together; each callback records its return
    // code and the first answer byte, or 0 if there is none.
    for (uint32_t cmd : {0x11u, 0x22u, 0x33u})
        ASSERT_TRUE(
            p.device->SirtalSArequest(cmd, param, [&](TNWDevice&, uint8_t ret, std::span<const uint8_t> a) {
                completed.emplace_back(ret, a.empty() ? 0 : a[0]);
            }));
    const auto ids = p.device->PendingRequestIds();
    ASSERT_EQ(ids.size(), 3u);
    // Acknowledging the first id completes only that request, and the other two stay queued in
    // their order.
    ASSERT_TRUE(p.dc.HandleDatagram(p.Ack(ids[0], 0x11, 0), kLoopback));
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0], std::make_pair(uint8_t{0}, uint8_t{0x42}));
    EXPECT_EQ(p.device->PendingRequestIds(), (std::vector<uint32_t>{ids[1], ids[2]}));
    // An acknowledgement naming another command than the request's completes nothing.
    ASSERT_TRUE(p.dc.HandleDatagram(p.Ack(ids[1], 0x33, 0), kLoopback));
    EXPECT_EQ(p.device->PendingRequests(), 2u);
}

TEST(DeviceController, UnansweredRequestsExpireWith255) {
    PairedOffline p;
    int timedOut = 0;
    const std::array<uint8_t, 1> param{9};
    ASSERT_TRUE(p.device->SirtalSArequest(
        0x11, param,
        [&](TNWDevice&, uint8_t ret, std::span<const uint8_t>) { timedOut += ret == kSaRetcodeTimeout; }));
    // At exactly kSaRequestExpireMs the request is still pending; it expires only once that time
    // is exceeded, and only when GuiProcessingThread runs.
    p.clock.Advance(kSaRequestExpireMs);
    p.device->GuiProcessingThread();
    EXPECT_EQ(p.device->PendingRequests(), 1u);
    p.clock.Advance(1);
    p.device->GuiProcessingThread();
    EXPECT_EQ(p.device->PendingRequests(), 0u);
    // The expired request's callback ran once, with kSaRetcodeTimeout.
    EXPECT_EQ(timedOut, 1);
}

TEST(DeviceController, UnpairedDeviceSendsNoCommands) {
    StoreWithSecrets store;
    ManualTickClock clock;
    TDeviceController dc(store.options, clock, Offline());
    ASSERT_TRUE(dc.HandleDatagram(Announce(kLoopback), kLoopback));
    // With no stored key these calls return false and queue nothing.
    EXPECT_FALSE(dc.Devices(0)->SirtalSA_GetNetworkParams());
    EXPECT_FALSE(dc.Devices(0)->NPRWait());
    EXPECT_EQ(dc.Devices(0)->PendingRequests(), 0u);
}

// A virtual station served on loopback and a controller that broadcasts to the loopback's broadcast address.
struct LoopbackStation {
    StoreWithSecrets store;
    TDiscoveryResponder responder{TDiscoveryResponderSettings{0, 0}};
    std::atomic<bool> running{true};
    std::thread serve;
    std::unique_ptr<TDeviceController> dc;

    explicit LoopbackStation(std::vector<TVirtualStation> stations = {TVirtualStation{}}) {
        for (auto& s : stations) responder.AddStation(std::move(s));
        if (!responder.Start()) throw std::runtime_error("responder did not start");
        // The responder serves on its own thread until running turns false.
        serve = std::thread([this] { responder.Run(running); });
        TDeviceControllerSettings s;
        s.BindAddress = kLoopback;
        s.FirstProgramPort = 0;
        // The responder's port is read back after Start, so the controller is pointed at whatever
        // port the responder bound.
        s.StationPort = responder.Port();
        s.BroadcastAddress = kLoopbackBcast;
        dc = std::make_unique<TDeviceController>(store.options, DefaultTickClock(), s);
    }
    // The controller is destroyed first; only then is the responder loop told to stop and its
    // thread joined.
    ~LoopbackStation() {
        dc.reset();
        running = false;
        serve.join();
    }
    // Waits until at least count devices are known and returns the first, or nullptr if the wait
    // times out.
    TNWDevice* Found(size_t count = 1) {
        if (!WaitUntil([&] { return dc->DevicesCount() >= static_cast<int32_t>(count); })) return nullptr;
        return dc->Devices(0);
    }
    // Finds the first device, asks it to pair, and waits until the request is no longer pending
    // and the key is valid; returns nullptr if either step fails.
    TNWDevice* Paired() {
        TNWDevice* d = Found();
        if (!d) return nullptr;
        d->SimpleAuthSendRequest();
        if (!WaitUntil([&] { return !d->WaitSAuthreq() && d->isSaKeyValid(); })) return nullptr;
        return d;
    }
};

TEST(DeviceControllerLoopback, SilentStationIsProbedByUnicastEveryFourSeconds) {
    StoreWithSecrets store;
    ManualTickClock clock;
    // A plain UDP endpoint receives whatever the controller sends to the station port.
    TUdpEndpoint station;
    ASSERT_TRUE(station.Open(kLoopback, 0, false));
    TDeviceControllerSettings s;
    s.BindAddress = kLoopback;
    s.FirstProgramPort = 0;
    s.StationPort = station.LocalPort();
    // With broadcast off, every request that arrives is a unicast probe.
    s.Broadcast = false;
    TDeviceController dc(store.options, clock, s);
    ASSERT_TRUE(dc.HandleDatagram(Announce(kLoopback), kLoopback));
    // Counts requests with code 0 that arrive within ms milliseconds of real time, polling in 50
    // ms steps.
    auto probesWithin = [&](int ms) {
        int n = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            const auto d = station.Receive(50);
            if (d && DecodeDiscoveryRequest(d->Data) && DecodeDiscoveryRequest(d->Data)->Code == 0) ++n;
        }
        return n;
    };
    EXPECT_EQ(probesWithin(500), 0);
    // The manual clock decides when a probe is due, and the real-time windows only give the
    // controller's thread time to act: one millisecond short of kDeviceReprobeMs nothing is sent,
    // at kDeviceReprobeMs exactly one probe goes out, and none follows until the clock moves on
    // again.
    clock.Advance(kDeviceReprobeMs - 1);
    EXPECT_EQ(probesWithin(2500), 0);
    clock.Advance(1);
    EXPECT_EQ(probesWithin(3000), 1);
    EXPECT_EQ(probesWithin(500), 0);
    clock.Advance(kDeviceReprobeMs);
    EXPECT_EQ(probesWithin(3000), 1);
}

TEST(DeviceControllerLoopback, DiscoversByBroadcastAndPairs) {
    LoopbackStation s;
    TNWDevice* d = s.Found();
    ASSERT_NE(d, nullptr);
    // The UID and name are those of a default TVirtualStation.
    EXPECT_EQ(d->UID(), "uid://51:4D:00:01");
    EXPECT_EQ(d->OperatorName(), "Станция 1");
    EXPECT_EQ(d->IPv4AsString(), "127.0.0.1");
    EXPECT_TRUE(d->isLive());
    EXPECT_FALSE(d->isSaKeyValid());

    d->SimpleAuthSendRequest();
    // Pairing counts as done only once the request is no longer waiting and the key is valid.
    ASSERT_TRUE(WaitUntil([&] { return !d->WaitSAuthreq() && d->isSaKeyValid(); }));
    // The workstation holds the key the station handed over, and the store keeps it protected.
    const auto station = s.responder.Station(0);
    ASSERT_TRUE(station.PairingKey);
    const std::string key = "Eth.SK." + d->UID();
    EXPECT_EQ(s.store.options.getbinary(key),
              std::vector<uint8_t>(station.PairingKey->begin(), station.PairingKey->end()));
    EXPECT_TRUE(s.store.options.IsSecretKey(key));
    // getbinary returns the key bytes, yet the raw record data must not contain them in sequence,
    // so the store keeps them in another form.
    std::vector<uint8_t> stored;
    s.store.options.ForEachRecord([&](const TCOptionsRecord& r) {
        if (r.name == OptionName(key)) stored = r.Data;
    });
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(
        std::search(stored.begin(), stored.end(), station.PairingKey->begin(), station.PairingKey->end()),
        stored.end());

    // Forgetting the pairing.
    d->SAKeyDeleteRecord();
    EXPECT_FALSE(d->isSaKeyValid());
}

TEST(DeviceControllerLoopback, StationRefusesPairing) {
    TVirtualStation refusing;
    refusing.ConfirmPairing = false;
    LoopbackStation s({refusing});
    TNWDevice* d = s.Found();
    ASSERT_NE(d, nullptr);
    d->SimpleAuthSendRequest();
    // A refusal ends the wait without leaving a valid key.
    ASSERT_TRUE(WaitUntil([&] { return !d->WaitSAuthreq(); }));
    EXPECT_FALSE(d->isSaKeyValid());
}

TEST(DeviceControllerLoopback, AuthenticatedCommandsReachTheStation) {
    TVirtualStation st;
    st.Net.LastDHCPIP = *IPv4FromString("10.1.1.5");
    LoopbackStation s({st});
    TNWDevice* d = s.Paired();
    ASSERT_NE(d, nullptr);

    // The new CP key generated on the station is stored under Eth.CPK. plus the UID.
    ASSERT_TRUE(d->SirtalSA_GenerateNewCPKey());
    ASSERT_TRUE(WaitUntil([&] { return !d->CPKeyWait() && d->isCPKeyValid(); }));
    const auto cp = s.responder.Station(0).CpKey;
    ASSERT_TRUE(cp);
    EXPECT_EQ(s.store.options.getbinary("Eth.CPK." + d->UID()), std::vector<uint8_t>(cp->begin(), cp->end()));

    TIPv4NWBasicNWParams p;
    p.StaticIP = *IPv4FromString("192.168.7.9");
    p.StaticMask = *IPv4FromString("255.255.255.0");
    p.StaticGW = *IPv4FromString("192.168.7.1");
    p.StaticDNS = *IPv4FromString("192.168.7.2");
    p.nwType = 1;
    p.DHCPFT = 1;
    // The write is answered with result 1, and the station then holds the static address.
    ASSERT_TRUE(d->SirtalSA_SetNetworkParams(p));
    ASSERT_TRUE(WaitUntil([&] { return !d->NPRSWait(); }));
    EXPECT_EQ(d->NPRSResult(), 1);
    EXPECT_EQ(s.responder.Station(0).Net.StaticIP, p.StaticIP);

    ASSERT_TRUE(d->SirtalSA_GetNetworkParams());
    ASSERT_TRUE(WaitUntil([&] { return d->NPRReceived(); }));
    // Reading back gives the written values plus the station's last DHCP address, which the write
    // leaves unchanged.
    TIPv4NWBasicNWParams expected = p;
    expected.LastDHCPIP = st.Net.LastDHCPIP;
    EXPECT_EQ(d->NPRRD(), expected);

    std::atomic<int> ret{-1};
    // The callback runs on the controller's thread, so the return code goes into an atomic, with
    // -1 meaning not yet answered.
    ASSERT_TRUE(d->SirtalSA_GoToBootl([&](TNWDevice&, uint8_t r, std::span<const uint8_t>) { ret = r; }));
    ASSERT_TRUE(WaitUntil([&] { return ret.load() >= 0; }));
    EXPECT_EQ(ret.load(), 0);
    // The station's later answers report bootloader mode.
    EXPECT_TRUE(WaitUntil([&] { return d->isInBootloaderMode(); }));
}

TEST(DeviceControllerLoopback, SpoofedAnswerDoesNotRepointTheStation) {
    LoopbackStation s;
    TNWDevice* d = s.Found();
    ASSERT_NE(d, nullptr);
    // From here the responder sends its answers from another address; the controller counts them
    // as spoofed and leaves the device's address, name and port as they were.
    s.responder.SetSpoofFrom(kLoopback2);
    ASSERT_TRUE(WaitUntil([&] { return s.dc->SpoofedAnswers() >= 2; }));
    EXPECT_EQ(s.dc->DevicesCount(), 1);
    EXPECT_EQ(d->IPv4AsString(), "127.0.0.1");
    EXPECT_EQ(d->OperatorName(), "Станция 1");
    EXPECT_EQ(d->QMPort(), 8063);
}

TEST(DeviceControllerLoopback, SeveralStationsAndUnicastProbes) {
    TVirtualStation second;
    second.Address = kLoopback3;
    second.Uid = {0x51, 0x4D, 0x00, 0x02};
    second.OperatorName = "Станция 2";
    LoopbackStation s({TVirtualStation{}, second});
    // With broadcast off and a unicast probe queued, both stations still end up known, each with
    // its own address and name.
    s.dc->SetBroadcastEnabled(false);
    s.dc->ScanByADDR(kLoopback);
    ASSERT_NE(s.Found(2), nullptr);
    const TNWDevice* two = s.dc->DeviceByUID("uid://51:4D:00:02");
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->IPv4AsString(), "127.0.0.3");
    EXPECT_EQ(two->OperatorName(), "Станция 2");
}

}  // namespace
}  // namespace qm
