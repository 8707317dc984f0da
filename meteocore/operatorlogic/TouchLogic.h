// The logic of the touch-friendly controls (digit wheel, switch, knob, item selector, numeric pad),
// kept apart from their widgets so tests reach it without a display.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qm {

// ---- digit wheel ----

// The strip shows 9 at the top down to 0; an offset is how far the strip is scrolled (pixels), and the
// digit under the window's centre follows from it.
class TDigitWheelLogic {
  public:
    static constexpr int kAnimIntervalMs = 20;
    static constexpr int kRepeatDelayStart = 35;
    static constexpr int kRepeatBelow = 30;

    explicit TDigitWheelLogic(int digitHeight = 30) { SetDigitHeight(digitHeight); }

    void SetDigitHeight(int h);
    int DigitHeight() const { return DigitHeight_; }
    int StripHeight() const { return DigitHeight_ * 10; }
    int ArrowsHeight = 10;
    int ScrollSpeed = 10;
    bool AllowChangeDigit = true;

    std::function<void()> OnChangeDigit;
    std::function<void(int delta)> OverScroll;

    int Digit() const { return FDigit_; }
    // Animated: the wheel turns the short way to the digit.
    void SetDigit(int v) { setDigit(v, false); }
    // At once.
    void SetNoAnimDigit(int v) { setDigit(v, true); }
    // Turns by Value digits, telling OverScroll when it passes 9 or 0.
    void DigitScroll(int Value);

    // The digit under the centre for a target offset.
    int DigitAtOffset(int offset) const;
    int ShownOffset() const { return FDIGOffset_; }
    int TargetOffset() const { return FDIGNeedOffset_; }

    // The 20 ms tick: auto-repeat of a held arrow, then the animation; true when the picture changed.
    bool Tick();

    void MousePress(int y);
    void MouseMove(int y);
    void MouseRelease();
    bool MouseCaught() const { return MouseCatched_; }
    int RepeatDirection() const { return ada_; }

  private:
    void setDigit(int v, bool immediate);
    void changed() {
        if (OnChangeDigit) OnChangeDigit();
    }

    int DigitHeight_ = 30;
    int FDigit_ = 0;
    int FDIGOffset_ = 270;
    int FDIGNeedOffset_ = 270;
    bool MouseCatched_ = false;
    int my_ = 0;
    int ada_ = 0;   // held arrow: +1 up, -1 down, 0 none
    int nada_ = 0;  // repeat delay counter
    int iad_ = 0;   // ticks while held
};

// ---- switch ----

enum TSwitcherOrient { soHorizontal, soVertical, soAllField };

struct TSwitcherLogic {
    int StateCount = 2;
    int State = 1;  // 1 .. StateCount
    TSwitcherOrient Orientation = soHorizontal;
    bool Enabled = true;

    // A left click at (x, y) on a picture of that size; true when the state was set (OnSwitch follows).
    bool Click(int x, int y, int pictureWidth, int pictureHeight);
    bool BooleanState() const { return State > 1; }
    // Acts on two-state switches only.
    void SetBooleanState(bool v);
};

// ---- knob ----

struct TKnobStep {
    double delta;   // degrees turned since the last move, never near ±360 across the 0° line
    double radius;  // distance of the pointer from the centre
};

class TRoundRollerLogic {
  public:
    double Angle = 0;  // degrees

    // The pointer's angle on a background picture of the size given.
    static double PointerAngle(double x, double y, double width, double height);
    // A move with the button held: the step, and the new angle stored.
    TKnobStep Move(double x, double y, double width, double height);
};

// ---- item selector ----

struct TSelectionItemLogic {
    int32_t EId = -1;
    std::string Caption;
};

class TItemSelectorLogic {
  public:
    int ItemHeight = 40;
    int Top = 20, Left = 1, Right = 1, Bottom = 1;
    int ItemMaxWidth = 0;
    int ItemimgWmax = 0;
    int SelIndex = -1;
    bool Closed = false;
    TSelectionItemLogic Selected;
    std::vector<TSelectionItemLogic> Items;

    // Layout from the caption's text size (CreateEx).
    void Begin(int captionTextWidth, int textHeight, int itemHeight);
    // AddElement: an item with its caption's text width and icon width (0: none).
    void Add(int32_t id, std::string caption, int captionTextWidth, int textHeight, int iconWidth);
    int WindowWidth() const { return Left + Right + ItemMaxWidth; }
    int WindowHeight() const { return static_cast<int>(Items.size()) * ItemHeight + Top + Bottom; }
    // Whether Select shows the window at all.
    bool Showable() const { return !Items.empty() && WindowWidth() - Left - Right > 0; }

    void MouseMove(int x, int y);
    void MousePress();
    enum class Key { Escape, Enter, Up, Down };
    void KeyPress(Key k);
};

// ---- numeric pad ----

enum TNumpadTag : int {
    npMinus = -1,
    npComma = -2,
    npBackspace = -8,
    npEscape = -11,
    npEnter = -13,
};

struct TNumpadKey {
    int tag;  // 0..9 digits, else TNumpadTag
    const char* caption;
    int left, top, width, height;
};

// The sixteen keys of the pad, 40 × 40 on a 44-pixel grid ("Ent" two rows high).
const std::vector<TNumpadKey>& NumpadKeys();

// An edit box's text with its selection, as the pad edits it (characters, not bytes).
struct TNumpadEditState {
    std::u32string text;
    int selStart = 0;  // caret when selLength is 0
    int selLength = 0;
};

// A digit, "-" or "," key: the selection replaced by the character, caret after it; "BckSp": the
// character before the caret removed, or the selection when there is one. Other tags change nothing.
void NumpadApplyKey(TNumpadEditState& e, int tag);
// The pad's own edit box: digits, "," and backspace pass, "." becomes ","; empty when refused.
std::optional<char32_t> NumpadOwnEditKey(char32_t c);

// The key's frame and fill colours (0xRRGGBB).
uint32_t NumpadKeyBorder(bool hovered);
uint32_t NumpadKeyFill(bool pressed);

// Where the pad opens below a control: its position inside its parents (innermost first), each
// parent's position inside the next, up to the window, and the control's height.
struct TPoint2 {
    int x = 0, y = 0;
};
TPoint2 NumpadPositionBelow(const std::vector<TPoint2>& chain, int controlHeight);

}  // namespace qm
