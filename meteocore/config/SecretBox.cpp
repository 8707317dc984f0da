// The libsodium secret box of protected option values and its per-user key file.
#include "meteocore/config/SecretBox.h"

#include "meteocore/base/Paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "meteocore/runtime/Log.h"

namespace qm {

// Ties the size of the key_ buffer to libsodium's secretbox key size.
static_assert(SodiumSecretBox::kKeyBytes == crypto_secretbox_KEYBYTES);

namespace {

std::string ErrnoText(int err) {
    return std::strerror(err);
}

// Retries after EINTR and continues after short writes; returns false on an error or on a write
// that makes no progress.
bool WriteAll(int fd, const unsigned char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Returns false on an error, and also on end of file before size bytes arrive.
bool ReadAll(int fd, unsigned char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::read(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Creates each missing folder of `dir` with mode 0700 (the user's configuration stays private).
bool MakePrivateDirs(const std::filesystem::path& dir, std::string& error) {
    std::filesystem::path partial;
    // Walks the path one component at a time: "/home/u/.config/qmeteo" tries "/", "/home" and so
    // on; EEXIST is skipped, so folders that already exist keep their mode and only new ones get
    // 0700.
    for (const auto& part : dir) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) == 0) continue;
        if (errno == EEXIST) continue;
        error = "cannot create " + partial.string() + ": " + ErrnoText(errno);
        return false;
    }
    return true;
}

// Flushes the directory entry so that the newly linked key name survives a crash; failures are
// ignored.
void FsyncDir(const std::filesystem::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

bool IsProtectedText(std::string_view text) {
    return text.starts_with(kProtectedMarker);
}

// XDG_CONFIG_HOME counts only when it is absolute; otherwise HOME/.config is used, e.g.
// /home/u/.config/qmeteo/secret.key, and an empty path results when neither is usable.
std::filesystem::path ResolveSecretKeyPath(const char* xdgConfigHomeEnv, const char* homeEnv) {
    if (xdgConfigHomeEnv != nullptr && xdgConfigHomeEnv[0] == '/')
        return std::filesystem::path(xdgConfigHomeEnv) / "qmeteo" / "secret.key";
    if (homeEnv != nullptr && homeEnv[0] != '\0')
        return std::filesystem::path(homeEnv) / ".config" / "qmeteo" / "secret.key";
    return {};
}

std::filesystem::path SecretKeyPathFromEnvironment() {
    const std::filesystem::path config = XdgConfigHome();
    return config.empty() ? std::filesystem::path() : config / "qmeteo" / "secret.key";
}

SodiumSecretBox::SodiumSecretBox(std::filesystem::path keyFile) : keyFile_(std::move(keyFile)) {
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
}

SodiumSecretBox::~SodiumSecretBox() {
    sodium_memzero(key_.data(), key_.size());
}

bool SodiumSecretBox::available(bool createIfMissing) {
    std::lock_guard lock(m_);
    return loadKeyLocked(createIfMissing);
}

// The refusal is sticky: later calls fail at once, without retrying and without logging again.
void SodiumSecretBox::refuseLocked(const std::string& reason) {
    refused_ = true;
    QM_REPORT("Secret key file " + keyFile_.string() + ": " + reason + "; protected options are unavailable");
}

// A loaded key is cached. A missing file without createIfMissing returns false without refusing,
// so a later protect can still create the key.
bool SodiumSecretBox::loadKeyLocked(bool createIfMissing) {
    if (loaded_) return true;
    if (refused_) return false;
    if (keyFile_.empty()) {
        refuseLocked("no location (neither XDG_CONFIG_HOME nor HOME is known)");
        return false;
    }
    // O_NOFOLLOW makes a symlink at the key path fail to open, which leads to a refusal.
    const int fd = ::open(keyFile_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT) return createIfMissing && createKeyLocked();
        refuseLocked("cannot open: " + ErrnoText(err));
        return false;
    }
    struct stat st {};
    std::string problem;
    if (::fstat(fd, &st) != 0)
        problem = "cannot stat: " + ErrnoText(errno);
    else if (!S_ISREG(st.st_mode))
        problem = "not a regular file";
    else if (st.st_uid != ::geteuid())
        problem = "owned by another user";
    else if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        problem = "open to group or others (mode must be 0600)";
    else if (st.st_size != static_cast<off_t>(kKeyBytes))
        problem = "size is not " + std::to_string(kKeyBytes) + " bytes";
    else if (!ReadAll(fd, key_.data(), key_.size()))
        problem = "cannot read";
    ::close(fd);
    if (!problem.empty()) {
        // Wipes any key bytes that were partly read before refusing.
        sodium_memzero(key_.data(), key_.size());
        refuseLocked(problem);
        return false;
    }
    loaded_ = true;
    return true;
}

bool SodiumSecretBox::createKeyLocked() {
    const std::filesystem::path dir = keyFile_.parent_path();
    std::string error;
    if (!MakePrivateDirs(dir, error)) {
        refuseLocked(error);
        return false;
    }
    // Write a complete key under a temporary name, then link it in place: a concurrent reader never
    // sees a partial key, and a key another process created first wins.
    std::string tmpName = (dir / "secret.key.XXXXXX").string();
    const int fd = ::mkostemp(tmpName.data(), O_CLOEXEC);
    if (fd < 0) {
        refuseLocked("cannot create: " + ErrnoText(errno));
        return false;
    }
    randombytes_buf(key_.data(), key_.size());
    const bool written =
        ::fchmod(fd, 0600) == 0 && WriteAll(fd, key_.data(), key_.size()) && ::fsync(fd) == 0;
    // errno is saved before close can change it.
    const int writeErr = errno;
    ::close(fd);
    if (!written) {
        ::unlink(tmpName.c_str());
        sodium_memzero(key_.data(), key_.size());
        refuseLocked("cannot write: " + ErrnoText(writeErr));
        return false;
    }
    // Unlike rename, link fails with EEXIST when the name already exists, so a key another process
    // placed first is never replaced; the temporary name is removed either way.
    const int linked = ::link(tmpName.c_str(), keyFile_.c_str());
    const int linkErr = errno;
    ::unlink(tmpName.c_str());
    if (linked != 0) {
        sodium_memzero(key_.data(), key_.size());
        // Loads the other process's key; passing false prevents a second attempt at creation.
        if (linkErr == EEXIST) return loadKeyLocked(false);
        refuseLocked("cannot create: " + ErrnoText(linkErr));
        return false;
    }
    FsyncDir(dir);
    loaded_ = true;
    return true;
}

// Output is the marker followed by base64 of nonce, MAC and ciphertext; for example, 10 plain
// bytes give 24+16+10=50 sealed bytes and 68 base64 characters.
std::optional<std::string> SodiumSecretBox::protect(std::span<const uint8_t> plain) {
    std::lock_guard lock(m_);
    if (!loadKeyLocked(true)) return std::nullopt;
    std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
    randombytes_buf(sealed.data(), crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES, plain.data(), plain.size(),
                          sealed.data(), key_.data());
    const size_t b64Size = sodium_base64_ENCODED_LEN(sealed.size(), sodium_base64_VARIANT_ORIGINAL);
    std::string b64(b64Size, '\0');
    sodium_bin2base64(b64.data(), b64.size(), sealed.data(), sealed.size(), sodium_base64_VARIANT_ORIGINAL);
    b64.resize(std::strlen(b64.c_str()));
    return std::string(kProtectedMarker) + b64;
}

// Every failure reads as nullopt: no marker, bad base64, too few bytes, no key, or a failed check.
// Decoding happens before the lock is taken.
std::optional<std::vector<uint8_t>> SodiumSecretBox::unprotect(std::string_view stored) {
    if (!IsProtectedText(stored)) return std::nullopt;
    const std::string_view b64 = stored.substr(kProtectedMarker.size());
    // Every four base64 characters decode to at most three bytes, and the extra 3 give slack.
    std::vector<unsigned char> sealed(b64.size() / 4 * 3 + 3);
    size_t sealedSize = 0;
    if (sodium_base642bin(sealed.data(), sealed.size(), b64.data(), b64.size(), nullptr, &sealedSize, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    if (sealedSize < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
    std::lock_guard lock(m_);
    // Never creates a key here, because a new key could not open values sealed under another.
    if (!loadKeyLocked(false)) return std::nullopt;
    std::vector<uint8_t> plain(sealedSize - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES);
    // The MAC check fails when the stored text was changed or was sealed under a different key.
    if (crypto_secretbox_open_easy(plain.data(), sealed.data() + crypto_secretbox_NONCEBYTES,
                                   sealedSize - crypto_secretbox_NONCEBYTES, sealed.data(), key_.data()) != 0)
        return std::nullopt;
    return plain;
}

}  // namespace qm
