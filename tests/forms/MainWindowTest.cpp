// The operator window without a workstation behind it: pages and their slots, the key map, messages from
// worker threads, the notification strip's painting and clicks, the JPEG screenshot and the reference
// table dialog.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <fstream>
#include <thread>

#include "meteocore/Forms/MainPage.h"
#include "meteocore/Forms/NotifyStrip.h"
#include "meteocore/Forms/WindowMessageRelay.h"
#include "meteocore/Forms/frmMainQMet.h"
#include "meteocore/Forms/frmSelectionData.h"
#include "meteocore/runtime/MessageSink.h"
#include "meteocore/services/NotifyManager.h"
#include "meteocore/workflow/ReferenceData.h"
#include "tests/support/TempDir.h"

namespace qm {
namespace {

TEST(MainWindow, PagesTheirSlotsAndTheKeyMap) {
    TfrmMainQMet w;
    EXPECT_EQ(w.CurrentPanel(), "prepare");
    for (int32_t i = 0; i < kMainPanelCount; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(w.Page(i), nullptr);
        EXPECT_EQ(w.Page(i)->Key().toStdString(), kMainPanelKeys[static_cast<size_t>(i)]);
        // Until a widget is put in, the body says what the page will hold.
        EXPECT_FALSE(w.Page(i)->HasOwnBody());
        auto* placeholder = qobject_cast<QLabel*>(w.Page(i)->Body());
        ASSERT_NE(placeholder, nullptr);
        EXPECT_TRUE(placeholder->text().startsWith(QString::fromUtf8("Здесь буд")));
    }
    // The label is created without a parent; after SetPageWidget the page's Body returns this same
    // pointer, so the page shows exactly the widget it was given.
    auto* body = new QLabel("telegrams");
    w.SetPageWidget(PAN_TELEGRAMS, body);
    EXPECT_EQ(w.Page(PAN_TELEGRAMS)->Body(), body);
    int refreshed = 0;
    // The refresh callback is counted, so the checks below show that switching to "telegram" runs
    // it exactly once and that a failed switch to an unknown key leaves the current panel
    // unchanged.
    w.Page(PAN_TELEGRAMS)->SetRefresh([&] { ++refreshed; });
    EXPECT_TRUE(w.SwitchToPanel("telegram"));
    EXPECT_EQ(refreshed, 1);
    EXPECT_FALSE(w.SwitchToPanel("nonsense"));
    EXPECT_EQ(w.CurrentPanel(), "telegram");
    // Passing nullptr takes the page's own body away again, so HasOwnBody is back to false.
    w.SetPageWidget(PAN_TELEGRAMS, nullptr);
    EXPECT_FALSE(w.Page(PAN_TELEGRAMS)->HasOwnBody());

    // Each case gives a key, its modifiers, whether HandleKey should report it as used, and the
    // panel expected afterwards.
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        bool used;
        const char* panel;
    };
    // The cases run in order, so an unused key must leave the previous case's panel in place:
    // Ctrl+F1 and F8 keep the "archives" left by F7. Ctrl+E is taken but Ctrl+Shift+E is not, so
    // the extra modifier stops the match.
    for (const Case c : {Case{Qt::Key_F3, Qt::NoModifier, true, "drawings"},
                         {Qt::Key_F7, Qt::NoModifier, true, "archives"},
                         {Qt::Key_F1, Qt::ControlModifier, false, "archives"},
                         {Qt::Key_F8, Qt::NoModifier, false, "archives"},
                         {Qt::Key_F4, Qt::NoModifier, true, "telemetry"},
                         {Qt::Key_E, Qt::ControlModifier, true, "telemetry"},
                         {Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier, false, "telemetry"}}) {
        // Failures are tagged with the integer key code of the case.
        SCOPED_TRACE(c.key);
        EXPECT_EQ(w.HandleKey(c.key, c.mods), c.used);
        EXPECT_EQ(w.CurrentPanel(), c.panel);
    }
    // The category button of the page shown is the one pressed.
    EXPECT_TRUE(w.findChild<QPushButton*>("btncat4x")->isChecked());
    EXPECT_FALSE(w.findChild<QPushButton*>("btncat1x")->isChecked());
}

// The relay's posts from the worker are only queued. Nothing is handled until processEvents runs
// on the test's thread, and then all five are handled there and none is counted as off the main
// thread.
TEST(MainWindow, WorkerPostsAreHandledOnTheMainThreadOnly) {
    TfrmMainQMet w;
    TWindowMessageRelay relay;
    relay.SetWindow(&w);
    std::thread worker([&] {
        for (int i = 0; i < 5; ++i) relay.PostMessage(WM_QM_FLY_COMPLETED, 1, 0);
    });
    worker.join();
    EXPECT_EQ(w.MessagesHandled(), 0);  // nothing ran on the worker
    QCoreApplication::processEvents();
    EXPECT_EQ(w.MessagesHandled(), 5);
    EXPECT_EQ(w.MessagesOffMainThread(), 0);
    EXPECT_EQ(w.StatusText(), QString::fromUtf8("Полет завершен"));
    // A worker that bypasses the relay is counted and touches nothing.
    std::thread stray([&] { w.HandleWindowMessage(WM_QM_BALLOON_BURST, 0, 0); });
    stray.join();
    // The stray call from another thread only raises the off-main-thread counter by one; the
    // status text keeps the flight-completed text from before.
    EXPECT_EQ(w.MessagesOffMainThread(), 1);
    EXPECT_EQ(w.StatusText(), QString::fromUtf8("Полет завершен"));
    // The window is detached from the relay before the test ends, so the relay no longer holds a
    // pointer to w.
    relay.SetWindow(nullptr);
}

TEST(NotifyStrip, PaintsPlacesButtonsAndTurnsClicksIntoActions) {
    // tick is the manager's clock. Each of the 200 animation steps below adds 20, which moves it
    // from 1000 to 5000.
    int64_t tick = 1000;
    TQMETNotifyManager m([&] { return tick; });
    TNotifyStrip strip(&m);
    strip.resize(320, 400);
    std::vector<int64_t> params;
    int32_t uid = 0;
    m.AddNotify("Отправка EMail", "Пройден слой 100.0 гПа", "email.png", uid, 50, kNotifyClosable);
    // Each action's callback records its first argument. The expected {1, 0} shows that a click
    // passes the action's last field, 1 for "Отправить" and 0 for "Скрыть".
    const TNotifyesActionsList actions{{"Отправить", -1, [&](int64_t p, int32_t) { params.push_back(p); }, 1},
                                       {"Скрыть", -1, [&](int64_t p, int32_t) { params.push_back(p); }, 0}};
    m.ModifyNotifyActions(uid, &actions);
    strip.show();
    // The animation opens the notification; painting asks for the height its text and buttons need.
    for (int i = 0; i < 200; ++i) {
        tick += 20;
        strip.AnimationStep();
        // Each step is grabbed so that painting runs and can ask for the height the notification
        // needs.
        strip.grab();
    }
    const std::optional<TQMETNotify> n = m.CopyItem(uid);
    ASSERT_TRUE(n);
    EXPECT_GT(n->FRect.Height(), kNotifyNewHeight);
    // When FRect equals FNeedRect after growing past kNotifyNewHeight, the opening animation has
    // finished.
    EXPECT_EQ(n->FRect, n->FNeedRect);
    const std::optional<QPoint> send = strip.ActionButtonCentre(uid, 0);
    const std::optional<QPoint> hide = strip.ActionButtonCentre(uid, 1);
    ASSERT_TRUE(send && hide);
    // The buttons are laid out left to right in list order.
    EXPECT_LT(send->x(), hide->x());
    EXPECT_TRUE(strip.ClickAt(*send));
    EXPECT_TRUE(strip.ClickAt(*hide));
    EXPECT_EQ(params, (std::vector<int64_t>{1, 0}));
    // The close mark of a closable notification starts its closing animation.
    const QRect r(n->FRect.Left, n->FRect.Top, n->FRect.Width(), n->FRect.Height());
    EXPECT_TRUE(strip.ClickAt(NotifyCloseMarkRect(r).center()));
    // A non-zero CloseTime marks the closing animation as started.
    EXPECT_NE(m.CopyItem(uid)->CloseTime, 0);
    EXPECT_FALSE(strip.ClickAt(QPoint(5, 390)));  // empty strip area
}

TEST(MainWindow, ScreenshotIsAJpegWithItsExtension) {
    test::TempDir dir("qm_shot");
    TfrmMainQMet w;
    w.resize(800, 600);
    w.show();
    // The path is given with no extension, and the file then appears as "window.jpg". The reader
    // below identifies the format from the file's content and checks that the image is the
    // window's size.
    ASSERT_TRUE(w.SaveScreenshot(dir.path() / "window"));
    const auto file = dir.path() / "window.jpg";
    ASSERT_TRUE(std::filesystem::exists(file));
    QImageReader reader(QString::fromStdString(file.string()));
    EXPECT_EQ(reader.format(), "jpeg");
    EXPECT_EQ(reader.size(), w.size());
    // A name that already ends in ".JPG" keeps it.
    ASSERT_TRUE(w.SaveScreenshot(dir.path() / "second.JPG"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "second.JPG"));
}

TEST(SelectionDialog, ListsTablesPreselectsTheDefaultAndDescribesTheChoice) {
    test::TempDir dir("qm_refdlg");
    std::ofstream(dir.path() / "a.txt")
        << "#NAME=Stations\n#NAMETEXT=Станции\n$ID Name Lat Lon\n1 A 0 0\n2 B 1 1\n";
    // The second table has one record of two fields and is marked with #VTABLE=1.
    std::ofstream(dir.path() / "b.txt") << "#NAME=StdAtmoM11\n#VTABLE=1\n$H T\n0 15\n";
    // Messages from the list are ignored. ScanNow reads the folder at once, so both tables are
    // listed before the dialog is built.
    TReferenceDataList list(dir.path(), [](const std::string&) {});
    list.ScanNow();
    // The second argument preselects the table of that name, so the descriptions start with the
    // two-field numeric table.
    TfrmSelectionData d(list, "StdAtmoM11");
    ASSERT_NE(d.Selected(), nullptr);
    EXPECT_EQ(d.Selected()->TableName, "StdAtmoM11");
    EXPECT_EQ(d.TypeText(), QString::fromUtf8("Тип таблицы: Числовые данные"));
    EXPECT_EQ(d.FieldsText(), QString::fromUtf8("Число полей таблицы: 2"));
    // Row 0 is the Stations table: it shows the mixed type and two records.
    d.SelectRow(0);
    EXPECT_EQ(d.TypeText(), QString::fromUtf8("Тип таблицы: Смешанные данные"));
    EXPECT_EQ(d.RowsText(), QString::fromUtf8("Число записей в таблице: 2"));
    EXPECT_EQ(d.windowTitle(), QString::fromUtf8("Выбор справочника..."));
}

}  // namespace
}  // namespace qm
