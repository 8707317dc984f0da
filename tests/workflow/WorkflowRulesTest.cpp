// The rules of the sounding workflow and the window's flight texts, as tables of cases.
#include <gtest/gtest.h>

#include <numbers>

#include "meteocore/base/Numbers.h"
#include "meteocore/config/Options.h"
#include "meteocore/workflow/MainWindowTexts.h"
#include "meteocore/workflow/SoundingWorkflow.h"
#include "meteocore/workflow/UnattendedPrompt.h"
#include "tests/support/TempDir.h"

namespace qm {
namespace {

// Each row gives the state, the type, the sample count and the height, and the height limit passed
// in is 10000 m. Only dcsFalling rows are ever due. Type 0 is due at once. Type 1 is due at 9999 m
// with 10 samples, but not at 20000 m, and not with 2 samples at 100 m. Types 2 and 3 are never
// due.
TEST(AutomaticCompletion, ByTheFlightEndRule) {
    struct Case {
        TDataCollectorState state;
        int64_t type;
        int32_t samples;
        double height;
        bool due;
    };
    // Type 3 is the operator's question at the burst, never completed without an answer.
    for (const Case c : {Case{dcsFalling, 0, 10, 20000, true},
                         {dcsFly, 0, 10, 20000, false},
                         {dcsFalling, 3, 10, 20000, false},
                         {dcsFalling, 1, 10, 20000, false},
                         {dcsFalling, 1, 10, 9999, true},
                         {dcsFalling, 1, 2, 100, false},
                         {dcsFalling, 2, 10, 100, false},
                         {dcsCompleted, 0, 10, 100, false}}) {
        // Height is left out of the trace, so the two type 1 rows with 10 samples carry the same
        // label and can only be told apart by their expected result.
        SCOPED_TRACE(::testing::Message() << int(c.state) << " type " << c.type << " samples " << c.samples);
        EXPECT_EQ(AutomaticCompletionDue(c.state, c.type, c.samples, c.height, 10000), c.due);
    }
}

// The dialog has twelve lines, and each begins with the reason number and a space; the eleventh
// line holds reason 13.
TEST(TerminationReasons, LinesOfTheDialogAndTheirNumbers) {
    const std::vector<std::string> lines = TerminationReasonLines();
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines.front(), "1 Разрыв оболочки");
    EXPECT_EQ(lines[10], "13 Прервано оператором");
    EXPECT_EQ(lines.back(), "30 Другое");
    struct Case {
        const char* line;
        int64_t reason;
    };
    // A line with no leading number, and the empty line, both give reason 1. A bare "7" gives 7
    // even though no dialog line carries that number, so the number is read without checking it
    // against the list.
    for (const Case c :
         {Case{"13 Прервано оператором", 13}, {"30 Другое", 30}, {"Другое", 1}, {"", 1}, {"7", 7}}) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(TerminationReasonOfLine(c.line), c.reason);
    }
}

// Local time is passed as seconds since midnight. Differences up to 9 s agree, 10 s and more ask,
// and a field out of range (hour 24, minute 60, second 60) stays Pending.
TEST(ClockCheck, NineSecondsAgreeTheDayLimitAsksBeyondItWaits) {
    const double local = 12 * 3600.0;  // 12:00:00
    struct Case {
        int32_t h, m, s;
        TClockVerdict verdict;
        int32_t d;
    };
    // Worked row: 23:50:00 is 85800 s, and against noon (43200 s) the difference is 42600 s, which
    // is still within the day limit, so it asks.
    for (const Case c : {Case{12, 0, 9, TClockVerdict::Agrees, 9},
                         {11, 59, 51, TClockVerdict::Agrees, 9},
                         {12, 0, 10, TClockVerdict::Ask, 10},
                         {23, 50, 0, TClockVerdict::Ask, 42600},
                         {24, 0, 0, TClockVerdict::Pending, 0},
                         {12, 60, 0, TClockVerdict::Pending, 0},
                         {12, 0, 60, TClockVerdict::Pending, 0}}) {
        SCOPED_TRACE(::testing::Message() << c.h << ":" << c.m << ":" << c.s);
        const TClockComparison r = CompareClockWithGps(c.h, c.m, c.s, local);
        EXPECT_EQ(r.Verdict, c.verdict);
        // DifferenceSeconds is compared only for verdicts other than Pending; the Pending rows
        // expect 0 but that value is never checked.
        if (c.verdict != TClockVerdict::Pending) {
            EXPECT_EQ(r.DifferenceSeconds, c.d);
        }
    }
    // Across midnight: 85800 s asks, 85801 s waits for a later refresh.
    EXPECT_EQ(CompareClockWithGps(23, 50, 0, 0).Verdict, TClockVerdict::Ask);
    // 23:50:01 is 85801 s from a midnight clock, which is one second past the day limit.
    EXPECT_EQ(CompareClockWithGps(23, 50, 1, 0).Verdict, TClockVerdict::Pending);
}

// The rows probe each limit against a ground of 15 °C and 60 %. Temperature up to 1.75 above
// ground passes and 1.9 above fails. Humidity up to 17.5 above passes and 18.5 above fails.
// Pressure 700 passes and 699.9 fails. Three satellites pass and two fail. The first row sits on
// every limit at once.
TEST(Serviceability, EveryReadingWithinItsLimit) {
    struct Case {
        double t, u, p;
        int32_t sats;
        bool ok;
    };
    // Ground: 15 °C, 60 %.
    for (const Case c : {Case{16.75, 77.5, 700, 3, true},
                         {16.9, 60, 1000, 8, false},
                         {15, 78.5, 1000, 8, false},
                         {15, 60, 699.9, 8, false},
                         {15, 60, 1000, 2, false}}) {
        SCOPED_TRACE(::testing::Message() << c.t << " " << c.u << " " << c.p << " " << c.sats);
        EXPECT_EQ(SondeServiceable(c.t, 15, c.u, 60, c.p, c.sats), c.ok);
    }
}

// 3723.9 s is 1 h 2 min 3 s, and the fraction is dropped. 35999 s is the last time shown; zero and
// 10 h (36000 s) both give an empty text.
TEST(WindowTexts, FlightTimeTelemetryAgeSatellitesAndStates) {
    EXPECT_EQ(FlightTimeText(0), "");
    EXPECT_EQ(FlightTimeText(3723.9), "01-02-03");
    EXPECT_EQ(FlightTimeText(35999), "09-59-59");
    EXPECT_EQ(FlightTimeText(36000), "");
    // The age is a fraction of a day: 1.8e-5 is about 1.56 s and counts as fresh, while 1.9e-5 is
    // about 1.64 s and does not.
    EXPECT_TRUE(TelemetryFresh(1.8e-5));
    EXPECT_FALSE(TelemetryFresh(1.9e-5));
    // The age is told in seconds: a day has 86 400 of them (not 100 000).
    const std::string sep(1, DecimalSeparator());
    EXPECT_EQ(TelemetryAgeText(12.5 / 86400.0), "Не поступает 12" + sep + "5 сек");
    // Satellite counts from 4 through 60 are good; 3 and 61 lie just outside.
    for (const auto& [count, good] : {std::pair{3, false}, {4, true}, {60, true}, {61, false}}) {
        SCOPED_TRACE(count);
        EXPECT_EQ(SatelliteCountGood(count), good);
    }
    struct Case {
        int32_t state;
        const char* label;
        bool button;
        const char* buttonText;
        bool permit;
    };
    // Only dcsPrepare hides the state button, shows the permit and enables the options. After
    // completion the button changes from finishing to preparing the next flight.
    for (const Case c : {Case{dcsPrepare, "Подготовка", false, "", true},
                         {dcsFly, "Полет", true, "Завершить", false},
                         {dcsFalling, "Падение", true, "Завершить", false},
                         {dcsCompleted, "Завершен", true, "Подготовка", false}}) {
        SCOPED_TRACE(c.label);
        const TStateView v = StateViewOf(c.state);
        EXPECT_TRUE(v.Known);
        EXPECT_EQ(v.Label, c.label);
        EXPECT_EQ(v.ButtonVisible, c.button);
        EXPECT_EQ(v.ButtonText, c.buttonText);
        EXPECT_EQ(v.PermitVisible, c.permit);
        EXPECT_EQ(v.OptionsEnabled, c.state == dcsPrepare);
    }
    // 7 is not a state: the view reports it as unknown and labels it with question marks.
    EXPECT_FALSE(StateViewOf(7).Known);
    EXPECT_EQ(StateViewOf(7).Label, "????????");
}

// The sonde climbs 100 m per sample, so the top sample (index 19) is at 1900 m and the layer is
// 1000 m thick.
TEST(WindowTexts, MeanWindOfTheLayerBlowsFromWhereTheSondeCameFrom) {
    // A sonde drifting east at 10 m/s: the wind blows from the west (270°).
    std::vector<zpUniPacket> d(20);
    for (size_t i = 0; i < d.size(); ++i) {
        d[i] = zpUniPacket{};
        d[i].HeightCorrected = 100.0 * static_cast<double>(i);
        // The excluded low samples move at 50 m/s, so counting any of them would pull the mean
        // away from 10.
        d[i].Veast = i < 5 ? 50.0 : 10.0;  // samples more than 1 km below the top are not counted
    }
    const TMeanWindBelow w = MeanWindBelow(d, d.size() - 1, 1000);
    EXPECT_NEAR(w.Speed, 10.0, 1e-9);
    // 1.5π rad is 270°, the direction the wind blows from when the sonde drifts east.
    EXPECT_NEAR(w.DirectionRad, 1.5 * std::numbers::pi, 1e-9);
}

// With no settings, the burst question is answered yes, the clock question no and any other
// question no. The nogui.answer.* settings override these answers, and ChooseItem always returns
// -1 (cancelled).
TEST(UnattendedPrompt, AnswersFromSettingsAndItsDefaults) {
    test::TempDir dir("qm_unattended");
    TOptions options("meteo", dir.path(), nullptr);
    std::vector<std::string> said;
    TUnattendedPrompt prompt(&options, [&](const std::string& l) { said.push_back(l); });
    EXPECT_TRUE(prompt.Confirm("Оболочка лопнула. Зонд падает. Завершить пуск?", "ВНИМАНИЕ!"));
    EXPECT_FALSE(prompt.Confirm("Внимание! Системное время отличается от спутникового!\r\n...", "Внимание!"));
    EXPECT_FALSE(prompt.Confirm("Какой-то другой вопрос?", "QMeteo"));
    options.setint("nogui.answer.burst", 0);
    options.setint("nogui.answer.clock", 1);
    EXPECT_FALSE(prompt.Confirm("Оболочка лопнула. Зонд падает. Завершить пуск?", "ВНИМАНИЕ!"));
    EXPECT_TRUE(prompt.Confirm("Внимание! Системное время отличается от спутникового!", "Внимание!"));
    EXPECT_EQ(prompt.ChooseItem("Укажите причину", "Завершение полета", {"1 a"}, 0), -1);
    // Six lines were logged: one for each of the five Confirm calls and one for ChooseItem. Each
    // line has the form program, caption, text and answer.
    ASSERT_EQ(said.size(), 6u);
    EXPECT_EQ(said[0], "qmeteo: ВНИМАНИЕ!: Оболочка лопнула. Зонд падает. Завершить пуск? - yes");
}

}  // namespace
}  // namespace qm
