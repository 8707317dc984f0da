// Shared helpers of the runtime tests: a fixture that points the logs into a temporary folder per test, a
// sandbox data root for the whole program, and an independent UTF-16LE reader (iconv).
#pragma once

#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "meteocore/runtime/Log.h"
#include "tests/support/TempDir.h"

namespace qm::test {

// Decodes UTF-16LE with the C library's iconv, so the check does not share code with the writer.
inline std::string DecodeUtf16Le(const std::vector<uint8_t>& bytes) {
    iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
    if (cd == reinterpret_cast<iconv_t>(static_cast<intptr_t>(-1)))
        throw std::runtime_error("iconv_open failed");
    std::vector<char> in(bytes.begin(), bytes.end());
    std::string out(bytes.size() * 2 + 16, '\0');
    char* inp = in.data();
    size_t inLeft = in.size();
    char* outp = out.data();
    size_t outLeft = out.size();
    const size_t rc = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1)) throw std::runtime_error("not valid UTF-16LE");
    out.resize(out.size() - outLeft);
    return out;
}

inline std::string ReadUtf16File(const std::filesystem::path& p) {
    return DecodeUtf16Le(ReadBytes(p));
}

// Splits at "\r\n"; a last line without a break is kept.
inline std::vector<std::string> SplitCrLf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

inline uint32_t KernelThreadId() {
    return static_cast<uint32_t>(syscall(SYS_gettid));
}

// Polls `done` until it holds or `limit` passes.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The whole test program gets a data root of its own before the first test, so a test that logs
// without setting up the logs (or a thread that logs after a test) never writes beside the binary.
class LogSandbox : public ::testing::Environment {
  public:
    void SetUp() override {
        dir_ = std::make_unique<TempDir>("qm_runtime");
        setenv("QMETEO_ROOT", dir_->path().c_str(), 1);
        Restore();
    }
    void TearDown() override {
        ResetLogsForTest();
        dir_.reset();
    }
    // Points the logs back into the sandbox.
    static void Restore() {
        ResetLogsForTest();
        if (Instance() != nullptr && Instance()->dir_)
            InitLogs({Instance()->dir_->path() / "WorkLogs", "test_runtime", false});
    }
    static LogSandbox* Instance();

  private:
    std::unique_ptr<TempDir> dir_;
};

inline LogSandbox* const kLogSandbox =
    static_cast<LogSandbox*>(::testing::AddGlobalTestEnvironment(new LogSandbox));
inline LogSandbox* LogSandbox::Instance() {
    return kLogSandbox;
}

// Every runtime test logs into its own temporary folder.
class RuntimeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        logDir_ = tmp_.path() / "WorkLogs";
        ResetLogsForTest();
        InitLogs({logDir_, "qmeteo -nosplash", false});
    }
    void TearDown() override { LogSandbox::Restore(); }

    std::string WorkLogText() { return DecodeUtf16Le(LoadWorkLog()); }
    std::string ErrorLogText() {
        const auto p = logDir_ / "Error.log";
        return std::filesystem::exists(p) ? ReadUtf16File(p) : std::string();
    }

    TempDir tmp_{"qm_runtime"};
    std::filesystem::path logDir_;
};

}  // namespace qm::test
