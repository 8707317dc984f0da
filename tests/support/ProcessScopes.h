// Test support: process-wide settings (time zone, current folder, data root) changed for one scope of a
// test's own process and put back at its end.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <optional>
#include <string>

#include "meteocore/base/Paths.h"

namespace qm::test {

// TZ for this process only (POSIX zone texts such as "<+0530>-5:30" need no zone database).
class ScopedTimeZone {
  public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) previous_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTimeZone() {
        if (previous_)
            ::setenv("TZ", previous_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

  private:
    std::optional<std::string> previous_;
};

// The process's current folder.
class ScopedCurrentPath {
  public:
    explicit ScopedCurrentPath(const std::filesystem::path& folder)
        : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~ScopedCurrentPath() {
        std::error_code ec;
        std::filesystem::current_path(previous_, ec);
    }
    ScopedCurrentPath(const ScopedCurrentPath&) = delete;
    ScopedCurrentPath& operator=(const ScopedCurrentPath&) = delete;

  private:
    std::filesystem::path previous_;
};

// The process-wide data root.
class ScopedDataRoot {
  public:
    explicit ScopedDataRoot(const std::filesystem::path& root) : previous_(DataRoot()) { SetDataRoot(root); }
    ~ScopedDataRoot() { SetDataRoot(previous_); }
    ScopedDataRoot(const ScopedDataRoot&) = delete;
    ScopedDataRoot& operator=(const ScopedDataRoot&) = delete;

  private:
    std::filesystem::path previous_;
};

}  // namespace qm::test
