// Version texts derived from the build's four-part file version.
#include "app/VersionInfo.h"

#include "Version.h"

namespace qm {

std::string FileVersionText() {
    return QM_FILE_VERSION;
}

std::string VersionTextFrom(std::string_view fileVersion) {
    const size_t dot = fileVersion.rfind('.');
    if (dot == std::string_view::npos) return std::string(fileVersion);
    return std::string(fileVersion.substr(0, dot)) + ", сборка " + std::string(fileVersion.substr(dot + 1));
}

std::string VersionText() {
    return VersionTextFrom(FileVersionText());
}

}  // namespace qm
