// The shared variables: typed values with their update time and the messages posted on each write.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <tuple>
#include <vector>

#include "meteocore/config/SharedVariablesManager.h"
#include "meteocore/runtime/MessageSink.h"

namespace qm {
namespace {

// Collects each post as a (message, wParam, lParam) triple for the test to compare; PostMessage
// appends under the mutex, so calls from several threads cannot interleave inside the vector.
class RecordingSink final : public IMessageSink {
  public:
    void PostMessage(uint32_t message, int64_t wParam, int64_t lParam) override {
        std::lock_guard l(m_);
        posts.emplace_back(message, wParam, lParam);
    }
    std::vector<std::tuple<uint32_t, int64_t, int64_t>> posts;

  private:
    std::mutex m_;
};

// A fixed clock handed to the manager, so every write's update time is known in advance and can be
// compared exactly.
TDateTime FixedNow() {
    return 46000.5;
}

TEST(SharedVariables, WritesPostTheRegisteredMessageEachTime) {
    TSharedVariablesManager vars(&FixedNow);
    RecordingSink window;
    vars.SetVariableMsgNotifier(kSharedGroundTemperature, &window, WM_QM_SHARED_VAR_CHANGED, 1, 0);
    EXPECT_EQ(vars.GetVarUpdTime(kSharedGroundTemperature), 0);
    vars.SetDouble(kSharedGroundTemperature, 21.5);
    vars.SetDouble(kSharedGroundTemperature, 22.0);
    vars.SetDouble(kSharedGroundHumidity, 50);  // no target registered for it
    // Only the two temperature writes post; the humidity write has no registered target and posts
    // nothing.
    ASSERT_EQ(window.posts.size(), 2u);
    // In the expected triple the registered 1 arrives as lParam and the 0 as wParam.
    EXPECT_EQ(window.posts[0], std::make_tuple(uint32_t{1037}, int64_t{0}, int64_t{1}));
    EXPECT_DOUBLE_EQ(vars.GetVarValueTyped__Double(kSharedGroundTemperature), 22.0);
    EXPECT_DOUBLE_EQ(vars.GetVarUpdTime(kSharedGroundTemperature), 46000.5);
}

TEST(SharedVariables, TypedReadNeedsTypeOneAndEightBytes) {
    TSharedVariablesManager vars(&FixedNow);
    const uint8_t four[4] = {0, 0, 0x80, 0x3F};
    vars.SetPropExtProp("v4", four, kSharedVarDouble);
    // Four bytes under the double type read back as 0: a typed read needs both the type and eight
    // bytes.
    EXPECT_EQ(vars.GetVarValueTyped__Double("v4"), 0);
    double d = 3.5;
    uint8_t eight[8];
    std::memcpy(eight, &d, 8);
    // Eight bytes under type 2 also read back as 0.
    vars.SetPropExtProp("t2", eight, 2);
    EXPECT_EQ(vars.GetVarValueTyped__Double("t2"), 0);
    vars.SetPropExtProp("t1", eight, kSharedVarDouble);
    EXPECT_EQ(vars.GetVarValueTyped__Double("t1"), 3.5);
    // An empty write leaves no data and type 0.
    vars.SetPropExtProp("t1", {}, kSharedVarDouble);
    EXPECT_EQ(vars.Get("t1").stype, kSharedVarNoData);
    EXPECT_EQ(vars.GetVarValueTyped__Double("t1"), 0);
    // Looking up a new name adds it without data.
    const size_t before = vars.Count();
    EXPECT_EQ(vars.GetVarUpdTime("never"), 0);
    EXPECT_EQ(vars.Count(), before + 1);
}

}  // namespace
}  // namespace qm
