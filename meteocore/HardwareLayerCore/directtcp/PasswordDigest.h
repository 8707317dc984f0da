// The password digests of the direct link to the hardware support service, shared with the service side.
#pragma once

#include <string>
#include <string_view>

namespace qm {

// First level, the form the options store keeps: MD5 (lower-case hex) of the UTF-8 text + ".qm".
std::string PasswordFirstLevelHash(std::string_view password);
// Second level, sent in the login request: MD5 (lower-case hex) of the first-level text + ".svc".
std::string PasswordSecondLevelHash(std::string_view firstLevel);
// The service's check of a login: the sent hash matches the second level of its own first-level copy.
bool PasswordLoginAccepted(std::string_view storedFirstLevel, std::string_view sentSecondLevel);

}  // namespace qm
