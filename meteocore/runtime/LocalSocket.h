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

inline Frame ToFrame(std::string_view text) {
    return Frame(text.begin(), text.end());
}
inline std::string FromFrame(const Frame& f) {
    return std::string(f.begin(), f.end());
}

}  // namespace qm
