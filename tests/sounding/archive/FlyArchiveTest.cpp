// The flight archive: folder names, filing a flight's products, the catalogue (depth, order, bad files,
// reloads, the thread) and the selection.
#include "meteocore/sounding/archive/FlyArchive.h"

#include <gtest/gtest.h>

#include "meteocore/base/AtomicFile.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "meteocore/base/DateTime.h"
#include "meteocore/base/Utf16.h"
#include "meteocore/config/NotifySink.h"
#include "meteocore/config/Options.h"
#include "meteocore/formats/FilesMasksController.h"
#include "meteocore/formats/FormatController.h"
#include "meteocore/formats/QmdfFormat.h"
#include "meteocore/runtime/Log.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestLogs.h"

namespace qm::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The notification strip: what was added, changed and closed, from any thread.
class RecordingSink final : public INotifySink {
  public:
    // texts keeps the full history of shown texts, starting with the first text. closeMs stays -1
    // until a close timeout is set.
    struct Note {
        std::string caption, text, icon;
        int32_t priority = 0;
        uint32_t flags = 0;
        std::vector<std::string> texts;  // every text it showed
        int64_t closeMs = -1;
    };
    // The returned UID is the note's 1-based position. The other methods subtract 1 from it, and
    // vector::at throws for an unknown UID.
    int32_t AddNotify(const std::string& Caption, const std::string& Text, const std::string& IconName,
                      int32_t priority, uint32_t flags) override {
        std::lock_guard lock(m_);
        notes_.push_back({Caption, Text, IconName, priority, flags, {Text}, -1});
        return static_cast<int32_t>(notes_.size());
    }
    void ModifyNotifyActions(int32_t, const TNotifySinkActions*) override {}
    void ModifyNotifyText(int32_t UID, const std::string& Text) override {
        std::lock_guard lock(m_);
        notes_.at(static_cast<size_t>(UID - 1)).text = Text;
        notes_.at(static_cast<size_t>(UID - 1)).texts.push_back(Text);
    }
    void SetCloseTimeout(int32_t UID, int64_t TimeoutMS, bool) override {
        std::lock_guard lock(m_);
        notes_.at(static_cast<size_t>(UID - 1)).closeMs = TimeoutMS;
    }
    // A close is recorded as a 1 ms close timeout.
    void DoClose(int32_t UID) override { SetCloseTimeout(UID, 1, false); }

    std::vector<Note> Notes() {
        std::lock_guard lock(m_);
        return notes_;
    }
    // Filters a copy of the notes. The tests tell warnings ("warning.png") from progress notes
    // ("info.png") by icon.
    std::vector<Note> WithIcon(std::string_view icon) {
        std::vector<Note> out;
        for (const Note& n : Notes())
            if (n.icon == icon) out.push_back(n);
        return out;
    }

  private:
    std::mutex m_;
    std::vector<Note> notes_;
};

// For example, At(2026, 3, 5, 10) is the date of 5 March 2026 plus 10/24 of a day.
TDateTime At(int year, int month, int day, int hour) {
    return EncodeDate(year, month, day) + EncodeTime(hour, 0, 0, 0);
}

// The constructor prepares logs, options, the QMDF format and file masks. No archive exists until
// Archive() is called, so each test chooses whether it gets a thread.
class FlyArchiveTest : public ::testing::Test {
  protected:
    FlyArchiveTest() {
        PointLogsInto(dir_.path(), "test_archive");
        options_ = std::make_unique<TOptions>("meteo", dir_.path(), nullptr);
        TFormatControllerEnv fenv;
        fenv.Options = options_.get();
        formats_ = std::make_unique<TFormatController>(fenv);
        RegisterQmdfFormat(formats_.get());
        masks_ = std::make_unique<TFilesMasksController>(
            TFilesMasksEnv{options_.get(), nullptr, [] { return 0; }});
    }
    // The archive is destroyed first, inside the destructor body, so any thread it runs ends
    // before the logs are reset.
    ~FlyArchiveTest() override {
        archive_.reset();
        ResetLogsForTest();
    }

    // Each call replaces the previous archive. Without a thread, tests call ReadCatalogue
    // themselves.
    TFlyArchiveClass& Archive(bool thread = false) {
        TFlyArchiveEnv env;
        env.Options = options_.get();
        env.Formats = formats_.get();
        env.Masks = masks_.get();
        env.Notify = &sink_;
        env.FlightRecords = &flight_;
        env.ProgramFolder = dir_.path();
        env.StartThread = thread;
        // Records each file list the archive reports as completed, together with its first-part
        // flag.
        env.OnCompleteTelegramms = [this](const std::string& files, bool firstPart) {
            completed_.emplace_back(files, firstPart);
        };
        archive_ = std::make_unique<TFlyArchiveClass>(std::move(env));
        return *archive_;
    }

    // A small flight started at `start` with a few samples and an attribute naming it.
    static void MakeFlight(TMeteoDataRecords& mdr, TDateTime start, std::string_view name, int samples = 5) {
        mdr.FCollectStartTime = start;
        mdr.FCollectStopTime = start + 1.0 / 24.0;
        for (int i = 0; i < samples; ++i) {
            zpUniPacket p{};
            p.SRC.SpecTime = i;
            mdr.AddElemData(p);
        }
        mdr.Att_Str_Set("flight:name", name);
    }

    // An archive file of such a flight.
    void WriteFlightFile(const fs::path& file, TDateTime start, std::string_view name) {
        TMeteoDataRecords mdr;
        mdr.Init();
        MakeFlight(mdr, start, name);
        fs::create_directories(file.parent_path());
        TMakeTelegrammParams params;
        ASSERT_TRUE(QmdfExportToFile(&mdr, file.string(), params, options_.get())) << file;
    }

    fs::path Root() const { return dir_.path(); }
    fs::path ArchiveRoot() const { return dir_.path() / "archivefly"; }

    // Names come from a snapshot of the selection, in the selection's order.
    std::vector<std::string> SelectedNames(TFlyArchiveClass& a) {
        std::vector<std::string> names;
        for (const TArchiveRefRecord& ref : a.SelectionSnapshot())
            names.push_back(ref.MDR->Att_Str_Get("flight:name"));
        return names;
    }

    // dir_ is declared first, so it exists before the members built on its path and is removed
    // after them.
    TempDir dir_{"qm_archive"};
    std::unique_ptr<TOptions> options_;
    std::unique_ptr<TFormatController> formats_;
    std::unique_ptr<TFilesMasksController> masks_;
    RecordingSink sink_;
    TMeteoDataRecords flight_;
    std::vector<std::pair<std::string, bool>> completed_;
    std::unique_ptr<TFlyArchiveClass> archive_;
};

// ---- folders ----

TEST(FlyArchiveNames, MonthFoldersAndSlashes) {
    // Month folders are named "yyyy.mm (month name)". The last two cases cover the year turning
    // over at December and January.
    const struct {
        TDateTime date;
        const char* folder;
    } months[] = {{At(2026, 3, 5, 10), "2026.03 (Март)"},
                  {At(2025, 12, 31, 23), "2025.12 (Декабрь)"},
                  {At(2027, 1, 1, 0), "2027.01 (Январь)"}};
    for (const auto& m : months) EXPECT_EQ(ArchiveMonthFolderName(m.date), m.folder);

    // An empty string stays empty. A "/" is added unless the string already ends in "/" or "\\".
    EXPECT_EQ(CheckSlash(""), "");
    EXPECT_EQ(CheckSlash("a"), "a/");
    EXPECT_EQ(CheckSlash("a/"), "a/");
    EXPECT_EQ(CheckSlash("a\\"), "a\\");
}

TEST_F(FlyArchiveTest, ArchiveFolderFollowsTheOption) {
    TFlyArchiveClass& a = Archive();
    const std::string root = CheckSlash(Root().string());
    EXPECT_EQ(a.GetArchiveDir(), root + "archivefly/");
    EXPECT_EQ(a.GetArchiveDirForDate(At(2026, 3, 5, 10)), root + "archivefly/2026.03 (Март)/");

    const struct {
        const char* stored;
        std::string expected;
    } cases[] = {
        {".\\other\\deep", root + "other/deep/"}, {"/srv/qmeteo/arch", "/srv/qmeteo/arch/"}, {"", root}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        options_->setstr(kOptArchiveRootDir, c.stored);
        EXPECT_EQ(a.GetArchiveDir(), c.expected);
    }
    // An empty TAE-3 path falls back to the archive folder.
    options_->setstr(kOptArchiveTae3Path, "");
    EXPECT_EQ(a.GetAutoExportTae3Path(), a.GetArchiveDir());
}

// SetArchiveDir creates the missing chain of folders, stores the path with a trailing slash, and
// asks for the catalogue to be read again.
TEST_F(FlyArchiveTest, SetArchiveDirCreatesStoresAndFallsBack) {
    TFlyArchiveClass& a = Archive();
    const fs::path wanted = Root() / "a" / "b" / "c";
    a.SetArchiveDir(wanted.string());
    EXPECT_TRUE(fs::is_directory(wanted));
    EXPECT_EQ(a.GetArchiveDir(), wanted.string() + "/");
    EXPECT_EQ(a.Loaded(), alsLoading);

    // A folder that cannot exist (below a plain file) gives the program folder's archive folder.
    WriteBytes(Root() / "plain", {1});
    a.SetArchiveDir((Root() / "plain" / "sub").string());
    EXPECT_EQ(a.GetArchiveDir(), CheckSlash(Root().string()) + "archivefly/");
    EXPECT_TRUE(fs::is_directory(ArchiveRoot()));
    EXPECT_FALSE(a.ValidateDir((Root() / "plain" / "sub/").string()));
}

// ---- filing a flight ----

TEST_F(FlyArchiveTest, CompletedFlightIsFiledSealedInItsMonthFolder) {
    TFlyArchiveClass& a = Archive();
    flight_.Init();
    MakeFlight(flight_, At(2026, 3, 5, 10), "five march");
    // With a start of 2026-03-05 10:00, this mask gives "2026-03-05_10.qmdf" in the folder
    // "2026.03 (Март)".
    options_->setstr("arfnmsk$qmdf", "%yyyy%-%mm%-%dd%_%hh%.qmdf");

    const std::vector<std::string> written = a.CompleteCollectorFlight(flight_);

    const fs::path expected = ArchiveRoot() / "2026.03 (Март)" / "2026-03-05_10.qmdf";
    ASSERT_EQ(written, std::vector<std::string>{expected.string()});
    ASSERT_TRUE(fs::is_regular_file(expected));
    // The file is sealed as archived; the flight in memory keeps its own mark.
    EXPECT_FALSE(flight_.ArchiveAttributGet());
    TMeteoDataRecords back;
    back.Init();
    TMakeTelegrammParams params;
    ASSERT_TRUE(QmdfImportFile(back, expected, params).Ok);
    EXPECT_TRUE(back.ArchiveAttributGet());
    EXPECT_EQ(back.Count(), 5);
    // The extension event hears of the file; the catalogue is to be read again.
    ASSERT_EQ(completed_.size(), 1u);
    EXPECT_EQ(completed_[0].first, expected.string());
    EXPECT_TRUE(completed_[0].second);
    // Filing resets the catalogue to the loading state so that it is read again.
    EXPECT_EQ(a.Loaded(), alsLoading);
    EXPECT_TRUE(sink_.WithIcon("warning.png").empty());
}

TEST_F(FlyArchiveTest, GivenFolderAndFormatFolders) {
    TFlyArchiveClass& a = Archive();
    flight_.Init();
    MakeFlight(flight_, At(2026, 3, 5, 10), "x");
    options_->setstr("arfnmsk$qmdf", "f.qmdf");

    const fs::path given = Root() / "chosen";
    fs::create_directories(given);
    TMakeTelegrammParams params;
    // A false ExpFlg_NeedSetArchiveAttribute marks a run that is not an archive run.
    params.ExpFlg_NeedSetArchiveAttribute = false;
    EXPECT_EQ(a.DoCompleteArchive(flight_, params, given.string()),
              std::vector<std::string>{(given / "f.qmdf").string()});

    // A folder that does not exist is not made: the month folder takes the files.
    EXPECT_EQ(a.DoCompleteArchive(flight_, params, (Root() / "missing").string()),
              std::vector<std::string>{(ArchiveRoot() / "2026.03 (Март)" / "f.qmdf").string()});
    EXPECT_FALSE(fs::exists(Root() / "missing"));

    // Each format in its own folder only for archive runs.
    options_->setBoolean("arch.ffmt_dirs", true);
    EXPECT_EQ(a.DoCompleteArchive(flight_, params, given.string()),
              std::vector<std::string>{(given / "f.qmdf").string()});
    params.ExpFlg_NeedSetArchiveAttribute = true;
    EXPECT_EQ(a.DoCompleteArchive(flight_, params, given.string()),
              std::vector<std::string>{(given / "Архивные файлы" / "f.qmdf").string()});
}

// A resumed flight the crashed instance had already filed goes beside the completed files, never over them.
TEST_F(FlyArchiveTest, ResumedFlightKeepsTheCompletedFiles) {
    // With keep-existing on, each new copy gets the next free number before the extension, and the
    // first file's bytes stay unchanged.
    TFlyArchiveClass& a = Archive();
    flight_.Init();
    MakeFlight(flight_, At(2026, 3, 5, 10), "x");
    options_->setstr("arfnmsk$qmdf", "f.qmdf");
    const fs::path given = Root() / "chosen";
    fs::create_directories(given);
    TMakeTelegrammParams params;
    params.ExpFlg_NeedSetArchiveAttribute = false;
    ASSERT_EQ(a.DoCompleteArchive(flight_, params, given.string()),
              std::vector<std::string>{(given / "f.qmdf").string()});
    const auto completed = ReadFileBytes(given / "f.qmdf");
    a.SetKeepExistingFiles(true);
    EXPECT_EQ(a.DoCompleteArchive(flight_, params, given.string()),
              std::vector<std::string>{(given / "f (2).qmdf").string()});
    EXPECT_EQ(a.DoCompleteArchive(flight_, params, given.string()),
              std::vector<std::string>{(given / "f (3).qmdf").string()});
    EXPECT_EQ(ReadFileBytes(given / "f.qmdf"), completed);
}

// Two fake archive formats: one whose export fails, and one whose mask points two folders above
// the month folder.
TEST_F(FlyArchiveTest, FailedProductsReachTheOperatorAndNothingLeavesTheFolder) {
    TFormatRegisterRecord failing;
    failing.FormatID = "failing";
    failing.ShortName = "Сбойный";
    failing.isPutToArchive = true;
    failing.ArchMaskOptionName = "failing";
    failing.Proc_ExportToFile = [](TMeteoDataRecords*, const std::string&, TMakeTelegrammParams&) {
        return false;
    };
    TFormatRegisterRecord escaping = failing;
    escaping.FormatID = "escaping";
    escaping.ShortName = "Беглый";
    escaping.ArchMaskOptionName = "escaping";
    escaping.Proc_ExportToFile = [](TMeteoDataRecords*, const std::string& file, TMakeTelegrammParams&) {
        WriteBytes(file, {1, 2, 3});
        return true;
    };
    formats_->RegisterFormat(failing);
    formats_->RegisterFormat(escaping);
    options_->setstr("arfnmsk$escaping", "../../escaped.txt");

    TFlyArchiveClass& a = Archive();
    flight_.Init();
    MakeFlight(flight_, At(2026, 3, 5, 10), "x");
    // The archive mark is saved so the test can check that failing products leave it untouched.
    const double mark = flight_.FArchiveAttD;
    const std::vector<std::string> written = a.CompleteCollectorFlight(flight_);

    // The flight keeps its own archive mark; the archive file itself is still written.
    EXPECT_EQ(flight_.FArchiveAttD, mark);
    // Only the QMDF file is reported as written; neither fake product is.
    ASSERT_EQ(written.size(), 1u);
    EXPECT_TRUE(written[0].ends_with(".qmdf"));
    const auto warnings = sink_.WithIcon("warning.png");
    // One warning names both faulty formats by short name and has bit 1 of its flags set.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].text.find("Сбойный"), std::string::npos);
    EXPECT_NE(warnings[0].text.find("Беглый"), std::string::npos);
    EXPECT_EQ(warnings[0].flags & 1u, 1u);
    // The file the escaping mask aimed at must not exist anywhere under the test folder, nor
    // beside it.
    for (const auto& e : fs::recursive_directory_iterator(Root()))
        EXPECT_NE(e.path().filename(), "escaped.txt") << e.path();
    EXPECT_FALSE(fs::exists(Root().parent_path() / "escaped.txt"));
}

// ---- catalogue ----

TEST_F(FlyArchiveTest, CatalogueReadsHeadersDownToThreeLevelsNewestFirst) {
    // Depth counts from the archive root. top is at depth 0, month at 1, UPPER at 2 and deep at 3
    // are read; deeper, at depth 4, is not. The upper-case extension is still matched. The ".~"
    // file and the .txt file are skipped.
    const fs::path r = ArchiveRoot();
    WriteFlightFile(r / "top.qmdf", At(2026, 1, 10, 12), "top");
    WriteFlightFile(r / "2026.03 (Март)" / "month.qmdf", At(2026, 3, 15, 12), "month");
    WriteFlightFile(r / "l1" / "l2" / "UPPER.QMDF", At(2025, 6, 15, 12), "upper");
    WriteFlightFile(r / "l1" / "l2" / "l3" / "deep.qmdf", At(2024, 6, 15, 12), "deep");
    WriteFlightFile(r / "l1" / "l2" / "l3" / "l4" / "deeper.qmdf", At(2023, 6, 15, 12), "too deep");
    WriteFlightFile(r / ".~123_0_unfinished.qmdf", At(2026, 5, 15, 12), "unfinished");
    WriteBytes(r / "notes.txt", {'x'});

    TFlyArchiveClass& a = Archive();
    ASSERT_TRUE(a.ReadCatalogue());
    EXPECT_EQ(a.Loaded(), alsLoaded);
    // Entries are ordered by start time, newest first: 2026-03, 2026-01, 2025-06, then 2024-06.
    EXPECT_EQ(SelectedNames(a), (std::vector<std::string>{"month", "top", "upper", "deep"}));
    // Headers and attributes only: no samples are loaded, the file name is kept.
    TMeteoDataRecords* first = a.GetPMDRSel(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Count(), 0);
    EXPECT_EQ(a.GetFileNameSel(0), (r / "2026.03 (Март)" / "month.qmdf").string());
    // An index out of range gives nullptr or an empty name rather than failing.
    EXPECT_EQ(a.GetPMDRSel(4), nullptr);
    EXPECT_EQ(a.GetFileNameSel(-1), "");
}

TEST_F(FlyArchiveTest, SelectionFilterByMonthAndYear) {
    const fs::path r = ArchiveRoot();
    WriteFlightFile(r / "a.qmdf", At(2026, 3, 5, 12), "march 5");
    WriteFlightFile(r / "b.qmdf", At(2026, 3, 20, 12), "march 20");
    WriteFlightFile(r / "c.qmdf", At(2026, 12, 10, 12), "december");
    WriteFlightFile(r / "d.qmdf", At(2025, 3, 10, 12), "march 2025");
    TFlyArchiveClass& a = Archive();
    ASSERT_TRUE(a.ReadCatalogue());

    // As the cases show, "$m|" selects a month and "$$y|" a year, and an empty filter selects
    // everything. "$3|$$2026|" combines the two, so March 2025 is left out.
    const struct {
        const char* filter;
        std::vector<std::string> names;
    } cases[] = {{"", {"december", "march 20", "march 5", "march 2025"}},
                 {"$3|$$2026|", {"march 20", "march 5"}},
                 {"$$2026|", {"december", "march 20", "march 5"}},
                 {"$12|", {"december"}},
                 {"$1|", {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        a.SetSelectionFilter(c.filter);
        EXPECT_EQ(SelectedNames(a), c.names);
    }
}

TEST_F(FlyArchiveTest, BadFileIsSkippedReportedOnceAndReadWhenRepaired) {
    const fs::path r = ArchiveRoot();
    WriteFlightFile(r / "a.qmdf", At(2026, 3, 5, 12), "a");
    // The file starts with the QMDF tag but is cut short, so reading its header fails.
    WriteBytes(r / "b.qmdf", {'Q', 'M', 'D', 'F', 0x11, 0, 0});
    WriteFlightFile(r / "c.qmdf", At(2026, 3, 7, 12), "c");
    TFlyArchiveClass& a = Archive();

    ASSERT_TRUE(a.ReadCatalogue());
    EXPECT_EQ(a.Loaded(), alsLoaded);
    EXPECT_EQ(SelectedNames(a), (std::vector<std::string>{"c", "a"}));
    const auto bad = a.BadFiles();
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_EQ(bad.begin()->first, (r / "b.qmdf").string());
    EXPECT_FALSE(bad.begin()->second.empty());
    // rfind with position 0 is a starts-with check on the error message.
    EXPECT_EQ(a.GetErrorMessage().rfind("Ошибка чтения файла: " + (r / "b.qmdf").string() + ": ", 0), 0u);
    ASSERT_EQ(sink_.WithIcon("warning.png").size(), 1u);
    EXPECT_NE(sink_.WithIcon("warning.png")[0].text.find("b.qmdf"), std::string::npos);

    // Read again: not reported a second time.
    ASSERT_TRUE(a.ReadCatalogue());
    EXPECT_EQ(sink_.WithIcon("warning.png").size(), 1u);

    // Repaired: catalogued with the others.
    WriteFlightFile(r / "b.qmdf", At(2026, 3, 6, 12), "b");
    ASSERT_TRUE(a.ReadCatalogue());
    EXPECT_EQ(SelectedNames(a), (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_TRUE(a.BadFiles().empty());
}

TEST_F(FlyArchiveTest, ReloadAddsOnlyNewFilesAndKeepsEntriesInPlace) {
    const fs::path r = ArchiveRoot();
    WriteFlightFile(r / "old.qmdf", At(2026, 3, 5, 12), "old");
    TFlyArchiveClass& a = Archive();
    ASSERT_TRUE(a.ReadCatalogue());
    // The pointer is kept so the test can check that a reload reuses the same entry object.
    TMeteoDataRecords* old = a.GetPMDRSel(0);

    // A catalogued file that changes on disk is not read again; a new file is.
    WriteFlightFile(r / "old.qmdf", At(2026, 3, 5, 12), "old rewritten");
    WriteFlightFile(r / "new.qmdf", At(2026, 4, 5, 12), "new");
    ASSERT_TRUE(a.ReadCatalogue());
    EXPECT_EQ(a.CatalogueCount(), 2);
    EXPECT_EQ(SelectedNames(a), (std::vector<std::string>{"new", "old"}));
    // The entry read first is the same object, though the sort moved its place in the list.
    EXPECT_EQ(a.GetPMDRSel(1), old);
}

TEST_F(FlyArchiveTest, LoadsTheWholeFlightOfASelectedEntry) {
    WriteFlightFile(ArchiveRoot() / "one.qmdf", At(2026, 3, 5, 12), "one");
    TFlyArchiveClass& a = Archive();
    flight_.Init();
    ASSERT_TRUE(a.ReadCatalogue());

    // Loads every sample into flight_, the records given as FlightRecords.
    ASSERT_TRUE(a.LoadActiveDataFromArchiveByIndexSel(0));
    EXPECT_EQ(flight_.Count(), 5);
    EXPECT_EQ(flight_.Att_Str_Get("flight:name"), "one");
    // The loaded flight's FileName is left empty.
    EXPECT_TRUE(flight_.FileName.empty());
    EXPECT_FALSE(a.LoadActiveDataFromArchiveByIndexSel(1));

    // Once the file is gone, loading fails and clears FileName, while the samples loaded earlier
    // stay in flight_.
    fs::remove(ArchiveRoot() / "one.qmdf");
    flight_.FileName = "kept?";
    EXPECT_FALSE(a.LoadActiveDataFromArchiveByIndexSel(0));
    EXPECT_TRUE(flight_.FileName.empty());
    EXPECT_EQ(flight_.Count(), 5);
}

// The thread reads the catalogue while the main thread walks the selection and files a new flight; the
// reload the filing asks for during the read is not lost.
TEST_F(FlyArchiveTest, ThreadReadsWhileTheSelectionIsWalked) {
    const fs::path r = ArchiveRoot();
    // Sixty files one hour apart make the read long enough to overlap with the main thread's work.
    for (int i = 0; i < 60; ++i)
        WriteFlightFile(r / "2026.02 (Февраль)" / ("f" + std::to_string(i) + ".qmdf"),
                        At(2026, 2, 1, 0) + i / 24.0, "f" + std::to_string(i));
    TFlyArchiveClass& a = Archive(true);
    flight_.Init();
    MakeFlight(flight_, At(2026, 3, 5, 10), "filed");
    a.ReloadArchive();

    bool filed = false;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        // Walks the selection while the thread fills it. Every visible entry must already have a
        // start time.
        for (int32_t i = 0; i < a.SelectionCount(); ++i)
            if (TMeteoDataRecords* m = a.GetPMDRSel(i)) {
                EXPECT_GT(m->FCollectStartTime, 0);
            }
        // Filing waits until more than five entries are catalogued, so the reload it requests
        // lands during the running read.
        if (!filed && a.CatalogueCount() > 5) {
            a.CompleteCollectorFlight(flight_);
            filed = true;
        }
        if (filed && a.Loaded() == alsLoaded) break;
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(a.WaitLoaded(30s));
    // The 60 generated files plus the one filed flight.
    EXPECT_EQ(a.CatalogueCount(), 61);
    // The filed flight starts in March, after every February file, so it sorts first.
    EXPECT_EQ(SelectedNames(a).front(), "filed");

    // The loading notification: its caption, progress texts, and a close after 300 ms.
    const auto notes = sink_.WithIcon("info.png");
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes[0].caption, "Чтение архива");
    EXPECT_EQ(notes[0].priority, 20);
    // The loading note closes after kArchiveNotifyCloseMs.
    EXPECT_EQ(notes[0].closeMs, kArchiveNotifyCloseMs);
    EXPECT_NE(std::find(notes[0].texts.begin(), notes[0].texts.end(), "Чтение списка файлов..."),
              notes[0].texts.end());
    EXPECT_NE(std::find(notes[0].texts.begin(), notes[0].texts.end(), "Чтение данных файлов (0%)..."),
              notes[0].texts.end());
}

TEST_F(FlyArchiveTest, Tae3CopyGoesToItsFolderAndItsFailureIsIgnored) {
    bool t3Works = false;
    TFormatRegisterRecord t3;
    t3.FormatID = "t3";
    t3.ShortName = "ТАЭ-3";
    // The export captures t3Works by reference, so one registered format can fail and later
    // succeed.
    t3.Proc_ExportToFile = [&t3Works](TMeteoDataRecords*, const std::string& file, TMakeTelegrammParams&) {
        if (t3Works) WriteBytes(file, {'t', '3'});
        return t3Works;
    };
    formats_->RegisterFormat(t3);
    TFlyArchiveClass& a = Archive();
    a.SetAutoExportTae3(true);
    a.SetAutoExportTae3Path((Root() / "tae3").string());
    EXPECT_TRUE(options_->getBoolean(kOptArchiveTae3));
    flight_.Init();
    MakeFlight(flight_, At(2026, 3, 5, 10), "x");
    // The copy's name comes from the start date and time, 05.03.2026 10:00.
    const fs::path copy = Root() / "tae3" / "05.03.2026-10.00.TAE03";

    // A failed TAE-3 export leaves no copy and raises no warning.
    a.CompleteCollectorFlight(flight_);
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_TRUE(sink_.WithIcon("warning.png").empty());

    t3Works = true;
    a.CompleteCollectorFlight(flight_);
    EXPECT_TRUE(fs::is_regular_file(copy));
}

// A folder that cannot be read is an error retried every 300 ms and reported once; once it can be read,
// the catalogue loads.
TEST_F(FlyArchiveTest, UnreadableFolderIsRetriedReportedOnceAndRecovers) {
    const fs::path place = Root() / "arch";
    // The root option names a plain file, so listing the archive folder fails.
    WriteBytes(place, {'x'});
    options_->setstr(kOptArchiveRootDir, place.string());
    TFlyArchiveClass& a = Archive(true);
    a.ReloadArchive();
    // Waits up to 500 × 10 ms = 5 s for the error state.
    for (int i = 0; i < 500 && a.Loaded() != alsError; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(a.Loaded(), alsError);
    EXPECT_EQ(a.GetErrorMessage().rfind("Ошибка чтения директории архива ", 0), 0u);
    // At 300 ms per retry, 1200 ms allows about four retries, all of which must stay unreported.
    std::this_thread::sleep_for(1200ms);  // several retries

    // The repaired folder appears whole: a retry landing between making the folder and writing its file
    // would rightly read an empty archive.
    const fs::path staged = Root() / "staged";
    WriteFlightFile(staged / "one.qmdf", At(2026, 3, 5, 12), "one");
    fs::remove(place);
    fs::rename(staged, place);
    ASSERT_TRUE(a.WaitLoaded(30s));
    EXPECT_EQ(a.CatalogueCount(), 1);
    const std::string log = Utf16LeBytesToUtf8(LoadWorkLog());
    size_t reports = 0;
    // Counts every occurrence of the error line in the work log; only one report is expected.
    for (size_t at = log.find("Archive read error (("); at != std::string::npos;
         at = log.find("Archive read error ((", at + 1))
        ++reports;
    EXPECT_EQ(reports, 1u) << log;
}

TEST_F(FlyArchiveTest, StoppingDuringAReadEndsTheThread) {
    for (int i = 0; i < 150; ++i)
        WriteFlightFile(ArchiveRoot() / ("f" + std::to_string(i) + ".qmdf"), At(2026, 2, 1, 0) + i / 24.0,
                        "f");
    TFlyArchiveClass& a = Archive(true);
    a.ReloadArchive();
    // Waits up to about 2 s for the first entry, so the stop lands during the read.
    for (int i = 0; i < 2000 && a.CatalogueCount() == 0; ++i) std::this_thread::sleep_for(1ms);
    a.StopThread();
    const int32_t count = a.CatalogueCount();
    // Without the thread a reload only changes the state.
    a.ReloadArchive();
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(a.Loaded(), alsLoading);
    EXPECT_EQ(a.CatalogueCount(), count);
}

// A flight filed while the thread reads the catalogue is in the catalogue once the thread is done: the
// reload the filing asked for is not swallowed by the read that was running.
TEST_F(FlyArchiveTest, ReloadAskedDuringAReadIsNotLost) {
    for (int i = 0; i < 3; ++i)
        WriteFlightFile(ArchiveRoot() / ("f" + std::to_string(i) + ".qmdf"), At(2026, 2, 1, 0) + i, "f");
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, released = false;
    TFormatControllerEnv fenv;
    fenv.Options = options_.get();
    TFormatController gated(fenv);
    // Wraps the real QMDF import so that its first call blocks until released. Later calls pass
    // straight through.
    TFormatRegisterRecord qmdf = QmdfFormatRecord(gated);
    const TProcImportFromFile real = qmdf.Proc_ImportFromFile;
    qmdf.Proc_ImportFromFile = [&, real](TMeteoDataRecords* mdr, const std::string& file,
                                         TMakeTelegrammParams& p) {
        std::unique_lock lock(m);
        if (!entered) {
            entered = true;
            cv.notify_all();
            cv.wait(lock, [&] { return released; });
        }
        // The lock is released before the real import, so m is held only around the gate.
        lock.unlock();
        return real(mdr, file, p);
    };
    gated.RegisterFormat(qmdf);

    TFlyArchiveEnv env;
    env.Options = options_.get();
    env.Formats = &gated;
    env.Masks = masks_.get();
    env.Notify = &sink_;
    env.ProgramFolder = Root();
    TFlyArchiveClass a(env);
    a.ReloadArchive();
    {
        std::unique_lock lock(m);
        // Waits until the reading thread is blocked inside the first import, so the filing below
        // happens mid-read.
        ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return entered; }));
    }
    flight_.Init();
    MakeFlight(flight_, At(2026, 3, 5, 10), "filed");
    // Filing asks for a reload while the read is still blocked.
    const size_t written = a.CompleteCollectorFlight(flight_).size();
    {
        std::lock_guard lock(m);
        released = true;
    }
    cv.notify_all();
    ASSERT_EQ(written, 1u);
    ASSERT_TRUE(a.WaitLoaded(30s));
    // Four entries, the three files plus the filed flight, show that the reload asked for mid-read
    // still ran.
    EXPECT_EQ(a.CatalogueCount(), 4);
    EXPECT_EQ(SelectedNames(a).front(), "filed");
}

}  // namespace
}  // namespace qm::test
