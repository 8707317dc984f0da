// The detail log: decisions of the profile processing, kept in memory in engineer mode.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

class TDetailLog {
  public:
    // Appends one entry.
    void DLog(std::string_view text);
    // Appends to `lines` the entries it does not have yet (by count); true when anything was added.
    bool UpdateString(std::vector<std::string>& lines);
    // Opens the detail log window through the hook the interface installs; nothing without one.
    void ShowForm(void* owner);
    static void SetShowFormHook(std::function<void(TDetailLog&, void* owner)> hook);

  private:
    std::mutex CS;
    std::vector<std::string> LogStrings;
};

// The process-wide detail log object (null until the interface creates it); cleared before freeing.
void SetDetailLogObject(TDetailLog* log);
TDetailLog* GetDetailLogObject();

// Appends to the detail log when EngineerMode is set and the object exists.
void DetailLog(std::string_view text);

}  // namespace qm
