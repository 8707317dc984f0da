// The single-instance lock file, held with flock for the life of the process.
#include "app/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <system_error>
#include <thread>

namespace qm {

InstanceLock::~InstanceLock() {
    // The kernel drops the lock with the descriptor; the file itself stays, as it always has.
    if (fd_ >= 0) ::close(fd_);
}

bool InstanceLock::Acquire(const std::filesystem::path& file, int attempts, std::chrono::milliseconds pause) {
    if (fd_ >= 0) return true;
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    for (int i = 0; i < attempts; ++i) {
        if (i > 0) std::this_thread::sleep_for(pause);
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            fd_ = fd;
            return true;
        }
        ::close(fd);
    }
    return false;
}

}  // namespace qm
