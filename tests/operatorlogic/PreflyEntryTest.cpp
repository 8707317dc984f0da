// Saving the preflight entry into a real data collector and options store, and the in-place editing.
#include <gtest/gtest.h>

#include <cmath>

#include "meteocore/operatorlogic/PreflyEntry.h"
#include "meteocore/sounding/records/MeteoDataRecords.h"
#include "tests/operatorlogic/PreflyTestSupport.h"

namespace qm {
namespace {

using test::CollectorHome;
using test::ScriptedPrompt;

// Fixture around a real collector, a sonde type access over the same options store and a scripted
// prompt that records every question asked; home_ is declared first, so it exists before c_ and
// types_ are initialized from it.
class PreflyEntryTest : public ::testing::Test {
  protected:
    // The confirmation flag is shared global state, so it is cleared for each test; otherwise a
    // Saved outcome in one test would show up as confirmation in the next.
    PreflyEntryTest() : c_(home_.Make()), types_(home_.options()) { PreflyDataConfirmed().store(false); }

    // Starts from what the wizard would load and then overwrites every field, mixing ',' and '.'
    // marks so that the save has to accept both.
    TPreflyEntry Filled() {
        TPreflyEntry e = LoadPreflyEntry(c_, home_.options(), types_, ',');
        e.sondeType = 2;
        e.coefA = "1,25";
        e.coefB = "-0.5";
        e.coefC = "3";
        e.serial = "SERIAL-1234567890";  // 17 characters, cut to 15
        e.sensorSerial = "BD42";
        e.date = "2026-11";
        e.windSpeed = "4,5";
        e.windDirection = "270";
        e.temperature = "-12.5";
        e.humidity = "81";
        e.pressure = "1012,3";
        e.overcast = "8/7";
        e.horVisibility = "10";
        e.weatherEvents = "снег";
        e.seaTemperature = "";
        // Item texts carry their code as leading digits plus trailing spaces; only the code is
        // stored, so these become 1, 30, 9 and 0 in the options.
        e.balloonManufacturer = "1 Totex  ";
        e.balloonType = "30 Другие  ";
        e.balloonShelter = "9";
        e.fillingGas = "0 Водород  ";
        e.balloonWeight = "0,8";
        e.gasVolume = "1.2";
        e.trainLength = "35";
        // The digit is not a valid identifier character, so the save cleans this to "abc", as
        // checked below.
        e.observerId = "ab1c";
        e.termNumber = "17";
        // A checked repeated launch stores a retry counter of 2; the test further down shows that
        // unchecked stores 1.
        e.repeatedLaunch = true;
        return e;
    }

    CollectorHome home_;
    TMeteoDataCollector& c_;
    TOptionsSondeTypeAccess types_;
    ScriptedPrompt prompt_;
};

TEST_F(PreflyEntryTest, SaveStoresEveryValueWhereTheProductsFindIt) {
    TOptions& o = home_.options();
    o.setstr(kOptObserverIdList, "XYZ");
    const TPreflySaveResult r = SavePreflyEntry(c_, o, types_, prompt_, Filled(), true);
    ASSERT_EQ(r.outcome, TPreflySaveOutcome::Saved) << r.message;
    EXPECT_TRUE(PreflyDataConfirmed().load());

    const TProbeParams p = c_.GetProbe();
    EXPECT_DOUBLE_EQ(test::Val(p.A), 1.25);
    EXPECT_DOUBLE_EQ(test::Val(p.B), -0.5);
    EXPECT_DOUBLE_EQ(test::Val(p.C), 3);
    EXPECT_EQ(p.GetSerial(), "SERIAL-12345678");
    EXPECT_EQ(p.GetSensorSerial(), "BD42");
    EXPECT_EQ(p.GetDate(), "2026-11");

    const zpUniPStationRec st = c_.GetStationpuni();
    EXPECT_DOUBLE_EQ(test::Val(st.Vwind), 4.5);
    // The direction is stored in radians using 3.1415926 for pi, so 270 degrees gives about 4.712.
    EXPECT_NEAR(test::Val(st.VaRad), 270 * 3.1415926 / 180, 1e-12);
    // One surface temperature fills both the radc and the src field, and one humidity fills both
    // the filtered and the src field.
    EXPECT_DOUBLE_EQ(test::Val(st.valTEMPgrad_radc), -12.5);
    EXPECT_DOUBLE_EQ(test::Val(st.valTEMPgrad_src), -12.5);
    EXPECT_DOUBLE_EQ(test::Val(st.filtHUMpers), 81);
    EXPECT_DOUBLE_EQ(test::Val(st.valHUMpers_src), 81);
    EXPECT_DOUBLE_EQ(test::Val(st.valPressure), 1012.3);
    {
        TMeteoDataRecordsLock lock(c_.Data);
        EXPECT_EQ(c_.Data.Overcast, "8/7");  // kept although the collected data were cleared
    }

    EXPECT_EQ(o.getstr(kOptObserverId), "abc");
    // "abc" is not in the list "XYZ", so the prompt asks exactly once and the identifier is
    // appended with a comma.
    EXPECT_EQ(o.getstr(kOptObserverIdList), "XYZ,abc");
    ASSERT_EQ(prompt_.questions.size(), 1u);
    EXPECT_NE(prompt_.questions[0].find("Идентификатор наблюдателя abc отсутствует"), std::string::npos);
    EXPECT_EQ(o.getint(kOptBalloonManufacturer), 1);
    EXPECT_EQ(o.getint(kOptBalloonType), 30);
    EXPECT_EQ(o.getint(kOptBalloonShelter), 9);
    EXPECT_EQ(o.getint(kOptGasInBalloon), 0);
    EXPECT_DOUBLE_EQ(o.getflo(kOptBalloonWeight), 0.8);
    EXPECT_DOUBLE_EQ(o.getflo(kOptGasVolume), 1.2);
    EXPECT_DOUBLE_EQ(o.getflo(kOptTrainLength), 35);
    EXPECT_DOUBLE_EQ(o.getflo(kOptSeaTemperature), kSeaTemperatureMissing);  // empty text: the default
    EXPECT_EQ(o.getstr(kOptWeatherEvents), "снег");
    // The sonde type chosen in the entry is saved as the decoder option, and the term number
    // becomes the date counter.
    EXPECT_EQ(o.getint(kOptDecoder), 2);
    EXPECT_EQ(c_.FlyCntr.MeteoDateCounter, 17);
    EXPECT_EQ(c_.FlyCntr.MeteoRetryCounter, 2);
    // Saving writes the options store to its file on disk, not only to memory.
    EXPECT_TRUE(std::filesystem::exists(o.GetCfgPath()));

    // Reopened, the wizard shows what was saved; a shelter code without an item shows as the number.
    const TPreflyEntry again = LoadPreflyEntry(c_, o, types_, ',');
    EXPECT_EQ(again.balloonShelter, "9");
    EXPECT_EQ(again.balloonType, "30 Другие  ");
    // The value saved from "-12.5" is shown back with the workstation mark passed to the load,
    // here ','.
    EXPECT_EQ(again.temperature, "-12,5");
    EXPECT_TRUE(again.repeatedLaunch);
}

// With the box unchecked the counter is set to 1 whatever it held before, here 5.
TEST_F(PreflyEntryTest, RepeatedLaunchUncheckedStoresOneWhateverWasStored) {
    c_.FlyCntr.MeteoRetryCounter = 5;
    TPreflyEntry e = Filled();
    e.repeatedLaunch = false;
    ASSERT_EQ(SavePreflyEntry(c_, home_.options(), types_, prompt_, e, true).outcome,
              TPreflySaveOutcome::Saved);
    EXPECT_EQ(c_.FlyCntr.MeteoRetryCounter, 1);
}

// Humidity 120 is above the 99 limit: the refusal comes before anything is written, so the probe,
// the station record and the flag are unchanged and the observer question is never asked.
TEST_F(PreflyEntryTest, BadHumidityShowsItsMessageAndSavesNothing) {
    const TProbeParams before = c_.GetProbe();
    TPreflyEntry e = Filled();
    e.humidity = "120";
    const TPreflySaveResult r = SavePreflyEntry(c_, home_.options(), types_, prompt_, e, false);
    EXPECT_EQ(r.outcome, TPreflySaveOutcome::SurfaceRefused);
    EXPECT_EQ(r.message, "Неверно введена влажность. Диапазон допустимых значений: 0.0..99.0");
    EXPECT_DOUBLE_EQ(test::Val(c_.GetProbe().A), before.A);
    EXPECT_NE(test::Val(c_.GetStationpuni().valTEMPgrad_radc), -12.5);
    EXPECT_FALSE(PreflyDataConfirmed().load());
    EXPECT_TRUE(prompt_.questions.empty());
}

// A first save stores good values; the second offers two marks, a word and an empty text, and each
// of those fields keeps the earlier value while the save still reports Saved.
TEST_F(PreflyEntryTest, UnconvertibleNumbersKeepTheStoredValues) {
    ASSERT_EQ(SavePreflyEntry(c_, home_.options(), types_, prompt_, Filled(), true).outcome,
              TPreflySaveOutcome::Saved);
    TPreflyEntry e = Filled();
    e.coefA = "1,2,3";
    e.pressure = "много";
    e.trainLength = "";
    ASSERT_EQ(SavePreflyEntry(c_, home_.options(), types_, prompt_, e, true).outcome,
              TPreflySaveOutcome::Saved);
    EXPECT_DOUBLE_EQ(test::Val(c_.GetProbe().A), 1.25);
    EXPECT_DOUBLE_EQ(c_.GetOnEarthPressure(), 1012.3);
    EXPECT_DOUBLE_EQ(home_.options().getflo(kOptTrainLength), 35);
}

// Once a flight has started, or even completed, both the full save and in-place editing are
// refused with their messages, and the pressure stays as it was.
TEST_F(PreflyEntryTest, EntryDuringAFlightIsRefused) {
    for (const TDataCollectorState s : {dcsFly, dcsFalling, dcsCompleted}) {
        SCOPED_TRACE(static_cast<int>(s));
        c_.SetCollectorState(s);
        const TPreflySaveResult r = SavePreflyEntry(c_, home_.options(), types_, prompt_, Filled(), true);
        EXPECT_EQ(r.outcome, TPreflySaveOutcome::NotInPrepare);
        EXPECT_EQ(r.message, kPreflyMsgSaveOnlyInPrepare);
        EXPECT_EQ(InPlaceEditAllowed(c_, home_.options(), pfPressure, 2), kPreflyMsgOnlyInPrepare);
        EXPECT_FALSE(ApplyInPlaceField(c_, pfPressure, "1000").applied);
        EXPECT_NE(c_.GetOnEarthPressure(), 1000);
    }
    EXPECT_NE(test::Val(c_.GetStationpuni().valTEMPgrad_radc), -12.5);
}

// In-place edits check the same limits: 55 is the inclusive upper bound of temperature and 55.1 is
// refused; a text that cannot be read is reported as applied but leaves the old value; the date is
// cut from 40 to 31 characters; a change is also saved back into the options.
TEST_F(PreflyEntryTest, InPlaceEditingChecksLimitsAndKeepsOldValues) {
    ASSERT_TRUE(ApplyInPlaceField(c_, pfPressure, "1000,5").applied);
    EXPECT_DOUBLE_EQ(c_.GetOnEarthPressure(), 1000.5);
    const TInPlaceResult refused = ApplyInPlaceField(c_, pfTemperature, "55,1");
    EXPECT_FALSE(refused.applied);
    EXPECT_EQ(refused.message, "Неверно введена температура. Диапазон допустимых значений: -55.0..55.0");
    ASSERT_TRUE(ApplyInPlaceField(c_, pfTemperature, "55").applied);
    EXPECT_DOUBLE_EQ(test::Val(c_.GetStationpuni().valTEMPgrad_radc), 55);
    ASSERT_TRUE(ApplyInPlaceField(c_, pfTemperature, "x").applied);  // kept
    EXPECT_DOUBLE_EQ(test::Val(c_.GetStationpuni().valTEMPgrad_radc), 55);
    ASSERT_TRUE(ApplyInPlaceField(c_, pfDate, std::string(40, 'd')).applied);
    EXPECT_EQ(c_.GetProbe().GetDate(), std::string(31, 'd'));
    ASSERT_TRUE(ApplyInPlaceField(c_, pfWindDirection, "90").applied);
    EXPECT_EQ(InPlaceFieldText(c_, pfWindDirection, ','), "90,0");
    EXPECT_EQ(home_.options().getflo(kOptGroundPressure), 1000.5);  // re-saved
}

// Type 1 has coefficients, so its coefficient field is editable while type 4's is not; with input
// locked by the option, clicks are refused until the entry has been confirmed.
TEST_F(PreflyEntryTest, InPlaceClicksNeedPreparationTypeAndConfirmation) {
    TOptions& o = home_.options();
    EXPECT_EQ(InPlaceEditAllowed(c_, o, pfCoefA, 1), "");
    EXPECT_NE(InPlaceEditAllowed(c_, o, pfCoefA, 4), "");
    EXPECT_EQ(InPlaceEditAllowed(c_, o, pfPressure, 4), "");
    o.setBoolean(kOptPreflyLockInput, true);
    EXPECT_EQ(InPlaceEditAllowed(c_, o, pfPressure, 1), kPreflyMsgLockedInput);
    PreflyDataConfirmed().store(true);
    EXPECT_EQ(InPlaceEditAllowed(c_, o, pfPressure, 1), "");
}

// Opening the entry without a stored observer writes "XXX" into the options; shelter code 14 and
// gas code 1 show as their item texts.
TEST_F(PreflyEntryTest, OpeningStoresTheDefaultObserver) {
    const TPreflyEntry e = LoadPreflyEntry(c_, home_.options(), types_, ',');
    EXPECT_EQ(e.observerId, "XXX");
    EXPECT_EQ(home_.options().getstr(kOptObserverId), "XXX");
    EXPECT_EQ(e.balloonShelter, "14 Другое  ");
    EXPECT_EQ(e.fillingGas, "1 Гелий");
}

}  // namespace
}  // namespace qm
