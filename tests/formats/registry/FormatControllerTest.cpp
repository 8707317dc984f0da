// The format registry: table order and display order, lookups, registration, exports and imports.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <thread>

#include "RegistryTestSupport.h"
#include "meteocore/config/DynOptionRecord.h"
#include "meteocore/options/OptionsRecords.h"
#include "meteocore/runtime/TrackedLock.h"

namespace qm::test {
namespace {

// The order in which the format modules register, and the display order the sort keys give.
const std::vector<std::string> kRegistrationOrder = {"kn04",  "raw", "txt",  "t16",    "glay",  "lay",
                                                     "storm", "t3",  "bufr", "bufrhr", "qmdf",  "rkns",
                                                     "xkns",  "kml", "mdey", "m11",    "adpemf"};
const std::vector<std::string> kDisplayOrder = {"raw",   "txt",    "bufr", "bufrhr", "qmdf", "kml",
                                                "t3",    "adpemf", "t16",  "glay",   "lay",  "kn04",
                                                "storm", "m11",    "mdey", "rkns",   "xkns"};

std::vector<std::string> Ids(TFormatController& fc) {
    std::vector<std::string> ids;
    for (int32_t i = 0; i < fc.FormatsCount(); ++i) ids.push_back(fc.FormatRegGet(i)->FormatID);
    return ids;
}

TFormatRegisterRecord Plain(std::string id, std::string order = {}) {
    TFormatRegisterRecord r;
    r.FormatID = std::move(id);
    r.GuiOrderString = std::move(order);
    return r;
}

TFormatControllerEnv Seeded(LogLines& log) {
    TFormatControllerEnv env;
    env.Log = log.Sink();
    return env;
}

TFormatControllerEnv Unseeded(LogLines& log) {
    TFormatControllerEnv env = Seeded(log);
    env.SeedRegistryTable = false;
    return env;
}

// A seeded controller lists the table in registration order. SetOrder sorts it into the display
// order and makes Fixed() true. Calling it again keeps the same order, so sorting twice is
// harmless.
TEST(FormatRegistry, TableStartsInRegistrationOrderAndSetOrderGivesTheDisplayOrder) {
    LogLines log;
    TFormatController fc(Seeded(log));
    EXPECT_EQ(Ids(fc), kRegistrationOrder);
    fc.SetOrder();
    EXPECT_TRUE(fc.Fixed());
    EXPECT_EQ(Ids(fc), kDisplayOrder);
    fc.SetOrder();  // a second call changes nothing
    EXPECT_EQ(Ids(fc), kDisplayOrder);
}

TEST(FormatRegistry, ModulesRegisteringInAnyOrderKeepTheTableOrder) {
    LogLines log;
    TFormatController fc(Seeded(log));
    for (const char* id : {"qmdf", "t3", "kn04"}) {
        // FormatTableRecord returns the table's own record for the identifier, with its names,
        // flags and substream variants. Only the procedures are added here, so registering it
        // fills the existing slot instead of adding an entry.
        TFormatRegisterRecord r = FormatTableRecord(id);
        r.Proc_ExportToStream = [](TMeteoDataRecords*, std::vector<uint8_t>&, TMakeTelegrammParams&) {
            return true;
        };
        r.Proc_ExportToFile = [](TMeteoDataRecords*, const std::string&, TMakeTelegrammParams&) {
            return true;
        };
        // Comparing the logged flags with the procedures set here shows the mapping: Stream gives
        // ProcExportSM, File gives ProcExportFF, Strings gives ProcExportSS and Import gives
        // ProcImportFF. qmdf gets an import instead of strings, so its flags lack ProcExportSS.
        if (std::string_view(id) != "qmdf")
            r.Proc_ExportToStrings = [](TMeteoDataRecords*, std::vector<std::string>&,
                                        TMakeTelegrammParams&) { return true; };
        else
            r.Proc_ImportFromFile = [](TMeteoDataRecords*, const std::string&, TMakeTelegrammParams&) {
                return true;
            };
        fc.RegisterFormat(r);
    }
    EXPECT_EQ(Ids(fc), kRegistrationOrder);
    EXPECT_TRUE(fc.FormatGetFromId("kn04")->HasProcedures());
    // raw was never registered in this controller, so its seeded table entry still has no
    // procedures.
    EXPECT_FALSE(fc.FormatGetFromId("raw")->HasProcedures());
    // The seven substream variants come from the table record of kn04, not from anything set in
    // this test.
    EXPECT_EQ(fc.FormatGetFromId("kn04")->SubstreamVariants.size(), 7u);
    EXPECT_TRUE(
        log.Has("Registering format type - id:kn04, "
                "flags:[Archive,GuiTab,Email-able,Printable,ProcExportSS,ProcExportSM,ProcExportFF], "
                "name:[FM-35-38]"));
    EXPECT_TRUE(
        log.Has("Registering format type - id:t3, "
                "flags:[Archive,GuiTab,Email-able,Printable,ProcExportSS,ProcExportSM,ProcExportFF], "
                "name:[ТАЭ-3]"));
    EXPECT_TRUE(
        log.Has("Registering format type - id:qmdf, "
                "flags:[Archive,Email-able,ProcExportSM,ProcExportFF,ProcImportFF], name:[QMDF]"));
    fc.SetOrder();
    EXPECT_EQ(Ids(fc), kDisplayOrder);

    // A second registration of an identifier whose entry is filled is appended after the table.
    LogLines log2;
    // The first registration of "raw" fills its empty table slot. The second finds the slot filled
    // and appends, so the count is 17 + 1 = 18.
    TFormatController fc2(Seeded(log2));
    TFormatRegisterRecord extra = Plain("raw");
    extra.Proc_ExportToFile = [](TMeteoDataRecords*, const std::string&, TMakeTelegrammParams&) {
        return true;
    };
    fc2.RegisterFormat(extra);
    fc2.RegisterFormat(extra);
    EXPECT_EQ(fc2.FormatsCount(), static_cast<int32_t>(kRegistrationOrder.size()) + 1);
    // raw sits at index 1 of kRegistrationOrder. Lookup returns that filled table slot, not the
    // duplicate appended at index 17.
    EXPECT_EQ(fc2.FormatRegGet(1), fc2.FormatGetFromId("raw"));
}

// Each case registers into an empty controller and checks SetOrder's result. The sort compares
// GuiOrderString as UTF-16 code units, case-sensitively.
TEST(FormatRegistry, SetOrderIsTheExchangeSortOfUtf16Keys) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> regs;  // id, sort key, in registration order
        std::vector<std::string> expected;
    };
    // Trace of the unstable case: a(B), b(B), c(A). At i=0, c's key A is less than B, so c and a
    // swap, giving c, b, a. At i=1, B is not less than B, so b and a keep their reversed order. In
    // the emoji case, code-point order would put U+FF21 first, but the surrogate unit D83D is
    // smaller.
    const Case cases[] = {
        {"empty key sorts first", {{"b", "K"}, {"a", ""}}, {"a", "b"}},
        {"equal keys after a swap keep the sort's order",
         {{"t3", "EEEEFAAAA"}, {"x", "EEEEFB"}, {"adpemf", "EEEEFAAAA"}},
         {"t3", "adpemf", "x"}},
        {"exchange sort is not stable", {{"a", "B"}, {"b", "B"}, {"c", "A"}}, {"c", "b", "a"}},
        {"case-sensitive ordinal", {{"lower", "a"}, {"upper", "B"}}, {"upper", "lower"}},
        // A supplementary character is a surrogate pair (D83D..) and sorts before U+FF21 in UTF-16.
        {"UTF-16 code units, not code points",
         {{"wide", "\uFF21"}, {"emoji", "\U0001F600"}},
         {"emoji", "wide"}},
        {"one entry", {{"only", "Z"}}, {"only"}},
        {"none", {}, {}},
    };
    // Each case builds a fresh unseeded controller, so the seventeen table entries never mix into
    // the expected lists.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogLines log;
        TFormatController fc(Unseeded(log));
        for (const auto& [id, key] : c.regs) fc.RegisterFormat(Plain(id, key));
        fc.SetOrder();
        EXPECT_EQ(Ids(fc), c.expected);
    }
}

// FormatGetFromId matches the whole identifier, case-sensitively, and stops at the first hit.
// FormatRegGet returns nullptr outside 0..FormatsCount()-1 instead of failing.
TEST(FormatRegistry, LookupIsExactAndReturnsTheFirstMatch) {
    LogLines log;
    TFormatController fc(Unseeded(log));
    TFormatRegisterRecord first = Plain("t3");
    first.ShortName = "first";
    TFormatRegisterRecord second = Plain("t3");
    second.ShortName = "second";
    fc.RegisterFormat(first);
    // "T3" is registered between the two "t3" records, so it lands at index 1. Both records with
    // ShortName set share the identifier "t3".
    fc.RegisterFormat(Plain("T3"));
    fc.RegisterFormat(second);
    ASSERT_NE(fc.FormatGetFromId("t3"), nullptr);
    EXPECT_EQ(fc.FormatGetFromId("t3")->ShortName, "first");
    EXPECT_EQ(fc.FormatGetFromId("T3"), fc.FormatRegGet(1));
    // A prefix of a registered identifier does not match, and neither does the empty string.
    EXPECT_EQ(fc.FormatGetFromId("t"), nullptr);
    EXPECT_EQ(fc.FormatGetFromId(""), nullptr);
    EXPECT_EQ(fc.FormatRegGet(-1), nullptr);
    EXPECT_EQ(fc.FormatRegGet(fc.FormatsCount()), nullptr);
    EXPECT_NE(fc.FormatRegGet(fc.FormatsCount() - 1), nullptr);

    // Pointers stay with their format when the order changes.
    TFormatRegisterRecord* upper = fc.FormatGetFromId("T3");
    // SetOrder moves entries in the table, but a pointer taken before it still reaches the same
    // record afterwards.
    fc.SetOrder();
    EXPECT_EQ(upper->FormatID, "T3");
}

// After SetOrder, a late registration of a table identifier is refused. It returns false, leaves
// the table slot and the order untouched, and logs the refusal.
TEST(FormatRegistry, RegistrationIsRefusedOnceTheOrderIsFixed) {
    LogLines log;
    TFormatController fc(Seeded(log));
    fc.SetOrder();
    TFormatRegisterRecord late = FormatTableRecord("kn04");
    late.Proc_ExportToFile = [](TMeteoDataRecords*, const std::string&, TMakeTelegrammParams&) {
        return true;
    };
    EXPECT_FALSE(fc.RegisterFormatMaker(late));
    EXPECT_FALSE(fc.FormatGetFromId("kn04")->HasProcedures());
    EXPECT_EQ(Ids(fc), kDisplayOrder);
    EXPECT_TRUE(log.Has("Registering format refused, the registry is fixed: kn04"));
}

TEST(FormatRegistry, ModulesFillTheTableAndAStoppedControllerStaysStopped) {
    // A default-constructed controller is seeded too: the size check below expects the seventeen
    // table entries plus the one registered here.
    TFormatController fc;
    TMakeTelegrammParams p;
    std::vector<std::string> lines;
    // With nothing registered under "zz", the export reports failure and leaves lines untouched.
    EXPECT_FALSE(fc.Format_ExportToStrings(nullptr, "zz", lines, p));  // nothing registered under that id

    TFormatRegisterRecord r = Plain("zz");
    r.Proc_ExportToStrings = [](TMeteoDataRecords*, std::vector<std::string>& s, TMakeTelegrammParams&) {
        s.push_back("made");
        return true;
    };
    fc.RegisterFormat(r);
    EXPECT_EQ(Ids(fc).size(), kRegistrationOrder.size() + 1);
    EXPECT_TRUE(fc.Format_ExportToStrings(nullptr, "zz", lines, p));
    EXPECT_EQ(lines, std::vector<std::string>{"made"});

    // The modules of this build fill their table entries.
    EXPECT_FALSE(fc.FormatGetFromId("qmdf")->HasProcedures());
    // RegisterFormatModules fills the table slots, qmdf among them, in the same way RegisterFormat
    // does.
    RegisterFormatModules(fc);
    EXPECT_TRUE(fc.FormatGetFromId("qmdf")->HasProcedures());

    // Shutdown stops the automatic export before anything is freed; nothing starts it again.
    fc.Start();
    EXPECT_TRUE(fc.Started());
    fc.Stop();
    EXPECT_FALSE(fc.Started());
    // Start after Stop leaves the controller stopped, so a late start cannot restart the export
    // during shutdown.
    fc.Start();
    EXPECT_FALSE(fc.Started());
}

TEST(FormatRegistry, CaptionsAndCanExport) {
    EXPECT_EQ(GetGuiTabCaption(FormatTableRecord("t3")), "ТАЭ-3");
    EXPECT_EQ(GetGuiTabCaption(FormatTableRecord("adpemf")), "ТАЭ-03");
    TFormatRegisterRecord r = Plain("x");
    // With no Proc_FormatCanExport set, CanExport allows the export whatever the records and
    // argument are.
    EXPECT_TRUE(CanExport(r, nullptr, -1));
    int32_t seen = 0;
    // Once a procedure is set, CanExport returns its answer and passes the integer argument
    // through unchanged; seen captures it to prove that.
    r.Proc_FormatCanExport = [&seen](TMeteoDataRecords*, int32_t arg) {
        seen = arg;
        return false;
    };
    EXPECT_FALSE(CanExport(r, nullptr, -1));
    EXPECT_EQ(seen, -1);
}

// Characters that look alike but are not: the BUFR mask's Cyrillic Es, the layers name's Latin C.
TEST(FormatRegistry, LookalikeLettersOfTheTable) {
    // The search compares bytes, so a lookalike letter from the other alphabet would fail the find
    // and print the whole mask.
    const std::string bufr = FormatTableRecord("bufr").ArchDefaultMask;
    EXPECT_NE(bufr.find("%mtime.ss%_\xD0\xA1_%CCCC%"), std::string::npos) << bufr;
    const std::string glay = FormatTableRecord("glay").FormatName;
    EXPECT_EQ(glay.substr(0, 7), "C\xD0\xBB\xD0\xBE\xD0\xB9");
    EXPECT_EQ(FormatTableRecord("mdey").ArchiveSubDir, "METEO-\xD0\x94");
    // An unknown identifier yields a default record whose FormatID is empty, not an error.
    EXPECT_TRUE(FormatTableRecord("nothing").FormatID.empty());
}

// The fixture gives each test its own options store in a temporary folder.
class ArchiveMaskOptionsTest : public StoreFixture {};

// SetOrder declares mask options only when it has both Options and OptionsRecords, and it does so
// in display order.
TEST_F(ArchiveMaskOptionsTest, SetOrderDeclaresOneMaskOptionPerArchivedFormatInDisplayOrder) {
    TOptionsRecords records(&opts());
    LogLines log;
    TFormatControllerEnv env = Seeded(log);
    env.Options = &opts();
    env.OptionsRecords = &records;
    TFormatController fc(env);
    fc.SetOrder();
    std::map<std::string, std::string> captions;
    // rfind with position 0 acts as a prefix test: only options named "arfnmsk$…" are collected.
    // The suffix comes from the table record, not the format identifier.
    for (int32_t i = 0; i < opts().DorCount(); ++i) {
        const TDynOptionRecord* d = opts().DorGet(i);
        if (d->OptionName.rfind("arfnmsk$", 0) == 0) captions[d->OptionName] = d->caption;
    }
    // Label = 10 + position in display order; formats that are not archived get no mask option.
    EXPECT_EQ(captions["arfnmsk$RAW.TXT"], "10|RAW(TXT) файлы");
    // bufrhr is at index 3 of kDisplayOrder, so its label is 10 + 3 = 13. By the same rule, kn04
    // at index 11 gets 21 and m11 at index 13 gets 23.
    EXPECT_EQ(captions["arfnmsk$BUFRHR"], "13|BUFR высокого разрешения");
    EXPECT_EQ(captions["arfnmsk$qmdf"], "14|QMDF файлы (формат QMeteo)");
    EXPECT_EQ(captions["arfnmsk$KN04"], "21|FM-35-38 файлы");
    EXPECT_EQ(captions["arfnmsk$MS"], "23|Метеосредний (m11) файлы");
    EXPECT_EQ(captions.count("arfnmsk$TXT"), 0u);
    EXPECT_EQ(captions.count("arfnmsk$RKNS"), 0u);
    // A freshly declared mask option holds the table's default mask as its value.
    EXPECT_EQ(opts().getstr("arfnmsk$KN04"), "%dd%.%mm%.%yyyy%_%hh%-%nn%.KN04");
    EXPECT_EQ(opts().getstr("arfnmsk$BUFR"), FormatTableRecord("bufr").ArchDefaultMask);
}

// ---- exports ----

class FormatExportTest : public StoreFixture {
  protected:
    // env_ must get its Options before the records are constructed, because the records receive
    // &env_. Init is paired with Finalize in the destructor.
    FormatExportTest() {
        env_.Options = &opts();
        records_ = std::make_unique<TMeteoDataRecords>(&env_);
        records_->Init();
    }
    ~FormatExportTest() override { records_->Finalize(); }

    // Every controller built here writes to the fixture's log_, so one test can check lines from
    // several controllers.
    TFormatControllerEnv ControllerEnv(bool seed) {
        TFormatControllerEnv e;
        e.Options = &opts();
        e.SeedRegistryTable = seed;
        e.Log = log_.Sink();
        return e;
    }
    TMeteoDataRecords* mdr() { return records_.get(); }

    LogLines log_;
    TMeteoRecordsEnv env_;
    std::unique_ptr<TMeteoDataRecords> records_;
};

// One format with all four procedures. Each Format_ call must hand over the caller's records and
// parameters, return the procedure's result, and log one line with a size or file.
TEST_F(FormatExportTest, EachFormOfTheProductReachesItsProcedureAndIsLogged) {
    TFormatController fc(ControllerEnv(false));
    TFormatRegisterRecord r = Plain("fmt");
    TMeteoDataRecords* seenRecords = nullptr;
    r.Proc_ExportToStrings = [&](TMeteoDataRecords* m, std::vector<std::string>& s, TMakeTelegrammParams& p) {
        seenRecords = m;
        s.push_back("TTAA 1");
        // The procedure reads the caller's params, so the "below" line proves they arrive by
        // reference and are not replaced with defaults.
        s.push_back(p.isOnlyBelow100hpaTelegramms ? "below" : "full");
        return true;
    };
    r.Proc_ExportToStream = [](TMeteoDataRecords*, std::vector<uint8_t>& s, TMakeTelegrammParams& p) {
        s.insert(s.end(), {'a', 'b', 'c'});
        // Substreams appended by the procedure must still be in params after the call returns.
        p.Substreams.Items.push_back({{'x'}, "part", 1});
        return true;
    };
    r.Proc_ExportToFile = [](TMeteoDataRecords*, const std::string& name, TMakeTelegrammParams&) {
        WriteText(name, "product");
        return true;
    };
    std::string importedFrom;
    r.Proc_ImportFromFile = [&](TMeteoDataRecords*, const std::string& name, TMakeTelegrammParams& p) {
        importedFrom = name;
        // The import's result follows isLoadOnlyHeadersAndAttributes, so one procedure can drive
        // both the success and failure checks below.
        return p.isLoadOnlyHeadersAndAttributes;
    };
    fc.RegisterFormat(r);

    TMakeTelegrammParams params;
    params.isOnlyBelow100hpaTelegramms = true;
    std::vector<std::string> lines;
    EXPECT_TRUE(fc.Format_ExportToStrings(mdr(), "fmt", lines, params));
    EXPECT_EQ(lines, (std::vector<std::string>{"TTAA 1", "below"}));
    EXPECT_EQ(seenRecords, mdr());
    // The lines[2] in the log is the size of the filled vector after the procedure ran.
    EXPECT_TRUE(log_.Has("Format_ExportToStrings, format [fmt], lines[2], result:1"));

    std::vector<uint8_t> stream = {'o', 'l', 'd', '!'};
    EXPECT_TRUE(fc.Format_ExportToStream(mdr(), "fmt", stream, params));
    EXPECT_EQ(stream, (std::vector<uint8_t>{'a', 'b', 'c'}));  // emptied before the procedure ran
    ASSERT_EQ(params.Substreams.Count(), 1);
    EXPECT_EQ(params.Substreams.Items[0].StreamName, "part");
    EXPECT_TRUE(log_.Has("Format_ExportToStream, format [fmt], size[3], result:1"));

    TempDir out;
    const std::filesystem::path file = out.path() / "out.KN04";
    EXPECT_TRUE(fc.Format_ExportToFile(mdr(), "fmt", file.string(), params));
    EXPECT_EQ(ReadText(file), "product");
    // Only the product is left in the folder: no temporary from the export remains beside it.
    EXPECT_EQ(FolderEntries(out.path()), std::vector<std::string>{"out.KN04"});
    EXPECT_TRUE(log_.Has("Format_ExportToFile, format [fmt], file[" + file.string() + "], result:1"));

    TMakeTelegrammParams headers;
    headers.isLoadOnlyHeadersAndAttributes = true;
    EXPECT_TRUE(fc.Format_ImportFile(mdr(), "fmt", "/some/file.qmdf", headers));
    EXPECT_EQ(importedFrom, "/some/file.qmdf");
    EXPECT_TRUE(log_.Has("Format_ImportFile, format [fmt], file[/some/file.qmdf], result:1"));
    TMakeTelegrammParams plain;
    // Default params make the procedure return false, so the failure is logged as result:0.
    EXPECT_FALSE(fc.Format_ImportFile(mdr(), "fmt", "/x", plain));
    EXPECT_TRUE(log_.Has("Format_ImportFile, format [fmt], file[/x], result:0"));
}

// An unknown identifier and a table slot with no procedures fail with different log lines. This
// holds for all four operations.
TEST_F(FormatExportTest, UnknownFormatsAndMissingProceduresFailWithTheirLogLines) {
    TFormatController fc(ControllerEnv(true));  // the table's "kn04" has no procedures yet
    const std::string file = (dir_.path() / "x.KN04").string();
    struct Op {
        const char* name;
        std::function<bool(std::string_view id)> call;
    };
    // Each operation builds its own params and output inside the lambda, so the two calls per
    // operation do not share state.
    const Op ops[] = {
        {"Format_ExportToFile",
         [&](std::string_view id) {
             TMakeTelegrammParams p;
             return fc.Format_ExportToFile(mdr(), id, file, p);
         }},
        {"Format_ExportToStream",
         [&](std::string_view id) {
             TMakeTelegrammParams p;
             std::vector<uint8_t> s;
             return fc.Format_ExportToStream(mdr(), id, s, p);
         }},
        {"Format_ExportToStrings",
         [&](std::string_view id) {
             TMakeTelegrammParams p;
             std::vector<std::string> s;
             return fc.Format_ExportToStrings(mdr(), id, s, p);
         }},
        {"Format_ImportFile",
         [&](std::string_view id) {
             TMakeTelegrammParams p;
             return fc.Format_ImportFile(mdr(), id, file, p);
         }},
    };
    for (const Op& op : ops) {
        SCOPED_TRACE(op.name);
        EXPECT_FALSE(op.call("nope"));
        EXPECT_TRUE(log_.Has(std::string(op.name) + " fail! Format not found: nope"));
        EXPECT_FALSE(op.call("kn04"));
        EXPECT_TRUE(log_.Has(std::string(op.name) + " fail! Unexpected end, format [kn04]"));
    }
    // Neither failed call of Format_ExportToFile created the target file.
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(FormatExportTest, FailedFileExportLeavesNoFileAndKeepsTheOldOne) {
    struct Case {
        const char* name;
        TProcExportToFile proc;
        const char* logLine;
    };
    // Three ways a file export fails: the procedure returns false, it throws, or it returns true
    // without writing. The test expects all three to return false.
    const Case cases[] = {
        {"false after a partial write",
         [](TMeteoDataRecords*, const std::string& f, TMakeTelegrammParams&) {
             WriteText(f, "half a prod");
             return false;
         },
         nullptr},
        {"exception after a partial write",
         [](TMeteoDataRecords*, const std::string& f, TMakeTelegrammParams&) -> bool {
             WriteText(f, "half");
             throw std::runtime_error("disk full");
         },
         "Format_ExportToFile exception: disk full"},
        {"success without a file",
         [](TMeteoDataRecords*, const std::string&, TMakeTelegrammParams&) { return true; }, nullptr},
    };
    for (const Case& c : cases) {
        // Each failure is run with and without an earlier product under the target name. The old
        // product must survive unchanged.
        for (const bool oldFile : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (oldFile ? ", old file present" : ", no old file"));
            TempDir out;
            const std::filesystem::path target = out.path() / "05.03.2026_07-09.KN04";
            if (oldFile) WriteText(target, "previous flight");
            LogLines log;
            TFormatControllerEnv e = ControllerEnv(false);
            e.Log = log.Sink();
            TFormatController fc(e);
            TFormatRegisterRecord r = Plain("fmt");
            r.Proc_ExportToFile = c.proc;
            fc.RegisterFormat(r);
            TMakeTelegrammParams p;
            EXPECT_FALSE(fc.Format_ExportToFile(mdr(), "fmt", target.string(), p));
            if (oldFile) {
                EXPECT_EQ(ReadText(target), "previous flight");
                EXPECT_EQ(FolderEntries(out.path()), std::vector<std::string>{target.filename().string()});
            } else {
                EXPECT_TRUE(FolderEntries(out.path()).empty());
            }
            // Only the throwing case has a known log line. The message is the exception's what()
            // after a fixed prefix.
            if (c.logLine != nullptr) {
                EXPECT_TRUE(log.Has(c.logLine));
            }
        }
    }

    // A folder that does not exist: nothing is created.
    TFormatController fc(ControllerEnv(false));
    TFormatRegisterRecord r = Plain("fmt");
    // The procedure opens the file itself and returns the stream state, which is false when the
    // folder is missing.
    r.Proc_ExportToFile = [](TMeteoDataRecords*, const std::string& f, TMakeTelegrammParams&) {
        std::ofstream out(f);
        return static_cast<bool>(out);
    };
    fc.RegisterFormat(r);
    TMakeTelegrammParams p;
    EXPECT_FALSE(fc.Format_ExportToFile(mdr(), "fmt", (dir_.path() / "missing" / "a.txt").string(), p));
    // The export did not create the missing folder on the way.
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "missing"));
}

// Some formats add their extension to a name that has none.
TEST_F(FormatExportTest, AFormatMayAddItsExtensionToTheName) {
    TFormatController fc(ControllerEnv(false));
    TFormatRegisterRecord r = Plain("fmt");
    // With FormatDefaultExtWithPoint set, the procedure may write under the name plus the
    // extension. The controller then treats that file as the product.
    r.FormatDefaultExtWithPoint = ".qmdf";
    bool succeed = true;
    r.Proc_ExportToFile = [&succeed](TMeteoDataRecords*, const std::string& f, TMakeTelegrammParams&) {
        // The procedure writes to f + ".qmdf". So the product of "flight" is flight.qmdf, and the
        // written out-parameter reports that path.
        WriteText(f + ".qmdf", "flight");
        return succeed;
    };
    fc.RegisterFormat(r);
    TempDir out;
    TMakeTelegrammParams p;
    // Temporaries a crashed run left under the names this process will use must not pass for the product.
    for (int n = 0; n < 200; ++n)
        WriteText(out.path() / (".~" + std::to_string(::getpid()) + "_" + std::to_string(n) + "_flight"),
                  "stale");
    std::string written;
    EXPECT_TRUE(fc.Format_ExportToFile(mdr(), "fmt", (out.path() / "flight").string(), p, &written));
    EXPECT_EQ(written, (out.path() / "flight.qmdf").string());
    for (const std::string& name : FolderEntries(out.path())) {
        if (name.starts_with(".~")) continue;
        EXPECT_EQ(name, "flight.qmdf");
    }
    // There were 200 stale files, and the product adds one. A count of 200 instead of 201 means
    // one stale temporary was removed or reused by this export.
    EXPECT_EQ(FolderEntries(out.path()).size(), 200u);  // the stale one of this export's name went
    EXPECT_EQ(ReadText(out.path() / "flight.qmdf"), "flight");
    // The remaining stale temporaries are removed so the failing run below can be checked against
    // a folder holding only the product.
    for (const auto& e : std::filesystem::directory_iterator(out.path()))
        if (e.path().filename().string().starts_with(".~")) std::filesystem::remove(e.path());
    succeed = false;
    // The failing procedure still writes other.qmdf. The check that only flight.qmdf remains shows
    // the partial product is removed.
    EXPECT_FALSE(fc.Format_ExportToFile(mdr(), "fmt", (out.path() / "other").string(), p));
    EXPECT_EQ(FolderEntries(out.path()), std::vector<std::string>{"flight.qmdf"});
}

// Regression: a file export ran the format's procedure, which writes and flushes the file, and flushed the
// product again, all while holding the records' lock that the packet intake needs.
TEST_F(FormatExportTest, AFileIsWrittenAndFlushedWithNoLockHeld) {
    // The test runs once with the registry still open and once after SetOrder, because the
    // export's locking differs between the two.
    for (const bool fixed : {false, true}) {
        SCOPED_TRACE(fixed ? "fixed registry" : "registry still open");
        std::vector<int> locksAtResult;
        TFormatControllerEnv env = ControllerEnv(false);
        // The wrapper counts the tracked locks this thread holds at the moment the result line is
        // logged, after the product is in place.
        env.Log = [&, sink = log_.Sink()](std::string_view line) {
            // The result is logged once the product is flushed and in place.
            if (line.find("result:") != std::string_view::npos)
                locksAtResult.push_back(TrackedLocksHeldByThisThread());
            sink(line);
        };
        TFormatController fc(env);
        int locksAtProcedure = -1;
        TFormatRegisterRecord r = Plain("fmt");
        r.Proc_ExportToFile = [&](TMeteoDataRecords* m, const std::string& f, TMakeTelegrammParams&) {
            // The procedure records how many tracked locks it was entered with, then takes the
            // records' lock itself, as the packet intake would.
            locksAtProcedure = TrackedLocksHeldByThisThread();
            int32_t samples = 0;
            {
                TMeteoDataRecordsLock lock(*m);
                samples = m->Count();
            }
            WriteText(f, std::to_string(samples));
            return true;
        };
        fc.RegisterFormat(r);
        if (fixed) fc.SetOrder();
        // One packet is added per iteration, so the file's content changes each run and is checked
        // against Count().
        mdr()->AddElemData(ZeroRecord<zpUniPacket>());

        TempDir out;
        TMakeTelegrammParams p;
        ASSERT_TRUE(fc.Format_ExportToFile(mdr(), "fmt", (out.path() / "product.txt").string(), p));
        EXPECT_EQ(locksAtProcedure, 0);
        EXPECT_EQ(locksAtResult, std::vector<int>{0});
        EXPECT_EQ(ReadText(out.path() / "product.txt"), std::to_string(mdr()->Count()));
    }
}

// When a procedure throws, the exception reaches the caller unchanged. Neither the registry lock
// nor the records' lock may stay held.
TEST_F(FormatExportTest, ExceptionsOfOtherFormsReachTheCallerWithTheLocksReleased) {
    TFormatController fc(ControllerEnv(false));
    TFormatRegisterRecord r = Plain("fmt");
    r.Proc_ExportToStream = [](TMeteoDataRecords*, std::vector<uint8_t>&, TMakeTelegrammParams&) -> bool {
        throw std::runtime_error("stream");
    };
    r.Proc_ExportToStrings = [](TMeteoDataRecords*, std::vector<std::string>&,
                                TMakeTelegrammParams&) -> bool { throw std::runtime_error("strings"); };
    r.Proc_ImportFromFile = [](TMeteoDataRecords*, const std::string&, TMakeTelegrammParams&) -> bool {
        throw std::runtime_error("import");
    };
    fc.RegisterFormat(r);  // not fixed: the exports hold the registry lock too
    TMakeTelegrammParams p;
    std::vector<uint8_t> s;
    std::vector<std::string> l;
    EXPECT_THROW(fc.Format_ExportToStream(mdr(), "fmt", s, p), std::runtime_error);
    EXPECT_THROW(fc.Format_ExportToStrings(mdr(), "fmt", l, p), std::runtime_error);
    EXPECT_THROW(fc.Format_ImportFile(mdr(), "fmt", "f", p), std::runtime_error);
    // Another thread takes both locks at once.
    auto other = std::async(std::launch::async, [&] {
        fc.FormatLock(kLockFormatMainWindowPages);
        mdr()->Lock();
        mdr()->Unlock();
        fc.FormatUnlock(kLockFormatMainWindowPages);
        return true;
    });
    if (other.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "a lock stayed held after the exception";
        std::_Exit(1);  // the other thread can never end: stop here rather than hang in its destructor
    }
    EXPECT_TRUE(other.get());
}

// The main window walks the registry under its lock and asks each format (which takes the records'
// lock) whether it can export, while an export holds the records: once fixed, the registry lock is not
// part of an export, so the walker gets it while the export runs.
TEST_F(FormatExportTest, AWalkerTakesTheRegistryLockWhileAnExportHoldsTheRecords) {
    TFormatController fc(ControllerEnv(false));
    std::mutex m;
    std::condition_variable cv;
    bool exporting = false;
    bool walkerHasRegistry = false;
    TFormatRegisterRecord r = Plain("fmt");
    // The export announces that it is running, then waits up to 10 s for the walker to hold the
    // registry lock. The stream byte and the result record whether that happened.
    r.Proc_ExportToStream = [&](TMeteoDataRecords*, std::vector<uint8_t>& s, TMakeTelegrammParams&) {
        std::unique_lock<std::mutex> lock(m);
        exporting = true;
        cv.notify_all();
        const bool got = cv.wait_for(lock, std::chrono::seconds(10), [&] { return walkerHasRegistry; });
        s.push_back(got ? 1 : 0);
        return got;
    };
    // CanExport's procedure takes the records' lock, as the main window's check does.
    r.Proc_FormatCanExport = [](TMeteoDataRecords* records, int32_t) {
        TMeteoDataRecordsLock lock(*records);
        return true;
    };
    fc.RegisterFormat(r);
    // SetOrder is what drops the registry lock from the export. Without it, the walker would block
    // until the export's 10 s wait timed out.
    fc.SetOrder();

    // The walker waits until the export has started, then takes the registry lock, signals, and
    // asks each format whether it can export. Only "fmt" is registered, because the controller is
    // unseeded.
    auto walker = std::async(std::launch::async, [&] {
        {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return exporting; });
        }
        fc.FormatLock(kLockFormatMainWindowPages);
        {
            std::lock_guard<std::mutex> lock(m);
            walkerHasRegistry = true;
        }
        cv.notify_all();
        bool can = true;
        for (int32_t i = 0; i < fc.FormatsCount(); ++i)
            can = can && CanExport(*fc.FormatRegGet(i), mdr(), -1);
        fc.FormatUnlock(kLockFormatMainWindowPages);
        return can;
    });
    TMakeTelegrammParams p;
    std::vector<uint8_t> s;
    EXPECT_TRUE(fc.Format_ExportToStream(mdr(), "fmt", s, p));
    ASSERT_EQ(walker.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(walker.get());
}

TEST_F(FormatExportTest, DefaultParametersFollowTheCollectorAndTheFlightType) {
    struct Case {
        TDataCollectorState state;
        int64_t flyType;
        bool below100;
        bool inversed;
    };
    // Below-100 hPa telegrams are the default while preparing and flying. Inversed data is the
    // default for a drop sonde in every state but dcsCompleted.
    const Case cases[] = {
        {dcsPrepare, sftBaloonSonde, true, false},  {dcsFly, sftBaloonSonde, true, false},
        {dcsFalling, sftBaloonSonde, false, false}, {dcsCompleted, sftBaloonSonde, false, false},
        {dcsPrepare, sftDropSonde, true, true},     {dcsFly, sftDropSonde, true, true},
        {dcsFalling, sftDropSonde, false, true},    {dcsCompleted, sftDropSonde, false, false},
    };
    FakeCollector collector(&opts());
    TFormatController fc(ControllerEnv(false));
    // Before SetCollector is called there is no state to follow, so both flags start false.
    const TMakeTelegrammParams none = fc.InitMakeTelegrammParams();
    EXPECT_FALSE(none.isOnlyBelow100hpaTelegramms || none.WriteInversedDataFlag);
    fc.SetCollector(&collector);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << int(c.state) << ", fly type " << c.flyType);
        collector.state = c.state;
        // InitMakeTelegrammParams reads the flight type from the "fly.type" option each time it is
        // called.
        opts().setint("fly.type", c.flyType);
        const TMakeTelegrammParams p = fc.InitMakeTelegrammParams();
        EXPECT_EQ(p.isOnlyBelow100hpaTelegramms, c.below100);
        EXPECT_EQ(p.WriteInversedDataFlag, c.inversed);
        EXPECT_FALSE(p.isLoadOnlyHeadersAndAttributes || p.Header_AddFtpSizeHdr ||
                     p.ExpFlg_NeedSetArchiveAttribute || p.isMakeSubstreams);
        EXPECT_EQ(p.GuiTlgStream, nullptr);
    }
}

}  // namespace
}  // namespace qm::test
