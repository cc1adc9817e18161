// The console's dates: the patterns the catalogue gives each language, read
// as the date editors read them.

#include "console/models/common/console_dates.h"

#include <gtest/gtest.h>

#include "console/models/common/console_texts.h"

namespace cv::console_dates_test {
namespace {

// Just past midnight and early afternoon pin the 12-hour clock: with AP or ap, 00:05 reads as
// 12:05 and 13:07 as 1:07, while HH and H keep 00 and 13. A single letter drops the leading zero,
// so H:m:s gives 13:7:9. The value 800000 days before the TDateTime epoch lies before year 1 and
// gives an empty text.
TEST(ConsoleDates, PatternsReadAsTheEditorsReadThem) {
    const TDateTime night = EncodeDate(2026, 3, 7) + EncodeTime(0, 5, 0, 0);
    const TDateTime afternoon = EncodeDate(2026, 12, 16) + EncodeTime(13, 7, 9, 0);
    const struct {
        const char* pattern;
        TDateTime value;
        const char* text;
    } cases[] = {
        {"M/d/yyyy h:mm:ss AP", night, "3/7/2026 12:05:00 AM"},
        {"M/d/yyyy h:mm:ss AP", afternoon, "12/16/2026 1:07:09 PM"},
        {"dd.MM.yy HH:mm", night, "07.03.26 00:05"},
        {"d-M-yyyy H:m:s ap", afternoon, "16-12-2026 13:7:9 pm"},
        {"dd/MM/yyyy", 0.5 - 800000.0, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatDatePattern(c.pattern, c.value), c.text) << c.pattern;
    }
    SetConsoleLanguage(TextLanguage::German);
    EXPECT_EQ(ConsoleDateTime(afternoon), "16.12.2026 13:07:09");
    // The language is shared state, so this also leaves English set for tests that run later.
    SetConsoleLanguage(TextLanguage::English);
    EXPECT_EQ(ConsoleDate(afternoon), "12/16/2026");
}

}  // namespace
}  // namespace cv::console_dates_test
