// The connection drops while an administrator edits an account: the console
// says the change was not saved and, told to keep it, opens the editor again
// with the change after the next sign-in. The save is still compared with the
// copy the edit started from, so a change made in between is named. With
// CV_SCREENSHOT_DIR set, the notice is kept as a picture in English and
// German.

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include "common/model/request_documents.h"
#include "console/client/console_requests.h"
#include "console/models/common/console_texts.h"
#include "console/models/users/user_props.h"
#include "console/widgets/common/qt_texts.h"
#include "console/widgets/common/session_list_view.h"
#include "console/widgets/users/user_dialogs.h"
#include "console_widgets/console_stand_ins.h"
#include "console_widgets/live_console.h"

namespace cv::live_kept_edit_test {
namespace {

using test::AddAccount;
using test::KeepPicture;
using test::OnNextModal;
using test::OnNextModalOf;
using test::SelectShown;

constexpr std::string_view kEditorPassword = "Editor-Admin-Pass-41";

class LiveKeptEdit : public test::LiveConsole {};

TEST_F(LiveKeptEdit, AnEditCutOffByTheServerIsKeptAndSavedAfterTheNextSignIn) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    test::ConsoleWindow admin(900, 600);
    ASSERT_NO_THROW(admin.SignIn(port_));
    ConsoleRequests adminRequests(admin.window.Client());
    std::string editor;
    std::string target;
    ASSERT_NO_THROW({
        editor = AddAccount(adminRequests, "editor", kEditorPassword, srServerAdmin);
        target = AddAccount(adminRequests, "target");
    });
    test::ConsoleWindow first(1200, 740);
    ASSERT_NO_THROW(first.SignIn(port_, "editor", kEditorPassword));
    MainWindow& window = first.window;
    window.OpenSection(nsUsers);
    auto* users = dynamic_cast<SessionListView*>(window.ActiveView());
    ASSERT_NE(users, nullptr);
    ASSERT_NO_FATAL_FAILURE(SelectShown(*users, target));

    // The full name is typed, then the other administrator ends this
    // console's session; the connection check closes the editor.
    std::string notice;
    OnNextModal<UserPropsDialog>([&](UserPropsDialog* dialog) {
        QTest::keyClicks(dialog->Edit(UserPropsLogic::Field::FullName), "Kept Name");
        OnNextModalOf<QMessageBox>(
            [&](QMessageBox* box) {
                notice = box->text().toStdString();
                KeepPicture(box, QStringLiteral("edit_not_saved_en.png"));
                box->findChild<QPushButton*>(QStringLiteral("btnKeep"))->click();
            },
            QStringLiteral("msgEditNotSaved"));
        ASSERT_NO_THROW(adminRequests.DisconnectUser(editor));
    });
    window.Action(MainAction::acUserEdit)->trigger();
    EXPECT_EQ(notice, ConsoleTextWith("msgEditNotSaved", "target"));
    EXPECT_FALSE(first.session.loggedIn);
    ASSERT_TRUE(first.shell.keptEdit.has_value());

    // Meanwhile the account moves to another department.
    ASSERT_NO_THROW({
        admin.window.Client().GetAllInfo();
        TCRVUserObject changed;
        changed.Assign(*admin.session.users.FindByName("target"));
        changed.SetDepartment("Sales");
        adminRequests.ModifyUser(target, UserRequestDocument(changed, UserSecrets::Sent));
    });

    // Signed in again: the editor opens by itself with the kept full name.
    // OK reads the server's copy, names the department changed since the
    // edit began, and Overwrite saves the edit.
    std::string shown;
    std::string question;
    bool asked = false;
    OnNextModal<UserPropsDialog>([&](UserPropsDialog* dialog) {
        shown = dialog->Edit(UserPropsLogic::Field::FullName)->text().toStdString();
        OnNextModalOf<QMessageBox>(
            [&](QMessageBox* box) {
                question = box->text().toStdString();
                asked = true;
                box->findChild<QPushButton*>(QStringLiteral("btnOverwrite"))->click();
            },
            QStringLiteral("msgEditConflict"));
        dialog->OkButton()->click();
    });
    ASSERT_NO_THROW(first.SignIn(port_, "editor", kEditorPassword));
    EXPECT_TRUE(test::Eventually([&] {
        return asked && QApplication::activeModalWidget() == nullptr &&
               !window.Client().Transferring();
    }));
    EXPECT_EQ(shown, "Kept Name");
    EXPECT_FALSE(first.shell.keptEdit.has_value());
    EXPECT_NE(question.find("target"), std::string::npos) << question;
    EXPECT_NE(question.find("Department"), std::string::npos) << question;
    ASSERT_NO_THROW(admin.window.Client().GetAllInfo());
    const auto saved = admin.session.users.FindByName("target");
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->FullName(), "Kept Name");
    EXPECT_TRUE(first.session.loggedIn);

    // The notice in German, for the picture and its words.
    UseConsoleLanguage(TextLanguage::German);
    {
        ConsoleSession session;
        session.isAdmin = true;
        TCRVUserObject& ann = session.users.Add();
        ann.SetID("ANN");
        ann.SetName("target");
        const auto copy = std::make_shared<TCRVUserObject>();
        copy->Assign(ann);
        session.loggedIn = true;
        QtUserPrompts prompts(&window, session);
        std::string german;
        OnNextModal<UserPropsDialog>([&](UserPropsDialog* dialog) {
            QTest::keyClicks(dialog->Edit(UserPropsLogic::Field::FullName), "Neuer Name");
            OnNextModalOf<QMessageBox>(
                [&](QMessageBox* box) {
                    german = box->text().toStdString();
                    KeepPicture(box, QStringLiteral("edit_not_saved_de.png"));
                    box->findChild<QPushButton*>(QStringLiteral("btnDiscard"))->click();
                },
                QStringLiteral("msgEditNotSaved"));
            session.loggedIn = false;
            session.connectionLost = true;
            dialog->reject();
        });
        const std::shared_ptr<TCRVUserObject> edited[] = {copy};
        EXPECT_FALSE(prompts.EditUsers(edited));
        EXPECT_FALSE(prompts.KeptLostEdit());
        EXPECT_NE(german.find("nicht gespeichert"), std::string::npos) << german;
    }
    UseConsoleLanguage(TextLanguage::English);
}

}  // namespace
}  // namespace cv::live_kept_edit_test
