// Local message sockets: Unix stream sockets with 4-byte length frames in a private per-user folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// Frame on the wire:
//   0  u32 LE  payload length n (at most the receiver's frame limit)
//   4  n bytes payload
using Frame = std::vector<uint8_t>;

class LocalSocketError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// $XDG_RUNTIME_DIR/qmeteo (else /tmp/qmeteo-<uid>), created with mode 0700; throws LocalSocketError
// when the folder exists but belongs to another user or is open to others.
std::filesystem::path LocalSocketDir();
// The socket file for a logical name ("QMeteo options pipe"): characters other than letters, digits,
// '.', '-' and '_' become '_'.
std::filesystem::path LocalSocketPath(std::string_view name);

struct LocalPeer {
    int pid = 0;
    unsigned uid = 0;
};

// Answers framed requests on its own thread. Connections from other users are closed unanswered.
class LocalSocketServer {
  public:
    // Returns the answer frame, or nothing to send no answer. Runs on the server thread.
    using Handler = std::function<std::optional<Frame>(const Frame& request, const LocalPeer& peer)>;

    // Binds `name` (a stale socket file left by a dead process is replaced; a live one throws
    // LocalSocketError) and starts serving. `threadName` names the serving thread.
    LocalSocketServer(std::string_view name, Handler handler, size_t maxFrame = 65535,
                      std::string threadName = "TLocalSocketServer");
    ~LocalSocketServer();
    LocalSocketServer(const LocalSocketServer&) = delete;
    LocalSocketServer& operator=(const LocalSocketServer&) = delete;

    const std::filesystem::path& path() const;
    // Stops accepting, closes every connection and joins the thread; idempotent.
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One request and one answer. Returns nothing when no server listens, the server is another user's,
// the answer is larger than maxAnswer, or the timeout passes.
std::optional<Frame> LocalSocketRequest(std::string_view name, const Frame& request,
                                        std::chrono::milliseconds timeout, size_t maxAnswer = 65535);

// One end of a lasting connection: frames both ways, blocking calls with deadlines, close-on-exec.
// The end of the stream tells a peer at once that the other process has gone.
class LocalSocketConnection {
  public:
    enum class Result { Received, Timeout, Closed };

    // Connects to `name`; null when nobody of this user listens there within the timeout.
    static std::unique_ptr<LocalSocketConnection> Connect(std::string_view name,
                                                          std::chrono::milliseconds timeout);
    // Takes over a connected socket whose peer was checked.
    LocalSocketConnection(int fd, LocalPeer peer);
    ~LocalSocketConnection();
    LocalSocketConnection(const LocalSocketConnection&) = delete;
    LocalSocketConnection& operator=(const LocalSocketConnection&) = delete;

    // False when the peer has gone or the frame could not be sent in time.
    bool Send(const Frame& frame, std::chrono::milliseconds timeout);
    // The next frame; Closed at the end of the stream, on an error or on a frame larger than maxFrame.
    Result Receive(Frame& out, std::chrono::milliseconds timeout, size_t maxFrame);
    // For poll(): readable when a frame or the end of the stream is waiting.
    int Fd() const { return fd_; }
    const LocalPeer& Peer() const { return peer_; }
    // True when a whole frame is already buffered (poll would not see it).
    bool HasBufferedFrame() const;

  private:
    int fd_;
    LocalPeer peer_;
    std::vector<uint8_t> in_;
};

// A listening socket whose connections are taken one by one (for peers that stay connected).
class LocalSocketListener {
  public:
    // Binds `name`; a stale socket file is replaced, a live one throws LocalSocketError.
    explicit LocalSocketListener(std::string_view name);
    ~LocalSocketListener();
    LocalSocketListener(const LocalSocketListener&) = delete;
    LocalSocketListener& operator=(const LocalSocketListener&) = delete;

    // The next connection of this user within the timeout; others' connections are closed unanswered.
    std::unique_ptr<LocalSocketConnection> Accept(std::chrono::milliseconds timeout);
    int Fd() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }

  private:
    int fd_ = -1;
    std::filesystem::path path_;
};

inline Frame ToFrame(std::string_view text) {
    return Frame(text.begin(), text.end());
}
inline std::string FromFrame(const Frame& f) {
    return std::string(f.begin(), f.end());
}

}  // namespace qm
