/*
 * Decides which of the main window's actions are enabled or checked, from the session's state and
 * roles and from what is known of the shown view. Compute and Checked walk kMainActions and put
 * each row's rule to RuleAllows, which makes the decisions. The overloads taking a bool first turn
 * it into a ShownView and then go the same way. Nothing is remembered between calls, so an answer
 * holds only until the session, the view or its selection changes.
 */
#include "console/models/shell/action_rules.h"

#include "console/client/console_session.h"
#include "console/models/alerts/alerts_view_model.h"
#include "console/models/databases/database_forms.h"
#include "console/models/groups/groups_view_model.h"

namespace cv {

namespace {

// Callers that know only whether the dashboard is shown stand for a view
// without actions of its own.
ShownView StandIn(bool dashboardShown) {
    ShownView shown;
    // No rule asks for the Reports view, so it enables nothing that is tied to a particular view.
    // The other fields keep their defaults.
    shown.view = dashboardShown ? ConsoleView::Dashboard : ConsoleView::Reports;
    return shown;
}

}  // namespace

bool RuleAllows(ActionRule rule, const ConsoleSession& s, bool dashboardShown) {
    return RuleAllows(rule, s, StandIn(dashboardShown));
}

bool RuleAllows(ActionRule rule, const ConsoleSession& s, const ShownView& shown) {
    const bool dashboardShown = shown.view == ConsoleView::Dashboard;
    const bool admin = s.loggedIn && s.isAdmin;
    const bool users = shown.view == ConsoleView::Users;
    const bool mirror = s.serverInfo.mirrorRole == 2;
    // manage and administer differ by the group administrator: with that role alone and two users
    // selected, UsersManageSelected holds and UsersAdministerSelected does not. Both already
    // include the view and the sign-in, so their cases add only selection and mirror.
    const bool manage = users && s.loggedIn && (s.isAdmin || s.isUserAdmin || s.isGroupAdmin);
    const bool administer = users && s.loggedIn && (s.isAdmin || s.isUserAdmin);
    const bool permissions =
        shown.view == ConsoleView::Permissions && s.loggedIn && (s.isAdmin || s.isDBAdmin);
    const bool groups = shown.view == ConsoleView::Groups;
    // Asked only while the groups view is shown, because selected belongs to whichever view is
    // shown. The group cases test no view themselves and rely on an empty GroupViewActions
    // allowing nothing; the databases work the same way.
    const GroupViewActions group =
        groups ? GroupActionsEnabled(s, shown.selected) : GroupViewActions{};
    const bool databases = shown.view == ConsoleView::Databases;
    const DatabaseViewActions database =
        databases ? DatabaseActionsEnabled(s, shown.selected) : DatabaseViewActions{};
    const bool log = shown.view == ConsoleView::Log;
    switch (rule) {
        case ActionRule::Always:
            return true;
        case ActionRule::NotOnDashboard:
            return !dashboardShown;
        case ActionRule::SignedIn:
            return s.loggedIn;
        case ActionRule::Admin:
            return admin;
        // With AdminPaused this splits on the paused flag, so stop and continue are never enabled
        // together.
        case ActionRule::AdminRunning:
            return admin && !s.paused;
        case ActionRule::AdminPaused:
            return admin && s.paused;
        case ActionRule::Importer:
            // The server admits account and group changes from these roles; a
            // directory operator alone could send none of the import's requests.
            return s.loggedIn && (s.isAdmin || s.isUserAdmin);
        case ActionRule::UsersManageNoMirror:
            return manage && !mirror;
        case ActionRule::UsersManageSelected:
            return manage && shown.selected > 0;
        // There is no mirror test here: on a mirror, disconnecting and the 2FA reset stay
        // available, while deleting and synchronising do not.
        case ActionRule::UsersAdministerSelected:
            return administer && shown.selected > 0;
        case ActionRule::UsersAdministerSelectedNoMirror:
            return administer && shown.selected > 0 && !mirror;
        // Needs exactly one user: with two selected this is off, while UsersManageSelected can
        // still hold.
        case ActionRule::UsersDuplicate:
            return users && admin && shown.selected == 1 && !mirror;
        case ActionRule::UsersExport:
            return users && admin && shown.selected > 0 && !mirror;
        case ActionRule::UsersImport:
            return users && admin && !mirror;
        case ActionRule::UsersAssignDatabase:
            return users && s.loggedIn && (s.isAdmin || s.isDBAdmin) && shown.selected > 0 &&
                   !mirror;
        case ActionRule::GroupsNew:
            return group.add;
        case ActionRule::GroupsEdit:
            return group.edit;
        case ActionRule::GroupsDelete:
            return group.remove;
        case ActionRule::GroupsDuplicate:
            return group.duplicate;
        case ActionRule::GroupsSynchronize:
            return group.synchronize;
        case ActionRule::GroupsAssignDatabase:
            return group.assignDatabase;
        case ActionRule::DatabasesAdd:
            return database.add;
        case ActionRule::DatabasesPermissions:
            return database.permissions;
        case ActionRule::DatabasesEdit:
            return database.edit;
        case ActionRule::DatabasesDelete:
            return database.remove;
        case ActionRule::DatabasesRename:
            return database.rename;
        case ActionRule::LogShown:
            return log;
        case ActionRule::LogExport:
            // The log file is the server's: only its administrator takes a
            // copy away.
            return log && s.isAdmin && shown.rows > 0;
        case ActionRule::LogFiltered:
            return log && shown.filtered;
        case ActionRule::AlertsNew:
            return shown.view == ConsoleView::Alerts && AlertActionsEnabled(s, shown.selected).add;
        // The table uses this rule for both properties and delete, so the edit flag decides for
        // both.
        case ActionRule::AlertsSelected:
            return shown.view == ConsoleView::Alerts && AlertActionsEnabled(s, shown.selected).edit;
        case ActionRule::PermissionsNew:
            return permissions && !mirror && !s.selectedDatabaseId.empty();
        // Properties can be opened on a mirror too; New and Delete are the ones that test for it.
        case ActionRule::PermissionsEdit:
            return permissions && shown.selected > 0;
        case ActionRule::PermissionsDelete:
            return permissions && shown.selected > 0 && admin && !mirror;
        // An action whose row names no rule stays disabled.
        case ActionRule::Unset:
            break;
    }
    return false;
}

ActionSet ActionRules::Compute(const ConsoleSession& s, bool dashboardShown) {
    return Compute(s, StandIn(dashboardShown));
}

// The header asserts at compile time that each action has its own row, so every bit of the set is
// assigned here.
ActionSet ActionRules::Compute(const ConsoleSession& s, const ShownView& shown) {
    ActionSet set;
    for (const MainActionInfo& row : kMainActions) {
        set.set(row.id, RuleAllows(row.rule, s, shown));
    }
    return set;
}

// The mark is worked out apart from the enable rule, so being checked says nothing about being
// enabled.
ActionSet ActionRules::Checked(const ConsoleSession& s, const ShownView& shown) {
    ActionSet set;
    for (const MainActionInfo& row : kMainActions) {
        set.set(row.id, row.checked != ActionRule::Unset && RuleAllows(row.checked, s, shown));
    }
    return set;
}

}  // namespace cv
