// Every properties dialog opened from its view on objects of every shape the
// real server holds: users with no group, one group, groups within groups,
// roles and a second factor; groups with members, nested groups and an
// administrator; a database with a sealed permission; an alert; the server
// policy. Each opens and shows what its object holds, and Escape leaves it,
// every page shown, without asking to drop changes. Runs offscreen; with
// CV_SCREENSHOT_DIR set, each dialog is kept as a picture.

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
#include <functional>
#include <set>

#include "common/model/request_documents.h"
#include "common/passfile/access_rights.h"
#include "common/passfile/passfile.h"
#include "common/passfile/utils.h"
#include "console/client/console_requests.h"
#include "console/models/common/console_lookups.h"
#include "console/widgets/alerts/alert_dialogs.h"
#include "console/widgets/common/session_list_view.h"
#include "console/widgets/groups/group_dialogs.h"
#include "console/widgets/groups/groups_view.h"
#include "console/widgets/permissions/permission_dialogs.h"
#include "console/widgets/policies/policy_dialogs.h"
#include "console/widgets/shell/session_views.h"
#include "console/widgets/users/user_dialogs.h"
#include "console_widgets/console_stand_ins.h"
#include "console_widgets/live_console.h"
#include "platform/stream.h"

namespace cv::properties_shapes_test {
namespace {

using test::KeepPicture;
using test::OnNextModal;
using test::OnNextModalOf;

// Creates an account through the request layer and returns the ID that the groups and permissions
// below refer to. The full name is derived from the login, so "solo" becomes "solo Example", and
// the user checks further down rebuild the same text.
std::string AddAccount(ConsoleRequests& requests, std::string_view name, std::uint32_t roles = 0,
                       int twoFactorMode = 0) {
    TCRVUserObject user;
    user.SetName(name);
    user.SetFullName(std::string(name) + " Example");
    user.SetAuthMode(amPassword);
    user.SetServerRoles(roles);
    user.SetTwoFactorMode(twoFactorMode);
    return requests.AddUser(name, UserRequestDocument(user, UserSecrets::Sent));
}

// Administrators travel inside the group's document, while members are passed beside it. A member
// ID may belong to an account or to another group, which is how Outer takes in Inner.
std::string AddGroup(ConsoleRequests& requests, std::string_view name,
                     std::vector<std::string> members, std::vector<std::string> admins = {}) {
    TCRVGroupObject group;
    group.SetName(name);
    group.SetDescription(std::string(name) + " team");
    group.Admins() = std::move(admins);
    return requests.AddGroup(name, GroupRequestDocument(group), members);
}

// The texts of the first column of a tree or list, in any order.
std::set<std::string> FirstColumn(const QAbstractItemModel* model) {
    // A null model gives an empty set, as does a model without rows. Using a set drops the row
    // order and folds equal texts into one.
    std::set<std::string> texts;
    for (int row = 0; model != nullptr && row < model->rowCount(); ++row) {
        texts.insert(model->index(row, 0).data().toString().toStdString());
    }
    return texts;
}

// The rows of a tree that may group its rows under headings (by department):
// the texts of the rows without rows below them.
std::set<std::string> FirstColumn(const QTreeWidget* tree) {
    std::set<std::string> texts;
    // The lambda calls itself, so it needs a std::function that it can capture by reference. An
    // item with children is taken as a heading and left out, while its descendants are still
    // visited.
    std::function<void(const QTreeWidgetItem*)> walk = [&](const QTreeWidgetItem* item) {
        if (item->childCount() == 0) {
            texts.insert(item->text(0).toStdString());
        }
        for (int i = 0; i < item->childCount(); ++i) {
            walk(item->child(i));
        }
    };
    for (int i = 0; tree != nullptr && i < tree->topLevelItemCount(); ++i) {
        walk(tree->topLevelItem(i));
    }
    return texts;
}

using test::SelectRowNamed;
using test::SelectShown;

// The first row of the groups tree, at any depth, of that name.
void SelectGroup(GroupsView& view, const QString& name) {
    // Without MatchRecursive only the top-level rows would be searched, and a group shown below
    // another would be missed. The assertion leaves only this helper, so the caller wraps the call
    // in ASSERT_NO_FATAL_FAILURE to stop as well.
    const auto found = view.Tree()->findItems(name, Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_FALSE(found.isEmpty()) << name.toStdString();
    // ClearAndSelect drops the earlier selection, so the edit action that follows meets this one
    // group and not several.
    view.Tree()->setCurrentItem(found.front(), 0,
                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Shows every page of the dialog's tabs, then presses Escape: nothing was
// edited, so the dialog closes without asking to drop changes.
void ShowPagesAndEscape(QDialog* dialog) {
    // findChildren searches the whole widget tree, so tabs nested inside a page are walked too.
    // Processing events after each switch lets the page's pending work run before the next one is
    // shown.
    for (QTabWidget* pages : dialog->findChildren<QTabWidget*>()) {
        for (int page = 0; page < pages->count(); ++page) {
            pages->setCurrentIndex(page);
            QApplication::processEvents();
        }
    }
    // Stays empty unless a message box comes up while Escape is handled. Keeping the box's object
    // name makes a failure say which question was asked, and accepting the box keeps the test from
    // hanging in it.
    QString asked;
    test::ModalsWithin<QMessageBox>([dialog] { QTest::keyClick(dialog, Qt::Key_Escape); },
                                    [&](QMessageBox* box) {
                                        asked = box->objectName();
                                        box->accept();
                                    });
    EXPECT_EQ(asked.toStdString(), "");
    // A dialog still open here would keep its modal loop running, and the trigger call in
    // OpenAndCheck would not return. It is reported and then closed by force so the remaining
    // shapes still get their turn.
    if (dialog->isVisible()) {
        ADD_FAILURE() << "Escape left the dialog open";
        dialog->reject();
    }
}

// Triggers the action and runs the check on the dialog it opens, then
// shows its pages and leaves it by Escape; fails when none opened or one
// stayed open.
template <class Dialog>
void OpenAndCheck(MainWindow& window, MainAction action, const QString& picture,
                  std::function<void(Dialog*)> check) {
    bool opened = false;
    // The hook is set before the action is triggered, because the trigger returns only once the
    // modal dialog has closed. A fatal assertion inside the check leaves the check alone, so the
    // picture and the Escape step still run and the dialog does not stay open.
    OnNextModal<Dialog>([&](Dialog* dialog) {
        opened = true;
        check(dialog);
        KeepPicture(dialog, picture);
        ShowPagesAndEscape(dialog);
    });
    window.Action(action)->trigger();
    EXPECT_TRUE(opened) << picture.toStdString();
    // A modal left behind would take the place of the dialog that the next step expects, so it is
    // caught here under the name of the picture.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << picture.toStdString();
}

class PropertiesOfEveryShape : public test::LiveConsole {};

TEST_F(PropertiesOfEveryShape, OpenAndShowWhatTheyHold) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    test::ConsoleWindow console(1280, 760);
    ASSERT_NO_THROW(console.SignIn(port_));
    MainWindow& window = console.window;
    ConsoleSession& session = console.session;
    // The requests go through the window's own client, so this has to come after SignIn, and the
    // objects are created under the same signed-in connection that the views use.
    ConsoleRequests requests(window.Client());

    // The accounts, then the groups that take them in: Outer holds the group
    // Inner, which holds deep; Sales holds one and deep and is run by boss.
    std::string deep;
    std::string one;
    std::string boss;
    std::string inner;
    std::string sales;
    // The macro runs these statements in a block of its own, so the IDs needed later are declared
    // outside it. Inner has to be added before Outer, and the accounts before Sales, because each
    // later group is built from IDs returned by the earlier calls.
    ASSERT_NO_THROW({
        AddAccount(requests, "solo");
        one = AddAccount(requests, "one");
        deep = AddAccount(requests, "deep");
        boss = AddAccount(requests, "boss", srUserAdmin | srLogReader);
        AddAccount(requests, "guard", 0, 2);
        inner = AddGroup(requests, "Inner", {deep});
        AddGroup(requests, "Outer", {inner});
        sales = AddGroup(requests, "Sales", {one, deep}, {boss});
    });

    // A database with a folder and an entry, on which Sales holds a
    // permission and one a sealed one.
    TPassFile data;
    TInfo2Item& folder = data.Passwords().Add();
    folder.ID = "Team";
    folder.IsGroup = true;
    TInfo2Item& router = folder.SubItems().Add();
    router.ID = "Router";
    router.SetPass("router-secret");
    // The file is written to memory only, and the bytes of this stream are what gets uploaded as
    // the database.
    MemoryStream plain;
    data.SaveToStream(plain, false, TKey256());
    ASSERT_NO_THROW(requests.UploadDatabase("Shapes.crvx", plain.Bytes()));
    // The loop below looks the new database up in the session's list, so the list has to be loaded
    // again after the upload.
    ASSERT_NO_THROW(window.Client().GetAllInfo());
    std::string databaseId;
    for (const TCRVFileObject& database : session.databases) {
        if (database.Name() == "Shapes.crvx") {
            databaseId = database.ID();
        }
    }
    // An empty ID means the upload did not reach the session. Stopping here keeps the permission
    // requests below from being sent without a database.
    ASSERT_FALSE(databaseId.empty());
    TCRVAccessRights forSales;
    forSales.UserID = sales;
    forSales.Attr = arOpenDatabase | arRead;
    ASSERT_NO_THROW(requests.AddPermission(databaseId, forSales));
    TCRVAccessRights permission;
    permission.UserID = one;
    permission.Attr = arOpenDatabase | arRead | arModify;
    // The returned ID is stored in the same object, so the ModifyPermission call below names the
    // permission that was just added and sends it again with its rights unchanged and the seal
    // set.
    ASSERT_NO_THROW(permission.ID = requests.AddPermission(databaseId, permission));
    // The seal, as the editor sets it: on a user's permission the server
    // holds.
    permission.SealStatus = ssSealed;
    ASSERT_NO_THROW(requests.ModifyPermission(databaseId, permission));

    // An alert mailed to two recipients.
    TCRVAlertObject alert;
    // The alert dialog's event box is expected to show this same number as its row, so 7 here is
    // compared with row 7 further down.
    alert.SetAlertType(7);
    alert.Recipients() = {"ops@corp.example", "audit@corp.example"};
    std::string alertId;
    ASSERT_NO_THROW(alertId = requests.AddAlert("", AlertRequestDocument(alert)));
    // The permissions and the alert were added after the first load, so everything is loaded again
    // before the views and dialogs read the session.
    ASSERT_NO_THROW(window.Client().GetAllInfo());

    // Users.
    window.OpenSection(nsUsers);
    auto* users = dynamic_cast<SessionListView*>(window.ActiveView());
    ASSERT_NE(users, nullptr);
    // The groups listed are direct memberships only. Thus deep shows Inner and Sales but not
    // Outer, although Inner lies in Outer, and boss shows no group, because running Sales does not
    // make him a member of it.
    const struct {
        const char* name;
        std::set<std::string> groups;
        std::vector<const char*> roles;
        int twoFactor;
    } people[] = {
        {"solo", {}, {}, 0},
        {"one", {"Sales"}, {}, 0},
        {"deep", {"Inner", "Sales"}, {}, 0},
        {"boss", {}, {"chkRoleUserAdmin", "chkRoleLogReader"}, 0},
        {"guard", {}, {}, 2},
    };
    for (const auto& person : people) {
        SCOPED_TRACE(person.name);
        const auto user = session.users.FindByName(person.name);
        ASSERT_NE(user, nullptr);
        // Rows are selected by ID, so the name in the table is first looked up in the session.
        ASSERT_NO_FATAL_FAILURE(SelectShown(*users, user->ID()));
        OpenAndCheck<UserPropsDialog>(
            window, MainAction::acUserEdit,
            QStringLiteral("shapes_user_%1.png").arg(QString::fromUtf8(person.name)),
            [&](UserPropsDialog* dialog) {
                EXPECT_EQ(dialog->Edit(UserPropsLogic::Field::Login)->text().toStdString(),
                          person.name);
                EXPECT_EQ(dialog->Edit(UserPropsLogic::Field::FullName)->text().toStdString(),
                          std::string(person.name) + " Example");
                EXPECT_EQ(FirstColumn(dialog->findChild<QTreeWidget*>("lvGroups")), person.groups);
                // All six role boxes are checked for each person, not just the expected ones, so a
                // role that is wrongly ticked fails too. For boss two boxes must be ticked and the
                // other four clear.
                for (const char* role :
                     {"chkRoleServerAdmin", "chkRoleDBAdmin", "chkRoleUserAdmin",
                      "chkRoleLogReader", "chkRoleADOperator", "chkRoleGroupAdmin"}) {
                    const bool held =
                        std::find_if(person.roles.begin(), person.roles.end(), [&](const char* r) {
                            // Comparing through string_view compares the characters; two plain
                            // char pointers would be compared by address.
                            return std::string_view(r) == role;
                        }) != person.roles.end();
                    auto* box = dialog->findChild<QCheckBox*>(role);
                    ASSERT_NE(box, nullptr) << role;
                    EXPECT_EQ(box->isChecked(), held) << role;
                }
                // The row of the box equals the mode the account was created with: guard was added
                // with mode 2 and must show row 2, the others row 0.
                EXPECT_EQ(dialog->findChild<QComboBox*>("cbTwoFactorMode")->currentIndex(),
                          person.twoFactor);
                // Every page shows without a fault.
                for (int page = 0; page < dialog->Pages()->count(); ++page) {
                    dialog->Pages()->setCurrentIndex(page);
                }
                dialog->Pages()->setCurrentIndex(0);
            });
    }

    // Several users at once, one of them in groups.
    users->GetListTree()->selectAll();
    OpenAndCheck<UserPropsDialog>(
        window, MainAction::acUserEdit, QStringLiteral("shapes_users_several.png"),
        [](UserPropsDialog* dialog) {
            // With several users selected the dialog has no group list at all, so the lookup by
            // name must find nothing, rather than find an empty list.
            EXPECT_EQ(dialog->findChild<QTreeWidget*>("lvGroups"), nullptr);
        });

    // Groups.
    window.OpenSection(nsGroups);
    auto* groups = dynamic_cast<GroupsView*>(window.ActiveView());
    ASSERT_NE(groups, nullptr);
    // Nesting is shown one level at a time: Outer lists the group Inner as its member, not the
    // account deep inside it, and Inner in turn names Outer as the group it belongs to.
    const struct {
        const char* name;
        std::set<std::string> members;
        std::set<std::string> memberOf;
        std::set<std::string> admins;
    } teams[] = {
        {"Sales", {"one", "deep"}, {}, {"boss"}},
        {"Inner", {"deep"}, {"Outer"}, {}},
        {"Outer", {"Inner"}, {}, {}},
    };
    for (const auto& team : teams) {
        SCOPED_TRACE(team.name);
        ASSERT_NO_FATAL_FAILURE(SelectGroup(*groups, QString::fromUtf8(team.name)));
        OpenAndCheck<GroupPropsDialog>(
            window, MainAction::acGroupEdit,
            QStringLiteral("shapes_group_%1.png").arg(QString::fromUtf8(team.name)),
            [&](GroupPropsDialog* dialog) {
                EXPECT_EQ(dialog->NameEdit()->text().toStdString(), team.name);
                EXPECT_EQ(FirstColumn(dialog->MembersList()), team.members);
                EXPECT_EQ(FirstColumn(dialog->MemberOfList()), team.memberOf);
                EXPECT_EQ(FirstColumn(dialog->AdminsList()), team.admins);
            });
    }

    // The database, then its sealed permission.
    window.OpenSection(nsDatabases);
    auto* databases = dynamic_cast<SessionListView*>(window.ActiveView());
    ASSERT_NE(databases, nullptr);
    ASSERT_NO_FATAL_FAILURE(SelectShown(*databases, databaseId));
    OpenAndCheck<QDialog>(window, MainAction::acFileEdit, QStringLiteral("shapes_database.png"),
                          [](QDialog* dialog) {
                              // The dialog is caught as a plain QDialog, which any dialog would
                              // satisfy, so its object name is what proves that the right one
                              // opened.
                              EXPECT_EQ(dialog->objectName(), "frmFileProps");
                              auto* name = dialog->findChild<QLineEdit*>("edtName");
                              ASSERT_NE(name, nullptr);
                              EXPECT_EQ(name->text(), "Shapes.crvx");
                          });
    // The permissions action works on the selected database, so the row is selected again before
    // the trigger. The action changes the active view, which is why ActiveView is asked once more
    // afterwards.
    ASSERT_NO_FATAL_FAILURE(SelectShown(*databases, databaseId));
    window.Action(MainAction::acPermissions)->trigger();
    auto* permissions = dynamic_cast<SessionListView*>(window.ActiveView());
    ASSERT_NE(permissions, nullptr);
    EXPECT_EQ(FirstColumn(permissions->GetListTree()->model()),
              (std::set<std::string>{"Sales", "one"}));
    ASSERT_NO_FATAL_FAILURE(SelectRowNamed(permissions->GetListTree(), QStringLiteral("one")));
    OpenAndCheck<PermissionEditorDialog>(
        window, MainAction::acPermissionEdit, QStringLiteral("shapes_permission_sealed.png"),
        [](PermissionEditorDialog* editor) {
            // The mask drops the other bits, such as the right to open the database, so only
            // reading and modifying are compared.
            EXPECT_EQ(editor->Editor().EffectiveOnDatabase() & (arRead | arModify),
                      arRead | arModify);
            editor->Pages()->setCurrentIndex(1);
            // The entries are loaded by a direct call, so the tree is filled before its first row
            // is read. That row is the folder Team made above, with Router inside it.
            editor->LoadEntriesTree();
            ASSERT_NE(editor->EntriesTree()->topLevelItem(0), nullptr);
            EXPECT_EQ(editor->EntriesTree()->topLevelItem(0)->text(0), "Team");
            editor->Pages()->setCurrentIndex(2);
            // The expected text comes from the same function that names seal states, so a change
            // of wording does not break this check.
            EXPECT_EQ(editor->findChild<QLabel*>("lblSealStatus")->text().toStdString(),
                      SealStatusToStr(ssSealed));
        });

    // The alert.
    window.OpenSection(nsAlerts);
    auto* alerts = dynamic_cast<SessionListView*>(window.ActiveView());
    ASSERT_NE(alerts, nullptr);
    // Exactly one alert must exist, because the next line takes the first one without looking at
    // what it is.
    ASSERT_EQ(session.alerts.Count(), 1u);
    ASSERT_NO_FATAL_FAILURE(SelectShown(*alerts, session.alerts[0].ID()));
    OpenAndCheck<AlertPropsDialog>(
        window, MainAction::acAlertEdit, QStringLiteral("shapes_alert.png"),
        [](AlertPropsDialog* dialog) {
            std::set<std::string> shown;
            for (int i = 0; i < dialog->RecipientList()->count(); ++i) {
                shown.insert(dialog->RecipientList()->item(i)->text().toStdString());
            }
            EXPECT_EQ(shown, (std::set<std::string>{"ops@corp.example", "audit@corp.example"}));
            EXPECT_EQ(dialog->EventBox()->currentIndex(), 7);
        });

    // The server's policy.
    OpenAndCheck<ServerPoliciesDialog>(
        window, MainAction::acServerPolicies, QStringLiteral("shapes_server_policy.png"),
        [&](ServerPoliciesDialog* dialog) {
            // The expected state is read from the session's policy instead of being fixed here:
            // the box must be ticked exactly when the hour limit is above zero.
            const auto policy = session.policies.DefaultPolicy();
            ASSERT_NE(policy, nullptr);
            EXPECT_EQ(dialog->findChild<QCheckBox*>("chkAccessLimitHours")->isChecked(),
                      policy->AccessLimitHours() > 0);
            for (int page = 0; page < dialog->Pages()->count(); ++page) {
                dialog->Pages()->setCurrentIndex(page);
            }
        });
    // Opening and leaving all these dialogs must not have cost the console its session.
    EXPECT_TRUE(session.loggedIn);
}

}  // namespace
}  // namespace cv::properties_shapes_test
