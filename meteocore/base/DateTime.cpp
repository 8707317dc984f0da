// Day-count date-times: encoding, decoding, local-time conversion and formatting.
#include "meteocore/base/DateTime.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace qm {

namespace {

constexpr int64_t kMsPerDay = 86'400'000;
// 9999-12-31, the last day the calendar functions accept.
constexpr int64_t kMaxDay = 2'958'465;
// 0001-01-01.
constexpr int64_t kMinDay = -693'593;

// Gregorian rule: 1900 is not a leap year, 2000 is.
bool IsLeapYear(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Expects a month in 1..12; EncodeDate checks the month before calling, and its short-circuit
// keeps a bad month from reaching the table.
int DaysInMonth(int y, int m) {
    static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeapYear(y) ? 29 : kDays[static_cast<size_t>(m - 1)];
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
constexpr int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    // Counts years from March so February, with the leap day, ends the year; January and February
    // belong to the previous year.
    y -= m <= 2;
    // An era is a 400-year cycle of 146097 days; subtracting 399 makes the division round down for
    // negative years.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Day of the March-based year: March 1 gives 0, and January 1 (m + 9 = 10) gives (1530 + 2) /
    // 5 = 306.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The final shift makes 1970-01-01 day 0.
    return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
    // Inverse of DaysFromCivil: undoes its final shift, then finds the era, the year of the era
    // and the day of that year.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    // mp counts from March, so mp 10 and 11 are January and February, which belong to the next
    // calendar year (the + 1 below).
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<int>(yoe + era * 400 + (m <= 2));
    month = static_cast<int>(m);
    day = static_cast<int>(d);
}

// Day count of the TDateTime zero, so a TDateTime is days since 1899-12-30; 1970-01-01 therefore
// encodes as 25569.
constexpr int64_t kEpochDays1899 = DaysFromCivil(1899, 12, 30);

// Whole days and the milliseconds of the day, rounded to the millisecond. A negative value keeps
// its fraction as a forward time of day: -1.25 is day -1 at 06:00.
void SplitDateTime(TDateTime t, int64_t& day, int64_t& msOfDay) {
    // Rejecting out-of-range and non-finite values first keeps the millisecond product well inside
    // int64 and llround defined.
    if (!std::isfinite(t) || std::fabs(t) >= static_cast<double>(kMaxDay + 1))
        throw std::out_of_range("date-time value out of range");
    // Rounding the magnitude makes -1.25 and 1.25 split alike; the sign goes back on the day
    // afterwards.
    const auto total = static_cast<int64_t>(std::llround(std::fabs(t) * static_cast<double>(kMsPerDay)));
    day = total / kMsPerDay;
    msOfDay = total % kMsPerDay;
    if (t < 0) day = -day;
    // Rounding up to the next millisecond can carry a value just below the limit into the next
    // day, hence the second check.
    if (day < kMinDay || day > kMaxDay) throw std::out_of_range("date-time value out of range");
}

// Inverse of SplitDateTime: on negative days the time is subtracted, so day -1 with 21,600,000 ms
// gives -1.25.
TDateTime Combine(int64_t day, int64_t msOfDay) {
    const double time = static_cast<double>(msOfDay) / static_cast<double>(kMsPerDay);
    return day < 0 ? static_cast<double>(day) - time : static_cast<double>(day) + time;
}

const std::array<const char*, 12> kShortMonths = {"янв", "фев", "мар", "апр", "май", "июн",
                                                  "июл", "авг", "сен", "окт", "ноя", "дек"};
const std::array<const char*, 12> kLongMonths = {"Январь",   "Февраль", "Март",   "Апрель",
                                                 "Май",      "Июнь",    "Июль",   "Август",
                                                 "Сентябрь", "Октябрь", "Ноябрь", "Декабрь"};
const std::array<const char*, 12> kGenitiveMonths = {"января",   "февраля", "марта",  "апреля",
                                                     "мая",      "июня",    "июля",   "августа",
                                                     "сентября", "октября", "ноября", "декабря"};
const std::array<const char*, 7> kShortDays = {"Вс", "Пн", "Вт", "Ср", "Чт", "Пт", "Сб"};
const std::array<const char*, 7> kLongDays = {"воскресенье", "понедельник", "вторник", "среда",
                                              "четверг",     "пятница",     "суббота"};

// ASCII-only, so bytes of UTF-8 text in a format pass through unchanged.
char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// pos must not exceed s.size(); callers pass positions inside the format.
bool StartsWithNoCase(std::string_view s, size_t pos, std::string_view prefix) {
    if (s.size() - pos < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (Upper(s[pos + i]) != Upper(prefix[i])) return false;
    return true;
}

// Pads with leading zeros to at least `digits`, never truncates: 7 with 2 gives "07", 123 with 2
// gives "123".
void AppendNumber(std::string& out, int value, size_t digits) {
    std::string s = std::to_string(value);
    if (s.size() < digits) out.append(digits - s.size(), '0');
    out += s;
}

// The hour is on the 12-hour clock when the next "a" after it (outside quotes, before another
// "h") starts "am/pm" or "a/p".
bool Use12HourClock(std::string_view format, size_t pos) {
    // Quoted text is skipped, so an "a" inside quotes does not switch the hour to the 12-hour
    // clock.
    char quote = 0;
    for (; pos < format.size(); ++pos) {
        const char c = format[pos];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == 'a' || c == 'A') {
            return StartsWithNoCase(format, pos, "am/pm") || StartsWithNoCase(format, pos, "a/p");
        } else if (c == 'h' || c == 'H') {
            return false;
        }
    }
    return false;
}

}  // namespace

// The result is a whole number of days since 1899-12-30; 1900-01-01 gives 2.
TDateTime EncodeDate(int year, int month, int day) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        throw std::out_of_range("impossible date " + std::to_string(year) + "-" + std::to_string(month) +
                                "-" + std::to_string(day));
    return static_cast<double>(DaysFromCivil(year, month, day) - kEpochDays1899);
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0 ||
        millisecond > 999)
        throw std::out_of_range("impossible time " + std::to_string(hour) + ":" + std::to_string(minute) +
                                ":" + std::to_string(second) + "." + std::to_string(millisecond));
    // Example: 12:00:00.000 is 43,200,000 ms, giving 0.5.
    const int64_t ms = ((hour * 60LL + minute) * 60 + second) * 1000 + millisecond;
    return static_cast<double>(ms) / static_cast<double>(kMsPerDay);
}

TDateTime EncodeDateTime(const DateParts& p) {
    // EncodeDate returns a whole number, so this cast is exact; the time is rounded back to whole
    // milliseconds so Combine can apply the negative-day rule to dates before 1899-12-30.
    const auto day = static_cast<int64_t>(EncodeDate(p.year, p.month, p.day));
    const auto ms = static_cast<int64_t>(
        std::llround(EncodeTime(p.hour, p.minute, p.second, p.millisecond) * static_cast<double>(kMsPerDay)));
    return Combine(day, ms);
}

DateParts DecodeDateTime(TDateTime t) {
    int64_t day = 0, ms = 0;
    SplitDateTime(t, day, ms);
    DateParts p;
    CivilFromDays(day + kEpochDays1899, p.year, p.month, p.day);
    p.millisecond = static_cast<int>(ms % 1000);
    ms /= 1000;
    p.second = static_cast<int>(ms % 60);
    ms /= 60;
    p.minute = static_cast<int>(ms % 60);
    p.hour = static_cast<int>(ms / 60);
    // 1899-12-30 was a Saturday (7); 1899-12-31 a Sunday (1).
    p.dayOfWeek = static_cast<int>(((day % 7) + 7 + 6) % 7) + 1;
    return p;
}

TDateTime NowLocal() {
    return SystemTimeToLocal(std::chrono::system_clock::now());
}

TDateTime SystemTimeToLocal(std::chrono::system_clock::time_point tp) {
    using namespace std::chrono;
    const int64_t ms = duration_cast<milliseconds>(tp.time_since_epoch()).count();
    // Turns C++'s truncating division into a floor for times before 1970: -1500 ms becomes second
    // -2 plus 500 ms.
    int64_t secs = ms / 1000;
    int64_t rem = ms % 1000;
    if (rem < 0) {
        rem += 1000;
        --secs;
    }
    const auto tt = static_cast<std::time_t>(secs);
    std::tm tm{};
    // localtime_r fills the caller's tm instead of shared static storage; a null result means the
    // time has no local calendar date.
    if (!localtime_r(&tt, &tm)) throw std::out_of_range("time outside the local calendar");
    DateParts p;
    p.year = tm.tm_year + 1900;
    p.month = tm.tm_mon + 1;
    p.day = tm.tm_mday;
    p.hour = tm.tm_hour;
    p.minute = tm.tm_min;
    p.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;  // a leap second
    p.millisecond = static_cast<int>(rem);
    return EncodeDateTime(p);
}

std::chrono::system_clock::time_point LocalToSystemTime(TDateTime t) {
    const DateParts p = DecodeDateTime(t);
    std::tm tm{};
    tm.tm_year = p.year - 1900;
    tm.tm_mon = p.month - 1;
    tm.tm_mday = p.day;
    tm.tm_hour = p.hour;
    tm.tm_min = p.minute;
    tm.tm_sec = p.second;
    tm.tm_isdst = -1;  // let the zone decide whether summer time applies
    const std::time_t secs = std::mktime(&tm);
    // struct tm holds whole seconds only, so the milliseconds are added back after mktime.
    return std::chrono::system_clock::time_point(std::chrono::seconds(secs)) +
           std::chrono::milliseconds(p.millisecond);
}

std::string GenitiveMonthName(int month) {
    if (month < 1 || month > 12) throw std::out_of_range("month " + std::to_string(month));
    return kGenitiveMonths[static_cast<size_t>(month - 1)];
}

std::string FormatDateTime(std::string_view format, TDateTime t) {
    const DateParts p = DecodeDateTime(t);
    std::string out;
    out.reserve(format.size() + 16);
    // The last format letter seen, upper case; "M" right after "H" reads as minutes.
    char lastToken = 0;
    size_t pos = 0;
    while (pos < format.size()) {
        const char c = format[pos];
        // Quoted text is copied without its quotes; an unclosed quote runs to the end of the
        // format.
        if (c == '\'' || c == '"') {
            const size_t end = format.find(c, pos + 1);
            const size_t stop = end == std::string_view::npos ? format.size() : end;
            out.append(format.substr(pos + 1, stop - pos - 1));
            pos = end == std::string_view::npos ? format.size() : end + 1;
            continue;
        }
        char token = Upper(c);
        // Anything that is not a letter (":", ".", spaces, bytes of UTF-8 text) is copied as
        // written.
        if (token < 'A' || token > 'Z') {
            out.push_back(c);
            ++pos;
            continue;
        }
        size_t count = 1;
        while (pos + count < format.size() && Upper(format[pos + count]) == token) ++count;
        // In "hh:mm" the M run becomes minutes, because ":" is not a letter and leaves lastToken
        // at 'H'; in "dd.mm" it stays the month.
        if (token == 'M' && count <= 2 && lastToken == 'H') token = 'N';
        lastToken = token;
        switch (token) {
            case 'Y':
                // "y" and "yy" both give a two-digit year, three or more letters give four digits.
                if (count <= 2)
                    AppendNumber(out, p.year % 100, 2);
                else
                    AppendNumber(out, p.year, 4);
                break;
            case 'M':
                // "m" gives the month unpadded, "mm" padded to two digits, "mmm" the short name
                // and longer runs the full name.
                if (count <= 2)
                    AppendNumber(out, p.month, count);
                else
                    out += (count == 3 ? kShortMonths : kLongMonths)[static_cast<size_t>(p.month - 1)];
                break;
            case 'D':
                if (count <= 2)
                    AppendNumber(out, p.day, count);
                else
                    out += (count == 3 ? kShortDays : kLongDays)[static_cast<size_t>(p.dayOfWeek - 1)];
                break;
            case 'H': {
                int h = p.hour;
                // On the 12-hour clock hour 0 shows as 12, 13 as 1, and 12 stays 12.
                if (Use12HourClock(format, pos + count)) h = h == 0 ? 12 : (h > 12 ? h - 12 : h);
                AppendNumber(out, h, count > 2 ? 2 : count);
                break;
            }
            case 'N':
                AppendNumber(out, p.minute, count > 2 ? 2 : count);
                break;
            case 'S':
                AppendNumber(out, p.second, count > 2 ? 2 : count);
                break;
            case 'Z':
                // Milliseconds get at most three digits: "z" is unpadded, "zzz" gives 007.
                AppendNumber(out, p.millisecond, count > 3 ? 3 : count);
                break;
            case 'A':
                // The marker keeps the letter case written in the format ("AM", "pm", "a").
                if (StartsWithNoCase(format, pos, "am/pm")) {
                    // Copies the half of the marker that applies, in the format's own case:
                    // "AM/PM" at 15:00 takes "PM" from pos + 3.
                    out.append(format.substr(p.hour >= 12 ? pos + 3 : pos, 2));
                    pos += 5;
                    continue;
                }
                if (StartsWithNoCase(format, pos, "a/p")) {
                    // "a/p" takes the letter at pos before noon and the one at pos + 2 from noon
                    // on.
                    out.push_back(format[p.hour >= 12 ? pos + 2 : pos]);
                    pos += 3;
                    continue;
                }
                // Any other "a" is a plain letter.
                out.push_back(c);
                ++pos;
                continue;
            default:
                // Any other letter run is copied as written.
                out.append(format.substr(pos, count));
                break;
        }
        pos += count;
    }
    return out;
}

// Converts the local date-time to a system time point and sets the real-time clock; every failure
// is reported through `error` and false rather than an exception.
bool SystemClockSetter::setLocalTime(TDateTime t, std::string& error) {
    std::chrono::system_clock::time_point tp;
    try {
        tp = LocalToSystemTime(t);
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    // Same floor correction as in SystemTimeToLocal, so tv_nsec stays in 0..999,999,999 for times
    // before 1970.
    if (ts.tv_nsec < 0) {
        ts.tv_nsec += 1'000'000'000;
        --ts.tv_sec;
    }
    // Setting CLOCK_REALTIME usually needs elevated privileges; the errno text is handed back to
    // the caller.
    if (clock_settime(CLOCK_REALTIME, &ts) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace qm
