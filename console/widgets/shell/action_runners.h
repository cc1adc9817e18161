#pragma once
// The runner of each area of the window's actions: one row per ActionArea,
// which each action's row in kMainActions names. The window has no case of
// its own for any action; a new action is its row there and its case in the
// runner of its area.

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
    ActionArea area;
    ActionRunner run;
};

inline constexpr std::array<ActionRunnerRow, kActionAreaCount> kActionRunners = {{
    {ActionArea::Shell, &RunShellAction},
    {ActionArea::Options, &RunOptionsAction},
    {ActionArea::Policies, &RunPolicyAction},
    {ActionArea::Log, &RunLogAction},
    {ActionArea::Imports, &RunImportAction},
    {ActionArea::Reports, &RunReportAction},
    {ActionArea::Users, &RunUserAction},
    {ActionArea::Databases, &RunDatabaseAction},
    {ActionArea::Groups, &RunGroupAction},
    {ActionArea::Alerts, &RunAlertAction},
    {ActionArea::Permissions, &RunPermissionAction},
}};

// Row n names the runner of the area whose id is n. A row left out is
// value-initialised to the first area, so this also finds an area without a
// runner.
consteval bool EveryAreaHasARunner() {
    for (std::size_t i = 0; i < kActionRunners.size(); ++i) {
        if (static_cast<std::size_t>(kActionRunners[i].area) != i) {
            return false;
        }
    }
    return true;
}
static_assert(EveryAreaHasARunner(),
              "kActionRunners must hold one runner per ActionArea, in its order");

constexpr ActionRunner RunnerOf(MainAction action) {
    return kActionRunners[static_cast<std::size_t>(ActionInfo(action).area)].run;
}

}  // namespace cv
