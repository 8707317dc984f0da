// Tests of the settings XML export: structure, masking of secrets, the raw entries, subtrees, file
// naming and failures; checked with xmllint and by parsing the file back.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "DescriptorTestSupport.h"
#include "meteocore/config/SettingsXmlExport.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::DescriptorTest;

// Uses the DescriptorTest fixture to build option descriptors and fill their options. The export
// is written with ExportSettingsToFile or built with BuildSettingsXml, then parsed back with
// pugixml. Checks look through the dor-list of descriptor elements and the opt-list of raw option
// entries, so they pin both the structure and the masking of secrets. When xmllint can be run, the
// written file must also pass it; otherwise that check is skipped.
bool XmllintAccepts(const fs::path& file) {
    const std::string cmd = "xmllint --noout '" + file.string() + "' 2>/dev/null";
    return std::system(cmd.c_str()) == 0;
}

// The shell's 'command -v' tells whether xmllint can be run at all.
bool HaveXmllint() {
    return std::system("command -v xmllint >/dev/null 2>&1") == 0;
}

std::string FileText(const fs::path& file) {
    const std::vector<uint8_t> bytes = test::ReadBytes(file);
    return std::string(bytes.begin(), bytes.end());
}

// The dor-element of an option name, or an empty node.
pugi::xml_node Element(const pugi::xml_document& doc, const std::string& id) {
    // Returns the first element whose id text matches, or a default node that tests as false when
    // none does.
    for (pugi::xml_node el : doc.child("root").child("dor-list").children("dor-element"))
        if (id == el.child_value("id")) return el;
    return {};
}

pugi::xml_node RawEntry(const pugi::xml_document& doc, const std::string& name) {
    // Raw entries are matched by their name attribute; a default node means the entry is absent.
    return doc.child("root").child("opt-list").find_child_by_attribute("opt-element", "name", name.c_str());
}

class SettingsExport : public DescriptorTest {
  protected:
    // Writes the whole export and parses it back; fails the test when either step fails.
    pugi::xml_document exportAll(const fs::path& file) {
        std::string error;
        // The export gets the name as given, but parsing uses SettingsExportFileName, since the
        // export adds ".xml" to a name with no extension.
        EXPECT_TRUE(ExportSettingsToFile(opt(), file, error)) << error;
        EXPECT_TRUE(error.empty());
        pugi::xml_document doc;
        const pugi::xml_parse_result parsed = doc.load_file(SettingsExportFileName(file).c_str());
        EXPECT_TRUE(parsed) << parsed.description();
        return doc;
    }
};

TEST_F(SettingsExport, EveryDescriptorIsWrittenWithItsValueAndPasswordsMasked) {
    std::atomic<int32_t> mode{1};
    // Caption, group and path arguments carry a number and '|' before the text; the export writes
    // only the text part.
    auto sel = make(dotIntS, "x.mode", mode, "0|Режим работы", "1|Приемник", "Аппаратура/Приемник");
    sel->AddIntSelector(1, "Ручной");
    auto path = make(dotStr, "x.path", {}, "1|Папка архива", "", "Система/Архив");
    auto pwd = make(dotStr, "x.pwd", {}, "2|Пароль", "0|Почта", "Система/Почта");
    pwd->SetPwdChar(u'●');
    auto shown = make(dotStr, "x.shown", {}, "3|Вычисляемое", "", "Система");
    // The value callback overrides the stored text, so x.shown exports "computed" and carries its
    // stored text in raw-str.
    shown->SetOnGetValue([](TDorEdit, TDynOptionRecord&) { return std::string("computed"); });
    auto flo = make(dotFloat, "x.flo", {}, "4|Коэффициент", "", "Система");
    flo->SetFloatDigitsAfterPoint(3);
    auto flag = make(dotBoolean, "x.flag", {}, "5|Флаг", "", "Система");
    auto grid = make(dotTable, "x.grid", {}, "6|Таблица", "", "Система");
    // With SetTableSizes(2, 3), the export writes rows="2" and columns="3"; the callback supplies
    // each cell's text by column and row.
    grid->SetTableSizes(2, 3).SetTableGetDataProc([](TDynOptionRecord&, int32_t col, int32_t row) {
        return "c" + std::to_string(col) + "r" + std::to_string(row);
    });
    auto btn = make(dotButton, "x.btn", {}, "7|Проверить", "", "Система");
    auto skipped = make(dotStr, "x.skipped", {}, "8|Скрытое", "", "Система");
    // With XML export turned off, x.skipped is left out, which brings nine descriptors down to
    // eight elements.
    skipped->SetXmlExportable(false);

    const std::string archive = (root() / "archive").string();
    opt().setstr("x.path", archive);
    opt().setstr("x.pwd", "hunter2-секрет");
    opt().setstr("x.shown", "stored text");
    opt().setflo("x.flo", 2.5);
    opt().setBoolean("x.flag", true);

    const fs::path file = dir_.path() / "settings";
    const pugi::xml_document doc = exportAll(file);
    const fs::path written = dir_.path() / "settings.xml";
    ASSERT_TRUE(fs::exists(written));
    if (HaveXmllint()) {
        EXPECT_TRUE(XmllintAccepts(written));
    }

    EXPECT_STREQ(doc.child("root").child_value("export-version"), "1.0");
    EXPECT_EQ(doc.child("root").child("dor-list").select_nodes("dor-element").size(), 8u);
    EXPECT_FALSE(Element(doc, "x.skipped"));

    const pugi::xml_node modeEl = Element(doc, "x.mode");
    ASSERT_TRUE(modeEl);
    EXPECT_STREQ(modeEl.attribute("dor-caption").value(), "Режим работы");
    EXPECT_STREQ(modeEl.attribute("dor-grp").value(), "Приемник");
    EXPECT_STREQ(modeEl.attribute("dor-path").value(), "Аппаратура/Приемник");
    EXPECT_STREQ(modeEl.child("data").attribute("dor-dtype").value(), "ints");
    EXPECT_STREQ(modeEl.child_value("data"), "1");  // the value, not its selector text

    struct Case {
        const char* id;
        const char* dtype;
        const char* text;
    };
    // Worked values: the archive path is written with the root token, and the password as one mask
    // character per character. The float has three digits after the comma, a true flag is "-1",
    // and a button has empty data.
    for (const Case& c : {Case{"x.path", "str", "%QMETROOT%\\archive"},
                          {"x.pwd", "str", "●●●●●●●●●●●●●●"},
                          {"x.shown", "str", "computed"},
                          {"x.flo", "float", "2,500"},
                          {"x.flag", "bool", "-1"},
                          {"x.btn", "btn", ""}}) {
        SCOPED_TRACE(c.id);
        const pugi::xml_node data = Element(doc, c.id).child("data");
        ASSERT_TRUE(data);
        EXPECT_STREQ(data.attribute("dor-dtype").value(), c.dtype);
        EXPECT_STREQ(data.child_value(), c.text);
    }
    // The raw stored text accompanies a value that differs from it, but never for a password.
    EXPECT_STREQ(Element(doc, "x.shown").child("data").attribute("raw-str").value(), "stored text");
    // x.path's exported text is its stored, tokenised form, so it has no raw-str.
    EXPECT_FALSE(Element(doc, "x.path").child("data").attribute("raw-str"));
    EXPECT_FALSE(Element(doc, "x.pwd").child("data").attribute("raw-str"));
    const std::string text = FileText(written);
    // The raw file text is searched, so the secret is absent from every attribute and element in
    // both plain and protected form.
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    EXPECT_EQ(text.find("QMPROT"), std::string::npos);  // nor its protected form

    const pugi::xml_node table = Element(doc, "x.grid").child("data");
    EXPECT_STREQ(table.attribute("rows").value(), "2");
    EXPECT_STREQ(table.attribute("columns").value(), "3");
    std::vector<std::string> cells;
    for (pugi::xml_node cell : table.children("cell"))
        cells.push_back(std::string(cell.attribute("col").value()) + "," + cell.attribute("row").value() +
                        "=" + cell.child_value());
    // Cells are written column by column, with the rows inside each column.
    EXPECT_EQ(cells, (std::vector<std::string>{"0,0=c0r0", "0,1=c0r1", "1,0=c1r0", "1,1=c1r1", "2,0=c2r0",
                                               "2,1=c2r1"}));
}

TEST_F(SettingsExport, ConnectionEntriesAreWrittenRawWithSecretsMasked) {
    opt().setint("$rc.port", 5000);
    opt().setstr("$rc.addr", "10.0.0.7");
    opt().setstr("$rc.uid", "station-7-token");
    opt().RegisterSecretKey("$rc.uid");
    const pugi::xml_document doc = exportAll(dir_.path() / "rc.xml");

    std::vector<std::string> names;
    for (pugi::xml_node el : doc.child("root").child("opt-list").children("opt-element"))
        names.push_back(el.attribute("name").value());
    // The connection entries come in a fixed order with $rc.uid first, and they include $rc.aff
    // and $rc.uname, which were never set.
    EXPECT_EQ(names, (std::vector<std::string>{"$rc.uid", "$rc.port", "$rc.addr", "$rc.aff", "$rc.uname"}));

    struct Case {
        const char* name;
        const char* dtype;
        const char* dlen;
        const char* text;
    };
    for (const Case& c : {Case{"$rc.port", "3", "8", "5000"},
                          {"$rc.addr", "1", "16", "10.0.0.7"},
                          {"$rc.uid", "1", "30", "******"},
                          {"$rc.aff", "0", "0", "NULL DATA"}}) {
        SCOPED_TRACE(c.name);
        const pugi::xml_node el = RawEntry(doc, c.name);
        EXPECT_STREQ(el.attribute("dtype").value(), c.dtype);
        EXPECT_STREQ(el.attribute("dlen").value(), c.dlen);
        EXPECT_STREQ(el.child_value(), c.text);
    }
    EXPECT_EQ(FileText(dir_.path() / "rc.xml").find("station-7"), std::string::npos);
    // Without the mail sender's host option there are no mail queue entries.
    opt().setstr("smtp.queue.1", "x");
    EXPECT_FALSE(RawEntry(exportAll(dir_.path() / "rc2.xml"), "smtp.queue.1"));
}

// With a descriptor for the mail host option, each key beginning "smtp.queue" is exported raw,
// including "smtp.queueFlag", while "smtp.other" is left out.
TEST_F(SettingsExport, MailQueueEntriesComeWithTheMailHostOption) {
    auto host = make(dotStr, std::string(kMailSenderHostOption), {}, "0|Сервер", "", "Почта");
    opt().setstr(kMailSenderHostOption, "mail.example.org");
    opt().setstr("smtp.queue.1", "report.txt");
    const uint8_t bin[] = {0x01, 0xAB, 0x00};
    opt().setbinary("smtp.queue.2", bin, 3);
    opt().setBoolean("smtp.queueFlag", false);
    opt().setflo("smtp.queue.f", -1.25);
    opt().setstr("smtp.queue.pass", "p4ss");
    opt().RegisterSecretKey("smtp.queue.pass");
    opt().setstr("smtp.other", "not a queue entry");

    const pugi::xml_document doc = exportAll(dir_.path() / "mail.xml");
    struct Case {
        const char* name;
        const char* text;
    };
    // Binary is written as hex bytes each followed by a space, a false flag as "0", the float with
    // a decimal comma, and the registered secret masked.
    for (const Case& c : {Case{"smtp.queue.1", "report.txt"},
                          {"smtp.queue.2", "01 AB 00 "},
                          {"smtp.queueFlag", "0"},
                          {"smtp.queue.f", "-1,25"},
                          {"smtp.queue.pass", "******"}}) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(RawEntry(doc, c.name).child_value(), c.text);
    }
    EXPECT_FALSE(RawEntry(doc, "smtp.other"));
}

TEST_F(SettingsExport, ASubtreeExportsItsDescriptorsAndThoseOnNoNode) {
    auto a = make(dotIntS, "sub.a", {}, "0|a", "", "Система/Полет");
    auto b = make(dotIntS, "sub.b", {}, "0|b", "", "Система");
    auto c = make(dotIntS, "sub.c", {}, "0|c", "", "Аппаратура");
    auto host = make(dotStr, std::string(kMailSenderHostOption), {}, "0|Сервер", "", "Почта");
    opt().setstr("smtp.queue.1", "x");
    // The tree is built before sub.late exists, so sub.late appears in no node of it.
    TSettingsTree tree(opt());
    auto late = make(dotIntS, "sub.late", {}, "0|late", "", "Аппаратура");  // not in the tree yet

    const TDorTreeNode* system = nullptr;
    for (const auto& child : tree.Root().Children)
        if (child->Text == "Система") system = child.get();
    ASSERT_NE(system, nullptr);
    // The "Система" subtree includes sub.a from its child path, sub.b, and sub.late. It leaves out
    // sub.c and the mail host, which sit under other nodes.
    const std::string xml = BuildSettingsXml(opt(), system);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(xml.c_str()));
    EXPECT_TRUE(Element(doc, "sub.a"));
    EXPECT_TRUE(Element(doc, "sub.b"));
    EXPECT_FALSE(Element(doc, "sub.c"));
    EXPECT_TRUE(Element(doc, "sub.late"));
    EXPECT_FALSE(Element(doc, std::string(kMailSenderHostOption)));
    // Raw entries belong to a whole export only.
    EXPECT_TRUE(doc.child("root").child("opt-list"));
    EXPECT_FALSE(doc.child("root").child("opt-list").first_child());
}

TEST_F(SettingsExport, ValuesXmlCannotCarryAreLeftOut) {
    auto d = make(dotStr, "bad.chars", {}, "0|Caption\x01", "", "Система");
    // The control characters 0x01 and 0x1F cannot appear in XML and are dropped from both the
    // value and the caption; tab, line ends and markup characters are kept.
    opt().setstr("bad.chars", std::string("a\x01") + "b\x1F<c>&\"d\"\r\n\tend");
    const fs::path file = dir_.path() / "odd.xml";
    const pugi::xml_document doc = exportAll(file);
    if (HaveXmllint()) {
        EXPECT_TRUE(XmllintAccepts(file));
    }
    // Markup characters survive escaped; an XML reader sees the CR LF line end as LF.
    EXPECT_STREQ(Element(doc, "bad.chars").child_value("data"), "ab<c>&\"d\"\n\tend");
    EXPECT_STREQ(Element(doc, "bad.chars").attribute("dor-caption").value(), "Caption");
}

TEST_F(SettingsExport, FileNamesGetXmlOnlyWhenTheyHaveNoExtension) {
    // ".xml" is added only when the file name itself has no extension; a dot in a folder name does
    // not count.
    EXPECT_EQ(SettingsExportFileName("/a/b/settings"), fs::path("/a/b/settings.xml"));
    EXPECT_EQ(SettingsExportFileName("/a/b/settings.txt"), fs::path("/a/b/settings.txt"));
    EXPECT_EQ(SettingsExportFileName("/a/b.d/settings"), fs::path("/a/b.d/settings.xml"));
}

TEST_F(SettingsExport, OperatorIsToldOfSuccessAndFailure) {
    auto d = make(dotIntS, "msg.a");
    // XMLExchange_Export reports through the prompt and keeps the ".txt" name as given.
    ASSERT_TRUE(opt().XMLExchange_Export(nullptr, dir_.path() / "ok.txt"));
    EXPECT_TRUE(fs::exists(dir_.path() / "ok.txt"));
    ASSERT_EQ(prompt_.messages.size(), 1u);
    EXPECT_EQ(prompt_.messages[0], "Saved.");

    // The folder is missing: nothing is written and the reason is shown.
    const fs::path missing = dir_.path() / "no" / "such" / "folder" / "out";
    EXPECT_FALSE(opt().XMLExchange_Export(nullptr, missing));
    ASSERT_EQ(prompt_.messages.size(), 2u);
    EXPECT_TRUE(prompt_.messages[1].starts_with("Error while saving file: ")) << prompt_.messages[1];
    EXPECT_GT(prompt_.messages[1].size(), std::string("Error while saving file: ").size());
    // A failed export creates none of the missing folders.
    EXPECT_FALSE(fs::exists(missing.parent_path()));

    // The command-line export reports the same reason and shows nothing.
    std::string error;
    // ExportSettingsToFile returns the reason in error instead of prompting, and an empty path
    // also fails.
    EXPECT_FALSE(ExportSettingsToFile(opt(), missing, error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(ExportSettingsToFile(opt(), "", error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(prompt_.messages.size(), 2u);
}

TEST_F(SettingsExport, AFreshStoreExportsOneElementPerDescriptor) {
    std::vector<std::unique_ptr<TDynOptionRecord>> declared;
    // 25 descriptors cycle through TDynOptType values 0 to 7 and two paths, none with a stored
    // value, and each must give exactly one element.
    for (int i = 0; i < 25; ++i)
        declared.push_back(make(static_cast<TDynOptType>(i % 8), "fresh." + std::to_string(i), {},
                                "0|Опция " + std::to_string(i), "", i % 2 ? "Система/Полет" : "Аппаратура"));
    const fs::path file = dir_.path() / "fresh";
    const pugi::xml_document doc = exportAll(file);
    if (HaveXmllint()) {
        EXPECT_TRUE(XmllintAccepts(dir_.path() / "fresh.xml"));
    }
    EXPECT_EQ(doc.child("root").child("dor-list").select_nodes("dor-element").size(), declared.size());
}

}  // namespace
}  // namespace qm
