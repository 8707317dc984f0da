// Tests of the options store: conversions, root token, load with backup, atomic save, defaults, secrets.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ConfigTestSupport.h"
#include "meteocore/base/Numbers.h"
#include "meteocore/config/Options.h"
#include "meteocore/config/SecretBox.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::ErrorLogText;
using test::WorkLogText;

// Drives a TOptions store under a temporary station folder. Its SodiumSecretBox keeps its key file
// in a temporary home inside the same folder. Tests check the store through its getters, through
// the raw records that ForEachRecord exposes, through the captured work and error logs, and
// through the bytes written to config.dat and config.bak. Persistence is checked by saving with
// Resaveoptions and then opening a new store over the same root. Secrets are checked as plain
// values through the getters and as protected text in the stored records and the saved stream.
class OptionsStore : public ::testing::Test {
  protected:
    // Members are built in declaration order, so dir_ exists before logs_ uses it, and box_ is
    // made in the body where dir_ is also ready.
    OptionsStore() : logs_(dir_.path() / "logs") {
        // One box is shared by every store that open() returns, so a store reopened in the same
        // test has the same key and can open secrets sealed by an earlier one.
        box_ = std::make_shared<SodiumSecretBox>(dir_.path() / "home" / ".config" / "qmeteo" / "secret.key");
    }

    fs::path root() const { return dir_.path() / "station"; }
    fs::path cfg() const { return root() / "qmetsysdata" / "config.dat"; }
    fs::path bak() const { return root() / "qmetsysdata" / "config.bak"; }
    // Each call builds a fresh store, which loads whatever files are under root() at that moment;
    // the tests that check persistence rely on this.
    std::unique_ptr<TOptions> open() { return std::make_unique<TOptions>("meteo", root(), box_); }

    // The stored (not opened) bytes of a key, as the pipe and the export see them.
    static std::optional<TCOptionsRecord> stored(TOptions& o, std::string_view key) {
        std::optional<TCOptionsRecord> found;
        const std::u16string name = OptionName(key);
        // Scans every record by its UTF-16 name instead of calling FindRecord, so secrets come
        // back in their stored, protected form; if names repeated, the last match would win.
        o.ForEachRecord([&](const TCOptionsRecord& r) {
            if (r.name == name) found = r;
        });
        return found;
    }
    static std::string storedText(TOptions& o, std::string_view key) {
        // The "<absent>" marker keeps a missing key distinct from a stored empty text.
        const auto r = stored(o, key);
        return r ? Utf16LeBytesToUtf8(r->Data) : std::string("<absent>");
    }

    test::TempDir dir_;
    test::LogCapture logs_;
    std::shared_ptr<SodiumSecretBox> box_;
};

// Each getter has its own default for a missing key: empty text, zero, false, an empty rectangle,
// or the fallback argument.
TEST_F(OptionsStore, AbsentKeysReadTheirDefaults) {
    auto o = open();
    EXPECT_EQ(o->getstr("no.such"), "");
    EXPECT_EQ(o->GetString("no.such", "fallback"), "fallback");
    EXPECT_EQ(o->getint("no.such"), 0);
    EXPECT_EQ(o->Getinteger("no.such", -9), -9);
    EXPECT_EQ(o->getflo("no.such"), 0.0);
    EXPECT_EQ(o->getflodef("no.such", 2.75), 2.75);
    EXPECT_FALSE(o->getBoolean("no.such"));
    uint8_t buf[4] = {9, 9, 9, 9};
    // getbinary reports 0 bytes copied and leaves the caller's buffer as it was, so buf[0] is
    // still 9.
    EXPECT_EQ(o->getbinary("no.such", buf, 4), 0);
    EXPECT_EQ(buf[0], 9);
    EXPECT_EQ(o->getrect("no.such"), TOptRect{});
    EXPECT_FALSE(o->FindRecord("no.such").has_value());
    // Reading never adds a record.
    EXPECT_FALSE(stored(*o, "no.such").has_value());
}

TEST_F(OptionsStore, ReadsConvertBetweenStoredKinds) {
    // The decimal separator is process-wide state; it is set to ',' so Float values render with a
    // comma, and it is restored at the end of the test.
    const char savedSeparator = DecimalSeparator();
    SetDecimalSeparator(',');
    auto o = open();
    struct Case {
        const char* what;
        std::function<void(TOptions&)> set;
        const char* asString;
        int64_t asInt;
        double asDouble;
        bool asBool;
    };
    // Worked conversions: "12.7" and "12,7" both read as 12.7 but as integer 0, and "3000000000"
    // reads as integer 0 yet as double 3e9. Floats round to the nearest integer with halves to
    // even: 2.5 gives 2, 3.5 gives 4, -2.5 gives -2, and -0.75 gives -1. getBoolean is true only
    // for values above zero. A true Flag reads as "-1" but as integer 1.
    const Case cases[] = {
        {"String 12.7", [](TOptions& t) { t.setstr("k", "12.7"); }, "12.7", 0, 12.7, true},
        {"String 12,7", [](TOptions& t) { t.setstr("k", "12,7"); }, "12,7", 0, 12.7, true},
        {"String -42", [](TOptions& t) { t.setstr("k", "-42"); }, "-42", -42, -42.0, false},
        {"String beyond 32 bits", [](TOptions& t) { t.setstr("k", "3000000000"); }, "3000000000", 0, 3e9,
         true},
        {"String text", [](TOptions& t) { t.setstr("k", "abc"); }, "abc", 0, 0.0, false},
        {"Ordinal 5", [](TOptions& t) { t.setint("k", 5); }, "5", 5, 5.0, true},
        {"Ordinal -3", [](TOptions& t) { t.setint("k", -3); }, "-3", -3, -3.0, false},
        {"Ordinal 2^40", [](TOptions& t) { t.setint("k", int64_t{1} << 40); }, "1099511627776",
         int64_t{1} << 40, 1099511627776.0, true},
        {"Flag true", [](TOptions& t) { t.setBoolean("k", true); }, "-1", 1, 1.0, true},
        {"Flag false", [](TOptions& t) { t.setBoolean("k", false); }, "0", 0, 0.0, false},
        {"Float 2.5", [](TOptions& t) { t.setflo("k", 2.5); }, "2,5", 2, 2.5, true},
        {"Float 3.5", [](TOptions& t) { t.setflo("k", 3.5); }, "3,5", 4, 3.5, true},
        {"Float -2.5", [](TOptions& t) { t.setflo("k", -2.5); }, "-2,5", -2, -2.5, false},
        {"Float 2.6", [](TOptions& t) { t.setflo("k", 2.6); }, "2,6", 3, 2.6, true},
        {"Float -0.75", [](TOptions& t) { t.setflo("k", -0.75); }, "-0,75", -1, -0.75, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case overwrites the same key "k", so each row also checks that a setter replaces
        // the previous kind.
        c.set(*o);
        EXPECT_EQ(o->GetString("k", "default"), c.asString);
        EXPECT_EQ(o->Getinteger("k", 99), c.asInt);
        EXPECT_DOUBLE_EQ(o->getflodef("k", 99.0), c.asDouble);
        EXPECT_EQ(o->getBoolean("k"), c.asBool);
    }

    // Binary values are not converted: every typed read gives its default.
    const uint8_t bytes[] = {'1', 0};
    o->setbinary("k", bytes, 2);
    EXPECT_EQ(o->GetString("k", "default"), "default");
    EXPECT_EQ(o->Getinteger("k", 99), 99);
    EXPECT_EQ(o->getflodef("k", 9.5), 9.5);
    EXPECT_FALSE(o->getBoolean("k"));

    SetDecimalSeparator('.');
    // With '.' as the separator, the same Float renders as "2.5", so a Float's text form follows
    // the separator in force.
    o->setflo("k", 2.5);
    EXPECT_EQ(o->getstr("k"), "2.5");
    SetDecimalSeparator(savedSeparator);
}

// Setting a key with another kind changes the record's type as well as its value. After
// setstr("seven"), getint gives 0 because the text is not a number. A true Flag is stored as the
// single byte 1 even though its text reads "-1".
TEST_F(OptionsStore, SetterReplacesTypeAndValue) {
    auto o = open();
    o->setint("k", 7);
    o->setstr("k", "seven");
    auto r = o->FindRecord("k");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->type, ortString);
    EXPECT_EQ(o->getint("k"), 0);
    o->setBoolean("k", true);
    r = o->FindRecord("k");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->type, ortFlag);
    EXPECT_EQ(r->Data, std::vector<uint8_t>{1});
}

TEST_F(OptionsStore, BinaryAndRectangles) {
    auto o = open();
    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    o->setbinary("blob", bytes, 5);
    uint8_t out[3] = {};
    // getbinary copies at most the buffer size and returns the count copied: 3 of the 5 bytes
    // here, and all 5 into the 8-byte buffer below.
    EXPECT_EQ(o->getbinary("blob", out, 3), 3);
    EXPECT_EQ(out[2], 3);
    uint8_t all[8] = {};
    EXPECT_EQ(o->getbinary("blob", all, 8), 5);
    EXPECT_EQ(all[4], 5);
    // Any stored value copies out as its bytes.
    o->setint("n", 258);
    // 258 is 0x0102, held as an 8-byte little-endian integer, so its bytes are 2, 1 and then six
    // zeros.
    EXPECT_EQ(o->getbinary("n"), (std::vector<uint8_t>{2, 1, 0, 0, 0, 0, 0, 0}));

    o->setrect("win", TOptRect{10, -20, 300, 400});
    // A rectangle is stored as comma-separated text of its four fields and parsed back from that
    // text.
    EXPECT_EQ(o->getstr("win"), "10,-20,300,400");
    EXPECT_EQ(o->getrect("win"), (TOptRect{10, -20, 300, 400}));
    struct Case {
        const char* text;
        TOptRect rect;
    };
    // Parsing is lenient. Missing or non-numeric fields read as 0, so "5,x,7,8" keeps 5, 7 and 8
    // around a 0, and "1,2,3" gets 0 for its fourth field.
    for (const Case c :
         {Case{"1,2,3", {1, 2, 3, 0}}, {"5,x,7,8", {5, 0, 7, 8}}, {"", {}}, {",,,9", {0, 0, 0, 9}}}) {
        SCOPED_TRACE(c.text);
        o->setstr("win", c.text);
        EXPECT_EQ(o->getrect("win"), c.rect);
    }
}

// Every stored kind survives a save and reload, including non-ASCII text and keys, a negative
// value beyond 32 bits, and bytes with the high bit set. The inner scope destroys the first store
// before the second one loads.
TEST_F(OptionsStore, SaveAndLoadKeepEveryKindAndSortByKey) {
    {
        auto o = open();
        o->setstr("b.text", "Станция «Север»");
        o->setint("a.count", -123456789012);
        o->setflo("Z.float", 0.1);
        o->setBoolean("c.flag", true);
        const uint8_t bytes[] = {0, 0xFF, 0x80};
        o->setbinary("ä.bytes", bytes, 3);
        // ASSERT stops the test if the save fails, since every check after the scope depends on
        // the file.
        ASSERT_TRUE(o->Resaveoptions());
    }
    auto o = open();
    EXPECT_EQ(o->getstr("b.text"), "Станция «Север»");
    EXPECT_EQ(o->getint("a.count"), -123456789012);
    EXPECT_EQ(o->getflo("Z.float"), 0.1);
    EXPECT_TRUE(o->getBoolean("c.flag"));
    EXPECT_EQ(o->getbinary("ä.bytes"), (std::vector<uint8_t>{0, 0xFF, 0x80}));
    EXPECT_EQ(o->FindRecord("a.count")->type, ortOrdinal);
    EXPECT_EQ(o->FindRecord("Z.float")->type, ortFloat);
    EXPECT_EQ(o->FindRecord("ä.bytes")->type, ortBinary);

    // Sorted by UTF-16 code units after the load ("." < "O" < "Z" < "a" < "ä"); later keys appended.
    o->setint("0.added", 1);
    std::vector<std::u16string> names;
    o->ForEachRecord([&](const TCOptionsRecord& r) { names.push_back(r.name); });
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), u"0.added");
    names.pop_back();
    // is_sorted on std::u16string compares UTF-16 code units, the same order the load applies.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(names.back(), u"ä.bytes");
    // The count includes the key that was appended and popped off the list above.
    EXPECT_EQ(o->RecordCount(), names.size() + 1);
}

// Text that begins with the root folder and its separator is stored with the %QMETROOT% token in
// place of that prefix. The token expands to the root of whichever store reads it.
TEST_F(OptionsStore, RootFolderIsStoredAsTheTokenAndExpandsToWhereverTheFileIsRead) {
    const std::string rootText = (root() / "").string();
    const std::string value = rootText + "archive;" + rootText + "export/x";
    {
        auto o = open();
        o->setstr("paths", value);
        // Both occurrences in the ';'-separated list are replaced, and the token is followed by a
        // backslash, while the rest of the text, such as "export/x", keeps its own slash.
        EXPECT_EQ(storedText(*o, "paths"), "%QMETROOT%\\archive;%QMETROOT%\\export/x");
        // getstr expands the token again, so the caller gets back exactly the text it set.
        EXPECT_EQ(o->getstr("paths"), value);
        // The folder without its separator is not the root folder.
        o->setstr("bare", root().string());
        EXPECT_EQ(storedText(*o, "bare"), root().string());
        ASSERT_TRUE(o->Resaveoptions());
    }
    const fs::path elsewhere = dir_.path() / "moved";
    fs::create_directories(elsewhere / "qmetsysdata");
    // Copying only config.dat under a different root stands for a moved station folder; the loaded
    // value then expands to the new location.
    fs::copy_file(cfg(), elsewhere / "qmetsysdata" / "config.dat");
    TOptions moved("meteo", elsewhere, box_);
    const std::string movedRoot = (elsewhere / "").string();
    EXPECT_EQ(moved.getstr("paths"), movedRoot + "archive;" + movedRoot + "export/x");
}

// Records with empty values exist in memory after they are set but are not written, so after a
// reload neither the empty text nor the zero-length binary is found.
TEST_F(OptionsStore, EmptyValuesAreNotWritten) {
    {
        auto o = open();
        o->setstr("empty.text", "");
        o->setbinary("empty.bytes", nullptr, 0);
        o->setstr("kept", "x");
        ASSERT_TRUE(o->FindRecord("empty.text").has_value());
        ASSERT_TRUE(o->Resaveoptions());
    }
    auto o = open();
    EXPECT_FALSE(o->FindRecord("empty.text").has_value());
    EXPECT_FALSE(o->FindRecord("empty.bytes").has_value());
    EXPECT_EQ(o->getstr("kept"), "x");
}

// Each key that contains the fragment anywhere is removed, so "x.archmask$2" goes too, while
// "archmask", which lacks the '$', stays.
TEST_F(OptionsStore, DeletingByFragmentMatchesAnywhereInTheKey) {
    auto o = open();
    for (const char* k : {"archmask$1", "x.archmask$2", "archmask", "other"}) o->setint(k, 1);
    o->DeleteOptionsContainKey("archmask$");
    EXPECT_FALSE(o->FindRecord("archmask$1"));
    EXPECT_FALSE(o->FindRecord("x.archmask$2"));
    EXPECT_TRUE(o->FindRecord("archmask"));
    EXPECT_TRUE(o->FindRecord("other"));
    const size_t before = o->RecordCount();
    // An empty fragment deletes nothing, although it is contained in every key.
    o->DeleteOptionsContainKey("");
    EXPECT_EQ(o->RecordCount(), before);

    // Indices -1 and RecordCount are out of range and ignored; index 0 removes the first record in
    // ForEachRecord order.
    o->DeleteOptRecord(-1);
    o->DeleteOptRecord(static_cast<int64_t>(before));
    EXPECT_EQ(o->RecordCount(), before);
    std::u16string first;
    o->ForEachRecord([&](const TCOptionsRecord& r) {
        if (first.empty()) first = r.name;
    });
    o->DeleteOptRecord(0);
    EXPECT_EQ(o->RecordCount(), before - 1);
    EXPECT_FALSE(o->FindRecord(Utf16ToUtf8(first)));
}

// Two saves leave the first state in config.bak and the second in config.dat.
TEST_F(OptionsStore, DamagedFileFallsBackToTheBackup) {
    size_t firstCount = 0;
    {
        auto o = open();
        o->setstr("first", "1");
        firstCount = o->RecordCount();
        ASSERT_TRUE(o->Resaveoptions());
        o->setstr("second", "2");
        ASSERT_TRUE(o->Resaveoptions());
    }
    // The header now promises one record more than the stream holds.
    auto bytes = test::ReadBytes(cfg());
    // Raising the header count by one makes the loader read past the end of the stream.
    test::SetHeaderCount(bytes, test::HeaderCount(bytes) + 1);
    test::WriteBytes(cfg(), bytes);

    auto o = open();
    const std::string errors = ErrorLogText();
    // The log texts are matched exactly as the store writes them. The record count reported for
    // the backup must equal the count taken after the first setstr.
    EXPECT_NE(errors.find("Load from file error: Element data read error"), std::string::npos) << errors;
    const std::string work = WorkLogText();
    EXPECT_NE(work.find("Options file corupt. Loading backup ..."), std::string::npos) << work;
    EXPECT_NE(work.find("Options loaded, " + std::to_string(firstCount) + " records."), std::string::npos)
        << work;
    // Values come only from the backup, since "second" existed only in the damaged file.
    EXPECT_EQ(o->getstr("first"), "1");
    EXPECT_FALSE(o->FindRecord("second"));
}

TEST_F(OptionsStore, NoUsableFileStartsEmptyWithDefaults) {
    // Both files hold filler bytes, so each load attempt logs one error, two in all. The store
    // then starts empty and fills in defaults such as OptionsVersion 5.
    test::WriteBytes(cfg(), std::vector<uint8_t>(100, 0x11));
    test::WriteBytes(bak(), std::vector<uint8_t>(2000, 0x22));
    auto o = open();
    EXPECT_EQ(test::CountOf(ErrorLogText(), "Load from file error: "), 2u);
    const std::string work = WorkLogText();
    EXPECT_NE(work.find("Options not loaded!!!"), std::string::npos) << work;
    EXPECT_EQ(o->getint("OptionsVersion"), 5);
    EXPECT_EQ(o->getstr(".info.RadioZondType"), "19");
}

// With no file there is a "not loaded" work line but no load error, and GetCfgPath still names the
// path it would have read.
TEST_F(OptionsStore, MissingFileIsNotAnError) {
    auto o = open();
    EXPECT_EQ(ErrorLogText().find("Load from file error"), std::string::npos);
    EXPECT_NE(WorkLogText().find("Options not loaded!!!"), std::string::npos);
    EXPECT_EQ(o->GetCfgPath(), cfg());
}

TEST_F(OptionsStore, SaveRotatesThePreviousFileIntoTheBackup) {
    auto o = open();
    o->setint("generation", 1);
    ASSERT_TRUE(o->Resaveoptions());
    // The first save has no earlier file to move, so no backup exists yet.
    EXPECT_FALSE(fs::exists(bak()));
    const auto first = test::ReadBytes(cfg());
    o->setint("generation", 2);
    ASSERT_TRUE(o->Resaveoptions());
    // The second save moves the first file's exact bytes into config.bak and leaves no ".tmp" file
    // behind.
    EXPECT_EQ(test::ReadBytes(bak()), first);
    EXPECT_FALSE(fs::exists(cfg().string() + ".tmp"));
    const std::string work = WorkLogText();
    EXPECT_EQ(test::CountOf(work, "Saving options success."), 2u);
    // A save logs a start line and a success line that share the prefix "Saving options", so
    // subtracting the success lines leaves one start line per save.
    EXPECT_EQ(test::CountOf(work, "Saving options") - test::CountOf(work, "Saving options success."), 2u)
        << work;

    fs::remove(cfg());
    fs::copy_file(bak(), cfg());
    // Putting the backup back as config.dat restores generation 1.
    EXPECT_EQ(open()->getint("generation"), 1);
}

TEST_F(OptionsStore, FailedSaveKeepsThePreviousFile) {
    auto o = open();
    o->setstr("kept", "old");
    ASSERT_TRUE(o->Resaveoptions());
    const auto before = test::ReadBytes(cfg());

    // A folder where the temporary file must go makes its creation fail, even for root.
    fs::create_directories(cfg().string() + ".tmp");
    o->setstr("kept", "new");
    // The failed save returns false and leaves config.dat unchanged byte for byte. It creates no
    // backup and keeps the new value in memory, so a later save can still write it.
    EXPECT_FALSE(o->Resaveoptions());
    const std::string errors = ErrorLogText();
    EXPECT_NE(errors.find("Options save fail: "), std::string::npos) << errors;
    EXPECT_EQ(test::CountOf(WorkLogText(), "Saving options success."), 1u);
    EXPECT_EQ(test::ReadBytes(cfg()), before);
    EXPECT_FALSE(fs::exists(bak()));
    EXPECT_EQ(o->getstr("kept"), "new");

    fs::remove(cfg().string() + ".tmp");
    // Once the blocking folder is gone, the pending in-memory value reaches disk and a fresh store
    // reads it.
    ASSERT_TRUE(o->Resaveoptions());
    EXPECT_EQ(open()->getstr("kept"), "new");
}

// A fresh store already holds every default listed below. CheckAndSetDefaultOptions replaces a
// value below its option's floor with the default and keeps any value at or above the floor.
TEST_F(OptionsStore, DefaultsRepairOutOfRangeValues) {
    {
        auto fresh = open();
        struct TextCase {
            const char* key;
            const char* text;
        };
        for (const TextCase c : {TextCase{".info.RadioZondType", "19"},
                                 {".info.ORP", "5"},
                                 {".info.a4", "8"},
                                 {".info.IspMSle", "08"}}) {
            SCOPED_TRACE(c.key);
            EXPECT_EQ(fresh->getstr(c.key), c.text);
        }
        struct NumberCase {
            const char* key;
            double value;
        };
        for (const NumberCase c : {NumberCase{"smooth.humi.coef", 1.9},
                                   {"smooth.temp.coef", 2.1},
                                   {"smooth.coords.coef", 3.4},
                                   {"smooth.count", 54},
                                   {"Tuner.AutoLNADistance", 40000},
                                   {"Tuner.AutoLNAangle", 30},
                                   {"telegram.msgheight", 100},
                                   {"OptionsVersion", 5}}) {
            SCOPED_TRACE(c.key);
            EXPECT_DOUBLE_EQ(fresh->getflo(c.key), c.value);
        }
    }
    auto o = open();
    struct Case {
        const char* key;
        double set;
        double expected;
    };
    // Worked cases: smooth.count 4 stays while 3 becomes 54, and Tuner.AutoLNADistance 1000 stays
    // while 999 becomes 40000. smooth.humi.coef accepts 0.1, but smooth.temp.coef 0.09 is reset to
    // 2.1.
    const Case numeric[] = {{"smooth.humi.coef", 0.1, 0.1},
                            {"smooth.temp.coef", 0.09, 2.1},
                            {"smooth.count", 4, 4},
                            {"smooth.count", 3, 54},
                            {"Tuner.AutoLNADistance", 1000, 1000},
                            {"Tuner.AutoLNADistance", 999, 40000},
                            {"Tuner.AutoLNAangle", 0, 30},
                            {"telegram.msgheight", 1, 1}};
    for (const Case& c : numeric) {
        SCOPED_TRACE(std::string(c.key) + " = " + std::to_string(c.set));
        o->setflo(c.key, c.set);
        // The repair runs after each single set, so each row sees only its own change.
        o->CheckAndSetDefaultOptions();
        EXPECT_DOUBLE_EQ(o->getflo(c.key), c.expected);
    }
    // A non-empty .info.ORP text is kept, while an empty .info.a4 is restored to its default "8".
    o->setstr(".info.ORP", "7");
    o->setstr(".info.a4", "");
    o->CheckAndSetDefaultOptions();
    EXPECT_EQ(o->getstr(".info.ORP"), "7");
    EXPECT_EQ(o->getstr(".info.a4"), "8");
}

// Regression: the floors of the Float options were read rounded to integers and repaired as Ordinals.
TEST_F(OptionsStore, FloatFloorsCompareAndRepairAsFloatsAndKeepTheFloatType) {
    // These three are stored as Float from the start, and the loop below checks that they keep
    // that type after a repair.
    const char* const floatKeys[] = {"Tuner.AutoLNADistance", "Tuner.AutoLNAangle", "telegram.msgheight"};
    {
        auto fresh = open();
        for (const char* key : floatKeys) {
            SCOPED_TRACE(key);
            const auto rec = stored(*fresh, key);
            ASSERT_TRUE(rec.has_value());
            EXPECT_EQ(rec->type, ortFloat);
        }
    }
    auto o = open();
    struct Case {
        const char* key;
        double set;
        double expected;
    };
    // A value just below the floor is reset even when rounding would reach the floor, such as
    // 999.5 and 0.6. A NaN value is also replaced by the default.
    const Case cases[] = {
        // Just below the floor: rounding would have lifted these onto it.
        {"Tuner.AutoLNADistance", 999.5, 40000},
        {"Tuner.AutoLNADistance", 1000, 1000},
        {"Tuner.AutoLNADistance", 1000.25, 1000.25},
        {"Tuner.AutoLNAangle", 0.6, 30},
        {"Tuner.AutoLNAangle", 1, 1},
        {"Tuner.AutoLNAangle", 1.5, 1.5},
        {"telegram.msgheight", 0.7, 100},
        {"telegram.msgheight", 2.5, 2.5},
        {"telegram.msgheight", std::nan(""), 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + std::to_string(c.set));
        // Each case sets a value, repairs at once, and then checks both the value and that the
        // record's type is still ortFloat.
        o->setflo(c.key, c.set);
        o->CheckAndSetDefaultOptions();
        EXPECT_DOUBLE_EQ(o->getflo(c.key), c.expected);
        const auto rec = stored(*o, c.key);
        ASSERT_TRUE(rec.has_value());
        EXPECT_EQ(rec->type, ortFloat);
    }
    // The sample count of the smoothing window stays an integer option.
    o->setint("smooth.count", 3);
    o->CheckAndSetDefaultOptions();
    EXPECT_EQ(stored(*o, "smooth.count")->type, ortOrdinal);
    EXPECT_EQ(o->getint("smooth.count"), 54);
}

// A file saved with OptionsVersion 4 is stepped to 5 on load, and the step deletes the three
// '$'-suffixed mask keys.
TEST_F(OptionsStore, VersionStepDropsTheOldMaskFamiliesOnce) {
    const char* const families[] = {"file.mask$BUFR", "TEMP.archmask$1", "archfnmask$x", "file.mask"};
    {
        auto o = open();
        for (const char* k : families) o->setstr(k, "mask");
        o->setint("OptionsVersion", 4);
        ASSERT_TRUE(o->Resaveoptions());
    }
    {
        auto o = open();
        EXPECT_FALSE(o->FindRecord("file.mask$BUFR"));
        EXPECT_FALSE(o->FindRecord("TEMP.archmask$1"));
        EXPECT_FALSE(o->FindRecord("archfnmask$x"));
        // The plain "file.mask" key without '$' survives the step.
        EXPECT_EQ(o->getstr("file.mask"), "mask");
        EXPECT_EQ(o->getint("OptionsVersion"), 5);
        // Once the version is 5, the same keys written again survive the next load, so the step
        // does not repeat.
        for (const char* k : families) o->setstr(k, "mask");
        ASSERT_TRUE(o->Resaveoptions());
    }
    auto o = open();
    for (const char* k : families) EXPECT_EQ(o->getstr(k), "mask") << k;
}

TEST_F(OptionsStore, LockIsReentrantAndSharedByThreads) {
    auto o = open();
    {
        // Descriptor code holds the table lock across several calls.
        TrackedLock held(o->TableLock(), 69);
        // These calls run while this thread already holds the table lock from TrackedLock, so each
        // one must be able to take the lock again.
        o->setint("held", 1);
        EXPECT_EQ(o->getint("held"), 1);
        o->CheckAndSetDefaultOptions();
    }
    constexpr int kThreads = 4;
    constexpr int kRounds = 300;
    std::vector<std::thread> threads;
    // Four threads each write their own key and the shared key 300 times. Reading back a different
    // value from a thread's own key means a write was lost.
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&o, t] {
            const std::string mine = "thread." + std::to_string(t);
            for (int i = 0; i < kRounds; ++i) {
                o->setint(mine, i);
                o->setstr("shared", mine);
                if (o->getint(mine) != i) ADD_FAILURE() << mine << " lost " << i;
                (void)o->getstr("shared");
            }
        });
    }
    // A save runs on the main thread while the workers write; its result is not checked.
    o->Resaveoptions();
    for (auto& th : threads) th.join();
    // After the join, each thread's key holds its last round, 299.
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(o->getint("thread." + std::to_string(t)), kRounds - 1);
}

// ---- secrets ----

TEST_F(OptionsStore, SecretsAreKeptProtectedAndReadInPlain) {
    // The password mixes ASCII and Cyrillic, so the stream check below covers multibyte text in
    // both UTF-8 and UTF-16LE.
    const std::string password = "hunter2-Пароль";
    const std::vector<uint8_t> deviceKey = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                                            0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    {
        auto o = open();
        // "$rc.pwd" becomes secret only through registration. Keys under "Eth.SK." and "Eth.CPK."
        // are stored protected without it.
        o->RegisterSecretKey("$rc.pwd");
        o->setstr("$rc.pwd", password);
        o->setbinary("Eth.CPK.0042", deviceKey.data(), static_cast<int32_t>(deviceKey.size()));
        o->setstr("Eth.SK.0042", "device-secret");
        EXPECT_TRUE(o->IsSecretKey("$rc.pwd"));
        EXPECT_TRUE(o->IsSecretKey("Eth.SK.anything"));
        EXPECT_FALSE(o->IsSecretKey("rc.pwd"));

        EXPECT_EQ(o->getstr("$rc.pwd"), password);
        EXPECT_EQ(o->getbinary("Eth.CPK.0042"), deviceKey);
        // FindRecord reports the requested kind, ortBinary, even though the stored record is
        // ortString holding protected text.
        EXPECT_EQ(o->FindRecord("Eth.CPK.0042")->type, ortBinary);
        for (const char* k : {"$rc.pwd", "Eth.CPK.0042", "Eth.SK.0042"}) {
            SCOPED_TRACE(k);
            EXPECT_EQ(stored(*o, k)->type, ortString);
            EXPECT_TRUE(IsProtectedText(storedText(*o, k))) << storedText(*o, k);
        }
        ASSERT_TRUE(o->Resaveoptions());
    }
    // The saved file is inflated before the search. No plaintext may appear in UTF-16LE, UTF-8 or
    // raw bytes, and the protection marker must appear.
    const auto stream = test::InflatedStreamOf(test::ReadBytes(cfg()));
    EXPECT_FALSE(test::Contains(stream, Utf8ToUtf16LeBytes(password)));
    EXPECT_FALSE(test::Contains(stream, std::vector<uint8_t>(password.begin(), password.end())));
    EXPECT_FALSE(test::Contains(stream, Utf8ToUtf16LeBytes("device-secret")));
    EXPECT_FALSE(test::Contains(stream, deviceKey));
    EXPECT_TRUE(test::Contains(stream, Utf8ToUtf16LeBytes(kProtectedMarker)));

    // A new store with the same box opens all three secrets after the reload, and the password
    // never reaches the error log.
    auto o = open();
    EXPECT_EQ(o->getstr("$rc.pwd"), password);
    EXPECT_EQ(o->getstr("Eth.SK.0042"), "device-secret");
    EXPECT_EQ(o->getbinary("Eth.CPK.0042"), deviceKey);
    EXPECT_EQ(ErrorLogText().find(password), std::string::npos);
}

TEST_F(OptionsStore, PlainLegacySecretsAreTakenOver) {
    {
        auto o = open();
        o->setstr("$rc.pwd", "legacy");  // not yet known as a password
        ASSERT_TRUE(o->Resaveoptions());
    }
    // An older file held a device key in plain.
    auto bytes = test::OptionsFileBytes({{u"Eth.SK.7", ortBinary, {1, 2, 3, 4}, {}, {}}}, 1);
    test::WriteBytes(dir_.path() / "legacy" / "qmetsysdata" / "config.dat", bytes);
    // Loading alone turns the plain Eth.SK.7 value into protected text, and getbinary still gives
    // back the original four bytes.
    TOptions legacy("meteo", dir_.path() / "legacy", box_);
    EXPECT_TRUE(IsProtectedText(storedText(legacy, "Eth.SK.7")));
    EXPECT_EQ(legacy.getbinary("Eth.SK.7"), (std::vector<uint8_t>{1, 2, 3, 4}));

    auto o = open();
    EXPECT_EQ(storedText(*o, "$rc.pwd"), "legacy");
    // Registering a key later converts its already stored plain value into protected text in
    // place, and the value still reads the same.
    o->RegisterSecretKey("$rc.pwd");
    EXPECT_TRUE(IsProtectedText(storedText(*o, "$rc.pwd")));
    EXPECT_EQ(o->getstr("$rc.pwd"), "legacy");
}

TEST_F(OptionsStore, SecretsUnderAnotherKeyReadEmptyAndAreReportedOnce) {
    {
        auto o = open();
        o->setstr("Eth.SK.1", "mine");
        ASSERT_TRUE(o->Resaveoptions());
    }
    auto otherUser = std::make_shared<SodiumSecretBox>(dir_.path() / "other" / "secret.key");
    // available(true) must succeed here, which gives this box its own, different key.
    ASSERT_TRUE(otherUser->available(true));
    TOptions o("meteo", root(), otherUser);
    // A secret that cannot be opened reads as empty: GetString ignores its fallback, and the
    // failure is logged once despite three reads.
    EXPECT_EQ(o.getstr("Eth.SK.1"), "");
    EXPECT_EQ(o.GetString("Eth.SK.1", "dflt"), "");
    EXPECT_TRUE(o.getbinary("Eth.SK.1").empty());
    EXPECT_EQ(test::CountOf(ErrorLogText(), "[Eth.SK.1] cannot be opened"), 1u);

    // A damaged protected text is no different.
    auto damaged = test::OptionsFileBytes(
        {{u"Eth.SK.2", ortString, Utf8ToUtf16LeBytes(std::string(kProtectedMarker) + "AAAA!!"), {}, {}}}, 1);
    test::WriteBytes(dir_.path() / "damaged" / "qmetsysdata" / "config.dat", damaged);
    TOptions d("meteo", dir_.path() / "damaged", box_);
    // A marker followed by text that cannot be opened behaves the same as a secret sealed under
    // another key.
    EXPECT_EQ(d.getstr("Eth.SK.2"), "");
    EXPECT_NE(ErrorLogText().find("[Eth.SK.2] cannot be opened"), std::string::npos);

    // Setting a new value makes it readable again.
    o.setstr("Eth.SK.1", "theirs");
    // The new value is sealed with this store's own key and replaces the unreadable one.
    EXPECT_EQ(o.getstr("Eth.SK.1"), "theirs");
}

TEST_F(OptionsStore, AKeyFileOpenToOthersIsRefused) {
    const fs::path keyFile = dir_.path() / "loose" / "secret.key";
    test::WriteBytes(keyFile, std::vector<uint8_t>(32, 0x42));
    fs::permissions(keyFile, fs::perms(0644));
    auto loose = std::make_shared<SodiumSecretBox>(keyFile);
    TOptions o("meteo", root(), loose);
    // With a key file of mode 0644, setting a secret fails: no record is created, and the error
    // names the key with the value masked and gives the reason.
    o.setstr("Eth.SK.9", "top-secret-value");
    EXPECT_FALSE(o.FindRecord("Eth.SK.9"));
    const std::string errors = ErrorLogText();
    EXPECT_NE(errors.find("Failed set str params: [Eth.SK.9] value ******"), std::string::npos) << errors;
    EXPECT_NE(errors.find("open to group or others"), std::string::npos) << errors;
    // The plain value never reaches the error log, and keys that are not secret still work.
    EXPECT_EQ(errors.find("top-secret-value"), std::string::npos);
    // Ordinary options are unaffected.
    o.setstr("plain", "fine");
    EXPECT_EQ(o.getstr("plain"), "fine");
}

}  // namespace
}  // namespace qm
