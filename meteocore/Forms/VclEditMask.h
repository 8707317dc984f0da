// Edit masks as option descriptors declare them ("!90/00'00''>l;1;") translated to Qt input masks,
// and the texts between a descriptor value and a masked edit box.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qm {

// The separators the "/" and ":" mask characters stand for (the workstation's date and time formats).
struct TVclMaskSeparators {
    char32_t Date = U'.';
    char32_t Time = U':';
};

// A declared mask as a Qt line edit takes it.
//
// Declared masks have up to three fields separated by ";": the mask, "0" when literals are left out
// of the value (anything else keeps them), and the character shown in empty positions ("_" when the
// field is absent or empty). Mask characters and what they become:
//   L l   letter required / permitted             A a (any letter, Cyrillic included)
//   A a   letter or digit required / permitted    N n
//   C c   any character required / permitted      X x
//   0 9   digit required / permitted              9 0 (the two are swapped in Qt)
//   #     digit or sign permitted                 #
//   > <   upper / lower case from here on         > <
//   <>    case left as typed                      !
//   \c    the literal c                           c (escaped where Qt would read it as a mask character)
//   / :   date / time separator                   the separators given
//   _     a blank position                        a literal space
//   !     blanks lead rather than trail           dropped: positions always stay where they are typed,
//                                                 and an empty position reads as a blank in the value
//   other characters are literals.
// Not supported: a literal ";" (a Qt mask cannot hold one; it is dropped and reported).
struct TQtEditMask {
    std::string InputMask;                 // for QLineEdit::setInputMask, "…;<blank>"
    char32_t Blank = U'_';                 // shown in empty positions
    bool SaveLiterals = true;              // the value text includes the literal positions
    std::u32string Literals;               // one entry per position: the literal, or 0 for an input position
    std::vector<std::string> Unsupported;  // what could not be translated, for the log
};

TQtEditMask VclEditMaskToQt(std::string_view vclMask, const TVclMaskSeparators& separators = {});

// The text to put into a masked edit for a value: input positions take the value's characters in turn
// (a blank for a space or a missing character), literal positions their literal. With saved literals
// the value holds the literals too and is read position by position.
std::string MaskedDisplayText(const TQtEditMask& mask, std::string_view value);

// The value of a masked edit's display text: empty positions read as spaces, literals are left out
// unless saved, and a text whose input positions are all empty is the empty value.
std::string MaskedValueText(const TQtEditMask& mask, std::string_view displayText);

}  // namespace qm
