// The `qmeteo` executable end to end: one-shot switches, single instance, signals, logs and options file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "meteocore/base/AtomicFile.h"
#include "meteocore/base/Utf16.h"
#include "meteocore/config/DynOptionRecord.h"
#include "meteocore/config/Options.h"
#include "meteocore/config/SecretBox.h"
#include "meteocore/options/OptionsRecords.h"
#include "tests/app/AppTestFlights.h"

extern char** environ;

namespace qm {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path kQmeteo = fs::path(QM_BINARY_DIR) / "app" / "qmeteo";
const fs::path kConfigReader = fs::path(QM_SOURCE_DIR) / "tests" / "config" / "config_reader.py";

// A started process with its own environment; killed if a test leaves it running.
class Child {
  public:
    Child(const std::vector<std::string>& args, const std::vector<std::string>& env) {
        std::vector<char*> argv, envp;
        std::vector<std::string> a = args, e = env;
        for (auto& s : a) argv.push_back(s.data());
        argv.push_back(nullptr);
        for (auto& s : e) envp.push_back(s.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        if (::posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Child() {
        if (pid_ > 0 && !done_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The exit code, or -1 when the process did not end in time (or died of a signal).
    int Wait(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                done_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }

  private:
    pid_t pid_ = -1;
    bool done_ = false;
};

class QmeteoProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qm-proc-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        tmp_ = tmpl;
        for (const char* d : {"root", "home", "runtime", "data", "config"}) fs::create_directories(tmp_ / d);
        fs::permissions(tmp_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        env_ = {
            "QMETEO_ROOT=" + (tmp_ / "root").string(),        "HOME=" + (tmp_ / "home").string(),
            "XDG_RUNTIME_DIR=" + (tmp_ / "runtime").string(), "XDG_DATA_HOME=" + (tmp_ / "data").string(),
            "XDG_CONFIG_HOME=" + (tmp_ / "config").string(),  "PATH=/usr/bin:/bin",
        };
        if (const char* ubsan = std::getenv("UBSAN_OPTIONS"))
            env_.push_back(std::string("UBSAN_OPTIONS=") + ubsan);
    }
    void TearDown() override { fs::remove_all(tmp_); }

    Child Start(std::vector<std::string> args) {
        args.insert(args.begin(), kQmeteo.string());
        return Child(args, env_);
    }
    int Run(std::vector<std::string> args, std::chrono::milliseconds timeout = 30s) {
        Child c = Start(std::move(args));
        return c.Wait(timeout);
    }
    fs::path SysData() const { return tmp_ / "root" / "qmetsysdata"; }
    std::string WorkLogText() const {
        std::string all;
        for (const auto& e : fs::directory_iterator(SysData() / "WorkLogs"))
            if (e.path().filename().string().rfind("qm_work_", 0) == 0) all += Decode(e.path());
        return all;
    }
    static std::string Decode(const fs::path& p) {
        const auto bytes = ReadFileBytes(p);
        return Utf16LeBytesToUtf8(bytes);
    }
    // Waits until the work logs hold `text` at least `times` times.
    bool WaitForLog(const std::string& text, std::chrono::milliseconds timeout, int times = 1) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            try {
                const std::string log = WorkLogText();
                int found = 0;
                for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
                    ++found;
                if (found >= times) return true;
            } catch (const std::exception&) {
            }
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    bool LockIsFree() const {
        const int fd = ::open((SysData() / "LockFile.zlf").c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return false;
        const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        return free;
    }
    std::string ReadConfigWithPython(const fs::path& file) const {
        const fs::path out = tmp_ / "reader.json";
        const std::string cmd = "/usr/bin/python3 '" + kConfigReader.string() + "' '" + file.string() +
                                "' > '" + out.string() + "' 2>&1";
        const int rc = std::system(cmd.c_str());
        std::ifstream in(out);
        std::ostringstream s;
        s << in.rdbuf();
        return (rc == 0 ? "" : "READER FAILED: ") + s.str();
    }

    // One record of the reader's JSON without its blanks: {"type":"Float","value":0.0}; empty when absent.
    static std::string RecordOf(const std::string& json, const std::string& key) {
        const size_t at = json.find("\"" + key + "\": {");
        if (at == std::string::npos) return {};
        const size_t open = json.find('{', at);
        const size_t close = json.find('}', open);
        std::string record;
        for (const char c : json.substr(open, close + 1 - open))
            if (c != ' ' && c != '\n') record += c;
        return record;
    }
    // Starts the workstation headless, waits for its main window and ends it as a desktop session would.
    void RunOnce(int nth) {
        Child c = Start({"-nogui"});
        ASSERT_TRUE(WaitForLog("Forms creating...", 60s, nth)) << WorkLogText();
        ASSERT_EQ(::kill(c.pid(), SIGTERM), 0);
        ASSERT_EQ(c.Wait(30s), 0);
    }

    fs::path tmp_;
    std::vector<std::string> env_;
};

TEST_F(QmeteoProcess, OneShotSwitchesExitWith777) {
    // A Linux parent sees 777 as its low eight bits.
    EXPECT_EQ(Run({"-ELEVATORRIGHTS"}), 777 & 0xFF);
    EXPECT_EQ(Run({"-SYSTIME_SET", "1234"}), 777 & 0xFF);  // too short: the clock is not touched
    EXPECT_EQ(Run({"-SYSTIME_SET", "12,30"}), 0);          // two items
    EXPECT_EQ(Run({"-REGEXT"}), 777 & 0xFF);
    EXPECT_TRUE(fs::exists(tmp_ / "data" / "mime" / "packages" / "QMeteo_qmdf_file.xml"));
    EXPECT_TRUE(fs::exists(tmp_ / "data" / "applications" / "QMeteo_qmsl_file.desktop"));
    // None of them took the lock or started the workstation.
    EXPECT_EQ(WorkLogText().find("Forms creating..."), std::string::npos);
}

// Regression: two processes started in the same second wrote into one work log.
TEST_F(QmeteoProcess, ProcessesStartedTogetherKeepTheirOwnWorkLogs) {
    const std::regex logName(R"(qm_work_(\d{4}\.\d\d\.\d\d - \d\d\.\d\d\.\d\d)_(\d+)(\.\d+)?\.log)");
    // A second boundary may fall between the two starts: then they are started again.
    bool sameSecond = false;
    for (int attempt = 0; attempt < 5 && !sameSecond; ++attempt) {
        fs::remove_all(SysData() / "WorkLogs");
        Child a = Start({"-ELEVATORRIGHTS"});
        Child b = Start({"-ELEVATORRIGHTS"});
        ASSERT_EQ(a.Wait(30s), 777 & 0xFF);
        ASSERT_EQ(b.Wait(30s), 777 & 0xFF);
        std::set<std::string> seconds;
        std::set<std::string> pids;
        std::vector<fs::path> logs;
        for (const auto& e : fs::directory_iterator(SysData() / "WorkLogs")) {
            const std::string name = e.path().filename().string();
            if (!name.starts_with("qm_work_")) continue;
            logs.push_back(e.path());
            std::smatch m;
            ASSERT_TRUE(std::regex_match(name, m, logName)) << name;
            seconds.insert(m[1].str());
            pids.insert(m[2].str());
        }
        sameSecond = seconds.size() == 1;
        if (!sameSecond) continue;
        ASSERT_EQ(logs.size(), 2u);
        EXPECT_EQ(pids, (std::set<std::string>{std::to_string(a.pid()), std::to_string(b.pid())}));
        for (const fs::path& log : logs) {
            SCOPED_TRACE(log);
            const std::string text = Decode(log);
            EXPECT_EQ(text.find("QMeteo starting..."), text.rfind("QMeteo starting...")) << text;
        }
    }
    EXPECT_TRUE(sameSecond) << "the two processes never started in the same second";
}

TEST_F(QmeteoProcess, SecondInstanceRaisesTheFirstAndShutdownRunsInOrder) {
    ASSERT_TRUE(fs::exists(kQmeteo)) << kQmeteo;
    Child first = Start({"-nogui", "-nosplash"});
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(WaitForLog("Forms creating...", 60s)) << WorkLogText();

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Run({"-nogui"}, 10s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_TRUE(WaitForLog("Asked to come forward by another instance", 5s)) << WorkLogText();
    EXPECT_FALSE(LockIsFree());

    ASSERT_EQ(::kill(first.pid(), SIGTERM), 0);
    EXPECT_EQ(first.Wait(30s), 0);
    EXPECT_TRUE(LockIsFree());

    const std::string log = WorkLogText();
    const size_t starting = log.find("QMeteo starting...");
    const size_t forms = log.find("Forms creating...");
    const size_t shutdown = log.find("QMeteo shutdown...");
    const size_t freeGui = log.find("Free GUI ok!");
    const size_t saving = log.find("Saving options");
    // The second instance ends normally too, in a log of its own: take the last end line.
    const size_t done = log.rfind("Shutdown done.");
    ASSERT_NE(starting, std::string::npos) << log;
    ASSERT_NE(done, std::string::npos) << log;
    EXPECT_LT(starting, forms);
    EXPECT_LT(forms, shutdown);
    EXPECT_LT(shutdown, freeGui);
    EXPECT_LT(freeGui, saving);
    EXPECT_LT(saving, done);
    EXPECT_NE(log.find("QMeteo command line: "), std::string::npos);
    EXPECT_EQ(log.substr(log.size() - 5), "<<<\r\n");
}

TEST_F(QmeteoProcess, ExportSettingsWritesEveryDescriptorWithPasswordsMaskedOrFailsWithAReason) {
    // The declared descriptors and a password, as a store built here sees them.
    const std::string password = "Pa55-for-the-export";
    size_t expected = 0;
    {
        TOptions store("meteo", tmp_ / "root",
                       std::make_shared<SodiumSecretBox>(tmp_ / "config" / "qmeteo" / "secret.key"));
        TOptionsRecords builtIn(&store);
        std::string passwordKey;
        for (int32_t i = 0; i < store.DorCount(); ++i) {
            const TDynOptionRecord* d = store.DorGet(i);
            if (!d->SkipXmlExport) ++expected;
            if (d->PWDChar != 0 && passwordKey.empty()) passwordKey = d->OptionName;
        }
        ASSERT_FALSE(passwordKey.empty()) << "the built-in options declare a password option";
        store.setstr(passwordKey, password);
        ASSERT_TRUE(store.Resaveoptions());
    }
    ASSERT_GT(expected, 100u);

    const fs::path out = tmp_ / "settings.xml";
    ASSERT_EQ(Run({"-exportsettings", out.string()}), 0);
    ASSERT_TRUE(fs::exists(out));
    const std::string check = "xmllint --noout '" + out.string() + "'";
    EXPECT_EQ(std::system(check.c_str()), 0);
    const auto bytes = ReadFileBytes(out);
    const std::string xml(bytes.begin(), bytes.end());
    size_t elements = 0;
    for (size_t at = xml.find("<dor-element"); at != std::string::npos; at = xml.find("<dor-element", at + 1))
        ++elements;
    EXPECT_EQ(elements, expected);
    EXPECT_EQ(xml.find(password), std::string::npos);
    EXPECT_NE(xml.find(std::string(password.size(), '*')), std::string::npos);

    // A folder that does not exist: a non-zero exit, and the workstation itself never started.
    EXPECT_NE(Run({"-exportsettings", (tmp_ / "missing" / "x.xml").string()}), 0);
    EXPECT_NE(Run({"-exportsettings"}), 0);
    EXPECT_EQ(WorkLogText().find("Forms creating..."), std::string::npos);
}

TEST_F(QmeteoProcess, WindowedStartWithSplashEndsCleanlyOnSignal) {
    // The visible-window path (main window shown, splash faded out) on the offscreen platform.
    env_.push_back("QT_QPA_PLATFORM=offscreen");
    Child c = Start({});
    ASSERT_TRUE(WaitForLog("Forms creating...", 60s)) << WorkLogText();
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(::kill(c.pid(), SIGTERM), 0);
    EXPECT_EQ(c.Wait(30s), 0);
    const std::string log = WorkLogText();
    EXPECT_NE(log.find("Free GUI ok!"), std::string::npos) << log;
    EXPECT_NE(log.find("Shutdown done."), std::string::npos) << log;
    EXPECT_TRUE(LockIsFree());
}

TEST_F(QmeteoProcess, FlightFileOnTheCommandLineOpensAndTheArchiveIsCatalogued) {
    const fs::path flight = tmp_ / "home" / "flight.qmdf";
    ASSERT_TRUE(test::WriteSmallFlightFile(flight));
    ASSERT_TRUE(test::WriteSmallFlightFile(tmp_ / "root" / "archivefly" / "2026.03 (Март)" /
                                           "05.03.2026_12-00.qmdf"));
    Child c = Start({flight.string(), "-nogui", "-nosplash"});
    ASSERT_TRUE(WaitForLog("Format_ImportFile, format [qmdf], file[" + flight.string() + "], result:1", 60s))
        << WorkLogText();
    EXPECT_TRUE(WaitForLog("Archive load complete: 1 records", 30s)) << WorkLogText();
    ASSERT_EQ(::kill(c.pid(), SIGTERM), 0);
    EXPECT_EQ(c.Wait(30s), 0);

    // A file that is not a flight: the operator is told, the objects are freed in order, and the exit
    // code reports the failure (an unreadable flight file is no successful start).
    const fs::path bad = tmp_ / "home" / "bad.qmdf";
    std::ofstream(bad) << "not a flight";
    EXPECT_EQ(Run({bad.string(), "-nogui", "-nosplash"}), 1);
    const std::string log = WorkLogText();
    EXPECT_NE(log.find("Не удалось открыть файл."), std::string::npos) << log;
    EXPECT_TRUE(WaitForLog("Free GUI ok!", 5s, 2)) << log;
    EXPECT_TRUE(LockIsFree());
}

// Regression: a first start on an empty data root took the default ECEF position for an older file's
// and saved a station near the earth's centre.
TEST_F(QmeteoProcess, FirstStartOnAnEmptyRootSavesTheDefaultStationPosition) {
    ASSERT_NO_FATAL_FAILURE(RunOnce(1));
    const std::string json = ReadConfigWithPython(SysData() / "config.dat");
    ASSERT_EQ(json.find("READER FAILED"), std::string::npos) << json;
    struct Case {
        const char* key;
        const char* record;
    };
    for (const Case c : {Case{"station.lat", R"({"type":"Float","value":0.0})"},
                         {"station.lon", R"({"type":"Float","value":0.0})"},
                         {"station.height", R"({"type":"Float","value":-1000000.0})"},
                         {"opt.rewritever", R"({"type":"Ordinal","value":13})"},
                         // The floors of these Float options keep them Float.
                         {"Tuner.AutoLNADistance", R"({"type":"Float","value":40000.0})"},
                         {"Tuner.AutoLNAangle", R"({"type":"Float","value":30.0})"},
                         {"telegram.msgheight", R"({"type":"Float","value":100.0})"}}) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(RecordOf(json, c.key), c.record);
    }

    // The next start reads the same position back and keeps it.
    ASSERT_NO_FATAL_FAILURE(RunOnce(2));
    const std::string again = ReadConfigWithPython(SysData() / "config.dat");
    EXPECT_EQ(RecordOf(again, "station.lat"), RecordOf(json, "station.lat"));
    EXPECT_EQ(RecordOf(again, "station.height"), RecordOf(json, "station.height"));
}

TEST_F(QmeteoProcess, OptionsFileSurvivesRunsCorruptionAndKeepsSecretsProtected) {
    const std::string password = "Sekret-Passw0rd-4711";
    const std::vector<uint8_t> deviceKey = {0xC3, 0x5A, 0x11, 0x99, 0x42, 0x07, 0xE8, 0x3D,
                                            0x6B, 0xF0, 0x21, 0x8C, 0x55, 0xAA, 0x19, 0x77};
    const auto secretBox = [&] {
        return std::make_shared<SodiumSecretBox>(tmp_ / "config" / "qmeteo" / "secret.key");
    };
    {
        // The store as an earlier session left it: a password and a device key, both protected.
        TOptions seed("meteo", tmp_ / "root", secretBox());
        seed.RegisterSecretKey("mail.password");
        seed.setstr("mail.password", password);
        seed.setbinary("Eth.SK.0001", deviceKey.data(), static_cast<int32_t>(deviceKey.size()));
        seed.setint("test.counter", 42);
        ASSERT_TRUE(seed.Resaveoptions());
    }
    ASSERT_NO_FATAL_FAILURE(RunOnce(1));

    for (const char* name : {"config.dat", "config.bak"}) {
        SCOPED_TRACE(name);
        const std::string json = ReadConfigWithPython(SysData() / name);
        EXPECT_EQ(json.find("READER FAILED"), std::string::npos) << json;
        EXPECT_NE(json.find("\"test.counter\""), std::string::npos) << json;
        // Neither the password nor the device key is in the inflated stream in clear.
        EXPECT_EQ(json.find(password), std::string::npos) << json;
        EXPECT_EQ(json.find("c35a1199"), std::string::npos) << json;
        EXPECT_NE(json.find("{QMPROT1}"), std::string::npos) << json;
    }
    // The program's own defaults were added to the file it saved at shutdown.
    EXPECT_NE(ReadConfigWithPython(SysData() / "config.dat").find("\"OptionsVersion\""), std::string::npos);

    // A damaged options file: the next run says so in Error.log and falls back to the backup.
    {
        const auto bytes = ReadFileBytes(SysData() / "config.dat");
        std::ofstream out(SysData() / "config.dat", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), 1100);
    }
    ASSERT_NO_FATAL_FAILURE(RunOnce(2));
    const std::string errors = Decode(SysData() / "WorkLogs" / "Error.log");
    EXPECT_NE(errors.find("Load from file error: "), std::string::npos) << errors;
    EXPECT_NE(errors.find("[QMet "), std::string::npos) << errors;
    const std::string log = WorkLogText();
    EXPECT_NE(log.find("Options file corupt. Loading backup ..."), std::string::npos) << log;

    TOptions reread("meteo", tmp_ / "root", secretBox());
    EXPECT_EQ(reread.getint("test.counter"), 42);
    EXPECT_EQ(reread.getstr("mail.password"), password);
    EXPECT_EQ(reread.getbinary("Eth.SK.0001"), deviceKey);
}

}  // namespace
}  // namespace qm
