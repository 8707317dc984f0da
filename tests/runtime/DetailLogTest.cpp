// Tests of the detail log.
#include <gtest/gtest.h>

#include "RuntimeTestSupport.h"
#include "meteocore/runtime/DetailLog.h"
#include "meteocore/runtime/ProcessFlags.h"
#include "tests/support/ScopedGlobal.h"

namespace qm::test {
namespace {

// Fixture that resets the globals these tests change (the engineer-mode flag, the installed log
// object and the show-form hook) before the base teardown runs, so a failing test cannot leave
// them set for the next one.
class DetailLogTest : public RuntimeTest {
  protected:
    void TearDown() override {
        EngineerMode = false;
        SetDetailLogObject(nullptr);
        TDetailLog::SetShowFormHook(nullptr);
        RuntimeTest::TearDown();
    }
};

TEST_F(DetailLogTest, AppendsOnlyInEngineerModeWithTheObjectPresent) {
    TDetailLog log;
    std::vector<std::string> lines;
    // With neither an installed object nor engineer mode, this call appends nothing anywhere.
    DetailLog("no object, no mode");
    {
        // ScopedGlobal installs the log only for this block, so the call after the block finds no
        // object and is dropped.
        const test::ScopedGlobal<TDetailLog*> installed(SetDetailLogObject, &log);
        DetailLog("object but no engineer mode");
        // UpdateString returns false when no line was added, which shows the call without engineer
        // mode was dropped.
        EXPECT_FALSE(log.UpdateString(lines));
        EngineerMode = true;
        DetailLog("wind pass 1: kept 850 hPa");
        DetailLog("wind pass 2: dropped 700 hPa");
    }
    DetailLog("after the object is gone");

    EXPECT_TRUE(log.UpdateString(lines));
    // Only the two calls made while both the object and engineer mode were present reached the
    // log.
    EXPECT_EQ(lines, (std::vector<std::string>{"wind pass 1: kept 850 hPa", "wind pass 2: dropped 700 hPa"}));
    // UpdateString hands out only lines added since its last call, so a second call with nothing
    // new returns false.
    EXPECT_FALSE(log.UpdateString(lines)) << "nothing new";
    log.DLog("layer 3");
    // A line added straight through DLog is also picked up, taking the list from 2 to 3 lines.
    EXPECT_TRUE(log.UpdateString(lines));
    EXPECT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines.back(), "layer 3");
}

TEST_F(DetailLogTest, ShowFormGoesThroughTheInstalledHook) {
    TDetailLog log;
    int owner = 0;
    // With no hook installed, ShowForm must return without doing anything.
    log.ShowForm(&owner);  // no hook: nothing happens
    std::vector<std::pair<TDetailLog*, void*>> shown;
    // The hook records which log and which owner pointer it was called with, so both can be
    // checked against what ShowForm received.
    TDetailLog::SetShowFormHook([&](TDetailLog& l, void* o) { shown.emplace_back(&l, o); });
    log.ShowForm(&owner);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, &log);
    EXPECT_EQ(shown[0].second, &owner);
}

}  // namespace
}  // namespace qm::test
