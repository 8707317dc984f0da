// The automatic export: product types, its settings, file names, the schedule on a fake clock, the thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <stdexcept>
#include <thread>

#include "RegistryTestSupport.h"
#include "meteocore/base/Utf16.h"
#include "meteocore/options/OptionsRecords.h"
#include "meteocore/runtime/Log.h"
#include "tests/support/ProcessScopes.h"

namespace qm::test {
namespace {

namespace fs = std::filesystem;

TEST(TelegrammTypes, NamesExtensionsAndFormats) {
    struct Row {
        TTelegrammType tt;
        const char* ext;
        const char* name;
        const char* format;
    };
    // Each product type is listed with its default extension, display name and format id, and each
    // format id must have a record in the format table.
    const Row rows[] = {
        {tlgTAE03, "TAE03", "ТАЭ-3", "t3"},         {tlgTAE16, "TAE16", "ТАЭ-16", "t16"},
        {tlgKN04, "KN-04", "КН-04", "kn04"},        {tlgGROUND, "GROUND", "Приземный слой", "lay"},
        {tlgLAYER, "LAYER", "Слой", "glay"},        {tlgTXT, "TXT", "Текстовый формат", "txt"},
        {tlgRAW, "RAW.TXT", "Сырые данные", "raw"}, {tlgBUFR, "BUFR", "Bufr", "bufr"},
        {tlgSTORM, "STORM", "Шторм", "storm"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.ext);
        EXPECT_EQ(GetTypeDefaultExt(r.tt), r.ext);
        EXPECT_EQ(GetTypeName(r.tt), r.name);
        EXPECT_EQ(GetTypeFormatId(r.tt), r.format);
        EXPECT_NE(FormatTableRecord(r.format).FormatID, "");
    }
    // The settings pages list the same types in the same order.
    ASSERT_EQ(kAutoExportProducts.size(), static_cast<size_t>(kTelegrammTypeCount));
    for (int i = 0; i < kTelegrammTypeCount; ++i) {
        EXPECT_EQ(GetTypeDefaultExt(static_cast<TTelegrammType>(i)),
                  kAutoExportProducts[static_cast<size_t>(i)].DefaultExt);
        EXPECT_EQ(GetTypeName(static_cast<TTelegrammType>(i)),
                  kAutoExportProducts[static_cast<size_t>(i)].Name);
    }
    // The first value past the last type falls back to "unknown".
    const auto outside = static_cast<TTelegrammType>(kTelegrammTypeCount);
    EXPECT_EQ(GetTypeDefaultExt(outside), "unknown");
    EXPECT_EQ(GetTypeName(outside), "unknown");
    EXPECT_EQ(GetOutFlagText(true), "Выводить");
    EXPECT_EQ(GetOutFlagText(false), "Не выводить");
}

class AutoExportTest : public StoreFixture {
  protected:
    // The collector reads the same option store as the controller.
    AutoExportTest() : collector_(&opts()) {
        out_ = dir_.path() / "out";
        fs::create_directories(out_);
        TFormatControllerEnv env;
        env.Options = &opts();
        // The controller reads the time from tick_, so a test moves the clock by storing a value
        // instead of waiting.
        env.TickMs = [this] { return tick_.load(); };
        env.Log = log_.Sink();
        fc_ = std::make_unique<TFormatController>(env);
        for (const char* id : {"t3", "kn04", "t16"}) {
            TFormatRegisterRecord r = FormatTableRecord(id);
            // Each of the three formats gets a fake maker that writes id:n into its file, where n
            // counts its calls, and that remembers the below-100 hPa flag it was given.
            r.Proc_ExportToFile = [this, id = std::string(id)](TMeteoDataRecords* mdr, const std::string& f,
                                                               TMakeTelegrammParams& p) {
                // A call for records other than the collector's current ones returns false without
                // being counted.
                if (mdr != &collector_.CurrentRecords()) return false;
                // The lock guards the maps, because in the thread test the controller's own thread
                // calls the maker.
                std::lock_guard<std::mutex> g(m_);
                // The maker throws for the format named in throwing_, before the call is counted.
                if (id == throwing_) throw std::runtime_error("broken maker");
                const int n = ++calls_[id];
                below100_[id] = p.isOnlyBelow100hpaTelegramms;
                WriteText(f, id + ":" + std::to_string(n));
                return true;
            };
            fc_->RegisterFormat(r);
        }
        fc_->SetOrder();
        fc_->SetCollector(&collector_);

        // Automatic export is switched on with only TAE-03 and KN-04 selected, and KN-04 keeps its
        // default file name.
        opts().setBoolean("tlgauto.en", true);
        fc_->SetAutoExportPath(out_.string());
        fc_->SetAutoOutUsing(tlgTAE03, true);
        fc_->SetAutoOutUsing(tlgKN04, true);
        fc_->SetAutoOutNameOrMask(tlgTAE03, "ДД.ММ.ГГГГ_чч-мм.t3");
        // The flight starts at 07:09 on the 5th of March 2026, which the TAE-03 mask turns into
        // 05.03.2026_07-09.t3.
        collector_.CurrentRecords().FCollectStartTime = EncodeDate(2026, 3, 5) + EncodeTime(7, 9, 0, 0);
    }

    int Calls(const std::string& id) {
        std::lock_guard<std::mutex> g(m_);
        return calls_[id];
    }
    bool Below100(const std::string& id) {
        std::lock_guard<std::mutex> g(m_);
        return below100_[id];
    }
    // One pass with the collector in `state` at `tick` ms.
    bool Pass(TDataCollectorState state, int64_t tick) {
        // Sets the state and the clock, then runs one pass and returns that pass's result.
        collector_.state = state;
        tick_ = tick;
        return fc_->AutoExportPass();
    }

    FakeCollector collector_;
    fs::path out_;
    LogLines log_;
    // The clock starts at 1,000,000 ms, so a first pass sees a time well past a last export at 0.
    std::atomic<int64_t> tick_{1'000'000};
    std::unique_ptr<TFormatController> fc_;
    std::mutex m_;
    std::map<std::string, int> calls_;
    std::map<std::string, bool> below100_;
    std::string throwing_;
};

TEST_F(AutoExportTest, SettingsAndTheirDefaults) {
    struct IntervalCase {
        int64_t stored;
        int32_t expected;
    };
    // With no stored value the interval is 40 s; stored values below 30, negatives included, count
    // as 30, and others count as stored.
    EXPECT_EQ(fc_->AutoInterval(), 40);  // unset
    for (const IntervalCase c : {IntervalCase{10, 30}, {29, 30}, {30, 30}, {100, 100}, {-5, 30}}) {
        SCOPED_TRACE(c.stored);
        opts().setint("tlga.interval", c.stored);
        EXPECT_EQ(fc_->AutoInterval(), c.expected);
    }

    struct PathCase {
        const char* stored;
        std::string expected;
    };
    // An empty path gives the default, and a path without a trailing separator gets a backslash
    // appended, even after a path with forward slashes.
    for (const PathCase& c : {PathCase{"", std::string(kDefaultAutoExportPath)},
                              {"/data/out", "/data/out\\"},
                              {"/data/out/", "/data/out/"},
                              {"C:\\tlg\\", "C:\\tlg\\"}}) {
        SCOPED_TRACE(c.stored);
        opts().setstr("tlga.path", c.stored);
        EXPECT_EQ(fc_->AutoExportPath(), c.expected);
    }

    EXPECT_FALSE(fc_->AutoOutUsing(tlgBUFR));
    fc_->SetAutoOutUsing(tlgBUFR, true);
    EXPECT_TRUE(opts().getBoolean("tlga.BUFR.autoout"));
    // The default name is "Autosave." plus the type's extension, and it is also used when the
    // stored name is empty.
    EXPECT_EQ(fc_->AutoOutNameOrMask(tlgRAW), "Autosave.RAW.TXT");
    opts().setstr("tlga.RAW.TXT.name", "");
    EXPECT_EQ(fc_->AutoOutNameOrMask(tlgRAW), "Autosave.RAW.TXT");
    fc_->SetAutoOutNameOrMask(tlgRAW, "raw_ДД");
    EXPECT_EQ(opts().getstr("tlga.RAW.TXT.name"), "raw_ДД");
}

TEST_F(AutoExportTest, FileNamePlaceholders) {
    struct Case {
        const char* mask;
        TDateTime when;
        const char* expected;
    };
    const TDateTime march = EncodeDate(2026, 3, 5) + EncodeTime(7, 9, 0, 0);
    const TDateTime december = EncodeDate(2009, 12, 25) + EncodeTime(23, 59, 0, 0);
    // Upper-case Д, М, Г and lower-case ч, м are placeholders; doubled Д, М, ч and м pad to two
    // digits, ГГГГ and ГГГ give four year digits, ГГ and Г give two, and lower-case дд stays as
    // plain text.
    const Case cases[] = {
        {"ДД.ММ.ГГГГ_чч-мм", march, "05.03.2026_07-09"},
        {"Д.М.Г", march, "5.3.26"},
        {"ГГГ-ч:м", march, "2026-7:9"},
        {"ГГ", march, "26"},
        {"TAE_ДДММ.дд", march, "TAE_0503.дд"},
        {"ДД.ММ.ГГ чч.мм", december, "25.12.09 23.59"},
        {"Д.М.ГГГГ ч.м", december, "25.12.2009 23.59"},
        {"plain.txt", march, "plain.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        fc_->SetAutoOutNameOrMask(tlgTXT, c.mask);
        EXPECT_EQ(fc_->GetFileName(tlgTXT, c.when), c.expected);
    }
    opts().setstr("tlga.TXT.name", "");
    // An empty mask gives the default name, just as AutoOutNameOrMask does.
    EXPECT_EQ(fc_->GetFileName(tlgTXT, march), "Autosave.TXT");
}

TEST_F(AutoExportTest, ExportsWhenTheFlightBeginsEveryIntervalAndOnceAtTheEnd) {
    // Before the flight nothing is exported, but the pass still returns true.
    EXPECT_TRUE(Pass(dcsPrepare, 1'000'000));
    EXPECT_EQ(Calls("t3"), 0);

    // The first pass of the flight exports at once: the last export was at tick 0.
    EXPECT_TRUE(Pass(dcsFly, 1'000'000));
    EXPECT_EQ(Calls("t3"), 1);
    EXPECT_EQ(Calls("kn04"), 1);
    EXPECT_EQ(Calls("t16"), 0);  // not selected
    EXPECT_EQ(fc_->LastTimeAutoExport(), 1'000'000);
    // During the flight the makers get the below-100 hPa flag set, and at completion it is
    // cleared.
    EXPECT_TRUE(Below100("t3"));
    EXPECT_EQ(ReadText(out_ / "05.03.2026_07-09.t3"), "t3:1");
    EXPECT_EQ(ReadText(out_ / "Autosave.KN-04"), "kn04:1");

    Pass(dcsFly, 1'039'000);
    // With a 40 s interval, 1,040,000 − 1,000,000 = 40,000 ms is not more than the interval, while
    // 1,040,001 is.
    Pass(dcsFly, 1'040'000);  // exactly one interval: not yet
    EXPECT_EQ(Calls("t3"), 1);
    Pass(dcsFly, 1'040'001);
    EXPECT_EQ(Calls("t3"), 2);
    EXPECT_EQ(ReadText(out_ / "05.03.2026_07-09.t3"), "t3:2");

    // Falling stops the interval exports; completion makes one final export at once.
    Pass(dcsFalling, 1'200'000);
    EXPECT_EQ(Calls("t3"), 2);
    Pass(dcsCompleted, 1'200'500);
    EXPECT_EQ(Calls("t3"), 3);
    EXPECT_FALSE(Below100("t3"));
    // After the final export, further completed passes write nothing.
    Pass(dcsCompleted, 2'000'000);
    EXPECT_EQ(Calls("t3"), 3);
    // Each export rewrites the same two files, so only two files exist.
    EXPECT_EQ(FolderEntries(out_), (std::vector<std::string>{"05.03.2026_07-09.t3", "Autosave.KN-04"}));
}

TEST_F(AutoExportTest, StateChangesThatEndAFlightAndThoseThatDoNot) {
    struct Case {
        const char* name;
        std::vector<TDataCollectorState> states;  // one pass each, 1 s apart
        int exports;
    };
    // Each case runs a new controller with its clock at 5,000,000 ms and 1 s between passes, well
    // inside the 40 s interval, so only the first flying pass and a completion that follows flight
    // or falling export.
    const Case cases[] = {
        {"prepare to completed", {dcsPrepare, dcsCompleted}, 0},
        {"falling to completed", {dcsPrepare, dcsFalling, dcsCompleted}, 1},
        {"fly to completed within the interval", {dcsPrepare, dcsFly, dcsCompleted}, 2},
        {"fly, falling, completed", {dcsFly, dcsFalling, dcsCompleted, dcsCompleted}, 2},
        {"completed to prepare to fly", {dcsCompleted, dcsPrepare, dcsFly}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFormatControllerEnv env;
        env.Options = &opts();
        int64_t tick = 5'000'000;
        // The clock lambda captures tick by reference, so advancing tick after each pass moves
        // this controller's time.
        env.TickMs = [&tick] { return tick; };
        env.Log = log_.Sink();
        TFormatController fc(env);
        int exports = 0;
        TFormatRegisterRecord r = FormatTableRecord("t3");
        r.Proc_ExportToFile = [&exports](TMeteoDataRecords*, const std::string& f, TMakeTelegrammParams&) {
            ++exports;
            WriteText(f, "x");
            return true;
        };
        fc.RegisterFormat(r);
        fc.SetCollector(&collector_);
        for (const TDataCollectorState s : c.states) {
            collector_.state = s;
            fc.AutoExportPass();
            tick += 1000;
        }
        EXPECT_EQ(exports, c.exports);
    }
}

TEST_F(AutoExportTest, ShortIntervalsCountAsThirtySeconds) {
    // 10 s counts as 30 s, so 1,029,999 is still inside the interval and 1,030,001 is past 30,000
    // ms.
    opts().setint("tlga.interval", 10);
    Pass(dcsFly, 1'000'000);
    Pass(dcsFly, 1'029'999);
    EXPECT_EQ(Calls("t3"), 1);
    Pass(dcsFly, 1'030'001);
    EXPECT_EQ(Calls("t3"), 2);
}

TEST_F(AutoExportTest, DisabledOrWithoutAFolderNothingIsWritten) {
    opts().setBoolean("tlgauto.en", false);
    // When switched off, the pass returns false and calls no maker.
    EXPECT_FALSE(Pass(dcsFly, 1'000'000));
    EXPECT_EQ(Calls("t3"), 0);

    opts().setBoolean("tlgauto.en", true);
    // A folder that does not exist is not created, and the pass still counts as done.
    fc_->SetAutoExportPath((dir_.path() / "absent").string());
    EXPECT_TRUE(Pass(dcsFly, 1'000'000));
    EXPECT_EQ(Calls("t3"), 0);
    EXPECT_EQ(fc_->LastTimeAutoExport(), 1'000'000);  // the pass counts as done
    EXPECT_FALSE(fs::exists(dir_.path() / "absent"));
    EXPECT_TRUE(FolderEntries(out_).empty());
}

// Regression: a relative folder, the default ".\\TlgAutoUpdPath\\" among them, was taken from the current
// folder, not the data root.
TEST_F(AutoExportTest, ARelativeFolderIsTakenFromTheDataRoot) {
    // For the empty stored path (the default) and for a relative one, identical folders exist
    // under the data root and under the current folder, and only the data root's folder may
    // receive files.
    const fs::path root = dir_.path() / "root";
    const fs::path elsewhere = dir_.path() / "elsewhere";
    for (const char* stored : {"", "tlg\\auto\\"}) {
        SCOPED_TRACE(stored);
        const fs::path folder = root / (*stored != 0 ? "tlg/auto" : "TlgAutoUpdPath");
        fs::create_directories(folder);
        fs::create_directories(elsewhere / (*stored != 0 ? "tlg/auto" : "TlgAutoUpdPath"));
        const ScopedDataRoot dataRoot(root);
        const ScopedCurrentPath cwd(elsewhere);
        opts().setstr("tlga.path", stored);
        // AutoExportAll writes both selected types at once, without waiting for the schedule.
        fc_->AutoExportAll();
        EXPECT_EQ(FolderEntries(folder), (std::vector<std::string>{"05.03.2026_07-09.t3", "Autosave.KN-04"}));
        EXPECT_TRUE(fs::is_empty(elsewhere / (*stored != 0 ? "tlg/auto" : "TlgAutoUpdPath")));
    }
}

TEST_F(AutoExportTest, OneFailingTypeDoesNotStopTheOthers) {
    // The t3 maker throws, yet KN-04 is still written and the exception is logged together with
    // the format id.
    throwing_ = "t3";
    Pass(dcsFly, 1'000'000);
    EXPECT_EQ(Calls("kn04"), 1);
    EXPECT_EQ(FolderEntries(out_), std::vector<std::string>{"Autosave.KN-04"});
    EXPECT_TRUE(log_.Has("Format_ExportToFile fail! Unexpected end, format [t3]"));
    EXPECT_TRUE(log_.Has("Format_ExportToFile exception: broken maker"));
}

TEST_F(AutoExportTest, NamesThatLeaveTheFolderAreRefused) {
    // Parent references, both kinds of separator and a control character are refused before the
    // maker runs, and each refusal is logged with the name.
    for (const char* name : {"../escape.t3", "sub/dir.t3", "..", "a\\b", "tab\there"}) {
        SCOPED_TRACE(name);
        fc_->SetAutoOutNameOrMask(tlgTAE03, name);
        fc_->AutoExportAll();
        EXPECT_TRUE(log_.Has(std::string("Automatic export: unsafe file name refused: ") + name));
    }
    EXPECT_EQ(Calls("t3"), 0);
    // KN-04 keeps its default name, so each of the five calls writes it.
    EXPECT_EQ(Calls("kn04"), 5);
    EXPECT_EQ(FolderEntries(out_), std::vector<std::string>{"Autosave.KN-04"});
    // Nothing is created outside the out folder.
    EXPECT_EQ(FolderEntries(dir_.path()), std::vector<std::string>{"out"});
}

TEST_F(AutoExportTest, TheThreadExportsDuringTheFlightAndStopsWithTheController) {
    collector_.state = dcsFly;
    fc_->Start();
    // A second call to Start leaves one thread running.
    fc_->Start();  // once only
    EXPECT_TRUE(fc_->Started());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits up to 20 s for the thread's first pass, which exports at once because the collector is
    // in flight.
    while (Calls("kn04") == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Calls("kn04"), 1);
    // Destroying the controller joins its thread, and the work log then shows the thread's start
    // and end lines.
    fc_.reset();  // joins the thread
    EXPECT_TRUE(fs::exists(out_ / "Autosave.KN-04"));
    const std::string log = Utf16LeBytesToUtf8(LoadWorkLog());
    EXPECT_NE(log.find("executed. name: Telegramms timered creator"), std::string::npos) << log;
    EXPECT_NE(log.find("terminated. name: Telegramms timered creator"), std::string::npos) << log;
}

}  // namespace
}  // namespace qm::test
