/*
 * Checks the conversions between calendar parts, TDateTime values, Unix seconds, local time and
 * text. A TDateTime here is a double whose whole part counts days from 1899-12-30 and whose
 * fraction is the time of day. The expected values are worked out by hand, so encoding and
 * decoding are each tested against them and not only against each other. The local time tests set
 * TZ for the whole process through a guard object, and a conversion uses the zone in force when it
 * runs.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/datetime.h"
#include "platform/exceptions.h"

namespace cv::datetime_test {
namespace {

// For a negative value the fraction still counts forward from midnight. -36522.75 is day -36522,
// 1800-01-01, at 0.75 of a day, 18:00.
TEST(DateTime, EncodesAndDecodesKnownDays) {
    struct Case {
        int y, m, d, h, n, s, ms;
        TDateTime value;
    } const cases[] = {
        {1899, 12, 30, 0, 0, 0, 0, 0.0},
        {2000, 1, 1, 0, 0, 0, 0, 36526.0},
        {1970, 1, 1, 0, 0, 0, 0, 25569.0},
        {1900, 3, 1, 0, 0, 0, 0, 61.0},  // 1900 was no leap year
        {2024, 2, 29, 12, 0, 0, 0, 45351.5},
        {1899, 12, 29, 6, 0, 0, 0, -1.25},  // before the base: time counts as positive
        {1800, 1, 1, 18, 0, 0, 0, -36522.75},
        {1, 1, 1, 0, 0, 0, 0, -693593.0},
        {9999, 12, 31, 23, 59, 59, 999, 2958465.0 + 86399999.0 / 86400000.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_DOUBLE_EQ(EncodeDateTime(c.y, c.m, c.d, c.h, c.n, c.s, c.ms), c.value);
        // Decodes the value from the table, not the encoded result, so a failure points to one
        // direction.
        const DateParts date = DecodeDate(c.value);
        const TimeParts time = DecodeTime(c.value);
        EXPECT_EQ(date.year, c.y);
        EXPECT_EQ(date.month, c.m);
        EXPECT_EQ(date.day, c.d);
        EXPECT_EQ(time.hour, c.h);
        EXPECT_EQ(time.minute, c.n);
        EXPECT_EQ(time.second, c.s);
        EXPECT_EQ(time.millisecond, c.ms);
    }
}

TEST(DateTime, TimeRoundingUpToMidnightMovesTheDay) {
    // 1e-10 of a day is 8.64 microseconds, less than half a millisecond, so the time rounds to
    // 24:00. The date must carry with it from 1899-12-31 to 1900-01-01, or date and time would
    // disagree by a day.
    const TDateTime justBefore2 = 2.0 - 1e-10;  // 1900-01-01 minus a few microseconds
    EXPECT_EQ(DecodeDate(justBefore2).day, 1);
    EXPECT_EQ(DecodeTime(justBefore2).hour, 0);
    // The rounding goes to -2.0 here, and that is 1899-12-28, not the day that follows the 29th on
    // the calendar.
    const TDateTime justBeforeMinus2 = -2.0 + 1e-10;  // day -1 at almost 24:00
    EXPECT_EQ(DecodeDate(justBeforeMinus2).day, 28);
    EXPECT_EQ(DecodeTime(justBeforeMinus2).hour, 0);
}

TEST(DateTime, RefusesInvalidParts) {
    EXPECT_THROW(EncodeDate(2023, 2, 29), Exception);
    EXPECT_THROW(EncodeDate(2023, 13, 1), Exception);
    EXPECT_THROW(EncodeDate(0, 1, 1), Exception);
    EXPECT_THROW(EncodeTime(24, 0, 0, 0), Exception);
    EXPECT_THROW(EncodeTime(0, 0, 0, 1000), Exception);
    // The last day that can be encoded in these tests, 9999-12-31, is 2958465; this lies far
    // beyond it.
    EXPECT_THROW(DecodeDate(1e12), Exception);
}

// Below zero the scale isn't linear: (-1.25 - 25569) days would be -25570.25, but the true
// distance is -25569.75, so day and fraction have to be split before they are added.
TEST(DateTime, UnixSecondsIncludingBeforeTheBase) {
    EXPECT_EQ(DateTimeToUnix(25569.0), 0);
    // 36526 - 25569 = 10957 days, times 86400 seconds.
    EXPECT_EQ(DateTimeToUnix(36526.0), 946684800);
    EXPECT_EQ(DateTimeToUnix(36526.5), 946684800 + 43200);
    EXPECT_DOUBLE_EQ(UnixToDateTime(-86400), 25568.0);
    // 1899-12-29 06:00 lies 18 hours before 1899-12-30 00:00.
    EXPECT_EQ(DateTimeToUnix(-1.25), -25569LL * 86400 - 18 * 3600);
    EXPECT_DOUBLE_EQ(UnixToDateTime(-25569LL * 86400 - 18 * 3600), -1.25);
}

// Sets the process's time zone for one test and restores it after.
class TimeZone {
  public:
    explicit TimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) {
            // Copied, because the setenv below may invalidate the storage that getenv points into.
            old_ = old;
        }
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~TimeZone() {
        if (old_) {
            ::setenv("TZ", old_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

  private:
    // Without a value when TZ was not set at all; the destructor then removes the variable instead
    // of setting it.
    std::optional<std::string> old_;
};

TEST(DateTime, LocalAndUtcFollowTheZoneRules) {
    // The sign in a POSIX zone is reversed: CET-1 is one hour ahead of UTC, and CEST two.
    const TimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    // The 250 ms must survive the conversion, though mktime works in whole seconds.
    const TDateTime winter = EncodeDateTime(2024, 1, 15, 12, 0, 0, 250);
    const TDateTime summer = EncodeDateTime(2024, 7, 15, 12, 0, 0, 0);
    EXPECT_DOUBLE_EQ(LocalToUTC(winter), EncodeDateTime(2024, 1, 15, 11, 0, 0, 250));
    EXPECT_DOUBLE_EQ(LocalToUTC(summer), EncodeDateTime(2024, 7, 15, 10, 0, 0, 0));
    EXPECT_DOUBLE_EQ(UTCToLocal(LocalToUTC(summer)), summer);

    const TDateTime fromClock = UTCToLocal(UnixToDateTime(std::time(nullptr)));
    // Allows two seconds, since time() drops the fraction and Now() is read a little later.
    EXPECT_NEAR(Now(), fromClock, 2.0 / 86400);
}

TEST(DateTime, LocalTimesAtTheClockChangesResolveLikeMktime) {
    // Where the clocks go back a reading occurs twice and the earlier
    // instant wins; where they go forward a reading that never occurs is
    // taken with the offset before the change.
    struct Case {
        const char* zone;
        TDateTime local;
        TDateTime utc;
    };
    // 02:30 on March 31 is skipped and taken as UTC+1, giving 01:30 UTC. 02:30 on October 27
    // occurs twice and is first reached at UTC+2, giving 00:30. The last zone moves by only half
    // an hour, so 02:15 is skipped and 10:30 is subtracted, which leads to the previous day.
    const Case cases[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", EncodeDateTime(2024, 3, 31, 1, 30, 0, 0),
         EncodeDateTime(2024, 3, 31, 0, 30, 0, 0)},
        {"CET-1CEST,M3.5.0,M10.5.0/3", EncodeDateTime(2024, 3, 31, 2, 30, 0, 0),
         EncodeDateTime(2024, 3, 31, 1, 30, 0, 0)},
        {"CET-1CEST,M3.5.0,M10.5.0/3", EncodeDateTime(2024, 10, 27, 2, 30, 0, 0),
         EncodeDateTime(2024, 10, 27, 0, 30, 0, 0)},
        {"CET-1CEST,M3.5.0,M10.5.0/3", EncodeDateTime(2024, 10, 27, 3, 30, 0, 0),
         EncodeDateTime(2024, 10, 27, 2, 30, 0, 0)},
        {"EST5EDT,M3.2.0,M11.1.0", EncodeDateTime(2024, 3, 10, 2, 30, 0, 0),
         EncodeDateTime(2024, 3, 10, 7, 30, 0, 0)},
        {"EST5EDT,M3.2.0,M11.1.0", EncodeDateTime(2024, 11, 3, 1, 30, 0, 0),
         EncodeDateTime(2024, 11, 3, 5, 30, 0, 0)},
        {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", EncodeDateTime(2024, 10, 6, 2, 15, 0, 0),
         EncodeDateTime(2024, 10, 5, 15, 45, 0, 0)},
    };
    for (const Case& c : cases) {
        // Lives for one pass, so the former zone is back before the next row sets its own.
        const TimeZone zone(c.zone);
        EXPECT_NEAR(LocalToUTC(c.local), c.utc, 0.5 / 86400000) << c.zone << " " << c.local;
    }
}

TEST(DateTime, ShortDateFollowsTheLocale) {
    // Tests run under the C locale, whose short date is MM/DD/YY.
    EXPECT_EQ(DateToStr(45000.75), "03/15/23");
    // A day out of range gives an empty text here, where DecodeDate throws.
    EXPECT_EQ(DateToStr(1e9), "");
    EXPECT_EQ(DateTimeToStr(45000.75), "03/15/23 18:00:00");
    EXPECT_EQ(DateTimeToStr(1e9), "");
}

}  // namespace
}  // namespace cv::datetime_test
