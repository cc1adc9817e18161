/*
 * Checks a text type that is as small as one pointer yet reads like a std::string. One table
 * assigns each kind of source over an earlier value and reads the result back through every
 * accessor, comparison and conversion used here. A second test checks that copies do not share
 * later changes and that a moved-from text is empty.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "platform/rare_text.h"

namespace cv::rare_text_test {
namespace {

// Reads as a std::string parameter does, the way members of this type are used.
std::size_t LengthOf(const std::string& text) {
    return text.size();
}
std::size_t ViewLengthOf(std::string_view text) {
    return text.size();
}

TEST(RareText, TakesEveryKindOfTextAndReadsItBack) {
    const std::string owned = "from a string";
    std::string moved = "moved in, longer than a short string's own room";
    struct Case {
        const char* what;
        // Lambdas without captures convert to this plain function pointer; each gets both source
        // strings so that one signature fits all the cases.
        void (*assign)(RareText&, const std::string&, std::string&);
        std::string expected;
    } const cases[] = {
        {"literal", [](RareText& t, const std::string&, std::string&) { t = "literal"; },
         "literal"},
        {"view", [](RareText& t, const std::string&, std::string&) { t = std::string_view("vw"); },
         "vw"},
        {"string", [](RareText& t, const std::string& s, std::string&) { t = s; }, "from a string"},
        {"moved string", [](RareText& t, const std::string&, std::string& m) { t = std::move(m); },
         "moved in, longer than a short string's own room"},
        {"empty", [](RareText& t, const std::string&, std::string&) { t = ""; }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RareText text;
        // Starting from a set value makes each case prove replacement; with "" the old text must
        // be gone, not kept.
        text = "an earlier value";
        c.assign(text, owned, moved);
        EXPECT_EQ(text.str(), c.expected);
        EXPECT_EQ(text.empty(), c.expected.empty());
        EXPECT_EQ(text.size(), c.expected.size());
        EXPECT_EQ(std::string(text.c_str()), c.expected);
        EXPECT_TRUE(text == c.expected);
        EXPECT_TRUE(c.expected == text);
        EXPECT_EQ(LengthOf(text), c.expected.size());
        EXPECT_EQ(ViewLengthOf(text), c.expected.size());
    }
}

TEST(RareText, CopiesAreIndependentAndMovesLeaveTheSourceEmpty) {
    RareText first;
    first = "shared start";
    RareText copy(first);
    copy = "changed copy";
    EXPECT_EQ(first.str(), "shared start");

    RareText assigned;
    assigned = first;
    // Clearing the source after the copy shows that the copy holds its own text and does not point
    // at the source's.
    first.clear();
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(assigned.str(), "shared start");

    RareText taken(std::move(assigned));
    EXPECT_EQ(taken.str(), "shared start");
    EXPECT_TRUE(assigned.empty());  // NOLINT(bugprone-use-after-move): a moved text is empty

    RareText self;
    self = "kept";
    RareText& alias = self;
    // Self-assignment through a reference: an operator that freed its old text before copying
    // would lose "kept" here.
    self = alias;
    EXPECT_EQ(self.str(), "kept");
}

// The point of the type: an unset text costs one pointer, not a whole string.
static_assert(sizeof(RareText) == sizeof(void*));

}  // namespace
}  // namespace cv::rare_text_test
