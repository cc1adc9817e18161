#include "platform/datetime.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "platform/exceptions.h"

namespace cv {

namespace {

constexpr std::int64_t kMsPerDay = 86400000;
// Day numbers of 0001-01-01 and 9999-12-31.
constexpr std::int64_t kMinDay = -693593;
constexpr std::int64_t kMaxDay = 2958465;

// Days from 1970-01-01 of a civil date (proleptic Gregorian calendar).
constexpr std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) noexcept {
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

constexpr DateParts CivilFromDays(std::int64_t z) noexcept {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<int>(y + (m <= 2 ? 1 : 0)), static_cast<int>(m), static_cast<int>(d)};
}

static_assert(DaysFromCivil(1899, 12, 30) == -static_cast<std::int64_t>(kUnixDateDelta));
static_assert(DaysFromCivil(1, 1, 1) + static_cast<std::int64_t>(kUnixDateDelta) == kMinDay);
static_assert(DaysFromCivil(9999, 12, 31) + static_cast<std::int64_t>(kUnixDateDelta) == kMaxDay);

bool IsLeapYear(int y) noexcept {
    return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

int DaysInMonth(int y, int m) noexcept {
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

// A date-time value as its day and the milliseconds into that day.
struct DayAndTime {
    std::int64_t day;
    std::int64_t ms;
};

DayAndTime Split(TDateTime value) {
    if (!std::isfinite(value) || value < kMinDay - 1 || value > kMaxDay + 1) {
        throw Exception("Invalid date-time value");
    }
    const double whole = std::trunc(value);
    auto day = static_cast<std::int64_t>(whole);
    auto ms = std::llround(std::fabs(value - whole) * kMsPerDay);
    if (ms >= kMsPerDay) {
        ms -= kMsPerDay;
        day += value < 0 ? -1 : 1;
    }
    if (day < kMinDay || day > kMaxDay) {
        throw Exception("Invalid date-time value");
    }
    return {day, ms};
}

TDateTime Combine(std::int64_t day, std::int64_t ms) noexcept {
    const double time = static_cast<double>(ms) / kMsPerDay;
    const auto d = static_cast<double>(day);
    return day < 0 ? d - time : d + time;
}

// Milliseconds since 1970-01-01 on a linear scale, and back.
std::int64_t ToUnixMs(TDateTime value) {
    const DayAndTime dt = Split(value);
    return (dt.day - static_cast<std::int64_t>(kUnixDateDelta)) * kMsPerDay + dt.ms;
}

TDateTime FromUnixMs(std::int64_t ms) noexcept {
    std::int64_t day = ms / kMsPerDay;
    std::int64_t rest = ms % kMsPerDay;
    if (rest < 0) {
        rest += kMsPerDay;
        --day;
    }
    return Combine(day + static_cast<std::int64_t>(kUnixDateDelta), rest);
}

TDateTime FromTm(const struct tm& tm, int ms) {
    return EncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                          std::min(tm.tm_sec, 59), ms);
}

}  // namespace

TDateTime EncodeDate(int year, int month, int day) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month)) {
        throw Exception("Invalid argument to date encode");
    }
    return static_cast<double>(
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
        static_cast<std::int64_t>(kUnixDateDelta));
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
        millisecond < 0 || millisecond > 999) {
        throw Exception("Invalid argument to time encode");
    }
    const std::int64_t ms = ((hour * 60LL + minute) * 60 + second) * 1000 + millisecond;
    return static_cast<double>(ms) / kMsPerDay;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond) {
    const auto date = static_cast<std::int64_t>(EncodeDate(year, month, day));
    const TDateTime time = EncodeTime(hour, minute, second, millisecond);
    return Combine(date, std::llround(time * kMsPerDay));
}

DateParts DecodeDate(TDateTime value) {
    return CivilFromDays(Split(value).day - static_cast<std::int64_t>(kUnixDateDelta));
}

TimeParts DecodeTime(TDateTime value) {
    const std::int64_t ms = Split(value).ms;
    return {static_cast<int>(ms / 3600000), static_cast<int>(ms / 60000 % 60),
            static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000)};
}

std::int64_t DateTimeToUnix(TDateTime value) {
    const std::int64_t ms = ToUnixMs(value);
    // Round to the nearest second, halves upwards.
    std::int64_t seconds = ms / 1000;
    std::int64_t rest = ms % 1000;
    if (rest < 0) {
        rest += 1000;
        --seconds;
    }
    return seconds + (rest >= 500 ? 1 : 0);
}

TDateTime UnixToDateTime(std::int64_t seconds) {
    return FromUnixMs(seconds * 1000);
}

namespace {

// The C library's zone rules are read once, and conversions use only the
// reentrant localtime_r. mktime is not used: it rereads the rules on every
// call, beside conversions on other threads, and keeps one process-wide
// guess between calls, so its answer for a clock reading that occurs twice
// depended on the calls made before, on any thread. A program that changes
// TZ afterwards calls tzset itself.
void LoadTimeZone() {
    static std::once_flag loaded;
    std::call_once(loaded, [] { ::tzset(); });
}

// The local time's distance from UTC in seconds at that instant.
std::int64_t UtcOffsetAt(std::int64_t seconds) {
    const auto t = static_cast<time_t>(seconds);
    struct tm tm {};
    if (::localtime_r(&t, &tm) == nullptr) {
        throw Exception("Invalid date-time value");
    }
    return tm.tm_gmtoff;
}

bool SummerTimeAt(std::int64_t seconds) {
    const auto t = static_cast<time_t>(seconds);
    struct tm tm {};
    return ::localtime_r(&t, &tm) != nullptr && tm.tm_isdst > 0;
}

}  // namespace

TDateTime Now() {
    LoadTimeZone();
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm {};
    ::localtime_r(&ts.tv_sec, &tm);
    return FromTm(tm, static_cast<int>(ts.tv_nsec / 1000000));
}

std::string DateToStr(TDateTime value) {
    DateParts date{};
    try {
        date = DecodeDate(value);
    } catch (const Exception&) {
        return {};
    }
    struct tm tm {};
    tm.tm_year = date.year - 1900;
    tm.tm_mon = date.month - 1;
    tm.tm_mday = date.day;
    char buffer[64];
    // The locale's own short form is wanted, two-digit years included.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-y2k"
    const std::size_t length = ::strftime(buffer, sizeof buffer, "%x", &tm);
#pragma GCC diagnostic pop
    return std::string(buffer, length);
}

std::string DateTimeToStr(TDateTime value) {
    std::string date = DateToStr(value);
    if (date.empty()) {
        return date;
    }
    const TimeParts time = DecodeTime(value);
    struct tm tm {};
    tm.tm_hour = time.hour;
    tm.tm_min = time.minute;
    tm.tm_sec = time.second;
    char buffer[64];
    const std::size_t length = ::strftime(buffer, sizeof buffer, "%X", &tm);
    return date + ' ' + std::string(buffer, length);
}

TDateTime LocalToUTC(TDateTime local) {
    LoadTimeZone();
    const DateParts date = DecodeDate(local);
    const TimeParts time = DecodeTime(local);
    // The clock reading taken as if it were UTC, then shifted by the offset
    // in force a day before and a day after: zones change their offset at
    // most once in that span. Where the reading occurs twice (the clocks
    // went back), the earlier instant wins; where it does not occur at all
    // (they went forward), it is read with the standard offset. These are
    // the answers mktime gives with the summer time left to the rules.
    const std::int64_t wall = DaysFromCivil(date.year, static_cast<unsigned>(date.month),
                                            static_cast<unsigned>(date.day)) *
                                  86400 +
                              time.hour * 3600 + time.minute * 60 + time.second;
    const std::int64_t early = wall - UtcOffsetAt(wall - 86400);
    const std::int64_t late = wall - UtcOffsetAt(wall + 86400);
    const bool earlyFits = UtcOffsetAt(early) == wall - early;
    const bool lateFits = UtcOffsetAt(late) == wall - late;
    std::int64_t seconds = early;
    if (earlyFits && lateFits) {
        seconds = std::min(early, late);
    } else if (lateFits) {
        seconds = late;
    } else if (!earlyFits && SummerTimeAt(wall - 86400)) {
        seconds = late;
    }
    return FromUnixMs(seconds * 1000 + time.millisecond);
}

TDateTime UTCToLocal(TDateTime utc) {
    LoadTimeZone();
    const std::int64_t ms = ToUnixMs(utc);
    std::int64_t seconds = ms / 1000;
    std::int64_t rest = ms % 1000;
    if (rest < 0) {
        rest += 1000;
        --seconds;
    }
    const auto t = static_cast<time_t>(seconds);
    struct tm tm {};
    if (::localtime_r(&t, &tm) == nullptr) {
        throw Exception("Invalid date-time value");
    }
    return FromTm(tm, static_cast<int>(rest));
}

}  // namespace cv
