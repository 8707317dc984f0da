// The preflight wizard filled through its widgets on the offscreen platform, the simulator window's
// buttons and loading, and the numeric pad typing into the focused edit box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>

#include "meteocore/Forms/PreflyInPlaceEditor.h"
#include "meteocore/Forms/TouchControls.h"
#include "meteocore/Forms/frmDataPreInput.h"
#include "meteocore/Forms/frmSondeFlySim.h"
#include "meteocore/base/AtomicFile.h"
#include "meteocore/formats/FormatController.h"
#include "meteocore/formats/QmdfFormat.h"
#include "meteocore/sounding/records/MeteoDataRecords.h"
#include "tests/operatorlogic/PreflyTestSupport.h"

namespace qm {
namespace {

using test::Val;

// The collector and the options both come from one CollectorHome. types_ reads sonde types from
// those same options, and prompt_ records every message and question and returns a scripted
// answer.
class PreparationWizardTest : public ::testing::Test {
  protected:
    // c_ and types_ are built from home_, so home_ must stay declared before them: members
    // initialise in declaration order, and moving it would hand them an unbuilt home.
    PreparationWizardTest() : c_(home_.Make()), types_(home_.options()) {
        // The confirmation flag is shared across tests. It is cleared here so that the final check
        // of a test sees only that test's own confirmation.
        PreflyDataConfirmed().store(false);
    }

    // Types a text into a field as the operator does: focus, select all, type, leave.
    static void Type(QLineEdit* e, const QString& text) {
        // An assertion in a void helper returns only from Type, not from the test that called it.
        ASSERT_NE(e, nullptr);
        e->setFocus();
        QFocusEvent in(QEvent::FocusIn);
        // The focus events are sent directly rather than left to the window system. The tests
        // depend on the leave event: a refused entry such as "abc" gets its old text back only
        // once the field is left.
        QApplication::sendEvent(e, &in);
        // Selecting all first makes the typed text replace the old value instead of being inserted
        // into it.
        e->selectAll();
        QTest::keyClicks(e, text);
        QFocusEvent out(QEvent::FocusOut);
        QApplication::sendEvent(e, &out);
    }

    test::CollectorHome home_;
    TMeteoDataCollector& c_;
    TOptionsSondeTypeAccess types_;
    test::ScriptedPrompt prompt_;
};

TEST_F(PreparationWizardTest, FilledThroughItsWidgetsTheCollectorHoldsTheValues) {
    // With the station page turned off, leaving page 2 jumps straight to page 4.
    home_.options().setBoolean(kOptShowStationCoordsPage, false);
    // The comma passed here is the decimal separator the fields display, which is why "1.5" reads
    // back as "1,5".
    TFormDataPreInput w(c_, home_.options(), types_, prompt_, nullptr, ',');
    w.show();
    EXPECT_EQ(w.CurrentPage(), 0);
    EXPECT_EQ(w.PageCaption()->text(), QStringLiteral("Параметры радиозонда"));

    // The sonde type whose data is 1 is chosen; it is stored under kOptDecoder when OK is pressed.
    w.SondeTypeBox()->setCurrentIndex(w.SondeTypeBox()->findData(1));
    EXPECT_FALSE(w.BackButton()->isEnabled());
    QTest::mouseClick(w.ForwardButton(), Qt::LeftButton);
    ASSERT_EQ(w.CurrentPage(), 1);
    Type(w.Field("coefA"), "1.5");
    EXPECT_EQ(w.Field("coefA")->text(), QStringLiteral("1,5"));  // the point shows as the workstation's comma
    Type(w.Field("coefB"), "abc");                               // refused: the old text comes back
    // The refused field shows its previous value, zero with six decimals, and B stays 0 in the
    // probe.
    EXPECT_EQ(w.Field("coefB")->text(), QStringLiteral("0,000000"));
    Type(w.Field("coefC"), "-2,25");
    Type(w.Field("serial"), "RZ123");
    Type(w.Field("sensorSerial"), "BD9");
    Type(w.Field("date"), "11.2026");
    QTest::mouseClick(w.ForwardButton(), Qt::LeftButton);
    ASSERT_EQ(w.CurrentPage(), 2);

    Type(w.Field("windSpeed"), "3,5");
    Type(w.Field("windDirection"), "180");
    Type(w.Field("temperature"), "-7.5");
    Type(w.Field("humidity"), "120");  // beyond the limits: the page stays with the humidity message
    Type(w.Field("pressure"), "995,5");
    Type(w.Field("overcast"), "7/5");
    QTest::mouseClick(w.ForwardButton(), Qt::LeftButton);
    EXPECT_EQ(w.CurrentPage(), 2);
    // Exactly one message was raised, for the humidity alone; the other entries on the page
    // passed.
    ASSERT_EQ(prompt_.messages.size(), 1u);
    EXPECT_EQ(prompt_.messages.back(), "Неверно введена влажность. Диапазон допустимых значений: 0.0..99.0");
    Type(w.Field("humidity"), "64");
    QTest::mouseClick(w.ForwardButton(), Qt::LeftButton);
    ASSERT_EQ(w.CurrentPage(), 4);  // no station page
    EXPECT_FALSE(w.ForwardButton()->isEnabled());
    EXPECT_TRUE(w.OkButton()->isEnabled());

    w.CodeBox("balloonType")->setCurrentIndex(2);  // "2 GP30"
    // The shelter box takes free text, and "9" is stored as the integer 9.
    w.CodeBox("balloonShelter")->setEditText("9");
    Type(w.Field("balloonWeight"), "0.35");
    Type(w.Field("trainLength"), "40");
    Type(w.Field("observerId"), "q1w2e3r4t");  // only letters reach the box, four at most
    EXPECT_EQ(w.Field("observerId")->text(), QStringLiteral("qwer"));
    Type(w.Field("termNumber"), "3");
    // Term 3 with the repeat box checked ends up as date counter 3 and retry counter 2 below.
    w.RepeatedBox()->setChecked(true);
    QTest::mouseClick(w.OkButton(), Qt::LeftButton);
    EXPECT_EQ(w.result(), QDialog::Accepted);

    // Every value is read back from the collector and the options, not from the widgets, so the
    // test proves the OK button stored them.
    const TProbeParams probe = c_.GetProbe();
    EXPECT_DOUBLE_EQ(Val(probe.A), 1.5);
    EXPECT_DOUBLE_EQ(Val(probe.B), 0);
    EXPECT_DOUBLE_EQ(Val(probe.C), -2.25);
    EXPECT_EQ(probe.GetSerial(), "RZ123");
    EXPECT_EQ(probe.GetSensorSerial(), "BD9");
    EXPECT_EQ(probe.GetDate(), "11.2026");
    const zpUniPStationRec st = c_.GetStationpuni();
    EXPECT_DOUBLE_EQ(Val(st.Vwind), 3.5);
    // The direction is compared to within 1e-5 rather than exactly.
    EXPECT_NEAR(Val(st.VaGrad), 180, 1e-5);
    EXPECT_DOUBLE_EQ(Val(st.valTEMPgrad_radc), -7.5);
    EXPECT_DOUBLE_EQ(Val(st.filtHUMpers), 64);
    EXPECT_DOUBLE_EQ(Val(st.valPressure), 995.5);
    {
        // The collector's records are read under their lock.
        TMeteoDataRecordsLock lock(c_.Data);
        EXPECT_EQ(c_.Data.Overcast, "7/5");
    }
    TOptions& o = home_.options();
    EXPECT_EQ(o.getint(kOptDecoder), 1);
    EXPECT_EQ(o.getint(kOptBalloonType), 2);
    EXPECT_EQ(o.getint(kOptBalloonShelter), 9);
    EXPECT_DOUBLE_EQ(o.getflo(kOptBalloonWeight), 0.35);
    EXPECT_EQ(o.getstr(kOptObserverId), "qwer");
    EXPECT_EQ(c_.FlyCntr.MeteoDateCounter, 3);
    EXPECT_EQ(c_.FlyCntr.MeteoRetryCounter, 2);
    EXPECT_TRUE(PreflyDataConfirmed().load());
}

TEST_F(PreparationWizardTest, DropsondeSkipsCalibrationAndCancelAsks) {
    TFormDataPreInput w(c_, home_.options(), types_, prompt_, nullptr, ',');
    w.show();
    // With sonde type 4 the calibration page is skipped in both directions: forward goes from 0 to
    // 2, and back returns to 0.
    w.SondeTypeBox()->setCurrentIndex(w.SondeTypeBox()->findData(4));
    QTest::mouseClick(w.ForwardButton(), Qt::LeftButton);
    EXPECT_EQ(w.CurrentPage(), 2);
    QTest::mouseClick(w.BackButton(), Qt::LeftButton);
    EXPECT_EQ(w.CurrentPage(), 0);
    // A false answer refuses the cancel, so the one question is asked and the wizard stays open.
    prompt_.answer = false;
    QTest::mouseClick(w.CancelButton(), Qt::LeftButton);
    ASSERT_EQ(prompt_.questions.size(), 1u);
    EXPECT_EQ(prompt_.questions[0],
              "Отменить ввод?: Закрыть окно предполетной подготовки без сохранения данных?");
    EXPECT_TRUE(w.isVisible());  // answered no: the wizard stays
    prompt_.answer = true;
    QTest::mouseClick(w.CancelButton(), Qt::LeftButton);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(c_.GetProbe().GetSerial(), "");  // nothing saved
}

TEST_F(PreparationWizardTest, EntryDuringAFlightIsRefused) {
    c_.SetCollectorState(dcsFly);
    // During a flight the wizard does not open at all, and the operator gets the prepare-only
    // message instead.
    EXPECT_FALSE(OpenPreparationWizard(c_, home_.options(), types_, prompt_));
    ASSERT_EQ(prompt_.messages.size(), 1u);
    EXPECT_EQ(prompt_.messages[0], kPreflyMsgOnlyInPrepare);
    // A wizard opened before the launch refuses to save once the flight runs.
    c_.SetCollectorState(dcsPrepare);
    TFormDataPreInput w(c_, home_.options(), types_, prompt_, nullptr, ',');
    w.SondeTypeBox()->setCurrentIndex(w.SondeTypeBox()->findData(4));
    Type(w.Field("pressure"), "1001");
    // The state changes after the pressure is typed, so OkPressed meets a running flight and must
    // keep the old pressure.
    c_.SetCollectorState(dcsFly);
    w.OkPressed();
    EXPECT_EQ(prompt_.messages.back(), kPreflyMsgSaveOnlyInPrepare);
    EXPECT_NE(Val(c_.GetStationpuni().valPressure), 1001);
}

TEST_F(PreparationWizardTest, SimulatorWindowButtonsAndLoading) {
    int64_t now = 0;
    // The simulator reads its time from now, so the test moves the clock by hand instead of
    // waiting.
    TSondeFlySimForm f(c_, &home_.options(), prompt_, nullptr, [&] { return now; });
    EXPECT_TRUE(f.StartButton()->isEnabled());
    EXPECT_FALSE(f.PauseButton()->isEnabled());
    EXPECT_FALSE(f.StopButton()->isEnabled());
    // The step edit starts at 2,0, written with the workstation's comma.
    EXPECT_EQ(f.StepEdit()->text(), QStringLiteral("2,0"));
    EXPECT_EQ(f.Tabs()->count(), 5);

    // A sounding of three samples is refused.
    TMeteoRecordsEnv env;
    env.Options = &home_.options();
    TMeteoDataRecords mdr(&env);
    mdr.Init();
    for (int i = 0; i < 3; ++i) {
        // Three zeroed packets with times 100, 101 and 102 make up the sounding; LoadFile refuses
        // it with the too-few-samples message.
        zpUniPacket p = ZeroRecord<zpUniPacket>();
        p.SRC.SpecTime = 100 + i;
        mdr.Data.push_back(p);
    }
    const std::filesystem::path file = home_.dir() / "three.qmdf";
    WriteFileAtomic(file, QmdfExportToBytes(mdr, TMakeTelegrammParams{}, true));
    EXPECT_FALSE(f.LoadFile(QString::fromStdString(file.string())));
    EXPECT_EQ(prompt_.messages.back(), kSimMsgTooFewSamples);

    f.SpeedBar()->setValue(100);  // ×10
    QTest::mouseClick(f.StartButton(), Qt::LeftButton);
    EXPECT_FALSE(f.StartButton()->isEnabled());
    EXPECT_TRUE(f.PauseButton()->isEnabled());
    EXPECT_FALSE(f.StepEdit()->isEnabled());
    now = 1000;
    // With the clock moved to 1000 ms at ×10 speed, a single tick makes six packets.
    f.TimerTick();
    EXPECT_EQ(f.Simulator().PacketsMade(), 6);
    // Pausing enables both Start and Stop, and only stopping gives the step edit back.
    QTest::mouseClick(f.PauseButton(), Qt::LeftButton);
    EXPECT_TRUE(f.StartButton()->isEnabled());
    EXPECT_TRUE(f.StopButton()->isEnabled());
    QTest::mouseClick(f.StopButton(), Qt::LeftButton);
    EXPECT_TRUE(f.StepEdit()->isEnabled());
}

TEST_F(PreparationWizardTest, InPlaceEditorKeepsItselfOpenOnALimitAndAppliesOnEnter) {
    QWidget page;
    // The label holds the shown value; Begin opens an editor over it for the temperature field.
    auto* label = new QLabel(QStringLiteral("20,0"), &page);
    label->setGeometry(10, 10, 60, 20);
    page.show();
    TPreflyInPlaceEditor editor(c_, home_.options(), prompt_);
    int applied = 0;
    editor.Applied = [&] { ++applied; };
    ASSERT_TRUE(editor.Begin(label, pfTemperature));
    ASSERT_NE(editor.Editor(), nullptr);
    editor.Editor()->clear();
    QTest::keyClicks(editor.Editor(), "55.1");  // the point types a comma
    EXPECT_EQ(editor.Editor()->text(), QStringLiteral("55,1"));
    // Return with 55,1, beyond the -55..55 range, raises the temperature message. The editor stays
    // open and Applied is not called.
    QTest::keyClick(editor.Editor(), Qt::Key_Return);
    ASSERT_EQ(prompt_.messages.size(), 1u);
    EXPECT_EQ(prompt_.messages[0], "Неверно введена температура. Диапазон допустимых значений: -55.0..55.0");
    ASSERT_NE(editor.Editor(), nullptr);  // still open, nothing applied
    EXPECT_EQ(applied, 0);
    editor.Editor()->setText("-3,5");
    // A value within range is applied once, written to the collector's station temperature, and
    // the editor closes, so Editor() returns null.
    QTest::keyClick(editor.Editor(), Qt::Key_Return);
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(editor.Editor(), nullptr);
    EXPECT_DOUBLE_EQ(Val(c_.GetStationpuni().valTEMPgrad_radc), -3.5);
    // Once the sonde is falling, editing is refused with the prepare-only message.
    c_.SetCollectorState(dcsFalling);
    EXPECT_FALSE(editor.Begin(label, pfTemperature));
    EXPECT_EQ(prompt_.messages.back(), kPreflyMsgOnlyInPrepare);
}

TEST(NumericPad, KeysTypeIntoTheFocusedEditBox) {
    QWidget window;
    window.resize(400, 400);
    auto* edit = new QLineEdit(&window);
    edit->setGeometry(10, 350, 100, 24);
    TVirtualNumpad pad(&window);
    window.show();
    pad.ShowVirtualNumpad(true, 1, QStringLiteral("Частота"), edit);
    // The edit's bottom edge is at 350 + 24 = 374, so the pad sits there at x 10 even though the
    // 400-high window leaves little room below.
    EXPECT_EQ(pad.pos(), QPoint(10, 374));  // below the control whatever room is left
    EXPECT_EQ(pad.VirnNumpadEdit(), edit);
    QApplication::setActiveWindow(&window);
    edit->setFocus();
    edit->setText("12");
    edit->setCursorPosition(2);
    // Without keyboard focus the pad's keys would reach no box, so the test is skipped rather than
    // failed.
    if (QApplication::focusWidget() != edit) GTEST_SKIP() << "no keyboard focus on this platform";
    // Traced from "12" with the cursor at the end: 5 gives "125", the comma "125,", two backspaces
    // "12", and minus "12-".
    pad.PressKey(5);
    pad.PressKey(npComma);
    pad.PressKey(npBackspace);
    pad.PressKey(npBackspace);
    pad.PressKey(npMinus);
    EXPECT_EQ(edit->text(), QStringLiteral("12-"));
    // Escape hides the pad.
    pad.PressKey(npEscape);
    EXPECT_FALSE(pad.isVisible());
}

}  // namespace
}  // namespace qm
