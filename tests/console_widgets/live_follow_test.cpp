// An administrator's day against the real server program, with a second
// client signed in as the user the permissions are for, and never a manual
// refresh except where the second client changed something: each open view
// shows what the server holds after every change made in this console. With
// CV_SCREENSHOT_DIR set, the views are kept as pictures at the window's
// default size and at 1280 by 800.

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
#include <chrono>

#include "common/passfile/builtin_keys.h"
#include "common/passfile/passfile.h"
#include "common/passfile/utils.h"
#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "console/client/console_requests.h"
#include "console/models/common/console_lookups.h"
#include "console/models/permissions/permission_rights.h"
#include "console/models/shell/action_rules.h"
#include "console/widgets/common/check_matrix.h"
#include "console/widgets/common/password_edit.h"
#include "console/widgets/common/session_list_view.h"
#include "console/widgets/databases/databases_view.h"
#include "console/widgets/permissions/permission_dialogs.h"
#include "console/widgets/permissions/permissions_view.h"
#include "console/widgets/policies/policy_dialogs.h"
#include "console/widgets/users/user_dialogs.h"
#include "console_widgets/live_console.h"
#include "platform/stream.h"
#include "support/test_client.h"

namespace cv::live_follow_test {
namespace {

using test::OnNextModal;
using test::SavePicture;
using namespace std::chrono_literals;

constexpr std::string_view kReaderPassword = "Reader-Pass-4711";
constexpr int kFirstRightColumn = 4;
// The server policy dialog's row of "Export entries".
constexpr int kExportPolicyRow = 8;

class LiveViewsFollow : public test::LiveConsole {};

void SelectRowNamed(QTreeView* tree, const QString& name) {
    QAbstractItemModel* model = tree->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->index(row, 0).data().toString() == name) {
            tree->selectionModel()->select(
                model->index(row, 0),
                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            tree->setCurrentIndex(model->index(row, 0));
            return;
        }
    }
    ADD_FAILURE() << "no row " << name.toStdString();
}

std::string DatabaseId(const ConsoleSession& session, const std::string& name) {
    for (const TCRVFileObject& database : session.databases) {
        if (database.Name() == name) {
            return database.ID();
        }
    }
    return {};
}

std::string PlainDatabase(const std::vector<std::string>& entries) {
    TPassFile data;
    for (const std::string& name : entries) {
        data.Passwords().Add().ID = name;
    }
    MemoryStream plain;
    data.SaveToStream(plain, false, TKey256());
    return std::string(plain.Text());
}

// The view's header line ("PERMISSIONS - ...").
std::string Header(PermissionsView& view) {
    for (const QLabel* label : view.findChildren<QLabel*>()) {
        if (label->text().startsWith(QStringLiteral("PERMISSIONS"))) {
            return label->text().toStdString();
        }
    }
    return {};
}

// The names below the database row of the view's entry tree.
std::vector<std::string> EntryNames(PermissionsView& view) {
    std::vector<std::string> names;
    const QTreeWidgetItem* root = view.EntriesTree()->topLevelItem(0);
    for (int i = 0; root != nullptr && i < root->childCount(); ++i) {
        names.push_back(root->child(i)->text(0).toStdString());
    }
    return names;
}

// The rights the database row ticks.
std::uint32_t DatabaseTicks(PermissionsView& view) {
    std::uint32_t bits = 0;
    const QTreeWidgetItem* root = view.EntriesTree()->topLevelItem(0);
    for (std::size_t i = 0; root != nullptr && i < kDatabaseRightBits.size(); ++i) {
        if (!root->text(kFirstRightColumn + static_cast<int>(i)).isEmpty()) {
            bits |= kDatabaseRightBits[i];
        }
    }
    return bits;
}

// The rights text the server gives the signed-in client on the database.
std::string ClientRights(test::TestClient& client, const std::string& database) {
    const TCSDataPacket reply = client.Exchange(test::RequestPacket(rqGetDatabaseRights, ""));
    EXPECT_EQ(reply.dwResult, rcOK);
    const std::string lines = reply.GetDataText();
    const std::string prefix = database + "=";
    const std::size_t at = lines.find(prefix);
    if (at == std::string::npos) {
        return "(none)";
    }
    const std::size_t end = lines.find("\r\n", at);
    return lines.substr(at + prefix.size(), end - at - prefix.size());
}

void OpenPermissionsOf(test::ConsoleWindow& console, const std::string& databaseId) {
    console.window.OpenSection(nsDatabases);
    auto* databases = dynamic_cast<DatabasesView*>(console.window.ActiveView());
    ASSERT_NE(databases, nullptr);
    const auto row = databases->Rows().FindShown(databaseId);
    ASSERT_TRUE(row.has_value());
    databases->GetListTree()->setCurrentIndex(
        databases->GetListTree()->model()->index(static_cast<int>(*row), 0));
    console.window.Action(MainAction::acPermissions)->trigger();
}

TEST_F(LiveViewsFollow, EachOpenViewShowsWhatTheServerHoldsWithoutARefresh) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    test::ConsoleWindow console;
    ASSERT_NO_THROW(console.SignIn(port_));
    ConsoleSession& session = console.session;
    MainWindow& window = console.window;

    // The users view, left open, shows a user added from its own action.
    window.OpenSection(nsUsers);
    OnNextModal<UserPropsDialog>([](UserPropsDialog* dialog) {
        QTest::keyClicks(dialog->Edit(UserPropsLogic::Field::Login), "reader");
        QTest::keyClicks(dialog->Password(), QString::fromUtf8(kReaderPassword.data()));
        dialog->OkButton()->click();
    });
    window.Action(MainAction::acUserAdd)->trigger();
    auto* users = dynamic_cast<SessionListView*>(window.View(ConsoleView::Users));
    ASSERT_NE(users, nullptr);
    ASSERT_NE(session.users.FindByName("reader"), nullptr);
    bool listed = false;
    for (std::size_t i = 0; i < users->Rows().ShownCount(); ++i) {
        listed = listed || users->Rows().Shown(i).cells.at(0) == "reader";
    }
    EXPECT_TRUE(listed);

    // Two databases: Shared with an entry, Engineering empty.
    ConsoleRequests requests(window.Client());
    const std::string shared = PlainDatabase({"Wiki"});
    const std::string empty = PlainDatabase({});
    ASSERT_NO_THROW(requests.UploadDatabase(
        "Shared.crvx",
        std::span(reinterpret_cast<const std::uint8_t*>(shared.data()), shared.size())));
    ASSERT_NO_THROW(requests.UploadDatabase(
        "Engineering.crvx",
        std::span(reinterpret_cast<const std::uint8_t*>(empty.data()), empty.size())));
    // Sent outside an action: the list is read on the road the window takes
    // after one.
    ASSERT_NO_THROW(window.Client().FollowChanges(false));
    const std::string sharedId = DatabaseId(session, "Shared.crvx");
    const std::string engineeringId = DatabaseId(session, "Engineering.crvx");
    ASSERT_FALSE(sharedId.empty());
    ASSERT_FALSE(engineeringId.empty());

    // Shared's permissions, then Engineering's: the open view follows the
    // database selected, its name, list and tree.
    ASSERT_NO_FATAL_FAILURE(OpenPermissionsOf(console, sharedId));
    auto* view = dynamic_cast<PermissionsView*>(window.ActiveView());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(Header(*view), "PERMISSIONS - Shared.crvx");
    EXPECT_EQ(EntryNames(*view), (std::vector<std::string>{"Wiki"}));
    ASSERT_NO_FATAL_FAILURE(OpenPermissionsOf(console, engineeringId));
    ASSERT_EQ(window.ActiveView(), view);
    EXPECT_EQ(Header(*view), "PERMISSIONS - Engineering.crvx");
    EXPECT_EQ(view->EntriesTree()->topLevelItem(0)->text(0), QStringLiteral("Engineering.crvx"));
    EXPECT_TRUE(EntryNames(*view).empty());

    // New: the editor names Engineering and lists none of Shared's entries;
    // the reader may read and add.
    QString caption;
    int entryRows = -1;
    OnNextModal<PermissionEditorDialog>([&](PermissionEditorDialog* editor) {
        caption = editor->windowTitle();
        editor->LoadEntriesTree();
        entryRows = editor->EntriesTree()->topLevelItemCount();
        SelectRowNamed(editor->PrincipalList(), QStringLiteral("reader"));
        QTest::mouseClick(editor->RightsMatrix()->AllowBox(1), Qt::LeftButton);
        QTest::mouseClick(editor->RightsMatrix()->AllowBox(3), Qt::LeftButton);
        editor->OkButton()->click();
    });
    window.Action(MainAction::acPermissionNew)->trigger();
    EXPECT_TRUE(caption.startsWith(QStringLiteral("Engineering.crvx"))) << caption.toStdString();
    EXPECT_EQ(entryRows, 0);
    ASSERT_EQ(view->Rows().ShownCount(), 1u);
    SelectRowNamed(view->GetListTree(), QStringLiteral("reader"));

    test::TestClient second(port_, 5s);
    ASSERT_EQ(
        second.Exchange(test::LoginRequest(rqLoginWindows, "reader", kReaderPassword)).dwResult,
        rcOK);
    const std::uint32_t before = DatabaseTicks(*view);
    EXPECT_NE(before & arExport, 0u);
    EXPECT_EQ(ClientRights(second, "Engineering.crvx"), RightsToStr(before));

    // The second client adds an entry; the refresh shows it, though the
    // database was empty when first shown.
    TPassFile pack;
    pack.Passwords().Add().ID = "Build server";
    MemoryStream packed;
    pack.SaveToStream(packed, true, BuiltinKey());
    const TCSDataPacket added =
        second.Exchange(test::RequestPacket(rqAddEntry, "Engineering.crvx", packed.Text(), ""));
    ASSERT_EQ(added.dwResult, rcOK) << added.GetText();
    window.Action(MainAction::acRefresh)->trigger();
    EXPECT_EQ(EntryNames(*view), (std::vector<std::string>{"Build server"}));
    SavePicture(window, "follow_1_permissions_default.png");

    // The server policy takes Export from everyone: the open view's
    // effective rights follow at once, as the client's rights do.
    OnNextModal<ServerPoliciesDialog>([](ServerPoliciesDialog* dialog) {
        dialog->findChild<QComboBox*>(QStringLiteral("cbRight%1").arg(kExportPolicyRow))
            ->setCurrentIndex(2);
        dialog->findChild<QPushButton*>(QStringLiteral("btnOk"))->click();
    });
    window.Action(MainAction::acServerPolicies)->trigger();
    const std::uint32_t after = DatabaseTicks(*view);
    EXPECT_EQ(after, before & ~arExport);
    EXPECT_EQ(ClientRights(second, "Engineering.crvx"), RightsToStr(after));
    SavePicture(window, "follow_2_policy_default.png");

    // A permission change sent from elsewhere than the view's own actions
    // reaches the open view once the work has ended.
    const auto engineering = FindDatabaseByID(session, engineeringId);
    ASSERT_NE(engineering, nullptr);
    TCRVAccessRights changed;
    const TCRVAccessRights* readers =
        engineering->AccessUsers().FindByID(session.users.FindByName("reader")->ID());
    ASSERT_NE(readers, nullptr);
    readers->AssignTo(changed);
    changed.AttrDeny |= arRead;
    ASSERT_NO_THROW(requests.ModifyPermission(engineeringId, changed));
    QTRY_COMPARE_WITH_TIMEOUT(DatabaseTicks(*view) & arRead, 0u, 10000);
    EXPECT_EQ(ClientRights(second, "Engineering.crvx"), RightsToStr(DatabaseTicks(*view)));

    window.resize(1280, 800);
    SavePicture(window, "follow_3_permissions_1280x800.png");
    window.OpenSection(nsUsers);
    SavePicture(window, "follow_4_users_1280x800.png");
}

}  // namespace
}  // namespace cv::live_follow_test
