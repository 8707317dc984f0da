// The hardware layer's records: tuner state, spectrum frame, power line, spectrum parameters and the
// serial-port segment, with their little-endian codecs (also the payloads of the recording log).
#include "meteocore/HardwareLayerCore/HardwareRecords.h"

#include <algorithm>

#include <fmt/format.h>

#include "meteocore/base/ByteStream.h"
#include "meteocore/base/Utf16.h"

namespace qm {

// Writes the fields in the header's layout order: 8 + 4 + 8 + 4 bytes plus five flag bytes, 29 in
// all, matching sizeof(THardwareSSTunerState).
std::vector<uint8_t> EncodeTunerState(const THardwareSSTunerState& s) {
    ByteWriter w;
    w.i64(s.TunerFrequency);
    w.i32(s.TunerRSSILevel);
    w.f64(s.TunerDBMLevel);
    w.i32(s.TunerAFCLevel);
    // Each bool becomes exactly 0 or 1, in the order SyncState, Connected, FarFieldMode,
    // AFCEnabled, FFModeAuto. DecodeTunerState reads them back in that same order.
    for (bool b :
         {s.TunerSyncState, s.TunerConnected, s.TunerFarFieldMode, s.TunerAFCEnabled, s.TunerFFModeAuto})
        w.u8(b ? 1 : 0);
    return w.take();
}

THardwareSSTunerState DecodeTunerState(std::span<const uint8_t> bytes) {
    ByteReader r(bytes, "tuner state");
    THardwareSSTunerState s;
    s.TunerFrequency = r.i64("TunerFrequency");
    s.TunerRSSILevel = r.i32("TunerRSSILevel");
    s.TunerDBMLevel = r.f64("TunerDBMLevel");
    s.TunerAFCLevel = r.i32("TunerAFCLevel");
    // Any nonzero byte decodes as true, so 0 and 1 round-trip and other values fold to true.
    s.TunerSyncState = r.u8("TunerSyncState") != 0;
    s.TunerConnected = r.u8("TunerConnected") != 0;
    s.TunerFarFieldMode = r.u8("TunerFarFieldMode") != 0;
    s.TunerAFCEnabled = r.u8("TunerAFCEnabled") != 0;
    s.TunerFFModeAuto = r.u8("TunerFFModeAuto") != 0;
    return s;
}

std::vector<uint8_t> EncodeFFTFrame(const THWFFTDataRecord& f) {
    // The count written is the declared FFTCount clamped to 0..kFFTMaxDataBytes, then cut to the
    // samples actually present. For example, FFTCount 300000 with 1000 samples clamps to 262145
    // and then to 1000. FFTCount -5 becomes 0, which leaves only the 44-byte header.
    const int32_t declared = f.FFTHDR.FFTCount;
    const size_t count =
        std::min<size_t>(static_cast<size_t>(std::clamp(declared, 0, kFFTMaxDataBytes)), f.FFTData.size());
    ByteWriter w;
    w.f64(f.FFTHDR.CentralFreq);
    w.f64(f.FFTHDR.FFTStartFreq);
    w.f64(f.FFTHDR.FFTEndFreq);
    w.f64(f.FFTHDR.FFTMaxValue);
    w.f64(f.FFTHDR.FFTMinValue);
    // The stored count always equals the number of sample bytes that follow, even when the
    // in-memory FFTCount said otherwise.
    w.i32(static_cast<int32_t>(count));
    w.bytes(std::span(f.FFTData.data(), count));
    return w.take();
}

THWFFTDataRecord DecodeFFTFrame(std::span<const uint8_t> bytes) {
    ByteReader r(bytes, "spectrum frame");
    THWFFTDataRecord f;
    f.FFTHDR.CentralFreq = r.f64("CentralFreq");
    f.FFTHDR.FFTStartFreq = r.f64("FFTStartFreq");
    f.FFTHDR.FFTEndFreq = r.f64("FFTEndFreq");
    f.FFTHDR.FFTMaxValue = r.f64("FFTMaxValue");
    f.FFTHDR.FFTMinValue = r.f64("FFTMinValue");
    const int32_t count = r.i32("FFTCount");
    // The sign is checked before the cast to uint64_t, because a negative i32 would become a huge
    // unsigned count.
    if (count < 0) r.fail("FFTCount", fmt::format("negative count {}", count));
    // Limits the count to 262145 elements of one byte each. The following bytes() read then
    // requires that many bytes to remain.
    const size_t n = r.checkedCount(static_cast<uint64_t>(count), 1, kFFTMaxDataBytes, "FFTCount");
    // FFTCount is set from the stored count, so it matches FFTData.size() after decoding.
    f.FFTHDR.FFTCount = count;
    const auto data = r.bytes(n, "FFTData");
    f.FFTData.assign(data.begin(), data.end());
    return f;
}

// Seven f32 values (28 bytes), then a 4-byte zero slot and one index byte, give the 33-byte
// layout. Name is not stored.
std::vector<uint8_t> EncodePsuLine(const THWVOLT_CTRL_LINE_RECORD& l) {
    ByteWriter w;
    for (float v :
         {l.Nominal, l.Value, l.Lastvalue, l.MaxWarnDelta, l.MinWarnDelta, l.MaxFaultDelta, l.MinFaultDelta})
        w.f32(v);
    w.u32(0);  // the name's reference slot
    w.u8(l.index);
    return w.take();
}

THWVOLT_CTRL_LINE_RECORD DecodePsuLine(std::span<const uint8_t> bytes) {
    ByteReader r(bytes, "power line");
    THWVOLT_CTRL_LINE_RECORD l;
    l.Nominal = r.f32("Nominal");
    l.Value = r.f32("Value");
    l.Lastvalue = r.f32("Lastvalue");
    l.MaxWarnDelta = r.f32("MaxWarnDelta");
    l.MinWarnDelta = r.f32("MinWarnDelta");
    l.MaxFaultDelta = r.f32("MaxFaultDelta");
    l.MinFaultDelta = r.f32("MinFaultDelta");
    // The 4-byte name slot is skipped unread, so Name stays the empty default.
    r.skip(4, "Name");
    l.index = r.u8("index");
    return l;
}

// Two f64 and two i32 make 24 bytes in the order of THWOscParamsRecord's layout.
std::vector<uint8_t> EncodeOscParams(const THWOscParamsRecord& p) {
    ByteWriter w;
    w.f64(p.FFTCentralFreq);
    w.f64(p.FFTWidth);
    w.i32(p.FFT_FPS);
    w.i32(p.FFTBlockSize);
    return w.take();
}

THWOscParamsRecord DecodeOscParams(std::span<const uint8_t> bytes) {
    ByteReader r(bytes, "spectrum parameters");
    THWOscParamsRecord p;
    p.FFTCentralFreq = r.f64("FFTCentralFreq");
    p.FFTWidth = r.f64("FFTWidth");
    p.FFT_FPS = r.i32("FFT_FPS");
    p.FFTBlockSize = r.i32("FFTBlockSize");
    return p;
}

std::vector<uint8_t> EncodeSerialPortSegment(int32_t ComID, const std::string& ComFuncID, const uint8_t* Data,
                                             size_t DataLen) {
    // The name is stored as UTF-16LE. Its length is written in 16-bit units, half the byte count:
    // "COM" gives 6 bytes and n = 3. The segment is then 12 + 2n + DataLen bytes.
    const std::vector<uint8_t> name = Utf8ToUtf16LeBytes(ComFuncID);
    ByteWriter w;
    w.i32(ComID);
    w.i32(static_cast<int32_t>(name.size() / 2));
    w.bytes(name);
    // DataLen is narrowed to int32_t for the length field.
    w.i32(static_cast<int32_t>(DataLen));
    w.bytes(std::span(Data, DataLen));
    return w.take();
}

TSerialPortSegment DecodeSerialPortSegment(std::span<const uint8_t> bytes) {
    ByteReader r(bytes, "serial-port segment");
    TSerialPortSegment s;
    s.ComID = r.i32("ComID");
    // Port numbers above 10 are refused before anything else is read.
    if (s.ComID > 10) r.fail("ComID", fmt::format("port {} above 10", s.ComID));
    const int32_t n = r.i32("name length");
    if (n < 0) r.fail("name length", fmt::format("negative length {}", n));
    // The unit count is bounded using 2 bytes per unit and the whole input size as the limit. The
    // bytes() read below still requires units × 2 bytes to remain.
    const size_t units = r.checkedCount(static_cast<uint64_t>(n), 2, bytes.size(), "name length");
    s.ComFuncID = Utf16LeBytesToUtf8(r.bytes(units * 2, "ComFuncID"));
    const int32_t m = r.i32("DataLen");
    if (m < 0) r.fail("DataLen", fmt::format("negative length {}", m));
    // The same bound with 1-byte elements. The data must then be present in full after the name.
    const size_t len = r.checkedCount(static_cast<uint64_t>(m), 1, bytes.size(), "DataLen");
    const auto data = r.bytes(len, "Data");
    s.Data.assign(data.begin(), data.end());
    return s;
}

}  // namespace qm
