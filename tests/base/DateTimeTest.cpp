// Tests of day-count date-times: encoding, decoding, local-time conversion and formatting.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <stdexcept>
#include <string>

#include "meteocore/base/DateTime.h"
#include "tests/support/ProcessScopes.h"

namespace qm {
namespace {

// Milliseconds per day, used to turn a millisecond count into a fraction of a day.
constexpr double kMsPerDay = 86'400'000.0;

// Shorthand for encoding a date-time from separate parts, with the time defaulting to midnight.
TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return EncodeDateTime(DateParts{y, mo, d, h, mi, s, ms, 0});
}

// Compares every field except the weekday, which callers check separately where it matters.
void ExpectParts(const DateParts& p, int y, int mo, int d, int h, int mi, int s, int ms) {
    EXPECT_EQ(p.year, y);
    EXPECT_EQ(p.month, mo);
    EXPECT_EQ(p.day, d);
    EXPECT_EQ(p.hour, h);
    EXPECT_EQ(p.minute, mi);
    EXPECT_EQ(p.second, s);
    EXPECT_EQ(p.millisecond, ms);
}

TEST(DateTime, DayCountsAndWeekdays) {
    // Day numbers and weekdays worked out with Python's datetime.
    struct Case {
        int y, m, d;
        double days;
        int dayOfWeek;  // 1 Sunday .. 7 Saturday
    };
    // Day 0 is 1899-12-30 and counts run negative before it. 1900-01-01 is 2, and 1900-03-01 is 2
    // + 31 + 28 = 61, so no 1900-02-29 is counted. The range runs from 0001-01-01 at -693593 to
    // 9999-12-31 at 2958465.
    for (const Case c : {Case{1899, 12, 30, 0, 7},
                         {1899, 12, 29, -1, 6},
                         {1900, 1, 1, 2, 2},
                         {1900, 3, 1, 61, 5},
                         {2000, 2, 29, 36585, 3},
                         {2024, 2, 29, 45351, 5},
                         {2024, 3, 5, 45356, 3},
                         {2100, 3, 1, 73110, 2},
                         {1850, 6, 15, -18095, 7},
                         {1, 1, 1, -693593, 2},
                         {9999, 12, 31, 2958465, 6}}) {
        SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.m) + "-" + std::to_string(c.d));
        // Exact equality works because day numbers are whole values held exactly in a double.
        EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.days);
        const DateParts p = DecodeDateTime(c.days);
        ExpectParts(p, c.y, c.m, c.d, 0, 0, 0, 0);
        EXPECT_EQ(p.dayOfWeek, c.dayOfWeek);
    }
}

TEST(DateTime, EveryDayOfTwoCenturiesRoundTrips) {
    // Walks the calendar day by day across 1900 and 2100 (not leap) and 2000 (leap).
    int y = 1895, m = 1, d = 1;
    const int daysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    double expected = EncodeDate(y, m, d);
    while (y < 2105) {
        // Before 1899-12-30 the time of day is subtracted from the (negative) day number.
        const DateParts p = DecodeDateTime(expected < 0 ? expected - 0.5 : expected + 0.5);
        // Moving half a day further from zero gives noon in both directions; for example day -1
        // becomes -1.5, which decodes as 1899-12-29 12:00.
        ASSERT_EQ(p.year, y);
        ASSERT_EQ(p.month, m);
        ASSERT_EQ(p.day, d);
        ASSERT_EQ(p.hour, 12);
        ASSERT_EQ(EncodeDate(y, m, d), expected);
        // The Gregorian leap rule is computed here, independently of the code under test, to step
        // the calendar.
        const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        const int len = m == 2 && leap ? 29 : daysIn[m - 1];
        if (++d > len) {
            d = 1;
            if (++m > 12) {
                m = 1;
                ++y;
            }
        }
        // Each step of the walk must be exactly one more day number, so the encoder and decoder
        // stay in step with the calendar.
        expected += 1;
    }
}

TEST(DateTime, ImpossibleDatesAndTimesThrow) {
    struct Ymd {
        int y, m, d;
    };
    for (const Ymd c : {Ymd{2023, 2, 29},
                        {1900, 2, 29},
                        {2100, 2, 29},
                        {2024, 4, 31},
                        {2024, 13, 1},
                        {2024, 0, 1},
                        {2024, 1, 0},
                        {0, 1, 1},
                        {10000, 1, 1}}) {
        SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.m) + "-" + std::to_string(c.d));
        // Covers February 29 in a common year and in the century years 1900 and 2100, months and
        // days outside their ranges, and years outside 1 to 9999.
        EXPECT_THROW(EncodeDate(c.y, c.m, c.d), std::out_of_range);
    }
    EXPECT_NO_THROW(EncodeDate(2024, 2, 29));
    // EncodeTime accepts only hours 0-23, minutes and seconds 0-59, and milliseconds 0-999.
    EXPECT_THROW(EncodeTime(24, 0, 0, 0), std::out_of_range);
    EXPECT_THROW(EncodeTime(0, 60, 0, 0), std::out_of_range);
    EXPECT_THROW(EncodeTime(0, 0, 60, 0), std::out_of_range);
    EXPECT_THROW(EncodeTime(0, 0, 0, 1000), std::out_of_range);
    EXPECT_THROW(EncodeTime(-1, 0, 0, 0), std::out_of_range);
    // NaN and infinity are refused, as are values past 9999-12-31 (3e6) and before 0001-01-01
    // (-7e5).
    EXPECT_THROW(DecodeDateTime(std::numeric_limits<double>::quiet_NaN()), std::out_of_range);
    EXPECT_THROW(DecodeDateTime(std::numeric_limits<double>::infinity()), std::out_of_range);
    EXPECT_THROW(DecodeDateTime(3e6), std::out_of_range);
    EXPECT_THROW(DecodeDateTime(-7e5), std::out_of_range);
}

TEST(DateTime, TimeOfDayRoundsToTheMillisecond) {
    // Six hours is a quarter of a day and twelve hours is half a day.
    EXPECT_DOUBLE_EQ(EncodeTime(6, 0, 0, 0), 0.25);
    EXPECT_DOUBLE_EQ(EncodeTime(12, 0, 0, 0), 0.5);
    const TDateTime last = At(2024, 2, 28, 23, 59, 59, 999);
    ExpectParts(DecodeDateTime(last), 2024, 2, 28, 23, 59, 59, 999);
    // Less than half a millisecond before midnight is midnight of the next (leap) day.
    ExpectParts(DecodeDateTime(EncodeDate(2024, 2, 28) + 86'399'999.6 / kMsPerDay), 2024, 2, 29, 0, 0, 0, 0);
    ExpectParts(DecodeDateTime(EncodeDate(2024, 12, 31) + 86'399'999.6 / kMsPerDay), 2025, 1, 1, 0, 0, 0, 0);
    // Binary fractions that are not exact milliseconds still decode to the intended time.
    for (int ms = 0; ms < 86'400'000; ms += 86'399'999 / 997) {
        const int h = ms / 3'600'000, mi = ms / 60'000 % 60, s = ms / 1000 % 60, z = ms % 1000;
        SCOPED_TRACE(ms);
        ExpectParts(DecodeDateTime(At(2019, 7, 1, h, mi, s, z)), 2019, 7, 1, h, mi, s, z);
        ExpectParts(DecodeDateTime(At(1890, 7, 1, h, mi, s, z)), 1890, 7, 1, h, mi, s, z);
    }
}

TEST(DateTime, NegativeValuesCountTheTimeForwardFromMidnight) {
    // 06:00 on day -1 is -1.25: the fraction counts forward from that midnight but is subtracted
    // from the negative whole day.
    EXPECT_DOUBLE_EQ(At(1899, 12, 29, 6), -1.25);
    ExpectParts(DecodeDateTime(-1.25), 1899, 12, 29, 6, 0, 0, 0);
    // In the same way, -1.75 is 18:00 on 1899-12-29, while -2.0 is that day's predecessor at
    // midnight.
    ExpectParts(DecodeDateTime(-1.75), 1899, 12, 29, 18, 0, 0, 0);
    ExpectParts(DecodeDateTime(-2.0), 1899, 12, 28, 0, 0, 0, 0);
    // Between -1 and 0 the integral day is 1899-12-30 itself.
    ExpectParts(DecodeDateTime(-0.5), 1899, 12, 30, 12, 0, 0, 0);
    const TDateTime t = At(1850, 6, 15, 18, 30, 15, 250);
    // After noon the fraction takes a negative value below the day number minus one half:
    // 18:30:15.250 on day -18095 is about -18095.771.
    EXPECT_LT(t, -18095.5);
    ExpectParts(DecodeDateTime(t), 1850, 6, 15, 18, 30, 15, 250);
}

TEST(DateTime, LocalTimeFollowsTheZone) {
    using namespace std::chrono;
    const auto utc = [](int y, unsigned m, unsigned d, int h, int mi) {
        // Builds a UTC time point from a calendar date plus hours and minutes.
        return sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{mi};
    };
    {
        // POSIX zone strings need no zone database: three hours east of UTC.
        const test::ScopedTimeZone tz("QMT-3");
        // 22:30:00.045 UTC plus three hours is 01:30:00.045 on the next local day, and the reverse
        // conversion must return exactly the same time point.
        const auto tp = utc(2024, 3, 5, 22, 30) + milliseconds(45);
        const TDateTime local = SystemTimeToLocal(tp);
        ExpectParts(DecodeDateTime(local), 2024, 3, 6, 1, 30, 0, 45);
        EXPECT_EQ(LocalToSystemTime(local), tp);
        // Before 1970 the seconds since the epoch are negative.
        EXPECT_EQ(SystemTimeToLocal(utc(1960, 1, 1, 0, 0) - milliseconds(1)), At(1960, 1, 1, 2, 59, 59, 999));
    }
    {
        // UTC+1 in winter and UTC+2 from the last Sunday of March to the last Sunday of October,
        // so noon UTC is 13:00 local in January and 14:00 in July; the reverse conversion of the
        // July time is checked too.
        const test::ScopedTimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");
        EXPECT_EQ(SystemTimeToLocal(utc(2024, 1, 15, 12, 0)), At(2024, 1, 15, 13, 0));
        EXPECT_EQ(SystemTimeToLocal(utc(2024, 7, 15, 12, 0)), At(2024, 7, 15, 14, 0));
        EXPECT_EQ(LocalToSystemTime(At(2024, 7, 15, 14, 0)), utc(2024, 7, 15, 12, 0));
    }
}

TEST(DateTime, FormatTable) {
    const TDateTime afternoon = At(2024, 3, 5, 14, 7, 9, 45);  // a Tuesday
    // Every field of the morning time has a single digit, so single-letter forms print it unpadded
    // (9:5:3.7) while doubled letters pad it (09:05:03.007).
    const TDateTime morning = At(2024, 3, 5, 9, 5, 3, 7);
    struct Case {
        const char* format;
        TDateTime t;
        const char* expected;
    };
    // Letters outside the known tokens are copied, as the zeros in "ddhh00" and "T_x/-" show. In
    // "hh:ss mm" and "mm hh", "mm" is the month because it does not follow an hour, and "mmm" is
    // always the short month name. With am/pm, hour 0 prints as 12 am and hour 12 as 12 PM, while
    // a quoted 'am/pm' keeps the 24-hour clock.
    for (const Case& c : {
             // Formats the workstation writes.
             Case{"hh:nn:ss.zzz ", afternoon, "14:07:09.045 "},
             {"dd.mm.yyyy hh:nn:ss.zzz >>", afternoon, "05.03.2024 14:07:09.045 >>"},
             {"yyyy.mm.dd - hh.nn.ss", afternoon, "2024.03.05 - 14.07.09"},
             {"dd.mm.yyyy hh_nn_ss_zzz", afternoon, "05.03.2024 14_07_09_045"},
             {"ddhh00", afternoon, "051400"},
             {"ddhhmm", afternoon, "051407"},
             {"yyyymmddhhnnzzz", afternoon, "202403051407045"},
             {"yyyy.mm (mmmm)", afternoon, "2024.03 (Март)"},
             {"hh час mm мин  dd ", afternoon, "14 час 07 мин  05 "},
             {"hh:nn:ss   dd, ddd mmmm yyyyг", afternoon, "14:07:09   05, Вт Март 2024г"},
             {"hhч. nnмин.", afternoon, "14ч. 07мин."},
             // Unpadded and padded numbers, names.
             {"d.m.yy h:n:s.z", morning, "5.3.24 9:5:3.7"},
             {"dd.mm.yyyy hh:nn:ss.zzz", morning, "05.03.2024 09:05:03.007"},
             {"zz", morning, "07"},
             {"dddd, d mmm", afternoon, "вторник, 5 мар"},
             {"ddd dddd", At(2024, 3, 3), "Вс воскресенье"},
             {"mmmm", At(2024, 11, 1), "Ноябрь"},
             {"DD.MM.YYYY HH:NN", afternoon, "05.03.2024 14:07"},
             // "m" is minutes only right after an hour, literals in between allowed.
             {"hh:mm:ss", afternoon, "14:07:09"},
             {"h 'x' m", afternoon, "14 x 7"},
             {"hh:ss mm", afternoon, "14:09 03"},
             {"mm hh", afternoon, "03 14"},
             {"hh mmm", afternoon, "14 мар"},
             // 12-hour clock.
             {"h:nn am/pm", afternoon, "2:07 pm"},
             {"hh:nn AM/PM", morning, "09:05 AM"},
             {"h a/p", afternoon, "2 p"},
             {"h am/pm", At(2024, 3, 5, 0, 30), "12 am"},
             {"h AM/PM", At(2024, 3, 5, 12, 30), "12 PM"},
             {"hh 'am/pm'", afternoon, "14 am/pm"},
             // Quoted and plain literals.
             {"'dd' \"mm\" dd", afternoon, "dd mm 05"},
             {"dd 'unterminated", afternoon, "05 unterminated"},
             {"dd T_x/-z:", afternoon, "05 T_x/-45:"},
             {"", afternoon, ""},
         }) {
        // Uppercase tokens work like lowercase ones, an unterminated quote runs to the end of the
        // format, and an empty format gives an empty string.
        SCOPED_TRACE(c.format);
        EXPECT_EQ(FormatDateTime(c.format, c.t), c.expected);
    }
}

TEST(DateTime, MonthNames) {
    const char* genitive[] = {"января", "февраля", "марта",    "апреля",  "мая",    "июня",
                              "июля",   "августа", "сентября", "октября", "ноября", "декабря"};
    const char* shortNames[] = {"янв", "фев", "мар", "апр", "май", "июн",
                                "июл", "авг", "сен", "окт", "ноя", "дек"};
    for (int m = 1; m <= 12; ++m) {
        SCOPED_TRACE(m);
        // GenitiveMonthName accepts only months 1 to 12, and "mmm" gives each month's three-letter
        // short name.
        EXPECT_EQ(GenitiveMonthName(m), genitive[m - 1]);
        EXPECT_EQ(FormatDateTime("mmm", At(2023, m, 1)), shortNames[m - 1]);
    }
    EXPECT_THROW(GenitiveMonthName(0), std::out_of_range);
    EXPECT_THROW(GenitiveMonthName(13), std::out_of_range);
}

}  // namespace
}  // namespace qm
