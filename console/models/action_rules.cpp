/*
 * Works out which main-window actions are enabled by testing each table row's rule against the
 * session's flags and whether the dashboard is shown.
 */
#include "console/models/action_rules.h"

#include "console/client/console_session.h"

namespace cv {

bool RuleAllows(ActionRule rule, const ConsoleSession& s, bool dashboardShown) {
    // The admin flag counts only while signed in, so a leftover flag enables nothing.
    const bool admin = s.loggedIn && s.isAdmin;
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
            return s.loggedIn && (s.isAdmin || s.isADOperator);
        case ActionRule::GroupsView:
            return false;
        case ActionRule::Unset:
            break;
    }
    return false;
}

ActionSet ActionRules::Compute(const ConsoleSession& s, bool dashboardShown) {
    // Starts with all actions off, so one without a table row stays disabled.
    ActionSet set;
    for (const MainActionInfo& row : kMainActions) {
        set.set(row.id, RuleAllows(row.rule, s, dashboardShown));
    }
    return set;
}

}  // namespace cv
