// The id lists of delete and list requests and the member lists of the group
// requests, as the console writes them and the server reads them.

#include "common/wire/id_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cv::id_list_test {
namespace {

// Every id ends in CR LF, the last one too, so splitting must not turn the final line end into an
// extra blank id.
TEST(IdLists, WhatTheConsoleJoinsTheServerSplitsBack) {
    const std::vector<std::string> ids = {"P-1", "{6F9619FF-8B86-D011-B42D-00C04FC964FF}", "x"};
    const std::string text = JoinIdList(ids);
    EXPECT_EQ(text, "P-1\r\n{6F9619FF-8B86-D011-B42D-00C04FC964FF}\r\nx\r\n");
    EXPECT_EQ(SplitIdList(text), ids);
    EXPECT_TRUE(SplitIdList(JoinIdList({})).empty());
}

// CR LF counts as a single line end, and so does a lone LF or CR. Here the two LFs after b leave
// one blank line, c loses the blanks around it, and the last line end adds nothing.
TEST(IdLists, LinesSplitAtAnyLineEndAndKeepBlanks) {
    EXPECT_EQ(SplitIdList("  a\r\nb\n\n c \rd  \r\n"),
              (std::vector<std::string>{"a", "b", "", "c", "d"}));
    EXPECT_TRUE(SplitIdList(" \r\n ").empty());
}

// No value means the members stay as they are, an empty list that none remain. The empty block
// already stands for the first, so the second is written as a tab.
TEST(MemberLists, WhatTheConsoleWritesTheServerReadsBack) {
    const struct {
        const char* name;
        MemberList members;
        const char* block;
    } cases[] = {
        {"unchanged", std::nullopt, ""},
        {"emptied", std::vector<std::string>{}, "\t"},
        {"one", std::vector<std::string>{"U1"}, "U1\r\n"},
        {"several", std::vector<std::string>{"U1", "G2", "U3"}, "U1\r\nG2\r\nU3\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string block = EncodeMemberList(c.members);
        EXPECT_EQ(block, c.block);
        EXPECT_EQ(DecodeMemberList(block), c.members);
    }
}

// Blank lines are dropped here, unlike in SplitIdList, and a block of nothing but white space
// gives an empty list, not a missing value.
TEST(MemberLists, OnlyAnEmptyBlockLeavesTheMembersAlone) {
    EXPECT_EQ(DecodeMemberList("\r\n"), std::vector<std::string>{});
    EXPECT_EQ(DecodeMemberList(" "), std::vector<std::string>{});
    EXPECT_EQ(DecodeMemberList("U1\n\nG2\r\n\r\n"), (std::vector<std::string>{"U1", "G2"}));
}

}  // namespace
}  // namespace cv::id_list_test
