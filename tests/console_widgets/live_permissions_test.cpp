// The permissions view against the real server program: a permission made
// in the editor gives a second client exactly the rights the effective
// rights dialog showed; a seal set in the editor, asked for and broken by
// that client, shows in the seal status dialog. With CV_SCREENSHOT_DIR set,
// the view and the dialogs are saved as pictures.

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
#include <bit>
#include <chrono>

#include "common/model/policy_container.h"
#include "common/passfile/passfile.h"
#include "common/passfile/utils.h"
#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "console/client/console_client.h"
#include "console/client/console_requests.h"
#include "console/client/console_session.h"
#include "console/client/database_requests.h"
#include "console/models/common/console_lookups.h"
#include "console/models/common/console_texts.h"
#include "console/models/permissions/permission_rights.h"
#include "console/models/shell/action_rules.h"
#include "console/models/shell/console_shell.h"
#include "console/widgets/common/check_matrix.h"
#include "console/widgets/common/password_edit.h"
#include "console/widgets/common/qt_texts.h"
#include "console/widgets/databases/databases_view.h"
#include "console/widgets/permissions/permission_dialogs.h"
#include "console/widgets/permissions/permissions_view.h"
#include "console/widgets/shell/main_window.h"
#include "console/widgets/users/user_dialogs.h"
#include "console_widgets/console_stand_ins.h"
#include "platform/stream.h"
#include "service/service_program.h"
#include "support/test_certificates.h"
#include "support/test_client.h"

namespace cv::live_permissions_test {
namespace {

using test::OnNextModalOf;
using test::SavePicture;
using namespace std::chrono_literals;

// Drives the console's main window and a second, bare client against one running server, to show
// that what the permission editor works out is what the server enforces. Data passes one way
// through the steps: the user and the database made first give the ids the permission is looked up
// by, and the permission's id and the entry's fingerprint then name the seal the second client
// breaks. Each dialog is worked by a handler set up before the action or click that opens it. The
// steps share one session and one server, so their order matters.
constexpr std::string_view kAdminPassword = "Adm1n-Initial-Pass";
constexpr std::string_view kReaderPassword = "Reader-Pass-4711";

using test::SelectRowNamed;

// The rights text the server gives the signed-in client on the database.
std::string ClientRights(test::TestClient& client, const std::string& database) {
    const TCSDataPacket reply = client.Request(rqGetDatabaseRights, "");
    EXPECT_EQ(reply.dwResult, rcOK);
    const std::string lines = reply.GetDataText();
    const std::string prefix = database + "=";
    // The reply holds one "name=rights" line per database. A database that isn't listed gives
    // "(none)", so the comparison in the test fails with a readable text.
    const std::size_t at = lines.find(prefix);
    if (at == std::string::npos) {
        return "(none)";
    }
    // The rights run from behind the "=" to the line's end. With the prefix "Rights.crvx=" (12
    // characters) at 0 and the line break at 20, 8 characters are taken. Without a line break the
    // count is huge and substr cuts it to the rest of the text.
    const std::size_t end = lines.find("\r\n", at);
    return lines.substr(at + prefix.size(), end - at - prefix.size());
}

class LivePermissions : public ServiceProgram {};

TEST_F(LivePermissions, EditorRightsReachAClientAndSealsShow) {
    // The password goes into the configuration before the server starts, since the sign-in below
    // uses the same one.
    PrepareBase("InitialAdminPassword=" + std::string(kAdminPassword) + "\n");
    ASSERT_NO_FATAL_FAILURE(StartAndWait());
    ConsoleShell shell;
    ConsoleSession session;
    TPolicyContainer policy;
    MainWindow window(shell, session, policy, nullptr);
    window.resize(1200, 760);
    window.show();
    TrustSettings trust;
    trust.caFile = test::SharedCertificates().CACert();
    test::RefuseUnknownCertificates refuse;
    // The test signs in on the client directly, not through the sign-in card, so it puts the name
    // into the shell itself.
    shell.signedInName = "admin";
    ASSERT_NO_THROW(window.Client().Connect("localhost", port_, trust, refuse));
    ASSERT_NO_THROW(window.Client().SignIn("admin", kAdminPassword));

    // A user for the second client, through the user dialog.
    OnNextModalOf<UserPropsDialog>([](UserPropsDialog* dialog) {
        // The handler is registered first because the dialog is modal: the trigger below returns
        // only once the dialog has closed, and the new user can be looked up right after it.
        QTest::keyClicks(dialog->Edit(UserPropsLogic::Field::Login), "reader");
        QTest::keyClicks(dialog->Password(), QString::fromUtf8(kReaderPassword.data()));
        dialog->OkButton()->click();
    });
    window.OpenSection(nsUsers);
    window.Action(MainAction::acUserAdd)->trigger();
    const auto reader = session.users.FindByName("reader");
    ASSERT_NE(reader, nullptr);
    const std::string readerId = reader->ID();

    // A database with a folder and an entry in it.
    TPassFile data;
    TInfo2Item& folder = data.Passwords().Add();
    folder.ID = "Team";
    folder.IsGroup = true;
    TInfo2Item& router = folder.SubItems().Add();
    router.ID = "Router";
    router.SetPass("router-secret");
    // The fingerprint, not the title "Router", names the entry in the seal requests at the end, so
    // it is kept now.
    const std::string routerId = router.FingerPrint;
    MemoryStream plain;
    data.SaveToStream(plain, false, TKey256());
    ASSERT_NO_THROW(ConsoleRequests(window.Client()).UploadDatabase("Rights.crvx", plain.Bytes()));
    // Sent outside an action: the list is read on the road the window takes
    // after one.
    ASSERT_NO_THROW(window.Client().FollowChanges(false));
    // The upload hands this test no id, so the id is taken from the refreshed list by name. It
    // stays empty if the list did not arrive, which the assertion below catches.
    std::string databaseId;
    for (const TCRVFileObject& database : session.databases) {
        if (database.Name() == "Rights.crvx") {
            databaseId = database.ID();
        }
    }
    ASSERT_FALSE(databaseId.empty());

    // The database's permissions, through the databases view.
    window.OpenSection(nsDatabases);
    auto* databases = dynamic_cast<DatabasesView*>(window.ActiveView());
    ASSERT_NE(databases, nullptr);
    const auto row = databases->Rows().FindShown(databaseId);
    ASSERT_TRUE(row.has_value());
    // The permissions action works on the current row, so the uploaded database must be made
    // current before the trigger.
    databases->GetListTree()->setCurrentIndex(
        databases->GetListTree()->model()->index(static_cast<int>(*row), 0));
    window.Action(MainAction::acPermissions)->trigger();
    auto* view = dynamic_cast<PermissionsView*>(window.ActiveView());
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(window.Action(MainAction::acPermissionNew)->isEnabled());

    // New: the reader gets Read (which ticks Access); the effective rights
    // dialog shows what the editor works out.
    std::uint32_t shown = 0;
    // Both values are filled by the handlers through references. That is sound because the
    // handlers run inside the trigger below, while these variables still exist.
    int ticks = 0;
    OnNextModalOf<PermissionEditorDialog>([&](PermissionEditorDialog* editor) {
        SelectRowNamed(editor->PrincipalList(), QStringLiteral("reader"));
        QTest::mouseClick(editor->RightsMatrix()->AllowBox(1), Qt::LeftButton);
        // A deny the panel must tell apart from a right never given.
        QTest::mouseClick(editor->RightsMatrix()->DenyBox(4), Qt::LeftButton);
        // Read before OK is pressed, so this is the editor's own result, not something the server
        // sent back.
        shown = editor->Editor().EffectiveOnDatabase();
        // The inner handler is set up while the editor is already open, and before the button is
        // clicked, because the click opens a second modal dialog on top of the first.
        OnNextModalOf<QDialog>(
            [&](QDialog* rights) {
                auto* list = rights->findChild<QTreeWidget*>(QStringLiteral("vtRights"));
                for (int i = 0; list != nullptr && i < list->topLevelItemCount(); ++i) {
                    // Column 1 carries a yes or no for the right in its user data. If the list
                    // isn't found, the loop does not run, the count stays 0 and the comparison
                    // below fails instead of crashing.
                    ticks += list->topLevelItem(i)->data(1, Qt::UserRole).toBool() ? 1 : 0;
                }
                SavePicture(*rights, "permissions_2_effective_rights.png");
                rights->accept();
            },
            QStringLiteral("frmEffectiveRights"));
        SavePicture(*editor, "permissions_1_editor.png");
        editor->findChild<QPushButton*>(QStringLiteral("btnViewEffectiveRights"))->click();
        editor->OkButton()->click();
    });
    window.Action(MainAction::acPermissionNew)->trigger();
    ASSERT_EQ(QApplication::activeModalWidget(), nullptr);
    // Both bits must be set, for Read and the Access it brings along. A value with just one of
    // them, such as 0x0001, leaves 0x0001 after the mask and fails.
    EXPECT_EQ(shown & 0x2001u, 0x2001u);
    // The mask keeps the rights that have a row in the dialog, and each bit left must match one
    // tick. If 0x2001 were left, two rows would have to be ticked.
    EXPECT_EQ(ticks, std::popcount(shown & RowMask(kDatabaseRightBits)));
    const auto database = FindDatabaseByID(session, databaseId);
    ASSERT_NE(database, nullptr);
    const TCRVAccessRights* made = database->AccessUsers().FindByID(readerId);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->Issuer, session.myId);
    // Copied as text, since the seal requests need it long after this lookup and the lists are
    // refreshed in between.
    const std::string permissionId = made->ID;
    SavePicture(window, "permissions_3_view.png");

    test::TestClient second(port_, 5s);
    second.Send(test::LoginRequest(rqLoginWindows, "reader", kReaderPassword));
    const auto signedIn = second.Receive();
    ASSERT_TRUE(signedIn.has_value());
    ASSERT_EQ(signedIn->dwResult, rcOK);
    // The central check: the server works out the rights for the signed-in reader, and its text
    // must equal the one made from the editor's value.
    EXPECT_EQ(ClientRights(second, "Rights.crvx"), RightsToStr(shown));

    // Edit: Read on Router and a seal on the permission.
    SelectRowNamed(view->GetListTree(), QStringLiteral("reader"));
    OnNextModalOf<PermissionEditorDialog>([&](PermissionEditorDialog* editor) {
        editor->Pages()->setCurrentIndex(1);
        // The entries are loaded explicitly, as the next line already reads the tree. Its first
        // top-level item is the folder "Team", whose first child is "Router".
        editor->LoadEntriesTree();
        QTreeWidgetItem* team = editor->EntriesTree()->topLevelItem(0);
        ASSERT_NE(team, nullptr);
        editor->EntriesTree()->setCurrentItem(team->child(0));
        QTest::mouseClick(editor->EntryMatrix()->AllowBox(1), Qt::LeftButton);
        editor->Pages()->setCurrentIndex(2);
        OnNextModalOf<QDialog>(
            [](QDialog* seal) {
                seal->findChild<QComboBox*>(QStringLiteral("cbNewSealStatus"))->setCurrentIndex(1);
                seal->findChild<QPushButton*>(QStringLiteral("btnOK"))->click();
            },
            QStringLiteral("frmChangeSeal"));
        editor->findChild<QPushButton*>(QStringLiteral("btnChangeSealStatus"))->click();
        SavePicture(*editor, "permissions_4_sealed.png");
        editor->OkButton()->click();
    });
    window.Action(MainAction::acPermissionEdit)->trigger();
    ASSERT_EQ(QApplication::activeModalWidget(), nullptr);

    // The panel below the list: the denied Delete reads as a deny, the
    // sealed Router as sealed, with the line saying what the seal holds
    // back; every mark shows whole in every language.
    window.Action(MainAction::acRefresh)->trigger();
    // The row is selected again after the refresh, as the panel below the list follows the
    // selected permission.
    SelectRowNamed(view->GetListTree(), QStringLiteral("reader"));
    QTreeWidget* panel = view->EntriesTree();
    // The rights start at column 4, in the same order as the editor's boxes: Read, box 1, is
    // column 5, and Delete, box 4, is column 8.
    constexpr int kFirstRight = 4;
    const int deleteColumn = kFirstRight + 4;
    const int readColumn = kFirstRight + 1;
    const struct {
        TextLanguage language;
        const char* picture;
    } languages[] = {{TextLanguage::English, "permissions_6_panel_deny_seal_en.png"},
                     {TextLanguage::French, "permissions_6_panel_deny_seal_fr.png"},
                     {TextLanguage::German, "permissions_6_panel_deny_seal_de.png"},
                     {TextLanguage::Spanish, nullptr},
                     {TextLanguage::Dutch, nullptr}};
    for (const auto& l : languages) {
        SCOPED_TRACE(static_cast<int>(l.language));
        UseConsoleLanguage(l.language);
        QEvent change(QEvent::LanguageChange);
        // sendEvent delivers at once, so the window has its new texts before the view is
        // refreshed. A posted event would wait for the event loop.
        QApplication::sendEvent(&window, &change);
        view->RetranslateUi();
        view->ShowEffectiveRights();
        // A language change may fill the tree anew.
        panel->expandAll();
        test::LayOut();
        // The items are fetched anew for each language, because pointers from the previous turn
        // may be gone once the tree is refilled.
        QTreeWidgetItem* root = panel->topLevelItem(0);
        ASSERT_NE(root, nullptr);
        ASSERT_GT(root->childCount(), 0);
        ASSERT_GT(root->child(0)->childCount(), 0);
        const QTreeWidgetItem* routerRow = root->child(0)->child(0);
        EXPECT_TRUE(root->text(deleteColumn).startsWith(QChar(0x2717)))
            << root->text(deleteColumn).toStdString();
        EXPECT_FALSE(root->toolTip(deleteColumn).isEmpty());
        // The database's deny reaches every entry.
        EXPECT_TRUE(routerRow->text(deleteColumn).startsWith(QChar(0x2717)));
        EXPECT_TRUE(root->text(readColumn).startsWith(QChar(0x2713)));
        EXPECT_TRUE(routerRow->text(readColumn).endsWith(Tr("PermSealedTag")))
            << routerRow->text(readColumn).toStdString();
        EXPECT_FALSE(routerRow->toolTip(0).isEmpty());
        EXPECT_TRUE(view->SealedLine()->isVisible());
        EXPECT_TRUE(view->SealedLine()->text().contains(QStringLiteral("\"Router\"")))
            << view->SealedLine()->text().toStdString();
        // The cast gives both list elements the same type. Without it the loop's list could not be
        // deduced from a const and a non-const pointer.
        for (const QTreeWidgetItem* line : {static_cast<const QTreeWidgetItem*>(root), routerRow}) {
            for (int column = kFirstRight; column < panel->columnCount(); ++column) {
                // Measures the text in the cell's own font. A text wider than its column would be
                // cut off.
                EXPECT_LE(QFontMetrics(line->font(column)).horizontalAdvance(line->text(column)),
                          panel->columnWidth(column))
                    << line->text(column).toStdString();
            }
        }
        if (l.picture != nullptr) {
            SavePicture(window, l.picture);
        }
    }
    // The language is shared by the whole process, so English is set again for the steps below and
    // for later tests.
    UseConsoleLanguage(TextLanguage::English);
    QEvent back(QEvent::LanguageChange);
    QApplication::sendEvent(&window, &back);

    // The second client asks for access, then breaks the seal.
    for (const std::uint32_t code : {rqRequestSealedAccess, rqBreakSeal}) {
        second.Send(
            test::RequestPacket(code, "Rights.crvx", permissionId + "=" + routerId, "maintenance"));
        const auto reply = second.Receive();
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->dwResult, rcOK) << reply->GetText();
    }

    // After a refresh the seal status dialog says it is broken.
    window.Action(MainAction::acRefresh)->trigger();
    SelectRowNamed(view->GetListTree(), QStringLiteral("reader"));
    std::string current;
    OnNextModalOf<PermissionEditorDialog>([&](PermissionEditorDialog* editor) {
        editor->Pages()->setCurrentIndex(2);
        OnNextModalOf<QDialog>(
            [&](QDialog* seal) {
                current = seal->findChild<QLabel*>(QStringLiteral("lblCurrentStatus"))
                              ->text()
                              .toStdString();
                SavePicture(*seal, "permissions_5_seal_broken.png");
                // The dialog is only read here, so it and the editor are rejected and nothing is
                // sent for saving.
                seal->reject();
            },
            QStringLiteral("frmChangeSeal"));
        editor->findChild<QPushButton*>(QStringLiteral("btnChangeSealStatus"))->click();
        editor->reject();
    });
    window.Action(MainAction::acPermissionEdit)->trigger();
    // The expected text comes from the same function as the status names, so the check holds no
    // wording of its own. Had the dialog not opened, the text would still be empty.
    EXPECT_EQ(current, SealStatusToStr(4));
}

}  // namespace
}  // namespace cv::live_permissions_test
