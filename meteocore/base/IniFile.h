// INI files of sections and key=value lines (counters, layouts, sources), saved atomically.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// Sections and keys compare case-insensitively (ASCII), as the classic INI API does; order is kept.
// Text is UTF-8 in memory; the file encoding is chosen at construction (Windows-1251 by default,
// as the 8-bit files of the workstation are).
class IniFile {
  public:
    enum class Encoding { Cp1251, Utf8 };

    IniFile() = default;
    // Loads the file when it exists; a missing file gives an empty INI. Throws FileError when the
    // file exists but cannot be read.
    explicit IniFile(std::filesystem::path path, Encoding encoding = Encoding::Cp1251);

    // Parses text already decoded to UTF-8; never throws, odd lines are skipped.
    static IniFile Parse(std::string_view utf8Text);
    std::string ToText() const;

    std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;
    int64_t ReadInteger(std::string_view section, std::string_view key, int64_t def) const;
    double ReadFloat(std::string_view section, std::string_view key, double def) const;
    bool ReadBool(std::string_view section, std::string_view key, bool def) const;

    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, int64_t value);
    void WriteFloat(std::string_view section, std::string_view key, double value);
    void WriteBool(std::string_view section, std::string_view key, bool value);

    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view key) const;
    std::vector<std::string> ReadSections() const;
    std::vector<std::string> ReadSection(std::string_view section) const;  // the keys
    void EraseSection(std::string_view section);
    void DeleteKey(std::string_view section, std::string_view key);

    // Writes the file atomically in its encoding; throws FileError.
    void UpdateFile() const;
    const std::filesystem::path& FileName() const { return path_; }

  private:
    struct Entry {
        std::string key, value;
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
    };
    Section* find(std::string_view section);
    const Section* find(std::string_view section) const;

    std::filesystem::path path_;
    Encoding encoding_ = Encoding::Cp1251;
    std::vector<Section> sections_;
};

}  // namespace qm
