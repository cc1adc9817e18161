// The assign database dialog against the real server program: three users
// get a permission on a database the server holds while another
// administrator changes its permissions meanwhile; the account whose
// permission that administrator removed is reported with the server's text,
// the others go on, and the other administrator's new permission stays.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <functional>

#include "common/model/file_objects.h"
#include "common/model/request_documents.h"
#include "common/model/users.h"
#include "common/passfile/access_rights.h"
#include "console/client/account_requests.h"
#include "console/client/console_requests.h"
#include "console/client/database_requests.h"
#include "console/client/permission_requests.h"
#include "console/client/reply_loaders.h"
#include "console/models/common/batch_loop.h"
#include "console/widgets/databases/assign_database_dialog.h"
#include "console_widgets/live_console.h"

namespace cv::live_assign_test {
namespace {

using test::OnNextModal;

void AddAccount(ConsoleClient& client, std::string_view name) {
    TCRVUserObject user;
    user.SetName(name);
    user.SetAuthMode(amPassword);
    ConsoleRequests(client).AddUser(name, UserRequestDocument(user, UserSecrets::Sent));
}

class LiveAssign : public test::LiveConsole {};

TEST_F(LiveAssign, ThreeUsersOneRefusedAndAnotherAdministratorsPermissionStays) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    test::ConsoleWindow first(1280, 720);
    ASSERT_NO_THROW(first.SignIn(port_));
    ConsoleClient& client = first.window.Client();
    for (const char* name : {"ann", "bob", "carol", "dave"}) {
        ASSERT_NO_THROW(AddAccount(client, name));
    }
    ASSERT_NO_THROW(ConsoleRequests(client).CreateDatabase("Team.crvx", "Team logins"));
    client.SendRefresh(nsDatabases);
    client.SendRefresh(nsUsers);
    const auto team = first.session.databases.FindByName("Team.crvx");
    ASSERT_NE(team, nullptr);
    const std::string teamId = team->ID();
    const auto id = [&](const char* name) {
        const auto user = first.session.users.FindByName(name);
        return user != nullptr ? user->ID() : std::string("missing:") + name;
    };
    ASSERT_NE(first.session.users.FindByName("dave"), nullptr)
        << first.session.users.Count() << " users";
    TCRVAccessRights bobs;
    bobs.UserID = id("bob");
    bobs.Attr = 0x2001;
    std::string bobPermission;
    ASSERT_NO_THROW(bobPermission = ConsoleRequests(client).AddPermission(teamId, bobs));
    client.SendRefresh(nsDatabases);

    // What another administrator does after this console read the list:
    // bob's permission goes, dave gets one. (Sent on this connection with
    // the list reload held back: a second sign-in as admin would end this
    // console's session.)
    {
        const BatchMarker stale(first.session);
        const std::string ids[] = {bobPermission};
        ASSERT_NO_THROW(ConsoleRequests(client).DeletePermissions(teamId, ids));
        TCRVAccessRights daves;
        daves.UserID = id("dave");
        daves.Attr = 0x2001;
        ASSERT_NO_THROW(ConsoleRequests(client).AddPermission(teamId, daves));
    }
    ASSERT_NE(first.session.databases.FindByName("Team.crvx")->AccessUsers().FindByID(id("bob")),
              nullptr);

    // ann, bob and carol, as the users view hands them over.
    std::vector<AssignAccount> accounts;
    for (const char* name : {"ann", "bob", "carol"}) {
        accounts.push_back({id(name), name, false, true});
    }
    QString summary;
    bool dialogShown = false;
    OnNextModal<AssignDatabaseDialog>([&](AssignDatabaseDialog* dialog) {
        dialogShown = true;
        EXPECT_TRUE(dialog->windowTitle().contains("ann"));
        test::SavePicture(*dialog, "assign_database_dialog.png");
        dialog->findChild<QTabWidget*>()->setCurrentIndex(1);
        test::SavePicture(*dialog, "assign_database_permissions.png");
        OnNextModal<QMessageBox>([&](QMessageBox* box) {
            summary = box->text();
            test::SavePicture(*box, "assign_database_report.png");
            box->button(QMessageBox::Ok)->click();
        });
        dialog->OkButton()->click();
    });
    EXPECT_TRUE(ShowAssignDatabaseDialog(&first.window, client, first.session, accounts));
    ASSERT_TRUE(dialogShown);
    EXPECT_TRUE(summary.contains("2 of 3")) << summary.toStdString();
    EXPECT_TRUE(summary.contains("bob: ")) << summary.toStdString();

    // What the server holds now.
    client.SendRefresh(nsDatabases);
    const auto held = first.session.databases.FindByName("Team.crvx");
    ASSERT_NE(held, nullptr);
    const auto& users = static_cast<const TCRVFileObject&>(*held).AccessUsers();
    ASSERT_NE(users.FindByID(id("ann")), nullptr);
    // Access to the database, and no bit the dialog has no row for.
    EXPECT_NE(users.FindByID(id("ann"))->Attr & 0x2000, 0U);
    EXPECT_EQ(users.FindByID(id("ann"))->Attr & ~kAssignDefinedRights, 0U);
    EXPECT_NE(users.FindByID(id("carol")), nullptr);
    EXPECT_NE(users.FindByID(id("dave")), nullptr);
    EXPECT_EQ(users.FindByID(id("bob")), nullptr);
}

}  // namespace
}  // namespace cv::live_assign_test
