// The single-instance lock file "qmetsysdata/LockFile.zlf", held with flock for the life of the process.
#pragma once

#include <chrono>
#include <filesystem>

namespace qm {

class InstanceLock {
  public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Tries `attempts` times, `pause` apart, to create and exclusively lock the file (creating its folder).
    bool Acquire(const std::filesystem::path& file, int attempts = 11,
                 std::chrono::milliseconds pause = std::chrono::milliseconds(150));
    bool Held() const { return fd_ >= 0; }
    // Leaves the lock to the end of the process: the descriptor is never closed by this object.
    void KeepUntilExit() { fd_ = -1; }

  private:
    int fd_ = -1;
};

}  // namespace qm
