// The rotation pass over old recordings and work logs: newest kept up to a total size, old ones deleted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace qm {

struct TRotationFile {
    std::filesystem::path Path;
    std::filesystem::file_time_type Time;
    uint64_t Size = 0;
};

struct TRotationRules {
    uint64_t SizeLimitBytes = 0;  // files are kept while those kept before them total at most this
    double MaxAgeDays = 365;      // older files go whatever the size
    bool DeleteSmall = true;      // files under 1024 bytes go (recordings without a flight)
};

// The files to delete, newest first: the list is sorted newest first, then a file that is small (when
// the rules say so) or older than the age limit is deleted, and of the others a file is kept while the
// total size of the files kept before it is at most the limit.
std::vector<std::filesystem::path> PlanRotation(std::vector<TRotationFile> files,
                                                std::filesystem::file_time_type now,
                                                const TRotationRules& rules);

// Lists `folder`/*`extension` (not descending), leaves out the files in `inUse` (the file being
// written must survive whatever its size), deletes what PlanRotation says and returns those files.
std::vector<std::filesystem::path> RotateFolder(const std::filesystem::path& folder,
                                                std::string_view extension, const TRotationRules& rules,
                                                const std::vector<std::filesystem::path>& inUse);

}  // namespace qm
