#pragma once
// The main window's actions as one table: per action its id, its object
// name, the key of its caption, the menu that offers it, its shortcut and
// the rule that enables it. The window builds its actions, menus and
// shortcuts from the table and asks it which are enabled after every change
// of the sign-in state, after a reply, when a view is shown and when a menu
// opens; nothing here knows of widgets.
//
// A new action: an id below, its row in kMainActions (same place, with its
// picture, its area and the views that offer it), its caption in
// console_texts.tsv and its case in the runner of its area.

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console/client/view_sink.h"
#include "console/models/common/shown_view.h"

namespace cv {

struct ConsoleSession;

// The actions' ids, in the order of their rows.
enum class MainAction : int {
    acConnect,
    acDisconnect,
    acRefresh,
    acServerRefresh,
    acSearch,
    acServerOptions,
    acServerPolicies,
    acLocalPolicy,
    acMirrorSettings,
    acServerStop,
    acServerContinue,
    acServerRestart,
    acServerShutdown,
    acProgramOptions,
    acExit,
    acSystemLog,
    acImportADs,
    acImportAzure,
    acImportOidc,
    acCertificateTools,
    acInstallCertificate,
    acInstallCertificateREST,
    acUserReport,
    acGroupReport,
    acFileReport,
    acUserAdd,
    acUserEdit,
    acUserDelete,
    acUserDuplicate,
    acUserDisconnect,
    acUserSynchronize,
    acUserReset2FA,
    acExportUsers,
    acImportUsers,
    acAssignFile,
    acGroupNew,
    acGroupEdit,
    acGroupDelete,
    acGroupDuplicate,
    acGroupSynchronize,
    acAlertAdd,
    acAlertEdit,
    acAlertDelete,
    acPermissionNew,
    acPermissionEdit,
    acPermissionDelete,
    acAssignFile2Group,
    acFileAdd,
    acPermissions,
    acFileEdit,
    acFileDelete,
    acFileRename,
    acLogOpen,
    acLogExport,
    acLogFilter,
    acHelpTopics,
    acTechnicalSupport,
    acHomePage,
    acCheckUpdates,
    acAbout,
};
inline constexpr std::size_t kMainActionCount = static_cast<std::size_t>(MainAction::acAbout) + 1;

// The area whose runner runs an action: the window's table of runners has
// one row per area, so an action of an area that has one names it here.
enum class ActionArea : std::uint8_t {
    Shell,
    Options,
    Policies,
    Log,
    Imports,
    Reports,
    Users,
    Databases,
    Groups,
    Alerts,
    Permissions,
};
inline constexpr std::size_t kActionAreaCount =
    static_cast<std::size_t>(ActionArea::Permissions) + 1;

// Where the window offers an action. Menu items keep the table's order.
enum class ActionMenu : std::uint8_t {
    Unset,
    Manage,
    Tools,
    Help,
    // A button of its own on the title bar.
    TitleBar,
    // Run by the title bar's sign-in button, which shows one of the two.
    SignInButton,
    // Its shortcut only.
    Keyboard,
    // In no menu: run by the views, the dashboard or the tests.
    None,
};

// When an action is enabled.
enum class ActionRule : std::uint8_t {
    Unset,
    Always,
    // Whenever the dashboard (which has the sign-in card) is not shown.
    NotOnDashboard,
    SignedIn,
    // Signed in as a server or super administrator.
    Admin,
    AdminRunning,
    AdminPaused,
    // An administrator or a directory operator.
    Importer,
    // The users view's actions; "manage" is a server, account or group
    // administrator, "administer" a server or account administrator (what
    // the server admits for deleting, disconnecting, resetting and
    // synchronising); a mirror takes no changes.
    UsersManageNoMirror,
    UsersManageSelected,
    UsersAdministerSelected,
    UsersAdministerSelectedNoMirror,
    UsersDuplicate,
    // The user file: server administrators only, never on a mirror.
    UsersExport,
    UsersImport,
    // The users view's assign database: server and database administrators
    // (the others never see the database list), a selection, no mirror.
    UsersAssignDatabase,
    // The groups view's, by the roles, the mirror and its selection
    // (GroupActionsEnabled).
    GroupsNew,
    GroupsEdit,
    GroupsDelete,
    GroupsDuplicate,
    GroupsSynchronize,
    GroupsAssignDatabase,
    // The databases view's, by the roles, the mirror and its selection
    // (DatabaseActionsEnabled).
    DatabasesAdd,
    DatabasesPermissions,
    DatabasesEdit,
    DatabasesDelete,
    DatabasesRename,
    // The audit log view's: open and filter whenever it is shown; export
    // for a server administrator once it holds rows. LogFiltered: its
    // advanced filter is on (a check mark, not an enable rule).
    LogShown,
    LogExport,
    LogFiltered,
    // The notifications view's: server administrators, not on a mirror;
    // properties and delete need a selected row.
    AlertsNew,
    AlertsSelected,
    // The permissions view's actions: a database administrator's (or an
    // administrator's); New needs the database the view shows, Delete is an
    // administrator's; a mirror takes no changes.
    PermissionsNew,
    PermissionsEdit,
    PermissionsDelete,
};

// Where a view offers an action, besides the window's menus and keys.
enum ViewPlace : std::uint8_t {
    kNotInViews = 0,
    kSideBar = 1,
    // An item of the side bar's drop-down of bulk operations.
    kBulkMenu = 2,
    kRowMenu = 4,
    // What a double click on a row runs.
    kDoubleClick = 8,
};

constexpr std::uint16_t ViewBit(ConsoleView view) {
    return static_cast<std::uint16_t>(1U << static_cast<unsigned>(view));
}
// The views that show a list the server can send again.
inline constexpr std::uint16_t kListViews =
    ViewBit(ConsoleView::Databases) | ViewBit(ConsoleView::Users) | ViewBit(ConsoleView::Groups) |
    ViewBit(ConsoleView::Alerts) | ViewBit(ConsoleView::Log) | ViewBit(ConsoleView::Permissions);

struct MainActionInfo {
    MainAction id;
    // The object name of the action.
    std::string_view name;
    // The key of its caption in the console's texts.
    std::string_view caption;
    // Its picture: a freedesktop icon-theme name ("list-add"); empty: none.
    std::string_view icon;
    // The runner that runs it.
    ActionArea area = ActionArea::Shell;
    ActionMenu menu = ActionMenu::Unset;
    // Items of one menu in different groups have a separator between them.
    int group = 0;
    // Portable key text ("F5", "Ctrl+F"), keys that do the same separated
    // by "; " ("Shift+Del; Del"); empty: none.
    std::string_view shortcut;
    ActionRule rule = ActionRule::Unset;
    // The views that offer it (ViewBit of each) and where: a set of
    // ViewPlace. Side bar buttons and row menu items keep the table's order.
    std::uint16_t views = 0;
    std::uint8_t places = kNotInViews;
    // Row menu items of different groups have a separator between them.
    int rowMenuGroup = 0;
    // Unset: no check mark; else the rule that sets it.
    ActionRule checked = ActionRule::Unset;
    // The key of its tool tip; empty: its caption and shortcut.
    std::string_view hint = {};
};

inline constexpr std::array<MainActionInfo, kMainActionCount> kMainActions = {{
    {MainAction::acConnect, "acConnect", "acConnect", "", ActionArea::Shell,
     ActionMenu::SignInButton, 0, "", ActionRule::NotOnDashboard},
    {MainAction::acDisconnect, "acDisconnect", "acDisconnect", "", ActionArea::Shell,
     ActionMenu::SignInButton, 0, "", ActionRule::SignedIn},
    {MainAction::acRefresh, "acRefresh", "acRefresh", "view-refresh", ActionArea::Shell,
     ActionMenu::TitleBar, 0, "F5", ActionRule::SignedIn, kListViews, kSideBar, 0},
    {MainAction::acServerRefresh, "acServerRefresh", "acServerRefresh", "", ActionArea::Shell,
     ActionMenu::None, 0, "", ActionRule::SignedIn},
    {MainAction::acSearch, "acSearch", "acSearch", "", ActionArea::Shell, ActionMenu::Keyboard, 0,
     "Ctrl+F", ActionRule::Always},
    {MainAction::acServerOptions, "acServerOptions", "acServerOptions", "", ActionArea::Options,
     ActionMenu::Manage, 0, "", ActionRule::Admin},
    {MainAction::acServerPolicies, "acServerPolicies", "acServerPolicies", "", ActionArea::Policies,
     ActionMenu::Manage, 0, "", ActionRule::Admin},
    {MainAction::acLocalPolicy, "acLocalPolicy", "acLocalPolicy", "", ActionArea::Policies,
     ActionMenu::Manage, 0, "", ActionRule::Admin},
    {MainAction::acMirrorSettings, "acMirrorSettings", "acMirrorSettings", "", ActionArea::Options,
     ActionMenu::Manage, 0, "", ActionRule::Admin},
    {MainAction::acServerStop, "acServerStop", "acServerStop", "", ActionArea::Shell,
     ActionMenu::Manage, 1, "", ActionRule::AdminRunning},
    {MainAction::acServerContinue, "acServerContinue", "acServerContinue", "", ActionArea::Shell,
     ActionMenu::Manage, 1, "", ActionRule::AdminPaused},
    {MainAction::acServerRestart, "acServerRestart", "acServerRestart", "", ActionArea::Shell,
     ActionMenu::Manage, 1, "", ActionRule::Admin},
    {MainAction::acServerShutdown, "acServerShutdown", "acServerShutdown", "", ActionArea::Shell,
     ActionMenu::None, 0, "", ActionRule::Always},
    {MainAction::acProgramOptions, "acProgramOptions", "acProgramOptions", "", ActionArea::Shell,
     ActionMenu::Manage, 2, "", ActionRule::Always},
    {MainAction::acExit, "acExit", "acExit", "", ActionArea::Shell, ActionMenu::Manage, 3, "Ctrl+Q",
     ActionRule::Always},
    {MainAction::acSystemLog, "acSystemLog", "acSystemLog", "", ActionArea::Log, ActionMenu::Tools,
     0, "", ActionRule::Always},
    {MainAction::acImportADs, "acImportADs", "acImportADs", "", ActionArea::Imports,
     ActionMenu::Tools, 1, "", ActionRule::Importer},
    {MainAction::acImportAzure, "acImportAzure", "acImportAzure", "", ActionArea::Imports,
     ActionMenu::Tools, 1, "", ActionRule::Importer},
    {MainAction::acImportOidc, "acImportOidc", "acImportOidc", "", ActionArea::Imports,
     ActionMenu::Tools, 1, "", ActionRule::Importer},
    {MainAction::acCertificateTools, "acCertificateTools", "acCertificateTools", "",
     ActionArea::Options, ActionMenu::Tools, 2, "", ActionRule::Admin},
    {MainAction::acInstallCertificate, "acInstallCertificate", "acInstallCertificate", "",
     ActionArea::Options, ActionMenu::None, 0, "", ActionRule::Admin},
    {MainAction::acInstallCertificateREST, "acInstallCertificateREST", "acInstallCertificateREST",
     "", ActionArea::Options, ActionMenu::None, 0, "", ActionRule::Always},
    {MainAction::acUserReport, "acUserReport", "acUserReport", "", ActionArea::Reports,
     ActionMenu::None, 0, "", ActionRule::Admin},
    {MainAction::acGroupReport, "acGroupReport", "acGroupReport", "", ActionArea::Reports,
     ActionMenu::None, 0, "", ActionRule::Admin},
    {MainAction::acFileReport, "acFileReport", "acFileReport", "", ActionArea::Reports,
     ActionMenu::None, 0, "", ActionRule::Admin},
    {MainAction::acUserAdd, "acUserAdd", "acUserAdd", "list-add", ActionArea::Users,
     ActionMenu::None, 0, "Ctrl+N", ActionRule::UsersManageNoMirror, ViewBit(ConsoleView::Users),
     kSideBar | kRowMenu, 0},
    {MainAction::acUserEdit, "acUserEdit", "acUserEdit", "document-properties", ActionArea::Users,
     ActionMenu::None, 0, "Alt+Return", ActionRule::UsersManageSelected,
     ViewBit(ConsoleView::Users), kSideBar | kRowMenu | kDoubleClick, 0},
    {MainAction::acUserDelete, "acUserDelete", "acUserDelete", "edit-delete", ActionArea::Users,
     ActionMenu::None, 0, "Shift+Del; Del", ActionRule::UsersAdministerSelectedNoMirror,
     ViewBit(ConsoleView::Users), kSideBar | kRowMenu, 0},
    {MainAction::acUserDuplicate, "acUserDuplicate", "acUserDuplicate", "edit-copy",
     ActionArea::Users, ActionMenu::None, 0, "Ctrl+Shift+D", ActionRule::UsersDuplicate,
     ViewBit(ConsoleView::Users), kRowMenu, 0},
    {MainAction::acUserDisconnect, "acUserDisconnect", "acUserDisconnect", "network-offline",
     ActionArea::Users, ActionMenu::None, 0, "Ctrl+D", ActionRule::UsersAdministerSelected,
     ViewBit(ConsoleView::Users), kSideBar | kRowMenu, 1},
    {MainAction::acUserSynchronize, "acUserSynchronize", "acUserSynchronize",
     "emblem-synchronizing", ActionArea::Users, ActionMenu::None, 0, "Ctrl+Shift+C",
     ActionRule::UsersAdministerSelectedNoMirror, ViewBit(ConsoleView::Users), kSideBar | kRowMenu,
     1},
    {MainAction::acUserReset2FA, "acUserReset2FA", "acUserReset2FA", "dialog-password",
     ActionArea::Users, ActionMenu::None, 0, "Ctrl+Shift+F2", ActionRule::UsersAdministerSelected,
     ViewBit(ConsoleView::Users), kSideBar | kRowMenu, 1},
    {MainAction::acExportUsers, "acExportUsers", "acExportUsers", "", ActionArea::Imports,
     ActionMenu::None, 0, "", ActionRule::UsersExport, ViewBit(ConsoleView::Users), kBulkMenu, 0},
    {MainAction::acImportUsers, "acImportUsers", "acImportUsers", "", ActionArea::Imports,
     ActionMenu::None, 0, "", ActionRule::UsersImport, ViewBit(ConsoleView::Users), kBulkMenu, 0},
    {MainAction::acAssignFile, "acAssignFile", "acAssignFile", "document-send",
     ActionArea::Databases, ActionMenu::None, 0, "Ctrl+Shift+A", ActionRule::UsersAssignDatabase,
     ViewBit(ConsoleView::Users), kSideBar | kRowMenu, 1},
    {MainAction::acGroupNew, "acGroupNew", "acGroupNew", "", ActionArea::Groups, ActionMenu::None,
     0, "Ctrl+N", ActionRule::GroupsNew, ViewBit(ConsoleView::Groups), kSideBar | kRowMenu, 0},
    {MainAction::acGroupEdit, "acGroupEdit", "acGroupEdit", "", ActionArea::Groups,
     ActionMenu::None, 0, "Alt+Return", ActionRule::GroupsEdit, ViewBit(ConsoleView::Groups),
     kSideBar | kRowMenu | kDoubleClick, 0},
    {MainAction::acGroupDelete, "acGroupDelete", "acGroupDelete", "", ActionArea::Groups,
     ActionMenu::None, 0, "Shift+Del; Del", ActionRule::GroupsDelete, ViewBit(ConsoleView::Groups),
     kSideBar | kRowMenu, 0},
    {MainAction::acGroupDuplicate, "acGroupDuplicate", "acGroupDuplicate", "", ActionArea::Groups,
     ActionMenu::None, 0, "Ctrl+Shift+D", ActionRule::GroupsDuplicate, ViewBit(ConsoleView::Groups),
     kRowMenu, 0},
    {MainAction::acGroupSynchronize, "acGroupSynchronize", "acGroupSynchronize", "",
     ActionArea::Groups, ActionMenu::None, 0, "Ctrl+Shift+C", ActionRule::GroupsSynchronize,
     ViewBit(ConsoleView::Groups), kSideBar | kRowMenu, 1},
    {MainAction::acAlertAdd, "acAlertAdd", "acAlertAdd", "list-add", ActionArea::Alerts,
     ActionMenu::None, 0, "Ctrl+N", ActionRule::AlertsNew, ViewBit(ConsoleView::Alerts),
     kSideBar | kRowMenu, 0},
    {MainAction::acAlertEdit, "acAlertEdit", "acAlertEdit", "document-properties",
     ActionArea::Alerts, ActionMenu::None, 0, "Alt+Return", ActionRule::AlertsSelected,
     ViewBit(ConsoleView::Alerts), kSideBar | kRowMenu | kDoubleClick, 0},
    {MainAction::acAlertDelete, "acAlertDelete", "acAlertDelete", "edit-delete", ActionArea::Alerts,
     ActionMenu::None, 0, "Shift+Del; Del", ActionRule::AlertsSelected,
     ViewBit(ConsoleView::Alerts), kSideBar | kRowMenu, 0},
    {MainAction::acPermissionNew, "acPermissionNew", "acPermissionNew", "list-add",
     ActionArea::Permissions, ActionMenu::None, 0, "Ctrl+N", ActionRule::PermissionsNew,
     ViewBit(ConsoleView::Permissions), kSideBar | kRowMenu, 0},
    {MainAction::acPermissionEdit, "acPermissionEdit", "acPermissionEdit", "document-properties",
     ActionArea::Permissions, ActionMenu::None, 0, "Alt+Return", ActionRule::PermissionsEdit,
     ViewBit(ConsoleView::Permissions), kSideBar | kRowMenu | kDoubleClick, 0},
    {MainAction::acPermissionDelete, "acPermissionDelete", "acPermissionDelete", "edit-delete",
     ActionArea::Permissions, ActionMenu::None, 0, "Shift+Del; Del", ActionRule::PermissionsDelete,
     ViewBit(ConsoleView::Permissions), kSideBar | kRowMenu, 0},
    {MainAction::acAssignFile2Group, "acAssignFile2Group", "acAssignFile2Group", "",
     ActionArea::Databases, ActionMenu::None, 0, "Ctrl+Shift+A", ActionRule::GroupsAssignDatabase,
     ViewBit(ConsoleView::Groups), kSideBar | kRowMenu, 1},
    {MainAction::acFileAdd, "acFileAdd", "acFileAdd", "document-new", ActionArea::Databases,
     ActionMenu::None, 0, "Ctrl+N", ActionRule::DatabasesAdd, ViewBit(ConsoleView::Databases),
     kSideBar | kRowMenu, 0},
    {MainAction::acPermissions, "acPermissions", "acPermissions", "security-high",
     ActionArea::Databases, ActionMenu::None, 0, "Ctrl+B", ActionRule::DatabasesPermissions,
     ViewBit(ConsoleView::Databases), kSideBar | kRowMenu | kDoubleClick, 0},
    {MainAction::acFileEdit, "acFileEdit", "acFileEdit", "document-properties",
     ActionArea::Databases, ActionMenu::None, 0, "Alt+Return", ActionRule::DatabasesEdit,
     ViewBit(ConsoleView::Databases), kSideBar | kRowMenu, 0},
    {MainAction::acFileDelete, "acFileDelete", "acFileDelete", "edit-delete", ActionArea::Databases,
     ActionMenu::None, 0, "Shift+Del; Del", ActionRule::DatabasesDelete,
     ViewBit(ConsoleView::Databases), kSideBar | kRowMenu, 0},
    {MainAction::acFileRename, "acFileRename", "acFileRename", "document-edit",
     ActionArea::Databases, ActionMenu::None, 0, "F2", ActionRule::DatabasesRename,
     ViewBit(ConsoleView::Databases), kSideBar | kRowMenu, 0},
    {MainAction::acLogOpen, "acLogOpen", "acLogOpen", "document-open", ActionArea::Log,
     ActionMenu::None, 0, "Ctrl+O", ActionRule::LogShown, ViewBit(ConsoleView::Log), kSideBar, 0},
    {MainAction::acLogExport, "acLogExport", "acLogExport", "document-save-as", ActionArea::Log,
     ActionMenu::None, 0, "Ctrl+S", ActionRule::LogExport, ViewBit(ConsoleView::Log), kSideBar, 0},
    {MainAction::acLogFilter, "acLogFilter", "acLogFilter", "view-filter", ActionArea::Log,
     ActionMenu::None, 0, "", ActionRule::LogShown, ViewBit(ConsoleView::Log), kSideBar, 0,
     ActionRule::LogFiltered, "logFilterHint"},
    {MainAction::acHelpTopics, "acHelpTopics", "acHelpTopics", "", ActionArea::Shell,
     ActionMenu::Help, 0, "F1", ActionRule::Always},
    {MainAction::acTechnicalSupport, "acTechnicalSupport", "acTechnicalSupport", "",
     ActionArea::Shell, ActionMenu::Help, 0, "", ActionRule::Always},
    {MainAction::acHomePage, "acHomePage", "acHomePage", "", ActionArea::Shell, ActionMenu::Help, 0,
     "", ActionRule::Always},
    {MainAction::acCheckUpdates, "acCheckUpdates", "acCheckUpdates", "", ActionArea::Shell,
     ActionMenu::Help, 0, "", ActionRule::Always},
    {MainAction::acAbout, "acAbout", "acAbout", "", ActionArea::Shell, ActionMenu::Help, 1, "",
     ActionRule::Always},
}};

// Row n describes the action whose id is n.
consteval bool RowsFollowIds() {
    for (std::size_t i = 0; i < kMainActions.size(); ++i) {
        if (static_cast<std::size_t>(kMainActions[i].id) != i) {
            return false;
        }
    }
    return true;
}
static_assert(RowsFollowIds(), "kMainActions must hold one row per MainAction, in its order");

// A row that names views says where they offer it, and the other way round;
// a view runs at most one action on a double click.
consteval bool ViewPlacesAreWhole() {
    std::uint16_t doubleClick = 0;
    for (const MainActionInfo& row : kMainActions) {
        if ((row.views == 0) != (row.places == kNotInViews)) {
            return false;
        }
        if ((row.places & kDoubleClick) != 0) {
            if ((doubleClick & row.views) != 0) {
                return false;
            }
            doubleClick |= row.views;
        }
    }
    return true;
}
static_assert(ViewPlacesAreWhole(), "kMainActions: views and places go together");

constexpr const MainActionInfo& ActionInfo(MainAction action) {
    return kMainActions[static_cast<std::size_t>(action)];
}
constexpr std::string_view ActionName(MainAction action) {
    return ActionInfo(action).name;
}

class ActionSet {
  public:
    bool enabled(MainAction a) const { return bits_.test(static_cast<std::size_t>(a)); }
    void set(MainAction a, bool on) { bits_.set(static_cast<std::size_t>(a), on); }
    // The log-in button of the title bar: either of its two actions.
    bool loginButton() const {
        return enabled(MainAction::acConnect) || enabled(MainAction::acDisconnect);
    }
    bool operator==(const ActionSet&) const = default;

  private:
    std::bitset<kMainActionCount> bits_;
};

// dashboardShown: the view shown in the window is the dashboard.
bool RuleAllows(ActionRule rule, const ConsoleSession& session, bool dashboardShown);
bool RuleAllows(ActionRule rule, const ConsoleSession& session, const ShownView& shown);

struct ActionRules {
    // Every action by its row's rule.
    static ActionSet Compute(const ConsoleSession& session, bool dashboardShown);
    static ActionSet Compute(const ConsoleSession& session, const ShownView& shown);
    // The actions with a check mark that shows now.
    static ActionSet Checked(const ConsoleSession& session, const ShownView& shown);
};

}  // namespace cv
