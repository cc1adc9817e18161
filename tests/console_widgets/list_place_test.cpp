// A list filled again from the server (after a change here, in another
// console, or on the window's timer) keeps the person's place: the rows
// selected, the current row, the order, and the row at the top of the
// list's window, though rows came and went above it.

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
#include <string>
#include <vector>

#include "console/client/console_session.h"
#include "console/models/shell/console_shell.h"
#include "console/widgets/common/session_list_view.h"
#include "console/widgets/groups/groups_view.h"
#include "console/widgets/shell/list_sources.h"

namespace cv::list_place_test {
namespace {

std::string Numbered(int n) {
    std::string digits = std::to_string(n);
    return "user" + std::string(3 - digits.size(), '0') + digits;
}

// The session's users as a list reply leaves them: read afresh.
void ReadUsers(ConsoleSession& session, const std::vector<std::string>& names) {
    session.users.Clear();
    for (const std::string& name : names) {
        TCRVUserObject& user = session.users.Add();
        user.SetID("id-" + name);
        user.SetName(name);
        user.SetAuthMode(amPassword);
    }
}

std::string NameAt(const QModelIndex& index) {
    return index.siblingAtColumn(0).data().toString().toStdString();
}

QModelIndex RowNamed(QTreeView* tree, const std::string& name) {
    const QModelIndexList found = tree->model()->match(tree->model()->index(0, 0), Qt::DisplayRole,
                                                       QString::fromStdString(name), 1,
                                                       Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? QModelIndex() : found.front();
}

void Select(QTreeView* tree, const std::vector<std::string>& names) {
    tree->selectionModel()->clear();
    for (const std::string& name : names) {
        const QModelIndex index = RowNamed(tree, name);
        ASSERT_TRUE(index.isValid()) << name;
        tree->selectionModel()->setCurrentIndex(
            index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
}

void PutAtTop(QTreeView* tree, const std::string& name) {
    tree->scrollTo(RowNamed(tree, name), QAbstractItemView::PositionAtTop);
    ASSERT_EQ(NameAt(tree->indexAt(QPoint(0, 0))), name);
}

TEST(ListPlace, AUsersListReadAgainKeepsSelectionOrderAndScroll) {
    ConsoleSession session;
    ConsoleShell shell;
    std::vector<std::string> names;
    for (int i = 0; i < 200; ++i) {
        names.push_back(Numbered(i));
    }
    ReadUsers(session, names);
    SessionListView view(ConsoleView::Users, ListSourceOf(ConsoleView::Users), session,
                         shell.sidePanelOpen);
    view.resize(900, 400);
    view.show();
    QTreeView* tree = view.GetListTree();
    tree->sortByColumn(0, Qt::DescendingOrder);
    ASSERT_NO_FATAL_FAILURE(Select(tree, {"user150", "user120"}));
    ASSERT_NO_FATAL_FAILURE(PutAtTop(tree, "user140"));

    // Read again: one row gone and two new ones above the top row, one gone
    // below it, one of the selected rows gone.
    std::erase(names, "user190");
    std::erase(names, "user100");
    std::erase(names, "user150");
    names.push_back("user199a");
    names.push_back("user170a");
    view.ClearList();
    ReadUsers(session, names);
    view.PopulateList();

    EXPECT_EQ(view.SelectedIds(), std::vector<std::string>{"id-user120"});
    EXPECT_EQ(NameAt(tree->currentIndex()), "user120");
    EXPECT_EQ(tree->header()->sortIndicatorSection(), 0);
    EXPECT_EQ(tree->header()->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_EQ(NameAt(tree->indexAt(QPoint(0, 0))), "user140");

    // A list filled again without being emptied first (a change of
    // language, a list it depends on) keeps it too.
    ASSERT_NO_FATAL_FAILURE(Select(tree, {"user130", "user131", "user132"}));
    view.PopulateList();
    EXPECT_EQ(view.SelectedIds(),
              (std::vector<std::string>{"id-user132", "id-user131", "id-user130"}));
    EXPECT_EQ(NameAt(tree->indexAt(QPoint(0, 0))), "user140");
}

TEST(ListPlace, TheGroupsTreeReadAgainKeepsSelectionAndScroll) {
    ConsoleSession session;
    ConsoleShell shell;
    for (int i = 0; i < 120; ++i) {
        TCRVGroupObject& group = session.groups.Add();
        group.SetID("g" + std::to_string(i));
        group.SetName("Group " + Numbered(i));
    }
    GroupsView view(session, shell);
    view.resize(900, 400);
    view.show();
    QTreeView* tree = view.GetListTree();
    ASSERT_NO_FATAL_FAILURE(Select(tree, {"Group user060", "Group user064"}));
    ASSERT_NO_FATAL_FAILURE(PutAtTop(tree, "Group user050"));
    TCRVGroupObject& added = session.groups.Add();
    added.SetID("g-new");
    added.SetName("Group user000a");
    view.ClearList();
    view.PopulateList();
    EXPECT_EQ(view.SelectedIds(), (std::vector<std::string>{"g60", "g64"}));
    EXPECT_EQ(NameAt(tree->indexAt(QPoint(0, 0))), "Group user050");
}

}  // namespace
}  // namespace cv::list_place_test
