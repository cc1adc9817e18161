#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text.h"

namespace cv::text_test {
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

// The folded part answers as AnsiContainsText does, on ASCII, other scripts,
// mixed texts and bytes that are no UTF-8.
TEST(Text, FoldedPartFindsWhatContainsTextFinds) {
    const struct {
        std::string_view text;
        std::string_view part;
        bool found;
    } cases[] = {
        {"https://Site-4242.example/login", "site-4242.EXAMPLE", true},
        {"https://site-4242.example", "site-4243", false},
        {"abc", "abcd", false},
        {"abc", "", false},
        {"", "a", false},
        {"aaab", "aab", true},
        {"\xc3\x84rger", "\xc3\xa4RG", true},                // Ärger / äRG
        {"x \xce\xa3\xce\xb9 y", "\xcf\x83\xce\xb9", true},  // Σι / σι
        {"Stra\xc3\x9f"
         "e",
         "STRASSE", false},                    // no expansion of ß
        {"caf\xc3\xa9 Latte", "LATTE", true},  // ASCII part in a non-ASCII text
        {"Latte", "\xc3\xa9", false},
        {"a\xff"
         "b",
         "\xff"
         "B",
         true},  // bytes that are no UTF-8
        {"a\xfe"
         "b",
         "\xff"
         "b",
         false},
        {"\xc3\x84", "\xc3", false},  // no match inside a character
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + std::string(c.part));
        EXPECT_EQ(FoldedText(c.part).FoundIn(c.text), c.found);
        EXPECT_EQ(AnsiContainsText(c.text, c.part), c.found);
    }
    EXPECT_EQ(FoldedText("\xc3\xa4x\xff").CodePoints(), 3u);
}

TEST(Text, ListTextLines) {
    using Lines = std::vector<std::string>;
    const struct {
        std::string_view text;
        Lines lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb\rc", {"a", "b", "c"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"\r\n", {""}},
        {"a\n\r", {"a", ""}},  // LF then CR are two breaks
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TextToLines(c.text), c.lines) << c.text;
    }
    const Lines lines{"x=1", "", "y"};
    EXPECT_EQ(LinesToText(lines), "x=1\r\n\r\ny\r\n");
    EXPECT_EQ(TextToLines(LinesToText(lines)), lines);
}

}  // namespace
}  // namespace cv::text_test
