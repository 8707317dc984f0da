// INI files: parsing, lookup, editing and atomic saving in Windows-1251 or UTF-8.
#include "meteocore/base/IniFile.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "meteocore/base/AtomicFile.h"
#include "meteocore/base/Cp1251.h"
#include "meteocore/base/Numbers.h"

namespace qm {

namespace {

// INI files of the workstation are small; anything larger is not one of them.
constexpr size_t kMaxIniBytes = 64u << 20;
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// '\n' is left out because Parse splits lines at it before trimming; '\r' is included so the CR of
// a CRLF line end trims away with the other blanks.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// ASCII only: bytes of multi-byte UTF-8 sequences pass through unchanged, so Cyrillic section and
// key names compare case-sensitively.
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Lengths must match before the byte-by-byte comparison, so "Main" matches "MAIN" but never "Main
// " or a name differing only in Cyrillic case.
bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

// A line break inside a value would split it into two lines of the file.
std::string OneLine(std::string_view value) {
    std::string out(value);
    // Each CR and each LF becomes its own space, so "a\r\nb" is stored as "a  b" with two spaces.
    std::replace_if(
        out.begin(), out.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return out;
}

bool ParseHex(std::string_view s, int64_t& out) {
    // Sixteen hex digits fill 64 bits; a longer string would shift the leading digits out, so it
    // is refused along with an empty one.
    if (s.empty() || s.size() > 16) return false;
    uint64_t v = 0;
    for (const char c : s) {
        unsigned d = 0;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
        // Each digit shifts the value one nibble left, e.g. "1F" gives 1, then 0x10 | 15 = 31.
        v = (v << 4) | d;
    }
    // Values with the top bit set wrap to negative, so "FFFFFFFFFFFFFFFF" yields -1.
    out = static_cast<int64_t>(v);
    return true;
}

}  // namespace

IniFile::IniFile(std::filesystem::path path, Encoding encoding)
    : path_(std::move(path)), encoding_(encoding) {
    std::error_code ec;
    // Existence is checked first so a missing file yields an empty INI rather than a read error; a
    // failing check itself throws.
    const bool exists = std::filesystem::exists(path_, ec);
    if (ec) throw FileError(path_, ec.message());
    if (!exists) return;
    const std::vector<uint8_t> bytes = ReadFileBytes(path_, kMaxIniBytes);
    const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Only the parsed sections are taken from the temporary, so path_ and encoding_ remain the
    // ones given; a Cp1251 file is decoded to UTF-8 first, a UTF-8 file is parsed as-is.
    sections_ = Parse(encoding_ == Encoding::Cp1251 ? Cp1251ToUtf8(raw) : std::string(raw)).sections_;
}

IniFile IniFile::Parse(std::string_view text) {
    IniFile ini;
    if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
    Section* current = nullptr;
    while (!text.empty()) {
        const size_t eol = text.find('\n');
        // Trimming takes the '\r' of a CRLF line end with the other blanks.
        const std::string_view line = Trim(text.substr(0, eol));
        // With no '\n' left, the rest of the text is the last line and is consumed entirely, so
        // the loop ends.
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        // Comment markers count only at the start of a trimmed line; a ';' after "=" stays part of
        // the value.
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
            // "[ Main ]" names the section "Main"; "[]" gives a section with an empty name.
            const std::string_view name = Trim(line.substr(1, line.size() - 2));
            // A repeated section continues the first one of that name.
            current = ini.find(name);
            if (!current) current = &ini.sections_.emplace_back(Section{std::string(name), {}});
            continue;
        }
        // Only the first '=' splits, so "a=b=c" has key "a" and value "b=c".
        const size_t eq = line.find('=');
        // Lines before the first section, without "=" or without a key are not entries.
        if (!current || eq == std::string_view::npos) continue;
        const std::string_view key = Trim(line.substr(0, eq));
        if (key.empty()) continue;
        const bool known = std::any_of(current->entries.begin(), current->entries.end(),
                                       [&](const Entry& e) { return SameName(e.key, key); });
        // The first of repeated keys is the one a reader sees.
        if (!known)
            current->entries.push_back(Entry{std::string(key), std::string(Trim(line.substr(eq + 1)))});
    }
    return ini;
}

std::string IniFile::ToText() const {
    // Output uses CRLF line ends with a blank line between sections; comments and skipped lines
    // from the source are not kept, and an empty section is still written as its header.
    std::string out;
    for (const Section& s : sections_) {
        if (!out.empty()) out += "\r\n";
        out += "[" + s.name + "]\r\n";
        for (const Entry& e : s.entries) out += e.key + "=" + e.value + "\r\n";
    }
    return out;
}

IniFile::Section* IniFile::find(std::string_view section) {
    // Returns the first section matching case-insensitively; the pointer is valid only until
    // sections_ is next changed.
    for (Section& s : sections_)
        if (SameName(s.name, section)) return &s;
    return nullptr;
}

const IniFile::Section* IniFile::find(std::string_view section) const {
    for (const Section& s : sections_)
        if (SameName(s.name, section)) return &s;
    return nullptr;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
    if (const Section* s = find(section))
        for (const Entry& e : s->entries)
            if (SameName(e.key, key)) return e.value;
    return std::string(def);
}

int64_t IniFile::ReadInteger(std::string_view section, std::string_view key, int64_t def) const {
    // A missing key reads as "", which every parse below rejects, so the default is returned.
    const std::string text = ReadString(section, key, "");
    const std::string_view t = Trim(text);
    int64_t v = 0;
    // Decimal is tried first; "$1F" gives 31, "0x10" gives 16, and "$-1" fails ParseHex and falls
    // to the default.
    if (TryParseInt64(t, v)) return v;
    // Hexadecimal as the classic integer reader takes it: "$1F" or "0x1F".
    if (t.starts_with('$') && ParseHex(t.substr(1), v)) return v;
    if ((t.starts_with("0x") || t.starts_with("0X")) && ParseHex(t.substr(2), v)) return v;
    return def;
}

double IniFile::ReadFloat(std::string_view section, std::string_view key, double def) const {
    double v = 0;
    // TryParseDouble accepts either '.' or ',' as the separator, so values written with the
    // operator's separator still read.
    return TryParseDouble(ReadString(section, key, ""), v) ? v : def;
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
    const std::string text = ReadString(section, key, "");
    const std::string_view t = Trim(text);
    int64_t n = 0;
    // Any integer counts: "2" and "-1" are true, "0" false; the words below match in any ASCII
    // case, and anything else, including an empty value, gives the default.
    if (TryParseInt64(t, n)) return n != 0;
    for (const std::string_view yes : {"true", "yes", "on"})
        if (SameName(t, yes)) return true;
    for (const std::string_view no : {"false", "no", "off"})
        if (SameName(t, no)) return false;
    return def;
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    // Section and key are trimmed and made single-line so they match what Parse would read back;
    // the value is not trimmed here, but Parse trims it, so " x " reads back as "x" after a save
    // and reload.
    const std::string name = OneLine(Trim(section));
    const std::string k = OneLine(Trim(key));
    Section* s = find(name);
    // New sections go to the end of the file and new keys to the end of their section.
    if (!s) s = &sections_.emplace_back(Section{name, {}});
    for (Entry& e : s->entries) {
        // An existing key keeps its stored spelling; only its value is replaced.
        if (SameName(e.key, k)) {
            e.value = OneLine(value);
            return;
        }
    }
    s->entries.push_back(Entry{k, OneLine(value)});
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, int64_t value) {
    WriteString(section, key, std::to_string(value));
}

void IniFile::WriteFloat(std::string_view section, std::string_view key, double value) {
    // A point, whatever the operator's separator: files must read the same everywhere.
    WriteString(section, key, FloatToText(value, '.'));
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    // Written as "1"/"0" so ReadBool takes them through its integer path.
    WriteString(section, key, value ? "1" : "0");
}

bool IniFile::SectionExists(std::string_view section) const {
    return find(section) != nullptr;
}

bool IniFile::ValueExists(std::string_view section, std::string_view key) const {
    const Section* s = find(section);
    return s && std::any_of(s->entries.begin(), s->entries.end(),
                            [&](const Entry& e) { return SameName(e.key, key); });
}

std::vector<std::string> IniFile::ReadSections() const {
    std::vector<std::string> out;
    out.reserve(sections_.size());
    for (const Section& s : sections_) out.push_back(s.name);
    return out;
}

std::vector<std::string> IniFile::ReadSection(std::string_view section) const {
    std::vector<std::string> out;
    if (const Section* s = find(section))
        for (const Entry& e : s->entries) out.push_back(e.key);
    return out;
}

void IniFile::EraseSection(std::string_view section) {
    // Removes every section with a matching name, not just the first.
    std::erase_if(sections_, [&](const Section& s) { return SameName(s.name, section); });
}

void IniFile::DeleteKey(std::string_view section, std::string_view key) {
    // Removes every matching entry; a missing section is a no-op, and a section left empty stays.
    if (Section* s = find(section))
        std::erase_if(s->entries, [&](const Entry& e) { return SameName(e.key, key); });
}

void IniFile::UpdateFile() const {
    // An IniFile built by the default constructor or by Parse has no path and cannot be saved.
    if (path_.empty()) throw FileError(path_, "the INI file has no file name");
    const std::string text = ToText();
    if (encoding_ == Encoding::Cp1251)
        WriteFileAtomic(path_, std::string_view(Utf8ToCp1251(text)));
    else
        WriteFileAtomic(path_, std::string_view(text));
}

}  // namespace qm
