// Tests of the notification manager: ordering and layout, ModifyNotify rules, close timeouts, blinking,
// the edge animation, action callbacks, text limits, UIDs and concurrent use.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ServicesTestSupport.h"
#include "meteocore/base/Utf16.h"
#include "meteocore/runtime/TrackedLock.h"
#include "meteocore/services/NotifyManager.h"

namespace qm {
namespace {

// Counts UTF-16 code units by converting the UTF-8 string. Each "ж" counts as one unit and a
// four-byte emoji counts as two, which is the measure the 1024-unit and 63-unit cuts are checked
// against.
size_t Utf16Units(const std::string& s) {
    return Utf8ToUtf16(s).size();
}

// The fixture drives the manager with two fakes. The fake tick source times the animation,
// blinking and close deadlines, and the fake wall clock gives each notification its creation time
// for the newest-first ordering.
class NotifyTest : public ::testing::Test {
  protected:
    // Adds a notification; the wall clock then moves on a second, so each one is newer than the last.
    int32_t Add(const std::string& caption, int32_t priority, uint32_t flags = kNotifyClosable,
                const std::string& icon = "info.png") {
        // AddNotify fills the UID through the out-parameter and also returns it. The fixture
        // checks the two agree, so every test built on Add checks that too.
        int32_t uid = 0;
        const int32_t returned = mgr_.AddNotify(caption, "текст", icon, uid, priority, flags);
        EXPECT_EQ(returned, uid);
        // Only the wall clock moves here, not the ticks. Add therefore leaves animation time and
        // close deadlines untouched while giving strictly increasing creation times.
        clock_.AdvanceSeconds(1);
        return uid;
    }
    // Reads the whole list under one lock (tag 1), so Count and every GetItem index refer to the
    // same list.
    std::vector<int32_t> Order() {
        std::vector<int32_t> uids;
        mgr_.Lock(1);
        for (int32_t i = 0; i < mgr_.Count(); ++i) uids.push_back(mgr_.GetItem(i)->FUID);
        mgr_.Unlock(1);
        return uids;
    }
    // On an unknown UID the test is marked failed, but a default TQMETNotify comes back so the
    // remaining expectations can still run.
    TQMETNotify Item(int32_t uid) {
        auto copy = mgr_.CopyItem(uid);
        if (!copy) ADD_FAILURE() << "no notification " << uid;
        return copy.value_or(TQMETNotify{});
    }
    bool Has(int32_t uid) { return mgr_.CopyItem(uid).has_value(); }
    // Animation steps, each after `ms` milliseconds.
    bool Step(int count = 1, int64_t ms = 20) {
        bool changed = false;
        for (int i = 0; i < count; ++i) {
            ticks_.Advance(ms);
            changed = mgr_.GUIProcessingSizes();
        }
        return changed;
    }
    // Steps until every current rectangle has reached its target; false when that takes too long.
    bool Settle() {
        // Capped at 1000 steps, which is 20 seconds of fake time at the default 20 ms, so a target
        // that is never reached fails the test instead of hanging it.
        for (int i = 0; i < 1000; ++i) {
            bool still = false;
            mgr_.Lock(1);
            for (int32_t k = 0; k < mgr_.Count(); ++k)
                if (!(mgr_.GetItem(k)->FRect == mgr_.GetItem(k)->FNeedRect)) still = true;
            mgr_.Unlock(1);
            if (!still) return true;
            Step();
        }
        return false;
    }
    // Sets FHovered directly through the item pointer while locked. This is how the close-mark
    // tests fake a pointer over the notification.
    void SetHovered(int32_t uid, bool hovered) {
        mgr_.Lock(1);
        for (int32_t i = 0; i < mgr_.Count(); ++i)
            if (mgr_.GetItem(i)->FUID == uid) mgr_.GetItem(i)->FHovered = hovered;
        mgr_.Unlock(1);
    }

    // Declared before mgr_ so both fakes are built first, since members are constructed in
    // declaration order and mgr_ takes their source and address.
    test::FakeTicks ticks_;
    test::FakeClock clock_;
    TQMETNotifyManager mgr_{ticks_.Source(), &clock_};
};

TEST_F(NotifyTest, HigherPriorityFirstThenNewestFirstStackedFromTheTop) {
    const int32_t older50 = Add("a", 50);
    const int32_t newer50 = Add("b", 50);
    const int32_t top92 = Add("c", 92);
    const int32_t low0 = Add("d", 0);
    ASSERT_EQ(Order(), (std::vector<int32_t>{top92, newer50, older50, low0}));
    const std::vector<int32_t> order = Order();
    for (size_t i = 0; i < order.size(); ++i) {
        SCOPED_TRACE(i);
        // Row i's target starts i rows down. With the 34-pixel height seen later, the third row
        // spans 68 to 102.
        const auto y = static_cast<int32_t>(i) * kNotifyNewHeight;
        EXPECT_EQ(Item(order[i]).FNeedRect,
                  (TNotifyRect{0, y, kNotifyInitialGUIWidth, y + kNotifyNewHeight}));
    }
    // A change of priority re-sorts; a change without one keeps the place.
    mgr_.ModifyNotify("", "", "", older50, 93, kNotifyClosable);
    EXPECT_EQ(Order(), (std::vector<int32_t>{older50, top92, newer50, low0}));
    // Priority 0 means "keep the old priority", so only the caption changes and the item stays
    // last.
    mgr_.ModifyNotify("x", "", "", low0, 0, kNotifyClosable);
    EXPECT_EQ(Order().back(), low0);
    // A deleted one leaves no gap.
    mgr_.Delete(top92);
    EXPECT_EQ(Order(), (std::vector<int32_t>{older50, newer50, low0}));
    EXPECT_EQ(Item(low0).FNeedRect.Top, 2 * kNotifyNewHeight);
}

// With a frozen clock all three creation times are equal. The tie is still broken so that the
// later add sits above the earlier one.
TEST(NotifyOrder, EqualTimesStillPutTheNewerOneAbove) {
    test::FakeTicks ticks;
    test::FakeClock frozen;  // never advanced: every notification gets the same time
    TQMETNotifyManager mgr(ticks.Source(), &frozen);
    int32_t first = 0, second = 0, third = 0;
    mgr.AddNotify("first", "", "", first, 50, 0);
    mgr.AddNotify("second", "", "", second, 50, 0);
    mgr.AddNotify("third", "", "", third, 50, 0);
    mgr.Lock(1);
    ASSERT_EQ(mgr.Count(), 3);
    EXPECT_EQ(mgr.GetItem(0)->FUID, third);
    EXPECT_EQ(mgr.GetItem(1)->FUID, second);
    EXPECT_EQ(mgr.GetItem(2)->FUID, first);
    mgr.Unlock(1);
}

TEST_F(NotifyTest, ModifyNotifyReplacesOnlyWhatIsGiven) {
    int32_t uid = 0;
    mgr_.AddNotify("Отправка EMail", "письмо 1", "email.png", uid, 50, kNotifyClosable | kNotifyBlinking);
    // One animation step is enough to start blinking and switch on the highlighted phase.
    Step();  // starts blinking: the highlighted phase is on
    ASSERT_TRUE(Item(uid).FBlinkState);

    struct Case {
        const char* caption;
        const char* text;
        const char* icon;
        int32_t priority;
        uint32_t flags;
        // expected afterwards
        const char* wantCaption;
        const char* wantText;
        TNotifyIcon wantIcon;
        int32_t wantPriority;
    };
    // The cases run in sequence on the same notification, so each expected value carries over
    // whatever the previous case left unchanged.
    const Case cases[] = {
        // Empty texts and priority 0 keep the old values; flags are always replaced (here by 0).
        {"", "", "", 0, 0, "Отправка EMail", "письмо 1", niEmail, 50},
        {"Не отправлена почта", "ошибка", "warning.png", 7, kNotifyClosable, "Не отправлена почта", "ошибка",
         niWarning, 7},
        // An unknown icon name leaves the icon; a negative priority is a priority.
        {"", "другой текст", "nosuch.png", -3, kNotifyBlinking, "Не отправлена почта", "другой текст",
         niWarning, -3},
        {"", "", "telegram.png", 0, 0, "Не отправлена почта", "другой текст", niTelegram, -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wantCaption + std::string(" / ") + c.wantText);
        mgr_.Lock(1);
        // Index 0 is this UID because it is the only notification. Clearing FChanged first proves
        // that each ModifyNotify sets it again.
        mgr_.GetItem(0)->FChanged = false;
        mgr_.Unlock(1);
        mgr_.ModifyNotify(c.caption, c.text, c.icon, uid, c.priority, c.flags);
        const TQMETNotify n = Item(uid);
        EXPECT_EQ(n.FCaption, c.wantCaption);
        EXPECT_EQ(n.FText, c.wantText);
        EXPECT_EQ(n.FImage, c.wantIcon);
        EXPECT_EQ(n.FPriority, c.wantPriority);
        // Flags are replaced exactly, even by 0, unlike the texts and the priority.
        EXPECT_EQ(n.FFlags, c.flags);
        EXPECT_TRUE(n.FChanged);
        // A notification that no longer blinks is not left in its highlighted phase.
        if (!n.Blinking()) {
            EXPECT_FALSE(n.FBlinkState);
        }
    }
    // Unknown UIDs change nothing.
    const TQMETNotify before = Item(uid);
    // The huge priority and flags 3 would all show if the call reached the existing item. The
    // unchanged count shows an unknown UID is not added either.
    mgr_.ModifyNotify("чужой", "чужой", "info.png", uid + 1000, 99, 3);
    EXPECT_EQ(Item(uid).FCaption, before.FCaption);
    EXPECT_EQ(mgr_.Count(), 1);
}

TEST_F(NotifyTest, FlagsZeroHasNoCloseMarkAndGoesOnlyByCloseTimeoutOrDelete) {
    const int32_t fixed = Add("без закрытия", 10, 0);
    const int32_t closable = Add("закрываемое", 10, kNotifyClosable);
    SetHovered(fixed, true);
    SetHovered(closable, true);
    EXPECT_FALSE(Item(fixed).ShowsCloseMark());
    EXPECT_TRUE(Item(closable).ShowsCloseMark());
    SetHovered(closable, false);
    EXPECT_FALSE(Item(closable).ShowsCloseMark());  // only while hovered

    // Without kNotifyClosable the user close is refused and no close is scheduled.
    EXPECT_FALSE(mgr_.CloseByUser(fixed));
    EXPECT_FALSE(Item(fixed).ClosePending());
    // Fifty one-hour steps show that flags 0 alone never time a notification out.
    Step(50, 3600 * 1000);  // fifty hours of animation steps
    ASSERT_TRUE(Has(fixed));

    // DoClose only marks the item. It disappears at the next GUIProcessingSizes, which is why it
    // is still present until Step runs.
    mgr_.DoClose(fixed);
    EXPECT_TRUE(Has(fixed));
    Step();
    EXPECT_FALSE(Has(fixed));

    const int32_t timed = Add("по таймауту", 10, 0);
    // The deadline is set 1000 ms from the current tick, with setCloseTime false. Forty-nine 20 ms
    // steps reach 980 ms and keep it, and the fiftieth reaches exactly 1000 ms and removes it.
    mgr_.SetCloseTimeout(timed, 1000, false);
    Step(49);
    EXPECT_TRUE(Has(timed));
    Step();
    EXPECT_FALSE(Has(timed));

    const int32_t deleted = Add("удаляемое", 10, 0);
    mgr_.Delete(deleted);
    EXPECT_FALSE(Has(deleted));
    EXPECT_TRUE(Has(closable));
}

TEST_F(NotifyTest, CloseTimeoutsFallDueExactlyAtTheirTime) {
    struct Case {
        bool setCloseTime;
        int64_t timeout;
    };
    // Each case adds a fresh notification, because the previous one was removed at its deadline.
    for (const Case c : {Case{false, 500}, Case{true, 500}, Case{false, 1}, Case{true, 0}}) {
        SCOPED_TRACE(testing::Message() << c.setCloseTime << " " << c.timeout);
        const int32_t uid = Add("t", 5);
        const int64_t start = ticks_.Now();
        // The third argument picks which field gets the deadline: CloseTime when true,
        // NeedCloseTime when false. The other field stays 0.
        mgr_.SetCloseTimeout(uid, c.timeout, c.setCloseTime);
        const TQMETNotify n = Item(uid);
        EXPECT_TRUE(n.ClosePending());
        EXPECT_EQ(c.setCloseTime ? n.CloseTime : n.NeedCloseTime, start + c.timeout);
        EXPECT_EQ(c.setCloseTime ? n.NeedCloseTime : n.CloseTime, 0);
        // A zero timeout is due at the very tick it is set, so there is no earlier tick to check
        // that it survives. For 500 it is present at start+499 and gone at start+500.
        if (c.timeout > 0) {
            ticks_.Set(start + c.timeout - 1);
            mgr_.GUIProcessingSizes();
            EXPECT_TRUE(Has(uid));
        }
        ticks_.Set(start + c.timeout);
        mgr_.GUIProcessingSizes();
        EXPECT_FALSE(Has(uid));
    }
    // Unknown UIDs are ignored by every close operation.
    const int32_t keep = Add("k", 5);
    // Each call uses a UID 100 above the last one issued, so no such notification exists.
    mgr_.DoClose(keep + 100);
    mgr_.SetCloseTimeout(keep + 100, 1, true);
    mgr_.Delete(keep + 100);
    Step();
    EXPECT_TRUE(Has(keep));
}

TEST_F(NotifyTest, TheCloseMarkShrinksTheNotificationAndRemovesItAfter160Ms) {
    const int32_t top = Add("верхнее", 20);
    const int32_t below = Add("нижнее", 10);
    ASSERT_TRUE(Settle());
    const int64_t start = ticks_.Now();
    // A user close sets the shrinking height and a fixed deadline together. Removal then waits for
    // that deadline, not for the animation to finish.
    ASSERT_TRUE(mgr_.CloseByUser(top));
    TQMETNotify n = Item(top);
    EXPECT_EQ(n.FNeedRect.Height(), kNotifyClosingHeight);
    EXPECT_EQ(n.CloseTime, start + kNotifyClosingMs);
    EXPECT_TRUE(n.ClosePending());
    // The one below moves up at once to follow the shrinking one.
    EXPECT_EQ(Item(below).FNeedRect.Top, kNotifyClosingHeight);

    int previousHeight = Item(top).FRect.Height();
    // Steps only while one more 20 ms step still lands before the deadline. The height must never
    // grow and never go below the closing height.
    while (ticks_.Now() + 20 < start + kNotifyClosingMs) {
        Step();
        ASSERT_TRUE(Has(top));
        const int h = Item(top).FRect.Height();
        EXPECT_LE(h, previousHeight);
        EXPECT_GE(h, kNotifyClosingHeight);
        previousHeight = h;
    }
    // Proves the animation actually started shrinking before removal.
    EXPECT_LT(previousHeight, kNotifyNewHeight);
    // Jumping straight to the deadline removes the item, whatever height it had reached.
    ticks_.Set(start + kNotifyClosingMs);
    mgr_.GUIProcessingSizes();
    EXPECT_FALSE(Has(top));
    EXPECT_EQ(Item(below).FNeedRect.Top, 0);
    // Once the item is gone, closing it by UID fails.
    EXPECT_FALSE(mgr_.CloseByUser(top));
}

TEST(NotifyEdge, EveryDistanceConvergesWithoutOvershoot) {
    // The distances include 0, where StepNotifyEdge returns false at once and step keeps its
    // starting value. They also include negatives, where the edge moves up.
    for (const int32_t distance : {0, 1, 2, 3, 4, 5, 7, 17, 34, 35, 100, 1000, 100000, -1, -2, -34, -1000}) {
        SCOPED_TRACE(distance);
        int32_t pos = 0;
        int32_t step = kNotifyEdgeFirstStep;
        int steps = 0;
        int32_t largestMove = 0;
        int32_t remaining = std::abs(distance);
        // StepNotifyEdge moves `pos` toward `distance`, updates `step` in place, and returns true
        // while it still moved.
        while (StepNotifyEdge(pos, distance, step)) {
            ++steps;
            const int32_t left = std::abs(distance - pos);
            ASSERT_LT(left, remaining) << "every step comes closer";
            // Never past the target: still on the start's side of it.
            if (distance > 0) {
                ASSERT_LE(pos, distance);
            }
            if (distance < 0) {
                ASSERT_GE(pos, distance);
            }
            ASSERT_GE(step, 1);
            if (steps == 1) {
                // The first move is the starting step, clipped to the distance, so a 1-pixel way
                // takes a single 1-pixel move.
                EXPECT_EQ(std::abs(pos), std::min(2, std::abs(distance))) << "the first step is 2";
            }
            // Records the biggest single move, which the long-distance check below uses.
            largestMove = std::max(largestMove, remaining - left);
            remaining = left;
        }
        EXPECT_EQ(pos, distance);
        // After arriving, the step is back at its starting value, so the next movement of this
        // edge starts slowly again.
        EXPECT_EQ(step, kNotifyEdgeFirstStep) << "an edge at rest starts again at 2";
        // Every move covers at least one pixel, so there can never be more steps than pixels.
        EXPECT_LE(steps, std::abs(distance));
        // Long ways speed up: far fewer steps than pixels.
        if (std::abs(distance) >= 1000) {
            EXPECT_LT(steps, std::abs(distance) / 10);
            EXPECT_GT(largestMove, 20);
        }
    }
}

TEST(NotifyEdge, ThirtyFourPixelsFollowTheStepRule) {
    // Traced by hand: the step grows by 2 while half the remaining distance exceeds twice the step,
    // otherwise shrinks by 2 (not below 1).
    const std::vector<int32_t> expected{2, 6, 12, 16, 22, 26, 28, 29, 30, 31, 32, 33, 34};
    std::vector<int32_t> got;
    int32_t pos = 0;
    int32_t step = kNotifyEdgeFirstStep;
    while (StepNotifyEdge(pos, 34, step)) got.push_back(pos);
    EXPECT_EQ(got, expected);
    // The same way down, mirrored.
    got.clear();
    // The step variable is reused from the upward run, which ended back at the starting step.
    pos = 34;
    while (StepNotifyEdge(pos, 0, step)) got.push_back(34 - pos);
    EXPECT_EQ(got, expected);
}

TEST_F(NotifyTest, ANewNotificationOpensFromItsCentre) {
    const int32_t first = Add("первое", 1);
    TQMETNotify n = Item(first);
    // A new notification starts as a zero-height line at the middle of its row, with Top and
    // Bottom both at half the row height.
    EXPECT_EQ(n.FRect, (TNotifyRect{0, kNotifyNewHeight / 2, kNotifyInitialGUIWidth, kNotifyNewHeight / 2}));
    EXPECT_TRUE(mgr_.GUIProcessingSizes());
    for (int i = 0; i < 100 && !(Item(first).FRect == Item(first).FNeedRect); ++i) {
        n = Item(first);
        // Top and Bottom always sum to the row height, so both edges open by the same amount each
        // step.
        ASSERT_EQ(n.FRect.Top + n.FRect.Bottom, kNotifyNewHeight) << "both edges open alike";
        ASSERT_GE(n.FRect.Top, 0);
        ASSERT_LE(n.FRect.Bottom, kNotifyNewHeight);
        Step();
    }
    EXPECT_EQ(Item(first).FRect, Item(first).FNeedRect);

    // A newer one of higher priority opens at the top while the first slides down under it.
    const int32_t second = Add("второе", 2);
    // The newer notification has higher priority, so it takes row 0 and opens from that row's
    // centre. The first one's target moves down a full row.
    EXPECT_EQ(Item(second).FRect.Top, kNotifyNewHeight / 2);
    EXPECT_EQ(Item(first).FNeedRect.Top, kNotifyNewHeight);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(Item(first).FRect, (TNotifyRect{0, 34, kNotifyInitialGUIWidth, 68}));
    EXPECT_EQ(Item(second).FRect, (TNotifyRect{0, 0, kNotifyInitialGUIWidth, 34}));
}

TEST_F(NotifyTest, GuiWidthIsAtLeastTenAndWidensTheTargets) {
    const int32_t uid = Add("ширина", 1);
    struct Case {
        int32_t set;
        int32_t want;
    };
    // Widths below 10, including 0 and negatives, are raised to 10. Larger widths are taken as
    // given, and each target rectangle's width follows at once.
    for (const Case c : {Case{5, 10}, {10, 10}, {11, 11}, {0, 10}, {-7, 10}, {240, 240}}) {
        SCOPED_TRACE(c.set);
        mgr_.SetGUIWidth(c.set);
        EXPECT_EQ(mgr_.GUIWidth(), c.want);
        EXPECT_EQ(Item(uid).FNeedRect.Width(), c.want);
    }
    ASSERT_TRUE(Settle());
    // Only after settling does the current rectangle reach the new width.
    EXPECT_EQ(Item(uid).FRect.Right, 240);
}

TEST_F(NotifyTest, BlinkingTogglesEvery750Ms) {
    const int32_t uid = Add("мигает", 1, kNotifyClosable | kNotifyBlinking);
    const int32_t still = Add("не мигает", 0, kNotifyClosable);
    ASSERT_TRUE(Settle());
    // Settling took animation steps: the first of them switched the highlighted phase on.
    mgr_.ResetChanged();
    // FNextBlinkTime is one blink period after the moment the highlighted phase was switched on.
    const int64_t phaseStart = Item(uid).FNextBlinkTime - kNotifyBlinkMs;
    EXPECT_TRUE(Item(uid).FBlinkState);

    struct Case {
        int64_t at;  // since the phase started
        bool wantState;
        bool wantRepaint;
    };
    const Case cases[] = {{749, true, false}, {750, false, true},  {1499, false, false},
                          {1500, true, true}, {2260, false, true}, {3009, false, false}};
    for (const Case c : cases) {
        SCOPED_TRACE(c.at);
        ticks_.Set(phaseStart + c.at);
        // ResetChanged after every case makes the return value reflect only this call, so a call
        // with no toggle reports no repaint.
        EXPECT_EQ(mgr_.GUIProcessingSizes(), c.wantRepaint);
        EXPECT_EQ(Item(uid).FBlinkState, c.wantState);
        EXPECT_FALSE(Item(still).FBlinkState);
        mgr_.ResetChanged();
    }
    // Stopping the blinking ends the highlighted phase for good.
    ticks_.Advance(1000);
    mgr_.GUIProcessingSizes();
    ASSERT_TRUE(Item(uid).FBlinkState);
    mgr_.ModifyNotify("", "", "", uid, 0, kNotifyClosable);
    EXPECT_FALSE(Item(uid).FBlinkState);
    // A hundred further steps show the cleared phase never comes back without kNotifyBlinking.
    Step(100);
    EXPECT_FALSE(Item(uid).FBlinkState);
}

TEST_F(NotifyTest, RepaintIsReportedUntilReset) {
    const int32_t uid = Add("a", 1);
    // Changed stays true after the add until ResetChanged, even across the settling steps.
    EXPECT_TRUE(mgr_.Changed());
    ASSERT_TRUE(Settle());
    mgr_.ResetChanged();
    EXPECT_FALSE(mgr_.GUIProcessingSizes()) << "nothing moved, nothing blinked";
    // A caption change moves nothing, yet GUIProcessingSizes still reports it as a repaint.
    mgr_.ModifyNotify("b", "", "", uid, 0, kNotifyClosable);
    EXPECT_TRUE(mgr_.Changed());
    EXPECT_TRUE(mgr_.GUIProcessingSizes());
    mgr_.ResetChanged();
    mgr_.DoClose(uid);
    EXPECT_TRUE(Step()) << "a removal is a change";
}

TEST_F(NotifyTest, ActionsCallBackOutsideTheLockAndSwallowExceptions) {
    const int32_t uid = Add("Телеграма", 30, kNotifyClosable, "telegram.png");
    std::vector<std::pair<int64_t, int32_t>> calls;
    bool lockFreeInCallback = false;
    std::string longCaption;
    for (int i = 0; i < 70; ++i) longCaption += "ж";
    // 62 ASCII units plus an emoji whose surrogate pair would be units 63 and 64. With a 63-unit
    // cut the whole pair is dropped rather than split.
    const std::string emojiAtEdge =
        std::string(62, 'a') + "\xF0\x9F\x98\x80";  // the pair would be units 63-64

    TNotifyesActionsList actions{
        {"Открыть", 3,
         [&](int64_t param, int32_t notifyUid) {
             calls.emplace_back(param, notifyUid);
             // Another thread can take the manager's lock while the callback runs.
             std::thread other([&] {
                 lockFreeInCallback = mgr_.LockTry(2);
                 if (lockFreeInCallback) mgr_.Unlock(2);
             });
             other.join();
             // A callback may itself close its notification through the manager.
             mgr_.DoClose(notifyUid);
         },
         77},
        {longCaption, 1, [](int64_t, int32_t) { throw std::runtime_error("сбой отправки"); }, 5},
        {emojiAtEdge, 0, [](int64_t, int32_t) { throw 42; }, 6},
        {"без обработчика", 2, nullptr, 8},
    };
    // The list is passed by pointer. Passing nullptr, as done further down, clears both the
    // caller's list and the cut display copy.
    mgr_.ModifyNotifyActions(uid, &actions);
    const TQMETNotify n = Item(uid);
    ASSERT_EQ(n.ActionsUser.size(), 4u);
    EXPECT_EQ(n.ActionsUser[0].Caption, "Открыть");
    EXPECT_EQ(n.ActionsUser[0].IconID, 3);
    std::string cut63;
    for (int i = 0; i < 63; ++i) cut63 += "ж";
    // Display captions in ActionsUser are cut to 63 UTF-16 units, so seventy "ж" become
    // sixty-three.
    EXPECT_EQ(n.ActionsUser[1].Caption, cut63);
    EXPECT_EQ(n.ActionsUser[2].Caption, std::string(62, 'a'));
    EXPECT_EQ(n.Actions[1].Caption, longCaption) << "the caller's list is kept as given";

    EXPECT_TRUE(mgr_.InvokeAction(uid, 0));
    EXPECT_EQ(calls, (std::vector<std::pair<int64_t, int32_t>>{{77, uid}}));
    EXPECT_TRUE(lockFreeInCallback);
    EXPECT_TRUE(Item(uid).ClosePending()) << "the callback closed it";

    // Neither a std::runtime_error nor a thrown int escapes InvokeAction, and both still count as
    // invoked.
    EXPECT_NO_THROW(EXPECT_TRUE(mgr_.InvokeAction(uid, 1)));
    EXPECT_NO_THROW(EXPECT_TRUE(mgr_.InvokeAction(uid, 2)));
    // An action with no handler still reports true.
    EXPECT_TRUE(mgr_.InvokeAction(uid, 3));
    // The std::exception's message is written to the work log.
    EXPECT_NE(test::WorkLogText().find("сбой отправки"), std::string::npos);
    // Index 4 is past the four actions, and an unknown UID fails the same way.
    EXPECT_FALSE(mgr_.InvokeAction(uid, 4));
    EXPECT_FALSE(mgr_.InvokeAction(uid + 1000, 0));
    // Only the first action records calls, so exactly one entry shows that no other callback
    // reached it.
    EXPECT_EQ(calls.size(), 1u);

    mgr_.ModifyNotifyActions(uid, nullptr);
    EXPECT_TRUE(Item(uid).Actions.empty());
    EXPECT_TRUE(Item(uid).ActionsUser.empty());
    EXPECT_FALSE(mgr_.InvokeAction(uid, 0));
}

TEST_F(NotifyTest, CaptionsAndTextsAreCutTo1024Utf16Units) {
    const std::string emoji = "\xF0\x9F\x98\x80";  // one code point, two UTF-16 units
    std::string cyrillic;
    for (int i = 0; i < 2000; ++i) cyrillic += "ж";
    struct Case {
        std::string in;
        size_t wantUnits;
        bool keepsEmoji;
        size_t wantDoubledUnits;  // the input twice over
    };
    const Case cases[] = {
        {std::string(1100, 'a'), 1024, false, 1024},
        {std::string(1024, 'a'), 1024, false, 1024},
        {std::string(1023, 'a') + emoji, 1023, false, 1023},  // the pair does not fit and is not split
        {std::string(1022, 'a') + emoji, 1024, true, 1024},
        {cyrillic, 1024, false, 1024},
        {"коротко", 7, false, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wantUnits);
        int32_t uid = 0;
        // Caption and text are both given the same input, so both cuts must agree.
        mgr_.AddNotify(c.in, c.in, "", uid, 1, 0);
        const TQMETNotify n = Item(uid);
        EXPECT_EQ(Utf16Units(n.FCaption), c.wantUnits);
        EXPECT_EQ(n.FCaption, n.FText);
        // The result is always a prefix of the input, cut at a whole code point.
        EXPECT_EQ(c.in.compare(0, n.FCaption.size(), n.FCaption), 0) << "a prefix of the input";
        EXPECT_EQ(n.FCaption.find(emoji) != std::string::npos, c.keepsEmoji);
        // Doubling the text makes even the short case longer: "коротко" twice is 14 units, under
        // the limit.
        mgr_.ModifyNotify("", c.in + c.in, "", uid, 0, 0);
        EXPECT_EQ(Utf16Units(Item(uid).FText), c.wantDoubledUnits);
        EXPECT_EQ(Item(uid).FCaption, n.FCaption) << "an empty caption keeps the old one";
    }
    // Broken UTF-8 is mended, never passed on.
    EXPECT_EQ(CutToUtf16Units("a\xFF"
                              "b",
                              10),
              "a\xEF\xBF\xBD"
              "b");
}

TEST_F(NotifyTest, IconsAreChosenByTheirFileNames) {
    struct Case {
        const char* name;
        TNotifyIcon icon;
    };
    // Names match exactly and by case: "INFO.png", the bare "info" and the empty name all give
    // niNone.
    for (const Case c : {Case{"info.png", niInfo},
                         {"telegram.png", niTelegram},
                         {"warning.png", niWarning},
                         {"email.png", niEmail},
                         {"INFO.png", niNone},
                         {"", niNone},
                         {"info", niNone}}) {
        SCOPED_TRACE(c.name);
        int32_t uid = 0;
        mgr_.AddNotify("i", "", c.name, uid, 1, 0);
        EXPECT_EQ(Item(uid).FImage, c.icon);
        if (c.icon != niNone) {
            // NotifyIconName maps each known icon back to the same file name.
            EXPECT_EQ(NotifyIconName(c.icon), c.name);
        }
    }
    EXPECT_EQ(NotifyIconName(niNone), "");
}

TEST_F(NotifyTest, TheCoreBelowReachesItAsItsNotificationSink) {
    INotifySink& sink = mgr_;
    int64_t gotParam = 0;
    // Through the sink interface AddNotify returns the UID directly, with no out-parameter.
    const int32_t uid = sink.AddNotify("Проверка опций", "текст", "warning.png", 40, kNotifyClosable);
    ASSERT_TRUE(Has(uid));
    EXPECT_EQ(Item(uid).FPriority, 40);
    EXPECT_EQ(Item(uid).FImage, niWarning);
    const TNotifySinkActions actions{{"Да", 1, [&](int64_t param, int32_t) { gotParam = param; }, 11}};
    sink.ModifyNotifyActions(uid, &actions);
    EXPECT_TRUE(mgr_.InvokeAction(uid, 0));
    EXPECT_EQ(gotParam, 11);
    // true puts the deadline in CloseTime, 300 ms from the current tick.
    sink.SetCloseTimeout(uid, 300, true);
    EXPECT_EQ(Item(uid).CloseTime, ticks_.Now() + 300);
    // As with the manager's own DoClose, removal happens at the next step.
    sink.DoClose(uid);
    Step();
    EXPECT_FALSE(Has(uid));
}

TEST_F(NotifyTest, TheLockIsTracedWithTheCallersTag) {
    mgr_.Lock(4242);
    // While held, the lock appears in the tracked-lock dump under the tag the caller gave.
    EXPECT_NE(DumpTrackedLocks().find("LockID: 4242"), std::string::npos);
    // The holder can take the lock again under a different tag, and each take needs its own
    // Unlock.
    EXPECT_TRUE(mgr_.LockTry(4243)) << "re-entrant for the holder";
    mgr_.Unlock(4243);
    mgr_.Unlock(4242);
    EXPECT_EQ(DumpTrackedLocks().find("LockID: 4242"), std::string::npos);
}

TEST(NotifyUidDeathTest, TheFirstUidOfAProcessIsOne) {
    // The threadsafe style re-runs the test binary, so the process-wide UID counter starts from
    // its initial value.
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, not a fork of this one
    // The first UID handed out is 1, and GenerateUID then gives 2. The sandbox is removed
    // explicitly because std::_Exit runs no destructors or atexit handlers.
    EXPECT_EXIT(
        {
            TQMETNotifyManager mgr;
            int32_t uid = 0;
            mgr.AddNotify("первое", "", "", uid, 1, 0);
            const int32_t next = TQMETNotifyManager::GenerateUID();
            test::DataRootSandbox::RemoveNow();
            std::_Exit(uid == 1 && next == 2 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(NotifyConcurrency, ThreadsAddChangeAndCloseWhileTheAnimationRuns) {
    test::FakeTicks ticks;
    // No wall clock is passed here, unlike the fixture.
    TQMETNotifyManager mgr(ticks.Source());
    constexpr int kThreads = 4;
    constexpr int kPerThread = 150;
    // Four producers each add 150 notifications, so 600 UIDs must all be distinct.
    std::vector<std::vector<int32_t>> uids(kThreads);
    std::atomic<bool> producing{true};
    std::atomic<int> orderViolations{0};

    // The animator keeps stepping and checking the order under the lock (tag 7) while the
    // producers add, change and close notifications.
    std::thread animator([&] {
        while (producing.load()) {
            ticks.Advance(20);
            mgr.GUIProcessingSizes();
            mgr.Lock(7);
            for (int32_t i = 1; i < mgr.Count(); ++i)
                if (mgr.GetItem(i - 1)->FPriority < mgr.GetItem(i)->FPriority) orderViolations.fetch_add(1);
            mgr.Unlock(7);
            mgr.ResetChanged();
        }
    });
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                int32_t uid = 0;
                mgr.AddNotify("поток " + std::to_string(t), std::to_string(i), "info.png", uid, (i * 7) % 100,
                              kNotifyClosable | (i % 3 == 0 ? kNotifyBlinking : 0));
                // Each producer writes only its own vector, so these pushes need no lock.
                uids[static_cast<size_t>(t)].push_back(uid);
                // The modified priority is (i * 13) % 100 + 1, always between 1 and 100, so it is
                // never the "keep" value 0.
                mgr.ModifyNotify("", "изменено", "warning.png", uid, (i * 13) % 100 + 1, kNotifyClosable);
                // The action closes the notification it is invoked for. Its parameter is the loop
                // index.
                const TNotifyesActionsList acts{{"OK", 0, [&mgr](int64_t, int32_t u) { mgr.DoClose(u); }, i}};
                mgr.ModifyNotifyActions(uid, &acts);
                // i % 4 picks the close route: DoClose, Delete, a 40 ms timeout, or invoking the
                // action that calls DoClose.
                switch (i % 4) {
                    case 0:
                        mgr.DoClose(uid);
                        break;
                    case 1:
                        mgr.Delete(uid);
                        break;
                    case 2:
                        // i % 8 == 2 is true for i = 2, 10, 18 and so on, so half the timeouts go
                        // into CloseTime and half into NeedCloseTime.
                        mgr.SetCloseTimeout(uid, 40, i % 8 == 2);
                        break;
                    default:
                        mgr.InvokeAction(uid, 0);
                        break;
                }
            }
        });
    }
    for (auto& p : producers) p.join();
    producing.store(false);
    animator.join();

    // Up to ten more 20 ms steps (200 ms) drain whatever is still pending, including the 40 ms
    // timeouts.
    for (int i = 0; i < 10 && mgr.Count() > 0; ++i) {
        ticks.Advance(20);
        mgr.GUIProcessingSizes();
    }
    EXPECT_EQ(mgr.Count(), 0);
    EXPECT_EQ(orderViolations.load(), 0);
    std::set<int32_t> all;
    for (const auto& list : uids) all.insert(list.begin(), list.end());
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kPerThread)) << "every UID is unique";
}

}  // namespace
}  // namespace qm
