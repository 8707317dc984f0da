// Tests of the wind limit table text files: the bytes written, loading with either separator and
// encoding, refused files, the page buttons, and loading while the collector reads.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "WindLayersTestSupport.h"
#include "meteocore/config/DynOptionRecord.h"
#include "meteocore/config/OptionDescriptorList.h"
#include "meteocore/sounding/windtables/WindLayerPerformer.h"
#include "meteocore/sounding/windtables/WindTableText.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::Fixture;
using test::ReadFileText;

// Every option key of the performer's tables starts with this prefix, as in P +
// ".WindLimitH.index3.lim5" for row 3, sector 5 of the speed table.
const std::string P = "TWindLayerPerformer";

// The values of the fixture files (see make_fixtures.py): row j, column k from 0.
double SpeedFixture(int j, int k) {
    // Row j, sector k of the speed fixture: row 3, sector 5 gives 10 + 3 + 2.5 = 15.5, so every
    // odd sector needs a decimal separator when written.
    return 10 + j + k / 2.0;
}
double GradFixture(int j, int k) {
    // Row j, step k of the gradient fixture: row 20, step 2 gives 5 + 2.0 + 2 = 9, and row 1, step
    // 0 gives 5.1.
    return 5 + j / 10.0 + k;
}

// Each test stores limits in the option store, builds the performer with make() so it reads them,
// and checks the performer's tables under the lock its readers take.
class WindTableFiles : public test::WindLayersTest {
  protected:
    // Stores f(j, k) as every limit of the default tables (before make()).
    void storeSpeed(const std::function<double(int, int)>& f) {
        // 21 rows of 8 sectors is the size of the default speed table, so these keys fill every
        // cell make() reads.
        for (int j = 0; j < 21; ++j)
            for (int k = 0; k < 8; ++k)
                opt().setflo(P + ".WindLimitH.index" + std::to_string(j) + ".lim" + std::to_string(k),
                             f(j, k));
    }
    // 51 rows of 4 height steps, the size of the default gradient table.
    void storeGrad(const std::function<double(int, int)>& f) {
        for (int j = 0; j < 51; ++j)
            for (int k = 0; k < 4; ++k)
                opt().setflo(P + ".GradLimitH.index" + std::to_string(j) + ".lim" + std::to_string(k),
                             f(j, k));
    }
    static void expectSpeed(TWindLayerPerformer& w, const std::function<double(int, int)>& f) {
        // Records is read only while Limits.cs is held, so a concurrent load cannot change the
        // rows during the comparison.
        TrackedLock lock(w.Limits.cs, kLockWindLimits);
        // ASSERT in this void helper returns only from the helper, so a wrong count stops the
        // comparison before Records is indexed past its end.
        ASSERT_EQ(w.Limits.Count(), 21);
        for (size_t j = 0; j < 21; ++j)
            for (size_t k = 0; k < 8; ++k)
                ASSERT_EQ(w.Limits.Records[j].Limits[k], f(static_cast<int>(j), static_cast<int>(k)))
                    << "row " << j << " sector " << k;
    }
    static void expectGrad(TWindLayerPerformer& w, const std::function<double(int, int)>& f) {
        TrackedLock lock(w.MaxGrad.cs, kLockWindGradLimits);
        ASSERT_EQ(w.MaxGrad.Count(), 51);
        for (size_t j = 0; j < 51; ++j)
            for (size_t k = 0; k < 4; ++k)
                ASSERT_EQ(w.MaxGrad.Records[j].Limits[k], f(static_cast<int>(j), static_cast<int>(k)))
                    << "row " << j << " step " << k;
    }
    // Binary mode writes the bytes as given, so "\r\n" and bare "\n" in a test string reach the
    // loader unchanged.
    void writeText(const fs::path& file, const std::string& bytes) {
        std::ofstream(file, std::ios::binary) << bytes;
    }
    // Returns the first button on the page whose caption starts with the prefix; the tests use
    // "4|" to save and "5|" to load, and a missing button throws so the test fails.
    TDynOptionRecord& button(const std::string& page, const std::string& captionStart) {
        TDorListLock lock(opt());
        for (int32_t i = 0; i < opt().DorCount(); ++i) {
            TDynOptionRecord* d = opt().DorGet(i);
            if (d->PositionKey == page && d->ValueType == dotButton && d->caption.starts_with(captionStart))
                return *d;
        }
        throw std::runtime_error("no button " + captionStart + " on " + page);
    }
    // Every file a test writes or looks for lies in the fixture's own folder dir_.
    fs::path out(const std::string& name) const { return dir_.path() / name; }
};

TEST_F(WindTableFiles, SavesTheBytesTheWorkstationWrites) {
    storeSpeed(SpeedFixture);
    storeGrad(GradFixture);
    TWindLayerPerformer& w = make();
    // Saved under a name without an extension, so the file written is speed.txt, which the next
    // line reads.
    ASSERT_TRUE(w.SaveLimitsToFile(out("speed")));
    ASSERT_TRUE(w.SaveGLimitsToFile(out("grad.txt")));
    // Windows-1251, tab-separated, CR LF after every row, ',' as the separator: as the fixtures were made.
    EXPECT_EQ(ReadFileText(out("speed.txt")), ReadFileText(Fixture("speed_cp1251_comma.txt")));
    EXPECT_EQ(ReadFileText(out("grad.txt")), ReadFileText(Fixture("grad_cp1251_comma.txt")));
}

TEST_F(WindTableFiles, AppendsTxtUnlessTheNameEndsSo) {
    TWindLayerPerformer& w = make();
    struct Case {
        const char* given;
        const char* written;
    };
    // The ".txt" check ignores case ("a.TXT", "b.tXt" are kept) and looks only at the last
    // extension, so "e.txt.bak" still gains ".txt".
    for (const Case c : {Case{"a.TXT", "a.TXT"},
                         {"b.tXt", "b.tXt"},
                         {"c.csv", "c.csv.txt"},
                         {"d", "d.txt"},
                         {"e.txt.bak", "e.txt.bak.txt"}}) {
        SCOPED_TRACE(c.given);
        ASSERT_TRUE(w.SaveLimitsToFile(out(c.given)));
        EXPECT_TRUE(fs::exists(out(c.written)));
        // When ".txt" was appended, nothing may have been written under the bare name as well.
        if (std::string(c.given) != c.written) {
            EXPECT_FALSE(fs::exists(out(c.given)));
        }
    }
    EXPECT_FALSE(w.SaveLimitsToFile(out("no/such/folder/x"))) << "a save that fails reports it";
}

TEST_F(WindTableFiles, LoadsEitherSeparatorAndEncoding) {
    struct Case {
        const char* file;
        char separator;
    };
    // Each fixture is loaded under each decimal separator, so files using ',' or '.' and encoded
    // in Windows-1251 or UTF-8 all read the same numbers.
    for (const Case c : {Case{"speed_cp1251_comma.txt", ','},
                         {"speed_cp1251_comma.txt", '.'},
                         {"speed_utf8_point.txt", ','},
                         {"speed_utf8_point.txt", '.'}}) {
        SCOPED_TRACE(std::string(c.file) + " under '" + c.separator + "'");
        openStore();
        SetDecimalSeparator(c.separator);
        // The counters are cleared each round, so the single recalculation and single post checked
        // below belong to this load alone.
        recalcs_ = 0;
        posts_.clear();
        TWindLayerPerformer& w = make();
        ASSERT_TRUE(w.LoadLimitsFromFile(Fixture(c.file)));
        expectSpeed(w, SpeedFixture);
        EXPECT_TRUE(prompt_.messages.empty());
        EXPECT_EQ(recalcs_, 1);
        ASSERT_EQ(posts_.size(), 1u);
        // A successful load posts exactly this message once, with these two arguments.
        EXPECT_EQ(posts_[0], std::make_tuple(uint32_t{1046}, int64_t{1}, int64_t{0}));
        // Written back to the store at once.
        EXPECT_EQ(opt().getflo(P + ".WindLimitH.index20.lim7"), SpeedFixture(20, 7));
    }
    // The gradient file is loaded once, under the separator the last round set, '.'.
    TWindLayerPerformer& w = make();
    ASSERT_TRUE(w.LoadGLimitsFromFile(Fixture("grad_cp1251_comma.txt")));
    expectGrad(w, GradFixture);
    EXPECT_EQ(opt().getflo(P + ".GradLimitH.index50.lim3"), GradFixture(50, 3));
}

TEST_F(WindTableFiles, SaveAndLoadRoundTripUnderBothSeparators) {
    // Sector 3 adds 1e-7 and row 2 subtracts 1e20 (row 0, sector 3 gives 0.3000001), so the text
    // must keep both tiny fractions and huge magnitudes, since expectSpeed compares with exact
    // equality.
    const auto awkward = [](int j, int k) {
        return (j * 8 + k) * 0.1 + (k == 3 ? 1e-7 : 0) - (j == 2 ? 1e20 : 0);
    };
    for (const char separator : {',', '.'}) {
        SCOPED_TRACE(std::string("separator ") + separator);
        SetDecimalSeparator(separator);
        openStore();
        storeSpeed(awkward);
        storeGrad(awkward);
        const fs::path speed = out(std::string("speed") + separator + ".txt");
        const fs::path grad = out(std::string("grad") + separator + ".txt");
        ASSERT_TRUE(make().SaveLimitsToFile(speed));
        // performer_ is the performer make() returned on the line above.
        ASSERT_TRUE(performer_->SaveGLimitsToFile(grad));
        // The store is opened again before loading, so the values checked next can only have come
        // from the saved files.
        openStore();
        TWindLayerPerformer& w = make();
        ASSERT_TRUE(w.LoadLimitsFromFile(speed));
        ASSERT_TRUE(w.LoadGLimitsFromFile(grad));
        expectSpeed(w, awkward);
        expectGrad(w, awkward);
    }
}

TEST_F(WindTableFiles, RefusedFilesChangeNothing) {
    // Every cell gets its own value (row 2, sector 3 is 123), so a single overwritten cell is
    // caught.
    const auto before = [](int j, int k) { return 100.0 + j * 10 + k; };
    storeSpeed(before);
    TWindLayerPerformer& w = make();
    struct Case {
        const char* file;
        std::string message;
    };
    for (const Case& c :
         {Case{"speed_bad_header.txt", "Отличие в ключевой ячейке: \r\n'45±22,5°'!='45±20,0°'"},
          Case{"speed_too_wide.txt", "Слишком много данных в документе"}}) {
        SCOPED_TRACE(c.file);
        prompt_.messages.clear();
        // A refused file leaves the table, the stored keys, the recalculation count and the posts
        // as they were.
        EXPECT_FALSE(w.LoadLimitsFromFile(Fixture(c.file)));
        EXPECT_EQ(prompt_.messages, std::vector<std::string>{c.message});
        expectSpeed(w, before);
        EXPECT_EQ(opt().getflo(P + ".WindLimitH.index0.lim0"), before(0, 0));
        EXPECT_EQ(recalcs_, 0);
        EXPECT_TRUE(posts_.empty());
    }

    // A file that is missing or too big is refused with a message too.
    prompt_.messages.clear();
    EXPECT_FALSE(w.LoadLimitsFromFile(out("missing.txt")));
    EXPECT_EQ(prompt_.messages.size(), 1u);
    // One byte over kMaxWindTableFileBytes is enough to refuse the file.
    writeText(out("big.txt"), std::string(kMaxWindTableFileBytes + 1, '1'));
    EXPECT_FALSE(w.LoadLimitsFromFile(out("big.txt")));
    EXPECT_EQ(prompt_.messages.size(), 2u);

    // A differing row height stops the load after a value was already read: that value is dropped too.
    prompt_.messages.clear();
    // Row 0 (height 0) reads 1 into sector 0; the next row must lie at 1000 m, and 999 stops the
    // load with the expected height first in the message.
    writeText(out("rows.txt"), "Высота\\напр-ие\t0±22,5°\r\n0\t1\r\n999\t5\r\n");
    EXPECT_FALSE(w.LoadLimitsFromFile(out("rows.txt")));
    EXPECT_EQ(prompt_.messages, std::vector<std::string>{"Отличие в ключевой ячейке: \r\n'1000'!='999'"});
    expectSpeed(w, before);
    EXPECT_EQ(recalcs_, 0);
}

TEST_F(WindTableFiles, APartialFileSetsOnlyItsNumbers) {
    const auto before = [](int j, int k) { return 100.0 + j * 10 + k; };
    storeSpeed(before);
    TWindLayerPerformer& w = make();
    // Row 1: sector 0 gets 7.5, sector 1 holds text (keeps its value), sector 2 gets 8; rows 2.. absent.
    // Row 2 is an empty line. Header fields may be padded with blanks.
    writeText(out("part.txt"), "Высота\\напр-ие\t 0±22.5° \r\n0\t7.5\tabc\t8\n\n2000\t\t\t-1,25\n");
    ASSERT_TRUE(w.LoadLimitsFromFile(out("part.txt")));
    EXPECT_TRUE(prompt_.messages.empty());
    expectSpeed(w, [&](int j, int k) {
        if (j == 0 && k == 0) return 7.5;
        if (j == 0 && k == 2) return 8.0;
        if (j == 2 && k == 0) return -1.25;
        return before(j, k);
    });
}

TEST_F(WindTableFiles, PageButtonsAskTheMainWindowForTheFile) {
    storeSpeed(SpeedFixture);
    TWindLayerPerformer& w = make();
    const std::string speedPage = "Оператор/Графики ограничения/Лимит скорости";
    const std::string gradPage = "Оператор/Графики ограничения/Лимит градиента";

    // Every .txt file under the fixture folder, so a cancelled dialog can be shown to leave the
    // folder unchanged.
    const auto files = [&] {
        std::set<fs::path> all;
        for (const auto& e : fs::recursive_directory_iterator(dir_.path()))
            if (e.path().extension() == ".txt") all.insert(e.path());
        return all;
    };
    const std::set<fs::path> before = files();
    // An empty answer stands for a cancelled save dialog.
    saveAnswer_.reset();
    button(speedPage, "4|").Changed();
    EXPECT_EQ(files(), before) << "a cancelled dialog writes nothing";

    // The dialog's answer has no extension; the save appends ".txt" as SaveLimitsToFile does.
    saveAnswer_ = out("speed");
    button(speedPage, "4|").Changed();
    EXPECT_EQ(ReadFileText(out("speed.txt")), ReadFileText(Fixture("speed_cp1251_comma.txt")));

    // A save into a folder that does not exist reports through the prompt, with the message
    // starting as checked below.
    saveAnswer_ = out("no/such/folder/x");
    button(gradPage, "4|").Changed();
    ASSERT_EQ(prompt_.messages.size(), 1u);
    EXPECT_TRUE(prompt_.messages[0].starts_with("Error while saving file: ")) << prompt_.messages[0];

    // The load button reads the chosen file into the gradient table and posts once, as a direct
    // load does.
    openAnswer_ = Fixture("grad_cp1251_comma.txt");
    button(gradPage, "5|").Changed();
    expectGrad(w, GradFixture);
    EXPECT_EQ(posts_.size(), 1u);

    // A cancelled open dialog must leave the post count at the one from the gradient load.
    openAnswer_.reset();
    button(speedPage, "5|").Changed();
    EXPECT_EQ(posts_.size(), 1u) << "a cancelled dialog loads nothing";
}

// The collector reads limits for every sample while the operator loads a file: it must see the old
// table or the new one, never a mixture (which would interpolate between the two files' values).
TEST_F(WindTableFiles, ReadersSeeEitherTheOldOrTheNewTable) {
    // Every cell is 10 in one file and 30 in the other, so any lookup on a whole table gives
    // exactly 10 or 30, while a table mixing the two would give a value between them.
    storeSpeed([](int, int) { return 10.0; });
    ASSERT_TRUE(make().SaveLimitsToFile(out("ten.txt")));
    openStore();
    storeSpeed([](int, int) { return 30.0; });
    TWindLayerPerformer& w = make();
    ASSERT_TRUE(w.SaveLimitsToFile(out("thirty.txt")));

    std::atomic<bool> stop{false};
    std::set<double> seen;
    // seen is used only by this thread until join() below, so the main thread reads it afterwards
    // without a lock.
    std::thread reader([&] {
        while (!stop.load()) {
            // 10500 m lies between two rows, so the lookup interpolates and would mix rows from
            // both files if a load were half done.
            seen.insert(w.GetWindLimitByAngle(10500, test::Rad(200)));
        }
    });
    // Twenty loads alternate the two files while the reader runs.
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(w.LoadLimitsFromFile(out(i % 2 == 0 ? "ten.txt" : "thirty.txt")));
    }
    stop = true;
    reader.join();
    for (const double v : seen) EXPECT_TRUE(v == 10.0 || v == 30.0) << v;
}

}  // namespace
}  // namespace qm
