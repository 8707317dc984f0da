// A start of the workstation left by an exception, through the composition root with a fake window system.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/AppHost.h"
#include "app/Application.h"
#include "meteocore/base/AtomicFile.h"
#include "meteocore/base/Paths.h"
#include "meteocore/base/Utf16.h"
#include "meteocore/config/Options.h"
#include "meteocore/runtime/CommandLine.h"
#include "meteocore/runtime/Log.h"
#include "meteocore/runtime/MessageSink.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestLogs.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// The step of the start-up at which the window system fails, and with what.
enum class FailAt { Fonts, MainWindow };
enum class Throw { StdException, Number };

// A window system that throws at the chosen start-up step, either a std::runtime_error or the int
// 42; every other step does nothing.
class FailingHost final : public IAppHost {
  public:
    FailingHost(FailAt at, Throw what) : at_(at), what_(what) {}
    void PrepareInterface() override {}
    void ShowSplash() override {}
    void CloseSplash(bool) override {}
    void PumpEvents() override {}
    void LoadDisplayFonts(const std::vector<fs::path>&) override {
        if (at_ == FailAt::Fonts) fail();
    }
    void CreateMainWindow(bool, const TMainWindowLinks&) override {
        if (at_ == FailAt::MainWindow) fail();
    }
    void DestroyMainWindow() override {}
    IMessageSink& MainWindowSink() override { return sink_; }
    IOptionsRecordsHost* OptionsRecordsHost() override { return nullptr; }
    // A failed start must never reach the message loop, so getting here fails the test.
    void RunMessageLoop() override { ADD_FAILURE() << "the message loop of a failed start ran"; }
    void QuitMessageLoop() override {}
    void BringMainWindowForward() override {}

  private:
    void fail() const {
        if (what_ == Throw::StdException) throw std::runtime_error("window system gone");
        throw 42;
    }
    // A window that never comes has no posts to take.
    class NoWindowSink final : public IMessageSink {
      public:
        void PostMessage(uint32_t, int64_t, int64_t) override {}
    };
    FailAt at_;
    Throw what_;
    NoWindowSink sink_;
};

// A clock stuck at one local time.
class ClockAt final : public IClock {
  public:
    TDateTime nowLocal() const override { return 45371.5; }
};

// Refuses every attempt to set the system clock and gives an error text.
class NoClockSetter final : public ISystemClockSetter {
  public:
    bool setLocalTime(TDateTime, std::string& error) override {
        error = "not in a test";
        return false;
    }
};

// The process as the entry leaves it for the main routine: data root, command line, environment and
// logs in a temporary folder; all of it put back afterwards.
class FailedStart : public ::testing::Test {
  protected:
    FailedStart() : cwd_(fs::current_path()) {
        for (const char* d : {"root", "home", "config", "data", "runtime"})
            fs::create_directories(dir_.path() / d);
        // The runtime folder gets owner-only permissions, replacing whatever it had.
        fs::permissions(dir_.path() / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        setEnv("HOME", dir_.path() / "home");
        setEnv("XDG_CONFIG_HOME", dir_.path() / "config");
        setEnv("XDG_DATA_HOME", dir_.path() / "data");
        setEnv("XDG_RUNTIME_DIR", dir_.path() / "runtime");
        SetDataRoot(root());
        SetCommandLine({"qmeteo", "-nogui", "-nosplash"});
        test::PointLogsInto(dir_.path(), "test_app");
    }
    ~FailedStart() override {
        fs::current_path(cwd_);
        SetCommandLine({});
        ResetLogsForTest();
        // Restores each saved variable, unsetting the ones that did not exist before the fixture.
        for (const auto& [name, value] : savedEnv_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

    // The map's emplace keeps only the first value saved for a name, so the destructor puts back
    // what the variable held before the fixture touched it.
    void setEnv(const std::string& name, const fs::path& value) {
        const char* old = std::getenv(name.c_str());
        savedEnv_.emplace(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    fs::path root() const { return dir_.path() / "root"; }
    // config.dat under qmetsysdata in the data root, the file the options are saved to.
    fs::path config() const { return root() / "qmetsysdata" / "config.dat"; }

    test::TempDir dir_{"qm_app_start"};
    fs::path cwd_;
    std::map<std::string, std::optional<std::string>> savedEnv_;
};

// Regression: a start left by an exception freed the objects through the normal shutdown, which saved
// the options the failed start had loaded and changed.
TEST_F(FailedStart, LeavesTheOptionsFileAsItWas) {
    {
        // Writes an options file with test.counter 42, giving the failed starts a file whose bytes
        // they must leave alone.
        TOptions seed("meteo", root(), nullptr);
        seed.setint("test.counter", 42);
        ASSERT_TRUE(seed.Resaveoptions());
    }
    const std::vector<uint8_t> before = ReadFileBytes(config());
    // The work log length after seeding; only text written after it is searched for a save.
    const size_t seedLog = Utf16LeBytesToUtf8(LoadWorkLog()).size();
    struct Case {
        const char* what;
        FailAt at;
        Throw thrown;
    };
    const Case cases[] = {
        {"fonts, std exception", FailAt::Fonts, Throw::StdException},
        {"fonts, a number", FailAt::Fonts, Throw::Number},
        {"main window, std exception", FailAt::MainWindow, Throw::StdException},
        {"main window, a number", FailAt::MainWindow, Throw::Number},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FailingHost host(c.at, c.thrown);
        ClockAt clock;
        NoClockSetter setter;
        bool escaped = false;
        try {
            // Built and run inside the try, so both the throw and the destruction of the
            // application happen before the checks.
            QMeteoApplication app(host, clock, setter);
            app.RunMainRoutine();
        } catch (...) {
            escaped = true;
        }
        EXPECT_TRUE(escaped);
        // Same bytes, no backup file and no "Saving options" after the seed: the failed start did
        // not save the options.
        EXPECT_TRUE(ReadFileBytes(config()) == before) << "config.dat was rewritten";
        EXPECT_FALSE(fs::exists(root() / "qmetsysdata" / "config.bak"));
        EXPECT_EQ(Utf16LeBytesToUtf8(LoadWorkLog()).find("Saving options", seedLog), std::string::npos);
    }
}

}  // namespace
}  // namespace qm
