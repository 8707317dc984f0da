// The preflight entry's rules as tables: numbers with either mark, limits in their order, the observer
// identifier, leading-digit codes and the wizard's page skipping.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "meteocore/operatorlogic/PreflyRules.h"

namespace qm {
namespace {

// Either ',' or '.' is accepted as the mark, surrounding spaces and a leading '+' are allowed;
// empty text, two marks, trailing characters, an exponent or a lone mark give no value.
TEST(PreflyNumbers, EitherDecimalMarkAndRefusals) {
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    for (const Case c : {Case{"12,5", 12.5},
                         {"12.5", 12.5},
                         {" -3,25 ", -3.25},
                         {"+7", 7.0},
                         {"0", 0.0},
                         {"", std::nullopt},
                         {"abc", std::nullopt},
                         {"1,2,3", std::nullopt},
                         {"12.5x", std::nullopt},
                         {"1e3", std::nullopt},
                         {",", std::nullopt}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseOperatorNumber(c.text), c.value);
    }
}

// A readable typed number is shown again with the workstation mark; an unreadable or empty one
// restores the remembered text exactly as it was, so "7" stays without a mark.
TEST(PreflyNumbers, LeavingAFieldShowsTheWorkstationMarkOrRestores) {
    struct Case {
        const char* remembered;
        const char* typed;
        char sep;
        const char* shown;
    };
    for (const Case c : {Case{"1,0", "2.5", ',', "2,5"},
                         {"1,0", "2,5", '.', "2.5"},
                         {"1,0", "2,5", ',', "2,5"},
                         {"1,0", "2..5", ',', "1,0"},
                         {"1,0", "", ',', "1,0"},
                         {"7", "x", ',', "7"}}) {
        SCOPED_TRACE(std::string(c.typed) + " with " + c.sep);
        EXPECT_EQ(LeaveNumericText(c.remembered, c.typed, c.sep), c.shown);
    }
    // The value is rounded to the given number of digits: 1.23456 to three gives 1,235, and -0.05
    // to one gives -0.1.
    EXPECT_EQ(FormatOperatorNumber(1.23456, 3, ','), "1,235");
    EXPECT_EQ(FormatOperatorNumber(-0.05, 1, '.'), "-0.1");
}

// Bounds are inclusive, so -55 and 55 pass while 55.1 and -55.1 fail; NaN must also fail, so the
// range check cannot let a comparison with NaN pass.
TEST(PreflyLimits, BoundsAcceptedJustOutsideRefusedWithTheLimits) {
    const TOperatorPreflyLimits lim;
    struct Case {
        TSurfaceField field;
        double value;
        const char* message;  // "" accepted
    };
    for (const Case c : {
             Case{TSurfaceField::Temperature, -55, ""},
             {TSurfaceField::Temperature, 55, ""},
             {TSurfaceField::Temperature, 55.1,
              "Неверно введена температура. Диапазон допустимых значений: -55.0..55.0"},
             {TSurfaceField::Temperature, -55.1,
              "Неверно введена температура. Диапазон допустимых значений: -55.0..55.0"},
             {TSurfaceField::WindSpeed, 30, ""},
             {TSurfaceField::WindSpeed, -0.1,
              "Неверно введена скорость. Диапазон допустимых значений: 0.0..30.0"},
             {TSurfaceField::WindDirection, 360, ""},
             {TSurfaceField::WindDirection, 361,
              "Неверно введено направление ветра. Диапазон допустимых значений: 0.0..360.0"},
             {TSurfaceField::Humidity, 99, ""},
             {TSurfaceField::Humidity, 100,
              "Неверно введена влажность. Диапазон допустимых значений: 0.0..99.0"},
             {TSurfaceField::Pressure, 899.9,
              "Неверно введено давление воздуха. Диапазон допустимых значений: 900.0..1100.0"},
             {TSurfaceField::Pressure, std::nan(""),
              "Неверно введено давление воздуха. Диапазон допустимых значений: 900.0..1100.0"},
         }) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(CheckSurfaceValue(c.field, c.value, lim), c.message);
    }
}

// Pressure 10 and humidity 120 are both wrong, but humidity is reported; each later step adds a
// field that comes earlier in the order, and the message moves to it, so only the first violation
// is returned.
TEST(PreflyLimits, FirstViolationInTheOrderTemperatureSpeedDirectionHumidityPressure) {
    const TOperatorPreflyLimits lim;
    TSurfaceValues good{20, 5, 180, 50, 1000};
    EXPECT_EQ(CheckSurfaceValues(good, lim), "");
    TSurfaceValues bad = good;
    bad.pressure = 10;
    bad.humidity = 120;
    EXPECT_NE(CheckSurfaceValues(bad, lim).find("влажность"), std::string::npos);
    bad.windDirection = -1;
    EXPECT_NE(CheckSurfaceValues(bad, lim).find("направление"), std::string::npos);
    bad.windSpeed = 99;
    EXPECT_NE(CheckSurfaceValues(bad, lim).find("скорость"), std::string::npos);
    bad.temperature = 99;
    EXPECT_NE(CheckSurfaceValues(bad, lim).find("температура"), std::string::npos);
}

// Only Latin letters and code 8 are accepted as keys; cleaning keeps Latin letters and at most
// four of them, so "abcde" gives "abcd" and "12" gives the empty identifier.
TEST(PreflyObserver, KeysCleaningAndQuickList) {
    for (const char32_t c : {U'a', U'Z', char32_t{8}}) EXPECT_TRUE(ObserverIdKeyAccepted(c));
    for (const char32_t c : {U'1', U' ', U'ж', U'-', U'.'}) EXPECT_FALSE(ObserverIdKeyAccepted(c));
    struct Case {
        const char* in;
        const char* out;
    };
    for (const Case c :
         {Case{"ab1c", "abc"}, {"abcde", "abcd"}, {"жab", "ab"}, {"", ""}, {"12", ""}, {"a b-c", "abc"}}) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(CleanObserverId(c.in), c.out);
    }
    // Adding skips an item already present; removing an empty item changes nothing; items are
    // matched whole after trimming spaces, so "AB, CD" contains "CD" but "ABC" does not contain
    // "AB".
    EXPECT_EQ(CommaTextAdd("AB,CD", "EF"), "AB,CD,EF");
    EXPECT_EQ(CommaTextAdd("AB,CD", "CD"), "AB,CD");
    EXPECT_EQ(CommaTextAdd("", "EF"), "EF");
    EXPECT_EQ(CommaTextRemove("AB,CD,EF", "CD"), "AB,EF");
    EXPECT_EQ(CommaTextRemove("AB,CD", ""), "AB,CD");
    EXPECT_TRUE(CommaTextContains("AB, CD", "CD"));
    EXPECT_FALSE(CommaTextContains("ABC", "AB"));
}

// The leading digits of an item text give the stored code; a text without leading digits keeps the
// current code, so " " gives 5 and "Другое" gives 7.
TEST(PreflyCodes, LeadingDigitsChooseTheItem) {
    struct Case {
        const char* text;
        int64_t current;
        int64_t stored;
    };
    for (const Case c : {Case{"62 Другое", 0, 62},
                         {"14 Другое  ", 3, 14},
                         {"9", 0, 9},
                         {" ", 5, 5},
                         {"Другое", 7, 7},
                         {"3abc", 0, 3}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CodeOfItemText(c.text, c.current), c.stored);
    }
    // FindCodeItem returns the item's index or -1; shelter code 9 has no item, which is why the
    // reopened entry shows plain "9".
    EXPECT_EQ(FindCodeItem(kBalloonShelterItems, 14), 5);
    EXPECT_EQ(FindCodeItem(kBalloonShelterItems, 9), -1);  // shown as the number itself
    EXPECT_EQ(FindCodeItem(kFillingGasItems, 1), 1);
    EXPECT_EQ(FindCodeItem(kBalloonTypeItems, 30), 9);
}

// For type 4, page 1 is skipped in both directions, and with the station option off page 3 is
// skipped too; 0x84 masked to its low 7 bits is 4, so it skips the same way; a direction of 0
// shows the starting page itself.
TEST(PreflyWizard, PagesSkippedByTypeAndStationOption) {
    struct Case {
        int type;
        bool coords;
        int from;
        int dir;
        int reached;
        bool back, forward;
    };
    for (const Case c : {
             Case{4, false, 1, +1, 2, true, true},  // dropsonde: page 0 straight to 2
             {4, false, 1, -1, 0, false, true},     // and back
             {4, false, 3, +1, 4, true, false},     // no station page: 2 straight to 4
             {4, false, 3, -1, 2, true, true},
             {1, false, 1, +1, 1, true, true},     // coefficients shown
             {0, true, 3, +1, 3, true, true},      // station page shown
             {0x84, false, 1, +1, 2, true, true},  // the low 7 bits decide
             {5, true, 0, 0, 0, false, true},
         }) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.from << " " << c.dir);
        const auto nav = WizardShowPage(c.from, c.dir, TWizardRules{c.type, c.coords});
        ASSERT_TRUE(nav.has_value());
        EXPECT_EQ(nav->page, c.reached);
        EXPECT_EQ(nav->backEnabled, c.back);
        EXPECT_EQ(nav->forwardEnabled, c.forward);
        // OK is enabled exactly when forward is disabled, i.e. on the last page that can be
        // reached.
        EXPECT_EQ(nav->okEnabled, !c.forward);
    }
    EXPECT_FALSE(WizardShowPage(0, 0, TWizardRules{-1, true}).has_value());  // no type: nothing happens
    // "ОК" is enabled on the last page only, never on the surface page.
    for (const int type : {0, 1, 2, 3, 4, 5})
        for (const bool coords : {false, true})
            EXPECT_FALSE(WizardShowPage(kWizardSurfacePage, 0, TWizardRules{type, coords})->okEnabled);
}

// A type without a name gives an empty text; of types 0 to 5 only 1 and 2 have coefficients,
// matching which coefficient fields can be edited in place.
TEST(PreflyWizard, SondeTypeNamesAndCoefficients) {
    EXPECT_EQ(SondeTypeName(2), "КЗР-Н1 Navis");
    EXPECT_EQ(SondeTypeName(0x83), "КЗР-Н1 Кворван");
    EXPECT_EQ(SondeTypeName(9), "");
    for (const int t : {1, 2}) EXPECT_TRUE(SondeTypeHasCoefficients(t));
    for (const int t : {0, 3, 4, 5}) EXPECT_FALSE(SondeTypeHasCoefficients(t));
}

}  // namespace
}  // namespace qm
