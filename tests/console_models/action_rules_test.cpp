#include "console/models/action_rules.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "console/models/console_texts.h"

namespace cv::action_rules_test {
namespace {

// A row left half-filled would show a bare key, sit in no menu or never be
// enabled; names must be unique, as the window finds its actions by them.
TEST(ActionTable, EveryActionHasACaptionAMenuAndARule) {
    std::set<std::string_view> names;
    for (const MainActionInfo& row : kMainActions) {
        SCOPED_TRACE(std::string(row.name));
        EXPECT_TRUE(names.insert(row.name).second);
        EXPECT_NE(EnglishText(row.caption), std::string(row.caption));
        EXPECT_NE(row.menu, ActionMenu::Unset);
        EXPECT_NE(row.rule, ActionRule::Unset);
        EXPECT_EQ(ActionName(row.id), row.name);
    }
    EXPECT_EQ(names.size(), kMainActionCount);
}

}  // namespace
}  // namespace cv::action_rules_test
