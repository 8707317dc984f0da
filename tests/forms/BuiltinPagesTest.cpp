// The settings window over the built-in options: every page they declare, in tree order, each built
// with the editor every option's kind asks for; and a station coordinate edited through its masked box.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "meteocore/Forms/DorEditEditor.h"
#include "meteocore/Forms/SettingsPage.h"
#include "meteocore/Forms/frmDetailLog.h"
#include "meteocore/Forms/frmMainQMet.h"
#include "meteocore/Forms/frmSettings.h"
#include "meteocore/options/OptionsRecords.h"
#include "meteocore/runtime/DetailLog.h"
#include "tests/config/DescriptorTestSupport.h"
#include "tests/support/ScopedGlobal.h"

namespace qm {
namespace {

class BuiltinPagesTest : public test::DescriptorTest {
  protected:
    BuiltinPagesTest() : records(std::make_unique<TOptionsRecords>(&opt())) {}
    ~BuiltinPagesTest() override { window.reset(); }

    TfrmSettings& settings() {
        if (!window) {
            window = std::make_unique<TfrmSettings>(opt());
            window->resize(1100, 800);
            window->show();
        }
        return *window;
    }

    std::unique_ptr<TOptionsRecords> records;
    std::unique_ptr<TfrmSettings> window;
};

TEST_F(BuiltinPagesTest, EveryDeclaredPageIsInTheTreeInOrder) {
    // The pages the built-in options declare, each level sorted by text (Latin before Cyrillic, Cyrillic
    // by alphabet), with the intermediate levels as pages of their own.
    const std::vector<std::string> expected = {
        "Математика",
        "Математика/Градиенты",
        "Математика/Особые точки",
        "Математика/Радиационная поправка",
        "Математика/Телеметрия",
        "Сеть",
        "Сеть/Интернет",
        "Сеть/Обновления",
        "Система",
        "Система/Автоформирование",
        "Система/Архив",
        "Система/Безопасность",
        "Система/Восстановление",
        "Система/Интерфейс",
        "Система/Константы",
        "Система/Полет",
        "Система/Системные часы",
        "Форматы",
        "Форматы/BUFR",
        "Форматы/FM 35-38",
        "Форматы/METEO",
        "Форматы/QMDF",
        "Форматы/QMSL",
        "Форматы/STORM",
        "Форматы/TAE03",
        "Форматы/TAE16",
        "Форматы/Журнал Изобар",
        "Форматы/Приземный слой",
        "Форматы/Слой",
        "Форматы/Союз",
    };
    ASSERT_EQ(settings().PagePaths(), expected);

    // Every page builds, and every option but the binary ones is on exactly one page with the editor its
    // kind asks for.
    const std::map<TDorEditorKind, const char*> editorClass = {
        {TDorEditorKind::SelectorList, "qm::TDorSelectorEditor"},
        {TDorEditorKind::Memo, "qm::TDorMemoEditor"},
        {TDorEditorKind::Edit, "qm::TDorEditEditor"},
        {TDorEditorKind::MaskedEdit, "qm::TDorEditEditor"},
        {TDorEditorKind::CheckBox, "qm::TDorCheckEditor"},
        {TDorEditorKind::Button, "qm::TDorButtonEditor"},
        {TDorEditorKind::Grid, "qm::TDorGridEditor"},
    };
    // Buttons may share a key, so options are told apart by descriptor.
    std::map<const TDynOptionRecord*, int> seen;
    for (const std::string& path : expected) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(settings().ShowPath(path));
        std::string title = "Настройки\\" + path + ":";
        for (char& c : title)
            if (c == '/') c = '\\';
        EXPECT_EQ(settings().Page()->Title()->text().toStdString(), title);
        for (const TDorEditor* e : settings().Page()->Editors()) {
            const TDynOptionRecord& d = *e->Descriptor();
            EXPECT_EQ(d.PositionKey, path);
            EXPECT_STREQ(e->metaObject()->className(), editorClass.at(EditorKindOf(d))) << d.OptionName;
            ++seen[&d];
        }
    }
    size_t editable = 0;
    for (const auto& d : records->Descriptors()) {
        if (d->ValueType == dotBin) continue;
        ++editable;
        EXPECT_EQ(seen[d.get()], 1) << d->OptionName;
    }
    EXPECT_EQ(seen.size(), editable);
}

TEST_F(BuiltinPagesTest, StationLatitudeTypedInDegreesUpdatesTheDecimalLatitude) {
    ASSERT_TRUE(settings().ShowPath("Система/Константы"));
    TDorEditEditor* lat2 = nullptr;
    TDorEditEditor* lat = nullptr;
    for (TDorEditor* e : settings().Page()->Editors()) {
        if (e->Descriptor()->OptionName == "station.lat2") lat2 = qobject_cast<TDorEditEditor*>(e);
        if (e->Descriptor()->OptionName == "station.lat") lat = qobject_cast<TDorEditEditor*>(e);
    }
    ASSERT_NE(lat2, nullptr);
    ASSERT_NE(lat, nullptr);
    EXPECT_EQ(lat2->LineEdit()->inputMask(), "09.99'99''>a;_");

    lat2->LineEdit()->setText("55.45'00''С");
    lat2->LineEdit()->setModified(true);
    lat2->Commit();
    EXPECT_DOUBLE_EQ(opt().getflo("station.lat"), 55.75);
    // The change handler's new latitude shows on the page at once, with its 8 digits.
    EXPECT_EQ(lat->LineEdit()->text(), "55,75000000");
    EXPECT_EQ(lat2->LineEdit()->displayText(), "55.45'00''С");
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

// The window's "Сервис" menu; null when it has none.
QMenu* ServiceMenu(TfrmMainQMet& w) {
    for (QAction* a : w.menuBar()->actions())
        if (a->text() == QString::fromUtf8("Сервис")) return a->menu();
    return nullptr;
}

TEST_F(BuiltinPagesTest, MainWindowOpensSettingsAndOffersTheRawTableOnlyInEngineerMode) {
    TfrmMainQMet operatorWindow(&opt(), false);
    ASSERT_NE(ServiceMenu(operatorWindow), nullptr);
    EXPECT_EQ(ServiceMenu(operatorWindow)->actions().size(), 1);
    TfrmSettings* shown = operatorWindow.ShowSettings();
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_FALSE(shown->PagePaths().empty());
    // Asking again raises the same window rather than opening a second one.
    EXPECT_EQ(operatorWindow.ShowSettings(), shown);

    TfrmMainQMet engineerWindow(&opt(), true);
    ASSERT_NE(ServiceMenu(engineerWindow), nullptr);
    EXPECT_EQ(ServiceMenu(engineerWindow)->actions().size(), 4);
    EXPECT_NE(engineerWindow.ShowRawOptions(), nullptr);
    // The detail log window follows the log the engineer-mode start made.
    EXPECT_EQ(engineerWindow.ShowDetailLog(), nullptr);
    TDetailLog log;
    const test::ScopedGlobal<TDetailLog*> installed(SetDetailLogObject, &log);
    log.DLog("first decision");
    TfrmDetailLog* detail = engineerWindow.ShowDetailLog();
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->LineCount(), 1);
    log.DLog("second decision");
    detail->RefreshLines();
    EXPECT_EQ(detail->LineCount(), 2);
    detail->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Without a store there is nothing to set up: no settings menu.
    TfrmMainQMet bare(nullptr, true);
    EXPECT_EQ(ServiceMenu(bare), nullptr);
    EXPECT_EQ(bare.ShowSettings(), nullptr);
}

}  // namespace
}  // namespace qm
