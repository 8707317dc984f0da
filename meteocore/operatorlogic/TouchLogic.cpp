// The touch-friendly controls' logic: wheel offsets and auto-repeat, switch states, knob steps, the item
// selector's rows and keys, the numeric pad's editing.
#include "meteocore/operatorlogic/TouchLogic.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace qm {

namespace {
// Gives a remainder in 0..m-1 for a negative a too, so -1 mod 10 gives 9. A zero or negative m
// gives 0.
int PositiveMod(int a, int m) {
    return m > 0 ? ((a % m) + m) % m : 0;
}
}  // namespace

// ---- digit wheel ----

void TDigitWheelLogic::SetDigitHeight(int h) {
    // Kept at least 1 because DigitAtOffset divides by it. Both offsets jump, with no animation,
    // to the current digit's place: digit 9 at 0 and digit d at DigitHeight_*(9-d).
    DigitHeight_ = std::max(1, h);
    FDIGOffset_ = FDIGNeedOffset_ = DigitHeight_ * (9 - FDigit_);
}

int TDigitWheelLogic::DigitAtOffset(int offset) const {
    // Adding half a digit height rounds to the nearest digit. With height 20 and offset 30,
    // (10+30)/20 gives row 2, which is digit 7.
    return 9 - PositiveMod(DigitHeight_ / 2 + offset, StripHeight()) / DigitHeight_;
}

void TDigitWheelLogic::setDigit(int v, bool immediate) {
    // Ignored while the wheel is being dragged, so a value set from outside cannot fight the
    // finger.
    if (MouseCatched_) return;
    // Any negative value becomes 9, and larger values wrap, so 12 gives 2.
    if (v < 0) v = 9;
    v %= 10;
    FDigit_ = v;
    const int strip = StripHeight();
    // Of the offsets showing v (a strip apart), one strictly nearer the current target: the short way.
    int target = DigitHeight_ * (9 - v);
    // The base offset and those one or two strips away all show v. The loop keeps the one nearest
    // the current target, the base on ties, so the wheel turns the short way round.
    for (const int j : {-2, -1, 1, 2}) {
        const int alt = DigitHeight_ * (9 - v) + j * strip;
        if (std::abs(alt - FDIGNeedOffset_) < std::abs(target - FDIGNeedOffset_)) target = alt;
    }
    FDIGNeedOffset_ = target;
    // An immediate set puts both offsets at the target wrapped into one strip, with no animation.
    if (immediate) FDIGOffset_ = FDIGNeedOffset_ = PositiveMod(target, strip);
}

void TDigitWheelLogic::DigitScroll(int Value) {
    // Passing 9 upward or 0 downward is reported through OverScroll before the digit wraps. Digit
    // 9 scrolled by +1 reports +1 and becomes 0.
    const int next = FDigit_ + Value;
    if (next > 9 && OverScroll) OverScroll(+1);
    if (next < 0 && OverScroll) OverScroll(-1);
    SetDigit(PositiveMod(next, 10));
}

bool TDigitWheelLogic::Tick() {
    // Auto-repeat while an arrow is held: every fourth tick the delay counter drops by one, down
    // to 1. Once it is below kRepeatBelow, every tick scrolls one digit, so repetition starts late
    // and then runs on each tick.
    if (ada_ != 0) {
        ++iad_;
        if (iad_ % 4 == 0) nada_ = std::max(1, nada_ - 1);
        if (nada_ < kRepeatBelow) {
            DigitScroll(ada_);
            changed();
        }
    }
    const int diff = FDIGNeedOffset_ - FDIGOffset_;
    if (diff == 0) return false;
    // The step is the remaining distance divided by ScrollSpeed, plus 3, and never more than the
    // distance. A distance of 50 with ScrollSpeed 5 moves 13. A ScrollSpeed below 1 counts as 1.
    const int step = std::min(std::abs(diff), std::abs(diff) / std::max(1, ScrollSpeed) + 3);
    FDIGOffset_ += diff > 0 ? step : -step;
    // Arrived: bring both offsets back within one strip so they never grow without bound.
    if (FDIGOffset_ == FDIGNeedOffset_)
        FDIGOffset_ = FDIGNeedOffset_ = PositiveMod(FDIGNeedOffset_, StripHeight());
    // True means the shown offset changed this tick.
    return true;
}

void TDigitWheelLogic::MousePress(int y) {
    if (!AllowChangeDigit) return;
    // The top band, ArrowsHeight tall, raises the digit, and the band just below the digit window
    // lowers it. Any other point starts a drag.
    const int downTop = ArrowsHeight + DigitHeight_;
    if (y >= 0 && y < ArrowsHeight) {
        ada_ = +1;
    } else if (y >= downTop && y < downTop + ArrowsHeight) {
        ada_ = -1;
    } else {
        MouseCatched_ = true;
        my_ = y;
        return;
    }
    // The press scrolls once right away. Tick then repeats after the starting delay counts down.
    nada_ = kRepeatDelayStart;
    iad_ = 0;
    DigitScroll(ada_);
    changed();
}

void TDigitWheelLogic::MouseMove(int y) {
    if (!MouseCatched_) return;
    const int before = DigitAtOffset(FDIGOffset_);
    // Dragging down pulls the larger digits (drawn above) into view.
    FDIGOffset_ -= y - my_;
    my_ = y;
    // The offset is wrapped into one strip after every move, so a long drag never makes it grow.
    FDIGOffset_ = PositiveMod(FDIGOffset_, StripHeight());
    FDIGNeedOffset_ = FDIGOffset_;
    const int after = DigitAtOffset(FDIGOffset_);
    // A wrap between 0 and 9 while dragging reports the same overflow as scrolling does: 0 to 9
    // reports -1, and 9 to 0 reports +1.
    if (before == 0 && after == 9 && OverScroll) OverScroll(-1);
    if (before == 9 && after == 0 && OverScroll) OverScroll(+1);
}

void TDigitWheelLogic::MouseRelease() {
    // Auto-repeat stops on any release, even when no drag was in progress.
    ada_ = 0;
    if (!MouseCatched_) return;
    MouseCatched_ = false;
    // A drag ends snapped to the digit nearest the offset.
    SetDigit(DigitAtOffset(FDIGOffset_));
    changed();
}

// ---- switch ----

bool TSwitcherLogic::Click(int x, int y, int pictureWidth, int pictureHeight) {
    // A disabled switch, or one with no states, ignores clicks and returns false.
    if (!Enabled || StateCount < 1) return false;
    int s = State;
    switch (Orientation) {
        case soHorizontal:
            // The picture is split into StateCount equal strips: width 90 with 3 states and x 50
            // gives 50/30+1 = 2. The max(1, ...) keeps the divisor nonzero when the picture is
            // narrower than the count.
            s = x / std::max(1, pictureWidth / StateCount) + 1;
            break;
        case soVertical:
            s = y / std::max(1, pictureHeight / StateCount) + 1;
            break;
        case soAllField:
            // A click anywhere steps to the next state, wrapping from the last back to 1.
            s = State >= StateCount ? 1 : State + 1;
            break;
    }
    // The clamp catches a click on the far edge or outside the picture.
    State = std::clamp(s, 1, StateCount);
    return true;
}

void TSwitcherLogic::SetBooleanState(bool v) {
    // Only a two-state switch takes a boolean. Any other switch keeps its state.
    if (StateCount == 2) State = v ? 2 : 1;
}

// ---- knob ----

double TRoundRollerLogic::PointerAngle(double x, double y, double width, double height) {
    return std::atan2(x - width / 2, y - height / 2) * 180.0 / 3.1416 + 90.0;
}

TKnobStep TRoundRollerLogic::Move(double x, double y, double width, double height) {
    const double angle = PointerAngle(x, y, width, height);
    double delta = angle - Angle;
    // Crossing the wrap point makes the angle jump by about 360, so a difference beyond ±270 is
    // brought back. An angle of 265 followed by -85 gives -350, corrected to +10.
    if (delta > 270) delta -= 360;
    if (delta < -270) delta += 360;
    Angle = angle;
    // Also returns the pointer's distance from the centre.
    return {delta, std::hypot(x - width / 2, y - height / 2)};
}

// ---- item selector ----

void TItemSelectorLogic::Begin(int captionTextWidth, int textHeight, int itemHeight) {
    Top = textHeight + 4;
    // Rows are at least 1.7 text heights tall, so a text height of 10 gives rows of at least 17.
    ItemHeight = std::max(itemHeight, static_cast<int>(std::lround(textHeight * 1.7)));
    ItemMaxWidth = captionTextWidth;
}

void TItemSelectorLogic::Add(int32_t id, std::string caption, int captionTextWidth, int textHeight,
                             int iconWidth) {
    ItemimgWmax = std::max(ItemimgWmax, iconWidth);
    // The width counts the caption, the widest icon so far and 2.5 text heights.
    ItemMaxWidth = std::max(ItemMaxWidth,
                            captionTextWidth + static_cast<int>(std::lround(textHeight * 2.5 + ItemimgWmax)));
    Items.push_back({id, std::move(caption)});
}

void TItemSelectorLogic::MouseMove(int x, int y) {
    // The bounds are strict, and outside them nothing is selected.
    const bool inside = x > Left && x < WindowWidth() - Right && y > Top && y < WindowHeight() - Bottom;
    // A point below the last row still selects the last row. With no items, min(..., -1) gives -1.
    SelIndex =
        inside ? std::min((y - Top) / std::max(1, ItemHeight), static_cast<int>(Items.size()) - 1) : -1;
}

void TItemSelectorLogic::MousePress() {
    // A press with no row under the pointer leaves the selector open.
    if (SelIndex < 0 || SelIndex >= static_cast<int>(Items.size())) return;
    Selected = Items[static_cast<size_t>(SelIndex)];
    Closed = true;
}

void TItemSelectorLogic::KeyPress(Key k) {
    const int n = static_cast<int>(Items.size());
    switch (k) {
        case Key::Escape:
            // Escape closes with an empty choice.
            Selected = {};
            Closed = true;
            break;
        case Key::Enter:
            // Enter with no row selected closes and leaves Selected as it was.
            if (SelIndex >= 0 && SelIndex < n) Selected = Items[static_cast<size_t>(SelIndex)];
            Closed = true;
            break;
        case Key::Down:
            // Down and Up wrap round. From no selection, Down gives the first row and Up gives the
            // last.
            if (n > 0) SelIndex = SelIndex + 1 >= n ? 0 : SelIndex + 1;
            break;
        case Key::Up:
            if (n > 0) SelIndex = SelIndex <= 0 ? n - 1 : SelIndex - 1;
            break;
    }
}

// ---- numeric pad ----

const std::vector<TNumpadKey>& NumpadKeys() {
    // Each key is given as tag, label, left, top, width and height, on a 44-unit grid. Ent is 84
    // tall and spans the third and fourth rows.
    static const std::vector<TNumpadKey> keys = {
        {7, "7", 4, 4, 40, 40},          {8, "8", 48, 4, 40, 40},
        {9, "9", 92, 4, 40, 40},         {npEscape, "Esc", 136, 4, 40, 40},
        {4, "4", 4, 48, 40, 40},         {5, "5", 48, 48, 40, 40},
        {6, "6", 92, 48, 40, 40},        {npBackspace, "BckSp", 136, 48, 40, 40},
        {1, "1", 4, 92, 40, 40},         {2, "2", 48, 92, 40, 40},
        {3, "3", 92, 92, 40, 40},        {npEnter, "Ent", 136, 92, 40, 84},
        {npMinus, "-", 4, 136, 40, 40},  {0, "0", 48, 136, 40, 40},
        {npComma, ",", 92, 136, 40, 40},
    };
    return keys;
}

void NumpadApplyKey(TNumpadEditState& e, int tag) {
    const int size = static_cast<int>(e.text.size());
    // The selection is clamped into the text first, so replace and erase never run past its end.
    e.selStart = std::clamp(e.selStart, 0, size);
    e.selLength = std::clamp(e.selLength, 0, size - e.selStart);
    char32_t ch = 0;
    if (tag >= 0 && tag <= 9) ch = static_cast<char32_t>(U'0' + tag);
    if (tag == npMinus) ch = U'-';
    if (tag == npComma) ch = U',';
    if (ch != 0) {
        // A digit, minus or comma replaces the selection, or is inserted at the caret when nothing
        // is selected, and the caret moves after it. "12,5" with two characters selected from
        // index 2 and key 7 gives "127".
        e.text.replace(static_cast<size_t>(e.selStart), static_cast<size_t>(e.selLength), 1, ch);
        e.selStart += 1;
        e.selLength = 0;
        return;
    }
    // Any other tag but backspace leaves the text alone, Escape and Enter among them.
    if (tag != npBackspace) return;
    if (e.selLength > 0) {
        // With a selection the key removes it, as backspace does in any edit box.
        e.text.erase(static_cast<size_t>(e.selStart), static_cast<size_t>(e.selLength));
        e.selLength = 0;
    } else if (e.selStart > 0) {
        // With no selection, backspace deletes the character before the caret, and at the start it
        // does nothing.
        e.text.erase(static_cast<size_t>(e.selStart - 1), 1);
        e.selStart -= 1;
    }
}

std::optional<char32_t> NumpadOwnEditKey(char32_t c) {
    // Digits, comma and backspace (8) pass, and "." is typed as ",". Anything else is refused,
    // minus included.
    if ((c >= U'0' && c <= U'9') || c == U',' || c == 8) return c;
    if (c == U'.') return U',';
    return std::nullopt;
}

uint32_t NumpadKeyBorder(bool hovered) {
    return hovered ? 0x000000 : 0x707070;
}
uint32_t NumpadKeyFill(bool pressed) {
    return pressed ? 0xDDDDDD : 0xFFFFFF;
}

// The chain's offsets are summed to give the control's position, and its height is added so the
// pad opens just below it.
TPoint2 NumpadPositionBelow(const std::vector<TPoint2>& chain, int controlHeight) {
    TPoint2 p;
    for (const TPoint2& c : chain) {
        p.x += c.x;
        p.y += c.y;
    }
    p.y += controlHeight;
    return p;
}

}  // namespace qm
