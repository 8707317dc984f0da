// TSharedVariablesManager: named, typed values with their update time, announced to registered windows.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "meteocore/base/DateTime.h"

namespace qm {

class IMessageSink;

// Value types of a shared variable.
inline constexpr uint8_t kSharedVarNoData = 0;
inline constexpr uint8_t kSharedVarDouble = 1;  // 8 bytes

// The ground weather readings and the time of the last set of them.
inline constexpr std::string_view kSharedGroundTemperature = "groundauto_TMP";
inline constexpr std::string_view kSharedGroundHumidity = "groundauto_HUM";
inline constexpr std::string_view kSharedGroundPressure = "groundauto_PRE";
inline constexpr std::string_view kSharedGroundWindSpeed = "groundauto_SPD";
inline constexpr std::string_view kSharedGroundWindDirection = "groundauto_DIR";
inline constexpr std::string_view kSharedGroundSetTime = "groundauto_settime";

// One notification target: the message posted to a window sink on every write.
struct TMSGNotifierRecord {
    IMessageSink* wnd = nullptr;
    uint32_t msg = 0;
    int64_t lparam = 0;
    int64_t wparam = 0;
};

struct TSharedVarRecord {
    std::vector<uint8_t> Data;
    uint32_t Size = 0;
    uint8_t stype = kSharedVarNoData;
    TDateTime updtime = 0;  // 0: never written
    std::string Name;
    std::vector<TMSGNotifierRecord> msgnots;
};

class TSharedVariablesManager {
  public:
    // `now` gives the update times (local date-time); tests hand a fixed clock.
    explicit TSharedVariablesManager(TDateTime (*now)() = &NowLocal) : now_(now) {}

    // Replaces the value with a copy, stamps the time (an empty value turns the type to 0) and posts every
    // registered message. The posts happen outside the lock so a sink may read the variable at once.
    void SetPropExtProp(std::string_view PropName, std::span<const uint8_t> PropVal, uint8_t PropType);
    void SetDouble(std::string_view PropName, double value);
    void SetVariableMsgNotifier(std::string_view propname, IMessageSink* wnd, uint32_t msg, int64_t lparam,
                                int64_t wparam);
    // 0 when never written.
    TDateTime GetVarUpdTime(std::string_view propname);
    // The value when its type is 1 and its size 8, else 0.
    double GetVarValueTyped__Double(std::string_view propname);
    // A copy of the record (added with no data when the name is new).
    TSharedVarRecord Get(std::string_view propname);
    size_t Count();

  private:
    TSharedVarRecord& find(std::string_view name);

    TDateTime (*now_)();
    std::mutex cs_;
    std::vector<TSharedVarRecord> Items;
};

}  // namespace qm
