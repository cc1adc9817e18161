// The assign database dialog offscreen: the grant row warns once, and a new
// database whose name is taken keeps the dialog open.

#include "console/widgets/databases/assign_database_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <functional>

#include "common/model/file_objects.h"
#include "console/client/console_session.h"
#include "console/widgets/common/check_matrix.h"
#include "console_widgets/console_stand_ins.h"

namespace cv::assign_database_dialog_test {
namespace {

// Runs the click, closing each message box that opens inside it with its
// first button; their texts are kept.
void ClickKeepingBoxes(QAbstractButton* button, std::vector<QString>& texts) {
    test::ModalsWithin<QMessageBox>([button] { button->click(); },
                                    [&texts](QMessageBox* box) {
                                        texts.push_back(box->text());
                                        box->buttons().front()->click();
                                    });
}

TEST(AssignDatabaseDialog, GrantWarnsOnceAndATakenNameKeepsTheDialogOpen) {
    ConsoleSession session;
    session.isAdmin = true;
    TCRVFileObject& team = session.databases.Add();
    team.SetID("D1");
    team.SetName("Team.crvx");
    AssignDatabaseLogic logic(session, {{"U1", "ann", false, true}});
    AssignDatabaseDialog dialog(logic);
    EXPECT_TRUE(dialog.OkButton()->isEnabled());

    std::vector<QString> texts;
    QCheckBox* grant = dialog.Matrix()->AllowBox(kAssignGrantRow);
    ClickKeepingBoxes(grant, texts);
    ASSERT_EQ(texts.size(), 1U);
    EXPECT_TRUE(texts.front().startsWith("If you grant a user admin rights"));
    EXPECT_TRUE(logic.Matrix().AllowChecked(13));
    grant->click();
    ClickKeepingBoxes(grant, texts);
    EXPECT_EQ(texts.size(), 1U);

    dialog.findChild<QRadioButton*>("rbNewFile")->setChecked(true);
    auto* name = dialog.findChild<QLineEdit*>("edtNewFile");
    name->setText("");
    EXPECT_FALSE(dialog.OkButton()->isEnabled());
    name->setText("team");
    ClickKeepingBoxes(dialog.OkButton(), texts);
    ASSERT_EQ(texts.size(), 2U);
    EXPECT_EQ(texts.back(), "\"team.crvx\" already exists.");
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

}  // namespace
}  // namespace cv::assign_database_dialog_test
