// The QMDF flight file codec: writing a sounding, and reading a file into a checked flight.
#include "meteocore/formats/QmdfCodec.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "meteocore/base/Cp1251.h"
#include "meteocore/base/Numbers.h"
#include "meteocore/base/Utf16.h"
#include "meteocore/sounding/math/MathConstants.h"
#include "meteocore/sounding/records/MeteoDataRecords.h"
#include "meteocore/sounding/records/UniFieldRecords.h"

namespace qm {

namespace {

constexpr size_t kMaxElementBytes = 65535;
// Smallest element: type and length bytes with an empty value.
constexpr size_t kMinElementBytes = 3;
constexpr size_t kMinNamedItemBytes = 2 * kMinElementBytes;
// Smallest integer element: a one-byte value.
constexpr size_t kMinIntegerElementBytes = kMinElementBytes + 1;
// Smallest option override: an empty name, one-byte length 0, no data, one-byte type.
constexpr size_t kMinOverrideBytes = kMinElementBytes + 2 * kMinIntegerElementBytes;
// Value bytes of the fixed-size element types; 0 for texts and binary.
constexpr size_t kTypeSize[] = {1, 2, 4, 2, 4, 8, 0, 0, 1, 8, 8, 4, 0};
static_assert(std::size(kTypeSize) == udtBinary + 1);

std::string HexByte(uint8_t b) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    return std::string("0x") + kDigits[b >> 4] + kDigits[b & 15];
}

template <typename T>
T Load(std::span<const uint8_t> v) {
    T x{};
    std::memcpy(&x, v.data(), sizeof(T));
    return x;
}

// Why a value of this length cannot be of its fixed-size type; empty when it can.
std::string SizeMismatch(tudtfr type, size_t size) {
    const size_t want = kTypeSize[type];
    if (want == 0 || size == want) return {};
    return "a type-" + std::to_string(static_cast<int>(type)) + " value needs " + std::to_string(want) +
           " bytes, not " + std::to_string(size);
}

bool IsIntegerType(tudtfr t) {
    return t <= udtInt64;
}

// An integer element (types 0 to 5) of the right length; the caller has checked both.
int64_t IntegerValue(tudtfr t, std::span<const uint8_t> v) {
    switch (t) {
        case udtUint8:
            return Load<uint8_t>(v);
        case udtUint16:
            return Load<uint16_t>(v);
        case udtUint32:
            return Load<uint32_t>(v);
        case udtInt16:
            return Load<int16_t>(v);
        case udtInt32:
            return Load<int32_t>(v);
        default:
            return Load<int64_t>(v);
    }
}

double NumberOf(tudtfr t, std::span<const uint8_t> v) {
    switch (t) {
        case udtBoolean:
            return v[0] != 0 ? 1.0 : 0.0;
        case udtReal:
        case udtDouble:
            return Load<double>(v);
        case udtSingle:
            return static_cast<double>(Load<float>(v));
        case udtAnsiString:
        case udtWideString: {
            const std::string text =
                t == udtAnsiString
                    ? Cp1251ToUtf8(std::string_view(reinterpret_cast<const char*>(v.data()), v.size()))
                    : Utf16LeBytesToUtf8(v);
            double d = 0;
            return TryParseDouble(text, d) ? d : 0.0;
        }
        case udtBinary:
            return 0.0;
        default:
            return static_cast<double>(IntegerValue(t, v));
    }
}

std::string TextOf(tudtfr t, std::span<const uint8_t> v) {
    switch (t) {
        case udtAnsiString:
            return Cp1251ToUtf8(std::string_view(reinterpret_cast<const char*>(v.data()), v.size()));
        case udtWideString:
            return Utf16LeBytesToUtf8(v);
        case udtBoolean:
            return v[0] != 0 ? "1" : "0";
        case udtReal:
        case udtDouble:
        case udtSingle:
            return FloatToText(NumberOf(t, v), '.');
        case udtBinary:
            return {};
        default:
            return std::to_string(IntegerValue(t, v));
    }
}

// ---- the fixed items of section 1, in the order they are written ----

enum class FixedKind : uint8_t { Number, Text };

struct FixedItem {
    std::string_view name;
    tudtfr type;   // as written: udtDouble, udtReal or udtWideString
    size_t units;  // UTF-16 units a text keeps when read
    double (*getNumber)(const TMeteoDataRecords&);
    void (*setNumber)(TMeteoDataRecords&, double);
    std::string (*getText)(const TMeteoDataRecords&);
    void (*setText)(TMeteoDataRecords&, const std::string&);
    FixedKind kind() const { return type == udtWideString ? FixedKind::Text : FixedKind::Number; }
};

void SetStationWindDirection(TMeteoDataRecords& m, double rad) {
    m.FStation.VaRad = rad;
    m.FStation.VaGrad = rad * 180.0 / kPi7;
    m.FStation.Vnorth = std::cos(rad + kPi7) * m.FStation.Vwind;
    m.FStation.Veast = std::sin(rad + kPi7) * m.FStation.Vwind;
}

// clang-format off
const FixedItem kFixedItems[] = {
    {kQmdfItemProbeA, udtDouble, 0,
     [](const TMeteoDataRecords& m) { return m.FProbe.A; },
     [](TMeteoDataRecords& m, double v) { m.FProbe.A = v; }, nullptr, nullptr},
    {kQmdfItemProbeB, udtDouble, 0,
     [](const TMeteoDataRecords& m) { return m.FProbe.B; },
     [](TMeteoDataRecords& m, double v) { m.FProbe.B = v; }, nullptr, nullptr},
    {kQmdfItemProbeC, udtDouble, 0,
     [](const TMeteoDataRecords& m) { return m.FProbe.C; },
     [](TMeteoDataRecords& m, double v) { m.FProbe.C = v; }, nullptr, nullptr},
    {kQmdfItemArchiveMark, udtDouble, 0,
     [](const TMeteoDataRecords& m) { return m.FArchiveAttD; },
     [](TMeteoDataRecords& m, double v) { m.FArchiveAttD = v; }, nullptr, nullptr},
    {kQmdfItemProbeDate, udtWideString, 31, nullptr, nullptr,
     [](const TMeteoDataRecords& m) { return m.FProbe.GetDate(); },
     [](TMeteoDataRecords& m, const std::string& s) { m.FProbe.SetDate(s); }},
    {kQmdfItemProbeSerial, udtWideString, 15, nullptr, nullptr,
     [](const TMeteoDataRecords& m) { return m.FProbe.GetSerial(); },
     [](TMeteoDataRecords& m, const std::string& s) { m.FProbe.SetSerial(s); }},
    {kQmdfItemProbeSensorSerial, udtWideString, 15, nullptr, nullptr,
     [](const TMeteoDataRecords& m) { return m.FProbe.GetSensorSerial(); },
     [](TMeteoDataRecords& m, const std::string& s) { m.FProbe.SetSensorSerial(s); }},
    {kQmdfItemStationPressure, udtDouble, 0,
     [](const TMeteoDataRecords& m) { return m.FStation.valPressure; },
     [](TMeteoDataRecords& m, double v) { m.FStation.valPressure = v; }, nullptr, nullptr},
    {kQmdfItemStationWindVelocity, udtDouble, 0,
     [](const TMeteoDataRecords& m) { return m.FStation.Vwind; },
     [](TMeteoDataRecords& m, double v) { m.FStation.Vwind = v; }, nullptr, nullptr},
    {kQmdfItemStationWindDirection, udtDouble, 0,
     [](const TMeteoDataRecords& m) { return m.FStation.VaRad; },
     SetStationWindDirection, nullptr, nullptr},
    {kQmdfItemStartTime, udtDouble, 0,
     [](const TMeteoDataRecords& m) { return m.FCollectStartTime; },
     [](TMeteoDataRecords& m, double v) { m.FCollectStartTime = v; }, nullptr, nullptr},
    {kQmdfItemStopTime, udtDouble, 0,
     [](const TMeteoDataRecords& m) { return m.FCollectStopTime; },
     [](TMeteoDataRecords& m, double v) { m.FCollectStopTime = v; }, nullptr, nullptr},
    {kQmdfItemGroundTemperature, udtDouble, 0,
     [](const TMeteoDataRecords& m) { return m.FStation.valTEMPgrad_radc; },
     [](TMeteoDataRecords& m, double v) {
         m.FStation.valTEMPgrad_radc = v;
         m.FStation.valTEMPgrad_src = v;
     }, nullptr, nullptr},
    {kQmdfItemGroundHumidity, udtDouble, 0,
     [](const TMeteoDataRecords& m) { return m.FStation.filtHUMpers; },
     [](TMeteoDataRecords& m, double v) { m.FStation.filtHUMpers = v; }, nullptr, nullptr},
    {kQmdfItemOvercast, udtWideString, kOvercastUnits - 1, nullptr, nullptr,
     [](const TMeteoDataRecords& m) { return m.Overcast; },
     [](TMeteoDataRecords& m, const std::string& s) { m.Overcast = s; }},
    {kQmdfItemMaxHeight, udtReal, 0,
     [](const TMeteoDataRecords& m) { return m.MaxHeight; },
     [](TMeteoDataRecords& m, double v) { m.MaxHeight = v; }, nullptr, nullptr},
    {kQmdfItemMinHeight, udtReal, 0,
     [](const TMeteoDataRecords& m) { return m.MinHeight; },
     [](TMeteoDataRecords& m, double v) { m.MinHeight = v; }, nullptr, nullptr},
    {kQmdfItemProbeFreq, udtDouble, 0,
     [](const TMeteoDataRecords& m) { return m.FStartTunerFreq; },
     [](TMeteoDataRecords& m, double v) { m.FStartTunerFreq = v; }, nullptr, nullptr},
};
// clang-format on

const FixedItem* FindFixedItem(std::string_view name) {
    for (const FixedItem& f : kFixedItems)
        if (f.name == name) return &f;
    return nullptr;
}

// Items older programs wrote, read but never written.
enum class LegacyItem : uint8_t { None, StationIndex, StationDescr, StationX, StationY, StationZ };

LegacyItem FindLegacyItem(std::string_view name) {
    if (name == kQmdfItemStationIndex) return LegacyItem::StationIndex;
    if (name == kQmdfItemStationDescr) return LegacyItem::StationDescr;
    if (name == kQmdfItemStationX) return LegacyItem::StationX;
    if (name == kQmdfItemStationY) return LegacyItem::StationY;
    if (name == kQmdfItemStationZ) return LegacyItem::StationZ;
    return LegacyItem::None;
}

// ---- writing ----

void PutElement(ByteWriter& w, tudtfr type, std::span<const uint8_t> value) {
    if (value.size() > kMaxElementBytes)
        throw std::length_error("QMDF element of " + std::to_string(value.size()) + " bytes");
    w.u8(type);
    w.u16(static_cast<uint16_t>(value.size()));
    w.bytes(value);
}

void PutText(ByteWriter& w, std::string_view utf8) {
    const std::vector<uint8_t> b = Utf8ToUtf16LeBytes(utf8);
    PutElement(w, udtWideString, b);
}

void PutDouble(ByteWriter& w, tudtfr type, double v) {
    w.u8(type);
    w.u16(8);
    w.f64(v);
}

void PutInt16(ByteWriter& w, int16_t v) {
    w.u8(udtInt16);
    w.u16(2);
    w.i16(v);
}

void PutUint32(ByteWriter& w, uint32_t v) {
    w.u8(udtUint32);
    w.u16(4);
    w.u32(v);
}

void PutInt32(ByteWriter& w, int32_t v) {
    w.u8(udtInt32);
    w.u16(4);
    w.i32(v);
}

int32_t CountToInt32(size_t n, const char* what) {
    if (n > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw std::length_error(std::string("QMDF: too many ") + what);
    return static_cast<int32_t>(n);
}

// The best level's stream, with its match search cut short: the full search takes about eight times as
// long on sounding bodies (doubles that change every sample) and finds no smaller encoding.
constexpr int kDeflateGoodLength = 8;
constexpr int kDeflateMaxLazy = 16;
constexpr int kDeflateNiceLength = 32;
constexpr int kDeflateMaxChain = 8;

std::vector<uint8_t> Deflate(std::span<const uint8_t> body) {
    z_stream zs{};
    if (deflateInit(&zs, Z_BEST_COMPRESSION) != Z_OK)
        throw std::runtime_error("QMDF: cannot start zlib compression");
    deflateTune(&zs, kDeflateGoodLength, kDeflateMaxLazy, kDeflateNiceLength, kDeflateMaxChain);
    std::vector<uint8_t> out(deflateBound(&zs, static_cast<uLong>(body.size())));
    // zlib takes a non-const input pointer but never writes through it.
    zs.next_in = const_cast<Bytef*>(body.data());
    zs.avail_in = static_cast<uInt>(body.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    const size_t produced = zs.total_out;
    deflateEnd(&zs);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("QMDF: zlib compression failed with code " + std::to_string(rc));
    out.resize(produced);
    return out;
}

// ---- reading ----

// An element as it lies in the input.
struct ElementView {
    tudtfr type = udtBinary;
    std::span<const uint8_t> value;
    size_t offset = 0;  // of its type byte
};

// The body reader: elements, names and integers with checked types and lengths.
class BodyReader {
  public:
    BodyReader(std::span<const uint8_t> data, std::string context) : r_(data, context), context_(context) {}

    ByteReader& raw() { return r_; }

    ElementView element(const char* field) {
        ElementView e;
        e.offset = r_.offset();
        const uint8_t type = r_.u8(field);
        if (type > udtBinary) fail(e.offset, field, "unknown element type " + std::to_string(type));
        e.type = static_cast<tudtfr>(type);
        const uint16_t len = r_.u16(field);
        e.value = r_.bytes(len, field);
        return e;
    }

    // The text of a name element; empty for an empty name or an element that is not text.
    std::string name(const char* field) {
        const ElementView e = element(field);
        if (e.type != udtWideString || e.value.empty()) return {};
        if (e.value.size() % 2 != 0) fail(e.offset, field, "a UTF-16 text of odd length");
        return Utf16LeBytesToUtf8(e.value);
    }

    int64_t integer(const ElementView& e, const char* field) const {
        if (!IsIntegerType(e.type))
            fail(e.offset, field,
                 "expected an integer element, found type " + std::to_string(static_cast<int>(e.type)));
        check(e, field);
        return IntegerValue(e.type, e.value);
    }
    int64_t integer(const char* field) { return integer(element(field), field); }

    // A value of a fixed-size type must have exactly that size.
    void check(const ElementView& e, const char* field) const {
        const std::string why = SizeMismatch(e.type, e.value.size());
        if (!why.empty()) fail(e.offset, field, why);
        if (e.type == udtWideString && e.value.size() % 2 != 0)
            fail(e.offset, field, "a UTF-16 text of odd length");
    }

    // A count from the header: not negative, and no more items than the remaining bytes can hold.
    size_t count(int32_t n, size_t minItemBytes, uint64_t limit, const char* field) const {
        if (n < 0) fail(r_.offset(), field, "negative count " + std::to_string(n));
        return r_.checkedCount(static_cast<uint64_t>(n), minItemBytes, limit, field);
    }

    [[noreturn]] void fail(size_t offset, const char* field, const std::string& what) const {
        throw FormatError(context_, offset, field, what);
    }

  private:
    ByteReader r_;
    std::string context_;
};

TQmdfElement Owned(const ElementView& e) {
    return TQmdfElement{e.type, std::vector<uint8_t>(e.value.begin(), e.value.end())};
}

// A stated body length above the limit, or one the compressed bytes (when their number is known) cannot
// hold, is refused before anything is allocated or inflated.
void CheckStatedBodyLength(size_t expected, std::optional<size_t> compressedBytes, const std::string& context,
                           size_t offset) {
    auto fail = [&](const std::string& what) { throw FormatError(context, offset, "compressed body", what); };
    if (expected > kQmdfMaxBodyBytes)
        fail("body of " + std::to_string(expected) + " bytes exceeds the limit " +
             std::to_string(kQmdfMaxBodyBytes));
    if (compressedBytes && expected > *compressedBytes * kQmdfMaxInflateRatio + 1024)
        fail("body of " + std::to_string(expected) + " bytes cannot come from " +
             std::to_string(*compressedBytes) + " compressed bytes");
}

// How inflating a body stopped.
struct InflateEnd {
    bool streamEnded = false;  // the zlib stream ended where it should
    bool corrupt = false;      // zlib refused the data
    size_t produced = 0;       // bytes out, at most one more than expected
    std::string message;       // zlib's reason, when it gave one
};

// Throws the error of a body that did not inflate to exactly `expected` bytes.
void CheckInflated(const InflateEnd& end, size_t expected, const std::string& context, size_t offset) {
    auto fail = [&](const std::string& what) { throw FormatError(context, offset, "compressed body", what); };
    if (end.streamEnded) {
        if (end.produced != expected)
            fail("body inflates to " + std::to_string(end.produced) + " bytes, not the stated " +
                 std::to_string(expected));
        return;
    }
    if (end.produced > expected)
        fail("body inflates to more than the stated " + std::to_string(expected) + " bytes");
    if (end.corrupt) fail("corrupt zlib stream" + (end.message.empty() ? "" : ": " + end.message));
    fail("zlib stream ends early after " + std::to_string(end.produced) + " of " + std::to_string(expected) +
         " bytes");
}

// The first piece of output a compressed body is given, beyond four times its compressed size.
constexpr size_t kInflateFirstChunk = size_t{64} << 10;

bool IsCorruptStream(int rc) {
    return rc == Z_DATA_ERROR || rc == Z_NEED_DICT;
}

std::vector<uint8_t> Inflate(std::span<const uint8_t> in, size_t expected, const std::string& context,
                             size_t offset) {
    CheckStatedBodyLength(expected, in.size(), context, offset);
    // One spare byte tells a stream that goes on past the stated length from one that ends there.
    const size_t cap = expected + 1;
    // The stated length is only a claim: the output grows with what the stream really gives, so a false
    // length costs no more memory than the stream's true size.
    std::vector<uint8_t> out(std::min(cap, 4 * in.size() + kInflateFirstChunk));
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        throw FormatError(context, offset, "compressed body", "cannot start decompression");
    // zlib takes a non-const input pointer but never writes through it.
    zs.next_in = const_cast<Bytef*>(in.data());
    zs.avail_in = static_cast<uInt>(std::min<size_t>(in.size(), std::numeric_limits<uInt>::max()));
    int rc = Z_OK;
    for (;;) {
        if (zs.total_out == out.size()) {
            // Full at the cap: the stream goes on past the stated length.
            if (out.size() == cap) {
                rc = Z_BUF_ERROR;
                break;
            }
            // Exactly the new size: resize alone may take twice the capacity.
            const size_t grown = std::min(cap, 2 * out.size());
            out.reserve(grown);
            out.resize(grown);
        }
        zs.next_out = out.data() + zs.total_out;
        zs.avail_out = static_cast<uInt>(out.size() - zs.total_out);
        rc = inflate(&zs, Z_NO_FLUSH);
        // Z_BUF_ERROR with room left: the input is used up before the stream ended.
        if (rc != Z_OK) break;
    }
    const InflateEnd end{rc == Z_STREAM_END, IsCorruptStream(rc), zs.total_out,
                         zs.msg != nullptr ? zs.msg : ""};
    inflateEnd(&zs);
    CheckInflated(end, expected, context, offset);
    out.resize(expected);
    return out;
}

int32_t HeaderI32(std::span<const uint8_t> header, size_t offset) {
    return offset + 4 <= header.size() ? Load<int32_t>(header.subspan(offset, 4)) : 0;
}

// The header at the start of a file, checked; `file` is the whole file or a start of it long enough to
// hold any header.
TQmdfHeader ReadHeader(std::span<const uint8_t> file, const std::string& context) {
    TQmdfHeader h;
    if (file.size() < 4 || std::memcmp(file.data(), kQmdfMagic, 4) != 0)
        throw QmdfFormatError(QmdfFormatError::BadMagic, context, 0, "magic", "not a QMDF file (bad magic)");
    if (file.size() < static_cast<size_t>(kQmdfHeaderSize20))
        throw FormatError(context, file.size(), "header",
                          "file of " + std::to_string(file.size()) + " bytes ends inside the header");
    h.Version = static_cast<uint8_t>(file[4] & ~kQmdfCompressedFlag);
    h.Compressed = (file[4] & kQmdfCompressedFlag) != 0;
    std::span<const uint8_t> header;
    if (h.Version == kQmdfVersion11) {
        if (file.size() < static_cast<size_t>(kQmdfMinHeaderSize11))
            throw FormatError(context, file.size(), "header size", "file ends inside the header");
        h.HeaderSize = HeaderI32(file, 21);
        if (h.HeaderSize > kQmdfHeaderSize11)
            throw FormatError(context, 21, "header size",
                              "header size " + std::to_string(h.HeaderSize) + " above 33");
        if (h.HeaderSize < kQmdfMinHeaderSize11)
            throw FormatError(context, 21, "header size",
                              "header size " + std::to_string(h.HeaderSize) + " below " +
                                  std::to_string(kQmdfMinHeaderSize11));
        if (file.size() < static_cast<size_t>(h.HeaderSize))
            throw FormatError(context, file.size(), "header", "file ends inside the header");
        header = file.first(static_cast<size_t>(h.HeaderSize));
    } else if (h.Version == kQmdfVersion20) {
        h.HeaderSize = kQmdfHeaderSize20;
        header = file.first(static_cast<size_t>(kQmdfHeaderSize20));
    } else {
        throw QmdfFormatError(QmdfFormatError::BadVersion, context, 4, "version",
                              "unknown QMDF version " + HexByte(h.Version));
    }
    h.ItemCount = HeaderI32(header, 5);
    h.FieldCount = HeaderI32(header, 9);
    h.PointCount = HeaderI32(header, 13);
    h.LastSpecSet = HeaderI32(header, 17);
    const bool v11 = h.Version == kQmdfVersion11;
    h.ExtensionCount = v11 ? HeaderI32(header, 25) : 0;
    h.WriteInversedDataFlag = v11 && (HeaderI32(header, 29) & 1) != 0;
    return h;
}

// The uncompressed body length in front of a compressed body (`rest`: the file after the header).
uint32_t ReadBodyLength(std::span<const uint8_t> rest, const std::string& context) {
    ByteReader lenReader(rest, context);
    return lenReader.u32("body length");
}

// Section 1 from the start of the body: the items this program reads, each value checked.
std::vector<TQmdfNamedItem> ReadSection1(BodyReader& r, const TQmdfHeader& h) {
    std::vector<TQmdfNamedItem> items;
    const size_t itemCount =
        r.count(h.ItemCount, kMinNamedItemBytes, std::numeric_limits<int32_t>::max(), "items");
    items.reserve(itemCount);
    for (size_t i = 0; i < itemCount; ++i) {
        std::string name = r.name("item name");
        const ElementView value = r.element("item value");
        if (name.empty()) continue;
        if (FindFixedItem(name) != nullptr || FindLegacyItem(name) != LegacyItem::None) {
            r.check(value, "item value");
        } else if (name.starts_with(kQmdfAttNamePrefix)) {
            r.check(value, "attribute name");
        } else if (!name.starts_with(kQmdfAttPrefix)) {
            continue;  // an item this program does not know
        }
        items.push_back(TQmdfNamedItem{std::move(name), Owned(value)});
    }
    return items;
}

// ---- reading the header and section 1 from a byte source ----

// The byte source read in whole pieces, counting what it handed out.
class SourceReader {
  public:
    explicit SourceReader(const QmdfByteSource& read) : read_(read) {}

    // Appends up to `n` bytes to `to`, fewer only at the end of the source; returns how many.
    size_t append(std::vector<uint8_t>& to, size_t n) {
        const size_t start = to.size();
        to.resize(start + n);
        size_t got = 0;
        while (got < n && !ended_) {
            const size_t k = read_(std::span<uint8_t>(to).subspan(start + got));
            if (k > n - got) throw std::length_error("QMDF: the byte source handed out more than asked");
            if (k == 0) ended_ = true;
            got += k;
        }
        to.resize(start + got);
        total_ += got;
        return got;
    }
    // The next piece: as much as was read so far, so reads grow geometrically.
    size_t nextPiece() const { return std::max(total_, kQmdfHeadersFirstReadBytes); }
    bool ended() const { return ended_; }
    size_t total() const { return total_; }

  private:
    const QmdfByteSource& read_;
    bool ended_ = false;
    size_t total_ = 0;
};

// A zlib body inflated piece by piece from a byte source. Output stops one byte past the stated
// length: that spare byte tells a longer stream from one that ends there.
class StreamInflater {
  public:
    // No file the importer reads is longer.
    static constexpr size_t kMaxCompressedRead = kQmdfMaxBodyBytes;

    StreamInflater(SourceReader& src, std::span<const uint8_t> first, size_t expected,
                   const std::string& context, size_t offset)
        : src_(src), in_(first.begin(), first.end()), cap_(expected + 1) {
        if (inflateInit(&zs_) != Z_OK)
            throw FormatError(context, offset, "compressed body", "cannot start decompression");
        zs_.next_in = in_.data();
        zs_.avail_in = static_cast<uInt>(in_.size());
    }
    ~StreamInflater() { inflateEnd(&zs_); }
    StreamInflater(const StreamInflater&) = delete;
    StreamInflater& operator=(const StreamInflater&) = delete;

    // Inflates until `target` bytes are out (a target below the cap), the input in hand is used up,
    // or the stream ends or fails.
    void pump(size_t target) {
        target = std::min(target, cap_);
        if (out_.size() < target) out_.resize(target);
        while (!end_ && zs_.avail_in > 0) {
            if (produced() == target && target < cap_) return;
            zs_.next_out = out_.data() + produced();
            zs_.avail_out = static_cast<uInt>(target - produced());
            const int rc = inflate(&zs_, Z_NO_FLUSH);
            if (rc == Z_OK) continue;
            // Z_BUF_ERROR with input left: the output is full at the cap and the stream goes on.
            end_ = InflateEnd{rc == Z_STREAM_END, IsCorruptStream(rc), produced(),
                              zs_.msg != nullptr ? zs_.msg : ""};
        }
    }
    // Reads the next piece of input once the input in hand is used up; at the end of the source the
    // stream has ended early.
    void refill(const std::string& context) {
        if (end_ || zs_.avail_in > 0) return;
        // Empty stored blocks take input without giving output: an endless source must not keep us here.
        if (src_.total() >= kMaxCompressedRead)
            throw FormatError(context, src_.total(), "compressed body",
                              "compressed body runs past " + std::to_string(kMaxCompressedRead) + " bytes");
        in_.clear();
        if (src_.append(in_, std::min(src_.nextPiece(), kMaxCompressedRead - src_.total())) == 0) {
            end_ = InflateEnd{false, false, produced(), ""};
            return;
        }
        zs_.next_in = in_.data();
        zs_.avail_in = static_cast<uInt>(in_.size());
    }

    size_t produced() const { return zs_.total_out; }
    size_t cap() const { return cap_; }
    // The body inflated so far, never past the stated length.
    std::span<const uint8_t> body() const {
        return std::span<const uint8_t>(out_).first(std::min(produced(), cap_ - 1));
    }
    // Nothing more will come out: how the stream stopped.
    const std::optional<InflateEnd>& end() const { return end_; }

  private:
    SourceReader& src_;
    std::vector<uint8_t> in_;
    std::vector<uint8_t> out_;
    size_t cap_;
    z_stream zs_{};
    std::optional<InflateEnd> end_;
};

void NormaliseBool(uint8_t* p) {
    if (*p != 0) *p = 1;
}

// Raw copies into a packet may put any byte into a Boolean; keep them 0/1.
void NormaliseBooleans(zpUniPacket& p) {
    auto* base = reinterpret_cast<uint8_t*>(&p);
    NormaliseBool(base + offsetof(zpUniPacket, SRC) + offsetof(TSrcUniData, ValidCRC));
    NormaliseBool(base + offsetof(zpUniPacket, Voutlimit));
    NormaliseBool(base + offsetof(zpUniPacket, isTimeValid));
    for (size_t i = 0; i < 11; ++i) NormaliseBool(base + offsetof(zpUniPacket, WindGradientsOF) + i);
}

// The sample index of a significant point from an element of any type, checked for its size: integers
// as they are, other numbers rounded to the nearest integer, text parsed (0 when it is no number). An
// index no int32 holds names no sample and gives -1, so the point is dropped.
int32_t SpecPointIndexOf(const ElementView& e) {
    constexpr auto kLow = std::numeric_limits<int32_t>::min();
    constexpr auto kHigh = std::numeric_limits<int32_t>::max();
    if (IsIntegerType(e.type)) {
        const int64_t v = IntegerValue(e.type, e.value);
        return v < kLow || v > kHigh ? -1 : static_cast<int32_t>(v);
    }
    const double v = std::round(NumberOf(e.type, e.value));
    if (!(v >= static_cast<double>(kLow) && v <= static_cast<double>(kHigh))) return -1;
    return static_cast<int32_t>(v);
}

TSpecPointType SpecPointTypeFromMnemonic(std::string_view code) {
    for (uint8_t t = sptManual; t <= sptWindNW; ++t)
        if (SpecPointTypeMnemonic(t) == code) return static_cast<TSpecPointType>(t);
    return sptManual;
}

void SetAttribute(TMeteoDataRecordsAttributes& atts, std::string_view mnemo, tudtfr type,
                  std::vector<uint8_t> data) {
    int32_t i = atts.Find(mnemo);
    if (i < 0) i = atts.AddElement(mnemo);
    TMeteoDataRecordsAttribute& a = atts.Items[static_cast<size_t>(i)];
    a.Data = std::move(data);
    a.DataType = type;
}

std::vector<uint8_t> DoubleBytes(double v) {
    std::vector<uint8_t> b(8);
    std::memcpy(b.data(), &v, 8);
    return b;
}

}  // namespace

std::string QmdfCutText(const std::string& utf8, size_t units) {
    return Utf8ToUtf16(utf8).size() <= units ? utf8 : CutToUtf16Units(utf8, units);
}

const TUniFieldRecords& QmdfFieldTable() {
    static const TUniFieldRecords table;
    return table;
}

// QMDF file, little-endian throughout. An element is  u8 type (tudtfr 0..12) | u16 length | value;
// a name is a type-7 element (UTF-16LE, no terminator); a named item is a name and one element.
//    0  char[4] "QMDF"                      17  i32 last significant-point set (3: sets 0..3)
//    4  u8  version 0x11 (0x20 is read too)  21  i32 header size (33)       -- 0x20 ends here
//           | 0x80 when the body is zlib     25  i32 option overrides in section 5
//    5  i32 named items in section 1         29  i32 1: a descending flight written incomplete
//    9  i32 field descriptors in section 2
//   13  i32 points in section 3
// Compressed: u32 body length after the header, then one zlib stream (RFC 1950) of the body.
// Body:
//   1  items: fixed names ("probe:A", "Station:Pressure", ...), "#MNEMO" + the attribute's own
//      element, "$MNEMO" + its display name; empty texts and empty attributes are left out
//   2  per field: name, type-3 data type, type-3 size
//   3  per point: each field's size in bytes, back to back in field order, no framing (calculated
//      fields are zero filler)
//   4  per set: "sc#" + type-2 count, type-2 element 2 (items per point), then per point
//      "id#<set>" + type-4 DataIndex and "pt#<set>" + type-7 kind ("man", "aut", "trp", ...)
//   5  per override: name, type-4 length, that many raw bytes, type-4 option type (low byte)
std::vector<uint8_t> QmdfEncode(TMeteoDataRecords& mdr, bool compress, bool writeInversedDataFlag,
                                const TUniFieldRecords& fields) {
    TMeteoDataRecordsLock lock(mdr);
    mdr.Att_Str_Set(kAttProbeSerial, mdr.FProbe.GetSerial());
    mdr.Att_Str_Set(kAttProbeSensorSerial, mdr.FProbe.GetSensorSerial());
    mdr.Att_Str_Set(kAttProbeMfd, mdr.FProbe.GetDate());

    if (mdr.Data.size() > kQmdfMaxPoints)
        throw std::length_error("QMDF: " + std::to_string(mdr.Data.size()) + " points exceed the limit " +
                                std::to_string(kQmdfMaxPoints));

    // Where each field comes from in a point: -1 for filler.
    struct Source {
        int32_t offset;
        size_t size;
    };
    std::vector<Source> sources;
    for (const TUniFieldRecord& f : fields.Records) {
        const size_t size = static_cast<size_t>(std::max(f.Size, 0));
        const bool inside = f.Offset >= 0 && static_cast<size_t>(f.Offset) + size <= sizeof(zpUniPacket);
        sources.push_back({!f.isCalculated && inside ? f.Offset : -1, size});
    }

    ByteWriter body;
    size_t items = 0;
    for (const FixedItem& f : kFixedItems) {
        if (f.kind() == FixedKind::Number) {
            PutText(body, f.name);
            PutDouble(body, f.type, f.getNumber(mdr));
        } else {
            const std::string text = f.getText(mdr);
            if (text.empty()) continue;
            PutText(body, f.name);
            PutText(body, text);
        }
        ++items;
    }
    mdr.AttsLock();
    try {
        for (const TMeteoDataRecordsAttribute& a : mdr.Attributes.Items) {
            // An attribute too long for one element cannot be framed; it is left out like an empty one.
            if (a.Data.empty() || a.Data.size() > kMaxElementBytes) continue;
            PutText(body, std::string(kQmdfAttPrefix) + a.AttMnemonic);
            PutElement(body, a.DataType, a.Data);
            ++items;
            if (a.AttName.empty()) continue;
            PutText(body, std::string(kQmdfAttNamePrefix) + a.AttMnemonic);
            PutText(body, a.AttName);
            ++items;
        }
    } catch (...) {
        mdr.AttsUnlock();
        throw;
    }
    mdr.AttsUnlock();

    for (const TUniFieldRecord& f : fields.Records) {
        PutText(body, f.Name);
        PutInt16(body, static_cast<int16_t>(f.DataType));
        PutInt16(body, static_cast<int16_t>(f.Size));
    }

    for (const zpUniPacket& p : mdr.Data) {
        const auto* base = reinterpret_cast<const uint8_t*>(&p);
        for (const Source& s : sources) {
            if (s.offset < 0)
                body.zeros(s.size);
            else
                body.bytes(std::span<const uint8_t>(base + s.offset, s.size));
        }
    }

    for (int set = 0; set < kQmdfSpecSetCount; ++set) {
        TSpecPointsRecords& list = mdr.SpecPoints[static_cast<size_t>(set)];
        const std::string idName = "id#" + std::to_string(set);
        const std::string ptName = "pt#" + std::to_string(set);
        list.Lock();
        try {
            PutText(body, kQmdfSpecCountName);
            PutUint32(body, static_cast<uint32_t>(list.Data.size()));
            PutUint32(body, kQmdfSpecItemsPerPoint);
            for (const TSpecPoint& sp : list.Data) {
                PutText(body, idName);
                PutInt32(body, sp.DataIndex);
                PutText(body, ptName);
                PutText(body, SpecPointTypeMnemonic(sp.PointType));
            }
        } catch (...) {
            list.Unlock();
            throw;
        }
        list.Unlock();
    }

    for (const TDORExtension& e : mdr.DORoptExtensions.Items) {
        PutText(body, e.Name);
        PutInt32(body, CountToInt32(e.optData.size(), "override bytes"));
        body.bytes(e.optData);
        PutInt32(body, static_cast<int32_t>(e.optType));
    }

    if (body.size() > std::numeric_limits<uint32_t>::max())
        throw std::length_error("QMDF: body of " + std::to_string(body.size()) + " bytes");

    ByteWriter out;
    out.bytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(kQmdfMagic), 4));
    out.u8(static_cast<uint8_t>(kQmdfVersion11 | (compress ? kQmdfCompressedFlag : 0)));
    out.i32(CountToInt32(items, "items"));
    out.i32(CountToInt32(fields.Records.size(), "fields"));
    out.i32(CountToInt32(mdr.Data.size(), "points"));
    out.i32(kQmdfSpecSetCount - 1);
    out.i32(kQmdfHeaderSize11);
    out.i32(CountToInt32(mdr.DORoptExtensions.Items.size(), "option overrides"));
    out.i32(writeInversedDataFlag ? 1 : 0);
    if (compress) {
        out.u32(static_cast<uint32_t>(body.size()));
        out.bytes(Deflate(body.data()));
        return out.take();
    }
    std::vector<uint8_t> file = out.take();
    file.insert(file.end(), body.data().begin(), body.data().end());
    return file;
}

TQmdfFlight QmdfDecode(std::span<const uint8_t> file, bool headersOnly, const TUniFieldRecords& fields,
                       std::string context) {
    TQmdfFlight f;
    f.HeadersOnly = headersOnly;
    f.Header = ReadHeader(file, context);
    const TQmdfHeader& h = f.Header;
    const bool v11 = h.Version == kQmdfVersion11;

    std::vector<uint8_t> inflated;
    std::span<const uint8_t> body = file.subspan(static_cast<size_t>(h.HeaderSize));
    std::string bodyContext = context;
    if (h.Compressed) {
        const uint32_t length = ReadBodyLength(body, context);
        inflated = Inflate(body.subspan(4), length, context, static_cast<size_t>(h.HeaderSize) + 4);
        body = inflated;
        bodyContext = context + " (inflated body)";
    }
    BodyReader r(body, bodyContext);

    f.Items = ReadSection1(r, h);
    if (headersOnly) return f;

    // Section 2.
    const size_t fieldCount =
        r.count(h.FieldCount, 3 * kMinElementBytes, std::numeric_limits<int32_t>::max(), "field descriptors");
    size_t pointBytes = 0;
    for (size_t i = 0; i < fieldCount; ++i) {
        TQmdfFieldDescriptor d;
        d.Name = r.name("field name");
        const int64_t type = r.integer("field data type");
        const ElementView sizeElement = r.element("field size");
        const int64_t size = r.integer(sizeElement, "field size");
        if (size < 0 || size > static_cast<int64_t>(kMaxElementBytes))
            r.fail(sizeElement.offset, "field size", "field size " + std::to_string(size) + " out of range");
        d.DataType = static_cast<int32_t>(std::clamp<int64_t>(type, -1, std::numeric_limits<int32_t>::max()));
        d.Size = static_cast<int32_t>(size);
        const int32_t known = fields.IndexOf(d.Name);
        if (known >= 0 && d.Size > 0 && type >= 0) {
            const TUniFieldRecord& cur = fields.Records[static_cast<size_t>(known)];
            const bool inside =
                cur.Offset >= 0 && cur.Size > 0 && static_cast<size_t>(cur.Offset) < sizeof(zpUniPacket);
            // Calculated fields have no place in a point, whatever the file's version.
            if (!cur.isCalculated && inside) {
                d.Offset = cur.Offset;
                const size_t room = sizeof(zpUniPacket) - static_cast<size_t>(cur.Offset);
                d.CopySize = static_cast<int32_t>(
                    std::min({static_cast<size_t>(d.Size), static_cast<size_t>(cur.Size), room}));
            }
        }
        pointBytes += static_cast<size_t>(d.Size);
        f.Fields.push_back(std::move(d));
    }

    // Section 3.
    if (h.PointCount > 0 && pointBytes == 0)
        r.fail(r.raw().offset(), "points",
               std::to_string(h.PointCount) + " points but no stored field bytes");
    const size_t pointCount = r.count(h.PointCount, pointBytes, kQmdfMaxPoints, "points");
    // A point takes far more room in memory than in the file: a few stored bytes per point must not
    // make a small file fill the memory.
    const size_t section3Bytes = r.raw().remaining();
    if (pointCount >
        (kQmdfPointMemoryPerBodyByte * section3Bytes + kQmdfPointMemorySlack) / sizeof(zpUniPacket))
        r.fail(r.raw().offset(), "points",
               std::to_string(pointCount) + " points of " + std::to_string(sizeof(zpUniPacket)) +
                   " bytes in memory are too many for the " + std::to_string(section3Bytes) +
                   " body bytes from section 3 on");
    f.Points.assign(pointCount, ZeroRecord<zpUniPacket>());
    for (zpUniPacket& p : f.Points) {
        const std::span<const uint8_t> src = r.raw().bytes(pointBytes, "point");
        auto* dst = reinterpret_cast<uint8_t*>(&p);
        size_t at = 0;
        for (const TQmdfFieldDescriptor& d : f.Fields) {
            if (d.Offset >= 0) std::memcpy(dst + d.Offset, src.data() + at, static_cast<size_t>(d.CopySize));
            at += static_cast<size_t>(d.Size);
        }
        NormaliseBooleans(p);
        p.VaSetRad(p.VaRad);
    }

    // Section 4.
    if (h.LastSpecSet < -1 || h.LastSpecSet >= kQmdfSpecSetCount)
        r.fail(17, "last significant-point set",
               "set index " + std::to_string(h.LastSpecSet) + " outside -1..3");
    for (int32_t set = 0; set <= h.LastSpecSet; ++set) {
        int64_t count = -1;
        while (count < 0) {
            const std::string name = r.name("significant-point set name");
            if (name.empty())
                r.fail(r.raw().offset(), "significant-point set name",
                       "empty name in significant-point set " + std::to_string(set));
            const ElementView value = r.element("significant-point set value");
            if (name != kQmdfSpecCountName) continue;
            count = r.integer(value, "significant-point count");
            if (count < 0)
                r.fail(value.offset, "significant-point count", "negative count " + std::to_string(count));
        }
        const ElementView perPointElement = r.element("items per point");
        const int64_t perPoint = r.integer(perPointElement, "items per point");
        if (perPoint < 0 || perPoint > std::numeric_limits<int32_t>::max())
            r.fail(perPointElement.offset, "items per point", "items per point " + std::to_string(perPoint));
        const size_t points = r.raw().checkedCount(static_cast<uint64_t>(count),
                                                   static_cast<size_t>(perPoint) * kMinNamedItemBytes,
                                                   kQmdfMaxPoints, "significant-point count");
        std::vector<TSpecPoint>& list = f.SpecSets[static_cast<size_t>(set)];
        list.reserve(points);
        for (size_t i = 0; i < points; ++i) {
            TSpecPoint sp = ZeroRecord<TSpecPoint>();
            sp.PointType = sptManual;
            for (int64_t k = 0; k < perPoint; ++k) {
                const std::string name = r.name("significant-point item name");
                const ElementView value = r.element("significant-point item value");
                const std::string_view key = std::string_view(name).substr(0, 2);
                if (key == "id") {
                    r.check(value, "significant-point index");
                    sp.DataIndex = SpecPointIndexOf(value);
                } else if (key == "pt") {
                    r.check(value, "significant-point kind");
                    sp.PointType = SpecPointTypeFromMnemonic(TextOf(value.type, value.value));
                }
            }
            // A point of no sample of this profile cannot be shown or coded; it is dropped.
            if (sp.DataIndex >= 0 && static_cast<size_t>(sp.DataIndex) < f.Points.size()) list.push_back(sp);
        }
        std::stable_sort(list.begin(), list.end(),
                         [](const TSpecPoint& a, const TSpecPoint& b) { return a.DataIndex < b.DataIndex; });
        list.erase(
            std::unique(list.begin(), list.end(),
                        [](const TSpecPoint& a, const TSpecPoint& b) { return a.DataIndex == b.DataIndex; }),
            list.end());
        for (size_t i = 0; i < list.size(); ++i) list[i]._adid = static_cast<int32_t>(i);
    }

    // Section 5.
    if (v11) {
        const size_t extCount = r.count(h.ExtensionCount, kMinOverrideBytes,
                                        std::numeric_limits<int32_t>::max(), "option overrides");
        f.Extensions.reserve(extCount);
        for (size_t i = 0; i < extCount; ++i) {
            TDORExtension e;
            e.Name = DorExtensionName(r.name("override name"));
            const ElementView lenElement = r.element("override length");
            const int64_t len = r.integer(lenElement, "override length");
            if (len < 0)
                r.fail(lenElement.offset, "override length", "negative length " + std::to_string(len));
            const std::span<const uint8_t> data = r.raw().bytes(static_cast<size_t>(len), "override data");
            e.optData.assign(data.begin(), data.end());
            e.optType = static_cast<TDynOptType>(static_cast<uint8_t>(r.integer("override type") & 0xFF));
            f.Extensions.push_back(std::move(e));
        }
    }
    return f;
}

TQmdfFlight QmdfDecodeHeaders(const QmdfByteSource& read, std::string context,
                              std::optional<uint64_t> fileBytes) {
    TQmdfFlight f;
    f.HeadersOnly = true;
    SourceReader src(read);
    std::vector<uint8_t> file;
    // The first piece holds any header, or is the whole file.
    src.append(file, kQmdfHeadersFirstReadBytes);
    f.Header = ReadHeader(file, context);
    const TQmdfHeader& h = f.Header;
    const auto headerSize = static_cast<size_t>(h.HeaderSize);

    if (!h.Compressed) {
        for (;;) {
            try {
                BodyReader r(std::span<const uint8_t>(file).subspan(headerSize), context);
                f.Items = ReadSection1(r, h);
                return f;
            } catch (const FormatError&) {
                if (src.ended()) throw;
                const size_t bodyBytes = file.size() - headerSize;
                if (bodyBytes >= kQmdfMaxBodyBytes)
                    throw FormatError(context, bodyBytes, "items",
                                      "section 1 runs past the body limit of " +
                                          std::to_string(kQmdfMaxBodyBytes) + " bytes");
                src.append(file, std::min(src.nextPiece(), kQmdfMaxBodyBytes - bodyBytes));
            }
        }
    }

    const uint32_t length = ReadBodyLength(std::span<const uint8_t>(file).subspan(headerSize), context);
    const size_t streamAt = headerSize + 4;
    const std::string bodyContext = context + " (inflated body)";
    // The compressed size is known up front from the file's size, or once the source has ended.
    auto compressedBytes = [&]() -> std::optional<size_t> {
        if (fileBytes) return static_cast<size_t>(*fileBytes > streamAt ? *fileBytes - streamAt : 0);
        if (src.ended()) return src.total() - streamAt;
        return std::nullopt;
    };
    CheckStatedBodyLength(length, compressedBytes(), context, streamAt);
    StreamInflater z(src, std::span<const uint8_t>(file).subspan(streamAt), length, context, streamAt);
    file = {};
    size_t target = kQmdfHeadersFirstReadBytes;
    for (;;) {
        z.pump(target);
        try {
            BodyReader r(z.body(), bodyContext);
            f.Items = ReadSection1(r, h);
            return f;
        } catch (const FormatError&) {
            if (!z.end()) {
                if (z.produced() >= target && target < z.cap())
                    target *= 2;
                else
                    z.refill(context);
                continue;
            }
            // All there is was inflated: the whole-file decoder's checks, in its order.
            CheckStatedBodyLength(length, compressedBytes(), context, streamAt);
            CheckInflated(*z.end(), length, context, streamAt);
            throw;
        }
    }
}

void QmdfApply(TQmdfFlight&& f, TMeteoDataRecords& mdr) {
    TMeteoDataRecordsLock lock(mdr);
    mdr.Zero(false, true);
    mdr.FArchiveAttD = 0;
    const bool v20 = f.Header.Version == kQmdfVersion20;
    mdr.AttsLock();
    for (TQmdfNamedItem& item : f.Items) {
        const std::string& name = item.Name;
        if (const FixedItem* fixed = FindFixedItem(name)) {
            if (fixed->kind() == FixedKind::Number)
                fixed->setNumber(mdr, NumberOf(item.Value.Type, item.Value.Value));
            else
                fixed->setText(mdr, QmdfCutText(TextOf(item.Value.Type, item.Value.Value), fixed->units));
            continue;
        }
        switch (FindLegacyItem(name)) {
            case LegacyItem::StationIndex:
            case LegacyItem::StationDescr: {
                const std::string text = TextOf(item.Value.Type, item.Value.Value);
                SetAttribute(mdr.Attributes,
                             FindLegacyItem(name) == LegacyItem::StationIndex ? kAttStationSynIndex
                                                                              : kAttStationDescript,
                             udtWideString, Utf8ToUtf16LeBytes(text));
                continue;
            }
            case LegacyItem::StationX:
            case LegacyItem::StationY:
            case LegacyItem::StationZ: {
                // Newer files keep the station position among the option overrides instead.
                if (!v20) continue;
                const LegacyItem which = FindLegacyItem(name);
                const std::string_view key = which == LegacyItem::StationX   ? kOptStationEcefX
                                             : which == LegacyItem::StationY ? kOptStationEcefY
                                                                             : kOptStationEcefZ;
                SetAttribute(mdr.Attributes, key, udtDouble,
                             DoubleBytes(NumberOf(item.Value.Type, item.Value.Value)));
                continue;
            }
            case LegacyItem::None:
                break;
        }
        if (name.starts_with(kQmdfAttPrefix)) {
            const std::string_view mnemo = std::string_view(name).substr(kQmdfAttPrefix.size());
            if (!mnemo.empty())
                SetAttribute(mdr.Attributes, mnemo, item.Value.Type, std::move(item.Value.Value));
        } else if (name.starts_with(kQmdfAttNamePrefix)) {
            const int32_t i = mdr.Attributes.Find(std::string_view(name).substr(kQmdfAttNamePrefix.size()));
            if (i >= 0)
                mdr.Attributes.Items[static_cast<size_t>(i)].AttName =
                    QmdfCutText(TextOf(item.Value.Type, item.Value.Value), kAttNameUnits);
        }
    }
    mdr.AttsUnlock();
    if (!f.HeadersOnly) {
        mdr.Data = std::move(f.Points);
        mdr.HeightsChanged(0);
        for (int32_t set = 0; set < kQmdfSpecSetCount; ++set) {
            TSpecPointsRecords& list = mdr.SpecPoints[static_cast<size_t>(set)];
            list.Lock();
            list.Data = std::move(f.SpecSets[static_cast<size_t>(set)]);
            ++list.ChangeIndex;
            list.Unlock();
        }
        if (!v20) mdr.DORoptExtensions.Items = std::move(f.Extensions);
    }
    mdr.ModifyID.fetch_add(1);
}

}  // namespace qm
