#include <gtest/gtest.h>

#include "platform/text.h"

namespace cv {
namespace {

int Sign(int v) {
    return (v > 0) - (v < 0);
}

TEST(Text, AsciiCaseFolding) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    } const cases[] = {
        {"Admin", "aDMIN", 0},
        {"", "", 0},
        {"a", "B", -1},
        {"ab", "A", 1},
        {"_", "a", 1},                // letters fold to upper case: 'A' (0x41) < '_' (0x5F)
        {"\xc3\xa4", "\xc3\x84", 1},  // other bytes as they are: no "ä" = "Ä"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(Sign(CompareText(c.a, c.b)), c.order);
        EXPECT_EQ(Sign(CompareText(c.b, c.a)), -c.order);
        EXPECT_EQ(SameText(c.a, c.b), c.order == 0);
    }
    EXPECT_EQ(UpperCaseAscii("\xc3\xa4"
                             "bc-1"),
              "\xc3\xa4"
              "BC-1");
    EXPECT_EQ(LowerCaseAscii("ABC\xc3\x84"), "abc\xc3\x84");
}

TEST(Text, LocaleAwareNameComparison) {
    EXPECT_EQ(AnsiCompareText("\xc3\x84rger.txt", "\xc3\xa4RGER.TXT"), 0);  // Ärger / äRGER
    EXPECT_EQ(AnsiCompareText("\xce\xa3\xce\xb9", "\xcf\x83\xce\xb9"), 0);  // Greek Σι / σι
    EXPECT_LT(AnsiCompareText("a.txt", "B.txt"), 0);
    EXPECT_GT(AnsiCompareText("b", "A"), 0);
    EXPECT_LT(AnsiCompareText("abc", "abcd"), 0);
    // Invalid UTF-8 stays distinct rather than collapsing to one replacement.
    EXPECT_NE(AnsiCompareText("\xff", "\xfe"), 0);
    EXPECT_NE(AnsiCompareText("a\xff", "a"), 0);
}

}  // namespace
}  // namespace cv
