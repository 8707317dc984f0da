// The process's command line: parameters by position and the switch lookup every component uses.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// Parameters as given: index 0 is the executable, 1..ParamCount() the parameters.
void SetCommandLine(std::vector<std::string> args);
int ParamCount();
std::string ParamStr(int index);  // empty when out of range
// The parameters joined by blanks, as the work log records them.
std::string FullCommandLine();

// Position (1..ParamCount) of the last parameter equal to `name` (exact, case-sensitive), or -1.
int FindSwitch(std::string_view name);
// The parameter right after the last occurrence of `name`; nothing when absent or last.
std::optional<std::string> SwitchValue(std::string_view name);

}  // namespace qm
