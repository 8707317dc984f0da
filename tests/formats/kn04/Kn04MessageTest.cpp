// Messages of hand-built flights: parts, groups, sub-streams, station types, headers, the view, failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Kn04TestSupport.h"
#include "meteocore/formats/GuiTextTelegramm.h"
#include "meteocore/sounding/records/MeteoDataRecordsAttributes.h"

namespace qm::test {
namespace {

// Bundles one export's outcome: the success flag, the output split into CR LF lines, and the
// params object after the export, which is how tests read back the sub-streams the exporter filled
// in.
struct Made {
    bool ok = false;
    std::vector<std::string> lines;
    TMakeTelegrammParams params;
};

// Copies the three flags into the params, exports the flight's records with the given settings and
// splits the bytes with MessageLines. The defaults ask for the whole message, with no sub-streams
// and no view. When the export fails, lines is whatever the bytes hold, which the refusal test
// expects to be empty.
Made Make(Kn04Flight& f, const TKn04Settings& s, bool partial = false, bool substreams = false,
          TGuiTextTelegramm* view = nullptr) {
    Made m;
    m.params.isOnlyBelow100hpaTelegramms = partial;
    m.params.isMakeSubstreams = substreams;
    m.params.GuiTlgStream = view;
    std::vector<uint8_t> bytes;
    m.ok = Kn04ExportToStream(&f.rec.mdr(), bytes, m.params, s);
    m.lines = MessageLines(bytes);
    return m;
}

// The lines of each part, keyed by the part's letters after the station-type indicator.
std::vector<std::vector<std::string>> Parts(const std::vector<std::string>& lines) {
    // Parts go by order, not by name. Each line joins the last open part, and a line ending in '='
    // opens a fresh one. For {"A=", "B", "C="} this gives {{"A="}, {"B", "C="}, {}}. The pop_back
    // then drops the trailing empty part, so here two parts remain. Lines after the last '=' are
    // dropped along with it, and no lines at all give no parts.
    std::vector<std::vector<std::string>> parts(1);
    for (const std::string& l : lines) {
        parts.back().push_back(l);
        if (!l.empty() && l.back() == '=') parts.emplace_back();
    }
    parts.pop_back();
    return parts;
}

// Reviewed against the code form group by group: 1000 hPa below the ground with its height only, the
// standard surfaces to 100 hPa, one tropopause, the jet with its shear group; significant levels with
// their repeating numbers; part C with 70 hPa only, part D with the levels above 100 hPa.
const std::vector<std::string> kHandBuiltMessage = {
    "TTAA  20111 12346 99995 14400 20002 00108 ///// ///// 92762 ",
    "10050 27004 85460 05450 27004 70015 04750 27006 50558 21350 ",
    "27009 40719 31750 27010 30916 44750 27012 25036 52550 25021 ",
    "20179 56550 25040 15362 56550 25025 10618 56550 27019 88228 ",
    "56350 25029 77189 25045 41616=",
    "TTBB  20118 12346 00995 14400 11800 02250 22688 05550 33502 ",
    "21150 44391 32950 55228 56350 66107 56550 77100 56550 21212 ",
    "00995 20002 11589 27007 22425 27010 33301 27012 44189 25045 ",
    "55100 27019 31313 51908 81115 41414 32750 61616 10101=",
    "TTCC  20117 12346 70845 56550 27021 88999 77999=",
    "TTDD  2011/ 12346 11806 56550 22667 56550 33502 56550 21212 ",
    "11886 27020 22552 27023 33502 27024=",
};

// Uses the flight's default options, so any change to the defaults read by TKn04Settings::Read
// shows up here as a mismatch in the reviewed lines.
TEST(Kn04Message, HandBuiltFlightGroupByGroup) {
    Kn04Flight f;
    const Made m = Make(f, f.Settings());
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(m.lines, kHandBuiltMessage);
}

// A ship station is used because its part A carries a call sign and position groups that a fixed
// station lacks. That moves every later line break, and both speed units are run because knots
// change the first date group.
TEST(Kn04Message, EveryDataLineHoldsTenGroupsButAPartsLast) {
    for (const bool knots : {false, true}) {
        Kn04Flight f;
        TKn04Settings s = f.Settings();
        s.knots = knots;
        s.stationType = kn04Ship;
        const Made m = Make(f, s);
        ASSERT_TRUE(m.ok);
        const auto parts = Parts(m.lines);
        // Four parts ending in '=' are expected: A, B, C and D.
        ASSERT_EQ(parts.size(), 4u);
        for (const auto& part : parts) {
            for (size_t i = 0; i < part.size(); ++i) {
                SCOPED_TRACE(part[i]);
                const size_t groups = Groups(part[i]).size();
                if (i + 1 < part.size()) {
                    EXPECT_EQ(groups, 10u);
                    EXPECT_EQ(part[i].back(), ' ');  // the space after the tenth group stays
                } else {
                    EXPECT_LE(groups, 10u);
                }
            }
        }
    }
}

// The indicator "TTAA" counts as a group, so the cut falls after "9 " and the tenth group is the
// indicator plus nine numbers. A header line with no '=' such as "ZCZC" passes through uncut.
TEST(Kn04Message, CutLinesAtTheTenthGroupAndAtLineBreaks) {
    EXPECT_EQ(Kn04CutLines("ZCZC\nTTAA  1 2 3 4 5 6 7 8 9 10 11 12="),
              (std::vector<std::string>{"ZCZC", "TTAA  1 2 3 4 5 6 7 8 9 ", "10 11 12="}));
    // Lines of two characters or fewer are dropped; CR is ignored.
    EXPECT_EQ(Kn04CutLines("ab\r\n\nNNNN"), (std::vector<std::string>{"NNNN"}));
    // A line of exactly ten groups that already ends in a space stays whole, with no empty line
    // after it.
    EXPECT_EQ(Kn04CutLines("a b c d e f g h i j "), (std::vector<std::string>{"a b c d e f g h i j "}));
}

TEST(Kn04Message, BurstBelow100hPaGivesNilUpperPartsWithTheReason) {
    struct Case {
        int64_t reason;
        const char* id;
    };
    // Only the reason 1 reaches the Id digit of parts C and D as itself. Here 13, and an absent
    // attribute, both give a solidus.
    for (const Case c : {Case{1, "1"}, {13, "/"}, {-1, "/"}}) {
        SCOPED_TRACE(c.reason);
        Kn04Flight f(14700);  // the top between 150 and 100 hPa
        // A negative reason in the table means the attribute is left unset, not stored.
        if (c.reason >= 0) f.rec.mdr().AttrSet_VAR_int64(kAttTerminateReason, c.reason);
        const Made m = Make(f, f.Settings());
        ASSERT_TRUE(m.ok);
        const auto parts = Parts(m.lines);
        ASSERT_EQ(parts.size(), 4u);
        const std::vector<std::string> a = Groups(parts[0][0]);
        EXPECT_EQ(a[1], "20111");  // the last surface reached is 150 hPa: Id 1
        // Part A stops at 150 hPa: no 100 hPa surface.
        std::string partA;
        for (const std::string& l : parts[0]) partA += l;
        // " 15" finds the 150 hPa standard group. " 10618" is the 100 hPa group of the full
        // flight's part A, which this lower flight never reaches.
        EXPECT_NE(partA.find(" 15"), std::string::npos);
        EXPECT_EQ(partA.find(" 10618"), std::string::npos);
        EXPECT_EQ(parts[2], (std::vector<std::string>{std::string("TTCC  2011") + c.id + " 12346 NIL="}));
        EXPECT_EQ(parts[3], (std::vector<std::string>{std::string("TTDD  2011") + c.id + " 12346 NIL="}));
    }
}

TEST(Kn04Message, DuringTheFlightOnlyPartsAAndB) {
    Kn04Flight f;
    const Made m = Make(f, f.Settings(), true);
    ASSERT_TRUE(m.ok);
    // The first nine reviewed lines are part A's five and part B's four. A partial export must
    // reproduce them byte for byte, with nothing of parts C or D.
    const std::vector<std::string> ab(kHandBuiltMessage.begin(), kHandBuiltMessage.begin() + 9);
    EXPECT_EQ(m.lines, ab);
}

TEST(Kn04Message, SubStreamsHoldTheirPartsLines) {
    Kn04Flight f;
    TKn04Settings s = f.Settings();
    // The mobile indicator IIAA replaces TTAA in the text. The stream names and their order are
    // still checked against the TT forms.
    s.stationType = kn04Mobile;  // the parts are filed by their keys whatever the indicator
    const Made m = Make(f, s, false, true);
    ASSERT_TRUE(m.ok);
    const auto parts = Parts(m.lines);
    ASSERT_EQ(parts.size(), 4u);
    // Concatenates the lines of the listed parts in the given order, to rebuild what each combined
    // stream should hold.
    auto join = [&](std::initializer_list<int> which) {
        std::vector<std::string> out;
        for (const int i : which)
            out.insert(out.end(), parts[static_cast<size_t>(i)].begin(), parts[static_cast<size_t>(i)].end());
        return out;
    };
    struct Expect {
        int32_t id;
        const char* name;
        std::vector<std::string> lines;
    };
    const std::vector<Expect> expected = {{1, "TTAA", join({0})},
                                          {2, "TTBB", join({1})},
                                          {3, "TTCC", join({2})},
                                          {4, "TTDD", join({3})},
                                          {5, "TTAA+TTBB", join({0, 1})},
                                          {6, "TTCC+TTDD", join({2, 3})},
                                          {7, "TTAA+TTBB+TTCC+TTDD", m.lines}};
    // The seven streams are, in this order: one per part (ids 1 to 4), then A+B, C+D and the whole
    // message (ids 5 to 7). Stream 7 must equal the full output.
    ASSERT_EQ(m.params.Substreams.Count(), 7);
    for (size_t i = 0; i < expected.size(); ++i) {
        const TMakeTelegrammSubstreamRecord& sub = m.params.Substreams.Items[i];
        SCOPED_TRACE(sub.StreamName);
        EXPECT_EQ(sub.StreamID, expected[i].id);
        EXPECT_EQ(sub.StreamName, expected[i].name);
        EXPECT_EQ(MessageLines(sub.Stream), expected[i].lines);
    }
    EXPECT_EQ(parts[0][0].rfind("IIAA  ", 0), 0u);
}

TEST(Kn04Message, ShipAndMobileStationsSendTheirPosition) {
    struct Case {
        int32_t type;
        const char* callSign;
        std::vector<std::string> partA;  // the groups up to the surface pressure group
    };
    // The ship starts with its call sign, then its position groups. The mobile station with an
    // empty call sign gets the placeholder "EMPTY" and one more group after the position. The
    // fixed station gives only its index after the date group.
    const std::vector<Case> cases = {
        {kn04Ship, "UBCD2", {"UUAA", "UBCD2", "20111", "99557", "10376", "21357", "99995"}},
        {kn04Mobile, "", {"IIAA", "EMPTY", "20111", "99557", "10376", "21357", "01501", "99995"}},
        {kn04Fixed, "", {"TTAA", "20111", "12346", "99995"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Kn04Flight f;
        TKn04Settings s = f.Settings();
        s.stationType = c.type;
        s.callSign = c.callSign;
        // Set for every station type, so the part B check below shows that the group appears for
        // the ship only.
        s.seaTemperature = -1.26;
        const Made m = Make(f, s);
        ASSERT_TRUE(m.ok);
        const auto parts = Parts(m.lines);
        ASSERT_EQ(parts.size(), 4u);
        std::vector<std::string> a = Groups(parts[0][0]);
        // Only the leading groups are compared. If the line were shorter, resize would pad it with
        // empty strings and the comparison would fail.
        a.resize(c.partA.size());
        EXPECT_EQ(a, c.partA);
        std::string b;
        for (const std::string& l : parts[1]) b += l;
        // The sea temperature follows the release time for a ship only.
        EXPECT_EQ(b.find("81115 91013 41414") != std::string::npos, c.type == kn04Ship) << b;
        // Part D repeats the position only where it has data: the fixed station its index.
        const std::vector<std::string> d = Groups(parts[3][0]);
        // In part D, d[0] is the indicator and d[1] the date group with its solidus, so the fixed
        // station's index sits at d[2]. The other types start with their call sign at d[1] and
        // repeat the position's first group at d[3].
        if (c.type == kn04Fixed) {
            EXPECT_EQ(d[2], "12346");
        } else {
            EXPECT_EQ(d[1], c.partA[1]);
            EXPECT_EQ(d[3], "99557");
        }
    }
}

TEST(Kn04Message, KnotsAddFiftyToTheDayAndCodeSpeedsInKnots) {
    Kn04Flight f;
    TKn04Settings s = f.Settings();
    s.knots = true;
    const Made m = Make(f, s);
    ASSERT_TRUE(m.ok);
    const std::vector<std::string> a = Groups(m.lines[0]);
    // The day 20 plus 50 gives 70, while the hour and Id digits keep their places.
    EXPECT_EQ(a[1], "70111");
    // a[5] is the surface wind group, "20002" in m/s. 2 m/s times about 1.944 is 3.9, which rounds
    // to 4 kt.
    EXPECT_EQ(a[5], "20004");  // 2 m/s is 3.9 kt
    std::string all;
    for (const std::string& l : m.lines) all += l;
    // The jet, 45 m/s, is 87 kt; its shears of 16 m/s are 31 kt.
    EXPECT_NE(all.find("77189 25087 43131"), std::string::npos) << all;
}

TEST(Kn04Message, HeaderAndEndLinesFromTheOptions) {
    Kn04Flight f;
    TOptions& o = f.rec.options();
    o.setBoolean(kOptKn04Header1, true);
    o.setstr(kOptKn04Header1Text[0], "ZCZC 101");
    o.setstr(kOptKn04Header1Text[1], "ZCZC 102");
    o.setBoolean(kOptKn04Header2, true);
    // Escapes were expanded by the settings editor: the stored text holds the line break itself.
    o.setstr(kOptKn04Header2Text[0], "USRS01 RUMS\r\nTTAA");
    o.setstr(kOptKn04Header2Text[1], "IUSD01");
    o.setBoolean(kOptKn04EndLine, true);
    o.setstr(kOptKn04EndText[0], "NNNN");
    // A two-character end text makes no line, which matches Kn04CutLines dropping lines of two
    // characters or fewer.
    o.setstr(kOptKn04EndText[1], "NN");  // two characters: no line
    // With this option off, part B's last line ends at 32750=. The reviewed message has "61616
    // 10101=" there.
    o.setBoolean(kOptKn04Use61616, false);
    // This is a partial export, so only A and B come out. Each gets its own header pair, and the
    // end line comes after part A only, since the output's last line is part B's last.
    const Made m = Make(f, f.Settings(), true);
    ASSERT_TRUE(m.ok);
    ASSERT_GE(m.lines.size(), 6u);
    EXPECT_EQ(m.lines[0], "ZCZC 101");
    EXPECT_EQ(m.lines[1], "USRS01 RUMS");
    EXPECT_EQ(m.lines[2], "TTAA 201100");
    EXPECT_EQ(m.lines[3], kHandBuiltMessage[0]);
    const auto it = std::find(m.lines.begin(), m.lines.end(), "NNNN");
    ASSERT_NE(it, m.lines.end());
    EXPECT_EQ(*(it - 1), kHandBuiltMessage[4]);
    EXPECT_EQ(*(it + 1), "ZCZC 102");
    EXPECT_EQ(*(it + 2), "IUSD01 201100");
    EXPECT_EQ(m.lines.back(), "55100 27019 31313 51908 81115 41414 32750=");
}

TEST(Kn04Message, ViewHoldsTheMessageWithHints) {
    Kn04Flight f;
    TGuiTextTelegramm view;
    view.AddText("old", "", true);
    // The view already holds an "old" item. The line comparison below holds only if the export
    // replaced that item rather than appending after it.
    const Made m = Make(f, f.Settings(), false, false, &view);
    ASSERT_TRUE(m.ok);
    EXPECT_TRUE(view.SplitTextBySpaces);
    // The pieces, broken where the view starts a line, give the message's lines.
    std::vector<std::string> lines;
    for (int32_t i = 0; i < view.Count(); ++i) {
        const TGuiTextTlgString* p = view.GetItem(i);
        // The first piece opens a line even if it is not flagged as a new line, so lines never
        // indexes an empty vector.
        if (p->isNewTextLine || lines.empty()) lines.emplace_back();
        lines.back() += p->Text;
    }
    EXPECT_EQ(lines, m.lines);

    const TGuiTextTlgString* first = view.GetItem(0);
    EXPECT_EQ(first->Text, "TTAA  ");
    EXPECT_EQ(first->TextHint, "Строка указателя");
    EXPECT_EQ(view.GetSectionName(first->SectionID), "Часть А");
    EXPECT_EQ(view.GetGroupName(first->GroupID), "Место и время");
    EXPECT_EQ(view.GetSGroupName(first->SubGroupID), "Указатель части");
    std::vector<std::string> sections;
    std::vector<std::string> ends;
    bool sawJet = false;
    for (int32_t i = 0; i < view.Count(); ++i) {
        const TGuiTextTlgString* p = view.GetItem(i);
        const std::string sec = view.GetSectionName(p->SectionID);
        // A section name is recorded only when it changes. The expected four names therefore also
        // show that no part's pieces interleave with another's.
        if (sections.empty() || sections.back() != sec) sections.push_back(sec);
        if (p->Text == "=") ends.push_back(p->TextHint);
        // Finds the jet's speed piece by its hint and group name. The piece just before it must be
        // the direction of the same wind group.
        if (p->TextHint == "Скорость 45.0 м/с" && view.GetGroupName(p->GroupID) == "Максимальный ветер") {
            sawJet = true;
            EXPECT_EQ(view.GetSGroupName(p->SubGroupID), "Группа ветра");
            EXPECT_EQ(view.GetItem(i - 1)->TextHint, "Направление 250");
        }
    }
    EXPECT_TRUE(sawJet);
    EXPECT_EQ(sections, (std::vector<std::string>{"Часть А", "Часть B", "Часть С", "Часть D"}));
    EXPECT_EQ(ends, std::vector<std::string>(4, std::string(kGuiTlgEndHint)));
}

TEST(Kn04Message, RefusesSoundingsWithoutAMessage) {
    {
        // A top of 150 + 3 × 600 gives samples at 150, 750, 1350 and 1950 m: four in all.
        Kn04Flight f(150 + 3 * 600);  // 4 samples
        ASSERT_EQ(f.rec.mdr().Count(), 4);
        TGuiTextTelegramm view;
        view.AddText("kept", "", true);
        const Made m = Make(f, f.Settings(), false, true, &view);
        EXPECT_FALSE(m.ok);
        EXPECT_TRUE(m.lines.empty());
        EXPECT_EQ(m.params.Substreams.Count(), 0);
        // A failed export leaves the view untouched, still holding its one "kept" item, and fills
        // no sub-streams.
        EXPECT_EQ(view.Count(), 1);
    }
    {
        // A station below 1000 hPa whose flight never climbs to the 1000 hPa surface.
        ProductRecord rec;
        rec.Station(-300, 1040, 10, 60);
        // Eight rows climb from 1040 to 1033 hPa at the station's height and above, so the 1000
        // hPa surface is never crossed.
        for (int i = 0; i < 8; ++i) rec.Append({-300.0 + i * 10, 1040.0 - i, 10, 60, 2, 90});
        std::vector<uint8_t> bytes;
        TMakeTelegrammParams params;
        EXPECT_FALSE(Kn04ExportToStream(&rec.mdr(), bytes, params, TKn04Settings::Read(&rec.options())));
        EXPECT_TRUE(bytes.empty());
    }
    std::vector<uint8_t> bytes;
    TMakeTelegrammParams params;
    // A null record set is refused without touching the bytes or settings.
    EXPECT_FALSE(Kn04ExportToStream(nullptr, bytes, params, TKn04Settings{}));
}

TEST(Kn04Message, StringsAndFile) {
    Kn04Flight f;
    TMakeTelegrammParams params;
    std::vector<std::string> strings;
    ASSERT_TRUE(Kn04ExportToStrings(&f.rec.mdr(), strings, params, f.Settings()));
    EXPECT_EQ(strings, kHandBuiltMessage);

    const std::filesystem::path file = f.rec.dir() / "message.KN04";
    // The file is seeded with "old", so the check after the export shows the file is overwritten
    // rather than appended to.
    WriteString(file, "old");
    ASSERT_TRUE(Kn04ExportToFile(&f.rec.mdr(), file.string(), params, f.Settings()));
    EXPECT_EQ(MessageLines(ReadBytes(file)), kHandBuiltMessage);
    // A folder that does not exist: false, and nothing left behind.
    EXPECT_FALSE(
        Kn04ExportToFile(&f.rec.mdr(), (f.rec.dir() / "no" / "x.KN04").string(), params, f.Settings()));
    // A sounding without a message leaves the old file alone.
    Kn04Flight few(150 + 2 * 600);
    EXPECT_FALSE(Kn04ExportToFile(&few.rec.mdr(), file.string(), params, few.Settings()));
    EXPECT_EQ(MessageLines(ReadBytes(file)), kHandBuiltMessage);
}

TEST(Kn04Message, HeaderTextsInCyrillicAreWrittenInCp1251) {
    Kn04Flight f;
    TKn04Settings s = f.Settings();
    s.header1 = true;
    s.header1Text[0] = "Москва";
    std::vector<uint8_t> bytes;
    TMakeTelegrammParams params;
    ASSERT_TRUE(Kn04ExportToStream(&f.rec.mdr(), bytes, params, s));
    // The first eight bytes are the six Cyrillic letters as single bytes, then CR LF. The header
    // comes first and unchanged, so a UTF-8 write would give more bytes and fail this test.
    const std::string head(bytes.begin(), bytes.begin() + 8);
    EXPECT_EQ(head, "\xcc\xee\xf1\xea\xe2\xe0\r\n");
}

TEST(Kn04Message, RegisteredWithTheController) {
    TFormatControllerEnv env;
    // The registry table is seeded so the controller has stored settings to read. The resulting
    // message still equals the reviewed one made from defaults.
    env.SeedRegistryTable = true;
    TFormatController fc(env);
    RegisterFormatModules(fc);
    const TFormatRegisterRecord* r = fc.FormatGetFromId("kn04");
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->Proc_ExportToStream && r->Proc_ExportToStrings && r->Proc_ExportToFile);
    // Seven variants, one for each sub-stream that SubStreamsHoldTheirPartsLines expects.
    EXPECT_EQ(r->SubstreamVariants.size(), 7u);
    Kn04Flight f;
    std::vector<uint8_t> bytes;
    TMakeTelegrammParams params;
    ASSERT_TRUE(fc.Format_ExportToStream(&f.rec.mdr(), "kn04", bytes, params));
    EXPECT_EQ(MessageLines(bytes), kHandBuiltMessage);
    // Stop is called before the controller goes out of scope.
    fc.Stop();
}

TEST(Kn04Message, StructuralCheckerAcceptsTheMessages) {
    // The checker is a Python script, so the test is skipped rather than failed on machines
    // without the interpreter.
    if (!std::filesystem::exists(kPython)) GTEST_SKIP() << kPython << " is not installed";
    // Three station types times two speed units give six messages. Each is checked against a level
    // dump written with the same settings, since the dump records whether knots are used.
    for (const int32_t type : {kn04Fixed, kn04Mobile, kn04Ship}) {
        for (const bool knots : {false, true}) {
            SCOPED_TRACE(testing::Message() << "type " << type << " knots " << knots);
            Kn04Flight f;
            TKn04Settings s = f.Settings();
            s.stationType = type;
            s.knots = knots;
            std::vector<uint8_t> bytes;
            TMakeTelegrammParams params;
            ASSERT_TRUE(Kn04ExportToStream(&f.rec.mdr(), bytes, params, s));
            const std::filesystem::path msg = f.rec.dir() / "message.txt";
            const std::filesystem::path dump = f.rec.dir() / "levels.json";
            WriteBytes(msg, bytes);
            WriteLevelDump(dump, f.rec.mdr(), s);
            RunTempChecker(msg, dump);
        }
    }
}

TEST(Kn04Message, StructuralCheckerRefusesBrokenMessages) {
    if (!std::filesystem::exists(kPython)) GTEST_SKIP() << kPython << " is not installed";
    Kn04Flight f;
    const TKn04Settings s = f.Settings();
    const std::filesystem::path dump = f.rec.dir() / "levels.json";
    WriteLevelDump(dump, f.rec.mdr(), s);
    struct Case {
        const char* what;
        std::string from;
        std::string to;
    };
    const std::vector<Case> cases = {
        {"a temperature off by a degree", "50558 21350", "50558 22350"},
        {"a height off by a decametre", "50558 21350", "50557 21350"},
        {"a wind off by 10 degrees", "70015 04750 27006", "70015 04750 28006"},
        {"a positive temperature with an odd tenth", "14400 20002 00108", "14500 20002 00108"},
        {"surfaces out of order", "85460 05450 27004 70015 04750 27006",
         "70015 04750 27006 85460 05450 27004"},
        {"a group of four characters", "81115", "8115"},
        {"a part without its end", "10101=", "10101"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text;
        // The message is rebuilt with CR LF endings, the form the exporter writes, so the checker
        // sees only the one planted change.
        for (const std::string& l : kHandBuiltMessage) text += l + "\r\n";
        const size_t at = text.find(c.from);
        ASSERT_NE(at, std::string::npos);
        // Only the first occurrence is replaced. Each from string is asserted present, so a change
        // to the reviewed message that removes it fails here instead of passing silently.
        text.replace(at, c.from.size(), c.to);
        const std::filesystem::path msg = f.rec.dir() / "broken.txt";
        WriteString(msg, text);
        const std::string cmd = std::string(kPython) + " '" + kTempChecker + "' '" + msg.string() + "' '" +
                                dump.string() + "' >/dev/null 2>&1";
        const int status = std::system(cmd.c_str());
        // Exit status exactly 1 is required. A crash, a signal or any other exit code counts as a
        // failure, so a checker that dies does not pass as a refusal.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    }
}

}  // namespace
}  // namespace qm::test
