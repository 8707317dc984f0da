// What the interface gives the core: the options' dialogs and folder checks, the mask builder, and the
// relay of workers' window messages onto the main thread.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLineEdit>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "meteocore/Forms/FileMaskDialog.h"
#include "meteocore/Forms/QtOptionsRecordsHost.h"
#include "meteocore/Forms/WindowMessageRelay.h"
#include "meteocore/Forms/frmMainQMet.h"
#include "meteocore/base/Paths.h"
#include "meteocore/runtime/MessageSink.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestLogs.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

TEST(QtOptionsHost, FileFiltersTakeTheQtForm) {
    struct Case {
        const char* stored;
        const char* qt;
    };
    for (const Case c : {Case{"Excel XLSX|*.xlsx", "Excel XLSX (*.xlsx)"},
                         Case{"Текстовые файлы|*.txt|Все файлы|*", "Текстовые файлы (*.txt);;Все файлы (*)"},
                         Case{"Таблицы|*.txt;*.csv", "Таблицы (*.txt *.csv)"}, Case{"", ""}}) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(QtFileFilter(c.stored), c.qt);
    }
}

TEST(QtOptionsHost, AFolderIsMadeAndEndsWithASeparator) {
    test::TempDir dir("qm_forms_host");
    SetDataRoot(dir.path());
    TQtOptionsRecordsHost host;
    std::string relative = "exports\\\\daily";
    ASSERT_TRUE(host.ValidateDirWithSlash(relative));
    EXPECT_EQ(relative, "exports/daily/");
    EXPECT_TRUE(fs::is_directory(dir.path() / "exports" / "daily"));

    std::string absolute = (dir.path() / "abs").string();
    ASSERT_TRUE(host.ValidateDirWithSlash(absolute));
    EXPECT_EQ(absolute, (dir.path() / "abs").string() + "/");

    // A plain file where the folder should be cannot be used.
    { std::ofstream((dir.path() / "file").string()) << "x"; }
    std::string blocked = (dir.path() / "file").string();
    EXPECT_FALSE(host.ValidateDirWithSlash(blocked));
    std::string empty;
    EXPECT_FALSE(host.ValidateDirWithSlash(empty));
}

TEST(QtOptionsHost, MaskBuilderInsertsTagsAtTheCursor) {
    TFileMaskDialog dialog("kn04", "KN_.txt", {{"dd", "день", "Дата"}, {"hh", "час", "Время"}});
    dialog.MaskField()->setCursorPosition(3);
    dialog.InsertTag("dd");
    dialog.InsertTag("hh");
    EXPECT_EQ(dialog.Mask(), "KN_%dd%%hh%.txt");
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Конструктор маски имени файла: kn04");
}

// A post from a worker reaches the window on the main thread; without a window it goes to the work log.
TEST(WindowMessageRelay, PostsReachTheWindowOrTheWorkLog) {
    test::TempDir dir("qm_forms_relay");
    test::PointLogsInto(dir.path(), "test_forms");
    TWindowMessageRelay relay;
    std::thread([&relay] { relay.PostMessage(WM_QM_STORM_WIND, 3, 0); }).join();
    QCoreApplication::processEvents();
    EXPECT_NE(test::WorkLogText().find("Window message 1047 storm wind (3, 0) with no main window"),
              std::string::npos);

    TfrmMainQMet window;
    relay.SetWindow(&window);
    std::thread([&relay] { relay.PostMessage(WM_QM_FLY_COMPLETED, 1, 0); }).join();
    EXPECT_TRUE(window.StatusText().isEmpty());  // nothing is touched off the main thread
    QCoreApplication::processEvents();
    EXPECT_EQ(window.StatusText().toStdString(), "Полет завершен");
    // The window is hidden: what reached it is in the work log too.
    EXPECT_NE(test::WorkLogText().find("Window message 1041 flight completed (1, 0)"), std::string::npos);
    relay.SetWindow(nullptr);
    ResetLogsForTest();
}

}  // namespace
}  // namespace qm
