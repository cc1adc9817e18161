// The id lists of delete and list requests, as the console writes them and
// the server reads them.

#include "common/wire/id_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cv::id_list_test {
namespace {

TEST(IdLists, WhatTheConsoleJoinsTheServerSplitsBack) {
    const std::vector<std::string> ids = {"P-1", "{6F9619FF-8B86-D011-B42D-00C04FC964FF}", "x"};
    const std::string text = JoinIdList(ids);
    EXPECT_EQ(text, "P-1\r\n{6F9619FF-8B86-D011-B42D-00C04FC964FF}\r\nx\r\n");
    EXPECT_EQ(SplitIdList(text), ids);
    EXPECT_TRUE(SplitIdList(JoinIdList({})).empty());
}

TEST(IdLists, LinesSplitAtAnyLineEndAndKeepBlanks) {
    EXPECT_EQ(SplitIdList("  a\r\nb\n\n c \rd  \r\n"),
              (std::vector<std::string>{"a", "b", "", "c", "d"}));
    EXPECT_TRUE(SplitIdList(" \r\n ").empty());
}

}  // namespace
}  // namespace cv::id_list_test
