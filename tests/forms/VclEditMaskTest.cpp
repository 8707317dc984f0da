// Tests of the edit mask translation and of the value texts of masked edits, checked against a real
// Qt line edit.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <string>

#include "meteocore/Forms/VclEditMask.h"

namespace qm {
namespace {

TEST(VclEditMask, TranslatesToQtMasks) {
    struct Case {
        const char* vcl;
        const char* qt;
        bool saveLiterals;
        size_t unsupported;
    };
    for (const Case& c : {
             // Latitude and longitude of the station: optional/required digits swap, "/" is the date
             // separator, "l" any letter, ">" upper case; "!" is dropped; the blank defaults to "_".
             Case{"!90/00'00''>l;1;", "09.99'99''>a;_", true, 0},
             Case{"!990/00'00''>l;1;", "009.99'99''>a;_", true, 0},
             Case{"00:00;0; ", "99:99; ", false, 0},
             Case{"LLaa-cC#", "AAnn-xX#;_", true, 0},
             // "<>" switches case conversion off; escaped mask characters and Qt's own mask characters
             // stay literals; "_" is a blank position.
             Case{"<>Ll\\A\\9_", "!Aa\\A\\9 ;_", true, 0},
             Case{">L<l", ">A<a;_", true, 0},
             Case{"a-b", "n-\\b;_", true, 0},
             Case{"0 град", "9 град;_", true, 0},
             Case{"99;1;*", "00;*", true, 0},
             // A literal ";" cannot be put into a Qt mask.
             Case{"99\\;99", "0000;_", true, 1},
             Case{"", "", true, 0},
         }) {
        SCOPED_TRACE(c.vcl);
        const TQtEditMask m = VclEditMaskToQt(c.vcl);
        EXPECT_EQ(m.InputMask, c.qt);
        EXPECT_EQ(m.SaveLiterals, c.saveLiterals);
        EXPECT_EQ(m.Unsupported.size(), c.unsupported);
    }
    EXPECT_EQ(VclEditMaskToQt("00/00 00:00", {U'-', U'h'}).InputMask, "99-99 99\\h99;_");
}

TEST(VclEditMask, ValueTextsRoundTripThroughQt) {
    struct Case {
        const char* mask;
        const char* value;    // as stored
        const char* display;  // what the edit box shows
        const char* back;     // what the box gives back
        bool complete;
    };
    for (const Case& c : {
             Case{"!90/00'00''>l;1;", " 5.30'00''С", "_5.30'00''С", " 5.30'00''С", true},
             Case{"!90/00'00''>l;1;", "45.30'15''ю", "45.30'15''Ю", "45.30'15''Ю", true},
             Case{"!990/00'00''>l;1;", "037.15'00''В", "037.15'00''В", "037.15'00''В", true},
             // Nothing typed is the empty value; a partly typed value keeps blanks in place.
             Case{"!90/00'00''>l;1;", "", "__.__'__''_", "", false},
             Case{"!90/00'00''>l;1;", "45", "45.__'__''_", "45.  '  '' ", false},
             // Without saved literals the value holds only the typed positions.
             Case{"00:00;0;_", "1230", "12:30", "1230", true},
         }) {
        SCOPED_TRACE(std::string(c.mask) + " " + c.value);
        const TQtEditMask m = VclEditMaskToQt(c.mask);
        QLineEdit edit;
        edit.setInputMask(QString::fromStdString(m.InputMask));
        edit.setText(QString::fromStdString(MaskedDisplayText(m, c.value)));
        EXPECT_EQ(edit.displayText().toStdString(), c.display);
        EXPECT_EQ(edit.hasAcceptableInput(), c.complete);
        EXPECT_EQ(MaskedValueText(m, edit.displayText().toStdString()), c.back);
    }
}

}  // namespace
}  // namespace qm
