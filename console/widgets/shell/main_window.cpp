/*
 * Joins the navigation tree, a stack of views and a title bar built from kMainActions into the
 * console's window. A selected node goes to ShowNode, which finds or makes the view of its section
 * and puts it in front; an action goes to Run, which hands it to the runner of its area.
 * UpdateActions brings the actions in line with the session and the shown view. The client is
 * given the window as its sink and reports through methods such as Populate and RefreshStatus.
 * showingNode_ mutes the tree's selection signal during a rebuild, and follower_ must exist before
 * the first RefreshStatus.
 */
#include "console/widgets/shell/main_window.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>
#include <functional>
#include <utility>

#include "common/oidc/sign_in_window.h"
#include "common/passfile/access_rights.h"
#include "console/client/console_session.h"
#include "console/client/server_requests.h"
#include "console/models/alerts/alerts_view_model.h"
#include "console/models/common/console_env.h"
#include "console/models/common/console_texts.h"
#include "console/models/common/list_view_model.h"
#include "console/models/groups/groups_view_model.h"
#include "console/models/imports/directory_import.h"
#include "console/models/policies/policy_requests.h"
#include "console/models/shell/console_shell.h"
#include "console/models/shell/sign_in_flow.h"
#include "console/models/shell/update_check.h"
#include "console/models/shell/webauthn_bridge.h"
#include "console/models/shell/window_settings.h"
#include "console/widgets/alerts/alert_dialogs.h"
#include "console/widgets/common/action_runner.h"
#include "console/widgets/common/edit_guard.h"
#include "console/widgets/common/help_keyword.h"
#include "console/widgets/common/icons.h"
#include "console/widgets/common/qt_texts.h"
#include "console/widgets/common/session_list_view.h"
#include "console/widgets/common/shortcut_text.h"
#include "console/widgets/common/text_fit.h"
#include "console/widgets/common/wait_dialog_qt.h"
#include "console/widgets/databases/assign_database_dialog.h"
#include "console/widgets/databases/databases_view.h"
#include "console/widgets/groups/group_dialogs.h"
#include "console/widgets/groups/groups_view.h"
#include "console/widgets/identity/fido2_key_dialog.h"
#include "console/widgets/identity/oidc_provider_dialog.h"
#include "console/widgets/imports/ad_import_wizard.h"
#include "console/widgets/imports/cloud_import_dialog.h"
#include "console/widgets/imports/user_csv_wizard.h"
#include "console/widgets/log/audit_log_view.h"
#include "console/widgets/options/certificate_wizard_dialog.h"
#include "console/widgets/options/server_options_dialog.h"
#include "console/widgets/permissions/permissions_view.h"
#include "console/widgets/policies/policy_dialogs.h"
#include "console/widgets/reports/report_dialog.h"
#include "console/widgets/reports/reports_view.h"
#include "console/widgets/shell/about_dialog.h"
#include "console/widgets/shell/action_runners.h"
#include "console/widgets/shell/dialog_sizes.h"
#include "console/widgets/shell/list_sources.h"
#include "console/widgets/shell/program_options_dialog.h"
#include "console/widgets/shell/session_views.h"
#include "console/widgets/shell/sign_in_dialogs.h"
#include "console/widgets/shell/survey_prompt.h"
#include "console/widgets/shell/view_follower.h"
#include "console/widgets/users/user_dialogs.h"
#include "platform/datetime.h"

namespace cv {

namespace {

QRect ToQRect(const WindowRect& r) {
    return {r.left, r.top, r.width, r.height};
}
// Width and height are passed, not right and bottom: QRect's right() is left + width - 1, one less
// than the edge.
WindowRect ToRect(const QRect& r) {
    return {r.left(), r.top(), r.width(), r.height()};
}

}  // namespace

// The navigation tree as an item model: each index carries its node's number.
class NavItemModel : public QAbstractItemModel {
  public:
    NavItemModel(const NavigationModel& nav, QObject* parent)
        : QAbstractItemModel(parent), nav_(nav) {}

    // Node 0 is the only top-level row. Below it, a row is the position among the parent's
    // children, and the child's number travels in the index's internal id, which Node reads back.
    QModelIndex index(int row, int column, const QModelIndex& parent) const override {
        if (column != 0 || row < 0) {
            return {};
        }
        if (!parent.isValid()) {
            return row == 0 && nav_.size() > 0 ? createIndex(0, 0, quintptr{0}) : QModelIndex();
        }
        const auto& children = nav_.node(Node(parent)).children;
        return static_cast<std::size_t>(row) < children.size()
                   ? createIndex(row, 0,
                                 static_cast<quintptr>(children[static_cast<std::size_t>(row)]))
                   : QModelIndex();
    }
    QModelIndex parent(const QModelIndex& child) const override {
        if (!child.isValid()) {
            return {};
        }
        const int parent = nav_.node(Node(child)).parent;
        // The parent's index needs the parent's own row among its siblings, not the child's, or
        // the tree would take it for another item.
        return parent == NavigationModel::kNone
                   ? QModelIndex()
                   : createIndex(nav_.Row(parent), 0, static_cast<quintptr>(parent));
    }
    int rowCount(const QModelIndex& parent) const override {
        if (!parent.isValid()) {
            return nav_.size() > 0 ? 1 : 0;
        }
        return parent.column() == 0 ? static_cast<int>(nav_.node(Node(parent)).children.size()) : 0;
    }
    int columnCount(const QModelIndex&) const override { return 1; }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid()) {
            return {};
        }
        const TNavEntry& entry = nav_.node(Node(index)).entry;
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
            return QStr(entry.Caption);
        }
        if (role == Qt::DecorationRole) {
            return ConsoleIcon(entry.ImageIndex);
        }
        return {};
    }
    QModelIndex IndexOf(int node) const {
        // A number outside 0 to size - 1, as for no node, gives an invalid index instead of
        // reaching past the tree.
        return node < 0 || static_cast<std::size_t>(node) >= nav_.size()
                   ? QModelIndex()
                   : createIndex(nav_.Row(node), 0, static_cast<quintptr>(node));
    }
    // The index must be valid: an invalid one has the internal id 0 and would pass for the root.
    static int Node(const QModelIndex& index) { return static_cast<int>(index.internalId()); }
    // Node numbers may mean other nodes after a rebuild, so a change to the tree's structure has
    // to run inside this reset, which makes the view drop its old indexes.
    void Reset(const std::function<void()>& change) {
        beginResetModel();
        change();
        endResetModel();
    }
    // Announces changed data without a reset, so selection and expansion survive. A dataChanged
    // range covers siblings under one parent only, hence one signal per node.
    void Captions() {
        if (nav_.size() > 0) {
            Q_EMIT dataChanged(IndexOf(0), IndexOf(0));
            for (std::size_t n = 1; n < nav_.size(); ++n) {
                const QModelIndex i = IndexOf(static_cast<int>(n));
                Q_EMIT dataChanged(i, i);
            }
        }
    }

  private:
    const NavigationModel& nav_;
};

// Without a platform passkey service a server's security-key request is
// answered by the console's own wizard, the main window hidden meanwhile.
struct DesktopSignIn {
    DesktopSignIn(QWidget* window, ConsoleClient& client, ConsoleSession& session,
                  ConsoleShell& shell)
        : prompts(window),
          keyView(window),
          keyExchange(keyView),
          wizard(keyExchange, window),
          flow(client, session, prompts, prompts, LoadWebAuthnApi(), wizard, browser) {
        // The flow's other settings, from the stored options, follow later in MainWindow's
        // constructor.
        flow.Settings().identity = ThisConsole(shell.settings);
        flow.Settings().oidcFolder = shell.oidcFolder;
    }
    // The order of these members matters: they are built from top to bottom, and each takes
    // references to those above it. The flow uses the prompts, the wizard and the browser, so it
    // comes last and is destroyed first.
    DesktopSignInPrompts prompts;
    QtFido2WizardView keyView;
    Fido2Exchange keyExchange;
    ConsoleSecurityKeyWizard wizard;
    SystemBrowser browser;
    SignInFlow flow;
};

MainWindow::MainWindow(ConsoleShell& shell, ConsoleSession& session, TPolicyContainer& localPolicy,
                       const MachineSettingsStore* registry, QWidget* parent)
    : QMainWindow(parent),
      shell_(shell),
      session_(session),
      localPolicy_(localPolicy),
      registry_(registry),
      idle_(this),
      client_(session, *this, idle_, clock_) {
    // The client takes the hook in its constructor, so the hook can learn of the client only now;
    // until then a long wait would show no box.
    idle_.SetClient(client_);
    // RefreshStatus and Run use the follower without a null test, so it is made ahead of anything
    // that can call them.
    follower_ = new ViewFollower(*this, session_, shell_);
    // Every control takes its text when it is made, so the stored language
    // comes first.
    if (registry_ != nullptr) {
        RunAction(this, [&] { options_ = LoadProgramOptions(*registry_, nullptr); });
        UseConsoleLanguage(static_cast<TextLanguage>(options_.language));
    }
    setObjectName(QStringLiteral("MainForm"));
    // Each dialog opens at the size it last closed at, as this window does.
    FitDialogsToContent(*this, registry_ != nullptr ? KeptDialogSizes(*registry_) : DialogSizes{});
    AnswerHelpKeyEverywhere(*this);
    setWindowTitle(Tr("AppTitle"));
    // Needed before BuildNavigation, because the dashboard made there takes a reference to the
    // flow.
    signIn_ = std::make_unique<DesktopSignIn>(this, client_, session_, shell_);
    // The connection check: a connection the server closed (a restart, a
    // shut-down) brings back the sign-in card.
    auto* connectionTimer = new QTimer(this);
    connectionTimer->setInterval(1000);
    connect(connectionTimer, &QTimer::timeout, this, [this] {
        // The idle hook processes events during a network wait, so this timer can fire in the
        // middle of a request; the test keeps the check out of it.
        if (session_.loggedIn && !client_.Transferring()) {
            ConnectionAlive();
        }
    });
    connectionTimer->start();
    // The order is fixed: the title bar and the menus take their actions from CreateActions,
    // CreateMenus fills menus that belong to the title bar's buttons, and RetranslateUi writes to
    // all of them.
    CreateActions();
    CreateTitleBar();
    CreateMenus();
    RetranslateUi();

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName(QStringLiteral("Splitter1"));
    splitter->setChildrenCollapsible(false);
    tree_ = new QTreeView(splitter);
    tree_->setObjectName(QStringLiteral("vtNavigation"));
    tree_->setHeaderHidden(true);
    tree_->setUniformRowHeights(true);
    tree_->setMinimumWidth(ScaleToDpi(180, logicalDpiX()));
    navModel_ = new NavItemModel(nav_, tree_);
    tree_->setModel(navModel_);
    stack_ = new QStackedWidget(splitter);
    splitter->addWidget(tree_);
    splitter->addWidget(stack_);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({ScaleToDpi(220, logicalDpiX()), ScaleToDpi(780, logicalDpiX())});

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // CreateTitleBar leaves the bar as a child of the window without a member for it, so it is
    // found by its object name.
    layout->addWidget(findChild<QWidget*>(QStringLiteral("pnlNavBar")));
    layout->addWidget(splitter, 1);
    setCentralWidget(central);

    // The selection model exists only once the tree has its model, so this has to follow setModel.
    connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                // While the navigation is rebuilt the current index passes through states nobody
                // chose; showing those would switch views for nothing.
                if (!showingNode_) {
                    RunAction(this, [&] {
                        ShowNode(current.isValid() ? NavItemModel::Node(current)
                                                   : NavigationModel::kNone);
                    });
                }
            });
    // The root stays expanded.
    connect(tree_, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        if (index.isValid() && !index.parent().isValid()) {
            tree_->expand(index);
        }
    });
    connect(tree_, &QTreeView::doubleClicked, this, [this] {
        // Signed in, a double click has no meaning of its own here.
        if (!session_.loggedIn) {
            Run(MainAction::acConnect);
        }
    });

    LoadFormSettings();
    LoadStrings();
    // Read before the navigation makes the dashboard, whose card shows them.
    if (registry_ != nullptr) {
        RunAction(this, [&] {
            shell_.surveyStatus =
                WindowSettingsStore(*registry_).LoadFromRegistry(shell_.surveyStatus).surveyStatus;
            shell_.updateAddress = options_.updateAddress;
            shell_.lastUpdateCheck = options_.lastCheck;
            shell_.noLoginSection = options_.noLoginSection;
            // The flow was built before the options were read, so its settings are filled in here,
            // ahead of any sign-in the user can start.
            signIn_->flow.Settings().knownServers = registry_;
            signIn_->flow.Settings().entraClientId = options_.entraClientId;
            signIn_->flow.Settings().entraAuthority = options_.entraAuthority;
            LoadLoginSettings(*registry_, shell_);
        });
    }
    // Selects the root, since no view is shown yet, and so makes the first view through ShowNode.
    BuildNavigation();
    RefreshStatus();
    // The survey question waits ten seconds, so it does not meet the user while the window is
    // still opening.
    QTimer::singleShot(10000, this, [this] {
        RunAction(this, [&] {
            CheckSurveyStatus(this, options_.surveyAddress, shell_.surveyStatus, registry_);
        });
    });
}

// Defined here, where DesktopSignIn is a complete type, as the unique_ptr to it needs for
// deleting.
MainWindow::~MainWindow() = default;

void MainWindow::CreateActions() {
    for (const MainActionInfo& row : kMainActions) {
        auto* action = new QAction(this);
        action->setObjectName(QStr(row.name));
        // The action's id is its index in the array; Action and UpdateActions rely on that.
        actions_[static_cast<std::size_t>(row.id)] = action;
        connect(action, &QAction::triggered, this, [this, id = row.id] { Run(id); });
        if (!row.shortcut.empty()) {
            action->setShortcuts(
                QKeySequence::listFromString(QStr(row.shortcut), QKeySequence::PortableText));
            action->setShortcutContext(Qt::WindowShortcut);
            // A shortcut works only for an action attached to a widget in the window, so the
            // window itself takes it, whether or not a menu or view shows the action.
            addAction(action);
        }
        // Other actions get their icon in AttachViewActions, when a view first offers them.
        if (row.menu == ActionMenu::TitleBar) {
            action->setIcon(ThemeIcon(row.icon));
        }
        // Qt ignores setChecked on an action that is not checkable, so each action with a rule for
        // its check mark must be made so here.
        action->setCheckable(row.checked != ActionRule::Unset);
    }
}

// Writes the plain texts first and decorates them afterwards: the mnemonics are added to fresh
// captions, and the padding of the toolbar comes last. It can therefore run again for each change
// of language.
void MainWindow::RetranslateUi() {
    setWindowTitle(Tr("AppTitle"));
    caption_->setText(Tr("AppTitle"));
    for (const MainActionInfo& row : kMainActions) {
        QAction* action = Action(row.id);
        action->setText(Tr(row.caption));
        // The hint wins; without one, the tooltip is the caption with the shortcut in brackets. It
        // is built before SetMenuMnemonics changes the caption.
        if (!row.hint.empty()) {
            action->setToolTip(Tr(row.hint));
        } else if (!action->shortcut().isEmpty()) {
            action->setToolTip(action->text() + QStringLiteral(" (") +
                               ShortcutText(action->shortcut()) + QLatin1Char(')'));
        }
    }
    // The object name of these buttons is also the key of their caption.
    for (QToolButton* button : {btnManage_, btnTools_, btnHelp_}) {
        button->setText(QLatin1Char('&') + Tr(StdStr(button->objectName())));
    }
    for (QAction* bulk : bulkActions_) {
        bulk->setText(Tr("BulkOperations"));
    }
    SetMenuMnemonics();
    ArrangeToolbar();
}

void MainWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        RunAction(this, [&] {
            RetranslateUi();
            RefreshStatus();
            // Only the captions change, so the tree keeps its selection and the shown view stays.
            UpdateNavigationCaptions();
        });
    }
    QMainWindow::changeEvent(event);
}

QAction* MainWindow::Action(MainAction action) const {
    // at() throws for an id outside the array instead of reading past it.
    return actions_.at(static_cast<std::size_t>(action));
}

void MainWindow::CreateTitleBar() {
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("pnlNavBar"));
    bar->setAutoFillBackground(true);
    QPalette dark = bar->palette();
    dark.setColor(QPalette::Window, QColor(0x1f, 0x3a, 0x5f));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::ButtonText, Qt::white);
    // Disabled buttons of the title bar must look so on the dark ground.
    const QColor dimmed(0x7d, 0x8f, 0xa8);
    // The Disabled group is set after the general colours, because setColor without a group writes
    // to all groups and would undo it.
    dark.setColor(QPalette::Disabled, QPalette::ButtonText, dimmed);
    dark.setColor(QPalette::Disabled, QPalette::WindowText, dimmed);
    // The buttons draw their face, hover and pressed states from these: left
    // to the desktop's light defaults, a button that has been used is drawn
    // light under its white text.
    const QColor face(0x2b, 0x4c, 0x75);
    for (const QPalette::ColorGroup group :
         {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        dark.setColor(group, QPalette::Button, face);
        dark.setColor(group, QPalette::Light, face.lighter(130));
        dark.setColor(group, QPalette::Midlight, face.lighter(115));
        dark.setColor(group, QPalette::Mid, face.darker(130));
        dark.setColor(group, QPalette::Dark, face.darker(160));
        dark.setColor(group, QPalette::Highlight, face.lighter(150));
        dark.setColor(group, QPalette::HighlightedText, Qt::white);
        dark.setColor(group, QPalette::Base, face);
    }
    bar->setPalette(dark);
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(8, 2, 4, 2);
    logo_ = new QLabel(bar);
    logo_->setObjectName(QStringLiteral("Image5"));
    caption_ = new QLabel(bar);
    caption_->setObjectName(QStringLiteral("lblCaption"));
    QFont font = caption_->font();
    font.setBold(true);
    caption_->setFont(font);
    toolBar_ = new QToolBar(bar);
    toolBar_->setObjectName(QStringLiteral("ToolBarRight"));
    toolBar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    for (const MainActionInfo& row : kMainActions) {
        if (row.menu == ActionMenu::TitleBar) {
            toolBar_->addAction(Action(row.id));
        }
    }
    toolBar_->addSeparator();
    // One name serves as object name, icon name and, in RetranslateUi, caption key. The menu
    // starts empty and belongs to the button; CreateMenus fills it.
    const auto menuButton = [&](std::string_view name) {
        auto* button = new QToolButton(toolBar_);
        button->setObjectName(QStr(name));
        button->setIcon(ToolbarIcon(name));
        button->setPopupMode(QToolButton::InstantPopup);
        button->setAutoRaise(true);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setMenu(new QMenu(button));
        toolBar_->addWidget(button);
        return button;
    };
    btnManage_ = menuButton("btnManage");
    btnTools_ = menuButton("btnTools");
    btnHelp_ = menuButton("btnHelp");
    toolBar_->addSeparator();
    btnLogin_ = new QToolButton(toolBar_);
    btnLogin_->setObjectName(QStringLiteral("btnLogin"));
    btnLogin_->setIcon(ToolbarIcon("btnLogin"));
    btnLogin_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    btnLogin_->setAutoRaise(true);
    toolBar_->addWidget(btnLogin_);
    // One button serves both directions and decides at the click, so it needs no reconnecting when
    // the session changes; RefreshStatus keeps its caption in step.
    connect(btnLogin_, &QToolButton::clicked, this,
            [this] { Run(session_.loggedIn ? MainAction::acDisconnect : MainAction::acConnect); });
    layout->addWidget(logo_);
    layout->addWidget(caption_);
    layout->addStretch(1);
    layout->addWidget(toolBar_);
}

void MainWindow::CreateMenus() {
    // Takes the rows of one menu in table order and puts a separator wherever the group differs
    // from the row before: groups 1, 1, 2 give one separator, after the second entry. Rows of a
    // group therefore have to stand together in the table.
    const auto fill = [this](QToolButton* button, ActionMenu place) {
        QMenu* menu = button->menu();
        const MainActionInfo* previous = nullptr;
        for (const MainActionInfo& row : kMainActions) {
            if (row.menu != place) {
                continue;
            }
            if (previous != nullptr && previous->group != row.group) {
                menu->addSeparator();
            }
            menu->addAction(Action(row.id));
            previous = &row;
        }
        // Menus show the state of the moment they open.
        connect(menu, &QMenu::aboutToShow, this, [this] { UpdateActions(); });
        // An action that ran a dialog returns after the pointer left the
        // button without the button seeing it go: it would stay drawn
        // pressed (or raised) until the pointer passes over it again.
        connect(menu, &QMenu::triggered, button, [button] {
            button->setDown(false);
            button->setAttribute(Qt::WA_UnderMouse,
                                 button->rect().contains(button->mapFromGlobal(QCursor::pos())));
            button->update();
        });
    };
    fill(btnManage_, ActionMenu::Manage);
    fill(btnTools_, ActionMenu::Tools);
    fill(btnHelp_, ActionMenu::Help);
}

// The string of used letters starts empty for each menu and is handed along inside it, so two
// menus may use the same letter. Separators have no text and are passed over.
void MainWindow::SetMenuMnemonics() {
    for (const QToolButton* button : {btnManage_, btnTools_, btnHelp_}) {
        QString used;
        for (QAction* action : button->menu()->actions()) {
            if (!action->isSeparator()) {
                action->setText(WithMnemonic(action->text(), used));
            }
        }
    }
}

void MainWindow::ArrangeToolbar() {
    for (QToolButton* button : {btnManage_, btnTools_, btnHelp_, btnLogin_}) {
        // The old padding is trimmed before the new is added; this runs again on each show and
        // language change, and the captions would otherwise keep growing.
        button->setText(QStringLiteral("  ") + button->text().trimmed() + QStringLiteral("  "));
    }
}

void MainWindow::LoadToolbarImageLists() {
    // The sizes are worked out from the window's present resolution, so this runs when the window
    // is shown and when it moves to another screen.
    const int dpi = logicalDpiX();
    const int white = ScaleToDpi(24, dpi);
    toolBar_->setIconSize(QSize(white, white));
    tree_->setIconSize(QSize(ScaleToDpi(18, dpi), ScaleToDpi(18, dpi)));
    const int large = ScaleToDpi(36, dpi);
    logo_->setPixmap(ToolbarIcon("about").pixmap(large, large));
    ArrangeToolbar();
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Show events come again after the window was hidden, but the connection may be made only
    // once. The native window, and with it windowHandle, need not exist before the first show.
    if (!followsScreen_ && windowHandle() != nullptr) {
        // Another monitor may draw with another number of pixels per inch.
        followsScreen_ = true;
        connect(windowHandle(), &QWindow::screenChanged, this,
                [this] { RunAction(this, [&] { LoadToolbarImageLists(); }); });
        // The frame's size is known once the desktop has framed the window.
        QTimer::singleShot(250, this, [this] { KeepFrameOnScreen(); });
    }
    RunAction(this, [&] {
        LoadToolbarImageLists();
        RefreshStatus();
    });
}

// Moves and, if need be, shrinks the window so that its frame fits the work area. With 1920 x 1040
// free and margins of 1, 31, 1 and 1, the room starts at 1, 31 and measures 1918 x 1008; a 1000 x
// 680 window at 1500, 0 moves to 919, 31.
void MainWindow::KeepFrameOnScreen() {
    const QWindow* window = windowHandle();
    // Maximized and full-screen windows are placed by the desktop, and setting a geometry would
    // work against that.
    if (window == nullptr || window->screen() == nullptr ||
        (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) != 0) {
        return;
    }
    const QRect work = window->screen()->availableGeometry();
    const QMargins frame = window->frameMargins();
    const QRect inner = geometry();
    const QRect room = work.marginsRemoved(frame);
    if (room.contains(inner)) {
        return;
    }
    // The minimum size has the last word, so the window can stay larger than the room.
    const QSize size = inner.size().boundedTo(room.size()).expandedTo(minimumSize());
    // The + 1 makes up for QRect's right(), which names the last column inside. The outer max wins
    // when the window is too wide, so the left edge, like the top one below, stays in view and the
    // overhang goes right and down.
    const int left = std::max(room.left(), std::min(inner.left(), room.right() + 1 - size.width()));
    const int top = std::max(room.top(), std::min(inner.top(), room.bottom() + 1 - size.height()));
    setGeometry(left, top, size.width(), size.height());
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The connection is ended before the settings are written, and the close is accepted without
    // asking.
    client_.ForceDisconnect();
    RunAction(this, [&] { SaveFormSettings(); });
    event->accept();
}

void MainWindow::LoadFormSettings() {
    if (registry_ == nullptr) {
        return;
    }
    RunAction(this, [&] {
        const QScreen* screen = QApplication::primaryScreen();
        if (screen == nullptr) {
            return;
        }
        const QRect work = screen->availableGeometry();
        // The default is centred and applies where nothing is stored: 1000 x 680 in a work area of
        // 1920 x 1040 starts at 460, 180. The bound to the work area comes last, so a small screen
        // wins over the wished size.
        WindowPlacement current;
        const QSize size = sizeHint().expandedTo(QSize(1000, 680)).boundedTo(work.size());
        current.rect = {work.left() + (work.width() - size.width()) / 2,
                        work.top() + (work.height() - size.height()) / 2, size.width(),
                        size.height()};
        const WindowPlacement placed =
            WindowSettingsStore(*registry_)
                .LoadFormSettings(current, ToRect(work), ToRect(screen->virtualGeometry()),
                                  shell_.sidePanelOpen);
        // The geometry is set before the maximized state, so the window has a size to return to. A
        // stored minimized state is not applied; the window then opens normally.
        setGeometry(ToQRect(placed.rect));
        if (placed.state == WindowShowCmd::Maximized) {
            setWindowState(windowState() | Qt::WindowMaximized);
        }
    });
}

void MainWindow::SaveFormSettings() {
    if (registry_ == nullptr) {
        return;
    }
    WindowPlacement placement;
    // For a maximized window normalGeometry is the size it would return to, which is the one worth
    // keeping; geometry() serves when there is none.
    placement.rect = ToRect(normalGeometry().isValid() ? normalGeometry() : geometry());
    placement.state = isMaximized()   ? WindowShowCmd::Maximized
                      : isMinimized() ? WindowShowCmd::Minimized
                                      : WindowShowCmd::Normal;
    WindowSettingsStore(*registry_).SaveFormSettings(placement, shell_.sidePanelOpen);
}

// ---- Navigation

int MainWindow::SelectedNode() const {
    const QModelIndex current = tree_->currentIndex();
    return current.isValid() ? NavItemModel::Node(current) : NavigationModel::kNone;
}

// Setting a new current index fires the tree's signal and so shows the node, unless showingNode_
// is set. Choosing the node that is already current fires nothing, and no node clears the current
// index.
void MainWindow::SelectNode(int node) {
    const QModelIndex index = navModel_->IndexOf(node);
    tree_->clearSelection();
    tree_->setCurrentIndex(index);
    if (index.isValid()) {
        tree_->scrollTo(index);
    }
}

// A model reset leaves the branches collapsed, so this follows each one.
void MainWindow::ResetTree() {
    tree_->expandAll();
}

void MainWindow::BuildNavigation() {
    // The flag covers the reset and the expanding only; the SelectNode at the end has to get
    // through to ShowNode.
    showingNode_ = true;
    navModel_->Reset([&] { nav_.BuildNavigation(session_, shell_.signedInName); });
    ResetTree();
    showingNode_ = false;
    // The shown view stays when its section is still in the tree.
    int node = NavigationModel::kNone;
    if (auto* list = dynamic_cast<SessionListView*>(activeView_)) {
        const ConsoleView kind = list->Kind();
        // The first node whose section has the shown kind ends the search, and its place in the
        // new tree may differ from the old.
        for (std::size_t n = 0; n < nav_.size() && node == NavigationModel::kNone; ++n) {
            const NavSectionInfo* info =
                FindSectionInfo(nav_.node(static_cast<int>(n)).entry.Section);
            if (info != nullptr && info->view == kind) {
                node = static_cast<int>(n);
            }
        }
    } else if (activeView_ != nullptr && activeView_ == reportsView_) {
        // The reports share one view, so the card is needed to find the right node among theirs.
        node = nav_.FindSection(nsReports | reportsView_->ReportCard());
    }
    // A shown view whose section has gone gives way to the root.
    SelectNode(node == NavigationModel::kNone ? 0 : node);
}

void MainWindow::UpdateNavigationCaptions() {
    nav_.UpdateNavigationCaptions(session_, shell_.signedInName);
    navModel_->Captions();
}

// Goes to a section, adding it to the tree first if it is not there. Adding rebuilds the model, so
// the selected node is read beforehand and the flag keeps the reset from showing anything.
void MainWindow::OpenSection(int section) {
    const int found = nav_.FindSection(section);
    int node = found;
    if (found == NavigationModel::kNone) {
        const int selected = SelectedNode();
        showingNode_ = true;
        navModel_->Reset(
            [&] { node = nav_.OpenSection(section, selected, session_, shell_.signedInName); });
        ResetTree();
        showingNode_ = false;
    }
    SelectNode(node);
    // Selecting the node that is already current shows nothing new.
    ShowNode(node);
}

// Looks up a view without making one, so the answer is null until ViewForSection has made it.
// Dashboard, log, groups and reports have members of their own; the other kinds are in views_.
BaseListView* MainWindow::View(ConsoleView view) const {
    if (view == ConsoleView::Dashboard) {
        return dashboard_;
    }
    if (view == ConsoleView::Log) {
        return logView_;
    }
    if (view == ConsoleView::Groups) {
        return groupsView_;
    }
    if (view == ConsoleView::Reports) {
        return reportsView_;
    }
    // find is used because operator[] would add an empty entry for a view nobody opened.
    const auto it = views_.find(view);
    return it == views_.end() ? nullptr : it->second;
}

// Makes a view on its first use and returns the same one afterwards. A section that has no view of
// its own keeps the one now shown, which may be null at the start.
BaseListView* MainWindow::ViewForSection(int section) {
    const NavSectionInfo* info = FindSectionInfo(section);
    if (info == nullptr || !info->view) {
        return activeView_;
    }
    const ConsoleView kind = *info->view;
    if (kind == ConsoleView::Dashboard) {
        if (dashboard_ == nullptr) {
            dashboard_ = new DashboardView(session_, shell_, signIn_->flow, registry_, stack_);
            stack_->addWidget(dashboard_);
            // The weak-password warning leads to the built-in administrator's
            // properties, where its password is changed.
            connect(dashboard_->StatusTree(), &QTreeWidget::itemClicked, this,
                    [this](QTreeWidgetItem* item) {
                        // Top-level items have no parent and are headings here; of the lines below
                        // them, only the warning reacts to a click.
                        if (item->parent() == nullptr ||
                            !IsWeakPasswordWarning(StdStr(item->text(0)))) {
                            return;
                        }
                        RunAction(this, [&] {
                            // The users list is opened first, so the user sees the account's list
                            // behind its dialog; the status is refreshed afterwards because the
                            // warning may no longer hold.
                            OpenSection(nsUsers);
                            RunUserAction(this, client_, MainAction::acUserEdit,
                                          {std::string(AdminUserID)});
                            RefreshStatus();
                        });
                    });
        }
        return dashboard_;
    }
    if (kind == ConsoleView::Log) {
        if (logView_ == nullptr) {
            logView_ = new AuditLogView(session_, shell_, stack_);
            AttachViewActions(*logView_, ConsoleView::Log);
            stack_->addWidget(logView_);
        }
        return logView_;
    }
    // The permissions are those of the database selected in the databases view, so that view is
    // made first. The nested call goes no deeper, as its kind is Databases.
    if (kind == ConsoleView::Permissions && View(ConsoleView::Databases) == nullptr) {
        ViewForSection(nsDatabases);
    }
    if (kind == ConsoleView::Groups) {
        if (groupsView_ == nullptr) {
            groupsView_ = new GroupsView(session_, shell_, stack_);
            AttachViewActions(*groupsView_, ConsoleView::Groups);
            stack_->addWidget(groupsView_);
        }
        return groupsView_;
    }
    if (kind == ConsoleView::Reports) {
        if (reportsView_ == nullptr) {
            reportsView_ = new ReportsView(session_, shell_, this, stack_);
            stack_->addWidget(reportsView_);
        }
        // Set on each call, not only the first: one view serves all cards, and the section says
        // which.
        reportsView_->SetReportCard(ReportCard(section));
        return reportsView_;
    }
    // A new kind gets a null entry, which this reference fills below. SelectedIds uses the entries
    // without a null test, so none may be left empty.
    SessionListView*& view = views_[kind];
    if (view == nullptr) {
        const ListSource& source = ListSourceOf(kind);
        bool& sidePanelOpen = shell_.sidePanelOpen;
        view = kind == ConsoleView::Databases
                   ? new DatabasesView(source, session_, sidePanelOpen, stack_)
               : kind == ConsoleView::Permissions
                   ? new PermissionsView(source, session_, sidePanelOpen, stack_)
                   : new SessionListView(kind, source, session_, sidePanelOpen, stack_);
        // Must follow the view's construction, because it connects to the selection model of the
        // view's tree.
        AttachViewActions(*view, kind);
        stack_->addWidget(view);
    }
    return view;
}

// Brings the view of a node to the front. The steps build on each other: the view is made and
// shown, then its age is checked, and the actions are updated last, when activeView_ is already
// the new one.
void MainWindow::ShowNode(int node) {
    if (!ConnectionAlive()) {
        return;
    }
    if (node == NavigationModel::kNone) {
        return;
    }
    // Painting is held back while a view may be built and swapped in, so the half-made state is
    // not drawn.
    setUpdatesEnabled(false);
    BaseListView* view = ViewForSection(nav_.node(node).entry.Section);
    // A view is given the help page of its area only while it has none, so a keyword set by the
    // view itself stays.
    if (view != nullptr && HelpKeywordOf(*view).isEmpty()) {
        NameHelpPage(*view, AreaHelpKeyword(view->Shown().view));
    }
    if (view != nullptr && view != activeView_) {
        activeView_ = view;
        stack_->setCurrentWidget(view);
    }
    setUpdatesEnabled(true);
    // A view shown again whose lists were read longer ago than the timer's
    // interval is read again once this action has ended.
    if (view != nullptr && session_.loggedIn) {
        const ObjectKinds shown = KindsShownBy(view->Shown().view);
        // With an interval of 30 seconds, lists read 45 seconds ago are marked stale and lists
        // read 10 seconds ago are left alone. The or keeps kinds that were already marked.
        if (shown != 0 && std::chrono::steady_clock::now() - ListsReadAt(session_, shown) >
                              follower_->Interval()) {
            session_.staleKinds |= shown;
            ObjectsChanged();
        }
    }
    // The permissions of a database whose tree never came (chosen in the
    // databases view, then reached through the navigation) ask for it.
    if (view != nullptr && view == View(ConsoleView::Permissions) && session_.loggedIn &&
        session_.databases.FindByID(session_.selectedDatabaseId) != nullptr &&
        !session_.databaseTrees.contains(session_.selectedDatabaseId) && !client_.Transferring()) {
        // Asked for only while no transfer runs, because showing a node can happen during one
        // through the events the idle hook processes.
        RunAction(this, [&] { client_.SendRefresh(nsPermissions); });
    }
    UpdateActions();
}

// Offers a view the actions whose rows name its kind: in the side bar, the bulk menu, the row menu
// or on a double click. The actions are the window's own, shared by all views, so their state is
// kept in one place.
void MainWindow::AttachViewActions(BaseListView& view, ConsoleView kind) {
    // Both masks must match: the view's bit in views and the place's bit in places. The kind is
    // captured by value because the row menu's handler keeps a copy after this method has
    // returned.
    const auto offered = [kind](const MainActionInfo& row, std::uint8_t place) {
        return (row.views & ViewBit(kind)) != 0 && (row.places & place) != 0;
    };
    QMenu* bulkMenu = nullptr;
    const MainActionInfo* doubleClick = nullptr;
    bool rowMenu = false;
    for (const MainActionInfo& row : kMainActions) {
        if ((row.views & ViewBit(kind)) == 0) {
            continue;
        }
        QAction* action = Action(row.id);
        // An action offered by several views, or already placed in the title bar, keeps the icon
        // it has.
        if (action->icon().isNull()) {
            action->setIcon(ThemeIcon(row.icon));
        }
        if (offered(row, kSideBar)) {
            view.AddSideAction(action);
        }
        if (offered(row, kBulkMenu)) {
            if (bulkMenu == nullptr) {
                bulkMenu = new QMenu(this);
            }
            bulkMenu->addAction(action);
        }
        if (offered(row, kDoubleClick)) {
            // Only one action can answer a double click; if several rows claimed it, the last in
            // the table would win.
            doubleClick = &row;
        }
        rowMenu = rowMenu || offered(row, kRowMenu);
    }
    // The bulk operations drop down from one button after the others.
    if (bulkMenu != nullptr) {
        // This action only carries the button with the menu. It is kept in bulkActions_ because it
        // has no row in the table, and RetranslateUi renames it from there.
        bulkActions_.push_back(new QAction(Tr("BulkOperations"), this));
        QToolButton* bulkButton = view.AddSideAction(bulkActions_.back());
        bulkButton->setMenu(bulkMenu);
        bulkButton->setPopupMode(QToolButton::InstantPopup);
    }
    QTreeView* tree = view.GetListTree();
    if (tree == nullptr || (doubleClick == nullptr && !rowMenu)) {
        return;
    }
    connect(tree->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { UpdateActions(); });
    if (doubleClick != nullptr) {
        connect(tree, &QTreeView::doubleClicked, this, [this, id = doubleClick->id] {
            // trigger() does nothing on a disabled action, so the state is first brought up to
            // date for the row just clicked.
            UpdateActions();
            Action(id)->trigger();
        });
    }
    if (!rowMenu) {
        return;
    }
    // The row menu offers what can run now, its groups apart.
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tree, &QWidget::customContextMenuRequested, this,
            [this, tree, offered](const QPoint& at) {
                UpdateActions();
                // The menu lasts only for this click; the actions in it belong to the window and
                // outlive it.
                QMenu menu(tree);
                const MainActionInfo* last = nullptr;
                for (const MainActionInfo& row : kMainActions) {
                    if (!offered(row, kRowMenu) || !Action(row.id)->isEnabled()) {
                        continue;
                    }
                    // Groups are compared between entries that are really offered, so a group
                    // whose actions are all disabled leaves no doubled separator.
                    if (last != nullptr && last->rowMenuGroup != row.rowMenuGroup) {
                        menu.addSeparator();
                    }
                    menu.addAction(Action(row.id));
                    last = &row;
                }
                if (!menu.isEmpty()) {
                    menu.exec(tree->viewport()->mapToGlobal(at));
                }
            });
}

// ---- ActionHost

std::vector<std::string> MainWindow::SelectedIds(ConsoleView view) const {
    if (view == ConsoleView::Groups) {
        return groupsView_ != nullptr ? groupsView_->SelectedIds() : std::vector<std::string>{};
    }
    // A view that was never opened has no selection, so the answer is an empty list.
    const auto it = views_.find(view);
    return it != views_.end() ? it->second->SelectedIds() : std::vector<std::string>{};
}

void MainWindow::SaveOptions() {
    if (registry_ != nullptr) {
        SaveProgramOptions(*registry_, options_);
    }
}

SystemBrowser& MainWindow::Browser() {
    return signIn_->browser;
}

void MainWindow::ShowDashboard() {
    SelectNode(0);
}

void MainWindow::RefreshShownList() {
    // The section comes from the selected node, not from the view, because sections without a view
    // of their own can be selected too.
    if (const int node = SelectedNode(); node != NavigationModel::kNone) {
        client_.SendRefresh(nav_.node(node).entry.Section);
    }
}

void MainWindow::FocusSearch() {
    // The dashboard disables its search box, and a box that is hidden would take the keys unseen.
    if (activeView_ != nullptr && activeView_->SearchBox()->isEnabled() &&
        activeView_->SearchBox()->isVisible()) {
        activeView_->SearchBox()->setFocus();
    }
}

// ---- ViewSink

void MainWindow::Clear(ConsoleView view) {
    // The client may name a view that has not been made yet; there is nothing to clear then.
    if (BaseListView* v = View(view)) {
        v->ClearList();
    }
}

void MainWindow::Populate(ConsoleView view) {
    if (BaseListView* v = View(view)) {
        v->PopulateList();
    }
}

void MainWindow::RefreshStatus() {
    // The same padding as in ArrangeToolbar, whose trimming takes off the blanks but leaves the
    // ampersand.
    btnLogin_->setText(QStringLiteral("  &") + Tr(session_.loggedIn ? "IDS_221" : "IDS_222") +
                       QStringLiteral("  "));
    if (dashboard_ != nullptr) {
        dashboard_->UpdateStatus();
    }
    UpdateActions();
    // The flag is never reset here, so signing out and in again does not schedule a second check;
    // the first runs five seconds after the status first shows a session.
    if (session_.loggedIn && !updateScheduled_) {
        updateScheduled_ = true;
        QTimer::singleShot(5000, this, [this] { StartUpdateCheck(); });
    }
    follower_->SessionChanged();
}

void MainWindow::CancelModalDialogs() {
    // Changes in a dialog that cannot keep them are named, so that nobody
    // takes them for saved; the account and group editors ask themselves
    // whether to keep theirs.
    QStringList lost;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QDialog*>(widget);
            dialog != nullptr && dialog->isVisible()) {
            // Only a direct child is taken for the dialog's own watch, so one deeper down is not
            // mistaken for it.
            if (const auto* watch =
                    dialog->findChild<EditWatch*>(QString(), Qt::FindDirectChildrenOnly);
                watch != nullptr && watch->Changed()) {
                // Title and state are read before reject, which may change the dialog.
                lost << dialog->windowTitle();
            }
            dialog->reject();
        }
    }
    if (!lost.isEmpty()) {
        // The message is posted, so it opens after this call has returned and not in the middle of
        // closing the dialogs.
        QTimer::singleShot(0, this, [this, lost] {
            QMessageBox box(QMessageBox::Warning, Tr("AppTitle"), Tr("msgEditsNotSaved"),
                            QMessageBox::Ok, this);
            box.setObjectName(QStringLiteral("msgEditsNotSaved"));
            box.setInformativeText(lost.join(QLatin1Char('\n')));
            box.exec();
        });
    }
}

void MainWindow::ObjectsChanged() {
    follower_->ObjectsChanged();
}

void MainWindow::ReloadShown() {
    follower_->ReloadShown();
}

void MainWindow::SetFollowInterval(std::chrono::milliseconds interval) {
    follower_->SetInterval(interval);
}

// Recomputes all actions from the session and the shown view; nothing is carried over from the
// last state. It is cheap to call before a menu opens or a double click runs, and has to run after
// anything that changes the selection or the session.
void MainWindow::UpdateActions() {
    // Before the first view is shown, the rules work on an empty one.
    const ShownView shown = activeView_ != nullptr ? activeView_->Shown() : ShownView{};
    const ActionSet enabled = ActionRules::Compute(session_, shown);
    const ActionSet checked = ActionRules::Checked(session_, shown);
    for (std::size_t i = 0; i < kMainActionCount; ++i) {
        actions_[i]->setEnabled(enabled.enabled(static_cast<MainAction>(i)));
        actions_[i]->setChecked(checked.enabled(static_cast<MainAction>(i)));
    }
    // The side panel shows the buttons of the actions enabled now.
    if (activeView_ != nullptr) {
        activeView_->UpdateButtons();
    }
    // A window opened over this one without a page of its own opens the
    // view's (its keyword follows the sign-in on the dashboard).
    NameHelpPage(*this, activeView_ != nullptr ? HelpKeywordOf(*activeView_) : QString());
    btnLogin_->setEnabled(enabled.loginButton());
}

// ---- Actions

void MainWindow::Run(MainAction action) {
    // The table of runners decides by the action's area; the window itself has no case for single
    // actions.
    RunAction(this, [&] { RunnerOf(action)(*this, action); });
    // What the action changed shows at once, not only after the next event.
    follower_->FollowChanges();
}

SignInFlow& MainWindow::SignIn() noexcept {
    return signIn_->flow;
}

void MainWindow::StartUpdateCheck() {
    const auto today = static_cast<std::int64_t>(Now());
    // A thread that has finished stays joinable until it is joined, so this test allows one check
    // per window, not just one at a time.
    if (shell_.updateAddress.empty() || updateThread_.joinable() ||
        !UpdateCheckDue(today, shell_.lastUpdateCheck)) {
        return;
    }
    // Saved first: a failing check waits two days like a good one.
    shell_.lastUpdateCheck = today;
    options_.lastCheck = today;
    if (registry_ != nullptr) {
        // A date that cannot be saved does not stop the check; the one in memory is already set.
        try {
            SaveProgramOptions(*registry_, options_);
        } catch (const std::exception&) {
        }
    }
    // Address and version are copied into the thread, so it does not read the shell while the
    // window changes it. The thread is a member of the window, and its destructor joins it, so the
    // window outlasts the request.
    updateThread_ =
        std::jthread([this, address = shell_.updateAddress, version = GetExeVersionString()] {
            HttpOptions options;
            options.timeoutSeconds = kUpdateTimeoutSeconds;
            // A check without a result leaves the dashboard's text as it was.
            if (auto status = FetchUpdateStatus(address, version, options)) {
                // Widgets may be touched only on the window's own thread, so the text is moved
                // into a queued call. The dashboard is tested there, at the moment it is used.
                QMetaObject::invokeMethod(
                    this,
                    [this, text = std::move(*status)] {
                        if (dashboard_ != nullptr) {
                            dashboard_->SetUpdatesStatus(text);
                            dashboard_->UpdateStatus();
                        }
                    },
                    Qt::QueuedConnection);
            }
        });
}

}  // namespace cv
