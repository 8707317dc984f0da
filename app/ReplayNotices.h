// The replay's notification shown in the workstation's notification strip.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "meteocore/runtime/WorkLogger.h"

namespace qm {

class INotifySink;

// Keeps one notification: a change of icon or priority replaces it, a new text changes it in place.
class TReplayNotices final : public IReplayNotices {
  public:
    explicit TReplayNotices(INotifySink& sink) : sink_(sink) {}
    void ShowReplayNotice(const std::string& caption, const std::string& text, const std::string& icon,
                          int32_t priority) override;
    void SetReplayActions(std::vector<TReplayNoticeAction> actions) override;
    void CloseReplayNotice() override;

  private:
    INotifySink& sink_;
    std::mutex m_;
    int32_t uid_ = -1;
    std::string icon_, text_;
    int32_t priority_ = 0;
    std::vector<TReplayNoticeAction> actions_;
};

}  // namespace qm
