/*
 * Checks which actions of the console's main window are enabled for a given session and shown
 * view. The tests fill a ConsoleSession with roles, a mirror role and a selected database, pass it
 * with a ShownView to ActionRules::Compute, and compare the resulting ActionSet with expected
 * answers. Those come from a table written here for the permissions view and from the view models
 * for databases and groups. Two further tests walk kMainActions itself, for complete rows and for
 * shortcuts that would clash.
 */
#include "console/models/shell/action_rules.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "console/client/console_session.h"
#include "console/models/common/console_texts.h"
#include "console/models/databases/database_forms.h"
#include "console/models/groups/groups_view_model.h"

namespace cv::action_rules_test {
namespace {

// A row left half-filled would show a bare key, sit in no menu or never be
// enabled; names must be unique, as the window finds its actions by them.
TEST(ActionTable, EveryActionHasACaptionAMenuAndARule) {
    std::set<std::string_view> names;
    for (const MainActionInfo& row : kMainActions) {
        SCOPED_TRACE(std::string(row.name));
        // insert reports false in second when the name is already there, so the failure is shown
        // at the row that repeats it.
        EXPECT_TRUE(names.insert(row.name).second);
        // The caption is a key into the console's texts; getting the same string back would mean
        // that the key itself is displayed.
        EXPECT_NE(EnglishText(row.caption), std::string(row.caption));
        EXPECT_NE(row.menu, ActionMenu::Unset);
        EXPECT_NE(row.rule, ActionRule::Unset);
        // Looks the name up again by id, which ties the id to this very row and not to a
        // neighbour.
        EXPECT_EQ(ActionName(row.id), row.name);
    }
    // The set holds one entry per distinct name, so a table with fewer names than kMainActionCount
    // fails here even when each of its rows is complete.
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
    // Each row changes what decides the answer. With no database shown even a full administrator
    // gets nothing, a database administrator may edit with two rows selected but not delete, and
    // on a mirror only editing is left.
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

// A key held by two enabled actions runs neither, so the views that share
// Ctrl+N, Alt+Return and the others must never enable them together.
TEST(ActionTable, NoTwoEnabledActionsShareAShortcut) {
    ConsoleSession s;
    s.loggedIn = true;
    // All roles at once, to have as many actions enabled together as the roles can give; a clash
    // hidden by a missing role would go unnoticed.
    s.isAdmin = s.isDBAdmin = s.isUserAdmin = s.isGroupAdmin = true;
    s.selectedDatabaseId = "DB";
    // Counts through the enumerators by value, which takes Reports to be the last one. A view
    // added after it would not be visited.
    for (int view = 0; view <= static_cast<int>(ConsoleView::Reports); ++view) {
        for (const std::size_t selected : {0U, 1U, 2U}) {
            SCOPED_TRACE(testing::Message() << "view " << view << ", selected " << selected);
            const ShownView shown{static_cast<ConsoleView>(view), selected, 3, true};
            const ActionSet set = ActionRules::Compute(s, shown);
            // Made anew for each view and selection, because the same key may serve different
            // actions as long as they are not enabled together.
            std::map<std::string_view, std::string_view> owners;
            for (const MainActionInfo& row : kMainActions) {
                if (row.shortcut.empty() || !set.enabled(row.id)) {
                    continue;
                }
                // Each of the keys that do the same.
                std::string_view keys = row.shortcut;
                // Splits the list at "; ". For "Ins; Ctrl+N" end is 3, the key is "Ins" and five
                // characters are dropped; then no separator is found, end becomes 6 and the rest
                // is the last key. Both calls to min are needed: find returns npos without a
                // separator, and remove_prefix must not go beyond the text.
                while (!keys.empty()) {
                    const std::size_t end = std::min(keys.find("; "), keys.size());
                    const std::string_view key = keys.substr(0, end);
                    keys.remove_prefix(std::min(end + 2, keys.size()));
                    // emplace leaves an existing entry alone, so on a clash at still names the
                    // first owner and the message can show both actions.
                    const auto [at, fresh] = owners.emplace(key, row.name);
                    EXPECT_TRUE(fresh) << key << ": " << at->second << ", " << row.name;
                }
            }
        }
    }
}

// The databases' and groups' rows enable what their views' models allow,
// each action its own answer, and nothing while another view is shown.
TEST(ActionTable, DatabaseAndGroupActionsFollowTheirModels) {
    using enum MainAction;
    const struct {
        const char* what;
        bool admin, dbAdmin, userAdmin, groupAdmin;
        int mirrorRole;
    } roles[] = {
        {"admin", true, false, false, false, 0},
        {"database administrator", false, true, false, false, 0},
        {"account administrator", false, false, true, false, 0},
        {"group administrator", false, false, false, true, 0},
        {"admin on a mirror", true, false, false, false, 2},
    };
    for (const auto& r : roles) {
        for (const std::size_t selected : {0U, 1U, 2U}) {
            SCOPED_TRACE(testing::Message() << r.what << ", selected " << selected);
            ConsoleSession s;
            s.loggedIn = true;
            s.isAdmin = r.admin;
            s.isDBAdmin = r.dbAdmin;
            s.isUserAdmin = r.userAdmin;
            s.isGroupAdmin = r.groupAdmin;
            s.serverInfo.mirrorRole = r.mirrorRole;
            // The expected answers are asked from the models with the same session and selection.
            // The test therefore shows that the table agrees with the models, not what the models
            // ought to allow.
            const DatabaseViewActions db = DatabaseActionsEnabled(s, selected);
            // Each action is paired with its own field. Two rows mixed up in the table show only
            // where their answers differ, which is why several roles are combined with none, one
            // and two selected rows.
            const std::pair<MainAction, bool> databases[] = {
                {acFileAdd, db.add},       {acPermissions, db.permissions}, {acFileEdit, db.edit},
                {acFileDelete, db.remove}, {acFileRename, db.rename},
            };
            const GroupViewActions group = GroupActionsEnabled(s, selected);
            const std::pair<MainAction, bool> groups[] = {
                {acGroupNew, group.add},
                {acGroupEdit, group.edit},
                {acGroupDelete, group.remove},
                {acGroupDuplicate, group.duplicate},
                {acGroupSynchronize, group.synchronize},
                {acAssignFile2Group, group.assignDatabase},
            };
            // Both views are computed from one session, so each action can be compared with its
            // model in its own view and must be off in the other, whatever the model says.
            const ActionSet inDatabases =
                ActionRules::Compute(s, ShownView{ConsoleView::Databases, selected});
            const ActionSet inGroups =
                ActionRules::Compute(s, ShownView{ConsoleView::Groups, selected});
            for (const auto& [action, allowed] : databases) {
                EXPECT_EQ(inDatabases.enabled(action), allowed) << ActionName(action);
                EXPECT_FALSE(inGroups.enabled(action)) << ActionName(action);
            }
            for (const auto& [action, allowed] : groups) {
                EXPECT_EQ(inGroups.enabled(action), allowed) << ActionName(action);
                EXPECT_FALSE(inDatabases.enabled(action)) << ActionName(action);
            }
        }
    }
}

}  // namespace
}  // namespace cv::action_rules_test
