/*
 * Checks what the console shows and allows for a given session: the sections of the navigation
 * tree and the enabled actions, both worked out from sign-in, role bits and the paused state. A
 * table of roles drives the first test, and each case builds a fresh session, tree and action set.
 * The later tests cover the connect button, captions and pictures, and sections opened on demand.
 * Nodes are addressed by index, with the root at 0, and are looked up by section after each build.
 */
#include "console/models/shell/navigation_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/client/console_session.h"
#include "console/models/common/console_texts.h"
#include "console/models/shell/action_rules.h"
#include "platform/user_desktop.h"

namespace cv::navigation_model_test {
namespace {

using enum MainAction;

// One line of the role table. The sections are compared in tree order, so their order counts; the
// order of the enabled actions does not.
struct RoleCase {
    const char* name;
    bool signedIn;
    std::uint32_t roles;
    bool paused;
    std::vector<int> sections;
    std::vector<MainAction> enabled;  // of the role-dependent actions
};

// The actions whose state depends on the sign-in and the roles.
constexpr MainAction kSwitched[] = {
    acDisconnect,       acRefresh,        acServerRefresh,  acUserReport,
    acGroupReport,      acFileReport,     acLocalPolicy,    acMirrorSettings,
    acServerRestart,    acServerOptions,  acServerPolicies, acInstallCertificate,
    acCertificateTools, acServerContinue, acServerStop,     acImportADs,
    acImportAzure,      acImportOidc,
};

// Has to stay above kAdminActions, which is built from it: objects at namespace level in one file
// are initialised in the order they are defined.
const std::vector<MainAction> kSignedInOnly = {acDisconnect, acRefresh, acServerRefresh};
// Takes the base by value, so the shared lists stay unchanged when a case adds to them.
std::vector<MainAction> With(std::vector<MainAction> base, std::vector<MainAction> more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
}
// Stop and Continue are left out on purpose of the comparison: which of the two is enabled depends
// on the paused state, so each case adds its own.
const std::vector<MainAction> kAdminActions =
    With(kSignedInOnly, {acUserReport, acGroupReport, acFileReport, acLocalPolicy, acMirrorSettings,
                         acServerRestart, acServerOptions, acServerPolicies, acInstallCertificate,
                         acCertificateTools, acImportADs, acImportAzure, acImportOidc});
// Depth first: the report sections directly follow nsReports, their parent.
const std::vector<int> kAdminTree = {
    nsDashboard, nsDatabases,       nsUsers,       nsGroups,       nsAlerts,       nsLog,
    nsReports,   nsReportDatabases, nsReportUsers, nsReportGroups, nsReportMembers};

TEST(Navigation, FollowsRoles) {
    // The signed-out case still carries the administrator bit 0x1, which shows that roles count
    // for nothing without a sign-in. Bits combine: 0x24 is 0x20 | 0x04 and yields both the log and
    // the databases section.
    const RoleCase cases[] = {
        {"signed out", false, 0x1, false, {nsDashboard}, {}},
        {"super administrator", true, 0x1, false, kAdminTree, With(kAdminActions, {acServerStop})},
        {"server administrator, paused", true, 0x2, true, kAdminTree,
         With(kAdminActions, {acServerContinue})},
        {"database administrator", true, 0x4, false, {nsDashboard, nsDatabases}, kSignedInOnly},
        // The imports send account and group changes, which the server takes
        // from administrators and user administrators only.
        {"user administrator",
         true,
         0x8,
         false,
         {nsDashboard, nsUsers, nsGroups},
         With(kSignedInOnly, {acImportADs, acImportAzure, acImportOidc})},
        {"group administrator", true, 0x40, false, {nsDashboard, nsUsers, nsGroups}, kSignedInOnly},
        {"log reader", true, 0x20, false, {nsDashboard, nsLog}, kSignedInOnly},
        {"directory operator", true, 0x10, false, {nsDashboard}, kSignedInOnly},
        {"database and log roles",
         true,
         0x24,
         false,
         {nsDashboard, nsDatabases, nsLog},
         kSignedInOnly},
        {"no role", true, 0, false, {nsDashboard}, kSignedInOnly},
    };
    for (const RoleCase& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleSession s;
        s.loggedIn = c.signedIn;
        s.SetRoles(c.roles);
        s.paused = c.paused;
        NavigationModel nav;
        nav.BuildNavigation(s, "admin");
        EXPECT_EQ(nav.Sections(), c.sections);

        const ActionSet actions = ActionRules::Compute(s, true);
        // Walks the full list of switched actions rather than the expected ones, so an action that
        // is wrongly enabled fails as well as one that is missing.
        for (const MainAction a : kSwitched) {
            const bool expected =
                std::find(c.enabled.begin(), c.enabled.end(), a) != c.enabled.end();
            EXPECT_EQ(actions.enabled(a), expected) << ActionName(a);
        }
        // Never switched by the rules.
        for (const MainAction a : {acAbout, acExit, acProgramOptions, acSearch, acSystemLog}) {
            EXPECT_TRUE(actions.enabled(a)) << ActionName(a);
        }
    }
}

TEST(Navigation, ConnectFollowsTheShownViewAndTheButtonEitherAction) {
    ConsoleSession s;
    // The second argument alone decides about Connect while signed out: true disables it, false
    // enables it.
    EXPECT_FALSE(ActionRules::Compute(s, true).enabled(acConnect));
    EXPECT_FALSE(ActionRules::Compute(s, true).loginButton());
    EXPECT_TRUE(ActionRules::Compute(s, false).enabled(acConnect));
    EXPECT_TRUE(ActionRules::Compute(s, false).loginButton());
    s.loggedIn = true;
    // Connect may be off here, but signing in enables Disconnect, and either of the two is enough
    // for the button.
    EXPECT_TRUE(ActionRules::Compute(s, true).loginButton());
}

TEST(Navigation, CaptionsAndPictures) {
    // The language is a setting shared by the whole program, so the test sets it before comparing
    // captions.
    SetConsoleLanguage(TextLanguage::English);
    ConsoleSession s;
    NavigationModel nav;
    nav.BuildNavigation(s, "");
    // Signed out, the tree is just the root, which is named after the local computer because there
    // is no server name to show.
    ASSERT_EQ(nav.size(), 1u);
    EXPECT_EQ(nav.node(0).entry.Caption, GetLocalComputerName());
    EXPECT_EQ(nav.node(0).entry.ImageIndex, 119);

    s.loggedIn = true;
    s.SetRoles(0x1);
    s.serverName = "VAULT";
    nav.BuildNavigation(s, "DOMAIN\\admin");
    EXPECT_EQ(nav.node(0).entry.Caption, "VAULT (DOMAIN\\admin)");
    const int members = nav.FindSection(nsReportMembers);
    // Stops the test on a missing section, since kNone is not an index that node() could be given.
    ASSERT_NE(members, NavigationModel::kNone);
    EXPECT_EQ(nav.node(members).entry.Caption, "Members");
    EXPECT_EQ(nav.node(members).entry.ImageIndex, 118);
    EXPECT_EQ(nav.node(nav.FindSection(nsAlerts)).entry.Caption, "Notifications");
    EXPECT_EQ(nav.node(nav.FindSection(nsReportUsers)).entry.Caption, "Users");
    // The row is the position among the siblings, counted from 0: databases, users, groups,
    // members.
    EXPECT_EQ(nav.Row(members), 3);

    EXPECT_EQ(ReportCard(nsReports), 0);
    // The card number is one above the row, because card 0 belongs to the Reports section itself.
    EXPECT_EQ(ReportCard(nsReportMembers), 4);
    // A known section may have no view of its own, while an unknown number gives a null pointer.
    // Callers need both checks before they use the view.
    EXPECT_FALSE(FindSectionInfo(nsSettings)->view.has_value());
    EXPECT_EQ(FindSectionInfo(nsReportGroups)->view, ConsoleView::Reports);
    EXPECT_EQ(FindSectionInfo(77), nullptr);
}

TEST(Navigation, OpenSectionAddsUnderTheSelectionOnce) {
    ConsoleSession s;
    s.loggedIn = true;
    s.SetRoles(0x1);
    NavigationModel nav;
    nav.BuildNavigation(s, "a");
    const int databases = nav.FindSection(nsDatabases);
    const int permissions = nav.OpenSection(nsPermissions, databases, s, "a");
    EXPECT_EQ(nav.node(permissions).parent, databases);
    EXPECT_EQ(nav.node(permissions).entry.Caption, "Permissions");
    // A section that is already open is returned where it stands. The root as the new selection
    // neither moves it nor adds a second one.
    EXPECT_EQ(nav.OpenSection(nsPermissions, 0, s, "a"), permissions);
    EXPECT_EQ(nav.size(), kAdminTree.size() + 1);
    // In tree order the new node follows its parent.
    EXPECT_EQ(nav.Sections()[2], nsPermissions);

    // Nothing selected: under the root.
    nav.BuildNavigation(s, "a");
    const int again = nav.OpenSection(nsPermissions, NavigationModel::kNone, s, "a");
    EXPECT_EQ(nav.node(again).parent, 0);
    // As the root's last child it comes after the whole Reports branch.
    EXPECT_EQ(nav.Sections().back(), nsPermissions);
}

}  // namespace
}  // namespace cv::navigation_model_test
