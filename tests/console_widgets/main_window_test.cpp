// The console's main window without a display (offscreen): navigation by
// roles, one view at a time, the list frame's search, sort and selection,
// the action runner and the about dialog. With CV_SCREENSHOT_DIR set (run
// under Xvfb), the window and the dialog are also saved as pictures.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>

#include "common/model/policy_container.h"
#include "console/client/console_session.h"
#include "console/models/common/console_texts.h"
#include "console/models/shell/action_rules.h"
#include "console/models/shell/console_shell.h"
#include "console/models/shell/window_settings.h"
#include "console/widgets/common/action_runner.h"
#include "console/widgets/common/console_application.h"
#include "console/widgets/common/icons.h"
#include "console/widgets/common/qt_texts.h"
#include "console/widgets/common/session_list_view.h"
#include "console/widgets/common/shortcut_text.h"
#include "console/widgets/reports/reports_view.h"
#include "console/widgets/shell/about_dialog.h"
#include "console/widgets/shell/main_window.h"
#include "console/widgets/shell/session_views.h"
#include "console_widgets/console_stand_ins.h"
#include "platform/machine_settings.h"
#include "support/temp_folder.h"

namespace cv::main_window_test {
namespace {

using test::OfflineWindow;

class MainWindowTest : public testing::Test {
  protected:
    void SetUp() override { window_ = test::ShowOfflineWindow(shell_, session_, policy_); }

    // Fills the lists as a sign-in's first reads do, and notes them as just
    // read so that showing a view asks for none again.
    void SignIn(std::uint32_t roles, int users = 3) {
        session_.loggedIn = true;
        session_.listReadAt.fill(std::chrono::steady_clock::now());
        session_.SetRoles(roles);
        session_.serverName = "VAULT";
        shell_.signedInName = "admin";
        for (int i = 0; i < users; ++i) {
            TCRVUserObject& user = session_.users.Add();
            user.SetID("u" + std::to_string(i));
            user.SetName("user" + std::to_string(i));
            user.SetFullName(i % 2 == 0 ? "Even Person" : "Odd Person");
        }
        TCRVGroupObject& group = session_.groups.Add();
        group.SetID("g0");
        group.SetName("staff");
        window_->BuildNavigation();
        window_->RefreshStatus();
    }

    QStringList TreeCaptions() const {
        QStringList captions;
        const QAbstractItemModel* model = window_->NavigationTree()->model();
        std::function<void(const QModelIndex&)> visit = [&](const QModelIndex& parent) {
            for (int r = 0; r < model->rowCount(parent); ++r) {
                const QModelIndex index = model->index(r, 0, parent);
                captions << index.data().toString();
                visit(index);
            }
        };
        visit({});
        return captions;
    }

    bool Enabled(MainAction action) const { return window_->Action(action)->isEnabled(); }

    ConsoleShell shell_;
    ConsoleSession session_;
    TPolicyContainer policy_;
    std::unique_ptr<OfflineWindow> window_;
};

TEST_F(MainWindowTest, SignedOutShowsTheDashboardOnly) {
    EXPECT_EQ(window_->windowTitle(), "Corvane Server Manager 18");
    EXPECT_EQ(TreeCaptions().size(), 1);
    EXPECT_EQ(window_->ActiveView(), window_->View(ConsoleView::Dashboard));
    EXPECT_EQ(window_->LoginButton()->text(), "  &Log In  ");
    EXPECT_FALSE(Enabled(MainAction::acConnect));  // the dashboard is shown
    EXPECT_FALSE(window_->LoginButton()->isEnabled());
    EXPECT_FALSE(Enabled(MainAction::acRefresh));
    EXPECT_FALSE(Enabled(MainAction::acServerOptions));
    EXPECT_TRUE(Enabled(MainAction::acAbout));
    EXPECT_EQ(window_->Action(MainAction::acRefresh)->shortcut(), QKeySequence(Qt::Key_F5));
}

TEST_F(MainWindowTest, MenusAndShortcutsComeFromTheActionTable) {
    const auto items = [&](const char* button) {
        QString text;
        for (const QAction* action : window_->findChild<QToolButton*>(button)->menu()->actions()) {
            text += (text.isEmpty() ? "" : " ") +
                    (action->isSeparator() ? QStringLiteral("|") : action->objectName());
        }
        return text;
    };
    // Each menu as the table orders it: its rows, a separator between groups.
    const auto fromTable = [](ActionMenu menu) {
        QString text;
        const MainActionInfo* last = nullptr;
        for (const MainActionInfo& row : kMainActions) {
            if (row.menu != menu) {
                continue;
            }
            if (last != nullptr) {
                text += last->group != row.group ? QStringLiteral(" | ") : QStringLiteral(" ");
            }
            text += QStr(row.name);
            last = &row;
        }
        return text;
    };
    EXPECT_EQ(items("btnManage"), fromTable(ActionMenu::Manage));
    EXPECT_EQ(items("btnTools"), fromTable(ActionMenu::Tools));
    EXPECT_EQ(items("btnHelp"), fromTable(ActionMenu::Help));
    EXPECT_FALSE(fromTable(ActionMenu::Manage).isEmpty());
    EXPECT_EQ(window_->Action(MainAction::acSearch)->shortcut(),
              QKeySequence(Qt::CTRL | Qt::Key_F));
    EXPECT_EQ(window_->Action(MainAction::acMirrorSettings)->text(), "Server &mirroring");
    for (const MainActionInfo& row : kMainActions) {
        EXPECT_EQ(window_->Action(row.id)->objectName(), QStr(row.name));
    }
}

// A menu item whose dialog ran while the pointer moved away leaves its
// button neither pressed nor raised.
TEST_F(MainWindowTest, MenuButtonsAreNotLeftPressedAfterTheirItemRan) {
    QCursor::setPos(window_->mapToGlobal(QPoint(5, window_->height() - 5)));
    for (const char* name : {"btnManage", "btnTools", "btnHelp"}) {
        SCOPED_TRACE(name);
        auto* button = window_->findChild<QToolButton*>(name);
        ASSERT_NE(button, nullptr);
        button->setDown(true);
        button->setAttribute(Qt::WA_UnderMouse, true);
        Q_EMIT button->menu()->triggered(button->menu()->actions().front());
        EXPECT_FALSE(button->isDown());
        EXPECT_FALSE(button->testAttribute(Qt::WA_UnderMouse));
    }
}

TEST_F(MainWindowTest, NavigationFollowsRolesAndShowsOneViewAtATime) {
    const struct {
        std::uint32_t roles;
        QStringList captions;
    } cases[] = {
        {0x08, {"VAULT (admin)", "Users", "Groups"}},
        {0x20, {"VAULT (admin)", "Log"}},
        {0x01,
         {"VAULT (admin)", "Databases", "Users", "Groups", "Notifications", "Log", "Reports",
          "Databases", "Users", "Groups", "Members"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.roles);
        SignIn(c.roles, 0);
        EXPECT_EQ(TreeCaptions(), c.captions);
        EXPECT_EQ(window_->LoginButton()->text(), "  &Log Out  ");
        EXPECT_EQ(Enabled(MainAction::acServerOptions), c.roles == 0x01);
    }

    // Every node shows its view; views are made once and kept.
    QTreeView* tree = window_->NavigationTree();
    const QAbstractItemModel* model = tree->model();
    const QModelIndex root = model->index(0, 0, {});
    std::set<BaseListView*> seen;
    for (int r = 0; r < model->rowCount(root); ++r) {
        tree->setCurrentIndex(model->index(r, 0, root));
        ASSERT_NE(window_->ActiveView(), nullptr);
        EXPECT_TRUE(window_->ActiveView()->isVisible());
        seen.insert(window_->ActiveView());
    }
    EXPECT_EQ(seen.size(), 6u);                   // databases, users, groups, alerts, log, reports
    EXPECT_TRUE(Enabled(MainAction::acConnect));  // a list is shown

    // A report node sets the reports view's card.
    const QModelIndex reports = model->index(5, 0, root);
    tree->setCurrentIndex(model->index(3, 0, reports));
    auto* reportView = dynamic_cast<ReportsView*>(window_->ActiveView());
    ASSERT_NE(reportView, nullptr);
    EXPECT_EQ(reportView->ReportCard(), 4);

    // Permissions: added under the selected node once, the databases view first.
    tree->setCurrentIndex(model->index(0, 0, root));
    window_->OpenSection(nsPermissions);
    EXPECT_EQ(window_->ActiveView(), window_->View(ConsoleView::Permissions));
    EXPECT_EQ(tree->currentIndex().parent().data().toString(), "Databases");
    window_->OpenSection(nsPermissions);
    EXPECT_EQ(TreeCaptions().count("Permissions"), 1);

    // Signing out returns to the dashboard alone.
    window_->Action(MainAction::acDisconnect)->trigger();
    EXPECT_FALSE(session_.loggedIn);
    EXPECT_EQ(TreeCaptions().size(), 1);
    EXPECT_EQ(window_->ActiveView(), window_->View(ConsoleView::Dashboard));
}

// Each view's side bar holds, in the table's order, the actions the table
// places there, the bulk operations last in one drop-down.
TEST_F(MainWindowTest, EveryViewOffersTheActionsTheTablePlacesThere) {
    SignIn(0x01);
    const struct {
        int section;
        ConsoleView kind;
    } views[] = {
        {nsDatabases, ConsoleView::Databases}, {nsUsers, ConsoleView::Users},
        {nsGroups, ConsoleView::Groups},       {nsLog, ConsoleView::Log},
        {nsAlerts, ConsoleView::Alerts},       {nsPermissions, ConsoleView::Permissions},
    };
    for (const auto& v : views) {
        SCOPED_TRACE(static_cast<int>(v.kind));
        window_->OpenSection(v.section);
        BaseListView* view = window_->View(v.kind);
        ASSERT_NE(view, nullptr);
        QStringList expected;
        QStringList bulk;
        for (const MainActionInfo& row : kMainActions) {
            if ((row.views & ViewBit(v.kind)) == 0) {
                continue;
            }
            // Its picture is the one its row names, or none.
            EXPECT_EQ(window_->Action(row.id)->icon().isNull(), row.icon.empty()) << row.name;
            if ((row.places & kSideBar) != 0) {
                expected << QStr(row.name);
            }
            if ((row.places & kBulkMenu) != 0) {
                bulk << QStr(row.name);
            }
        }
        QStringList shown;
        QStringList shownBulk;
        for (const QToolButton* button : view->findChildren<QToolButton*>()) {
            const QAction* action = button->defaultAction();
            // The search box's own button is the box's, not the view's.
            if (action == nullptr || qobject_cast<QLineEdit*>(button->parentWidget()) != nullptr) {
                continue;
            }
            if (button->menu() != nullptr && action->text() == Tr("BulkOperations")) {
                for (const QAction* item : button->menu()->actions()) {
                    shownBulk << item->objectName();
                }
                continue;
            }
            // A view's button is the window's action, never one of its own.
            const auto id = std::find_if(
                kMainActions.begin(), kMainActions.end(),
                [&](const MainActionInfo& row) { return window_->Action(row.id) == action; });
            EXPECT_NE(id, kMainActions.end()) << action->objectName().toStdString();
            shown << action->objectName();
        }
        EXPECT_EQ(shown, expected);
        EXPECT_EQ(shownBulk, bulk);
    }
}

TEST_F(MainWindowTest, ListOfTenThousandSearchesSortsAndKeepsTheFocusedRow) {
    SignIn(0x01, 10000);
    window_->OpenSection(nsUsers);
    auto* view = dynamic_cast<SessionListView*>(window_->ActiveView());
    ASSERT_NE(view, nullptr);
    QTreeView* list = view->GetListTree();
    EXPECT_EQ(list->model()->rowCount(), 10000);
    EXPECT_EQ(view->Status(), "All users | 10000 total");

    // Focus a row, then filter: typing refills once after the pause.
    view->SearchBox()->setText("user99");
    EXPECT_EQ(list->model()->rowCount(), 10000);  // not yet
    EXPECT_TRUE(test::Eventually([&] { return list->model()->rowCount() != 10000; }));
    EXPECT_EQ(list->model()->rowCount(), 111);
    EXPECT_EQ(view->Status(), "Filtered users | 111 of 10000 total");
    list->setCurrentIndex(list->model()->index(5, 0));
    const QString focused = list->currentIndex().data().toString();

    // Sorting by the header keeps the focused row.
    list->sortByColumn(0, Qt::DescendingOrder);
    EXPECT_EQ(list->model()->index(0, 0).data().toString(), "user9999");
    EXPECT_EQ(list->currentIndex().data().toString(), focused);

    // A refill from the model focuses the same object again.
    window_->Populate(ConsoleView::Users);
    EXPECT_EQ(list->currentIndex().data().toString(), focused);

    // Select all, invert, none.
    view->SelectAllEntries();
    EXPECT_EQ(list->selectionModel()->selectedRows().size(), 111);
    view->InvertSelection();
    EXPECT_EQ(list->selectionModel()->selectedRows().size(), 0);
    list->selectionModel()->select(list->model()->index(0, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    view->InvertSelection();
    EXPECT_EQ(list->selectionModel()->selectedRows().size(), 110);
    view->SelectNoneEntries();
    EXPECT_TRUE(list->selectionModel()->selectedRows().isEmpty());

    // The sort and columns menus are built from the list's columns.
    QMenu* sort = view->SortMenu();
    ASSERT_EQ(sort->actions().size(), 11 + 1 + 2);
    EXPECT_TRUE(sort->actions()[0]->isChecked());
    EXPECT_EQ(sort->actions()[13]->text(), "Descending");
    EXPECT_TRUE(sort->actions()[13]->isChecked());
    QMenu* columns = view->ColumnsMenu();
    columns->actions()[1]->trigger();
    EXPECT_TRUE(list->isColumnHidden(1));
}

TEST_F(MainWindowTest, UsersAndGroupsRowMenusOfferAssignDatabaseOnCtrlShiftA) {
    SignIn(0x01, 3);
    const struct {
        int section;
        const char* action;
    } cases[] = {{nsUsers, "acAssignFile"}, {nsGroups, "acAssignFile2Group"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        window_->OpenSection(c.section);
        QTreeView* list = window_->ActiveView()->GetListTree();
        ASSERT_GT(list->model()->rowCount(), 0);
        list->setCurrentIndex(list->model()->index(0, 0));
        list->selectionModel()->select(list->model()->index(0, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QStringList offered;
        QKeySequence shortcut;
        QTimer poll;
        int tries = 0;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (menu == nullptr && ++tries < 200) {
                return;
            }
            poll.stop();
            if (menu == nullptr) {
                return;
            }
            for (const QAction* action : menu->actions()) {
                offered << action->objectName();
                if (action->objectName() == QLatin1String(c.action)) {
                    shortcut = action->shortcut();
                }
            }
            QTest::keyClick(menu, Qt::Key_Escape);
        });
        poll.start(10);
        emit list->customContextMenuRequested(QPoint(4, 4));
        EXPECT_TRUE(offered.contains(QLatin1String(c.action))) << offered.join(' ').toStdString();
        EXPECT_EQ(shortcut, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A));
    }
}

// The Delete key in a list asks to delete the selected row, in every view
// whose rows can be deleted; the question is answered No.
TEST_F(MainWindowTest, TheDeleteKeyDeletesInEveryListThatDeletes) {
    SignIn(0x01, 3);
    const struct {
        int section;
        MainAction action;
    } cases[] = {{nsUsers, MainAction::acUserDelete}, {nsGroups, MainAction::acGroupDelete}};
    for (const auto& c : cases) {
        for (const QKeyCombination key : {QKeyCombination(Qt::Key_Delete),
                                          QKeyCombination(Qt::ShiftModifier, Qt::Key_Delete)}) {
            SCOPED_TRACE(QKeySequence(key).toString().toStdString() + " in section " +
                         std::to_string(c.section));
            // The question before closed: the window is the active one again.
            QApplication::setActiveWindow(window_.get());
            ASSERT_TRUE(test::Active(window_.get()));
            window_->OpenSection(c.section);
            QTreeView* list = window_->ActiveView()->GetListTree();
            ASSERT_GT(list->model()->rowCount(), 0);
            test::SelectRowNamed(list, list->model()->index(0, 0).data().toString());
            list->setFocus();
            int triggered = 0;
            const QMetaObject::Connection counted = QObject::connect(
                window_->Action(c.action), &QAction::triggered, [&triggered] { ++triggered; });
            // The action's question, if it asks one, opens inside the key press.
            test::ModalsWithin<QMessageBox>(
                [&] { QTest::keyClick(list, key.key(), key.keyboardModifiers()); },
                [](QMessageBox* box) { box->reject(); });
            QObject::disconnect(counted);
            EXPECT_EQ(triggered, 1);
            test::CloseModalWindows();
        }
    }
}

TEST_F(MainWindowTest, SidePanelStateIsSharedByTheViews) {
    SignIn(0x01, 1);
    window_->OpenSection(nsUsers);
    BaseListView* users = window_->ActiveView();
    const bool open = shell_.sidePanelOpen;
    users->SetSidePanelOpen(!open);
    window_->OpenSection(nsGroups);
    EXPECT_EQ(window_->ActiveView()->SidePanelOpen(), !open);
    // The dashboard, which has no side panel of its own, leaves the state alone.
    for (const bool wanted : {true, false}) {
        window_->ActiveView()->SetSidePanelOpen(wanted);
        window_->OpenSection(nsDashboard);
        ASSERT_EQ(window_->ActiveView(), window_->View(ConsoleView::Dashboard));
        window_->OpenSection(nsUsers);
        EXPECT_EQ(shell_.sidePanelOpen, wanted);
        EXPECT_EQ(window_->ActiveView()->SidePanelOpen(), wanted);
    }
}

// The share of the button's pixels that are dark: the title bar is dark and
// its text white, so a readable button is mostly dark.
double DarkShare(QWidget* widget) {
    const QImage image = widget->grab().toImage();
    int dark = 0;
    int all = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            dark += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
            ++all;
        }
    }
    return all == 0 ? 0.0 : static_cast<double>(dark) / all;
}

TEST_F(MainWindowTest, MenuButtonsKeepReadableColoursAfterUse) {
    SignIn(0x01, 1);
    for (const char* name : {"btnManage", "btnTools", "btnHelp"}) {
        SCOPED_TRACE(name);
        auto* button = window_->findChild<QToolButton*>(name);
        ASSERT_NE(button, nullptr);
        EXPECT_GT(DarkShare(button), 0.6) << "before use";
        // Opened by a click and closed again once it shows, with the pointer
        // left on it. (The close is queued as it opens, not on a timer: one
        // that fired before the click would leave the menu's loop waiting.)
        const QMetaObject::Connection closing =
            QObject::connect(button->menu(), &QMenu::aboutToShow, button,
                             [button] { QTimer::singleShot(0, button->menu(), &QMenu::hide); });
        QTest::mouseMove(button);
        QTest::mouseClick(button, Qt::LeftButton);
        QObject::disconnect(closing);
        EXPECT_TRUE(test::Eventually([&] { return !button->menu()->isVisible(); }));
        EXPECT_GT(DarkShare(button), 0.6) << "after use";
        const QPalette palette = button->palette();
        EXPECT_LT(qGray(palette.color(QPalette::Button).rgb()), 128);
        EXPECT_GT(qGray(palette.color(QPalette::ButtonText).rgb()), 200);
    }
}

TEST_F(MainWindowTest, MenusHaveMnemonicsAndShowTheirShortcuts) {
    // In every language each item of each menu has a letter of its own,
    // underlined where the underline shows (not under a tail as of g or p).
    for (const TextLanguage language :
         {TextLanguage::German, TextLanguage::French, TextLanguage::Spanish, TextLanguage::Dutch,
          TextLanguage::English}) {
        ApplyConsoleLanguage(language);
        for (const char* name : {"btnManage", "btnTools", "btnHelp"}) {
            SCOPED_TRACE(std::string(TextLanguageName(language)) + " " + name);
            auto* button = window_->findChild<QToolButton*>(name);
            EXPECT_TRUE(button->text().trimmed().startsWith('&'));
            std::set<QChar> letters;
            for (const QAction* action : button->menu()->actions()) {
                if (action->isSeparator()) {
                    continue;
                }
                const qsizetype at = action->text().indexOf('&');
                ASSERT_GE(at, 0) << action->text().toStdString();
                const QChar letter = action->text()[at + 1].toLower();
                EXPECT_TRUE(letters.insert(letter).second) << action->text().toStdString();
                EXPECT_FALSE(QStringLiteral("gjpqy").contains(letter))
                    << action->text().toStdString();
            }
        }
    }
    EXPECT_EQ(window_->Action(MainAction::acExit)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_EQ(window_->Action(MainAction::acHelpTopics)->shortcut(), QKeySequence(Qt::Key_F1));

    // Alt and the underlined letter open the menu.
    QApplication::setActiveWindow(window_.get());
    ASSERT_TRUE(test::Active(window_.get()));
    auto* help = window_->findChild<QToolButton*>("btnHelp");
    bool opened = false;
    // The menu may run its own event loop until it closes: a timer inside it
    // notes it shown and closes it.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, help, [help, &opened] {
        if (help->menu()->isVisible()) {
            opened = true;
            help->menu()->hide();
        }
    });
    watch.start(20);
    QTest::keyClick(window_.get(), Qt::Key_H, Qt::AltModifier);
    EXPECT_TRUE(test::Eventually([&] { return opened; }));
    watch.stop();

    QString used;
    EXPECT_EQ(WithMnemonic("Server settings", used), "&Server settings");
    EXPECT_EQ(WithMnemonic("Server policies", used), "S&erver policies");
    EXPECT_EQ(WithMnemonic("Pause", used), "P&ause");
    EXPECT_EQ(WithMnemonic("&Own", used), "&Own");
    // With only letters with tails free, one of them.
    EXPECT_EQ(WithMnemonic("Spa gap", used), "Spa &gap");
    EXPECT_EQ(used, "seag");
}

TEST(MainWindowSettings, CountsTheStartAndKeepsThePlaceAtClose) {
    test::TempFolder dir;
    const MachineSettingsStore registry(dir / "registry.ini");
    ConsoleShell shell;
    ConsoleSession session;
    TPolicyContainer policy;
    {
        OfflineWindow window(shell, session, policy, &registry);
        window.show();
        window.resize(700, 500);
        shell.sidePanelOpen = false;
        window.close();
    }
    EXPECT_EQ(registry.Read(kServerManagerKey, "RunCounter"), "1");
    EXPECT_EQ(registry.Read(kServerManagerKey, "PosRight"), "700");
    EXPECT_EQ(registry.Read(kServerManagerKey, "SplitOpen"), "0");
    shell.sidePanelOpen = true;
    OfflineWindow again(shell, session, policy, &registry);
    EXPECT_EQ(again.size(), QSize(700, 500));
    EXPECT_FALSE(shell.sidePanelOpen);
    EXPECT_EQ(registry.Read(kServerManagerKey, "RunCounter"), "2");
}

TEST(ActionRunner, AbortIsSilentAndFailuresShowTheirText) {
    QString shown;
    const auto read = [&shown](QMessageBox* box) {
        shown = box->text();
        box->accept();
    };
    // The box opens inside the action's handling of the failure.
    EXPECT_EQ(
        test::ModalsWithin<QMessageBox>(
            [] { RunAction(nullptr, [] { throw std::runtime_error("The server refused."); }); },
            read),
        1);
    EXPECT_EQ(shown, "The server refused.");
    shown.clear();
    EXPECT_EQ(
        test::ModalsWithin<QMessageBox>([] { RunAction(nullptr, [] { throw EAbort(); }); }, read),
        0);

    // A handler that lets a failure through still never ends the program.
    test::OnNextModalOf<QMessageBox>(read);
    QTimer::singleShot(0, [] { throw std::runtime_error("From a timer."); });
    EXPECT_TRUE(test::Eventually([&] { return !shown.isEmpty(); }));
    EXPECT_EQ(shown, "From a timer.");
}

TEST(AboutDialog, ShowsVersionsAndClosesOnClick) {
    AboutDialog dialog(QStringLiteral("18.0.3"));
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "About the program");
    EXPECT_EQ(dialog.findChild<QLabel*>("VersionLabel")->text(),
              "Server Manager version: " + QStr(GetVersionString()));
    EXPECT_EQ(dialog.findChild<QLabel*>("LabelRegistrierung")->text(), "Server version: 18.0.3");
    EXPECT_EQ(dialog.findChild<QLabel*>("lblTitle")->text(),
              QApplication::applicationDisplayName().toUpper());
    QTest::mouseClick(dialog.findChild<QLabel*>("VersionLabel"), Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(ShortcutText, UsesTheConsolesKeyNames) {
    SetConsoleLanguage(TextLanguage::German);
    EXPECT_EQ(ShortcutText(QKeySequence(Qt::CTRL | Qt::Key_F)), "Strg+F");
    EXPECT_EQ(ShortcutText(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Delete)), "Umsch+Strg+Entf");
    SetConsoleLanguage(TextLanguage::English);
    EXPECT_EQ(ShortcutText(QKeySequence(Qt::Key_F5)), "F5");
    EXPECT_EQ(MenuText("Refresh", QKeySequence(Qt::Key_F5)), "Refresh\tF5");
}

// Pictures of what a user sees, for a person to judge; only with a folder.
TEST_F(MainWindowTest, Screenshots) {
    const char* folder = std::getenv("CV_SCREENSHOT_DIR");
    if (folder == nullptr || *folder == '\0') {
        GTEST_SKIP() << "CV_SCREENSHOT_DIR names no folder";
    }
    QDir().mkpath(QString::fromLocal8Bit(folder));
    const auto save = [&](QWidget* widget, const char* name) {
        test::LayOut();
        const QPixmap picture = widget->grab();
        ASSERT_FALSE(picture.isNull());
        EXPECT_GE(picture.width(), 300);
        const QString file = QString::fromLocal8Bit(folder) + "/" + name + ".png";
        EXPECT_TRUE(picture.save(file)) << file.toStdString();
        // Not blank: more than a handful of colours.
        const QImage image = picture.toImage();
        std::set<QRgb> colours;
        for (int y = 0; y < image.height(); y += 7) {
            for (int x = 0; x < image.width(); x += 7) {
                colours.insert(image.pixel(x, y));
            }
        }
        EXPECT_GT(colours.size(), 8u) << name;
    };
    save(window_.get(), "main_signed_out");
    SignIn(0x01, 40);
    window_->OpenSection(nsUsers);
    save(window_.get(), "main_users");
    // Each title-bar menu open over the window, as the screen shows it.
    for (const char* name : {"btnManage", "btnTools", "btnHelp"}) {
        auto* button = window_->findChild<QToolButton*>(name);
        button->menu()->popup(button->mapToGlobal(QPoint(0, button->height())));
        test::WaitUntilDrawn();
        const QPixmap screen = QApplication::primaryScreen()->grabWindow(0);
        const QString file = QString::fromLocal8Bit(folder) + "/menu_" + name + ".png";
        EXPECT_TRUE(screen.save(file)) << file.toStdString();
        button->menu()->hide();
    }
    window_->ActiveView()->SetSidePanelOpen(false);
    window_->OpenSection(nsReportMembers);
    save(window_.get(), "main_reports_compact");
    AboutDialog about(QStringLiteral("18.0.0"), window_.get());
    about.show();
    save(&about, "about");
}

}  // namespace
}  // namespace cv::main_window_test

int main(int argc, char** argv) {
    // Without a display unless one is asked for.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    cv::ConsoleApplication app(argc, argv);
    QApplication::setApplicationDisplayName(cv::Tr("AppTitle"));
    cv::InitIconTheme();
    // As the console starts: its language's locale, not the environment's,
    // orders lists and names months.
    cv::UseConsoleLanguage(cv::TextLanguage::English);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
