// The network base station's service protocol as both sides speak it: constants, frames, message records
// with their codecs, the serial-port control request and the check values the station and program share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "meteocore/HardwareLayerCore/HardwareRecords.h"

namespace qm {

// ---- constants ----
inline constexpr uint32_t kSvcFrameMagic = 0x0FAA5A47;
inline constexpr size_t kSvcFrameHeaderLen = 8;
inline constexpr size_t kSvcFrameCrcLen = 2;
// A receiver takes no frame longer than this (header, payload and CRC).
inline constexpr size_t kSvcMaxFrameLen = 16384;
inline constexpr size_t kSvcMaxPayload = kSvcMaxFrameLen - kSvcFrameHeaderLen - kSvcFrameCrcLen;
inline constexpr uint16_t kSvcDefaultTcpPort = 8063;
// A port below this selects the default port.
inline constexpr uint16_t kSvcLowestTcpPort = 80;
inline constexpr uint16_t kSvcUdpPortFirst = 51100;
inline constexpr uint16_t kSvcUdpPortLast = 51200;
inline constexpr uint16_t kComCtlUdpPort = 7742;
inline constexpr uint32_t kComCtlMagic = 0x058837AA;
inline constexpr size_t kComCtlStructLen = 286;
inline constexpr size_t kComCtlMaxData = 256;
inline constexpr uint16_t kComCtlCmdConfigure = 16;
inline constexpr uint16_t kComCtlCmdData = 17;
// The level a station grants a login it refuses; the highest level a station grants.
inline constexpr uint8_t kSvcLevelRefused = 0;
inline constexpr uint8_t kSvcLevelMax = 7;
// Bit 7 of the wanted level: the program runs with administrator rights.
inline constexpr uint8_t kSvcLevelAdminBit = 0x80;
// Telemetry reaches the owner in blocks of this size, from a buffer of the larger size.
inline constexpr size_t kSvcTelemetryBlock = 2048;
inline constexpr size_t kSvcTelemetryBuffer = 24000;
// ADC capture for the client-side spectrum.
inline constexpr uint32_t kSvcAdcFifoMax = 262144;
inline constexpr size_t kSvcAdcChunkMax = 1280;
inline constexpr size_t kSvcAdcChunkLen = 22 + kSvcAdcChunkMax;

// Message types.
enum TSvcMsg : uint16_t {
    svcLogin = 1,
    svcSecurityLevel = 2,
    svcInfoMask = 3,
    svcReceiveMask = 4,
    svcFanState = 5,
    svcPowerLine = 6,
    svcParameter = 7,
    svcTunerState = 8,
    svcHwError = 14,
    svcTelemetry = 17,
    svcTunerCommand = 18,
    svcSpectrum = 20,
    svcTelemetryAck = 23,
    svcPsuFlags = 24,
    svcAfcDbLevel = 25,
    svcExtensionData = 26,
    svcPoll = 28,
    svcPowerLines = 29,
    svcAdcChunk = 30,
    svcCommand = 257,
    svcStationParams = 258,
    svcUdpPort = 282,
    svcRsPortData = 41480,
};

// ---- frames ----
// A service protocol frame, little-endian:
//   0 u32 magic 0x0FAA5A47     6 u16 pckttype
//   4 u16 packetlen = 8 + n + 2   8 n bytes data
//   8+n u16 CRC-16/MODBUS over bytes 0 .. 7+n
struct TSvcFrame {
    uint16_t type = 0;
    std::vector<uint8_t> data;
};

// A whole frame; a payload beyond kSvcMaxPayload is cut there, so the frame stays receivable.
std::vector<uint8_t> EncodeSvcFrame(uint16_t type, std::span<const uint8_t> payload);

// Finds frames in a byte stream fed in pieces. A wrong length or CRC drops one byte and the search for
// the magic goes on, so the next good frame after garbage is still found.
class TSvcFrameParser {
  public:
    void Feed(std::span<const uint8_t> bytes);
    // The next complete frame, or false when more bytes are needed.
    bool Next(TSvcFrame& out);
    // Bytes skipped while resynchronising and frames whose CRC failed.
    uint64_t SkippedBytes() const { return skipped_; }
    uint64_t BadCrcFrames() const { return badCrc_; }
    size_t Buffered() const { return buf_.size() - start_; }
    void Clear();

  private:
    std::vector<uint8_t> buf_;
    size_t start_ = 0;
    uint64_t skipped_ = 0;
    uint64_t badCrc_ = 0;
};

// ---- message records ----
// Receiver state and command (types 8 and 18), 25 bytes:
//   0 u16 structsize = 25   6 u8 isLNAEn   9 u8 isAttEn    12 f32 RSSILevel  20 f32 AFCLevel
//   2 u32 Frequency (Hz)    7 u8 isLNAAuto 10 u8 isAttAuto 16 f32 RSSIDbm    24 u8  SetMask
//                           8 u8 isAFCEn   11 u8 isSynchron
struct TQsvcTunerInfoRecord {
    uint16_t structsize = 25;
    uint32_t Frequency = 0;
    uint8_t isLNAEn = 0, isLNAAuto = 0, isAFCEn = 0, isAttEn = 0, isAttAuto = 0, isSynchron = 0;
    float RSSILevel = 0, RSSIDbm = 0, AFCLevel = 0;
    uint8_t SetMask = 0;
    bool operator==(const TQsvcTunerInfoRecord&) const = default;
};
inline constexpr size_t kTunerInfoLen = 25;
inline constexpr uint8_t kTunerSetFrequency = 1, kTunerSetAFC = 2, kTunerSetLNA = 4, kTunerSetAtt = 8;
std::vector<uint8_t> EncodeTunerInfo(const TQsvcTunerInfoRecord& r);
// Throws FormatError when shorter than 25 bytes or structsize is not 25.
TQsvcTunerInfoRecord DecodeTunerInfo(std::span<const uint8_t> bytes);

// The flag pair of a mode, and back.
void TunerFlagToPair(TrsTunerAutomatedFlag f, uint8_t& enabled, uint8_t& automatic);
TrsTunerAutomatedFlag TunerPairToFlag(bool enabled, bool automatic);

// Fan state (type 5), 9 bytes: 0 u16 structsize = 9, 2 u16 index, 4 u8 isManual, 5 u16 SettedRPM,
// 7 u16 CurrentRPM.
struct TQsvcFanState {
    uint16_t structsize = 9;
    uint16_t index = 0;
    uint8_t isManual = 0;
    uint16_t SettedRPM = 0, CurrentRPM = 0;
    bool operator==(const TQsvcFanState&) const = default;
};
inline constexpr size_t kFanStateLen = 9;
// The station has at most this many fans and power lines; a larger index is refused.
inline constexpr size_t kSvcMaxFans = 32;
inline constexpr size_t kSvcMaxPowerLines = 64;
std::vector<uint8_t> EncodeFanState(const TQsvcFanState& r);
TQsvcFanState DecodeFanState(std::span<const uint8_t> bytes);

// One power line (types 6 and 29), 30 bytes: seven f32 (Nominal, Value, Lastvalue, MaxWarnDelta,
// MinWarnDelta, MaxFaultDelta, MinFaultDelta at 0 .. 24), 28 u8 typeid, 29 u8 index.
struct TVoltCtrlLineRecord {
    float Nominal = 0, Value = 0, Lastvalue = 0, MaxWarnDelta = 0, MinWarnDelta = 0, MaxFaultDelta = 0,
          MinFaultDelta = 0;
    uint8_t typeid_ = 0;
    uint8_t index = 0;
    bool operator==(const TVoltCtrlLineRecord&) const = default;
};
inline constexpr size_t kVoltLineLen = 30;
std::vector<uint8_t> EncodeVoltLine(const TVoltCtrlLineRecord& r);
TVoltCtrlLineRecord DecodeVoltLine(std::span<const uint8_t> bytes);
// The lines of a type 29 payload; a partial last record is an error.
std::vector<TVoltCtrlLineRecord> DecodeVoltLines(std::span<const uint8_t> bytes);

// Power flags (type 24), 34 bytes: 0 u8 IsPwrAlert, 1 u8 IsPwrBackup, 32 reserved bytes.
struct TPSUFlagsUniRec {
    uint8_t IsPwrAlert = 0, IsPwrBackup = 0;
    bool operator==(const TPSUFlagsUniRec&) const = default;
};
inline constexpr size_t kPsuFlagsLen = 34;
std::vector<uint8_t> EncodePsuFlags(const TPSUFlagsUniRec& r);
TPSUFlagsUniRec DecodePsuFlags(std::span<const uint8_t> bytes);

// Receive mask and connection identifier (type 4): 0 u16 mask, 2 u32 identifier.
struct TSvcReceiveMask {
    uint16_t FReceiveMask = 0;
    uint32_t FConnectionUID = 0;
    bool operator==(const TSvcReceiveMask&) const = default;
};
std::vector<uint8_t> EncodeReceiveMask(const TSvcReceiveMask& r);
TSvcReceiveMask DecodeReceiveMask(std::span<const uint8_t> bytes);

// A station parameter (type 7), 634 bytes:
//   0 u8 accuracy  1 u8 paramsize  2 u8 paramdatatype  3 u8 ParamTypeID  4 ParamName (256, ANSI)
//   260 ParamPN (256)  516 AsStr (64, ANSI)  580 u8 ParamID  581 value (8, by ptype)  589 u8 ptype
//   590 f64 UpdTime  598 floatfmtacc (8 UTF-16)  614 i32 OwnerIndex  618 OwnerStrId (16)
struct TPP2UnifiedParamRecordSCExtended {
    uint8_t accuracy = 0, paramsize = 0, paramdatatype = 0, ParamTypeID = 0;
    std::string ParamName;  // UTF-8 here, CP1251 on the wire
    std::array<uint8_t, 256> ParamPN{};
    std::string AsStr;  // UTF-8 here, CP1251 on the wire
    uint8_t ParamID = 0;
    std::array<uint8_t, 8> value{};
    uint8_t ptype = 0;
    double UpdTime = 0;
    std::string floatfmtacc;  // at most 7 characters
    int32_t OwnerIndex = 0;
    std::array<uint8_t, 16> OwnerStrId{};
    bool operator==(const TPP2UnifiedParamRecordSCExtended&) const = default;
};
inline constexpr size_t kParamRecordLen = 634;
std::vector<uint8_t> EncodeParamRecord(const TPP2UnifiedParamRecordSCExtended& r);
TPP2UnifiedParamRecordSCExtended DecodeParamRecord(std::span<const uint8_t> bytes);
// The value as a double by its ptype (1 u8, 2 f32, 3 f64, 4 u16, 5 i16, 6 i8, 7 i32, 8 u32, 9 i64);
// nullopt for an unknown type.
std::optional<double> ParamValueAsDouble(const TPP2UnifiedParamRecordSCExtended& r);
void SetParamSingle(TPP2UnifiedParamRecordSCExtended& r, float v);

// Hardware error message (type 14): 0 u16 code, then UTF-16 text ending in a NUL character.
struct TSvcHwError {
    uint16_t Code = 0;
    std::string Text;
    bool operator==(const TSvcHwError&) const = default;
};
std::vector<uint8_t> EncodeHwError(const TSvcHwError& r);
// A text shorter than its terminator reads empty; an odd byte at the end is ignored.
TSvcHwError DecodeHwError(std::span<const uint8_t> bytes);

// Spectrum (type 20): 44-byte header then Count amplitude bytes.
//   0 f64 FreqFrom  8 f64 FreqTo  16 f64 CentrFreq  24 i32 Count  28 f64 AmplMax  36 f64 AmplMin
struct TOscFftData {
    double FreqFrom = 0, FreqTo = 0, CentrFreq = 0;
    int32_t Count = 0;
    double AmplMax = 0, AmplMin = 0;
    std::vector<uint8_t> samples;
    bool operator==(const TOscFftData&) const = default;
};
inline constexpr size_t kOscFftHeaderLen = 44;
std::vector<uint8_t> EncodeSpectrum(const TOscFftData& r);
// Count must be >= 0 and the payload must hold Count samples.
TOscFftData DecodeSpectrum(std::span<const uint8_t> bytes);

// Extension data (type 26): 0 u32 extension identifier, 4 u32 data identifier, 8 u32 length, data.
struct TSvcExtensionData {
    uint32_t ExtId = 0, DataId = 0;
    std::vector<uint8_t> data;
    bool operator==(const TSvcExtensionData&) const = default;
};
std::vector<uint8_t> EncodeExtensionData(const TSvcExtensionData& r);
// The length must fit in what follows it.
TSvcExtensionData DecodeExtensionData(std::span<const uint8_t> bytes);

// ADC chunk (type 30), at least 1302 bytes:
//   0 u32 fifo_len  4 u32 data_offset  8 u32 fadc_clock_freq  12 u32 tuner_mf_centerfreq
//   16 u32 tuner_mf_bandwidth  20 u16 dlen (<= 1280)  22 fdata (1280)
struct TPP2_FDAC_DATA {
    uint32_t fifo_len = 0, data_offset = 0, fadc_clock_freq = 0, tuner_mf_centerfreq = 0,
             tuner_mf_bandwidth = 0;
    std::vector<uint8_t> fdata;  // dlen bytes
    bool operator==(const TPP2_FDAC_DATA&) const = default;
};
std::vector<uint8_t> EncodeAdcChunk(const TPP2_FDAC_DATA& r);
// Checks the length, dlen <= 1280, fifo_len <= 262144 and data_offset + dlen <= fifo_len.
TPP2_FDAC_DATA DecodeAdcChunk(std::span<const uint8_t> bytes);

// Station parameters (type 258), each present when the payload is long enough: 2 u32 working time,
// 6 u32 LED brightness, 10 u32 automatic power-off timeout, 14 u32 AFC lock time, 18 u8 AFC locked.
struct TSvcStationParams {
    std::optional<uint32_t> WorkingTime, LedsBright, ApotoParam, AfcLockTimeParam;
    std::optional<uint8_t> AfcLockedParam;
    bool operator==(const TSvcStationParams&) const = default;
};
std::vector<uint8_t> EncodeStationParams(const TSvcStationParams& r);
TSvcStationParams DecodeStationParams(std::span<const uint8_t> bytes);

// Serial-port data (type 41480): 0 u8 port number, bytes.
struct TSvcRsPortData {
    uint8_t Port = 0;
    std::vector<uint8_t> data;
    bool operator==(const TSvcRsPortData&) const = default;
};
std::vector<uint8_t> EncodeRsPortData(const TSvcRsPortData& r);
TSvcRsPortData DecodeRsPortData(std::span<const uint8_t> bytes);

// Login request (type 1), 389 bytes:
//   0 UserName (65 UTF-16 units, NUL-padded)  130 "\\computer\user" (65 units)
//   260 password hash, or the client's local TCP port in decimal (64 units)  388 u8 wanted level
struct TSvcLoginRequest {
    std::string UserName, ComputerUser, PasswordHash;
    uint8_t Level = 0;
    bool operator==(const TSvcLoginRequest&) const = default;
};
inline constexpr size_t kLoginRequestLen = 389;
std::vector<uint8_t> EncodeLoginRequest(const TSvcLoginRequest& r);
TSvcLoginRequest DecodeLoginRequest(std::span<const uint8_t> bytes);

// Station command (type 257): the name in CP1251, one NUL, then the arguments.
struct TSvcCommand {
    std::string Name;
    std::vector<uint8_t> args;
    bool operator==(const TSvcCommand&) const = default;
};
std::vector<uint8_t> EncodeCommand(const TSvcCommand& r);
// The name ends at the first NUL, which must be present.
TSvcCommand DecodeCommand(std::span<const uint8_t> bytes);

// Payloads of a single value: u8, u16, u32, f32.
std::vector<uint8_t> EncodeU8(uint8_t v);
std::vector<uint8_t> EncodeU16(uint16_t v);
std::vector<uint8_t> EncodeU32(uint32_t v);
std::vector<uint8_t> EncodeF32(float v);

// ---- serial-port control over UDP ----
// COMCTL_REQUEST, 286 bytes, sent to UDP port 7742 of the station:
//   0 u32 magic 0x058837AA  4 u16 crc (MODBUS over 6 .. 29+dlen)  6 u16 structlen = 286
//   8 u32 req_id  12 u16 cmd (16 configure, 17 data)  14 u16 com_id  16 u16 tcpportnum
//   18 u32 tcpconnuid  22 u16 retport  24 u32 wrauth_crc  28 u16 dlen (<= 256)  30 data (256)
struct TComCtlRequest {
    uint32_t req_id = 0;
    uint16_t cmd = 0, com_id = 0, tcpportnum = 0;
    uint32_t tcpconnuid = 0;
    uint16_t retport = 0;
    uint32_t wrauth_crc = 0;
    std::vector<uint8_t> data;  // dlen bytes
    bool operator==(const TComCtlRequest&) const = default;
};
std::vector<uint8_t> EncodeComCtlRequest(const TComCtlRequest& r);
// Checks the magic, structlen, dlen and the CRC.
TComCtlRequest DecodeComCtlRequest(std::span<const uint8_t> bytes);
// Configuration data of cmd 16: u32 baud rate, u8 data bits, u8 stop bits, u8 parity.
std::vector<uint8_t> EncodeComConfig(uint32_t baud, uint8_t dataBits, uint8_t stopBits, uint8_t parity);

// ---- check values shared with the station ----
using TPairingKey = std::array<uint8_t, 16>;
// The write authorisation code: CRC-16/MODBUS chained from kWrAuthSeed over the connection identifier
// (4 bytes LE), the key's first half, the data and the key's second half, times kWrAuthMultiplier.
inline constexpr uint16_t kWrAuthSeed = 0x5A3C;
inline constexpr uint16_t kWrAuthMultiplier = 0x9E37;
uint16_t WriteAuthCode(uint32_t connectionUid, const TPairingKey& key, std::span<const uint8_t> data);
// The login's password hash: MD5 of the UTF-8 password and kPasswordHashSuffix, 32 upper-case hex digits.
inline constexpr std::string_view kPasswordHashSuffix = "#qsvc-login#";
std::string ServicePasswordHash(std::string_view password);

// ---- the serial ports of a station, as the weather-station controllers reach them ----
class IStationSerialPorts {
  public:
    virtual ~IStationSerialPorts() = default;
    // True when the request was sent.
    virtual bool ConfigurePort(uint16_t comID, uint32_t BaudRate, uint8_t parity, uint8_t stopbits,
                               uint8_t databits) = 0;
    virtual bool WritePort(uint16_t comID, std::span<const uint8_t> data) = 0;
};

}  // namespace qm
