// The wait dialog and the picker of users and groups, offscreen.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <memory>

#include "console/client/console_session.h"
#include "console/models/shell/console_shell.h"
#include "console/widgets/common/select_users_dialog.h"
#include "console/widgets/common/session_list_view.h"
#include "console/widgets/common/wait_dialog_qt.h"
#include "console/widgets/shell/list_sources.h"
#include "console/widgets/shell/session_views.h"

namespace cv::management_dialogs_test {
namespace {

TEST(WaitDialog, ShowsProgressNestsAndCancelStopsAtTheNextUpdate) {
    ConsoleSession session;
    QWidget main;
    main.show();
    QtWaitDialog wait(&main, session);
    // Before a Show and after the last Hide nothing happens.
    wait.Update("ignored", 1, 2);
    wait.Hide();
    EXPECT_EQ(wait.Dialog(), nullptr);

    session.abortRequested = true;
    wait.Show();
    EXPECT_FALSE(wait.Cancelled());
    ASSERT_NE(wait.Dialog(), nullptr);
    EXPECT_TRUE(wait.Dialog()->isVisible());
    EXPECT_EQ(wait.Dialog()->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(wait.Bar()->maximum(), 0);  // no end until told

    wait.Update("Deleting alice", 3, 10);
    EXPECT_EQ(wait.Message()->text(), QStringLiteral("Deleting alice"));
    EXPECT_EQ(wait.Bar()->value(), 3);
    EXPECT_EQ(wait.Bar()->maximum(), 10);
    wait.Update("", 0, 0);
    EXPECT_EQ(wait.Message()->text(), QStringLiteral("Deleting alice"));
    EXPECT_EQ(wait.Bar()->maximum(), 0);

    // An inner flow's pair neither closes the outer dialog nor clears a
    // Cancel.
    wait.Show();
    wait.Hide();
    ASSERT_NE(wait.Dialog(), nullptr);

    auto* cancel = wait.Dialog()->findChild<QPushButton*>(QStringLiteral("btnCancel"));
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    EXPECT_TRUE(wait.Cancelled());
    wait.Show();
    EXPECT_TRUE(wait.Cancelled());
    wait.Hide();
    wait.Update("after cancel", 4, 10);
    EXPECT_FALSE(wait.Dialog()->isVisible());
    EXPECT_EQ(wait.PromptParent(), &main);
    wait.Hide();
    EXPECT_EQ(wait.Dialog(), nullptr);
    // The flag outlives the dialog, so the batch can report the Cancel.
    EXPECT_TRUE(wait.Cancelled());
}

TEST(SelectUsersDialog, FiltersAfterThePauseAndReturnsThePickedRows) {
    ConsoleSession session;
    for (const char* name : {"alice", "bob", "carol"}) {
        TCRVUserObject& u = session.users.Add();
        u.SetName(name);
    }
    session.groups.Add().SetName("sales");

    SelectUsersDialog dialog(session, TSelectMode::smAll);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Users and Groups"));
    EXPECT_EQ(dialog.Tree()->model()->rowCount(), 4);
    EXPECT_FALSE(dialog.OkButton()->isEnabled());

    QTest::keyClicks(dialog.Filter(), QStringLiteral("ca"));
    EXPECT_TRUE(dialog.Timer()->isActive());
    EXPECT_EQ(dialog.Tree()->model()->rowCount(), 4);
    dialog.Timer()->stop();
    dialog.PopulateTree();
    EXPECT_EQ(dialog.Tree()->model()->rowCount(), 1);

    dialog.Filter()->clear();
    EXPECT_EQ(dialog.Tree()->model()->rowCount(), 4);
    dialog.Tree()->selectAll();
    EXPECT_TRUE(dialog.OkButton()->isEnabled());
    const auto picked = dialog.Selected();
    ASSERT_EQ(picked.size(), 4U);
    EXPECT_EQ(picked[0]->Name(), "alice");

    // Cancel leaves the caller's array as it was.
    std::vector<std::shared_ptr<TCrvAdObject>> chosen = {session.users.Item(1)};
    QTimer::singleShot(0, [] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            d->reject();
        }
    });
    EXPECT_FALSE(ShowSelectUsersDialog(nullptr, session, chosen, TSelectMode::smUsers));
    ASSERT_EQ(chosen.size(), 1U);
    EXPECT_EQ(chosen[0]->Name(), "bob");
}

// From the filter box the keyboard reaches the rows and accepts, without
// waiting for the pause and without a mouse.
TEST(SelectUsersDialog, DownAndEnterFromTheFilterPickAndAccept) {
    ConsoleSession session;
    for (const char* name : {"alice", "bob", "carol"}) {
        session.users.Add().SetName(name);
    }
    SelectUsersDialog dialog(session, TSelectMode::smAll);
    dialog.show();
    dialog.Filter()->setFocus();

    // Enter among several rows none of which was picked accepts nothing.
    QTest::keyClick(dialog.Filter(), Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.OkButton()->isEnabled());

    // Down lands on the first row and makes OK usable.
    QTest::keyClick(dialog.Filter(), Qt::Key_Down);
    ASSERT_EQ(dialog.Selected().size(), 1U);
    EXPECT_EQ(dialog.Selected()[0]->Name(), "alice");
    EXPECT_TRUE(dialog.OkButton()->isEnabled());

    // Typing narrows to one row; Enter right away takes it and accepts.
    dialog.Filter()->setFocus();
    QTest::keyClicks(dialog.Filter(), QStringLiteral("car"));
    ASSERT_TRUE(dialog.Timer()->isActive());
    QTest::keyClick(dialog.Filter(), Qt::Key_Enter);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_EQ(dialog.Selected().size(), 1U);
    EXPECT_EQ(dialog.Selected()[0]->Name(), "carol");
}

// A list view destroyed while shown lets go of its rows before they go (the
// header asked the gone rows for its captions while hiding).
TEST(UsersListView, DestroyedWhileShown) {
    ConsoleSession session;
    ConsoleShell shell;
    for (const char* name : {"alice", "bob"}) {
        session.users.Add().SetName(name);
    }
    auto view = std::make_unique<SessionListView>(
        ConsoleView::Users, ListSourceOf(ConsoleView::Users), session, shell.sidePanelOpen);
    view->show();
    QApplication::processEvents();
    EXPECT_EQ(view->Status(), QStringLiteral("All users | 2 total"));
    view.reset();
}

}  // namespace
}  // namespace cv::management_dialogs_test
