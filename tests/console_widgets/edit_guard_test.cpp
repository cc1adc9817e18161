// Escape on an edited properties dialog asks before the changes go; an
// unchanged dialog and the Cancel button close at once.

#include "console/widgets/common/edit_guard.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "console/client/console_session.h"
#include "console/widgets/groups/group_dialogs.h"
#include "console/widgets/users/user_dialogs.h"
#include "console_widgets/console_stand_ins.h"

namespace cv::edit_guard_test {
namespace {

// Answers the question, if one comes, with the button; counts it.
void Answer(QMessageBox::StandardButton button, int& asked) {
    test::IfModalOpens<QMessageBox>(
        [button, &asked](QMessageBox* box) {
            ++asked;
            EXPECT_EQ(box->objectName(), "msgDiscardEdits");
            box->button(button)->click();
        },
        std::chrono::milliseconds(2000));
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
        int asked = 0;
        Answer(QMessageBox::No, asked);
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QTest::qWait(2200);
        EXPECT_EQ(asked, 0);
        EXPECT_FALSE(dialog.isVisible());
    }
    // Edited: No keeps it open with the edit, Yes closes it.
    {
        UserPropsLogic logic(session, {session.users.FindByID("ANN")}, false);
        UserPropsDialog dialog(session, logic);
        dialog.show();
        QTest::keyClicks(dialog.Edit(UserPropsLogic::Field::FullName), "Ann Example");
        int asked = 0;
        Answer(QMessageBox::No, asked);
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_EQ(asked, 1);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(dialog.Edit(UserPropsLogic::Field::FullName)->text(), "Ann Example");
        Answer(QMessageBox::Yes, asked);
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_EQ(asked, 2);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
    // Cancel is the person's own choice to drop the edit: no question.
    {
        GroupPropsDialog dialog(session, group, false);
        dialog.show();
        QTest::keyClicks(dialog.NameEdit(), "2");
        int asked = 0;
        Answer(QMessageBox::No, asked);
        dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
        QTest::qWait(2200);
        EXPECT_EQ(asked, 0);
        EXPECT_FALSE(dialog.isVisible());
    }
    // An edited group asks too.
    {
        GroupPropsDialog dialog(session, group, false);
        dialog.show();
        QTest::keyClicks(dialog.NameEdit(), "3");
        int asked = 0;
        Answer(QMessageBox::Yes, asked);
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_EQ(asked, 1);
        EXPECT_FALSE(dialog.isVisible());
    }
}

}  // namespace
}  // namespace cv::edit_guard_test
