// Codecs of the service protocol's frames, records and serial-port requests, and the shared check values.
#include "meteocore/HardwareLayerCore/station/ServiceProtocol.h"

#include <algorithm>
#include <cstring>

#include "meteocore/base/ByteStream.h"
#include "meteocore/base/Cp1251.h"
#include "meteocore/base/Crc16.h"
#include "meteocore/base/Md5.h"
#include "meteocore/base/Utf16.h"

namespace qm {

namespace {

// Assembles four bytes in little-endian order, lowest address first; the caller must guarantee
// that four bytes are readable at p.
uint32_t LoadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
// Reads two bytes as little-endian; the caller must guarantee that two bytes are readable at p.
uint16_t LoadU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// A fixed ANSI text field: CP1251 cut to size-1 bytes, NUL-padded.
void WriteAnsiFixed(ByteWriter& w, std::string_view utf8, size_t size) {
    // The text is converted before it is cut, so the limit counts CP1251 bytes, not UTF-8 bytes.
    std::string a = Utf8ToCp1251(utf8);
    // Keeps room for at least one NUL. With size 256, a 300-byte name keeps 255 bytes and gets one
    // zero byte.
    if (a.size() > size - 1) a.resize(size - 1);
    w.bytes(std::span(reinterpret_cast<const uint8_t*>(a.data()), a.size()));
    // Pads to exactly size bytes, so later fields keep their fixed offsets.
    w.zeros(size - a.size());
}
// Consumes all size bytes, so the reader ends up at the next field. The text stops at the first
// NUL, and any bytes after it are ignored. A field with no NUL decodes in full.
std::string ReadAnsiFixed(ByteReader& r, size_t size, const char* field) {
    const auto raw = r.bytes(size, field);
    size_t len = 0;
    while (len < raw.size() && raw[len] != 0) ++len;
    return Cp1251ToUtf8(std::string_view(reinterpret_cast<const char*>(raw.data()), len));
}
// Fixed-length opaque field copied byte for byte. The reader supplies exactly N bytes or reports
// the field as short.
template <size_t N>
void ReadArray(ByteReader& r, std::array<uint8_t, N>& out, const char* field) {
    const auto raw = r.bytes(N, field);
    std::copy(raw.begin(), raw.end(), out.begin());
}

}  // namespace

// ---- frames ----

std::vector<uint8_t> EncodeSvcFrame(uint16_t type, std::span<const uint8_t> payload) {
    // Cutting the payload here keeps packetlen within kSvcMaxFrameLen, which TSvcFrameParser::Next
    // requires before it accepts a frame.
    if (payload.size() > kSvcMaxPayload) payload = payload.first(kSvcMaxPayload);
    ByteWriter w;
    w.u32(kSvcFrameMagic);
    // The length counts header, payload and CRC. A 10-byte payload gives 8 + 10 + 2 = 20.
    w.u16(static_cast<uint16_t>(kSvcFrameHeaderLen + payload.size() + kSvcFrameCrcLen));
    w.u16(type);
    w.bytes(payload);
    // The CRC covers everything written so far: magic, length, type and payload. For the 20-byte
    // frame that is bytes 0 to 17.
    const uint16_t crc = Crc16Modbus(w.data());
    w.u16(crc);
    return w.take();
}

void TSvcFrameParser::Feed(std::span<const uint8_t> bytes) {
    // Compacts before growing, so a long stream keeps the buffer near one frame's size.
    if (start_ > 0 && (start_ >= buf_.size() / 2 || start_ > 65536)) {
        // Only consumed bytes before start_ are dropped. For example, with 1000 buffered bytes and
        // start_ = 600, 600 >= 500 triggers the erase, and the 400 unread bytes move to the front.
        buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    buf_.insert(buf_.end(), bytes.begin(), bytes.end());
}

bool TSvcFrameParser::Next(TSvcFrame& out) {
    // The magic's low byte is the first byte on the wire, so it is the byte to scan for.
    constexpr uint8_t m0 = kSvcFrameMagic & 0xFF;
    for (;;) {
        const size_t avail = buf_.size() - start_;
        // Eight bytes are needed before the magic, length and type can all be checked.
        if (avail < kSvcFrameHeaderLen) return false;
        const uint8_t* p = buf_.data() + start_;
        // The single-byte test screens cheaply before the full four-byte compare.
        if (p[0] != m0 || LoadU32(p) != kSvcFrameMagic) {
            // Jumps to the next possible first byte of the magic.
            const uint8_t* hit = static_cast<const uint8_t*>(std::memchr(p + 1, m0, avail - 1));
            // If no further candidate byte exists, all available bytes are dropped. Otherwise
            // start_ lands on the candidate. For example, avail 10 with a hit at offset 3 skips 3
            // bytes.
            const size_t skip = hit ? static_cast<size_t>(hit - p) : avail;
            start_ += skip;
            skipped_ += skip;
            continue;
        }
        const size_t len = LoadU16(p + 4);
        // The length is checked before waiting for the rest of the frame. This stops a corrupt
        // length from making the parser wait for up to 64 KiB of bytes that will never form a
        // frame. A valid length is between 10 and 16384.
        if (len < kSvcFrameHeaderLen + kSvcFrameCrcLen || len > kSvcMaxFrameLen) {
            // Advancing by one byte rather than by len lets a real magic inside the false frame
            // still be found.
            ++start_;
            ++skipped_;
            continue;
        }
        // The magic and length look valid but the whole frame has not arrived yet. start_ stays
        // put, so the next Feed call resumes here.
        if (avail < len) return false;
        // The CRC is recomputed over bytes 0 to len-3 and compared with the trailing little-endian
        // u16.
        const uint16_t crc = Crc16Modbus(std::span(p, len - kSvcFrameCrcLen));
        if (crc != LoadU16(p + len - kSvcFrameCrcLen)) {
            ++badCrc_;
            // A CRC failure also advances by a single byte, for the same resynchronisation reason
            // as a bad length.
            ++start_;
            ++skipped_;
            continue;
        }
        out.type = LoadU16(p + 6);
        // The payload is copied out, so out stays valid after later Feed calls reallocate buf_.
        out.data.assign(p + kSvcFrameHeaderLen, p + len - kSvcFrameCrcLen);
        start_ += len;
        // When everything has been consumed, the buffer is emptied outright. This keeps the next
        // Feed from appending behind dead bytes.
        if (start_ == buf_.size()) {
            buf_.clear();
            start_ = 0;
        }
        return true;
    }
}

// Drops buffered bytes only. The skipped-byte and bad-CRC counters keep their totals.
void TSvcFrameParser::Clear() {
    buf_.clear();
    start_ = 0;
}

// ---- records ----

std::vector<uint8_t> EncodeTunerInfo(const TQsvcTunerInfoRecord& r) {
    ByteWriter w;
    w.u16(r.structsize);
    w.u32(r.Frequency);
    // The six flag bytes are written in layout order, offsets 6 to 11.
    for (uint8_t b : {r.isLNAEn, r.isLNAAuto, r.isAFCEn, r.isAttEn, r.isAttAuto, r.isSynchron}) w.u8(b);
    w.f32(r.RSSILevel);
    w.f32(r.RSSIDbm);
    w.f32(r.AFCLevel);
    w.u8(r.SetMask);
    return w.take();
}

TQsvcTunerInfoRecord DecodeTunerInfo(std::span<const uint8_t> bytes) {
    ByteReader rd(bytes, "tuner state");
    TQsvcTunerInfoRecord r;
    r.structsize = rd.u16("structsize");
    // Short input is rejected by the reader's reads, and a wrong declared size is rejected here.
    // Together these keep the 25-byte layout fixed.
    if (r.structsize != kTunerInfoLen) rd.fail("structsize", "must be 25");
    r.Frequency = rd.u32("Frequency");
    r.isLNAEn = rd.u8("isLNAEn");
    r.isLNAAuto = rd.u8("isLNAAuto");
    r.isAFCEn = rd.u8("isAFCEn");
    r.isAttEn = rd.u8("isAttEn");
    r.isAttAuto = rd.u8("isAttAuto");
    r.isSynchron = rd.u8("isSynchron");
    r.RSSILevel = rd.f32("RSSILevel");
    r.RSSIDbm = rd.f32("RSSIDbm");
    r.AFCLevel = rd.f32("AFCLevel");
    r.SetMask = rd.u8("SetMask");
    return r;
}

// Splits a mode into two wire flags. For example, tafAutoOff gives enabled 0 and automatic 1, and
// tafManualOn gives 1 and 0.
void TunerFlagToPair(TrsTunerAutomatedFlag f, uint8_t& enabled, uint8_t& automatic) {
    enabled = (f == tafManualOn || f == tafAutoOn) ? 1 : 0;
    automatic = (f == tafAutoOn || f == tafAutoOff) ? 1 : 0;
}

// This is the inverse of TunerFlagToPair: automatic picks the auto pair, and enabled picks on or
// off within it.
TrsTunerAutomatedFlag TunerPairToFlag(bool enabled, bool automatic) {
    if (automatic) return enabled ? tafAutoOn : tafAutoOff;
    return enabled ? tafManualOn : tafManualOff;
}

std::vector<uint8_t> EncodeFanState(const TQsvcFanState& r) {
    ByteWriter w;
    w.u16(r.structsize);
    w.u16(r.index);
    w.u8(r.isManual);
    w.u16(r.SettedRPM);
    w.u16(r.CurrentRPM);
    return w.take();
}

TQsvcFanState DecodeFanState(std::span<const uint8_t> bytes) {
    ByteReader rd(bytes, "fan state");
    TQsvcFanState r;
    r.structsize = rd.u16("structsize");
    if (r.structsize != kFanStateLen) rd.fail("structsize", "must be 9");
    r.index = rd.u16("index");
    // Indices from 0 to 31 are accepted. Anything higher is refused, even though the field is 16
    // bits wide.
    if (r.index >= kSvcMaxFans) rd.fail("index", "beyond the station's fans");
    r.isManual = rd.u8("isManual");
    r.SettedRPM = rd.u16("SettedRPM");
    r.CurrentRPM = rd.u16("CurrentRPM");
    return r;
}

std::vector<uint8_t> EncodeVoltLine(const TVoltCtrlLineRecord& r) {
    ByteWriter w;
    // The seven f32 values occupy offsets 0 to 27 in this order, and the two u8 values follow at
    // 28 and 29.
    for (float f :
         {r.Nominal, r.Value, r.Lastvalue, r.MaxWarnDelta, r.MinWarnDelta, r.MaxFaultDelta, r.MinFaultDelta})
        w.f32(f);
    w.u8(r.typeid_);
    w.u8(r.index);
    return w.take();
}

TVoltCtrlLineRecord DecodeVoltLine(std::span<const uint8_t> bytes) {
    ByteReader rd(bytes, "power line");
    TVoltCtrlLineRecord r;
    r.Nominal = rd.f32("Nominal");
    r.Value = rd.f32("Value");
    r.Lastvalue = rd.f32("Lastvalue");
    r.MaxWarnDelta = rd.f32("MaxWarnDelta");
    r.MinWarnDelta = rd.f32("MinWarnDelta");
    r.MaxFaultDelta = rd.f32("MaxFaultDelta");
    r.MinFaultDelta = rd.f32("MinFaultDelta");
    r.typeid_ = rd.u8("typeid");
    r.index = rd.u8("index");
    // The index is checked after all 30 bytes are read, so a record too short for its fields fails
    // on length first.
    if (r.index >= kSvcMaxPowerLines) rd.fail("index", "beyond the station's power lines");
    return r;
}

std::vector<TVoltCtrlLineRecord> DecodeVoltLines(std::span<const uint8_t> bytes) {
    // The error offset is the start of the partial record. For a 65-byte payload, 65 % 30 = 5 and
    // the error is reported at offset 60.
    if (bytes.size() % kVoltLineLen != 0)
        throw FormatError("power lines", bytes.size() / kVoltLineLen * kVoltLineLen, "record",
                          "partial record");
    std::vector<TVoltCtrlLineRecord> out;
    // Each 30-byte slice is decoded on its own, so the per-record index check applies to every
    // line.
    for (size_t off = 0; off < bytes.size(); off += kVoltLineLen)
        out.push_back(DecodeVoltLine(bytes.subspan(off, kVoltLineLen)));
    return out;
}

std::vector<uint8_t> EncodePsuFlags(const TPSUFlagsUniRec& r) {
    ByteWriter w;
    w.u8(r.IsPwrAlert);
    w.u8(r.IsPwrBackup);
    // Writes the reserved area as zeros, making 2 + 32 = 34 bytes.
    w.zeros(32);
    return w.take();
}

TPSUFlagsUniRec DecodePsuFlags(std::span<const uint8_t> bytes) {
    ByteReader rd(bytes, "power flags");
    TPSUFlagsUniRec r;
    r.IsPwrAlert = rd.u8("IsPwrAlert");
    r.IsPwrBackup = rd.u8("IsPwrBackup");
    // The reserved bytes must be present, so a payload shorter than 34 bytes is refused.
    rd.skip(32, "reserved");
    return r;
}

std::vector<uint8_t> EncodeReceiveMask(const TSvcReceiveMask& r) {
    ByteWriter w;
    w.u16(r.FReceiveMask);
    w.u32(r.FConnectionUID);
    return w.take();
}

TSvcReceiveMask DecodeReceiveMask(std::span<const uint8_t> bytes) {
    ByteReader rd(bytes, "receive mask");
    TSvcReceiveMask r;
    r.FReceiveMask = rd.u16("mask");
    r.FConnectionUID = rd.u32("connection identifier");
    return r;
}

// The write order follows the 634-byte layout. Moving any call shifts every later offset.
std::vector<uint8_t> EncodeParamRecord(const TPP2UnifiedParamRecordSCExtended& r) {
    ByteWriter w;
    w.u8(r.accuracy);
    w.u8(r.paramsize);
    w.u8(r.paramdatatype);
    w.u8(r.ParamTypeID);
    // The name occupies 256 bytes. At most 255 of them are CP1251 text, with a NUL always
    // following.
    WriteAnsiFixed(w, r.ParamName, 256);
    w.bytes(r.ParamPN);
    WriteAnsiFixed(w, r.AsStr, 64);
    w.u8(r.ParamID);
    w.bytes(r.value);
    w.u8(r.ptype);
    w.f64(r.UpdTime);
    // floatfmtacc takes 8 UTF-16 units, which is 16 bytes, covering offsets 598 to 613.
    WriteUtf16Fixed(w, r.floatfmtacc, 8);
    w.i32(r.OwnerIndex);
    w.bytes(r.OwnerStrId);
    return w.take();
}

TPP2UnifiedParamRecordSCExtended DecodeParamRecord(std::span<const uint8_t> bytes) {
    ByteReader rd(bytes, "station parameter");
    TPP2UnifiedParamRecordSCExtended r;
    r.accuracy = rd.u8("accuracy");
    r.paramsize = rd.u8("paramsize");
    r.paramdatatype = rd.u8("paramdatatype");
    r.ParamTypeID = rd.u8("ParamTypeID");
    // Each fixed field consumes its full width whatever text it holds, so the following offsets
    // stay correct.
    r.ParamName = ReadAnsiFixed(rd, 256, "ParamName");
    ReadArray(rd, r.ParamPN, "ParamPN");
    r.AsStr = ReadAnsiFixed(rd, 64, "AsStr");
    r.ParamID = rd.u8("ParamID");
    ReadArray(rd, r.value, "value");
    r.ptype = rd.u8("ptype");
    r.UpdTime = rd.f64("UpdTime");
    r.floatfmtacc = ReadUtf16Fixed(rd, 8, "floatfmtacc");
    r.OwnerIndex = rd.i32("OwnerIndex");
    ReadArray(rd, r.OwnerStrId, "OwnerStrId");
    return r;
}

std::optional<double> ParamValueAsDouble(const TPP2UnifiedParamRecordSCExtended& r) {
    // Reads from the start of the 8-byte value. Narrower types use only their leading bytes and
    // ignore the rest.
    ByteReader rd(r.value, "parameter value");
    switch (r.ptype) {
        case 1:
            return rd.u8("v");
        case 2:
            return rd.f32("v");
        case 3:
            return rd.f64("v");
        case 4:
            return rd.u16("v");
        case 5:
            return rd.i16("v");
        case 6:
            return rd.i8("v");
        case 7:
            return rd.i32("v");
        case 8:
            return rd.u32("v");
        case 9:
            // Converting int64 to double keeps exact values only up to 2^53 in magnitude.
            return static_cast<double>(rd.i64("v"));
        default:
            return std::nullopt;
    }
}

// Marks the value as ptype 2 (f32) and stores the float in the first four bytes.
void SetParamSingle(TPP2UnifiedParamRecordSCExtended& r, float v) {
    r.ptype = 2;
    // Zeroing first clears bytes 4 to 7 left over from a wider earlier type, so equal floats give
    // equal records under operator==.
    r.value.fill(0);
    std::memcpy(r.value.data(), &v, sizeof v);
}

std::vector<uint8_t> EncodeHwError(const TSvcHwError& r) {
    ByteWriter w;
    w.u16(r.Code);
    // The text is written without a terminator; the u16 zero that follows supplies it.
    w.bytes(Utf8ToUtf16LeBytes(r.Text));
    w.u16(0);
    return w.take();
}

TSvcHwError DecodeHwError(std::span<const uint8_t> bytes) {
    ByteReader rd(bytes, "hardware error");
    TSvcHwError r;
    r.Code = rd.u16("code");
    // length/2 - 1 characters: the terminator is not part of the text; none at all reads empty.
    const size_t units = rd.remaining() / 2;
    if (units > 1) {
        const auto raw = rd.bytes((units - 1) * 2, "text");
        size_t len = 0;
        while (len < units - 1 && (raw[2 * len] | raw[2 * len + 1]) != 0) ++len;
        r.Text = Utf16LeBytesToUtf8(raw.first(len * 2));
    }
    return r;
}

std::vector<uint8_t> EncodeSpectrum(const TOscFftData& r) {
    ByteWriter w;
    w.f64(r.FreqFrom);
    w.f64(r.FreqTo);
    w.f64(r.CentrFreq);
    w.i32(r.Count);
    w.f64(r.AmplMax);
    w.f64(r.AmplMin);
    // Writes every sample byte as given. Count is written separately from the samples.
    w.bytes(r.samples);
    return w.take();
}

TOscFftData DecodeSpectrum(std::span<const uint8_t> bytes) {
    ByteReader rd(bytes, "spectrum");
    TOscFftData r;
    r.FreqFrom = rd.f64("FreqFrom");
    r.FreqTo = rd.f64("FreqTo");
    r.CentrFreq = rd.f64("CentrFreq");
    r.Count = rd.i32("Count");
    r.AmplMax = rd.f64("AmplMax");
    r.AmplMin = rd.f64("AmplMin");
    // Count is checked only after the whole 44-byte header is read, so a short header fails before
    // it.
    if (r.Count < 0) rd.fail("Count", "negative");
    // Exactly Count bytes are taken as samples, and the reader refuses if fewer remain.
    const auto s = rd.bytes(static_cast<size_t>(r.Count), "samples");
    r.samples.assign(s.begin(), s.end());
    return r;
}

std::vector<uint8_t> EncodeExtensionData(const TSvcExtensionData& r) {
    ByteWriter w;
    w.u32(r.ExtId);
    w.u32(r.DataId);
    // The length prefix is the data's byte count.
    w.u32(static_cast<uint32_t>(r.data.size()));
    w.bytes(r.data);
    return w.take();
}

TSvcExtensionData DecodeExtensionData(std::span<const uint8_t> bytes) {
    ByteReader rd(bytes, "extension data");
    TSvcExtensionData r;
    r.ExtId = rd.u32("extension identifier");
    r.DataId = rd.u32("data identifier");
    // The declared length must be between 1 and kSvcMaxPayload (16374). A zero-length body is
    // refused when decoding.
    const size_t len = rd.checkedCount(rd.u32("length"), 1, kSvcMaxPayload, "length");
    const auto d = rd.bytes(len, "data");
    r.data.assign(d.begin(), d.end());
    return r;
}

std::vector<uint8_t> EncodeAdcChunk(const TPP2_FDAC_DATA& r) {
    ByteWriter w;
    w.u32(r.fifo_len);
    w.u32(r.data_offset);
    w.u32(r.fadc_clock_freq);
    w.u32(r.tuner_mf_centerfreq);
    w.u32(r.tuner_mf_bandwidth);
    // Longer data is cut at 1280 bytes, and dlen records how much was kept.
    const size_t n = std::min(r.fdata.size(), kSvcAdcChunkMax);
    w.u16(static_cast<uint16_t>(n));
    w.bytes(std::span(r.fdata).first(n));
    // Zero-pads the data area to its full 1280 bytes, so every chunk is 22 + 1280 = 1302 bytes
    // long.
    w.zeros(kSvcAdcChunkMax - n);
    return w.take();
}

TPP2_FDAC_DATA DecodeAdcChunk(std::span<const uint8_t> bytes) {
    ByteReader rd(bytes, "ADC chunk");
    // The fixed 1302-byte size is checked up front, before any field is read.
    if (bytes.size() < kSvcAdcChunkLen) rd.fail("fdata", "shorter than 1302 bytes");
    TPP2_FDAC_DATA r;
    r.fifo_len = rd.u32("fifo_len");
    r.data_offset = rd.u32("data_offset");
    r.fadc_clock_freq = rd.u32("fadc_clock_freq");
    r.tuner_mf_centerfreq = rd.u32("tuner_mf_centerfreq");
    r.tuner_mf_bandwidth = rd.u32("tuner_mf_bandwidth");
    const uint16_t dlen = rd.u16("dlen");
    if (dlen > kSvcAdcChunkMax) rd.fail("dlen", "above 1280");
    if (r.fifo_len > kSvcAdcFifoMax) rd.fail("fifo_len", "above 262144");
    // The sum is widened to 64 bits so it cannot wrap. For example, fifo_len 4096, data_offset
    // 3000 and dlen 1280 give 4280, which is refused.
    if (uint64_t{r.data_offset} + dlen > r.fifo_len) rd.fail("data_offset", "chunk beyond fifo_len");
    // Only dlen bytes are kept; the padding up to 1280 is left unread.
    const auto d = rd.bytes(dlen, "fdata");
    r.fdata.assign(d.begin(), d.end());
    return r;
}

std::vector<uint8_t> EncodeStationParams(const TSvcStationParams& r) {
    // The fields are positional: a later one present needs every earlier one written.
    ByteWriter w;
    // The first two bytes are written as zero; the decoder skips them.
    w.u16(0);
    const std::optional<uint32_t> fields[] = {r.WorkingTime, r.LedsBright, r.ApotoParam, r.AfcLockTimeParam};
    int last = -1;
    for (int i = 0; i < 4; ++i)
        if (fields[i]) last = i;
    if (r.AfcLockedParam) last = 4;
    // Gaps before the last present field are written as 0. For example, setting only ApotoParam
    // writes 2 + 3×4 = 14 bytes, with zeros for WorkingTime and LedsBright.
    for (int i = 0; i < 4 && i <= last; ++i) w.u32(fields[i].value_or(0));
    // The u8 can follow only after all four u32 values, because last = 4 forces them to be
    // written.
    if (r.AfcLockedParam) w.u8(*r.AfcLockedParam);
    return w.take();
}

TSvcStationParams DecodeStationParams(std::span<const uint8_t> bytes) {
    TSvcStationParams r;
    // A field counts as present only if its four bytes fit entirely in the payload. A 12-byte
    // payload yields WorkingTime and LedsBright, but not ApotoParam, which needs 14 bytes.
    const auto u32At = [&](size_t off) -> std::optional<uint32_t> {
        if (bytes.size() < off + 4) return std::nullopt;
        return LoadU32(bytes.data() + off);
    };
    r.WorkingTime = u32At(2);
    r.LedsBright = u32At(6);
    r.ApotoParam = u32At(10);
    r.AfcLockTimeParam = u32At(14);
    // The AFC-locked flag at offset 18 needs a payload of at least 19 bytes.
    if (bytes.size() >= 19) r.AfcLockedParam = bytes[18];
    return r;
}

std::vector<uint8_t> EncodeRsPortData(const TSvcRsPortData& r) {
    ByteWriter w;
    w.u8(r.Port);
    w.bytes(r.data);
    return w.take();
}

TSvcRsPortData DecodeRsPortData(std::span<const uint8_t> bytes) {
    ByteReader rd(bytes, "serial-port data");
    TSvcRsPortData r;
    r.Port = rd.u8("port");
    // Everything after the port byte is data, which may be empty.
    const auto d = rd.bytes(rd.remaining(), "data");
    r.data.assign(d.begin(), d.end());
    return r;
}

std::vector<uint8_t> EncodeLoginRequest(const TSvcLoginRequest& r) {
    ByteWriter w;
    // Each name is padded to 65 UTF-16 units (130 bytes), which places the hash at offset 260 and
    // the level at 388.
    WriteUtf16Fixed(w, r.UserName, 65);
    WriteUtf16Fixed(w, r.ComputerUser, 65);
    WriteUtf16Fixed(w, r.PasswordHash, 64);
    w.u8(r.Level);
    return w.take();
}

TSvcLoginRequest DecodeLoginRequest(std::span<const uint8_t> bytes) {
    ByteReader rd(bytes, "login request");
    TSvcLoginRequest r;
    r.UserName = ReadUtf16Fixed(rd, 65, "user name");
    r.ComputerUser = ReadUtf16Fixed(rd, 65, "computer and user");
    r.PasswordHash = ReadUtf16Fixed(rd, 64, "password hash");
    r.Level = rd.u8("level");
    return r;
}

std::vector<uint8_t> EncodeCommand(const TSvcCommand& r) {
    ByteWriter w;
    const std::string a = Utf8ToCp1251(r.Name);
    w.bytes(std::span(reinterpret_cast<const uint8_t*>(a.data()), a.size()));
    // The single NUL ends the name. The arguments follow unterminated, and they may themselves
    // contain NULs.
    w.u8(0);
    w.bytes(r.args);
    return w.take();
}

TSvcCommand DecodeCommand(std::span<const uint8_t> bytes) {
    // The name ends at the first NUL, so any later NULs belong to the arguments.
    const auto nul = std::find(bytes.begin(), bytes.end(), uint8_t{0});
    if (nul == bytes.end()) throw FormatError("station command", bytes.size(), "name", "no terminating NUL");
    TSvcCommand r;
    const size_t n = static_cast<size_t>(nul - bytes.begin());
    r.Name = Cp1251ToUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), n));
    // The arguments run from just after the NUL to the end and may be empty.
    r.args.assign(nul + 1, bytes.end());
    return r;
}

std::vector<uint8_t> EncodeU8(uint8_t v) {
    return {v};
}
std::vector<uint8_t> EncodeU16(uint16_t v) {
    ByteWriter w;
    w.u16(v);
    return w.take();
}
std::vector<uint8_t> EncodeU32(uint32_t v) {
    ByteWriter w;
    w.u32(v);
    return w.take();
}
std::vector<uint8_t> EncodeF32(float v) {
    ByteWriter w;
    w.f32(v);
    return w.take();
}

// ---- serial-port control ----

std::vector<uint8_t> EncodeComCtlRequest(const TComCtlRequest& r) {
    ByteWriter w;
    w.u32(kComCtlMagic);
    // The CRC cannot be computed until the fields after it are written, so a placeholder holds its
    // place.
    w.u16(0);  // CRC, patched below
    w.u16(static_cast<uint16_t>(kComCtlStructLen));
    w.u32(r.req_id);
    w.u16(r.cmd);
    w.u16(r.com_id);
    w.u16(r.tcpportnum);
    w.u32(r.tcpconnuid);
    w.u16(r.retport);
    w.u32(r.wrauth_crc);
    // Data over 256 bytes is cut, and dlen records the kept length.
    const size_t n = std::min(r.data.size(), kComCtlMaxData);
    w.u16(static_cast<uint16_t>(n));
    w.bytes(std::span(r.data).first(n));
    // Zero-pads the data area so the request is always 30 + 256 = 286 bytes.
    w.zeros(kComCtlMaxData - n);
    std::vector<uint8_t> out = w.take();
    // The CRC covers offsets 6 through 29+n: structlen through the end of the used data, excluding
    // the padding. With n = 3, it covers 27 bytes.
    const uint16_t crc = Crc16Modbus(std::span(out).subspan(6, 24 + n));
    // The CRC is stored little-endian at offsets 4 and 5, replacing the placeholder.
    out[4] = static_cast<uint8_t>(crc);
    out[5] = static_cast<uint8_t>(crc >> 8);
    return out;
}

TComCtlRequest DecodeComCtlRequest(std::span<const uint8_t> bytes) {
    ByteReader rd(bytes, "serial-port request");
    if (rd.u32("magic") != kComCtlMagic) rd.fail("magic", "not a serial-port request");
    const uint16_t crc = rd.u16("crc");
    if (rd.u16("structlen") != kComCtlStructLen) rd.fail("structlen", "must be 286");
    TComCtlRequest r;
    r.req_id = rd.u32("req_id");
    r.cmd = rd.u16("cmd");
    r.com_id = rd.u16("com_id");
    r.tcpportnum = rd.u16("tcpportnum");
    r.tcpconnuid = rd.u32("tcpconnuid");
    r.retport = rd.u16("retport");
    r.wrauth_crc = rd.u32("wrauth_crc");
    const uint16_t dlen = rd.u16("dlen");
    // dlen is limited to 256 before the data read, so the CRC span computed later stays within the
    // 286-byte layout.
    if (dlen > kComCtlMaxData) rd.fail("dlen", "above 256");
    const auto d = rd.bytes(dlen, "data");
    r.data.assign(d.begin(), d.end());
    // The earlier reads have already proved that bytes holds at least 30 + dlen bytes, so this
    // subspan is in range. The padding is not checked.
    if (Crc16Modbus(bytes.subspan(6, 24 + dlen)) != crc) rd.fail("crc", "check failed");
    return r;
}

std::vector<uint8_t> EncodeComConfig(uint32_t baud, uint8_t dataBits, uint8_t stopBits, uint8_t parity) {
    ByteWriter w;
    // The result is 7 bytes, in the order baud, data bits, stop bits, parity.
    w.u32(baud);
    w.u8(dataBits);
    w.u8(stopBits);
    w.u8(parity);
    return w.take();
}

// ---- check values ----

uint16_t WriteAuthCode(uint32_t connectionUid, const TPairingKey& key, std::span<const uint8_t> data) {
    // Splits the identifier into little-endian bytes, so the code does not depend on host byte
    // order.
    const uint8_t uid[4] = {static_cast<uint8_t>(connectionUid), static_cast<uint8_t>(connectionUid >> 8),
                            static_cast<uint8_t>(connectionUid >> 16),
                            static_cast<uint8_t>(connectionUid >> 24)};
    // Each call's result seeds the next one, so the order of identifier, first key half, data and
    // second key half affects the code.
    uint16_t crc = Crc16Modbus(uid, kWrAuthSeed);
    crc = Crc16Modbus(std::span(key).first(8), crc);
    crc = Crc16Modbus(data, crc);
    crc = Crc16Modbus(std::span(key).last(8), crc);
    // The product is taken modulo 65536 when it is narrowed back to 16 bits.
    return static_cast<uint16_t>(crc * kWrAuthMultiplier);
}

std::string ServicePasswordHash(std::string_view password) {
    std::string text(password);
    text += kPasswordHashSuffix;
    // Hashes the password's bytes as given, followed by the suffix. No encoding conversion happens
    // here.
    return Md5HexUpper(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace qm
