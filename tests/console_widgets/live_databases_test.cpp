// The databases view against the real server program, the dialogs driven
// as a person would: create a database, upload a local one with two
// documents, give it a password of its own, browse its tree and delete
// both. With CV_SCREENSHOT_DIR set, the view and each dialog are saved as
// pictures.

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <cstdlib>
#include <functional>

#include "console/client/console_client.h"
#include "console/client/console_session.h"
#include "console/models/shell/action_rules.h"
#include "console/models/shell/console_shell.h"
#include "console/widgets/databases/databases_view.h"
#include "console/widgets/shell/main_window.h"
#include "console_widgets/console_stand_ins.h"
#include "console_widgets/live_console.h"
#include "service/service_program.h"
#include "support/database_fixtures.h"
#include "support/temp_folder.h"
#include "support/test_certificates.h"

namespace cv::live_databases_test {
namespace {

using test::kAdminPassword;

// Runs the step on the next modal window of that object name (a message box
// when the name is empty), polling for at most 20 s.
void OnNextModal(const QString& name, std::function<void(QWidget*)> step) {
    // Call this before the action that opens the window: a modal dialog blocks its caller, and the
    // timer then fires inside the dialog's own event loop. The application is the timer's parent
    // because the timer must outlive this function.
    auto* timer = new QTimer(QApplication::instance());
    timer->setInterval(50);
    // 400 polls of 50 ms make the 20 s. The count is shared because the handler runs after this
    // function has returned and cannot change a plain captured copy.
    auto left = std::make_shared<int>(400);
    QObject::connect(timer, &QTimer::timeout, [timer, name, step, left] {
        QWidget* modal = QApplication::activeModalWidget();
        const bool match =
            modal != nullptr && (name.isEmpty() ? qobject_cast<QMessageBox*>(modal) != nullptr
                                                : modal->objectName() == name);
        // A match is tested first, so only misses use up the count. After the 400th miss the timer
        // stops and the step is not run.
        if (!match && --*left > 0) {
            return;
        }
        // The timer must stop before the step runs. A step can open another modal window, whose
        // event loop would let this timer fire again and repeat the step. The deletion is deferred
        // because this code runs inside the timer's own signal.
        timer->stop();
        timer->deleteLater();
        if (match) {
            step(modal);
        }
    });
    timer->start();
}

// Finds the button by object name at any depth of the dialog. A failed ASSERT leaves this helper
// but not the caller, which goes on with its next line.
void Click(QWidget* dialog, const char* button) {
    auto* b = dialog->findChild<QPushButton*>(QString::fromLatin1(button));
    ASSERT_NE(b, nullptr) << button;
    b->click();
}

// Replaces the whole text of the edit. The length is passed along because a string_view need not
// end in a null character.
void Type(QWidget* dialog, const char* edit, std::string_view text) {
    auto* e = dialog->findChild<QLineEdit*>(QString::fromLatin1(edit));
    ASSERT_NE(e, nullptr) << edit;
    e->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

// Arms an answer for the next message box, so it has to be called before the click that brings the
// box up. When text is given, it is written later from the event loop and must still exist then.
void AnswerBox(QMessageBox::StandardButton button, std::string* text = nullptr) {
    OnNextModal({}, [button, text](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (text != nullptr) {
            *text = box->text().toStdString();
        }
        box->button(button)->click();
    });
}

// Returns a pointer into the session's list, or null when no database has exactly this name. Look
// the object up again after an action that may reload the list, as the test does after the
// password change.
const TCRVFileObject* Named(const ConsoleSession& s, std::string_view name) {
    for (std::size_t i = 0; i < s.databases.Count(); ++i) {
        if (s.databases[i].Name() == name) {
            return &s.databases[i];
        }
    }
    return nullptr;
}

class LiveDatabases : public test::LiveConsole {};

TEST_F(LiveDatabases, CreateUploadRekeyBrowseAndDelete) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    const test::TempFolder local;
    const auto container = local / "Projects.crvx";
    test::WriteTwoDocumentContainer(container, "local-pass");

    test::ConsoleWindow console(1100, 700);
    ASSERT_NO_THROW(console.SignIn(port_));
    ConsoleSession& session = console.session;
    MainWindow& window = console.window;
    window.OpenSection(nsDatabases);
    auto* view = dynamic_cast<DatabasesView*>(window.ActiveView());
    ASSERT_NE(view, nullptr);
    // The checks on the list's size are relative to this count, so they hold whatever the server
    // has at the start.
    const std::size_t before = session.databases.Count();

    // Create an empty database.
    OnNextModal(QStringLiteral("frmAddFile"), [](QWidget* w) {
        // "New database" opens on the page that makes one.
        EXPECT_EQ(w->findChild<QTabWidget*>(QStringLiteral("PageControl"))->currentIndex(), 1);
        // Typed without an extension; the database is then found as "Team Logins.crvx".
        Type(w, "edtFileNameNew", "Team Logins");
        test::KeepPicture(w, "databases_1_add_new.png");
        Click(w, "btnOK");
    });
    // Returns only after the dialog has closed, so the new database can be looked up on the next
    // line.
    window.Action(MainAction::acFileAdd)->trigger();
    const TCRVFileObject* team = Named(session, "Team Logins.crvx");
    ASSERT_NE(team, nullptr);
    // Copied, since the pointer may not survive the later changes to the list while the id is
    // needed for the deletion.
    const std::string teamId = team->ID();

    // Upload the local container with its two documents.
    OnNextModal(QStringLiteral("frmAddFile"), [&](QWidget* w) {
        w->findChild<QTabWidget*>(QStringLiteral("PageControl"))->setCurrentIndex(0);
        Type(w, "edFileName", container.string());
        Type(w, "edtPassword", "local-pass");
        test::KeepPicture(w, "databases_2_add_existing.png");
        Click(w, "btnOK");
    });
    window.Action(MainAction::acFileAdd)->trigger();
    ASSERT_EQ(QApplication::activeModalWidget(), nullptr);  // no failure box left open
    const TCRVFileObject* projects = Named(session, "Projects.crvx");
    ASSERT_NE(projects, nullptr);
    const std::string projectsId = projects->ID();
    EXPECT_EQ(session.databases.Count(), before + 2);
    test::KeepPicture(&window, "databases_3_view.png");

    // A password of its own, through the properties and the key dialog.
    std::string answer;
    // The dialogs nest, and each step prepares the next one before the click that opens it:
    // properties, then key dialog, then message box. The click on btnChangeKey returns once the
    // key dialog is closed, and only then is the properties dialog confirmed.
    OnNextModal(QStringLiteral("frmFileProps"), [&](QWidget* props) {
        test::KeepPicture(props, "databases_4_properties.png");
        OnNextModal(QStringLiteral("frmChangePassword"), [&](QWidget* key) {
            // Entry 1 of the box is what KeyType() reports as 1 after the change.
            key->findChild<QComboBox*>(QStringLiteral("cbKeyType"))->setCurrentIndex(1);
            Type(key, "edtNewPassword", "database-pass");
            Type(key, "edtConfirmPassword", "database-pass");
            test::KeepPicture(key, "databases_5_key.png");
            AnswerBox(QMessageBox::Ok, &answer);
            Click(key, "btnOK");
        });
        Click(props, "btnChangeKey");
        Click(props, "btnOK");
    });
    test::SelectShown(*view, projectsId);
    window.Action(MainAction::acFileEdit)->trigger();
    // Filled in by the message box alone, so this shows that the box really appeared.
    EXPECT_FALSE(answer.empty());
    projects = Named(session, "Projects.crvx");
    ASSERT_NE(projects, nullptr);
    EXPECT_EQ(projects->KeyType(), 1);
    // Nothing may be held open at this point, otherwise the browsing below would not have to ask
    // for the password.
    EXPECT_TRUE(session.openDatabases.empty());

    // Browsing the tree asks for that password once and opens the
    // permissions; the tree names the entries but carries no secret.
    OnNextModal(QStringLiteral("frmAskPassword"), [](QWidget* w) {
        Type(w, "edtPassword", "database-pass");
        Click(w, "btnOK");
    });
    test::SelectShown(*view, projectsId);
    window.Action(MainAction::acPermissions)->trigger();
    // Copied into a string to search it: the titles of both documents must be there and the
    // fixture's secret must not.
    const SecureBytes& held = session.databaseTrees[projectsId];
    const std::string tree(held.begin(), held.end());
    EXPECT_NE(tree.find("Contract"), std::string::npos) << tree;
    EXPECT_NE(tree.find("Scan"), std::string::npos);
    EXPECT_EQ(tree.find(test::kFixtureSecret), std::string::npos);
    EXPECT_EQ(session.openDatabases.size(), 1U);
    test::KeepPicture(&window, "databases_6_permissions.png");

    // Delete both.
    window.OpenSection(nsDatabases);
    QTreeView* list = view->GetListTree();
    // Starts from an empty selection and then adds rows one by one. SelectShown would not do, as
    // it clears the selection each time and would leave just the last row.
    list->clearSelection();
    for (const std::string& id : {teamId, projectsId}) {
        // The row is looked up by id, because the position in the view need not follow the order
        // of creation.
        const auto row = view->Rows().FindShown(id);
        ASSERT_TRUE(row.has_value());
        list->selectionModel()->select(list->model()->index(static_cast<int>(*row), 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    ASSERT_EQ(view->SelectedIds().size(), 2U);
    // A single answer is prepared, so one question has to cover both databases.
    AnswerBox(QMessageBox::Yes);
    window.Action(MainAction::acFileDelete)->trigger();
    EXPECT_EQ(Named(session, "Team Logins.crvx"), nullptr);
    EXPECT_EQ(Named(session, "Projects.crvx"), nullptr);
    EXPECT_EQ(session.databases.Count(), before);
    test::KeepPicture(&window, "databases_7_deleted.png");
}

}  // namespace
}  // namespace cv::live_databases_test
