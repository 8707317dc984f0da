// Switch lookup: last occurrence wins, exact case, the executable name never matches.
#include <gtest/gtest.h>

#include "meteocore/runtime/CommandLine.h"

namespace qm {
namespace {

TEST(CommandLine, FindSwitchTakesTheLastExactMatch) {
    SetCommandLine({"-nogui", "-channel", "1", "-NOGUI", "-channel", "2", "-p"});
    EXPECT_EQ(ParamCount(), 6);
    EXPECT_EQ(FindSwitch("-channel"), 4);
    EXPECT_EQ(SwitchValue("-channel"), "2");
    // The executable name (position 0) is never compared, and case matters.
    EXPECT_EQ(FindSwitch("-nogui"), -1);
    EXPECT_EQ(FindSwitch("-NOGUI"), 3);
    // A switch given last has no value.
    EXPECT_EQ(FindSwitch("-p"), 6);
    EXPECT_FALSE(SwitchValue("-p"));
    EXPECT_FALSE(SwitchValue("-absent"));
    EXPECT_EQ(ParamStr(7), "");
    EXPECT_EQ(ParamStr(-1), "");
    EXPECT_EQ(FullCommandLine(), "-nogui -channel 1 -NOGUI -channel 2 -p");
}

}  // namespace
}  // namespace qm
