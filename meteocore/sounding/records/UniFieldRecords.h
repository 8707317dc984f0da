// The field catalogue: every packet field named for display, text export and the archive file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "meteocore/sounding/records/SoundingEnums.h"

namespace qm {

class TOptions;
struct zpUniPacket;

// One catalogue entry.
struct TUniFieldRecord {
    tudtfr DataType = udtDouble;
    int32_t Offset = 0;  // byte offset in zpUniPacket (0 for a calculated field)
    int32_t Size = 0;    // bytes, as declared
    TSpecFormatType OutFormat = sfNormal;
    TAccuracyState Accuracy = asNormal;
    std::string OutUnit;
    std::string Name;  // the short key
    std::string Caption;
    bool guiuse = false;         // offered in the interface
    int32_t _guiAttr_Width = 0;  // column width; 0 leaves it to the table
    bool isCalculated = false;
    uint32_t CalcID = 0;              // id for zpUniPacket::CalculateUniField
    int32_t RawExportPrecision = -1;  // decimals in RAW TXT, -1 automatic
    std::string RawTxtDOR;            // key of the option holding RawExportPrecision; empty when none
};

// The catalogue in its fixed order (the order is part of the archive file). Declarations are kept as
// stored files carry them, including two oddities: "rssdb" is declared udtUint16 with size 8 over the
// Double tunerRSSIDBM, and the calculated "HeGP" has size 1.
class TUniFieldRecords {
  public:
    // Filled with the catalogue; every RawExportPrecision -1.
    TUniFieldRecords();

    // Position of the field with that name (exact match); -1 when none.
    int32_t IndexOf(std::string_view name) const;
    // Reads each RAW TXT precision from its option, -1 when the key is absent; values outside -1..10
    // read as -1.
    void ReadRawTxtPrecisions(TOptions& options);

    int32_t Count() const { return static_cast<int32_t>(Records.size()); }

    std::vector<TUniFieldRecord> Records;
};

// The type a display reads a field as: a field declared as an integer narrower than its declared size
// of 8 bytes lies over a Double and is read whole, as a Double.
tudtfr UniFieldDisplayType(const TUniFieldRecord& field);
// The field's value in a packet, as a display shows it: calculated fields through CalculateUniField,
// numbers and Booleans by UniFieldDisplayType; 0 for text and binary kinds or an offset outside the packet.
double GetUniFieldValue(zpUniPacket& packet, const TUniFieldRecord& field);

// The text of a slow parameter value: ids 1 to 9 as a floating-point number with a point, other ids as
// a whole number, "-" when the value is not set.
std::string SlowAttrDataText(uint8_t id, double value, bool isSet);

// The RAW TXT precision setting each floating-point catalogue field declares.
inline constexpr std::string_view kRawTxtPrecKeyPrefix = "RawTxtPrec.";
inline constexpr std::string_view kRawTxtPrecSection = "Форматы/RAW TXT";
inline constexpr std::string_view kRawTxtPrecGroup = "Точность полей (знаки после запятой)";
inline constexpr std::string_view kRawTxtPrecAutoText = "Авто";

struct TRawTxtPrecOption {
    std::string Key;      // "RawTxtPrec." + name
    std::string Caption;  // position as two upper-case hex digits, "|", caption, " (", name, ")"
    int32_t FieldIndex = 0;
    int32_t Default = -1;
};
// One entry per udtReal, udtDouble or udtSingle field, in catalogue order. Each is an unsigned integer
// setting in kRawTxtPrecSection / kRawTxtPrecGroup with the choices "Авто" (-1) and 0 to 10.
std::vector<TRawTxtPrecOption> RawTxtPrecisionOptions(const TUniFieldRecords& catalogue);

}  // namespace qm
