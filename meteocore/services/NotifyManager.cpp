// The notification manager `TQMETNotifyManager`: the ordered list of notifications of the strip, their
// layout, animation, blinking, close timeouts and action buttons (painting belongs to the main window).
#include "meteocore/services/NotifyManager.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "meteocore/base/Utf16.h"
#include "meteocore/runtime/Log.h"

namespace qm {
namespace {

struct IconEntry {
    TNotifyIcon icon;
    std::string_view name;
};
// The one table both lookups scan; niNone has no entry, so NotifyIconName returns an empty name
// for it.
constexpr IconEntry kIcons[] = {
    {niInfo, "info.png"},
    {niTelegram, "telegram.png"},
    {niWarning, "warning.png"},
    {niEmail, "email.png"},
};

}  // namespace

// Linear scan with an exact, case-sensitive match on the file name.
std::optional<TNotifyIcon> NotifyIconByName(std::string_view name) {
    for (const IconEntry& e : kIcons)
        if (e.name == name) return e.icon;
    return std::nullopt;
}

std::string_view NotifyIconName(TNotifyIcon icon) {
    for (const IconEntry& e : kIcons)
        if (e.icon == icon) return e.name;
    return {};
}

// Worked example from 0 towards 100 with step 2: it moves to 2, and 98/2 = 49 > 4 makes the step
// 4; then to 6 with step 6, and so on, until half the remainder no longer exceeds twice the step
// and the step shrinks by 2 towards 1.
bool StepNotifyEdge(int32_t& current, int32_t target, int32_t& step) {
    if (current == target) {
        step = kNotifyEdgeFirstStep;
        return false;
    }
    // The distance is taken in 64 bits, so edges far apart in the int32 range cannot overflow the
    // subtraction.
    const int64_t distance = target > current ? int64_t{target} - current : int64_t{current} - target;
    // A step below 1 counts as 1, so the edge always moves, and the move is clamped to the
    // distance, so it never passes the target.
    const int64_t move = std::min<int64_t>(std::max(step, 1), distance);
    current = static_cast<int32_t>(target > current ? current + move : current - move);
    const int64_t remaining = distance - move;
    if (remaining == 0)
        step = kNotifyEdgeFirstStep;
    else if (remaining / 2 > 2 * int64_t{step})
        step += 2;
    else
        step = std::max(1, step - 2);
    return true;
}

TQMETNotifyManager::TQMETNotifyManager(std::function<int64_t()> TickMs, const IClock* Clock)
    : tickMs_(std::move(TickMs)), clock_(Clock) {}

// Clears each notification's owner under the lock before freeing it, as Delete and the timed
// removal do.
TQMETNotifyManager::~TQMETNotifyManager() {
    TrackedLock lock(cs_, kLockNotifyManager);
    for (auto& n : items_) n->FOwner = nullptr;
    items_.clear();
}

int64_t TQMETNotifyManager::NowMs() const {
    // An injected tick replaces the steady clock for every timeout and blink time.
    if (tickMs_) return tickMs_();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

TDateTime TQMETNotifyManager::NowTime() const {
    return clock_ != nullptr ? clock_->nowLocal() : NowLocal();
}

int32_t TQMETNotifyManager::GenerateUID() {
    // fetch_add returns the old value, so adding 1 makes the first UID 1; relaxed ordering is used
    // because the counter orders no other data.
    return uidCounter_.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Linear search; callers hold cs_, as for every access to items_.
TQMETNotify* TQMETNotifyManager::Find(int32_t UID) {
    for (auto& n : items_)
        if (n->FUID == UID) return n.get();
    return nullptr;
}

// Must be called with cs_ held; each caller takes it first.
void TQMETNotifyManager::SortAndLayout() {
    // Equal times (two notifications within the clock's resolution) fall back to the UID, which
    // counts up, so the newer one still comes first.
    std::stable_sort(items_.begin(), items_.end(), [](const auto& a, const auto& b) {
        if (a->FPriority != b->FPriority) return a->FPriority > b->FPriority;
        if (a->Time != b->Time) return a->Time > b->Time;
        return a->FUID > b->FUID;
    });
    // Each item keeps its target height and gets a new top and the strip width: heights 34 and 20
    // at width 100 give targets {0,0,100,34} and {0,34,100,54}.
    int32_t y = 0;
    for (auto& n : items_) {
        const int32_t h = n->FNeedRect.Height();
        const TNotifyRect target{0, y, guiWidth_, y + h};
        // FChanged is raised only when the target actually moves.
        if (!(n->FNeedRect == target)) {
            n->FNeedRect = target;
            n->FChanged = true;
        }
        // On first placement FRect collapses to the target's middle line: a 34-pixel item at y =
        // 34 starts with top and bottom at 51 and then grows outward.
        if (!n->FRectSet) {
            const int32_t middle = y + h / 2;
            n->FRect = TNotifyRect{0, middle, guiWidth_, middle};
            n->FRectSet = true;
        }
        y += h;
    }
    // Set unconditionally: a sort alone may have reordered items without moving any target.
    changed_ = true;
}

int32_t TQMETNotifyManager::AddNotify(std::string_view Caption, std::string_view Text,
                                      std::string_view IconName, int32_t& UID, int32_t priority,
                                      uint32_t flags) {
    // The notification is built without the lock; only insertion and layout need it.
    auto n = std::make_unique<TQMETNotify>();
    n->FUID = GenerateUID();
    n->Time = NowTime();
    n->FCaption = CutToUtf16Units(Caption, kNotifyTextUnits);
    n->FText = CutToUtf16Units(Text, kNotifyTextUnits);
    n->FFlags = flags;
    n->FPriority = priority;
    // An unknown icon name leaves niNone.
    if (const auto icon = NotifyIconByName(IconName)) n->FImage = *icon;
    n->FOwner = this;
    UID = n->FUID;

    TrackedLock lock(cs_, kLockNotifyManager);
    // The new item starts with height kNotifyNewHeight at the top; SortAndLayout then moves it to
    // its place in the order.
    n->FNeedRect = TNotifyRect{0, 0, guiWidth_, kNotifyNewHeight};
    items_.push_back(std::move(n));
    SortAndLayout();
    return UID;
}

int32_t TQMETNotifyManager::AddNotify(const std::string& Caption, const std::string& Text,
                                      const std::string& IconName, int32_t priority, uint32_t flags) {
    int32_t uid = 0;
    return AddNotify(std::string_view(Caption), std::string_view(Text), std::string_view(IconName), uid,
                     priority, flags);
}

void TQMETNotifyManager::ModifyNotify(std::string_view Caption, std::string_view Text,
                                      std::string_view IconName, int32_t UID, int32_t priority,
                                      uint32_t flags) {
    TrackedLock lock(cs_, kLockNotifyManager);
    TQMETNotify* n = Find(UID);
    if (n == nullptr) return;
    // An empty caption or text keeps the old one, so neither can be cleared through this call.
    if (!Caption.empty()) n->FCaption = CutToUtf16Units(Caption, kNotifyTextUnits);
    if (!Text.empty()) n->FText = CutToUtf16Units(Text, kNotifyTextUnits);
    const bool wasBlinking = n->Blinking();
    n->FFlags = flags;
    // A notification that stops blinking must not stay in its highlighted phase; one that starts
    // blinking turns on at the next animation step.
    if (!n->Blinking()) n->FBlinkState = false;
    if (n->Blinking() && !wasBlinking) n->FNextBlinkTime = 0;
    // Priority 0 keeps the old priority, so it cannot be reset to 0 here.
    if (priority != 0) n->FPriority = priority;
    if (const auto icon = NotifyIconByName(IconName)) n->FImage = *icon;
    n->FChanged = true;
    SortAndLayout();
}

void TQMETNotifyManager::ModifyNotifyText(int32_t UID, const std::string& Text) {
    TrackedLock lock(cs_, kLockNotifyManager);
    TQMETNotify* n = Find(UID);
    if (n == nullptr) return;
    // No new layout: the target rectangle is unchanged until the painter sets a new height through
    // SetNeedRect.
    n->FText = CutToUtf16Units(Text, kNotifyTextUnits);
    n->FChanged = true;
    changed_ = true;
}

void TQMETNotifyManager::ModifyNotifyActions(int32_t UID, const TNotifyesActionsList* ActList) {
    TrackedLock lock(cs_, kLockNotifyManager);
    TQMETNotify* n = Find(UID);
    if (n == nullptr) return;
    if (ActList != nullptr)
        n->Actions = *ActList;
    else
        n->Actions.clear();
    // The buttons are rebuilt from scratch with empty rectangles and no hover, for the painter to
    // place; captions are cut to 63 code units.
    n->ActionsUser.clear();
    for (const TNotifyesAction& a : n->Actions)
        n->ActionsUser.push_back(
            {CutToUtf16Units(a.Caption, kNotifyActionCaptionUnits), a.IconID, {}, false});
    n->FChanged = true;
    changed_ = true;
}

void TQMETNotifyManager::SetCloseTimeout(int32_t UID, int64_t TimeoutMS, bool SetCloseTime) {
    TrackedLock lock(cs_, kLockNotifyManager);
    TQMETNotify* n = Find(UID);
    if (n == nullptr) return;
    // 0 means "no timeout", so a deadline that computes to 0 on a clock starting at 0 becomes 1.
    const int64_t at = std::max<int64_t>(1, NowMs() + TimeoutMS);
    // Only the chosen deadline is set; GUIProcessingSizes removes the notification when either one
    // passes.
    if (SetCloseTime)
        n->CloseTime = at;
    else
        n->NeedCloseTime = at;
    n->FChanged = true;
    changed_ = true;
}

// Removal without a closing animation; the items below move up through SortAndLayout.
void TQMETNotifyManager::Delete(int32_t UID) {
    TrackedLock lock(cs_, kLockNotifyManager);
    const auto it =
        std::find_if(items_.begin(), items_.end(), [UID](const auto& n) { return n->FUID == UID; });
    if (it == items_.end()) return;
    (*it)->FOwner = nullptr;
    items_.erase(it);
    SortAndLayout();
}

void TQMETNotifyManager::SetNeedRect(int32_t UID, const TNotifyRect& Rect) {
    TrackedLock lock(cs_, kLockNotifyManager);
    TQMETNotify* n = Find(UID);
    if (n == nullptr) return;
    n->FNeedRect = Rect;
    n->FChanged = true;
    SortAndLayout();
}

void TQMETNotifyManager::SetGUIWidth(int32_t Value) {
    TrackedLock lock(cs_, kLockNotifyManager);
    // Widths below the minimum are raised: -5 or 0 becomes 10.
    const int32_t width = std::max(Value, kNotifyMinGUIWidth);
    // An unchanged width skips the layout and the repaint.
    if (width == guiWidth_) return;
    guiWidth_ = width;
    SortAndLayout();
}

int32_t TQMETNotifyManager::GUIWidth() {
    TrackedLock lock(cs_, kLockNotifyManager);
    return guiWidth_;
}

int32_t TQMETNotifyManager::Scrollpos() {
    TrackedLock lock(cs_, kLockNotifyManager);
    return scrollpos_;
}

void TQMETNotifyManager::SetScrollpos(int32_t Value) {
    TrackedLock lock(cs_, kLockNotifyManager);
    if (Value == scrollpos_) return;
    scrollpos_ = Value;
    changed_ = true;
}

bool TQMETNotifyManager::CloseByUser(int32_t UID) {
    TrackedLock lock(cs_, kLockNotifyManager);
    TQMETNotify* n = Find(UID);
    if (n == nullptr || !n->Closable()) return false;
    // The target keeps its top and shrinks to 2 pixels; FRect animates down to it, and the item is
    // removed about 160 ms later.
    TNotifyRect target = n->FNeedRect;
    target.Bottom = target.Top + kNotifyClosingHeight;
    n->FNeedRect = target;
    n->CloseTime = std::max<int64_t>(1, NowMs() + kNotifyClosingMs);
    n->FChanged = true;
    SortAndLayout();
    return true;
}

bool TQMETNotifyManager::InvokeAction(int32_t UID, size_t ActionIndex) {
    // The action is copied under the lock, so the callback still runs if the notification is
    // deleted meanwhile.
    TNotifyesAction action;
    {
        TrackedLock lock(cs_, kLockNotifyManager);
        TQMETNotify* n = Find(UID);
        if (n == nullptr || ActionIndex >= n->Actions.size()) return false;
        action = n->Actions[ActionIndex];
    }
    // The callback usually calls DoClose on this manager, so it must run without the lock held.
    if (!action.CallBack) return true;
    try {
        action.CallBack(action.param, UID);
    } catch (const std::exception& e) {
        WorkLog(fmt::format("Work::Notify action \"{}\" of {} failed: {}", action.Caption, UID, e.what()));
    } catch (...) {
        WorkLog(
            fmt::format("Work::Notify action \"{}\" of {} failed: unknown exception", action.Caption, UID));
    }
    return true;
}

std::optional<TQMETNotify> TQMETNotifyManager::CopyItem(int32_t UID) {
    TrackedLock lock(cs_, kLockNotifyManager);
    const TQMETNotify* n = Find(UID);
    if (n == nullptr) return std::nullopt;
    return *n;
}

bool TQMETNotifyManager::GUIProcessingSizes() {
    TrackedLock lock(cs_, kLockNotifyManager);
    // The time is read once, so every item in this step is judged against the same moment.
    const int64_t now = NowMs();
    bool removed = false;
    for (auto& n : items_) {
        if ((n->NeedCloseTime != 0 && now >= n->NeedCloseTime) ||
            (n->CloseTime != 0 && now >= n->CloseTime)) {
            n->FNeedDestroy = true;
            removed = true;
        } else if (n->Blinking() && now >= n->FNextBlinkTime) {
            n->FBlinkState = !n->FBlinkState;
            n->FNextBlinkTime = now + kNotifyBlinkMs;
            n->FChanged = true;
            changed_ = true;
        }
    }
    if (removed) {
        // Owners are cleared first, while the pointers still exist, and the marked items are
        // erased in one pass.
        for (auto& n : items_)
            if (n->FNeedDestroy) n->FOwner = nullptr;
        std::erase_if(items_, [](const auto& n) { return n->FNeedDestroy; });
        // The notifications below a removed one move up into its place.
        SortAndLayout();
    }
    for (auto& n : items_) {
        // Each edge keeps its own step in FEdgeSteps.
        bool moved = StepNotifyEdge(n->FRect.Left, n->FNeedRect.Left, n->FEdgeSteps[0]);
        // moved is placed after the call, so every edge still steps after an earlier one has
        // moved.
        moved = StepNotifyEdge(n->FRect.Top, n->FNeedRect.Top, n->FEdgeSteps[1]) || moved;
        moved = StepNotifyEdge(n->FRect.Right, n->FNeedRect.Right, n->FEdgeSteps[2]) || moved;
        moved = StepNotifyEdge(n->FRect.Bottom, n->FNeedRect.Bottom, n->FEdgeSteps[3]) || moved;
        if (moved) {
            n->FChanged = true;
            changed_ = true;
        }
    }
    // Returns the accumulated flag, which stays true until ResetChanged, not only what this step
    // changed.
    return changed_;
}

bool TQMETNotifyManager::Changed() {
    TrackedLock lock(cs_, kLockNotifyManager);
    return changed_;
}

void TQMETNotifyManager::ResetChanged() {
    TrackedLock lock(cs_, kLockNotifyManager);
    changed_ = false;
}

int32_t TQMETNotifyManager::Count() {
    TrackedLock lock(cs_, kLockNotifyManager);
    return static_cast<int32_t>(items_.size());
}

// The lock is released on return, so the pointer is safe only while the caller holds Lock around
// the call and its use.
TQMETNotify* TQMETNotifyManager::GetItem(int32_t Index) {
    TrackedLock lock(cs_, kLockNotifyManager);
    if (Index < 0 || static_cast<size_t>(Index) >= items_.size()) return nullptr;
    return items_[static_cast<size_t>(Index)].get();
}

void TQMETNotifyManager::Lock(int Tag) {
    TrackedEnter(cs_, Tag);
}

bool TQMETNotifyManager::LockTry(int Tag) {
    return TrackedTryEnter(cs_, Tag);
}

void TQMETNotifyManager::Unlock(int Tag) {
    TrackedLeave(cs_, Tag);
}

}  // namespace qm
