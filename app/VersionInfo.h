// Version texts derived from the build's four-part file version.
#pragma once

#include <string>
#include <string_view>

namespace qm {

// The file version unchanged ("1.2.3.4567").
std::string FileVersionText();
// The last component moved behind ", сборка ": "1.2.3, сборка 4567".
std::string VersionTextFrom(std::string_view fileVersion);
std::string VersionText();

}  // namespace qm
