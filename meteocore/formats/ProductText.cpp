// Helpers every 8-bit text product shares.
#include "meteocore/formats/ProductText.h"

#include <algorithm>
#include <exception>
#include <filesystem>

#include "meteocore/base/AtomicFile.h"
#include "meteocore/base/Cp1251.h"
#include "meteocore/formats/FormatController.h"
#include "meteocore/runtime/Log.h"

namespace qm {

// Reserves room for each line's UTF-8 bytes plus two for CR LF, so output with no non-ASCII text
// needs no regrowth.
std::vector<uint8_t> ProductLinesToBytes(const std::vector<std::string>& lines) {
    size_t size = 0;
    for (const std::string& l : lines) size += l.size() + 2;
    std::vector<uint8_t> out;
    out.reserve(size);
    for (const std::string& l : lines) {
        // Most lines of the sample tables are ASCII, the same in both encodings.
        if (std::all_of(l.begin(), l.end(),
                        [](char c) { return (static_cast<unsigned char>(c) & 0x80) == 0; })) {
            // A line with no high-bit byte is copied as is, skipping the conversion.
            out.insert(out.end(), l.begin(), l.end());
        } else {
            const std::string cp = Utf8ToCp1251(l);
            out.insert(out.end(), cp.begin(), cp.end());
        }
        out.push_back('\r');
        out.push_back('\n');
    }
    return out;
}

void AppendCp1251(std::vector<uint8_t>& stream, std::string_view utf8) {
    const std::string bytes = Utf8ToCp1251(utf8);
    stream.insert(stream.end(), bytes.begin(), bytes.end());
}

void AppendCp1251Line(std::vector<uint8_t>& stream, std::string_view utf8) {
    AppendCp1251(stream, utf8);
    stream.push_back('\r');
    stream.push_back('\n');
}

// Splits only at a CR directly followed by LF, so a lone CR or LF stays inside its line; for
// example, "A\r\nB" gives "A" and "B", while "A\r\n" gives just "A".
std::vector<std::string> Cp1251StreamLines(std::span<const uint8_t> stream) {
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < stream.size(); ++i) {
        const char ch = static_cast<char>(stream[i]);
        // The i + 1 bound keeps a CR as the last byte from reading past the end; such a CR stays
        // in the line.
        if (ch == '\r' && i + 1 < stream.size() && stream[i + 1] == '\n') {
            lines.push_back(Cp1251ToUtf8(line));
            line.clear();
            // Skips the LF of the pair just consumed.
            ++i;
        } else {
            line += ch;
        }
    }
    if (!line.empty()) lines.push_back(Cp1251ToUtf8(line));
    return lines;
}

bool WriteProductFile(std::string_view what, const std::string& FileName, std::span<const uint8_t> bytes) {
    try {
        WriteFileAtomic(std::filesystem::path(FileName), bytes);
        return true;
    } catch (const std::exception& e) {
        // Only std::exception is caught and logged; anything else thrown propagates to the caller.
        WorkLog(std::string(what) + " export to " + FileName + " failed: " + e.what());
        return false;
    }
}

TFormatRegisterRecord TextProductRecord(const TFormatController& controller, std::string_view id,
                                        TTextProductMaker make) {
    // Keeps a pointer to the controller, so the controller must outlive every procedure of the
    // returned record.
    const TFormatController* c = &controller;
    TFormatRegisterRecord rec = FormatTableRecord(id);
    const std::string name(id);
    rec.Proc_ExportToStream = [c, make](TMeteoDataRecords* MDR, std::vector<uint8_t>& Stream,
                                        TMakeTelegrammParams&) { return make(MDR, Stream, c->Options()); };
    rec.Proc_ExportToStrings = [c, make](TMeteoDataRecords* MDR, std::vector<std::string>& Strings,
                                         TMakeTelegrammParams&) {
        std::vector<uint8_t> bytes;
        if (!make(MDR, bytes, c->Options())) return false;
        // The strings form is the stream form's bytes, converted back to UTF-8 and split at CR LF.
        Strings = Cp1251StreamLines(bytes);
        return true;
    };
    rec.Proc_ExportToFile = [c, make, name](TMeteoDataRecords* MDR, const std::string& FileName,
                                            TMakeTelegrammParams&) {
        std::vector<uint8_t> bytes;
        // A maker failure returns before any write, leaving an existing file as it was.
        if (!make(MDR, bytes, c->Options())) {
            WorkLog("\"" + name + "\" export to " + FileName + ": the sounding gives no message");
            return false;
        }
        return WriteProductFile(name, FileName, bytes);
    };
    return rec;
}

}  // namespace qm
