// The rotation pass over old recordings and work logs: newest kept up to a total size, old ones deleted.
#include "meteocore/runtime/WorkLogRotation.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace qm {

namespace fs = std::filesystem;

// Sorted newest first; `stable_sort` keeps files with equal times in the order given. A file that
// is small or too old is deleted and adds nothing to `kept`. The size test uses the total kept
// before this file, so the file that crosses the limit is still kept. Example with a limit of 100
// and sizes 60, 60, 10: the first is kept (total 0), the second is kept (total 60), and the third
// is deleted (total 120).
std::vector<fs::path> PlanRotation(std::vector<TRotationFile> files, fs::file_time_type now,
                                   const TRotationRules& rules) {
    std::stable_sort(files.begin(), files.end(),
                     [](const TRotationFile& a, const TRotationFile& b) { return a.Time > b.Time; });
    // The fractional day count becomes file-clock ticks, so 0.5 days means 12 hours.
    const auto maxAge = std::chrono::duration_cast<fs::file_time_type::duration>(
        std::chrono::duration<double, std::ratio<86400>>(rules.MaxAgeDays));
    std::vector<fs::path> doomed;
    uint64_t kept = 0;
    for (const TRotationFile& f : files) {
        const bool small = rules.DeleteSmall && f.Size < 1024;
        const bool old = now - f.Time > maxAge;
        if (small || old || kept > rules.SizeLimitBytes) {
            doomed.push_back(f.Path);
        } else {
            kept += f.Size;
        }
    }
    return doomed;
}

std::vector<fs::path> RotateFolder(const fs::path& folder, std::string_view extension,
                                   const TRotationRules& rules, const std::vector<fs::path>& inUse) {
    std::vector<TRotationFile> files;
    std::error_code ec;
    std::vector<fs::path> skip;
    // Both sides are made weakly canonical, so two spellings of the same file still match.
    for (const fs::path& p : inUse) skip.push_back(fs::weakly_canonical(p, ec));
    // The first listing error ends the scan, and the files already listed are still planned.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fec;
        if (!it->is_regular_file(fec) || it->path().extension() != extension) continue;
        if (std::find(skip.begin(), skip.end(), fs::weakly_canonical(it->path(), fec)) != skip.end())
            continue;
        TRotationFile f{it->path(), it->last_write_time(fec), it->file_size(fec)};
        // A file whose time or size cannot be read is left out, so it is never deleted.
        if (!fec) files.push_back(std::move(f));
    }
    std::vector<fs::path> deleted;
    for (const fs::path& p : PlanRotation(std::move(files), fs::file_time_type::clock::now(), rules))
        if (fs::remove(p, ec)) deleted.push_back(p);
    return deleted;
}

}  // namespace qm
