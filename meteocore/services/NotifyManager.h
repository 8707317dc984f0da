// The notification manager `TQMETNotifyManager`: the ordered list of notifications of the strip, their
// layout, animation, blinking, close timeouts and action buttons (painting belongs to the main window).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meteocore/base/DateTime.h"
#include "meteocore/config/NotifySink.h"
#include "meteocore/runtime/TrackedLock.h"

namespace qm {

class TQMETNotifyManager;

// Text limits in UTF-16 code units.
inline constexpr size_t kNotifyTextUnits = 1024;         // caption and text
inline constexpr size_t kNotifyActionCaptionUnits = 63;  // an action button's caption

// Geometry of the strip in pixels and the timings of the animation in milliseconds.
inline constexpr int32_t kNotifyNewHeight = 34;         // target height of a new notification
inline constexpr int32_t kNotifyMinGUIWidth = 10;       // GUIWidth never goes below this
inline constexpr int32_t kNotifyInitialGUIWidth = 100;  // until the main window sets the strip's width
inline constexpr int32_t kNotifyClosingHeight = 2;  // the target height of a notification closed by the user
inline constexpr int64_t kNotifyClosingMs = 160;    // its closing animation
inline constexpr int64_t kNotifyBlinkMs = 750;      // half a blinking period
inline constexpr int32_t kNotifyEdgeFirstStep = 2;  // an edge's first step towards its target

// The four pictures of the main form a notification can show; niNone until one is chosen.
enum TNotifyIcon : int32_t { niNone = -1, niInfo = 0, niTelegram = 1, niWarning = 2, niEmail = 3 };

// "info.png", "telegram.png", "warning.png", "email.png"; nothing for any other name.
std::optional<TNotifyIcon> NotifyIconByName(std::string_view name);
// The file name of an icon; "" for niNone.
std::string_view NotifyIconName(TNotifyIcon icon);

// A rectangle in strip pixels, right and bottom exclusive.
struct TNotifyRect {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;

    int32_t Width() const { return Right - Left; }
    int32_t Height() const { return Bottom - Top; }
    bool operator==(const TNotifyRect&) const = default;
};

// One action button as the caller describes it: Caption, IconID, CallBack(param, NotifyUID) and param.
// The same record the core below the services hands to its notification sink.
using TNotifyesAction = TNotifySinkAction;
using TNotifyesActionsList = TNotifySinkActions;

// One action button as the strip shows it; the painter places and hit-tests it.
struct TNotifyesUserAction {
    std::string Caption;  // at most kNotifyActionCaptionUnits code units
    int32_t IconID = -1;
    TNotifyRect Rect;
    bool MouseOver = false;
};

// One notification. Owned by the manager and changed only under its lock; the painter reads it through
// GetItem while holding the lock, or works on a copy.
struct TQMETNotify {
    int32_t FPriority = 0;
    bool FChanged = true;  // set by every change; the painter clears it once drawn
    int32_t FUID = 0;
    TQMETNotifyManager* FOwner = nullptr;  // cleared when removed
    std::string FCaption;
    std::string FText;
    uint32_t FFlags = 0;
    TDateTime Time = 0;
    TNotifyRect FNeedRect;
    TNotifyRect FRect;
    bool FRectSet = false;  // FRect has been placed once: a new notification opens from its centre
    TNotifyIcon FImage = niNone;
    bool FHovered = false;
    bool FmouseUnderCloseBtn = false;
    int64_t FNextBlinkTime = 0;
    bool FBlinkState = false;
    int64_t CloseTime = 0;  // monotonic ms, 0 = none
    int64_t NeedCloseTime = 0;
    bool FNeedDestroy = false;
    TNotifyesActionsList Actions;
    std::vector<TNotifyesUserAction> ActionsUser;
    // The current step of each edge of FRect (left, top, right, bottom), in pixels.
    std::array<int32_t, 4> FEdgeSteps{kNotifyEdgeFirstStep, kNotifyEdgeFirstStep, kNotifyEdgeFirstStep,
                                      kNotifyEdgeFirstStep};

    bool Closable() const { return (FFlags & kNotifyClosable) != 0; }
    bool Blinking() const { return (FFlags & kNotifyBlinking) != 0; }
    // A close timeout is set: the painter then keeps the target height as it is.
    bool ClosePending() const { return CloseTime != 0 || NeedCloseTime != 0; }
    // The close mark is drawn and hit-tested only on a hovered notification that the user may close.
    bool ShowsCloseMark() const { return FHovered && Closable(); }
};

// One step of an animated edge towards its target: moves `current` by at most `step` pixels (never past
// the target) and adapts `step` for the next call: it grows by 2 while half the remaining distance
// exceeds twice the step, otherwise shrinks by 2 down to 1, and starts again at 2 once the target is
// reached. Returns true when the edge moved.
bool StepNotifyEdge(int32_t& current, int32_t target, int32_t& step);

// The list of notifications of the strip. Any thread may add, change or close notifications; the main
// window calls GUIProcessingSizes every 20 ms and paints. Every operation takes the manager's tracked
// lock; action callbacks run outside it. It is also the notification sink of the core below it.
class TQMETNotifyManager final : public INotifySink {
  public:
    // `TickMs` is the monotonic millisecond clock of timeouts and blinking (steady clock when empty);
    // `Clock` stamps each notification's Time (the system clock when null).
    explicit TQMETNotifyManager(std::function<int64_t()> TickMs = {}, const IClock* Clock = nullptr);
    TQMETNotifyManager(const TQMETNotifyManager&) = delete;
    TQMETNotifyManager& operator=(const TQMETNotifyManager&) = delete;
    ~TQMETNotifyManager() override;

    // Appends a notification with a fresh UID (also stored in UID) and returns the UID. An icon name
    // other than the four pictures leaves it without an icon.
    int32_t AddNotify(std::string_view Caption, std::string_view Text, std::string_view IconName,
                      int32_t& UID, int32_t priority, uint32_t flags);
    // The sink's form: the same without the UID out-parameter.
    int32_t AddNotify(const std::string& Caption, const std::string& Text, const std::string& IconName,
                      int32_t priority, uint32_t flags) override;
    // Caption and text are replaced when not empty, flags always, priority when not 0, the icon when
    // the name is one of the four pictures. Unknown UIDs are ignored.
    void ModifyNotify(std::string_view Caption, std::string_view Text, std::string_view IconName, int32_t UID,
                      int32_t priority, uint32_t flags);
    // The sink's text change: only the text, everything else kept.
    void ModifyNotifyText(int32_t UID, const std::string& Text) override;
    // Replaces the action list (none when ActList is null) and rebuilds the buttons.
    void ModifyNotifyActions(int32_t UID, const TNotifyesActionsList* ActList) override;
    // Sets CloseTime (when SetCloseTime) or NeedCloseTime to now + TimeoutMS.
    void SetCloseTimeout(int32_t UID, int64_t TimeoutMS, bool SetCloseTime) override;
    // Lets the notification go away on the next animation step.
    void DoClose(int32_t UID) override { SetCloseTimeout(UID, 1, false); }
    // Removes the notification at once.
    void Delete(int32_t UID);
    // Gives the notification a new target (the painter changes its height); the list is laid out again.
    void SetNeedRect(int32_t UID, const TNotifyRect& Rect);
    // The width of the strip, at least kNotifyMinGUIWidth; the list is laid out again.
    void SetGUIWidth(int32_t Value);
    int32_t GUIWidth();
    int32_t Scrollpos();
    void SetScrollpos(int32_t Value);

    // The close mark was clicked: a notification the user may close shrinks to kNotifyClosingHeight
    // and goes after kNotifyClosingMs. False when there is no such notification or it may not be closed.
    bool CloseByUser(int32_t UID);
    // An action button was clicked: calls its callback with (param, UID) outside the lock; exceptions
    // from the callback are swallowed (logged). False when the notification or the button is missing.
    bool InvokeAction(int32_t UID, size_t ActionIndex);
    // A copy of the notification, taken under the lock.
    std::optional<TQMETNotify> CopyItem(int32_t UID);

    // One animation step (timeouts, blinking, removal, edges moving); true when something must be
    // repainted (until ResetChanged).
    bool GUIProcessingSizes();
    bool Changed();
    void ResetChanged();

    int32_t Count();
    // The notification at a list position, null outside the list; valid while the caller holds the lock.
    TQMETNotify* GetItem(int32_t Index);
    // The manager's lock; Tag identifies the caller in the lock trace.
    void Lock(int Tag);
    bool LockTry(int Tag);
    void Unlock(int Tag);

    // A new process-wide UID: 1 first, then counting up.
    static int32_t GenerateUID();

  private:
    int64_t NowMs() const;
    TDateTime NowTime() const;
    TQMETNotify* Find(int32_t UID);
    // Sorts by priority (higher first), then time (newer first), and stacks the targets from the top.
    void SortAndLayout();

    std::function<int64_t()> tickMs_;
    const IClock* clock_;
    TTrackedSection cs_;
    std::vector<std::unique_ptr<TQMETNotify>> items_;
    bool changed_ = false;
    int32_t guiWidth_ = kNotifyInitialGUIWidth;
    int32_t scrollpos_ = 0;

    static inline std::atomic<int32_t> uidCounter_{0};
};

// The lock id the manager passes for its own operations.
inline constexpr int kLockNotifyManager = 90;

}  // namespace qm
