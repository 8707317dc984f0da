// The collector's recovery records: layouts, the snapshot under the collector's locks and the way back.
#include "meteocore/sounding/collector/CollectorRecovery.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "meteocore/base/ByteStream.h"
#include "meteocore/base/Utf16.h"
#include "meteocore/sounding/collector/MeteoDataCollector.h"

namespace qm {

namespace {

// The raw byte copies below (PutRaw, GetRaw and the memcpy of the samples) depend on these types
// being trivially copyable. The size checks fix the widths used in the "dc.mdrr" layout: 16 bytes
// per significant point and 24 per tropopause, so ten slots take 240 bytes.
static_assert(std::is_trivially_copyable_v<zpUniPacket>);
static_assert(std::is_trivially_copyable_v<zpUniPStationRec>);
static_assert(std::is_trivially_copyable_v<TProbeParams>);
static_assert(sizeof(TSpecPoint) == 16 && sizeof(TTropopauseRec) == 24);

// One profile sample takes this many bytes in the samples record, stored exactly as in memory.
constexpr size_t kSampleBytes = sizeof(zpUniPacket);
// Cap handed to checkedCount for each significant-point list: 1 << 24 = 16,777,216 points.
constexpr int32_t kMaxCount = 1 << 24;

// Writes the object's in-memory bytes, padding and host byte order included. GetRaw must read the
// same type, so a change to any of these structs changes the record format.
template <typename T>
void PutRaw(ByteWriter& w, const T& v) {
    w.bytes(std::span(reinterpret_cast<const uint8_t*>(&v), sizeof(T)));
}

// Copies through memcpy because the reader's span has no alignment guarantee for T. The field name
// is passed to the reader for its error text.
template <typename T>
T GetRaw(ByteReader& r, const char* field) {
    T v;
    const auto b = r.bytes(sizeof(T), field);
    std::memcpy(&v, b.data(), sizeof(T));
    return v;
}

// 64-bit FNV-1a hash: start at the offset basis, then XOR each byte in and multiply by the prime.
// Empty input returns the basis unchanged.
uint64_t HashBytes(const uint8_t* p, size_t n) {
    uint64_t h = 14695981039346656037ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// Cheap fingerprint of the profile, taken with the records locked: ModifyID, count, and a hash of
// the last samples only. With 10 samples it hashes samples 6..9 (4 × kSampleBytes bytes). With 2
// samples it hashes both. With none, TailHash keeps its default.
TProfileMark MarkLocked(const TMeteoDataRecords& d) {
    TProfileMark m;
    m.ModifyID = d.ModifyID.load();
    m.Count = d.Count();
    const size_t tail = std::min<size_t>(d.Data.size(), 4);
    if (tail > 0)
        m.TailHash = HashBytes(reinterpret_cast<const uint8_t*>(d.Data.data() + (d.Data.size() - tail)),
                               tail * kSampleBytes);
    return m;
}

// "dc.atts": i32 count; per attribute 128 bytes name, 64 bytes mnemonic, u32 size, u8 type, data.
std::vector<uint8_t> EncodeAttsLocked(TMeteoDataRecords& d) {
    // Caller holds the attributes lock. Names are written as 64 UTF-16 units (128 bytes) and
    // mnemonics as 32 units (64 bytes), matching the layout above.
    ByteWriter w;
    const auto& items = d.Attributes.Items;
    w.i32(static_cast<int32_t>(items.size()));
    for (const TMeteoDataRecordsAttribute& a : items) {
        WriteUtf16Fixed(w, a.AttName, 64);
        WriteUtf16Fixed(w, a.AttMnemonic, 32);
        // The length comes before the type byte and the data, and DecodeAtts reads them in exactly
        // this order.
        w.u32(static_cast<uint32_t>(a.Data.size()));
        w.u8(static_cast<uint8_t>(a.DataType));
        w.bytes(a.Data);
    }
    return w.take();
}

std::vector<TMeteoDataRecordsAttribute> DecodeAtts(std::span<const uint8_t> bytes) {
    ByteReader r(bytes, "dc.atts");
    const int32_t count = r.i32("attribute count");
    if (count < 0) r.fail("attribute count", "negative count " + std::to_string(count));
    // 128 + 64 + 4 + 1 is the fixed part of one attribute. If the layout grows, this sum must
    // change with it.
    const size_t n =
        r.checkedCount(static_cast<uint64_t>(count), 128 + 64 + 4 + 1, 100000, "attribute count");
    std::vector<TMeteoDataRecordsAttribute> out(n);
    for (TMeteoDataRecordsAttribute& a : out) {
        a.AttName = ReadUtf16Fixed(r, 64, "AttName");
        // Mnemonics are normalized on the way back in, so a restored mnemonic can differ from the
        // text that was written.
        a.AttMnemonic = NormalizeAttMnemonic(ReadUtf16Fixed(r, 32, "AttMnemonic"));
        const uint32_t size = r.u32("attribute size");
        a.DataType = static_cast<tudtfr>(r.u8("DataType"));
        const auto data =
            r.bytes(r.checkedCount(size, 1, kRecoveryMaxBytes, "attribute size"), "attribute data");
        a.Data.assign(data.begin(), data.end());
    }
    // Leftover bytes reject the whole record instead of ignoring them.
    if (!r.atEnd()) r.fail("attribute data", "bytes after the last attribute");
    return out;
}

// "dc.mdrr", as laid out below; significant points and overrides of variable length at the end.
//      0  u8     collector state             1736  240  Tropopauses (10 x 24)
//      1  296    FStation                    1976  904  display sample
//    297  152    FProbe                      2880  256  interface page name (UTF-16)
//    449  f64    FCollectStartTime           3136  u8   line-in sonde type
//    457  f64    FCollectStopTime            3137  16   receiver settings
//    465  f64    FStartTunerFreq             3153  4 x {i32 count, count x 16 TSpecPoint}
//    473  32     Overcast (UTF-16)            ..   u8   SomeSessionDatas
//    505  u8     wind1km_iscalc               ..   i32  override count
//    506  f64    wind1km_value                ..   per override: 256 name, u8 type, u32 length, data
//    514  f64    wind1km_angle
//    522  i32    TropopausesCount
//    526  f64    FArchiveAttD
//    534  1202   FileName (UTF-16)
struct TMdrr {
    // Holds a fully decoded "dc.mdrr" apart from the collector, so the record is parsed completely
    // before any collector field is touched.
    TDataCollectorState State = dcsPrepare;
    zpUniPStationRec Station{};
    TProbeParams Probe{};
    double CollectStart = 0, CollectStop = 0, StartTunerFreq = 0;
    std::string Overcast;
    bool Wind1kmIsCalc = false;
    double Wind1kmValue = 0, Wind1kmAngle = 0;
    int32_t TropopausesCount = 0;
    double ArchiveAttD = 0;
    std::string FileName;
    std::array<TTropopauseRec, kTropopauseSlots> Tropopauses{};
    zpUniPacket LastForGui{};
    TRecoveryExtras Extras;
    std::array<std::vector<TSpecPoint>, kSpecPointListCount> Points;
    uint8_t SomeSessionDatas = 0;
    TDORExtensionS Overrides;
};

// Always 16 bytes: u64 frequency, three flag bytes and five zero bytes. ReadTuner skips the same
// five.
void WriteTuner(ByteWriter& w, const TTunerRecoveryStruct& t) {
    w.u64(t.freq);
    w.u8(t.AFCEnabled ? 1 : 0);
    w.u8(t.FFModeAuto ? 1 : 0);
    w.u8(t.FarFieldMode ? 1 : 0);
    w.zeros(5);
}

TTunerRecoveryStruct ReadTuner(ByteReader& r) {
    TTunerRecoveryStruct t;
    t.freq = r.u64("tuner freq");
    t.AFCEnabled = r.u8("AFCEnabled") != 0;
    t.FFModeAuto = r.u8("FFModeAuto") != 0;
    t.FarFieldMode = r.u8("FarFieldMode") != 0;
    r.skip(5, "tuner padding");
    return t;
}

// Caller holds the records lock. Every write here must match DecodeMdrr field for field, in the
// same order.
std::vector<uint8_t> EncodeMdrrLocked(TMeteoDataCollector& c, const TRecoveryExtras& x) {
    TMeteoDataRecords& d = c.Data;
    ByteWriter w;
    w.u8(static_cast<uint8_t>(c.GetState()));
    PutRaw(w, d.FStation);
    PutRaw(w, d.FProbe);
    w.f64(d.FCollectStartTime);
    w.f64(d.FCollectStopTime);
    w.f64(d.FStartTunerFreq);
    WriteUtf16Fixed(w, d.Overcast, kOvercastUnits);
    w.u8(d.wind1km_iscalc ? 1 : 0);
    w.f64(d.wind1km_value);
    w.f64(d.wind1km_angle);
    w.i32(d.TropopausesCount);
    w.f64(d.FArchiveAttD);
    WriteUtf16Fixed(w, d.FileName, kFileNameUnits);
    // All slots are written whatever TropopausesCount says, so this block is always 240 bytes.
    for (const TTropopauseRec& t : d.Tropopauses) PutRaw(w, t);
    PutRaw(w, c.GetLastForGui());
    WriteUtf16Fixed(w, x.GuiPanelName, 128);
    w.u8(x.LineInSondeType);
    WriteTuner(w, x.Tuner);
    // Each list's own lock spans both the count and the points, so the count written always
    // matches the points that follow it.
    for (TSpecPointsRecords& list : d.SpecPoints) {
        list.Lock();
        w.i32(list.Count());
        for (const TSpecPoint& p : list.Data) PutRaw(w, p);
        list.Unlock();
    }
    w.u8(d.SomeSessionDatas);
    w.i32(static_cast<int32_t>(d.DORoptExtensions.Items.size()));
    for (const TDORExtension& e : d.DORoptExtensions.Items) {
        WriteUtf16Fixed(w, e.Name, 128);
        w.u8(static_cast<uint8_t>(e.optType));
        // The length written is optDlen(), but the bytes written are all of optData. The decoder
        // reads exactly that length of data, so the two must agree.
        w.u32(e.optDlen());
        w.bytes(e.optData);
    }
    return w.take();
}

TMdrr DecodeMdrr(std::span<const uint8_t> bytes) {
    ByteReader r(bytes, "dc.mdrr");
    TMdrr m;
    const uint8_t state = r.u8("collector state");
    // The state byte is rejected when it lies beyond dcsCompleted, the last state the cast
    // accepts.
    if (state > dcsCompleted) r.fail("collector state", "unknown state " + std::to_string(state));
    m.State = static_cast<TDataCollectorState>(state);
    m.Station = GetRaw<zpUniPStationRec>(r, "FStation");
    m.Probe = GetRaw<TProbeParams>(r, "FProbe");
    m.CollectStart = r.f64("FCollectStartTime");
    m.CollectStop = r.f64("FCollectStopTime");
    m.StartTunerFreq = r.f64("FStartTunerFreq");
    m.Overcast = ReadUtf16Fixed(r, kOvercastUnits, "Overcast");
    m.Wind1kmIsCalc = r.u8("wind1km_iscalc") != 0;
    m.Wind1kmValue = r.f64("wind1km_value");
    m.Wind1kmAngle = r.f64("wind1km_angle");
    m.TropopausesCount = r.i32("TropopausesCount");
    // Bounded by kTropopauseSlots, which keeps the count within the fixed Tropopauses array.
    if (m.TropopausesCount < 0 || m.TropopausesCount > kTropopauseSlots)
        r.fail("TropopausesCount", "count " + std::to_string(m.TropopausesCount) + " outside 0..10");
    m.ArchiveAttD = r.f64("FArchiveAttD");
    m.FileName = ReadUtf16Fixed(r, kFileNameUnits, "FileName");
    for (TTropopauseRec& t : m.Tropopauses) t = GetRaw<TTropopauseRec>(r, "Tropopauses");
    m.LastForGui = GetRaw<zpUniPacket>(r, "FLastForGui");
    m.Extras.GuiPanelName = ReadUtf16Fixed(r, 128, "FGUIPanelName");
    m.Extras.LineInSondeType = r.u8("sonde type");
    m.Extras.Tuner = ReadTuner(r);
    // One count-prefixed block per significant-point list, kSpecPointListCount in all.
    for (auto& list : m.Points) {
        const int32_t n = r.i32("significant point count");
        if (n < 0) r.fail("significant point count", "negative count " + std::to_string(n));
        list.resize(
            r.checkedCount(static_cast<uint64_t>(n), sizeof(TSpecPoint), kMaxCount, "spec point count"));
        for (TSpecPoint& p : list) p = GetRaw<TSpecPoint>(r, "TSpecPoint");
    }
    m.SomeSessionDatas = r.u8("SomeSessionDatas");
    const int32_t ov = r.i32("override count");
    if (ov < 0) r.fail("override count", "negative count " + std::to_string(ov));
    // 256 + 1 + 4 is the fixed part of one override: name, type and length.
    m.Overrides.Items.resize(
        r.checkedCount(static_cast<uint64_t>(ov), 256 + 1 + 4, 100000, "override count"));
    for (TDORExtension& e : m.Overrides.Items) {
        e.Name = ReadUtf16Fixed(r, 128, "override name");
        e.optType = static_cast<TDynOptType>(r.u8("optType"));
        const uint32_t len = r.u32("optDlen");
        const auto data = r.bytes(r.checkedCount(len, 1, kRecoveryMaxBytes, "optDlen"), "override data");
        e.optData.assign(data.begin(), data.end());
    }
    if (!r.atEnd()) r.fail("override data", "bytes after the last override");
    return m;
}

}  // namespace

namespace {

// Reads the state under the collector's locks; the profile is copied only when `memo` says it changed.
std::optional<TCollectorSnapshot> Snapshot(TMeteoDataCollector& c, const TRecoveryExtras& extras,
                                           TCollectorSnapshotMemo* memo) {
    // Everything is encoded while the records lock is held, so the mark, attributes, settings and
    // samples describe one single moment.
    TCollectorSnapshot s;
    std::vector<uint8_t> samples, atts, mdrr;
    {
        TMeteoDataRecordsLock lock(c.Data);
        s.Mark = MarkLocked(c.Data);
        c.Data.AttsLock();
        atts = EncodeAttsLocked(c.Data);
        c.Data.AttsUnlock();
        mdrr = EncodeMdrrLocked(c, extras);
        // Returns nothing only when a previous snapshot exists and the mark, attribute bytes and
        // settings bytes all match it. A change to attributes or settings alone therefore still
        // yields a snapshot.
        if (memo != nullptr && memo->Taken && memo->Mark == s.Mark && memo->Atts == atts &&
            memo->Mdrr == mdrr)
            return std::nullopt;
        const size_t n = c.Data.Data.size();
        if (n == 0) {
            // A zero-length record is avoided. On apply, 1 / kSampleBytes is 0, so this byte
            // restores as an empty profile.
            samples.assign(1, 0);  // an empty profile travels as a single byte
        } else {
            samples.resize(n * kSampleBytes);
            std::memcpy(samples.data(), static_cast<const void*>(c.Data.Data.data()), samples.size());
        }
    }
    // The memo is updated only when a snapshot is produced, and outside the lock.
    if (memo != nullptr) {
        memo->Taken = true;
        memo->Mark = s.Mark;
        memo->Atts = atts;
        memo->Mdrr = mdrr;
    }
    // Three records, always in this order: samples, attributes, settings.
    s.Records.push_back(TRecordData{std::string(kRecDataRecs), std::move(samples)});
    s.Records.push_back(TRecordData{std::string(kRecAtts), std::move(atts)});
    s.Records.push_back(TRecordData{std::string(kRecMdrr), std::move(mdrr)});
    return s;
}

}  // namespace

TCollectorSnapshot TakeCollectorSnapshot(TMeteoDataCollector& c, const TRecoveryExtras& extras) {
    // With a null memo Snapshot never returns nullopt, so the dereference always has a value.
    return *Snapshot(c, extras, nullptr);
}

std::optional<std::vector<TRecordData>> TakeCollectorSnapshotIfChanged(TMeteoDataCollector& c,
                                                                       const TRecoveryExtras& extras,
                                                                       TCollectorSnapshotMemo& memo) {
    // Only the records are returned; the mark stays in the memo for the next comparison.
    auto s = Snapshot(c, extras, &memo);
    if (!s) return std::nullopt;
    return std::move(s->Records);
}

// Applies one record by name and returns false for a name it does not know. Each record is applied
// on its own, so the caller decides which records to apply and in what order.
bool ApplyCollectorRecord(TMeteoDataCollector& c, const TRecordData& record, TRecoveryExtras& extras) {
    TMeteoDataRecords& d = c.Data;
    if (record.Name == kRecDataRecs) {
        // Trailing bytes short of a whole sample are dropped. For example, 2 × kSampleBytes + 3
        // bytes restore 2 samples.
        const size_t n = record.Data.size() / kSampleBytes;
        std::vector<zpUniPacket> samples(n);
        if (n > 0) std::memcpy(static_cast<void*>(samples.data()), record.Data.data(), n * kSampleBytes);
        TMeteoDataRecordsLock lock(d);
        d.Data = std::move(samples);
        // The count cache is reset and the heights are reported changed from index 0. ModifyID is
        // bumped so any later MarkLocked differs from the mark taken before the restore.
        d.UpCntCacheForCount = -1;
        d.HeightsChanged(0);
        d.ModifyID.fetch_add(1);
        return true;
    }
    if (record.Name == kRecAtts) {
        // Decoded before the lock is taken, so a bad record never holds the collector's locks.
        std::vector<TMeteoDataRecordsAttribute> atts = DecodeAtts(record.Data);
        TMeteoDataRecordsLock lock(d);
        d.AttsLock();
        d.Attributes.Items = std::move(atts);
        d.AttsUnlock();
        return true;
    }
    if (record.Name != kRecMdrr) return false;
    // The whole settings record is decoded before the lock, so nothing in the collector changes
    // until it has been read in full.
    TMdrr m = DecodeMdrr(record.Data);
    const bool hasOverrides = !m.Overrides.Items.empty();
    {
        TMeteoDataRecordsLock lock(d);
        c.SetCollectorState(m.State);
        d.FStation = m.Station;
        d.FProbe = m.Probe;
        d.FCollectStartTime = m.CollectStart;
        d.FCollectStopTime = m.CollectStop;
        d.FStartTunerFreq = m.StartTunerFreq;
        d.Overcast = m.Overcast;
        d.wind1km_iscalc = m.Wind1kmIsCalc;
        d.wind1km_value = m.Wind1kmValue;
        d.wind1km_angle = m.Wind1kmAngle;
        d.TropopausesCount = m.TropopausesCount;
        d.FArchiveAttD = m.ArchiveAttD;
        d.FileName = m.FileName;
        d.Tropopauses = m.Tropopauses;
        c.RestoreDisplaySample(m.LastForGui);
        for (size_t i = 0; i < m.Points.size(); ++i) {
            TSpecPointsRecords& list = d.SpecPoints[i];
            list.Lock();
            list.Data = std::move(m.Points[i]);
            // ChangeIndex is bumped so readers of each list can tell its points were replaced.
            ++list.ChangeIndex;
            list.Unlock();
        }
        d.SomeSessionDatas = m.SomeSessionDatas;
        d.DORoptExtensions = std::move(m.Overrides);
        // The override processing runs only when the record carried overrides.
        if (hasOverrides) d.AfterLoadDorExtensionsProcessing(false);
    }
    // The interface extras go back to the caller. Height recalculation runs once the records lock
    // has been released.
    extras = m.Extras;
    c.RecalcHData(true);
    return true;
}

}  // namespace qm
