// Tests of INI parsing, lookup, editing, text output and files in both encodings.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "meteocore/base/AtomicFile.h"
#include "meteocore/base/IniFile.h"
#include "tests/support/TempDir.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

using test::ReadText;

// kSample mixes CRLF and LF line ends, a key before any section, ';' and '#' comments, a line with
// no '=', a line with an empty key, padding around names and values, an '=' inside a value, and a
// key and a section header repeated in other case, so that one parse exercises each rule the tests
// below check.
constexpr std::string_view kSample =
    "orphan=before any section\r\n"
    "; a comment\r\n"
    "[Station]\r\n"
    "  Name  =  Долгопрудный  \r\n"
    "Index=27713\n"
    "# another comment\n"
    "not an entry\n"
    "=no key\n"
    "Formula = a=b+c\r\n"
    "Empty=\r\n"
    "index=99999\r\n"
    "\r\n"
    "[ Radar ]\n"
    "Enabled=1\n"
    "[station]\n"
    "Height=187\n"
    "NAME=ignored\n";

TEST(IniFile, ParsesSectionsKeysAndComments) {
    const IniFile ini = IniFile::Parse(kSample);
    // Sections are listed once each, by the trimmed text of their first header: "[ Radar ]" lists
    // as "Radar", and "[station]" adds no entry of its own.
    EXPECT_EQ(ini.ReadSections(), (Strings{"Station", "Radar"}));
    // The repeated [station] continues [Station]; repeated keys keep their first value.
    EXPECT_EQ(ini.ReadSection("STATION"), (Strings{"Name", "Index", "Formula", "Empty", "Height"}));
    // Section and key lookups ignore case, and the value comes back without the spaces around it.
    EXPECT_EQ(ini.ReadString("station", "name", "?"), "Долгопрудный");
    EXPECT_EQ(ini.ReadString("Station", "INDEX", "?"), "27713");
    // Only the first '=' splits key from value, so "Formula = a=b+c" yields "a=b+c".
    EXPECT_EQ(ini.ReadString("Station", "Formula", "?"), "a=b+c");
    EXPECT_EQ(ini.ReadString("Station", "Empty", "?"), "");
    // An empty value still counts as present, unlike the line with no '=', which ValueExists does
    // not find below.
    EXPECT_TRUE(ini.ValueExists("Station", "empty"));
    EXPECT_EQ(ini.ReadString("Station", "Height", "?"), "187");
    EXPECT_EQ(ini.ReadString("radar", "enabled", "?"), "1");
    // The entry before any section is neither a key of Station nor a section of its own.
    EXPECT_EQ(ini.ReadString("Station", "orphan", "def"), "def");
    EXPECT_EQ(ini.ReadString("Missing", "Name", "def"), "def");
    EXPECT_FALSE(ini.ValueExists("Station", "not an entry"));
    EXPECT_FALSE(ini.SectionExists("orphan"));
}

TEST(IniFile, TypedReads) {
    // The values cover padding, a number beyond 32 bits, two hex prefixes, trailing junk, both
    // decimal separators and several spellings of a boolean.
    const IniFile ini = IniFile::Parse(
        "[T]\nInt= -42 \nBig=9000000000\nHex1=$1F\nHex2=0x10\nJunk=12abc\nComma=2,5\nPoint=-0.75\n"
        "BoolNum=2\nBoolZero=0\nBoolWord=TRUE\nBoolNo=off\nBoolJunk=maybe\n");
    EXPECT_EQ(ini.ReadInteger("T", "Int", 0), -42);
    // 9000000000 does not fit in 32 bits, so ReadInteger must return a wider type to pass this
    // check.
    EXPECT_EQ(ini.ReadInteger("T", "Big", 0), 9000000000);
    // Both "$" and "0x" mark hex: "$1F" is 31 and "0x10" is 16.
    EXPECT_EQ(ini.ReadInteger("T", "Hex1", 0), 31);
    EXPECT_EQ(ini.ReadInteger("T", "Hex2", 0), 16);
    // Trailing junk spoils the whole value, so the default 7 comes back rather than 12.
    EXPECT_EQ(ini.ReadInteger("T", "Junk", 7), 7);
    EXPECT_EQ(ini.ReadInteger("T", "Missing", 7), 7);
    // A comma is taken as the decimal point, so "2,5" reads as 2.5.
    EXPECT_EQ(ini.ReadFloat("T", "Comma", 0), 2.5);
    EXPECT_EQ(ini.ReadFloat("T", "Point", 0), -0.75);
    EXPECT_EQ(ini.ReadFloat("T", "Junk", 1.25), 1.25);
    // Any nonzero number reads true, "2" included.
    EXPECT_TRUE(ini.ReadBool("T", "BoolNum", false));
    EXPECT_FALSE(ini.ReadBool("T", "BoolZero", true));
    EXPECT_TRUE(ini.ReadBool("T", "BoolWord", false));
    EXPECT_FALSE(ini.ReadBool("T", "BoolNo", true));
    // For the unrecognised word "maybe" the result is true, the same as the default passed.
    EXPECT_TRUE(ini.ReadBool("T", "BoolJunk", true));
    EXPECT_FALSE(ini.ReadBool("T", "Missing", false));
}

TEST(IniFile, EditingKeepsOrderAndWritesCrlfText) {
    IniFile ini = IniFile::Parse("[Main]\r\nB=1\r\nA=2\r\n[Other]\r\nX=y\r\n");
    // Replacing in place keeps the key's first spelling "B" and its place before "A".
    ini.WriteString("main", "b", "changed");  // same key, other case: replaced in place
    ini.WriteInteger("Main", "C", -5);
    ini.WriteFloat("Main", "F", 2.5);
    ini.WriteBool("Main", "On", true);
    // Each CR and LF in a value is written as a space, so "line1\r\nline2" stays on one line as
    // "line1  line2".
    ini.WriteString("New", "Text", "line1\r\nline2");
    // Text uses CRLF throughout, with a blank line before every section but the first; new keys go
    // to the end of their section and new sections to the end of the file.
    EXPECT_EQ(ini.ToText(),
              "[Main]\r\nB=changed\r\nA=2\r\nC=-5\r\nF=2.5\r\nOn=1\r\n"
              "\r\n[Other]\r\nX=y\r\n"
              "\r\n[New]\r\nText=line1  line2\r\n");
    EXPECT_EQ(ini.ReadFloat("Main", "F", 0), 2.5);

    // Deleting matches section and key names regardless of case, as reading does.
    ini.DeleteKey("MAIN", "a");
    EXPECT_EQ(ini.ReadSection("Main"), (Strings{"B", "C", "F", "On"}));
    ini.EraseSection("other");
    EXPECT_FALSE(ini.SectionExists("Other"));
    EXPECT_EQ(ini.ReadSections(), (Strings{"Main", "New"}));
    // Erasing what is not there is harmless.
    ini.DeleteKey("Nowhere", "A");
    ini.EraseSection("Nowhere");
    EXPECT_EQ(ini.ReadSections(), (Strings{"Main", "New"}));
}

TEST(IniFile, TextRoundTrip) {
    const IniFile first = IniFile::Parse(kSample);
    // The first ToText need not match kSample byte for byte; the check is that a second parse and
    // write change nothing.
    const std::string text = first.ToText();
    const IniFile second = IniFile::Parse(text);
    EXPECT_EQ(second.ToText(), text);
    ASSERT_EQ(second.ReadSections(), first.ReadSections());
    for (const std::string& s : first.ReadSections()) {
        SCOPED_TRACE(s);
        ASSERT_EQ(second.ReadSection(s), first.ReadSection(s));
        for (const std::string& k : first.ReadSection(s))
            EXPECT_EQ(second.ReadString(s, k, "\x01"), first.ReadString(s, k, "\x02"));
    }
}

TEST(IniFile, Cp1251FileBytes) {
    const test::TempDir tmp;
    const fs::path file = tmp.path() / "layout.ini";
    {
        // Without an encoding argument the file is read and written as Windows-1251, while names
        // and values pass through the API as UTF-8.
        IniFile ini(file);  // missing file: empty INI
        EXPECT_TRUE(ini.ReadSections().empty());
        ini.WriteString("Станция", "Имя", "Ёлки №5");
        ini.UpdateFile();
    }
    // "[Станция]" "Имя=Ёлки №5" in Windows-1251.
    EXPECT_EQ(ReadText(file),
              "[\xD1\xF2\xE0\xED\xF6\xE8\xFF]\r\n"
              "\xC8\xEC\xFF=\xA8\xEB\xEA\xE8 \xB9"
              "5\r\n");
    // Reading the file back converts it to UTF-8 again, so the Cyrillic names are found.
    const IniFile back(file);
    EXPECT_EQ(back.ReadString("Станция", "Имя", "?"), "Ёлки №5");
    EXPECT_EQ(back.FileName(), file);
}

TEST(IniFile, Utf8FileWithAndWithoutBom) {
    const test::TempDir tmp;
    const fs::path file = tmp.path() / "runlist.ini";
    // WriteFileAtomic puts these bytes on disk as given, with the leading BOM and LF line ends.
    WriteFileAtomic(file, std::string_view("\xEF\xBB\xBF[Q-Meteo-Soft]\nПуск=qmeteo\n"));
    IniFile ini(file, IniFile::Encoding::Utf8);
    // The BOM is not part of the first section's name, and the name matches regardless of the case
    // of its Latin letters.
    EXPECT_EQ(ini.ReadString("q-meteo-soft", "Пуск", "?"), "qmeteo");
    ini.WriteString("Q-Meteo-Soft", "Время", "12:00");
    ini.UpdateFile();
    // The saved file has no BOM and uses CRLF line ends, with the new key after the existing one.
    EXPECT_EQ(ReadText(file), "[Q-Meteo-Soft]\r\nПуск=qmeteo\r\nВремя=12:00\r\n");
}

TEST(IniFile, FileErrors) {
    const test::TempDir tmp;
    // A folder where the file should be exists but cannot be read as one.
    EXPECT_THROW(IniFile(tmp.path()), FileError);
    // A missing folder reads as empty but cannot be saved.
    IniFile orphan(tmp.path() / "no" / "such.ini");
    // Writing succeeds in memory; only saving to the missing folder fails.
    orphan.WriteString("A", "B", "C");
    EXPECT_THROW(orphan.UpdateFile(), FileError);
    // An INI built from text with Parse cannot be saved: UpdateFile throws FileError.
    EXPECT_THROW(IniFile::Parse("[A]\nB=C\n").UpdateFile(), FileError);
}

}  // namespace
}  // namespace qm
