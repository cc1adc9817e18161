#include "console/models/shell/action_rules.h"

#include "console/client/console_session.h"
#include "console/models/alerts/alerts_view_model.h"

namespace cv {

// Callers that know only whether the dashboard is shown stand for a view
// without actions of its own.
bool RuleAllows(ActionRule rule, const ConsoleSession& s, bool dashboardShown) {
    ShownView shown;
    shown.view = dashboardShown ? ConsoleView::Dashboard : ConsoleView::Databases;
    return RuleAllows(rule, s, shown);
}

bool RuleAllows(ActionRule rule, const ConsoleSession& s, const ShownView& shown) {
    const bool dashboardShown = shown.view == ConsoleView::Dashboard;
    const bool admin = s.loggedIn && s.isAdmin;
    const bool users = shown.view == ConsoleView::Users;
    const bool mirror = s.serverInfo.mirrorRole == 2;
    const bool manage = users && s.loggedIn && (s.isAdmin || s.isUserAdmin || s.isGroupAdmin);
    const bool administer = users && s.loggedIn && (s.isAdmin || s.isUserAdmin);
    const bool permissions =
        shown.view == ConsoleView::Permissions && s.loggedIn && (s.isAdmin || s.isDBAdmin);
    switch (rule) {
        case ActionRule::Always:
            return true;
        case ActionRule::NotOnDashboard:
            return !dashboardShown;
        case ActionRule::SignedIn:
            return s.loggedIn;
        case ActionRule::Admin:
            return admin;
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
        case ActionRule::UsersAdministerSelected:
            return administer && shown.selected > 0;
        case ActionRule::UsersAdministerSelectedNoMirror:
            return administer && shown.selected > 0 && !mirror;
        case ActionRule::UsersDuplicate:
            return users && admin && shown.selected == 1 && !mirror;
        case ActionRule::UsersExport:
            return users && admin && shown.selected > 0 && !mirror;
        case ActionRule::UsersImport:
            return users && admin && !mirror;
        case ActionRule::UsersAssignDatabase:
            return users && s.loggedIn && (s.isAdmin || s.isDBAdmin) && shown.selected > 0 &&
                   !mirror;
        case ActionRule::GroupsView:
            return false;
        case ActionRule::AlertsNew:
            return shown.view == ConsoleView::Alerts &&
                   AlertActionEnabled(AlertAction::New, s, shown.selected);
        case ActionRule::AlertsSelected:
            return shown.view == ConsoleView::Alerts &&
                   AlertActionEnabled(AlertAction::Edit, s, shown.selected);
        case ActionRule::PermissionsNew:
            return permissions && !mirror && !s.selectedDatabaseId.empty();
        case ActionRule::PermissionsEdit:
            return permissions && shown.selected > 0;
        case ActionRule::PermissionsDelete:
            return permissions && shown.selected > 0 && admin && !mirror;
        case ActionRule::Unset:
            break;
    }
    return false;
}

ActionSet ActionRules::Compute(const ConsoleSession& s, bool dashboardShown) {
    ShownView shown;
    shown.view = dashboardShown ? ConsoleView::Dashboard : ConsoleView::Databases;
    return Compute(s, shown);
}

ActionSet ActionRules::Compute(const ConsoleSession& s, const ShownView& shown) {
    ActionSet set;
    for (const MainActionInfo& row : kMainActions) {
        set.set(row.id, RuleAllows(row.rule, s, shown));
    }
    return set;
}

}  // namespace cv
