// The QMDF flight file codec: a sounding to file bytes, and file bytes to a checked, decoded flight.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "meteocore/base/ByteStream.h"
#include "meteocore/config/DynOptionRecord.h"
#include "meteocore/sounding/records/SoundingEnums.h"
#include "meteocore/sounding/records/SpecPoints.h"
#include "meteocore/sounding/records/UniPacket.h"

namespace qm {

class TMeteoDataRecords;
class TUniFieldRecords;

inline constexpr char kQmdfMagic[4] = {'Q', 'M', 'D', 'F'};
inline constexpr uint8_t kQmdfVersion11 = 0x11;  // the version written
inline constexpr uint8_t kQmdfVersion20 = 0x20;  // read only: shorter header, no option overrides
inline constexpr uint8_t kQmdfCompressedFlag = 0x80;
inline constexpr int32_t kQmdfHeaderSize11 = 33;
inline constexpr int32_t kQmdfHeaderSize20 = 21;
// A shorter version 0x11 header must still hold its own size field.
inline constexpr int32_t kQmdfMinHeaderSize11 = 25;
inline constexpr int32_t kQmdfSpecSetCount = 4;

// Limits on what a file may make us allocate.
inline constexpr size_t kQmdfMaxBodyBytes = size_t{256} << 20;
inline constexpr size_t kQmdfMaxPoints = 262144;
// Points may take at most this many bytes of memory per body byte from section 3 on, plus the slack.
inline constexpr size_t kQmdfPointMemoryPerBodyByte = 64;
inline constexpr size_t kQmdfPointMemorySlack = size_t{4} << 20;
// zlib never expands a stream by more than this factor (RFC 1950/1951 limit is 1032:1).
inline constexpr size_t kQmdfMaxInflateRatio = 1032;
// What a headers-only read takes from the file first; the header and section 1 of a flight fit in it.
inline constexpr size_t kQmdfHeadersFirstReadBytes = 16384;

// Names of the fixed items of section 1.
inline constexpr std::string_view kQmdfItemProbeA = "probe:A";
inline constexpr std::string_view kQmdfItemProbeB = "probe:B";
inline constexpr std::string_view kQmdfItemProbeC = "probe:C";
inline constexpr std::string_view kQmdfItemArchiveMark = "Fly:Correction";
inline constexpr std::string_view kQmdfItemProbeDate = "probe:Date";
inline constexpr std::string_view kQmdfItemProbeSerial = "probe:Serial";
inline constexpr std::string_view kQmdfItemProbeSensorSerial = "probe:SensorSerial";
inline constexpr std::string_view kQmdfItemStationPressure = "Station:Pressure";
inline constexpr std::string_view kQmdfItemStationWindVelocity = "Station:WindVelocity";
inline constexpr std::string_view kQmdfItemStationWindDirection = "Station:WindDirection";
inline constexpr std::string_view kQmdfItemStartTime = "Fly:StartTime";
inline constexpr std::string_view kQmdfItemStopTime = "Fly:StopTime";
inline constexpr std::string_view kQmdfItemGroundTemperature = "Station:GNDtemp";
inline constexpr std::string_view kQmdfItemGroundHumidity = "Station:GNDhym";
inline constexpr std::string_view kQmdfItemOvercast = "Station:Overcast";
inline constexpr std::string_view kQmdfItemMaxHeight = "CDATA:MaxHeight";
inline constexpr std::string_view kQmdfItemMinHeight = "CDATA:MinHeight";
inline constexpr std::string_view kQmdfItemProbeFreq = "CDATA:ProbeFreq";
// Items only older programs wrote.
inline constexpr std::string_view kQmdfItemStationIndex = "Station:index";
inline constexpr std::string_view kQmdfItemStationDescr = "Station:descr";
inline constexpr std::string_view kQmdfItemStationX = "Station:X";
inline constexpr std::string_view kQmdfItemStationY = "Station:Y";
inline constexpr std::string_view kQmdfItemStationZ = "Station:Z";
// Attributes those older items become.
inline constexpr std::string_view kAttStationSynIndex = "station.synindex";
inline constexpr std::string_view kAttStationDescript = "station.descript";
inline constexpr std::string_view kQmdfAttPrefix = "#";
inline constexpr std::string_view kQmdfAttNamePrefix = "$";
// Section 4.
inline constexpr std::string_view kQmdfSpecCountName = "sc#";
inline constexpr int32_t kQmdfSpecItemsPerPoint = 2;

// A file that is not a QMDF file, or one of a version this program cannot read. Damaged content of
// a QMDF file is a plain FormatError.
class QmdfFormatError : public FormatError {
  public:
    enum Kind : uint8_t { BadMagic, BadVersion };
    QmdfFormatError(Kind kind, const std::string& context, size_t offset, const std::string& field,
                    const std::string& what)
        : FormatError(context, offset, field, what), kind_(kind) {}
    Kind kind() const { return kind_; }

  private:
    Kind kind_;
};

// One element: type code, value bytes (at most 65535).
struct TQmdfElement {
    tudtfr Type = udtBinary;
    std::vector<uint8_t> Value;
    bool operator==(const TQmdfElement&) const = default;
};

// A named item of section 1 whose name was a non-empty text (others are skipped when read).
struct TQmdfNamedItem {
    std::string Name;  // UTF-8
    TQmdfElement Value;
    bool operator==(const TQmdfNamedItem&) const = default;
};

// The header fields; the ones a shorter header lacks read as zero.
struct TQmdfHeader {
    uint8_t Version = kQmdfVersion11;
    bool Compressed = false;
    int32_t ItemCount = 0;
    int32_t FieldCount = 0;
    int32_t PointCount = 0;
    int32_t LastSpecSet = kQmdfSpecSetCount - 1;
    int32_t HeaderSize = kQmdfHeaderSize11;
    int32_t ExtensionCount = 0;
    bool WriteInversedDataFlag = false;
    bool operator==(const TQmdfHeader&) const = default;
};

// A stored field and where this program puts it: Offset -1 when it has no place (unknown name, size
// 0, negative type, or a calculated field).
struct TQmdfFieldDescriptor {
    std::string Name;
    int32_t DataType = 0;
    int32_t Size = 0;      // stored bytes per point: the reader always advances by this
    int32_t Offset = -1;   // in zpUniPacket
    int32_t CopySize = 0;  // bytes copied: the smaller of the stored and the current size
};

// Everything a file carries, decoded and checked, ready to go into a sounding.
struct TQmdfFlight {
    TQmdfHeader Header;
    bool HeadersOnly = false;  // sections 2 to 5 were not read
    std::vector<TQmdfNamedItem> Items;
    std::vector<TQmdfFieldDescriptor> Fields;
    std::vector<zpUniPacket> Points;
    // Sets 0..Header.LastSpecSet, each sorted by DataIndex with no index twice.
    std::array<std::vector<TSpecPoint>, kQmdfSpecSetCount> SpecSets;
    std::vector<TDORExtension> Extensions;
};

// The field table files are written with: the sounding field catalogue.
const TUniFieldRecords& QmdfFieldTable();

// The whole file of a sounding (version 0x11), body compressed when asked. Holds the records' locks
// while it reads them, and first sets the "znd:" attributes from the sonde identity.
std::vector<uint8_t> QmdfEncode(TMeteoDataRecords& mdr, bool compress, bool writeInversedDataFlag,
                                const TUniFieldRecords& fields = QmdfFieldTable());

// Decodes and checks a whole file; throws QmdfFormatError for a foreign file or version and
// FormatError (with the offset and field) for damaged content. With headersOnly only the header and
// section 1 are read.
TQmdfFlight QmdfDecode(std::span<const uint8_t> file, bool headersOnly,
                       const TUniFieldRecords& fields = QmdfFieldTable(), std::string context = "QMDF");

// Hands out a file's next bytes: fills the front of the buffer, returns how many it put there, 0 only at
// the end of the file.
using QmdfByteSource = std::function<size_t(std::span<uint8_t>)>;

// Decodes only the header and section 1 of a file, reading from its start no further than they go:
// kQmdfHeadersFirstReadBytes first, then more (doubling) only while section 1 runs past what was read;
// a compressed body is inflated piece by piece and only as far as section 1 needs. The result has
// HeadersOnly set and the Header and Items that QmdfDecode(file, true) gives for a good file. Errors are
// the kinds and texts of QmdfDecode: an error on bytes that are only the start of the body just means
// more must be read, so the one thrown is the error on the whole body.
// Unlike QmdfDecode, the rest of the body is not checked: a compressed body cut short, corrupt behind
// section 1 or of another length than stated is found only when the whole flight is loaded.
// `fileBytes`, when known, lets a compressed body's stated length be checked against the file's size
// before anything is inflated, as QmdfDecode checks it.
TQmdfFlight QmdfDecodeHeaders(const QmdfByteSource& read, std::string context = "QMDF",
                              std::optional<uint64_t> fileBytes = std::nullopt);

// Replaces the sounding's content with a decoded flight under its locks: profile emptied, attributes
// and archive mark replaced, the fixed items stored into their fields (station and sonde values the
// file lacks stay). Does not run AfterLoad.
void QmdfApply(TQmdfFlight&& flight, TMeteoDataRecords& mdr);

// The text cut to `units` UTF-16 units, never splitting a surrogate pair.
std::string QmdfCutText(const std::string& utf8, size_t units);

}  // namespace qm
