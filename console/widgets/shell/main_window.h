#pragma once
// The console's one main window: the title bar with its tool bar and menus,
// the navigation tree and, beside it, one view at a time. It owns the
// connection to the server and tells the views what the replies changed.

#include <QMainWindow>
#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console/client/console_client.h"
#include "console/client/view_sink.h"
#include "console/models/options/server_options_form.h"
#include "console/models/shell/action_rules.h"
#include "console/models/shell/dashboard_model.h"
#include "console/models/shell/navigation_model.h"
#include "console/models/shell/program_options.h"
#include "console/widgets/common/action_host.h"
#include "console/widgets/shell/busy_indicator.h"
#include "platform/clock.h"

class QAction;
class QLabel;
class QStackedWidget;
class QTimer;
class QToolBar;
class QToolButton;
class QTreeView;

namespace cv {

struct ConsoleSession;
struct ConsoleShell;
class AuditLogView;
class BaseListView;
class DashboardView;
struct DesktopSignIn;
class SignInFlow;
class MachineSettingsStore;
class NavItemModel;
class SessionListView;
class GroupsView;
class ReportsView;
class TPolicyContainer;
class ViewFollower;

class MainWindow : public QMainWindow, public ViewSink, public ActionHost {
  public:
    // registry: where the window's place and the start counter are kept;
    // none leaves them alone.
    MainWindow(ConsoleShell& shell, ConsoleSession& session, TPolicyContainer& localPolicy,
               const MachineSettingsStore* registry, QWidget* parent = nullptr);
    ~MainWindow() override;

    // ViewSink.
    void Clear(ConsoleView view) override;
    void Populate(ConsoleView view) override;
    void RefreshStatus() override;
    void BuildNavigation() override;
    void CancelModalDialogs() override;
    void ObjectsChanged() override;

    // Selects the section's node (adding it under the selected node when
    // missing) and shows its view.
    void OpenSection(int section) override;
    // The node of the section in the tree model; none when missing.
    int FindSection(int section) const noexcept { return nav_.FindSection(section); }
    void UpdateNavigationCaptions() override;
    // Enables the actions by the rules.
    void UpdateActions();

    QAction* Action(MainAction action) const;
    BaseListView* ActiveView() const noexcept override { return activeView_; }
    // The view of a kind when it exists.
    BaseListView* View(ConsoleView view) const override;
    AuditLogView* LogView() const noexcept override { return logView_; }
    ConsoleClient& Client() noexcept override { return client_; }
    // The box a long wait shows, while it shows.
    const BusyIdleHook& Busy() const noexcept { return idle_; }
    QTreeView* NavigationTree() const noexcept { return tree_; }
    const NavigationModel& Navigation() const noexcept { return nav_; }
    QToolButton* LoginButton() const noexcept { return btnLogin_; }
    // The sign-in the dashboard's card runs.
    SignInFlow& SignIn() noexcept override;
    // Looks for a newer console in the background when one is due; the
    // dashboard shows the answer.
    void StartUpdateCheck();
    // Reads again what the view on screen lists (ViewFollower::ReloadShown).
    void ReloadShown();
    // How often the view shown is read again; tests take a shorter one.
    void SetFollowInterval(std::chrono::milliseconds interval);

  protected:
    // Before a view is shown and once a second: false when the connection
    // was found lost (the session has signed out then).
    virtual bool ConnectionAlive() { return client_.CheckConnection(); }
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void CreateActions();
    // Every text of the window's own controls and actions, in the language
    // in force.
    void RetranslateUi();
    // Each menu's items get keys of their own, after their texts changed.
    void SetMenuMnemonics();
    void CreateTitleBar();
    void CreateMenus();
    void ArrangeToolbar();
    void LoadToolbarImageLists();
    // vtNavigationChange: shows the view of the node.
    void ShowNode(int node);
    // The view of a section, created on first use.
    BaseListView* ViewForSection(int section);
    // The view's side bar buttons, its row menu and its double click, as
    // the action table places them.
    void AttachViewActions(BaseListView& view, ConsoleView kind);
    int SelectedNode() const;
    void SelectNode(int node);
    void ResetTree();
    void Run(MainAction action);
    // ActionHost.
    QWidget* Window() override { return this; }
    ConsoleShell& Shell() override { return shell_; }
    std::vector<std::string> SelectedIds(ConsoleView view) const override;
    ProgramOptions& Options() override { return options_; }
    void SaveOptions() override;
    const MachineSettingsStore* Registry() const override { return registry_; }
    TPolicyContainer& LocalPolicy() override { return localPolicy_; }
    SystemBrowser& Browser() override;
    void ShowDashboard() override;
    void RefreshShownList() override;
    void FocusSearch() override;
    // Moves and shrinks the window until its frame lies on the screen's
    // work area.
    void KeepFrameOnScreen();
    void LoadFormSettings();
    void SaveFormSettings();
    ConsoleShell& shell_;
    ConsoleSession& session_;
    TPolicyContainer& localPolicy_;
    const MachineSettingsStore* registry_;
    BusyIdleHook idle_;
    Clock clock_;
    ConsoleClient client_;
    NavigationModel nav_;
    NavItemModel* navModel_ = nullptr;

    std::array<QAction*, kMainActionCount> actions_{};
    QTreeView* tree_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QToolBar* toolBar_ = nullptr;
    QLabel* logo_ = nullptr;
    QLabel* caption_ = nullptr;
    // The bulk-operations drop-downs of the views' side panels.
    std::vector<QAction*> bulkActions_;
    QToolButton* btnManage_ = nullptr;
    QToolButton* btnTools_ = nullptr;
    QToolButton* btnHelp_ = nullptr;
    QToolButton* btnLogin_ = nullptr;

    std::unique_ptr<DesktopSignIn> signIn_;
    DashboardView* dashboard_ = nullptr;
    AuditLogView* logView_ = nullptr;
    std::map<ConsoleView, SessionListView*> views_;
    GroupsView* groupsView_ = nullptr;
    ReportsView* reportsView_ = nullptr;
    BaseListView* activeView_ = nullptr;
    bool showingNode_ = false;
    bool followsScreen_ = false;
    bool updateScheduled_ = false;
    // Made before anything that reports changes to it.
    ViewFollower* follower_ = nullptr;
    ProgramOptions options_;
    // Last: joined before anything it reports to goes away.
    std::jthread updateThread_;
};

}  // namespace cv
