// The one-shot jobs, the instance lock and the version texts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "app/InstanceLock.h"
#include "app/OneShotJobs.h"
#include "app/VersionInfo.h"
#include "meteocore/base/AtomicFile.h"
#include "tests/support/TempDir.h"

namespace qm {
namespace {

// A clock fixed at one moment, so the date that RunSysTimeSet keeps is known in advance.
class FixedClock final : public IClock {
  public:
    explicit FixedClock(TDateTime t) : t_(t) {}
    TDateTime nowLocal() const override { return t_; }

  private:
    TDateTime t_;
};

// Counts the calls, keeps the last time it was asked to set, and refuses with an error text when
// allow is false.
class RecordingClockSetter final : public ISystemClockSetter {
  public:
    bool setLocalTime(TDateTime t, std::string& error) override {
        ++calls;
        last = t;
        if (!allow) error = "operation not permitted";
        return allow;
    }
    int calls = 0;
    TDateTime last = 0;
    bool allow = true;
};

using test::ReadText;
using test::TempDir;

TEST(SysTimeSet, SetsTodayAtTheGivenTimeOrExitsAsSpecified) {
    // A value is set by keeping this date and replacing only the time of day.
    const TDateTime afternoon = EncodeDate(2026, 12, 14) + EncodeTime(15, 20, 0, 0);
    const FixedClock clock(afternoon);
    struct Case {
        const char* value;
        int exitCode;
        bool sets;
        int h, n, s;
    };
    // Each case gives the value, the exit code, whether the clock is set, and the expected hour,
    // minute and second. For example, " 6, 5, 0" has blanks, still sets 06:05:00 and exits 777,
    // while "12,30" has two items and exits 0.
    for (const Case c : {Case{"06,30,15", 777, true, 6, 30, 15}, Case{" 6, 5, 0", 777, true, 6, 5, 0},
                         Case{"23,59,59", 777, true, 23, 59, 59},
                         Case{"1234", 777, false, 0, 0, 0},  // four characters or fewer: nothing
                         Case{"", 777, false, 0, 0, 0}, Case{"12,30", 0, false, 0, 0, 0},  // two items
                         Case{"1,2,3,4", 0, false, 0, 0, 0},                               // four items
                         Case{"24,00,00", 777, false, 0, 0, 0},  // out of range: swallowed
                         Case{"12,60,00", 777, false, 0, 0, 0}, Case{"-1,10,10", 777, false, 0, 0, 0},
                         Case{"ab,cd,ef", 777, false, 0, 0, 0}}) {
        SCOPED_TRACE(c.value);
        RecordingClockSetter setter;
        EXPECT_EQ(RunSysTimeSet(c.value, clock, setter), c.exitCode);
        // A valid value sets the clock exactly once; no other value sets it at all.
        EXPECT_EQ(setter.calls, c.sets ? 1 : 0);
        if (c.sets) {
            const DateParts p = DecodeDateTime(setter.last);
            EXPECT_EQ(p.year, 2026);
            EXPECT_EQ(p.month, 12);
            EXPECT_EQ(p.day, 14);
            EXPECT_EQ(p.hour, c.h);
            EXPECT_EQ(p.minute, c.n);
            EXPECT_EQ(p.second, c.s);
        }
    }
    RecordingClockSetter refusing;
    refusing.allow = false;
    // A refused setting does not change the exit code, which stays 777.
    EXPECT_EQ(RunSysTimeSet("10,00,00", clock, refusing), 777);
}

// 777 is 3*256+9, so a parent that sees only the low eight bits gets 9, and that counts as a
// one-shot exit; 0 does not.
TEST(OneShotExit, ParentSeesTheLowEightBits) {
    EXPECT_TRUE(IsOneShotExitStatus(777));
    EXPECT_TRUE(IsOneShotExitStatus(9));
    EXPECT_FALSE(IsOneShotExitStatus(0));
}

TEST(RegisterFileTypes, WritesMimeAndDesktopEntriesOnceAndQuotesTheCommand) {
    const TempDir tmp("qm_app");
    const auto& home = tmp.path();
    const std::filesystem::path exe = "/opt/q meteo/bin/qmeteo$1";
    ASSERT_TRUE(RegisterFileTypes(home, exe));

    const auto mime = home / "mime/packages/QMeteo_qmdf_file.xml";
    const auto desktop = home / "applications/QMeteo_qmsl_file.desktop";
    const std::string mimeText = ReadText(mime);
    EXPECT_NE(mimeText.find("type=\"application/x-qmeteo-qmdf\""), std::string::npos);
    EXPECT_NE(mimeText.find("<comment>Файл телеметрии QuorvanMeteo</comment>"), std::string::npos);
    EXPECT_NE(mimeText.find("<glob pattern=\"*.qmdf\"/>"), std::string::npos);
    const std::string desktopText = ReadText(desktop);
    EXPECT_NE(desktopText.find("Exec=\"/opt/q meteo/bin/qmeteo\\$1\" %f\n"), std::string::npos);
    EXPECT_NE(desktopText.find("MimeType=application/x-qmeteo-qmsl;"), std::string::npos);
    // The icon the package installs into the hicolor theme.
    EXPECT_NE(desktopText.find("\nIcon=qmeteo\n"), std::string::npos);
    EXPECT_NE(desktopText.find("Comment=Файл протокола QuorvanMeteo"), std::string::npos);

    // Registered already: nothing is written again, even without force.
    const auto before = std::filesystem::last_write_time(mime);
    // Moves the file's time back one hour, so any rewrite would show as a changed time.
    std::filesystem::last_write_time(mime, before - std::chrono::hours(1));
    EXPECT_TRUE(RegisterFileType(home, exe, "qmdf", "Файл телеметрии QuorvanMeteo", 1, false));
    EXPECT_EQ(std::filesystem::last_write_time(mime), before - std::chrono::hours(1));

    // Another executable: without force the registration reports failure, with force it moves.
    EXPECT_FALSE(RegisterFileType(home, "/usr/bin/other", "qmdf", "Файл телеметрии QuorvanMeteo", 1, false));
    // With force the entry is rewritten, and its Exec line now points at the other executable.
    EXPECT_TRUE(RegisterFileType(home, "/usr/bin/other", "qmdf", "Файл телеметрии QuorvanMeteo", 1, true));
    EXPECT_NE(ReadText(home / "applications/QMeteo_qmdf_file.desktop").find("Exec=\"/usr/bin/other\" %f"),
              std::string::npos);
}

TEST(RegisterFileTypes, FailureIsReportedAndTheJobStillExitsWith777) {
    const TempDir tmp("qm_app");
    const auto& home = tmp.path();
    // A regular file where the folder must go makes every attempt fail, even for root.
    std::ofstream(home / "applications") << "in the way";
    // A plain file named applications blocks the desktop entries, so the registration fails.
    EXPECT_FALSE(RegisterFileTypes(home, "/usr/bin/qmeteo"));
    // The failure is not passed on through the job's exit code.
    EXPECT_EQ(RunRegisterFileTypes(home, "/usr/bin/qmeteo"), 777);
}

TEST(InstanceLock, SecondHolderIsRefusedUntilTheFirstIsGone) {
    const TempDir tmp("qm_app");
    const auto& dir = tmp.path();
    const auto file = dir / "qmetsysdata" / "LockFile.zlf";
    {
        InstanceLock first;
        // The test never creates qmetsysdata, so this first Acquire succeeds with the folder
        // missing.
        ASSERT_TRUE(first.Acquire(file));
        InstanceLock second;
        const auto start = std::chrono::steady_clock::now();
        // Three attempts with 20 ms pauses between them take at least 40 ms before the attempt is
        // refused.
        EXPECT_FALSE(second.Acquire(file, 3, std::chrono::milliseconds(20)));
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
    }
    // The first lock ended with the block above, so one attempt is enough here, and the lock file
    // stays on disk after release.
    InstanceLock third;
    EXPECT_TRUE(third.Acquire(file, 1));
    EXPECT_TRUE(std::filesystem::exists(file));
}

TEST(VersionText, LastComponentBecomesTheBuildNumber) {
    // The last of four components becomes the build number; a single component is returned
    // unchanged.
    EXPECT_EQ(VersionTextFrom("1.2.3.4567"), "1.2.3, сборка 4567");
    EXPECT_EQ(VersionTextFrom("7"), "7");
    const std::string file = FileVersionText();
    // The file version always has four components, and VersionText is VersionTextFrom applied to
    // it.
    EXPECT_EQ(std::count(file.begin(), file.end(), '.'), 3) << file;
    EXPECT_EQ(VersionText(), VersionTextFrom(file));
}

}  // namespace
}  // namespace qm
