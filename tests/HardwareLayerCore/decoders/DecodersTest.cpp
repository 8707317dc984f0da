// The sonde decoders on synthesised telemetry: every type end to end, noise, voting, and the mended rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "meteocore/HardwareLayerCore/decoders/DataDecoderLinein.h"
#include "meteocore/HardwareLayerCore/decoders/DecodedRecordList.h"
#include "meteocore/HardwareLayerCore/synth/SignalSynthesizer.h"
#include "meteocore/sounding/math/Mathematics.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestLogs.h"

namespace qm {
namespace {

// The five types the cross-type test pairs against each other, each decoder meeting each other
// type's signal.
constexpr uint8_t kAllTypes[] = {kSondeTypeN1Ublox, kSondeTypeN1Navis, kSondeTypeKvorvan, kSondeTypeDropsonde,
                                 kSondeTypeKvorvanNmea};

// A sonde rising from (lat, lon) with distinct values every second.
std::vector<TSondeSample> Flight(int seconds, double lat, double lon, double startSecondOfDay = 41000.0) {
    std::vector<TSondeSample> out;
    for (int k = 0; k < seconds; ++k) {
        TSondeSample s;
        // time counts from 0 while secondOfDayUtc starts at startSecondOfDay, so with the default,
        // k = 3 gives 41003; SecondOf later matches records by this second of day.
        s.time = k;
        s.secondOfDayUtc = startSecondOfDay + k;
        s.latitude = lat + 0.0001 * k;
        s.longitude = lon - 0.00013 * k;
        s.heightEllipsoid = 200.0 + 5.1 * k;
        // The ECEF point comes from the same height, longitude and latitude, in that argument
        // order, so a record can be checked in either frame.
        const TEcefPoint e = latlontoXYZ(s.heightEllipsoid, s.longitude, s.latitude);
        s.ecefX = e.X;
        s.ecefY = e.Y;
        s.ecefZ = e.Z;
        // speedX grows by 0.01 each second, so no two seconds carry equal speeds.
        s.speedX = 1.5 + 0.01 * k;
        s.speedY = -2.25;
        s.speedZ = 5.0;
        s.satellites = 9;
        s.temperature = 15.0 - 0.03 * k;
        s.humidity = 60.0 + 0.2 * k;
        s.pressure = 990.0 - 0.6 * k;
        s.day = 31;
        out.push_back(s);
    }
    return out;
}

// The decoder is given &list as its collector, and the pair lives behind a unique_ptr, so the list
// keeps its address while the decoder still writes to it.
struct Decoded {
    TDecodedRecordList list;
    std::unique_ptr<TDataDecoderLinein> decoder;
};

// Feeds the stream in chunks of random sizes (1 … 5000 samples) and decodes as it goes.
void Feed(TDataDecoderLinein& d, const std::vector<int8_t>& stream, uint64_t seed = 7) {
    // A fixed seed gives the same chunk boundaries on every run, so a failure caused by where a
    // packet is split can be reproduced.
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<size_t> size(1, 5000);
    size_t at = 0;
    while (at < stream.size()) {
        // The last chunk is clipped to what is left: with 3 samples remaining and a draw of 4000,
        // only 3 are passed.
        const size_t n = std::min(size(rng), stream.size() - at);
        d.DataReceive(reinterpret_cast<const uint8_t*>(stream.data() + at), n);
        d.DecodeAvailable();
        at += n;
    }
    // The pass with true runs only once the whole stream has been received.
    d.DecodeAvailable(true);
}

std::unique_ptr<Decoded> DecodeStream(uint8_t type, const std::vector<int8_t>& stream,
                                      const TSondeCalibration& cal = {}) {
    auto r = std::make_unique<Decoded>();
    // The caller's calibration is put into the probe before any sample arrives, so decoding starts
    // from it.
    r->list.Probe.A = cal.A;
    r->list.Probe.B = cal.B;
    r->list.Probe.C = cal.C;
    TDataDecoderEnv env;
    env.Collector = &r->list;
    // With no thread started, decoding happens only inside the DecodeAvailable calls that Feed
    // makes on the test's own thread.
    env.StartThread = false;
    r->decoder = TDataDecoderLinein::Create(type, env);
    Feed(*r->decoder, stream);
    return r;
}

// Renders the whole flight at once as signed 8-bit samples, which Feed passes on reinterpreted as
// bytes.
std::vector<int8_t> Synthesize(const TSynthOptions& o, const std::vector<TSondeSample>& samples) {
    TSignalSynthesizer synth(o, samples);
    return synth.All();
}

// The sent measurement as the record must carry it, to the resolution of the type's fields.
void ExpectRecordMatches(uint8_t type, const TSondeSample& s, const zpUniPacket& p) {
    // The two N1 types get tighter temperature and humidity tolerances, and their pressure is not
    // checked.
    const bool n1 = type == kSondeTypeN1Ublox || type == kSondeTypeN1Navis;
    EXPECT_NEAR(p.SRC.SpecTime, s.secondOfDayUtc, 0.011);
    EXPECT_NEAR(p.SRC.valTEMPgrad_src, s.temperature, n1 ? 0.001 : 0.0051);
    EXPECT_NEAR(p.SRC.valHUMpers_src, s.humidity, n1 ? 0.01 : 0.0051);
    if (!n1) {
        EXPECT_NEAR(p.valPressureMeasured, s.pressure, 0.051);
    }
    double x = s.ecefX, y = s.ecefY, z = s.ecefZ;
    // For these two types the expected point is rebuilt from the position rounded to 1e-6 degrees
    // and 0.01 m before conversion, so the rounding error does not count against the 6 mm
    // tolerance.
    if (type == kSondeTypeDropsonde || type == kSondeTypeKvorvanNmea) {
        const TEcefPoint e =
            latlontoXYZ(std::round(s.heightEllipsoid * 100) / 100, std::round(s.longitude * 1e6) / 1e6,
                        std::round(s.latitude * 1e6) / 1e6);
        x = e.X;
        y = e.Y;
        z = e.Z;
    }
    EXPECT_NEAR(p.SRC.srcECEF_X_m, x, 0.006);
    EXPECT_NEAR(p.SRC.srcECEF_Y_m, y, 0.006);
    EXPECT_NEAR(p.SRC.srcECEF_Z_m, z, 0.006);
    if (type == kSondeTypeKvorvanNmea) {
        const double speedX = p.SRC.srcspdECEF_X_m;  // packed: read by value
        // For this type only the X component is checked, and it must be exactly zero.
        EXPECT_EQ(speedX, 0.0);
    } else {
        EXPECT_NEAR(p.SRC.srcspdECEF_X_m, s.speedX, 0.0051);
        EXPECT_NEAR(p.SRC.srcspdECEF_Y_m, s.speedY, 0.0051);
        EXPECT_NEAR(p.SRC.srcspdECEF_Z_m, s.speedZ, 0.0051);
    }
}

// Index of the sent second a record carries, from its time of day; −1 when it matches none.
int SecondOf(const std::vector<TSondeSample>& sent, const zpUniPacket& p) {
    // The 0.5 s window means seconds 1 s apart can never both match, and the first match wins.
    for (size_t i = 0; i < sent.size(); ++i)
        if (std::abs(sent[i].secondOfDayUtc - p.SRC.SpecTime) < 0.5) return static_cast<int>(i);
    return -1;
}

TEST(SondeDecoders, CleanStreamOfEveryTypeGivesEachPacketOnceWithItsValues) {
    struct Case {
        uint8_t type;
        double lat, lon;  // the south-western cases guard positions with negative coordinates
    };
    for (const Case c : {Case{kSondeTypeN1Ublox, 55.7, 37.6},
                         {kSondeTypeN1Ublox, -33.9, -70.6},
                         {kSondeTypeN1Navis, 55.7, 37.6},
                         {kSondeTypeN1Navis, -54.8, -68.3},
                         {kSondeTypeKvorvan, 55.7, 37.6},
                         {kSondeTypeKvorvan, -12.0, -77.0},
                         {kSondeTypeDropsonde, 25.0, -80.0},
                         {kSondeTypeDropsonde, -34.6, -58.4},
                         {kSondeTypeKvorvanNmea, 55.7, 37.6},
                         {kSondeTypeKvorvanNmea, -22.9, -43.2}}) {
        SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " at " << c.lat << ", " << c.lon);
        const std::vector<TSondeSample> sent = Flight(12, c.lat, c.lon);
        TSynthOptions o;
        o.type = c.type;
        const auto d = DecodeStream(c.type, Synthesize(o, sent));
        // Exactly one record per sent second: a duplicate or a lost packet both change the count.
        ASSERT_EQ(d->list.Records.size(), sent.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            SCOPED_TRACE(i);
            const TDecodedRecord& r = d->list.Records[i];
            EXPECT_TRUE(r.Collected) << "a record with a position is collected";
            EXPECT_TRUE(r.Navigation);
            ExpectRecordMatches(c.type, sent[i], r.Puni);
        }
        // At k = 0 the flight has no offset yet, so the first record must sit at the case's own
        // coordinates.
        EXPECT_NEAR(d->list.Records[0].Puni.Latitude, c.lat, 1e-5);
        EXPECT_NEAR(d->list.Records[0].Puni.Longitude, c.lon, 1e-5);
    }
}

TEST(SondeDecoders, NoisyStreamGivesMostPacketsAndNeverAWrongOne) {
    // At 4 dB a sample's sign is wrong about 5 % of the time; copies and voting carry the packets.
    struct Case {
        uint8_t type;
        double snrDb;
        double clockError;
        double dcOffset;
    };
    for (const Case c : {Case{kSondeTypeN1Ublox, 4, 0.0004, 5},
                         {kSondeTypeN1Navis, 4, -0.0004, -5},
                         {kSondeTypeKvorvan, 4, 0.0005, 5},
                         {kSondeTypeDropsonde, 4, -0.0005, 0},
                         {kSondeTypeKvorvanNmea, 4, 0.0005, -5},
                         // Lower still: damaged copies whose clock bytes read as the previous second must
                         // not hand that second on again, nor may a copy the type 1 sum check lets through.
                         {kSondeTypeN1Ublox, 3, 0, 0},
                         {kSondeTypeN1Navis, 3, 0, 0},
                         {kSondeTypeKvorvan, 3, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << "type " << int(c.type));
        // Forty seconds, so the 90 % yield below means at least 36 records (40 * 9 / 10 in integer
        // arithmetic).
        const std::vector<TSondeSample> sent = Flight(40, 48.1, 11.5);
        TSynthOptions o;
        o.type = c.type;
        o.snrDb = c.snrDb;
        o.clockError = c.clockError;
        o.dcOffset = c.dcOffset;
        // A fixed noise seed makes each case's damaged bits the same on every run.
        o.seed = 11;
        const auto d = DecodeStream(c.type, Synthesize(o, sent));
        // Required yield: 90 % of the packets.
        EXPECT_GE(d->list.Records.size(), sent.size() * 9 / 10);
        int previous = -1;
        for (const TDecodedRecord& r : d->list.Records) {
            const int second = SecondOf(sent, r.Puni);
            ASSERT_GE(second, 0) << "a record of a time never sent";
            // A strictly rising second rejects both a repeated packet and one delivered out of
            // order.
            EXPECT_GT(second, previous) << "records come once each and in order";
            previous = second;
            ExpectRecordMatches(c.type, sent[static_cast<size_t>(second)], r.Puni);
        }
    }
}

TEST(SondeDecoders, NoDecoderFindsPacketsInAnotherTypesSignal) {
    const std::vector<TSondeSample> sent = Flight(8, 40.0, 20.0);
    for (const uint8_t sentType : kAllTypes) {
        TSynthOptions o;
        o.type = sentType;
        const std::vector<int8_t> stream = Synthesize(o, sent);
        for (const uint8_t other : kAllTypes) {
            if (other == sentType) continue;
            SCOPED_TRACE(testing::Message()
                         << "type " << int(other) << " on a type " << int(sentType) << " signal");
            const auto d = DecodeStream(other, stream);
            // Across the loops every decoder meets each of the other four signals, twenty
            // pairings, and none may count a packet.
            EXPECT_EQ(d->list.Count, 0U);
        }
    }
}

// Corrupts one bit of every copy of second `second`, a different bit in each, so no copy passes its own
// check; the vote of the copies still gives the packet.
TEST(SondeDecoders, CopiesThatAllFailTheirCheckAreRecoveredByVoting) {
    for (const uint8_t type : {kSondeTypeN1Ublox, kSondeTypeKvorvan}) {
        SCOPED_TRACE(int(type));
        const std::vector<TSondeSample> sent = Flight(8, 50.0, 30.0);
        TSynthOptions o;
        o.type = type;
        std::vector<int8_t> stream = Synthesize(o, sent);
        const TSondeTypeInfo& info = *SondeTypeInfo(type);
        // The test takes a symbol as 20 samples, and a Manchester bit as two symbols, so a
        // Manchester bit spans 40 samples.
        const double symbol = 20.0;
        const double bitSamples = info.Coding == TSondeCoding::Manchester ? 2 * symbol : symbol;
        // Copies are taken to follow each other from sample 0 with no gap, each packetSamples
        // long.
        const double packetSamples = bitSamples * 8.0 * static_cast<double>(info.PacketBytes);
        const int second = 4;
        int corrupted = 0;
        for (int copy = 0;; ++copy) {
            const double start = copy * packetSamples;
            // At 48000 samples a second, second 4 spans samples 192000 up to 240000, and only
            // copies starting in that window are damaged.
            if (start >= (second + 1) * 48000.0) break;
            if (start < second * 48000.0) continue;
            // A payload bit, different for each copy, turned over for its whole length.
            const size_t bit = 80 + 37 * static_cast<size_t>(corrupted);
            const auto from = static_cast<size_t>(start + static_cast<double>(bit) * bitSamples);
            for (size_t k = from; k < from + static_cast<size_t>(bitSamples); ++k)
                stream[k] = static_cast<int8_t>(-stream[k]);
            ++corrupted;
        }
        // A vote needs at least three copies to outvote a single damaged one.
        ASSERT_GE(corrupted, 3);
        const auto d = DecodeStream(type, stream);
        ASSERT_EQ(d->list.Records.size(), sent.size());
        // Records are indexed by second here because every second must still arrive, the damaged
        // one included.
        ExpectRecordMatches(type, sent[second], d->list.Records[second].Puni);
    }
}

TEST(SondeDecoders, EndOfFlightMarkerIsReportedAndGivesAZeroRecord) {
    for (const uint8_t type : {kSondeTypeKvorvan, kSondeTypeKvorvanNmea}) {
        SCOPED_TRACE(int(type));
        std::vector<TSondeSample> sent = Flight(6, 50.0, 30.0);
        sent[5].endOfFlight = true;
        TSynthOptions o;
        o.type = type;
        const auto d = DecodeStream(type, Synthesize(o, sent));
        ASSERT_EQ(d->list.Records.size(), 6U);
        // A single marker must lead to exactly one end decision, dated at the flagged second.
        EXPECT_EQ(d->list.EndDecisions, 1U);
        EXPECT_NEAR(d->list.LastEndTime, sent[5].secondOfDayUtc, 0.01);
        const TDecodedRecord& last = d->list.Records[5];
        // The marker's record is kept in the list, but it is not collected and carries no
        // position.
        EXPECT_FALSE(last.Collected);
        EXPECT_FALSE(HasPosition(last.Puni));
        // Copied into a local before comparing, as with the packed speed field above.
        const double temperature = last.Puni.SRC.valTEMPgrad_src;
        EXPECT_EQ(temperature, 0.0);
    }
}

TEST(SondeDecoders, AdditionalParametersSetTheSondeIdentity) {
    const std::vector<TSondeSample> sent = Flight(9, 50.0, 30.0);
    TSynthOptions o;
    o.type = kSondeTypeKvorvan;
    o.serialNumber = 4321;
    o.sensorNumber = 77;
    o.sondeDate = 310324;  // the 31st: a real day
    const auto d = DecodeStream(o.type, Synthesize(o, sent));
    // The calibration comes from the synthesiser's defaults and has to survive the trip through
    // the signal; B is held only to 1e-3.
    EXPECT_NEAR(d->list.Probe.A, o.calibration.A, 1e-6);
    EXPECT_NEAR(d->list.Probe.B, o.calibration.B, 1e-3);
    EXPECT_NEAR(d->list.Probe.C, o.calibration.C, 1e-6);
    EXPECT_EQ(d->list.Probe.GetSerial(), "N1004321K");
    EXPECT_EQ(d->list.Probe.GetSensorSerial(), "000077");
    // The number 310324 is shown as "31.03.24".
    EXPECT_EQ(d->list.Probe.GetDate(), "31.03.24");
}

TEST(SondeDecoders, SondeDateAcceptsDay31AndRefusesDaysAMonthDoesNotHave) {
    struct Case {
        uint32_t ddmmyy;
        bool ok;
    };
    // The refused cases include 31 April, 29 February 2023, and numbers whose month reads as 00 or
    // 13.
    for (const Case c : {Case{310324, true},
                         {300424, true},
                         {310424, false},
                         {290223, false},
                         {10118, true},
                         {10117, false},
                         {1324, false},
                         {311324, false}}) {
        SCOPED_TRACE(c.ddmmyy);
        TDateTime t = 0;
        EXPECT_EQ(SondeDateFromNumber(c.ddmmyy, 3600.0, t), c.ok);
        if (c.ok) {
            // The second argument is a time of day in seconds: 3600 s gives a fractional day of
            // exactly 1/24.
            EXPECT_NEAR(t - std::floor(t), 1.0 / 24.0, 1e-9);
        }
    }
}

TEST(SondeDecoders, StackStaysBoundedOnALongStream) {
    for (const uint8_t type : {kSondeTypeN1Navis, kSondeTypeKvorvan}) {
        SCOPED_TRACE(int(type));
        const std::vector<TSondeSample> sent = Flight(150, 50.0, 30.0);
        TSynthOptions o;
        o.type = type;
        o.snrDb = 8;
        const auto d = DecodeStream(type, Synthesize(o, sent));
        // 150 seconds of telemetry give several hundred sync hits, so many copies pass through the
        // stack.
        EXPECT_GT(d->decoder->Counters().syncs, 400U) << "the stream held hundreds of copies";
        // However many copies arrive, the number stacked never goes above
        // TStackRecords::kCapacity.
        EXPECT_LE(d->decoder->StackedPckts(), TStackRecords::kCapacity);
        // At 8 dB at least 140 of the 150 packets must still come through.
        EXPECT_GE(d->list.Records.size(), 140U);
    }
}

TEST(SondeDecoders, ShortBufferIsNotConsumedByTheNrzTypes) {
    for (const uint8_t type : {kSondeTypeN1Ublox, kSondeTypeN1Navis}) {
        TDecodedRecordList list;
        TDataDecoderEnv env;
        env.Collector = &list;
        env.StartThread = false;
        const auto d = TDataDecoderLinein::Create(type, env);
        const std::vector<uint8_t> few(640, 0x40);
        d->DataReceive(few.data(), few.size());
        d->DecodeAvailable(true);
        // For both N1 types, 640 bytes are too short to decode, and all of them are still buffered
        // after the forced pass.
        EXPECT_EQ(d->BufferedBytes(), 640U);
    }
}

TEST(SondeDecoders, TypeChangeIsRefusedDuringTheFlight) {
    struct Case {
        TDataCollectorState state;
        bool changes;
    };
    for (const Case c :
         {Case{dcsPrepare, true}, {dcsFly, false}, {dcsFalling, false}, {dcsCompleted, true}}) {
        SCOPED_TRACE(int(c.state));
        TDecodedRecordList list;
        list.State = c.state;
        std::string shown;
        TDataDecoderEnv env;
        env.Collector = &list;
        env.StartThread = false;
        env.OperatorMessage = [&shown](std::string_view t) { shown = t; };
        const auto d = TDataDecoderLinein::Create(kSondeTypeKvorvan, env);
        const TSetSondeTypeResult r = d->SetSondeType(kSondeTypeN1Navis);
        EXPECT_EQ(r == TSetSondeTypeResult::Done, c.changes);
        EXPECT_EQ(d->GetSondeType(), c.changes ? kSondeTypeN1Navis : kSondeTypeKvorvan);
        // The operator sees kSondeTypeLockedText only when the change is refused.
        EXPECT_EQ(shown, c.changes ? "" : kSondeTypeLockedText);
        // Only a change made in dcsPrepare counts as a type selection; the change allowed in
        // dcsCompleted is not counted.
        EXPECT_EQ(list.TypeSelections, c.state == dcsPrepare ? 1U : 0U);
    }
    TDataDecoderEnv bare;
    bare.StartThread = false;
    const auto d = TDataDecoderLinein::Create(kSondeTypeKvorvan, bare);
    // Type numbers 0 and 6 are reported as unknown, even by a decoder with no collector.
    EXPECT_EQ(d->SetSondeType(0), TSetSondeTypeResult::Unknown);
    EXPECT_EQ(d->SetSondeType(6), TSetSondeTypeResult::Unknown);
}

TEST(SondeDecoders, DecodeThreadDeliversWhatTheSourceSends) {
    const std::vector<TSondeSample> sent = Flight(5, 50.0, 30.0);
    TSynthOptions o;
    o.type = kSondeTypeKvorvanNmea;
    const std::vector<int8_t> stream = Synthesize(o, sent);
    const test::TempDir dir("decoder_thread");
    // The decoder thread's logs go into a temporary directory, which ResetLogsForTest releases at
    // the end.
    test::PointLogsInto(dir.path(), "test_decoders");
    TDecodedRecordList list;
    TDataDecoderEnv env;
    env.Collector = &list;
    // StartThread is left at its default, so here the decoder's own thread does the decoding after
    // DataReceive.
    const auto d = TDataDecoderLinein::Create(o.type, env);
    d->DataReceive(reinterpret_cast<const uint8_t*>(stream.data()), stream.size());
    // Waits up to 500 × 10 ms, 5 s, and stops early once every sent packet has been delivered.
    for (int i = 0; i < 500 && d->RecordsDelivered() < sent.size(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Shutdown comes before the checks, so the counts are read once the thread has stopped.
    d->Shutdown();
    EXPECT_EQ(d->RecordsDelivered(), sent.size());
    EXPECT_EQ(list.Records.size(), sent.size());
    ResetLogsForTest();
}

// Time moves only when the test changes now, so a silence of a set length can be staged without
// waiting.
class FixedClock final : public IClock {
  public:
    TDateTime nowLocal() const override { return now; }
    // The value is in days, so one minute is 1/1440 of a unit.
    TDateTime now = 45000.5;
};

TEST(SondeDecoders, SilentTelemetryCompletesTheFlightAfterTheSetMinutes) {
    struct Case {
        int rule;
        double silentMinutes;
        bool completes;
    };
    // Rules 2 and 3 end the flight after 3 silent minutes, rule 2 does not after 1, and rule 1
    // does not after 3.
    for (const Case c : {Case{2, 3.0, true}, {3, 3.0, true}, {2, 1.0, false}, {1, 3.0, false}}) {
        SCOPED_TRACE(testing::Message() << "rule " << c.rule << " after " << c.silentMinutes << " min");
        TDecodedRecordList list;
        list.State = dcsFly;
        FixedClock clock;
        TDataDecoderEnv env;
        env.Collector = &list;
        env.Clock = &clock;
        env.StartThread = false;
        // The 2.0 lies between the 1 and 3 silent minutes the cases use, which is what splits
        // their outcomes under rule 2.
        env.FlyEndRule = [&c] { return TFlyEndRule{c.rule, 2.0}; };
        const auto d = TDataDecoderLinein::Create(kSondeTypeN1Navis, env);
        TSynthOptions o;
        o.type = kSondeTypeN1Navis;
        Feed(*d, Synthesize(o, Flight(4, 50.0, 30.0)));
        ASSERT_EQ(list.Records.size(), 4U);
        // 3 minutes moves the clock by 3 / 1440 ≈ 0.00208 day.
        clock.now += c.silentMinutes / 1440.0;
        // Zero bytes carry no packet, and the forced decode lets the decoder notice that time has
        // passed.
        const std::vector<uint8_t> silence(2000, 0);
        d->DataReceive(silence.data(), silence.size());
        d->DecodeAvailable(true);
        EXPECT_EQ(list.State == dcsCompleted, c.completes);
    }
}

TEST(SondePackets, ChecksMatchTheirDefinitions) {
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // The check value over the nine ASCII digits.
    EXPECT_EQ(SirtalCRC16(digits), 0x4B37);
    // a = 0x31 + … + 0x39 = 0x1DD → 0xDD; b = running sums mod 256.
    uint32_t a = 0, b = 0;
    for (const uint8_t v : digits) {
        a = (a + v) & 0xFF;
        b = (b + a) & 0xFF;
    }
    // The old check packs b into the high byte and a into the low byte.
    EXPECT_EQ(SirtalCRC16old(digits), b * 256 + a);
    uint8_t word[4] = {1, 2, 3, 4};
    // Reverses the order of the four bytes in place.
    ChangeBytesSequence(word, 4);
    EXPECT_EQ(word[0], 4);
    EXPECT_EQ(word[3], 1);
    // sqrt(9 + 16 + 144) = sqrt(169) = 13.
    EXPECT_DOUBLE_EQ(VectorLen(3, 4, 12), 13.0);
}

TEST(SondePackets, PositionIsPresentInEveryHemisphere) {
    zpUniPacket p = ZeroRecord<zpUniPacket>();
    // An all-zero record counts as having no position.
    EXPECT_FALSE(HasPosition(p));
    // Coordinates that are all negative must still count as a position.
    p.SRC.srcECEF_X_m = -2000000;
    p.SRC.srcECEF_Y_m = -4000000;
    p.SRC.srcECEF_Z_m = -3500000;
    EXPECT_TRUE(HasPosition(p));
}

}  // namespace
}  // namespace qm
