// The notification strip as the core below the services sees it (`INotifySink`): add a notification,
// give it action buttons, close it. An adapter over the notification manager implements it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qm {

// Notification flag bits.
inline constexpr uint32_t kNotifyClosable = 1;  // the user may close it: the close mark "X" while hovered
inline constexpr uint32_t kNotifyBlinking = 2;

// One action button of a notification, shaped like the manager's own action record. The manager calls
// CallBack(param, NotifyUID) on the main thread when the button is clicked.
struct TNotifySinkAction {
    std::string Caption;
    int32_t IconID = -1;
    std::function<void(int64_t param, int32_t NotifyUID)> CallBack;
    int64_t param = 0;
};
using TNotifySinkActions = std::vector<TNotifySinkAction>;

// Any thread may call these; unknown UIDs are ignored.
class INotifySink {
  public:
    virtual ~INotifySink() = default;
    // Adds a notification (icons "info.png", "telegram.png", "warning.png", "email.png"; flags bit 0: the
    // user may close it, bit 1: it blinks) and returns its UID.
    virtual int32_t AddNotify(const std::string& Caption, const std::string& Text,
                              const std::string& IconName, int32_t priority, uint32_t flags) = 0;
    // Replaces the action buttons (none when ActList is null).
    virtual void ModifyNotifyActions(int32_t UID, const TNotifySinkActions* ActList) = 0;
    // Replaces the text (progress of long work shown in its notification).
    virtual void ModifyNotifyText(int32_t UID, const std::string& Text) = 0;
    // Removes the notification TimeoutMS from now (through CloseTime when SetCloseTime, else NeedCloseTime).
    virtual void SetCloseTimeout(int32_t UID, int64_t TimeoutMS, bool SetCloseTime) = 0;
    virtual void DoClose(int32_t UID) = 0;
};

}  // namespace qm
