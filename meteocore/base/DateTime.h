// Day-count date-times (days since 1899-12-30, local time) and their formatting.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace qm {

// Whole days since 1899-12-30 plus the fraction of the day; local time unless a caller says otherwise.
using TDateTime = double;

struct DateParts {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
    int dayOfWeek = 0;  // 1 Sunday .. 7 Saturday, as the day-name table counts
};

// Throws std::out_of_range for an impossible date or time.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
TDateTime EncodeDateTime(const DateParts& p);
// Rounds to the nearest millisecond; negative values count back from 1899-12-30 as the day count does.
DateParts DecodeDateTime(TDateTime t);

// Current local time; through the clock interface where a test must control it.
TDateTime NowLocal();
TDateTime SystemTimeToLocal(std::chrono::system_clock::time_point tp);
std::chrono::system_clock::time_point LocalToSystemTime(TDateTime t);

// Formats with the date-time format letters: d dd ddd dddd, m mm mmm mmmm (m right after h or hh
// means minutes), yy yyyy, h hh, n nn, s ss, z zzz, am/pm, text in '' or "" literal, everything else
// literal. Month and day names are the Russian ones.
std::string FormatDateTime(std::string_view format, TDateTime t);

// Russian month name in the genitive ("января") for 1..12.
std::string GenitiveMonthName(int month);

// The source of the current time; tests install a fixed clock.
class IClock {
  public:
    virtual ~IClock() = default;
    virtual TDateTime nowLocal() const = 0;
};

// Sets the system clock; the real one needs privileges, tests replace it.
class ISystemClockSetter {
  public:
    virtual ~ISystemClockSetter() = default;
    // Returns false (with a reason) when the clock could not be set.
    virtual bool setLocalTime(TDateTime t, std::string& error) = 0;
};

// clock_settime(CLOCK_REALTIME); fails without CAP_SYS_TIME.
class SystemClockSetter final : public ISystemClockSetter {
  public:
    bool setLocalTime(TDateTime t, std::string& error) override;
};

}  // namespace qm
