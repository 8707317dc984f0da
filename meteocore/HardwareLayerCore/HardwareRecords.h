// The hardware layer's records: tuner state, spectrum frame, power line, spectrum parameters and the
// serial-port segment, with their little-endian codecs (also the payloads of the recording log).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qm {

enum TrsTunerAutomatedFlag : uint8_t { tafManualOn = 0, tafManualOff = 1, tafAutoOn = 2, tafAutoOff = 3 };

// Spectrum samples a frame may carry.
inline constexpr int32_t kFFTMaxDataBytes = 262145;

// Receiver state, 29 bytes:
//   0 i64 TunerFrequency (Hz)   20 i32 TunerAFCLevel      26 u8 TunerFarFieldMode
//   8 i32 TunerRSSILevel        24 u8  TunerSyncState     27 u8 TunerAFCEnabled
//  12 f64 TunerDBMLevel         25 u8  TunerConnected     28 u8 TunerFFModeAuto
#pragma pack(push, 1)
struct THardwareSSTunerState {
    int64_t TunerFrequency = 0;
    int32_t TunerRSSILevel = 0;
    double TunerDBMLevel = 0;
    int32_t TunerAFCLevel = 0;
    bool TunerSyncState = false;
    bool TunerConnected = false;
    bool TunerFarFieldMode = false;
    bool TunerAFCEnabled = false;
    bool TunerFFModeAuto = false;
};
#pragma pack(pop)
static_assert(sizeof(THardwareSSTunerState) == 29);
static_assert(offsetof(THardwareSSTunerState, TunerRSSILevel) == 8);
static_assert(offsetof(THardwareSSTunerState, TunerDBMLevel) == 12);
static_assert(offsetof(THardwareSSTunerState, TunerAFCLevel) == 20);
static_assert(offsetof(THardwareSSTunerState, TunerSyncState) == 24);
static_assert(offsetof(THardwareSSTunerState, TunerFFModeAuto) == 28);

// Spectrum frame header, 44 bytes: five f64 (CentralFreq, FFTStartFreq, FFTEndFreq, FFTMaxValue,
// FFTMinValue at 0, 8, 16, 24, 32), i32 FFTCount at 40; FFTCount sample bytes follow it.
#pragma pack(push, 1)
struct THWFFTHDRREC {
    double CentralFreq = 0;
    double FFTStartFreq = 0;
    double FFTEndFreq = 0;
    double FFTMaxValue = 0;
    double FFTMinValue = 0;
    int32_t FFTCount = 0;
};
#pragma pack(pop)
static_assert(sizeof(THWFFTHDRREC) == 44);
static_assert(offsetof(THWFFTHDRREC, FFTMinValue) == 32);
static_assert(offsetof(THWFFTHDRREC, FFTCount) == 40);

// A spectrum frame in memory: the header and its samples (FFTCount of them are valid).
struct THWFFTDataRecord {
    THWFFTHDRREC FFTHDR;
    std::vector<uint8_t> FFTData;
};

// Power-line reading, 33 bytes: seven f32 volts (Nominal, Value, Lastvalue, MaxWarnDelta,
// MinWarnDelta, MaxFaultDelta, MinFaultDelta at 0..24), a 4-byte name reference at 28 (written 0),
// u8 index at 32.
#pragma pack(push, 1)
struct THWVoltCtrlLineLayout {
    float Nominal, Value, Lastvalue, MaxWarnDelta, MinWarnDelta, MaxFaultDelta, MinFaultDelta;
    uint32_t Name;
    uint8_t index;
};
#pragma pack(pop)
static_assert(sizeof(THWVoltCtrlLineLayout) == 33);
static_assert(offsetof(THWVoltCtrlLineLayout, MinFaultDelta) == 24);
static_assert(offsetof(THWVoltCtrlLineLayout, Name) == 28);
static_assert(offsetof(THWVoltCtrlLineLayout, index) == 32);

// A power-line reading in memory, with its name as text.
struct THWVOLT_CTRL_LINE_RECORD {
    float Nominal = 0, Value = 0, Lastvalue = 0, MaxWarnDelta = 0, MinWarnDelta = 0, MaxFaultDelta = 0,
          MinFaultDelta = 0;
    std::string Name;
    uint8_t index = 0;
};

// Spectrum parameters, 24 bytes: f64 FFTCentralFreq, f64 FFTWidth, i32 FFT_FPS, i32 FFTBlockSize.
#pragma pack(push, 1)
struct THWOscParamsRecord {
    double FFTCentralFreq = 0;
    double FFTWidth = 0;
    int32_t FFT_FPS = 0;
    int32_t FFTBlockSize = 0;
};
#pragma pack(pop)
static_assert(sizeof(THWOscParamsRecord) == 24);
static_assert(offsetof(THWOscParamsRecord, FFT_FPS) == 16);

std::vector<uint8_t> EncodeTunerState(const THardwareSSTunerState& s);
// Decoders throw FormatError on bytes that do not hold the record.
THardwareSSTunerState DecodeTunerState(std::span<const uint8_t> bytes);

// The header and the valid samples: FFTCount cut to 0..262145 and to the samples present.
std::vector<uint8_t> EncodeFFTFrame(const THWFFTDataRecord& f);
// Needs 0 <= FFTCount <= 262145 and the header plus FFTCount bytes.
THWFFTDataRecord DecodeFFTFrame(std::span<const uint8_t> bytes);

std::vector<uint8_t> EncodePsuLine(const THWVOLT_CTRL_LINE_RECORD& r);
// The name reference of the stored record means nothing: Name comes back empty.
THWVOLT_CTRL_LINE_RECORD DecodePsuLine(std::span<const uint8_t> bytes);

std::vector<uint8_t> EncodeOscParams(const THWOscParamsRecord& p);
THWOscParamsRecord DecodeOscParams(std::span<const uint8_t> bytes);

// Serial-port data as recorded:
//   0    i32 ComID    4 i32 n, the name's length in UTF-16 units
//   8    n × u16 ComFuncID (UTF-16LE)
//   8+2n i32 DataLen m     12+2n  m data bytes
struct TSerialPortSegment {
    int32_t ComID = 0;
    std::string ComFuncID;
    std::vector<uint8_t> Data;
};
std::vector<uint8_t> EncodeSerialPortSegment(int32_t ComID, const std::string& ComFuncID, const uint8_t* Data,
                                             size_t DataLen);
// Accepted only with ComID <= 10 and the bytes holding DataLen + 2 × n + 12; throws FormatError otherwise.
TSerialPortSegment DecodeSerialPortSegment(std::span<const uint8_t> bytes);

}  // namespace qm
