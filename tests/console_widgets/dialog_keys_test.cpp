// Tab leaves every multi-line field of the dialogs that have one, as it
// leaves any other field: the text keeps no tab. A new object's dialog takes
// what is typed at once.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/model/alerts.h"
#include "console/client/console_session.h"
#include "console/models/databases/assign_database.h"
#include "console/widgets/alerts/alert_dialogs.h"
#include "console/widgets/databases/assign_database_dialog.h"
#include "console/widgets/databases/database_dialogs.h"
#include "console/widgets/groups/group_dialogs.h"
#include "console/widgets/users/user_dialogs.h"
#include "console_widgets/console_stand_ins.h"

namespace cv::dialog_keys_test {
namespace {

// Each editable multi-line field of the dialog, in turn: typed into, then
// Tab moves the focus on and the text stays as typed.
void TabLeavesEachMultiLineField(QDialog& dialog) {
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    ASSERT_TRUE(test::Active(&dialog));
    int fields = 0;
    for (QPlainTextEdit* field : dialog.findChildren<QPlainTextEdit*>()) {
        if (field->isReadOnly()) {
            continue;
        }
        SCOPED_TRACE(field->objectName().toStdString());
        ++fields;
        // The field's page is shown, so that it can take the focus.
        for (QWidget* up = field; up != &dialog; up = up->parentWidget()) {
            for (QTabWidget* tabs : dialog.findChildren<QTabWidget*>()) {
                if (tabs->indexOf(up) >= 0) {
                    tabs->setCurrentWidget(up);
                }
            }
        }
        field->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), field);
        QTest::keyClicks(field, "note");
        QTest::keyClick(field, Qt::Key_Tab);
        EXPECT_NE(QApplication::focusWidget(), field);
        EXPECT_EQ(field->toPlainText(), "note");
    }
    EXPECT_GT(fields, 0);
}

TEST(DialogKeys, TabLeavesEveryMultiLineField) {
    ConsoleSession session;
    session.loggedIn = true;
    session.isAdmin = true;
    TCRVAlertObject alert;
    AssignDatabaseLogic assign{session, {{"U1", "ann", false, true}}};
    AddDatabaseInput added;
    const struct {
        const char* dialog;
        std::function<void()> run;
    } cases[] = {
        {"new database",
         [&] {
             test::OnNextModalOf<QDialog>([](QDialog* dialog) {
                 TabLeavesEachMultiLineField(*dialog);
                 dialog->reject();
             });
             ShowAddDatabaseDialog(nullptr, added);
         }},
        {"notification",
         [&] {
             AlertPropsDialog dialog(session, alert, true, {}, nullptr);
             TabLeavesEachMultiLineField(dialog);
         }},
        {"assign database",
         [&] {
             // Comments are for the new database it makes.
             assign.target = AssignTarget::New;
             AssignDatabaseDialog dialog(assign);
             TabLeavesEachMultiLineField(dialog);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dialog);
        c.run();
    }
}

// A new object's dialog takes what is typed at once into the field it needs
// first, not into its tab strip.
TEST(DialogKeys, ANewObjectsDialogTakesTypingAtOnce) {
    ConsoleSession session;
    session.loggedIn = true;
    session.isAdmin = true;
    TCRVGroupObject group;
    // As the Add action makes it: an account with a password.
    const auto newUser = std::make_shared<TCRVUserObject>();
    newUser->SetAuthMode(amPassword);
    UserPropsLogic userLogic(session, {newUser}, true);
    const struct {
        const char* dialog;
        std::function<std::unique_ptr<QDialog>()> make;
        const char* field;
    } cases[] = {
        {"new user", [&] { return std::make_unique<UserPropsDialog>(session, userLogic); },
         "edClientLogin"},
        {"new group", [&] { return std::make_unique<GroupPropsDialog>(session, group, true); },
         "edtName"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dialog);
        const std::unique_ptr<QDialog> dialog = c.make();
        dialog->show();
        QApplication::setActiveWindow(dialog.get());
        ASSERT_TRUE(test::Active(dialog.get()));
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        QTest::keyClicks(QApplication::focusWidget(), "zed");
        auto* field = dialog->findChild<QLineEdit*>(QString::fromLatin1(c.field));
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->text(), "zed");
        EXPECT_TRUE(field->isVisible());
    }
}

}  // namespace
}  // namespace cv::dialog_keys_test
