// Tests of the work text log, the error log and the assertion handler.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <regex>
#include <thread>

#include "RuntimeTestSupport.h"
#include "meteocore/runtime/Log.h"

namespace qm::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Matches one stamped line: HH:MM:SS.mmm, then "0x" and exactly eight uppercase hex digits of the
// thread id, then " >> " and the text. Group 5 is the id and group 6 the text.
const std::regex kStampedLine(R"(^(\d\d):(\d\d):(\d\d)\.(\d{3}) 0x([0-9A-F]{8}) >> (.*)$)");

struct Stamped {
    // The first 12 characters, HH:MM:SS.mmm. Because the width is fixed, comparing these strings
    // orders times within one day.
    std::string time;
    uint32_t tid;
    std::string text;
};

// Lines that do not match, such as the ">>>" header, are skipped, so the result holds only stamped
// lines.
std::vector<Stamped> StampedLines(const std::vector<std::string>& lines) {
    std::vector<Stamped> out;
    for (const auto& l : lines) {
        std::smatch m;
        if (std::regex_match(l, m, kStampedLine))
            out.push_back(
                {l.substr(0, 12), static_cast<uint32_t>(std::stoul(m[5].str(), nullptr, 16)), m[6].str()});
    }
    return out;
}

using LogTest = RuntimeTest;

TEST_F(LogTest, WritesStartLinesThenEachCallAsItsOwnStampedLineInOrder) {
    WorkLog("first");
    WorkLog("second");

    const auto file = WorkLogFileName();
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file.parent_path(), logDir_);
    // The start time, then this process's id.
    std::smatch name;
    const std::string fileName = file.filename().string();
    // The name is qm_work_ followed by the start time as YYYY.MM.DD - HH.MM.SS, an underscore and
    // the process id; group 1 must equal getpid().
    ASSERT_TRUE(std::regex_match(fileName, name,
                                 std::regex(R"(qm_work_\d{4}\.\d\d\.\d\d - \d\d\.\d\d\.\d\d_(\d+)\.log)")))
        << file;
    EXPECT_EQ(name[1].str(), std::to_string(::getpid()));

    const auto bytes = ReadBytes(file);
    ASSERT_GE(bytes.size(), 4u);
    // No byte-order mark: the file starts with ">" as a little-endian code unit.
    EXPECT_EQ(bytes[0], '>');
    EXPECT_EQ(bytes[1], 0);
    const std::string text = DecodeUtf16Le(bytes);
    ASSERT_TRUE(text.ends_with("\r\n"));
    const auto lines = SplitCrLf(text);
    // Five lines: the ">>>" header, the two start lines written when the log opens, and the two
    // calls above.
    ASSERT_EQ(lines.size(), 5u) << text;
    EXPECT_EQ(lines[0], ">>>");
    const auto stamped = StampedLines({lines.begin() + 1, lines.end()});
    ASSERT_EQ(stamped.size(), 4u) << text;
    EXPECT_EQ(stamped[0].text, "QMeteo starting...");
    EXPECT_EQ(stamped[1].text, "QMeteo command line: qmeteo -nosplash");
    EXPECT_EQ(stamped[2].text, "first");
    EXPECT_EQ(stamped[3].text, "second");
    for (size_t i = 0; i < stamped.size(); ++i) {
        SCOPED_TRACE(i);
        // Every line carries the kernel id of the thread that wrote it, and no line is stamped
        // earlier than the one before it.
        EXPECT_EQ(stamped[i].tid, KernelThreadId());
        if (i > 0) {
            EXPECT_LE(stamped[i - 1].time, stamped[i].time);
        }
    }
}

// Regression: runs started in the same second named the same file and wrote into one another's log.
TEST_F(LogTest, RunsStartedInTheSameSecondNeverShareAFile) {
    // timeOf extracts the start-time part of a name. If a name does not match, it returns the
    // whole name, so two names that fail to match compare as different.
    const std::regex startTime(R"(qm_work_(\d{4}\.\d\d\.\d\d - \d\d\.\d\d\.\d\d)_.*\.log)");
    const auto timeOf = [&](const std::filesystem::path& file) {
        std::smatch m;
        const std::string name = file.filename().string();
        return std::regex_match(name, m, startTime) ? m[1].str() : name;
    };
    // A second boundary may fall between two runs: then they are tried again in a fresh folder.
    bool sameSecond = false;
    // Up to five tries. A pair of runs split by a second boundary proves nothing and is retried in
    // a fresh folder.
    for (int attempt = 0; attempt < 5 && !sameSecond; ++attempt) {
        const auto dir = tmp_.path() / ("Same" + std::to_string(attempt));
        std::vector<std::filesystem::path> files;
        for (const char* run : {"first run", "second run"}) {
            // Each reset-and-init acts as a new run. Both runs have the same process id and, when
            // sameSecond holds, the same start time, yet they must still get different files.
            ResetLogsForTest();
            InitLogs({dir, "qmeteo", false});
            WorkLog(run);
            // The flush makes sure the file exists and holds the line before its name is taken.
            FlushWorkLog();
            files.push_back(WorkLogFileName());
        }
        sameSecond = timeOf(files[0]) == timeOf(files[1]);
        if (!sameSecond) continue;
        EXPECT_NE(files[0], files[1]);
        for (size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(files[i]);
            const std::string text = ReadUtf16File(files[i]);
            size_t starts = 0;
            for (size_t at = text.find("QMeteo starting..."); at != std::string::npos;
                 at = text.find("QMeteo starting...", at + 1))
                ++starts;
            // Exactly one start line per file means neither run appended into the other's file.
            EXPECT_EQ(starts, 1u) << text;
            EXPECT_NE(text.find(i == 0 ? "first run" : "second run"), std::string::npos) << text;
            EXPECT_EQ(text.find(i == 0 ? "second run" : "first run"), std::string::npos) << text;
        }
    }
    EXPECT_TRUE(sameSecond) << "no two runs fell into the same second";
}

TEST_F(LogTest, FlagsZeroStoresTheTextAsItIs) {
    WorkLog("raw", 0);
    WorkLog("<<<\r\n", 0);
    // Flags 0 write the text with no stamp and no line ending, so the two calls join as
    // "raw<<<\r\n".
    EXPECT_TRUE(WorkLogText().ends_with("raw<<<\r\n"));
}

TEST_F(LogTest, FileDecodesAsUtf16LeWithCyrillicAndSurrogatePairs) {
    // Cyrillic letters lie inside the basic plane and the emoji lies outside it, so the line
    // exercises both one-unit and surrogate-pair UTF-16 encoding. The byte count must therefore be
    // even.
    const std::string text = "Самодиагностика: ёЁ 😀 end";
    WorkLog(text);
    const auto bytes = LoadWorkLog();
    EXPECT_EQ(bytes.size() % 2, 0u);
    const auto stamped = StampedLines(SplitCrLf(DecodeUtf16Le(bytes)));
    ASSERT_FALSE(stamped.empty());
    EXPECT_EQ(stamped.back().text, text);
}

TEST_F(LogTest, LinesOfManyThreadsArriveWholeWithTheirOwnThreadIdAndOrder) {
    // Four threads write 150 lines each. Lines from different threads may interleave, but each
    // must arrive whole, in its own thread's order and with that thread's id.
    constexpr int kThreads = 4, kLines = 150;
    std::vector<uint32_t> tids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &tids] {
            tids[static_cast<size_t>(t)] = KernelThreadId();
            for (int i = 0; i < kLines; ++i) WorkLog(fmt::format("worker {} line {}", t, i));
        });
    }
    for (auto& th : threads) th.join();

    // next[t] is the line index expected next from thread t, so a line that arrives out of order
    // or is missing shows up as a mismatch.
    std::vector<int> next(kThreads, 0);
    int seen = 0;
    for (const auto& s : StampedLines(SplitCrLf(WorkLogText()))) {
        int t = -1, i = -1;
        // Lines that are not worker lines, such as the start lines, are skipped.
        if (std::sscanf(s.text.c_str(), "worker %d line %d", &t, &i) != 2) continue;
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(i, next[static_cast<size_t>(t)]) << "thread " << t << " out of order";
        EXPECT_EQ(s.tid, tids[static_cast<size_t>(t)]);
        next[static_cast<size_t>(t)] = i + 1;
        ++seen;
    }
    EXPECT_EQ(seen, kThreads * kLines);
}

TEST_F(LogTest, UnopenableFileKeepsDataStagedAndOneFlushMovesAtMostTheLimit) {
    // A folder below a regular file can never be created, so the work log cannot be opened.
    const auto blocker = tmp_.path() / "blocker";
    // A regular file named blocker means blocker/WorkLogs can never be created as a folder, so the
    // log cannot open and lines stay staged in memory.
    std::ofstream(blocker) << "x";
    ResetLogsForTest();
    InitLogs({blocker / "WorkLogs", "qmeteo", false});

    const std::string payload(500, 'q');
    for (int i = 0; i < 400; ++i) WorkLog(payload);
    const size_t staged = StagedWorkLogBytes();
    // 400 lines of 500 characters are more than 400 000 bytes in UTF-16, which must exceed twice
    // the flush limit so that one flush cannot drain everything.
    ASSERT_GT(staged, 2 * kWorkLogFlushLimit);
    EXPECT_FALSE(std::filesystem::exists(blocker / "WorkLogs"));

    // A fresh folder: the fixture's own start already wrote a file of the same second into logDir_.
    InitLogs({tmp_.path() / "Later", "qmeteo", false});
    FlushWorkLog();
    // One flush into the writable folder moves exactly kWorkLogFlushLimit bytes, and the rest
    // stays staged.
    EXPECT_EQ(std::filesystem::file_size(WorkLogFileName()), kWorkLogFlushLimit);
    EXPECT_EQ(StagedWorkLogBytes(), staged - kWorkLogFlushLimit);

    // Loading flushes the rest, so the loaded file holds every staged line.
    const auto all = LoadWorkLog();
    // Loading flushes what is left, so the file ends up holding exactly the bytes that had been
    // staged, header included.
    EXPECT_EQ(all.size(), staged);
    EXPECT_EQ(StagedWorkLogBytes(), 0u);
    const auto stamped = StampedLines(SplitCrLf(DecodeUtf16Le(all)));
    EXPECT_EQ(
        std::count_if(stamped.begin(), stamped.end(), [&](const Stamped& s) { return s.text == payload; }),
        400);
}

TEST_F(LogTest, StagingBufferThatIsFullDropsWholeLinesOnly) {
    const auto blocker = tmp_.path() / "blocker";
    std::ofstream(blocker) << "x";
    ResetLogsForTest();
    InitLogs({blocker / "WorkLogs", "qmeteo", false});
    const std::string payload(1000, 'z');
    // Each 1000-character line takes at least 2000 bytes, so 1200 of them overflow the staging
    // buffer and some lines must be dropped.
    for (int i = 0; i < 1200; ++i) WorkLog(payload);  // ~2.4 MB of UTF-16: more than the buffer holds
    EXPECT_LE(StagedWorkLogBytes(), kWorkLogStagingBytes);

    InitLogs({tmp_.path() / "Later", "qmeteo", false});
    const auto lines = SplitCrLf(DecodeUtf16Le(LoadWorkLog()));
    const auto stamped = StampedLines(lines);
    ASSERT_GT(stamped.size(), 1000u);
    // Starting at 1 skips the ">>>" header. Every other line must still be a complete stamped
    // line, which shows that drops remove whole lines and never leave fragments.
    for (size_t i = 1; i < lines.size(); ++i) ASSERT_TRUE(std::regex_match(lines[i], kStampedLine)) << i;
}

TEST_F(LogTest, CompanionModeNeverWritesTheWorkLog) {
    const auto dir = tmp_.path() / "Companion";
    ResetLogsForTest();
    // Companion mode: nothing is written, not even by an assertion report, and calling InitLogs
    // again with the flag off does not turn the log back on.
    InitLogs({dir, "qmeteo -$APP WD", true});
    WorkLog("must not appear");
    FlushWorkLog();
    ReportAssertion("Work::routine", "a.cpp", 1);
    // Turning the companion flag off later does not bring the log back.
    InitLogs({dir, "qmeteo", false});
    WorkLog("still not");

    EXPECT_FALSE(WorkLogEnabled());
    EXPECT_TRUE(LoadWorkLog().empty());
    EXPECT_TRUE(WorkLogFileName().empty());
    // The folder may never have been created; if it was, it must hold no work-log file.
    if (std::filesystem::exists(dir)) {
        for (const auto& e : std::filesystem::directory_iterator(dir))
            EXPECT_THAT(e.path().filename().string(), Not(HasSubstr("qm_work_")));
    }
}

TEST_F(LogTest, AssertionReportIsFormattedAndRoutedByWorkMarker) {
    SetVersionText("1.2.3, сборка 4567");
    struct Case {
        const char* message;
        const char* file;
        int line;
        uintptr_t address;
        const char* expected;
        bool toErrorLog;
    };
    // The file is cut to its base name for both '/' and '\' separators. The address is printed
    // with at least eight hex digits, so 0x1234 becomes 0x00001234 and 0x7ffd12345678 keeps its
    // twelve digits.
    const Case cases[] = {
        {"Disk full", "/src/meteocore/runtime/Unit.cpp", 42, 0x1234,
         "[QMet 1.2.3, сборка 4567, RELEASE] Error \"Disk full\" at address 0x00001234 in file Unit.cpp, "
         "line 42.",
         true},
        {"Ошибка", "C:\\qm\\Decoder.pas", 7, 0x7ffd12345678,
         "[QMet 1.2.3, сборка 4567, RELEASE] Error \"Ошибка\" at address 0x7ffd12345678 in file Decoder.pas, "
         "line 7.",
         true},
        {"Work::Extension register error: qmdf", "Main.cpp", 9, 0,
         "[QMet 1.2.3, сборка 4567, RELEASE] Error \"Work::Extension register error: qmdf\" at address "
         "0x00000000 in "
         "file Main.cpp, line 9.",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The error-log text is captured before each report, so only what that report added is
        // checked.
        const std::string errorBefore = ErrorLogText();
        ReportAssertion(c.message, c.file, c.line, reinterpret_cast<const void*>(c.address));

        const auto stamped = StampedLines(SplitCrLf(WorkLogText()));
        ASSERT_GE(stamped.size(), 2u);
        const std::string errorAfter = ErrorLogText();
        const std::string added = errorAfter.substr(errorBefore.size());
        if (c.toErrorLog) {
            // An ordinary report becomes the work-log line "Assertion: ..." plus exactly one
            // error-log line. That line is stamped with a DD.MM.YYYY date and ends with CRLF.
            EXPECT_EQ(stamped.back().text, std::string("Assertion: ") + c.expected);
            const auto lines = SplitCrLf(added);
            ASSERT_EQ(lines.size(), 1u) << added;
            EXPECT_TRUE(added.ends_with("\r\n"));
            std::smatch m;
            ASSERT_TRUE(std::regex_match(lines[0], m,
                                         std::regex(R"(^\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\.\d{3} >> (.*)$)")))
                << lines[0];
            EXPECT_EQ(m[1].str(), c.expected);
        } else {
            // A message starting with "Work::" leaves the error log untouched and adds two
            // work-log lines: the formatted assertion, then the bare message.
            EXPECT_EQ(stamped[stamped.size() - 2].text, std::string("Assertion: ") + c.expected);
            EXPECT_EQ(stamped.back().text, c.message);
            EXPECT_EQ(added, "");
            EXPECT_THAT(errorAfter, Not(HasSubstr("Work::")));
        }
    }
}

TEST_F(LogTest, ErrorBoxShowsTheLineWhenErrorLogCannotBeOpened) {
    const auto blocker = tmp_.path() / "blocker";
    std::ofstream(blocker) << "x";
    ResetLogsForTest();
    InitLogs({blocker / "WorkLogs", "qmeteo", false});
    std::vector<std::pair<std::string, std::string>> shown;
    SetErrorBoxHandler(
        [&](const std::string& caption, const std::string& text) { shown.emplace_back(caption, text); });

    ReportAssertion("Cannot save", "/x/Unit.cpp", 3, nullptr);
    ReportAssertion("Work::quiet", "/x/Unit.cpp", 4, nullptr);

    // When the error log cannot be opened, the box gets the line that log would have received. The
    // "Work::" report shows no box.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, "Error");
    EXPECT_TRUE(std::regex_match(
        shown[0].second,
        std::regex(
            R"(^\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\.\d{3} >> \[QMet , RELEASE\] Error "Cannot save" at address 0x00000000 in file Unit\.cpp, line 3\.$)")))
        << shown[0].second;
}

// Regression: an unwritable log folder raised one message box per report, burying the operator in them.
TEST_F(LogTest, ErrorBoxShowsAtMostOnceAMinute) {
    const auto blocker = tmp_.path() / "blocker";
    std::ofstream(blocker) << "x";
    ResetLogsForTest();
    InitLogs({blocker / "WorkLogs", "qmeteo", false});
    std::vector<std::string> shown;
    SetErrorBoxHandler([&](const std::string&, const std::string& text) { shown.push_back(text); });
    using namespace std::chrono_literals;
    // An injected clock, set 1000 hours past its epoch, lets the test step time in exact seconds
    // instead of waiting.
    auto now = std::chrono::steady_clock::time_point{} + 1000h;
    SetErrorBoxClock([&] { return now; });

    struct Step {
        std::chrono::seconds advance;
        const char* message;
        size_t boxesAfter;
    };
    // The steps reach times 0, 0, 59, 60, 90, 3690 and 3690 s. Boxes appear at 0, at 60 (exactly a
    // minute after the first box, which is enough) and at 3690; the "Work::" report never raises
    // one.
    const Step steps[] = {
        {0s, "first", 1},       // the first failure is shown at once
        {0s, "second", 1},      // the same moment: only logged
        {59s, "third", 1},      // still within the minute
        {1s, "fourth", 2},      // a minute after the box: shown again
        {30s, "fifth", 2},      //
        {3600s, "sixth", 3},    // long after
        {0s, "Work::quiet", 3}  // never a box
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.message);
        now += s.advance;
        ReportAssertion(s.message, "/x/Unit.cpp", 1, nullptr);
        ASSERT_EQ(shown.size(), s.boxesAfter);
    }
    EXPECT_NE(shown[0].find("\"first\""), std::string::npos) << shown[0];
    EXPECT_NE(shown[1].find("\"fourth\""), std::string::npos) << shown[1];
    EXPECT_NE(shown[2].find("\"sixth\""), std::string::npos) << shown[2];
    // Every report still reached the work log, boxed or not (staged until a writable folder is given).
    InitLogs({tmp_.path() / "Later", "qmeteo", false});
    const std::string log = DecodeUtf16Le(LoadWorkLog());
    for (const char* m : {"\"second\"", "\"third\"", "\"fifth\""})
        EXPECT_NE(log.find(m), std::string::npos) << m;
}

}  // namespace
}  // namespace qm::test
