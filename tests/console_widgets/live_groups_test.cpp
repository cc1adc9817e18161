// The groups view and its dialogs against the real server program: a group
// made with the members of a department, nested in another, seen by a second
// console, and deleted; the members report states the memberships another
// console changed. With CV_SCREENSHOT_DIR set, the dialogs and the view
// are saved as pictures.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>

#include "common/model/request_documents.h"
#include "console/client/account_requests.h"
#include "console/client/console_client.h"
#include "console/client/console_requests.h"
#include "console/client/console_session.h"
#include "console/client/reply_loaders.h"
#include "console/models/shell/action_rules.h"
#include "console/models/shell/console_shell.h"
#include "console/widgets/groups/group_dialogs.h"
#include "console/widgets/groups/groups_view.h"
#include "console/widgets/reports/reports_view.h"
#include "console/widgets/shell/main_window.h"
#include "console_widgets/console_stand_ins.h"
#include "console_widgets/live_console.h"
#include "platform/text.h"
#include "service/service_program.h"
#include "support/temp_folder.h"

namespace cv::live_groups_test {
namespace {

using test::NoIdle;
using test::WhenShown;

using test::kAdminPassword;

// Two tests drive a console main window against a started server, taking the path a user takes: a
// menu action opens a dialog, the dialog's changes go to the server, and the window's session
// lists and groups tree are then checked. The helpers here create accounts, test a membership,
// flatten the tree and select a row. A handler for a dialog is registered before the action that
// opens it, and the checks after the trigger count on the dialog being closed by then. Where
// another console takes part, it has its own session, so what it sees comes from the server and
// not from the window.
void AddAccount(ConsoleClient& client, std::string_view name, std::string_view department) {
    TCRVUserObject user;
    user.SetName(name);
    user.SetFullName(std::string(name) + " Example");
    user.SetDepartment(department);
    user.SetAuthMode(amPassword);
    ConsoleRequests(client).AddUser(name, UserRequestDocument(user, UserSecrets::Sent));
}

// Membership is read from the member's side, as the list of group IDs it carries. Only direct
// membership counts: a user in a nested group is not reported as a member of the outer one. An
// object without groups gives false.
bool InGroup(const TCrvAdObject& object, const TCRVGroupObject& group) {
    return std::any_of(object.MemberOfGroups().begin(), object.MemberOfGroups().end(),
                       [&](const std::string& id) { return SameText(id, group.ID()); });
}

// The rows of the groups tree as "name@depth".
std::vector<std::string> TreeRows(QTreeWidget* tree) {
    std::vector<std::string> rows;
    // A std::function, because the lambda has to call itself by name. Each parent comes before its
    // children, so a group "A" holding "B" gives "A@0", "B@1".
    std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* item, int depth) {
        rows.push_back(item->text(0).toStdString() + "@" + std::to_string(depth));
        for (int i = 0; i < item->childCount(); ++i) {
            walk(item->child(i), depth + 1);
        }
    };
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        walk(tree->topLevelItem(i), 0);
    }
    return rows;
}

// Searches top-level rows only, so a nested group has to be selected through its parent item.
// Without a match the selection stays empty and the test fails but runs on.
void SelectGroup(GroupsView& view, std::string_view name) {
    QTreeWidget* tree = view.Tree();
    tree->clearSelection();
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        if (tree->topLevelItem(i)->text(0).toStdString() == name) {
            tree->setCurrentItem(tree->topLevelItem(i));
            return;
        }
    }
    ADD_FAILURE() << "no group " << name;
}

class LiveGroups : public test::LiveConsole {};

TEST_F(LiveGroups, MakesAGroupByDepartmentNestsItAndDeletesIt) {
    // A fatal assertion inside StartServer only leaves that function, so this wrapper is what
    // stops the test when the server does not start.
    ASSERT_NO_FATAL_FAILURE(StartServer());

    test::ConsoleWindow console(1100, 700);
    ASSERT_NO_THROW(console.SignIn(port_));
    ConsoleSession& session = console.session;
    MainWindow& window = console.window;
    // The two spellings "Sales" and "sales" are deliberate: the department dialog has to treat
    // them as one department. carol in "Ops" is the user who must stay out.
    for (const auto& [name, department] :
         {std::pair{"alice", "Sales"}, std::pair{"bob", "sales"}, std::pair{"carol", "Ops"}}) {
        ASSERT_NO_THROW(AddAccount(window.Client(), name, department));
    }
    ASSERT_NO_THROW(window.Client().GetAllInfo());
    window.OpenSection(nsGroups);
    auto* view = dynamic_cast<GroupsView*>(window.ActiveView());
    ASSERT_NE(view, nullptr);

    // New group: its members are the department's users, moved over in the
    // department dialog.
    WhenShown<GroupPropsDialog>([](GroupPropsDialog* dialog) {
        // The name is set before the department dialog opens, since that dialog's title quotes it.
        dialog->NameEdit()->setText("Sales Team");
        WhenShown<AddByDepartmentDialog>([](AddByDepartmentDialog* departments) {
            EXPECT_EQ(departments->windowTitle().toStdString(),
                      "Add users to \"Sales Team\" by Department");
            departments->Departments()->setCurrentText("Sales");
            departments->Others()->selectAll();
            departments->MoveIn();
            // alice and bob, matched without regard to case.
            EXPECT_EQ(departments->InGroup()->count(), 2);
            test::KeepPicture(departments, "groups_1_by_department.png");
            departments->accept();
        });
        dialog->AddByDepartment();
        // The members are already in the dialog's logic here, before the dialog is accepted.
        EXPECT_EQ(dialog->Logic().Members().size(), 2u);
        test::KeepPicture(dialog, "groups_2_properties_members.png");
        dialog->accept();
    });
    window.Action(MainAction::acGroupNew)->trigger();
    const auto team = session.groups.FindByName("Sales Team");
    ASSERT_NE(team, nullptr);
    for (const char* name : {"alice", "bob"}) {
        EXPECT_TRUE(InGroup(*session.users.FindByName(name), *team)) << name;
    }
    EXPECT_FALSE(InGroup(*session.users.FindByName("carol"), *team));

    // A second group takes the first as its member: the view nests it.
    WhenShown<GroupPropsDialog>([](GroupPropsDialog* dialog) {
        dialog->NameEdit()->setText("All Staff");
        dialog->accept();
    });
    window.Action(MainAction::acGroupNew)->trigger();
    ASSERT_NE(session.groups.FindByName("All Staff"), nullptr);
    // The edit action works on the selected group. "All Staff" is in no other group, so it is
    // found at the top level.
    SelectGroup(*view, "All Staff");
    WhenShown<GroupPropsDialog>([&session](GroupPropsDialog* dialog) {
        // A group and a user go in together through their common base type.
        const std::vector<std::shared_ptr<TCrvAdObject>> chosen = {
            session.groups.FindByName("Sales Team"), session.users.FindByName("carol")};
        dialog->Logic().AddMembers(chosen);
        // The members were added to the logic directly, not through the dialog's controls, so the
        // lists are filled again from it.
        dialog->RefillLists();
        dialog->accept();
    });
    window.Action(MainAction::acGroupEdit)->trigger();
    const auto staff = session.groups.FindByName("All Staff");
    ASSERT_NE(staff, nullptr);
    // Looked up anew, because this membership was made after the earlier pointer to the group was
    // fetched.
    EXPECT_TRUE(InGroup(*session.groups.FindByName("Sales Team"), *staff));
    const std::vector<std::string> rows = TreeRows(view->Tree());
    EXPECT_NE(std::find(rows.begin(), rows.end(), "Sales Team@1"), rows.end());
    // The total counts groups at every depth: "All Staff" and the "Sales Team" nested in it make
    // 2.
    EXPECT_EQ(view->Status().toStdString(), "All groups | 2 total");
    view->Tree()->expandAll();
    test::KeepPicture(&window, "groups_3_view_nested.png");

    // Delete after Yes: the group is gone from the reloaded list.
    SelectGroup(*view, "All Staff");
    // The group to delete is nested, out of reach of SelectGroup, so it is taken as the first
    // child of the first row.
    view->Tree()->setCurrentItem(view->Tree()->topLevelItem(0)->child(0));
    // Makes sure the delete below hits the nested group and not its parent.
    EXPECT_EQ(view->SelectedIds(), std::vector<std::string>{team->ID()});
    WhenShown<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
    window.Action(MainAction::acGroupDelete)->trigger();
    ASSERT_TRUE(session.loggedIn);
    EXPECT_EQ(session.groups.FindByName("Sales Team"), nullptr);
    ASSERT_NE(session.groups.FindByName("All Staff"), nullptr);
    // Comparing the whole list shows both that the nested row is gone and that the parent stayed.
    EXPECT_EQ(TreeRows(view->Tree()), std::vector<std::string>{"All Staff@0"});
    test::KeepPicture(&window, "groups_4_view_after_delete.png");

    // A second console sees the memberships (its sign-in as the same account
    // ends the window's session, so it comes last).
    {
        ConsoleSession watcherSession;
        NoViews sink;
        NoIdle idle;
        Clock clock;
        ConsoleClient watcher(watcherSession, sink, idle, clock);
        test::SignInTo(watcher, port_);
        watcher.GetAllInfo();
        const auto seenStaff = watcherSession.groups.FindByName("All Staff");
        ASSERT_NE(seenStaff, nullptr);
        EXPECT_EQ(watcherSession.groups.FindByName("Sales Team"), nullptr);
        EXPECT_TRUE(InGroup(*watcherSession.users.FindByName("carol"), *seenStaff));
        // alice was only ever in the deleted group, so she has no direct membership in the outer
        // one.
        EXPECT_FALSE(InGroup(*watcherSession.users.FindByName("alice"), *seenStaff));
    }
}

// A report states the memberships the server holds when it is made: one
// that another console made while the reports view was shown is in it,
// though the groups were not shown since and the view follows nothing.
TEST_F(LiveGroups, TheMembersReportStatesTheServersMembershipsWhenItIsMade) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    test::ConsoleWindow console(1100, 700);
    ASSERT_NO_THROW(console.SignIn(port_));
    MainWindow& window = console.window;
    // Far longer than the test runs, so periodic following cannot bring in the other console's
    // change before the report is made.
    window.SetFollowInterval(std::chrono::hours(1));
    ConsoleRequests mine(window.Client());
    constexpr std::string_view kDeputyPassword = "Deputy-Pass-0815";
    // The second console needs an account of its own, since signing in with the window's account
    // would end the window's session.
    ASSERT_NO_THROW(test::AddAccount(mine, "deputy", kDeputyPassword, srServerAdmin));
    ASSERT_NO_THROW(AddAccount(window.Client(), "alice", "Sales"));
    TCRVGroupObject auditors;
    auditors.SetName("Auditors");
    std::string auditorsId;
    ASSERT_NO_THROW(auditorsId = mine.AddGroup("Auditors", GroupRequestDocument(auditors),
                                               MemberList(std::vector<std::string>{})));
    // Loads the window's lists while "Auditors" is still empty; this is the outdated state the
    // report must not use.
    ASSERT_NO_THROW(window.Client().GetAllInfo());
    window.OpenSection(nsReportMembers);
    auto* view = dynamic_cast<ReportsView*>(window.ActiveView());
    ASSERT_NE(view, nullptr);
    const test::TempFolder folder;
    view->SetReportsFolder(folder.Path());

    test::SecondConsole second;
    ASSERT_NO_THROW(test::SignInTo(second.client, port_, "deputy", kDeputyPassword));
    const auto alice = second.session.users.FindByName("alice");
    const auto seen = second.session.groups.FindByID(auditorsId);
    ASSERT_NE(alice, nullptr);
    ASSERT_NE(seen, nullptr);
    // The group's own data goes back as it was read; only the member list is new. This has to come
    // after the view is opened and before the report is made.
    ASSERT_NO_THROW(second.requests.ModifyGroup(auditorsId, GroupRequestDocument(*seen),
                                                MemberList(std::vector{alice->ID()})));

    std::string report;
    ASSERT_NO_THROW(report = test::ReadTextFile(view->Generate()));
    EXPECT_NE(report.find("Auditors"), std::string::npos);
    // The group name alone would also appear with the outdated lists. alice joined after they were
    // loaded, so her name shows that Generate asked the server again.
    EXPECT_NE(report.find("alice"), std::string::npos) << report;
    second.client.Disconnect();
}

}  // namespace
}  // namespace cv::live_groups_test
