/*
 * Checks the conversion of doubles to text and back, and a strict reader of 64-bit integers.
 * Written text has a decimal comma and at most 15 significant digits, while the reader takes a
 * comma or a point. Beside tables of fixed cases, random values are compared with the C library's
 * rounding, and written text is read back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "platform/exceptions.h"
#include "platform/numformat.h"

namespace cv::numformat_test {
namespace {

// The layout follows the exponent after rounding: 99999999999999.99 has 16 digits and becomes 1E14
// at 15, which is still written out in full.
TEST(FloatToStr, GeneralFormatWithCommaAnd15Digits) {
    struct Case {
        double value;
        const char* text;
    } const cases[] = {
        {0.0, "0"},
        {1.0, "1"},
        {-2.5, "-2,5"},
        {0.1, "0,1"},
        {45000.5, "45000,5"},
        {1.0 / 3, "0,333333333333333"},
        {2.0 / 3, "0,666666666666667"},
        {45351.50001157407, "45351,5000115741"},  // a date-time, rounded to 15 digits
        {99999999999999.99, "100000000000000"},   // rounds up into the next decade
        {1e14, "100000000000000"},
        {1e15, "1E15"},  // exponent 15: scientific
        {123456789012345678.0, "1,23456789012346E17"},
        {1e20, "1E20"},
        {0.0001, "0,0001"},
        {0.00001, "1E-5"},  // exponent below -4: scientific
        {1.5e-7, "1,5E-7"},
        {-1e-10, "-1E-10"},
        {std::numeric_limits<double>::quiet_NaN(), "NAN"},
        {std::numeric_limits<double>::infinity(), "INF"},
        {-std::numeric_limits<double>::infinity(), "-INF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FloatToStr(c.value), c.text) << c.value;
    }
}

// The text rounds to the same 15 digits the C library prints, over values
// of every magnitude a date-time or an amount takes and far beyond.
TEST(FloatToStr, RoundsAsTheCLibraryDoes) {
    // The fixed seed repeats the same values on each run, so a failure can be reproduced.
    std::mt19937_64 random(18);
    std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
    std::uniform_int_distribution<int> power(-30, 30);
    for (int i = 0; i < 20000; ++i) {
        const double value = mantissa(random) * std::pow(10.0, power(random));
        char printed[40];
        // One digit before the point and 14 after it make the same 15 significant digits.
        std::snprintf(printed, sizeof printed, "%.14e", value);
        std::string ours = FloatToStr(value);
        // strtod expects a point in the C locale and would stop at the comma.
        std::replace(ours.begin(), ours.end(), ',', '.');
        // Compares numbers, not texts, because the layouts differ. Equal decimal digits parse to
        // the same double, so exact equality is right here.
        EXPECT_EQ(std::strtod(ours.c_str(), nullptr), std::strtod(printed, nullptr))
            << printed << " " << ours;
    }
}

TEST(StrToFloat, ReadsBothSeparatorsAndExponents) {
    struct Case {
        const char* text;
        double value;
    } const cases[] = {
        {"45000,5", 45000.5}, {"45000.5", 45000.5}, {" 1 ", 1.0}, {"-1,5E-7", -1.5e-7},
        {"1e20", 1e20},       {"+3", 3.0},          {",5", 0.5},  {"5,", 5.0},
        {"1E+2", 100.0},      {"0", 0.0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(StrToFloat(c.text), c.value) << c.text;
    }
    // Includes a second separator, a missing digit or exponent, and 1e400, which is well formed
    // but too large for a double.
    for (const char* bad : {"", " ", "abc", "1,2,3", "1,2.3", "1e", "1.5x", "--1", "1e400", ",",
                            "E5", "0x10", "1 2", "nan"}) {
        // Any start value that no text yields would do; it shows that a failed read leaves the
        // output alone.
        double value = 42;
        EXPECT_FALSE(TryStrToFloat(bad, value)) << bad;
        EXPECT_EQ(value, 42);
    }
    try {
        StrToFloat("12a");
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "'12a' is not a valid floating point value");
    }
}

TEST(StrToFloat, ReadsBackWhatFloatToStrWrites) {
    // These values have at most 15 significant digits and so lose nothing in the text. 1.0 / 3
    // would come back about 3e-16 smaller and fail.
    for (const double v : {45351.5000115741, -693593.0, 1.5e-7, 1e300, 0.1, 2958465.99999999}) {
        EXPECT_DOUBLE_EQ(StrToFloat(FloatToStr(v)), v) << v;
    }
}

// 4294044927 needs more than 31 bits, so a detour through a 32-bit integer would show. One above
// the largest value is refused, not wrapped.
TEST(TryStrToInt64, DecimalWithSignAndBlanksOnly) {
    const struct {
        std::string_view text;
        bool ok;
        std::int64_t value;
    } cases[] = {
        {"4294044927", true, 4294044927},
        {" -922369\t", true, -922369},
        {"+7", true, 7},
        {"9223372036854775807", true, std::numeric_limits<std::int64_t>::max()},
        {"9223372036854775808", false, 0},
        {"", false, 0},
        {"+", false, 0},
        {"1.5", false, 0},
        {"0x10", false, 0},
        {"12a", false, 0},
    };
    for (const auto& c : cases) {
        // Matches the 0 that the refused rows expect, so a failed read must not leave a partial
        // number such as 12 for 12a.
        std::int64_t value = 0;
        EXPECT_EQ(TryStrToInt64(c.text, value), c.ok) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

}  // namespace
}  // namespace cv::numformat_test
