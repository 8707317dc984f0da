// The workstation killed in the middle of a replayed sounding: its watchdog companion starts a recovery
// instance that takes the flight over and completes it; the flight filed matches an uninterrupted run.
// Also: a start with a damaged newer recovery file, and an empty data root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "meteocore/base/AtomicFile.h"
#include "meteocore/base/Utf16.h"
#include "meteocore/formats/QmdfFormat.h"
#include "meteocore/runtime/RecoveryFile.h"
#include "meteocore/sounding/records/MeteoDataRecords.h"
#include "tests/support/TempDir.h"

extern char** environ;

namespace qm {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path kBuild = QM_BINARY_DIR;
const fs::path kQmeteo = kBuild / "app" / "qmeteo";
// The replay's pace: the decoder keeps up, so telemetry handed over is decoded within moments.
const char* const kReplaySpeed = "16";
// What the comparison allows: samples of at most this much flight time before the kill may be missing.
constexpr double kLossWindowSeconds = 4.0;
// How far apart the two flights' last samples may lie (s).
constexpr double kEndSlackSeconds = 10.0;

// Runs a program to its end with the given environment; its output goes to a file.
int RunToEnd(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& out) {
    std::vector<std::string> a = args, e = env;
    std::vector<char*> argv, envp;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : e) envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadText(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The sample values compared between runs: the sonde's own time, measurements and position.
struct RawSample {
    double temperature, humidity, x, y, z;
    bool operator==(const RawSample&) const = default;
};

std::map<double, RawSample> FiledSamples(const fs::path& qmdf) {
    TMeteoDataRecords mdr;
    mdr.Init();
    TMakeTelegrammParams params;
    const TQmdfImportResult r = QmdfImportFile(mdr, qmdf, params);
    EXPECT_TRUE(r.Ok) << r.Error;
    std::map<double, RawSample> out;
    for (const zpUniPacket& p : mdr.Data) {
        const double t = p.SRC.SpecTime;
        out[t] = RawSample{p.SRC.valTEMPgrad_src, p.SRC.valHUMpers_src, p.SRC.srcECEF_X_m, p.SRC.srcECEF_Y_m,
                           p.SRC.srcECEF_Z_m};
    }
    return out;
}

std::string WorkLogText(const fs::path& sysdata) {
    std::string all;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(sysdata / "WorkLogs", ec))
        if (e.path().filename().string().rfind("qm_work_", 0) == 0)
            all += Utf16LeBytesToUtf8(ReadFileBytes(e.path()));
    return all;
}

class RecoveryEndToEnd : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        shared_ = std::make_unique<test::TempDir>("qm_recovery_e2e");
        const fs::path log = shared_->path() / "prepare.txt";
        grid_ = shared_->path() / "egm2008wgs84.dat";
        recording_ = shared_->path() / "flight.qmsl";
        ASSERT_EQ(RunToEnd({(kBuild / "tools/geoidgrid/qmeteo-geoidgrid").string(),
                            "/usr/share/proj/egm96_15.gtx", grid_.string()},
                           {}, log),
                  0)
            << ReadText(log);
        ASSERT_EQ(RunToEnd({(kBuild / "tools/synth/qmeteo-synth").string(), "--type", "1", "--seed", "11",
                            "--packed", "--ground", "30", "--burst", "5000", "--after-burst", "240", "--qmsl",
                            recording_.string()},
                           {}, log),
                  0)
            << ReadText(log);
    }
    static void TearDownTestSuite() { shared_.reset(); }

    // A data root, home and runtime folder of the run's own, all inside the test's temporary folder.
    std::vector<std::string> Environment(const fs::path& dir) {
        fs::create_directories(dir / "root/qmetsysdata");
        fs::create_directories(dir / "home");
        fs::create_directories(dir / "run");
        fs::permissions(dir / "run", fs::perms::owner_all);
        fs::copy_file(grid_, dir / "root/qmetsysdata/egm2008wgs84.dat", fs::copy_options::overwrite_existing);
        std::vector<std::string> env = {
            "QMETEO_ROOT=" + (dir / "root").string(),    "HOME=" + (dir / "home").string(),
            "XDG_RUNTIME_DIR=" + (dir / "run").string(), "XDG_CONFIG_HOME=" + (dir / "config").string(),
            "XDG_DATA_HOME=" + (dir / "data").string(),  "QT_QPA_PLATFORM=offscreen"};
        for (const char* keep : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LANG", "TZ"})
            if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
        return env;
    }

    std::vector<std::string> Args() const {
        return {kQmeteo.string(), recording_.string(), "-decoderN1-Neo", "-demo",
                "-replayspeed",   kReplaySpeed,        "-nogui",         "-nosplash"};
    }

    static std::vector<std::string> Products(const std::string& out) {
        std::vector<std::string> files;
        const std::regex re("^qmeteo: product (.*\\.qmdf)$");
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            if (std::regex_match(line, m, re)) files.push_back(m[1]);
        }
        return files;
    }

    test::TempDir tmp_{"qm_recovery_e2e"};
    static inline std::unique_ptr<test::TempDir> shared_;
    static inline fs::path grid_, recording_;
};

// The comparison, up to the earlier of the two flights' last samples (which lie at most 10 s apart):
// every sample of the uninterrupted run is in the recovered flight with the same sonde time,
// temperature, humidity and position, except samples lying in one stretch of at most 4 s of flight
// time before the kill; the recovered flight has no sample the uninterrupted one lacks.
TEST_F(RecoveryEndToEnd, KilledWorkstationIsResumedAndCompletesTheSameFlight) {
    const fs::path plainDir = tmp_.path() / "plain";
    const fs::path plainOut = tmp_.path() / "plain.txt";
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(RunToEnd(Args(), Environment(plainDir), plainOut), 0) << ReadText(plainOut);
    const double plainSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const auto plainProducts = Products(ReadText(plainOut));
    ASSERT_EQ(plainProducts.size(), 1u) << ReadText(plainOut);
    const auto plain = FiledSamples(plainProducts[0]);
    ASSERT_GT(plain.size(), 100u);

    // The workstation is killed at a random moment of its run; the recovery instance is adopted by the
    // test (it is the companion's child) so its end can be awaited.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::mt19937 rng(std::random_device{}());
    const double killAfter = std::uniform_real_distribution<double>(0.25, 0.75)(rng) * plainSeconds;
    SCOPED_TRACE("killed after " + std::to_string(killAfter) + " s of a " + std::to_string(plainSeconds) +
                 " s run");
    const fs::path dir = tmp_.path() / "killed";
    const fs::path out = tmp_.path() / "killed.txt";
    const auto env = Environment(dir);
    std::vector<std::string> a = Args(), e = env;
    std::vector<char*> argv, envp;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : e) envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t host = -1;
    ASSERT_EQ(::posix_spawn(&host, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    std::this_thread::sleep_for(std::chrono::duration<double>(killAfter));
    ::kill(host, SIGKILL);
    ::waitpid(host, nullptr, 0);

    // Everything left running ends by itself: the recovery instance once it filed the flight, the
    // companions once their hosts are gone or have said goodbye.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(plainSeconds * 3 + 60);
    bool allEnded = false;
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t r = ::waitpid(-1, nullptr, WNOHANG);
        if (r < 0 && errno == ECHILD) {
            allEnded = true;
            break;
        }
        if (r == 0) std::this_thread::sleep_for(100ms);
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    const std::string text = ReadText(out);
    ASSERT_TRUE(allEnded) << text;
    const auto products = Products(text);
    ASSERT_EQ(products.size(), 1u) << text;
    // The flight was taken over from the companion, not read back from the files alone.
    EXPECT_NE(WorkLogText(dir / "root/qmetsysdata").find("taken over from watchdog companion"),
              std::string::npos);
    const auto recovered = FiledSamples(products[0]);

    // The scripted operator completes the flight at its next look after the fall (a wall-clock pace),
    // so where either flight ends may differ by a few samples; the rest must match.
    ASSERT_FALSE(recovered.empty());
    const double commonEnd = std::min(plain.rbegin()->first, recovered.rbegin()->first);
    EXPECT_LE(std::fabs(plain.rbegin()->first - recovered.rbegin()->first), kEndSlackSeconds);
    std::vector<double> missing;
    for (const auto& [t, s] : plain) {
        if (t > commonEnd) break;
        const auto it = recovered.find(t);
        if (it == recovered.end()) {
            missing.push_back(t);
            continue;
        }
        EXPECT_EQ(it->second, s) << "sample at " << t;
    }
    for (const auto& [t, s] : recovered) {
        if (t > commonEnd) break;
        EXPECT_TRUE(plain.count(t)) << "extra sample at " << t;
    }
    if (!missing.empty()) {
        EXPECT_LE(missing.back() - missing.front(), kLossWindowSeconds)
            << missing.size() << " samples missing from " << missing.front() << " to " << missing.back();
    }
    // The recovery files went with the normal end of the recovery instance.
    EXPECT_FALSE(fs::exists(RecoveryFilePath(dir / "root/qmetsysdata", 0)));
    EXPECT_FALSE(fs::exists(RecoveryFilePath(dir / "root/qmetsysdata", 1)));
    EXPECT_NE(text.find("qmeteo: completed"), std::string::npos) << text;
}

// A "-CHECKRECOVERY" start (the log-on entry): with an empty data root it ends at once; with a damaged
// newer file and a good older one it refuses the first with its reason, resumes the flight of the
// second and goes on until ended normally, which deletes the files.
TEST_F(RecoveryEndToEnd, CheckRecoveryStart) {
    const fs::path dir = tmp_.path() / "check";
    const auto env = Environment(dir);
    const fs::path sysdata = dir / "root/qmetsysdata";
    const fs::path out = tmp_.path() / "check.txt";
    EXPECT_EQ(RunToEnd({kQmeteo.string(), "-CHECKRECOVERY", "-nogui"}, env, out), 0) << ReadText(out);
    EXPECT_NE(WorkLogText(sysdata).find("Nothing to recover"), std::string::npos) << WorkLogText(sysdata);

    // Three samples in the older file; the newer one lost its end mark.
    std::vector<uint8_t> samples(3 * sizeof(zpUniPacket));
    for (int i = 0; i < 3; ++i) {
        zpUniPacket p{};
        p.SRC.SpecTime = 43200 + i;
        std::memcpy(samples.data() + i * sizeof(zpUniPacket), &p, sizeof(p));
    }
    WriteFileAtomic(RecoveryFilePath(sysdata, 0),
                    EncodeRecoveryFile({46000, {{"dc.datarecs", samples}}}, true));
    auto damaged = EncodeRecoveryFile({46001, {{"dc.datarecs", {}}}}, false);
    damaged[damaged.size() - 8] ^= 1;
    WriteFileAtomic(RecoveryFilePath(sysdata, 1), damaged);

    std::vector<std::string> a = {kQmeteo.string(), "-CHECKRECOVERY", "-nogui"}, e = env;
    std::vector<char*> argv, envp;
    for (auto& x : a) argv.push_back(x.data());
    argv.push_back(nullptr);
    for (auto& x : e) envp.push_back(x.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);
    bool up = false;
    for (int i = 0; i < 600 && !up; ++i) {
        std::this_thread::sleep_for(100ms);
        up = WorkLogText(sysdata).find("Forms creating...") != std::string::npos;
    }
    const std::string log = WorkLogText(sysdata);
    ::kill(pid, up ? SIGTERM : SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(up) << log;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(log.find("Recovery file recovery1.dat refused: recovery body: wrong first end mark word"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("the flight is restored from recovery0.dat"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(RecoveryFilePath(sysdata, 0)));
    EXPECT_FALSE(fs::exists(RecoveryFilePath(sysdata, 1)));
}

}  // namespace
}  // namespace qm
