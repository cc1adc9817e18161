/*
 * Checks the helpers that make GUIDs, escape XML, print rights, normalize addresses, format
 * numbers, check e-mail addresses and convert optional values. The pure functions are driven by
 * tables or single calls with literal results, so a row states the whole contract for its input.
 * The GUID tests cannot know the result and check its form and uniqueness instead, once across a
 * fork.
 */
#include "common/passfile/utils.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>

#include <cmath>
#include <regex>
#include <set>
#include <string>

namespace cv::utils_test {
namespace {

TEST(Guid, IsAnUpperCaseVersion4TextWithoutBraces) {
    // The fixed 4 is the version digit and [89AB] the variant digit. regex_match must cover the
    // whole text, so braces or lower-case digits fail.
    const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    std::set<std::string> seen;
    // Enough to draw the random supply more than once.
    constexpr std::size_t kCount = 1000;
    for (std::size_t i = 0; i < kCount; ++i) {
        // Odd rounds use one generator and even rounds the other, 500 calls each, and both feed
        // one set, so a GUID repeated between them shows too.
        const std::string guid = i % 2 ? GenerateGUID() : NewGUIDString();
        EXPECT_TRUE(std::regex_match(guid, form)) << guid;
        seen.insert(guid);
    }
    // The set drops duplicates, so one repeat would leave 999.
    EXPECT_EQ(seen.size(), kCount);
}

TEST(Guid, AForkedChildDoesNotRepeatItsParent) {
    GenerateGUID();  // the parent holds a supply the child inherits
    std::array<int, 2> pipe{};
    ASSERT_EQ(::pipe(pipe.data()), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child ends with _exit, since returning from here would run the remaining tests a second
    // time in the copy.
    if (child == 0) {
        const std::string guid = GenerateGUID();
        const bool written =
            ::write(pipe[1], guid.data(), guid.size()) == static_cast<ssize_t>(guid.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(pipe[1]);
    // 32 hex digits and 4 hyphens make 36 characters. The parent has closed its own write end
    // first, so if the child dies without writing, the read returns 0 instead of waiting forever.
    std::string fromChild(36, '\0');
    EXPECT_EQ(::read(pipe[0], fromChild.data(), fromChild.size()), 36);
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Parent and child stood at the same point of the supply when they split, so a child that kept
    // the inherited supply would have sent this very GUID.
    EXPECT_NE(fromChild, GenerateGUID());
}

// The order matters: if "<" were replaced before "&", "a<b" would first become "a&lt;b" and then
// "a&amp;lt;b". An entity already in the input is escaped again, as the fifth row shows.
TEST(EscapeXML, TrimsThenReplacesAmpersandFirst) {
    const struct {
        std::string_view in, out;
    } cases[] = {
        {"   ", ""},
        {"", ""},
        {"  a<b  ", "a&lt;b"},
        {"\t\r\n x \x01", "x"},
        {"&lt; \"'>", "&amp;lt; &quot;&apos;&gt;"},
        {"<x>&&y'", "&lt;x&gt;&amp;&amp;y&apos;"},  // at both ends and side by side
        {"plain text", "plain text"},
        {"\xC3\xA4 \xC2\xA0", "\xC3\xA4 \xC2\xA0"},  // only ASCII blanks and controls are trimmed
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EscapeXML(c.in), c.out) << c.in;
    }
}

// Each letter has a fixed place among 15, with a dash where its right is missing. Bit 0x2000
// decides whether there is any text: 0x1 alone gives "". The first place is never a dash in a
// non-empty result, being R with bit 0x1 and X without it.
TEST(RightsToStr, LettersByBit) {
    const struct {
        std::uint32_t rights;
        std::string_view text;
    } cases[] = {
        {0x2001, "R--------------"},
        {0x2000, "X--------------"},
        {0x1, ""},
        {0xFFFFFFFF, "RMIDCFAPESYGHLN"},
        {0x2000 | 0x10000 | 0x80000, "X---------Y---N"},
        {0x2000 | 0x1000 | 0x20 | 0x2, "XM--C------G---"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RightsToStr(c.rights), c.text) << std::hex << c.rights;
    }
}

TEST(NormalizeURL, DropsSchemeWwwAndQuery) {
    const struct {
        std::string_view in, out;
    } cases[] = {
        {"https://www.example.com/path/x?q=1", "example.com/path/x"},
        {"http://example.com/a#frag", "example.com/a"},
        {"ftp://host/a;b&c", "host/a"},
        {"HTTPS://WWW.example.com", "WWW.example.com"},  // the searches are case-sensitive
        {"example.com/a?b", "example.com/a"},
        {"x://www.://y", "://y"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NormalizeURL(c.in), c.out) << c.in;
    }
    // The normalized forms are "example.com/path" and "EXAMPLE.COM/path", so the comparison itself
    // ignores case.
    EXPECT_TRUE(SameURL("https://www.example.com/path?q=1", "http://www.EXAMPLE.COM/path"));
    EXPECT_FALSE(SameURL("https://example.com/a", "https://example.com/b"));
}

TEST(FormatNumbers, GroupByFourWithinTheLimit) {
    EXPECT_EQ(FormatCardNumber("4111111111111111"), "4111 1111 1111 1111");
    EXPECT_EQ(FormatCardNumber("41 11 1111 1111 1111"), "4111 1111 1111 1111");
    EXPECT_EQ(FormatCardNumber("1234567890123456789"), "1234 5678 9012 3456 789");
    // 19 characters is the limit for cards. A longer number is not grouped, yet its blanks are
    // still removed, as the next line shows.
    EXPECT_EQ(FormatCardNumber("12345678901234567890"), "12345678901234567890");
    EXPECT_EQ(FormatCardNumber("1234 5678 9012 3456 7890"), "12345678901234567890");
    EXPECT_EQ(FormatCardNumber(""), "");
    EXPECT_EQ(FormatCardNumber("1234"), "1234");
    EXPECT_EQ(FormatIBAN("DE89370400440532013000"), "DE89 3704 0044 0532 0130 00");
    // 34 characters make eight groups of four and one of two, with 8 blanks between the nine
    // groups. One character more turns grouping off.
    EXPECT_EQ(FormatIBAN(std::string(34, '1')).size(), 34u + 8u);
    EXPECT_EQ(FormatIBAN(std::string(35, '1')), std::string(35, '1'));
    // Characters, not bytes, are grouped.
    EXPECT_EQ(FormatCardNumber("\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4x"),
              "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4 x");
}

// The rows come in near pairs, one accepted and one refused, that mark the edges. A blank passes
// only inside quotes, where a backslash lets a quote through. A dot may not start, end or double
// in either part. A hyphen may double inside a domain label but not begin or end one.
TEST(IsValidEmail, FollowsTheStateMachine) {
    const struct {
        std::string_view address;
        bool valid;
    } cases[] = {
        {"ab@c.de", true},
        {"a@c.de", false},  // 6 characters
        {"abc@example", false},
        {"abc@exa-.com", false},
        {"abc@example.com-", false},
        {"ab c@example.com", false},
        {"\"ab c\"@example.com", true},
        {"\"a\\\"b\"@example.com", true},
        {"first.last@sub.example.com", true},
        {"first..last@example.com", false},
        {".first@example.com", false},
        {"first.@example.com", false},
        {"\"q\".x@example.com", true},
        {"a@b@example.com", false},
        {"abc@ex--ample.com", true},
        {"abc@-example.com", false},
        {"abc@example..com", false},
        {"abc@example.com.", false},
        {"a!#$%&'*+-=?^_`{}~|@example.com", true},
        {"abc@exam_ple.com", false},
        {"m\xC3\xBCller@b\xC3\xBCro.de", true},  // ü in both parts
        {"abc@\xC3\xA9t\xC3\xA9.fr", false},     // é is not a domain character
        {"\xE2\x82\xAC"
         "abc@example.com",
         false},  // € is above U+00FF
        {"\"\xE2\x82\xAC\"@example.com", false},
        {"\"ab\rc\"@example.com", false},
        {"abc@exa\xC3mple.com", false},  // malformed UTF-8
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsValidEmail(c.address), c.valid) << c.address;
    }
}

TEST(VarAs, DefaultsForAbsentValuesAndConversions) {
    // Absent and empty differ: the default replaces an absent value, while "" counts as a value
    // and must convert.
    const TOptionalValue none;
    EXPECT_EQ(VarAsString(none, "d"), "d");
    EXPECT_EQ(VarAsString("", "d"), "");
    EXPECT_EQ(VarAsString("v", "d"), "v");

    EXPECT_TRUE(VarAsBoolean(none, true));
    EXPECT_TRUE(VarAsBoolean("TRUE", false));
    EXPECT_FALSE(VarAsBoolean(" false ", true));
    EXPECT_TRUE(VarAsBoolean("-1", false));
    EXPECT_FALSE(VarAsBoolean("0", true));
    EXPECT_THROW(VarAsBoolean("yes", false), EConvertError);
    EXPECT_THROW(VarAsBoolean("", false), EConvertError);

    EXPECT_EQ(VarAsInteger(none, 7), 7);
    EXPECT_EQ(VarAsInteger(" 42 ", 0), 42);
    EXPECT_EQ(VarAsInteger("+5", 0), 5);
    EXPECT_EQ(VarAsInteger("-2147483648", 0), -2147483648LL);
    // 2147483648 is one above the 32-bit maximum, while the minimum, -2147483648, was accepted
    // above.
    for (const char* bad : {"", "x", "1.5", "2147483648", "12abc", "+-5", "0x10"}) {
        EXPECT_THROW(VarAsInteger(bad, 0), EConvertError) << bad;
    }

    EXPECT_EQ(VarAsFloat(none, 2.5), 2.5);
    EXPECT_EQ(VarAsFloat("1,5", 0), 1.5);
    // The decimal sign is a comma. Unlike the integer and boolean conversions, text that is no
    // number gives the default here and does not throw.
    EXPECT_EQ(VarAsFloat("1.5", 9), 9);
    EXPECT_EQ(VarAsFloat("abc", 9), 9);
    EXPECT_EQ(VarAsFloat("45000,25", 0), 45000.25);
    EXPECT_EQ(VarAsFloat("-3", 0), -3);
}

}  // namespace
}  // namespace cv::utils_test
