// The touch controls' logic: wheel offsets, wrap and auto-repeat, switch states, knob steps, the item
// selector's rows and keys, the numeric pad's editing.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "meteocore/operatorlogic/TouchLogic.h"

namespace qm {
namespace {

// Collects a wheel's over-scroll directions in order and counts its digit-change callbacks. The
// lambdas capture this, so a WheelEvents must stay where it is while the wheel can still call
// them.
struct WheelEvents {
    std::vector<int> over;
    int changes = 0;
    void attach(TDigitWheelLogic& w) {
        w.OverScroll = [this](int d) { over.push_back(d); };
        w.OnChangeDigit = [this] { ++changes; };
    }
};

// Runs Tick until it reports no further movement. The 1000-tick cap ends the loop if a wheel never
// settles, so the test fails its later checks instead of hanging.
void Settle(TDigitWheelLogic& w) {
    for (int i = 0; i < 1000 && w.Tick(); ++i) {
    }
}

// With a digit height of 30, offset 270 shows 0 and each 30 px less shows the next higher digit
// (240 shows 1, 0 shows 9). Offset 30 is one height above 9's place and shows 8. The digit
// switches halfway: 14 still shows 9 and 15 shows 8. Offsets past either end wrap: -16 shows 0,
// while 285 and 300 show 9 again.
TEST(DigitWheel, CentreDigitFollowsTheOffset) {
    TDigitWheelLogic w(30);
    struct Case {
        int offset;
        int digit;
    };
    for (const Case c :
         {Case{0, 9}, {270, 0}, {30, 8}, {14, 9}, {15, 8}, {-15, 9}, {-16, 0}, {300, 9}, {285, 9}}) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(w.DigitAtOffset(c.offset), c.digit);
    }
}

// Scrolling up from 9 wraps to 0 and reports the crossing once as +1. Scrolling down from 0 wraps
// back to 9 and reports -1, so the over list keeps every crossing in order.
TEST(DigitWheel, NineTurnedUpShowsZeroAndOverscrolls) {
    TDigitWheelLogic w(30);
    WheelEvents ev;
    ev.attach(w);
    w.SetNoAnimDigit(9);
    w.DigitScroll(+1);
    EXPECT_EQ(w.Digit(), 0);
    EXPECT_EQ(ev.over, std::vector<int>{+1});
    Settle(w);
    EXPECT_EQ(w.DigitAtOffset(w.ShownOffset()), 0);
    w.DigitScroll(-1);
    EXPECT_EQ(w.Digit(), 9);
    EXPECT_EQ(ev.over, (std::vector<int>{+1, -1}));
}

// The strip takes the shorter way round the ring of ten. 1→9 moves two heights through 0 instead
// of eight, 0→9 moves one, 5→5 moves none, and 2→7 moves five either way.
TEST(DigitWheel, SettingTurnsTheShortWay) {
    struct Case {
        int from, to;
        int positions;  // digit heights the strip moves
    };
    for (const Case c : {Case{1, 9, 2}, {9, 1, 2}, {0, 9, 1}, {2, 7, 5}, {3, 5, 2}, {5, 5, 0}}) {
        SCOPED_TRACE(testing::Message() << c.from << "->" << c.to);
        TDigitWheelLogic w(30);
        w.SetNoAnimDigit(c.from);
        const int start = w.ShownOffset();
        w.SetDigit(c.to);
        // The distance is in pixels: positions times the digit height of 30.
        EXPECT_EQ(std::abs(w.TargetOffset() - start), c.positions * 30);
        EXPECT_EQ(w.ShownOffset(), start);  // animated: not there yet
        Settle(w);
        EXPECT_EQ(w.ShownOffset(), w.TargetOffset());
        EXPECT_EQ(w.DigitAtOffset(w.ShownOffset()), c.to);
    }
    // Out-of-range digits are taken as the expectations show: -3 reads as 9 and 13 reads as 3.
    TDigitWheelLogic w(30);
    w.SetDigit(-3);
    EXPECT_EQ(w.Digit(), 9);
    w.SetDigit(13);
    EXPECT_EQ(w.Digit(), 3);
}

// Each tick moves the strip by a tenth of the remaining distance plus 3 px. The first step of 150
// px is therefore 18, which shows 252. Offsets then fall strictly and stop exactly on 120 without
// passing it.
TEST(DigitWheel, AnimationStepsWithoutOvershoot) {
    TDigitWheelLogic w(30);
    w.SetNoAnimDigit(0);  // offset 270
    w.SetDigit(5);        // target 120: 150 pixels
    std::vector<int> seen;
    while (w.Tick()) seen.push_back(w.ShownOffset());
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), 270 - (150 / 10 + 3));
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_LT(seen[i], seen[i - 1]);
    EXPECT_EQ(seen.back(), 120);
}

// A press in the up band steps one digit at once. Holding it then auto-repeats on Tick once the
// delay counter falls below 30.
TEST(DigitWheel, HeldArrowRepeatsAfterTheDelay) {
    TDigitWheelLogic w(30);
    WheelEvents ev;
    ev.attach(w);
    w.SetNoAnimDigit(0);
    w.MousePress(2);  // up band
    EXPECT_EQ(w.Digit(), 1);
    EXPECT_EQ(ev.changes, 1);
    // The delay counter starts at 35 and drops every 4th tick; below 30 each tick scrolls.
    for (int i = 0; i < 23; ++i) w.Tick();
    // After 23 ticks the counter has dropped five times, to 30, which is not yet below 30.
    EXPECT_EQ(w.Digit(), 1);
    w.Tick();  // 24th tick: counter 29
    EXPECT_EQ(w.Digit(), 2);
    w.Tick();
    EXPECT_EQ(w.Digit(), 3);
    w.MouseRelease();
    w.Tick();
    EXPECT_EQ(w.Digit(), 3);
    // The down band lies one digit height below the up band.
    w.MousePress(10 + 30 + 1);
    EXPECT_EQ(w.Digit(), 2);
    w.MouseRelease();
    // With AllowChangeDigit off, a press in the up band leaves the digit where it is.
    w.AllowChangeDigit = false;
    w.MousePress(2);
    EXPECT_EQ(w.Digit(), 2);
}

// A press on the digit itself catches the mouse for dragging. Moves then shift the strip directly,
// and crossings between 0 and 9 are reported as over-scrolls.
TEST(DigitWheel, DraggingAcrossZeroAndNineOverscrollsAndReleaseSnaps) {
    TDigitWheelLogic w(30);
    WheelEvents ev;
    ev.attach(w);
    w.SetNoAnimDigit(0);
    w.MousePress(20);  // on the digit
    ASSERT_TRUE(w.MouseCaught());
    // While the mouse is caught, SetDigit is ignored, so a drag is never overridden by a
    // programmatic set.
    w.SetDigit(5);  // ignored while dragged
    EXPECT_EQ(w.Digit(), 0);
    w.MouseMove(0);  // strip 20 px up: past 0 comes 9
    EXPECT_EQ(ev.over, std::vector<int>{-1});
    w.MouseMove(20);  // back down: 9 to 0
    EXPECT_EQ(ev.over, (std::vector<int>{-1, +1}));
    w.MouseMove(50);  // a digit further down: the larger digit 1 under the centre
    EXPECT_EQ(ev.over.size(), 2u);
    w.MouseRelease();
    EXPECT_FALSE(w.MouseCaught());
    // Release snaps to the digit nearest the centre and fires at least one change callback.
    EXPECT_EQ(w.Digit(), 1);
    EXPECT_GE(ev.changes, 1);
}

// Each Click uses a 90×60 control. Horizontally, three states split the width into 30 px bands: x
// 40 gives state 2 and x 70 gives state 3. A click past the right edge (500) stays on the last
// state. Vertically, two states split the 60 px height, so y 31 gives state 2. With soAllField, a
// click anywhere advances one state and wraps from 3 to 1.
TEST(Switcher, ClicksSelectStates) {
    struct Case {
        TSwitcherOrient o;
        int count, state, x, y;
        int expected;
    };
    for (const Case c : {Case{soHorizontal, 3, 1, 70, 5, 3},
                         {soHorizontal, 3, 3, 5, 5, 1},
                         {soHorizontal, 3, 1, 40, 5, 2},
                         {soHorizontal, 3, 1, 89, 5, 3},
                         {soHorizontal, 3, 1, 500, 5, 3},
                         {soVertical, 2, 1, 0, 31, 2},
                         {soAllField, 3, 3, 0, 0, 1},
                         {soAllField, 3, 1, 0, 0, 2}}) {
        SCOPED_TRACE(testing::Message() << c.o << " " << c.x << "," << c.y);
        TSwitcherLogic s{c.count, c.state, c.o, true};
        EXPECT_TRUE(s.Click(c.x, c.y, 90, 60));
        EXPECT_EQ(s.State, c.expected);
    }
    // With the last constructor field false, Click reports nothing handled and the state is
    // unchanged.
    TSwitcherLogic off{2, 1, soAllField, false};
    EXPECT_FALSE(off.Click(0, 0, 10, 10));
    EXPECT_EQ(off.State, 1);
    // SetBooleanState maps true to state 2 on a two-state switch. A three-state switch ignores it.
    TSwitcherLogic two{2, 1, soAllField, true};
    two.SetBooleanState(true);
    EXPECT_EQ(two.State, 2);
    EXPECT_TRUE(two.BooleanState());
    TSwitcherLogic three{3, 1, soAllField, true};
    three.SetBooleanState(true);  // only two-state switches
    EXPECT_EQ(three.State, 1);
}

// PointerAngle is measured around the control's centre: the bottom edge reads 90° and the right
// edge 180°. A move across the top jumps between about 269° and -89°. Move must still return the
// short signed step (under 5°) rather than one of nearly a full turn.
TEST(Knob, StepsAcrossTheZeroLineAreSmall) {
    TRoundRollerLogic k;
    const double w = 100, h = 100;
    // Pointer angles around the centre (50, 50).
    EXPECT_NEAR(TRoundRollerLogic::PointerAngle(50, 100, w, h), 90, 1e-3);
    EXPECT_NEAR(TRoundRollerLogic::PointerAngle(100, 50, w, h), 180, 1e-2);
    k.Angle = TRoundRollerLogic::PointerAngle(49, 0, w, h);  // just left of the top: about 269°
    const TKnobStep s = k.Move(51, 0, w, h);                 // just right of it: about -89°
    EXPECT_LT(std::abs(s.delta), 5);
    // The radius is the pointer's distance from the centre: the point (51, 0) lies 1 px right of
    // and 50 px above (50, 50).
    EXPECT_NEAR(s.radius, std::hypot(1, 50), 1e-9);
    const TKnobStep back = k.Move(49, 0, w, h);
    EXPECT_LT(std::abs(back.delta), 5);
    // The step back is exactly the negative of the step forward, so moving back and forth adds no
    // drift.
    EXPECT_NEAR(back.delta, -s.delta, 1e-9);
    k.Angle = 0;
    EXPECT_NEAR(k.Move(100, 50, w, h).delta, 180, 1e-2);
}

// Begin(100, 14, 20) puts the first row at y 18 and makes each row 24 px high. Add widens
// ItemMaxWidth to the text width plus 35 plus its last argument. WindowHeight is rows × row height
// + Top + 1: 2 × 24 + 18 + 1 = 67.
TEST(ItemSelector, RowsKeysAndNothingSelected) {
    TItemSelectorLogic s;
    s.Begin(100, 14, 20);
    EXPECT_EQ(s.Top, 18);
    EXPECT_EQ(s.ItemHeight, 24);  // round(14 × 1.7)
    s.Add(10, "A", 50, 14, 0);
    s.Add(20, "B", 120, 14, 16);
    EXPECT_EQ(s.ItemMaxWidth, 120 + 35 + 16);
    EXPECT_EQ(s.WindowHeight(), 2 * 24 + 18 + 1);

    // The arrow keys wrap. Up with nothing highlighted takes the last row, Down from the last row
    // goes to row 0, and Up from row 0 goes back to row 1.
    s.KeyPress(TItemSelectorLogic::Key::Up);  // nothing highlighted: the last row
    EXPECT_EQ(s.SelIndex, 1);
    s.KeyPress(TItemSelectorLogic::Key::Down);
    EXPECT_EQ(s.SelIndex, 0);
    s.KeyPress(TItemSelectorLogic::Key::Up);
    EXPECT_EQ(s.SelIndex, 1);
    // The pointer above Top clears the highlight, and a press with nothing highlighted does not
    // close the selector.
    s.MouseMove(5, 5);  // in the title band
    EXPECT_EQ(s.SelIndex, -1);
    s.MousePress();
    EXPECT_FALSE(s.Closed);
    // y 45 lies 27 px below Top, so (45 - 18) / 24 gives row 1.
    s.MouseMove(5, 18 + 24 + 3);
    EXPECT_EQ(s.SelIndex, 1);
    s.MousePress();
    EXPECT_TRUE(s.Closed);
    EXPECT_EQ(s.Selected.EId, 20);

    // Escape closes the selector with EId -1 even while a row is highlighted.
    TItemSelectorLogic esc;
    esc.Begin(10, 14, 20);
    esc.Add(1, "x", 5, 14, 0);
    esc.KeyPress(TItemSelectorLogic::Key::Down);
    esc.KeyPress(TItemSelectorLogic::Key::Escape);
    EXPECT_TRUE(esc.Closed);
    EXPECT_EQ(esc.Selected.EId, -1);

    // A selector with no rows cannot be shown and reports EId -1.
    TItemSelectorLogic empty;
    empty.Begin(10, 14, 20);
    EXPECT_FALSE(empty.Showable());
    EXPECT_EQ(empty.Selected.EId, -1);
}

// Each case applies one key to a text, caret and selection. Digit tags insert their digit, npMinus
// inserts '-' and npComma inserts ','. A selection is replaced or deleted as a whole, with the
// caret left at its start: deleting "23" from "1234" leaves "14" with the caret at 1. Every case
// ends with no selection.
TEST(Numpad, KeysEditTheFocusedText) {
    struct Case {
        const char32_t* text;
        int selStart, selLength, tag;
        const char32_t* after;
        int caret;
    };
    for (const Case c : {
             Case{U"12", 2, 0, 5, U"125", 3},
             {U"12", 0, 0, npMinus, U"-12", 1},
             {U"1234", 1, 2, npComma, U"1,4", 2},
             {U"12", 0, 0, npBackspace, U"12", 0},  // caret at the start: nothing
             {U"12", 2, 0, npBackspace, U"1", 1},   // at the end: the last character
             {U"1234", 1, 2, npBackspace, U"14", 1},
             {U"", 0, 0, npBackspace, U"", 0},
             {U"12", 9, 0, 0, U"120", 3},  // a caret past the end counts as the end
             {U"12", 1, 0, npEnter, U"12", 1},
         }) {
        SCOPED_TRACE(testing::Message() << c.tag);
        TNumpadEditState e{c.text, c.selStart, c.selLength};
        NumpadApplyKey(e, c.tag);
        EXPECT_EQ(e.text, std::u32string(c.after));
        EXPECT_EQ(e.selStart, c.caret);
        EXPECT_EQ(e.selLength, 0);
    }
    // A typed '.' becomes the pad's ','. Digits and backspace (8) pass through, and other keys
    // such as 'a' or '-' are not taken by the pad's own edit handling.
    EXPECT_EQ(NumpadOwnEditKey(U'.'), U',');
    EXPECT_EQ(NumpadOwnEditKey(U'7'), U'7');
    EXPECT_EQ(NumpadOwnEditKey(char32_t{8}), char32_t{8});
    EXPECT_FALSE(NumpadOwnEditKey(U'a').has_value());
    EXPECT_FALSE(NumpadOwnEditKey(U'-').has_value());
}

// Keys sit on a 44 px grid from a 4 px margin and are 40 px tall. The Enter key spans two rows: 40
// + 44 = 84.
TEST(Numpad, LayoutLookAndPosition) {
    const auto& keys = NumpadKeys();
    EXPECT_EQ(keys.size(), 15u);  // sixteen cells, "Ent" spanning two
    for (const TNumpadKey& k : keys) {
        EXPECT_EQ((k.left - 4) % 44, 0);
        EXPECT_EQ((k.top - 4) % 44, 0);
        EXPECT_EQ(k.height, k.tag == npEnter ? 84 : 40);
    }
    EXPECT_EQ(NumpadKeyBorder(true), 0x000000u);
    EXPECT_EQ(NumpadKeyBorder(false), 0x707070u);
    EXPECT_EQ(NumpadKeyFill(true), 14540253u);
    // A control near the bottom: the pad opens below its bottom edge whatever room is left.
    const TPoint2 p = NumpadPositionBelow({{10, 560}, {5, 20}, {0, 0}}, 24);
    // The expected point is x 15 = 10 + 5 and y 604 = 560 + 20 + 24.
    EXPECT_EQ(p.x, 15);
    EXPECT_EQ(p.y, 604);
}

}  // namespace
}  // namespace qm
