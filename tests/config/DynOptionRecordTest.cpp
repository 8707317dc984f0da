// Tests of option descriptors: bound variables and their widths, value texts, edits, escapes,
// selectors, handlers and flight snapshot overrides.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "DescriptorTestSupport.h"
#include "meteocore/base/Utf16.h"

namespace qm {
namespace {

using test::DescriptorTest;

// Little-endian bytes of v cut or zero-padded to n bytes: Le(0x1234, 8) gives 34 12 00 00 00 00 00
// 00, and Le(0xFFFFFFFE, 4) gives FE FF FF FF.
std::vector<uint8_t> Le(uint64_t v, size_t n) {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
    return out;
}

// Copies the object's bytes in host order, so a float gives 4 bytes and a double 8; the float
// override cases tell single from double by this length.
template <typename T>
std::vector<uint8_t> BytesOf(T v) {
    std::vector<uint8_t> out(sizeof v);
    std::memcpy(out.data(), &v, sizeof v);
    return out;
}

TEST(OptionText, EscapesRoundTripAndLoneBackslashesStay) {
    EXPECT_EQ(EscapeOptionText("a\r\nb\tc\\d"), "a\\r\\nb\\tc\\\\d");
    struct Case {
        const char* in;
        const char* out;
    };
    // Upper- or lower-case \n, \r and \t become control characters and a doubled backslash becomes
    // one. A backslash before any other character is kept together with that character, and a
    // backslash at the end of the text stays.
    for (const Case c : {Case{"a\\nb", "a\nb"},
                         {"a\\Nb\\R\\T", "a\nb\r\t"},
                         {"C:\\\\temp", "C:\\temp"},
                         {"C:\\qmeteo", "C:\\qmeteo"},  // backslash before another letter stays
                         {"end\\", "end\\"},
                         {"\\\\n", "\\n"}}) {  // the second backslash is taken by the first
        SCOPED_TRACE(c.in);
        EXPECT_EQ(UnescapeOptionText(c.in), c.out);
    }
    // Holds a lone backslash before a plain letter and one at the very end; escaping doubles each
    // backslash, so unescaping gives both of them back.
    const std::string tricky = "x\\y\r\n\t\\\\z\\";
    EXPECT_EQ(UnescapeOptionText(EscapeOptionText(tricky)), tricky);
}

TEST(OptionText, OrderingLabelsAreHidden) {
    EXPECT_EQ(WithoutOrderingLabel("10|Тип формируемой телеграммы:"), "Тип формируемой телеграммы:");
    // Only the text up to the first bar is dropped, and only when text stands before that bar;
    // "|shown whole" has nothing in front of its bar and stays as it is.
    EXPECT_EQ(WithoutOrderingLabel("01|a|b"), "a|b");
    EXPECT_EQ(WithoutOrderingLabel("|shown whole"), "|shown whole");
    EXPECT_EQ(WithoutOrderingLabel("no label"), "no label");
    EXPECT_EQ(DynOptTypeShortName(dotBoolean), "bool");
    EXPECT_EQ(DynOptTypeShortName(dotButton), "btn");
}

TEST_F(DescriptorTest, BindingReportsTheWidthAndRefusesAVariableOfAnotherKind) {
    std::atomic<uint16_t> u16{0};
    std::atomic<float> f{0};
    std::atomic<int32_t> b32{0};
    TBoundString s;
    std::vector<std::unique_ptr<TDynOptionRecord>> kept;
    struct Case {
        TDynOptType kind;
        const char* key;
        TDorBinding var;
        int32_t size;
    };
    // ssValueSize is the byte width of the bound variable; a string binding reports a pointer's
    // width and a button with no variable reports 0.
    for (const Case& c : {Case{dotIntU, "w.u16", u16, 2},
                          {dotFloat, "w.f", f, 4},
                          {dotBoolean, "w.b32", b32, 4},
                          {dotStr, "w.s", s, static_cast<int32_t>(sizeof(void*))},
                          {dotButton, "w.btn", {}, 0}}) {
        SCOPED_TRACE(c.key);
        kept.push_back(make(c.kind, c.key, c.var));
        EXPECT_EQ(kept.back()->ssValueSize, c.size);
    }
    // Each kind accepts only variables of its own kind, so a float for a signed integer, or a
    // 16-bit integer for a string or a boolean, is refused.
    EXPECT_THROW(make(dotIntS, "w.bad1", f), std::invalid_argument);
    EXPECT_THROW(make(dotStr, "w.bad2", u16), std::invalid_argument);
    EXPECT_THROW(make(dotBoolean, "w.bad3", u16), std::invalid_argument);
    // A refused declaration leaves nothing registered.
    EXPECT_EQ(opt().DorCount(), 5);
}

TEST_F(DescriptorTest, CreateStoresTheVariableAsDefaultOnlyWhenTheStoreHasNoValue) {
    std::atomic<uint16_t> u16{65535};
    std::atomic<int16_t> s16{-5};
    std::atomic<float> f{1.5f};
    std::atomic<int32_t> b32{-1};
    std::atomic<bool> b8{false};
    auto du = make(dotIntU, "d.u16", u16);
    auto ds = make(dotIntS, "d.s16", s16);
    auto df = make(dotFloat, "d.f", f);
    auto db32 = make(dotBoolean, "d.b32", b32);
    auto db8 = make(dotBoolean, "d.b8", b8);
    EXPECT_EQ(opt().getint("d.u16"), 65535);  // zero-extended, not -1
    EXPECT_EQ(opt().getint("d.s16"), -5);
    EXPECT_EQ(opt().getflo("d.f"), 1.5);
    EXPECT_TRUE(opt().getBoolean("d.b32"));
    // The record must exist, so the false default was really written and getBoolean is not just
    // giving its answer for a missing key.
    ASSERT_TRUE(opt().FindRecord("d.b8"));
    EXPECT_FALSE(opt().getBoolean("d.b8"));

    // A stored value wins: the variable only learns it from UpdatePtrValue.
    opt().setint("d.existing", 300);
    std::atomic<uint8_t> u8{7};
    auto de = make(dotIntU, "d.existing", u8);
    EXPECT_EQ(opt().getint("d.existing"), 300);
    EXPECT_EQ(u8.load(), 7);
    de->UpdatePtrValue();
    // The one-byte variable keeps only the low byte of 300, which is 44.
    EXPECT_EQ(u8.load(), 300 % 256);

    // Strings get their default from DefaultStrVal, and only once.
    TBoundString s("from variable");
    auto dstr = make(dotStr, "d.str", s);
    // Creating a string descriptor writes no record, even though the bound string has a value.
    EXPECT_FALSE(opt().FindRecord("d.str"));
    dstr->DefaultStrVal("first");
    // Ignored, because the first call already created the record.
    dstr->DefaultStrVal("second");
    dstr->UpdatePtrValue();
    EXPECT_EQ(s.get(), "first");
}

TEST_F(DescriptorTest, ValueTextFollowsTheKindAndTheVariableWidth) {
    std::atomic<uint8_t> u8{0};
    std::atomic<int8_t> s8{0};
    std::atomic<uint64_t> u64{0};
    std::atomic<double> dbl{0};
    std::atomic<float> flt{0};
    std::atomic<int32_t> b32{0};
    auto du8 = make(dotIntU, "v.u8", u8);
    auto ds8 = make(dotIntS, "v.s8", s8);
    auto du64 = make(dotIntU, "v.u64", u64);
    auto dfix = make(dotFloat, "v.fix", dbl);
    auto dflt = make(dotFloat, "v.flt", flt);
    auto db = make(dotBoolean, "v.b", b32);
    auto dplain = make(dotIntS, "v.plain");
    dfix->SetFloatDigitsAfterPoint(2);

    // Every value here is stored wider than its bound variable, so the text shows what the
    // variable's width makes of it: 300 is 0x12C and its low byte 0x2C is 44, 200 as a signed byte
    // is 200-256 = -56, and -1 read as 64 bits unsigned is 2^64-1.
    opt().setint("v.u8", 300);
    opt().setint("v.s8", 200);
    opt().setint("v.u64", -1);
    opt().setflo("v.fix", 3.14159);
    opt().setflo("v.flt", 0.1);
    opt().setBoolean("v.b", true);
    opt().setint("v.plain", -12);

    struct Case {
        TDynOptionRecord* d;
        const char* text;
    };
    for (const Case c : {Case{du8.get(), "44"},  // 300 cut to one byte
                         {ds8.get(), "-56"},     // 200 as a signed byte
                         {du64.get(), "18446744073709551615"},
                         {dfix.get(), "3,14"},
                         {dflt.get(), "0,1"},  // the shortest text of the single, not of its double
                         {db.get(), "-1"},
                         {dplain.get(), "-12"}}) {
        SCOPED_TRACE(c.d->OptionName);
        EXPECT_EQ(c.d->ValueAsString(nullptr, false), c.text);
    }
    // Reading the text refreshed the variables.
    EXPECT_EQ(u8.load(), 44);
    EXPECT_EQ(s8.load(), -56);
    EXPECT_EQ(b32.load(), -1);
    EXPECT_FLOAT_EQ(flt.load(), 0.1f);

    opt().setBoolean("v.b", false);
    EXPECT_EQ(db->ValueAsString(nullptr, false), "0");
    EXPECT_EQ(b32.load(), 0);
    EXPECT_FALSE(db->ValueAsBool());

    // The separator is process-wide, so changing it alters the text of a descriptor that already
    // exists; the fixture puts the old separator back.
    SetDecimalSeparator('.');
    EXPECT_EQ(dfix->ValueAsString(nullptr, false), "3.14");
}

TEST_F(DescriptorTest, GetProcReplacesTheValueTextAndReceivesTheEditor) {
    auto d = make(dotStr, "g.str");
    opt().setstr("g.str", "stored");
    int editor = 0;
    TDorEdit seen = nullptr;
    // The handler's text replaces the stored value, and the editor pointer given to ValueAsString
    // is passed straight through to it.
    d->SetOnGetValue([&](TDorEdit edit, TDynOptionRecord& self) {
        seen = edit;
        return "shown for " + self.OptionName;
    });
    EXPECT_EQ(d->ValueAsString(&editor, true), "shown for g.str");
    EXPECT_EQ(seen, &editor);
}

TEST_F(DescriptorTest, EscapedEditsStoreRealLineBreaksOnlyWhereEscapesAreEnabled) {
    auto memo = make(dotStr, "e.memo");
    memo->EscapesSupport(true);
    // The third argument marks the text as escaped; "\n" is stored as a real line break only
    // because escapes were enabled.
    memo->SetValueAsString("a\\nb", false, true);
    EXPECT_EQ(opt().getstr("e.memo"), "a\nb");
    // A second argument of true asks for the escaped form, which is the one an editor shows on a
    // single line.
    EXPECT_EQ(memo->ValueAsString(nullptr, true), "a\\nb");
    EXPECT_EQ(memo->ValueAsString(nullptr, false), "a\nb");

    // Without escape support a path with "\t" is stored as typed, whatever the editor asks.
    auto path = make(dotStr, "e.path");
    path->SetValueAsString("D:\\temp", false, true);
    EXPECT_EQ(opt().getstr("e.path"), "D:\\temp");
    EXPECT_EQ(path->ValueAsString(nullptr, true), "D:\\temp");
}

TEST_F(DescriptorTest, StoringEditedTextParsesByKindAndKeepsTheValueOnBadNumbers) {
    std::atomic<int32_t> i{0};
    std::atomic<double> f{0};
    std::atomic<bool> b{false};
    auto di = make(dotIntS, "s.int", i);
    auto df = make(dotFloat, "s.flo", f);
    auto db = make(dotBoolean, "s.bool", b);
    int changes = 0;
    for (TDynOptionRecord* d : {di.get(), df.get(), db.get()})
        d->SetOnChange([&](TDynOptionRecord&) { ++changes; });

    struct Case {
        TDynOptionRecord* d;
        const char* text;
        const char* expect;  // ValueAsString afterwards
    };
    // Input is trimmed, and both '.' and ',' are taken as the decimal point. A boolean takes any
    // non-zero number as true and shows it as -1, while "abc" and "x" leave the last good value in
    // place.
    for (const Case c : {Case{di.get(), "7", "7"},
                         {di.get(), "abc", "7"},  // does not parse: the stored value stays
                         {di.get(), " -12 ", "-12"},
                         {df.get(), "2.5", "2,5"},
                         {df.get(), "2,75", "2,75"},
                         {df.get(), "x", "2,75"},
                         {db.get(), "5", "-1"},
                         {db.get(), "0", "0"},
                         {db.get(), "yes", "0"}}) {
        SCOPED_TRACE(std::string(c.d->OptionName) + " <- " + c.text);
        c.d->SetValueAsString(c.text, true, false);
        EXPECT_EQ(c.d->ValueAsString(nullptr, false), c.expect);
    }
    // Nine calls asked for the signal and each one fired, even the three whose text did not parse.
    EXPECT_EQ(changes, 9);
    EXPECT_EQ(i.load(), -12);
    EXPECT_EQ(f.load(), 2.75);
    EXPECT_FALSE(b.load());

    // A second argument of false still stores and refreshes the variable, but sends no change
    // signal.
    di->SetValueAsString("99", false, false);
    EXPECT_EQ(changes, 9);  // no signal asked
    EXPECT_EQ(i.load(), 99);

    // The float setter takes the signal flag first and counts one change.
    df->SetValueFloat(true, -0.5);
    EXPECT_EQ(f.load(), -0.5);
    EXPECT_EQ(changes, 10);
}

TEST_F(DescriptorTest, SetProcTakesOverStoringWithoutRefreshOrSignal) {
    std::atomic<int32_t> v{1};
    auto d = make(dotIntS, "p.int", v);
    int changes = 0;
    std::string received;
    d->SetOnChange([&](TDynOptionRecord&) { ++changes; });
    d->SetOnSetValue([&](TDorEdit, TDynOptionRecord&, const std::string& text) { received = text; });
    // Once a set handler is installed it receives the raw text in place of storing; the store and
    // the variable keep 1 and no change is signalled.
    d->SetValueAsString("42", true, false);
    EXPECT_EQ(received, "42");
    EXPECT_EQ(opt().getint("p.int"), 1);
    EXPECT_EQ(v.load(), 1);
    EXPECT_EQ(changes, 0);
}

TEST_F(DescriptorTest, SelectorsNameValuesAndAnUnknownValueSelectsNothing) {
    std::atomic<uint8_t> v{0};
    auto d = make(dotIntU, "sel.mode", v);
    d->AddIntSelector(0, "Выключено").AddIntSelector(1, "Ручной").AddIntSelector(2, "Автомат");
    int changes = 0;
    d->SetOnChange([&](TDynOptionRecord&) { ++changes; });

    // No selector has the value 5, so the index is -1 and the list text falls back to the plain
    // number.
    opt().setint("sel.mode", 5);
    EXPECT_EQ(d->SelectorIndex(), -1);
    EXPECT_EQ(d->ValueAsStringAll(), "5");

    opt().setint("sel.mode", 2);
    // The selectors were added for 0, 1 and 2 in that order, so here a list position and its value
    // are equal, and this test cannot tell them apart.
    EXPECT_EQ(d->SelectorIndex(), 2);
    EXPECT_EQ(d->ValueAsStringAll(), "Автомат");

    d->ChooseSelector(1);
    EXPECT_EQ(opt().getint("sel.mode"), 1);
    EXPECT_EQ(v.load(), 1);
    EXPECT_EQ(d->SelectorIndex(), 1);
    EXPECT_EQ(changes, 1);

    // Without a stored value nothing is selected, even with a selector for 0.
    auto unbound = make(dotIntS, "sel.unbound");
    unbound->AddIntSelector(0, "zero").AddIntSelector(1, "one");
    EXPECT_EQ(unbound->SelectorIndex(), -1);
}

TEST_F(DescriptorTest, ListTextShowsBooleansAsBoxesAndMasksPasswords) {
    auto flag = make(dotBoolean, "l.flag");
    opt().setBoolean("l.flag", true);
    EXPECT_EQ(flag->ValueAsStringAll(), "☑");
    opt().setBoolean("l.flag", false);
    EXPECT_EQ(flag->ValueAsStringAll(), "☐");

    auto pwd = make(dotStr, "l.pwd");
    pwd->SetPwdChar(u'•');
    opt().setstr("l.pwd", "пароль1");
    // One mask character for each character, not for each byte: the text is 7 characters but 13
    // bytes in UTF-8.
    EXPECT_EQ(pwd->ValueAsStringAll(), "•••••••");
    // The editor still gets the plain text to put behind its password characters.
    EXPECT_EQ(pwd->ValueAsString(nullptr, false), "пароль1");
    // Setting a password character also marks the key as secret in the store.
    EXPECT_TRUE(opt().IsSecretKey("l.pwd"));

    // A key of a secret family is masked too, with '*'.
    auto sk = make(dotStr, "Eth.SK.station");
    opt().setstr("Eth.SK.station", "abc");
    EXPECT_EQ(sk->ValueAsStringAll(), "***");
}

TEST_F(DescriptorTest, TableProceduresAndChangeHandlersMayThrow) {
    auto t = make(dotTable, "t.grid");
    t->SetTableSizes(3, 2);
    EXPECT_EQ(t->GetTablevalue(0, 0), "");  // no reader
    t->SetTablevalue(0, 0, "ignored");      // no writer

    std::vector<std::string> written;
    t->SetTableGetDataProc([](TDynOptionRecord&, int32_t col, int32_t row) -> std::string {
         if (row == 2) throw std::runtime_error("no such row");
         if (col == 1) throw 42;  // not even a std::exception
         return std::to_string(col) + ":" + std::to_string(row);
     }).SetTableSetDataProc([&](TDynOptionRecord&, int32_t col, int32_t row, const std::string& text) {
        if (text.empty()) throw std::runtime_error("empty");
        written.push_back(std::to_string(col) + ":" + std::to_string(row) + "=" + text);
    });
    // Whatever the reader throws, a std::exception or any other type, the cell reads as empty
    // text.
    EXPECT_EQ(t->GetTablevalue(0, 1), "0:1");
    EXPECT_EQ(t->GetTablevalue(0, 2), "");
    EXPECT_EQ(t->GetTablevalue(1, 0), "");
    t->SetTablevalue(1, 1, "x");
    t->SetTablevalue(1, 1, "");
    // The writer's throw on empty text is swallowed, so only the first write is recorded.
    EXPECT_EQ(written, std::vector<std::string>{"1:1=x"});

    auto btn = make(dotButton, "t.btn");
    int calls = 0;
    btn->SetOnChange([&](TDynOptionRecord&) {
        ++calls;
        throw std::logic_error("handler failed");
    });
    // A throwing change handler does not leave Changed, so both calls reach the handler.
    btn->Changed();
    btn->Changed();
    EXPECT_EQ(calls, 2);
}

// Override bytes reach variables of other widths as the stored kinds require.
TEST_F(DescriptorTest, OverridesConvertToTheVariableWidth) {
    struct Case {
        const char* what;
        TDynOptType kind;
        std::function<TDorBinding()> var;
        std::vector<uint8_t> bytes;
        std::function<bool()> check;
        const char* text;
    };
    std::atomic<uint16_t> u16{9};
    std::atomic<int16_t> s16{9};
    std::atomic<int64_t> s64{9};
    std::atomic<uint8_t> u8{9};
    std::atomic<float> f32{9};
    std::atomic<double> f64{9};
    std::atomic<int32_t> b32{9};
    std::atomic<bool> b8{false};
    std::atomic<uint8_t> bu8{9};
    TBoundString str;
    TBoundBinary bin;
    const std::vector<uint8_t> hi = Utf8ToUtf16LeBytes("Привет");
    std::vector<uint8_t> cut = Utf8ToUtf16LeBytes("ab");
    cut.insert(cut.end(), {0, 0, 'c', 0});
    // In each case the length of the bytes gives the width of the stored value. So Le(0xFFFFFFFE,
    // 4) is the signed 32-bit -2, and the 8-byte 0x1234 is 4660 even though the u8 variable keeps
    // only 0x34.
    const Case cases[] = {
        {"u8 -> u16 zero-extended",
         dotIntU,
         [&] { return TDorBinding(u16); },
         {0xFF},
         [&] { return u16 == 255; },
         "255"},
        {"u8 -> s16 sign-extended",
         dotIntS,
         [&] { return TDorBinding(s16); },
         {0xFF},
         [&] { return s16 == -1; },
         "-1"},
        {"s32 -> s64", dotIntS, [&] { return TDorBinding(s64); }, Le(0xFFFFFFFE, 4),
         [&] { return s64 == -2; }, "-2"},
        {"u64 -> u8 truncated", dotIntU, [&] { return TDorBinding(u8); }, Le(0x1234, 8),
         [&] { return u8 == 0x34; }, "4660"},
        {"double -> single", dotFloat, [&] { return TDorBinding(f32); }, BytesOf(2.5),
         [&] { return f32 == 2.5f; }, "2,5"},
        {"single -> double", dotFloat, [&] { return TDorBinding(f64); }, BytesOf(0.1f),
         [&] { return f64 == static_cast<double>(0.1f); }, "0,1"},
        {"bool byte -> 32-bit 0/-1",
         dotBoolean,
         [&] { return TDorBinding(b32); },
         {1},
         [&] { return b32 == -1; },
         "-1"},
        {"bool 32-bit -> byte", dotBoolean, [&] { return TDorBinding(b8); }, Le(0xFFFFFFFF, 4),
         [&] { return b8.load(); }, "-1"},
        {"bool false 32-bit -> byte", dotBoolean, [&] { return TDorBinding(bu8); }, Le(0, 4),
         [&] { return bu8 == 0; }, "0"},
        {"string", dotStr, [&] { return TDorBinding(str); }, hi, [&] { return str.get() == "Привет"; },
         "Привет"},
        {"string ends at a zero unit", dotStr, [&] { return TDorBinding(str); }, cut,
         [&] { return str.get() == "ab"; }, "ab"},
        {"binary",
         dotBin,
         [&] { return TDorBinding(bin); },
         {1, 2, 3},
         [&] {
             return bin.get() == std::vector<uint8_t>{1, 2, 3};
         },
         ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto d = make(c.kind, "o.k" + std::to_string(n++), c.var());
        d->UpdatePtrValue();
        // The store holds the variable's default, and the override then replaces what the variable
        // was loaded with; the check reads the variable directly.
        d->OverrideSetData(c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
        EXPECT_TRUE(d->isOverriden());
        EXPECT_TRUE(c.check());
        // The text comes from the override bytes at their own width, not from the variable: 4660
        // in the truncation case, and empty text for binary data.
        EXPECT_EQ(d->ValueAsString(nullptr, false), c.text);
    }
}

TEST_F(DescriptorTest, AnOverrideFreezesEditsAndResetBringsTheLiveValueBack) {
    std::atomic<int32_t> v{0};
    auto d = make(dotIntS, "f.int", v);
    d->SetExportableInDataSet(true);
    opt().setint("f.int", 10);
    d->UpdatePtrValue();
    int changes = 0;
    d->SetOnChange([&](TDynOptionRecord&) { ++changes; });

    TDORExtension item;
    item.optType = dotIntS;
    item.Name = "f.int";
    item.optData = Le(77, 4);
    d->OverrideSet(item);
    EXPECT_EQ(v.load(), 77);
    EXPECT_EQ(d->ValueAsString(nullptr, false), "77");

    // While the override is in force, none of these four edits reaches the store (still 10) or the
    // variable (still 77).
    d->SetValueAsString("11", true, false);
    d->SetValueFloat(true, 12);
    d->SetValueAsBool(true, true);
    d->ChooseSelector(0);
    EXPECT_EQ(opt().getint("f.int"), 10);
    EXPECT_EQ(v.load(), 77);
    // Only ChooseSelector signals (the list editor re-reads and calls Changed whatever happened).
    EXPECT_EQ(changes, 1);

    // The reset loads the variable from the store again (10) and empties the override data.
    d->Override_reset();
    EXPECT_FALSE(d->isOverriden());
    EXPECT_EQ(v.load(), 10);
    EXPECT_TRUE(d->OverrideData().empty());

    // An empty override ends one in force too.
    d->OverrideSetData(Le(5, 4).data(), 4);
    // A null pointer with a negative length counts as empty data and ends the override.
    d->OverrideSetData(nullptr, -3);
    EXPECT_FALSE(d->isOverriden());
    EXPECT_EQ(v.load(), 10);

    // Text overrides are for strings only.
    d->OverrideSetStr("1");
    // A text override on an integer descriptor is ignored.
    EXPECT_FALSE(d->isOverriden());
    TBoundString s;
    auto ds = make(dotStr, "f.str", s);
    ds->EscapesSupport(true);
    ds->OverrideSetStr("x\ty");
    EXPECT_EQ(s.get(), "x\ty");
    // The override data is the unescaped text in UTF-16LE, and the escaped view turns the tab back
    // into \t.
    EXPECT_EQ(ds->ValueAsString(nullptr, true), "x\\ty");
    EXPECT_EQ(ds->OverrideData(), Utf8ToUtf16LeBytes("x\ty"));
}

// Snapshot bytes come from archive files: any length must be taken without reading past it.
TEST_F(DescriptorTest, OverridesOfAnyLengthAreTakenSafely) {
    std::atomic<int8_t> i8{0};
    std::atomic<double> f64{0};
    std::atomic<int32_t> b32{0};
    TBoundString s;
    TBoundBinary b;
    std::vector<std::unique_ptr<TDynOptionRecord>> ds;
    ds.push_back(make(dotIntS, "any.i8", i8));
    ds.push_back(make(dotIntU, "any.u"));
    ds.push_back(make(dotFloat, "any.f64", f64));
    ds.push_back(make(dotBoolean, "any.b32", b32));
    ds.push_back(make(dotStr, "any.s", s));
    ds.push_back(make(dotBin, "any.b", b));
    ds.push_back(make(dotTable, "any.t"));
    std::vector<uint8_t> bytes;
    // The lengths 0 to 17 pass through every integer width, both float widths and odd string byte
    // counts. The loop grows bytes after each round, so round len hands over exactly len bytes.
    for (size_t len = 0; len <= 17; ++len) {
        for (auto& d : ds) {
            SCOPED_TRACE(d->OptionName + " length " + std::to_string(len));
            TDORExtension item;
            item.optType = d->ValueType;
            item.optData = bytes;
            d->OverrideSet(item);
            // Data of zero length ends an override rather than starting one.
            EXPECT_EQ(d->isOverriden(), len > 0);
            d->ValueAsString(nullptr, true);
            d->ValueAsStringAll();
            d->SelectorIndex();
            item.AsString();
            item.AsDouble();
        }
        bytes.push_back(static_cast<uint8_t>(0xF0 + len));
    }
    // After the last round bytes holds 18 entries; dropping one leaves the 17 that were handed
    // over last.
    bytes.pop_back();
    EXPECT_EQ(b.get(), bytes);  // the binary variable holds the last override whole
}

TEST(DorExtension, ItemsReadAsTextAndNumber) {
    struct Case {
        TDynOptType type;
        std::vector<uint8_t> data;
        const char* text;
        double number;
    };
    SetDecimalSeparator(',');
    // A boolean item reads as "1" here, while a boolean descriptor's value text shows true as -1.
    const Case cases[] = {
        {dotIntU, Le(0xFFFF, 2), "65535", 65535},
        {dotIntS, Le(0xFFFF, 2), "-1", -1},
        {dotIntS, Le(0x80, 1), "-128", -128},
        {dotIntS, {1, 2, 3}, "", 0},  // no integer is 3 bytes long
        {dotFloat, BytesOf(1.25f), "1,25", 1.25},
        {dotFloat, BytesOf(-2.5), "-2,5", -2.5},
        {dotBoolean, Le(0xFFFFFFFF, 4), "1", 1},
        {dotBoolean, {0}, "0", 0},
        {dotStr, Utf8ToUtf16LeBytes("12,5"), "12,5", 12.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TDORExtension e;
        e.optType = c.type;
        e.optData = c.data;
        EXPECT_EQ(e.AsString(), c.text);
        EXPECT_DOUBLE_EQ(e.AsDouble(), c.number);
        // The length reported is the raw data size, even for the 3 bytes that match no integer
        // width.
        EXPECT_EQ(e.optDlen(), c.data.size());
    }
}

TEST(DorExtension, NamesAreCutTo127UnitsWithoutSplittingAPair) {
    EXPECT_EQ(DorExtensionName("short"), "short");
    const std::string longName(200, 'k');
    // 200 one-unit characters are cut to 127.
    EXPECT_EQ(DorExtensionName(longName), std::string(127, 'k'));
    // 126 units, then a character outside the BMP (a surrogate pair) that would straddle the limit.
    const std::string pair = std::string(126, 'a') + "\U0001F600";
    // The pair would take units 127 and 128, past the limit, so it is dropped whole and 126 units
    // remain.
    EXPECT_EQ(DorExtensionName(pair), std::string(126, 'a'));
}

// Workers read bound variables while the interface stores into them and flight snapshots come and go;
// every value a worker sees is one that was stored whole (the ThreadSanitizer build checks the rest).
TEST_F(DescriptorTest, WorkersReadBoundVariablesWhileTheInterfaceWrites) {
    std::atomic<int64_t> number{0};
    TBoundString text;
    auto dn = make(dotIntS, "c.num", number);
    auto dt = make(dotStr, "c.text", text);
    const std::string a(64, 'a'), b(64, 'b');
    opt().setstr("c.text", a);
    dt->UpdatePtrValue();

    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 3; ++w)
        workers.emplace_back([&] {
            while (!stop.load()) {
                const std::string s = text.get();
                if (s != a && s != b) ++torn;
                const int64_t n = number.load();
                // The only values ever stored are 0, -1 and the override value 77; any other
                // number would be a torn read.
                if (n != 0 && n != -1 && n != 77) ++torn;
            }
        });
    for (int i = 0; i < 300; ++i) {
        dt->SetValueAsString(i % 2 ? a : b, false, false);
        dn->SetValueAsString(i % 2 ? "0" : "-1", false, false);
        const std::vector<uint8_t> o = Le(77, 8);
        // Each round sets an override and then resets it, so readers may see 77 briefly before the
        // live value returns.
        dn->OverrideSetData(o.data(), 8);
        dn->Override_reset();
    }
    stop = true;
    for (auto& t : workers) t.join();
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace qm
