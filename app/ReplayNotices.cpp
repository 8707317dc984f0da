// The replay's notification shown in the workstation's notification strip.
#include "app/ReplayNotices.h"

#include "meteocore/config/NotifySink.h"

namespace qm {

void TReplayNotices::ShowReplayNotice(const std::string& caption, const std::string& text,
                                      const std::string& icon, int32_t priority) {
    std::lock_guard lk(m_);
    // When a notice is open with the same icon and priority, its text is updated in place, and the
    // sink is called only if the text really differs.
    if (uid_ >= 0 && icon == icon_ && priority == priority_) {
        if (text != text_) sink_.ModifyNotifyText(uid_, text);
        text_ = text;
        return;
    }
    // Otherwise the old notice is closed and a new one added; the uid from AddNotify is kept for
    // later calls.
    if (uid_ >= 0) sink_.DoClose(uid_);
    uid_ = sink_.AddNotify(caption, text, icon, priority, 0);
    icon_ = icon;
    text_ = text;
    priority_ = priority;
}

void TReplayNotices::SetReplayActions(std::vector<TReplayNoticeAction> actions) {
    std::lock_guard lk(m_);
    // Actions need an open notice; without one they are dropped, not kept for the next notice.
    if (uid_ < 0) return;
    actions_ = std::move(actions);
    TNotifySinkActions list;
    for (size_t i = 0; i < actions_.size(); ++i)
        list.push_back({actions_[i].Caption, -1,
                        [run = actions_[i].Run](int64_t, int32_t) {
                            if (run) run();
                        },
                        static_cast<int64_t>(i)});
    sink_.ModifyNotifyActions(uid_, &list);
}

void TReplayNotices::CloseReplayNotice() {
    std::lock_guard lk(m_);
    if (uid_ >= 0) sink_.DoClose(uid_);
    uid_ = -1;
}

}  // namespace qm
