#pragma once
// Which area's runner runs each of the window's actions: one row per
// action, in the order of kMainActions. The window has no case of its own
// for any action; a new action is its row there, its row here and its case
// in the runner of its area.

#include <array>
#include <cstddef>

#include "console/models/shell/action_rules.h"
#include "console/widgets/alerts/alert_dialogs.h"
#include "console/widgets/common/action_host.h"
#include "console/widgets/databases/databases_view.h"
#include "console/widgets/groups/group_dialogs.h"
#include "console/widgets/imports/import_actions.h"
#include "console/widgets/log/audit_log_view.h"
#include "console/widgets/options/server_options_dialog.h"
#include "console/widgets/permissions/permissions_view.h"
#include "console/widgets/policies/policy_dialogs.h"
#include "console/widgets/reports/report_dialog.h"
#include "console/widgets/shell/shell_actions.h"
#include "console/widgets/users/user_dialogs.h"

namespace cv {

struct ActionRunnerRow {
    MainAction id;
    ActionRunner run;
};

inline constexpr std::array<ActionRunnerRow, kMainActionCount> kActionRunners = {{
    {MainAction::acConnect, &RunShellAction},
    {MainAction::acDisconnect, &RunShellAction},
    {MainAction::acRefresh, &RunShellAction},
    {MainAction::acServerRefresh, &RunShellAction},
    {MainAction::acSearch, &RunShellAction},
    {MainAction::acServerOptions, &RunOptionsAction},
    {MainAction::acServerPolicies, &RunPolicyAction},
    {MainAction::acLocalPolicy, &RunPolicyAction},
    {MainAction::acMirrorSettings, &RunOptionsAction},
    {MainAction::acServerStop, &RunShellAction},
    {MainAction::acServerContinue, &RunShellAction},
    {MainAction::acServerRestart, &RunShellAction},
    {MainAction::acServerShutdown, &RunShellAction},
    {MainAction::acProgramOptions, &RunShellAction},
    {MainAction::acExit, &RunShellAction},
    {MainAction::acSystemLog, &RunLogAction},
    {MainAction::acImportADs, &RunImportAction},
    {MainAction::acImportAzure, &RunImportAction},
    {MainAction::acImportOidc, &RunImportAction},
    {MainAction::acCertificateTools, &RunOptionsAction},
    {MainAction::acInstallCertificate, &RunOptionsAction},
    {MainAction::acInstallCertificateREST, &RunOptionsAction},
    {MainAction::acUserReport, &RunReportAction},
    {MainAction::acGroupReport, &RunReportAction},
    {MainAction::acFileReport, &RunReportAction},
    {MainAction::acUserAdd, &RunUserAction},
    {MainAction::acUserEdit, &RunUserAction},
    {MainAction::acUserDelete, &RunUserAction},
    {MainAction::acUserDuplicate, &RunUserAction},
    {MainAction::acUserDisconnect, &RunUserAction},
    {MainAction::acUserSynchronize, &RunUserAction},
    {MainAction::acUserReset2FA, &RunUserAction},
    {MainAction::acExportUsers, &RunImportAction},
    {MainAction::acImportUsers, &RunImportAction},
    {MainAction::acAssignFile, &RunDatabaseAction},
    {MainAction::acGroupNew, &RunGroupAction},
    {MainAction::acGroupEdit, &RunGroupAction},
    {MainAction::acGroupDelete, &RunGroupAction},
    {MainAction::acGroupDuplicate, &RunGroupAction},
    {MainAction::acGroupSynchronize, &RunGroupAction},
    {MainAction::acAlertAdd, &RunAlertAction},
    {MainAction::acAlertEdit, &RunAlertAction},
    {MainAction::acAlertDelete, &RunAlertAction},
    {MainAction::acPermissionNew, &RunPermissionAction},
    {MainAction::acPermissionEdit, &RunPermissionAction},
    {MainAction::acPermissionDelete, &RunPermissionAction},
    {MainAction::acAssignFile2Group, &RunDatabaseAction},
    {MainAction::acFileAdd, &RunDatabaseAction},
    {MainAction::acPermissions, &RunDatabaseAction},
    {MainAction::acFileEdit, &RunDatabaseAction},
    {MainAction::acFileDelete, &RunDatabaseAction},
    {MainAction::acFileRename, &RunDatabaseAction},
    {MainAction::acLogOpen, &RunLogAction},
    {MainAction::acLogExport, &RunLogAction},
    {MainAction::acLogFilter, &RunLogAction},
    {MainAction::acHelpTopics, &RunShellAction},
    {MainAction::acTechnicalSupport, &RunShellAction},
    {MainAction::acHomePage, &RunShellAction},
    {MainAction::acCheckUpdates, &RunShellAction},
    {MainAction::acAbout, &RunShellAction},
}};

// Row n names the runner of the action whose id is n. A row left out is
// value-initialised to the first id, so this also finds an action without
// a runner.
consteval bool EveryActionHasARunner() {
    for (std::size_t i = 0; i < kActionRunners.size(); ++i) {
        if (static_cast<std::size_t>(kActionRunners[i].id) != i) {
            return false;
        }
    }
    return true;
}
static_assert(EveryActionHasARunner(),
              "kActionRunners must hold one runner per MainAction, in its order");

constexpr ActionRunner RunnerOf(MainAction action) {
    return kActionRunners[static_cast<std::size_t>(action)].run;
}

}  // namespace cv
