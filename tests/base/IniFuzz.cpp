// Fuzz target: INI parsing must never fail, and its text output must parse back to the same file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "meteocore/base/Cp1251.h"
#include "meteocore/base/IniFile.h"

namespace {

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "INI round trip broken: %s\n", what);
        std::abort();
    }
}

// Same sections, keys and values in the same order.
void CheckSame(const qm::IniFile& a, const qm::IniFile& b) {
    Check(a.ReadSections() == b.ReadSections(), "sections");
    for (const std::string& s : a.ReadSections()) {
        Check(a.ReadSection(s) == b.ReadSection(s), "keys");
        for (const std::string& k : a.ReadSection(s)) {
            Check(b.ValueExists(s, k), "key lookup");
            Check(a.ReadString(s, k, "") == b.ReadString(s, k, ""), "values");
            // Typed reads must tolerate any value.
            (void)a.ReadInteger(s, k, 0);
            (void)a.ReadFloat(s, k, 0);
            (void)a.ReadBool(s, k, false);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input = size ? std::string_view(reinterpret_cast<const char*>(data), size) : "";
    const qm::IniFile parsed = qm::IniFile::Parse(input);
    const std::string text = parsed.ToText();
    const qm::IniFile reparsed = qm::IniFile::Parse(text);
    CheckSame(parsed, reparsed);
    Check(reparsed.ToText() == text, "text not stable");

    // The same bytes read as a Windows-1251 file and saved again; 0x98 has no character to save.
    if (input.find('\x98') == std::string_view::npos) {
        const qm::IniFile ansi = qm::IniFile::Parse(qm::Cp1251ToUtf8(input));
        CheckSame(ansi, qm::IniFile::Parse(qm::Cp1251ToUtf8(qm::Utf8ToCp1251(ansi.ToText()))));
    }
    return 0;
}
