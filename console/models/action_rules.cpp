#include "console/models/action_rules.h"

#include "console/client/console_session.h"

namespace cv {

const std::array<std::string_view, kMainActionCount> kMainActionNames = {
    "acConnect",
    "acDisconnect",
    "acRefresh",
    "acServerRefresh",
    "acSearch",
    "acServerOptions",
    "acServerPolicies",
    "acLocalPolicy",
    "acMirrorSettings",
    "acServerStop",
    "acServerContinue",
    "acServerRestart",
    "acServerShutdown",
    "acProgramOptions",
    "acExit",
    "acSystemLog",
    "acImportADs",
    "acImportAzure",
    "acImportOidc",
    "acCertificateTools",
    "acInstallCertificate",
    "acInstallCertificateREST",
    "acUserReport",
    "acGroupReport",
    "acFileReport",
    "acHelpTopics",
    "acTechnicalSupport",
    "acHomePage",
    "acCheckUpdates",
    "acAbout",
};

ActionSet ActionRules::Compute(const ConsoleSession& s, bool dashboardShown) {
    using enum MainAction;
    ActionSet set;
    // Not switched by the sign-in state.
    for (const MainAction a :
         {acProgramOptions, acCheckUpdates, acExit, acAbout, acHelpTopics, acTechnicalSupport,
          acHomePage, acSystemLog, acSearch, acServerShutdown, acInstallCertificateREST}) {
        set.set(a, true);
    }
    const bool in = s.loggedIn;
    const bool admin = in && s.isAdmin;
    set.set(acConnect, !dashboardShown);
    set.set(acDisconnect, in);
    set.set(acRefresh, in);
    set.set(acServerRefresh, in);
    for (const MainAction a : {acUserReport, acGroupReport, acFileReport, acLocalPolicy,
                               acMirrorSettings, acServerRestart, acServerOptions, acServerPolicies,
                               acInstallCertificate, acCertificateTools}) {
        set.set(a, admin);
    }
    set.set(acServerContinue, admin && s.paused);
    set.set(acServerStop, admin && !s.paused);
    const bool importer = in && (s.isAdmin || s.isADOperator);
    for (const MainAction a : {acImportADs, acImportAzure, acImportOidc}) {
        set.set(a, importer);
    }
    return set;
}

}  // namespace cv
