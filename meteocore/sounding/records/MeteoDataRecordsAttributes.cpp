// The attribute list: mnemonic normalisation, look-up, appending and removal.
#include "meteocore/sounding/records/MeteoDataRecordsAttributes.h"

#include "meteocore/base/Utf16.h"

namespace qm {

namespace {

// Keeps a sounding's attribute list keyed by a normalised mnemonic. NormalizeAttMnemonic cuts a
// mnemonic to kAttMnemonicUnits UTF-16 units through CutUnits and upper-cases its ASCII letters.
// AddElement and Find both compare only in that form. AddElement also gives the sonde identity
// mnemonics listed in kKnownNames their display names, cut to kAttNameUnits. DeleteAt moves the
// last attribute into the gap, so positions can change after a removal.
bool IsHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}

std::string CutUnits(std::string_view utf8, size_t units) {
    std::u16string w = Utf8ToUtf16(utf8);
    // A string that already fits comes back byte for byte, without a round trip through UTF-16.
    if (w.size() <= units) return std::string(utf8);
    size_t keep = units;
    // A cut that would keep only the first half of a surrogate pair drops that half too. With 31
    // units allowed and unit 31 a high surrogate, 30 units are kept.
    if (keep > 0 && IsHighSurrogate(w[keep - 1])) --keep;
    w.resize(keep);
    return Utf16ToUtf8(w);
}

struct KnownName {
    std::string_view mnemo;
    std::string_view name;
};

constexpr KnownName kKnownNames[] = {
    {kAttProbeSerial, "Серийный номер зонда"},
    {kAttProbeSensorSerial, "Серийный номер датчиков зонда"},
    {kAttProbeMfd, "Дата изготовления зонда"},
    {kAttProbeType, "Тип используемого зонда"},
};

}  // namespace

std::string NormalizeAttMnemonic(std::string_view mnemo) {
    std::string s = CutUnits(mnemo, kAttMnemonicUnits);
    // Cutting comes before upper-casing. Only the bytes a to z change, so the UTF-8 bytes of other
    // letters stay as they are.
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

void TMeteoDataRecordsAttribute::Init() {
    AttName.clear();
    AttMnemonic.clear();
    Data.clear();
    DataType = udtBinary;
}

void TMeteoDataRecordsAttribute::Free() {
    Data.clear();
    Data.shrink_to_fit();
    DataType = udtBinary;
}

int32_t TMeteoDataRecordsAttributes::AddElement(std::string_view mnemo) {
    // The list grows in steps of ten attributes.
    if (Items.size() == Items.capacity()) Items.reserve(Items.capacity() + 10);
    TMeteoDataRecordsAttribute a;
    a.Init();
    a.AttMnemonic = NormalizeAttMnemonic(mnemo);
    for (const KnownName& k : kKnownNames)
        if (NormalizeAttMnemonic(k.mnemo) == a.AttMnemonic) a.AttName = CutUnits(k.name, kAttNameUnits);
    Items.push_back(std::move(a));
    return Count() - 1;
}

int32_t TMeteoDataRecordsAttributes::Find(std::string_view mnemo) const {
    const std::string key = NormalizeAttMnemonic(mnemo);
    for (size_t i = 0; i < Items.size(); ++i)
        if (NormalizeAttMnemonic(Items[i].AttMnemonic) == key) return static_cast<int32_t>(i);
    return -1;
}

void TMeteoDataRecordsAttributes::DeleteAt(int32_t index) {
    if (index < 0 || index >= Count()) return;
    const auto i = static_cast<size_t>(index);
    if (i != Items.size() - 1) Items[i] = std::move(Items.back());
    Items.pop_back();
}

void TMeteoDataRecordsAttributes::Clear() {
    Items.clear();
    Items.shrink_to_fit();
}

}  // namespace qm
