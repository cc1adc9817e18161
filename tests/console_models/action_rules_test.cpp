#include "console/models/shell/action_rules.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "console/client/console_session.h"
#include "console/models/common/console_texts.h"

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

// The permissions view: New needs the database it shows, Delete a full
// administrator; a mirror takes neither.
TEST(ActionTable, PermissionActionsFollowRolesSelectionAndDatabase) {
    struct Case {
        const char* what;
        bool admin;
        bool dbAdmin;
        int mirrorRole;
        const char* database;
        std::size_t selected;
        bool add, edit, remove;
    };
    const Case cases[] = {
        {"admin", true, false, 0, "DB", 1, true, true, true},
        {"no database shown", true, false, 0, "", 0, false, false, false},
        {"database administrator", false, true, 0, "DB", 2, true, true, false},
        {"other roles", false, false, 0, "DB", 1, false, false, false},
        {"mirror", true, false, 2, "DB", 1, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConsoleSession s;
        s.loggedIn = true;
        s.isAdmin = c.admin;
        s.isDBAdmin = c.dbAdmin;
        s.serverInfo.mirrorRole = c.mirrorRole;
        s.selectedDatabaseId = c.database;
        const ShownView shown{ConsoleView::Permissions, c.selected};
        const ActionSet set = ActionRules::Compute(s, shown);
        EXPECT_EQ(set.enabled(MainAction::acPermissionNew), c.add);
        EXPECT_EQ(set.enabled(MainAction::acPermissionEdit), c.edit);
        EXPECT_EQ(set.enabled(MainAction::acPermissionDelete), c.remove);
        // Elsewhere they are off.
        EXPECT_FALSE(ActionRules::Compute(s, ShownView{ConsoleView::Users, c.selected})
                         .enabled(MainAction::acPermissionEdit));
    }
}

}  // namespace
}  // namespace cv::action_rules_test
