// Tests of the settings window built from test descriptors of every kind: page tree and titles, group
// boxes, one edit of each kind through the widgets, snapshot overrides, search, and editors whose
// descriptor went away.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "meteocore/Forms/DorButtonEditor.h"
#include "meteocore/Forms/DorCheckEditor.h"
#include "meteocore/Forms/DorEditEditor.h"
#include "meteocore/Forms/DorGridEditor.h"
#include "meteocore/Forms/DorMemoEditor.h"
#include "meteocore/Forms/DorSelectorEditor.h"
#include "meteocore/Forms/SettingsPage.h"
#include "meteocore/Forms/frmSettings.h"
#include "meteocore/base/Utf16.h"
#include "meteocore/config/SecretBox.h"
#include "tests/config/DescriptorTestSupport.h"

namespace qm {
namespace {

// Sends a synthetic focus-out straight to the widget, synchronously, so editors that commit on
// leaving do so without moving real focus.
void LeaveWidget(QWidget* w) {
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(w, &out);
}

// Types text as key presses; QTest's own typing knows only ASCII.
void TypeText(QWidget* w, const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() < 128) {
            QTest::keyClick(w, c.toLatin1());
        } else {
            // The key code comes from the upper-case character, while the event text carries the
            // character as typed. A lower-case Cyrillic letter therefore arrives lower-case.
            QTest::sendKeyEvent(QTest::Click, w, static_cast<Qt::Key>(c.toUpper().unicode()), QString(c),
                                Qt::NoModifier);
        }
    }
}

// Replaces an edit box's text as the operator would: select all, type, leave the box.
void TypeInto(QLineEdit* edit, const QString& text) {
    // Selecting everything first makes the typed text replace the old value instead of being
    // inserted into it.
    edit->selectAll();
    TypeText(edit, text);
    // The edit boxes commit on focus-out, so the value is stored only here.
    LeaveWidget(edit);
}

QColor CaptionColour(const QWidget* w) {
    // Overridden captions are recoloured through the WindowText role, so that is the role read
    // here.
    return w->palette().color(QPalette::WindowText);
}

// Built from the same RGB constant the editors use, so a colour comparison matches exactly.
const QColor kTeal = QColor::fromRgb(static_cast<QRgb>(kOverriddenCaptionRgb));

// Descriptors of every kind on three pages, their bound variables, and the window over them.
class SettingsWindowTest : public test::DescriptorTest {
  protected:
    // In a caption or group, the part before "|" sets the order and the part after it is the text
    // shown. "Система/Полет" gets two groups, "Система/Станция" has no group, and "Интерфейс" gets
    // groups ordered "10" and "2".
    SettingsWindowTest() {
        // Three integer selectors make a three-item combo box whose items map to the stored values
        // 0, 1 and 2.
        auto& sel = add(dotIntU, "t.sel", selVar, "0|Режим", "01|Основные", "Система/Полет");
        sel.AddIntSelector(0, "Ноль").AddIntSelector(1, "Один").AddIntSelector(2, "Два");
        // t.sel, t.flag and t.act share the counting handler, so changes adds up calls from all
        // three.
        sel.SetExportableInDataSet(true).SetOnChange(counting);
        add(dotIntU, "t.uint", uintVar, "1|Число без знака", "01|Основные", "Система/Полет")
            .SetExportableInDataSet(true);
        add(dotIntS, "t.sint", sintVar, "2|Число со знаком", "01|Основные", "Система/Полет");
        add(dotFloat, "t.flo", floVar, "3|Вещественное", "01|Основные", "Система/Полет")
            .SetFloatDigitsAfterPoint(2);
        // The first button records which descriptor it was called for; the second counts its
        // clicks in resets.
        add(dotStr, "t.text", textVar, "4|Текст с экранированием", "01|Основные", "Система/Полет")
            .EscapesSupport(true)
            .AddButton("Обзор...", [this](TDynOptionRecord& d) { buttonFor = &d; })
            .AddButton("Сброс", [this](TDynOptionRecord&) { ++resets; });
        add(dotBoolean, "t.flag", flagVar, "0|Флажок", "02|Прочее", "Система/Полет")
            .SetExportableInDataSet(true)
            .SetOnChange(counting);
        // A button kind has no bound variable, so an empty binding is passed.
        add(dotButton, "t.act", {}, "1|Выполнить", "02|Прочее", "Система/Полет").SetOnChange(counting);

        // The window turns this edit mask into the Qt input mask that
        // EachKindIsEditedThroughItsWidget checks.
        add(dotStr, "station.lat2", {}, "0|Широта", "", "Система/Станция")
            .SetEditMask("!90/00'00''>l;1;")
            .SetExportableInDataSet(true);
        add(dotStr, "t.pwd", {}, "1|Пароль", "", "Система/Станция").SetPwdChar(u'*');
        add(dotStr, "t.memo", {}, "2|Заметки", "", "Система/Станция")
            .EditFlags(kDorEditMemo)
            .EditMemoSize(60);
        // Row 0 holds the column headers and column 0 the row labels. The 2×2 body maps to cells
        // at (row - 1) * 2 + (col - 1), so row 2, column 1 is index 2, which is "c".
        add(dotTable, "t.grid", {}, "3|Таблица", "", "Система/Станция")
            .SetTableSizes(3, 3)
            .SetTableGetDataProc([this](TDynOptionRecord&, int32_t col, int32_t row) {
                if (row == 0) return std::string(col == 0 ? "" : "Кол " + std::to_string(col));
                if (col == 0) return "Стр " + std::to_string(row);
                return cells[static_cast<size_t>((row - 1) * 2 + (col - 1))];
            })
            .SetTableSetDataProc(
                [this](TDynOptionRecord&, int32_t col, int32_t row, const std::string& text) {
                    // Uses the same index as the getter, so an edit at row 2, column 2 writes
                    // cells[3].
                    cells[static_cast<size_t>((row - 1) * 2 + (col - 1))] = text;
                });
        // A binary option gets no editor, so this key is missing from the page's editor list.
        add(dotBin, "t.bin", {}, "4|Байты", "", "Система/Станция");

        add(dotBoolean, "t.b2", {}, "0|Во второй", "2|Вторая", "Интерфейс");
        add(dotBoolean, "t.b10", {}, "0|В десятой", "10|Десятая", "Интерфейс");
    }

    TDynOptionRecord& add(TDynOptType kind, std::string key, TDorBinding var, std::string caption,
                          std::string group, std::string path) {
        // dors owns each descriptor through a unique_ptr. The returned reference stays valid while
        // the vector grows, until its element is erased.
        dors.push_back(
            make(kind, std::move(key), var, std::move(caption), std::move(group), std::move(path)));
        dors.back()->UpdatePtrValue();
        return *dors.back();
    }

    TfrmSettings& window() {
        // Built lazily and once per test, so a test can first set options or change descriptors
        // that the window reads when it is built.
        if (!win) {
            win = std::make_unique<TfrmSettings>(opt());
            win->resize(1000, 700);
            win->show();
        }
        return *win;
    }

    TSettingsPage& page(std::string_view path) {
        // EXPECT rather than ASSERT, so an unknown path is reported and whatever page is current
        // is still returned.
        EXPECT_TRUE(window().ShowPath(path)) << path;
        return *window().Page();
    }

    template <typename Editor>
    Editor& editor(std::string_view path, std::string_view key) {
        // Each call shows the page again. If several editors share the key, the last one wins.
        TDorEditor* e = nullptr;
        for (TDorEditor* candidate : page(path).Editors())
            if (candidate->Descriptor()->OptionName == key) e = candidate;
        auto* typed = qobject_cast<Editor*>(e);
        // qobject_cast gives null both for a missing key and for an editor of another kind. A
        // reference cannot be null, so the test is stopped with an exception instead.
        if (typed == nullptr)
            throw std::runtime_error("no editor of the expected kind for " + std::string(key));
        return *typed;
    }

    // Members are destroyed in reverse order: first win, then dors, then these bound variables. So
    // no descriptor outlives the variable it is bound to.
    std::atomic<uint32_t> selVar{0};
    std::atomic<uint32_t> uintVar{5};
    std::atomic<int16_t> sintVar{-3};
    std::atomic<double> floVar{1.5};
    TBoundString textVar;
    std::atomic<bool> flagVar{false};
    // The 2×2 body of the grid, row by row.
    std::array<std::string, 4> cells{"a", "b", "c", "d"};
    int changes = 0;
    int resets = 0;
    TDynOptionRecord* buttonFor = nullptr;
    TDorEvent counting = [this](TDynOptionRecord&) { ++changes; };
    std::vector<std::unique_ptr<TDynOptionRecord>> dors;
    std::unique_ptr<TfrmSettings> win;
};

TEST_F(SettingsWindowTest, TreeListsThePagesInOrderWithTheirTitles) {
    // Paths sort by code point: "Интерфейс" before "Система"; an intermediate level is a page of its own.
    const std::vector<std::string> expected = {"Интерфейс", "Система", "Система/Полет", "Система/Станция"};
    // "Система" has no descriptors of its own, yet it is listed as a page because pages sit below
    // it.
    EXPECT_EQ(window().PagePaths(), expected);
    std::vector<std::string> shown;
    for (QTreeWidgetItemIterator it(window().Tree()); *it != nullptr; ++it)
        shown.push_back((*it)->text(0).toStdString());
    EXPECT_EQ(shown, (std::vector<std::string>{"Интерфейс", "Система", "Полет", "Станция"}));

    // The title joins "Настройки" and the path segments with backslashes and ends with a colon.
    EXPECT_EQ(page("Система/Полет").Title()->text().toStdString(), "Настройки\\Система\\Полет:");
    EXPECT_TRUE(page("Система").Editors().empty());
    EXPECT_FALSE(window().ShowPath("Система/Нет такой"));
    // After a failed ShowPath the page shown before it stays current.
    EXPECT_EQ(window().Page()->Title()->text().toStdString(), "Настройки\\Система:");

    // Choosing a node in the tree shows its page.
    window().Tree()->setCurrentItem(window().Tree()->topLevelItem(0));
    EXPECT_EQ(window().Page()->Title()->text().toStdString(), "Настройки\\Интерфейс:");
}

TEST_F(SettingsWindowTest, GroupsAndEditorsFollowTheListOrder) {
    // The group labelled 10 sorts before the one labelled 2.
    std::vector<std::string> boxes;
    // Group labels sort as text, so "10" comes before "2".
    for (const QGroupBox* box : page("Интерфейс").findChildren<QGroupBox*>())
        boxes.push_back(box->title().toStdString());
    EXPECT_EQ(boxes, (std::vector<std::string>{"Десятая", "Вторая"}));

    std::vector<std::string> keys;
    for (const TDorEditor* e : page("Система/Полет").Editors()) keys.push_back(e->Descriptor()->OptionName);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"t.sel", "t.uint", "t.sint", "t.flo", "t.text", "t.flag", "t.act"}));
    // page() left Полет as the current page, so Page() here is that page, with two groups.
    EXPECT_EQ(window().Page()->findChildren<QGroupBox*>().size(), 2);

    // An empty group name puts the controls on the page itself; a binary option gets no editor.
    TSettingsPage& station = page("Система/Станция");
    EXPECT_TRUE(station.findChildren<QGroupBox*>().isEmpty());
    keys.clear();
    for (const TDorEditor* e : station.Editors()) keys.push_back(e->Descriptor()->OptionName);
    EXPECT_EQ(keys, (std::vector<std::string>{"station.lat2", "t.pwd", "t.memo", "t.grid"}));
    EXPECT_EQ(station.Editors()[0]->CaptionLabel()->text().toStdString(), "Широта");
}

TEST_F(SettingsWindowTest, EachKindIsEditedThroughItsWidget) {
    const std::string flight = "Система/Полет";

    QComboBox* combo = editor<TDorSelectorEditor>(flight, "t.sel").Combo();
    EXPECT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->currentIndex(), 0);
    // Down selects the next item, which commits at once: no focus-out is needed, and the change
    // handler runs once.
    QTest::keyClick(combo, Qt::Key_Down);
    EXPECT_EQ(opt().getint("t.sel"), 1);
    EXPECT_EQ(selVar.load(), 1u);
    EXPECT_EQ(changes, 1);

    TypeInto(editor<TDorEditEditor>(flight, "t.uint").LineEdit(), "42");
    EXPECT_EQ(opt().getint("t.uint"), 42);
    EXPECT_EQ(uintVar.load(), 42u);

    TypeInto(editor<TDorEditEditor>(flight, "t.sint").LineEdit(), "-17");
    EXPECT_EQ(opt().getint("t.sint"), -17);
    EXPECT_EQ(sintVar.load(), -17);

    QLineEdit* flo = editor<TDorEditEditor>(flight, "t.flo").LineEdit();
    // Two digits after the point come from SetFloatDigitsAfterPoint(2), shown with a comma.
    EXPECT_EQ(flo->text(), "1,50");
    // Input with a point is accepted. The full value is stored while the box shows it rounded to
    // two digits.
    TypeInto(flo, "2.754");
    EXPECT_DOUBLE_EQ(opt().getflo("t.flo"), 2.754);
    EXPECT_EQ(flo->text(), "2,75");  // shown again with two digits

    // Escapes: typed "a\nb" is stored with a real line feed and shown with the escape again.
    QLineEdit* text = editor<TDorEditEditor>(flight, "t.text").LineEdit();
    // In this C++ literal, "\\n" is a backslash and an n, four characters in all.
    TypeInto(text, "a\\nb");
    EXPECT_EQ(opt().getstr("t.text"), "a\nb");
    EXPECT_EQ(textVar.get(), "a\nb");
    EXPECT_EQ(text->text(), "a\\nb");

    // Extra buttons: the first one listed is the rightmost; each calls its handler with the descriptor.
    TDorEditEditor& withButtons = editor<TDorEditEditor>(flight, "t.text");
    ASSERT_EQ(withButtons.Buttons().size(), 2u);
    EXPECT_EQ(withButtons.Buttons()[0]->text(), "Обзор...");
    // The buttons sit to the right of the edit box, in the reverse of the order they were added.
    EXPECT_GT(withButtons.Buttons()[0]->x(), withButtons.Buttons()[1]->x());
    EXPECT_GT(withButtons.Buttons()[1]->x(), text->x());
    withButtons.Buttons()[0]->click();
    // The handler gets the very descriptor the editor holds, so the pointers compare equal.
    EXPECT_EQ(buttonFor, withButtons.Descriptor());
    withButtons.Buttons()[1]->click();
    EXPECT_EQ(resets, 1);

    QCheckBox* flag = editor<TDorCheckEditor>(flight, "t.flag").CheckBox();
    EXPECT_EQ(flag->text(), "Флажок");
    EXPECT_FALSE(flag->isChecked());
    // A click toggles the box, stores the value, updates flagVar and runs the counting handler.
    flag->click();
    EXPECT_TRUE(opt().getBoolean("t.flag"));
    EXPECT_TRUE(flagVar.load());
    EXPECT_TRUE(flag->isChecked());
    EXPECT_EQ(changes, 2);

    QPushButton* act = editor<TDorButtonEditor>(flight, "t.act").Button();
    EXPECT_EQ(act->text(), "Выполнить");
    // A button kind stores nothing; its click only runs the change handler.
    act->click();
    EXPECT_EQ(changes, 3);

    const std::string station = "Система/Станция";
    QLineEdit* lat = editor<TDorEditEditor>(station, "station.lat2").LineEdit();
    EXPECT_EQ(lat->inputMask(), "09.99'99''>a;_");
    // Typing starts at the first mask position; the separators are filled in by the mask.
    lat->setCursorPosition(0);
    TypeText(lat, "4530");
    TypeText(lat, "15ю");
    LeaveWidget(lat);
    // The ">" in the mask upper-cases the letter, so the typed "ю" is stored as "Ю".
    EXPECT_EQ(opt().getstr("station.lat2"), "45.30'15''Ю");
    // A half-typed mask is not stored: the box goes back to the stored value.
    lat->setCursorPosition(1);
    // Deleting one digit leaves the mask incomplete, so on leaving nothing is stored and the box
    // shows the stored value again.
    QTest::keyClick(lat, Qt::Key_Delete);
    LeaveWidget(lat);
    EXPECT_EQ(opt().getstr("station.lat2"), "45.30'15''Ю");
    EXPECT_EQ(lat->displayText(), "45.30'15''Ю");

    QLineEdit* pwd = editor<TDorEditEditor>(station, "t.pwd").LineEdit();
    // SetPwdChar switches the box to password echo, so the display text is all stars.
    EXPECT_EQ(pwd->echoMode(), QLineEdit::Password);
    TypeInto(pwd, "s3cret");
    EXPECT_EQ(opt().getstr("t.pwd"), "s3cret");
    EXPECT_EQ(pwd->displayText(), "******");
    const std::optional<TCOptionsRecord> stored = [&] {
        // Finds the raw record of t.pwd to check that the setter stored it in protected form.
        std::optional<TCOptionsRecord> found;
        opt().ForEachRecord([&](const TCOptionsRecord& r) {
            if (r.name == OptionName("t.pwd")) found = r;
        });
        return found;
    }();
    ASSERT_TRUE(stored);
    EXPECT_TRUE(IsProtectedText(Utf16LeBytesToUtf8(stored->Data)));

    TDorMemoEditor& memoEditor = editor<TDorMemoEditor>(station, "t.memo");
    // EditMemoSize(60) sets the memo to a fixed height of 60.
    EXPECT_EQ(memoEditor.Memo()->height(), 60);
    TypeText(memoEditor.Memo(), "строка 1");
    // In a memo, Return inserts a line break rather than committing; the whole text is stored on
    // leaving.
    QTest::keyClick(memoEditor.Memo(), Qt::Key_Return);
    TypeText(memoEditor.Memo(), "строка 2");
    LeaveWidget(memoEditor.Memo());
    EXPECT_EQ(opt().getstr("t.memo"), "строка 1\nстрока 2");

    QTableWidget* grid = editor<TDorGridEditor>(station, "t.grid").Grid();
    ASSERT_EQ(grid->rowCount(), 3);
    ASSERT_EQ(grid->columnCount(), 3);
    EXPECT_EQ(grid->item(0, 2)->text(), "Кол 2");
    EXPECT_EQ(grid->item(2, 1)->text(), "c");
    // Header cells in row 0 and column 0 cannot be edited.
    EXPECT_FALSE(grid->item(0, 1)->flags() & Qt::ItemIsEditable);
    EXPECT_FALSE(grid->item(1, 0)->flags() & Qt::ItemIsEditable);
    grid->setCurrentCell(2, 2);
    grid->editItem(grid->item(2, 2));
    // editItem opens the delegate's line edit. It is usually the focus widget; if not, it is
    // looked for in the viewport.
    auto* cellEditor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    if (cellEditor == nullptr) cellEditor = grid->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(cellEditor, nullptr);
    cellEditor->selectAll();
    TypeText(cellEditor, "новое");
    QTest::keyClick(cellEditor, Qt::Key_Return);
    QApplication::processEvents();  // the delegate commits Enter through a queued call
    // Cell (2, 2) maps to cells[3].
    EXPECT_EQ(cells[3], "новое");
    EXPECT_EQ(grid->item(2, 2)->text(), "новое");
}

TEST_F(SettingsWindowTest, SnapshotOverridesAreReadOnlyAndRevertWhenReset) {
    opt().setint("t.uint", 11);
    opt().setBoolean("t.flag", true);
    opt().setint("t.sel", 2);
    opt().setstr("station.lat2", "45.30'15''Ю");
    TDORExtensionS flight;
    // Captures the values of the moment into flight. The sets that follow change only the live
    // values.
    opt().DorExtensionsOverrideMake(flight);
    // The live values move on after the flight was recorded.
    opt().setint("t.uint", 22);
    opt().setBoolean("t.flag", false);
    opt().setint("t.sel", 0);
    opt().setstr("station.lat2", " 5.00'00''С");

    TDorEditEditor& uint = editor<TDorEditEditor>("Система/Полет", "t.uint");
    TDorCheckEditor& flag = editor<TDorCheckEditor>("Система/Полет", "t.flag");
    TDorSelectorEditor& sel = editor<TDorSelectorEditor>("Система/Полет", "t.sel");
    TDorEditEditor& sint = editor<TDorEditEditor>("Система/Полет", "t.sint");
    // The four keys set above are the ones marked exportable in the fixture. t.sint is not marked,
    // and its caption serves as the normal colour.
    const QColor normal = CaptionColour(sint.CaptionLabel());
    EXPECT_EQ(CaptionColour(uint.CaptionLabel()), normal);

    opt().DorExtensionsOverrideSet(&flight);
    // The editors pick up a changed override only when refreshed.
    window().RefreshValues();
    EXPECT_TRUE(uint.Overridden());
    EXPECT_EQ(uint.LineEdit()->text(), "11");
    EXPECT_TRUE(uint.LineEdit()->isReadOnly());
    EXPECT_EQ(CaptionColour(uint.CaptionLabel()), kTeal);
    EXPECT_TRUE(flag.CheckBox()->isChecked());
    EXPECT_FALSE(flag.CheckBox()->isEnabled());
    // The check box is disabled, so its teal caption is looked for in the Disabled colour group.
    EXPECT_EQ(flag.CheckBox()->palette().color(QPalette::Disabled, QPalette::WindowText), kTeal);
    EXPECT_EQ(sel.Combo()->currentIndex(), 2);
    EXPECT_FALSE(sel.Combo()->isEnabled());
    EXPECT_EQ(CaptionColour(sel.CaptionLabel()), kTeal);
    // A descriptor the snapshot does not carry stays live.
    EXPECT_FALSE(sint.Overridden());
    EXPECT_EQ(CaptionColour(sint.CaptionLabel()), normal);

    // Typing into the overridden box changes nothing.
    TypeInto(uint.LineEdit(), "99");
    EXPECT_EQ(opt().getint("t.uint"), 22);
    // The read-only box keeps showing the snapshot's value.
    EXPECT_EQ(uint.LineEdit()->text(), "11");

    TDorEditEditor& lat = editor<TDorEditEditor>("Система/Станция", "station.lat2");
    EXPECT_EQ(lat.LineEdit()->displayText(), "45.30'15''Ю");
    EXPECT_TRUE(lat.LineEdit()->isReadOnly());

    // nullptr drops the override, and the refresh brings the live values back.
    opt().DorExtensionsOverrideSet(nullptr);
    window().RefreshValues();
    // The stored value starts with a space, which the mask shows as its blank character "_".
    EXPECT_EQ(lat.LineEdit()->displayText(), "_5.00'00''С");
    EXPECT_FALSE(lat.LineEdit()->isReadOnly());
    EXPECT_EQ(CaptionColour(lat.CaptionLabel()), normal);

    TDorEditEditor& uintLive = editor<TDorEditEditor>("Система/Полет", "t.uint");
    EXPECT_FALSE(uintLive.Overridden());
    EXPECT_EQ(uintLive.LineEdit()->text(), "22");
    EXPECT_FALSE(uintLive.LineEdit()->isReadOnly());
    EXPECT_EQ(CaptionColour(uintLive.CaptionLabel()), normal);
    // The bound variable holds the live value, not the snapshot's 11.
    EXPECT_EQ(uintVar.load(), 22u);
    TDorCheckEditor& flagLive = editor<TDorCheckEditor>("Система/Полет", "t.flag");
    EXPECT_FALSE(flagLive.CheckBox()->isChecked());
    EXPECT_TRUE(flagLive.CheckBox()->isEnabled());
    TypeInto(uintLive.LineEdit(), "33");
    EXPECT_EQ(opt().getint("t.uint"), 33);
}

TEST_F(SettingsWindowTest, SearchFindsBySelectorTextAndShowsTheEditor) {
    opt().setint("t.sel", 2);
    // Starting on another page shows that a hit switches to the page of the found editor.
    window().ShowPath("Интерфейс");
    // Two characters are not enough to search.
    window().SearchField()->setText("Дв");
    QTest::keyClick(window().SearchField(), Qt::Key_Return);
    EXPECT_FALSE(window().SearchResultsList()->isVisible());

    // Lower-case "два" finds the selector item "Два", so the match ignores case.
    window().SearchField()->setText("два");
    QTest::keyClick(window().SearchField(), Qt::Key_Return);
    QListWidget* results = window().SearchResultsList();
    ASSERT_TRUE(results->isVisible());
    ASSERT_EQ(results->count(), 1);
    // A result names the caption and the matching selector text, joined by " - ".
    EXPECT_TRUE(results->item(0)->text().contains("Режим - Два"));
    ASSERT_NE(window().Page()->Highlighted(), nullptr);
    EXPECT_EQ(window().Page()->Highlighted()->Descriptor()->OptionName, "t.sel");
    EXPECT_EQ(window().Page()->Title()->text().toStdString(), "Настройки\\Система\\Полет:");

    // Escape closes the list; a search that finds nothing shows none.
    QTest::keyClick(results, Qt::Key_Escape);
    EXPECT_FALSE(results->isVisible());
    window().Search("нет такого текста");
    EXPECT_FALSE(results->isVisible());
}

TEST_F(SettingsWindowTest, EditorsOfRemovedDescriptorsDoNothing) {
    QLineEdit* edit = editor<TDorEditEditor>("Система/Полет", "t.uint").LineEdit();
    QPushButton* act = editor<TDorButtonEditor>("Система/Полет", "t.act").Button();
    // Destroys the descriptors of t.uint and t.act while their editors on the shown page still
    // exist.
    for (auto it = dors.begin(); it != dors.end();) {
        const std::string& key = (*it)->OptionName;
        it = key == "t.uint" || key == "t.act" ? dors.erase(it) : it + 1;
    }
    TypeInto(edit, "77");
    act->click();
    window().RefreshValues();
    // Still 5, the start value of uintVar: the typed 77 was not stored.
    EXPECT_EQ(opt().getint("t.uint"), 5);
    EXPECT_EQ(changes, 0);

    // Rebuilding drops them from the page.
    window().Rebuild();
    std::vector<std::string> keys;
    for (const TDorEditor* e : window().Page()->Editors()) keys.push_back(e->Descriptor()->OptionName);
    EXPECT_EQ(window().Page()->Title()->text().toStdString(), "Настройки\\Система\\Полет:");
    EXPECT_EQ(keys, (std::vector<std::string>{"t.sel", "t.sint", "t.flo", "t.text", "t.flag"}));
}

// Regression: the editors called change and button handlers while holding the descriptor list lock,
// so a handler that waits for another thread's lock or asks the operator held up every list user.
TEST_F(SettingsWindowTest, HandlersRunWithTheListLockReleased) {
    std::vector<std::pair<std::string, bool>> calls;
    const auto checking = [this, &calls](TDynOptionRecord& d) {
        // Records, at the moment the handler runs, whether another thread could take the
        // descriptor list lock.
        calls.emplace_back(d.OptionName, test::ListLockFreeForOtherThreads(opt()));
    };
    // Only the descriptors below are left. win is still empty, so the window is first built from
    // them at Rebuild.
    dors.clear();
    // These are locals of the test, so the descriptors bound to them must be gone before the test
    // returns.
    std::atomic<uint32_t> sel{0};
    std::atomic<bool> flag{false};
    add(dotIntU, "h.sel", sel, "0|Выбор", "", "Обработчики")
        .AddIntSelector(0, "Ноль")
        .AddIntSelector(1, "Один")
        .SetOnChange(checking);
    add(dotStr, "h.text", {}, "1|Текст", "", "Обработчики")
        .SetOnChange(checking)
        .AddButton("Обзор...", [&calls, this](TDynOptionRecord& d) {
            calls.emplace_back(d.OptionName + " button", test::ListLockFreeForOtherThreads(opt()));
        });
    add(dotStr, "h.memo", {}, "2|Заметки", "", "Обработчики").EditFlags(kDorEditMemo).SetOnChange(checking);
    add(dotBoolean, "h.flag", flag, "3|Флажок", "", "Обработчики").SetOnChange(checking);
    add(dotButton, "h.act", {}, "4|Выполнить", "", "Обработчики").SetOnChange(checking);
    window().Rebuild();
    const std::string path = "Обработчики";

    QTest::keyClick(editor<TDorSelectorEditor>(path, "h.sel").Combo(), Qt::Key_Down);
    TypeInto(editor<TDorEditEditor>(path, "h.text").LineEdit(), "abc");
    editor<TDorEditEditor>(path, "h.text").Buttons()[0]->click();
    TDorMemoEditor& memo = editor<TDorMemoEditor>(path, "h.memo");
    TypeText(memo.Memo(), "x");
    LeaveWidget(memo.Memo());
    editor<TDorCheckEditor>(path, "h.flag").CheckBox()->click();
    editor<TDorButtonEditor>(path, "h.act").Button()->click();

    // One entry per handler, in the order the widgets were used, and each with the lock free.
    const std::vector<std::pair<std::string, bool>> expected = {{"h.sel", true},         {"h.text", true},
                                                                {"h.text button", true}, {"h.memo", true},
                                                                {"h.flag", true},        {"h.act", true}};
    EXPECT_EQ(calls, expected);
    // The edits themselves were stored.
    EXPECT_EQ(opt().getint("h.sel"), 1);
    EXPECT_EQ(opt().getstr("h.text"), "abc");
    EXPECT_EQ(opt().getstr("h.memo"), "x");
    EXPECT_TRUE(flag.load());
    // The descriptors go before the variables of this test they are bound to.
    win.reset();
    dors.clear();
}

TEST(GridColumns, FitTextAndStretchToTheGrid) {
    struct Case {
        std::vector<int> text;
        int grid;
        std::vector<int> widths;
    };
    // Each column gets its text width plus 8. When the sum is below the grid width, what is left
    // is shared in proportion to those widths. For example, a single column of 0 becomes 8, and
    // the 22 left all go to it, giving 30.
    for (const Case& c : {
             Case{{10, 20}, 100, {39, 61}},  // 18 + 28 = 46, the 54 left shared 18:28
             Case{{50, 60}, 50, {58, 68}},   // wider than the grid: no stretching
             Case{{0}, 30, {30}},
             Case{{}, 100, {}},
         }) {
        SCOPED_TRACE(c.grid);
        EXPECT_EQ(FitGridColumnWidths(c.text, c.grid), c.widths);
    }
}

TEST_F(SettingsWindowTest, GridTakesAtMostSeventyPercentOfThePage) {
    // 60 rows in a page of its own.
    auto& big = add(dotTable, "t.big", {}, "0|Большая", "", "Большая таблица");
    big.SetTableSizes(60, 2).SetTableGetDataProc(
        [](TDynOptionRecord&, int32_t, int32_t row) { return std::to_string(row); });
    window().Rebuild();
    TDorGridEditor& grid = editor<TDorGridEditor>("Большая таблица", "t.big");
    grid.SetPageHeight(400);
    // At a page height of 400, 70 % is 280, so the grid may be no taller; above 100 shows it is
    // not collapsed.
    EXPECT_LE(grid.Grid()->height(), 280);
    EXPECT_GT(grid.Grid()->height(), 100);
    grid.SetPageHeight(2000);
    // At 2000 the limit is 1400, so the grid grows past 280.
    EXPECT_GT(grid.Grid()->height(), 280);
}

}  // namespace
}  // namespace qm
