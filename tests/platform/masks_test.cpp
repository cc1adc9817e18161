#include <gtest/gtest.h>

#include <string>

#include "platform/masks.h"

namespace cv::masks_test {
namespace {

struct MaskCase {
    const char* text;
    const char* mask;
    bool matches;
};

TEST(Masks, MatchesWildcardsSetsAndCase) {
    const MaskCase cases[] = {
        {"https://mail.example.com/inbox", "*.example.com*", true},
        {"https://example.org/", "*.example.com*", false},
        {"ABC", "abc", true},
        {"abc", "a?c", true},
        {"ac", "a?c", false},
        {"", "*", true},
        {"", "", true},
        {"x", "", false},
        {"b1", "[abc][0-9]", true},
        {"B1", "[abc][0-9]", true},  // sets ignore case
        {"b1", "[A-C]1", true},
        {"d1", "[abc][0-9]", false},
        {"d", "[!abc]", true},
        {"a", "[!abc]", false},
        {"A", "[!abc]", false},
        {"x-y", "x[-]y", true},
        {"aXbXc", "a*b*c", true},
        {"abcbc", "a*bc", true},  // the star must give back what it took
        {"abcb", "a*bc", false},
        {"über", "?ber", true},  // "?" is one character, not one byte
        {"abc", "ab[c", false},  // unclosed set: invalid, no match
        {"ab[c", "ab[c", false},
    };
    for (const MaskCase& c : cases) {
        EXPECT_EQ(MatchesMask(c.text, c.mask), c.matches) << c.text << " ~ " << c.mask;
    }
}

TEST(Masks, ManyStarsStayFast) {
    // A backtracking matcher needs exponential time here.
    std::string mask;
    for (int i = 0; i < 30; ++i) {
        mask += "*a";
    }
    mask += "b";
    const std::string text(10000, 'a');
    EXPECT_FALSE(MatchesMask(text, mask));
    EXPECT_TRUE(MatchesMask(text + "b", mask));
}

}  // namespace
}  // namespace cv::masks_test
