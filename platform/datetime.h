#pragma once
// The system's date-time value: days since 1899-12-30 as a double, the time of
// day as the fraction, in local time unless a caller says otherwise. Values
// before 1899-12-30 are negative with the day counted towards zero and the
// time of day as a positive fraction (-1.25 is 1899-12-29 06:00).

#include <cstdint>
#include <string>

namespace cv {

using TDateTime = double;

// 1970-01-01 as a day number.
inline constexpr TDateTime kUnixDateDelta = 25569.0;

// The current local date and time, to the millisecond.
TDateTime Now();

// Years 1 to 9999; raises Exception("Invalid argument to date encode") otherwise.
TDateTime EncodeDate(int year, int month, int day);
// Raises Exception("Invalid argument to time encode") outside 0-23, 0-59, 0-59, 0-999.
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond);

struct DateParts {
    int year;
    int month;
    int day;
};
struct TimeParts {
    int hour;
    int minute;
    int second;
    int millisecond;
};
// Rounded to the millisecond; a time that rounds up to midnight moves to the
// next day. Raises Exception for values outside the years 1 to 9999.
DateParts DecodeDate(TDateTime value);
TimeParts DecodeTime(TDateTime value);

// Seconds since 1970-01-01 of a value taken as UTC, and back (no zone change).
std::int64_t DateTimeToUnix(TDateTime value);
TDateTime UnixToDateTime(std::int64_t seconds);

// The date part in the short date format of the process's locale (LC_TIME,
// "%x"); the empty text for values outside the years 1 to 9999.
std::string DateToStr(TDateTime value);
// The date as DateToStr, a blank and the time of day in the locale's form
// ("%X"); the empty text outside the years 1 to 9999.
std::string DateTimeToStr(TDateTime value);

// Zone changes by the C library's rules for the process's time zone.
TDateTime LocalToUTC(TDateTime local);
TDateTime UTCToLocal(TDateTime utc);

}  // namespace cv
