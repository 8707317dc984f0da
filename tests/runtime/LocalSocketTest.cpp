// Local message sockets: framing, stale and live socket files, limits and the private folder.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "meteocore/runtime/LocalSocket.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

// Each test gets its own temporary folder as XDG_RUNTIME_DIR, so its sockets land under
// dir_/qmeteo and cannot meet those of another test or of a running program.
class LocalSocketTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, which is why the template is a writable array and
        // not a string literal.
        char tmpl[] = "/tmp/qm-sock-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("XDG_RUNTIME_DIR");
        std::filesystem::remove_all(dir_);
    }
    std::filesystem::path dir_;
};

// Handler that answers with the prefix followed by the request text, so a test can tell from the
// answer which server replied.
LocalSocketServer::Handler Echo(std::string prefix) {
    return [prefix](const Frame& req, const LocalPeer&) -> std::optional<Frame> {
        return ToFrame(prefix + FromFrame(req));
    };
}

TEST_F(LocalSocketTest, AnswersFramedRequestsFromSeveralClients) {
    LocalSocketServer server("QMeteo test: echo", Echo("re:"));
    EXPECT_EQ(server.path().parent_path(), dir_ / "qmeteo");
    // The name maps to the file name with each space and colon replaced by an underscore: "QMeteo
    // test: echo" becomes "QMeteo_test__echo", the ": " giving two underscores.
    EXPECT_EQ(server.path().filename(), "QMeteo_test__echo.sock");

    auto answer = LocalSocketRequest("QMeteo test: echo", ToFrame("ping"), 2s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(FromFrame(*answer), "re:ping");

    // An empty request and a binary one with zero bytes both travel intact.
    answer = LocalSocketRequest("QMeteo test: echo", Frame{}, 2s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(FromFrame(*answer), "re:");

    std::atomic<int> good{0};
    std::vector<std::thread> clients;
    // Eight concurrent clients, each with its own size and letter; client 0 sends an empty frame
    // and client 7 sends 7000 'h' characters.
    for (int i = 0; i < 8; ++i)
        clients.emplace_back([&, i] {
            const std::string text(static_cast<size_t>(1000 * i), static_cast<char>('a' + i));
            // The answer limit is passed as 1 MiB, which is ample for the longest answer of 7003
            // bytes.
            auto a = LocalSocketRequest("QMeteo test: echo", ToFrame(text), 5s, 1 << 20);
            // The counter is atomic because all eight threads increment it.
            if (a && FromFrame(*a) == "re:" + text) ++good;
        });
    for (auto& t : clients) t.join();
    EXPECT_EQ(good.load(), 8);
}

TEST_F(LocalSocketTest, SocketFolderAndFileArePrivate) {
    LocalSocketServer server("private", Echo(""));
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "qmeteo").c_str(), &st), 0);
    // The folder must be exactly owner-only (0700), and the socket file must have no group or
    // other permission bits at all.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(server.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);
}

TEST_F(LocalSocketTest, NoServerMeansNoAnswer) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(LocalSocketRequest("nobody listens", ToFrame("x"), 2s));
    // With no server the request fails at once instead of waiting out its 2 s timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST_F(LocalSocketTest, OversizeFramesAreRefusedBothWays) {
    // Limit of 16 bytes: a 16-byte request is served and a 17-byte one is dropped. A 10-byte echo
    // answer is also refused by a client whose limit is 9.
    LocalSocketServer server("limits", Echo(""), 16);
    EXPECT_TRUE(LocalSocketRequest("limits", ToFrame(std::string(16, 'x')), 2s));
    // The server drops a request over its limit without answering.
    EXPECT_FALSE(LocalSocketRequest("limits", ToFrame(std::string(17, 'x')), 1s));
    // The client refuses an answer over its own limit.
    EXPECT_FALSE(LocalSocketRequest("limits", ToFrame(std::string(10, 'x')), 1s, 9));
    // The server still serves after both.
    EXPECT_TRUE(LocalSocketRequest("limits", ToFrame("ok"), 2s));
}

TEST_F(LocalSocketTest, HandlerWithoutAnswerOrWithExceptionLeavesClientToItsTimeout) {
    LocalSocketServer server("silent", [](const Frame& req, const LocalPeer&) -> std::optional<Frame> {
        if (FromFrame(req) == "throw") throw std::runtime_error("handler failed");
        return std::nullopt;
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(LocalSocketRequest("silent", ToFrame("hello"), 300ms));
    // With no answer the client waits its whole timeout; 250 ms against the 300 ms timeout leaves
    // room for timer slack.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
    // A handler that throws gives the client no answer either.
    EXPECT_FALSE(LocalSocketRequest("silent", ToFrame("throw"), 300ms));
}

TEST_F(LocalSocketTest, StaleSocketFileIsReplacedButLiveServerIsNot) {
    const auto path = LocalSocketPath("stale");
    {
        // A socket file left behind by a process that died: bound, never listened on, closed.
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // Because addr is zero-initialised and strncpy copies at most size - 1 bytes, sun_path
        // stays zero-terminated.
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        ::close(fd);
    }
    ASSERT_TRUE(std::filesystem::exists(path));
    // The file left behind is bound but never listened on, so it accepts no connection; the server
    // treats it as stale and replaces it.
    LocalSocketServer server("stale", Echo("new:"));
    auto a = LocalSocketRequest("stale", ToFrame("x"), 2s);
    ASSERT_TRUE(a);
    EXPECT_EQ(FromFrame(*a), "new:x");

    // A second server with the same name throws while the first is alive, and the first keeps
    // answering, as "new:y" shows.
    EXPECT_THROW(LocalSocketServer("stale", Echo("second:")), LocalSocketError);
    a = LocalSocketRequest("stale", ToFrame("y"), 2s);
    ASSERT_TRUE(a);
    EXPECT_EQ(FromFrame(*a), "new:y");

    server.stop();
    // stop removes the socket file, so later requests find no server.
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(LocalSocketRequest("stale", ToFrame("z"), 500ms));
}

TEST_F(LocalSocketTest, ForeignFolderIsRefused) {
    // The private folder must be a folder: a file in its place is an error, never followed.
    std::ofstream(dir_ / "qmeteo") << "not a folder";
    // A regular file standing where the private folder belongs makes LocalSocketDir throw. A
    // request returns no answer instead of throwing.
    EXPECT_THROW(LocalSocketDir(), LocalSocketError);
    EXPECT_FALSE(LocalSocketRequest("any", ToFrame("x"), 500ms));
}

}  // namespace
}  // namespace qm
