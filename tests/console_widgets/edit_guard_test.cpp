// Escape on an edited properties dialog asks before the changes go; an
// unchanged dialog and the Cancel button close at once. A lost connection
// under an edited dialog asks whether to keep the change for later.

#include "console/widgets/common/edit_guard.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <functional>
#include <memory>
#include <vector>

#include "common/model/alerts.h"
#include "common/passfile/access_rights.h"
#include "common/wire/database_tree.h"
#include "console/client/console_session.h"
#include "console/models/shell/console_shell.h"
#include "console/widgets/alerts/alert_dialogs.h"
#include "console/widgets/common/check_matrix.h"
#include "console/widgets/databases/database_dialogs.h"
#include "console/widgets/groups/group_dialogs.h"
#include "console/widgets/permissions/permission_dialogs.h"
#include "console/widgets/shell/main_window.h"
#include "console/widgets/users/user_dialogs.h"
#include "console_widgets/console_stand_ins.h"
#include "support/scripted_database_requests.h"
#include "support/scripted_requests.h"

namespace cv::edit_guard_test {
namespace {

// Runs the action (a key press or click) answering each question that opens
// inside it with the button; returns how many came. The question is a modal
// box opened within the key's handling, so the count is final once the
// action returns.
int Asked(QMessageBox::StandardButton button, const std::function<void()>& action) {
    return test::ModalsWithin<QMessageBox>(action, [button](QMessageBox* box) {
        EXPECT_EQ(box->objectName(), "msgDiscardEdits");
        box->button(button)->click();
    });
}

TEST(EditGuard, EscapeOnAnEditedDialogAsksFirst) {
    ConsoleSession session;
    session.loggedIn = true;
    session.isAdmin = true;
    TCRVUserObject& ann = session.users.Add();
    ann.SetID("ANN");
    ann.SetName("ann");
    TCRVGroupObject group;
    group.SetID("G1");
    group.SetName("Sales");

    // Unchanged: Escape closes without a question.
    {
        UserPropsLogic logic(session, {session.users.FindByID("ANN")}, false);
        UserPropsDialog dialog(session, logic);
        dialog.show();
        EXPECT_EQ(Asked(QMessageBox::No, [&] { QTest::keyClick(&dialog, Qt::Key_Escape); }), 0);
        EXPECT_FALSE(dialog.isVisible());
    }
    // Edited: No keeps it open with the edit, Yes closes it.
    {
        UserPropsLogic logic(session, {session.users.FindByID("ANN")}, false);
        UserPropsDialog dialog(session, logic);
        dialog.show();
        QTest::keyClicks(dialog.Edit(UserPropsLogic::Field::FullName), "Ann Example");
        EXPECT_EQ(Asked(QMessageBox::No, [&] { QTest::keyClick(&dialog, Qt::Key_Escape); }), 1);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(dialog.Edit(UserPropsLogic::Field::FullName)->text(), "Ann Example");
        EXPECT_EQ(Asked(QMessageBox::Yes, [&] { QTest::keyClick(&dialog, Qt::Key_Escape); }), 1);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
    // Cancel is the person's own choice to drop the edit: no question.
    {
        GroupPropsDialog dialog(session, group, false);
        dialog.show();
        QTest::keyClicks(dialog.NameEdit(), "2");
        QPushButton* cancel =
            dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel);
        EXPECT_EQ(Asked(QMessageBox::No, [&] { cancel->click(); }), 0);
        EXPECT_FALSE(dialog.isVisible());
    }
    // An edited group asks too.
    {
        GroupPropsDialog dialog(session, group, false);
        dialog.show();
        QTest::keyClicks(dialog.NameEdit(), "3");
        EXPECT_EQ(Asked(QMessageBox::Yes, [&] { QTest::keyClick(&dialog, Qt::Key_Escape); }), 1);
        EXPECT_FALSE(dialog.isVisible());
    }
}

// Each kind of guarded dialog: what the person did, and whether Escape then
// asks (answered No: the dialog stays open) or closes at once.
TEST(EditGuard, EachGuardedDialogAsksOnlyAfterAnEdit) {
    test::AnnOnSales world;
    ConsoleSession& session = world.session;
    TCRVFileObject& database = world.database;
    TCRVAccessRights& permission = world.permission;
    permission.Attr = arOpenDatabase | arRead;
    const EntryTree tree = DecodeDatabaseTree(
        "<passwordfile><data><passwords><group name=\"Team\" fingerprint=\"F1\"><item>"
        "<description>Router</description><fingerprint>E1</fingerprint></item></group>"
        "</passwords></data></passwordfile>");
    const auto permissionEditor = [&] {
        auto editor =
            std::make_unique<PermissionEditorDialog>(session, database, permission, false, &tree);
        editor->LoadEntriesTree();
        return std::unique_ptr<QDialog>(std::move(editor));
    };
    TCRVAlertObject alert;
    std::vector<std::string> recent;
    const auto alertEditor = [&] {
        return std::unique_ptr<QDialog>(
            std::make_unique<AlertPropsDialog>(session, alert, true, recent, nullptr));
    };
    // A plain dialog as the database, policy and server option dialogs are
    // guarded: from outside.
    const auto watchedForm = [] {
        auto dialog = std::make_unique<QDialog>();
        auto* edit = new QLineEdit(dialog.get());
        edit->setObjectName("edtName");
        new EditWatch(*dialog);
        return dialog;
    };
    // Ann in two groups the session lists out of their names' order, and a
    // group holding her and the other group.
    for (const char* name : {"Sales", "Accounts"}) {
        TCRVGroupObject& group = session.groups.Add();
        group.SetID(std::string("G-") + name);
        group.SetName(name);
        world.ann.AddMemberOf(group.ID());
    }
    session.groups.FindByID("G-Accounts")->AddMemberOf("G-Sales");
    std::vector<std::unique_ptr<UserPropsLogic>> userLogics;
    const auto userEditor = [&] {
        userLogics.push_back(std::make_unique<UserPropsLogic>(
            session, std::vector{session.users.FindByID("ANN")}, false));
        return std::unique_ptr<QDialog>(
            std::make_unique<UserPropsDialog>(session, *userLogics.back()));
    };
    const auto groupEditor = [&] {
        return std::unique_ptr<QDialog>(std::make_unique<GroupPropsDialog>(
            session, *session.groups.FindByID("G-Sales"), false));
    };
    // Every page shown, in turn, is no change.
    const auto showPages = [](QDialog& dialog) {
        for (QTabWidget* pages : dialog.findChildren<QTabWidget*>()) {
            for (int page = 0; page < pages->count(); ++page) {
                pages->setCurrentIndex(page);
                QApplication::processEvents();
            }
        }
    };
    const struct Row {
        const char* name;
        std::function<std::unique_ptr<QDialog>()> make;
        std::function<void(QDialog&)> act;
        bool asks;
    } rows[] = {
        {"user editor on a member of groups, every page shown", userEditor, showPages, false},
        {"group editor on a group with members, every page shown", groupEditor, showPages, false},
        {"permission editor, every page shown", permissionEditor, showPages, false},
        {"alert editor, every page shown", alertEditor, showPages, false},
        {"permission editor, a right ticked", permissionEditor,
         [](QDialog& dialog) {
             QTest::mouseClick(
                 static_cast<PermissionEditorDialog&>(dialog).RightsMatrix()->AllowBox(2),
                 Qt::LeftButton);
         },
         true},
        // The entry matrix shows the entry's rights: no change of its own.
        {"permission editor, an entry only selected", permissionEditor,
         [](QDialog& dialog) {
             auto& editor = static_cast<PermissionEditorDialog&>(dialog);
             editor.Pages()->setCurrentIndex(1);
             QTreeWidgetItem* group = editor.EntriesTree()->topLevelItem(0);
             ASSERT_NE(group, nullptr);
             editor.EntriesTree()->setCurrentItem(group->child(0));
         },
         false},
        {"alert editor, an event chosen", alertEditor,
         [](QDialog& dialog) {
             static_cast<AlertPropsDialog&>(dialog).EventBox()->setCurrentIndex(3);
         },
         true},
        {"alert editor, untouched", alertEditor, [](QDialog&) {}, false},
        // The order a list is shown in is no edit.
        {"user editor, Member of sorted by its Name header", userEditor,
         [](QDialog& dialog) {
             auto* groups = dialog.findChild<QTreeWidget*>(QStringLiteral("lvGroups"));
             ASSERT_NE(groups, nullptr);
             for (QTabWidget* pages : dialog.findChildren<QTabWidget*>()) {
                 for (int page = 0; page < pages->count(); ++page) {
                     if (pages->widget(page)->isAncestorOf(groups)) {
                         pages->setCurrentIndex(page);
                     }
                 }
             }
             ASSERT_EQ(groups->topLevelItem(0)->text(0), "Accounts");
             QHeaderView* header = groups->header();
             QTest::mouseClick(
                 header->viewport(), Qt::LeftButton, {},
                 QPoint(header->sectionViewportPosition(0) + 10, header->height() / 2));
             EXPECT_EQ(groups->topLevelItem(0)->text(0), "Sales");
         },
         false},
        {"watched plain dialog, a text typed", watchedForm,
         [](QDialog& dialog) { QTest::keyClicks(dialog.findChild<QLineEdit*>("edtName"), "x"); },
         true},
        {"watched plain dialog, untouched", watchedForm, [](QDialog&) {}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::unique_ptr<QDialog> dialog = row.make();
        dialog->show();
        row.act(*dialog);
        EXPECT_EQ(Asked(QMessageBox::No, [&] { QTest::keyClick(dialog.get(), Qt::Key_Escape); }),
                  row.asks ? 1 : 0);
        EXPECT_EQ(dialog->isVisible(), row.asks);
    }
}

// Refresh reads the database's connected users again, here with one more:
// the list is the server's, no edit of the administrator's, so Escape closes
// the dialog at once.
TEST(EditGuard, ARefreshedListOfConnectedUsersIsNoEdit) {
    test::AnnOnSales world;
    ConsoleSession& session = world.session;
    TCRVUserObject& bob = session.users.Add();
    bob.SetID("BOB");
    bob.SetName("bob");
    world.database.RWUsers() = {"ANN"};
    test::ScriptedRequests script{&session};
    test::ScriptedDatabaseRequests requests{script};
    test::ScriptedAccountRequests accounts{script};
    test::RecordingWaitDialog wait{session};
    test::ScriptedDatabasePrompts prompts;
    DatabaseActions actions{session, requests, wait, prompts};
    script.onAnswer = [&](const test::ScriptedRequests::Sent& sent) {
        if (sent.line.starts_with("GetDatabaseProperties")) {
            world.database.RWUsers() = {"ANN", "BOB"};
        }
    };
    int asked = 0;
    bool open = true;
    test::OnNextModalOf<QDialog>(
        [&](QDialog* dialog) {
            auto* connected = dialog->findChild<QTreeWidget*>(QStringLiteral("lvWriteBy"));
            ASSERT_NE(connected, nullptr);
            ASSERT_EQ(connected->topLevelItemCount(), 1);
            dialog->findChild<QPushButton*>(QStringLiteral("btnRefresh"))->click();
            ASSERT_EQ(connected->topLevelItemCount(), 2);
            asked = Asked(QMessageBox::No, [&] { QTest::keyClick(dialog, Qt::Key_Escape); });
            open = dialog->isVisible();
            dialog->done(QDialog::Rejected);
        },
        QStringLiteral("frmFileProps"));
    TCRVFileObject opened;
    EXPECT_FALSE(ShowDatabasePropertiesDialog(nullptr, session, actions, requests, accounts,
                                              world.database.ID(), opened));
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(open);
}

// The connection drops under the user editor: an edited dialog asks to keep
// the change, Keep leaves it in the working copy for the next sign-in,
// Discard and an unedited dialog keep nothing.
TEST(EditGuard, ALostConnectionUnderAnEditAsksToKeepIt) {
    const struct Row {
        const char* name;
        bool edit;
        const char* button;
        bool kept;
    } rows[] = {
        {"edited, kept", true, "btnKeep", true},
        {"edited, discarded", true, "btnDiscard", false},
        {"unedited", false, nullptr, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ConsoleSession session;
        session.loggedIn = true;
        session.isAdmin = true;
        TCRVUserObject& ann = session.users.Add();
        ann.SetID("ANN");
        ann.SetName("ann");
        const auto copy = std::make_shared<TCRVUserObject>();
        copy->Assign(ann);
        QtUserPrompts prompts(nullptr, session);
        std::string text;
        test::OnNextModalOf<UserPropsDialog>([&](UserPropsDialog* dialog) {
            if (row.edit) {
                QTest::keyClicks(dialog->Edit(UserPropsLogic::Field::FullName), "Ann Example");
            }
            // What the console does when the connection check finds the
            // session gone.
            session.loggedIn = false;
            session.connectionLost = true;
            dialog->reject();
        });
        // The question comes as the editor closes, before EditUsers returns.
        const std::shared_ptr<TCRVUserObject> users[] = {copy};
        bool saved = true;
        const int asked = test::ModalsWithin<QMessageBox>(
            [&] { saved = prompts.EditUsers(users); },
            [&](QMessageBox* box) {
                EXPECT_EQ(box->objectName(), "msgEditNotSaved");
                text = box->text().toStdString();
                auto* button = box->findChild<QPushButton*>(QString::fromLatin1(row.button));
                ASSERT_NE(button, nullptr);
                button->click();
            });
        EXPECT_FALSE(saved);
        EXPECT_EQ(asked, row.edit ? 1 : 0);
        EXPECT_EQ(prompts.KeptLostEdit(), row.kept);
        EXPECT_EQ(copy->FullName(), row.kept ? "Ann Example" : "");
        if (row.edit) {
            EXPECT_EQ(text, ConsoleTextWith("msgEditNotSaved", "ann"));
        }
    }
}

// A lost connection closes every dialog; those that cannot keep their
// changes are named in one notice, the unedited ones close unnamed.
TEST(EditGuard, ALostConnectionNamesTheEditedDialogsItClosed) {
    ConsoleShell shell;
    ConsoleSession session;
    MainWindow window{shell, session, session.localPolicy, nullptr};
    const auto form = [](const char* title) {
        auto dialog = std::make_unique<QDialog>();
        dialog->setWindowTitle(QString::fromLatin1(title));
        auto* edit = new QLineEdit(dialog.get());
        edit->setObjectName("edtName");
        new EditWatch(*dialog);
        dialog->show();
        return dialog;
    };
    const auto edited = form("Server options");
    const auto untouched = form("Client policy");
    QTest::keyClicks(edited->findChild<QLineEdit*>("edtName"), "x");
    std::string named;
    test::OnNextModalOf<QMessageBox>(
        [&](QMessageBox* box) {
            named = box->informativeText().toStdString();
            box->accept();
        },
        QStringLiteral("msgEditsNotSaved"));
    window.CancelModalDialogs();
    EXPECT_FALSE(edited->isVisible());
    EXPECT_FALSE(untouched->isVisible());
    EXPECT_TRUE(test::Eventually([&] { return !named.empty(); }));
    EXPECT_EQ(named, "Server options");
}

}  // namespace
}  // namespace cv::edit_guard_test
