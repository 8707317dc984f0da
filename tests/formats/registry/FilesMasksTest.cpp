// File-name masks: the tag table, every tag's value, release time and meteo term, expansion rules, stored
// masks and names that would leave their folder.
#include <gtest/gtest.h>

#include "RegistryTestSupport.h"
#include "meteocore/formats/FilesMasksController.h"

namespace qm::test {
namespace {

class FileNameMasksTest : public StoreFixture {
  protected:
    FileNameMasksTest() {
        // The records and the masks controller both read the fixture's options, so setting an
        // option in a test affects both.
        recordsEnv_.Options = &opts();
        records_ = std::make_unique<TMeteoDataRecords>(&recordsEnv_);
        records_->Init();
        TFilesMasksEnv env;
        env.Options = &opts();
        env.Clock = &clock_;
        // The lambda captures this and is called on each use, so a test can change zoneMinutes_
        // after construction, as ReleaseTimeSources does.
        env.ZoneOffsetMinutes = [this] { return zoneMinutes_; };
        masks_ = std::make_unique<TFilesMasksController>(env);
    }
    // Finalize pairs the Init in the constructor.
    ~FileNameMasksTest() override { records_->Finalize(); }

    // A flight started at this local time in a zone `gmt` hours east of UTC.
    void StartFlight(TDateTime local, int64_t gmt) {
        records_->FCollectStartTime = local;
        // The zone is stored as an integer attribute. TheZoneAttributeIsReadAsTheCollectorWritesIt
        // stores fractional hours through AttrSet_VAR_Float instead.
        records_->AttrSet_VAR_int64("gmt", gmt);
    }
    // Always expands for "KN04". below100 sets isOnlyBelow100hpaTelegramms, which chooses heading
    // option T1T2A1A2ii.1 instead of .2.
    std::string Expand(std::string_view mask, bool below100 = false) {
        TMakeTelegrammParams p;
        p.isOnlyBelow100hpaTelegramms = below100;
        return masks_->FormatMask("KN04", mask, p, records_.get());
    }

    FixedClock clock_;
    // 180 minutes puts the computer at UTC+3 unless a test changes it.
    int32_t zoneMinutes_ = 180;
    TMeteoRecordsEnv recordsEnv_;
    std::unique_ptr<TMeteoDataRecords> records_;
    std::unique_ptr<TFilesMasksController> masks_;
};

TEST_F(FileNameMasksTest, TheTagTableInDialogOrder) {
    struct Row {
        const char* group;
        const char* tag;
    };
    const Row rows[] = {
        {"Метео срок", "mtime.hh"},      {"Метео срок", "mtime.mm"},   {"Метео срок", "mtime.ss"},
        {"Спецсимволы", "SOH"},          {"Спецсимволы", "STX"},       {"Спецсимволы", "ETX"},
        {"Спецсимволы", "LF"},           {"Спецсимволы", "CR"},        {"Спецсимволы", "ESC"},
        {"Аттрибуты станции", "statid"}, {"Время выпуска факт", "h"},  {"Время выпуска факт", "hh"},
        {"Время выпуска факт", "n"},     {"Время выпуска факт", "nn"}, {"Время выпуска факт", "s"},
        {"Время выпуска факт", "ss"},    {"Время выпуска факт", "d"},  {"Время выпуска факт", "dd"},
        {"Время выпуска факт", "m"},     {"Время выпуска факт", "mm"}, {"Время выпуска факт", "yy"},
        {"Время выпуска факт", "yyyy"},  {"BUFR", "T1T2A1A2ii"},       {"BUFR", "CCCC"},
    };
    // The table has exactly 24 entries, in the order the rows list them.
    ASSERT_EQ(masks_->Count(), static_cast<int32_t>(std::size(rows)));
    for (int32_t i = 0; i < masks_->Count(); ++i) {
        SCOPED_TRACE(i);
        const TMaskFormatRecord r = masks_->GetFmtItem(i);
        EXPECT_EQ(r.Group, rows[i].group);
        EXPECT_EQ(r.tag, rows[i].tag);
        EXPECT_FALSE(r.Text.empty());
        // Every entry needs a non-empty description and a callable FormatProc.
        EXPECT_TRUE(static_cast<bool>(r.FormatProc));
    }
    // The heading's description spells CCCC in Cyrillic.
    EXPECT_EQ(masks_->GetFmtItem(23).Text, "Заголовок \xD0\xA1\xD0\xA1\xD0\xA1\xD0\xA1");
    // One index before the table and one past its end both return an empty record, not an
    // exception.
    for (const int32_t outside : {-1, masks_->Count()}) {
        const TMaskFormatRecord r = masks_->GetFmtItem(outside);
        EXPECT_TRUE(r.tag.empty() && r.Group.empty() && !r.FormatProc);
    }
}

TEST_F(FileNameMasksTest, EveryTagsValue) {
    // Local 10:09:07 at UTC+3 is a release at 07:09:07 UTC.
    StartFlight(EncodeDate(2026, 3, 5) + EncodeTime(10, 9, 7, 0), 3);
    opts().setstr("station.synindex", "27612");
    opts().setstr("bufr.hdr.T1T2A1A2ii.1", "IUKN01");
    opts().setstr("bufr.hdr.T1T2A1A2ii.2", "IUSN01");
    opts().setstr("bufr.hdr.cccc", "RUMS");
    struct Case {
        const char* mask;
        std::string full;   // params for the whole flight
        std::string below;  // params for the part below 100 hPa
    };
    // The meteo term for a 07:09:07 release is 07:00:00, because minutes up to 20 keep the hour.
    // Only T1T2A1A2ii differs between the two parameter sets: .2 for the whole flight, .1 below
    // 100 hPa.
    const Case cases[] = {
        {"%mtime.hh%", "07", "07"},
        {"%mtime.mm%", "00", "00"},
        {"%mtime.ss%", "00", "00"},
        {"%SOH%", "\x01", "\x01"},
        {"%STX%", "\x02", "\x02"},
        {"%ETX%", "\x03", "\x03"},
        {"%LF%", "\n", "\n"},
        {"%CR%", "\r", "\r"},
        {"%ESC%", "\x1B", "\x1B"},
        {"%statid%", "27612", "27612"},
        {"%h%", "7", "7"},
        {"%hh%", "07", "07"},
        {"%n%", "9", "9"},
        {"%nn%", "09", "09"},
        {"%s%", "7", "7"},
        {"%ss%", "07", "07"},
        {"%d%", "5", "5"},
        {"%dd%", "05", "05"},
        {"%m%", "3", "3"},
        {"%mm%", "03", "03"},
        {"%yy%", "26", "26"},
        {"%yyyy%", "2026", "2026"},
        {"%T1T2A1A2ii%", "IUSN01", "IUKN01"},
        {"%CCCC%", "RUMS", "RUMS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(Expand(c.mask), c.full);
        EXPECT_EQ(Expand(c.mask, true), c.below);
    }
    opts().setstr("station.synindex", "");
    EXPECT_EQ(Expand("%statid%"), "");
}

// With no station.synindex option set, %statid% expands to the built-in index.
TEST_F(FileNameMasksTest, StationIndexDefault) {
    StartFlight(EncodeDate(2026, 3, 5) + EncodeTime(10, 9, 7, 0), 3);
    EXPECT_EQ(Expand("%statid%"), "12346");
}

TEST_F(FileNameMasksTest, ReleaseTimeSources) {
    struct Case {
        const char* name;
        TDateTime start;             // 0: not started
        std::optional<int64_t> gmt;  // the records' attribute
        int32_t zoneMinutes;         // the computer's offset
        double tlgGmt;               // option "tlg.gmt"
        const char* expected;        // "%dd%.%mm% %hh%:%nn%"
    };
    const TDateTime start = EncodeDate(2026, 3, 5) + EncodeTime(10, 9, 0, 0);
    // Traced from 10:09 local. Attribute 3 gives 07:09. An attribute of 0 still takes precedence
    // over a 600-minute computer offset, giving 10:09. Without the attribute, 330 minutes counts
    // as 5 whole hours, giving 05:09, and -300 counts as -5, giving 15:09. tlg.gmt 3 adds the
    // hours back, giving 10:09. 01:30 minus 3 hours crosses into 04.03. A start of 0 falls back to
    // the fixture's clock.
    const Case cases[] = {
        {"attribute offset", start, 3, 0, 0, "05.03 07:09"},
        {"attribute wins over the computer", start, 0, 600, 0, "05.03 10:09"},
        {"computer offset in whole hours", start, std::nullopt, 330, 0, "05.03 05:09"},
        {"west of Greenwich", start, std::nullopt, -300, 0, "05.03 15:09"},
        {"telegram zone added", start, 3, 0, 3, "05.03 10:09"},
        {"back over midnight", EncodeDate(2026, 3, 5) + EncodeTime(1, 30, 0, 0), 3, 0, 0, "04.03 22:30"},
        {"not started: the clock", 0, std::nullopt, 60, 0, "20.03 10:15"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The attribute and tlg.gmt are reset on every case so one case's values do not carry into
        // the next.
        records_->Att_Delete("gmt");
        records_->FCollectStartTime = c.start;
        if (c.gmt) records_->AttrSet_VAR_int64("gmt", *c.gmt);
        zoneMinutes_ = c.zoneMinutes;
        opts().setflo("tlg.gmt", c.tlgGmt);
        EXPECT_EQ(Expand("%dd%.%mm% %hh%:%nn%"), c.expected);
    }
}

// Regression: the masks rounded the attribute "gmt" to whole hours while the records read it as the
// collector writes it, in hours with their fraction, so half-hour zones gave two release times.
TEST_F(FileNameMasksTest, TheZoneAttributeIsReadAsTheCollectorWritesIt) {
    struct Case {
        double gmt;            // hours, as the collector stores them
        const char* expected;  // "%dd%.%mm% %hh%:%nn%"
    };
    const TDateTime start = EncodeDate(2026, 3, 5) + EncodeTime(10, 9, 0, 0);
    // Fractional hours are subtracted in full: 10:09 minus 5.5 h is 04:39, minus 5.75 h is 04:24,
    // and minus -3.5 h is 13:39.
    for (const Case c :
         {Case{5.0, "05.03 05:09"}, {5.5, "05.03 04:39"}, {-3.5, "05.03 13:39"}, {5.75, "05.03 04:24"}}) {
        SCOPED_TRACE(c.gmt);
        records_->FCollectStartTime = start;
        records_->AttrSet_VAR_Float("gmt", c.gmt);
        EXPECT_EQ(Expand("%dd%.%mm% %hh%:%nn%"), c.expected);
        // The masks' release time must equal the records' own telegram time, so file names and
        // telegrams agree.
        EXPECT_DOUBLE_EQ(masks_->ReleaseTime(records_.get()), records_->FCollectStartTime_TLGTIME());
    }
}

TEST_F(FileNameMasksTest, MeteoTermRounding) {
    struct Case {
        int hour, minute, second;
        const char* term;     // %mtime.hh%
        const char* release;  // %dd% %hh%:%nn%, unchanged by the rounding
    };
    // Up to 11:20:59 the term keeps hour 11, and from 11:21:00 it becomes 12. 23:45 rounds to 00
    // of the next day, while the release tags keep the actual 23:45.
    const Case cases[] = {
        {11, 0, 0, "11", "05 11:00"},  {11, 20, 0, "11", "05 11:20"},  {11, 20, 59, "11", "05 11:20"},
        {11, 21, 0, "12", "05 11:21"}, {11, 59, 59, "12", "05 11:59"}, {23, 20, 0, "23", "05 23:20"},
        {23, 45, 0, "00", "05 23:45"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hour << ":" << c.minute << ":" << c.second);
        StartFlight(EncodeDate(2026, 3, 5) + EncodeTime(c.hour, c.minute, c.second, 0), 0);
        EXPECT_EQ(Expand("%mtime.hh%%mtime.mm%%mtime.ss%"), std::string(c.term) + "0000");
        EXPECT_EQ(Expand("%dd% %hh%:%nn%"), c.release);
    }
    // Rounding past 23:20 on the last day of the year rolls over into the next year.
    EXPECT_EQ(TFilesMasksController::MeteoTerm(EncodeDate(2026, 12, 31) + EncodeTime(23, 45, 0, 0)),
              EncodeDate(2027, 1, 1));
}

TEST_F(FileNameMasksTest, ExpansionRules) {
    StartFlight(EncodeDate(2026, 3, 5) + EncodeTime(7, 9, 0, 0), 0);
    struct Case {
        const char* mask;
        const char* expected;
    };
    // %% gives one %. A lone trailing % is dropped. An unclosed or unknown tag leaves its text
    // without the percent signs. Tags are case-sensitive, and Cyrillic text passes through
    // unchanged.
    const Case cases[] = {
        {"%%", "%"},
        {"100%", "100"},
        {"%abc", "abc"},
        {"%xyz%.txt", "xyz.txt"},
        {"a%%b%%c", "a%b%c"},
        {"%DD%.%dd%", "DD.05"},  // tags are case-sensitive
        {"%dd%%", "05"},
        {"%%%dd%", "%05"},
        {"", ""},
        {"%dd% %yyyy", "05 yyyy"},
        {"ТАЭ_%hh%%nn%", "ТАЭ_0709"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(Expand(c.mask), c.expected);
    }
}

TEST_F(FileNameMasksTest, StoredMasksAndTheirDefaults) {
    // Names without a stored mask get a built-in default, and each name has its own default.
    EXPECT_EQ(masks_->GetMask("KN04"), "%dd%.%mm%.%yyyy%_%hh%-%nn%.KN04");
    EXPECT_EQ(masks_->GetMask("CLIMAT"), "CLIMATTEMP_%mm%-%yyyy%.CLIMAT");
    masks_->SetMask("KN04", "kn_%dd%");
    // SetMask stores the mask as option "arfnmsk$" followed by the format name.
    EXPECT_EQ(opts().getstr("arfnmsk$KN04"), "kn_%dd%");
    EXPECT_EQ(masks_->GetMask("KN04"), "kn_%dd%");
    // Storing an empty mask brings back the default.
    masks_->SetMask("KN04", "");
    EXPECT_EQ(masks_->GetMask("KN04"), "%dd%.%mm%.%yyyy%_%hh%-%nn%.KN04");

    // A release at 07:09 UTC on 5 March 2026.
    StartFlight(EncodeDate(2026, 3, 5) + EncodeTime(10, 9, 0, 0), 3);
    TMakeTelegrammParams p;
    // With records, the release time comes from the flight, and the 2000-01-01 argument is
    // ignored.
    EXPECT_EQ(masks_->GetFileName("KN04", EncodeDate(2000, 1, 1), p, records_.get()),
              "05.03.2026_07-09.KN04");
    // Without records the caller's time is the release time.
    EXPECT_EQ(masks_->GetFileName("CLIMAT", EncodeDate(2025, 11, 30), p, nullptr),
              "CLIMATTEMP_11-2025.CLIMAT");
    // Without records, the caller's time is used as is, with no zone shift: 07:09 stays 07:09.
    EXPECT_EQ(masks_->GetFileName("KN04", EncodeDate(2026, 3, 5) + EncodeTime(7, 9, 0, 0), p, nullptr),
              "05.03.2026_07-09.KN04");
}

TEST_F(FileNameMasksTest, NamesThatWouldLeaveTheFolderAreRefused) {
    StartFlight(EncodeDate(2026, 3, 5) + EncodeTime(7, 9, 0, 0), 0);
    struct Case {
        const char* mask;
        const char* synindex;
    };
    // Refused names include path separators and parent references, whether they come from the mask
    // or from the expanded station index. Also refused are control characters, an absolute path,
    // an empty result, and a bare "." or "..".
    const Case cases[] = {
        {"../%dd%.KN04", "1"}, {"sub/%dd%", "1"}, {"%statid%.KN04", "../../etc/x"},
        {"%statid%", ".."},    {"%dd%%LF%", "1"}, {"%ESC%x", "1"},
        {"%statid%", "a\\b"},  {"%statid%", ""},  {"/abs", "1"},
        {"%statid%", "."},
    };
    TMakeTelegrammParams p;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask + std::string(" / ") + c.synindex);
        masks_->SetMask("KN04", c.mask);
        opts().setstr("station.synindex", c.synindex);
        // The check runs on the expanded name, so an innocent mask with a bad station index is
        // still refused.
        EXPECT_THROW(masks_->GetFileName("KN04", 0, p, records_.get()), UnsafeFileNameError);
        // Subjects and bodies keep every character.
        EXPECT_NO_THROW(masks_->FormatMask("KN04", c.mask, p, records_.get()));
    }
    masks_->SetMask("KN04", "..%dd%..KN04");  // dots inside a name are harmless
    // Dots inside the name are allowed. Only a whole name of "." or ".." is refused.
    EXPECT_EQ(masks_->GetFileName("KN04", 0, p, records_.get()), "..05..KN04");
    EXPECT_TRUE(IsSafeFileName("05.03.2026_07-09.KN04"));
    // The DEL character counts as unsafe, like the other control characters.
    EXPECT_FALSE(IsSafeFileName("a\x7F"));
}

// The BUFR archive name from the registry table expands with the meteo term and the headings.
TEST_F(FileNameMasksTest, BufrArchiveMask) {
    // At 11:21:30 the meteo term rounds up to 12, which appears as "120000" in the expected name.
    StartFlight(EncodeDate(2026, 3, 5) + EncodeTime(11, 21, 30, 0), 0);
    opts().setstr("bufr.hdr.T1T2A1A2ii.2", "IUSC01");
    opts().setstr("bufr.hdr.cccc", "RUMS");
    opts().setstr("station.synindex", "27612");
    masks_->SetMask("BUFR", FormatTableRecord("bufr").ArchDefaultMask);
    TMakeTelegrammParams p;
    EXPECT_EQ(masks_->GetFileName("BUFR", 0, p, records_.get()),
              "A_IUSC01RUMS120000_\xD0\xA1_RUMS20260503112100"
              "27612.bin");
}

}  // namespace
}  // namespace qm::test
