// The users view's rows, colours, filter and status line, and when its
// actions are enabled.

#include "console/models/users/users_view_model.h"

#include <gtest/gtest.h>

#include "common/passfile/access_rights.h"
#include "console/client/console_session.h"
#include "console/models/shell/action_rules.h"

namespace cv::users_view_test {
namespace {

// Each account shows a different rule of UserRows: which of two states wins, how a directory
// account is named, how roles and databases are spelt out, and which texts the filter searches.
TEST(UsersView, RowsColoursAndFilter) {
    ConsoleSession s;
    // Every account is filled in completely before the next Add, so no reference into the list is
    // used after the list has grown.
    TCRVUserObject& connectedDisabled = s.users.Add();
    connectedDisabled.SetName("ghost");
    connectedDisabled.SetDisabled(true);
    connectedDisabled.SetConnected(true);
    connectedDisabled.SetCurrentIP("10.0.0.9");
    TCRVUserObject& nt = s.users.Add();
    nt.SetName("ntuser");
    nt.SetAdsPath("winnt://CORP/ntuser");
    nt.SetAuthMode(amWindows | amSingleSignOn);
    nt.SetSam("ntuser");
    TCRVUserObject& smith = s.users.Add();
    smith.SetName("jdoe");
    // Upper case here against the lower-case filter "smith" shows that matching ignores case.
    smith.SetFullName("Jane SMITH");
    smith.SetEmail("jane@corp.example");
    smith.SetDescription("smith in the description only");
    smith.SetAuthMode(amPassword);
    smith.SetServerRoles(srServerAdmin);
    // Each item is a database name, an equals sign and a value. The column keeps what stands
    // before the sign and joins the names, giving "Finance, Sales".
    smith.CurrentFiles() = {"Finance=1", "Sales=2"};
    TCRVUserObject& other = s.users.Add();
    other.SetName("x");
    // This account can match "smith" only by its e-mail, and only as part of a longer word.
    other.SetEmail("Smithers@corp.example");

    const std::vector<ListRow> rows = UserRows(s);
    ASSERT_EQ(rows.size(), 4U);
    // The state reads "Connected" first, the colour greys a disabled account
    // first.
    EXPECT_EQ(rows[0].cells[ucState], "Connected");
    EXPECT_EQ(rows[0].cells[ucAddress], "10.0.0.9");
    EXPECT_EQ(rows[0].tone, RowTone::Grey);
    EXPECT_EQ(rows[1].tone, RowTone::Red);
    EXPECT_EQ(rows[1].cells[ucAuthentication], "AD DS");
    EXPECT_EQ(rows[1].cells[ucLogonName], "ntuser");
    EXPECT_EQ(rows[2].cells[ucState], "Enabled");
    EXPECT_EQ(rows[2].cells[ucRoles], "Server Administrator");
    EXPECT_EQ(rows[2].cells[ucOpenDatabases], "Finance, Sales");
    EXPECT_EQ(rows[2].tone, RowTone::Normal);

    ListRows list;
    list.SetColumns(UserColumns());
    list.SetRows(rows);
    list.SetFilter("smith");
    // Name, full name or e-mail; not the description.
    ASSERT_EQ(list.ShownCount(), 2U);
    // The first number is the rows shown, the second the rows held: jdoe and x out of four.
    EXPECT_EQ(UsersStatusText(list.ShownCount(), list.RowCount(), true),
              "Filtered users | 2 of 4 total");
    // Without a filter the shown count is left out of the text, and a total of zero replaces the
    // whole line.
    EXPECT_EQ(UsersStatusText(4, 4, false), "All users | 4 total");
    EXPECT_EQ(UsersStatusText(0, 0, false), "No registered users");

    // Jane is the one account with both an administrator role and an e-mail. Her address is
    // already listed, so harvesting must not add it twice, and the address of x, who has no role,
    // must stay out.
    std::vector<std::string> recent = {"jane@corp.example"};
    HarvestAdminEmails(s, recent);
    EXPECT_EQ(recent.size(), 1U);
}

TEST(UsersView, ActionsFollowRolesSelectionAndMirror) {
    using enum MainAction;
    // The order fixes what each position in the enabled strings below means, so an action inserted
    // here shifts every string.
    const MainAction actions[] = {
        acUserAdd,      acUserEdit,        acUserDelete,  acUserDuplicate, acUserDisconnect,
        acUserReset2FA, acUserSynchronize, acExportUsers, acImportUsers,   acAssignFile};
    const struct {
        const char* name;
        std::uint32_t roles;
        std::size_t selected;
        int mirrorRole;
        ConsoleView view;
        const char* enabled;  // one letter per action above
    } rows[] = {
        {"server administrator, one row", srServerAdmin, 1, 0, ConsoleView::Users, "1111111111"},
        {"server administrator, two rows", srServerAdmin, 2, 0, ConsoleView::Users, "1110111111"},
        {"nothing selected", srServerAdmin, 0, 0, ConsoleView::Users, "1000000010"},
        {"on a mirror", srServerAdmin, 1, 2, ConsoleView::Users, "0100110000"},
        {"account administrator", srUserAdmin, 1, 0, ConsoleView::Users, "1110111000"},
        {"group administrator", srGroupAdmin, 1, 0, ConsoleView::Users, "1100000000"},
        {"directory operator", srADOperator, 1, 0, ConsoleView::Users, "0000000000"},
        {"database administrator", srDBAdmin, 1, 0, ConsoleView::Users, "0000000001"},
        {"another view", srServerAdmin, 1, 0, ConsoleView::Groups, "0000000000"},
    };
    // For example, with two rows selected "1110111111" has its only 0 in fourth place:
    // acUserDuplicate needs a single account. With nothing selected, just acUserAdd and
    // acImportUsers remain.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new session for each row keeps roles and mirror state from leaking into the next case.
        ConsoleSession s;
        s.loggedIn = true;
        s.SetRoles(row.roles);
        s.serverInfo.mirrorRole = row.mirrorRole;
        const ActionSet set = ActionRules::Compute(s, ShownView{row.view, row.selected});
        std::string enabled;
        for (const MainAction action : actions) {
            enabled += set.enabled(action) ? '1' : '0';
        }
        EXPECT_EQ(enabled, row.enabled);
    }
}

}  // namespace
}  // namespace cv::users_view_test
