// Tests of the raw options table: row texts, typed values from text, secrets, deleting, and the table
// window with its "Set options value" dialog.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "meteocore/Forms/RawOptionsTable.h"
#include "meteocore/Forms/frmRawOptionEdit.h"
#include "meteocore/Forms/frmRawOptions.h"
#include "meteocore/base/Utf16.h"
#include "meteocore/config/SecretBox.h"
#include "tests/config/DescriptorTestSupport.h"

namespace qm {
namespace {

using RawOptionsTest = test::DescriptorTest;

// Encodes v as 8 bytes, lowest byte first. For example, static_cast<uint64_t>(-5) gives FB
// followed by seven FF bytes, which the ordinal case reads back as "-5".
std::vector<uint8_t> Le64(uint64_t v) {
    std::vector<uint8_t> out(8);
    // Shifting by 8 * i brings byte i to the bottom, and the cast keeps only those 8 bits.
    for (size_t i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
    return out;
}

// Copies the double's 8 bytes as they lie in memory, in host byte order, as the raw data of a
// float record.
std::vector<uint8_t> DoubleBytes(double v) {
    std::vector<uint8_t> out(8);
    std::memcpy(out.data(), &v, 8);
    return out;
}

// The stored record of a key, as the table sees it (a secret in its protected form).
std::optional<TCOptionsRecord> StoredRecord(TOptions& o, std::string_view key) {
    std::optional<TCOptionsRecord> found;
    // Records are compared by their UTF-16 name, so the key is converted once before the walk.
    const std::u16string name = OptionName(key);
    o.ForEachRecord([&](const TCOptionsRecord& rec) {
        // If several records had this name, the last one visited would be kept.
        if (rec.name == name) found = rec;
    });
    // Empty when no record has the key, so callers that use -> directly rely on having just stored
    // it.
    return found;
}

int RowOf(TOptions& o, std::string_view key) {
    // The rows are rebuilt on every call, so the index follows the options as they are now, after
    // any insert or delete.
    const std::vector<TRawOptionRow> rows = RawOptionRows(o);
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].Field == key) return static_cast<int>(i);
    return -1;
}

// Runs `act` on the modal dialog as soon as it is open.
void WhenDialogOpens(std::function<void(TfrmRawOptionEdit&)> act) {
    // A zero-delay single shot runs on the next event-loop pass, which is inside the dialog's
    // modal loop. So this must be called before the step that opens the dialog, because that step
    // does not return until the dialog closes.
    QTimer::singleShot(0, [act = std::move(act)] {
        auto* dialog = qobject_cast<TfrmRawOptionEdit*>(QApplication::activeModalWidget());
        // In a void lambda a failed ASSERT only returns from the lambda: the test is marked failed
        // and act is not run.
        ASSERT_NE(dialog, nullptr);
        // act has to close the dialog, through Set or Cancel, or the caller's modal wait does not
        // end.
        act(*dialog);
    });
}

// Each case pairs a record type and its raw bytes with the text the table shows. Binary gives two
// upper-case hex digits and a space per byte, so {1, 171} gives "01 AB " with a trailing space. A
// non-zero flag shows as "-1". A float uses a comma, so 2.5 gives "2,5". A 4-byte ordinal does not
// fit the 8-byte ordinal type, so it falls back to the hex form.
TEST_F(RawOptionsTest, ValueTextsByType) {
    struct Case {
        uint8_t type;
        std::vector<uint8_t> data;
        const char* text;
    };
    for (const Case& c : {
             Case{ortBinary, {1, 171}, "01 AB "},
             Case{ortString, Utf8ToUtf16LeBytes("Полет"), "Полет"},
             Case{ortOrdinal, Le64(static_cast<uint64_t>(-5)), "-5"},
             Case{ortFlag, {1}, "-1"},
             Case{ortFlag, {0}, "0"},
             Case{ortFloat, DoubleBytes(2.5), "2,5"},
             // A length that does not fit the type shows the bytes.
             Case{ortOrdinal, {1, 0, 0, 0}, "01 00 00 00 "},
             Case{ortNone, {}, ""},
         }) {
        // Tags any failure with the expected text; for ortNone that text is empty.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(RawOptionValueText(c.type, c.data), c.text);
    }
}

TEST(RawOptionsHex, PairsOfDigitsBecomeBytes) {
    struct Case {
        const char* text;
        std::vector<uint8_t> bytes;
    };
    for (const Case& c : {
             // Characters that are not hex digits are skipped, so the colons play no part and only
             // the six digits pair up.
             Case{"01:ab:ff", {1, 171, 255}},
             Case{"0 1 - 2", {0x01}},  // other characters are skipped; the lone last digit is dropped
             Case{"abc", {0xAB}},
             Case{"zz", {}},
             Case{"", {}},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(HexBytesFromText(c.text), c.bytes);
    }
    // 2 * kMaxRawBinaryBytes + 4 digits would make kMaxRawBinaryBytes + 2 bytes; the result is cut
    // to kMaxRawBinaryBytes.
    EXPECT_EQ(HexBytesFromText(std::string(2 * kMaxRawBinaryBytes + 4, 'f')).size(), kMaxRawBinaryBytes);
}

TEST_F(RawOptionsTest, SettingValuesFromText) {
    opt().setbinary("bin", std::vector<uint8_t>{1, 171}.data(), 2);
    // The text becomes three bytes that replace the two stored before.
    SetRawOptionValue(opt(), "bin", ortBinary, "01:ab:ff");
    EXPECT_EQ(opt().getbinary("bin"), (std::vector<uint8_t>{1, 171, 255}));

    // Another type replaces the record's type.
    opt().setint("num", 7);
    SetRawOptionValue(opt(), "num", ortString, "семь");
    EXPECT_EQ(StoredRecord(opt(), "num")->type, ortString);
    EXPECT_EQ(opt().getstr("num"), "семь");

    // Any non-zero number is read as true for a flag, and a key that did not exist is created with
    // the flag type.
    SetRawOptionValue(opt(), "flag", ortFlag, "5");
    EXPECT_EQ(StoredRecord(opt(), "flag")->type, ortFlag);
    EXPECT_TRUE(opt().getBoolean("flag"));
    SetRawOptionValue(opt(), "flo", ortFloat, "-1.25");
    EXPECT_DOUBLE_EQ(opt().getflo("flo"), -1.25);
    // A value given with no type is stored as binary, the text read as hex pairs.
    SetRawOptionValue(opt(), "none", ortNone, "0a");
    EXPECT_EQ(StoredRecord(opt(), "none")->type, ortBinary);
    EXPECT_EQ(opt().getbinary("none"), std::vector<uint8_t>{0x0A});

    // Text that is not a number of the chosen type changes nothing.
    opt().setflo("flo", 3.0);
    // Each failing conversion throws before storing, so the record keeps its float type and its
    // value of 3.0.
    EXPECT_THROW(SetRawOptionValue(opt(), "flo", ortFloat, "abc"), TRawOptionValueError);
    EXPECT_THROW(SetRawOptionValue(opt(), "flo", ortOrdinal, "12x"), TRawOptionValueError);
    // Empty text is no number, so it is rejected even for a flag.
    EXPECT_THROW(SetRawOptionValue(opt(), "flo", ortFlag, ""), TRawOptionValueError);
    EXPECT_EQ(StoredRecord(opt(), "flo")->type, ortFloat);
    EXPECT_DOUBLE_EQ(opt().getflo("flo"), 3.0);
}

TEST_F(RawOptionsTest, SecretsShowOnlyAsProtected) {
    // Registered before the setter, so the value is stored in its protected form.
    opt().RegisterSecretKey("smtps.pwd");
    SetRawOptionValue(opt(), "smtps.pwd", ortString, "hunter2");
    // This key is not registered in this test, yet it is expected to be stored protected and to
    // show as a secret row.
    SetRawOptionValue(opt(), "Eth.SK.1", ortBinary, "c0ffee");
    // Stored protected by the typed setters, yet readable by key.
    EXPECT_EQ(opt().getstr("smtps.pwd"), "hunter2");
    EXPECT_EQ(opt().getbinary("Eth.SK.1"), (std::vector<uint8_t>{0xC0, 0xFF, 0xEE}));
    ASSERT_TRUE(StoredRecord(opt(), "smtps.pwd"));
    // Data holds UTF-16LE; it is turned into UTF-8 so IsProtectedText can look for the protected
    // form.
    EXPECT_TRUE(IsProtectedText(Utf16LeBytesToUtf8(StoredRecord(opt(), "smtps.pwd")->Data)));

    // A protected value whose key is not (yet) registered as secret is still not shown.
    TCOptionsRecord foreign;
    foreign.name = OptionName("other.pwd");
    foreign.type = ortString;
    // Data is given the protected marker directly, without a setter, so the row can only tell it
    // is secret from the value itself.
    foreign.Data = Utf8ToUtf16LeBytes(std::string(kProtectedMarker) + "AAAA");
    opt().setint("plain", 3);
    // Each RawOptionRows call builds the rows again. The indices from RowOf stay valid because the
    // options do not change between these calls.
    for (const TRawOptionRow& row : {RawOptionRows(opt())[static_cast<size_t>(RowOf(opt(), "smtps.pwd"))],
                                     RawOptionRows(opt())[static_cast<size_t>(RowOf(opt(), "Eth.SK.1"))],
                                     RawOptionRowOf(foreign, false)}) {
        SCOPED_TRACE(row.Field);
        EXPECT_TRUE(row.Secret);
        EXPECT_EQ(row.Value, kProtectedValueText);
    }
    const TRawOptionRow plain = RawOptionRows(opt())[static_cast<size_t>(RowOf(opt(), "plain"))];
    EXPECT_FALSE(plain.Secret);
    EXPECT_EQ(plain.Value, "3");
    // setint stores an ordinal of 8 bytes whatever the value.
    EXPECT_EQ(plain.TypeDlen, "Ordinal, 8 bytes");
}

TEST_F(RawOptionsTest, DeletingChecksTheRowStillHoldsTheKey) {
    opt().setint("a.first", 1);
    opt().setint("b.second", 2);
    const int row = RowOf(opt(), "b.second");
    ASSERT_GE(row, 0);
    // The row now holds "b.second", so a key that does not match it is refused and nothing is
    // deleted. This guards against a row index that no longer points at the expected record.
    EXPECT_FALSE(DeleteRawOptionRecord(opt(), row, "a.first"));
    EXPECT_TRUE(opt().FindRecord("a.first"));
    EXPECT_TRUE(opt().FindRecord("b.second"));
    EXPECT_TRUE(DeleteRawOptionRecord(opt(), row, "b.second"));
    EXPECT_FALSE(opt().FindRecord("b.second"));
    EXPECT_TRUE(opt().FindRecord("a.first"));
}

TEST_F(RawOptionsTest, TableWindowEditsAndDeletesRecords) {
    opt().setbinary("raw.bin", std::vector<uint8_t>{1, 171}.data(), 2);
    opt().setflo("raw.flo", 1.5);
    TfrmRawOptions window(opt());
    window.resize(800, 400);
    window.show();
    TRawOptionsModel& model = *window.Model();
    // The model has one row per stored record.
    ASSERT_EQ(model.rowCount(), static_cast<int>(opt().RecordCount()));
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), "Type/dlen");
    const int binRow = RowOf(opt(), "raw.bin");
    EXPECT_EQ(model.data(model.index(binRow, 0)).toString(), "raw.bin");
    EXPECT_EQ(model.data(model.index(binRow, 1)).toString(), "Binary, 2 bytes");
    EXPECT_EQ(model.data(model.index(binRow, 2)).toString(), "01 AB ");

    // Enter on the row opens the dialog with the record's type and value text; "Set" stores.
    window.Table()->setCurrentIndex(model.index(binRow, 0));
    // Set up before the key press, because the press opens the modal dialog and does not return
    // until it closes.
    WhenDialogOpens([](TfrmRawOptionEdit& d) {
        EXPECT_EQ(d.TypeList()->currentIndex(), ortBinary);
        EXPECT_EQ(d.ValueEdit()->text(), "01 AB ");
        // The value text opens fully selected, so typing replaces it.
        EXPECT_EQ(d.ValueEdit()->selectedText(), "01 AB ");
        d.ValueEdit()->setText("01:ab:ff");
        d.SetButton()->click();
    });
    QTest::keyClick(window.Table(), Qt::Key_Return);
    // Checked after keyClick returns, that is, once Set has stored the value and closed the
    // dialog.
    EXPECT_EQ(opt().getbinary("raw.bin"), (std::vector<uint8_t>{1, 171, 255}));
    // The row is looked up again, and the model is expected to show the new bytes without a manual
    // refresh.
    EXPECT_EQ(model.data(model.index(RowOf(opt(), "raw.bin"), 2)).toString(), "01 AB FF ");

    // A value that does not convert is reported, and the dialog stays open until cancelled.
    bool stillOpen = false;
    WhenDialogOpens([&](TfrmRawOptionEdit& d) {
        d.TypeList()->setCurrentIndex(ortFloat);
        d.ValueEdit()->setText("not a number");
        d.SetButton()->click();
        // Read after the failed Set: the dialog being still visible shows that Set did not close
        // it.
        stillOpen = d.isVisible();
        d.CancelButton()->click();
    });
    window.EditRow(RowOf(opt(), "raw.flo"));
    EXPECT_TRUE(stillOpen);
    // The fixture's prompt_ collects the messages shown to the operator; exactly one error is
    // expected.
    ASSERT_EQ(prompt_.messages.size(), 1u);
    EXPECT_TRUE(prompt_.messages[0].starts_with("OOOoops!!!\n")) << prompt_.messages[0];
    EXPECT_DOUBLE_EQ(opt().getflo("raw.flo"), 1.5);

    // Delete on the row removes the record.
    window.Table()->setCurrentIndex(model.index(RowOf(opt(), "raw.flo"), 0));
    // Delete removes the record of the current row, and the model shrinks with it.
    QTest::keyClick(window.Table(), Qt::Key_Delete);
    EXPECT_FALSE(opt().FindRecord("raw.flo"));
    EXPECT_EQ(model.rowCount(), static_cast<int>(opt().RecordCount()));
}

TEST_F(RawOptionsTest, EditingASecretNeverShowsItAndKeepsItProtected) {
    opt().RegisterSecretKey("PipeApi.Password");
    opt().setstr("PipeApi.Password", "old-secret");
    TfrmRawOptions window(opt());
    window.show();
    const int row = RowOf(opt(), "PipeApi.Password");
    ASSERT_GE(row, 0);
    // Column 2 shows the fixed protected text, never the value.
    EXPECT_EQ(window.Model()->data(window.Model()->index(row, 2)).toString().toStdString(),
              kProtectedValueText);
    WhenDialogOpens([](TfrmRawOptionEdit& d) {
        EXPECT_EQ(d.TypeList()->currentIndex(), ortString);
        // The edit box starts empty, not with the protected text, so the secret is never shown
        // there.
        EXPECT_TRUE(d.ValueEdit()->text().isEmpty());
        d.ValueEdit()->setText("new-secret");
        d.SetButton()->click();
    });
    window.EditRow(row);
    EXPECT_EQ(opt().getstr("PipeApi.Password"), "new-secret");
    // The replacement is protected again when stored, and the table still hides it.
    EXPECT_TRUE(IsProtectedText(Utf16LeBytesToUtf8(StoredRecord(opt(), "PipeApi.Password")->Data)));
    EXPECT_EQ(window.Model()
                  ->data(window.Model()->index(RowOf(opt(), "PipeApi.Password"), 2))
                  .toString()
                  .toStdString(),
              kProtectedValueText);
}

}  // namespace
}  // namespace qm
