// Atomic whole-file writes through a temporary file and rename, and bounded reads.
#include "meteocore/base/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace qm {

namespace fs = std::filesystem;

namespace {

std::string Reason(const char* step, int err) {
    return std::string(step) + ": " + std::strerror(err);
}

// Closes the descriptor and removes the temporary file unless released after the rename.
class TempFile {
  public:
    TempFile(const fs::path& target) : target_(target) {
        static std::atomic<unsigned> counter{0};
        const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
        for (int attempt = 0; attempt < 100; ++attempt) {
            // A dot name hides the temporary from listings; pid and counter keep writers apart.
            // Built by appends: GCC 12 at -O3 misreports `"." + string` as an overlapping copy.
            std::string name = ".";
            name.append(target.filename().string()).append(".").append(std::to_string(::getpid()));
            name.append(".").append(std::to_string(counter.fetch_add(1))).append(".tmp");
            path_ = dir / name;
            fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ >= 0) return;
            if (errno != EEXIST) break;
        }
        throw FileError(target_, Reason("cannot create a temporary file", errno));
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!released_) ::unlink(path_.c_str());
    }

    int fd() const { return fd_; }
    const fs::path& path() const { return path_; }
    void fail(const char* step, int err) const { throw FileError(target_, Reason(step, err)); }
    void close() {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) fail("close", errno);
    }
    void release() { released_ = true; }

  private:
    fs::path target_;
    fs::path path_;
    int fd_ = -1;
    bool released_ = false;
};

void SyncFolder(const fs::path& target) {
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw FileError(target, Reason("cannot open the folder to sync it", errno));
    const int rc = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    // Some file systems cannot sync a folder; the rename itself has been done.
    if (rc != 0 && err != EINVAL && err != EROFS) throw FileError(target, Reason("folder fsync", err));
}

}  // namespace

FileError::FileError(const fs::path& path, const std::string& what)
    : std::runtime_error(path.string() + ": " + what), path_(path) {}

void WriteFileAtomic(const fs::path& path, std::span<const uint8_t> bytes) {
    TempFile temp(path);
    // A replaced file keeps its permissions (a 0600 file of secrets stays 0600).
    struct stat old {};
    if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) &&
        ::fchmod(temp.fd(), old.st_mode & 07777) != 0)
        temp.fail("fchmod", errno);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(temp.fd(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            temp.fail("write", errno);
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(temp.fd()) != 0) temp.fail("fsync", errno);
    temp.close();
    if (::rename(temp.path().c_str(), path.c_str()) != 0) temp.fail("rename", errno);
    temp.release();
    SyncFolder(path);
}

void WriteFileAtomic(const fs::path& path, std::string_view text) {
    WriteFileAtomic(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::vector<uint8_t> ReadFileBytes(const fs::path& path, size_t maxBytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw FileError(path, Reason("open", errno));
    std::vector<uint8_t> out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0)
        out.reserve(static_cast<size_t>(st.st_size) < maxBytes ? static_cast<size_t>(st.st_size) + 1
                                                               : maxBytes);
    uint8_t chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            throw FileError(path, Reason("read", err));
        }
        if (n == 0) break;
        // Checked before appending so an endless or huge file costs at most maxBytes.
        if (static_cast<size_t>(n) > maxBytes - out.size()) {
            ::close(fd);
            throw FileError(path, "larger than " + std::to_string(maxBytes) + " bytes");
        }
        out.insert(out.end(), chunk, chunk + n);
    }
    ::close(fd);
    return out;
}

}  // namespace qm
