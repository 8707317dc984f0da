// The packed sample records of a sounding: decoder data, the universal packet, station and sonde identity.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace qm {

class ByteReader;
class ByteWriter;

static_assert(std::endian::native == std::endian::little,
              "the packed records are stored as they lie in memory");

#pragma pack(push, 1)

// What the decoder measured in one sample.
struct TSrcUniData {
    double srcECEF_X_m;  // sonde position, earth-centred earth-fixed, m
    double srcECEF_Y_m;
    double srcECEF_Z_m;
    double srcspdECEF_X_m;  // Doppler velocity in ECEF, m/s
    double srcspdECEF_Y_m;
    double srcspdECEF_Z_m;
    uint16_t Time[4];         // sonde clock: hour, minute, second, and a word the decoder sets
    double dataquality;       // decoder quality figure
    double SpecTime;          // sample time, seconds of the day; 86400 added after midnight
    double valTEMPgrad_src;   // temperature without radiation correction
    double valTEMPgrad_radc;  // temperature with radiation correction
    double valTEMPradcorr;    // the radiation correction subtracted
    double valHUMpers_src;    // relative humidity, %
    bool ValidCRC;
    int64_t Ticks;   // decoder tick stamp
    double flytime;  // seconds since the first sample of the flight

    // Zeroes the three source ECEF coordinates.
    void resetECEF();
    // No coordinate is positive: the sample carries no navigation.
    bool isZeroECEF() const;
    // All three coordinates carry the decoder's "invalid" mark 4294967295.
    bool isFFFECEF() const;
    // Limits each Doppler component to [-90, 90] m/s before navigation is computed from it.
    void srcspd_check_ranges();
};

struct zpUniPStationRec;

// One sample of a sounding, the element of every profile.
struct zpUniPacket {
    TSrcUniData SRC;
    double filtECEF_X_m;  // smoothed ECEF position, m
    double filtECEF_Y_m;
    double filtECEF_Z_m;
    double filtTEMPgrad_src;
    double filtTEMPgrad_radc;
    double filtHUMpers;
    double Latitude;   // degrees, north positive
    double Longitude;  // degrees, east positive, -180..180
    double HeightWgs84;
    double HeightCorrected;   // above the geoid: the height of all products
    double HeightCorrection;  // geoid correction applied
    double pdDownRange;       // slant range from the station, m
    double pdazimuth;         // degrees clockwise from north
    double pdElevationAngle;
    double RelativeHeight;        // HeightWgs84 minus the station height option
    double _hgp_cache_scrheight;  // HeightCorrected the cached geopotential belongs to; -9999: none
    double _hgp_cache_value;
    double Vx;
    double Vy;
    double Vz;
    double VaRad;        // wind direction (blowing from), radians 0..2pi
    double VaGrad;       // the same in degrees
    double VaPlain;      // direction unwrapped along the profile, radians
    double VaPlainGrad;  // the same in degrees
    double Vwind;
    double Vup;  // vertical speed, ascent positive
    double Vnorth;
    double Veast;
    bool Voutlimit;  // wind speed above the limit for its height
    double Vlimit;
    double spGradTemp;
    double spGradHumi;
    uint8_t slowattr_id;
    double slowattr_val;
    double valPressure;          // pressure used for products, hPa
    double valPressureMeasured;  // pressure as the sonde measured it
    uint32_t tunerFreq;          // Hz
    uint16_t tunerRSSI1;
    uint16_t tunerRSSI2;
    double tunerRSSIDBM;
    double TTemp1;
    double TTemp2;
    double Tbase;
    double THym1;
    double THym2;
    uint8_t SatCountGL;
    bool isTimeValid;
    uint8_t gpsFix;
    uint8_t PrecisionXZ;
    uint8_t PrecisionY;
    uint8_t SatCount;
    double DewPoint;
    double DeltaTimeAtTicks;
    double DeltaTimeOrig;
    double WindGradients[11];  // wind shear over the steps of the gradient table
    bool WindGradientsOF[11];  // gradient above its limit
    double Prognoz_Wind;
    double Prognoz_WindD;
    double Prognoz_Hum;
    double Prognoz_Temp;
    uint32_t time2_SysTick;  // workstation millisecond tick at reception, 0 when unknown
    double time2_RcvdDTime;  // workstation date-time at reception
    double _tempgrad;
    double _humgrad;
    double _tempgradc;
    uint8_t zSirtal[128];  // raw packet of the N1 sonde family
    uint8_t zMK3[128];     // raw packet of the MK3 sonde family

    // Sets VaRad and VaGrad from radians.
    void VaSetRad(double value);
    // Geopotential height of HeightCorrected at Latitude, cached until HeightCorrected changes.
    double Height_Geopotential();
    // The height coded messages use: the geopotential height.
    double HeightTelegram() { return Height_Geopotential(); }
    // HeightCorrected when plots show telegram heights as measured (option gui_height_teleggraphics),
    // else the geopotential height.
    double HeightForGraph(bool heightTelegGraphics);
    // The geopotential height when the height-step table works in geopotential metres (option
    // math_gpm_for_hdata), else HeightCorrected.
    double HDataHeigh(bool gpmForHdata);
    // Value of a calculated catalogue field: 1 is the geopotential height; any other id gives 0.
    double CalculateUniField(uint32_t calcId);
    // Air density, kg/m3, from valPressure, valTEMPgrad_radc and the saturation vapour pressure.
    double CalculateAirDensity() const;
    // Copies the station's ground fields into this packet, derives Vnorth/Veast from Vwind and VaRad,
    // and drops the cached geopotential height.
    void CopyFromStationPuni(const zpUniPStationRec& station);
};

// The station's ground observation and launch-point values; fields as in the packet.
struct zpUniPStationRec {
    double valTEMPgrad_src;  // ground temperature
    double valTEMPgrad_radc;
    double valTEMPradcorr;
    double valHUMpers_src;  // ground humidity
    double filtTEMPgrad_src;
    double filtTEMPgrad_radc;
    double filtHUMpers;
    double _hgp_cache_scrheight;
    double _hgp_cache_value;
    double Vx;
    double Vy;
    double Vz;
    double VaRad;  // ground wind direction
    double VaGrad;
    double VaPlain;
    double VaPlainGrad;
    double Vwind;  // ground wind speed
    double Vup;
    double Vnorth;
    double Veast;
    bool Voutlimit;
    double Vlimit;
    double spGradTemp;
    double spGradHumi;
    uint8_t slowattr_id;
    double slowattr_val;
    double valPressure;  // ground pressure
    double valPressureMeasured;
    uint32_t tunerFreq;
    uint16_t tunerRSSI1;
    uint16_t tunerRSSI2;
    double tunerRSSIDBM;
    double TTemp1;
    double TTemp2;
    double Tbase;
    double THym1;
    double THym2;
    uint8_t SatCountGL;
    bool isTimeValid;
    uint8_t gpsFix;
    uint8_t PrecisionXZ;
    uint8_t PrecisionY;
    uint8_t SatCount;
    double DewPoint;
    double DeltaTimeAtTicks;
    double DeltaTimeOrig;
};

// The sonde's identity: fixed UTF-16 texts and the temperature sensor's calibration.
struct TProbeParams {
    char16_t Serial[16];
    char16_t SensorSerial[16];
    char16_t Date[32];  // manufacturing date as text
    double A;
    double B;
    double C;

    std::string GetSerial() const;
    std::string GetSensorSerial() const;
    std::string GetDate() const;
    // Each text is cut to one unit less than its field (the zero terminator) and zero-padded.
    void SetSerial(std::string_view utf8);
    void SetSensorSerial(std::string_view utf8);
    void SetDate(std::string_view utf8);
};

#pragma pack(pop)

static_assert(sizeof(TSrcUniData) == 121);
static_assert(offsetof(TSrcUniData, srcECEF_X_m) == 0);
static_assert(offsetof(TSrcUniData, srcECEF_Y_m) == 8);
static_assert(offsetof(TSrcUniData, srcECEF_Z_m) == 16);
static_assert(offsetof(TSrcUniData, srcspdECEF_X_m) == 24);
static_assert(offsetof(TSrcUniData, srcspdECEF_Y_m) == 32);
static_assert(offsetof(TSrcUniData, srcspdECEF_Z_m) == 40);
static_assert(offsetof(TSrcUniData, Time) == 48);
static_assert(offsetof(TSrcUniData, dataquality) == 56);
static_assert(offsetof(TSrcUniData, SpecTime) == 64);
static_assert(offsetof(TSrcUniData, valTEMPgrad_src) == 72);
static_assert(offsetof(TSrcUniData, valTEMPgrad_radc) == 80);
static_assert(offsetof(TSrcUniData, valTEMPradcorr) == 88);
static_assert(offsetof(TSrcUniData, valHUMpers_src) == 96);
static_assert(offsetof(TSrcUniData, ValidCRC) == 104);
static_assert(offsetof(TSrcUniData, Ticks) == 105);
static_assert(offsetof(TSrcUniData, flytime) == 113);

static_assert(sizeof(zpUniPacket) == 904);
static_assert(offsetof(zpUniPacket, SRC) == 0);
static_assert(offsetof(zpUniPacket, filtECEF_X_m) == 121);
static_assert(offsetof(zpUniPacket, filtECEF_Y_m) == 129);
static_assert(offsetof(zpUniPacket, filtECEF_Z_m) == 137);
static_assert(offsetof(zpUniPacket, filtTEMPgrad_src) == 145);
static_assert(offsetof(zpUniPacket, filtTEMPgrad_radc) == 153);
static_assert(offsetof(zpUniPacket, filtHUMpers) == 161);
static_assert(offsetof(zpUniPacket, Latitude) == 169);
static_assert(offsetof(zpUniPacket, Longitude) == 177);
static_assert(offsetof(zpUniPacket, HeightWgs84) == 185);
static_assert(offsetof(zpUniPacket, HeightCorrected) == 193);
static_assert(offsetof(zpUniPacket, HeightCorrection) == 201);
static_assert(offsetof(zpUniPacket, pdDownRange) == 209);
static_assert(offsetof(zpUniPacket, pdazimuth) == 217);
static_assert(offsetof(zpUniPacket, pdElevationAngle) == 225);
static_assert(offsetof(zpUniPacket, RelativeHeight) == 233);
static_assert(offsetof(zpUniPacket, _hgp_cache_scrheight) == 241);
static_assert(offsetof(zpUniPacket, _hgp_cache_value) == 249);
static_assert(offsetof(zpUniPacket, Vx) == 257);
static_assert(offsetof(zpUniPacket, Vy) == 265);
static_assert(offsetof(zpUniPacket, Vz) == 273);
static_assert(offsetof(zpUniPacket, VaRad) == 281);
static_assert(offsetof(zpUniPacket, VaGrad) == 289);
static_assert(offsetof(zpUniPacket, VaPlain) == 297);
static_assert(offsetof(zpUniPacket, VaPlainGrad) == 305);
static_assert(offsetof(zpUniPacket, Vwind) == 313);
static_assert(offsetof(zpUniPacket, Vup) == 321);
static_assert(offsetof(zpUniPacket, Vnorth) == 329);
static_assert(offsetof(zpUniPacket, Veast) == 337);
static_assert(offsetof(zpUniPacket, Voutlimit) == 345);
static_assert(offsetof(zpUniPacket, Vlimit) == 346);
static_assert(offsetof(zpUniPacket, spGradTemp) == 354);
static_assert(offsetof(zpUniPacket, spGradHumi) == 362);
static_assert(offsetof(zpUniPacket, slowattr_id) == 370);
static_assert(offsetof(zpUniPacket, slowattr_val) == 371);
static_assert(offsetof(zpUniPacket, valPressure) == 379);
static_assert(offsetof(zpUniPacket, valPressureMeasured) == 387);
static_assert(offsetof(zpUniPacket, tunerFreq) == 395);
static_assert(offsetof(zpUniPacket, tunerRSSI1) == 399);
static_assert(offsetof(zpUniPacket, tunerRSSI2) == 401);
static_assert(offsetof(zpUniPacket, tunerRSSIDBM) == 403);
static_assert(offsetof(zpUniPacket, TTemp1) == 411);
static_assert(offsetof(zpUniPacket, TTemp2) == 419);
static_assert(offsetof(zpUniPacket, Tbase) == 427);
static_assert(offsetof(zpUniPacket, THym1) == 435);
static_assert(offsetof(zpUniPacket, THym2) == 443);
static_assert(offsetof(zpUniPacket, SatCountGL) == 451);
static_assert(offsetof(zpUniPacket, isTimeValid) == 452);
static_assert(offsetof(zpUniPacket, gpsFix) == 453);
static_assert(offsetof(zpUniPacket, PrecisionXZ) == 454);
static_assert(offsetof(zpUniPacket, PrecisionY) == 455);
static_assert(offsetof(zpUniPacket, SatCount) == 456);
static_assert(offsetof(zpUniPacket, DewPoint) == 457);
static_assert(offsetof(zpUniPacket, DeltaTimeAtTicks) == 465);
static_assert(offsetof(zpUniPacket, DeltaTimeOrig) == 473);
static_assert(offsetof(zpUniPacket, WindGradients) == 481);
static_assert(offsetof(zpUniPacket, WindGradientsOF) == 569);
static_assert(offsetof(zpUniPacket, Prognoz_Wind) == 580);
static_assert(offsetof(zpUniPacket, Prognoz_WindD) == 588);
static_assert(offsetof(zpUniPacket, Prognoz_Hum) == 596);
static_assert(offsetof(zpUniPacket, Prognoz_Temp) == 604);
static_assert(offsetof(zpUniPacket, time2_SysTick) == 612);
static_assert(offsetof(zpUniPacket, time2_RcvdDTime) == 616);
static_assert(offsetof(zpUniPacket, _tempgrad) == 624);
static_assert(offsetof(zpUniPacket, _humgrad) == 632);
static_assert(offsetof(zpUniPacket, _tempgradc) == 640);
static_assert(offsetof(zpUniPacket, zSirtal) == 648);
static_assert(offsetof(zpUniPacket, zMK3) == 776);

static_assert(sizeof(zpUniPStationRec) == 296);
static_assert(offsetof(zpUniPStationRec, valTEMPgrad_src) == 0);
static_assert(offsetof(zpUniPStationRec, Veast) == 152);
static_assert(offsetof(zpUniPStationRec, Voutlimit) == 160);
static_assert(offsetof(zpUniPStationRec, Vlimit) == 161);
static_assert(offsetof(zpUniPStationRec, spGradHumi) == 177);
static_assert(offsetof(zpUniPStationRec, slowattr_id) == 185);
static_assert(offsetof(zpUniPStationRec, slowattr_val) == 186);
static_assert(offsetof(zpUniPStationRec, valPressureMeasured) == 202);
static_assert(offsetof(zpUniPStationRec, tunerFreq) == 210);
static_assert(offsetof(zpUniPStationRec, tunerRSSI1) == 214);
static_assert(offsetof(zpUniPStationRec, tunerRSSI2) == 216);
static_assert(offsetof(zpUniPStationRec, tunerRSSIDBM) == 218);
static_assert(offsetof(zpUniPStationRec, THym2) == 258);
static_assert(offsetof(zpUniPStationRec, SatCountGL) == 266);
static_assert(offsetof(zpUniPStationRec, SatCount) == 271);
static_assert(offsetof(zpUniPStationRec, DewPoint) == 272);
static_assert(offsetof(zpUniPStationRec, DeltaTimeOrig) == 288);

static_assert(sizeof(TProbeParams) == 152);
static_assert(offsetof(TProbeParams, Serial) == 0);
static_assert(offsetof(TProbeParams, SensorSerial) == 32);
static_assert(offsetof(TProbeParams, Date) == 64);
static_assert(offsetof(TProbeParams, A) == 128);
static_assert(offsetof(TProbeParams, B) == 136);
static_assert(offsetof(TProbeParams, C) == 144);

// A record with every byte zero (the state AddElem appends and empty look-ups return).
template <class T>
T ZeroRecord() {
    T r;
    std::memset(static_cast<void*>(&r), 0, sizeof(T));
    return r;
}

// Codecs: the records are stored byte for byte as laid out above (little-endian, packed). Readers
// are bounds-checked (FormatError when the input is short) and turn any non-zero Boolean byte into 1.
void WriteSrcUniData(ByteWriter& w, const TSrcUniData& rec);
TSrcUniData ReadSrcUniData(ByteReader& r);
void WriteUniPacket(ByteWriter& w, const zpUniPacket& rec);
zpUniPacket ReadUniPacket(ByteReader& r);
void WriteStationRec(ByteWriter& w, const zpUniPStationRec& rec);
zpUniPStationRec ReadStationRec(ByteReader& r);
// The texts are written as fixed fields (zero after the first terminator) so no stale units leave.
void WriteProbeParams(ByteWriter& w, const TProbeParams& rec);
TProbeParams ReadProbeParams(ByteReader& r);

}  // namespace qm
