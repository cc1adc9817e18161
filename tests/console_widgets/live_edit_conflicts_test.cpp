// Two administrators on one server: while the first has an editor open, the
// second changes the same object. The first console's save says what
// changed; Reload keeps the other change, Overwrite saves over it. With
// CV_SCREENSHOT_DIR set, the question is kept as a picture.

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>

#include "common/model/request_documents.h"
#include "common/passfile/access_rights.h"
#include "console/client/console_requests.h"
#include "console/models/common/console_lookups.h"
#include "console/models/common/console_texts.h"
#include "console/widgets/common/check_matrix.h"
#include "console/widgets/common/session_list_view.h"
#include "console/widgets/groups/group_dialogs.h"
#include "console/widgets/groups/groups_view.h"
#include "console/widgets/permissions/permission_dialogs.h"
#include "console/widgets/shell/session_views.h"
#include "console/widgets/users/user_dialogs.h"
#include "console_widgets/console_stand_ins.h"
#include "console_widgets/live_console.h"

namespace cv::live_edit_conflicts_test {
namespace {

using test::AddAccount;
using test::KeepPicture;
using test::OnNextModal;
using test::OnNextModalOf;
using test::SelectShown;

// Runs one server and two signed-in console windows in a single process and makes their edits
// collide. Each collision is staged inside the handler of the first console's open dialog: the
// second console sends its change, the first types its own edit, an answer to the coming question
// is armed, and only then is OK clicked. The text of that question comes back through a string
// that the test checks once the dialog is gone. The user, group and permission scenes share the
// same server and accounts, so later scenes build on what earlier ones left behind.
constexpr std::string_view kSecondPassword = "Second-Admin-Pass-77";

// A failed assertion leaves only this helper, not the test, so callers wrap it in
// ASSERT_NO_FATAL_FAILURE. Qt keeps the selected rows and the current index apart, which is why
// both are set.
void SelectFirstRow(QTreeView* tree) {
    QAbstractItemModel* model = tree->model();
    ASSERT_GT(model->rowCount(), 0);
    tree->selectionModel()->select(model->index(0, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    tree->setCurrentIndex(model->index(0, 0));
}

// Answers the conflict question with the button named, keeping its text.
void AnswerConflict(const char* button, std::string& text, const QString& picture) {
    // Must be called before the click that raises the question, since that click does not return
    // while the box waits for an answer. The handler runs after this function has returned: button
    // and picture are captured by value, but text by reference, so the caller's string has to
    // outlive the box.
    OnNextModalOf<QMessageBox>(
        [=, &text](QMessageBox* box) {
            text = box->text().toStdString();
            KeepPicture(box, picture);
            box->findChild<QPushButton*>(QString::fromLatin1(button))->click();
        },
        QStringLiteral("msgEditConflict"));
}

class LiveEditConflicts : public test::LiveConsole {};

TEST_F(LiveEditConflicts, AStaleEditorNamesTheOtherChangeAndOverwritesOnlyWhenTold) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    test::ConsoleWindow first(1200, 740);
    ASSERT_NO_THROW(first.SignIn(port_));
    ConsoleRequests firstRequests(first.window.Client());
    std::string target;
    std::string sales;
    std::string databaseId;
    std::string permissionId;
    // The order matters: the permission needs the group's ID and the database's ID, and the latter
    // is found only in the session's list after GetAllInfo has read it. The second GetAllInfo
    // brings the new permission into the first console's lists.
    ASSERT_NO_THROW({
        AddAccount(firstRequests, "second", kSecondPassword, srServerAdmin);
        target = AddAccount(firstRequests, "target");
        TCRVGroupObject group;
        group.SetName("Sales");
        sales = firstRequests.AddGroup("Sales", GroupRequestDocument(group), MemberList{});
        firstRequests.CreateDatabase("Team.crvx", "");
        first.window.Client().GetAllInfo();
        for (const TCRVFileObject& database : first.session.databases) {
            if (database.Name() == "Team.crvx") {
                databaseId = database.ID();
            }
        }
        TCRVAccessRights permission;
        permission.UserID = sales;
        permission.Attr = arOpenDatabase | arRead;
        permissionId = firstRequests.AddPermission(databaseId, permission);
        first.window.Client().GetAllInfo();
    });
    // Signs in only after the setup, because the account it uses is created there.
    test::ConsoleWindow second(900, 600);
    ASSERT_NO_THROW(second.SignIn(port_, "second", kSecondPassword));
    ConsoleRequests secondRequests(second.window.Client());
    MainWindow& window = first.window;
    ConsoleSession& session = first.session;

    // A user: the second console moves the account to another department
    // while the first edits its full name; Reload keeps the department and
    // drops the full name.
    window.OpenSection(nsUsers);
    auto* users = dynamic_cast<SessionListView*>(window.ActiveView());
    ASSERT_NE(users, nullptr);
    ASSERT_NO_FATAL_FAILURE(SelectShown(*users, target));
    std::string question;
    OnNextModal<UserPropsDialog>([&](UserPropsDialog* dialog) {
        // Runs with the first console's editor already open, so that editor holds the account as
        // it was before this change. Copying the account and setting one field leaves the
        // department as the only difference.
        ASSERT_NO_THROW({
            const auto other = second.session.users.FindByName("target");
            ASSERT_NE(other, nullptr);
            TCRVUserObject changed;
            changed.Assign(*other);
            changed.SetDepartment("Sales");
            secondRequests.ModifyUser(target, UserRequestDocument(changed, UserSecrets::Sent));
        });
        QTest::keyClicks(dialog->Edit(UserPropsLogic::Field::FullName), "Stale Name");
        AnswerConflict("btnReload", question, QStringLiteral("conflict_user.png"));
        dialog->OkButton()->click();
    });
    // Returns only after the dialog has closed, so the question's text is complete when it is
    // checked below.
    window.Action(MainAction::acUserEdit)->trigger();
    EXPECT_NE(question.find("target"), std::string::npos) << question;
    EXPECT_NE(question.find("Department"), std::string::npos) << question;
    // The full name is the first console's own edit, not something the other administrator
    // changed, so the question must not list it.
    EXPECT_EQ(question.find("Full name"), std::string::npos) << question;
    // The second console reads the server again, so the next two checks show what was stored and
    // not just what the first console displays.
    ASSERT_NO_THROW(second.window.Client().GetAllInfo());
    EXPECT_EQ(second.session.users.FindByName("target")->Department(), "Sales");
    EXPECT_EQ(second.session.users.FindByName("target")->FullName(), "");
    EXPECT_EQ(session.users.FindByName("target")->Department(), "Sales");

    // Without a change in between the save goes through unasked.
    ASSERT_NO_FATAL_FAILURE(SelectShown(*users, target));
    // No answer is armed this time, as no question is expected. The exact match on "Fresh Name"
    // also shows that the field started empty, with nothing left of "Stale Name".
    OnNextModal<UserPropsDialog>([](UserPropsDialog* dialog) {
        QTest::keyClicks(dialog->Edit(UserPropsLogic::Field::FullName), "Fresh Name");
        dialog->OkButton()->click();
    });
    window.Action(MainAction::acUserEdit)->trigger();
    EXPECT_EQ(session.users.FindByName("target")->FullName(), "Fresh Name");

    // A group: the second console adds a member while the first edits the
    // description; the question names the members.
    window.OpenSection(nsGroups);
    auto* groups = dynamic_cast<GroupsView*>(window.ActiveView());
    ASSERT_NE(groups, nullptr);
    groups->Tree()->setCurrentItem(groups->Tree()->topLevelItem(0));
    // Emptied so that the text of the user scene cannot satisfy the checks of this one.
    question.clear();
    OnNextModal<GroupPropsDialog>([&](GroupPropsDialog* dialog) {
        // The group was created with an empty member list; this sends the same properties with
        // target as its one member, so only the membership differs.
        ASSERT_NO_THROW({
            TCRVGroupObject changed;
            changed.Assign(*second.session.groups.FindByName("Sales"));
            secondRequests.ModifyGroup(sales, GroupRequestDocument(changed),
                                       MemberList(std::vector<std::string>{target}));
        });
        QTest::keyClicks(dialog->findChild<QLineEdit*>("edtDescription"), "stale");
        AnswerConflict("btnReload", question, QStringLiteral("conflict_group.png"));
        dialog->OkButton()->click();
    });
    window.Action(MainAction::acGroupEdit)->trigger();
    EXPECT_NE(question.find(FieldCaption("IDS_403")), std::string::npos) << question;
    const auto group = session.groups.FindByName("Sales");
    ASSERT_NE(group, nullptr);
    // One member and no "stale" description together show that Reload took the other console's
    // change and dropped this one's.
    EXPECT_EQ(group->Members().size(), 1u);
    EXPECT_NE(group->Description(), "stale");

    // A permission, as in the report: the second console grants Modify, the
    // first (opened earlier) ticks Add. The question names Modify; Overwrite
    // saves the first console's rights as it showed them.
    window.OpenSection(nsDatabases);
    auto* databases = dynamic_cast<SessionListView*>(window.ActiveView());
    ASSERT_NE(databases, nullptr);
    ASSERT_NO_FATAL_FAILURE(SelectShown(*databases, databaseId));
    window.Action(MainAction::acPermissions)->trigger();
    // Fetched again because the permissions action has put another view in front of the databases
    // list.
    auto* permissions = dynamic_cast<SessionListView*>(window.ActiveView());
    ASSERT_NE(permissions, nullptr);
    ASSERT_NO_FATAL_FAILURE(SelectFirstRow(permissions->GetListTree()));
    question.clear();
    OnNextModal<PermissionEditorDialog>([&](PermissionEditorDialog* editor) {
        ASSERT_NO_THROW({
            TCRVAccessRights changed;
            changed.ID = permissionId;
            changed.UserID = sales;
            changed.Issuer = std::string(AdminUserID);
            changed.Attr = arOpenDatabase | arRead | arModify;
            secondRequests.ModifyPermission(databaseId, changed);
        });
        // Box 3 is the Add right, checked below as arInsert. The editor still shows open and read
        // from before the other change, so its rights are now open, read and insert.
        QTest::mouseClick(editor->RightsMatrix()->AllowBox(3), Qt::LeftButton);
        AnswerConflict("btnOverwrite", question, QStringLiteral("conflict_permission.png"));
        editor->OkButton()->click();
    });
    window.Action(MainAction::acPermissionEdit)->trigger();
    // Built from the same text functions as the console's captions, so the check does not depend
    // on fixed wording.
    const std::string modify =
        ConsoleTextArgs("ecRightChange", {ConsoleText("PermDbRight2"), FieldCaption("PermAllow")});
    EXPECT_NE(question.find(modify), std::string::npos) << question;
    EXPECT_NE(question.find("Sales"), std::string::npos) << question;
    // Looked up after the save, so the rights checked are those the session holds now.
    const auto database = FindDatabaseByID(session, databaseId);
    ASSERT_NE(database, nullptr);
    const TCRVAccessRights* saved = database->AccessUsers().FindByFingerPrint(permissionId);
    ASSERT_NE(saved, nullptr);
    // The server held read and modify, the editor read and insert. A merge would leave all three
    // bits; Overwrite must leave read and insert, with modify gone.
    EXPECT_EQ(saved->Attr & (arRead | arModify | arInsert), arRead | arInsert);
    // No question or editor may be left open, and neither console may have lost its session over
    // the conflicts.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(session.loggedIn);
    EXPECT_TRUE(second.session.loggedIn);
}

}  // namespace
}  // namespace cv::live_edit_conflicts_test
