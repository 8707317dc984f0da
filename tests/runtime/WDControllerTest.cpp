// The watchdog: the recovery files it writes and reads, the receiver settings after a recovery, the
// companion that keeps whole snapshots and hands them over, and the lasting local connections.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "meteocore/base/AtomicFile.h"
#include "meteocore/runtime/LocalSocket.h"
#include "meteocore/runtime/RecoveryShortcut.h"
#include "meteocore/runtime/WDController.h"
#include "meteocore/runtime/WDProtocol.h"
#include "tests/runtime/RuntimeTestSupport.h"

namespace qm {
namespace {

using test::TempDir;
using test::WaitUntil;

// SnapshotIfChanged returns records only on the first call after each Change, and it counts every
// call. ApplyRecords keeps what it was given and returns a fixed panel name. ApplyReceiverSettings
// succeeds and counts only while connected.
class FakeSubject : public IRecoverySubject {
  public:
    std::optional<std::vector<TRecordData>> SnapshotIfChanged(std::string_view panel) override {
        ++snapshots;
        lastPanel = std::string(panel);
        if (!changed) return std::nullopt;
        changed = false;
        // The first record's data is the version byte, so a test can tell which pass produced a
        // file. For example, pass 8 gives {8}.
        return std::vector<TRecordData>{{"dc.datarecs", {static_cast<uint8_t>(version)}}, {"dc.mdrr", {7}}};
    }
    std::string ApplyRecords(const std::vector<TRecordData>& records) override {
        applied.push_back(records);
        return "Карта";
    }
    bool ApplyReceiverSettings() override {
        if (!connected) return false;
        ++tunerApplied;
        return true;
    }
    void Change(int v) {
        version = v;
        changed = true;
    }

    bool changed = false;
    int version = 0;
    int snapshots = 0;
    bool connected = false;
    int tunerApplied = 0;
    std::string lastPanel;
    std::vector<std::vector<TRecordData>> applied;
};

class FixedClock : public IClock {
  public:
    // Tests set now to choose the time stored in the next snapshot.
    TDateTime nowLocal() const override { return now; }
    TDateTime now = 45000;
};

class WDControllerTest : public ::testing::Test {
  protected:
    // Each test points XDG_RUNTIME_DIR at a fresh owner-only folder inside its own temp directory.
    void SetUp() override {
        test::LogSandbox::Restore();
        ::setenv("XDG_RUNTIME_DIR", (tmp_.path() / "run").c_str(), 1);
        std::filesystem::create_directories(tmp_.path() / "run");
        std::filesystem::permissions(tmp_.path() / "run", std::filesystem::perms::owner_all);
    }
    void TearDown() override { ::unsetenv("XDG_RUNTIME_DIR"); }

    // Without a thread or companion: the passes are driven by the test.
    TWDControllerEnv FilesOnly(int64_t interval = 4) {
        TWDControllerEnv env;
        env.Subject = &subject_;
        env.Folder = tmp_.path();
        // Interval and compression are read through lambdas on each use. Changing compress_
        // mid-test therefore affects the next file written, as the first test relies on.
        env.RecoveryInterval = [interval] { return interval; };
        env.Compress = [this] { return compress_; };
        env.Clock = &clock_;
        env.CommandLine = {"qmeteo", "-CHECKRECOVERY"};
        env.CheckRecoveryMode = true;
        env.StartCompanion = false;
        return env;
    }
    std::filesystem::path File(int n) const { return RecoveryFilePath(tmp_.path(), n); }

    TempDir tmp_{"qm_watchdog"};
    FakeSubject subject_;
    FixedClock clock_;
    bool compress_ = false;
};

// With interval 4, changed passes 1 to 3 write nothing, and the fourth writes file 0. Passes 5 to
// 8 then write file 1, whose time 45002 and data {8} make it the one loaded.
TEST_F(WDControllerTest, FilesAlternateEveryIntervalWhileTheFlightChanges) {
    TWDController wd(FilesOnly(4));
    EXPECT_FALSE(wd.ThreadStarted());  // -CHECKRECOVERY and nothing to recover
    for (int pass = 1; pass <= 3; ++pass) {
        subject_.Change(pass);
        wd.SnapshotPass();
    }
    EXPECT_FALSE(std::filesystem::exists(File(0)));
    subject_.Change(4);
    clock_.now = 45001;
    wd.SnapshotPass();
    ASSERT_TRUE(std::filesystem::exists(File(0)));
    EXPECT_FALSE(std::filesystem::exists(File(1)));
    for (int pass = 5; pass <= 8; ++pass) {
        subject_.Change(pass);
        clock_.now = 45002;
        compress_ = true;
        wd.SnapshotPass();
    }
    ASSERT_TRUE(std::filesystem::exists(File(1)));
    const TRecoveryLoad load = LoadRecoveryPair(tmp_.path());
    ASSERT_TRUE(load.Snapshot);
    EXPECT_EQ(load.FileIndex, 1);
    EXPECT_EQ(load.Snapshot->Time, 45002);
    EXPECT_EQ(load.Snapshot->Records[0].Data, std::vector<uint8_t>{8});
    EXPECT_EQ(ReadFileBytes(File(1))[0], 1);  // compressed as the option now says

    // An unchanged flight writes nothing more.
    std::filesystem::remove(File(0));
    std::filesystem::remove(File(1));
    // Without a Change, SnapshotIfChanged returns nothing, so eight passes must recreate neither
    // file.
    for (int pass = 0; pass < 8; ++pass) wd.SnapshotPass();
    EXPECT_FALSE(std::filesystem::exists(File(0)) || std::filesystem::exists(File(1)));
}

// Intervals 0, 1 and 2 all write file 0 on the second changed pass and not the first.
TEST_F(WDControllerTest, IntervalBelowTwoBehavesAsTwo) {
    for (const int64_t interval : {0, 1, 2}) {
        SCOPED_TRACE(interval);
        TWDController wd(FilesOnly(interval));
        subject_.Change(1);
        wd.SnapshotPass();
        EXPECT_FALSE(std::filesystem::exists(File(0)));
        subject_.Change(2);
        wd.SnapshotPass();
        EXPECT_TRUE(std::filesystem::exists(File(0)));
    }
}

// The newer snapshot, time 200, sits in file 0, so loading goes by stored time, not file index.
// The panel name is what ApplyRecords returned, and leaving the scope ends normally.
TEST_F(WDControllerTest, NewerFileIsAppliedAtStartAndDeletedAtNormalEnd) {
    TRecoverySnapshot older{100, {{"dc.datarecs", {1}}}};
    TRecoverySnapshot newer{200, {{"dc.datarecs", {2}}, {"empty", {}}}};
    WriteFileAtomic(File(0), EncodeRecoveryFile(newer, true));
    WriteFileAtomic(File(1), EncodeRecoveryFile(older, false));
    {
        TWDController wd(FilesOnly());
        EXPECT_TRUE(wd.isRecovered());
        EXPECT_TRUE(wd.ThreadStarted());  // -CHECKRECOVERY with something restored goes on
        ASSERT_EQ(subject_.applied.size(), 1u);
        // Records without data are not applied.
        ASSERT_EQ(subject_.applied[0].size(), 1u);
        EXPECT_EQ(subject_.applied[0][0].Data, std::vector<uint8_t>{2});
        EXPECT_EQ(wd.GetGUIPanel(), "Карта");
    }
    EXPECT_FALSE(std::filesystem::exists(File(0)) || std::filesystem::exists(File(1)));
}

// KeepForRecovery before destruction marks the end as abnormal, so the file stays.
TEST_F(WDControllerTest, AbnormalEndKeepsTheFiles) {
    WriteFileAtomic(File(0), EncodeRecoveryFile({100, {{"dc.datarecs", {1}}}}, false));
    {
        TWDController wd(FilesOnly());
        wd.KeepForRecovery();
    }
    EXPECT_TRUE(std::filesystem::exists(File(0)));
}

// File 0 has time 0, and file 1 is one byte short. Refused is indexed by file, and file 1's reason
// names the missing end mark.
TEST_F(WDControllerTest, ZeroTimeOrDamagedFilesRecoverNothing) {
    WriteFileAtomic(File(0), EncodeRecoveryFile({0, {{"dc.datarecs", {1}}}}, false));
    std::vector<uint8_t> bad = EncodeRecoveryFile({300, {}}, false);
    bad.pop_back();
    WriteFileAtomic(File(1), bad);
    TWDController wd(FilesOnly());
    EXPECT_FALSE(wd.isRecovered());
    EXPECT_FALSE(wd.ThreadStarted());
    EXPECT_TRUE(subject_.applied.empty());
    EXPECT_NE(wd.LoadResult().Refused[1].find("end mark"), std::string::npos);
}

// Five disconnected passes apply nothing. Ten connected passes apply the settings only six times,
// so the count stops at six rather than growing with each pass.
TEST_F(WDControllerTest, ReceiverSettingsAppliedSixTimesOnceConnected) {
    WriteFileAtomic(File(0), EncodeRecoveryFile({100, {{"dc.mdrr", {1}}}}, false));
    TWDControllerEnv env = FilesOnly();
    env.SnapshotPeriod = std::chrono::hours(1);  // the thread makes one pass; the test the rest
    TWDController wd(std::move(env));
    ASSERT_TRUE(wd.isRecovered());
    for (int i = 0; i < 5; ++i) wd.SnapshotPass();
    EXPECT_EQ(subject_.tunerApplied, 0);
    subject_.connected = true;
    for (int i = 0; i < 10; ++i) wd.SnapshotPass();
    EXPECT_EQ(subject_.tunerApplied, 6);
    EXPECT_EQ(wd.TunerRecoveryCount(), 6);
}

// PassedOnParameters drops the program name, -RECOVERY, and -WDID with its value.
// CompanionArguments puts the host id after -HostWnd and the remaining arguments after "--".
// SwitchAsId gives -1 for non-digits or an absent value.
TEST_F(WDControllerTest, CompanionAndRecoveryArguments) {
    EXPECT_EQ(PassedOnParameters({"qmeteo", "-RECOVERY", "-WDID", "77", "f.qmsl", "-nogui"}),
              (std::vector<std::string>{"f.qmsl", "-nogui"}));
    EXPECT_EQ(CompanionArguments(42, {"qmeteo", "f.qmsl", "-nogui"}),
              (std::vector<std::string>{"-$APP", "WD", "-HostWnd", "42", "--", "f.qmsl", "-nogui"}));
    EXPECT_EQ(SwitchAsId(std::string("123")), 123);
    EXPECT_EQ(SwitchAsId(std::string("12x")), -1);
    EXPECT_EQ(SwitchAsId(std::nullopt), -1);
}

TEST_F(WDControllerTest, LastingConnectionCarriesFramesAndSeesTheEnd) {
    LocalSocketListener listener("QMeteo test lasting");
    auto client = LocalSocketConnection::Connect("QMeteo test lasting", std::chrono::seconds(2));
    ASSERT_TRUE(client);
    auto server = listener.Accept(std::chrono::seconds(2));
    ASSERT_TRUE(server);
    // Both ends live in this process, so the peer pid is the test's own.
    EXPECT_EQ(server->Peer().pid, ::getpid());
    Frame big(3 << 20, 0x5A);
    // The 3 MiB frame is sent from another thread so sending and receiving overlap. The receive
    // limit of 4 MiB admits it.
    std::thread sender([&] { EXPECT_TRUE(client->Send(big, std::chrono::seconds(10))); });
    Frame got;
    EXPECT_EQ(server->Receive(got, std::chrono::seconds(10), 4 << 20),
              LocalSocketConnection::Result::Received);
    sender.join();
    EXPECT_EQ(got, big);
    EXPECT_EQ(server->Receive(got, std::chrono::milliseconds(20), 100),
              LocalSocketConnection::Result::Timeout);
    // A frame over the limit ends the connection rather than allocating.
    EXPECT_TRUE(client->Send(Frame(200, 1), std::chrono::seconds(1)));
    // The 200-byte frame exceeds the receive limit of 100, so Receive reports Closed.
    EXPECT_EQ(server->Receive(got, std::chrono::seconds(1), 100), LocalSocketConnection::Result::Closed);
    auto second = LocalSocketConnection::Connect("QMeteo test lasting", std::chrono::seconds(2));
    auto peer = listener.Accept(std::chrono::seconds(2));
    ASSERT_TRUE(second && peer);
    // Dropping the client end must show as Closed on the accepted side.
    second.reset();
    EXPECT_EQ(peer->Receive(got, std::chrono::seconds(2), 100), LocalSocketConnection::Result::Closed);
    EXPECT_FALSE(LocalSocketConnection::Connect("QMeteo nobody", std::chrono::milliseconds(100)));
}

// A host process that starts its companion as the workstation does (a child, given the host's pid),
// sends it snapshots and then ends as the case says; the "recovery instance" is a script noting its
// parameters. The test process adopts the orphaned companion so it can wait for it.
class CompanionTest : public WDControllerTest {
  protected:
    enum class HostEnd { Killed, Normal };

    // As child subreaper, this process adopts the companion when the host dies, which is what lets
    // waitpid reap it. The script writes its arguments to a .part file and renames it, so
    // started.txt only appears complete.
    void SetUp() override {
        WDControllerTest::SetUp();
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        started_ = tmp_.path() / "started.txt";
        script_ = tmp_.path() / "instance.sh";
        std::ofstream(script_) << "#!/bin/sh\necho \"$@\" > \"" << started_.string() << ".part\"\nmv \""
                               << started_.string() << ".part\" \"" << started_.string() << "\"\n";
        std::filesystem::permissions(script_, std::filesystem::perms::owner_all);
    }
    void TearDown() override {
        // kill with signal 0 tests whether a process still exists; any leftover host or companion
        // is then killed and reaped.
        for (int pid : {host_, companion_})
            if (pid > 0 && ::kill(pid, 0) == 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
        WDControllerTest::TearDown();
    }

    // Starts the host; returns once it has sent one whole snapshot and half of the next.
    void StartHost(HostEnd end) {
        // toTest carries the companion pid from host to test. The host blocks reading toHost until
        // the test closes its end or kills the host.
        int toTest[2], toHost[2];
        ASSERT_EQ(::pipe(toTest), 0);
        ASSERT_EQ(::pipe(toHost), 0);
        host_ = ::fork();
        if (host_ == 0) {
            ::close(toTest[0]);
            ::close(toHost[1]);
            const pid_t me = ::getpid();
            // The companion is the host's child and watches the host through the pid passed after
            // -HostWnd. It exits with RunWatchdogCompanion's return code.
            const pid_t companion = ::fork();
            if (companion == 0) {
                ::close(toTest[1]);
                ::close(toHost[0]);
                ::_exit(RunWatchdogCompanion(
                    {"qmeteo", "-$APP", "WD", "-HostWnd", std::to_string(me), "--", "f.qmsl", "-nogui"},
                    script_));
            }
            std::unique_ptr<LocalSocketConnection> c;
            // Up to 500 tries of 10 ms give the companion about five seconds to start listening.
            // Otherwise the host exits with code 3.
            for (int i = 0; i < 500 && !c; ++i)
                c = LocalSocketConnection::Connect(WatchdogSocketName(companion),
                                                   std::chrono::milliseconds(10));
            if (!c) ::_exit(3);
            // Announce, two kept records and the done mark form one whole snapshot; the following
            // record starts the next.
            c->Send(WdAnnounceFrame(static_cast<uint32_t>(me)), std::chrono::seconds(1));
            c->Send(WdRecordFrame(kWdKeepRecord, {"dc.datarecs", {1, 1}}), std::chrono::seconds(1));
            c->Send(WdRecordFrame(kWdKeepRecord, {"dc.mdrr", {1}}), std::chrono::seconds(1));
            c->Send(WdFrame(kWdSnapshotDone), std::chrono::seconds(1));
            // The next snapshot is cut off by the host's end: its piece must not be handed over.
            c->Send(WdRecordFrame(kWdKeepRecord, {"dc.datarecs", {2, 2}}), std::chrono::seconds(1));
            if (end == HostEnd::Normal) c->Send(WdFrame(kWdNormalExit), std::chrono::seconds(1));
            const int32_t pid = companion;
            if (::write(toTest[1], &pid, 4) != 4) ::_exit(4);
            char ch;
            while (::read(toHost[0], &ch, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(toTest[1]);
        ::close(toHost[0]);
        int32_t pid = 0;
        // The host writes the pid only after sending its frames, so StartHost returns after that
        // point.
        ASSERT_EQ(::read(toTest[0], &pid, 4), 4);
        ::close(toTest[0]);
        companion_ = pid;
        hostRelease_ = toHost[1];
    }

    // WaitUntil polls waitpid with WNOHANG. This reaps the companion only because the subreaper
    // setting made it the test's child.
    bool CompanionEnded(std::chrono::milliseconds limit) {
        return WaitUntil([&] { return ::waitpid(companion_, nullptr, WNOHANG) == companion_; }, limit);
    }

    std::filesystem::path script_, started_;
    int host_ = -1, companion_ = -1, hostRelease_ = -1;
};

// The host id "x" is not a number, so the companion returns 0 without running the recovery script.
TEST_F(CompanionTest, ReturnsWhenTheHostIsNotRunning) {
    const int rc = RunWatchdogCompanion({"qmeteo", "-$APP", "WD", "-HostWnd", "x"}, script_);
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(std::filesystem::exists(started_));
}

TEST_F(CompanionTest, KilledHostIsResumedWithTheLastWholeSnapshot) {
    StartHost(HostEnd::Killed);
    const auto killedAt = std::chrono::steady_clock::now();
    ::kill(host_, SIGKILL);
    ::waitpid(host_, nullptr, 0);
    host_ = -1;
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(started_); }, std::chrono::seconds(10)));
    // The end is seen at once, not after seconds of polling.
    EXPECT_LT(std::chrono::steady_clock::now() - killedAt, std::chrono::seconds(2));
    std::string line;
    std::getline(std::ifstream(started_), line);
    // The recovery instance gets -RECOVERY, -WDID with the companion's pid, then the arguments
    // given after "--".
    EXPECT_EQ(line, "-RECOVERY -WDID " + std::to_string(companion_) + " f.qmsl -nogui");

    // The test takes the recovery instance's part.
    auto c = LocalSocketConnection::Connect(WatchdogSocketName(companion_), std::chrono::seconds(2));
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->Send(WdAnnounceFrame(static_cast<uint32_t>(::getpid())), std::chrono::seconds(1)));
    ASSERT_TRUE(c->Send(WdFrame(kWdSendAll), std::chrono::seconds(1)));
    std::vector<TRecordData> got;
    bool allSent = false;
    Frame f;
    // The loop stops at kWdAllSent, or at any Receive that times out or sees the connection close.
    while (!allSent &&
           c->Receive(f, std::chrono::seconds(5), kWdMaxFrame) == LocalSocketConnection::Result::Received) {
        const TWdMessage m = ParseWdFrame(f);
        if (m.Id == kWdKeptRecord) got.push_back(ParseWdRecord(m.Payload));
        allSent = m.Id == kWdAllSent;
    }
    EXPECT_TRUE(allSent);
    // Only the last whole snapshot comes back; the cut-off record dc.datarecs {2, 2} is not among
    // them.
    EXPECT_EQ(got, (std::vector<TRecordData>{{"dc.datarecs", {1, 1}}, {"dc.mdrr", {1}}}));
    EXPECT_TRUE(CompanionEnded(std::chrono::seconds(5)));
}

// Closing hostRelease_ lets the host exit after its normal-exit frame. The companion must then end
// without starting the recovery script.
TEST_F(CompanionTest, HostEndingNormallyEndsTheCompanionToo) {
    StartHost(HostEnd::Normal);
    ::close(hostRelease_);
    ::waitpid(host_, nullptr, 0);
    host_ = -1;
    EXPECT_TRUE(CompanionEnded(std::chrono::seconds(5)));
    EXPECT_FALSE(std::filesystem::exists(started_));
}

TEST_F(WDControllerTest, AutostartEntry) {
    const auto folder = tmp_.path() / "config" / "autostart";
    EXPECT_FALSE(HasStartupShortcut(folder));
    ASSERT_TRUE(CreateRecoveryShortcut(folder, "/opt/q meteo/qmeteo"));
    EXPECT_TRUE(HasStartupShortcut(folder));
    // A second create is refused because the entry already exists.
    EXPECT_FALSE(CreateRecoveryShortcut(folder, "/opt/q meteo/qmeteo"));  // never over an existing one
    std::ifstream in(folder / kRecoveryShortcutFile);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Exec quotes the path because it contains a space, while Path gives the folder unquoted.
    EXPECT_NE(text.find("Exec=\"/opt/q meteo/qmeteo\" -CHECKRECOVERY\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Path=/opt/q meteo\n"), std::string::npos);
    EXPECT_NE(text.find("Comment=Quorvan meteo recovery startup\n"), std::string::npos);
    ::setenv("XDG_CONFIG_HOME", (tmp_.path() / "config").c_str(), 1);
    // AutostartFolder follows XDG_CONFIG_HOME with autostart appended.
    EXPECT_EQ(AutostartFolder(), folder);
    ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace qm
