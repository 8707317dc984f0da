// The METEO-11 messages: number coders, the text of the averaged and the actual message, and registration.
#include "meteocore/formats/Meteo11Format.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "meteocore/base/Cp1251.h"
#include "meteocore/config/Options.h"
#include "meteocore/formats/ProductText.h"
#include "meteocore/sounding/math/Mathematics.h"
#include "meteocore/sounding/records/MeteoDataRecords.h"

namespace qm {

namespace meteo11 {

// Example: Code(2, 1, −3) pads 3 to "03", and the negative first digit 0 becomes 5, giving "53".
// Code(2, 1, −63) stays "63", because its first digit is already 5 or more. A non-finite product
// codes as 0, and a magnitude wider than n digits is not cut.
std::string Code(int n, double k, double x) {
    const double r = RoundHalfEven(k * x);
    const auto v = static_cast<int64_t>(std::isfinite(r) ? r : 0.0);
    std::string digits = fmt::format("{:0{}d}", v < 0 ? -v : v, n);
    if (v < 0 && digits[0] < '5') digits[0] = static_cast<char>(digits[0] + 5);
    return digits;
}

// Example: −12 gives 62, −50 gives 50, −73 gives 73, and 8 stays 8.
double Fold(double x) {
    if (x >= 0) return x;
    if (x > -50) return -x + 50;
    return -x;
}

}  // namespace meteo11

namespace {

using meteo11::Code;
using meteo11::Fold;

// The header's separators are en dashes, the layers' plain hyphens.
constexpr std::string_view kHeaderSeparator = " \u2013 ";
constexpr std::string_view kLayerSeparator = " - ";
// Messages of this many characters or fewer were not made.
constexpr size_t kShortestMessage = 5;

}  // namespace

std::string_view Meteo11Variant(TMeteo11Kind kind) {
    return kind == TMeteo11Kind::Averaged ? kMeteo11sVariant : kMeteo11dVariant;
}

std::span<const double> Meteo11Heights(TMeteo11Kind kind) {
    if (kind == TMeteo11Kind::Averaged) return kMeteo11sLayerHeights;
    return kMeteo11dLayerHeights;
}

// With no store, every field keeps its default. The reference keys start with the variant name, so
// each message reads its own pressure and temperature.
TMeteo11Settings TMeteo11Settings::Read(TOptions* o, TMeteo11Kind kind) {
    TMeteo11Settings s;
    if (o == nullptr) return s;
    const std::string variant(Meteo11Variant(kind));
    s.averaged = o->getBooleanDef(kOptMeteo11Averaged, s.averaged);
    s.actual = o->getBooleanDef(kOptMeteo11Actual, s.actual);
    s.complexNumber = o->Getinteger(kOptMeteo11ComplexNumber, s.complexNumber);
    s.lineSymbols = o->Getinteger(kOptMeteo11LineSymbols, s.lineSymbols);
    s.refPressure = o->getflodef(variant + std::string(kOptMeteo11StatPressureSuffix), s.refPressure);
    s.refTemperature = o->getflodef(variant + std::string(kOptMeteo11StatTempSuffix), s.refTemperature);
    s.stationHeight = o->getflodef(kOptStationHeightAboveSea, s.stationHeight);
    return s;
}

// The first test also rejects NaN, since NaN > 0 is false.
std::string Meteo11GroundGroup(double Pg, double Tg, double Ug, const TMeteo11Settings& s) {
    if (!(Pg > 0) || !std::isfinite(Pg)) return {};
    // The hPa difference times 0.75 is the deviation in mm Hg. Example: Pg = 990 and reference
    // 1000 give −7.5, so B becomes 507.5, which rounds half to even to "508".
    double B = (Pg - s.refPressure) * 750.0 / 1000.0;
    if (B < 0) B = 500 - B;
    // The virtual temperature: the air temperature raised by the water vapour the humidity holds.
    double Tv =
        Tg + std::exp((310 * Tg - Tg * Tg) / 4300) * (Tg + 273.15) * 2.3 * Ug / (Pg * 100) - s.refTemperature;
    // This folds the value like Fold, but inline.
    if (Tv < 0 && Tv > -50)
        Tv = 50 - Tv;
    else if (Tv <= -50)
        Tv = -Tv;
    return Code(3, 1, B) + Code(2, 1, Tv);
}

// A height of 100000 m or more keeps "00". The density deviation is appended only below 12000 m
// for the averaged message and below 11000 m for the actual one. Example: 800 m codes "80" in the
// actual message (tenths of the height) and "08" in the averaged one (hundredths).
std::string Meteo11LayerHeightCode(TMeteo11Kind kind, const TMeteoDeystCalcRec& layer) {
    const double h = layer.TableHeight;
    std::string code = "00";
    if (kind == TMeteo11Kind::Averaged) {
        if (h < 10000)
            code = Code(2, 0.01, h);
        else if (h < 100000)
            code = Code(2, 0.001, h);
        if (h < 12000) code += Code(2, 1, Fold(layer.PPcp));
    } else {
        if (h < 100)
            code = Code(2, 1, h);
        else if (h < 1000)
            code = Code(2, 0.1, h);
        else if (h < 10000)
            code = Code(2, 0.01, h);
        else if (h < 100000)
            code = Code(2, 0.001, h);
        if (h < 11000) code += Code(2, 1, Fold(layer.PPcp));
    }
    return code;
}

std::string Meteo11Text(TMeteo11Kind kind, const TMeteo11Settings& s, TDateTime stopTime,
                        const std::string& groundGroup, const TMeteoDeystCalcArray& layers,
                        double topHeight) {
    std::string t;
    if (kind == TMeteo11Kind::Averaged) {
        t = "Метео 11" + Code(2, 1, static_cast<double>(s.complexNumber));
    } else {
        t = "МЕТЕОDD " + Code(2, 1, static_cast<double>(s.complexNumber));
        t += std::string(kHeaderSeparator) + "КККККККК" + std::string(kHeaderSeparator) + "КККККККК";
    }
    // Day, hour and the tens of minutes.
    t += std::string(kHeaderSeparator) + FormatDateTime("ddhhmm", stopTime).substr(0, 5);
    t += std::string(kHeaderSeparator) + Code(4, 1, s.stationHeight);
    t += std::string(kHeaderSeparator) + groundGroup;
    // Each layer adds its height code, then three two-digit groups: folded temperature deviation,
    // AVidb and Vi.
    for (const TMeteoDeystCalcRec& layer : layers) {
        t += std::string(kLayerSeparator) + Meteo11LayerHeightCode(kind, layer) +
             std::string(kLayerSeparator) + Code(2, 1, Fold(layer.TTi)) + Code(2, 1, layer.AVidb) +
             Code(2, 1, layer.Vi);
    }
    // The top height goes in kilometres, written twice. Example: 18400 m gives 18.4, which rounds
    // to 18, so the text ends "1818".
    const std::string top = Code(2, 0.001, topHeight);
    t += std::string(kLayerSeparator) + top + top;
    return t;
}

std::vector<uint8_t> Meteo11BreakLines(std::string_view bytes, int64_t lineSymbols) {
    std::vector<uint8_t> out;
    out.reserve(bytes.size() + bytes.size() / 16);
    int64_t sinceBreak = 0;
    char prev = 0;
    for (const char c : bytes) {
        const bool digit = std::isdigit(static_cast<unsigned char>(c)) != 0;
        // The test is >, so a line can pass lineSymbols until a group starts. Digits inside a
        // group never break, so numbers stay whole.
        if (sinceBreak > lineSymbols && digit && (prev == ' ' || prev == '-')) {
            out.push_back('\r');
            out.push_back('\n');
            sinceBreak = 0;
        }
        out.push_back(static_cast<uint8_t>(c));
        ++sinceBreak;
        prev = c;
    }
    return out;
}

bool Meteo11CanExport(TMeteoDataRecords* MDR, TMeteo11Kind kind, const TMeteo11Settings& s) {
    if (MDR == nullptr) return false;
    // A message whose option is off is never offered.
    if (!(kind == TMeteo11Kind::Averaged ? s.averaged : s.actual)) return false;
    return MDR->GetUpCount() > 1;
}

bool Meteo11ExportToStream(TMeteoDataRecords* MDR, std::vector<uint8_t>& Stream, TMeteo11Kind kind,
                           const TMeteo11Settings& s) {
    if (MDR == nullptr) return false;
    TMeteoDataRecords& mdr = *MDR;
    // The lock covers the sample count, the layer calculation and the read of the top sample, so
    // all three see one state of the records.
    TMeteoDataRecordsLock lock(mdr);
    const int32_t up = std::min(mdr.GetUpCount(false), mdr.Count());
    int32_t a = up - 1;
    const IMeteoRecordsOwner* owner = mdr.Owner();
    // During a flight the top sample moves back by SplineNCW samples. Example: up = 120 and
    // SplineNCW 5 give a = 114.
    if (owner != nullptr && owner->CollectorState() == dcsFly) a = up - owner->SplineNCW() - 1;
    if (a <= 0) return false;
    // This keeps a inside Data when SplineNCW is negative.
    if (a >= up) a = up - 2;

    const zpUniPStationRec st = mdr.FStation;
    // A ground group needs the ground pressure; without it the message would divide by zero.
    const std::string ground = Meteo11GroundGroup(st.valPressure, st.valTEMPgrad_radc, st.filtHUMpers, s);
    if (ground.empty()) return false;

    TMeteoDeystCalcArray layers;
    // Layer values come from the variant's own heights, and the settings reference values are not
    // passed here.
    CalculateMeteoLayers(Meteo11Heights(kind), mdr, Meteo11Variant(kind), layers);
    zpUniPacket top = mdr.Data[static_cast<size_t>(a)];
    // During a flight the stop time is not set yet: the accessor gives the time of the newest sample.
    const std::string text =
        Meteo11Text(kind, s, mdr.GetCollectStopTime(), ground, layers, top.HeightTelegram());
    // The text becomes CP1251 before the line breaks, so lineSymbols counts bytes, one per
    // Cyrillic letter.
    const std::vector<uint8_t> bytes = Meteo11BreakLines(Utf8ToCp1251(text), s.lineSymbols);
    // Output of 5 bytes or fewer is dropped, and Stream is left untouched.
    if (bytes.size() <= kShortestMessage) return false;
    Stream.insert(Stream.end(), bytes.begin(), bytes.end());
    return true;
}

void RegisterMeteo11Formats(TFormatController* controller) {
    if (controller == nullptr) return;
    const TFormatController* c = controller;
    // The loop registers two formats: "m11" for Averaged and "mdey" for Actual. Each closure
    // captures its kind.
    for (const TMeteo11Kind kind : {TMeteo11Kind::Averaged, TMeteo11Kind::Actual}) {
        const std::string_view id = kind == TMeteo11Kind::Averaged ? kMeteo11FormatID : kMeteoDeystFormatID;
        TFormatRegisterRecord rec = TextProductRecord(
            *controller, id, [kind](TMeteoDataRecords* MDR, std::vector<uint8_t>& Stream, TOptions* o) {
                return Meteo11ExportToStream(MDR, Stream, kind, TMeteo11Settings::Read(o, kind));
            });
        // This check reads the options from the controller on every call. Export reads the options
        // it is passed. Either way a changed option takes effect without registering again.
        rec.Proc_FormatCanExport = [c, kind](TMeteoDataRecords* MDR, int32_t) {
            return Meteo11CanExport(MDR, kind, TMeteo11Settings::Read(c->Options(), kind));
        };
        controller->RegisterFormat(rec);
    }
}

}  // namespace qm
