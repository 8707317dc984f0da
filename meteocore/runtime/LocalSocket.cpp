// Local message sockets: an asio server answering framed requests and a blocking client with a deadline.
#include "meteocore/runtime/LocalSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <asio.hpp>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "meteocore/runtime/Log.h"
#include "meteocore/runtime/MainThread.h"

namespace qm {

namespace {

using stream = asio::local::stream_protocol;

std::string SysError(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Creates the folder with mode 0700 when missing. An existing one is accepted only if lstat (which
// does not follow links) shows a directory owned by this user; any group or other permission bits
// are then cleared. Each failure throws LocalSocketError.
void EnsurePrivateDir(const std::filesystem::path& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        throw LocalSocketError(SysError(("cannot create " + dir.string()).c_str()));
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0)
        throw LocalSocketError(SysError(("cannot stat " + dir.string()).c_str()));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        throw LocalSocketError(dir.string() + " is not a folder of this user");
    if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
        throw LocalSocketError(SysError(("cannot make private " + dir.string()).c_str()));
}

// SO_PEERCRED gives the pid and uid of the process on the other end. `peer` is filled even when
// the uid differs; false when the query itself fails or the uid is another user's.
bool PeerIsSameUser(int fd, LocalPeer* peer) {
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    if (peer) *peer = LocalPeer{cred.pid, cred.uid};
    return cred.uid == ::getuid();
}

// Frame lengths are 4 little-endian bytes: {0x05, 0x01, 0x00, 0x00} reads as 5 + 1*256 = 261.
uint32_t ReadLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Only the low 32 bits of v are kept; 261 becomes {5, 1, 0, 0}.
std::array<uint8_t, 4> Le32(size_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// True when something accepts connections on the socket file.
bool SocketIsLive(const std::filesystem::path& path) {
    // A blocking connect: success means a listener is there, refusal means the file is a leftover
    // that may be removed.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // addr is zero-filled and at most size-1 bytes are copied, so sun_path stays terminated;
    // callers check the length first.
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    const bool live = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return live;
}

}  // namespace

// Uses "$XDG_RUNTIME_DIR/qmeteo" when that variable is set and non-empty, otherwise
// "/tmp/qmeteo-<uid>" (uid 1000 gives /tmp/qmeteo-1000); either way the folder is made private and
// errors propagate as LocalSocketError.
std::filesystem::path LocalSocketDir() {
    std::filesystem::path base;
    if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt && *rt) {
        base = rt;
        EnsurePrivateDir(base / "qmeteo");
        return base / "qmeteo";
    }
    std::filesystem::path dir = "/tmp/qmeteo-" + std::to_string(::getuid());
    EnsurePrivateDir(dir);
    return dir;
}

// Every byte outside letters, digits, '.', '-' and '_' becomes '_', so "my app/1" gives
// "my_app_1.sock"; each byte of a multi-byte character is replaced on its own.
std::filesystem::path LocalSocketPath(std::string_view name) {
    std::string file;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '-' || c == '_';
        file += ok ? c : '_';
    }
    // An empty name, "." or ".." gets a leading '_', so "" gives "_.sock".
    if (file.empty() || file == "." || file == "..") file = "_" + file;
    return LocalSocketDir() / (file + ".sock");
}

// All asynchronous work of the server runs on `thread`, which runs io; handler, path and maxFrame
// are set before that thread starts and not changed afterwards.
struct LocalSocketServer::Impl {
    asio::io_context io;
    stream::acceptor acceptor{io};
    std::filesystem::path path;
    Handler handler;
    size_t maxFrame;
    std::string threadName;
    std::thread thread;
    std::mutex stopMutex;
    bool stopped = false;

    // A connection lives only while a pending asio operation holds a shared_ptr to it; when an
    // error, a refusal or an oversize length leaves nothing pending, the last reference drops and
    // the socket closes.
    struct Connection : std::enable_shared_from_this<Connection> {
        Connection(Impl& owner, stream::socket s) : impl(owner), sock(std::move(s)) {}
        Impl& impl;
        stream::socket sock;
        std::array<uint8_t, 4> header{};
        Frame body;
        std::array<uint8_t, 4> outHeader{};
        Frame out;
        LocalPeer peer;

        void start() {
            // Returning here queues no read, so a connection from another user is closed as soon
            // as the caller's temporary pointer goes away.
            if (!PeerIsSameUser(sock.native_handle(), &peer)) {
                WorkLog("Work::Local socket " + impl.path.filename().string() +
                        ": connection of another user refused");
                return;
            }
            readHeader();
        }
        void readHeader() {
            auto self = shared_from_this();
            asio::async_read(sock, asio::buffer(header), [self](std::error_code ec, size_t) {
                if (ec) return;
                const uint32_t n = ReadLe32(self->header.data());
                // A declared length above maxFrame ends the connection without reading the body; a
                // length of 0 yields an empty body.
                if (n > self->impl.maxFrame) return;  // oversize: drop the connection
                self->body.assign(n, 0);
                asio::async_read(self->sock, asio::buffer(self->body), [self](std::error_code ec2, size_t) {
                    if (!ec2) self->answer();
                });
            });
        }
        void answer() {
            std::optional<Frame> reply;
            try {
                // A handler exception is reported and treated like a nullopt reply, so the
                // connection carries on with the next request.
                reply = impl.handler(body, peer);
            } catch (const std::exception& e) {
                ReportAssertion(std::string("Local socket handler error: ") + e.what(), __FILE__, __LINE__);
            } catch (...) {
                ReportAssertion("Local socket handler error: unknown exception", __FILE__, __LINE__);
            }
            // No reply means nothing is written and the next request is awaited on the same
            // connection.
            if (!reply) {
                readHeader();
                return;
            }
            // The reply and its header are members so both buffers stay valid until async_write
            // completes; the two buffers are written as one header-then-body frame.
            out = std::move(*reply);
            outHeader = Le32(out.size());
            auto self = shared_from_this();
            std::array<asio::const_buffer, 2> bufs{asio::buffer(outHeader), asio::buffer(out)};
            asio::async_write(sock, bufs, [self](std::error_code ec, size_t) {
                if (!ec) self->readHeader();
            });
        }
    };

    asio::steady_timer retry{io};

    // Each accepted connection is started and the accept is re-armed at once, so connections are
    // served concurrently on the io thread.
    void accept() {
        acceptor.async_accept([this](std::error_code ec, stream::socket s) {
            // operation_aborted arrives when stop closes the acceptor; not re-arming lets io.run
            // run out of work.
            if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;  // closed at stop
            if (ec) {
                // A passing failure (no free descriptors, a connection aborted while queued) must not
                // end the service: note it and accept again a little later.
                WorkLog("Work::Local socket " + path.filename().string() +
                        ": accept failed: " + ec.message());
                // The retry waits 100 ms and accepts again only if the acceptor is still open.
                retry.expires_after(std::chrono::milliseconds(100));
                retry.async_wait([this](std::error_code) {
                    if (acceptor.is_open()) accept();
                });
                return;
            }
            std::make_shared<Connection>(*this, std::move(s))->start();
            accept();
        });
    }
};

// Throws LocalSocketError when the path is too long, another process still serves the socket, or
// bind or listen fails; in those cases no thread has been started.
LocalSocketServer::LocalSocketServer(std::string_view name, Handler handler, size_t maxFrame,
                                     std::string threadName)
    : impl_(std::make_unique<Impl>()) {
    impl_->path = LocalSocketPath(name);
    impl_->handler = std::move(handler);
    impl_->maxFrame = maxFrame;
    impl_->threadName = std::move(threadName);
    // sun_path must also hold the terminating zero, so the path must be strictly shorter than it.
    if (impl_->path.native().size() >= sizeof(sockaddr_un::sun_path))
        throw LocalSocketError("socket path too long: " + impl_->path.string());
    std::error_code ec;
    // symlink_status also finds links and other files at the path without following them; a
    // leftover file would otherwise make bind fail.
    if (std::filesystem::exists(std::filesystem::symlink_status(impl_->path))) {
        if (SocketIsLive(impl_->path))
            throw LocalSocketError("another process serves " + impl_->path.string());
        std::filesystem::remove(impl_->path, ec);
    }
    impl_->acceptor.open(stream());
    ::fcntl(impl_->acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
    impl_->acceptor.bind(stream::endpoint(impl_->path.string()), ec);
    if (ec) throw LocalSocketError("cannot bind " + impl_->path.string() + ": " + ec.message());
    ::chmod(impl_->path.c_str(), 0600);
    impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) throw LocalSocketError("cannot listen on " + impl_->path.string() + ": " + ec.message());
    // The first accept is queued before the thread starts, so io.run has work and does not return
    // at once.
    impl_->accept();
    Impl* impl = impl_.get();
    // io.run is restarted after an exception escapes a handler, so one failing handler does not
    // stop the server; a normal return of run ends the thread.
    impl_->thread = std::thread([impl] {
        SetCurrentThreadName(impl->threadName);
        for (;;) {
            try {
                impl->io.run();
                return;
            } catch (const std::exception& e) {
                ReportAssertion(std::string("Local socket server error: ") + e.what(), __FILE__, __LINE__);
            } catch (...) {
                ReportAssertion("Local socket server error: unknown exception", __FILE__, __LINE__);
            }
        }
    });
}

LocalSocketServer::~LocalSocketServer() {
    stop();
}

const std::filesystem::path& LocalSocketServer::path() const {
    return impl_->path;
}

// Guarded by stopMutex and the stopped flag, so a second call, including the one from the
// destructor, does nothing.
void LocalSocketServer::stop() {
    std::lock_guard<std::mutex> guard(impl_->stopMutex);
    if (impl_->stopped) return;
    impl_->stopped = true;
    asio::post(impl_->io, [impl = impl_.get()] {
        std::error_code ec;
        impl->acceptor.close(ec);
    });
    // io.stop makes run return; the thread is joined before the socket file is removed.
    impl_->io.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
    std::error_code ec;
    std::filesystem::remove(impl_->path, ec);
}

namespace {

// Owns a descriptor and closes it on every return path of LocalSocketRequest.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

using Clock = std::chrono::steady_clock;

// Waits until fd is ready for `events` or the deadline passes.
bool WaitReady(int fd, short events, Clock::time_point deadline) {
    // The time left is recomputed on each pass, so EINTR retries never extend the deadline; once
    // less than 1 ms remains the wait counts as expired.
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left));
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

// Loops over partial sends until all bytes are out. MSG_NOSIGNAL makes writing to a closed peer an
// error return instead of SIGPIPE.
bool SendAll(int fd, const uint8_t* data, size_t size, Clock::time_point deadline) {
    while (size > 0) {
        if (!WaitReady(fd, POLLOUT, deadline)) return false;
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool ReceiveAll(int fd, uint8_t* data, size_t size, Clock::time_point deadline) {
    while (size > 0) {
        if (!WaitReady(fd, POLLIN, deadline)) return false;
        const ssize_t n = ::recv(fd, data, size, 0);
        // Zero bytes means the peer closed before the whole block arrived.
        if (n == 0) return false;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// One request and one answer on a new connection, all within a single deadline; any failure,
// including a timeout or a server of another user, yields nullopt.
std::optional<Frame> LocalSocketRequest(std::string_view name, const Frame& request,
                                        std::chrono::milliseconds timeout, size_t maxAnswer) {
    const auto deadline = Clock::now() + timeout;
    std::filesystem::path path;
    try {
        // LocalSocketPath throws when the private folder cannot be prepared.
        path = LocalSocketPath(name);
    } catch (const LocalSocketError&) {
        return std::nullopt;
    }
    if (path.native().size() >= sizeof(sockaddr_un::sun_path)) return std::nullopt;
    // A non-blocking socket lets connect, send and receive all respect the deadline.
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) return std::nullopt;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        // EINPROGRESS or EAGAIN means the connect is still pending; SO_ERROR then reports its
        // outcome once the socket is writable.
        if (errno != EINPROGRESS && errno != EAGAIN) return std::nullopt;
        if (!WaitReady(fd.get(), POLLOUT, deadline)) return std::nullopt;
        int err = 0;
        socklen_t len = sizeof(err);
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return std::nullopt;
    }
    if (!PeerIsSameUser(fd.get(), nullptr)) return std::nullopt;
    const auto header = Le32(request.size());
    if (!SendAll(fd.get(), header.data(), header.size(), deadline)) return std::nullopt;
    if (!SendAll(fd.get(), request.data(), request.size(), deadline)) return std::nullopt;
    std::array<uint8_t, 4> answerHeader{};
    if (!ReceiveAll(fd.get(), answerHeader.data(), answerHeader.size(), deadline)) return std::nullopt;
    const uint32_t n = ReadLe32(answerHeader.data());
    // A declared answer size above maxAnswer is refused before anything is allocated.
    if (n > maxAnswer) return std::nullopt;
    Frame answer(n);
    if (!ReceiveAll(fd.get(), answer.data(), n, deadline)) return std::nullopt;
    return answer;
}

// ---- lasting connections ----

namespace {

sockaddr_un AddressOf(const std::filesystem::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    return addr;
}

}  // namespace

// Sets up a connection the same way as LocalSocketRequest but keeps it open; returns null on every
// failure, closing the descriptor.
std::unique_ptr<LocalSocketConnection> LocalSocketConnection::Connect(std::string_view name,
                                                                      std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::filesystem::path path;
    try {
        path = LocalSocketPath(name);
    } catch (const LocalSocketError&) {
        return nullptr;
    }
    if (path.native().size() >= sizeof(sockaddr_un::sun_path)) return nullptr;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return nullptr;
    const sockaddr_un addr = AddressOf(path);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
        int err = errno;
        if (err == EINPROGRESS || err == EAGAIN) {
            err = 0;
            socklen_t len = sizeof(err);
            // A wait that times out or an unreadable SO_ERROR is treated as ETIMEDOUT.
            if (!WaitReady(fd, POLLOUT, deadline) || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                err = ETIMEDOUT;
        }
        if (err != 0) {
            ::close(fd);
            return nullptr;
        }
    }
    LocalPeer peer;
    if (!PeerIsSameUser(fd, &peer)) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<LocalSocketConnection>(fd, peer);
}

// Sets O_NONBLOCK explicitly; Receive relies on recv returning EAGAIN instead of blocking.
LocalSocketConnection::LocalSocketConnection(int fd, LocalPeer peer) : fd_(fd), peer_(peer) {
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

LocalSocketConnection::~LocalSocketConnection() {
    if (fd_ >= 0) ::close(fd_);
}

// Header and body share one deadline.
bool LocalSocketConnection::Send(const Frame& frame, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    const auto header = Le32(frame.size());
    return SendAll(fd_, header.data(), header.size(), deadline) &&
           SendAll(fd_, frame.data(), frame.size(), deadline);
}

// True when in_ holds a complete frame: a declared length of 5 with 9 bytes buffered gives 9 - 4 =
// 5 >= 5.
bool LocalSocketConnection::HasBufferedFrame() const {
    return in_.size() >= 4 && in_.size() - 4 >= ReadLe32(in_.data());
}

// Reads whatever is available into in_ and returns the first whole frame; further frames stay
// buffered for later calls. Timeout keeps partial data; an oversize length reports Closed without
// consuming anything.
LocalSocketConnection::Result LocalSocketConnection::Receive(Frame& out, std::chrono::milliseconds timeout,
                                                             size_t maxFrame) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (in_.size() >= 4) {
            const uint32_t n = ReadLe32(in_.data());
            if (n > maxFrame) return Result::Closed;
            if (in_.size() - 4 >= n) {
                out.assign(in_.begin() + 4, in_.begin() + 4 + n);
                in_.erase(in_.begin(), in_.begin() + 4 + n);
                return Result::Received;
            }
        }
        // Drains the socket until EAGAIN before waiting, so poll is called only when no data is
        // ready.
        uint8_t chunk[65536];
        const ssize_t got = ::recv(fd_, chunk, sizeof(chunk), 0);
        if (got > 0) {
            in_.insert(in_.end(), chunk, chunk + got);
            continue;
        }
        if (got == 0) return Result::Closed;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return Result::Closed;
        if (!WaitReady(fd_, POLLIN, deadline)) return Result::Timeout;
    }
}

// Same leftover-file handling as LocalSocketServer, then a non-blocking socket bound, made
// owner-only and listening with a backlog of 8.
LocalSocketListener::LocalSocketListener(std::string_view name) : path_(LocalSocketPath(name)) {
    if (path_.native().size() >= sizeof(sockaddr_un::sun_path))
        throw LocalSocketError("socket path too long: " + path_.string());
    if (std::filesystem::exists(std::filesystem::symlink_status(path_))) {
        if (SocketIsLive(path_)) throw LocalSocketError("another process serves " + path_.string());
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) throw LocalSocketError(SysError("cannot make a socket"));
    const sockaddr_un addr = AddressOf(path_);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::chmod(path_.c_str(), 0600) != 0 || ::listen(fd_, 8) != 0) {
        const std::string why = SysError(("cannot listen on " + path_.string()).c_str());
        ::close(fd_);
        throw LocalSocketError(why);
    }
}

// Closes the listener and removes its socket file.
LocalSocketListener::~LocalSocketListener() {
    ::close(fd_);
    std::error_code ec;
    std::filesystem::remove(path_, ec);
}

// Connections from other users are closed and skipped within the same deadline; returns null on
// timeout or on an accept error other than EINTR and ECONNABORTED, which are retried.
std::unique_ptr<LocalSocketConnection> LocalSocketListener::Accept(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            LocalPeer peer;
            if (PeerIsSameUser(fd, &peer)) return std::make_unique<LocalSocketConnection>(fd, peer);
            WorkLog("Work::Local socket " + path_.filename().string() +
                    ": connection of another user refused");
            ::close(fd);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return nullptr;
        if (!WaitReady(fd_, POLLIN, deadline)) return nullptr;
    }
}

}  // namespace qm
